// The main screen's loop and counter tiles on the demo installation, in one
// process with the real loop manager, serial link, CAN frame queue, LED, relay
// and archive managers, and a pseudo-terminal at the USB adapter's port: what
// the operator sees on the tiles and what the panel puts on the wire.

#include "core/aliase.h"
#include "core/can_line.h"
#include "core/core.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/text_grid.h"
#include "devices/archive_manager.h"
#include "devices/led_manager.h"
#include "devices/new_can_manager.h"
#include "devices/rele_manager.h"
#include "devices/rs_manager.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"
#include "tiles/caption_label.h"
#include "tiles/msg_cnt_widget.h"
#include "tiles/msg_widget_cnt_panel.h"
#include "tiles/panel_outputs.h"
#include "tiles/shleyf_widget_panel.h"
#include "tiles/tile_fixture.h"
#include "support/pty.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <QFile>
#include <QLabel>

#include <memory>
#include <string>

namespace norva {
namespace {

using namespace std::chrono_literals;

std::string S(const QByteArray& b) { return QString::fromLatin1(b).replace(u'\r', QStringLiteral("\\r")).toStdString(); }

class TScriptedGate : public IAccessGate {
public:
    void AskLevel(std::function<void(int)> done) override
    {
        ++asked;
        done(level);
    }
    bool IsWaiting() const override { return false; }
    bool TakeCancelFlag() override { return false; }
    int level = 2;
    int asked = 0;
};

// The managers of the program that the tiles reach, the CAN send tick left to the test.
class TScreenFactory : public IGlobalFactory {
public:
    explicit TScreenFactory(TGlobal& global) : global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        switch (slot) {
        case TSlot::Rs:
            return std::make_unique<TRsManager>(global_, 10ms);
        case TSlot::NewCan: {
            auto made = std::make_unique<TNEWCanManager>(global_, 1h);
            can = made.get();
            return made;
        }
        case TSlot::Led:
            return std::make_unique<TLedManager>(global_, registry);
        case TSlot::Rele:
            return std::make_unique<TReleManager>(global_, registry);
        case TSlot::Archive: {
            auto made = std::make_unique<TArchiveManager>(global_, 5ms, 100ms);
            archive = made.get();
            return made;
        }
        case TSlot::Shleyf: {
            auto made = std::make_unique<TShleyfManager>(global_);
            loops = made.get();
            return made;
        }
        default:
            return nullptr;
        }
    }
    TNEWCanManager* can = nullptr;
    TArchiveManager* archive = nullptr;
    TShleyfManager* loops = nullptr;

private:
    TGlobal& global_;
};

constexpr int kTile = 1327 / 5 - 6;  // five columns, gap 1
const QColor kBlue(0, 0, 255);        // $FF0000: switched off or initialising
const QColor kGreen(0, 128, 0);       // $008000: normal

const QByteArray kMarker = "#end";  // the last line the test has the panel send

class LoopScreenTest : public test::TTileTest {
protected:
    void SetUp() override
    {
        root.InstallDemoConfig();
        QFile::remove(root.Under("/norva/norva.ini"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(NORVA_FIXTURES_DIR "/demo_norva.ini"), root.Under("/norva/norva.ini")));
        port = std::make_unique<test::TCoprocessorPty>(root.Under("/dev/ttyUSB0"));
        ASSERT_TRUE(port->Ok());
        global.StartUp(factory);
        ASSERT_EQ(global.UsbSerialMode, 3);
        ASSERT_TRUE(LoadBaseCodes(global));
        ASSERT_NE(factory.loops, nullptr);
        factory.loops->SetLoadInSteps(false);
        PortUntilMarker();  // the expanders' start-up lines
    }
    void TearDown() override
    {
        // The tiles go with the host, after the panels.
        counters.reset();
        panel.reset();
        host.reset();
        global.Shutdown();
    }

    void MakeLoopPanel()
    {
        MakeHost(1327, 590);
        panel = std::make_unique<TShleyfWidgetPanel>(host.get(), 5, &global.LogSink,
                                                     TLoopTileServices{&gate, nullptr, &global}, 1h);
        factory.loops->SetTilePanel(panel.get());
    }

    QByteArray PortUntilMarker()
    {
        global.ManagerDispatcher->Get<TRsManager>(TSlot::Rs)->SendLine(QString::fromLatin1(kMarker));
        // Every line to the co-processor leaves through the CAN manager's queue, at the test's tick.
        while (factory.can->QueueSize() > 0)
            factory.can->TxTimer();
        QByteArray bytes = port->Until(kMarker + '\r');
        EXPECT_TRUE(bytes.endsWith(kMarker + '\r')) << "the marker line never reached the port: " << S(bytes);
        bytes.chop(kMarker.size() + 1);
        return bytes;
    }

