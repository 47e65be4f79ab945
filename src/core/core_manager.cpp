#include "core/core_manager.h"

#include "core/core.h"
#include "core/global.h"

namespace norva {

TcoreManager::TcoreManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink), global_(global)
{
}

bool TcoreManager::HandleMessage(int code, const QString& text)
{
    ParseParams(text);
    DebugLog(QStringLiteral("COre_manager: код %1, %2").arg(code).arg(text));
    if (code != Code(TCoreCode::RunEvent))
        return false;
    const QString eventId = Param(u"event_id");
    // The engine exists only after every manager; nothing can run before it.
    if (eventId.trimmed().isEmpty() || !global_.Core)
        return false;
    global_.Core->ProcessEvent(eventId);
    return true;
}

}  // namespace norva
