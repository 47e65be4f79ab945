#pragma once

// What the back end needs of the screen tiles and panels. The tiles implement
// these; the back end never includes a widget header.

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

class QIODevice;

namespace norva {

class TNewShleyf;
class TADevice;

using TColor = std::uint32_t;  // blue, green, red bytes from high to low

// The icon tile of a loop, a device or a message.
class IWidget {
public:
    virtual ~IWidget() = default;
    virtual void SetTopCaption(const QString& text) = 0;
    virtual void SetBottomCaption(const QString& text) = 0;
    virtual QString GetBottomCaption() const = 0;
    virtual TColor GetColor() const = 0;
    virtual void SetWidgetColor(TColor color) = 0;
};

// The loop as its main-screen tile reaches it.
class IShleyfTileLoop {
public:
    virtual ~IShleyfTileLoop() = default;
    virtual int TileLoopNumber() const = 0;
    virtual bool TileLoopEnabled() const = 0;
    virtual void SetEnabled(bool on) = 0;
    // Frees every device of the loop.
    virtual void ClearDevices() = 0;
    // While set, the loop's device frames are taken as device discovery.
    virtual void SetDeviceDiscovery(bool on) = 0;
};

// The loop tile; the loop manager gives it its loop right after creating it.
// A loop that is a QObject is watched: once it is freed the tile drops it.
class IShleyfWidget : public IWidget {
public:
    virtual void SetShleyf(IShleyfTileLoop* loop) = 0;
    virtual IShleyfTileLoop* GetShleyf() const = 0;
};

// The main screen's loop tile panel.
class IShleyfWidgetPanel {
public:
    virtual ~IShleyfWidgetPanel() = default;
    // Always adds a tile: tiles that look the same may show different loops.
    virtual IShleyfWidget* AddWidget(const QString& topCaption, const QString& bottomCaption, QIODevice* picture,
                                     TColor color, TColor fontColor, int channel, int systemId, int loopNumber) = 0;
    virtual int Count() const = 0;
    virtual void Clear() = 0;
};

// The tile of a loop or a device on the system-test window.
class ISysTestAuWidget {
public:
    virtual ~ISysTestAuWidget() = default;
    virtual void SetColors(TColor background, TColor font, TColor bottomLabelFont) = 0;
};

// A tile showing one register. Several tiles may show the same register.
class IAdvWidget {
public:
    virtual ~IAdvWidget() = default;
    virtual void ShowValue(std::int32_t value) = 0;
    // The register is being freed: the tile must not reach it any more.
    virtual void ForgetRegister() {}
};

class IFloor {
public:
    virtual ~IFloor() = default;
    virtual float CoeffMTP() const = 0;
    virtual int IconSize() const = 0;
    virtual void AddDevice(TADevice* device) = 0;
    virtual void DrawDevice(TADevice* device) = 0;
    // Index on the floor as name, colour text as value, items separated by "|".
    virtual QString GetColorList() const = 0;
};

class IFloorKeeper {
public:
    virtual ~IFloorKeeper() = default;
    // False when table floors could not be read.
    virtual bool Load() = 0;
    virtual IFloor* FindFloor(int floorId) const = 0;
    virtual void Clear() = 0;
};

// The register-tile factory, created at start-up after the event engine.
class IAdvWidgetFactory {
public:
    virtual ~IAdvWidgetFactory() = default;
};

}  // namespace norva
