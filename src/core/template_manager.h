#pragma once

#include "core/manager.h"
#include "core/manager_code.h"

namespace norva {

class TGlobal;

// The template manager's codes.
enum class TTemplateCode {
    MakeAll = 0,
    MakeMsg = 1,
    MakeLog = 2,
    MakeSoundMsg = 3,
    KillCloneMsg = 4,
};

// Slot 15 ("Template_manager"): expands the event's message template against
// the event context and hands the texts to the screen, the archive and speech.
class TTemplateManager : public TManager {
public:
    explicit TTemplateManager(TGlobal& global);

    // True when the template was found and its texts were sent (also when a
    // receiver failed); false without event_id, template id or template row.
    bool HandleMessage(int code, const QString& text) override;

    // Finds the template of the context's event and writes its expanded texts
    // into the context; false when there is none.
    bool FillTemplateKeys(int code);

private:
    // Delivers one text; a receiver that throws is logged and the others still get theirs.
    void Send(const QString& receiver, int code, const QString& text);

    TGlobal& global_;
};

}  // namespace norva
