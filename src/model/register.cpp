/*
 * Keeps a register's value and active flag in step and passes each change on to the tiles hooked
 * to it. Tiles are held through guards, so an entry whose tile is gone reads as null and is
 * skipped.
 */
#include "model/register.h"

#include "model/minimal_base_object.h"

#include <algorithm>

namespace norva {

TRegister::~TRegister()
{
    // Tiles() returns a copy, so a tile may unhook itself through RemoveTile during the call
    // without disturbing this loop.
    for (IAdvWidget* tile : Tiles())
        tile->ForgetRegister();
}

void TRegister::AddTile(IAdvWidget* tile)
{
    if (!tile)
        return;
    for (const auto& known : tiles_) {
        if (known.Get() == tile)
            return;
    }
    tiles_.emplace_back(tile);
}

void TRegister::RemoveTile(IAdvWidget* tile)
{
    std::erase_if(tiles_, [tile](const TGuarded<IAdvWidget>& known) { return !known.Get() || known.Get() == tile; });
}

std::vector<IAdvWidget*> TRegister::Tiles() const
{
    std::vector<IAdvWidget*> alive;
    for (const auto& known : tiles_) {
        if (IAdvWidget* tile = known.Get())
            alive.push_back(tile);
    }
    return alive;
}

// A tile may free another tile of the list while it repaints, so each one is
// looked up again before it is called.
void TRegister::ShowOnTiles()
{
    const std::int32_t shown = value_;
    // Index and size are read afresh each round, so a tile hooked on meanwhile cannot invalidate
    // the loop.
    for (std::size_t i = 0; i < tiles_.size(); ++i) {
        if (IAdvWidget* tile = tiles_[i].Get())
            tile->ShowValue(shown);
    }
}

void TRegister::SetValue(std::int32_t value)
{
    if (value == value_)
        return;
    value_ = value;
    active_ = value >= 1;
    ShowOnTiles();
}

void TRegister::SetActive(bool active)
{
    // An active register holding 5 keeps the 5 when it is activated again.
    if (active == active_)
        return;
    active_ = active;
    value_ = active ? 1 : 0;
    ShowOnTiles();
}

void TRegister::Request()
{
    if (Owner)
        Owner->Request(name);
}

void TRegister::Execute()
{
    if (Owner)
        Owner->SendCommand(name);
}

}  // namespace norva
