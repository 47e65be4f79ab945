#pragma once

#include "core/manager.h"
#include "devices/expander_access.h"

#include <QString>

#include <array>
#include <cstdint>

namespace norva {

class TGlobal;
class TManagerDispatcher;

// The five output relays, slot 10 ("Rele_manager"): bits 3..7 of expander 0x26
// (relay n is bit n + 2), or "PCN" lines when the co-processor was on the USB
// serial adapter at start-up.
class TReleManager : public TManager {
public:
    static constexpr std::uint8_t kAddress = 0x26;
    static constexpr int kFirstBit = 3;
    static constexpr int kLastBit = 7;
    static constexpr int kRelayCount = 5;

    TReleManager(TGlobal& global, TManagerDispatcher& registry);

    // Codes 3..7 name the port bit; the text "ReleOn" or "ReleOff" switches it.
    bool HandleMessage(int code, const QString& text) override;

    // Relay 1..5; true when the expander was switched.
    bool ReleOn(int relay);
    bool ReleOff(int relay);

    // 0 off, 1 on, as the panel last set relay 1..5.
    std::uint8_t RelayState(int relay) const { return state_[std::size_t(relay - 1)]; }

private:
    bool SwitchBit(int bit, bool on);
    bool SwitchDirect(int relay, bool on);
    // Port 0x26 as the panel last set it: bit 0 high, relays from their states.
    std::uint8_t PortValue() const;

    TGlobal& global_;
    TExpanderAccess port_;
    std::array<std::uint8_t, kRelayCount> state_{};
};

}  // namespace norva
