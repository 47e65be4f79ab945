#pragma once

#include "core/forms_services.h"
#include "core/tiles_services.h"
#include "tiles/adv_widget_params.h"
#include "tiles/drag_tile.h"

#include <QGroupBox>
#include <QPointer>

#include <functional>

namespace norva {

class TGlobal;
class TRegister;
class TWidgetPanel;

// What a register tile reaches beyond its register.
struct TAdvWidgetServices {
    TGlobal* global = nullptr;  // info popup, log
    // Runs right before a tile opens the password dialog, so that the window
    // under it can keep refreshing while the dialog covers it.
    std::function<void()> beforeDialogs;
    const TOperatorServices* operators = nullptr;  // password dialog, keypad
};

// A framed tile showing one register of a loop, a device or a sub-channel.
// Every change of the register's value repaints it; several tiles may show
// the same register. When the register goes first, the tile stays and shows
// its last value.
class tAdvWidget : public QGroupBox, public IAdvWidget, public IDragTile {
    Q_OBJECT
public:
    static constexpr TColor kTileColor = 0x583116;

    ~tAdvWidget() override;

    // IAdvWidget
    void ForgetRegister() override;

    // IDragTile
    bool Dragged() const override { return dragged_; }
    void SetDragged(bool on) override { dragged_ = on; }

    // Asks the register's owner to read it from the hardware.
    void RequestValue();
    // Pointer events of the tile and its parts go to the panel, so that a drag
    // scrolls it; without a panel they go on to the tile's parent.
    void SetDragPanel(TWidgetPanel* panel);

    TRegister* Register() const { return reg_; }
    const TAdvWidgetParams& Params() const { return params_; }
    int Count() const { return params_.count; }
    const QString& Unit() const { return params_.unit; }
    const QString& ValueTarget() const { return params_.valueTarget; }
    int FontSize() const { return fontSize_; }
    TColor Color() const;

protected:
    tAdvWidget(QWidget* host, int width, int height, int fontSize, TRegister* reg,
               const TAdvWidgetServices& services);

    void SetTileColor(TColor color);
    // The part's pointer events take part in drag scrolling, in tile coordinates.
    void WatchPointer(QWidget* part);
    // A tap that was no drag, released over the tile.
    virtual void Tapped(QWidget* /*part*/) {}
    // A tile that acts on a tap keeps the pointer even without a panel.
    virtual bool WantsTaps() const { return false; }
    // Whether a release on the part is eaten once it has been taken as a drag.
    virtual bool EatsDraggedRelease(QWidget* /*part*/) const { return true; }
    bool eventFilter(QObject* watched, QEvent* event) override;

    const TAdvWidgetServices& Services() const { return services_; }
    void Log(const QString& line) const;
    QWidget* Host() const { return host_; }

private:
    TRegister* reg_;
    TAdvWidgetParams params_;
    TAdvWidgetServices services_;
    QPointer<QWidget> host_;
    QPointer<TWidgetPanel> dragPanel_;
    int fontSize_;
    bool dragged_ = false;
    bool pressed_ = false;
};

}  // namespace norva
