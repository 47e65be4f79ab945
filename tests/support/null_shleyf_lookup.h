#pragma once

#include "core/manager.h"
#include "core/model_services.h"

namespace norva::test {

// A loop manager that knows no loops or devices and takes every discovery call
// without doing anything; fakes override what they answer or record.
class TNullShleyfLookup : public IShleyfLookup {
public:
    int DeviceType(int, int, int) const override { return 255; }
    int ShleyfType(int, int) const override { return 255; }
    int ShleyfNumber(int, int) const override { return -1; }
    bool AutoConfig() const override { return false; }
    bool TraceOn() const override { return false; }
    bool LoopCreatedDuringAutoConfig(int, int) const override { return false; }
    bool HasDeviceTypeName(int) const override { return false; }
    void AddDiscoveredDevice(int, int, int, int) override {}
    void MarkLoopReady(int, int) override {}
    void AddSerialNumber(const QString&) override {}
};

// A loop manager in slot 5 whose only answer is the auto-configuration switch
// the test sets.
class TSwitchableLoops : public TManager, public TNullShleyfLookup {
public:
    TSwitchableLoops() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    bool AutoConfig() const override { return autoConfig; }
    bool autoConfig = false;
};

}  // namespace norva::test
