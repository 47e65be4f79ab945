/*
 * Exercises the scrolling panel of message tiles: sizes, order, duplicates, index reuse, removal,
 * and the counters it builds from a table of event types. Most tests put messages in through Add
 * and read the result back as captions in display order. Display order (class, then arrival) is
 * separate from a tile's message index, which stays with the tile and is what removers report.
 * Removers do not refresh the counters, so a caller has to follow them with UpdateCounters.
 */
#include "tiles/msg_widget_panel.h"

#include "core/fast_with_cache_db.h"
#include "core/log.h"
#include "support/temp_root.h"
#include "tiles/msg_cnt_widget.h"
#include "tiles/msg_widget_cnt_panel.h"
#include "tiles/panel_outputs.h"
#include "tiles/tile_fixture.h"

#include <QBuffer>
#include <QLabel>
#include <QScrollBar>

namespace norva {
namespace {

using test::TRecordingOutputs;
using test::TTileTest;

// Every tile arrives at the same instant unless a test moves the clock.
class TFixedClock : public IClock {
public:
    std::chrono::steady_clock::time_point Now() const override { return now; }
    // Public and writable, so a test can move time backwards and give a later addition an earlier
    // arrival.
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

// The fields Add needs for one message. The top caption also forms the message text, so two
// entries with equal top and class are equal messages, whatever their zone, loop or device.
struct TMsg {
    int eventClass;
    QString zone;
    QString loop;
    QString sub;
    QString top;
};

class MsgWidgetPanelTest : public TTileTest {
protected:
    void SetUp() override
    {
        MakeHost(1100, 400);
        TMsgPanelServices services;
        services.log = &log;
        services.outputs = &outputs;
        services.replaySound = [this] { ++replays; };
        // Read through a callback, so a test can turn debug logging on after the panel has been
        // built.
        services.debug = [this] { return debug; };
        services.tiles.clock = &clock;
        panel = std::make_unique<TmsgWidgetPanel>(host.get(), 5, services);
    }

    // Adds one message and returns its tile, or null when the panel drops it as a duplicate;
    // callers that use the result directly rely on the message being new.
    tMsgWidget* Add(const TMsg& m)
    {
        TAliase params;
        params.SetValue(QStringLiteral("zonenum"), m.zone);
        params.SetValue(QStringLiteral("plumecontroller"), m.loop);
        QByteArray png = IconPng();
        // The buffer and its bytes are local, so the picture has to be read before AddMessage
        // returns.
        QBuffer picture(&png);
        picture.open(QIODevice::ReadOnly);
        tMsgWidget* tile = panel->AddMessage(QStringLiteral("text ") + m.top, m.top, QStringLiteral("низ"), &picture,
                                             0x0000FF, 0xFFFFFF, params, m.eventClass);
        // The device is not an argument of AddMessage. It is set afterwards, and
        // RemoveByPlumeAndSub depends on it.
        if (tile)
            tile->SubId = m.sub;
        return tile;
    }

    QStringList TopsInOrder() const
    {
        QStringList tops;
        for (int i = 0; i < panel->Count(); ++i)
            tops << panel->GetWidget(i)->GetTopCaption();
        return tops;
    }

