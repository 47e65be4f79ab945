/*
 * Builds and runs a full-screen test window: tiles of loops and their devices on the left, the
 * live registers of the chosen object on the right, and two overlays for the floor plan and the
 * complete register page. A timer waits until the loops are loaded; then pages and tiles are
 * queued in steps_ and built one per turn of the event loop. Choosing an object goes through
 * ShowObjectRegisters, which rebuilds the register column and restarts the polling that fills the
 * labels. Everything hangs on selected_: when it becomes null, the next tick ends the polling. The
 * plan image is only borrowed from its floor and must be handed back before the window's widgets
 * die.
 */
#include "forms/system_test2.h"

#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "forms/form_widgets.h"
#include "forms/screen_leave.h"
#include "forms/window_stack.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"
#include "tiles/floor_keeper.h"
#include "tiles/sys_test_au_widget.h"
#include "tiles/system2_page_control.h"
#include "tiles/tile_color.h"
#include "tiles/tile_font.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>

namespace norva {

namespace {

constexpr TColor kWindowColor = 0x401B01;
constexpr TColor kPanelColor = 0x583116;
constexpr int kWidth = 1920;
constexpr int kHeight = 1200;
constexpr int kLeftWidth = 1326;
// The right column starts after a 2 px gap (1326 + 2 = 1328) and ends exactly at the window edge:
// 1328 + 592 = 1920.
constexpr int kRightLeft = 1328;
constexpr int kRightWidth = 592;
// Lies beyond the 1920 px width, so a panel placed here stays out of sight until its geometry is
// set to start at 0.
constexpr int kOffScreen = 1990;

// The parent owns the label. The height is passed to FontOfHeight negated, so callers give it as a
// positive number of pixels.
QLabel* Label(const QString& text, QWidget* parent, QRect at, int pixelHeight = 30)
{
    auto* label = new QLabel(text, parent);
    label->setGeometry(at);
    label->setFont(FontOfHeight(-pixelHeight));
    return label;
}

QPushButton* Button(const QString& text, QWidget* parent, QRect at, int pixelHeight = 30)
{
    auto* button = new QPushButton(text, parent);
    button->setGeometry(at);
    button->setFont(FontOfHeight(-pixelHeight));
    return button;
}

}  // namespace

// The code is an index into the table: 3 gives "Дымовой". The ten names cover 0 to 9; 10 and above
// fall back to the same text as code 0, so no value reads past the end.
QString DeviceTypeName(std::uint8_t code)
{
    static const char* const names[] = {"Неизвестно", "Ручной",           "Тепловой", "Дымовой", "Комбинированный",
                                        "Дифференциальный", "УДП", "КуПТ-01", "КуПТ-02", "КуПТ-03"};
    return code < std::size(names) ? QString::fromUtf8(names[code]) : QStringLiteral("Неизвестно");
}

// Works as DeviceTypeName does, but here the unknown text is the last entry: code 9 and everything
// above it read the same, while 0 means normal.
QString DeviceStatusName(std::uint8_t code)
{
    static const char* const names[] = {"Норма",        "Пожар",       "Ош. Канала", "Отключен",      "Нет Ответа",
                                        "Двойной Адр.", "Изолятор КЗ", "Запылен",    "Неисправность", "Неизвестно"};
    return code < std::size(names) ? QString::fromUtf8(names[code]) : QStringLiteral("Неизвестно");
}

// One queued step of a page build: a loop's page, or one device tile.
struct Tsystem_test2::TBuildStep {
    // A guarded pointer, because the loop can be deleted between queueing and execution; the step
    // then finds null instead of a dangling address.
    QPointer<TNewShleyf> loop;
    int device = -1;           // -1: the loop's page
    bool onlyMissing = false;  // a device that has its tile already is passed over
};

Tsystem_test2::Tsystem_test2(TGlobal& global, const TOperatorServices& operators, TWindowStack* stack,
                             TRegisterTileMaker tileMaker)
    : global_(global),
      operators_(operators),
      stack_(stack),
      tileMaker_(std::move(tileMaker)),
      refresh_timer_(std::chrono::milliseconds(kRefreshMs)),
      ShReadyTmr_(std::chrono::milliseconds(kReadyMs))
{
    setObjectName(QStringLiteral("system_test2"));
    setWindowTitle(QStringLiteral("System test 2"));
    setCursor(Qt::BlankCursor);
    resize(kWidth, kHeight);
    Paint(this, kWindowColor);
    BuildControls();
    // The stack is optional. Without it the window never hears of activation, and floor taps are
    // refused because FloorTapsAccepted needs the stack.
    if (stack) {
        stack->Add(this);
        // Opened again, the window shows its device list, not a plan left open.
        WhenLeft(*stack, this, [this] { HideFloor(); });
        connect(stack, &TWindowStack::Activated, this, [this](QWidget* w) {
            if (w == this)
                FormActivate();
        });
        connect(stack, &TWindowStack::Deactivated, this, [this](QWidget* w) {
            if (w == this)
                FormDeactivate();
        });
    }
    connect(&refresh_timer_, &TNotifyTimer::Ticked, this, [this] { RefreshTick(); });
    // A start refreshes at once, so the labels do not wait a whole interval for their first
    // values. It also raises the leave flag, which lets a later deactivation stop the polling.
    connect(&refresh_timer_, &TNotifyTimer::Started, this, [this] {
        CancelAskBtn->setEnabled(true);
        SetLeaveFlag(true);
        RefreshTick();
    });
    connect(&refresh_timer_, &TNotifyTimer::Stopped, this, [this] { CancelAskBtn->setEnabled(false); });
    connect(&ShReadyTmr_, &TNotifyTimer::Ticked, this, [this] { ShReadyTmrTimer(); });

    // FormCreate
    handedPnl->hide();
    handedPnl->move(647, 151);
    // Must exist before ShReadyTmr_ is enabled, since the build steps use the controller without
    // testing it.
    controller_ = std::make_unique<Tsystem2ShAuWidgetsController>(ShleyfWidgetPlaceHolderPnl, 5, kHeight, this);
    // Device taps on a plan come back to this window through FloorDeviceTapped, provided the
    // manager and its floor keeper exist by now.
    if (TShleyfManager* loops = Loops()) {
        if (auto* floors = dynamic_cast<tFloorKeeper*>(loops->FloorKeeper()))
            floors->SetTapTarget(this);
    }
    ShReadyTmr_.SetEnabled(true);
    move(0, 0);
}

// Order matters: the timers stop first so that no tick reaches half-freed state, the plan image
// leaves the scroll area before that area is destroyed, and the controller goes last. The global
// pointer is cleared only if it still names this window, so a newer one is not lost.
Tsystem_test2::~Tsystem_test2()
{
    refresh_timer_.SetEnabled(false);
    ShReadyTmr_.SetEnabled(false);
    if (global_.SystemTest == this)
        global_.SystemTest = nullptr;
    // The plan image belongs to its floor, not to this window.
    HideFloor();
    FreeAdvancedTabs();
    FreeRegisterPanel();
    controller_.reset();
}

// Runs before any other setup, because the later connections and handlers use these widgets
// unchecked. Overlays are made after the main panel and so lie above it; those made visible later
// are raised as well.
void Tsystem_test2::BuildControls()
{
    auto* mainPnl = new QWidget(this);
    mainPnl->setGeometry(0, 0, kWidth, kHeight);
    ShleyfWidgetPlaceHolderPnl = new QWidget(mainPnl);
    ShleyfWidgetPlaceHolderPnl->setGeometry(0, 0, kLeftWidth, kHeight);
    Paint(ShleyfWidgetPlaceHolderPnl, 0x808080);

    auto* RightPnl = new QWidget(mainPnl);
    RightPnl->setGeometry(kRightLeft, 0, kRightWidth, kHeight);
    auto* RightPnlTop = new QWidget(RightPnl);
    RightPnlTop->setGeometry(0, 0, kRightWidth, 111);
    CancelAskBtn = Button(QStringLiteral("Отмена опроса"), RightPnlTop, QRect(5, 5, 330, 100));
    CancelAskBtn->setEnabled(false);
    ChoosenSHbtn = Button(QStringLiteral("1"), RightPnlTop, QRect(340, 5, 120, 100), 53);
    ChooseBtn = Button(QStringLiteral("..."), RightPnlTop, QRect(465, 5, 122, 100), 53);

    adwTargetPnl = new QWidget(RightPnl);
    // 10 px border around the register column.
    adwTargetPnl->setGeometry(10, 121, kRightWidth - 20, 537);
    Paint(adwTargetPnl, kPanelColor);

    auto* PerformancePnl = new QWidget(RightPnl);
    PerformancePnl->setGeometry(0, kHeight - 150 - 380, kRightWidth, 380);
    ShowDevOnFloor = Button(QStringLiteral("Показать на плане"), PerformancePnl, QRect(0, 0, kRightWidth, 130), 53);
    ShowDevOnFloor->setEnabled(false);
    const QString titles[] = {QStringLiteral("№ Адр.уст."), QStringLiteral("Тип:"), QStringLiteral("Зона:")};
    QLabel** values[] = {&SenAdrLbl, &SensTypeLabel, &ZoneLbl_};
    // Rows are 80 px high on a step of 82, so they start at 135, 217 and 299. The last ends at
    // 379, just inside the 380 px panel.
    for (int i = 0; i < 3; ++i) {
        auto* row = new QWidget(PerformancePnl);
        row->setGeometry(0, 135 + i * 82, kRightWidth, 80);
        Paint(row, kPanelColor);
        Label(titles[i], row, QRect(5, 0, 220, 80));
        *values[i] = Label(QString(), row, QRect(230, 0, kRightWidth - 235, 80));
    }

    auto* actionsBtanPnl = new QWidget(RightPnl);
    actionsBtanPnl->setGeometry(0, kHeight - 150, kRightWidth, 150);
    AdvShowMenu = Button(QStringLiteral("Подробнее"), actionsBtanPnl, QRect(0, 0, kRightWidth - 200, 150), 53);
    ExitBtn = Button(QStringLiteral("Выход"), actionsBtanPnl, QRect(kRightWidth - 200, 0, 200, 150), 53);

    ChooseShPnl = new QGroupBox(QStringLiteral("Выбор Шлейфа"), this);
    ChooseShPnl->setGeometry(0, 0, kLeftWidth, 160);
    Paint(ChooseShPnl, kPanelColor);
    // The ten loop buttons start at x = 10, 120 and so on up to 1000, and the back button stands
    // at 1216. They begin hidden and appear through SetLoopButtonVisible.
    for (int i = 0; i < 10; ++i) {
        sh_selectButton[i] = Button(QString::number(i + 1), ChooseShPnl, QRect(10 + i * 110, 40, 100, 100), 53);
        sh_selectButton[i]->hide();
        // Copied for the lambda, which outlives the loop variable; the click handler expects the
        // number counted from 1.
        const int number = i + 1;
        connect(sh_selectButton[i], &QPushButton::clicked, this, [this, number] { LoopButtonClick(number); });
    }
    sh_selectButton[10] = Button(QStringLiteral("<"), ChooseShPnl, QRect(kLeftWidth - 110, 40, 100, 100), 53);
    connect(sh_selectButton[10], &QPushButton::clicked, this, [this] { ChooseShPnl->hide(); });
    ChooseShPnl->hide();

    devOnFloorPnl = new QWidget(this);
    devOnFloorPnl->setGeometry(kOffScreen, 0, kWidth, kHeight);
    devOnFloorScbox = new QScrollArea(devOnFloorPnl);
    devOnFloorScbox->setGeometry(0, 0, kWidth, kHeight);
    devOnFloorScbox->setFrameShape(QFrame::NoFrame);
    devOnFloorScbox->setWidgetResizable(true);
    HideFloorBtn = Button(QStringLiteral("Скрыть план"), devOnFloorPnl, QRect(), 53);
    HideFloorBtn->hide();
    devOnFloorPnl->hide();

    auto* StatusOfDevicePnl = new QWidget(this);
    StatusOfDevicePnl->setGeometry(kOffScreen, 0, kRightWidth, 80);
    Paint(StatusOfDevicePnl, kPanelColor);
    Label(QStringLiteral("Статус:"), StatusOfDevicePnl, QRect(5, 0, 150, 80));
    StatusLbl = Label(QString(), StatusOfDevicePnl, QRect(160, 0, kRightWidth - 165, 80));

    handedPnl = new QWidget(this);

    AdvancedPnl = new QWidget(this);
    AdvancedPnl->setGeometry(kOffScreen, 0, kWidth, kHeight);
    Paint(AdvancedPnl, kWindowColor);
    auto* ADVPNLTOP = new QWidget(AdvancedPnl);
    ADVPNLTOP->setGeometry(0, 0, kWidth, 150);
    AdvDeviceNameLbl = Label(QString(), ADVPNLTOP, QRect(10, 0, 1100, 150), 45);
    Image1 = Button(QStringLiteral("◀"), ADVPNLTOP, QRect(1120, 10, 130, 130), 53);
    Image2 = Button(QStringLiteral("▶"), ADVPNLTOP, QRect(1260, 10, 130, 130), 53);
    AdvSubNameLbl = Label(QString(), ADVPNLTOP, QRect(1400, 0, 510, 150), 45);
    AdvRegisterTargetPageControl = new QTabWidget(AdvancedPnl);
    AdvRegisterTargetPageControl->setGeometry(0, 170, kWidth, kHeight - 170 - 150);
    // With the tab bar hidden, pages change only through the arrow buttons or code, and
    // AdvSubNameLbl takes over showing the tab's title.
    AdvRegisterTargetPageControl->tabBar()->hide();
    advCloseBtn = Button(QStringLiteral("Выход"), AdvancedPnl, QRect(0, kHeight - 150, kWidth, 150), 53);
    advCloseBtn->setEnabled(false);
    PPwaitPnl = Label(QStringLiteral("Загрузка..."), AdvancedPnl, QRect(0, 0, kWidth, kHeight), 80);
    PPwaitPnl->setAlignment(Qt::AlignCenter);
    Paint(PPwaitPnl, kWindowColor);
    PPwaitPnl->hide();
    AdvancedPnl->hide();
    connect(AdvRegisterTargetPageControl, &QTabWidget::currentChanged, this, [this](int index) {
        AdvSubNameLbl->setText(AdvRegisterTargetPageControl->tabText(index));
    });

    connect(CancelAskBtn, &QPushButton::clicked, this, [this] { CancelAskBtnClick(); });
    connect(ChooseBtn, &QPushButton::clicked, this, [this] { ChooseBtnClick(); });
    connect(ChoosenSHbtn, &QPushButton::clicked, this, [this] { ChooseBtnClick(); });
    connect(ShowDevOnFloor, &QPushButton::clicked, this, [this] { ShowDevOnFloorClick(); });
    connect(HideFloorBtn, &QPushButton::clicked, this, [this] { ShowDevOnFloorClick(); });
    connect(AdvShowMenu, &QPushButton::clicked, this, [this] { AdvShowMenuClick(); });
    connect(advCloseBtn, &QPushButton::clicked, this, [this] { advCloseBtnClick(); });
    connect(Image1, &QPushButton::clicked, this, [this] { Image1Click(); });
    connect(Image2, &QPushButton::clicked, this, [this] { Image2Click(); });
    connect(ExitBtn, &QPushButton::clicked, this, [this] { ExitBtnClick(); });
}

// Looked up at each call instead of being cached, so callers must accept null, for instance while
// there is no dispatcher.
TShleyfManager* Tsystem_test2::Loops() const
{
    return global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf) : nullptr;
}

