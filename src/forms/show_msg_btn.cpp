#include "forms/show_msg_btn.h"

#include "core/aliase.h"
#include "core/color_helper.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "forms/show_msg.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "model/zone.h"

#include <QGridLayout>
#include <QHBoxLayout>

namespace norva {

namespace {

// TColor keeps red in the low byte and blue in the third, while CSS wants red first, so the bytes
// are taken from low to high. 0x00FFFF gives ff, ff, 00 and becomes "#ffff00", yellow. Each part
// is padded to two digits, since a short one would shift the rest.
QString CssColour(TColor color)
{
    return QStringLiteral("#%1%2%3")
        .arg(color & 0xFF, 2, 16, QChar(u'0'))
        .arg((color >> 8) & 0xFF, 2, 16, QChar(u'0'))
        .arg((color >> 16) & 0xFF, 2, 16, QChar(u'0'));
}

void PaintButton(QPushButton* button, TColor color, TColor font)
{
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; }")
                              .arg(CssColour(color), CssColour(font)));
}

// Written blue-green-red, as CssColour() expects: 0x0000FF is red here and 0xFF0000 is blue.
constexpr TColor kGreen = 0x008000;
constexpr TColor kYellow = 0x00FFFF;
constexpr TColor kRed = 0x0000FF;
constexpr TColor kBlue = 0xFF0000;
constexpr TColor kWhite = 0xFFFFFF;
constexpr TColor kBlack = 0x000000;

using TAction = void (TshowMsgBtnFactory::*)();

// One row per keyword a spec may contain. AddKeywordButton() compares the whole keyword exactly,
// so a new action needs a row here and a method of type TAction.
struct TKeyword {
    const char16_t* keyword;
    const char16_t* caption;
    TDockRow::TSide side;
    TColor color;
    TColor font;
    // True makes the button at least as high as its host row when it is created; false leaves the
    // minimum at 100.
    bool hostHeight;
    TAction action;
};

// Captions are not unique: "Пуск" and "Останов Пуска" each serve both a zone and a device action,
// and LoopOff() stands behind two keywords. Only the keyword identifies a row.
const TKeyword kKeywords[] = {
    {u"СбросШлейф", u"Сброс Шлейф", TDockRow::TSide::Right, kGreen, kWhite, false, &TshowMsgBtnFactory::ResetLoop},
    {u"СбросЗона", u"Сброс Зона", TDockRow::TSide::Right, kGreen, kWhite, false, &TshowMsgBtnFactory::ResetZone},
    {u"СбросАУ", u"Сброс АУ", TDockRow::TSide::Right, kGreen, kWhite, false, &TshowMsgBtnFactory::ResetDevice},
    {u"ПускЗона", u"Пуск", TDockRow::TSide::Right, kRed, kWhite, true, &TshowMsgBtnFactory::StartZone},
    {u"ПускАУ", u"Пуск", TDockRow::TSide::Right, kRed, kWhite, true, &TshowMsgBtnFactory::SubChannelOn},
    {u"ОтключениеШлейф", u"Выкл. Шлейф", TDockRow::TSide::Left, kYellow, kBlack, true, &TshowMsgBtnFactory::LoopOff},
    {u"ОтключениеЗона", u"Откл. Зону", TDockRow::TSide::Left, kYellow, kBlack, true, &TshowMsgBtnFactory::DisableZone},
    {u"ОтключениеАУ", u"Откл. АУ", TDockRow::TSide::Left, kYellow, kBlack, true, &TshowMsgBtnFactory::DisableDevice},
    {u"ОстановЗона", u"Останов Пуска", TDockRow::TSide::Right, kYellow, kBlack, true, &TshowMsgBtnFactory::StopZoneStart},
    {u"ОстановАУ", u"Останов Пуска", TDockRow::TSide::Right, kYellow, kBlack, true, &TshowMsgBtnFactory::SubChannelOff},
    {u"КамераЗона", u"Камера", TDockRow::TSide::Left, kBlue, kWhite, true, &TshowMsgBtnFactory::ShowCamera},
    {u"ИнфоЗона", u"О Зоне", TDockRow::TSide::Left, kBlue, kWhite, true, &TshowMsgBtnFactory::ShowZoneInfo},
    {u"Выключить", u"Выключить", TDockRow::TSide::Right, kYellow, kBlack, true, &TshowMsgBtnFactory::LoopOff},
    {u"Автоматический", u"Автоматический", TDockRow::TSide::Left, kRed, kWhite, true, &TshowMsgBtnFactory::AutomationOn},
};