    // The panel holds pointers to the log, the outputs and the clock. Members are destroyed in
    // reverse order, so these must stay declared above it.
    TLog log;
    TRecordingOutputs outputs;
    TFixedClock clock;
    int replays = 0;
    bool debug = false;
    std::unique_ptr<TmsgWidgetPanel> panel;
};

TEST_F(MsgWidgetPanelTest, SizesFromTheHostAndFiveColumns)
{
    EXPECT_TRUE(log.EarlyLog().contains(QStringLiteral("msgWP wsize=214 tH=400 tW=1100")));
    EXPECT_EQ(panel->TileSize(), 214);
    EXPECT_EQ(panel->FontSize, 17);
    for (int i = 0; i < 6; ++i)
        Add({1, "1", "1", "1", QString::number(i)});
    // Tiles start at 1 and repeat every 215 pixels, the tile's 214 plus a gap of 1. Tile 4 is
    // therefore at x 861, and tile 5 opens the second row at y 216.
    EXPECT_EQ(panel->GetWidget(4)->pos(), QPoint(4 * 215 + 1, 1));
    EXPECT_EQ(panel->GetWidget(5)->pos(), QPoint(1, 216));
    EXPECT_EQ(panel->GetWidget(5)->size(), QSize(214, 214));
    // Six tiles have indexes 0 to 5; an index past the end gives null.
    EXPECT_EQ(panel->GetWidget(6), nullptr);
}

TEST_F(MsgWidgetPanelTest, AnEqualMessageIsShownOnceAndAnswersNothing)
{
    debug = true;
    ASSERT_NE(Add({4, "3", "1", "1", "Пожар"}), nullptr);
    EXPECT_TRUE(log.EarlyLog().contains(QStringLiteral("new msg=Пожар msgWS=214")));
    // Taken after the first addition, so the later comparison sees just what the duplicate did.
    const int replaysBefore = replays;
    EXPECT_EQ(Add({4, "9", "2", "2", "Пожар"}), nullptr) << "the zone does not make it another message";
    EXPECT_EQ(panel->Count(), 1);
    EXPECT_EQ(replays, replaysBefore) << "a dropped duplicate changes nothing";
    EXPECT_NE(Add({5, "3", "1", "1", "Пожар"}), nullptr) << "another class is another message";
}

TEST_F(MsgWidgetPanelTest, SortedByClassThenArrivalAndEqualKeysKeepArrivalOrder)
{
    Add({3, "1", "1", "1", "3a"});
    Add({1, "1", "1", "1", "1"});
    Add({3, "1", "1", "1", "3b"});  // same instant as 3a: stays after it
    // The next tile arrives at 995 s against 1000 s for the others, so it goes ahead of 3a and 3b.
    // It still stands behind the class 1 tile, because class is compared before time.
    clock.now -= std::chrono::seconds(5);
    Add({3, "1", "1", "1", "3early"});
    EXPECT_EQ(TopsInOrder(), (QStringList{"1", "3early", "3a", "3b"}));
    for (int i = 0; i < panel->Count(); ++i)
        EXPECT_EQ(panel->GetWidget(i)->pos(), panel->TilePosition(i)) << i;
    EXPECT_EQ(panel->ScrollBox()->verticalScrollBar()->value(), 0);
}

// Far tiles are hidden to keep repaints small; a tile in or next to the
// visible area must always be shown, after scrolling, adding and removing.
TEST_F(MsgWidgetPanelTest, EveryTileInTheVisibleAreaIsShown)
{
    // Sixty tiles in five columns make 12 rows of 215 pixels, 2580 in all against a host 400 high,
    // so most rows lie outside the view. Classes run from 1 to 7 and zones from 0 to 2.
    for (int i = 0; i < 60; ++i)
        Add({1 + i % 7, QString::number(i % 3), "1", "1", QString::number(i)});
    QScrollBar* bar = panel->ScrollBox()->verticalScrollBar();
    QWidget* viewport = panel->ScrollBox()->viewport();
    const auto check = [&](const char* when) {
        // Scrolling moves the canvas to negative positions inside the viewport. Negating its
        // position gives the visible rectangle in canvas coordinates, the same ones tile geometry
        // uses.
        const QRect visible(-panel->Canvas()->pos(), viewport->size());
        int shown = 0;
        for (int i = 0; i < panel->Count(); ++i) {
            tMsgWidget* tile = panel->GetWidget(i);
            EXPECT_EQ(tile->pos(), panel->TilePosition(i)) << when << " " << i;
            if (visible.intersects(tile->geometry())) {
                EXPECT_TRUE(tile->isVisible()) << when << " tile " << i << " at " << tile->y();
                ++shown;
            }
        }
        // Without this, a layout with no tile in view would pass unnoticed.
        EXPECT_GT(shown, 0) << when;
    };
    check("after adding");
    // Shows that hiding really takes place; if all tiles were left visible, the check above would
    // pass anyway.
    EXPECT_FALSE(panel->GetWidget(panel->Count() - 1)->isVisible()) << "the last row is far below the view";
    for (int value : {bar->maximum(), bar->maximum() / 2, 300}) {
        bar->setValue(value);
        check("after scrolling");
    }
    QString indexes;
    panel->RemoveByZone(QStringLiteral("1"), &indexes);
    // Removal leaves holes in the grid, so the layout is brought up to date before positions are
    // compared.
    panel->Relayout();
    check("after a removal");
    // The view grows with no scrolling involved, so rows hidden a moment ago must appear because
    // of the resize alone.
    panel->ScrollBox()->resize(1100, 700);
    check("after a resize");
}

TEST_F(MsgWidgetPanelTest, ANewTileTakesTheSmallestFreeIndex)
{
    Add({1, "1", "1", "1", "A"});
    Add({1, "1", "1", "1", "B"});
    QString indexes;
    // A has index 0 and B has 1. Removing A frees 0, which C takes; 1 is still in use, so D gets
    // 2.
    ASSERT_TRUE(panel->RemoveMessage("text A", "A", "низ", 1, &indexes));
    EXPECT_EQ(indexes, QStringLiteral("0"));
    EXPECT_EQ(Add({1, "1", "1", "1", "C"})->MsgIndex, 0);
    EXPECT_EQ(Add({1, "1", "1", "1", "D"})->MsgIndex, 2);
}

// One removal and its outcome: the answer, the removed message indexes joined by commas in the
// order they were met, and the top captions still displayed.
struct RemoverCase {
    const char* name;
    std::function<bool(TmsgWidgetPanel&, QString*)> remove;
    bool removed;
    QString indexes;
    QStringList left;
};

class RemoverTest : public MsgWidgetPanelTest, public ::testing::WithParamInterface<RemoverCase> {};

// Five messages in arrival order (message indexes 0 to 4); shown as A D C B E.
TEST_P(RemoverTest, RemovesWhatItNamesAndListsIndexesInWalkOrder)
{
    const RemoverCase& c = GetParam();
    Add({1, "5", "1", "1", "A"});
    Add({6, "5", "1", "1", "B"});
    Add({3, "5", "2", "1", "C"});
    Add({1, "7", "1", "2", "D"});
    Add({6, "7", "2", "3", "E"});
    ASSERT_EQ(TopsInOrder(), (QStringList{"A", "D", "C", "B", "E"}));
    // A weak pointer to tile A. It has to be null as soon as the remover returns, so a tile whose
    // deletion was put off would fail here.
    QPointer<tMsgWidget> first = panel->GetWidget(0);
    // Filled beforehand to prove that the remover replaces the text, including with an empty one
    // when it finds nothing.
    QString indexes = QStringLiteral("stale");
    EXPECT_EQ(c.remove(*panel, &indexes), c.removed);
    EXPECT_EQ(indexes, c.indexes);
    EXPECT_EQ(TopsInOrder(), c.left);
    EXPECT_EQ(first.isNull(), !c.left.contains(QStringLiteral("A"))) << "removed tiles are freed";
    EXPECT_FALSE(panel->Busy);
}

// Tiles are walked from the last displayed to the first, which sets the order of the indexes: zone
// 5 without class 6 is C (2) and then A (0), giving "2,0", and class 6 is E (4) and then B (1),
// giving "4,1". Removal by zone, loop or device passes over class 6 tiles; they go when the class
// is named, as in ZoneAndClass6. An exact match needs the class as well as the three texts.
INSTANTIATE_TEST_SUITE_P(
    Removers, RemoverTest,
    ::testing::Values(
        RemoverCase{"ZoneKeepsClass6", [](TmsgWidgetPanel& p, QString* i) { return p.RemoveByZone("5", i); }, true,
                    "2,0", {"D", "B", "E"}},
        RemoverCase{"ZoneAndClass6", [](TmsgWidgetPanel& p, QString* i) { return p.RemoveByZoneAndType("5", 6, i); },
                    true, "1", {"A", "D", "C", "E"}},
        RemoverCase{"ZoneAndClass1", [](TmsgWidgetPanel& p, QString* i) { return p.RemoveByZoneAndType("7", 1, i); },
                    true, "3", {"A", "C", "B", "E"}},
        RemoverCase{"Class6", [](TmsgWidgetPanel& p, QString* i) { return p.RemoveByType(6, i); }, true, "4,1",
                    {"A", "D", "C"}},
        RemoverCase{"Class2None", [](TmsgWidgetPanel& p, QString* i) { return p.RemoveByType(2, i); }, false, "",
                    {"A", "D", "C", "B", "E"}},
        RemoverCase{"LoopKeepsClass6",
                    [](TmsgWidgetPanel& p, QString* i) { return p.RemoveByPlumeController("1", i); }, true, "3,0",
                    {"C", "B", "E"}},
        RemoverCase{"LoopAndDeviceKeepsClass6",
                    [](TmsgWidgetPanel& p, QString* i) { return p.RemoveByPlumeAndSub("1", "1", i); }, true, "0",
                    {"D", "C", "B", "E"}},
        RemoverCase{"ExactMatch",
                    [](TmsgWidgetPanel& p, QString* i) { return p.RemoveMessage("text C", "C", "низ", 3, i); }, true,
                    "2", {"A", "D", "B", "E"}},
        RemoverCase{"ExactMatchOtherClass",
                    [](TmsgWidgetPanel& p, QString* i) { return p.RemoveMessage("text C", "C", "низ", 4, i); },
                    false, "", {"A", "D", "C", "B", "E"}}),
    [](const ::testing::TestParamInfo<RemoverCase>& info) { return std::string(info.param.name); });

// With no tiles to walk, each remover must still clear the caller's string and not merely answer
// false.
TEST_F(MsgWidgetPanelTest, RemoversOnAnEmptyPanelAnswerFalseAndNoIndexes)
{
    using Remover = std::function<bool(QString*)>;
    const Remover removers[] = {
        [&](QString* i) { return panel->RemoveByZone("1", i); },
        [&](QString* i) { return panel->RemoveByZoneAndType("1", 1, i); },
        [&](QString* i) { return panel->RemoveByType(1, i); },
        [&](QString* i) { return panel->RemoveByPlumeController("1", i); },
        [&](QString* i) { return panel->RemoveByPlumeAndSub("1", "1", i); },
        [&](QString* i) { return panel->RemoveMessage("t", "t", "t", 1, i); },
    };
    for (const Remover& remove : removers) {
        QString indexes = QStringLiteral("stale");
        EXPECT_FALSE(remove(&indexes));
        EXPECT_TRUE(indexes.isEmpty());
    }
}

TEST_F(MsgWidgetPanelTest, DemoEventTypesGiveEightCountersAllLast)
{
    TfastWithCacheDB db(QStringLiteral(NORVA_BINARY_DIR "/fixtures/data.vantor"));
    TMsgPanelServices services;
    services.db = &db;
    services.outputs = &outputs;
    QWidget counterHost(host.get());  // outlives the panel, as the main window's hosts do
    counterHost.resize(1100, 200);
    TmsgWidgetPanel demo(host.get(), 5, services);
    ASSERT_TRUE(demo.CreateCounterPanel(&counterHost, 4));
    TmsgWidgetCntPanel* counters = demo.CounterPanel();
    ASSERT_EQ(counters->Count(), 8);
    const QStringList names{"Ожидание пуска", "Пуск", "Пожар 2", "Пожар", "Неисправность", "Отключения", "Информация",
                            "ВСЕ"};
    // The seven types take positions 0 to 6 with classes 1 to 7. The total, class 0, comes last at
    // position 7, so position and class differ here.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(counters->Counter(i)->Caption(), names[i]);
        EXPECT_EQ(counters->Counter(i)->EventClass(), i < 7 ? i + 1 : 0);
        EXPECT_EQ(counters->Counter(i)->Value(), QStringLiteral("0"));
    }
    EXPECT_EQ(counters->Counter(3)->CaptionPart()->palette().color(QPalette::Window), QColor(0xFF, 0x80, 0x00));
}

TEST_F(MsgWidgetPanelTest, BadEventTypeRowsAreSkippedWithALogLineAndAnEmptyColourIsGreen)
{
    test::TTempRoot root;
    const QString path = root.AppDir() + QStringLiteral("types.db");
    test::CreateEmptyFile(path);
    TfastWithCacheDB db(path);
    // The id column has no declared type, so SQLite stores the text 'x' unchanged and the bad id
    // reaches the panel.
    ASSERT_TRUE(db.ExecSQL(QStringLiteral("CREATE TABLE events_types (id, rus_name TEXT, color TEXT)")));
    ASSERT_TRUE(db.ExecSQL(QStringLiteral("INSERT INTO events_types VALUES (1, 'Пусто', ''), ('x', 'Буква', 'clRed'),"
                                          " (3, 'Нет цвета', 'clNothing'), (4, 'Пожар', 'clRed')")));
    TMsgPanelServices services;
    services.db = &db;
    services.log = &log;
    QWidget counterHost(host.get());
    counterHost.resize(1100, 200);
    TmsgWidgetPanel typed(host.get(), 5, services);
    typed.CreateCounterPanel(&counterHost, 4);
    TmsgWidgetCntPanel* counters = typed.CounterPanel();
    // Two of the four rows are usable, and the total is added to them, which makes three. A bad
    // row costs its own counter and does not stop the rows after it.
    ASSERT_EQ(counters->Count(), 3);
    EXPECT_EQ(counters->Counter(0)->CaptionPart()->palette().color(QPalette::Window), QColor(0, 0x80, 0));
    EXPECT_EQ(counters->Counter(1)->Caption(), QStringLiteral("Пожар"));
    EXPECT_EQ(counters->Counter(2)->Caption(), QStringLiteral("ВСЕ"));
    EXPECT_TRUE(log.EarlyLog().contains(QStringLiteral("msgWP: тип событий \"Буква\" пропущен: id \"x\" не целое число")));
    EXPECT_TRUE(log.EarlyLog().contains(
        QStringLiteral("msgWP: тип событий \"Нет цвета\" пропущен: цвет \"clNothing\" не распознан")));
}

TEST_F(MsgWidgetPanelTest, AdditionsRecountAndSwitchTheClassOutputs)
{
    TfastWithCacheDB db(QStringLiteral(NORVA_BINARY_DIR "/fixtures/data.vantor"));
    // The host widget owns this one. The fixture's panel outlives the test body, so a local widget
    // would be destroyed while the panel still used it.
    auto* counterHost = new QWidget(host.get());
    counterHost->resize(1100, 200);
    TMsgPanelServices services;
    services.db = &db;
    services.outputs = &outputs;
    services.replaySound = [this] { ++replays; };
    services.tiles.clock = &clock;
    // Add works on the fixture's panel, so that member is replaced by one with a database and
    // outputs instead of making a local panel.
    panel = std::make_unique<TmsgWidgetPanel>(host.get(), 5, services);
    panel->CreateCounterPanel(counterHost, 4);
    // Building the counters has already sent their off commands; from here on the record holds
    // what the addition causes.
    outputs.calls.clear();
    replays = 0;
    Add({4, "1", "1", "1", "Пожар"});
    EXPECT_EQ(outputs.calls, (QStringList{"LED2=1", "REL1=1"}));
    EXPECT_EQ(replays, 1);
    // Position 3 is class 4 and position 7 the total, so one message raises both.
    EXPECT_EQ(panel->CounterPanel()->Counter(3)->Value(), QStringLiteral("1"));
    EXPECT_EQ(panel->CounterPanel()->Counter(7)->Value(), QStringLiteral("1"));
    outputs.calls.clear();
    // The index string is optional: null is accepted by a caller that does not need the list.
    panel->RemoveByType(4, nullptr);
    EXPECT_TRUE(outputs.calls.isEmpty()) << "removers leave the recount to the caller";
    panel->UpdateCounters();
    // The class outputs go off before the total reaches zero and sends SOUND99.
    EXPECT_EQ(outputs.calls, (QStringList{"LED2=0", "REL1=0", "SOUND99"}));
}

}  // namespace
}  // namespace norva