// The flag lives outside the window and is reached through a pointer. With no pointer, setting it
// does nothing and reading it gives false.
void Tsystem_test2::SetLeaveFlag(bool on)
{
    if (operators_.sysTestLeaveFlag)
        *operators_.sysTestLeaveFlag = on ? 1 : 0;
}

bool Tsystem_test2::LeaveFlag() const { return operators_.sysTestLeaveFlag && *operators_.sysTestLeaveFlag != 0; }

// ---------------------------------------------------------------------------
// Loop pages

void Tsystem_test2::ShReadyTmrTimer()
{
    // Each tick asks again until the manager reports its loops as loaded. The timer is switched
    // off before the build is queued, so one load queues its pages once.
    TShleyfManager* loops = Loops();
    if (!loops || !loops->Loaded())
        return;
    ShReadyTmr_.SetEnabled(false);
    BuildAllLoopPages();
}

// Devices are stored by index, not by pointer. An index that no longer yields a device when its
// step runs is passed over.
void Tsystem_test2::QueueDevices(TNewShleyf* loop, bool onlyMissing)
{
    for (int d = 0; d < loop->DeviceCount(); ++d)
        steps_.push_back(TBuildStep{loop, d, onlyMissing});
}

// Each loop's page is queued ahead of its devices. Two loops with 3 and 2 devices give 7 steps:
// page, three tiles, page, two tiles.
void Tsystem_test2::BuildAllLoopPages()
{
    TShleyfManager* loops = Loops();
    if (!loops)
        return;
    for (int i = 0; i < loops->ShleyfCount(); ++i) {
        TNewShleyf* loop = loops->GetShleyf(i);
        steps_.push_back(TBuildStep{loop, -1, false});
        QueueDevices(loop, false);
    }
    showFirstAfterBuild_ = true;
    hideLoadingAfterBuild_ = true;
    // Only one chain of single shots may run. If a build is already under way, it reaches the
    // steps just appended by itself.
    if (!building_) {
        building_ = true;
        // The pass number travels with the shot, so a shot scheduled before a cancellation can be
        // told from one of the current build.
        const quint64 pass = buildPass_;
        QTimer::singleShot(0, this, [this, pass] { RunBuild(pass); });
    }
}

