#pragma once

// A panel runtime for the zone and extinguishing tests: the demo installation
// with zone_rules.sql added, the demo's two loops built as the loop manager
// builds them, the real zone and automatic managers and the event engine.

#include "model/automatic_manager.h"
#include "model/model_fixture.h"
#include "model/model_env.h"
#include "model/new_shleyf.h"
#include "model/zone_manager.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace norva {
class TAutomaticManager;
class TCore;
class TSubChannel;
class TZoneManager;
class Tzone;
}  // namespace norva

namespace norva::test {

// Slot 5: the loops a test builds.
class TLoopList : public TManager, public TNullShleyfLookup, public IShleyfTree, public IShleyfList {
public:
    TLoopList() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    bool AutoConfig() const override { return autoConfig; }
    bool AnyDeviceDisabled() const override { return false; }
    const QStringList& ExecutableSubTypes() const override { return executable; }
    int ShleyfCount() const override { return static_cast<int>(loops.size()); }
    TNewShleyf* GetShleyf(int index) const override;
    TNewShleyf* FindShleyfByNumber(int number) const override;

    std::vector<std::unique_ptr<TNewShleyf>> loops;
    bool autoConfig = false;
    QStringList executable{QStringLiteral("140")};
};

// Slot 2: "on 7", "off 8", ...
class TRecordingLed : public TManager {
public:
    TRecordingLed() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int code, const QString& text) override
    {
        calls << (code == 1 ? QStringLiteral("on ") : QStringLiteral("off ")) + text;
        return true;
    }
    QStringList calls;
};

class TZoneFactory : public IManagerFactory {
public:
    explicit TZoneFactory(TGlobal& global) : global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override;
    TRecordingCan* can = nullptr;
    TRecordingUdp* udp = nullptr;
    TRecordingMsg* msg = nullptr;
    TRecordingLed* led = nullptr;
    TLoopList* loops = nullptr;
    TZoneManager* zones = nullptr;
    TAutomaticManager* automatic = nullptr;

private:
    TGlobal& global_;
};

// Public, so that tables of test cases can hold steps that use it.
class ZoneTest : public ::testing::Test {
public:
    ZoneTest();
    ~ZoneTest() override;

    // Loops 1 and 2 of the demo (loop 2 with a second МАУП of zone 1 at
    // address 4), switched on, then the zones and the extinguishing lists.
    void LoadInstallation();
    // Runs what a simple walk has left, step by step.
    void FinishWalks();
    // What the loop manager's clear does: zones, extinguishing lists, loops.
    void ClearInstallation();
    TNewShleyf* Loop(int number) const;
    TADevice* Device(int loop, int address) const;
    TSubChannel* Output(int loop, int address, int subType) const;
    Tzone* Zone(const QString& number) const;
    // The frame a sub-channel sends for a command, as it leaves for the serial link.
    QString Frame(TSubChannel* sub, const QString& command);

    // Sends a zone or automatic manager message as an action row would.
    void ZoneMsg(TZoneCode code, const QString& text);
    void AutomaticMsg(TAutomaticCode code, const QString& text);
    void Tick(int seconds);

    QStringList TakeLines();
    QStringList LogLines() const;
    bool Logged(const QString& part) const;
    int LogCount(const QString& part) const;

    TTempRoot root;
    TRecordingRunner runner;
    TGlobal global;
    TZoneFactory factory;
    std::unique_ptr<TModelEnv> env;
    TZoneManager* zones = nullptr;
    TAutomaticManager* automatic = nullptr;
    TCore* core = nullptr;
};

}  // namespace norva::test
