#pragma once

#include "model/shleyf_manager.h"

#include <QString>

#include <optional>
#include <set>

namespace norva {

class TADevice;
class TAliase;
class TGlobal;
class TNewShleyf;
class TRegister;
class TSubChannel;
class TminimalBaseObject;

// The objects a loop event names; "eventSender" decides how deep it goes.
struct TLoopEventTarget {
    int sender = 4;
    TNewShleyf* loop = nullptr;
    TADevice* device = nullptr;
    TSubChannel* sub = nullptr;
    std::optional<TZoneNames> zone;
    bool ignored = false;  // names an object that does not exist
};

// The loop manager's event namer: finds the loop, device and sub-channel a
// loop event concerns and names them in the event context, classifies the
// hardware's report (code 100) and runs the device checks (codes 10 and 11).
class TEventNamer {
public:
    static constexpr int kSenderLoop = 1;
    static constexpr int kSenderDevice = 2;
    static constexpr int kSenderSub = 3;
    static constexpr int kSenderNone = 4;

    TEventNamer(TShleyfManager& owner, TGlobal& global);

    // Reads "eventSender", finds its objects and names them. False when a
    // device event names a loop or device that does not exist.
    bool FindAndName(int code, TLoopEventTarget* target);
    void CheckDisabledDevices(TNewShleyf* loop);
    void CheckDevices(TNewShleyf* loop);
    void Classify(const TLoopEventTarget& target);
    void Classify(TNewShleyf* loop, TADevice* device, TSubChannel* sub, int sender);
    // An object that now exists may be named again when it goes.
    void ForgetUnknownReports();

private:
    TAliase& Ctx() const;
    IZoneNames* ZoneNames() const;
    std::optional<TZoneNames> FindZone(int zone) const;
    bool FindTarget(int sender, TLoopEventTarget* target);
    void NameTarget(TLoopEventTarget& target, int sender);
    void PutPlacement(const TZoneNames& zone);
    bool NameDeviceByRule(TADevice* device, const std::optional<TZoneNames>& zone, const QString& fallback);
    void PutReportKeys(TRegister* reg, TNewShleyf* loop, TADevice* device, int sender);
    TRegister* ReportRegister(TminimalBaseObject* object, int sender, const QString& listName) const;
    void NameForDeviceEvent(TNewShleyf* loop, TADevice* device, const std::optional<TZoneNames>& zone);
    // Once per object until the installation changes; false when not logged.
    bool ReportUnknown(const QString& key, const QString& line);

    void LogLine(const QString& line) const;

    TShleyfManager& owner_;
    TGlobal& global_;
    std::set<QString> unknownReported_;
};

}  // namespace norva
