/*
 * Lists the zones and devices that carry a blocked or a disabled mark and lets an operator set or
 * lift it. A TDeviceListKind supplies the texts, event codes and timing that differ,
 * TDeviceListLogic turns the installation into lines and changes its objects, and TDeviceListForm
 * shows the lines and asks for access and numbers. Lifting a mark works back from the text of the
 * selected line, so the format written by BuildLines() and the word positions read by Undo() must
 * change together. Setting one runs through the access gate, the chooser and the keypad, and needs
 * granted_ to stay true along that path.
 */
#include "forms/device_list_logic.h"

#include "core/core.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "forms/form_widgets.h"
#include "forms/screen_leave.h"
#include "forms/window_stack.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"
#include "model/zone.h"
#include "model/zone_manager.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <optional>

namespace norva {

namespace {

// The first word of a zone or device line. BuildLines() writes it and Undo() compares it with the
// text before the first space, so neither word may contain a space itself.
const QString kZoneWord = QStringLiteral("Зона");
const QString kDeviceWord = QStringLiteral("Адр.Устр.");

TDeviceListKind MakeBlocking()
{
    TDeviceListKind k;
    k.flag = TDeviceListKind::TFlag::Blocked;
    k.objectName = QStringLiteral("BlockListForm");
    k.title = QStringLiteral("Список заблокированных устройств и зон");
    k.chooserText = QStringLiteral("Выбирите  что блокируем");
    k.applyText = QStringLiteral("Заблокировать");
    k.undoText = QStringLiteral("Снять");
    // The leading space keeps the number a word of its own: "Зона 12 Заблокированна" splits into
    // the word, 12 and the suffix. Without it Undo() would try to read a number with letters
    // attached and find nothing.
    k.zoneSuffix = QStringLiteral(" Заблокированна");
    k.deviceSuffix = QStringLiteral(" Заблокирован");
    // Starts with spaces, so its first word after splitting is empty and Undo() takes it for
    // neither a zone nor a device.
    k.noneLine = QStringLiteral("      --   Заблокированных устройств необнаруженно  --      ");
    k.zoneEvent = QStringLiteral("49");
    k.deviceEvent = QStringLiteral("48");
    k.busyNoteForDevice = true;
    k.queueZoneWork = true;
    return k;
}

// The two timing switches keep their false defaults here, so zone work runs at once inside the
// keypad's answer and no busy note is shown for a device.
TDeviceListKind MakeDisabling()
{
    TDeviceListKind k;
    k.flag = TDeviceListKind::TFlag::Disabled;
    k.objectName = QStringLiteral("DisablingDevicesForm");
    k.title = QStringLiteral("Список отключенных устройств и зон");
    k.chooserText = QStringLiteral("Выбирите  что отключаем");
    k.applyText = QStringLiteral("Отключить");
    k.undoText = QStringLiteral("Включить");
    k.zoneSuffix = QStringLiteral(" Отключена");
    k.deviceSuffix = QStringLiteral(" Отключен");
    k.noneLine = QStringLiteral("      --   Отключенных устройств необнаруженно  --      ");
    k.zoneEvent = QStringLiteral("27");
    k.deviceEvent = QStringLiteral("26");
    return k;
}

// Keeps a typed 0 apart from text that is no number: "0" gives 0, while "" or "3a" gives nullopt.
std::optional<int> Number(const QString& text)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

// Built on the first call and kept until the program ends. TDeviceListLogic stores only a
// reference to its kind, so the object has to outlive every form that uses it.
const TDeviceListKind& TDeviceListKind::Blocking()
{
    static const TDeviceListKind kind = MakeBlocking();
    return kind;
}

const TDeviceListKind& TDeviceListKind::Disabling()
{
    static const TDeviceListKind kind = MakeDisabling();
    return kind;
}

// ---------------------------------------------------------------------------

TDeviceListLogic::TDeviceListLogic(TGlobal& global, const TDeviceListKind& kind) : global_(global), kind_(kind) {}

// The kind decides which of the two independent marks counts; a zone that is disabled but not
// blocked does not appear in the blocking list.
bool TDeviceListLogic::Flagged(const Tzone& zone) const
{
    return kind_.flag == TDeviceListKind::TFlag::Blocked ? zone.Blocked() : zone.Disabled();
}

bool TDeviceListLogic::Flagged(const TADevice& device) const
{
    return kind_.flag == TDeviceListKind::TFlag::Blocked ? device.Blocked : device.Disabled;
}

// Gives the existing loops in ascending LoopNumber, leaving out empty positions in the manager.
// The result is empty when the dispatcher or the loop manager is absent, so callers can iterate
// without a check of their own.
QList<TNewShleyf*> TDeviceListLogic::LoopsByNumber() const
{
    QList<TNewShleyf*> loops;
    auto* manager = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf) : nullptr;
    if (!manager)
        return loops;
    for (int i = 0; i < manager->ShleyfCount(); ++i)
        if (TNewShleyf* loop = manager->GetShleyf(i))
            loops << loop;
    // A stable sort keeps the manager's order among loops with equal numbers, so the list does not
    // reshuffle between refreshes.
    std::stable_sort(loops.begin(), loops.end(),
                     [](const TNewShleyf* a, const TNewShleyf* b) { return a->LoopNumber < b->LoopNumber; });
    return loops;
}

// Counters and lines come from the same pass, so they agree until the installation changes again.
// The result holds at least one line, because noneLine is added when both counters stay at 0.
QStringList TDeviceListLogic::BuildLines()
{
    zoneCount_ = 0;
    deviceCount_ = 0;
    QStringList lines;
    if (auto* zones = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TZoneManager>(TSlot::Zone) : nullptr) {
        for (int i = 0; i < zones->ZoneCount(); ++i) {
            const Tzone* zone = zones->ZoneAt(i);
            if (zone && Flagged(*zone)) {
                lines << kZoneWord + u' ' + zone->NumberText() + kind_.zoneSuffix;
                ++zoneCount_;
            }
        }
    }
    // Sorting happens within one loop at a time. If loop 1 has marked devices 9 and 4 and loop 2
    // has device 1, the lines run 4, 9, 1.
    for (const TNewShleyf* loop : LoopsByNumber()) {
        QList<const TADevice*> devices;
        for (int i = 0; i < loop->DeviceCount(); ++i)
            if (const TADevice* device = loop->GetDevice(i); device && Flagged(*device))
                devices << device;
        std::stable_sort(devices.begin(), devices.end(),
                         [](const TADevice* a, const TADevice* b) { return a->Address < b->Address; });
        for (const TADevice* device : devices) {
            // Splitting this line at spaces puts the address at index 1 and the loop number at
            // index 3, as in "Адр.Устр. 17 Шлейф 3 ...". Undo() depends on exactly these
            // positions.
            lines << kDeviceWord + u' ' + QString::number(device->Address) + QStringLiteral(" Шлейф ") +
                         QString::number(loop->LoopNumber) + kind_.deviceSuffix;
            ++deviceCount_;
        }
    }
    if (zoneCount_ > 0)
        lines << QStringLiteral("      -- Обнаруженно %1 Отключенных зон  --      ").arg(zoneCount_);
    if (deviceCount_ > 0)
        lines << QStringLiteral("      -- Обнаруженно %1 Отключенных устройств  --      ").arg(deviceCount_);
    if (zoneCount_ == 0 && deviceCount_ == 0)
        lines << kind_.noneLine;
    return lines;
}

// The zone manager looks zones up by text, so the number is turned into plain decimal digits
// first. Null means that the manager or the zone is absent.
Tzone* TDeviceListLogic::FindZone(int number) const
{
    auto* zones = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TZoneManager>(TSlot::Zone) : nullptr;
    return zones ? zones->FindZone(QString::number(number)) : nullptr;
}

TNewShleyf* TDeviceListLogic::FindLoop(int number) const
{
    auto* manager = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf) : nullptr;
    return manager ? manager->FindShleyfByNumber(number) : nullptr;
}

