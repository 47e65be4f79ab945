/*
 * Shows a floor plan, marks its devices on it and finds the device under a tap. Marks are painted
 * into the pictures themselves, so they stay until LoadImages sets the pictures anew. The image
 * widget forwards its pointer events to the floor, which scrolls the enclosing scroll area on a
 * move and, on release, converts the point to image pixels and looks for a device there. Colour
 * lists name a device by its place in devices_, so GetColorList and ApplyColorList depend on that
 * order staying the same.
 */
#include "tiles/floor.h"

#include "core/color_helper.h"
#include "model/a_device.h"
#include "tiles/tile_color.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace norva {

namespace {

// In widget pixels on each axis: a move of 5 does not scroll yet, a move of 6 does.
constexpr int kDeadZone = 5;
constexpr TColor kFloorGrey = 0x808080;

// Null when the widget has no parent or is not inside a scroll area; a move then scrolls nothing.
QScrollArea* EnclosingScrollBox(QWidget* widget)
{
    // A scroll area's widget sits on its viewport.
    QWidget* viewport = widget->parentWidget();
    return viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
}

}  // namespace

TFloorImage::TFloorImage(Tfloor* floor, bool proportional) : floor_(floor), proportional_(proportional)
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void TFloorImage::SetPicture(const QImage& picture)
{
    // PaintMark opens a QPainter on this image, which Qt does not allow for indexed formats, so
    // the picture is converted first.
    picture_ = picture.convertToFormat(QImage::Format_RGB32);
    update();
}

QRectF TFloorImage::Drawn() const
{
    // Keeps the divisions below away from zero. A null picture gives an empty rectangle, which
    // ToImage checks for.
    if (picture_.isNull() || width() <= 0 || height() <= 0)
        return QRectF(0, 0, picture_.width(), picture_.height());
    if (!proportional_)
        return QRectF(rect());
    // The smaller ratio makes the whole picture fit. A 200 x 100 picture in a 300 x 300 widget
    // gets scale 1.5, is drawn 300 x 150 and starts at y 75.
    const double scale = std::min(double(width()) / picture_.width(), double(height()) / picture_.height());
    const double w = picture_.width() * scale;
    const double h = picture_.height() * scale;
    return QRectF((width() - w) / 2.0, (height() - h) / 2.0, w, h);
}

QPoint TFloorImage::ToImage(QPoint widgetPoint) const
{
    const QRectF drawn = Drawn();
    if (drawn.width() <= 0 || drawn.height() <= 0)
        return widgetPoint;
    // The pixel under the point, as the stretched picture shows it.
    const double x = (widgetPoint.x() + 0.5 - drawn.left()) * picture_.width() / drawn.width();
    const double y = (widgetPoint.y() + 0.5 - drawn.top()) * picture_.height() / drawn.height();
    // floor, not a plain cast: a cast would turn -0.4 into 0 and count a point just left of the
    // picture as its first column. Points outside the picture give coordinates outside the image,
    // not clamped ones.
    return {int(std::floor(x)), int(std::floor(y))};
}

// With the 200 x 100 picture in a 300 x 300 widget, image pixel (0, 0) goes to (0.75, 75.75), so
// to widget point (0, 75), and ToImage leads from there back to (0, 0).
QPoint TFloorImage::ToWidget(QPoint imagePoint) const
{
    const QRectF drawn = Drawn();
    if (picture_.isNull())
        return imagePoint;
    // The centre of the image pixel.
    const double x = drawn.left() + (imagePoint.x() + 0.5) * drawn.width() / picture_.width();
    const double y = drawn.top() + (imagePoint.y() + 0.5) * drawn.height() / picture_.height();
    return {int(std::floor(x)), int(std::floor(y))};
}

