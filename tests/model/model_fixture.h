#pragma once

// A panel runtime for the model's tests: the demo configuration with a few
// types added, and fakes in the slots the panel objects reach.

#include "core/device_services.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/tiles_services.h"
#include "model/model_env.h"
#include "support/null_shleyf_lookup.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

namespace norva {
class TADevice;
class TNewShleyf;
}

namespace norva::test {

// Slot 9: keeps every line queued for the serial link.
class TRecordingCan : public TManager {
public:
    TRecordingCan() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int code, const QString& text) override
    {
        if (code == 1) {
            lines << text;
            if (onLine)
                onLine(text);
        }
        return true;
    }
    QStringList lines;
    // Runs inside the send, as whatever the CAN manager sets off would.
    std::function<void(const QString&)> onLine;
};

class TRecordingUdp : public TManager, public IUdpSender {
public:
    TRecordingUdp() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    void SendTo(const QString& address, const QString& text) override { sent << address + u' ' + text; }
    void BroadcastAddressed(const QString& address, const QString& text) override { sent << address + u' ' + text; }
    QStringList sent;
};

class TFakeLoops : public TManager, public TNullShleyfLookup, public IShleyfTree {
public:
    TFakeLoops() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    bool AutoConfig() const override { return autoConfig; }
    bool AnyDeviceDisabled() const override { return anyDisabled; }
    const QStringList& ExecutableSubTypes() const override { return executable; }
    bool autoConfig = false;
    bool anyDisabled = false;
    QStringList executable{QStringLiteral("140")};
};

class TRecordingMsg : public TManager, public IMsgManager {
public:
    TRecordingMsg() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    QString GetSoundText() const override { return {}; }
    bool RemoveByZone(const QString& zone) override { return Note(QStringLiteral("zone ") + zone); }
    bool RemoveByLoop(const QString& loop) override { return Note(QStringLiteral("loop ") + loop); }
    bool RemoveByDevice(const QString& loop, const QString& adr) override { return Note(QStringLiteral("device ") + loop + u' ' + adr); }
    bool RemoveByType(std::int32_t type) override { return Note(QStringLiteral("type ") + QString::number(type)); }
    void ResendAll(const QString&) override {}
    QStringList calls;

private:
    bool Note(const QString& call)
    {
        calls << call;
        return true;
    }
};

class TFakeZones : public TManager, public IZoneCounters {
public:
    TFakeZones() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    bool ClearZoneCounters(const QString& zone) override
    {
        cleared << zone;
        const bool known = knownZones.contains(zone);
        counting.removeAll(zone);
        return known;
    }
    bool ZoneCountdownActive(const QString& zone) const override { return counting.contains(zone); }
    bool ZoneHasCounts(const QString& zone) const override { return !quiet.contains(zone); }
    QStringList cleared;
    QStringList counting;  // zones whose countdown runs
    QStringList quiet;     // zones that have counted nothing
    QStringList knownZones{QStringLiteral("1")};
};

// A tile of the system-test window, as a QObject like the real one.
class TFakeSysTestTile : public QObject, public ISysTestAuWidget {
public:
    void SetColors(TColor background, TColor font, TColor label) override
    {
        calls << QStringLiteral("%1 %2 %3").arg(background, 0, 16).arg(font, 0, 16).arg(label, 0, 16);
    }
    QStringList calls;
};

class TFakeMainTile : public IWidget {
public:
    void SetTopCaption(const QString& text) override { top = text; }
    void SetBottomCaption(const QString& text) override { bottom = text; }
    QString GetBottomCaption() const override { return bottom; }
    TColor GetColor() const override { return color; }
    void SetWidgetColor(TColor c) override { color = c; }
    QString top;
    QString bottom;
    TColor color = 0xFF0000;
};

// A floor plan that keeps its devices as QPointers, as every holder outside
// the owner must.
class TFakeFloor : public QObject, public IFloor {
public:
    float CoeffMTP() const override { return coeff; }
    int IconSize() const override { return iconSize; }
    void AddDevice(TADevice* device) override;
    void DrawDevice(TADevice* device) override;
    QString GetColorList() const override { return {}; }
    float coeff = 10.0f;
    int iconSize = 40;
    std::vector<QPointer<QObject>> devices;
    int draws = 0;
};

class TModelFactory : public IManagerFactory {
public:
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override;
    // Null when the slot is to stay empty (a test fills the CAN slot itself).
    bool withCan = true;
    TRecordingCan* can = nullptr;
    TRecordingUdp* udp = nullptr;
    TFakeLoops* loops = nullptr;
    TRecordingMsg* msg = nullptr;
    TFakeZones* zones = nullptr;
};

// The demo configuration plus: loop type 1's "reset" at code 5, an alarm and
// an error that is none of the seven loop faults; device type 3
// (sub-channels 3 and 129) with a configured register that holds no number;
// a register row of sub-channel 129 whose code is no number.
class ModelTest : public ::testing::Test {
protected:
    ModelTest();
    ~ModelTest() override;

    // Loop with system id s on channel c, number n, type 1, prefix "e".
    std::unique_ptr<TNewShleyf> MakeLoop(int systemId, int channel, int number = 1);
    QStringList TakeLines();
    QStringList LogLines() const;
    bool Logged(const QString& part) const;

    TTempRoot root;
    TRecordingRunner runner;
    TGlobal global;
    TModelFactory factory;
    std::unique_ptr<TModelEnv> env;
};

}  // namespace norva::test
