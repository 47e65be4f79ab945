/*
 * Packs a device's state into 16-bit words, computed afresh from its flags and registers on each
 * call. DeviceStatusWord builds the general word in code, while the other two functions run rule
 * tables through ApplyRules: one table is picked by device type, the other is fixed for types 111
 * to 117. Those two return 0xFFFF when no table applies to the device.
 */
#include "model/device_status_words.h"

#include "model/a_device.h"
#include "model/sub_channel.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace norva {

namespace {

enum class TList { Alarm, Error };

// One row: on the sub-channel of this type, the register of this code in the
// alarm or error list sets this bit while it is active.
struct TBitRule {
    int subType;
    TList list;
    int code;
    int bit;
};

// Device types that share one set of rules. The first entry that lists a type is used, so a type
// should stand in one entry only.
struct TTypeWord {
    std::vector<int> deviceTypes;
    std::vector<TBitRule> rules;
};

// Short aliases that keep the rule rows below narrow enough to read as a table.
constexpr TList A = TList::Alarm;
constexpr TList E = TList::Error;

const std::vector<TTypeWord>& TypeWords()
{
    // In the entry for types 3 and 103, {3, E, 1, 2} sets bit 2 (0x0004) while error register 1 of
    // sub-channel type 3 is active. Rows may share a bit, which is then set if at least one of
    // them is active: for type 111, error codes 1, 2 and 3 of sub-channel type 15 all set bit 1.
    static const std::vector<TTypeWord> words = {
        {{1, 101}, {{1, E, 1, 1}, {1, A, 2, 0}}},
        {{2, 102}, {{2, E, 1, 1}, {2, A, 2, 0}}},
        {{3, 103}, {{3, E, 1, 2}, {3, A, 1, 0}, {3, A, 2, 1}}},
        {{4, 104}, {{3, E, 1, 2}, {3, A, 1, 0}, {3, A, 2, 1}, {4, E, 1, 2}, {4, A, 1, 0}, {4, A, 2, 1}}},
        {{5, 105}, {{3, E, 1, 1}, {3, A, 2, 0}, {5, E, 1, 4}, {5, E, 2, 5}, {5, A, 1, 2}, {5, A, 2, 3}}},
        {{6, 106}, {{3, E, 1, 2}, {3, A, 1, 0}, {3, A, 2, 1}, {5, E, 1, 5}, {5, E, 2, 6}, {5, A, 1, 3}, {5, A, 2, 4}}},
        {{111},
         {{15, E, 1, 1},   {15, E, 2, 1},   {15, E, 3, 1},   {15, A, 1, 0},  {16, E, 1, 3},  {16, E, 2, 3},
          {16, E, 3, 3},   {16, A, 1, 2},   {142, E, 2, 12}, {142, E, 3, 12}, {142, A, 1, 11}, {141, E, 2, 10},
          {141, E, 3, 10}, {141, A, 1, 9},  {140, E, 1, 8},  {140, E, 2, 8},  {140, E, 3, 8},  {140, A, 1, 4},
          {140, A, 2, 5},  {140, A, 3, 6},  {140, A, 4, 7}}},
        {{112}, {{150, A, 1, 0}, {17, E, 1, 5}, {17, E, 2, 3}, {17, E, 3, 4}, {17, E, 4, 2}, {17, A, 1, 0}}},
        {{113},
         {{150, A, 1, 0}, {17, E, 1, 5}, {17, E, 2, 3}, {17, E, 3, 4}, {17, E, 4, 2}, {17, A, 1, 0},
          {18, E, 1, 10}, {18, E, 2, 8}, {18, E, 3, 9}, {18, E, 4, 7}, {18, A, 1, 6}}},
        {{114},
         {{161, E, 1, 3},  {161, E, 2, 3},  {161, E, 3, 3},  {161, A, 1, 0},  {161, A, 2, 1},  {161, A, 3, 2},
          {161, A, 4, 2},  {162, E, 1, 7},  {162, E, 2, 7},  {162, E, 3, 7},  {162, A, 1, 4},  {162, A, 2, 5},
          {162, A, 3, 6},  {162, A, 4, 6},  {163, E, 1, 11}, {163, E, 2, 11}, {163, E, 3, 11}, {163, A, 1, 8},
          {163, A, 2, 9},  {163, A, 3, 10}, {163, A, 4, 10}, {164, E, 1, 15}, {164, E, 2, 15}, {164, E, 3, 15},
          {164, A, 1, 12}, {164, A, 2, 13}, {164, A, 3, 14}, {164, A, 4, 14}}},
        {{21, 115, 121},
         {{171, E, 2, 1}, {171, E, 3, 2}, {171, A, 1, 0}, {172, E, 2, 4}, {172, E, 3, 5}, {172, A, 1, 3},
          {173, E, 2, 7}, {173, E, 3, 8}, {173, A, 1, 6}, {174, E, 2, 10}, {174, E, 3, 11}, {174, A, 1, 9}}},
        {{116, 117},
         {{180, E, 2, 1}, {180, E, 3, 2}, {180, E, 4, 3}, {180, A, 1, 0}, {17, E, 2, 6}, {17, E, 3, 7},
          {17, E, 4, 5}, {17, A, 1, 4}, {18, E, 2, 10}, {18, E, 3, 11}, {18, E, 4, 9}, {18, A, 1, 8}}},
    };
    return words;
}

// Sub-channel type 132 supplies bits 0 to 2 and type 19 bits 3 to 6, so the resulting word never
// exceeds 0x007F.
const std::vector<TBitRule> kControlModuleRules = {
    {132, E, 1, 0}, {132, E, 2, 1}, {132, E, 3, 2}, {19, E, 1, 6}, {19, E, 2, 4}, {19, E, 3, 5}, {19, A, 1, 3},
};

bool Contains(const std::vector<int>& values, int value)
{
    return std::find(values.begin(), values.end(), value) != values.end();
}

// These types leave bits 1 and 15 of the general word clear. Their sub-channel alarms show in bit
// 10 instead, except for type 111.
const std::vector<int> kExecutiveTypes = {21, 111, 112, 113, 115, 116, 117, 121};

// A missing sub-channel or register just leaves its bit clear, so a zero bit doesn't tell "absent"
// from "not active".
std::uint16_t ApplyRules(const TADevice& device, const std::vector<TBitRule>& rules)
{
    std::uint16_t word = 0;
    for (const TBitRule& rule : rules) {
        const TSubChannel* sub = device.FindSubChannel(rule.subType);
        if (!sub)
            continue;
        const TRegister* reg = rule.list == TList::Alarm ? sub->FindAlarm(rule.code) : sub->FindError(rule.code);
        if (reg && reg->Active())
            word |= std::uint16_t(1u << rule.bit);
    }
    return word;
}

// A name that the list doesn't hold counts as not active.
bool Active(const TRegisterList& list, const char* name)
{
    const TRegister* reg = list.FindByName(QLatin1String(name));
    return reg && reg->Active();
}

// Some sub-channel has an active alarm and its alarm register of this code is active.
bool SubAlarmCodeActive(const TADevice& device, int code)
{
    for (const TSubChannel* sub : device.SubChannels()) {
        const TRegister* reg = sub->FindAlarm(code);
        if (sub->HasActiveAlarm() && reg && reg->Active())
            return true;
    }
    return false;
}

// Unlike SubAlarmCodeActive, this takes an active alarm of whatever code.
bool AnySubAlarm(const TADevice& device)
{
    const auto subs = device.SubChannels();
    return std::any_of(subs.begin(), subs.end(), [](const TSubChannel* sub) { return sub->HasActiveAlarm(); });
}

}  // namespace

