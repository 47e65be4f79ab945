/*
 * Checks a square tile on a 600 by 600 host: its geometry, the caption colour that goes with a
 * background, captions that scroll or shrink, and the message shown on a tap. Square builds the
 * tile with an icon, and the expectations then read the tile's labels, offsets and font sizes.
 * Scrolling and shrinking are driven by calling FitCaptions by hand, so each step can be counted.
 * TextOfWidth finds strings of an exact pixel width for the limit between fitting and too wide.
 */
#include "tiles/widget.h"

#include "core/forms_services.h"
#include "tiles/caption_label.h"
#include "tiles/tile_fixture.h"
#include "tiles/tile_font.h"

#include <QBuffer>
#include <QFontMetrics>
#include <QLabel>

namespace norva {
namespace {

using test::TTileTest;

class WidgetTest : public TTileTest {
protected:
    void SetUp() override { MakeHost(600, 600); }

    Twidget* Square(int size, TColor color, const QString& top = QStringLiteral("12"),
                    const QString& bottom = QStringLiteral("Норма"))
    {
        // The buffer and its bytes are locals, so the tile has to take what it needs from the
        // picture before CreateSquare returns.
        QByteArray png = IconPng();
        QBuffer picture(&png);
        picture.open(QIODevice::ReadOnly);
        picture.seek(png.size());  // the tile rewinds it
        return Twidget::CreateSquare(top, bottom, &picture, color, 0xFFFFFF, host.get(), 10, 20, size);
    }
};

TEST_F(WidgetTest, SizesFollowTheWidth)
{
    struct Case {
        int size;
        int points;
        int margin;
        QRect picture;
    };
    // The picture starts at a quarter of the width and spans half of it, both rounded down: for
    // 214 that is 53 and 107, for 70 it is 17 and 35.
    const Case cases[] = {{70, 5, 2, QRect(17, 17, 35, 35)}, {214, 17, 8, QRect(53, 53, 107, 107)}};
    for (const Case& c : cases) {
        Twidget* tile = c.size == 70
                            ? Twidget::Create(QStringLiteral("1"), QStringLiteral("2"), nullptr, 0, 0, host.get(), 0, 0)
                            : Square(c.size, 0xFF0000);
        EXPECT_EQ(tile->size(), QSize(c.size, c.size));
        EXPECT_EQ(tile->TopFontPoints(), c.points);
        EXPECT_EQ(tile->BottomFontPoints(), c.points);
        EXPECT_EQ(tile->WhitePicture()->geometry(), c.picture);
        const QRect inner = tile->contentsRect();
        EXPECT_EQ(tile->TopLabel()->y() - inner.top(), c.margin);
        EXPECT_EQ(inner.bottom() - tile->BottomLabel()->geometry().bottom(), c.margin);
    }
}

TEST_F(WidgetTest, CaptionColourAndPictureFollowTheBackground)
{
    struct Case {
        TColor color;
        QColor text;
        const char* name;
    };
    // TColor keeps red in the low byte and blue in the high one, so 0xFF0000 is blue and 0x00FFFF
    // is yellow.
    const Case cases[] = {{0xFF0000, Qt::white, "tile_blue"}, {0x00FFFF, Qt::black, "tile_yellow"}};
    for (const Case& c : cases) {
        Twidget* tile = Square(214, c.color, QStringLiteral("88"), QStringLiteral("ШШШ"));
        tile->SetWidgetColor(c.color);
        EXPECT_EQ(tile->GetColor(), c.color);
        EXPECT_EQ(tile->GetTextColor(), c.text == Qt::white ? 0xFFFFFFu : 0u);
        // Plain icon tiles have no picture for black text: theirs is hidden then.
        EXPECT_EQ(tile->WhitePicture()->isVisibleTo(tile), c.text == Qt::white) << c.name;
        const QImage image = test::Grab(tile, QString::fromLatin1(c.name));
        EXPECT_TRUE(test::AnyPixelIs(image, tile->TopLabel()->geometry(), c.text)) << c.name;
        EXPECT_TRUE(test::AnyPixelIs(image, tile->BottomLabel()->geometry(), c.text)) << c.name;
        // Background where nothing is drawn: a corner inside the frame.
        EXPECT_EQ(test::PixelAt(image, {3, 100}).rgb(), QColor(c.color & 0xFF, (c.color >> 8) & 0xFF, c.color >> 16).rgb());
        if (c.text == Qt::white) {  // the icon's opaque middle shows through
            EXPECT_EQ(test::PixelAt(image, {107, 107}).rgb(), QColor(250, 250, 250).rgb());
        }
        delete tile;
    }
}

// A text whose width in the 17-point caption font is exactly `target`:
// wide letters first, then narrow ones to make up the rest.
QString TextOfWidth(int target)
{
    const QFontMetrics metrics(FontOfPoints(17));
    const QString pieces = QStringLiteral("WMmwNOHabcdefghknopqrsuvxyz.,:;!|i1lt");
    // Tries up to eleven W's followed by each pair of letters from pieces. The whole string is
    // measured because kerning can make it differ from the sum of its letters. An empty result
    // means that nothing matched, so callers must check for it.
    for (int n = 0; n < 12; ++n) {
        const QString base(n, u'W');
        if (metrics.horizontalAdvance(base) > target)
            break;
        for (QChar a : pieces)
            for (QChar b : pieces) {
                const QString text = base + a + b;
                if (metrics.horizontalAdvance(text) == target)
                    return text;
            }
    }
    return {};
}

TEST_F(WidgetTest, ACaptionAsWideAsTheTileFitsAndOnePixelMoreIsTooWide)
{
    // A new 214 tile starts at 17 points, the size TextOfWidth measures in, so these two widths
    // sit on either side of the limit.
    const QString exact = TextOfWidth(214);
    const QString wider = TextOfWidth(215);
    ASSERT_FALSE(exact.isEmpty());
    ASSERT_FALSE(wider.isEmpty());
    Twidget* fits = Square(214, 0xFF0000, exact, exact);
    EXPECT_FALSE(fits->TopTooWide());
    EXPECT_FALSE(fits->BottomTooWide());
    Twidget* over = Square(214, 0xFF0000, wider, QStringLiteral("1"));
    EXPECT_TRUE(over->TopTooWide());
    EXPECT_FALSE(over->BottomTooWide());
}

TEST_F(WidgetTest, TooWideCaptionsScrollByOneAndTenAndRestart)
{
    const QString longText = QStringLiteral("Пожар в помещении насосной станции");
    Twidget* tile = Square(214, 0xFF0000, longText, longText);
    ASSERT_TRUE(tile->TopTooWide());
    ASSERT_TRUE(tile->BottomTooWide());
    const int topStart = tile->TopScrollOffset();
    const int bottomStart = tile->BottomScrollOffset();
    EXPECT_EQ(topStart, tile->TopLabel()->width());
    tile->FitCaptions();
    EXPECT_EQ(tile->TopScrollOffset(), topStart - 1);
    EXPECT_EQ(tile->BottomScrollOffset(), bottomStart - 10);
    const int textWidth = tile->BottomLabel()->TextWidth();
    int previous = tile->BottomScrollOffset();
    // The offset falls on each call, so the first rise marks the restart, and previous then holds
    // the last offset before it. The cap of 1000 ends the loop if no restart comes.
    for (int step = 0; step < 1000 && tile->BottomScrollOffset() <= previous; ++step) {
        previous = tile->BottomScrollOffset();
        tile->FitCaptions();
    }
    // It restarts on the step that would reach minus the text width.
    EXPECT_GT(previous, -textWidth);
    // With a text 300 pixels wide, -290 would be the last offset, because the next step gives
    // -300.
    EXPECT_LE(previous - 10, -textWidth);
    EXPECT_EQ(tile->BottomScrollOffset(), tile->BottomLabel()->width() - tile->contentsMargins().left());
}

TEST_F(WidgetTest, ShortCaptionsShrinkToTheSmallerSize)
{
    Twidget* tile = Square(214, 0xFF0000, QStringLiteral("1"), QStringLiteral("Неисправность"));
    tile->FitCaptions();
    // round(0.1 * 214) = 21 points for a short text; the long one shrinks below 0.552 of the width.
    const int points = tile->BottomFontPoints();
    // Alone, the top caption would get 21 points; both captions share the smaller size.
    EXPECT_EQ(tile->TopFontPoints(), points);
    EXPECT_LT(points, 21);
    // 0.552 * 214 is 118.128, so the text takes at most 118 pixels at the chosen size and at least
    // 119 at one point more: it is the largest size that fits.
    EXPECT_LE(QFontMetrics(FontOfPoints(points)).horizontalAdvance(QStringLiteral("Неисправность")), 214 * 0.552);
    EXPECT_GT(QFontMetrics(FontOfPoints(points + 1)).horizontalAdvance(QStringLiteral("Неисправность")), 214 * 0.552);
}

class TRecordingDialogs : public IOperatorDialogs {
public:
    void ShowInfo(const QString& text) override { shown << text; }
    void AskYesNo(const QString&, const QString&, std::function<void(bool)> done) override { done(false); }
    QStringList shown;
};

TEST_F(WidgetTest, ATapShowsTheBottomCaption)
{
    TRecordingDialogs dialogs;
    Twidget* tile = Square(214, 0xFF0000);
    tile->show();
    tile->SetDialogs(&dialogs);
    // This replaces the caption given by Square, so the taps must show the current text, not the
    // one from creation.
    tile->SetBottomCaption(QStringLiteral("Откл."));
    test::Tap(tile->BottomLabel(), {5, 5});
    test::Tap(tile, {3, 100});
    EXPECT_EQ(dialogs.shown, (QStringList{"Откл.", "Откл."}));
}

}  // namespace
}  // namespace norva