TADevice* TDeviceListLogic::FindDevice(int loopNumber, int address) const
{
    TNewShleyf* loop = FindLoop(loopNumber);
    // The range is tested before the lookup, so an address outside 0 to 255, from the keypad or
    // from a line's text, ends as "not found" and does not reach the loop.
    return loop && address >= 0 && address <= 255 ? loop->FindDevice(address) : nullptr;
}

// One more than the number of zones: 5 zones give 6, and no manager gives 1. A number within the
// limit need not belong to a zone, which is why the form looks it up before acting.
int TDeviceListLogic::ZoneEntryMax() const
{
    auto* zones = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TZoneManager>(TSlot::Zone) : nullptr;
    return (zones ? zones->ZoneCount() : 0) + 1;
}

int TDeviceListLogic::LoopEntryMax() const
{
    // Loop numbers need not run from 1 without gaps: every loop must be reachable.
    int highest = 0;
    for (const TNewShleyf* loop : LoopsByNumber())
        highest = std::max(highest, loop->LoopNumber);
    return highest;
}

// The highest address in use on the loop, not the number of devices: addresses 2 and 40 give 40.
// An unknown or empty loop gives 0.
int TDeviceListLogic::AddressEntryMax(int loopNumber) const
{
    int highest = 0;
    if (const TNewShleyf* loop = FindLoop(loopNumber))
        for (int i = 0; i < loop->DeviceCount(); ++i)
            if (const TADevice* device = loop->GetDevice(i))
                highest = std::max<int>(highest, device->Address);
    return highest;
}

