#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPixmap>
#include <QRect>

namespace norva {

enum class TZyvBtnKind { bkSingle, bkDuoHor, bkTrioVert };
enum class TGlyphSizeMode { gsActual, gsStretch, gsStretchProportional };

// The panel's rounded, shadowed touch button. It can be split into two parts
// side by side or three stacked parts, each with its colour; pressed, the body
// darkens and the shadows swap. Outside its rounded shapes it paints nothing,
// so the parent shows at the corners. Buttons with the same GroupIndex (above
// 0) on one parent latch: one is down at a time.
class TZyvSpeedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit TZyvSpeedButton(QWidget* parent = nullptr);
    ~TZyvSpeedButton() override;

    int RoundSize() const { return roundSize_; }
    void SetRoundSize(int value);
    int ShadowSize() const { return shadowSize_; }
    void SetShadowSize(int value);
    int ShadowAngle() const { return shadowAngle_; }
    void SetShadowAngle(int value);
    QColor ShadowColorDark() const { return shadowDark_; }
    void SetShadowColorDark(const QColor& color);
    QColor ShadowColorLight() const { return shadowLight_; }
    void SetShadowColorLight(const QColor& color);
    int PushColorPercent() const { return pushPercent_; }
    void SetPushColorPercent(int value);
    TZyvBtnKind BtnKind() const { return kind_; }
    void SetBtnKind(TZyvBtnKind kind);
    int BtnKindLeftSize() const { return leftSize_; }
    void SetBtnKindLeftSize(int value);
    QFont RightFont() const { return rightFont_; }
    QColor RightFontColor() const { return rightFontColor_; }
    void SetRightFont(const QFont& font, const QColor& color);
    Qt::Alignment RightAlignment() const { return rightAlignment_; }
    void SetRightAlignment(Qt::Alignment alignment);  // left, right or centre
    QString RightCaption() const { return rightCaption_; }
    void SetRightCaption(const QString& text);
    QColor RightColor() const { return rightColor_; }
    void SetRightColor(const QColor& color);
    bool RightSingleLine() const { return rightSingleLine_; }
    void SetRightSingleLine(bool on);
    Qt::Alignment RightLayout() const { return rightLayout_; }
    void SetRightLayout(Qt::Alignment layout);  // top, centre or bottom
    TGlyphSizeMode GlyphSizeMode() const { return glyphMode_; }
    void SetGlyphSizeMode(TGlyphSizeMode mode);

    // The base's parts: body colour, caption colour, glyph, image list, group.
    QColor Color() const { return color_; }
    void SetColor(const QColor& color);
    QColor FontColor() const { return fontColor_; }
    void SetFontColor(const QColor& color);
    const QPixmap& Glyph() const { return glyph_; }
    void SetGlyph(const QPixmap& glyph);
    // Not owned; the pictures the image index chooses from.
    void SetImages(const QList<QPixmap>* images);
    int ImageIndex() const { return imageIndex_; }
    void SetImageIndex(int index);
    int GroupIndex() const { return groupIndex_; }
    void SetGroupIndex(int index);
    bool AllowAllUp() const { return allowAllUp_; }
    void SetAllowAllUp(bool on) { allowAllUp_ = on; }
    bool Down() const { return isChecked(); }
    void SetDown(bool down);

    // Free text for the owner; the button never reads it.
    QString StatusText;

    // Drawn darker: enabled and held or latched down.
    bool Pressed() const;
    QColor PushColor() const;

    QRect Body() const { return body_; }
    QRect FirstPart() const { return firstPart_; }
    QRect ThirdPart() const { return thirdPart_; }
    QRect GlyphArea() const { return glyphArea_; }
    QRect CaptionRect() const { return captionRect_; }
    QRect RightCaptionRect() const { return rightCaptionRect_; }
    QRect FirstShadowRect() const { return shadow1_; }
    QRect SecondShadowRect() const { return shadow2_; }
    // Where the glyph goes, as the next paint works it out; empty when none is drawn.
    QRect GlyphRect() const;
    // How often the parts were laid out: a setter that only recolours does not.
    int LayoutCount() const { return layoutCount_; }

    void LayoutParts();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void nextCheckState() override;

private:
    QSize GlyphSize() const;
    const QPixmap* ImageListPicture() const;
    void ReleaseGroupSiblings();

    int roundSize_ = 24;
    int shadowSize_ = 1;
    int shadowAngle_ = 2;
    QColor shadowDark_{0, 0, 0};
    QColor shadowLight_{255, 255, 255};
    int pushPercent_ = 90;
    TZyvBtnKind kind_ = TZyvBtnKind::bkSingle;
    int leftSize_ = 0;
    QFont rightFont_;
    QColor rightFontColor_{0, 0, 0};
    Qt::Alignment rightAlignment_ = Qt::AlignLeft;
    QString rightCaption_;
    QColor rightColor_{255, 255, 255};
    bool rightSingleLine_ = false;
    Qt::Alignment rightLayout_ = Qt::AlignVCenter;
    TGlyphSizeMode glyphMode_ = TGlyphSizeMode::gsActual;

    QColor color_{240, 240, 240};
    QColor fontColor_{0, 0, 0};
    QPixmap glyph_;
    const QList<QPixmap>* images_ = nullptr;
    int imageIndex_ = -1;
    int groupIndex_ = 0;
    bool allowAllUp_ = false;

    QRect firstPart_, glyphArea_, thirdPart_;
    QRect captionRect_, rightCaptionRect_;
    QRect body_, shadow1_, shadow2_;
    int layoutCount_ = 0;
    QSize laidOutSize_;
};

}  // namespace norva