// The word before "[" in a spec, and the look of the button that opens the items.
struct TGroup {
    const char16_t* prefix;
    const char16_t* caption;
    TDockRow::TSide side;
    TColor color;
    TColor font;
    // True sends the group button through AskPassword() before its panel appears. Actions that ask
    // for the password themselves, such as StartZone(), do so either way.
    bool password;
};

const TGroup kGroups[] = {
    {u"Сброс", u"Сброс", TDockRow::TSide::Right, kGreen, kWhite, true},
    {u"Отключение", u"Отключение", TDockRow::TSide::Left, kYellow, kBlack, true},
    {u"ЗонаДоп", u"Дополнительно", TDockRow::TSide::Fill, kBlue, kWhite, false},
};

// Empty when the text is not entirely a decimal integer: " 12 " gives 12, while "12a" and "" give
// nothing. Callers can so tell a missing number from a real 0.
std::optional<int> ShownWholeNumber(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

// --- dock row ------------------------------------------------------------------

TDockRow::TDockRow(QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    left_ = new QHBoxLayout;
    middle_ = new QHBoxLayout;
    right_ = new QHBoxLayout;
    for (QHBoxLayout* part : {left_, middle_, right_}) {
        part->setContentsMargins(0, 0, 0, 0);
        part->setSpacing(10);
    }
    // The stretch in the middle part pushes the left and right parts to the edges while nothing is
    // docked with Fill.
    middle_->addStretch(1);
    row->addLayout(left_);
    row->addLayout(middle_, 1);
    row->addLayout(right_);
}

void TDockRow::Dock(QWidget* widget, TSide side)
{
    // Left widgets are appended, so the first one docked stays leftmost. Right widgets go in at
    // index 0, so the first one docked stays rightmost: docking A and then B on the right shows B,
    // A.
    switch (side) {
    case TSide::Left:
        left_->addWidget(widget);
        left_->addSpacing(10);
        break;
    case TSide::Right:
        right_->insertSpacing(0, 10);
        right_->insertWidget(0, widget);
        break;
    case TSide::Fill:
        // The first filling widget replaces the stretch, which would otherwise compete with it for
        // the width. takeAt() hands over the item, so it is deleted here; later filling widgets
        // share the space equally.
        if (!filled_) {
            delete middle_->takeAt(0);
            filled_ = true;
        }
        middle_->addWidget(widget, 1);
        break;
    }
    widget->show();
}

void TDockRow::Clear()
{
    for (QHBoxLayout* part : {left_, middle_, right_}) {
        while (QLayoutItem* item = part->takeAt(0)) {
            // The widgets belong to whoever docked them; only the layout's own items go.
            delete item;
        }
    }
    // Restores the state the constructor left, so that the next Fill again finds a stretch at
    // index 0 to remove.
    middle_->addStretch(1);
    filled_ = false;
}

// --- group button -----------------------------------------------------------------

tShowMsgBtn::tShowMsgBtn(QWidget* parent, QWidget* linkedPanel,
                         std::function<void(std::function<void()>)> askPassword)
    : QPushButton(parent), linked_(linkedPanel), askPassword_(std::move(askPassword))
{
    connect(this, &QPushButton::clicked, this, &tShowMsgBtn::OpenLinkedPanel);
}

void tShowMsgBtn::OpenLinkedPanel()
{
    // The password answer may come after the button has been deleted, so the callback holds a
    // guarded pointer instead of this.
    QPointer<tShowMsgBtn> self(this);
    auto open = [self] {
        if (!self || !self->linked_)
            return;
        self->linked_->show();
        self->linked_->raise();
    };
    if (AskPassword && askPassword_)
        askPassword_(open);
    else
        open();
}

// --- factory -----------------------------------------------------------------------

TshowMsgBtnFactory::TshowMsgBtnFactory(TshowMSG* window, QWidget* line7, QWidget* line8)
    : QObject(line7), window_(window), line7_(qobject_cast<TDockRow*>(line7)), line8_(line8)
{
}

// The buttons and panels are children of the rows, not of the factory, so they have to be deleted
// explicitly.
TshowMsgBtnFactory::~TshowMsgBtnFactory() { Clear(); }

bool TshowMsgBtnFactory::AddButton(const QString& spec)
{
    items_.clear();
    QString inner;
    if (ExtractBetween(u'[', u']', spec, &inner)) {
        items_ = inner.split(u':');
        AddGroupButton(spec.left(spec.indexOf(u'[')), items_);
    } else if (line7_) {
        AddKeywordButton(spec, line7_);
    }
    return true;
}

void TshowMsgBtnFactory::AddGroupButton(const QString& prefix, const QStringList& items)
{
    const TGroup* group = nullptr;
    for (const TGroup& g : kGroups) {
        if (prefix == QStringView(g.prefix))
            group = &g;
    }
    if (!group || !line7_ || !line8_) {
        window_->Global().Log(QStringLiteral("Сообщение: неизвестная группа кнопок \"%1\"").arg(prefix));
        return;
    }
    auto* panel = new TDockRow(line8_);
    // Hidden explicitly before the layout takes it, because Qt shows a child added to a visible
    // parent's layout unless it was explicitly hidden.
    panel->hide();
    if (auto* grid = qobject_cast<QGridLayout*>(line8_->layout()))
        grid->addWidget(panel, 0, 0);
    panel->hide();
    subPanels_ << panel;

    QPointer<TshowMsgBtnFactory> self(this);
    auto* button = new tShowMsgBtn(line7_, panel, [self](std::function<void()> open) {
        if (self)
            self->AskPassword(std::move(open));
    });
    button->AskPassword = group->password;
    button->setText(QString::fromUtf16(group->caption));
    QFont font = button->font();
    font.setPointSize(30);
    button->setFont(font);
    button->setSizePolicy(group->side == TDockRow::TSide::Fill ? QSizePolicy::Expanding : QSizePolicy::Fixed,
                          QSizePolicy::Expanding);
    // The font is set before this point because sizeHint() measures the caption with it. A hint of
    // 120 gives a width of 150, a hint of 240 stays 240.
    if (group->side != TDockRow::TSide::Fill)
        button->setFixedWidth(std::max(150, button->sizeHint().width()));
    PaintButton(button, group->color, group->font);
    line7_->Dock(button, group->side);
    buttons_ << button;
    // The items are hosted by the panel, so they become visible only when the group button opens
    // it. An unknown item is logged and the others are still added.
    for (const QString& item : items)
        AddKeywordButton(item, panel);
}

QPushButton* TshowMsgBtnFactory::AddKeywordButton(const QString& keyword, TDockRow* host)
{
    const TKeyword* entry = nullptr;
    for (const TKeyword& k : kKeywords) {
        if (keyword == QStringView(k.keyword))
            entry = &k;
    }
    if (!entry) {
        window_->Global().Log(QStringLiteral("Сообщение: неизвестная кнопка \"%1\"").arg(keyword));
        return nullptr;
    }
    auto* button = new QPushButton(QString::fromUtf16(entry->caption), host);
    QFont font = button->font();
    font.setPointSize(30);
    button->setFont(font);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    button->setFixedWidth(300);
    // The host's height is read once, at creation: a row 80 high gives a minimum of 100, a row 140
    // high gives 140. Later resizing does not change the minimum.
    button->setMinimumHeight(entry->hostHeight ? std::max(100, host->height()) : 100);
    PaintButton(button, entry->color, entry->font);
    const TAction action = entry->action;
    // Copied into the click handler, so a click acts only while the set of buttons it was created
    // with is current.
    const quint64 generation = generation_;
    connect(button, &QPushButton::clicked, this, [this, action, generation] {
        if (generation == generation_)
            (this->*action)();
    });
    host->Dock(button, entry->side);
    buttons_ << button;
    return button;
}

void TshowMsgBtnFactory::Clear()
{
    // Comes first so that a password answer still pending for the old message is dropped: asked at
    // generation 4, it finds 5 and does nothing.
    ++generation_;
    // The entries are guarded pointers, so a button already deleted along with its parent reads as
    // null, and deleting null does nothing.
    for (const QPointer<QPushButton>& button : std::as_const(buttons_))
        delete button.data();
    for (const QPointer<QWidget>& panel : std::as_const(subPanels_))
        delete panel.data();
    buttons_.clear();
    subPanels_.clear();
    // Removes the spacers left behind by the deleted buttons and puts the stretch back.
    if (line7_)
        line7_->Clear();
}

// Searches group buttons and item buttons alike, in the order they were added. With a caption used
// twice, the earliest one is returned.
QPushButton* TshowMsgBtnFactory::FindButton(const QString& caption) const
{
    for (const QPointer<QPushButton>& button : buttons_) {
        if (button && button->text() == caption)
            return button;
    }
    return nullptr;
}

// --- common steps ------------------------------------------------------------------

void TshowMsgBtnFactory::SilenceSound()
{
    // Most actions call this before checking their target, so the sound is silenced even when the
    // message names nothing they can act on.
    if (IShowMsgModel* model = window_->Model())
        model->SendToSound(TSoundCode::Break, QString());
}

// Runs next only after the gate answers with level 2 or higher. Without a gate the action is
// refused and logged, and while an earlier question is open the new request is dropped.
void TshowMsgBtnFactory::AskPassword(std::function<void()> next)
{
    IAccessGate* gate = window_->AccessGate();
    if (!gate) {
        window_->Global().Log(QStringLiteral("Сообщение: нет окна пароля, действие не выполнено"));
        return;
    }
    if (gate->IsWaiting())
        return;
    QPointer<TshowMsgBtnFactory> self(this);
    const quint64 generation = generation_;
    // Actions pass callbacks that capture a plain this, so the check of self must stay ahead of
    // next(). The generation check keeps an answer given for one message from acting on another.
    gate->AskLevel([self, generation, next = std::move(next)](int level) {
        // The message may have been closed, or another one opened, meanwhile.
        if (!self || generation != self->generation_ || level < 2)
            return;
        next();
    });
}

void TshowMsgBtnFactory::ApplyContext()
{
    // Makes the shown message the current event context: its items, then ";", then the display
    // text. Actions that use it call it before AddEvent(), so the context is already this
    // message's when the event is added.
    const TShownMessage& shown = window_->Shown();
    if (TAliase* context = window_->Global().EventContext.get())
        context->SetDelimitedText(shown.params.DelimitedText() + u';' + shown.text);
}

void TshowMsgBtnFactory::Close() { window_->RequestClose(); }

// Looks the loop up again from the message text at each call. Null when the text is not a number,
// there is no model, or no such loop exists.
TNewShleyf* TshowMsgBtnFactory::MessageLoop() const
{
    const auto number = ShownWholeNumber(window_->Shown().loopText);
    IShowMsgModel* model = window_->Model();
    return number && model ? model->FindShleyfByNumber(*number) : nullptr;
}

// guardsPassed separates two reasons for a null result. Loop "3" with address "0" names no device
// and leaves it false; loop "3" with address "12" sets it true even if no such device is found.
TADevice* TshowMsgBtnFactory::MessageDevice(bool* guardsPassed) const
{
    const TShownMessage& shown = window_->Shown();
    *guardsPassed = false;
    if (shown.loopText.trimmed().isEmpty() || shown.addressText.trimmed().isEmpty() ||
        shown.addressText.trimmed() == u"0")
        return nullptr;
    const auto address = ShownWholeNumber(shown.addressText);
    if (!ShownWholeNumber(shown.loopText) || !address)
        return nullptr;
    *guardsPassed = true;
    TNewShleyf* loop = MessageLoop();
    return loop ? loop->FindDevice(*address) : nullptr;
}

// --- actions ---------------------------------------------------------------------------

void TshowMsgBtnFactory::ResetLoop()
{
    SilenceSound();
    TNewShleyf* loop = MessageLoop();
    // An unknown loop ends the action with the messages kept and the window open.
    if (!loop)
        return;
    loop->ResetState();
    loop->SendCommand(QStringLiteral("reset"));
    IShowMsgModel* model = window_->Model();
    // Counters are kept per zone, so they are cleared through the zone of each device on the loop.
    // A zone shared by several devices is simply cleared more than once.
    for (int i = 0; i < loop->DeviceCount(); ++i) {
        if (TADevice* device = loop->GetDevice(i))
            model->ClearZoneCounters(QString::number(device->Zone));
    }
    if (IMsgManager* messages = model->Messages())
        messages->RemoveByLoop(window_->Shown().loopText);
    Close();
}

void TshowMsgBtnFactory::ResetDevice()
{
    SilenceSound();
    bool guards = false;
    TADevice* device = MessageDevice(&guards);
    if (!guards)
        return;
    IShowMsgModel* model = window_->Model();
    // A device that is named but not found skips only this block: its messages are still removed
    // and the window closes.
    if (device) {
        device->Reset();
        model->ClearZoneCounters(QString::number(device->Zone));
    }
    if (IMsgManager* messages = model->Messages())
        messages->RemoveByDevice(window_->Shown().loopText, window_->Shown().addressText);
    Close();
}

void TshowMsgBtnFactory::ResetZone()
{
    SilenceSound();
    // Uses the zone text as shown, without looking the zone up first; only a blank text stops the
    // action.
    const QString zone = window_->Shown().zoneText;
    if (zone.trimmed().isEmpty())
        return;
    IShowMsgModel* model = window_->Model();
    model->ResetZone(zone);
    if (IMsgManager* messages = model->Messages())
        messages->RemoveByZone(zone);
    Close();
}

void TshowMsgBtnFactory::AutomationOn()
{
    SilenceSound();
    AskPassword([this] {
        // Read when the password is accepted, not when the button is pressed; the generation check
        // in AskPassword() ensures the message is still the same one.
        const QString zoneText = window_->Shown().zoneText;
        if (zoneText.trimmed().isEmpty())
            return;
        IShowMsgModel* model = window_->Model();
        // Guarded because the zone is used again after AddEvent(): should it be deleted by then,
        // the second check skips it. When no zone is found, the event, the removal and the closing
        // still take place.
        QPointer<Tzone> zone = model->FindZone(zoneText);
        if (zone) {
            zone->SetAutomationBoards(true);
            zone->SetWorkMode(2);
        }
        ApplyContext();
        model->AddEvent(QStringLiteral("15"));
        if (zone)
            zone->ResetDevicesOfType(111);
        model->RemoveByZoneAndType(zoneText, 6);
        Close();
    });
}

void TshowMsgBtnFactory::DisableDevice()
{
    SilenceSound();
    bool guards = false;
    TADevice* device = MessageDevice(&guards);
    // Stricter than ResetDevice(): without an actual device nothing is removed and the window
    // stays open.
    if (!device)
        return;
    IShowMsgModel* model = window_->Model();
    device->SetDisabled(true);
    model->ClearZoneCounters(QString::number(device->Zone));
    if (IMsgManager* messages = model->Messages())
        messages->RemoveByDevice(window_->Shown().loopText, window_->Shown().addressText);
    model->AddEvent(QStringLiteral("26"));
    Close();
}

void TshowMsgBtnFactory::DisableZone()
{
    SilenceSound();
    const QString zoneText = window_->Shown().zoneText;
    IShowMsgModel* model = window_->Model();
    // The zone object must exist here, since its own flag is set, whereas ResetZone() passes only
    // the text on.
    Tzone* zone = zoneText.trimmed().isEmpty() ? nullptr : model->FindZone(zoneText);
    if (!zone)
        return;
    zone->SetDisabled(true);
    if (IMsgManager* messages = model->Messages())
        messages->RemoveByZone(zoneText);
    model->AddEvent(QStringLiteral("27"));
    Close();
}

// Shared first part of StopZoneStart() and StartZone(), which differ in the event class they
// remove: 2 and 1. Takes the zone from the message item "zonenum", not from the displayed zone
// text. Null means there is no zone, and the caller then stops without closing.
IShowMsgModel* TshowMsgBtnFactory::RemoveShownZoneStarts(int eventClass)
{
    SilenceSound();
    const QString zone = window_->Shown().params.GetValue(u"zonenum");
    if (zone.trimmed().isEmpty())
        return nullptr;
    ApplyContext();
    IShowMsgModel* model = window_->Model();
    model->RemoveByZoneAndType(zone, eventClass);
    return model;
}

void TshowMsgBtnFactory::StopZoneStart()
{
    AskPassword([this] {
        IShowMsgModel* model = RemoveShownZoneStarts(2);
        if (!model)
            return;
        model->AddEvent(QStringLiteral("24"));
        Close();
    });
}

void TshowMsgBtnFactory::StartZone()
{
    AskPassword([this] {
        IShowMsgModel* model = RemoveShownZoneStarts(1);
        if (!model)
            return;
        // Follows the Break already sent by RemoveShownZoneStarts(), so the sound side receives
        // Break and then Reset.
        model->SendToSound(TSoundCode::Reset, QString());
        model->AddEvent(QStringLiteral("31"));
        Close();
    });
}

void TshowMsgBtnFactory::SubChannelOff()
{
    AskPassword([this] {
        SilenceSound();
        // Fetched after the password, because the window returns null once the subchannel has
        // gone; an earlier pointer could be stale by then.
        TSubChannel* sub = window_->CurSubChannel();
        if (!sub)
            return;
        sub->SendCommand(QStringLiteral("off"));
        if (IMsgManager* messages = window_->Model()->Messages())
            messages->RemoveByDevice(window_->Shown().loopText, window_->Shown().addressText);
        Close();
    });
}

void TshowMsgBtnFactory::SubChannelOn()
{
    AskPassword([this] {
        SilenceSound();
        TSubChannel* sub = window_->CurSubChannel();
        if (!sub)
            return;
        // Sent only once a subchannel is known to exist; without one, the sound gets just the
        // Break.
        window_->Model()->SendToSound(TSoundCode::Reset, QString());
        sub->SendCommand(QStringLiteral("on"));
        if (IMsgManager* messages = window_->Model()->Messages())
            messages->RemoveByDevice(window_->Shown().loopText, window_->Shown().addressText);
        Close();
    });
}

void TshowMsgBtnFactory::LoopOff()
{
    // Sends the command and closes, but unlike ResetLoop() leaves the loop's messages and zone
    // counters as they are.
    SilenceSound();
    TNewShleyf* loop = MessageLoop();
    if (!loop)
        return;
    loop->SendCommand(QStringLiteral("off"));
    Close();
}

// This and ShowZoneInfo() only open views inside the window: they neither silence the sound nor
// request closing.
void TshowMsgBtnFactory::ShowCamera() { window_->ShowCameraFor(window_->Shown().zoneText); }

void TshowMsgBtnFactory::ShowZoneInfo() { window_->ShowZoneInfo(); }

}  // namespace norva
