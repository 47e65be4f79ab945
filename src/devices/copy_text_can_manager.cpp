/*
 * Turns message codes into a text copy to the manager's serial device or a raw CAN send; the code
 * decides, and the text is passed on unchanged.
 */
#include "devices/copy_text_can_manager.h"

#include "core/global.h"
#include "devices/can_transport.h"

namespace norva {

TCopyTextCanManager::TCopyTextCanManager(TGlobal& global, const QString& name, const QString& device)
    : TManager(global.EventContext.get(), &global.LogSink), global_(global), name_(name), device_(device)
{
}

bool TCopyTextCanManager::HandleMessage(int code, const QString& text)
{
    DebugLog(QStringLiteral("%1: %2 %3").arg(name_).arg(code).arg(text));
    switch (static_cast<TCopyTextCanCode>(code)) {
    case TCopyTextCanCode::CopyText:
        return CopyTextToDevice(global_, device_, text);
    case TCopyTextCanCode::SendRaw:
        // The send's result is not passed on: true means the code was known.
        SendRawCan(global_, text);
        return true;
    default:
        return false;
    }
}

}  // namespace norva
