#pragma once

#include "core/notify_timer.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

#include <map>
#include <memory>
#include <vector>

namespace norva {

class TGlobal;
class TShleyfManager;
class TTextGrid;

// The tables a configuration must hold: the load refuses it when one is
// missing, and the install's check refuses such a configuration first.
// Tables the load can do without (extinguishing scenarios, personal event
// rules, control lines) are not among them.
const QStringList& RequiredConfigTables();

// The loop manager's installation loader: builds the panel's loops, devices,
// zones and extinguishing from the configuration database (code 99) and
// clears them again (code 16).
class TInstallationLoader {
public:
    static constexpr int kDevicesPerStep = 16;

    TInstallationLoader(TShleyfManager& owner, TGlobal& global);
    ~TInstallationLoader();
    TInstallationLoader(const TInstallationLoader&) = delete;
    TInstallationLoader& operator=(const TInstallationLoader&) = delete;

    bool LoadInstallation();
    // False, with nothing cleared, while a load is still building.
    bool ClearInstallation();
    void ForgetConfigReads();
    void Stop();

    // The load builds its loops a few devices per timer step, so the GUI runs
    // between them; off, the whole build runs within code 99 (tests, tools).
    void SetLoadInSteps(bool stepped) { loadInSteps_ = stepped; }
    // A load whose tables were read is still building its loops.
    bool Building() const { return plan_ != nullptr; }
    TNotifyTimer& BuildTimerObject() { return buildTimer_; }
    bool Loaded() const { return loaded_; }

    const std::map<int, QString>& TypeNames() const { return typeNames_; }
    const QStringList& ExecutableSubTypes() const { return executableSubTypes_; }

    // System id and channel of the loop row at this position among the panel's rows.
    static int NextSystemId(int position) { return 1 + position / 2; }
    static int NextChannel(int position) { return position % 2; }

private:
    struct TLoopRow;
    struct TLoadPlan;

    // Every table is read first; any failure refuses the whole load before
    // anything is built. Then the loops are built in steps.
    bool HasRequiredTables();
    bool ReadLoadTables(std::vector<TLoopRow>* rows);
    bool ReadLoopDevices(TLoopRow* row);
    bool ReadSubChannelTable();
    bool ReadZoneAndFifiTables();
    bool Select(const QString& sql, TTextGrid* grid, const QVariantList& params, const QString& what);
    void StartBuild(std::vector<TLoopRow> rows);
    void BuildStep();
    bool BuildNextDevice();
    void FinishLoad();
    void EnterEngineeringMode();

    void LogLine(const QString& line) const;

    TShleyfManager& owner_;
    TGlobal& global_;
    std::map<int, QString> typeNames_;
    QStringList executableSubTypes_;
    std::unique_ptr<TLoadPlan> plan_;
    TNotifyTimer buildTimer_;
    bool loadInSteps_ = true;
    bool loaded_ = false;     // set by the first complete load; never cleared
    bool installed_ = false;  // a load stands that code 16 has not cleared
    bool loading_ = false;
};

}  // namespace norva
