#pragma once

#include "core/tiles_services.h"
#include "tiles/adv_widget.h"

namespace norva {

// Chooses a register's tile kind by its widget id: 1 number, 2 flags,
// 4 buttons, 5 editable number (read-only for "adr" outside auto-configuration).
// One instance for the run, made at start-up.
class TAdvWidgetFactory : public IAdvWidgetFactory {
public:
    explicit TAdvWidgetFactory(TAdvWidgetServices services) : services_(std::move(services)) {}

    // Null when the widget id names no kind.
    tAdvWidget* CreateWidget(QWidget* host, int width, int height, int fontSize, TRegister* reg) const;
    // The same choice, with id 5 editable only when not read-only.
    tAdvWidget* CreateWidgetEx(QWidget* host, int width, int height, int fontSize, TRegister* reg,
                               bool readOnly) const;

    TAdvWidgetServices& Services() { return services_; }

private:
    bool AutoConfig() const;
    tAdvWidget* Make(QWidget* host, int width, int height, int fontSize, TRegister* reg, bool editable) const;

    TAdvWidgetServices services_;
};

}  // namespace norva
