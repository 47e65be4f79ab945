/*
 * Shows one event message full screen, either from a tapped message tile or from a journal record,
 * with its lines, live register tiles, countdowns, buttons, camera and zone information. Opening
 * copies the source into shown_, and Begin resets the form. Filling then runs as small queued
 * steps: split the text, find the objects, add tiles, add countdowns, show the text and add
 * buttons. The counter pass_ ties queued steps to one opening, so closing or reopening makes the
 * older ones do nothing. Closing runs through closeTmr, whose stop clears the content and hides
 * the window. Data and services come through services_, with defaults for those left unset.
 */
#include "forms/show_msg.h"

#include "core/color_helper.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/text_grid.h"
#include "forms/camera.h"
#include "forms/form_widgets.h"
#include "forms/msg_manager.h"
#include "forms/show_msg_btn.h"
#include "forms/window_stack.h"
#include "model/a_device.h"
#include "model/model_env.h"
#include "model/new_shleyf.h"
#include "model/register.h"
#include "model/sub_channel.h"
#include "model/zone.h"
#include "model/zone_manager.h"
#include "tiles/adv_widget.h"
#include "tiles/adv_widget_factory.h"
#include "tiles/msg_widget.h"
#include "tiles/tile_color.h"
#include "tiles/floor.h"
#include "tiles/timer_widget.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

