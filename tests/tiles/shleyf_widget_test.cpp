/*
 * Tests the loop tiles of a panel, above all how the length of a press chooses between switching a
 * loop and reinitialising it. The loop, the message manager, the system test, the password gate
 * and the dialogs are fakes that write into one shared list, so the order of calls across
 * different objects can be compared. The loops and the archive come from a real registry through a
 * factory, and archive rows are read back from the database file. Time is simulated by ticking the
 * press timer by hand.
 */
#include "tiles/shleyf_widget.h"

#include "core/aliase.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/archive_manager.h"
#include "tiles/caption_label.h"
#include "tiles/shleyf_widget_panel.h"
#include "tiles/tile_fixture.h"
#include "support/null_shleyf_lookup.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <QBuffer>
#include <QLabel>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::TTileTest;

// Everything the tiles touch, in one ordered record.
QStringList* gCalls = nullptr;
// Does nothing while no list is set, so calls made during teardown are not written into a test's
// record.
void Note(const QString& call)
{
    if (gCalls)
        *gCalls << call;
}

// Being a QObject lets a tile notice that its loop has been deleted, which one of the tests below
// depends on.
class TFakeLoop : public QObject, public IShleyfTileLoop {
public:
    int TileLoopNumber() const override { return 4; }
    bool TileLoopEnabled() const override { return enabled; }
    void SetEnabled(bool on) override
    {
        enabled = on;
        Note(QStringLiteral("loop enabled=%1").arg(on));
    }
    void ClearDevices() override { Note(QStringLiteral("loop clear devices")); }
    void SetDeviceDiscovery(bool on) override { Note(QStringLiteral("loop discovery=%1").arg(on)); }
    bool enabled = true;
};

// Has both bases because it sits in the registry as a manager and is also used through the message
// interface. Removal by loop is the one call it records.
class TFakeMessages : public TManager, public IMsgManager {
public:
    TFakeMessages() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    QString GetSoundText() const override { return {}; }
    bool RemoveByZone(const QString&) override { return false; }
    bool RemoveByLoop(const QString& loop) override
    {
        Note("messages remove loop " + loop);
        return true;
    }
    bool RemoveByDevice(const QString&, const QString&) override { return false; }
    bool RemoveByType(std::int32_t) override { return false; }
    void ResendAll(const QString&) override {}
};

class TFakeSystemTest : public ISystemTest {
public:
    void AddLoopPage(TNewShleyf*) override {}
    void AddLoopDevices(std::uint8_t, std::uint8_t) override {}
    void RemoveLoopTiles(const QString& loop) override { Note("system test remove loop " + loop); }
};

class TLoopScriptedGate : public IAccessGate {
public:
    // Answers before it returns, so a test can check the outcome right after the release without
    // running an event loop. The level is noted as asked even when it turns out too low.
    void AskLevel(std::function<void(int)> done) override
    {
        Note(QStringLiteral("password"));
        done(level);
    }
    bool IsWaiting() const override { return false; }
    bool TakeCancelFlag() override { return false; }
    int level = 2;
};

// Answers at once with the preset choice and records title and text, so both the question and its
// wording are checked.
class TScriptedDialogs : public IOperatorDialogs {
public:
    void ShowInfo(const QString&) override {}
    void AskYesNo(const QString& title, const QString& text, std::function<void(bool)> done) override
    {
        Note("ask " + title + " / " + text);
        done(yes);
    }
    bool yes = true;
};

