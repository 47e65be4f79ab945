/*
 * Checks the names given to device type and status codes, then drives the system test window
 * through its own buttons, tiles and timers. Each window test gets a private window stack, a main
 * form that counts calls, and a tile factory that notes the sizes it is asked for. Page building
 * ends in the event loop, so it is awaited with a signal spy, while the ready and refresh timers
 * are ticked by hand. The usual order is load and build, open the window, click a tile, then check
 * the selection, the register panel and the polling.
 */
#include "forms/system_test2.h"

#include "forms/window_stack.h"
#include "model/register.h"
#include "tiles/sys_test_au_widget.h"
#include "tiles/system2_page_control.h"
#include "tiles/system_test_fixture.h"
#include "support/null_main_form.h"
#include "support/screen/screen_kit.h"
#include "support/wait.h"

#include <QGroupBox>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTabWidget>

#include <functional>

namespace norva {
namespace {

// Counts the calls instead of hiding anything, so a test can tell one dismissal of the loading
// overlay from none or two, both after a finished build and after one that was cut short.
class CountingMainForm : public test::TNullMainForm {
public:
    void HideLoadingPanel() override { ++loadingHidden; }
    int loadingHidden = 0;
};

// The height and font size the window asked for when it had a register tile made. The width is not
// kept.
struct TMadeTile {
    int height = 0;
    int font = 0;
};

// The system test window on a screen of its own, over the demo installation.
class SystemTest2Test : public test::TDemoInstallationTest {
protected:
    void SetUp() override
    {
        Start();
        // Has to be in place before a build starts, because the window dismisses the loading
        // overlay through it.
        global.MainForm = &mainForm;
        screen = std::make_unique<QWidget>();
        screen->resize(1920, 1200);
        stack = new TWindowStack(screen.get());
        mainWindow = new QWidget;
        stack->Add(mainWindow);
        dialog = new QWidget;
        stack->Add(dialog, TWindowStack::TLayer::Dialog);
        window = new Tsystem_test2(global, operators, stack,
                                   [this](QWidget* host, int w, int h, int font, TRegister* reg)
                                                      -> QWidget* {
            // A register whose WidgetId is 3 gets no tile. The return comes before the append, so
            // it leaves no entry in made either, and the window has to cope with the null.
            if (reg->WidgetId == 3)
                return nullptr;
            // Tiles are noted in the order they are made, so made.last() is the newest one.
            made.append({h, font});
            auto* tile = new QLabel(reg->rus_name, host);
            tile->resize(w, h);
            return tile;
        });
        global.SystemTest = window;
        screen->show();
        stack->Show(mainWindow);
    }
    void TearDown() override
    {
        // The global pointer becomes null before the screen is destroyed, so nothing that runs
        // during the destruction can reach the window through it. The base fixture is torn down
        // last, the reverse of SetUp.
        global.SystemTest = nullptr;
        screen.reset();
        test::TDemoInstallationTest::TearDown();
    }
    // The demo's load, then the ready timer's tick builds the pages.
    void LoadAndBuild()
    {
        Load();
        // The spy has to exist before the tick, or a signal sent early would be missed and the
        // wait would time out.
        QSignalSpy built(window, &Tsystem_test2::PagesBuilt);
        window->ReadyTimer().Tick();
        // A fatal assertion in a helper leaves only the helper. A caller that must stop as well
        // wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(test::WaitUntil([&] { return built.count() == 1; }));
    }
    // Pages are keyed by the loop number counted from 1 and written as text, while Device() and
    // Loop() count loops from 0. Pages(1) therefore goes with Loop(0).
    System2WidgetPageControl* Pages(int loop) const
    {
        return window->TileController()->FindLoopPage(QString::number(loop));
    }
    // Tile 0 is the loop's own tile and the devices follow it, so Tile(1, 4) belongs to Device(0,
    // 4).
    TsysTestAuWidget* Tile(int loop, int index) const { return Pages(loop)->Tiles()[index]; }
    void Open()
    {
        stack->Show(window);
        ASSERT_TRUE(stack->IsActive(window));
    }

