/*
 * Keeps named lists of extinguishing devices and sends one command to a whole list. AddById fills
 * a scenario from device ids, RunByName looks a scenario up and hands over to Run, and Run passes
 * over members that are not eligible at that moment. The controller owns its scenarios, while a
 * scenario only points to its members.
 */
#include "model/fifi_scn.h"

#include "model/a_device.h"
#include "model/sub_channel.h"
#include "model/zone_event_cnt.h"

namespace norva {

bool TFifiScn::AddById(const TFifiDeviceController& devices, const QString& idText)
{
    const auto id = DecimalNumber(idText);
    if (!id || *id < 0)
        return false;
    tfifidevice* entry = devices.FindById(*id);
    if (!entry)
        return false;
    Members << entry;
    return true;
}

int TFifiScn::Run(const QString& command, const TFifiLog& debug, std::vector<TSubChannel*>* sent)
{
    int count = 0;
    // Logged numbers are positions in Members, so a skipped member leaves a gap: with the second
    // of three ineligible, the log shows 1) and 3).
    for (qsizetype p = 0; p < Members.size(); ++p) {
        const tfifidevice* member = Members[p];
        if (!member || !member->Eligible())
            continue;
        member->SubChannel->SendCommand(command);
        ++count;
        if (sent)
            sent->push_back(member->SubChannel);
        if (debug)
            debug(QStringLiteral("%1) ").arg(p + 1) + member->LoopAndAddress(QStringLiteral(" ")) + QStringLiteral("->") +
                  member->SubChannel->Name + u' ' + command);
    }
    if (debug)
        debug(QStringLiteral("Всего отправленно: %1 комманд").arg(count));
    return count;
}

TFifiScn* TFifiScnController::Add(const QString& name)
{
    scenarios_.push_back(std::make_unique<TFifiScn>(name));
    // The pointer stays good while more scenarios are added, because the vector moves only the
    // owning pointers; Clear() ends it.
    return scenarios_.back().get();
}

TFifiScn* TFifiScnController::GetAt(int index) const
{
    return index >= 0 && index < Count() ? scenarios_[std::size_t(index)].get() : nullptr;
}

TFifiScn* TFifiScnController::FindByName(const QString& name) const
{
    for (const auto& scenario : scenarios_) {
        if (scenario->Name == name)
            return scenario.get();
    }
    return nullptr;
}

bool TFifiScnController::RunByName(const QString& name, const QString& command, const TFifiLog& debug,
                                   std::vector<TSubChannel*>* sent)
{
    TFifiScn* scenario = FindByName(name);
    if (!scenario)
        return false;
    scenario->Run(command, debug, sent);
    return true;
}

}  // namespace norva
