#include "devices/rele_manager.h"

#include "core/global.h"
#include "devices/bit_helpers.h"

namespace norva {
namespace {

constexpr std::uint8_t kStartPort = 0x81;   // bit 0 and relay 5 on
constexpr std::uint8_t kDirection = 0x06;   // bits 1 and 2 are the supply inputs
constexpr std::uint8_t kDrivenHigh = 0x01;  // bit 0, set at start-up and never switched

}  // namespace

TReleManager::TReleManager(TGlobal& global, TManagerDispatcher& registry)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      port_(global, registry, QStringLiteral("Rele_manager"))
{
    // Also behind the co-processor, where nothing is written here: the port lines
    // of the handler then keep relay 5 in its idle state.
    state_ = {0, 0, 0, 0, 1};
    if (global.UsbAdapterAtStart())
        return;
    port_.Write(kAddress, TExpanderAccess::kPortReg, kStartPort);
    port_.Write(kAddress, TExpanderAccess::kDirectionReg, kDirection);
    port_.Write(kAddress, TExpanderAccess::kPortReg, kStartPort);
}

bool TReleManager::HandleMessage(int code, const QString& text)
{
    if (code < kFirstBit || code > kLastBit)
        return false;
    if (text == u"ReleOn")
        return SwitchBit(code, true);
    if (text == u"ReleOff")
        return SwitchBit(code, false);
    // Any other text switches nothing: a bit set without its state would
    // leave the port and the states apart.
    return false;
}

bool TReleManager::ReleOn(int relay) { return SwitchDirect(relay, true); }

bool TReleManager::ReleOff(int relay) { return SwitchDirect(relay, false); }

bool TReleManager::SwitchDirect(int relay, bool on)
{
    const int bit = relay + 2;
    const bool known = bit >= kFirstBit && bit <= kLastBit;
    if (global_.UsbAdapterAtStart()) {
        // The co-processor checks the number; the state follows what the link took.
        const QString line = QStringLiteral("PCN%1=%2").arg(relay).arg(on ? 1 : 0);
        if (port_.SendLine(line) && known)
            state_[std::size_t(relay - 1)] = on ? 1 : 0;
        return false;
    }
    if (global_.BoardType == 0 || !known)
        return false;
    if (state_[std::size_t(relay - 1)] == (on ? 1 : 0))
        return false;
    return SwitchBit(bit, on);
}

// Rewrites the port even when the relay already is in that state.
bool TReleManager::SwitchBit(int bit, bool on)
{
    // The read only shows whether the expander answers: the other relays keep
    // the state the panel set, never what a failed read made of them.
    port_.Read(kAddress, TExpanderAccess::kPortReg);
    const std::uint8_t value = on ? SetBit(quint8(bit), PortValue()) : ClearBit(quint8(bit), PortValue());
    if (!port_.Write(kAddress, TExpanderAccess::kPortReg, value))
        return false;
    state_[std::size_t(bit - kFirstBit)] = on ? 1 : 0;
    return true;
}

std::uint8_t TReleManager::PortValue() const
{
    std::uint8_t value = kDrivenHigh;
    for (int i = 0; i < kRelayCount; ++i) {
        if (state_[std::size_t(i)])
            value = SetBit(quint8(kFirstBit + i), value);
    }
    return value;
}

}  // namespace norva
