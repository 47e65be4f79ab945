/*
 * Mirrors the monitored lines of the current panel and their states in memory. LoadConfig builds
 * one tlControl for each cl_cfg row and sends the configuration to the co-processor through the
 * serial manager. Reported states come back through HandleMessage and ParseStatus, or through
 * SetLineState, and reach tlControl::SetState, which raises an event when the state has changed.
 */
#include "model/exit_control_manager.h"

#include "core/aliase.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/message_text.h"
#include "core/text_grid.h"
#include "devices/rs_manager.h"

namespace norva {

namespace {

constexpr int kStatusItems = 4;

// The serial manager is looked up on every call. When it is absent the text is logged and dropped,
// without being queued for later.
void SendToCoprocessor(TManagerDispatcher& registry, TGlobal& global, const QString& text)
{
    TManager* rs = registry.GetManager(TSlot::Rs);
    if (!rs) {
        global.Log(QStringLiteral("Линии контроля: нет менеджера последовательного порта, строка «%1» не отправлена")
                       .arg(text));
        return;
    }
    rs->HandleMessage(Code(TRsCode::SendLine), text);
}

}  // namespace

tlControl::tlControl(TGlobal& global, TManagerDispatcher& registry, QString name, QString value1, QString value2,
                     QString nickname)
    : Value1(std::move(value1)),
      Value2(std::move(value2)),
      global_(global),
      registry_(registry),
      name_(std::move(name)),
      nickname_(std::move(nickname))
{
}

void tlControl::SetState(const QString& state)
{
    // A repeated state raises nothing. As a new line starts at "0", a first report of "0" is
    // silent as well, while "1" and then "0" raise 52 and 51.
    if (state == state_)
        return;
    state_ = state;
    QString event;
    if (state == u"0")
        event = QStringLiteral("51");
    else if (state == u"1")
        event = QStringLiteral("52");
    else if (state == u"2")
        event = QStringLiteral("53");
    else if (state == u"3")
        event = QStringLiteral("54");
    const QString label = nickname_.isEmpty() ? name_ : nickname_;
    if (state == u"4") {
        global_.Log(QStringLiteral("Линия %1: короткое замыкание").arg(label));
        return;
    }
    // The unknown state is already stored, so repeating it is not logged again.
    if (event.isEmpty()) {
        global_.Log(QStringLiteral("Линия %1: неизвестное состояние «%2», событие не создано").arg(label, state));
        return;
    }
    // Every event starts from a clear context.
    if (TAliase* ctx = global_.EventContext.get()) {
        ctx->Clear();
        ctx->Put(QStringLiteral("nickname"), nickname_);
        ctx->Put(QStringLiteral("zonenum"), nickname_);
    }
    if (global_.Core)
        global_.Core->ProcessEvent(event);
}

std::uint8_t tlControl::StateNumber() const
{
    if (state_ == u"1")
        return 1;
    if (state_ == u"2")
        return 2;
    if (state_ == u"3")
        return 4;
    return 0;
}

// The parts are joined without separators: name "01" with values "5" and "7" gives "CS0157".
void tlControl::SendConfig() { SendToCoprocessor(registry_, global_, QStringLiteral("CS") + name_ + Value1 + Value2); }

TExitControlManager::TExitControlManager(TGlobal& global, TManagerDispatcher& registry)
    : TManager(global.EventContext.get(), &global.LogSink), global_(global), registry_(registry)
{
    // Configuration lines go out during construction, so the serial manager has to be in the
    // registry by then or they are dropped.
    LoadConfig();
}

TExitControlManager::~TExitControlManager() = default;

bool TExitControlManager::HandleMessage(int code, const QString& text)
{
    if (code == Code(TExitControlCode::Status))
        ParseStatus(text);
    return false;
}

void TExitControlManager::SendLine(const QString& text) { SendToCoprocessor(registry_, global_, text); }

bool TExitControlManager::ClearControls()
{
    lines_.clear();
    return true;
}

bool TExitControlManager::LoadConfig()
{
    // Cleared before the checks, so a failed load leaves no lines instead of the old ones.
    ClearControls();
    TfastWithCacheDB* db = global_.ConfigDB.get();
    if (!db || !db->TableExists(QStringLiteral("cl_cfg"))) {
        Log(QStringLiteral("Линии контроля: таблицы cl_cfg нет, линии не настроены"));
        return false;
    }
    TTextGrid rows;
    // A false result with an empty LastError is taken as no rows and not as a failure: the list
    // stays empty, "SG" is still sent and the result is true.
    if (!db->SelectToGrid(QStringLiteral("SELECT * FROM cl_cfg WHERE ppkpid = ? ORDER BY rowid"), &rows,
                          {global_.CurrentPPKPID}) &&
        !db->LastError().isEmpty()) {
        Log(QStringLiteral("Линии контроля: таблица cl_cfg не прочитана, линии не настроены"));
        return false;
    }
    for (int r = 0; r < rows.RowCount(); ++r) {
        // Columns are read by position from SELECT *, so cl_cfg must keep its column order.
        lines_.push_back(std::make_unique<tlControl>(global_, registry_, rows.Cell(2, r), rows.Cell(3, r),
                                                     rows.Cell(4, r), rows.Cell(5, r)));
        lines_.back()->SendConfig();
    }
    SendLine(QStringLiteral("SG"));
    return true;
}

tlControl* TExitControlManager::GetControl(int index) const
{
    if (index < 0 || index >= ControlCount())
        return nullptr;
    return lines_[static_cast<std::size_t>(index)].get();
}

void TExitControlManager::ParseStatus(const QString& text)
{
    QString items = text;
    // "A=1=5=7" becomes "A;1;5;7" before it is split. Fields beyond the fourth are ignored.
    items.replace(u'=', u';');
    const QStringList parts = ParseMessageText(items);
    if (parts.isEmpty())
        return;
    if (parts.size() < kStatusItems) {
        Log(QStringLiteral("Линии контроля: в строке состояния «%1» меньше %2 полей, строка пропущена")
                .arg(text)
                .arg(kStatusItems));
        return;
    }
    for (const auto& line : lines_) {
        if (line->Name() != parts[0])
            continue;
        line->SetState(parts[1]);
        line->Value1 = parts[2];
        line->Value2 = parts[3];
    }
}

// Touches the state alone and leaves both values; an unknown name changes nothing.
void TExitControlManager::SetLineState(const QString& line, const QString& state)
{
    for (const auto& control : lines_) {
        if (control->Name() == line)
            control->SetState(state);
    }
}

}  // namespace norva