// The context is filled before the event is added, and cleared first so that values left by an
// earlier event do not travel with this one. Without a context the event is still added.
void TDeviceListLogic::RaiseZoneEvent(const Tzone& zone)
{
    if (TAliase* context = global_.EventContext.get()) {
        context->Clear();
        context->SetValue(QStringLiteral("zonenum"), zone.NumberText());
    }
    if (global_.Core)
        global_.Core->AddEvent(kind_.zoneEvent);
}

void TDeviceListLogic::RaiseDeviceEvent(const TADevice& device)
{
    // The keys the loop manager names a device by in its own events.
    if (TAliase* context = global_.EventContext.get()) {
        context->Clear();
        context->SetValue(QStringLiteral("plumecontroller"), QString::number(device.LoopNumber));
        // "subid" and "deviceadress" both carry the address. Device 17 on loop 3 in zone 5 gives
        // plumecontroller=3, subid=17, deviceadress=17 and zonenum=5.
        context->SetValue(QStringLiteral("subid"), QString::number(device.Address));
        context->SetValue(QStringLiteral("deviceadress"), QString::number(device.Address));
        context->SetValue(QStringLiteral("zonenum"), QString::number(device.Zone));
    }
    if (global_.Core)
        global_.Core->AddEvent(kind_.deviceEvent);
}

// The event goes out after the mark is set, so code that handles it finds the zone in its new
// state. It is raised even if the mark was set already.
bool TDeviceListLogic::ApplyToZone(int number)
{
    Tzone* zone = FindZone(number);
    if (!zone)
        return false;
    if (kind_.flag == TDeviceListKind::TFlag::Blocked)
        zone->SetBlocked(true);
    else
        zone->SetDisabled(true);
    RaiseZoneEvent(*zone);
    return true;
}

bool TDeviceListLogic::ApplyToDevice(int loopNumber, int address)
{
    TADevice* device = FindDevice(loopNumber, address);
    if (!device)
        return false;
    // Blocking writes the field directly, while disabling must go through SetDisabled(), since
    // that is where the change is passed on to the device.
    if (kind_.flag == TDeviceListKind::TFlag::Blocked)
        device->Blocked = true;
    else
        device->SetDisabled(true);
    RaiseDeviceEvent(*device);
    return true;
}

