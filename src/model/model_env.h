#pragma once

#include "core/manager_slots.h"

#include <QString>
#include <QStringList>

namespace norva {

class IOpcUaManager;
class TGlobal;
class TManager;
class TfastWithCacheDB;

// The panel's build-time switch for the OPC UA server: while it is true no
// panel object builds an address-space node. The program reads it through
// TGlobal::OpcUaDisabled, which tests may set either way.
inline constexpr bool OpcUaDisabled = !NORVA_OPCUA_SERVER;

// What panel objects need of the loop manager (slot 5) beyond its lookups.
class IShleyfTree {
public:
    virtual ~IShleyfTree() = default;
    // Some device of some loop has its disabled flag set.
    virtual bool AnyDeviceDisabled() const = 0;
    // The sub-channel types listed as executable in base_sub_types_ft, as decimal texts.
    virtual const QStringList& ExecutableSubTypes() const = 0;
};

// The zone manager's operations that devices call (slot 8).
class IZoneCounters {
public:
    virtual ~IZoneCounters() = default;
    // Clears the zone's event counters; its start-delay countdown is reloaded
    // and stopped. False when there is no such zone.
    virtual bool ClearZoneCounters(const QString& zoneNumber) = 0;
    // The zone's start-delay countdown runs.
    virtual bool ZoneCountdownActive(const QString& zoneNumber) const
    {
        (void)zoneNumber;
        return false;
    }
    // The zone has counted an event or counts down: clearing it changes something.
    virtual bool ZoneHasCounts(const QString& zoneNumber) const
    {
        (void)zoneNumber;
        return true;
    }
};

class TNewShleyf;

// The loop manager's loops (slot 5) as zones and extinguishing walk them.
class IShleyfList {
public:
    virtual ~IShleyfList() = default;
    virtual int ShleyfCount() const = 0;
    // Null outside the list.
    virtual TNewShleyf* GetShleyf(int index) const = 0;
    virtual TNewShleyf* FindShleyfByNumber(int number) const = 0;
};

// What the loop manager's load (code 99) and clear (code 16) call of the
// zone manager (slot 8).
class IZoneLoad {
public:
    virtual ~IZoneLoad() = default;
    // Reads every table the zones are built from and keeps it for LoadZones;
    // false, logged with the table's name, when one could not be read.
    virtual bool ReadZoneTables() = 0;
    // Forgets what ReadZoneTables kept (the load was refused).
    virtual void DropReadTables() = 0;
    // Builds the zones from what was read (reading first when nothing was);
    // answers the number of zones built.
    virtual int LoadZones() = 0;
    // Stops every countdown, then frees the zones.
    virtual void ClearZones() = 0;
};

// The automatic extinguishing manager's simple walks (slot 11), which go on
// in timer steps after the start that began them has returned.
class IFifiWalks {
public:
    virtual ~IFifiWalks() = default;
    // A start walk for this zone still has commands to send.
    virtual bool StartWalking(const QString& zone) const = 0;
};

// The same of the automatic extinguishing manager (slot 11).
class IFifiLoad {
public:
    virtual ~IFifiLoad() = default;
    // Reads fifi_devices_dig and fifi_scn and keeps them for the two loads;
    // false, logged with the table's name, when one could not be read.
    virtual bool ReadFifiTables() = 0;
    virtual void DropReadTables() = 0;
    // Rebuilds the extinguishing device list; the scenarios are emptied with
    // it. Answers the number of entries built.
    virtual int LoadFifiDevices() = 0;
    virtual void LoadScenarios() = 0;
    // Empties both lists.
    virtual void ClearFifi() = 0;
};

// The panel runtime as loops, devices and sub-channels reach it: the database,
// the log, the settings and the managers in the registry. Every manager is
// looked up when it is needed, so a missing one (a placeholder) is skipped.
class TModelEnv {
public:
    // The switch as the TGlobal holds it.
    explicit TModelEnv(TGlobal& global);
    TModelEnv(TGlobal& global, bool opcUaDisabled);

    TGlobal& Global() const { return global_; }
    TfastWithCacheDB* Db() const;
    void Log(const QString& line) const;

    TManager* Manager(TSlot slot) const;
    template <class T>
    T* Service(TSlot slot) const
    {
        return dynamic_cast<T*>(Manager(slot));
    }

    // Hands a frame text to the CAN frame manager's send queue; false when
    // there is no CAN frame manager.
    bool SendText(const QString& frame) const;

    // The loop manager's auto-configuration flag; false without a loop manager.
    bool AutoConfig() const;
    // Nodes are built only while the server is switched on and no controller
    // discovery runs.
    bool BuildsAddressSpace() const;
    IOpcUaManager* OpcUa() const;
    // The OPC UA manager's next node id; 0 without an OPC UA manager.
    int NewNodeId() const;

private:
    TGlobal& global_;
    bool opcUaDisabled_;
};

}  // namespace norva
