/*
 * Checks a single message tile: what a tap opens, when a press counts as a drag, how captions are
 * fitted, which fields make two messages equal, and how colours show. Tiles are built on the
 * canvas of a plain square-tile panel, with a recorder for the windows they open and a clock that
 * stands still. The selected tile is kept in a shared variable outside the fixture, so it is reset
 * before each test. Colour checks work on grabbed images, not on stored properties.
 */
#include "tiles/msg_widget.h"

#include "tiles/caption_label.h"
#include "tiles/tile_fixture.h"
#include "tiles/tile_font.h"
#include "tiles/widget_panel.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QLabel>

#include <memory>
#include <optional>

namespace norva {
namespace {

using test::TTileTest;

// Notes each window by a short name instead of opening it, so one list shows both which windows
// were asked for and how often.
class TRecordingWindows : public IMsgTileWindows {
public:
    void ShowSystemTest() override { opened << QStringLiteral("system test"); }
    void ShowDisabling() override { opened << QStringLiteral("disabling"); }
    void ShowBlocking() override { opened << QStringLiteral("blocking"); }
    void ShowDetails() override { opened << QStringLiteral("details"); }
    QStringList opened;
};

class TMsgFixedClock : public IClock {
public:
    std::chrono::steady_clock::time_point Now() const override { return now; }
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
};

// Message tiles of 214 pixels and 17-point captions in a square-tile panel, as
// the main screen's message panel makes them.
class MsgWidgetTest : public TTileTest {
protected:
    void SetUp() override
    {
        MakeHost(1100, 400);
        panel = std::make_unique<TWidgetPanel>(host.get(), QRect(0, 0, 1100, 400), 214, 17);
        panel->SetGap(1);
        // Shared between tests; a selection left by an earlier one would make the checks below
        // meaningless.
        SelectedMsgWidget = nullptr;
    }

    tMsgWidget* Make(const TAliase& params, const QString& top = QStringLiteral("Пожар, адрес 1"),
                     const QString& bottom = QStringLiteral("ИП-1"), TColor color = 0x0000FF)
    {
        QByteArray png = IconPng();
        QBuffer picture(&png);
        picture.open(QIODevice::ReadOnly);
        // The canvas is the parent and frees the tile if the test does not. The event class is 4
        // for tiles made here, which the matching test relies on.
        auto* tile = new tMsgWidget(QStringLiteral("$Строка1=ПОЖАР;"), top, bottom, &picture, color, 0xFFFFFF,
                                    panel->Canvas(), 1, 1, 214, 17, params, 4, {&windows, &clock});
        tile->SetDragPanel(panel.get());
        // Qt leaves a child hidden when it is added to a parent that is already visible, so it has
        // to be shown explicitly.
        tile->show();
        return tile;
    }

    // Builds the parameters for zone 3 and loop 1. With nullopt the "callv" key is left out
    // altogether, which differs from storing an empty text; both forms are tested.
    static TAliase Params(std::optional<QString> callv)
    {
        TAliase params;
        params.SetValue(QStringLiteral("zonenum"), QStringLiteral("3"));
        params.SetValue(QStringLiteral("plumecontroller"), QStringLiteral("1"));
        if (callv)
            params.SetValue(QStringLiteral("callv"), *callv);
        return params;
    }

