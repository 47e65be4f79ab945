// The system test window as the program builds it, in one process on the
// demo installation with a pseudo-terminal at the co-processor port: loop 1's
// page in state colours, a fire turning its tile red, the details and live
// registers of a tapped device re-read only as far as they are in view, the
// full register page, the live floor plan, and a loop re-initialised and the
// installation reloaded under a selection. Also the register tiles that one
// register has in several windows, and the event window's plan.

#include "core/can_line.h"
#include "demo_program.h"
#include "forms/msg_manager.h"
#include "forms/operator_dialogs.h"
#include "forms/show_msg.h"
#include "forms/system_test2.h"
#include "forms/window_stack.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/register.h"
#include "model/sub_channel.h"
#include "tiles/adv_btn_widget.h"
#include "tiles/adv_digits_widget.h"
#include "tiles/floor.h"
#include "tiles/msg_widget.h"
#include "tiles/msg_widget_panel.h"
#include "tiles/shleyf_widget.h"
#include "tiles/shleyf_widget_panel.h"
#include "tiles/sys_test_au_widget.h"
#include "tiles/system2_page_control.h"
#include "tiles/tile_color.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>

#include <cmath>
#include <map>

#include <gtest/gtest.h>

namespace norva {
namespace {

using namespace std::chrono_literals;

// Command numbers packed into a frame's identifier: kRequest is on the frames the panel sends to
// ask a device for a register, kReply on those the tests feed into the port in a device's name.
constexpr int kRequest = 130;
constexpr int kReply = 131;
constexpr int kModule = 4;  // МАУП's address on loop 1
const QColor kRed(255, 0, 0);

// A frame of loop 1 (controller 1, channel 0) as the port carries it.
QByteArray LoopOneFrame(int command, int address, const QByteArray& data)
{
    // The carriage return ends a frame on the port. FramesUpToMarker splits the panel's output on
    // it and puts it back, so frames built here compare equal to captured ones byte for byte.
    return FormatCanLine(u'e', PackCanId(quint8(command), quint8(address), 1, 0), data).toLatin1() + '\r';
}

// Takes ints so that register numbers and values can be written without casts. Each is narrowed to
// one byte, so a value has to fit in eight bits.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes.append(char(v));
    return bytes;
}

// Relative luminance and contrast ratio as the accessibility guidelines define them.
double Luminance(const QColor& c)
{
    // Undoes the gamma of one channel given as 0 to 1, with a straight piece near black. The three
    // weights add up to 1, so black gives 0 and white gives 1.
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The order of the arguments does not matter, since the lighter colour is always the one divided.
// Equal colours give 1; black on white gives 1.05 / 0.05 = 21. The added 0.05 also keeps the
// divisor above zero.
double Contrast(const QColor& a, const QColor& b)
{
    const double la = Luminance(a), lb = Luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The face: the commonest colour of the area; the text: the pixel that stands out most from it.
std::pair<QColor, QColor> FaceAndText(const QImage& image, const QRect& area)
{
    // Keyed by colour, so the walk below runs in a fixed order, and of two equally common colours
    // the one with the lower value becomes the face.
    std::map<QRgb, int> counts;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            ++counts[image.pixel(x, y)];
    QRgb face = 0;
    int most = -1;
    for (const auto& [rgb, n] : counts)
        if (n > most) {
            most = n;
            face = rgb;
        }
    // Starting from the face itself means a contrast of 1. An area of one single colour therefore
    // returns that colour twice, and a readability check on the pair fails instead of passing by
    // accident.
    QColor text(face);
    for (const auto& [rgb, n] : counts)
        if (Contrast(QColor(rgb), QColor(face)) > Contrast(text, QColor(face)))
            text = QColor(rgb);
    return {QColor(face), text};
}

// Brings the demo installation to the state the tests start from: window and message manager
// found, loop 1's pages built, its four devices online. The tests then act through taps, clicks
// and frames on the port, and judge by widgets, grabbed pixels and the frames the panel sends
// back.
class SystemTestE2eTest : public test::TDemoProgramTest {
protected:
    void SetUp() override
    {
        StartProgram(100ms);
        window = qobject_cast<Tsystem_test2*>(windows->system_test2);
        ASSERT_NE(window, nullptr);
        messages = global.ManagerDispatcher->Get<TMsgManager>(TSlot::Msg);
        ASSERT_NE(messages, nullptr);
        BuildPages();
        AnswerOnline();
    }
    // Loop 1's devices answer the panel's "online" question, as on a live
    // loop; until then they are offline and grey.
    void AnswerOnline()
    {
        // The four devices of loop 1 are addressed 1 to 4, and each one is brought online before
        // the next is tried.
        for (int address = 1; address <= 4; ++address) {
            const QByteArray online = LoopOneFrame(kReply, address, Bytes({1, 1}));
            // The reply is sent again after each second in which it had no effect, for up to 20 s,
            // and a device already online gets none. In the data {1, 1} the first byte is the
            // register's number and the second its value; a later test sends {1, 0} to turn the
            // same register to 0.
            ASSERT_TRUE(test::WaitUntil([&] {
                if (Device(address)->Online)
                    return true;
                port->Send(online);
                return test::WaitUntil([&] { return Device(address)->Online; }, 1s);
            }, 20s)) << address;
        }
    }
    // The ready timer's second, now: the pages after a load.
    void BuildPages()
    {
        // Ticked by hand only while the timer is armed, so a page build that is already under way
        // is not started a second time.
        if (window->ReadyTimer().Enabled())
            window->ReadyTimer().Tick();
        // Five tiles are the loop's own at index 0 and one for each of the four devices. Pages()
        // is tested before its tiles are counted because there is no page to ask until the build
        // has made one.
        ASSERT_TRUE(test::WaitUntil([&] { return !window->Building() && Pages() && Pages()->TileCount() == 5; }));
    }
    // Looked up on each call and not kept in a field: the reload in the first test removes the
    // loop pages and builds new ones, so a stored pointer would go stale. Tile and Device look
    // theirs up again for the same reason.
    System2WidgetPageControl* Pages() const { return window->TileController()->FindLoopPage(QStringLiteral("1")); }
    // Index 0 is the loop's tile; from 1 on the index equals the device's address, which the first
    // test checks through the captions.
    TsysTestAuWidget* Tile(int index) const { return Pages()->Tiles()[index]; }
    TADevice* Device(int address) const { return loops->GetShleyf(0)->FindDevice(address); }
    void Open()
    {
        // The tap lands on the main window's button, so the main window has to be in front when
        // this is called.
        test::Tap(windows->mainForm->OpenSystest2Pnl, windows->mainForm->OpenSystest2Pnl->rect().center());
        ASSERT_TRUE(windows->Stack->IsActive(window));
    }
    void TapTile(int index) { test::Tap(Tile(index), QPoint(Tile(index)->width() / 2, 10)); }
    QImage Screen() { return windows->Screen->grab().toImage(); }
    // Converts to the coordinates of the whole screen widget, the ones in which a grab of the
    // screen is indexed.
    QPoint OnScreen(QWidget* widget, QPoint pos) { return widget->mapTo(windows->Screen.get(), pos); }
    // The frames that left up to a request of ИП-2's that closes the batch.
    QList<QByteArray> FramesUpToMarker()
    {
        // Static, so every call uses a code not used before, beginning with 0x61, and cannot
        // mistake an earlier call's marker for its own. The method relies on requests leaving in
        // the order they were made: whatever was asked before the marker stands ahead of it in the
        // output.
        static int marker = 0x60;
        const int code = ++marker;
        Device(2)->RequestByNumber(code);
        const QByteArray end = LoopOneFrame(kRequest, 2, Bytes({code}));
        EXPECT_TRUE(PortSent(end)) << fromPanel.toStdString();
        QList<QByteArray> frames;
        for (const QByteArray& line : fromPanel.left(fromPanel.indexOf(end)).split('\r'))
            if (!line.isEmpty())
                frames << line + '\r';
        // Emptied so that the next call returns only what was sent after this one. A call whose
        // result is ignored thus serves to discard earlier traffic.
        fromPanel.clear();
        return frames;
    }
    QList<QByteArray> RequestsTo(int address, const QList<QByteArray>& frames)
    {
        // Cut from a frame without data and short enough to hold only the part that does not
        // depend on the data, so requests for any register of this address match.
        const QByteArray head = LoopOneFrame(kRequest, address, {}).left(9);
        QList<QByteArray> out;
        for (const QByteArray& frame : frames)
            if (frame.startsWith(head))
                out << frame;
        return out;
    }
    void OpenFullPage()
    {
        // The spy is attached before the click, so the signal is counted even if the page is
        // finished within the click itself.
        QSignalSpy built(window, &Tsystem_test2::AdvancedPageBuilt);
        QTest::mouseClick(window->AdvShowMenu, Qt::LeftButton);
        ASSERT_TRUE(test::WaitUntil([&] { return built.count() == 1; }));
    }
    // Device colours keep red in the lowest byte, so 0x0000FF is the red that ToQColor turns into
    // kRed. Returning only once ИП-1 has that colour lets callers check tiles and plans at once.
    void Fire()
    {
        const QString fire = test::DemoFireLine();
        ASSERT_FALSE(fire.isEmpty());
        ASSERT_TRUE(port->Send(fire.toLatin1() + '\r'));
        ASSERT_TRUE(test::WaitUntil([&] { return Device(1)->Color() == 0x0000FFU; }, 20s));
    }

    Tsystem_test2* window = nullptr;
    TMsgManager* messages = nullptr;
};

// One long scenario whose stages build on each other: the fire of the second stage is still what
// colours ИП-1 red on the plan, and the reload needs the selection, full page and plan opened just
// before it. A stage moved or removed changes what the later ones find.
TEST_F(SystemTestE2eTest, LoopOnePageDetailsRefreshFullPagePlanAndReloadUnderASelection)
{
    EXPECT_TRUE(windows->mainForm->LoadingCFG->isHidden());
    Open();
    ASSERT_EQ(window->TileController()->Current(), Pages());
    EXPECT_EQ(Tile(0)->Caption(), QStringLiteral("Шлейф 1"));
    // Grabbed before the fire. The check below that no tile is red yet is what makes the red tile
    // afterwards prove something.
    const QImage page = test::Grab(windows->Screen.get(), QStringLiteral("system_test_e2e_loop1"));
    for (int address = 1; address <= 4; ++address) {
        TsysTestAuWidget* tile = Tile(address);
        SCOPED_TRACE(address);
        EXPECT_EQ(tile->Caption(), QString::number(address));
        EXPECT_EQ(tile->BottomLabel()->text(), Device(address)->TypeName);
        EXPECT_FALSE(Device(address)->TypeName.isEmpty());
        EXPECT_EQ(test::PixelAt(page, OnScreen(tile, {6, 6})), ToQColor(Device(address)->Color()));
        EXPECT_NE(test::PixelAt(page, OnScreen(tile, {6, 6})), kRed);
    }

    // ИП-1's fire from the port; an alarm brings the main window up.
    Fire();
    // Opened again only if the alarm did take the window away, since Open needs the main window in
    // front.
    if (!windows->Stack->IsActive(window))
        Open();
    EXPECT_EQ(test::PixelAt(test::Grab(windows->Screen.get(), QStringLiteral("system_test_e2e_fire")),
                            OnScreen(Tile(1), {6, 6})),
              kRed);

    // МАУП's details and its data column, more tiles than fit.
    TADevice* module = Device(kModule);
    TapTile(kModule);
    ASSERT_EQ(window->SelectedObject(), module);
    EXPECT_EQ(window->SensTypeLabel->text(), module->TypeName);
    EXPECT_EQ(window->SenAdrLbl->text(), QStringLiteral("4"));
    EXPECT_EQ(window->ZoneLbl_->text(), QStringLiteral("1"));
    TAdvSystem2WidgetPanel* column = window->RegisterPanel();
    ASSERT_NE(column, nullptr);
    QStringList names;
    for (int i = 0; i < column->RegisterTileCount(); ++i)
        names << column->RegisterOf(i)->name;
    ASSERT_EQ(column->RegisterTileCount(), 10) << names.join(u',').toStdString();
    test::Grab(windows->Screen.get(), QStringLiteral("system_test_e2e_module"));

    // Each refresh asks exactly what is in view; the real 3 s timer is kept out.
    ASSERT_EQ(window->RefreshTimer().Interval(), 3000ms);
    // With an hour between its own ticks the timer adds no requests of its own, so each batch
    // below comes from exactly one Tick made by hand.
    window->RefreshTimer().SetInterval(1h);
    FramesUpToMarker();  // the refresh of the tap
    QScrollBar* scroll = column->ScrollBox()->verticalScrollBar();
    // Reading the value back proves that the column is long enough to scroll this far; a shorter
    // one would clamp it and upset the geometry below.
    scroll->setValue(40);
    ASSERT_EQ(scroll->value(), 40);
    // Tiles stand in reverse list order. The seventh shows its top 22 px, a
    // quarter of it; the first 81 %.
    QWidget* seventh = column->RegisterTile(6);
    // These two asserts pin the layout: the seventh tile begins inside the view, but the line at
    // 60 % of its height lies below the edge. It must not be asked for, while the first tile,
    // partly scrolled off at the top, still must. That leaves six of the ten registers, codes 25
    // down to 20.
    ASSERT_LT(seventh->y(), 40 + column->ScrollBox()->height());
    ASSERT_GT(seventh->y() + seventh->height() * 60 / 100, 40 + column->ScrollBox()->height());
    QList<QByteArray> expected;
    for (int code : {25, 24, 23, 22, 21, 20})
        expected << LoopOneFrame(kRequest, kModule, Bytes({code}));
    // The second round shows that a refresh repeats the same requests, neither dropping registers
    // already asked nor adding others.
    for (int tick = 0; tick < 2; ++tick) {
        window->RefreshTimer().Tick();
        EXPECT_EQ(RequestsTo(kModule, FramesUpToMarker()), expected) << tick;
    }

    // The full register page.
    OpenFullPage();
    tAdvSystem2ObjectToWidgetPanel* full = window->AdvancedTabs();
    ASSERT_NE(full, nullptr);
    ASSERT_GE(full->Headers().size(), 4);
    for (int k = 0; k < 4; ++k) {
        EXPECT_FALSE(full->Headers()[k]->text().isEmpty()) << k;
        EXPECT_TRUE(full->Headers()[k]->isVisibleTo(window->AdvRegisterTargetPageControl)) << k;
    }
    QStringList tabs;
    for (int i = 0; i < window->AdvRegisterTargetPageControl->count(); ++i)
        tabs << window->AdvRegisterTargetPageControl->tabText(i);
    // The expected tabs are the device's own page first and then its visible sub-channels in list
    // order. Four tabs in all mean three visible sub-channels.
    QStringList visible{QStringLiteral("Основные")};
    for (TSubChannel* sub : module->SubChannels())
        if (sub->Visible)
            visible << sub->Name;
    EXPECT_EQ(tabs, visible);
    EXPECT_EQ(tabs.size(), 4);
    test::Grab(windows->Screen.get(), QStringLiteral("system_test_e2e_full_page"));
    QTest::mouseClick(window->advCloseBtn, Qt::LeftButton);
    ASSERT_FALSE(window->AdvancedPnl->isVisible());

    // ИП-1 on the live plan.
    TapTile(1);
    TADevice* ip1 = Device(1);
    TADevice* ip2 = Device(2);
    ASSERT_EQ(window->SelectedObject(), ip1);
    QTest::mouseClick(window->ShowDevOnFloor, Qt::LeftButton);
    Tfloor* floor = window->ShownFloor();
    ASSERT_NE(floor, nullptr);
    TFloorImage* plan = floor->LiveImage();
    EXPECT_EQ(QRect(OnScreen(window->devOnFloorScbox, {}), window->devOnFloorScbox->size()),
              windows->Screen->rect());
    EXPECT_EQ(window->devOnFloorScbox->widget(), plan);
    const QImage shown = test::Grab(windows->Screen.get(), QStringLiteral("system_test_e2e_plan"));
    // A device's PixelX and PixelY are points of the plan picture. ToWidget takes them to the plan
    // widget and OnScreen from there to the grab.
    EXPECT_EQ(test::PixelAt(shown, OnScreen(plan, plan->ToWidget({ip1->PixelX, ip1->PixelY}))), kRed);
    // Halfway between the two devices, at ИП-1's height, the plan has to show the picture's own
    // pixel: a device's colour stays around its own place.
    const QPoint between((ip1->PixelX + ip2->PixelX) / 2, ip1->PixelY);
    const QImage own = QImage::fromData(floor->ImageBytes);
    ASSERT_FALSE(own.isNull());
    EXPECT_EQ(test::PixelAt(shown, OnScreen(plan, plan->ToWidget(between))), own.pixelColor(between));
    test::Tap(plan, plan->ToWidget({ip2->PixelX, ip2->PixelY}));
    EXPECT_EQ(window->SelectedObject(), ip2);
    // The same button closes the plan when it is already shown.
    QTest::mouseClick(window->ShowDevOnFloor, Qt::LeftButton);
    ASSERT_EQ(window->ShownFloor(), nullptr);

    // Auto-configuration on: the installation goes, and the demo's load
    // brings it back with the flag kept.
    loops->SetAutoConfig(true);
    EXPECT_EQ(window->SelectedObject(), nullptr);
    ASSERT_TRUE(loops->HandleMessage(Code(TShleyfCode::Load), {}));
    ASSERT_TRUE(test::WaitUntil([&] { return !loops->Building(); }));
    BuildPages();

    // ИП-1 selected with its full page and plan open, then loop 1
    // re-initialised from its main tile, forgotten and loaded again.
    TapTile(1);
    OpenFullPage();
    QTest::mouseClick(window->ShowDevOnFloor, Qt::LeftButton);
    ASSERT_NE(window->ShownFloor(), nullptr);
    ASSERT_NE(window->AdvancedTabs(), nullptr);
    ASSERT_TRUE(loops->AutoConfig());
    // The loop asks for confirmation first, and the click on Yes does the work. The checks after
    // it do not wait: selection, register column, full page, plan and selected tile must all be
    // released within that click. The one tile left is the loop's own.
    windows->mainForm->LoopPanel()->LoopTile(0)->ReinitLoop();
    ASSERT_TRUE(windows->Dialogs->YesButton()->isVisible());
    QTest::mouseClick(windows->Dialogs->YesButton(), Qt::LeftButton);
    EXPECT_EQ(window->SelectedObject(), nullptr);
    EXPECT_EQ(window->RegisterPanel(), nullptr);
    EXPECT_EQ(window->AdvancedTabs(), nullptr);
    EXPECT_EQ(window->ShownFloor(), nullptr);
    EXPECT_EQ(SelectedSysTestTile(), nullptr);
    EXPECT_EQ(Pages()->TileCount(), 1);
    // A tick with nothing selected switches the timer off. The tick after the reload, with ИП-1
    // selected, must leave it running.
    window->RefreshTimer().Tick();
    EXPECT_FALSE(window->RefreshTimer().Enabled());
    test::Grab(windows->Screen.get(), QStringLiteral("system_test_e2e_reinit"));

    ASSERT_TRUE(loops->HandleMessage(Code(TShleyfCode::Clear), {}));
    EXPECT_EQ(window->TileController()->PageControlCount(), 0);
    ASSERT_TRUE(loops->HandleMessage(Code(TShleyfCode::Load), {}));
    ASSERT_TRUE(test::WaitUntil([&] { return !loops->Building(); }));
    BuildPages();
    ASSERT_TRUE(windows->Stack->IsActive(window));
    TapTile(1);
    ASSERT_EQ(window->SelectedObject(), Device(1));
    // Drops the requests caused by the tap, so that the list compared below holds those of the
    // single tick.
    FramesUpToMarker();
    window->RefreshTimer().Tick();
    QList<QByteArray> ip1Requests;
    for (int code : {0, 13, 2, 1})
        ip1Requests << LoopOneFrame(kRequest, 1, Bytes({code}));
    EXPECT_EQ(RequestsTo(1, FramesUpToMarker()), ip1Requests);
    EXPECT_TRUE(window->RefreshTimer().Enabled());
    OpenFullPage();
    QTest::mouseClick(window->advCloseBtn, Qt::LeftButton);
    QTest::mouseClick(window->ShowDevOnFloor, Qt::LeftButton);
    ASSERT_NE(window->ShownFloor(), nullptr);
    // The plan is fetched again because the installation was reloaded; the pointer taken earlier
    // belonged to the floor before it.
    TFloorImage* replan = window->ShownFloor()->LiveImage();
    test::Tap(replan, replan->ToWidget({Device(2)->PixelX, Device(2)->PixelY}));
    EXPECT_EQ(window->SelectedObject(), Device(2));
    test::Grab(windows->Screen.get(), QStringLiteral("system_test_e2e_reloaded"));
}

// ИП-1's smoke register on the full page and in the event window, and its
// "online" register in the column and on the full page: each value report
// shows on every tile of its register.
TEST_F(SystemTestE2eTest, AValueReportUpdatesEveryTileOfItsRegister)
{
    // The fire comes first because it produces the message from which the event window is opened
    // further down.
    Fire();
    Open();
    TapTile(1);
    TADevice* ip1 = Device(1);
    ASSERT_EQ(window->SelectedObject(), ip1);
    OpenFullPage();
    // Steps one tab on with each click. The bound on the last tab ends the loop if no sub-channel
    // has this name, and the assert after it then reports the failure.
    while (window->AdvSubNameLbl->text() != QStringLiteral("Дымовой канал") &&
           window->AdvRegisterTargetPageControl->currentIndex() + 1 < window->AdvRegisterTargetPageControl->count())
        QTest::mouseClick(window->Image2, Qt::LeftButton);
    ASSERT_EQ(window->AdvSubNameLbl->text(), QStringLiteral("Дымовой канал"));
    QTest::mouseClick(window->ExitBtn, Qt::LeftButton);
    ASSERT_TRUE(windows->Stack->IsActive(windows->mainForm));

    ASSERT_TRUE(test::WaitUntil([&] { return messages->Panel()->Count() >= 1; }, 20s));
    tMsgWidget* message = messages->Panel()->GetWidget(0);
    test::Tap(message->WhitePicture(), message->WhitePicture()->rect().center());
    auto* event = qobject_cast<TshowMSG*>(windows->showMSG);
    ASSERT_TRUE(windows->Stack->IsActive(event));
    ASSERT_TRUE(test::WaitUntil([&] { return event->loadingPnl->isHidden(); }, 20s));
    ASSERT_EQ(event->RegisterTiles().size(), 1);

    TSubChannel* smokeChannel = ip1->FindSubChannel(1);
    ASSERT_NE(smokeChannel, nullptr);
    TRegister* smoke = smokeChannel->DataRegisters().FindByName(QStringLiteral("smoke"));
    // Despite its name, this variable holds the device's "online" register.
    TRegister* address = ip1->DataRegisters().FindByName(QStringLiteral("online"));
    ASSERT_TRUE(smoke && address);
    // One report and what it must cause: the register it changes, the value expected there, and
    // the tiles in different windows that have to show it.
    struct TCase {
        TRegister* reg;
        QByteArray report;
        int value;
        QList<QWidget*> places;
    };
    QWidget* fullSmoke = nullptr;
    QWidget* fullOnline = nullptr;
    QWidget* columnOnline = nullptr;
    // Tiles are found by the identity of their register, not by caption or position, so the pairs
    // compared below really do share one register object.
    for (TAdvSystem2WidgetPanel* panel : window->AdvancedTabs()->Panels())
        for (int i = 0; i < panel->RegisterTileCount(); ++i) {
            if (panel->RegisterOf(i) == smoke)
                fullSmoke = panel->RegisterTile(i);
            if (panel->RegisterOf(i) == address)
                fullOnline = panel->RegisterTile(i);
        }
    for (int i = 0; i < window->RegisterPanel()->RegisterTileCount(); ++i)
        if (window->RegisterPanel()->RegisterOf(i) == address)
            columnOnline = window->RegisterPanel()->RegisterTile(i);
    ASSERT_TRUE(fullSmoke && fullOnline && columnOnline);
    // The smoke report ends in 0x55, so 85 is expected in the event window and on the full page.
    // The other sets "online" to 0, a real change after the 1 sent by AnswerOnline, and is
    // expected in the column and on the full page.
    const TCase cases[] = {
        {smoke, LoopOneFrame(kReply, 1, Bytes({0, 1, 1, 0x55})), 0x55, {event->RegisterTiles()[0], fullSmoke}},
        {address, LoopOneFrame(kReply, 1, Bytes({1, 0})), 0, {columnOnline, fullOnline}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.reg->name.toStdString());
        ASSERT_TRUE(port->Send(c.report));
        // Only the register's value is waited for. The tiles are then read without a further wait,
        // so they have to be up to date once the value is.
        ASSERT_TRUE(test::WaitUntil([&] { return c.reg->GetValue() == c.value; }, 20s));
        for (QWidget* place : c.places) {
            auto* tile = qobject_cast<tAdvWidget*>(place);
            ASSERT_NE(tile, nullptr);
            // Every place must be in the register's own list of tiles. The text is compared only
            // for tiles that show digits.
            EXPECT_TRUE(std::find(c.reg->Tiles().begin(), c.reg->Tiles().end(), tile) != c.reg->Tiles().end());
            if (auto* digits = qobject_cast<tAdvDigitsWidget*>(place)) {
                EXPECT_EQ(digits->ValueLabel()->text(), tAdvDigitsWidget::DisplayText(c.value, digits->Unit()));
            }
        }
    }
    test::Grab(windows->Screen.get(), QStringLiteral("system_test_e2e_event_value"));
}

// "План" of the event window: the colours the event recorded drawn on the
// event plan, the live plan left as it was.
TEST_F(SystemTestE2eTest, TheEventWindowsPlanDrawsTheEventsColoursOnTheEventPlanOnly)
{
    Fire();
    auto* floor = dynamic_cast<Tfloor*>(Device(1)->Floor());
    ASSERT_NE(floor, nullptr);
    // Deep copies, so that drawing on the plans later cannot change the pictures kept for
    // comparison.
    const QImage liveBefore = floor->LiveImage()->Picture().copy();
    const QImage eventBefore = floor->EventImage()->Picture().copy();
    ASSERT_TRUE(test::WaitUntil([&] { return messages->Panel()->Count() >= 1; }, 20s));
    tMsgWidget* message = messages->Panel()->GetWidget(0);
    test::Tap(message->WhitePicture(), message->WhitePicture()->rect().center());
    auto* event = qobject_cast<TshowMSG*>(windows->showMSG);
    ASSERT_TRUE(test::WaitUntil([&] { return event->loadingPnl->isHidden(); }, 20s));
    const QString hlist = event->HlistText();
    ASSERT_TRUE(hlist.contains(QStringLiteral("0=clRed"))) << hlist.toStdString();

    event->ShowZoneInfo();
    // Attached before the click that starts the drawing, so the signal cannot be missed. The event
    // plan is examined only after it has come.
    QSignalSpy applied(floor, &Tfloor::ColorListApplied);
    event->closeZoneInfoGB1Click();
    ASSERT_TRUE(test::WaitUntil([&] { return applied.count() == 1; }));
    EXPECT_EQ(event->ZoneSchemeSCbox->widget(), floor->EventImage());
    EXPECT_EQ(floor->LiveImage()->Picture(), liveBefore);
    const QImage drawn = floor->EventImage()->Picture();
    TADevice* ip1 = Device(1);
    TADevice* ip2 = Device(2);
    EXPECT_EQ(drawn.pixelColor(ip1->PixelX, ip1->PixelY), kRed);
    // Before the event window drew on it, the event plan had the bare picture at ИП-1's place, so
    // the red found there now comes from this event and not from the live fire.
    EXPECT_EQ(eventBefore.pixelColor(ip1->PixelX, ip1->PixelY), QImage::fromData(floor->ImageBytes).pixelColor(ip1->PixelX, ip1->PixelY));
    EXPECT_EQ(drawn.pixelColor(ip2->PixelX, ip2->PixelY), ToQColor(ip2->Color()));
    test::Grab(windows->Screen.get(), QStringLiteral("system_test_e2e_event_plan"));
}


// A command button keeps the default face under its black text, and the
// loop's page tabs show their numbers: both readable on the grab.
TEST_F(SystemTestE2eTest, CommandButtonsAndPageTabsCanBeRead)
{
    Open();
    QTabBar* tabs = Pages()->tabBar();
    ASSERT_TRUE(tabs->isVisible());
    ASSERT_GE(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), QStringLiteral("1"));
    const QImage page = test::Grab(windows->Screen.get(), QStringLiteral("system_test_e2e_page_tabs"));
    // Two pixels are taken off each side so that the tab's border does not count as face or text.
    const QRect tab = tabs->tabRect(0).adjusted(2, 2, -2, -2);
    const auto [tabFace, digit] = FaceAndText(page, QRect(OnScreen(tabs, tab.topLeft()), tab.size()));
    // 4.5 to 1 is the least contrast the accessibility guidelines ask for text of normal size.
    EXPECT_GE(Contrast(tabFace, digit), 4.5) << tabFace.name().toStdString() << " / " << digit.name().toStdString();

    TapTile(1);  // ИП-1: its command column holds "Сброс"
    ASSERT_EQ(window->SelectedObject(), Device(1));
    window->AdvShowMenuClick();
    QPushButton* reset = nullptr;
    // The columns are built as the window's queue gets to them.
    test::WaitUntil([&] {
        // The text alone could match another button, so the parent must be a command tile and the
        // button visible. The wait panel must be hidden as well before the grab is taken.
        for (QPushButton* button : window->findChildren<QPushButton*>())
            if (button->text() == u"Сброс" && qobject_cast<TadvBtnWidget*>(button->parentWidget()) &&
                button->isVisible())
                reset = button;
        return reset != nullptr && window->PPwaitPnl->isHidden();
    });
    ASSERT_NE(reset, nullptr) << window->findChildren<TadvBtnWidget*>().size();
    const QImage columns = test::Grab(windows->Screen.get(), QStringLiteral("system_test_e2e_commands"));
    const auto [face, text] = FaceAndText(columns, QRect(OnScreen(reset, {2, 2}), reset->size() - QSize(4, 4)));
    EXPECT_GE(Contrast(face, text), 4.5) << face.name().toStdString() << " / " << text.name().toStdString();
    // The button must not take on the colour of the tile it sits in.
    EXPECT_NE(face, ToQColor(qobject_cast<tAdvWidget*>(reset->parentWidget())->Color()));
}

}  // namespace
}  // namespace norva
