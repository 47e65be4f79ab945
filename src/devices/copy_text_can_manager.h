#pragma once

#include "core/manager.h"
#include "core/manager_code.h"

namespace norva {

class TGlobal;

// The codes of the two small CAN managers.
enum class TCopyTextCanCode {
    CopyText = 1,
    SendRaw = 2,
};

// The body of the two small CAN managers (slots 12 and 13): they differ only in
// their name and the serial device they copy texts to.
class TCopyTextCanManager : public TManager {
public:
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