// Reads the object back out of a displayed line and clears its mark, without raising an event.
// value() yields an empty string for a missing word, so short or summary lines fall through to
// false and need no length check.
bool TDeviceListLogic::Undo(const QString& line)
{
    const QStringList words = line.split(u' ');
    const bool blocking = kind_.flag == TDeviceListKind::TFlag::Blocked;
    if (words.value(0) == kZoneWord) {
        const auto number = Number(words.value(1));
        Tzone* zone = number ? FindZone(*number) : nullptr;
        if (!zone)
            return false;
        if (blocking)
            zone->SetBlocked(false);
        else
            zone->SetDisabled(false);
        return true;
    }
    if (words.value(0) == kDeviceWord) {
        const auto address = Number(words.value(1));
        // Index 2 is the word "Шлейф", so the loop number comes at index 3. Both numbers must
        // parse before the device is looked up.
        const auto loop = Number(words.value(3));
        TADevice* device = address && loop ? FindDevice(*loop, *address) : nullptr;
        if (!device)
            return false;
        if (blocking)
            device->Blocked = false;
        else
            device->SetDisabled(false);
        return true;
    }
    return false;
}

// Judges by the counters of the last BuildLines() call, so the list has to be rebuilt first;
// otherwise an object just released would still count.
void TDeviceListLogic::RemoveClassSixWhenNone()
{
    if (zoneCount_ != 0 || deviceCount_ != 0)
        return;
    if (auto* messages = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<IMsgManager>(TSlot::Msg) : nullptr)
        messages->RemoveByType(6);
}

// ---------------------------------------------------------------------------

TDeviceListForm::TDeviceListForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack,
                                 const TDeviceListKind& kind)
    : global_(global), operators_(operators), stack_(stack), logic_(global, kind)
{
    // Must come before BuildControls(), which puts objectName() into the style sheet's selector.
    setObjectName(kind.objectName);
    BuildControls();
    setCursor(Qt::BlankCursor);
    stack_.AddActivatedOnce(this, opened_, [this] { FormActivate(); });
    WhenLeft(stack_, this, [this] { Leave(); });
}

void TDeviceListForm::BuildControls()
{
    const TDeviceListKind& kind = logic_.Kind();
    setAttribute(Qt::WA_StyledBackground, true);
    setStyleSheet(QStringLiteral("#%1, QWidget#ChooseActionPanel { background-color: #011b40; }"
                                 "QLabel { color: white; } QPushButton { font-size: 27px; }")
                      .arg(objectName()));
    QFont font = this->font();
    font.setPixelSize(27);
    setFont(font);

    auto* layout = new QVBoxLayout(this);
    MainLbl = new QLabel(kind.title, this);
    QFont titleFont = font;
    titleFont.setPixelSize(40);
    titleFont.setUnderline(true);
    MainLbl->setFont(titleFont);
    MainLbl->setAlignment(Qt::AlignCenter);
    layout->addWidget(MainLbl);

    BlockingListBox = new QListWidget(this);
    QFont listFont = font;
    listFont.setPixelSize(40);
    BlockingListBox->setFont(listFont);
    BlockingListBox->setStyleSheet(QStringLiteral("QListWidget { color: white; background-color: #2f3485; }"));
    layout->addWidget(BlockingListBox, 1);

    bottomBar = new QWidget(this);
    bottomBar->setFixedHeight(150);
    auto* bar = new QHBoxLayout(bottomBar);
    const bool blocking = kind.flag == TDeviceListKind::TFlag::Blocked;
    upbtn = BarButton(QStringLiteral("Вверх"), 200, bottomBar);
    downbtn = BarButton(QStringLiteral("Вниз"), 200, bottomBar);
    // The two kinds swap the order and the widths of these buttons. The one created with width 0
    // is added with stretch 1 below and takes the room the others leave.
    DoBlockBtn = BarButton(kind.applyText, blocking ? 600 : 0, bottomBar);
    doUnblockBtn = BarButton(kind.undoText, blocking ? 0 : 800, bottomBar);
    ExitBtn = BarButton(QStringLiteral("Выход"), 200, bottomBar);
    bar->addWidget(upbtn);
    bar->addWidget(downbtn);
    if (blocking) {
        bar->addWidget(DoBlockBtn);
        bar->addWidget(doUnblockBtn, 1);
    } else {
        bar->addWidget(doUnblockBtn);
        bar->addWidget(DoBlockBtn, 1);
    }
    bar->addWidget(ExitBtn);
    layout->addWidget(bottomBar);

    // The chooser lies over the whole window while it shows.
    ChooseActionPanel = new QWidget(this);
    ChooseActionPanel->setObjectName(QStringLiteral("ChooseActionPanel"));
    ChooseActionPanel->setAttribute(Qt::WA_StyledBackground, true);
    auto* chooser = new QVBoxLayout(ChooseActionPanel);
    doBlockingLBl = new QLabel(kind.chooserText, ChooseActionPanel);
    doBlockingLBl->setFont(listFont);
    doBlockingLBl->setAlignment(Qt::AlignCenter);
    doBlockZoneBtn = BarButton(QStringLiteral("Зона"), 0, ChooseActionPanel);
    doBlockAuBtn = BarButton(QStringLiteral("Адр. Утройство"), 0, ChooseActionPanel);
    CancelChooseBtn = BarButton(QStringLiteral("Отмена"), 0, ChooseActionPanel);
    CancelChooseBtn->setStyleSheet(
        QStringLiteral("QPushButton { background-color: #808000; color: white; font-size: 53px; }"));
    chooser->addWidget(doBlockingLBl);
    chooser->addWidget(doBlockZoneBtn);
    chooser->addWidget(doBlockAuBtn);
    chooser->addStretch(1);
    chooser->addWidget(CancelChooseBtn);
    ChooseActionPanel->hide();

    connect(upbtn, &QPushButton::clicked, this, &TDeviceListForm::upBtnClick);
    connect(downbtn, &QPushButton::clicked, this, &TDeviceListForm::downBtnClick);
    connect(DoBlockBtn, &QPushButton::clicked, this, &TDeviceListForm::DoBlockBtnClick);
    connect(doUnblockBtn, &QPushButton::clicked, this, &TDeviceListForm::doUnblockBtnClick);
    connect(doBlockZoneBtn, &QPushButton::clicked, this, &TDeviceListForm::doBlockZoneBtnClick);
    connect(doBlockAuBtn, &QPushButton::clicked, this, &TDeviceListForm::doBlockAuBtnClick);
    connect(CancelChooseBtn, &QPushButton::clicked, this, &TDeviceListForm::CancelChooseBtnClick);
    connect(ExitBtn, &QPushButton::clicked, this, &TDeviceListForm::ExitBtnClick);
}

