/*
 * Turns one event into the texts that are shown, archived and spoken for it. HandleMessage lets
 * FillTemplateKeys look up the event and its template row in the configuration database, then
 * sends the outcome to the managers its code selects. The shared event context carries the data
 * between these steps, so the keys have to be filled before a text is read from it.
 */
#include "core/template_manager.h"

#include "core/aliase.h"
#include "core/cumb.h"
#include "core/device_services.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/text_grid.h"

#include <exception>

namespace norva {
namespace {

const QString kMsgManager = QStringLiteral("Msg_manager");
const QString kArchiveManager = QStringLiteral("Archive_manager");
const QString kSoundManager = QStringLiteral("Sound_manager");

// The context key of each template column, and whether the column is expanded.
struct TTemplateColumn {
    int column;
    const char16_t* key;
    bool expanded;
};

// The numbers are positions in the SELECT * result, counted from 0, so they hold only while
// events_template keeps its column order; a column inserted ahead of them would put texts under
// the wrong keys without any error.
constexpr TTemplateColumn kColumns[] = {
    {2, u"display_template", true},
    {3, u"logTemplate", true},
    {4, u"soundMsgTemplate", true},
    {5, u"icon_img_id", false},
    {6, u"icon_top_label_template", true},
    {7, u"icon_bottom_label_template", true},
    {8, u"icon_color", false},
    {9, u"Icon_TextColor", false},
    {10, u"uplevel_template", true},
};

const char* CodeName(int code)
{
    switch (static_cast<TTemplateCode>(code)) {
    case TTemplateCode::MakeAll:
        return "MAKE_ALL";
    case TTemplateCode::MakeMsg:
        return "MAKE_MSG";
    case TTemplateCode::MakeLog:
        return "MAKE_LOG";
    case TTemplateCode::MakeSoundMsg:
        return "MAKE_SOUNDMSG";
    case TTemplateCode::KillCloneMsg:
        return "KILL_CLONE_MSG";
    default:
        return nullptr;
    }
}

}  // namespace

TTemplateManager::TTemplateManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink), global_(global)
{
}

bool TTemplateManager::FillTemplateKeys(int code)
{
    TAliase& ctx = *global_.EventContext;
    const QString eventId = ctx.GetValue(u"event_id");
    if (eventId.trimmed().isEmpty())
        return false;
    TfastWithCacheDB* db = global_.ConfigDB.get();
    if (!db || !db->HasFile())
        return false;

    TTextGrid event;
    db->SelectToGrid(QStringLiteral("SELECT template_id, event_type_id FROM events WHERE id = ?"), &event, {eventId});
    QString templateId = event.Cell(0, 0);
    // The event's own row wins; the template_id already in the context serves only when that row
    // is absent or has none.
    if (templateId.isEmpty())
        templateId = ctx.GetValue(u"template_id");
    ctx.SetValue(QStringLiteral("template_id"), templateId);
    ctx.SetValue(QStringLiteral("event_type_id"), event.Cell(1, 0));

    // The context already holds the event's own template_id and keeps it; only the row read below
    // changes. With template_id 5 and new_template_id 9, the texts come from row 9 while the
    // context still says 5.
    if (code == Code(TTemplateCode::KillCloneMsg)) {
        const QString replacement = ctx.GetValue(u"new_template_id");
        if (!replacement.trimmed().isEmpty())
            templateId = replacement;
    }
    if (templateId.trimmed().isEmpty())
        return false;

    TTextGrid row;
    if (!db->SelectToGrid(QStringLiteral("SELECT * FROM events_template WHERE id = ?"), &row, {templateId}))
        return false;

    // Every key is in the context before any receiver runs, so all of them
    // see the same texts.
    for (const TTemplateColumn& c : kColumns) {
        const QString text = row.Cell(c.column, 0);
        const QString key = QString::fromUtf16(c.key);
        // The context grows during the loop, so a later column is expanded against one that
        // already holds the earlier keys. Without an expander the raw text is stored.
        ctx.SetValue(key, c.expanded && global_.Cumb ? global_.Cumb->Expand(text, ctx) : text);
    }
    return true;
}

bool TTemplateManager::HandleMessage(int code, const QString& text)
{
    ParseParams(text);
    if (!FillTemplateKeys(code))
        return false;

    const TAliase& ctx = *global_.EventContext;
    // Both texts are copied out before the first Send, so a receiver that changes the context
    // cannot alter what the later ones get.
    const QString logText = ctx.GetValue(u"logTemplate");
    const QString soundText = ctx.GetValue(u"soundMsgTemplate");
    switch (static_cast<TTemplateCode>(code)) {
    case TTemplateCode::MakeAll:
        Send(kMsgManager, Code(TMsgCode::Show), ctx.DelimitedText());
        Send(kArchiveManager, Code(TArchiveCode::EventText), logText);
        Send(kSoundManager, Code(TSoundCode::SpeakFirstMessage), soundText);
        break;
    case TTemplateCode::MakeMsg:
        Send(kMsgManager, Code(TMsgCode::Show), ctx.DelimitedText());
        break;
    case TTemplateCode::MakeLog:
        Send(kArchiveManager, Code(TArchiveCode::EventText), logText);
        break;
    case TTemplateCode::MakeSoundMsg:
        Send(kSoundManager, Code(TSoundCode::SpeakFirstMessage), soundText);
        break;
    case TTemplateCode::KillCloneMsg:
        Send(kMsgManager, Code(TMsgCode::RemoveMatching), ctx.DelimitedText());
        break;
    // Any other code sends nothing, yet the context has been filled and the result is still true.
    default:
        break;
    }
    if (const char* name = CodeName(code))
        DebugLog(QStringLiteral("Template_manager %1").arg(QLatin1String(name)));
    return true;
}

void TTemplateManager::Send(const QString& receiver, int code, const QString& text)
{
    if (!global_.ManagerDispatcher)
        return;
    QString error;
    try {
        global_.ManagerDispatcher->SendByName(receiver, code, text);
        return;
    } catch (const std::exception& e) {
        error = QString::fromUtf8(e.what());
    } catch (...) {
        error = QStringLiteral("неизвестная ошибка");
    }
    // The exception's text is inserted last, so a "%2" inside it is not taken for a placeholder.
    Log(QStringLiteral("Template_manager: ошибка в %1 (код %2): %3").arg(receiver).arg(code).arg(error));
}

}  // namespace norva