std::uint16_t DeviceStatusWord(const TADevice& device)
{
    const int type = device.Type();
    const bool executive = Contains(kExecutiveTypes, type);
    std::uint16_t word = 0;
    // Only adds bits and never clears one, so the order of the calls matters just for the last,
    // which reads the word itself.
    auto set = [&word](bool on, int bit) {
        if (on)
            word |= std::uint16_t(1u << bit);
    };
    set(!executive && SubAlarmCodeActive(device, 2), 1);
    set(Active(device.ErrorRegisters(), "dbladr"), 3);
    set(Active(device.ErrorRegisters(), "noAnswer"), 4);
    set(Active(device.ErrorRegisters(), "inisolator"), 5);
    set(Active(device.DataRegisters(), "online"), 6);
    set(device.Blocked, 7);
    set(device.Disabled, 8);
    set(device.TypeMismatch, 9);
    set(executive && type != 111 && AnySubAlarm(device), 10);
    // Bits 11 to 14 come from the device's own alarm registers, but only when it has a sub-channel
    // of type 140; otherwise they stay clear.
    if (type == 111 && device.FindSubChannel(140)) {
        set(Active(device.AlarmRegisters(), "fifiprep"), 11);
        set(Active(device.AlarmRegisters(), "fifistart"), 12);
        set(Active(device.AlarmRegisters(), "fifiend"), 13);
        set(Active(device.AlarmRegisters(), "fifistop"), 14);
    }
    set(!executive && SubAlarmCodeActive(device, 1), 15);
    set(word == 0x0040, 0);
    // Bit 0 had to be decided last, because it means that "online" (bit 6) is the only bit set:
    // 0x0040 becomes 0x0041, while an online device that is also blocked stays at 0x00C0.
    return word;
}

// An unlisted type gives 0xFFFF, whereas a listed one with nothing active gives 0.
std::uint16_t DeviceTypeStatusWord(const TADevice& device)
{
    for (const TTypeWord& entry : TypeWords()) {
        if (Contains(entry.deviceTypes, device.Type()))
            return ApplyRules(device, entry.rules);
    }
    return 0xFFFF;
}

std::uint16_t DeviceControlModuleStatusWord(const TADevice& device)
{
    // Both ends of the range are included, and so is type 114, which kExecutiveTypes leaves out.
    if (device.Type() < 111 || device.Type() > 117)
        return 0xFFFF;
    return ApplyRules(device, kControlModuleRules);
}

}  // namespace norva
