/*
 * Checks a scrolling panel of equal tiles: where the grid puts them, what deleting does to the
 * rest, how a finger drag scrolls, and how captions are fitted in steps. The grid tests compare
 * positions computed from a 214 px tile and a gap of 1. The drag tests send presses and moves to a
 * tile or to the bare viewport and read the scroll bar. The fitting tests have to run the event
 * loop, because a pass goes on after FitAllCaptions returns.
 */
#include "tiles/widget_panel.h"

#include "tiles/widget.h"
#include "tiles/tile_fixture.h"
#include "support/wait.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

namespace norva {
namespace {

using test::TTileTest;

class WidgetPanelTest : public TTileTest {
protected:
    // Square tiles of 214 with gap 1 on a box 1100 wide, as the loop screen has them.
    void MakeSquarePanel(int tiles, int boxWidth = 1100)
    {
        MakeHost(boxWidth, 600);
        panel = std::make_unique<TWidgetPanel>(host.get(), QRect(0, 0, boxWidth, 600), 214, 17);
        panel->SetGap(1);
        for (int i = 0; i < tiles; ++i)
            panel->AddTile(QString::number(i), QStringLiteral("Норма"), nullptr, 0x008000, 0xFFFFFF);
    }

    // Belongs to the derived fixture, so it is destroyed before the base's host, on which it was
    // built.
    std::unique_ptr<TWidgetPanel> panel;
};

TEST_F(WidgetPanelTest, GridTakesItsCellFromTheFirstTile)
{
    MakeSquarePanel(8);
    EXPECT_EQ(panel->TileWidth(), 214);
    EXPECT_EQ(panel->TilePosition(7), QPoint(431, 216));  // five columns of 215
    EXPECT_EQ(panel->Tile(7)->pos(), QPoint(431, 216));
    EXPECT_EQ(panel->Tile(4)->pos(), QPoint(4 * 215 + 1, 1));
    // The ninth cell: eight tiles fill row 0 and three cells of row 1, so the next is column 3 at
    // 3 * 215 + 1 = 646.
    EXPECT_EQ(panel->NextTilePosition(), QPoint(3 * 215 + 1, 216));
}

TEST_F(WidgetPanelTest, EmptyPanelAnswersTheGapAndDoesNothing)
{
    MakeSquarePanel(0);
    EXPECT_EQ(panel->Count(), 0);
    EXPECT_EQ(panel->TileWidth(), 0);
    EXPECT_EQ(panel->TileHeight(), 0);
    EXPECT_EQ(panel->TileFontSize(), 0);
    // With no first tile to take a cell from, the answer is the gap in both directions.
    EXPECT_EQ(panel->NextTilePosition(), QPoint(1, 1));
    panel->Relayout();
    panel->Clear();
    EXPECT_EQ(panel->Count(), 0);
}

TEST_F(WidgetPanelTest, DeletingTheFirstOfTwoMovesTheOtherToTheFirstCell)
{
    MakeSquarePanel(2);
    // QPointer turns null once the widget is destroyed, so the check below shows that DeleteTile
    // deletes at once and does not leave it to the event loop.
    QPointer<QWidget> first = panel->Tile(0);
    QWidget* second = panel->Tile(1);
    panel->DeleteTile(0);
    EXPECT_TRUE(first.isNull());
    ASSERT_EQ(panel->Count(), 1);
    EXPECT_EQ(panel->Tile(0), second);
    EXPECT_EQ(second->pos(), QPoint(1, 1));
}

TEST_F(WidgetPanelTest, DeleteOutsideTheListChangesNothing)
{
    MakeSquarePanel(3);
    // The nearest indexes on either side of the valid range 0 to 2.
    for (int index : {-1, 3}) {
        panel->DeleteTile(index);
        EXPECT_EQ(panel->Count(), 3) << index;
    }
}

TEST_F(WidgetPanelTest, BoxNarrowerThanOneCellGivesOneColumn)
{
    // 200 div 215 gives no whole column, yet one is used, so tiles stack downwards: tile 2 is at 2
    // * 215 + 1 = 431.
    MakeSquarePanel(3, 200);
    EXPECT_EQ(panel->TilePosition(1), QPoint(1, 216));
    EXPECT_EQ(panel->TilePosition(2), QPoint(1, 431));
}

// A tile that scrolls its panel by finger, as message tiles do; counts its taps.
class TDragTile : public Twidget {
public:
    // The constructor is private, so a tile is made here, where it is also built and tied to the
    // panel it scrolls. It sits on the canvas but is not added through AddTile.
    static TDragTile* Make(TWidgetPanel& panel)
    {
        auto* tile = new TDragTile(panel.Canvas());
        tile->Build(nullptr, 0xFF0000, 0xFFFFFF, 0, 0, TFrameKind::Raised);
        tile->SetDragPanel(&panel);
        return tile;
    }
    int taps = 0;

protected:
    void Click() override { ++taps; }

private:
    explicit TDragTile(QWidget* host) : Twidget(host, QStringLiteral("1"), QStringLiteral("Пожар"), 214, 214) {}
};

class DragTest : public WidgetPanelTest {
protected:
    void SetUp() override
    {
        // Twenty tiles in five columns make four rows, about 861 px in a box 600 high, which
        // leaves room to scroll to 100.
        MakeSquarePanel(20);
        tile = TDragTile::Make(*panel);
        tile->move(panel->TilePosition(5));
        tile->show();
        panel->ScrollBox()->verticalScrollBar()->setValue(100);
        // A scroll bar clamps setValue to its range, so a canvas that is too short shows up here
        // and not as a wrong drag result later.
        ASSERT_EQ(ScrollValue(), 100) << panel->ScrollBox()->verticalScrollBar()->maximum() << " "
                                      << panel->Canvas()->height() << " " << panel->ScrollBox()->viewport()->height();
    }
    int ScrollValue() const { return panel->ScrollBox()->verticalScrollBar()->value(); }

