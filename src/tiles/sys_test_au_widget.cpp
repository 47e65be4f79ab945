/*
 * Shows a loop or a device as a coloured tile and lets a tap select it. Tile and object know each
 * other: the tile watches the object through a QPointer, the object is given the tile as its
 * SysTestTile, and the tile's destructor undoes that link. A tap asks the window to show the
 * object's registers, then moves the raised frame from the previously selected tile to this one.
 * The selection is a single pointer shared by the whole process.
 */
#include "tiles/sys_test_au_widget.h"

#include "core/color_helper.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "tiles/system2_window.h"
#include "tiles/tile_color.h"
#include "tiles/tile_font.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>

namespace norva {

namespace {

constexpr TColor kLoopGreen = 0x008000;
constexpr int kBottomSpacing = 5;

// A QPointer, so freeing the selected tile resets the selection to null by itself.
QPointer<TsysTestAuWidget>& Selected()
{
    static QPointer<TsysTestAuWidget> tile;
    return tile;
}

void SetTextColor(QWidget* widget, TColor color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ToQColor(color));
    widget->setPalette(palette);
}

}  // namespace

TsysTestAuWidget* SelectedSysTestTile() { return Selected().data(); }

void SetSelectedSysTestTile(TsysTestAuWidget* tile) { Selected() = tile; }

TsysTestAuWidget::TsysTestAuWidget(QWidget* host, int top, int left, int width, int height, const QString& caption,
                                   ISystem2Window* window)
    : QFrame(host), caption_(new QLabel(caption, this)), window_(window)
{
    // The parameters come as top, left, while setGeometry() wants x first; callers must pass y
    // before x.
    setGeometry(left, top, width, height);
    setFrameStyle(QFrame::NoFrame);
    setLineWidth(1);
    // Without this the frame would not paint the Window colour that SetColors() puts into the
    // palette.
    setAutoFillBackground(true);
    caption_->setAlignment(Qt::AlignCenter);
    caption_->setGeometry(0, 0, width, height);
    caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
}

TsysTestAuWidget* TsysTestAuWidget::Create(QWidget* host, int top, int left, int width, int height, int fontSize,
                                           const QString& caption, TADevice* device, ISystem2Window* window)
{
    auto* tile = new TsysTestAuWidget(host, top, left, width, height, caption, window);
    tile->SetCaptionFontSize(fontSize);
    tile->bottom_ = new QLabel(device ? device->TypeName : QString(), tile);
    tile->bottom_->setAlignment(Qt::AlignHCenter | Qt::AlignBottom);
    tile->bottom_->setFont(FontOfPoints(fontSize / 6));
    tile->bottom_->setAttribute(Qt::WA_TransparentForMouseEvents);
    const int labelHeight = QFontMetrics(tile->bottom_->font()).height();
    // Keeps kBottomSpacing pixels free below the label: in a tile 230 high, a label of height 20
    // starts at 205.
    tile->bottom_->setGeometry(0, height - kBottomSpacing - labelHeight, width, labelHeight);
    tile->object_ = device;
    // The tile shows the device's state from the start, not from its next change.
    const TColor color = device ? device->Color() : TColor(FromQColor(tile->palette().color(QPalette::Window)));
    // Comes after bottom_ is made, so that the type name gets the contrast colour too.
    tile->SetColors(color, ContrastColor(color), ContrastColor(color));
    // From here on the device knows its tile, so the labels and object_ have to be in place
    // already.
    if (device)
        device->SetSysTestTile(tile);
    tile->show();
    return tile;
}

TsysTestAuWidget* TsysTestAuWidget::CreateFitted(QWidget* host, int top, int left, int width, int height,
                                                 int fontSize, const QString& caption, TNewShleyf* loop,
                                                 ISystem2Window* window)
{
    auto* tile = new TsysTestAuWidget(host, top, left, width, height, caption, window);
    tile->object_ = loop;
    const TColor color = loop ? loop->StatusColor() : kLoopGreen;
    tile->SetColors(color, ContrastColor(color), ContrastColor(color));
    int points = fontSize;
    // Steps down one point at a time until the caption is no wider than the tile, stopping at 1.
    // If 40 is the first size that fits, the caption is set in 38, which leaves some margin at the
    // sides.
    for (int i = 0; i < fontSize && points > 1; ++i) {
        if (width >= QFontMetrics(FontOfPoints(points)).horizontalAdvance(caption))
            break;
        --points;
    }
    tile->SetCaptionFontSize(points - 2);
    if (loop)
        loop->SetSysTestTile(tile);
    tile->show();
    return tile;
}

TsysTestAuWidget::~TsysTestAuWidget()
{
    // The object outlives its tile and must not call it any more.
    if (auto* device = dynamic_cast<TADevice*>(object_.data())) {
        // Another tile may have taken this one's place on the object, and that link must stay. If
        // the object is gone, object_ is null, both casts fail and nothing is called.
        if (device->SysTestTile() == this)
            device->SetSysTestTile(nullptr);
    } else if (auto* loop = dynamic_cast<TNewShleyf*>(object_.data())) {
        if (loop->SysTestTile() == this)
            loop->SetSysTestTile(nullptr);
    }
}

void TsysTestAuWidget::SetCaptionFontSize(int points) { caption_->setFont(FontOfPoints(points)); }

int TsysTestAuWidget::CaptionFontSize() const { return PointsOf(caption_->font()); }

QString TsysTestAuWidget::Caption() const { return caption_->text(); }

void TsysTestAuWidget::SetColors(TColor background, TColor font, TColor bottomLabelFont)
{
    color_ = background;
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(background));
    setPalette(palette);
    SetTextColor(caption_, font);
    // Tiles made by CreateFitted() have no bottom label.
    if (bottom_)
        SetTextColor(bottom_, bottomLabelFont);
}

void TsysTestAuWidget::SetRaised(bool raised)
{
    setFrameStyle(raised ? (QFrame::Panel | QFrame::Raised) : QFrame::NoFrame);
    setLineWidth(1);
}

// Read back from the frame itself, so there is no separate flag to keep in step with SetRaised().
bool TsysTestAuWidget::Raised() const { return frameShape() == QFrame::Panel && frameShadow() == QFrame::Raised; }

void TsysTestAuWidget::Click()
{
    ISystem2Window* window = window_.Get();
    TminimalBaseObject* object = object_.data();
    // ShowObjectRegisters() runs code outside this class, which may delete the tile; the guard is
    // checked before a member is touched again.
    QPointer<TsysTestAuWidget> self(this);
    if (window && object) {
        window->ShowObjectRegisters(object);
        if (!self)
            return;
        window->SetShowDevOnFloorEnabled(dynamic_cast<TADevice*>(object) != nullptr);
    }
    TsysTestAuWidget* previous = SelectedSysTestTile();
    // A second tap shows the registers again but leaves the frame alone; going on would lower the
    // tile just raised, since previous and this are the same.
    if (previous == this)
        return;
    SetRaised(true);
    if (previous)
        previous->SetRaised(false);
    SetSelectedSysTestTile(this);
}

void TsysTestAuWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // Qt sends the release to the widget that took the press, even when the pointer has left it,
    // so the position check lets the user cancel by sliding off the tile.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Click();
}

}  // namespace norva
