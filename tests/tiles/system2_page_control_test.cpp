/*
 * Checks the paged grid of test tiles that a controller keeps for each loop, using loops and
 * devices loaded from the demo installation. AddShleyfPage opens a loop's pages under a caption
 * and puts the loop's own tile first; AddDevice then appends tiles to the pages found by that
 * caption, so it has to come second. What the controller tells its window is recorded by a fake
 * and read back in the assertions. The selected tile and each device's link to its tile are read
 * from outside the controller, so tests that remove tiles check that these are cleared too.
 */
#include "tiles/system2_page_control.h"

#include "tiles/sys_test_au_widget.h"
#include "tiles/system2_window.h"
#include "tiles/system_test_fixture.h"
#include "tiles/tile_color.h"
#include "tiles/tile_font.h"

#include <QFontMetrics>
#include <QLabel>

namespace norva {
namespace {

// Keeps what the controller reports: `shown` grows with each call, so last() is the latest
// selection, while the other fields hold just the latest value.
class FakeSystem2Window : public QObject, public ISystem2Window {
public:
    void ShowObjectRegisters(TminimalBaseObject* object) override { shown << object; }
    void SetShowDevOnFloorEnabled(bool on) override { floorEnabled = on; }
    void SetLoopButtonVisible(int number, bool visible) override { buttons[number] = visible; }
    void SetChosenLoopCaption(const QString& caption) override { chosen = caption; }
    QList<TminimalBaseObject*> shown;
    bool floorEnabled = false;
    // Keyed by loop number; value() also answers false for a number never set.
    QMap<int, bool> buttons;
    QString chosen;
};

// The demo's loop 1 with devices added up to address `last`.
class PageControlTest : public test::TDemoInstallationTest {
protected:
    void SetUp() override
    {
        Start();
        Load();
        MakeHost(1326, 1200);
        controller = std::make_unique<Tsystem2ShAuWidgetsController>(host.get(), 5, 1200, &window);
    }
    void TearDown() override
    {
        // The controller goes first, while the host it was built on still exists; the base
        // TearDown then resets the host and shuts the back end down.
        controller.reset();
        test::TDemoInstallationTest::TearDown();
    }
    void AddDevices(int last)
    {
        // Continues after the present count, which relies on addresses running from 1 without
        // holes: with the demo's 4 devices, a `last` of 25 adds addresses 5 to 25, and a `last` of
        // 4 or less adds none.
        for (int a = Loop(0)->DeviceCount() + 1; a <= last; ++a)
            Loop(0)->AddDevice(QString::number(100 + a), 1, a, 0, 1, 1);
    }
    void BuildLoop1()
    {
        controller->AddShleyfPage(QStringLiteral("1"), Loop(0));
        for (int i = 0; i < Loop(0)->DeviceCount(); ++i)
            controller->AddDevice(QStringLiteral("1"), Loop(0)->GetDevice(i)->Address, Loop(0)->GetDevice(i));
    }