    QStringList ArchivedTexts()
    {
        EXPECT_TRUE(test::WaitUntil([&] { return factory.archive->PendingCount() == 0; }));
        TTextGrid grid;
        EXPECT_TRUE(factory.archive->FillJournalGrid(QStringLiteral("event_msg"), &grid));
        QStringList texts;
        for (int r = grid.RowCount() - 1; r >= 1; --r)
            texts << grid.Cell(3, r);
        return texts;
    }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    TGlobal global{root.Options(&runner)};
    TScreenFactory factory{global};
    TScriptedGate gate;
    std::unique_ptr<test::TCoprocessorPty> port;
    std::unique_ptr<TShleyfWidgetPanel> panel;
    std::unique_ptr<TRegistryOutputs> outputs;
    std::unique_ptr<TmsgWidgetCntPanel> counters;
};

TEST_F(LoopScreenTest, DemoLoopsShowAsTilesAndATileSwitchesItsLoopOff)
{
    MakeLoopPanel();
    ASSERT_TRUE(factory.loops->HandleMessage(Code(TShleyfCode::Load), {}));

    // A tile per loop of panel 1: number, device count, status, state colour.
    ASSERT_EQ(factory.loops->ShleyfCount(), 2);
    ASSERT_EQ(panel->Count(), 2);
    EXPECT_EQ(panel->TileWidth(), kTile);
    for (int i = 0; i < 2; ++i) {
        const TNewShleyf* loop = factory.loops->GetShleyf(i);
        Tshleyfwidget* tile = panel->LoopTile(i);
        EXPECT_EQ(tile->GetShleyf(), loop);
        EXPECT_EQ(tile->NumberLabel()->text(), QString::number(loop->LoopNumber));
        EXPECT_EQ(tile->TopLabel()->text(), QString::number(loop->DeviceCount()));
        EXPECT_EQ(tile->BottomLabel()->text(), QStringLiteral("Инициализация"));  // switched on by the settings
        EXPECT_EQ(tile->GetColor(), loop->StatusColor());
    }
    EXPECT_EQ(panel->LoopTile(0)->TopLabel()->text(), QStringLiteral("4"));
    EXPECT_EQ(panel->LoopTile(1)->TopLabel()->text(), QStringLiteral("3"));

    // Loop 1's controller reports its input short circuit gone: the loop is in service.
    const QByteArray inputShortGone("\x05\0\0\0", 4);
    global.Core->AddCanMsg(FormatCanLine(u'e', PackCanId(7, 0, 1, 0), inputShortGone));
    TNewShleyf* loop = factory.loops->GetShleyf(0);
    Tshleyfwidget* tile = panel->LoopTile(0);
    ASSERT_FALSE(loop->Initialising);
    EXPECT_EQ(tile->BottomLabel()->text(), loop->StatusText());
    const QImage before = test::Grab(host.get(), QStringLiteral("loop_screen_in_service"));
    EXPECT_EQ(test::PixelAt(before, tile->pos() + QPoint(3, kTile / 2)), kGreen);
    // The load's own frames (each loop switched on) leave first.
    while (factory.can->QueueSize() > 0)
        factory.can->TxTimer();
    PortUntilMarker();

    test::Tap(tile, {20, kTile / 2});
    EXPECT_EQ(gate.asked, 1);
    EXPECT_FALSE(loop->Enabled);
    ASSERT_EQ(factory.can->QueueSize(), 3);
    for (int i = 0; i < 3; ++i)
        factory.can->TxTimer();
    const QByteArray disable = "e10000020102\r";
    EXPECT_EQ(S(PortUntilMarker()), S(disable + disable + disable));

    EXPECT_EQ(ArchivedTexts(), QStringList{QStringLiteral("Шлейф 1 Выключен")});
    EXPECT_EQ(tile->BottomLabel()->text(), QStringLiteral("Откл."));
    const QImage after = test::Grab(host.get(), QStringLiteral("loop_screen_switched_off"));
    EXPECT_EQ(test::PixelAt(after, tile->pos() + QPoint(3, kTile / 2)), kBlue);
    QRect bottom = tile->BottomLabel()->geometry();
    bottom.translate(tile->pos());
    EXPECT_TRUE(test::AnyPixelIs(after, bottom, Qt::white));
    // Loop 2 kept its state.
    EXPECT_TRUE(factory.loops->GetShleyf(1)->Enabled);
}

TEST_F(LoopScreenTest, ClassOneCountSwitchesItsLedAndRelayOnTheAdaptersPort)
{
    MakeHost(1327, 200);
    outputs = std::make_unique<TRegistryOutputs>(global.ManagerDispatcher.get());
    counters = std::make_unique<TmsgWidgetCntPanel>(host.get(), 4, outputs.get(), nullptr);
    ASSERT_NE(counters->AddWidget(QStringLiteral("Пожар"), QStringLiteral("0"), 0x0000FF, 0xFFFFFF, 1), nullptr);
    PortUntilMarker();  // the outputs for 0, set once at creation

    EXPECT_TRUE(counters->SetCount(1, 1));
    EXPECT_TRUE(counters->SetCount(1, 1));  // the same count again switches nothing
    EXPECT_TRUE(counters->SetCount(1, 0));
    // An LED and a relay are states: of those still waiting, the newest leaves.
    EXPECT_EQ(S(PortUntilMarker()), S("LEDA=0\rPCN4=0\r"));
    EXPECT_TRUE(counters->SetCount(1, 1));
    EXPECT_EQ(S(PortUntilMarker()), S("LEDA=1\rPCN4=1\r"));
    test::Grab(host.get(), QStringLiteral("counter_screen_class1"));
}

}  // namespace
}  // namespace norva