    TDragTile* tile = nullptr;
};

TEST_F(DragTest, AMoveInsideTheDeadZoneNeitherScrollsNorMarks)
{
    test::Press(tile, {100, 100});
    test::MoveTo(tile, {103, 103});
    EXPECT_EQ(ScrollValue(), 100);
    EXPECT_FALSE(tile->Dragged());
    test::Release(tile, {103, 103});
    EXPECT_EQ(tile->taps, 1);  // a wobble is still a tap
}

TEST_F(DragTest, FourPixelsScrollAndMarkAndTheEndingTapOpensNothing)
{
    test::Press(tile, {100, 100});
    test::MoveTo(tile, {100, 104});
    // The content follows the finger: 4 px down takes the scroll value from 100 to 96.
    EXPECT_EQ(ScrollValue(), 96);
    EXPECT_TRUE(tile->Dragged());
    test::Release(tile, {100, 104});
    EXPECT_EQ(tile->taps, 0);
    EXPECT_FALSE(tile->Dragged());
    EXPECT_FALSE(panel->Dragging());
    // The drag mark must not outlive its release, or this plain tap would be swallowed too.
    test::Tap(tile, {100, 100});
    EXPECT_EQ(tile->taps, 1);
}

TEST_F(DragTest, ADragOnTheEmptyBoxFollowsTheFingerContinuously)
{
    QWidget* viewport = panel->ScrollBox()->viewport();
    panel->Clear();
    tile = nullptr;
    // With the tiles gone the canvas is stretched by hand to give a scroll range, and the value is
    // set again afterwards.
    panel->Canvas()->resize(1100, 3000);
    panel->ScrollBox()->verticalScrollBar()->setValue(100);
    test::Press(viewport, {500, 300});
    test::MoveTo(viewport, {500, 290});
    test::MoveTo(viewport, {500, 280});
    // Two moves of 10 px up add 20 in all. Adding each move's full distance from the press would
    // give 10 + 20 and end at 130.
    EXPECT_EQ(ScrollValue(), 120);
    test::Release(viewport, {500, 280});
    EXPECT_FALSE(panel->Dragging());
}

TEST_F(WidgetPanelTest, ClearingBetweenTwoFittingStepsStopsThePass)
{
    MakeSquarePanel(6);
    QList<int> fitted;
    QObject::connect(panel.get(), &TWidgetPanel::CaptionsFitted, [&](int index) {
        fitted << index;
        // The zero timer clears the panel from the event loop, after the step for tile 1 has
        // returned and before tile 2 is fitted. The pass must notice that its tiles are gone and
        // end.
        if (index == 1)
            QTimer::singleShot(0, panel.get(), [&] { panel->Clear(); });
    });
    panel->FitAllCaptions();
    ASSERT_TRUE(test::WaitUntil([&] { return !panel->FitPassRunning(); }));
    EXPECT_EQ(fitted, (QList<int>{0, 1}));
    EXPECT_EQ(panel->Count(), 0);
}

TEST_F(WidgetPanelTest, BusyFlagStopsThePassAndAFreePassVisitsEveryTileInOrder)
{
    MakeSquarePanel(4);
    QList<int> fitted;
    QObject::connect(panel.get(), &TWidgetPanel::CaptionsFitted, [&](int index) { fitted << index; });
    panel->FitAllCaptions();
    ASSERT_TRUE(test::WaitUntil([&] { return !panel->FitPassRunning(); }));
    EXPECT_EQ(fitted, (QList<int>{0, 1, 2, 3}));
    // Emptied so that the last check speaks for the second pass alone: with Busy set beforehand it
    // fits no tile, but must still stop running.
    fitted.clear();
    panel->Busy = true;
    panel->FitAllCaptions();
    ASSERT_TRUE(test::WaitUntil([&] { return !panel->FitPassRunning(); }));
    EXPECT_TRUE(fitted.isEmpty());
}

}  // namespace
}  // namespace norva
