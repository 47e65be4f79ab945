#include "model/register.h"

#include "model/minimal_base_object.h"

namespace norva {

void TRegister::SetValue(std::int32_t value)
{
    if (value == value_)
        return;
    value_ = value;
    if (IAdvWidget* tile = tile_.Get())
        tile->ShowValue(value);
    active_ = value >= 1;
}

void TRegister::SetActive(bool active)
{
    if (active == active_)
        return;
    active_ = active;
    value_ = active ? 1 : 0;
    if (IAdvWidget* tile = tile_.Get())
        tile->ShowValue(value_);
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
