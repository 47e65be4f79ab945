#include "devices/old_can_manager.h"

#include "core/global.h"
#include "devices/can_transport.h"

namespace norva {

TOldCanManager::TOldCanManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink), global_(global)
{
}

bool TOldCanManager::HandleMessage(int code, const QString& text)
{
    DebugLog(QStringLiteral("Old_Can_manager: %1 %2").arg(code).arg(text));
    switch (code) {
    case kCodeCopyText:
        return CopyTextToDevice(global_, QStringLiteral("/dev/ttyUSB0"), text);
    case kCodeSendRaw:
        SendRawCan(global_, text);
        return true;
    default:
        return false;
    }
}

}  // namespace norva