// Does one step, then schedules itself again, which lets the window paint and react between tiles.
// A shot with an old pass number returns at once and ends its chain.
void Tsystem_test2::RunBuild(quint64 pass)
{
    if (pass != buildPass_)
        return;
    if (nextStep_ < steps_.size()) {
        // Taken as a copy, with the counter advanced first, so the step stays valid even if steps_
        // changes while a tile is being made.
        const TBuildStep step = steps_[nextStep_++];
        TNewShleyf* loop = step.loop.data();
        if (!loop) {
            // The loop went while its page was being built: the pass ends.
            global_.Log(QStringLiteral("Системный тест: шлейф удалён во время построения страниц"));
            // Skips everything still queued. The shot scheduled below then finds no step left and
            // goes through the normal finish, so the loading panel is still hidden.
            nextStep_ = steps_.size();
        } else if (step.device < 0) {
            const QString number = QString::number(loop->LoopNumber);
            // The page may exist already, for example through AddLoopPage, and must not be added
            // twice.
            if (!controller_->FindLoopPage(number))
                controller_->AddShleyfPage(number, loop);
        } else if (TADevice* device = loop->GetDevice(step.device)) {
            // AddLoopDevices queues every device of a loop, including those already shown; this
            // test keeps them from getting a second tile.
            if (!step.onlyMissing || !device->SysTestTile()) {
                const QString number = QString::number(loop->LoopNumber);
                if (System2WidgetPageControl* pages = controller_->FindLoopPage(number))
                    pages->AddDeviceTile(QString::number(device->Address), device);
                else
                    controller_->AddDevice(number, device->Address, device);
            }
        }
        QTimer::singleShot(0, this, [this, pass] { RunBuild(pass); });
        return;
    }
    // Reached once the queue is used up. Clearing building_ allows the next request to start a new
    // chain, and PagesBuilt is emitted last, when the flags are reset and the first loop is
    // showing if that was asked for.
    steps_.clear();
    nextStep_ = 0;
    building_ = false;
    if (showFirstAfterBuild_)
        controller_->ShowFirstLoop();
    showFirstAfterBuild_ = false;
    if (hideLoadingAfterBuild_ && global_.MainForm)
        global_.MainForm->HideLoadingPanel();
    hideLoadingAfterBuild_ = false;
    emit PagesBuilt();
}