// Supplies the managers the registry asks for. It hands over ownership and keeps plain pointers to
// the archive and the loops for the tests to reach; both are null until their slot has been
// created.
class TLoopRegistryFactory : public IManagerFactory {
public:
    explicit TLoopRegistryFactory(TGlobal& global) : global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        switch (slot) {
        case TSlot::Archive: {
            auto made = std::make_unique<TArchiveManager>(global_, 5ms, 100ms);
            archive = made.get();
            return made;
        }
        case TSlot::Shleyf: {
            auto made = std::make_unique<test::TSwitchableLoops>();
            loops = made.get();
            return made;
        }
        case TSlot::Msg:
            return std::make_unique<TFakeMessages>();
        // Other slots get no manager, so the code under test has to manage without them.
        default:
            return nullptr;
        }
    }
    TArchiveManager* archive = nullptr;
    test::TSwitchableLoops* loops = nullptr;

private:
    TGlobal& global_;
};

class LoopTileTest : public TTileTest {
protected:
    // The registry and the system test are placed in the global object before the panel is built,
    // because the panel receives that object among its services.
    void SetUp() override
    {
        gCalls = &calls;
        global.EventContext = std::make_unique<TAliase>();
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
        global.SystemTest = &systemTest;
        MakeHost(1100, 600);
        // The press timer is given an hour, so no real tick arrives during a test and Hold alone
        // decides how long a press lasted.
        panel = std::make_unique<TShleyfWidgetPanel>(host.get(), 5, &global.LogSink,
                                                     TLoopTileServices{&gate, &dialogs, &global}, 1h);
        icon = IconPng();
        QBuffer picture(&icon);
        picture.open(QIODevice::ReadOnly);
        // Channel is the number modulo 2: loop 3 is on channel 1, loops 12 and 4 on channel 0.
        // Tiles keep the order of addition, so loop 4 is at position 2.
        for (int number : {3, 12, 4})
            panel->AddWidget(QStringLiteral("0"), QStringLiteral("Откл."), &picture, 0xFF0000, 0xFFFFFF, number % 2,
                             number, number);
        tile = panel->LoopTile(2);
        loop = new TFakeLoop;
        tile->SetShleyf(loop);
    }
    void TearDown() override
    {
        // Recording stops first. The global object is then shut down while the fakes and the
        // factory still exist, as they are destroyed before it.
        gCalls = nullptr;
        delete loop;
        global.Shutdown();
    }

    // A press held for `ticks` seconds.
    void Hold(int ticks)
    {
        test::Press(tile, {20, 100});
        for (int i = 0; i < ticks; ++i)
            panel->PressTimer().Tick();
        test::Release(tile, {20, 100});
    }

