#pragma once

#include "core/manager.h"

namespace norva {

class TGlobal;

// The body of the two small CAN managers (slots 12 and 13): they differ only in
// their name and the serial device they copy texts to.
class TCopyTextCanManager : public TManager {
public:
    static constexpr int kCodeCopyText = 1;
    static constexpr int kCodeSendRaw = 2;

    // 1: the text to the device with no line end, true when written;
    // 2: SendRawCan with the text, true; other codes nothing, false.
    bool HandleMessage(int code, const QString& text) override;

protected:
    TCopyTextCanManager(TGlobal& global, const QString& name, const QString& device);

private:
    TGlobal& global_;
    QString name_;
    QString device_;
};

}  // namespace norva