// Adds the page immediately, outside the queue, and without device tiles. A null loop is ignored,
// and an existing page is only brought up through ShowFirstLoop.
void Tsystem_test2::AddLoopPage(TNewShleyf* loop)
{
    if (!loop)
        return;
    const QString number = QString::number(loop->LoopNumber);
    if (!controller_->FindLoopPage(number))
        controller_->AddShleyfPage(number, loop);
    controller_->ShowFirstLoop();
}

// Completes one loop: the page is queued only if absent, and devices that already have a tile are
// skipped. An unknown system and channel pair changes nothing. The loading panel is left alone,
// unlike in a full build.
void Tsystem_test2::AddLoopDevices(std::uint8_t systemId, std::uint8_t channel)
{
    TShleyfManager* loops = Loops();
    TNewShleyf* loop = loops ? loops->FindShleyf(systemId, channel) : nullptr;
    if (!loop)
        return;
    if (!controller_->FindLoopPage(QString::number(loop->LoopNumber)))
        steps_.push_back(TBuildStep{loop, -1, false});
    QueueDevices(loop, true);
    showFirstAfterBuild_ = true;
    if (!building_) {
        building_ = true;
        const quint64 pass = buildPass_;
        QTimer::singleShot(0, this, [this, pass] { RunBuild(pass); });
    }
}

