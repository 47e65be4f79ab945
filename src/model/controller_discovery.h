#pragma once

#include "core/notify_timer.h"

#include <QString>

#include <set>

namespace norva {

class TGlobal;
class TShleyfManager;

// The loop manager's controller discovery and registration: in
// auto-configuration it asks every loop controller on the bus for its serial
// number, collects the answers for a while and then gives each new controller
// a system id and its two loops.
class TControllerDiscovery {
public:
    static constexpr int kRegistrationMs = 3000;

    TControllerDiscovery(TShleyfManager& owner, TGlobal& global);
    TControllerDiscovery(const TControllerDiscovery&) = delete;
    TControllerDiscovery& operator=(const TControllerDiscovery&) = delete;

    void SetAutoConfig(bool on);
    bool AutoConfig() const { return autoConfig_; }
    void RegistrationTimer();
    void RegisterController(const QString& serial);
    bool IsSerialKnown(const QString& serial) const;
    // One above the highest system id in use (1 without loops); -1 when none is left.
    int NextFreeSystemId() const;
    void AddSerialNumber(const QString& serial);
    const std::set<QString>& SerialNumbers() const { return serials_; }
    TNotifyTimer& RegistrationTimerObject() { return registrationTimer_; }
    void Stop();

private:
    void LogLine(const QString& line) const;

    TShleyfManager& owner_;
    TGlobal& global_;
    std::set<QString> serials_;
    TNotifyTimer registrationTimer_;
    bool autoConfig_ = false;
};

}  // namespace norva
