/*
 * Checks the register panels: tile order and position, which tiles count as in view, which frames
 * a refresh queues, and the tabs built for a device. The tiles are plain labels from LabelTiles(),
 * so the layout is tested apart from the real tile classes. The tab build ends while events are
 * processed, so those tests put a spy on Built and wait for it before they look at the pages.
 */
#include "tiles/adv_system2_widget_panel.h"

#include "model/register.h"
#include "model/register_list.h"
#include "model/sub_channel.h"
#include "tiles/system_test_fixture.h"
#include "support/wait.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabWidget>

namespace norva {
namespace {

// A plain tile per register that has a tile kind, as the factory would.
struct TTileLog {
    // Entry i of both lists belongs to the same tile; a register without a tile leaves no entry.
    QList<QSize> sizes;
    QList<int> fonts;
};

// The maker keeps log by pointer, so the log has to outlive it; null turns recording off. Each
// label becomes a child of host, which deletes it.
TRegisterTileMaker LabelTiles(TTileLog* log = nullptr)
{
    return [log](QWidget* host, int width, int height, int fontSize, TRegister* reg) -> QWidget* {
        if (reg->WidgetId == 3)
            return nullptr;
        auto* tile = new QLabel(reg->rus_name, host);
        tile->resize(width, height);
        if (log) {
            log->sizes << QSize(width, height);
            log->fonts << fontSize;
        }
        return tile;
    };
}

class RegisterPanelTest : public test::TDemoInstallationTest {
protected:
    void SetUp() override
    {
        // Two of the module's sub-channels are shown: 15 and 140.
        Start();
        // Changed between Start() and Load() so that the module is loaded with sub-type 16 hidden;
        // the tab count below depends on it.
        ASSERT_TRUE(global.ConfigDB->ExecSQL(QStringLiteral("UPDATE base_sub_types_v SET visiable='false' WHERE sub_type=16")));
        Load();
        MakeHost(600, 600);
    }
};

TEST_F(RegisterPanelTest, TheLastRegisterStandsOnTopOneColumnInANarrowPanel)
{
    TRegisterList list(QStringLiteral("Регистры данных"));
    for (const char* name : {"A", "B", "C"}) {
        auto reg = std::make_unique<TRegister>();
        reg->rus_name = QString::fromLatin1(name);
        reg->WidgetId = 1;
        list.Add(std::move(reg));
    }
    TAdvSystem2WidgetPanel panel(host.get(), 300, 400, 0, 0, 300, 100, 10, list, LabelTiles());
    ASSERT_EQ(panel.RegisterTileCount(), 3);
    const QStringList order{QStringLiteral("C"), QStringLiteral("B"), QStringLiteral("A")};
    for (int i = 0; i < 3; ++i) {
        auto* tile = qobject_cast<QLabel*>(panel.RegisterTile(i));
        EXPECT_EQ(tile->text(), order[i]);
        // Tiles of 100 px with a 3 px gap start 13 px down, so y is 13, 116 and 219.
        EXPECT_EQ(tile->pos(), QPoint(0, i * 103 + 13)) << i;
    }
    EXPECT_EQ(panel.ListCaption(), QStringLiteral("Регистры данных"));
}

TEST(RegisterPanelView, PartlyVisibleTilesCountWhenFortyHundredthsOfTheirHeightShow)
{
    struct TCase {
        int viewTop, viewBottom, tileTop, tileHeight;
        bool visible;
    };
    // Tiles can also leave at the top: with the view starting at 200, a tile from 150 to 250 still
    // shows 50 px, while one from 90 to 190 is gone.
    const TCase cases[] = {
        {0, 400, 13, 100, true},  {0, 400, 322, 100, true},  {0, 400, 425, 100, false},
        {0, 400, 361, 100, false},  // 39 px in view
        {0, 400, 360, 100, true},   // 40 px
        {0, 400, 380, 200, true},   // a 200 px tile with 20 px in view
        {0, 400, 381, 200, false},  {200, 600, 150, 100, true}, {200, 600, 90, 100, false},
        {100, 300, 50, 400, false},  // taller than the view and covering it
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TAdvSystem2WidgetPanel::InView(c.viewTop, c.viewBottom, c.tileTop, c.tileHeight, c.tileHeight),
                  c.visible)
            << c.viewTop << " " << c.tileTop << " " << c.tileHeight;
}

TEST_F(RegisterPanelTest, RefreshVisibleRequestsTheTilesInViewInListOrder)
{
    TADevice* module = Device(0, 4);
    // Tiles 100 px high in a view of 400: four and most of the fifth show.
    TAdvSystem2WidgetPanel panel(host.get(), 400, 400, 0, 0, 400, 100, 10, module->DataRegisters(), LabelTiles());
    ASSERT_GE(panel.RegisterTileCount(), 6);
    factory.frames->Take();
    panel.RefreshVisible();
    QStringList expected;
    for (int i = 0; i < panel.RegisterTileCount(); ++i) {
        if (panel.IsTileVisible(panel.RegisterTile(i))) {
            // Request() puts its frame behind those of the refresh and takeLast() removes it
            // again, so the expected list is built without disturbing the frames compared below.
            panel.RegisterOf(i)->Request();
            expected << factory.frames->lines.takeLast();
        }
    }
    // Tops at 13, 116, 219 and 322 lie in the 400 px view, the last with 78 px showing; the next
    // top would be 425.
    EXPECT_EQ(expected.size(), 4);
    EXPECT_EQ(factory.frames->Take(), expected);

    panel.ScrollBox()->verticalScrollBar()->setValue(panel.ScrollBox()->verticalScrollBar()->maximum());
    panel.RefreshVisible();
    const QStringList scrolled = factory.frames->Take();
    EXPECT_FALSE(scrolled.isEmpty());
    EXPECT_NE(scrolled, expected);
}

TEST_F(RegisterPanelTest, ADeviceGetsATabPerVisibleSubChannelAndTheShownTabLeadsTheRefresh)
{
    QTabWidget pages(host.get());
    pages.setGeometry(0, 0, 1900, 1000);
    pages.show();
    TADevice* module = Device(0, 4);
    tAdvSystem2ObjectToWidgetPanel tabs(&pages, module, LabelTiles());
    QSignalSpy built(&tabs, &tAdvSystem2ObjectToWidgetPanel::Built);
    // The spy is attached after construction, so the count reaches 1 only if the build ends in a
    // later event.
    ASSERT_TRUE(test::WaitUntil([&] { return built.count() == 1; }));
    ASSERT_EQ(pages.count(), 3);
    EXPECT_EQ(pages.tabText(0), QStringLiteral("Основные"));
    EXPECT_EQ(pages.tabText(1), module->FindSubChannel(15)->Name);
    EXPECT_EQ(pages.tabText(2), module->FindSubChannel(140)->Name);
    // Four panels per tab, the data registers third: for tab 2 that is index 2 * 4 + 2 = 10, used
    // below.
    ASSERT_EQ(tabs.Panels().size(), 12);
    for (int tab = 0; tab < 3; ++tab) {
        EXPECT_EQ(tabs.Headers()[tab * 4]->x(), 0);
        EXPECT_EQ(tabs.Panels()[tab * 4]->ScrollBox()->x(), 3);
        EXPECT_EQ(tabs.Headers()[tab * 4 + 2]->text(), QStringLiteral("Регистры данных"));
    }
    EXPECT_EQ(ActiveRegisterPanel(), tabs.Panels()[2]);
    pages.setCurrentIndex(2);
    EXPECT_EQ(ActiveRegisterPanel(), tabs.Panels()[10]);
    pages.setCurrentIndex(0);
    EXPECT_EQ(ActiveRegisterPanel(), tabs.Panels()[2]);
}

TEST_F(RegisterPanelTest, TheFullPageBuildEndsWhenItsObjectGoes)
{
    QTabWidget pages(host.get());
    pages.resize(1900, 1000);
    auto tabs = std::make_unique<tAdvSystem2ObjectToWidgetPanel>(&pages, Device(0, 4), LabelTiles());
    QSignalSpy built(tabs.get(), &tAdvSystem2ObjectToWidgetPanel::Built);
    // Sent before events are processed, so the loops are cleared while the page build is
    // unfinished; Built still has to come, once.
    ASSERT_TRUE(factory.loops->HandleMessage(Code(TShleyfCode::Clear), {}));
    ASSERT_TRUE(test::WaitUntil([&] { return built.count() == 1; }));
    EXPECT_LE(pages.count(), 1);
    // Destroying the tabs object has to take its pages out of the QTabWidget, which lives on, and
    // leave no active panel behind.
    tabs.reset();
    EXPECT_EQ(pages.count(), 0);
    EXPECT_EQ(ActiveRegisterPanel(), nullptr);
}

}  // namespace
}  // namespace norva