namespace norva {

namespace {

// Compared with the whole text between the square brackets in AddCountdowns. A match starts a
// countdown linked to a zone instead of one computed from a register.
const QString kStartZoneSpec = QStringLiteral("ПускЗона:time");

QFont PixelFont(int pixels)
{
    QFont font;
    font.setPixelSize(pixels);
    return font;
}

void SetTextColour(QLabel* label, TColor text)
{
    // Works on a copy of the label's palette, so its other colour roles stay as they were.
    QPalette own = label->palette();
    own.setColor(QPalette::WindowText, ToQColor(text));
    label->setPalette(own);
}

// Accepts decimal text with blanks around it: " 12 " gives 12, while "12a", an empty string or a
// number too large for int gives none. Callers can so tell a real 0 from bad input.
std::optional<int> WholeNumber(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// A label that acts on a tap, as the panels of the form do.
QLabel* TapPanel(const QString& caption, int fontPixels, QWidget* parent)
{
    // A QLabel has no click signal, so a panel made here reacts only once the form's eventFilter
    // is installed on it and its case is added there.
    auto* panel = new QLabel(caption, parent);
    panel->setAlignment(Qt::AlignCenter);
    panel->setFont(PixelFont(fontPixels));
    panel->setFrameShape(QFrame::Panel);
    panel->setFrameShadow(QFrame::Raised);
    return panel;
}

}  // namespace

// --- model through the registry ---------------------------------------------

TNewShleyf* TRegistryShowMsgModel::FindShleyfByNumber(int number) const
{
    // The manager is looked up on each call and not kept, so the model can be built before the
    // dispatcher is set. A missing dispatcher or list reads as "no such loop".
    const auto* loops = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<IShleyfList>(TSlot::Shleyf) : nullptr;
    return loops ? loops->FindShleyfByNumber(number) : nullptr;
}

// The zone slot is asked for as TZoneManager here, but as IPeerZones and IZoneCounters in the two
// methods below. An object put into that slot has to offer all three for the whole model to work.
Tzone* TRegistryShowMsgModel::FindZone(const QString& number) const
{
    const auto* zones = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TZoneManager>(TSlot::Zone) : nullptr;
    return zones ? zones->FindZone(number) : nullptr;
}

// Without a dispatcher or a matching manager the request is dropped silently.
void TRegistryShowMsgModel::ResetZone(const QString& number)
{
    if (auto* zones = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<IPeerZones>(TSlot::Zone) : nullptr)
        zones->ResetZone(number);
}

// False covers both a missing manager and a manager that reports failure; the caller can't tell
// them apart.
bool TRegistryShowMsgModel::ClearZoneCounters(const QString& number)
{
    auto* zones = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<IZoneCounters>(TSlot::Zone) : nullptr;
    return zones && zones->ClearZoneCounters(number);
}

IMsgManager* TRegistryShowMsgModel::Messages() const
{
    return global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<IMsgManager>(TSlot::Msg) : nullptr;
}

// Asks for the concrete TMsgManager, while Messages() is content with the interface. With another
// implementation in the slot Messages() may work and this one return false.
bool TRegistryShowMsgModel::RemoveByZoneAndType(const QString& zone, int eventClass)
{
    auto* messages = global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TMsgManager>(TSlot::Msg) : nullptr;
    return messages && messages->RemoveByZoneAndType(zone, eventClass);
}

void TRegistryShowMsgModel::SendToSound(TSoundCode code, const QString& text)
{
    // Addressed by name and not by slot; without a dispatcher no sound is requested.
    if (global_.ManagerDispatcher)
        global_.ManagerDispatcher->SendByName(QStringLiteral("Sound_manager"), Code(code), text);
}

void TRegistryShowMsgModel::AddEvent(const QString& eventId)
{
    if (global_.Core)
        global_.Core->AddEvent(eventId);
}

// --- tile taps ------------------------------------------------------------------

void TShowMsgTileWindows::Note(const QString& window) const
{
    global_.Log(QStringLiteral("окно ещё не сделано: %1").arg(window));
}

// With others_ set the tap is passed on to it; without it the tap only leaves a log line naming
// the window. The next two methods follow the same rule.
void TShowMsgTileWindows::ShowSystemTest()
{
    if (others_)
        others_->ShowSystemTest();
    else
        Note(QStringLiteral("Состояние адресных устройств"));
}

void TShowMsgTileWindows::ShowDisabling()
{
    if (others_)
        others_->ShowDisabling();
    else
        Note(QStringLiteral("Отключение устройств"));
}

void TShowMsgTileWindows::ShowBlocking()
{
    if (others_)
        others_->ShowBlocking();
    else
        Note(QStringLiteral("Блокировки"));
}

// Stays within this form: the details of a message are the form itself, opened for the tile in
// SelectedMsgWidget.
void TShowMsgTileWindows::ShowDetails() { window_->OpenSelected(); }

// --- event plan ----------------------------------------------------------------

bool ShowFloorEventPlan(TADevice* device, QScrollArea* box, const QString& colorList)
{
    // The cast filters out a missing device, a missing floor and a floor of another class in one
    // go; each ends in false, and the caller then keeps the text view.
    auto* floor = device ? dynamic_cast<Tfloor*>(device->Floor()) : nullptr;
    TFloorImage* image = floor ? floor->EventImage() : nullptr;
    if (!image || !box)
        return false;
    // A blank list leaves the floor's present colours alone instead of clearing them.
    if (!colorList.trimmed().isEmpty())
        floor->ApplyColorList(colorList);
    // QScrollArea::setWidget deletes the widget it replaces, and plan images belong to their
    // floors. The old one is therefore taken out and unparented first. If the same image is
    // already in the box, nothing is moved.
    if (box->widget() != image) {
        if (QWidget* previous = box->takeWidget())
            previous->setParent(nullptr);
        image->resize(image->Picture().size());
        box->setWidget(image);
    }
    // ReleasePlan hides the image when it takes it out, so it has to be shown again explicitly.
    image->show();
    // Device coordinates are scaled to picture pixels, and half a page is subtracted to bring the
    // device to the middle. With x at 1000 and a page of 800 the bar goes to 600. Near an edge the
    // scroll bar clamps the value, so the device sits off centre there.
    const int x = int(std::lround(device->X * floor->CoeffMtp));
    const int y = int(std::lround(device->Y * floor->CoeffMtp));
    box->horizontalScrollBar()->setValue(x - box->horizontalScrollBar()->pageStep() / 2);
    box->verticalScrollBar()->setValue(y - box->verticalScrollBar()->pageStep() / 2);
    return true;
}

// --- display text -----------------------------------------------------------

QStringList SplitTemplateLines(const QString& displayText)
{
    // Returns seven entries for any input, so callers may index 0 to 6. For
    // "$Строка1=A;$Строка2=B;" the first two are "A" and "B" and the other five are empty.
    QString rest = displayText;
    QStringList lines;
    for (int k = 1; k <= 7; ++k) {
        const QString marker = QStringLiteral("$Строка%1=").arg(k);
        // Only the marker is cut out, wherever it stands; the text is then read from the start of
        // the rest. Lines are thus told apart by their order and the semicolons, and a line
        // without a marker still takes its place.
        const qsizetype at = rest.indexOf(marker);
        if (at >= 0)
            rest.remove(at, marker.size());
        const qsizetype end = rest.indexOf(u';');
        // Text without a closing semicolon is not shown: the line becomes empty and the rest stays
        // for the next round, which ends the same way.
        if (end < 0) {
            lines << QString();
            continue;
        }
        lines << rest.left(end);
        rest.remove(0, end + 1);
    }
    return lines;
}

// --- the window -------------------------------------------------------------

TshowMSG::TshowMSG(TGlobal& global, const TShowMsgServices& services, QWidget* parent)
    : QWidget(parent), global_(global), services_(services), tileWindows_(this, global)
{
    // Each service the caller left unset gets a default. Those created here are owned by the form
    // through the own... members, while services_ holds plain pointers to them, so the rest of the
    // code needn't know who supplied what.
    if (!services_.tiles) {
        ownTiles_ = std::make_unique<TAdvWidgetFactory>(TAdvWidgetServices{&global_, {}, services_.operators});
        services_.tiles = ownTiles_.get();
    }
    if (!services_.camera) {
        ownCamera_ = std::make_unique<TVlcCamera>();
        services_.camera = ownCamera_.get();
    }
    if (!services_.showEventPlan)
        services_.showEventPlan = ShowFloorEventPlan;
    if (!services_.clock)
        services_.clock = &TSystemDayClock::Instance();
    if (!services_.model) {
        ownModel_ = std::make_unique<TRegistryShowMsgModel>(global_);
        services_.model = ownModel_.get();
    }
    setObjectName(QStringLiteral("showMSG"));
    resize(kWidth, kHeight);
    Paint(this, kBackground);
    setCursor(Qt::BlankCursor);
    // Must come before the button factory, which is given line7Pnl and line8Pnl, and before the
    // timers' handlers can run, since closing touches the controls.
    BuildControls();
    btnFactory_ = std::make_unique<TshowMsgBtnFactory>(this, line7Pnl, line8Pnl);
    timerFactory_ = std::make_unique<TtimerWidgetFactory>(*services_.clock, &global_.LogSink);
    // An expired countdown closes the window the same way as the exit panel does.
    timerFactory_->SetExpiredHandler([this] { hideStopBtn(); });
    CustomesTimersTimer = new TNotifyTimer(std::chrono::milliseconds(1000), this);
    connect(CustomesTimersTimer, &TNotifyTimer::Ticked, this, [this] { timerFactory_->TickAll(); });
    closeTmr = new TNotifyTimer(std::chrono::milliseconds(300), this);
    // Used as a one-shot delay: the first tick, after 300 ms, stops both timers. The real closing
    // hangs on Stopped, so ClearContent has to block the signals when it only wants to cancel the
    // delay.
    connect(closeTmr, &TNotifyTimer::Ticked, this, [this] {
        CustomesTimersTimer->SetEnabled(false);
        closeTmr->SetEnabled(false);
    });
    connect(closeTmr, &TNotifyTimer::Stopped, this, [this] { closeTmrStopTimer(); });
    if (services_.stack)
        services_.stack->Add(this);
}

TshowMSG::~TshowMSG()
{
    // The plan image is taken out before the child widgets are destroyed, because the scroll box
    // would free it although its floor owns it. The factories go while the panels they were given
    // still exist.
    ++pass_;
    ReleasePlan();
    btnFactory_.reset();
    timerFactory_.reset();
}

TNewShleyf* TshowMSG::CurLoop() const { return curLoop_; }
TADevice* TshowMSG::CurDevice() const { return curDevice_; }
TSubChannel* TshowMSG::CurSubChannel() const { return curSubChannel_; }
Tzone* TshowMSG::CurZone() const { return curZone_; }

void TshowMSG::BuildControls()
{
    // The main panel, the camera box, the zone box and the loading label share the one grid cell.
    // Which of them is seen depends on show, hide and raise, not on layout.
    auto* root = new QGridLayout(this);
    root->setContentsMargins(0, 0, 0, 0);

    mainPnl = new QWidget(this);
    auto* mainLayout = new QVBoxLayout(mainPnl);
    mainLayout->setContentsMargins(0, 0, 0, 0);
    mainLayout->setSpacing(0);
    ScrollBox1 = new QScrollArea(mainPnl);
    ScrollBox1->setFrameShape(QFrame::NoFrame);
    ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes the canvas follow the width of the viewport, so the lines fill it and only vertical
    // scrolling is left.
    ScrollBox1->setWidgetResizable(true);
    auto* canvas = new QWidget;
    Paint(canvas, kBackground);
    auto* lines = new QVBoxLayout(canvas);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(1);
    // Six text lines with one panel and one label each; the first also carries the time at its
    // left and the date at its right.
    for (int k = 1; k <= 6; ++k) {
        auto* linePnl = new QWidget(canvas);
        linePnl->setObjectName(QStringLiteral("line%1Pnl").arg(k));
        linePnl->setMinimumHeight(150);
        linePnl->setMaximumHeight(170);
        Paint(linePnl, kBackground);
        auto* row = new QHBoxLayout(linePnl);
        row->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(linePnl);
        label->setObjectName(QStringLiteral("LinePnl%1").arg(k));
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        label->setFont(PixelFont(40));
        if (k == 1) {
            timeLbl = new QLabel(linePnl);
            dateLbl = new QLabel(linePnl);
            for (QLabel* side : {timeLbl, dateLbl}) {
                side->setFont(PixelFont(40));
                side->setAlignment(Qt::AlignCenter);
                side->setFixedWidth(260);
            }
            row->addWidget(timeLbl);
            row->addWidget(label, 1);
            row->addWidget(dateLbl);
        } else {
            row->addWidget(label);
        }
        lines->addWidget(linePnl);
        LinePanels << linePnl;
        LineLabels << label;
    }
    // Takes up the spare height, so line8Pnl sits at the bottom when the lines don't fill the
    // view.
    lines->addStretch(1);
    line8Pnl = new QWidget(canvas);
    line8Pnl->setObjectName(QStringLiteral("line8Pnl"));
    line8Pnl->setMinimumHeight(150);
    line8Pnl->setMaximumHeight(170);
    auto* subPanels = new QGridLayout(line8Pnl);
    subPanels->setContentsMargins(0, 0, 0, 0);
    lines->addWidget(line8Pnl);
    ScrollBox1->setWidget(canvas);
    mainLayout->addWidget(ScrollBox1, 1);

    line7PnlMain = new QWidget(mainPnl);
    line7PnlMain->setFixedHeight(150);
    auto* bottom = new QHBoxLayout(line7PnlMain);
    bottom->setContentsMargins(0, 0, 0, 0);
    bottom->setSpacing(0);
    line7Pnl = new TDockRow(line7PnlMain);
    line7Pnl->setObjectName(QStringLiteral("line7Pnl"));
    line7PnlRight = TapPanel(QStringLiteral("Выход"), 53, line7PnlMain);
    line7PnlRight->setFixedWidth(200);
    bottom->addWidget(line7Pnl, 1);
    bottom->addWidget(line7PnlRight);
    mainLayout->addWidget(line7PnlMain);
    // The seventh panel joins LinePanels but has no entry in LineLabels. Code that runs over seven
    // lines must check for line < 6 before touching a label.
    LinePanels << line7Pnl;
    root->addWidget(mainPnl, 0, 0);

    ZoneCameraGb = new QGroupBox(QStringLiteral("Камера в Зоне"), this);
    ZoneCameraGb->setFont(PixelFont(30));
    auto* cameraLayout = new QVBoxLayout(ZoneCameraGb);
    CameraPlayer = new QWidget(ZoneCameraGb);
    // Gives the widget a window handle of its own, which the player needs to draw into it.
    CameraPlayer->setAttribute(Qt::WA_NativeWindow);
    Paint(CameraPlayer, 0);
    auto* cameraBottom = new QWidget(ZoneCameraGb);
    cameraBottom->setFixedHeight(150);
    auto* cameraBottomRow = new QHBoxLayout(cameraBottom);
    cameraBottomRow->addStretch(1);
    closeZoneCameraGB = TapPanel(QStringLiteral("Выход"), 53, cameraBottom);
    closeZoneCameraGB->setFixedWidth(200);
    cameraBottomRow->addWidget(closeZoneCameraGB);
    cameraLayout->addWidget(CameraPlayer, 1);
    cameraLayout->addWidget(cameraBottom);
    ZoneCameraGb->hide();
    root->addWidget(ZoneCameraGb, 0, 0);

    ZoneInfoGb = new QGroupBox(QStringLiteral("Информация о зоне "), this);
    ZoneInfoGb->setFont(PixelFont(30));
    Paint(ZoneInfoGb, kBackground);
    auto* infoLayout = new QVBoxLayout(ZoneInfoGb);
    InfoZOnePnl = new QWidget(ZoneInfoGb);
    auto* infoLabels = new QVBoxLayout(InfoZOnePnl);
    for (QLabel** label : {&InfoZoneNumLbl, &InfoBuildLbl, &InfoFloorLBL, &InfoRoomLBL, &infoPersonLbl,
                           &infoCellphoneLbl}) {
        *label = new QLabel(InfoZOnePnl);
        (*label)->setFont(PixelFont(40));
        infoLabels->addWidget(*label);
    }
    infoLabels->addStretch(1);
    ZoneSchemeSCbox = new QScrollArea(ZoneInfoGb);
    // The plan keeps the size of its picture and is scrolled; a resizable widget would be
    // stretched to the box.
    ZoneSchemeSCbox->setWidgetResizable(false);
    ZoneSchemeSCbox->hide();
    auto* infoBottom = new QWidget(ZoneInfoGb);
    infoBottom->setFixedHeight(150);
    auto* infoBottomRow = new QHBoxLayout(infoBottom);
    closeZoneInfoGB1 = TapPanel(QStringLiteral("План "), 53, infoBottom);
    closeZoneInfoGB = TapPanel(QStringLiteral("Выход"), 53, infoBottom);
    closeZoneInfoGB->setFixedWidth(200);
    infoBottomRow->addWidget(closeZoneInfoGB1, 1);
    infoBottomRow->addWidget(closeZoneInfoGB);
    infoLayout->addWidget(InfoZOnePnl, 1);
    infoLayout->addWidget(ZoneSchemeSCbox, 1);
    infoLayout->addWidget(infoBottom);
    ZoneInfoGb->hide();
    root->addWidget(ZoneInfoGb, 0, 0);

    // Stands outside the grid with a fixed place, so it lies over the lines and must be raised
    // when shown.
    TimerPnl = new QWidget(this);
    TimerPnl->setGeometry(403, 307, 1101, 613);
    TimerPnl->setFont(PixelFont(100));
    TimerPnl->hide();

    loadingPnl = new QLabel(QStringLiteral("Загрузка"), this);
    loadingPnl->setAlignment(Qt::AlignCenter);
    loadingPnl->setFont(PixelFont(48));
    Paint(loadingPnl, kBackground);
    root->addWidget(loadingPnl, 0, 0);
    loadingPnl->raise();

    // The four panels act as buttons through eventFilter; the viewport is watched there for drag
    // scrolling.
    for (QLabel* tap : {line7PnlRight, closeZoneCameraGB, closeZoneInfoGB, closeZoneInfoGB1})
        tap->installEventFilter(this);
    ScrollBox1->viewport()->installEventFilter(this);
}

void TshowMSG::Log(const QString& line) const { global_.Log(line); }

bool TshowMSG::eventFilter(QObject* watched, QEvent* event)
{
    const auto type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QWidget::eventFilter(watched, event);
    // The cast is valid because the check above let only the three mouse event types through.
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (watched == line7PnlRight || watched == closeZoneCameraGB || watched == closeZoneInfoGB ||
        watched == closeZoneInfoGB1) {
        // A tap counts on release, with the left button and only inside the panel, so the operator
        // can slide off to cancel. Press and move are swallowed too.
        if (type == QEvent::MouseButtonRelease && mouse->button() == Qt::LeftButton &&
            static_cast<QWidget*>(watched)->rect().contains(mouse->position().toPoint())) {
            if (watched == line7PnlRight)
                line7PnlRightClick();
            else if (watched == closeZoneCameraGB)
                closeZoneCameraGBClick();
            else if (watched == closeZoneInfoGB)
                closeZoneInfoGBClick();
            else
                closeZoneInfoGB1Click();
        }
        return true;
    }
    // Drag scrolling of the lines: the scroll box gets what its content leaves.
    const QPoint global = mouse->globalPosition().toPoint();
    if (type == QEvent::MouseButtonPress) {
        dragging_ = mouse->button() == Qt::LeftButton;
        dragMoved_ = false;
        dragLast_ = global;
        return true;
    }
    if (type == QEvent::MouseMove) {
        if (!dragging_)
            return false;
        // The first 3 pixels in either direction are ignored so that an unsteady touch doesn't
        // scroll. dragLast_ isn't moved meanwhile, so a slow drag adds up: steps of 2 and 2 pixels
        // give 4 and start scrolling.
        const QPoint d = global - dragLast_;
        if (!dragMoved_ && std::abs(d.x()) <= 3 && std::abs(d.y()) <= 3)
            return true;
        dragMoved_ = true;
        // Subtracting makes the content follow the finger: 10 pixels down lowers the scroll value
        // by 10. Later moves are measured from the last point, without the threshold.
        ScrollBox1->verticalScrollBar()->setValue(ScrollBox1->verticalScrollBar()->value() - d.y());
        dragLast_ = global;
        return true;
    }
    dragging_ = false;
    return true;
}

// --- opening and filling ------------------------------------------------------

void TshowMSG::OpenSelected()
{
    // The pointer becomes null when the tile is deleted, which can happen between the selection
    // and this call.
    tMsgWidget* tile = SelectedMsgWidget.data();
    if (!tile) {
        ToMainScreen(QStringLiteral("Сообщение: плитка сообщения уже убрана, на экране главное окно"));
        return;
    }
    // The same message open already: forward with what it shows (a countdown keeps running).
    if (IsOpen() && !journal_ && openedBy_ == tile) {
        // Only a tile-opened window that isn't closing gets here; a journal record or a pending
        // close leads to a full refill.
        BringForward();
        return;
    }
    ClearContent();
    SelectedMsgWidget = tile;
    openedBy_ = tile;
    // The steps that fill the form read this copy and not the tile, so it doesn't matter to them
    // if the tile is removed while they run.
    shown_ = TShownMessage{tile->MessageText(), tile->Params(), tile->LoopNumberText(), tile->SubId, tile->ZoneText};
    journal_ = false;
    Begin();
    Queue([this] { FillMessage(); });
}

void TshowMSG::OpenJournal(const QString& aliasdText)
{
    // A journal record has no tile, so everything comes from the delimited text. Its
    // display_template field is the same kind of template as a tile's message text.
    ClearContent();
    SelectedMsgWidget = nullptr;
    openedBy_ = nullptr;
    shown_ = TShownMessage{};
    shown_.params.SetDelimitedText(aliasdText);
    shown_.text = shown_.params.GetValue(u"display_template");
    journal_ = true;
    Begin();
    Queue([this] { FillJournal(); });
}

// Counts from Begin, not only once the form is filled, and turns false as soon as the closing
// delay starts.
bool TshowMSG::IsOpen() const { return (built_ || filling_) && !Closing(); }

void TshowMSG::BringForward()
{
    // With a stack, the stack decides about order among the windows; the form raises itself only
    // when it stands alone.
    if (services_.stack) {
        services_.stack->Show(this);
    } else {
        show();
        raise();
    }
}

void TshowMSG::ToMainScreen(const QString& why)
{
    Log(why);
    // Closes at once, without the 300 ms delay, and covers a window that is only half filled or
    // already on its way out. If nothing is open, only the main window is shown.
    if (built_ || filling_ || Closing()) {
        ClearContent();
        Hide();
    }
    if (services_.stack && services_.mainWindow)
        services_.stack->Show(services_.mainWindow);
}

// Resets the form for a new opening. Call it after shown_ is set and before the first Queue: it
// empties the step list and raises pass_, so a step queued earlier would be lost.
void TshowMSG::Begin()
{
    curLoop_ = nullptr;
    curDevice_ = nullptr;
    curSubChannel_ = nullptr;
    curZone_ = nullptr;
    anyCountdown_ = false;
    ScrollBox1->verticalScrollBar()->setValue(0);
    templateLines_.clear();
    TimerPnl->hide();
    timeLbl->clear();
    dateLbl->clear();
    for (QLabel* label : LineLabels) {
        // AddRegisterTiles may have hidden labels in the previous message; they must be visible
        // again, or ShowLines would keep them hidden.
        label->clear();
        label->show();
    }
    loadingPnl->show();
    loadingPnl->raise();
    // Set before BringForward, so the window already counts as open when it appears with the
    // loading label on top.
    filling_ = true;
    steps_.clear();
    ++pass_;
    BringForward();
}

// Steps run one at a time from the event loop, which lets the window repaint and react between
// them. If steps are already waiting, the new one only joins the end and is reached through
// RunNextStep.
void TshowMSG::Queue(std::function<void()> step)
{
    const bool idle = steps_.isEmpty();
    steps_.append(std::move(step));
    if (idle) {
        // The shot remembers its pass. If the window is cleared or reopened before it fires, the
        // numbers differ and it does nothing.
        const quint64 pass = pass_;
        QTimer::singleShot(0, this, [this, pass] { RunNextStep(pass); });
    }
}

void TshowMSG::RunNextStep(quint64 pass)
{
    // An empty list is normal here, since a step may clear it or the work may be done.
    if (pass != pass_ || steps_.isEmpty())
        return;
    // Taken off the list before it runs, because a step may add to the list or clear it, as
    // MissingObject does, and must not destroy itself while running.
    const auto step = steps_.takeFirst();
    step();
    // The step may have closed or reopened the window. A changed pass_ then ends this chain, and
    // the new opening has its own.
    if (pass == pass_ && !steps_.isEmpty())
        QTimer::singleShot(0, this, [this, pass] { RunNextStep(pass); });
}

// The short way of filling: text, time and date, one button and the objects behind it, but no
// register tiles and no countdowns.
void TshowMSG::FillJournal()
{
    // Nothing to show, so the window closes after the usual delay, still under its loading label.
    if (shown_.params.Count() == 0) {
        Log(QStringLiteral("Сообщение: запись журнала пуста"));
        RequestClose();
        return;
    }
    templateLines_ = SplitTemplateLines(shown_.text);
    timeLbl->setText(shown_.params.GetValue(u"time"));
    dateLbl->setText(shown_.params.GetValue(u"date"));
    hlist_ = shown_.params.GetValue(u"hlist");
    // The result of ResolveObjects is ignored on purpose of the journal flag: an old record stays
    // readable even if its loop or device is no longer configured.
    Queue([this] {
        ResolveObjects(shown_.params.GetValue(u"eventSender"), shown_.params.GetValue(u"plumecontroller"),
                       shown_.params.GetValue(u"deviceadress"), true);
        ShowLines();
        btnFactory_->AddButton(QStringLiteral("ЗонаДоп[ИнфоЗона]"));
        loadingPnl->hide();
        built_ = true;
        filling_ = false;
        emit Filled();
    });
}

void TshowMSG::FillMessage()
{
    templateLines_ = SplitTemplateLines(shown_.text);
    timeLbl->setText(shown_.params.GetValue(u"time"));
    dateLbl->setText(shown_.params.GetValue(u"date"));
    Queue([this] {
        // A message without a loop number skips the search and leaves the objects null. If the
        // search fails, no further steps are queued and the window goes on to close.
        if (!shown_.loopText.trimmed().isEmpty() &&
            !ResolveObjects(shown_.params.GetValue(u"eventSender"), shown_.loopText, shown_.addressText, false)) {
            MissingObject(QStringLiteral("eventSender") + shown_.params.GetValue(u"eventSender"));
            return;
        }
        // All tile steps come before the first countdown step. AddCountdowns may replace
        // curSubChannel_, and FindRegister reads it for sender "3", so the order must not be
        // mixed.
        for (int line = 0; line < 7; ++line)
            Queue([this, line] { AddRegisterTiles(line); });
        for (int line = 0; line < 7; ++line)
            Queue([this, line] { AddCountdowns(line); });
        // Queued last, because the text may be shown only after tiles and countdowns have taken
        // their marks out of it.
        Queue([this] { FinishMessage(); });
    });
}

bool TshowMSG::ResolveObjects(const QString& sender, const QString& loopText, const QString& addressText,
                              bool journal)
{
    // Sender "1" needs a loop, "2" a loop and a device, "3" a sub-channel as well. Any other
    // sender has no object, which counts as success.
    if (sender != u"1" && sender != u"2" && sender != u"3")
        return true;
    const auto loopNumber = WholeNumber(loopText);
    if (!loopNumber) {
        Log(QStringLiteral("Сообщение: номер шлейфа \"%1\" не число").arg(loopText));
        // In journal mode a failed search still reports success, with the objects found so far
        // kept; in message mode it is an error.
        return journal;
    }
    curLoop_ = services_.model ? services_.model->FindShleyfByNumber(*loopNumber) : nullptr;
    // For sender "1" a loop that wasn't found is not reported here. It shows up in
    // AddRegisterTiles, and only if the text asks for a register.
    if (sender == u"1")
        return true;
    if (!curLoop_) {
        Log(QStringLiteral("Сообщение: нет шлейфа %1").arg(*loopNumber));
        return journal;
    }
    const auto address = WholeNumber(addressText);
    if (!address) {
        Log(QStringLiteral("Сообщение: адрес \"%1\" не число").arg(addressText));
        return journal;
    }
    curDevice_ = curLoop_->FindDevice(*address);
    if (!curDevice_) {
        Log(QStringLiteral("Сообщение: нет устройства %1 на шлейфе %2").arg(*address).arg(*loopNumber));
        return journal;
    }
    ZoneInfoGb->setTitle(QStringLiteral("Информация о зоне "));
    ZoneCameraGb->setTitle(QStringLiteral("Камера в Зоне") + QString::number(curDevice_->Zone));
    if (sender == u"3") {
        const QString data1 = shown_.params.GetValue(u"data1");
        if (const auto type = WholeNumber(data1))
            curSubChannel_ = curDevice_->FindSubChannel(((*type % 256) + 256) % 256);
        else
            Log(QStringLiteral("Сообщение: тип подканала \"%1\" не число").arg(data1));
    }
    return true;
}

void TshowMSG::MissingObject(const QString& firstText)
{
    // Both texts go to the operator: which object was looked for, then the whole record it came
    // from.
    global_.ShowInfo(firstText);
    global_.ShowInfo(QStringLiteral("Aliasd.dt:=") + shown_.params.DelimitedText());
    // Drops the rest of the filling, so no step runs against the missing object during the closing
    // delay. The flag makes closeTmrStopTimer bring up the main window afterwards.
    steps_.clear();
    toMainAfterClose_ = true;
    RequestClose();
}

TRegister* TshowMSG::FindRegister(const QString& name) const
{
    // The sender decides whose registers are searched, so the same register name can mean a
    // loop's, a device's or a sub-channel's value. No object or no such name gives null, and the
    // caller then adds no tile.
    const QString sender = shown_.params.GetValue(u"eventSender");
    TminimalBaseObject* object = nullptr;
    if (sender == u"3")
        object = curSubChannel_;
    else if (sender == u"2")
        object = curDevice_;
    else if (sender == u"1")
        object = curLoop_;
    return object ? object->DataRegisters().FindByName(name) : nullptr;
}

void TshowMSG::AddRegisterTiles(int line)
{
    QStringList names;
    // A line may name several registers between ^ marks; each becomes a step of its own.
    ExtractEnclosedItems(u'^', templateLines_[line], &names);
    if (names.isEmpty())
        return;
    const QString sender = shown_.params.GetValue(u"eventSender");
    const bool known = sender == u"1" || sender == u"2" || sender == u"3";
    QList<std::function<void()>> nameSteps;
    for (const QString& name : names) {
        nameSteps << [this, line, name, sender, known] {
            // The tile takes the place of the text. Line index 6 has a panel but no label, hence
            // the check.
            if (line < 6)
                LineLabels[line]->hide();
            const bool objectThere = (sender == u"1" && curLoop_) || (sender == u"2" && curDevice_) ||
                                     (sender == u"3" && curSubChannel_);
            // A known sender without its object ends the filling. MissingObject clears the list,
            // so the remaining names and lines are dropped with it.
            if (known && !objectThere) {
                global_.ShowInfo(QStringLiteral("ошибка при создании виджетов"));
                MissingObject(QStringLiteral("eventSender") + sender);
                return;
            }
            TRegister* reg = FindRegister(name);
            if (!reg || !services_.tiles)
                return;
            QWidget* panel = LinePanels[line];
            // Hiding a label or adding widgets leaves the layout pending. It is brought up to date
            // here, because the panel's position and height are read right after.
            if (QLayout* layout = ScrollBox1->widget()->layout())
                layout->activate();
            const int h = panel->height();
            // The tile is four times as wide as high and is a child of the scrolled canvas, not of
            // the line panel, so it scrolls with the lines.
            tAdvWidget* tile = services_.tiles->CreateWidgetEx(ScrollBox1->widget(), 4 * h, h, h / 4, reg, true);
            if (!tile)
                return;
            // Centres the tile on the panel: with a width of 1800 and a height of 150 the tile is
            // 600 wide and starts at 900 - 300 = 600.
            tile->move(panel->x() + panel->width() / 2 - (4 * h) / 2, panel->y());
            tile->raise();
            hlist_ = shown_.params.GetValue(u"hlist");
            tile->RequestValue();
            registerTiles_ << tile;
        };
    }
    // Runs after the last name of the line. The emptied text gives AddCountdowns and ShowLines
    // nothing to work on, so the marks never appear as text.
    nameSteps << [this, line] { templateLines_[line].clear(); };
    // The names of this line come before the next line's step.
    for (qsizetype i = nameSteps.size() - 1; i >= 0; --i)
        steps_.prepend(nameSteps[i]);
}

void TshowMSG::AddCountdowns(int line)
{
    // A reference, so the replacement at the end changes the stored line that ShowLines puts on
    // the form later.
    QString& text = templateLines_[line];
    if (!text.contains(u'!'))
        return;
    QString spec;
    QString token;
    ExtractBetween(u'[', u']', text, &spec);
    ExtractBetween(u'!', u'!', text, &token);
    // The text in brackets must have two parts: the sub-channel's name before the colon and the
    // register's name after it. With fewer, the line is logged and left as it is.
    const QStringList parts = spec.split(u':');
    if (parts.size() < 2) {
        Log(QStringLiteral("Сообщение: отсчёт \"%1\" без двух частей").arg(spec));
        return;
    }
    // The zone countdown is linked to the zone object itself and needs neither a device nor a
    // register.
    if (spec == kStartZoneSpec) {
        curZone_ = services_.model ? services_.model->FindZone(shown_.zoneText) : nullptr;
        if (!curZone_) {
            Log(QStringLiteral("Сообщение: нет зоны %1 для отсчёта").arg(shown_.zoneText));
            return;
        }
        TimerPnl->show();
        TimerPnl->raise();
        timerFactory_->AddLinkedTimer(TimerPnl, curZone_);
        anyCountdown_ = true;
        return;
    }
    if (!curDevice_) {
        Log(QStringLiteral("Сообщение: отсчёт \"%1\" без устройства").arg(spec));
        return;
    }
    // Replaces the sub-channel found from the record; what runs later sees the one named in the
    // text.
    curSubChannel_ = curDevice_->FindSubChannelByName(parts[0]);
    if (!curSubChannel_)
        return;
    TRegister* reg = curSubChannel_->DataRegisters().FindByName(parts[1]);
    if (!reg)
        return;
    TimerPnl->show();
    TimerPnl->raise();
    const int value = reg->GetValue();
    // The register's value less 7, with 0 standing for 32: a value of 40 counts 33 seconds, a
    // value of 0 counts 32.
    const int seconds = value == 0 ? 32 : value - 7;
    // The message's time goes along with the length, and the one-second ticking is needed only if
    // a timer was really added.
    if (timerFactory_->AddTimer(TimerPnl, shown_.params.GetValue(u"time"), seconds))
        anyCountdown_ = true;
    // Takes the mark with both exclamation signs out of the line, leaving a blank between the
    // words around it.
    text.replace(u'!' + token + u'!', QStringLiteral(" "));
}

void TshowMSG::ShowLines()
{
    for (int i = 0; i < 6; ++i) {
        LineLabels[i]->setText(templateLines_.value(i));
        // Blank lines are hidden so they take no room. isVisibleTo asks whether the label itself
        // was hidden, even while its panel isn't on screen, and so keeps labels hidden that gave
        // way to a tile.
        if (i >= 1)
            LineLabels[i]->setVisible(!templateLines_.value(i).trimmed().isEmpty() && LineLabels[i]->isVisibleTo(LinePanels[i]));
    }
    SetTextColour(LineLabels[0], 0x0000FF);
    SetTextColour(LineLabels[1], 0x0000FF);
    SetTextColour(timeLbl, 0xFFFFFF);
    SetTextColour(dateLbl, 0xFFFFFF);
}

void TshowMSG::FinishMessage()
{
    // The ticking starts only now, after every line was looked at, so all countdowns of the
    // message share one timer.
    if (anyCountdown_)
        CustomesTimersTimer->SetEnabled(true);
    ShowLines();
    QStringList tokens;
    // The last template line isn't shown as text; the items between its @ marks name the buttons,
    // and each is added in a step of its own.
    ExtractEnclosedItems(u'@', templateLines_.value(6), &tokens);
    for (const QString& token : tokens)
        Queue([this, token] { btnFactory_->AddButton(token); });
    // Comes after the button steps, so the loading label goes away and Filled is emitted only when
    // the form is complete.
    Queue([this] {
        loadingPnl->hide();
        hlist_ = shown_.params.GetValue(u"hlist");
        built_ = true;
        filling_ = false;
        emit Filled();
    });
}

// --- closing --------------------------------------------------------------------

void TshowMSG::line7PnlRightClick() { hideStopBtn(); }

// Used by the exit panel and by an expired countdown. If both come close together, the second
// finds the closing under way and returns.
void TshowMSG::hideStopBtn()
{
    if (Closing())
        return;
    ZoneSchemeSCbox->hide();
    RequestClose();
}

void TshowMSG::RequestClose()
{
    // Keeps a second request from restarting the delay.
    if (Closing())
        return;
    closeTmr->SetEnabled(true);
}

void TshowMSG::closeTmrStopTimer()
{
    // The content goes first, while the window is still up; Hide then drops the record and emits
    // Closed. The main window is brought forward last, so hiding this form can't change what ends
    // up in front.
    ClearContent();
    Hide();
    if (toMainAfterClose_) {
        toMainAfterClose_ = false;
        Log(QStringLiteral("Сообщение: объект события не найден, на экране главное окно"));
        if (services_.stack && services_.mainWindow)
            services_.stack->Show(services_.mainWindow);
    }
}

// Everything a filled or filling window holds, the closing delay included;
// the window itself stays where it is.
void TshowMSG::ClearContent()
{
    // Makes shots already waiting in the event loop harmless before anything they might use is
    // deleted.
    ++pass_;
    steps_.clear();
    {
        // A reopening stops the closing without running the closing.
        const QSignalBlocker quiet(closeTmr);
        closeTmr->SetEnabled(false);
    }
    CustomesTimersTimer->SetEnabled(false);
    btnFactory_->Clear();
    timerFactory_->Clear();
    // The list holds guarded pointers: a tile that was already destroyed elsewhere reads as null,
    // and deleting null does nothing.
    for (const QPointer<tAdvWidget>& tile : std::as_const(registerTiles_))
        delete tile.data();
    registerTiles_.clear();
    curSubChannel_ = nullptr;
    curDevice_ = nullptr;
    curLoop_ = nullptr;
    curZone_ = nullptr;
    built_ = false;
    filling_ = false;
    if (services_.camera && services_.camera->Playing())
        services_.camera->Stop();
    ZoneCameraGb->hide();
    ZoneInfoGb->hide();
    // Hiding the zone box is not enough, since the plan image would stay inside it and be freed
    // along with it.
    ReleasePlan();
}

void TshowMSG::Hide()
{
    // Puts the loading label back on top, so the next opening doesn't flash the old content.
    loadingPnl->show();
    loadingPnl->raise();
    SelectedMsgWidget = nullptr;
    openedBy_ = nullptr;
    shown_ = TShownMessage{};
    if (services_.stack)
        services_.stack->Hide(this);
    else
        hide();
    // Emitted last, when the record and the tile pointers are already reset; a handler that needs
    // them must keep its own copy.
    emit Closed();
}

// --- camera and zone information ---------------------------------------------

void TshowMSG::ShowCameraFor(const QString& zoneText)
{
    // The stream's address is looked up by zone number in the ZoneCameras section. If it is
    // missing, the operator gets a two-second popup and the camera box stays closed.
    const QString address =
        global_.Settings.IniReadString(QStringLiteral("ZoneCameras"), zoneText.trimmed(), QString()).trimmed();
    if (address.isEmpty()) {
        Log(QStringLiteral("Камера: для зоны %1 не задан адрес потока").arg(zoneText));
        global_.ShowInfoFor(QStringLiteral("Камера зоны не настроена"), 2);
        return;
    }
    // Shown before Play, so the widget handed to the player is already on screen. If the stream
    // fails, the box stays up until its exit panel is tapped.
    ZoneCameraGb->show();
    ZoneCameraGb->raise();
    QString error;
    if (!services_.camera || !services_.camera->Play(address, CameraPlayer, &error)) {
        Log(QStringLiteral("Камера: поток зоны %1 не открылся: %2").arg(zoneText, error));
        global_.ShowInfoFor(QStringLiteral("Нет изображения с камеры"), 2);
    }
}

void TshowMSG::closeZoneCameraGBClick()
{
    // Stopped before the box is hidden, so the player no longer draws into a widget that goes
    // away.
    if (services_.camera)
        services_.camera->Stop();
    ZoneCameraGb->hide();
}

void TshowMSG::ShowZoneInfo()
{
    if (!curDevice_)
        return;
    TTextGrid grid;
    const bool read = global_.ConfigDB &&
                      global_.ConfigDB->SelectToGrid(QStringLiteral("SELECT * FROM zones_placement WHERE zone_id=?"),
                                                     &grid, {curDevice_->Zone});
    if (read && grid.RowCount() > 0) {
        // Cells are read by position from SELECT *, so the order of the columns in zones_placement
        // matters: 2 is the zone number, 3 the building, 4 the floor, 5 the room, 6 the person and
        // 7 the phone.
        const auto cell = [&grid](int column) { return grid.Cell(column, 0); };
        InfoZoneNumLbl->setText(QStringLiteral("Номер зоны: ") + cell(2));
        InfoBuildLbl->setText(QStringLiteral("Здание: ") + cell(3));
        InfoFloorLBL->setText(QStringLiteral("Этаж: ") + cell(4));
        InfoRoomLBL->setText(QStringLiteral("Номер комнаты: ") + cell(5));
        infoPersonLbl->setText(cell(6));
        infoCellphoneLbl->setText(QStringLiteral("Телефон: ") + cell(7));
    }
    ZoneInfoGb->show();
    ZoneInfoGb->raise();
}

// The plan image belongs to its floor: the box must not free it.
void TshowMSG::ReleasePlan()
{
    ZoneSchemeSCbox->hide();
    // Taking the image out gives its ownership back to this code; without a parent it would become
    // a window of its own, so it is hidden first. An empty box is fine, which lets this be called
    // repeatedly.
    if (QWidget* image = ZoneSchemeSCbox->takeWidget()) {
        image->hide();
        image->setParent(nullptr);
    }
}

void TshowMSG::closeZoneInfoGBClick()
{
    ZoneInfoGb->hide();
    ReleasePlan();
    // Tag tells what the box shows: 0 for the text, 1 for the plan. It is reset together with the
    // caption and the text panel, so the next opening starts with the text.
    closeZoneInfoGB1->setProperty("Tag", 0);
    closeZoneInfoGB1->setText(QStringLiteral("План"));
    InfoZOnePnl->show();
}

void TshowMSG::closeZoneInfoGB1Click()
{
    // The same panel switches both ways: its caption names the view a tap leads to, not the one on
    // screen.
    if (closeZoneInfoGB1->property("Tag").toInt() == 1) {
        ReleasePlan();
        closeZoneInfoGB1->setProperty("Tag", 0);
        InfoZOnePnl->show();
        closeZoneInfoGB1->setText(QStringLiteral("План"));
        return;
    }
    if (!curDevice_ || !services_.showEventPlan)
        return;
    ZoneSchemeSCbox->show();
    // The text is hidden only once the plan is really there. On false the empty box is hidden
    // again and Tag stays 0, so a further tap simply tries again.
    if (!services_.showEventPlan(curDevice_, ZoneSchemeSCbox, hlist_)) {
        ZoneSchemeSCbox->hide();
        return;
    }
    InfoZOnePnl->hide();
    closeZoneInfoGB1->setText(QStringLiteral("Информация"));
    closeZoneInfoGB1->setProperty("Tag", 1);
}

}  // namespace norva
