#pragma once

// The registry's slots: one table for the creation order, the name table, the
// program's factory and every lookup.

#include <array>

namespace norva {

enum class TSlot : int {
    Core = 1,
    Led = 2,
    Archive = 3,
    Sound = 4,
    Shleyf = 5,
    Msg = 7,
    Zone = 8,
    NewCan = 9,
    Rele = 10,
    Automatic = 11,
    TenCan = 12,
    OldCan = 13,
    Rs = 14,
    Template = 15,
    Gsm = 16,
    ExitControl = 17,
    OpcUa = 18,
    Tcp = 19,
    Udp = 20,
    ModBus = 21,
};

constexpr int SlotIndex(TSlot slot) { return static_cast<int>(slot); }

// The slots of the registry: 0 to 100.
constexpr int kSlotCount = 101;

// The order in which the managers are created; the loop manager comes after.
constexpr std::array<TSlot, 19> kCreationOrder{
    TSlot::Tcp, TSlot::Rs, TSlot::Led, TSlot::OpcUa, TSlot::Core, TSlot::Archive, TSlot::Sound,
    TSlot::Msg, TSlot::Zone, TSlot::NewCan, TSlot::Rele, TSlot::Automatic, TSlot::TenCan, TSlot::OldCan,
    TSlot::Template, TSlot::Gsm, TSlot::ExitControl, TSlot::Udp, TSlot::ModBus};

struct TSlotName {
    const char* name;
    TSlot slot;
};

// The name table. "ModBusTcp_manager" reaches the UDP link, as peers and rows expect.
constexpr TSlotName kSlotNames[] = {
    {"Led_manager", TSlot::Led},          {"Archive_manager", TSlot::Archive},
    {"Sound_manager", TSlot::Sound},      {"Zone_manager", TSlot::Zone},
    {"Msg_manager", TSlot::Msg},          {"New_Can_manager", TSlot::NewCan},
    {"Rele_manager", TSlot::Rele},        {"Automatic_manager", TSlot::Automatic},
    {"Ten_Can_manager", TSlot::TenCan},   {"Old_Can_manager", TSlot::OldCan},
    {"Rs_manager", TSlot::Rs},            {"Template_manager", TSlot::Template},
    {"Gsm_manager", TSlot::Gsm},          {"Shleyf_manager", TSlot::Shleyf},
    {"COre_manager", TSlot::Core},        {"OPCUA_SERVER_MANAGER", TSlot::OpcUa},
    {"Tcp_manager", TSlot::Tcp},          {"Udp_manager", TSlot::Udp},
    {"ModBusTcp_manager", TSlot::Udp},    {"Ccontrol_manager", TSlot::ExitControl},
};

}  // namespace norva