void TFloorImage::paintEvent(QPaintEvent* /*event*/)
{
    if (picture_.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    painter.drawImage(Drawn(), picture_);
}

void TFloorImage::mousePressEvent(QMouseEvent* event)
{
    // floor_ turns null when the floor is destroyed, so an image still on screen then ignores the
    // pointer.
    if (floor_ && event->button() == Qt::LeftButton)
        floor_->ImageMouseDown(this, event->position().toPoint());
}

void TFloorImage::mouseMoveEvent(QMouseEvent* event)
{
    if (floor_)
        floor_->ImageMouseMove(this, event->position().toPoint());
}

void TFloorImage::mouseReleaseEvent(QMouseEvent* event)
{
    if (floor_ && event->button() == Qt::LeftButton)
        floor_->ImageMouseUp(this, event->position().toPoint());
}

Tfloor::Tfloor() : liveImage_(new TFloorImage(this, true)), eventImage_(new TFloorImage(this, false)) {}

// The images are made without an owner; a window showing one is only its parent.
Tfloor::~Tfloor()
{
    delete liveImage_.data();
    delete eventImage_.data();
}

void Tfloor::AddDevice(TADevice* device)
{
    if (device)
        devices_.append(QPointer<TADevice>(device));
}

QList<TADevice*> Tfloor::Devices() const
{
    QList<TADevice*> list;
    for (const QPointer<TADevice>& device : devices_)
        list.append(device.data());
    return list;
}

bool Tfloor::LoadImages()
{
    if (!liveImage_ || !eventImage_)
        return false;
    QImage picture;
    // Both pictures are emptied on failure, so a plan loaded earlier does not stay on screen.
    if (!picture.loadFromData(ImageBytes)) {
        liveImage_->SetPicture(QImage());
        eventImage_->SetPicture(QImage());
        return false;
    }
    // The two widgets may share pixel data at first; QImage copies it on the first painting, so
    // marks on one plan do not appear on the other.
    eventImage_->SetPicture(picture);
    liveImage_->SetPicture(picture);
    return true;
}

namespace {

void PaintMark(QImage& picture, const TADevice& device, TColor color, bool ellipse)
{
    if (picture.isNull())
        return;
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(QPen(Qt::black, 2));
    painter.setBrush(ToQColor(color));
    // Built from two corner points, the box includes both, matching the inclusive bounds in
    // FindDeviceAt.
    const QRect box(QPoint(device.IconLeft, device.IconTop), QPoint(device.IconRight, device.IconBottom));
    if (ellipse)
        painter.drawEllipse(box);
    else
        painter.drawRect(box);
}

}  // namespace

void Tfloor::DrawDevice(TADevice* device)
{
    if (!device || !liveImage_ || liveImage_->Picture().isNull())
        return;
    PaintMark(liveImage_->Picture(), *device, device->Color(), false);
    liveImage_->update();
}

void Tfloor::DrawDeviceColor(TFloorImage* image, TADevice* device, TColor color)
{
    if (!image || !device)
        return;
    PaintMark(image->Picture(), *device, color, true);
    image->update();
}

// A freed device is left out but the others keep their numbers: with the second of three gone, the
// names are 0 and 2.
QString Tfloor::GetColorList() const
{
    QStringList items;
    for (int i = 0; i < devices_.size(); ++i) {
        if (const TADevice* device = devices_[i].data())
            items << QStringLiteral("%1=%2").arg(i).arg(ColorToText(device->Color()));
    }
    return items.join(u'|');
}

void Tfloor::ApplyColorList(const QString& text)
{
    // A blank list starts no pass and emits no ColorListApplied; a pass already running goes on.
    if (text.trimmed().isEmpty())
        return;
    // A newer list replaces a pass still running.
    const quint64 pass = ++applyPass_;
    applyRunning_ = true;
    const QStringList items = text.split(u'|');
    // One device per turn of the event loop lets other events in between. With this as the context
    // object, Qt drops the queued call when the floor is destroyed.
    QTimer::singleShot(0, this, [this, items, pass] { ApplyStep(0, items, pass); });
}

void Tfloor::ApplyStep(int index, QStringList items, quint64 pass)
{
    // A replaced pass stops without touching applyRunning_ or emitting, so the signal comes from
    // the newest pass alone.
    if (pass != applyPass_)
        return;
    if (index >= devices_.size()) {
        applyRunning_ = false;
        emit ColorListApplied();
        return;
    }
    // Found by name, the first item with it.
    const QString name = QString::number(index);
    // Grey marks a device that the list does not name, or whose text is no colour.
    TColor color = kFloorGrey;
    for (const QString& item : items) {
        const int eq = item.indexOf(u'=');
        if (eq >= 0 && item.left(eq) == name) {
            color = ColorFromText(item.mid(eq + 1)).value_or(kFloorGrey);
            break;
        }
    }
    // A freed device draws nothing but still uses up its index, so later devices keep their own
    // colours.
    if (TADevice* device = devices_[index].data())
        DrawDeviceColor(eventImage_.data(), device, color);
    QTimer::singleShot(0, this, [this, index, items, pass] { ApplyStep(index + 1, items, pass); });
}

// Takes image pixels, not widget points. A device matches at its exact pixel position or within
// its icon, edges included; where icons overlap, the one added first wins.
TADevice* Tfloor::FindDeviceAt(int x, int y) const
{
    for (const QPointer<TADevice>& pointer : devices_) {
        const TADevice* device = pointer.data();
        if (!device)
            continue;
        if ((device->PixelX == x && device->PixelY == y) ||
            (device->IconLeft <= x && x <= device->IconRight && device->IconTop <= y && y <= device->IconBottom))
            return pointer.data();
    }
    return nullptr;
}

void Tfloor::ImageMouseDown(TFloorImage* /*image*/, QPoint pos)
{
    dragging_ = true;
    press_ = pos;
}

void Tfloor::ImageMouseMove(TFloorImage* image, QPoint pos)
{
    if (!dragging_ || !image)
        return;
    QScrollArea* box = EnclosingScrollBox(image);
    if (!box)
        return;
    // Measured from the press point in the image's own coordinates. Pressed at y 100 and moved to
    // 130, dy is 30 and the bar goes back by 30; the picture follows, so the finger is over y 100
    // again and the next move counts only new travel.
    const int dx = pos.x() - press_.x();
    const int dy = pos.y() - press_.y();
    if (std::abs(dx) <= kDeadZone && std::abs(dy) <= kDeadZone)
        return;
    // The press point stays: the picture moves with the scroll under the finger.
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->value() - dy);
    box->horizontalScrollBar()->setValue(box->horizontalScrollBar()->value() - dx);
}

void Tfloor::ImageMouseUp(TFloorImage* image, QPoint pos)
{
    // Cleared before the checks, so a release ends the drag even when nobody takes the tap.
    dragging_ = false;
    IFloorTapTarget* target = tapTarget_.Get();
    if (!image || !target || !target->FloorTapsAccepted())
        return;
    const QPoint at = image->ToImage(pos);
    if (TADevice* device = FindDeviceAt(at.x(), at.y()))
        target->FloorDeviceTapped(device);
}

}  // namespace norva
