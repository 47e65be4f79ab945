#pragma once

namespace norva {

// A tile that takes part in its panel's drag scrolling: the panel marks it
// dragged once the finger leaves the dead zone, and a tap that ends a drag
// opens nothing.
class IDragTile {
public:
    virtual ~IDragTile() = default;
    virtual bool Dragged() const = 0;
    virtual void SetDragged(bool on) = 0;
};

}  // namespace norva