void Tsystem_test2::RemoveLoopTiles(const QString& loopNumber)
{
    // The selection is dropped before the tiles are removed, so no raised tile or register panel
    // of this loop's device remains in use during the removal.
    auto* device = dynamic_cast<TADevice*>(selected_.data());
    if (device && QString::number(device->LoopNumber) == loopNumber)
        DropSelection();
    controller_->RemoveLoopTiles(loopNumber);
}

// Cancels the build and empties the window. If a shot was scheduled with pass 4, buildPass_ is now
// 5 and that shot returns without touching a loop. Re-enabling the ready timer makes the next load
// build the pages again.
void Tsystem_test2::FreeAllLoopPages()
{
    // A build still running must not reach the loops that are going.
    ++buildPass_;
    steps_.clear();
    nextStep_ = 0;
    if (building_) {
        building_ = false;
        showFirstAfterBuild_ = false;
        // The cancelled pass never gets to its finish, so the loading panel has to be hidden here.
        // PagesBuilt is not emitted for it.
        if (hideLoadingAfterBuild_ && global_.MainForm)
            global_.MainForm->HideLoadingPanel();
        hideLoadingAfterBuild_ = false;
    }
    DropSelection();
    controller_->FreeAll();
    // Pages come again with the next load.
    ShReadyTmr_.SetEnabled(true);
}

void Tsystem_test2::SetLoopButtonVisible(int number, bool visible)
{
    // Numbers 1 to 10 map to indexes 0 to 9; any other number, such as 0 or 11, addresses the "<"
    // button at index 10.
    QPushButton* button = number >= 1 && number <= 10 ? sh_selectButton[number - 1] : sh_selectButton[10];
    button->setVisible(visible);
}

