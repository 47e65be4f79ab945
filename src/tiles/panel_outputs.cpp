/*
 * Passes LED, relay and sound requests on to the device managers, looking the LED and relay
 * managers up in the registry on each call rather than keeping pointers, so a null registry or an
 * absent manager simply drops the request.
 */
#include "tiles/panel_outputs.h"

#include "core/device_services.h"
#include "core/manager_dispatcher.h"
#include "devices/led_manager.h"
#include "devices/rele_manager.h"

namespace norva {

void TRegistryOutputs::LedOn(int led)
{
    if (auto* leds = registry_ ? registry_->Get<TLedManager>(TSlot::Led) : nullptr)
        leds->LedOn(led);
}

void TRegistryOutputs::LedOff(int led)
{
    if (auto* leds = registry_ ? registry_->Get<TLedManager>(TSlot::Led) : nullptr)
        leds->LedOff(led);
}

void TRegistryOutputs::ReleOn(int relay)
{
    if (auto* relays = registry_ ? registry_->Get<TReleManager>(TSlot::Rele) : nullptr)
        relays->ReleOn(relay);
}

void TRegistryOutputs::ReleOff(int relay)
{
    if (auto* relays = registry_ ? registry_->Get<TReleManager>(TSlot::Rele) : nullptr)
        relays->ReleOff(relay);
}

void TRegistryOutputs::ResetSound()
{
    // Sent as a command code with an empty text, so no sound manager type is needed here.
    if (registry_)
        registry_->SendByIndex(TSlot::Sound, Code(TSoundCode::Reset), QString());
}

}  // namespace norva