    // Tiles keep pointers to the recorder and the clock, so both are declared before the panel and
    // outlive its canvas.
    TRecordingWindows windows;
    TMsgFixedClock clock;
    std::unique_ptr<TWidgetPanel> panel;
};

TEST_F(MsgWidgetTest, CallvChoosesWhatATapOnAnyPartOpens)
{
    struct Case {
        std::optional<QString> callv;
        QString opens;  // empty: nothing
    };
    // A missing and an empty value both open the details. "None" and an unknown value such as
    // "Other" open nothing; there is no fallback to the details.
    const Case cases[] = {
        {std::nullopt, QStringLiteral("details")},
        {QString(), QStringLiteral("details")},
        {QStringLiteral("SeeAdrUst"), QStringLiteral("system test")},
        {QStringLiteral("None"), QString()},
        {QStringLiteral("DisabledScreen"), QStringLiteral("disabling")},
        {QStringLiteral("BlockedScreen"), QStringLiteral("blocking")},
        {QStringLiteral("Other"), QString()},
    };
    for (const Case& c : cases) {
        const QString name = c.callv ? QStringLiteral("'%1'").arg(*c.callv) : QStringLiteral("absent");
        windows.opened.clear();
        SelectedMsgWidget = nullptr;
        tMsgWidget* tile = Make(Params(c.callv));
        // The picture and the two captions are child widgets that would receive the tap
        // themselves. Each must pass it on, so four taps are expected to open the same window four
        // times.
        QWidget* parts[] = {tile->WhitePicture(), tile->TopLabel(), tile->BottomLabel(), tile};
        for (QWidget* part : parts) {
            // The tile itself is tapped near its left edge at half height, where its background
            // shows; the parts are tapped in their middle.
            const QPoint at = part == tile ? QPoint(3, 107) : QPoint(part->width() / 2, part->height() / 2);
            test::Tap(part, at);
        }
        const QStringList expected = c.opens.isEmpty() ? QStringList() : QStringList(4, c.opens);
        EXPECT_EQ(windows.opened, expected) << qPrintable(name);
        // Selection goes with the details window alone; the other windows leave it null.
        EXPECT_EQ(SelectedMsgWidget.data(), c.opens == u"details" ? tile : nullptr) << qPrintable(name);
        delete tile;
    }
}

TEST_F(MsgWidgetTest, ADragBeyondThreePixelsOpensNothingAndAWobbleOpens)
{
    tMsgWidget* tile = Make(Params(std::nullopt));
    test::Press(tile, {100, 100});
    // A move of 4 pixels along one axis is a drag, and the release then opens nothing.
    test::MoveTo(tile, {104, 100});
    test::Release(tile, {104, 100});
    EXPECT_TRUE(windows.opened.isEmpty());
    EXPECT_FALSE(tile->Dragged()) << "the release clears the mark";

    test::Press(tile->TopLabel(), {20, 5});
    // A move of 3 pixels on both axes is about 4.2 in a straight line yet still counts as a tap,
    // so the limit applies to each axis separately.
    test::MoveTo(tile->TopLabel(), {23, 8});
    test::Release(tile->TopLabel(), {23, 8});
    EXPECT_EQ(windows.opened, QStringList{QStringLiteral("details")});
}

// A text whose width in the 17-point caption font lies within [from, to) tile widths.
QString TextOfWidthBetween(double from, double to)
{
    // Letters are added until the width reaches the lower bound. If the last letter overshoots the
    // upper bound the result is empty, which the caller asserts against, so an unsuitable font
    // shows up as a failed precondition.
    const QFontMetrics metrics(FontOfPoints(17));
    QString text;
    while (metrics.horizontalAdvance(text) < from * 214)
        text += u'Ш';
    return metrics.horizontalAdvance(text) < to * 214 ? text : QString();
}

TEST_F(MsgWidgetTest, TooWideCaptionsShrinkByTheirWidthInTiles)
{
    EXPECT_EQ(FontHeightOfPoints(17), -23);
    struct Case {
        double from, to;  // caption width in tile widths
        int height;       // font height after fitting; 0 the default font
    };
    // The results agree with taking 23, divided by the whole number of tile widths, off the height
    // of 23: one width takes 23 and leaves 0, two take 11 and leave 12, ten take 2 and leave 21. A
    // wider caption can thus end up with a larger font than a narrower one.
    const Case cases[] = {{1.5, 2.0, 0}, {2.5, 3.0, -12}, {10.0, 11.0, -21}};
    for (const Case& c : cases) {
        const QString text = TextOfWidthBetween(c.from, c.to);
        ASSERT_FALSE(text.isEmpty()) << c.from;
        EXPECT_EQ(ShrunkFontHeight(-23, QFontMetrics(FontOfPoints(17)).horizontalAdvance(text), 214), c.height);
        tMsgWidget* tile = Make(Params(std::nullopt), text, QStringLiteral("ИП-1"));
        // At most the shrunk font: smaller still where the wrapped lines would
        // reach the picture.
        const QFont expected = FontOfHeight(c.height);
        const QLabel* top = tile->TopLabel();
        // The rectangle is 10000 high so that the wrapped text is measured without a height limit.
        // The exact font is compared just when that text fits the label; otherwise a smaller font
        // is allowed.
        if (QFontMetrics(expected).boundingRect(QRect(0, 0, top->width(), 10000), Qt::TextWordWrap, text).height() <=
            top->height()) {
            EXPECT_EQ(top->font(), expected) << c.from;
        }
        EXPECT_LE(QFontMetrics(top->font()).height(), QFontMetrics(expected).height()) << c.from;
        EXPECT_EQ(tile->BottomLabel()->font(), FontOfPoints(17)) << "a short caption keeps its size";
        // Wrapped, the caption stays inside the tile and above the picture.
        EXPECT_LE(top->geometry().right(), tile->width() - 1);
        // Overlap with the picture is tested on the widgets' rectangles, so it holds whatever the
        // letters look like.
        EXPECT_FALSE(top->geometry().intersects(tile->WhitePicture()->geometry())) << c.from;
        delete tile;
    }
}

// The main screen's fire tile: 259 pixels, white captions on red, a white
// picture square. Where a caption's text is drawn (found by drawing it in a
// probe colour), the tile as shown differs from what lies under the text.
TEST_F(MsgWidgetTest, EveryCaptionPixelDiffersFromTheBackgroundUnderIt)
{
    const struct {
        const char* name;
        QString top, bottom;
    } cases[] = {
        {"demo fire", QStringLiteral("Пожар, адрес 1, контроллер 1, канал 0"), QStringLiteral("ИП-1 склад у ворот")},
        {"long captions", QStringLiteral("Пожар в помещении насосной станции второго корпуса, этаж 3"),
         QStringLiteral("ИП-12 дымовой извещатель склада готовой продукции у восточных ворот")},
        {"short captions", QStringLiteral("Пожар"), QStringLiteral("ИП-1")},
    };
    // A plain white picture is the hardest ground for white captions: a letter drawn over it would
    // vanish.
    QImage white(64, 64, QImage::Format_ARGB32);
    white.fill(Qt::white);
    QByteArray png;
    QBuffer writer(&png);
    writer.open(QIODevice::WriteOnly);
    white.save(&writer, "PNG");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QBuffer picture(&png);
        picture.open(QIODevice::ReadOnly);
        // Owned by the test although the canvas is its parent. Deleting a child removes it from
        // its parent, so it is not freed twice.
        auto tile = std::make_unique<tMsgWidget>(QStringLiteral("$Строка1=ПОЖАР;"), c.top, c.bottom, &picture, 0x0000FF,
                                                 0xFFFFFF, panel->Canvas(), 1, 1, 259, 17, Params(std::nullopt), 4,
                                                 TMsgTileServices{&windows, &clock});
        tile->show();
        const QString name = QStringLiteral("msg_tile_caption_%1").arg(QString::fromLatin1(c.name).replace(u' ', u'_'));
        // Three images are taken in a fixed order: the tile as displayed, the tile with green
        // text, and the tile without captions. The first must come before the text colour is
        // changed and the labels are hidden.
        const QImage shown = test::Grab(tile.get(), name);
        // Green occurs neither in the red background nor in the white picture, so letters stand
        // out even where white ones would not.
        tile->SetTextColor(0x00FF00);
        const QImage probe = tile->grab().toImage();
        tile->TopLabel()->hide();
        tile->BottomLabel()->hide();
        const QImage under = tile->grab().toImage();
        ASSERT_EQ(shown.size(), under.size());
        int textPixels = 0;
        int lost = 0;
        for (int y = 0; y < under.height(); ++y)
            for (int x = 0; x < under.width(); ++x) {
                // Equal pixels mean that no text is drawn at this point. Where white text lies on
                // white, the probe is green and differs, while the displayed pixel equals the one
                // beneath and is counted as lost.
                if (probe.pixel(x, y) == under.pixel(x, y))
                    continue;
                ++textPixels;
                if (shown.pixel(x, y) == under.pixel(x, y))
                    ++lost;
            }
        // Keeps the check from passing when no caption was drawn at all.
        EXPECT_GT(textPixels, 0);
        EXPECT_EQ(lost, 0) << "caption pixels drawn in the colour under them, of " << textPixels;
    }
}

TEST_F(MsgWidgetTest, MatchesIgnoresTheZoneAndTheParameters)
{
    tMsgWidget* a = Make(Params(std::nullopt));
    // Differs from the first tile in both zone and "callv", while the texts and the class are the
    // same.
    TAliase other = Params(QStringLiteral("None"));
    other.SetValue(QStringLiteral("zonenum"), QStringLiteral("9"));
    tMsgWidget* b = Make(other);
    EXPECT_EQ(a->ZoneText, QStringLiteral("3"));
    EXPECT_EQ(b->ZoneText, QStringLiteral("9"));
    EXPECT_EQ(a->LoopNumberText(), QStringLiteral("1"));
    EXPECT_TRUE(a->Matches(b->MessageText(), b->GetTopCaption(), b->GetBottomCaption(), b->EventClass()));
    EXPECT_FALSE(a->Matches(b->MessageText(), b->GetTopCaption(), b->GetBottomCaption(), 5));
    EXPECT_FALSE(a->Matches(b->MessageText(), QStringLiteral("пожар, адрес 1"), b->GetBottomCaption(), 4))
        << "case counts";
    // Matching reads the caption the tile has now, not the one it was created with, so tile b
    // answers to its new text while tile a no longer does.
    b->SetBottomCaption(QStringLiteral("ИП-2"));
    EXPECT_FALSE(a->Matches(b->MessageText(), b->GetTopCaption(), QStringLiteral("ИП-2"), 4));
    EXPECT_TRUE(b->Matches(b->MessageText(), b->GetTopCaption(), QStringLiteral("ИП-2"), 4)) << "current caption";
}

TEST_F(MsgWidgetTest, ArrivalComesFromTheClockAndColourLeavesThePictureShown)
{
    tMsgWidget* tile = Make(Params(std::nullopt), QStringLiteral("1"), QStringLiteral("2"), 0x00FFFF);
    EXPECT_EQ(tile->ArrivalTime(), clock.now);
    // Yellow gives black text; a message tile has one picture and keeps showing it.
    EXPECT_EQ(tile->GetColor(), 0x00FFFFu);
    // Asks whether the picture would show if the tile did, so the result does not depend on the
    // windows around it.
    EXPECT_TRUE(tile->WhitePicture()->isVisibleTo(tile));
    tile->SetWidgetColor(0x0000FF);
    // The text colour was not set here; it follows from the new background, white on red.
    EXPECT_EQ(tile->GetTextColor(), 0xFFFFFFu);
    const QImage image = test::Grab(tile, QStringLiteral("msg_tile_red"));
    EXPECT_EQ(test::PixelAt(image, {4, 107}).rgb(), QColor(Qt::red).rgb());
    // The middle of the test icon is near-white, 250 in each channel, so this pixel proves that
    // the picture is drawn and not inverted.
    EXPECT_EQ(test::PixelAt(image, {107, 107}).rgb(), QColor(250, 250, 250).rgb());
}

TEST_F(MsgWidgetTest, SelectedTileIsNullOnceTheTileIsFreed)
{
    tMsgWidget* tile = Make(Params(std::nullopt));
    test::Tap(tile, {100, 100});
    // The variable watches the tile without owning it: deleting the tile clears it, so no later
    // reader gets a dangling pointer.
    ASSERT_EQ(SelectedMsgWidget.data(), tile);
    delete tile;
    EXPECT_TRUE(SelectedMsgWidget.isNull());
}

}  // namespace
}  // namespace norva