    QStringList ArchiveTexts()
    {
        // Rows reach the file some time after the press, so the queue must be empty before the
        // file is read.
        EXPECT_TRUE(test::WaitUntil([&] { return factory.archive->PendingCount() == 0; }));
        QStringList texts;
        {
            // The inner block destroys the connection and the query before removeDatabase is
            // called; Qt requires that no copy is in use by then.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("loop-tile-reader"));
            db.setDatabaseName(temp.AppDir() + QStringLiteral("archive3.db"));
            if (db.open()) {
                QSqlQuery q(db);
                q.exec(QStringLiteral("SELECT event_text, aliasd FROM event_msg ORDER BY event_id"));
                // Rows with a stored context get a suffix, so comparing the texts also checks that
                // the context column is empty.
                while (q.next())
                    texts << q.value(0).toString() + (q.value(1).toString().isEmpty() ? "" : " +context");
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("loop-tile-reader"));
        return texts;
    }

    QStringList calls;
    test::TTempRoot temp;
    test::TRecordingRunner runner;
    // Takes the folder and the runner by name during construction, so both must be declared above
    // it.
    TGlobal global{TGlobalOptions{.root = temp.Root(), .appDir = temp.AppDir(), .runner = &runner}};
    TLoopRegistryFactory factory{global};
    TFakeSystemTest systemTest;
    TLoopScriptedGate gate;
    TScriptedDialogs dialogs;
    QByteArray icon;
    std::unique_ptr<TShleyfWidgetPanel> panel;
    Tshleyfwidget* tile = nullptr;
    TFakeLoop* loop = nullptr;
};

TEST_F(LoopTileTest, FiveColumnsOnElevenHundredPixels)
{
    EXPECT_EQ(panel->TileWidth(), 214);
    EXPECT_EQ(panel->FontSize, 17);
    EXPECT_EQ(panel->TileFontSize(), 17);
    EXPECT_TRUE(global.LogSink.EarlyLog().contains(QStringLiteral("shleyfWP wsize=214 tH=600 tW=1100")));
    EXPECT_EQ(panel->LoopTile(0)->NumberLabel()->text(), QStringLiteral("3"));
    EXPECT_EQ(panel->LoopTile(0)->NumberLabel()->pos(), QPoint(107, 102));
    // The two-digit number 12 starts 8 pixels further left and 3 higher than the one-digit 3, so
    // placement depends on the text.
    EXPECT_EQ(panel->LoopTile(1)->NumberLabel()->pos(), QPoint(99, 99));
    EXPECT_EQ(panel->LoopTile(1)->pos(), QPoint(216, 1));
    EXPECT_EQ(panel->FindWidget(1, 3), panel->LoopTile(0));
    EXPECT_EQ(panel->FindWidget(0, 4), panel->LoopTile(2));
    // Channel comes first and the system id second; the swapped pair finds nothing.
    EXPECT_EQ(panel->FindWidget(3, 1), nullptr);
}

TEST_F(LoopTileTest, RemovalsWalkFromTheLastTile)
{
    // The two tiles are neighbours at positions 1 and 2. A forward walk would skip the second
    // after removing the first, as it moves down one place.
    panel->RemoveByChannel(0);  // loops 12 and 4
    ASSERT_EQ(panel->Count(), 1);
    EXPECT_EQ(panel->LoopTile(0)->SystemIdText(), QStringLiteral("3"));
    panel->RemoveBySystemId(3);
    EXPECT_EQ(panel->Count(), 0);
}

// How long the press lasts, what the gate and the dialog will answer, and the complete list of
// calls expected in order.
struct PressCase {
    const char* name;
    int ticks;
    int level;
    bool autoConfig;
    bool yes;
    QStringList calls;
};

class LoopPressTest : public LoopTileTest, public ::testing::WithParamInterface<PressCase> {};

TEST_P(LoopPressTest, PressLengthDecidesWhatHappens)
{
    const PressCase& c = GetParam();
    gate.level = c.level;
    dialogs.yes = c.yes;
    factory.loops->autoConfig = c.autoConfig;
    Hold(c.ticks);
    EXPECT_EQ(calls, c.calls);
}

// Up to one tick is a short press: the password is asked and level 2 toggles the loop, while level
// 1 or a cancelled dialog changes nothing. From two ticks on the press is long and asks for no
// password. Outside autoconfiguration it does nothing at all; inside, it asks once, even after a
// third tick, and "yes" switches the loop off, clears tiles and devices, starts discovery and then
// removes the messages.
INSTANTIATE_TEST_SUITE_P(
    Presses, LoopPressTest,
    ::testing::Values(
        PressCase{"short_level2", 1, 2, false, true, {"password", "loop enabled=0"}},
        PressCase{"short_level1", 1, 1, false, true, {"password"}},
        PressCase{"short_cancelled", 0, IAccessGate::kCancelled, false, true, {"password"}},
        PressCase{"long_outside_autoconfig", 2, 2, false, true, {}},
        PressCase{"long_answered_no", 3, 2, true, false, {"ask Инженерный режим / Переинциализация"}},
        PressCase{"long_answered_yes", 2, 2, true, true,
                  {"ask Инженерный режим / Переинциализация", "loop enabled=0", "system test remove loop 4",
                   "loop clear devices", "loop discovery=1", "messages remove loop 4"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoopTileTest, ReinitialisingShowsNoDevices)
{
    factory.loops->autoConfig = true;
    // The top caption shows the device count; a value other than zero makes the reset visible.
    tile->SetTopCaption(QStringLiteral("7"));
    Hold(2);
    EXPECT_EQ(tile->TopLabel()->text(), QStringLiteral("0"));
}

TEST_F(LoopTileTest, SwitchingWritesItsArchiveRowWithoutTheEventContext)
{
    // A filled context would be stored with the row if switching passed it on, so it is set to
    // prove that it does not.
    global.EventContext->SetValue(QStringLiteral("zonenum"), QStringLiteral("9"));
    // The loop starts enabled, so the first press switches it off and the second on again. One
    // tick and none are both short presses.
    Hold(1);
    EXPECT_FALSE(loop->enabled);
    Hold(0);
    EXPECT_TRUE(loop->enabled);
    EXPECT_EQ(ArchiveTexts(), (QStringList{"Шлейф 4 Выключен", "Шлейф 4 Включен"}));
}

TEST_F(LoopTileTest, ALoopFreedUnderItsTileIsNotTouched)
{
    delete loop;
    // Cleared so that teardown does not delete the loop a second time.
    loop = nullptr;
    EXPECT_EQ(tile->GetShleyf(), nullptr);
    // With the loop gone, neither a short nor a long press may get as far as the password or the
    // question, hence the empty record.
    Hold(1);
    factory.loops->autoConfig = true;
    Hold(2);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(LoopTileTest, WithoutAPasswordDialogNoLoopIsSwitched)
{
    // Without a gate no level can be confirmed, and the tile then refuses to switch instead of
    // switching unasked. Its own panel is needed because the fixture's has a gate.
    TShleyfWidgetPanel plain(host.get(), 5, nullptr, TLoopTileServices{nullptr, nullptr, &global}, 1h);
    QBuffer picture(&icon);
    Tshleyfwidget* own = plain.AddWidget("0", "Откл.", &picture, 0xFF0000, 0xFFFFFF, 0, 1, 4);
    own->SetShleyf(loop);
    test::Tap(own, {20, 100});
    EXPECT_TRUE(loop->enabled);
    EXPECT_TRUE(calls.isEmpty());
}

TEST_F(LoopTileTest, AYellowLoopGetsBlackCaptionsTheNegativeIconAndAYellowNumber)
{
    // Yellow, with red in the low byte. The tile has two pictures and shows the one that suits the
    // background; the number takes the tile's colour because it lies on the picture.
    tile->SetWidgetColor(0x00FFFF);
    tile->SetBottomCaption(QStringLiteral("Неисправность"));
    EXPECT_FALSE(tile->WhitePicture()->isVisibleTo(tile));
    EXPECT_TRUE(tile->BlackPicture()->isVisibleTo(tile));
    const QImage image = test::Grab(tile, QStringLiteral("loop_yellow"));
    EXPECT_EQ(test::PixelAt(image, {3, 107}), QColor(Qt::yellow));
    EXPECT_TRUE(test::AnyPixelIs(image, tile->BottomLabel()->geometry(), Qt::black));
    EXPECT_TRUE(test::AnyPixelIs(image, tile->TopLabel()->geometry(), Qt::black));
    // The icon's near-white middle turns near-black; the number over it is yellow.
    EXPECT_EQ(test::PixelAt(image, {85, 85}), QColor(5, 5, 5));
    EXPECT_TRUE(test::AnyPixelIs(image, tile->NumberLabel()->geometry(), Qt::yellow));
    // Another tile keeps its blue background, and with it the original icon and white captions, so
    // recolouring one tile does not affect its neighbours.
    const QImage blue = test::Grab(panel->LoopTile(0), QStringLiteral("loop_blue"));
    EXPECT_EQ(test::PixelAt(blue, {85, 85}), QColor(250, 250, 250));
    EXPECT_TRUE(test::AnyPixelIs(blue, panel->LoopTile(0)->TopLabel()->geometry(), Qt::white));
}

}  // namespace
}  // namespace norva