void Tsystem_test2::SetChosenLoopCaption(const QString& caption) { ChoosenSHbtn->setText(caption); }

void Tsystem_test2::SetShowDevOnFloorEnabled(bool on) { ShowDevOnFloor->setEnabled(on); }

// ---------------------------------------------------------------------------
// Selection

void Tsystem_test2::FreeRegisterPanel()
{
    // Deleting null is harmless, so this may be called with no panel. The pointer is reset because
    // callers test or pass it on afterwards.
    delete registerPanel_;
    registerPanel_ = nullptr;
}

void Tsystem_test2::FreeAdvancedTabs()
{
    delete advancedTabs_;
    advancedTabs_ = nullptr;
}

void Tsystem_test2::DropSelection()
{
    // Disconnected first, so the old object's destruction cannot call back into a selection that
    // is already gone. The polling timer is not touched: its next tick sees the null and stops it.
    QObject::disconnect(selectedGone_);
    selected_ = nullptr;
    // The shared active pointer is cleared before the panel it may name is deleted; otherwise a
    // tick could refresh freed memory.
    SetActiveRegisterPanel(nullptr);
    FreeRegisterPanel();
    // Open tabs show the object that is going, so their page closes too, and the button disabled
    // when it opened becomes usable again.
    if (advancedTabs_) {
        FreeAdvancedTabs();
        AdvancedPnl->hide();
        AdvShowMenu->setEnabled(true);
    }
    HideFloor();
    if (TsysTestAuWidget* tile = SelectedSysTestTile()) {
        tile->SetRaised(false);
        SetSelectedSysTestTile(nullptr);
    }
}

// Central entry for showing an object, used by floor taps and on closing the full page. Null
// leaves the current selection as it is. Only a device or a loop gets a register column; only a
// device also switches the loop page and enables the plan button.
void Tsystem_test2::ShowObjectRegisters(TminimalBaseObject* object)
{
    if (!object)
        return;
    QObject::disconnect(selectedGone_);
    selected_ = object;
    // Whatever shows the object goes with it.
    selectedGone_ = connect(object, &QObject::destroyed, this, [this] { DropSelection(); });
    AdvShowMenu->show();
    FreeRegisterPanel();
    const int w = adwTargetPnl->width();
    const int h = adwTargetPnl->height();
    auto* device = dynamic_cast<TADevice*>(object);
    // The target panel measures 572 by 537, so the integer divisions pass 537 / 6 = 89 and 89 / 4
    // = 22.
    if (device || dynamic_cast<TNewShleyf*>(object))
        registerPanel_ = new TAdvSystem2WidgetPanel(adwTargetPnl, w, h, 0, 0, w, h / 6, (h / 6) / 4,
                                                    object->DataRegisters(), tileMaker_);
    if (device) {
        ChoosenSHbtn->setText(QString::number(device->LoopNumber));
        ShowDevOnFloor->setEnabled(true);
        controller_->ShowLoop(QString::number(device->LoopNumber));
    }
    SetActiveRegisterPanel(registerPanel_);
    // Off and on again, so that polling begins afresh for the new object: the Started handler
    // enables the cancel button and refreshes immediately.
    refresh_timer_.SetEnabled(false);
    StartRefresh();
}

void Tsystem_test2::StartRefresh() { refresh_timer_.SetEnabled(true); }

// The place where polling ends by itself: code that nulls selected_ relies on this test instead of
// stopping the timer.
void Tsystem_test2::RefreshTick()
{
    TminimalBaseObject* object = selected_.data();
    if (!object) {
        refresh_timer_.SetEnabled(false);
        return;
    }
    // A loop fills only the status and type labels; address and zone are written for devices
    // alone.
    if (auto* loop = dynamic_cast<TNewShleyf*>(object)) {
        StatusLbl->setText(loop->StatusText());
        SensTypeLabel->setText(loop->Name);
    } else if (auto* device = dynamic_cast<TADevice*>(object)) {
        StatusLbl->setText(device->StatusText());
        SensTypeLabel->setText(device->TypeName);
        SenAdrLbl->setText(QString::number(device->Address));
        ZoneLbl_->setText(QString::number(device->Zone));
    }
    // The active panel may be absent, as after DropSelection; the labels above are updated
    // regardless.
    if (TAdvSystem2WidgetPanel* panel = ActiveRegisterPanel())
        panel->RefreshVisible();
}

