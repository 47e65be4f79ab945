#pragma once

namespace norva {

class TManagerDispatcher;

// The front-panel outputs a counter tile switches.
class IPanelOutputs {
public:
    virtual ~IPanelOutputs() = default;
    virtual void LedOn(int led) = 0;
    virtual void LedOff(int led) = 0;
    virtual void ReleOn(int relay) = 0;
    virtual void ReleOff(int relay) = 0;
    // The last message went: the speech process resets and LED 12 goes off.
    virtual void ResetSound() = 0;
};

// The outputs through the registry's LED, relay and sound managers; a missing
// manager switches nothing.
class TRegistryOutputs : public IPanelOutputs {
public:
    explicit TRegistryOutputs(TManagerDispatcher* registry) : registry_(registry) {}
    void LedOn(int led) override;
    void LedOff(int led) override;
    void ReleOn(int relay) override;
    void ReleOff(int relay) override;
    void ResetSound() override;

private:
    TManagerDispatcher* registry_;
};

}  // namespace norva
