#pragma once

// A panel runtime for the loop and control-line managers: a copy of the demo
// configuration, the real event engine, the real loop manager in slot 5 and
// recording fakes where the managers send their lines, names and events.

#include "core/manager.h"
#include "model/model_env.h"
#include "model/shleyf_manager.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QStringList>

#include <memory>
#include <ostream>
#include <vector>

namespace norva::test {

// Slot 9 or 14: keeps every line it is asked to send.
class TLineRecorder : public TManager {
public:
    TLineRecorder() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int code, const QString& text) override
    {
        if (code == 1)
            lines << text;
        return true;
    }
    QStringList lines;
};

// Slot 15: each event the tests route here leaves its id and context.
class TEventRecorder : public TManager {
public:
    explicit TEventRecorder(TAliase* ctx) : TManager(ctx, nullptr) {}
    bool HandleMessage(int, const QString&) override;
    QStringList events;
    QList<QStringList> contexts;
};

class TFakeZoneManager : public TManager, public IZoneNames, public IZoneLoad {
public:
    TFakeZoneManager() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    std::optional<TZoneNames> FindZoneNames(const QString& number) const override
    {
        const auto it = zones.find(number);
        return it == zones.end() ? std::nullopt : std::optional<TZoneNames>(*it);
    }
    bool ReadZoneTables() override { return true; }
    void DropReadTables() override {}
    int LoadZones() override
    {
        calls << QStringLiteral("load");
        return 0;
    }
    void ClearZones() override { calls << QStringLiteral("clear"); }
    QMap<QString, TZoneNames> zones;
    QStringList calls;
};

class TFakeFifi : public TManager, public IFifiLoad {
public:
    TFakeFifi() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    bool ReadFifiTables() override { return true; }
    void DropReadTables() override {}
    int LoadFifiDevices() override
    {
        calls << QStringLiteral("devices");
        return 0;
    }
    void LoadScenarios() override { calls << QStringLiteral("scenarios"); }
    void ClearFifi() override { calls << QStringLiteral("clear"); }
    QStringList calls;
};

// A loop frame text as the loop manager sends it, without the CR.
QString Frame(int command, int address, int systemId, int channel, const QList<int>& data);

struct TPlace {
    int systemId;
    int channel;
    int number;
};

// System id, channel and number of every loop, in loop-list order.
std::vector<TPlace> Places(const TShleyfManager& loops);
bool operator==(const TPlace& a, const TPlace& b);
void PrintTo(const TPlace& p, std::ostream* os);

class TShleyfFactory;

class ShleyfTest : public ::testing::Test {
protected:
    ShleyfTest();
    ~ShleyfTest() override;

    // Changes the demo copy before the registry exists; false on a failed statement.
    void Exec(const QString& sql);
    // Builds the registry, the engine and the base codes on the database as it stands.
    void Start();
    bool Send(TShleyfCode code, const QString& text = {});
    // The event context as a message handler finds it after the engine decoded a line.
    void SetContext(const QMap<QString, QString>& values);
    QString Ctx(const QString& name) const;
    QStringList TakeFrames();
    bool Logged(const QString& part) const;
    // Log lines holding `part`.
    int LogCount(const QString& part) const;
    QString LogText() const;

public:
    TTempRoot root;
    TRecordingRunner runner;
    std::unique_ptr<TGlobal> global;
    std::unique_ptr<TShleyfFactory> factory;
    TShleyfManager* loops = nullptr;
    TLineRecorder* can = nullptr;
    TLineRecorder* rs = nullptr;
    TEventRecorder* events = nullptr;
    TFakeZoneManager* zones = nullptr;
    TFakeFifi* fifi = nullptr;
};

}  // namespace norva::test
