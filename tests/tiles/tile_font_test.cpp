#include "tiles/tile_font.h"

#include "support/screen/screen_kit.h"
#include "tiles/zyv_speed_button.h"

#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>


namespace norva::test {
namespace {

// The long captions the screens size for Arial, in the panel's family. The
// test's own screen font is DejaVu Sans (wider), so each case switches the
// application font to the panel family as the program does at start.
class TileFontTest : public TScreenTest {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PanelFontInstalled()) << kPanelFontFamily
                                          << " is not installed (scripts/setup.sh installs fonts-liberation): "
                                             "the screens fall back to the default font and cut long captions";
        saved_ = QApplication::font();
        ASSERT_TRUE(UsePanelFont());
    }
    void TearDown() override { QApplication::setFont(saved_); }

    QFont saved_;
};

TEST_F(TileFontTest, TheProgramAsksForThePanelFamilyAndGetsIt)
{
    EXPECT_EQ(QFontInfo(FontOfPoints(17)).family(), QString::fromLatin1(kPanelFontFamily));
    EXPECT_EQ(QFontInfo(FontOfHeight(24)).family(), QString::fromLatin1(kPanelFontFamily));
    // Arial where the forms name it: Arial itself or the family with its metrics.
    const QString arial = QFontInfo(FontOfArial(24)).family();
    EXPECT_TRUE(arial == u"Arial" || arial == QString::fromLatin1(kPanelFontFamily)) << arial.toStdString();
}

// Single words in one line of a tile: the text's ink in the tile's font must
// not pass the room the tile gives it. In DejaVu Sans, the fallback, both are
// cut.
TEST_F(TileFontTest, LongWordsFitTheirTiles)
{
    struct TCase {
        const char* what;
        QString text;
        QFont font;
        int room;
        int over;  // pixels the Part's own size leaves over, Arial's metrics being the same
    };
    // Loop tile on the main screen: a 1327 px host in 5 columns gives tiles
    // of 259 px with font size 21; the bottom caption keeps 7% of the tile
    // free on each side (18 px).
    // Counter tile: a 593 px host, 4 per row: 148 px wide, caption font
    // height 148 div 6 = 24, which is a 21 px Arial; its ink is 149 px, the
    // last column of "ь" half a pixel each side once centred. The size
    // stays the Part's; in DejaVu Sans the word lost a letter's width.
    const TCase cases[] = {
        {"loop tile status", QStringLiteral("Инициализация"), FontOfPoints(21), 259 - 2 * 18, 0},
        {"counter caption", QStringLiteral("Неисправность"), FontOfHeight(24), 148, 1},
    };
    for (const TCase& c : cases) {
        // The ink: a glyph's side bearing outside the tile cuts nothing.
        const int width = QFontMetrics(c.font).tightBoundingRect(c.text).width();
        EXPECT_LE(width, c.room + c.over) << c.what << ": " << width << " px in " << c.room;
    }
}

// The configuration screen's rounded buttons (269 x 87, Arial 24, round
// size 80) wrap their captions; the font steps down until every line fits
// the caption area and all lines its height.
TEST_F(TileFontTest, TheConfigurationButtonsCaptionsFitTheirButtons)
{
    for (const QString& caption : {QStringLiteral("Установить новую конфигурацию"),
                                   QStringLiteral("Сохранить текущую конфигурацию"),
                                   QStringLiteral("Установить новую прошивку"), QStringLiteral("Сменить ППКП")}) {
        TZyvSpeedButton button;
        button.setGeometry(0, 0, 269, 87);
        button.setText(caption);
        button.SetRoundSize(80);
        button.SetShadowSize(2);
        const QRect area = button.CaptionRect();
        ASSERT_FALSE(area.isEmpty());
        const QFont font = FitWrappedCaption(FontOfArial(24), caption, area);
        const QFontMetrics metrics(font);
        for (const QString& word : caption.split(u' '))
            EXPECT_LE(metrics.horizontalAdvance(word), area.width()) << word.toStdString();
        const QRect used = metrics.boundingRect(area, Qt::AlignCenter | Qt::TextWordWrap, caption);
        EXPECT_LE(used.height(), area.height()) << caption.toStdString();
        // Still the screen's large type, not a squeeze to fit anything.
        EXPECT_GE(font.pointSize(), 16) << caption.toStdString();
    }
    // A caption that fits keeps its size.
    TZyvSpeedButton button;
    button.setGeometry(0, 0, 269, 87);
    EXPECT_EQ(FitWrappedCaption(FontOfArial(24), QStringLiteral("Сменить"), button.CaptionRect()).pointSize(), 24);
}

}  // namespace
}  // namespace norva::test