    FakeSystem2Window window;
    std::unique_ptr<Tsystem2ShAuWidgetsController> controller;
};

TEST_F(PageControlTest, TwentyFiveTilesAPageAndTheTwentySixthOpensPage25)
{
    EXPECT_EQ(controller->Gap(), 6);
    EXPECT_EQ(controller->Rows(), 5);
    AddDevices(25);
    BuildLoop1();
    System2WidgetPageControl* pages = controller->FindLoopPage(QStringLiteral("1"));
    ASSERT_NE(pages, nullptr);
    // The loop tile and 25 devices make 26, one more than the 5 x 5 cells of a page.
    EXPECT_EQ(pages->TileCount(), 26);
    ASSERT_EQ(pages->PageCount(), 2);
    EXPECT_EQ(pages->Page(0)->Caption(), QStringLiteral("1"));
    EXPECT_EQ(pages->Page(1)->Caption(), QStringLiteral("25"));
    EXPECT_EQ(pages->tabText(1), QStringLiteral("25"));
    EXPECT_EQ(pages->Page(0)->Tiles().size(), 25);
    EXPECT_EQ(pages->Page(1)->Tiles().size(), 1);
    // Cells repeat every 236 px, a 230 px tile and the gap of 6. Index 6 is column 1 of row 1, so
    // both coordinates are 6 + 236 = 242; index 25 starts the second page at the gap.
    EXPECT_EQ(pages->Tiles()[6]->pos(), QPoint(242, 242));
    EXPECT_EQ(pages->Tiles()[25]->pos(), QPoint(6, 6));
    EXPECT_TRUE(window.buttons.value(1));
}

TEST_F(PageControlTest, TilesShowTypeNameAndStateColourAndFollowTheDevice)
{
    BuildLoop1();
    const QList<TsysTestAuWidget*> tiles = controller->FindLoopPage(QStringLiteral("1"))->Tiles();
    ASSERT_EQ(tiles.size(), 5);
    EXPECT_EQ(tiles[0]->Caption(), QStringLiteral("Шлейф 1"));
    EXPECT_EQ(tiles[0]->Object(), Loop(0));
    for (int i = 1; i <= 4; ++i) {
        // Tile 0 belongs to the loop, so device i - 1 sits at tile i.
        TADevice* device = Loop(0)->GetDevice(i - 1);
        EXPECT_EQ(tiles[i]->Caption(), QString::number(device->Address));
        EXPECT_EQ(tiles[i]->BottomLabel()->text(), device->TypeName);
        EXPECT_EQ(tiles[i]->Color(), device->Color());
        EXPECT_EQ(device->SysTestTile(), tiles[i]);
    }
    TADevice* ip1 = Loop(0)->GetDevice(0);
    ip1->SetOnline(true);
    EXPECT_EQ(tiles[1]->Color(), ip1->Color());
    // Without this the comparison above could pass with a device that never left the offline
    // colour.
    EXPECT_NE(ip1->Color(), TADevice::kOfflineColor);
}

TEST_F(PageControlTest, ALoopCaptionEndsTwoSizesBelowTheLargestThatFits)
{
    controller->AddShleyfPage(QStringLiteral("12"), Loop(0));
    TsysTestAuWidget* tile = controller->FindLoopPage(QStringLiteral("12"))->Tiles().first();
    // Finds the expected size independently, stepping down from 76 until the text fits the tile's
    // 230 px. Were 40 the largest that fits, the tile would have to report 38.
    int largest = 76;
    while (largest > 1 && QFontMetrics(FontOfPoints(largest)).horizontalAdvance(QStringLiteral("Шлейф 12")) > 230)
        --largest;
    // Proves that the width set the limit and not the starting size.
    ASSERT_LT(largest, 76);
    EXPECT_EQ(tile->CaptionFontSize(), largest - 2);
}

TEST_F(PageControlTest, ARepeatedCaptionOnAPageIsRefused)
{
    BuildLoop1();
    System2WidgetPageControl* pages = controller->FindLoopPage(QStringLiteral("1"));
    TShWidgetTabSheet* page = pages->Page(0);
    // Refusal goes by caption, not by object: "2" and "3" are already on the page, so neither the
    // page nor the page control may add a tile, and the count stays at 5.
    EXPECT_EQ(page->AddTile(QStringLiteral("2"), Loop(0)->GetDevice(0)), nullptr);
    pages->AddDeviceTile(QStringLiteral("3"), Loop(0)->GetDevice(0));
    EXPECT_EQ(pages->TileCount(), 5);
    EXPECT_EQ(page->Tiles().size(), 5);
}

TEST_F(PageControlTest, ATapSelectsTheObjectAndMovesTheRaisedBevel)
{
    BuildLoop1();
    const QList<TsysTestAuWidget*> tiles = controller->FindLoopPage(QStringLiteral("1"))->Tiles();
    tiles[2]->Click();
    EXPECT_EQ(window.shown.last(), Loop(0)->GetDevice(1));
    EXPECT_TRUE(window.floorEnabled);
    EXPECT_TRUE(tiles[2]->Raised());
    EXPECT_EQ(SelectedSysTestTile(), tiles[2]);
    tiles[0]->Click();
    EXPECT_EQ(window.shown.last(), Loop(0));
    EXPECT_FALSE(window.floorEnabled);
    EXPECT_TRUE(tiles[0]->Raised());
    EXPECT_FALSE(tiles[2]->Raised());
    EXPECT_EQ(SelectedSysTestTile(), tiles[0]);
}

TEST_F(PageControlTest, RemoveLoopTilesKeepsTheLoopTileAndThePageAndTheNextDeviceFollowsIt)
{
    AddDevices(30);
    BuildLoop1();
    System2WidgetPageControl* pages = controller->FindLoopPage(QStringLiteral("1"));
    ASSERT_EQ(pages->PageCount(), 2);
    // Selects a tile that is about to be removed, so the selection must become null instead of
    // pointing to a deleted tile.
    pages->Tiles()[3]->Click();
    controller->RemoveLoopTiles(QStringLiteral("1"));
    EXPECT_EQ(SelectedSysTestTile(), nullptr);
    EXPECT_EQ(pages->TileCount(), 1);
    EXPECT_EQ(pages->PageCount(), 1);
    EXPECT_EQ(pages->count(), 1);
    EXPECT_EQ(Loop(0)->GetDevice(0)->SysTestTile(), nullptr);
    EXPECT_EQ(Loop(0)->SysTestTile(), pages->Tiles()[0]);

    // The place follows the number of tiles left, not the address: device 7 takes the second cell,
    // at 6 + 236 = 242.
    controller->AddDevice(QStringLiteral("1"), 7, Loop(0)->GetDevice(6));
    ASSERT_EQ(pages->TileCount(), 2);
    EXPECT_EQ(pages->Tiles()[1]->pos(), QPoint(242, 6));
    EXPECT_EQ(pages->Page(0)->Tiles().size(), 2);
}

TEST_F(PageControlTest, ShowFirstLoopPassesOverEmptyPagesAndFreeAllLeavesNothingToShow)
{
    // Page 2 comes first but gets no devices, so its loop tile alone does not make it count as
    // filled.
    controller->AddShleyfPage(QStringLiteral("2"), Loop(1));
    BuildLoop1();
    EXPECT_EQ(controller->ShowFirstLoop(), controller->FindLoopPage(QStringLiteral("1")));
    EXPECT_EQ(window.chosen, QStringLiteral("1"));
    controller->ShowLoop(QStringLiteral("2"));
    EXPECT_TRUE(controller->FindLoopPage(QStringLiteral("2"))->isVisibleTo(host.get()));
    EXPECT_FALSE(controller->FindLoopPage(QStringLiteral("1"))->isVisibleTo(host.get()));
    controller->FindLoopPage(QStringLiteral("2"))->Tiles()[0]->Click();

    controller->FreeAll();
    EXPECT_EQ(controller->PageControlCount(), 0);
    EXPECT_EQ(controller->Current(), nullptr);
    EXPECT_EQ(SelectedSysTestTile(), nullptr);
    EXPECT_FALSE(window.buttons.value(1));
    EXPECT_FALSE(window.buttons.value(2));
    EXPECT_EQ(Loop(0)->SysTestTile(), nullptr);
    // With no pages left, both calls must pass quietly, and AddDevice must not create a page by
    // itself.
    controller->ShowLoop(QStringLiteral("1"));
    controller->AddDevice(QStringLiteral("1"), 1, Loop(0)->GetDevice(0));
    EXPECT_EQ(controller->ShowFirstLoop(), nullptr);
}

}  // namespace
}  // namespace norva
