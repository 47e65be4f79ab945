/*
 * Checks a speed button through its computed rectangles, its layout counter and the pixels of
 * grabbed images. The fixture gives the parent the colour kParent, so a pixel of that colour marks
 * a spot the button leaves uncovered. Make creates buttons as children of that parent, which
 * deletes them with itself. Cases that compare pixels show the parent first, while the other
 * geometry checks read rectangles without painting. The last case clicks buttons of the Ex class
 * to follow the down state through a group.
 */
#include "tiles/zyv_speed_button.h"
#include "tiles/zyv_speed_button_ex.h"

#include "support/screen/screen_kit.h"

#include <QWidget>

#include <gtest/gtest.h>

namespace norva {
namespace {

using test::Grab;
using test::PixelAt;

struct ZyvSpeedButtonTest : test::TScreenTest {
    ZyvSpeedButtonTest()
    {
        parent.setAutoFillBackground(true);
        QPalette pal = parent.palette();
        pal.setColor(QPalette::Window, kParent);
        parent.setPalette(pal);
        parent.resize(700, 400);
    }
    TZyvSpeedButton* Make(int width = 480, int height = 133)
    {
        auto* b = new TZyvSpeedButton(&parent);
        b->setGeometry(10, 10, width, height);
        return b;
    }
    static inline const QColor kParent{12, 34, 56};
    static inline const QColor kGreen{37, 203, 85};
    QWidget parent;
};

TEST_F(ZyvSpeedButtonTest, SettersClampAndTheLeftSizeKeepsTheWidthOfItsMoment)
{
    TZyvSpeedButton* b = Make();
    // Each row stores through one setter and reads back through the matching getter. The values
    // lie outside the accepted range, so stored is the bound they are clamped to.
    struct Case {
        void (TZyvSpeedButton::*set)(int);
        int (TZyvSpeedButton::*get)() const;
        int value;
        int stored;
    };
    const Case cases[] = {
        {&TZyvSpeedButton::SetPushColorPercent, &TZyvSpeedButton::PushColorPercent, 5, 10},
        {&TZyvSpeedButton::SetPushColorPercent, &TZyvSpeedButton::PushColorPercent, 150, 100},
        {&TZyvSpeedButton::SetRoundSize, &TZyvSpeedButton::RoundSize, -3, 0},
        {&TZyvSpeedButton::SetShadowSize, &TZyvSpeedButton::ShadowSize, 25, 10},
        {&TZyvSpeedButton::SetShadowAngle, &TZyvSpeedButton::ShadowAngle, 7, 3},
        {&TZyvSpeedButton::SetBtnKindLeftSize, &TZyvSpeedButton::BtnKindLeftSize, 600, 480},
        {&TZyvSpeedButton::SetBtnKindLeftSize, &TZyvSpeedButton::BtnKindLeftSize, -4, 0},
    };
    for (const Case& c : cases) {
        (b->*c.set)(c.value);
        EXPECT_EQ((b->*c.get)(), c.stored) << c.value;
    }
    // The limit is the width at the time of the call: 600 becomes 480, and growing to 640 does not
    // bring the request back.
    b->SetBtnKindLeftSize(600);
    b->resize(640, 133);
    EXPECT_EQ(b->BtnKindLeftSize(), 480);
}

TEST_F(ZyvSpeedButtonTest, OnlyTheColoursAndTheRightLayoutSkipTheLayout)
{
    TZyvSpeedButton* b = Make();
    int before = b->LayoutCount();
    b->SetShadowColorDark(Qt::red);
    b->SetShadowColorLight(Qt::blue);
    b->SetRightLayout(Qt::AlignTop);
    EXPECT_EQ(b->LayoutCount(), before);
    // A value equal to the stored one does nothing at all.
    b->SetRoundSize(24);
    b->SetRightCaption(QString());
    EXPECT_EQ(b->LayoutCount(), before);
    b->SetRightCaption(QStringLiteral("x"));
    b->SetShadowSize(3);
    b->SetGlyphSizeMode(TGlyphSizeMode::gsActual);
    EXPECT_EQ(b->LayoutCount(), before + 3);
}

TEST_F(ZyvSpeedButtonTest, PartsFollowTheKindAndTheShadowAngle)
{
    TZyvSpeedButton* b = Make(480, 133);
    b->SetShadowSize(2);
    // The body loses the shadow size on all four sides: 480 - 2 * 2 = 476 and 133 - 2 * 2 = 129. A
    // shadow rectangle loses it once per axis, giving 478 by 131, and the angle decides which
    // corner it is shifted to.
    EXPECT_EQ(b->Body(), QRect(2, 2, 476, 129));
    EXPECT_EQ(b->FirstShadowRect(), QRect(2, 2, 478, 131));  // angle 2: lit top left
    EXPECT_EQ(b->SecondShadowRect(), QRect(0, 0, 478, 131));
    b->SetShadowAngle(0);
    EXPECT_EQ(b->FirstShadowRect(), QRect(0, 0, 478, 131));
    b->SetBtnKind(TZyvBtnKind::bkDuoHor);
    b->SetBtnKindLeftSize(197);
    EXPECT_EQ(b->FirstPart(), QRect(2, 2, 197, 129));
    // The left part takes 197 of the 476 body pixels, which leaves 476 - 197 = 279 starting at x =
    // 2 + 197 = 199.
    EXPECT_EQ(b->ThirdPart(), QRect(199, 2, 279, 129));
    EXPECT_EQ(b->CaptionRect(), QRect(7, 2, 187, 127));
    b->SetBtnKind(TZyvBtnKind::bkTrioVert);
    b->SetBtnKindLeftSize(30);
    // In a vertical trio the left size is the height of both outer bands: the lower one starts at
    // 2 + 129 - 30 = 101, and the glyph area keeps 129 - 2 * 30 = 69.
    EXPECT_EQ(b->FirstPart(), QRect(2, 2, 476, 30));
    EXPECT_EQ(b->ThirdPart(), QRect(2, 101, 476, 30));
    EXPECT_EQ(b->GlyphArea(), QRect(2, 32, 476, 69));
}

TEST_F(ZyvSpeedButtonTest, TheGlyphIsDrawnOnlyWhenItHasRoomAndAPicture)
{
    TZyvSpeedButton* b = Make(100, 60);
    parent.show();
    QList<QPixmap> images;
    QPixmap picture(16, 16);
    picture.fill(Qt::magenta);
    images << picture;
    b->SetImages(&images);
    b->SetImageIndex(0);
    // The picture is centred: (100 - 16) / 2 = 42 and (60 - 16) / 2 = 22.
    EXPECT_EQ(b->GlyphRect(), QRect(42, 22, 16, 16));
    b->SetGlyphSizeMode(TGlyphSizeMode::gsStretchProportional);
    EXPECT_EQ(b->GlyphRect().size(), QSize(58, 58));
    b->SetGlyphSizeMode(TGlyphSizeMode::gsActual);
    // The image list still offers a valid picture, so the null rectangle shows that a glyph set
    // directly takes precedence over it.
    b->SetGlyph(QPixmap(2, 40));
    EXPECT_TRUE(b->GlyphRect().isNull());  // 2 pixels wide: no glyph

    b->SetGlyph(QPixmap());
    for (int index : {-1, 1}) {
        b->SetImageIndex(index);
        EXPECT_FALSE(test::AnyPixelIs(Grab(b, QStringLiteral("zyv_no_glyph")), b->rect(), Qt::magenta)) << index;
    }
    b->SetImageIndex(0);
    EXPECT_EQ(PixelAt(Grab(b, QStringLiteral("zyv_glyph")), QPoint(50, 30)), QColor(Qt::magenta));
}

TEST_F(ZyvSpeedButtonTest, APressedBodyDarkensAndOnlyTheBodyPartDoes)
{
    TZyvSpeedButton* duo = Make(480, 133);
    duo->SetColor(kGreen);
    duo->SetPushColorPercent(55);
    duo->SetBtnKind(TZyvBtnKind::bkDuoHor);
    duo->SetBtnKindLeftSize(197);
    duo->SetRightColor(Qt::white);
    duo->SetGroupIndex(1);
    TZyvSpeedButton* trio = Make(200, 150);
    trio->move(10, 200);
    trio->SetColor(kGreen);
    trio->SetPushColorPercent(55);
    trio->SetBtnKind(TZyvBtnKind::bkTrioVert);
    trio->SetBtnKindLeftSize(40);
    trio->SetRightColor(QColor(200, 200, 0));
    // A group of its own keeps this button from releasing duo when it goes down.
    trio->SetGroupIndex(2);
    parent.show();

    const QImage up = Grab(duo, QStringLiteral("zyv_duo_up"));
    EXPECT_EQ(PixelAt(up, QPoint(100, 120)), kGreen);
    EXPECT_EQ(PixelAt(up, QPoint(0, 0)), kParent);

    duo->SetDown(true);
    trio->SetDown(true);
    const QImage down = Grab(duo, QStringLiteral("zyv_duo_down"));
    // 55 percent of (37, 203, 85) is (20.35, 111.65, 46.75), and the fractions are dropped.
    EXPECT_EQ(PixelAt(down, QPoint(100, 120)), QColor(20, 111, 46));
    EXPECT_EQ(PixelAt(down, QPoint(400, 120)), QColor(Qt::white));
    EXPECT_EQ(PixelAt(down, QPoint(0, 0)), kParent);
    EXPECT_EQ(PixelAt(down, QPoint(479, 132)), kParent);
    const QImage trioDown = Grab(trio, QStringLiteral("zyv_trio_down"));
    // In a trio the body part is the middle band; the outer bands keep the right colour while the
    // button is down.
    EXPECT_EQ(PixelAt(trioDown, QPoint(100, 75)), QColor(20, 111, 46));
    EXPECT_EQ(PixelAt(trioDown, QPoint(100, 15)), QColor(200, 200, 0));
    EXPECT_EQ(PixelAt(trioDown, QPoint(100, 135)), QColor(200, 200, 0));

    // At 100 percent only the shadows swap; a disabled button paints released.
    duo->SetPushColorPercent(100);
    EXPECT_EQ(PixelAt(Grab(duo, QStringLiteral("zyv_duo_100")), QPoint(100, 120)), kGreen);
    // Back to 55, since at 100 the disabled check would pass even if the button were painted as
    // pressed.
    duo->SetPushColorPercent(55);
    duo->setEnabled(false);
    EXPECT_EQ(PixelAt(Grab(duo, QStringLiteral("zyv_duo_disabled")), QPoint(100, 120)), kGreen);
}

TEST_F(ZyvSpeedButtonTest, TheRightCaptionNeedsTwoPartsAndALeftSize)
{
    TZyvSpeedButton* b = Make(480, 133);
    b->SetColor(kGreen);
    b->SetRightCaption(QStringLiteral("ППКП 2"));
    b->SetRightFont(QFont(b->font().family(), 30), Qt::black);
    b->SetRightAlignment(Qt::AlignHCenter);
    parent.show();
    const auto anyBlack = [&](const QString& name) {
        return test::AnyPixelIs(Grab(b, name), QRect(200, 10, 270, 113), Qt::black);
    };
    EXPECT_FALSE(anyBlack(QStringLiteral("zyv_single")));
    b->SetBtnKind(TZyvBtnKind::bkDuoHor);
    EXPECT_FALSE(anyBlack(QStringLiteral("zyv_duo_no_left")));
    b->SetBtnKindLeftSize(197);
    EXPECT_TRUE(anyBlack(QStringLiteral("zyv_duo_caption")));
}

TEST_F(ZyvSpeedButtonTest, AGroupKeepsOneButtonDown)
{
    auto* a = new TZyvSpeedButtonEx(&parent);
    auto* b = new TZyvSpeedButtonEx(&parent);
    auto* other = new TZyvSpeedButtonEx(&parent);
    a->SetGroupIndex(1);
    b->SetGroupIndex(1);
    other->SetGroupIndex(2);
    int panel = 7;
    a->DataObject = &panel;
    // This one goes down first, so the later check proves that clicks in group 1 leave group 2
    // alone.
    other->SetDown(true);
    a->click();
    EXPECT_TRUE(a->Down());
    a->click();  // a second press keeps it down
    EXPECT_TRUE(a->Down());
    b->click();
    EXPECT_FALSE(a->Down());
    EXPECT_TRUE(b->Down());
    EXPECT_TRUE(other->Down());
    EXPECT_EQ(a->DataObject, &panel);
    // With all buttons allowed up, a click on the one that is down releases it, unlike the second
    // click on a above.
    b->SetAllowAllUp(true);
    b->click();
    EXPECT_FALSE(b->Down());
}

}  // namespace
}  // namespace norva
