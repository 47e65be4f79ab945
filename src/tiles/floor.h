#pragma once

#include "core/tiles_services.h"
#include "model/a_device.h"
#include "model/guarded.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QWidget>

namespace norva {

class TADevice;
class Tfloor;

// A plan picture on screen: the image drawn stretched over the widget, with or
// without keeping its proportions. Drawing, centring and hit tests work in
// image pixels; the widget maps its own points to them.
class TFloorImage : public QWidget {
    Q_OBJECT
public:
    TFloorImage(Tfloor* floor, bool proportional);

    QImage& Picture() { return picture_; }
    const QImage& Picture() const { return picture_; }
    void SetPicture(const QImage& picture);
    bool Proportional() const { return proportional_; }

    // Where the picture lies in the widget.
    QRectF Drawn() const;
    QPoint ToImage(QPoint widgetPoint) const;
    QPoint ToWidget(QPoint imagePoint) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QPointer<Tfloor> floor_;
    QImage picture_;
    bool proportional_;
};

// Who takes a tap on a device of a live plan: the system-test window.
class IFloorTapTarget {
public:
    virtual ~IFloorTapTarget() = default;
    virtual bool FloorTapsAccepted() const = 0;
    virtual void FloorDeviceTapped(TADevice* device) = 0;
};

// One floor of the building: the plan picture twice, a live plan with every
// device's rectangle in its current colour and an event plan on which the
// colours recorded with an event are drawn as ellipses.
class Tfloor : public QObject, public IFloor {
    Q_OBJECT
public:
    Tfloor();
    ~Tfloor() override;

    // IFloor
    float CoeffMTP() const override { return CoeffMtp; }
    int IconSize() const override { return IconSizePx; }
    void AddDevice(TADevice* device) override;
    void DrawDevice(TADevice* device) override;
    QString GetColorList() const override;

    // False when the bytes are no picture; the images stay empty.
    bool LoadImages();
    void DrawDeviceColor(TFloorImage* image, TADevice* device, TColor color);
    // Draws the colours of a colour list on the event plan, one device per
    // queued step; the pass ends early when the floor goes. Ended() comes last.
    void ApplyColorList(const QString& text);
    bool ApplyRunning() const { return applyRunning_; }
    TADevice* FindDeviceAt(int x, int y) const;

    // Touches on a plan image, in the image widget's coordinates.
    void ImageMouseDown(TFloorImage* image, QPoint pos);
    void ImageMouseMove(TFloorImage* image, QPoint pos);
    void ImageMouseUp(TFloorImage* image, QPoint pos);

    TFloorImage* LiveImage() const { return liveImage_.data(); }
    TFloorImage* EventImage() const { return eventImage_.data(); }
    // Devices in placing order; a freed device leaves its place empty (null).
    QList<TADevice*> Devices() const;
    void SetTapTarget(IFloorTapTarget* target) { tapTarget_.Set(target); }

    std::int32_t Id = 0;
    QString Name;
    float Width = 0;
    float Height = 0;
    QString ImageType;
    QByteArray ImageBytes;
    float CoeffMtp = 0;
    std::int32_t IconSizePx = 0;

signals:
    void ColorListApplied();

private:
    void ApplyStep(int index, QStringList items, quint64 pass);

    // A window that shows an image is its parent; one freed with its window must not be freed again.
    QPointer<TFloorImage> liveImage_;
    QPointer<TFloorImage> eventImage_;
    QList<QPointer<TADevice>> devices_;
    TGuarded<IFloorTapTarget> tapTarget_;
    bool dragging_ = false;
    QPoint press_;
    bool applyRunning_ = false;
    quint64 applyPass_ = 0;
};

}  // namespace norva