    CountingMainForm mainForm;
    // The window sees this through the pointer in operators. Tests read it to learn what the
    // window wrote, and clear it to play the part of a register tile.
    std::uint8_t leaveFlag = 0;
    TOperatorServices operators{.sysTestLeaveFlag = &leaveFlag};
    std::unique_ptr<QWidget> screen;
    TWindowStack* stack = nullptr;
    QWidget* mainWindow = nullptr;
    QWidget* dialog = nullptr;
    Tsystem_test2* window = nullptr;
    QList<TMadeTile> made;
};

// Code 9 still has a type name and the next one, 10, already gets the fallback "Неизвестно". A
// status code without a name, here 255, gets the same word.
TEST(SystemTestNames, TypeAndStatusNamesByCode)
{
    EXPECT_EQ(DeviceTypeName(3), QStringLiteral("Дымовой"));
    EXPECT_EQ(DeviceTypeName(9), QStringLiteral("КуПТ-03"));
    EXPECT_EQ(DeviceTypeName(10), QStringLiteral("Неизвестно"));
    EXPECT_EQ(DeviceStatusName(1), QStringLiteral("Пожар"));
    EXPECT_EQ(DeviceStatusName(8), QStringLiteral("Неисправность"));
    EXPECT_EQ(DeviceStatusName(255), QStringLiteral("Неизвестно"));
}

// Numbers 0 and 11 both lead to index 10. An ordinary loop number n leads to index n - 1, so loop
// 3 is the button at index 2.
TEST_F(SystemTest2Test, LoopButtonsZeroAndElevenAreTheBackButton)
{
    for (int n : {0, 11}) {
        window->SetLoopButtonVisible(n, false);
        // isHidden reads the button's own flag and works while the window is not on screen.
        // isVisible would be false for a child of a hidden window whatever the call did.
        EXPECT_TRUE(window->sh_selectButton[10]->isHidden()) << n;
        window->SetLoopButtonVisible(n, true);
        EXPECT_FALSE(window->sh_selectButton[10]->isHidden()) << n;
    }
    window->SetLoopButtonVisible(3, true);
    EXPECT_FALSE(window->sh_selectButton[2]->isHidden());
}

TEST_F(SystemTest2Test, PagesAfterTheLoadShowLoopOneAndHideTheLoadingOverlay)
{
    window->ReadyTimer().Tick();
    EXPECT_FALSE(window->Building());  // nothing loaded yet: the timer waits
    LoadAndBuild();
    // The ready timer switches itself off once it has found a loaded installation and the pages
    // are built.
    EXPECT_FALSE(window->ReadyTimer().Enabled());
    EXPECT_EQ(mainForm.loadingHidden, 1);
    // The demo has two loops, hence two pages and two loop buttons on show, with the third still
    // hidden.
    ASSERT_EQ(window->TileController()->PageControlCount(), 2);
    EXPECT_EQ(window->TileController()->Current(), Pages(1));
    // One tile for the loop and four for its devices.
    EXPECT_EQ(Pages(1)->TileCount(), 5);
    EXPECT_EQ(Tile(1, 0)->Caption(), QStringLiteral("Шлейф 1"));
    EXPECT_FALSE(window->sh_selectButton[0]->isHidden());
    EXPECT_FALSE(window->sh_selectButton[1]->isHidden());
    EXPECT_TRUE(window->sh_selectButton[2]->isHidden());

    // Every device has its tile already: nothing is added.
    QSignalSpy built(window, &Tsystem_test2::PagesBuilt);
    // PagesBuilt is sent even when there is nothing to add, so waiting for it is enough to know
    // that the pass is over.
    window->AddLoopDevices(1, 0);
    ASSERT_TRUE(test::WaitUntil([&] { return built.count() == 1; }));
    EXPECT_EQ(Pages(1)->TileCount(), 5);
}

TEST_F(SystemTest2Test, ASelectedDeviceShowsItsDataRegistersOneTilePerRow)
{
    LoadAndBuild();
    Open();
    // Checked before the click, so a changed layout stops the test here and not at the tile height
    // further down.
    ASSERT_EQ(window->adwTargetPnl->height(), 537);
    Tile(1, 4)->Click();  // МАУП
    TADevice* module = Device(0, 4);
    EXPECT_EQ(window->SelectedObject(), module);
    ASSERT_NE(window->RegisterPanel(), nullptr);
    EXPECT_EQ(ActiveRegisterPanel(), window->RegisterPanel());
    // last() on an empty list is undefined, so the test has to stop here if no tile was made.
    ASSERT_FALSE(made.isEmpty());
    EXPECT_EQ(made.last().height, 89);
    EXPECT_EQ(made.last().font, 22);
    EXPECT_TRUE(window->RefreshTimer().Enabled());
    EXPECT_TRUE(window->CancelAskBtn->isEnabled());
    EXPECT_EQ(window->SenAdrLbl->text(), QStringLiteral("4"));
    EXPECT_EQ(window->SensTypeLabel->text(), module->TypeName);
    EXPECT_EQ(window->ZoneLbl_->text(), QStringLiteral("1"));
    EXPECT_EQ(window->StatusLbl->text(), module->StatusText());
    EXPECT_TRUE(window->ShowDevOnFloor->isEnabled());
    EXPECT_EQ(window->ChoosenSHbtn->text(), QStringLiteral("1"));
}

TEST_F(SystemTest2Test, ALoopButtonClearsTheSelectionAndTheNextTickStopsThePolling)
{
    LoadAndBuild();
    Open();
    Tile(1, 1)->Click();
    ASSERT_TRUE(window->RefreshTimer().Enabled());
    window->ChooseBtnClick();
    EXPECT_TRUE(window->ChooseShPnl->isVisible());
    // Index 1 is the button of loop 2.
    window->sh_selectButton[1]->click();
    EXPECT_EQ(window->ChoosenSHbtn->text(), QStringLiteral("2"));
    EXPECT_EQ(window->TileController()->Current(), Pages(2));
    EXPECT_FALSE(window->ChooseShPnl->isVisible());
    // The selection goes at once, but the polling does not: the refresh timer stops itself at its
    // next tick, when it finds nothing selected.
    EXPECT_EQ(window->SelectedObject(), nullptr);
    window->RefreshTimer().Tick();
    EXPECT_FALSE(window->RefreshTimer().Enabled());
    EXPECT_FALSE(window->CancelAskBtn->isEnabled());
}

TEST_F(SystemTest2Test, PollingGoesOnUnderADialogAndStopsBackOnTheMainWindow)
{
    LoadAndBuild();
    Open();
    Tile(1, 1)->Click();
    ASSERT_TRUE(window->RefreshTimer().Enabled());
    ASSERT_EQ(leaveFlag, 1);
    // A register tile clears the flag before its password dialog opens.
    leaveFlag = 0;
    stack->Show(dialog);
    // Under a dialog the window is no longer the active one, yet the polling goes on. Being
    // inactive is thus not enough to stop it.
    EXPECT_FALSE(stack->IsActive(window));
    EXPECT_TRUE(window->RefreshTimer().Enabled());
    stack->Hide(dialog);
    EXPECT_TRUE(stack->IsActive(window));
    // Leaving stops the timer at once, without waiting for a tick, and raises the flag that was
    // cleared above.
    window->ExitBtnClick();
    EXPECT_FALSE(window->RefreshTimer().Enabled());
    EXPECT_EQ(leaveFlag, 1);
    EXPECT_TRUE(stack->IsActive(mainWindow));

    Open();
    Tile(1, 2)->Click();
    ASSERT_TRUE(window->RefreshTimer().Enabled());
    // Bringing the main window up directly, without the exit button, has to stop the polling too.
    stack->Show(mainWindow);
    EXPECT_FALSE(window->RefreshTimer().Enabled());
}

TEST_F(SystemTest2Test, CancellingThePollingClearsTheDetails)
{
    LoadAndBuild();
    Open();
    Tile(1, 1)->Click();
    window->CancelAskBtn->click();
    EXPECT_FALSE(window->RefreshTimer().Enabled());
    EXPECT_FALSE(window->CancelAskBtn->isEnabled());
    // The address falls back to "0", while the status and type labels become empty.
    EXPECT_EQ(window->SenAdrLbl->text(), QStringLiteral("0"));
    EXPECT_TRUE(window->StatusLbl->text().isEmpty());
    EXPECT_TRUE(window->SensTypeLabel->text().isEmpty());
    EXPECT_TRUE(window->AdvShowMenu->isHidden());
    EXPECT_FALSE(Tile(1, 1)->Raised());
}

TEST_F(SystemTest2Test, TheFullPageTurnsItsTabsAndClosingItSelectsTheObjectAgain)
{
    LoadAndBuild();
    Open();
    Tile(1, 4)->Click();
    QSignalSpy built(window, &Tsystem_test2::AdvancedPageBuilt);
    window->AdvShowMenu->click();
    EXPECT_TRUE(window->PPwaitPnl->isVisible());
    // The close button stays disabled until the page is complete, so a half-built page cannot be
    // closed.
    EXPECT_FALSE(window->advCloseBtn->isEnabled());
    ASSERT_TRUE(test::WaitUntil([&] { return built.count() == 1; }));
    EXPECT_FALSE(window->PPwaitPnl->isVisible());
    EXPECT_TRUE(window->advCloseBtn->isEnabled());
    EXPECT_EQ(window->AdvDeviceNameLbl->text(), Device(0, 4)->TypeName + QStringLiteral(" Шлейф 1 №:4"));
    QTabWidget* tabs = window->AdvRegisterTargetPageControl;
    ASSERT_EQ(tabs->count(), 4);  // "Основные" and the three visible sub-channels
    window->Image1Click();
    EXPECT_EQ(tabs->currentIndex(), 0);
    // Five steps over four tabs give the indexes 1, 2, 3, 3, 3: the last tab holds. Wrapping round
    // would end on tab 1.
    for (int i = 0; i < 5; ++i)
        window->Image2Click();
    EXPECT_EQ(tabs->currentIndex(), 3);
    EXPECT_EQ(window->AdvSubNameLbl->text(), tabs->tabText(3));
    // The list of panels is longer than the row of visible tabs, so a tab's index is not its
    // panel's index: tab 3 shows panel 14.
    EXPECT_EQ(ActiveRegisterPanel(), window->AdvancedTabs()->Panels()[14]);

    // A deleted panel's address may come back for its replacement; the guard
    // turns null instead.
    const QPointer<TAdvSystem2WidgetPanel> before = window->RegisterPanel();
    ASSERT_FALSE(before.isNull());
    window->advCloseBtn->click();
    EXPECT_FALSE(window->AdvancedPnl->isVisible());
    EXPECT_EQ(window->AdvancedTabs(), nullptr);
    EXPECT_EQ(tabs->count(), 0);
    EXPECT_EQ(window->SelectedObject(), Device(0, 4));
    EXPECT_NE(window->RegisterPanel(), nullptr);
    EXPECT_TRUE(before.isNull() || before.data() != window->RegisterPanel()) << "the panel was made anew";
    EXPECT_EQ(ActiveRegisterPanel(), window->RegisterPanel());
    EXPECT_TRUE(window->AdvShowMenu->isEnabled());
}

TEST_F(SystemTest2Test, TheLivePlanFillsTheScreenCentredAndATapOnAMarkSelectsThatDevice)
{
    LoadAndBuild();
    Open();
    Tile(1, 1)->Click();
    window->ShowDevOnFloor->click();
    ASSERT_EQ(window->ShownFloor(), floors->FindFloor(1));
    EXPECT_EQ(window->ShowDevOnFloor->text(), QStringLiteral("Скрыть план"));
    EXPECT_FALSE(window->CancelAskBtn->isEnabled());
    TFloorImage* image = window->ShownFloor()->LiveImage();
    EXPECT_EQ(window->devOnFloorScbox->widget(), image);
    EXPECT_EQ(image->size(), QSize(1920, 1200));
    TADevice* ip2 = Device(0, 2);
    // The device's place is stored in plan pixels and has to be converted, because the image is
    // scaled to the screen and centred.
    const QPoint mark = image->ToWidget(QPoint(ip2->PixelX, ip2->PixelY));
    test::Tap(image, mark);
    EXPECT_EQ(window->SelectedObject(), ip2);

    window->ShowDevOnFloor->click();
    EXPECT_EQ(window->ShownFloor(), nullptr);
    EXPECT_EQ(window->devOnFloorScbox->widget(), nullptr);
    // A scroll area deletes the widget it owns, so hiding the plan has to take the image out
    // first. It is left without a parent and stays alive.
    EXPECT_EQ(image->parent(), nullptr);
    EXPECT_EQ(window->ShowDevOnFloor->text(), QStringLiteral("Показать на плане"));
}

// The plan fills the window; what the operator finds at the place of
// "Скрыть план" is a button that hides it, and the device list is back.
TEST_F(SystemTest2Test, TheHideButtonStaysOnTopOfThePlanAndBringsTheListBack)
{
    LoadAndBuild();
    Open();
    Tile(1, 1)->Click();
    // Both places are taken in screen coordinates before the plan opens, so the later lookups ask
    // what lies at the same spot.
    const QPoint place = window->ShowDevOnFloor->mapTo(screen.get(), window->ShowDevOnFloor->rect().center());
    const QPoint listPlace = Tile(1, 0)->mapTo(screen.get(), Tile(1, 0)->rect().center());
    ASSERT_EQ(screen->childAt(place), window->ShowDevOnFloor);
    test::Tap(window->ShowDevOnFloor, window->ShowDevOnFloor->rect().center());
    ASSERT_NE(window->ShownFloor(), nullptr);
    ASSERT_TRUE(window->devOnFloorPnl->isVisible());

    // Only a push button with the right caption is required here. It need not be the same object
    // that was tapped to open the plan.
    auto* top = qobject_cast<QPushButton*>(screen->childAt(place));
    ASSERT_NE(top, nullptr) << "the plan covers the place of its own button";
    EXPECT_EQ(top->text(), QStringLiteral("Скрыть план"));
    const QImage withPlan = test::Grab(screen.get(), QStringLiteral("system_test_plan_with_hide_button"));
    // childAt tells who would receive the tap, not what is painted. Equal pixels in the screen's
    // picture and in the button's own show that the plan is not drawn over it.
    EXPECT_EQ(test::PixelAt(withPlan, place), test::PixelAt(top->grab().toImage(), top->rect().center()));

    test::Tap(top, top->rect().center());
    EXPECT_EQ(window->ShownFloor(), nullptr);
    EXPECT_FALSE(window->devOnFloorPnl->isVisible());
    EXPECT_EQ(window->ShowDevOnFloor->text(), QStringLiteral("Показать на плане"));
    EXPECT_EQ(screen->childAt(place), window->ShowDevOnFloor);
    EXPECT_TRUE(window->ShleyfWidgetPlaceHolderPnl->isAncestorOf(screen->childAt(listPlace)));
    test::Grab(screen.get(), QStringLiteral("system_test_plan_hidden"));
}

// A plan left open when the operator goes elsewhere is not what the window
// shows when it is opened again: its device list is.
TEST_F(SystemTest2Test, OpenedAgainTheWindowShowsItsListNotAPlanLeftOpen)
{
    LoadAndBuild();
    // Two ways out: the window's own button, and another window shown over it without the window
    // being asked.
    const std::pair<const char*, std::function<void()>> leaves[] = {
        {"Выход", [this] { window->ExitBtn->click(); }},
        {"the main window over it", [this] { stack->Show(mainWindow); }},
    };
    const QPoint listPlace = Tile(1, 0)->mapTo(screen.get(), Tile(1, 0)->rect().center());
    for (const auto& [name, leave] : leaves) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(Open());
        Tile(1, 1)->Click();
        window->ShowDevOnFloor->click();
        ASSERT_NE(window->ShownFloor(), nullptr);
        leave();
        ASSERT_FALSE(stack->IsActive(window));
        ASSERT_NO_FATAL_FAILURE(Open());
        EXPECT_EQ(window->ShownFloor(), nullptr);
        EXPECT_FALSE(window->devOnFloorPnl->isVisible());
        EXPECT_EQ(window->ShowDevOnFloor->text(), QStringLiteral("Показать на плане"));
        EXPECT_TRUE(window->ShleyfWidgetPlaceHolderPnl->isAncestorOf(screen->childAt(listPlace)));
        // Hidden at the end of each round, so the next Open is a real opening and not a call on a
        // window already showing.
        stack->Hide(window);
    }
    // A dialog over the plan is not leaving it.
    ASSERT_NO_FATAL_FAILURE(Open());
    Tile(1, 1)->Click();
    window->ShowDevOnFloor->click();
    stack->Show(dialog);
    stack->Hide(dialog);
    EXPECT_NE(window->ShownFloor(), nullptr);
}

TEST_F(SystemTest2Test, ForgettingTheInstallationWhileThePagesAreBuiltEndsTheBuild)
{
    Load();
    QSignalSpy built(window, &Tsystem_test2::PagesBuilt);
    window->ReadyTimer().Tick();
    ASSERT_TRUE(window->Building());
    // The clear message arrives between the start of the build and its end. The build has to be
    // dropped within this call, with the pages made so far.
    ASSERT_TRUE(factory.loops->HandleMessage(Code(TShleyfCode::Clear), {}));
    EXPECT_FALSE(window->Building());
    EXPECT_EQ(window->TileController()->PageControlCount(), 0);
    // The overlay is dismissed for the abandoned build as well, and just once. Otherwise it would
    // stay over the screen.
    EXPECT_EQ(mainForm.loadingHidden, 1);
    // Lets queued steps of the old build run, if there are some left. PagesBuilt must still not be
    // sent.
    QCoreApplication::processEvents();
    EXPECT_EQ(built.count(), 0);
    EXPECT_TRUE(window->ReadyTimer().Enabled());
}

TEST_F(SystemTest2Test, EverythingShowingAnObjectGoesWithItAndLaterTicksAndTapsRun)
{
    LoadAndBuild();
    Open();
    Tile(1, 1)->Click();
    window->AdvShowMenu->click();
    // The page is finished from the event loop, so a spy made after the click still catches the
    // signal.
    QSignalSpy built(window, &Tsystem_test2::AdvancedPageBuilt);
    ASSERT_TRUE(test::WaitUntil([&] { return built.count() == 1; }));
    window->advCloseBtn->click();
    window->ShowDevOnFloor->click();
    ASSERT_NE(window->ShownFloor(), nullptr);

    // Loop 1 re-read: its device tiles go, then its devices.
    window->RemoveLoopTiles(QStringLiteral("1"));
    Loop(0)->ClearDevices();
    EXPECT_EQ(window->SelectedObject(), nullptr);
    EXPECT_EQ(window->RegisterPanel(), nullptr);
    EXPECT_EQ(window->ShownFloor(), nullptr);
    EXPECT_EQ(SelectedSysTestTile(), nullptr);
    // A tick with the selected object gone must run without touching it, and switches the timer
    // off.
    window->RefreshTimer().Tick();
    EXPECT_FALSE(window->RefreshTimer().Enabled());
    // Only the loop's own tile is left of the five.
    EXPECT_EQ(Pages(1)->TileCount(), 1);

    // Forgotten and loaded again: the pages come back and a tap works.
    ASSERT_TRUE(factory.loops->HandleMessage(Code(TShleyfCode::Clear), {}));
    EXPECT_EQ(window->TileController()->PageControlCount(), 0);
    LoadAndBuild();
    Tile(1, 2)->Click();
    EXPECT_EQ(window->SelectedObject(), Device(0, 2));
    window->RefreshTimer().Tick();
    // With a device selected the tick keeps the polling on, unlike the tick above.
    EXPECT_TRUE(window->RefreshTimer().Enabled());
}

TEST_F(SystemTest2Test, AReplacedDeviceDropsTheSelection)
{
    LoadAndBuild();
    Open();
    Tile(1, 2)->Click();
    ASSERT_EQ(window->SelectedObject(), Device(0, 2));
    // The new device takes the place of the selected one. The selection becomes null and does not
    // move over to the replacement.
    Loop(0)->AddDevice(QStringLiteral("99"), 1, 2, 0, 1, 1);
    EXPECT_EQ(window->SelectedObject(), nullptr);
    EXPECT_EQ(window->RegisterPanel(), nullptr);
    window->RefreshTimer().Tick();
    EXPECT_FALSE(window->RefreshTimer().Enabled());
}

}  // namespace
}  // namespace norva