void TDeviceListForm::Open() { stack_.Show(this); }

// Hiding by any route ends the grant. Leave() may also run through WhenLeft(), which does no harm
// because a second run changes nothing more.
void TDeviceListForm::hideEvent(QHideEvent* event)
{
    Leave();
    QWidget::hideEvent(event);
}

// Clearing granted_ through CloseChooser() is what makes a keypad answer or queued zone work that
// is still pending give up when it arrives.
void TDeviceListForm::Leave()
{
    opened_ = false;
    CloseChooser();
    BlockingListBox->setCurrentRow(-1);
}

void TDeviceListForm::OpenChooser()
{
    granted_ = true;
    // The panel belongs to no layout, so its size is taken from the window at each opening;
    // raise() then puts it above the list and the bar.
    ChooseActionPanel->setGeometry(rect());
    ChooseActionPanel->show();
    ChooseActionPanel->raise();
}

// The panel and the grant end together, so reaching the chooser again takes another pass through
// the access gate.
void TDeviceListForm::CloseChooser()
{
    granted_ = false;
    ChooseActionPanel->hide();
}

void TDeviceListForm::FormActivate() { RefreshList(); }

void TDeviceListForm::RefreshList()
{
    BlockingListBox->clear();
    BlockingListBox->addItems(logic_.BuildLines());
    if (BlockingListBox->count() > 0)
        BlockingListBox->setCurrentRow(0);
}

void TDeviceListForm::upBtnClick()
{
    const int row = BlockingListBox->currentRow();
    if (row >= 2)
        BlockingListBox->setCurrentRow(row - 1);
}

void TDeviceListForm::downBtnClick()
{
    // With nothing selected the row is -1, so the first press selects row 0. On the last row the
    // press does nothing.
    const int row = BlockingListBox->currentRow();
    if (row + 1 < BlockingListBox->count())
        BlockingListBox->setCurrentRow(row + 1);
}

void TDeviceListForm::DoBlockBtnClick() { ApplyAction(true); }

void TDeviceListForm::doUnblockBtnClick() { ApplyAction(false); }