// Stops the polling but keeps selected_, so the object is still known. The details button hidden
// here returns with the next ShowObjectRegisters.
void Tsystem_test2::CancelAskBtnClick()
{
    refresh_timer_.SetEnabled(false);
    SenAdrLbl->setText(QStringLiteral("0"));
    StatusLbl->clear();
    SensTypeLabel->clear();
    ZoneLbl_->clear();
    AdvShowMenu->hide();
    if (TsysTestAuWidget* tile = SelectedSysTestTile())
        tile->SetRaised(false);
    if (devOnFloorPnl->isVisible())
        ShowDevOnFloor->setEnabled(false);
}

void Tsystem_test2::ChooseBtnClick()
{
    ChooseShPnl->move(0, 0);
    ChooseShPnl->show();
    ChooseShPnl->raise();
}

// Expects 1 to 10. The caption serves both as the text of the chosen-loop button and as the key of
// the page to show.
void Tsystem_test2::LoopButtonClick(int number)
{
    const QString caption = sh_selectButton[number - 1]->text();
    ChoosenSHbtn->setText(caption);
    controller_->ShowLoop(caption);
    // The next tick stops the polling.
    QObject::disconnect(selectedGone_);
    selected_ = nullptr;
    ChooseShPnl->hide();
}

// ---------------------------------------------------------------------------
// Floor plan

bool Tsystem_test2::FloorTapsAccepted() const { return stack_ && stack_->IsActive(this); }

void Tsystem_test2::FloorDeviceTapped(TADevice* device) { ShowObjectRegisters(device); }

// Can be called at any time, with or without an open plan. floorTag_ is 1 while the plan is open;
// only then are the buttons and caption restored.
void Tsystem_test2::HideFloor()
{
    if (floorTag_ == 1) {
        CancelAskBtn->setEnabled(refresh_timer_.Enabled());
        devOnFloorPnl->hide();
        HideFloorBtn->hide();
        ShowDevOnFloor->setText(QStringLiteral("Показать на плане"));
        floorTag_ = 0;
    }
    // The scroll area owns the widget set in it and would delete it. Taking it out and leaving it
    // without a parent returns the image to its floor intact.
    if (QWidget* image = devOnFloorScbox->takeWidget()) {
        image->hide();
        image->setParent(nullptr);
    }
    shownFloor_ = nullptr;
}

// One toggle for both plan buttons: floorTag_ decides whether the press opens or closes.
void Tsystem_test2::ShowDevOnFloorClick()
{
    if (floorTag_ == 1) {
        HideFloor();
        CancelAskBtn->setEnabled(true);
        return;
    }
    CancelAskBtn->setEnabled(false);
    devOnFloorPnl->show();
    devOnFloorPnl->raise();
    floorTag_ = 1;
    ShowDevOnFloor->setText(QStringLiteral("Скрыть план"));
    auto* device = dynamic_cast<TADevice*>(selected_.data());
    auto* floor = device ? dynamic_cast<Tfloor*>(device->Floor()) : nullptr;
    if (!floor)
        return;
    // The panel moves in from off screen to (0, 0), so window coordinates also fit its children:
    // the hide button can be laid exactly over the plan button, at (1328, 670) with a size of 592
    // by 130.
    devOnFloorPnl->setGeometry(0, 0, kWidth, kHeight);
    devOnFloorScbox->setGeometry(0, 0, kWidth, kHeight);
    TFloorImage* image = floor->LiveImage();
    // setWidget makes the scroll area the owner of the image, which is why each way out of the
    // plan has to go through HideFloor.
    devOnFloorScbox->setWidget(image);
    image->show();
    // The plan fills the window over its own button: the way back stays on top.
    HideFloorBtn->setGeometry(QRect(ShowDevOnFloor->mapTo(this, QPoint(0, 0)), ShowDevOnFloor->size()));
    HideFloorBtn->show();
    HideFloorBtn->raise();
    // Centre the device: its plan pixel mapped to the widget, then scrolled to mid-page.
    devOnFloorScbox->widget()->resize(devOnFloorScbox->viewport()->size());
    // Device coordinates are scaled to plan pixels and rounded: X = 10 with a factor of 2.5 gives
    // pixel 25, which ToWidget then converts to the image's current size.
    const QPoint at = image->ToWidget(QPoint(int(std::nearbyint(device->X * floor->CoeffMTP())),
                                             int(std::nearbyint(device->Y * floor->CoeffMTP()))));
    QScrollBar* h = devOnFloorScbox->horizontalScrollBar();
    QScrollBar* v = devOnFloorScbox->verticalScrollBar();
    // Half a page is subtracted to put the device mid-view: x = 1500 with a page of 1920 scrolls
    // to 540. The scroll bar clamps the value to its range, so a device near an edge stays off
    // centre.
    h->setValue(at.x() - h->pageStep() / 2);
    v->setValue(at.y() - v->pageStep() / 2);
    shownFloor_ = floor;
}

