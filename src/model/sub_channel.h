#pragma once

#include "core/model_services.h"
#include "model/minimal_base_object.h"

namespace norva {

class TADevice;

// One functional channel of an addressable device (a sensing element, an
// output, a board), identified within its device by its sub-channel type.
// Its frames carry "00" and the sub-channel type before the register code.
class TSubChannel : public TminimalBaseObject, public IPeerObject {
public:
    TSubChannel(TModelEnv& env, int subType, TADevice* device);

    QString StatusText() const { return StateText(); }

    // Nothing is sent while the device is blocked.
    void SendCommand(const QString& name) override;

    // IPeerObject
    IRegisterValue* PeerData(int code) override;
    bool HasPeerCommand(int code) const override { return FindCommand(code) != nullptr; }
    void ExecutePeerCommand(int code) override;

    TADevice* Device() const;
    QString FramePrefix() const;

    bool Executable = false;
    std::uint8_t Address = 0;
    bool Visible = false;

private:
    bool Send(int command, const QList<int>& data) override;
};

}  // namespace norva