void TDeviceListForm::CancelChooseBtnClick() { CloseChooser(); }

void TDeviceListForm::ExitBtnClick()
{
    CloseChooser();
    stack_.Hide(this);
}

// Both bottom buttons need level 2 or higher. The answer may come after the window is gone, hence
// the QPointer. Applying opens the chooser, while undoing acts at once on the line that is
// selected when the answer arrives.
void TDeviceListForm::ApplyAction(bool apply)
{
    IAccessGate* gate = operators_.accessGate;
    if (!gate) {
        global_.Log(objectName() + QStringLiteral(": нет окна пароля, действие не выполнено"));
        return;
    }
    if (gate->IsWaiting())
        return;
    gate->AskLevel([self = QPointer<TDeviceListForm>(this), apply](int level) {
        if (!self || level < 2)
            return;
        if (apply) {
            self->OpenChooser();
            return;
        }
        if (QListWidgetItem* item = self->BlockingListBox->currentItem())
            self->logic_.Undo(item->text());
        // The refresh has to precede the message removal, because it recounts what is still
        // marked.
        self->RefreshList();
        self->logic_.RemoveClassSixWhenNone();
    });
}

void TDeviceListForm::AskNumberUpTo(const QString& prompt, int max, std::function<void(int)> then)
{
    INumberEntry* entry = operators_.numberEntry;
    if (!entry || entry->IsWaiting())
        return;
    TNumberRequest request;
    request.prompt = prompt.arg(max);
    request.minimum = 1;
    request.maximum = max;
    entry->AskNumber(request, [self = QPointer<TDeviceListForm>(this), then = std::move(then)](
                                  const TNumberAnswer& answer) {
        // A screen left while the keypad waited has no grant any more.
        if (self && self->granted_ && answer.accepted)
            then(answer.intValue);
    });
}

void TDeviceListForm::doBlockZoneBtnClick()
{
    if (!granted_)
        return;
    AskNumberUpTo(QStringLiteral("Введите номер зоны от 1 до %1"), logic_.ZoneEntryMax(), [this](int number) {
        if (!logic_.FindZone(number))
            return;
        global_.ShowInfo(QStringLiteral("Выполняем"));
        // The work may run later from the event loop, so it checks the window and the grant again
        // and carries the zone's number, not a pointer that a reload could leave dangling.
        const auto work = [self = QPointer<TDeviceListForm>(this), number] {
            if (!self || !self->granted_)
                return;
            self->logic_.ApplyToZone(number);
            self->Done();
        };
        if (logic_.Kind().queueZoneWork)
            QTimer::singleShot(0, this, work);
        else
            work();
    });
}

void TDeviceListForm::doBlockAuBtnClick()
{
    if (!granted_)
        return;
    // The limit is the highest loop number, so gaps are possible: with loops 1, 3 and 7 the keypad
    // accepts 4, no loop is found, and the chooser simply stays up.
    AskNumberUpTo(QStringLiteral("Введите номер шлейфа от 1 до %1"), logic_.LoopEntryMax(), [this](int number) {
        // The keypad answers after it has closed, so it can be asked again here.
        if (logic_.FindLoop(number))
            AskAddress(number);
    });
}

void TDeviceListForm::AskAddress(int loopNumber)
{
    if (!logic_.FindLoop(loopNumber))
        return;
    AskNumberUpTo(QStringLiteral("Введите адрес устройтва от 1 до %1"), logic_.AddressEntryMax(loopNumber),
                  [this, loopNumber](int address) { ApplyDevice(loopNumber, address); });
}

void TDeviceListForm::ApplyDevice(int loopNumber, int address)
{
    if (!granted_)
        return;
    if (logic_.Kind().busyNoteForDevice)
        global_.ShowInfo(QStringLiteral("Выполняем"));
    // When the address matches no device, the chooser and the grant remain, so the operator can
    // try another number without the password.
    if (logic_.ApplyToDevice(loopNumber, address))
        Done();
}

// Closing the chooser drops the grant as well, so one password covers one successful change.
void TDeviceListForm::Done()
{
    CloseChooser();
    RefreshList();
}

}  // namespace norva
