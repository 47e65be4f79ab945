#pragma once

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

}  // namespace norva::test