// ---------------------------------------------------------------------------
// Full register page

void Tsystem_test2::AdvShowMenuClick()
{
    // Nothing opens without a selected object. Otherwise the page comes up under the loading
    // label, which stays until the tabs report Built.
    TminimalBaseObject* object = selected_.data();
    if (!object)
        return;
    AdvancedPnl->setGeometry(0, 0, kWidth, kHeight);
    AdvancedPnl->show();
    AdvancedPnl->raise();
    PPwaitPnl->show();
    PPwaitPnl->raise();
    // Closing deletes the tabs, so it stays disabled until they are completely built.
    advCloseBtn->setEnabled(false);
    AdvSubNameLbl->setText(QStringLiteral("Основные"));
    if (auto* device = dynamic_cast<TADevice*>(object))
        AdvDeviceNameLbl->setText(QStringLiteral("%1 Шлейф %2 №:%3")
                                      .arg(device->TypeName)
                                      .arg(device->LoopNumber)
                                      .arg(device->Address));
    else
        AdvDeviceNameLbl->setText(object->Name);
    FreeAdvancedTabs();
    advancedTabs_ = new tAdvSystem2ObjectToWidgetPanel(AdvRegisterTargetPageControl, object, tileMaker_);
    AdvShowMenu->setEnabled(false);
    // A guarded copy lets the handler recognise tabs that were deleted or replaced in the
    // meantime; their late Built must not hide the label that belongs to newer ones.
    QPointer<tAdvSystem2ObjectToWidgetPanel> tabs(advancedTabs_);
    connect(advancedTabs_, &tAdvSystem2ObjectToWidgetPanel::Built, this, [this, tabs] {
        if (!tabs || tabs != advancedTabs_)
            return;
        PPwaitPnl->hide();
        advCloseBtn->setEnabled(true);
        emit AdvancedPageBuilt();
    });
}

void Tsystem_test2::advCloseBtnClick()
{
    // Cleared before the tabs are deleted, so that no tick refreshes a panel among them.
    // ShowObjectRegisters then sets up the column again and restarts the polling if the object
    // still exists.
    SetActiveRegisterPanel(nullptr);
    AdvancedPnl->hide();
    FreeAdvancedTabs();
    if (TminimalBaseObject* object = selected_.data())
        ShowObjectRegisters(object);
    AdvShowMenu->setEnabled(true);
}

// Stops at the first tab without wrapping round. The title is set here as well, so it is right
// even when the index did not change.
void Tsystem_test2::Image1Click()
{
    const int index = AdvRegisterTargetPageControl->currentIndex();
    if (index > 0)
        AdvRegisterTargetPageControl->setCurrentIndex(index - 1);
    AdvSubNameLbl->setText(AdvRegisterTargetPageControl->tabText(AdvRegisterTargetPageControl->currentIndex()));
}

// Stops at the last tab: with 3 tabs, index 2 stays because 2 + 1 is not below 3. With no tabs the
// index is -1 and nothing moves.
void Tsystem_test2::Image2Click()
{
    const int index = AdvRegisterTargetPageControl->currentIndex();
    if (index + 1 < AdvRegisterTargetPageControl->count())
        AdvRegisterTargetPageControl->setCurrentIndex(index + 1);
    AdvSubNameLbl->setText(AdvRegisterTargetPageControl->tabText(AdvRegisterTargetPageControl->currentIndex()));
}

// ---------------------------------------------------------------------------
// Activation

void Tsystem_test2::ExitBtnClick()
{
    // Set before the window is hidden, so that a deactivation caused by the hiding sees it and
    // also ends the polling.
    SetLeaveFlag(true);
    SenAdrLbl->clear();
    StatusLbl->clear();
    SensTypeLabel->clear();
    ZoneLbl_->clear();
    handedPnl->hide();
    refresh_timer_.SetEnabled(false);
    if (stack_)
        stack_->Hide(this);
}

void Tsystem_test2::hideEvent(QHideEvent* event)
{
    // Covers every way of hiding the window, not just the exit button, so the borrowed plan image
    // does not remain in a hidden window.
    HideFloor();
    QWidget::hideEvent(event);
}

void Tsystem_test2::FormActivate()
{
    // The window joins the stack before its controller is created, hence the test.
    if (controller_)
        controller_->ShowFirstLoop();
}

void Tsystem_test2::FormDeactivate()
{
    // Losing activation does not stop polling by itself: while the flag is 0, values keep
    // refreshing with another window in front.
    if (LeaveFlag())
        refresh_timer_.SetEnabled(false);
}

}  // namespace norva
