#include "devices/ten_can_manager.h"

#include "core/global.h"
#include "devices/can_transport.h"

namespace norva {

TTenCanManager::TTenCanManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink), global_(global)
{
}

bool TTenCanManager::HandleMessage(int code, const QString& text)
{
    DebugLog(QStringLiteral("Ten_Can_manager: %1 %2").arg(code).arg(text));
    switch (code) {
    case kCodeCopyText:
        return CopyTextToDevice(global_, QStringLiteral("/dev/ttyS2"), text);
    case kCodeSendRaw:
        SendRawCan(global_, text);
        return true;
    default:
        return false;
    }
}

}  // namespace norva
