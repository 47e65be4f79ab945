/*
 * Takes received CAN lines and event ids and ends in messages sent to managers through the
 * dispatcher. AddCanMsg queues a line and DrainQueues works both queues off; ProcessCanMsg decodes
 * a line into the shared event context and looks up an event id with FindRule; ProcessEvent then
 * sends that event's action rows one by one. Handlers may call back in, so busy_, draining_ and
 * eventDepth_ decide whether new work is queued, run nested or refused.
 */
#include "core/core.h"

#include "core/can_line.h"
#include "core/clock.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/model_services.h"
#include "core/on_exit.h"
#include "core/text_grid.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <exception>
#include <vector>
#include <utility>

namespace norva {
namespace {

constexpr int kCodeDeviceReport = 131;  // a device's type report or a controller's serial number
constexpr int kCodeLoopReady = 28;
constexpr int kDiscoverySysId = 255;
constexpr quint8 kDataTypeReport = 13;
constexpr quint8 kDataSerialNumber = 3;
constexpr quint8 kDataLoopReady = 1;

QString Num(int value) { return QString::number(value); }

// Rethrows the stored exception so that its type can be caught again. Something thrown that is not
// a std::exception gets a fixed text.
QString ExceptionText(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("неизвестная ошибка");
    }
}

}  // namespace

struct TCore::TParsedLine {
    quint32 id = 0;
    quint8 length = 0;
    // Zeroed at the start because callers read data[0] and data[1], and data[1] to data[6] for a
    // serial number, without looking at length.
    quint8 data[kCanMaxData] = {};
    QString kind;
    int code = 0;
    int subid = 0;
    int sysid = 0;
    int shnum = 0;

    bool Parse(const QString& line)
    {
        if (!ParseCanLine(line, &id, &length, data, &kind))
            return false;
        code = ExtractCanCode(id);
        subid = ExtractCanSubId(id);
        sysid = ExtractCanSysId(id);
        shnum = ExtractCanShnum(id);
        return true;
    }
};

TCore::TCore(TGlobal& global) : global_(global) {}

TCore::~TCore() = default;

void TCore::WaitForModbus()
{
    if (global_.ManagerDispatcher)
        global_.ManagerDispatcher->WaitWhileModbusBusy();
}

IShleyfLookup* TCore::Loops() const
{
    if (!global_.ManagerDispatcher)
        return nullptr;
    return global_.ManagerDispatcher->Get<IShleyfLookup>(TSlot::Shleyf);
}

// Hands out the one shared object: a value set for one line or event stays visible to the next
// until it is overwritten or cleared.
TAliase& TCore::Context() const { return *global_.EventContext; }

void TCore::Log(const QString& line) const { global_.Log(line); }

void TCore::Record(const QString& line)
{
    received_.push_back(line);
    while (received_.size() > static_cast<size_t>(kReceivedLineLimit))
        received_.pop_front();
}

bool TCore::AddCanMsg(const QString& line)
{
    WaitForModbus();
    busy_ = true;
    lineQueue_.push_back(line);
    Record(line);
    // Called from inside a drain: the outer drain takes the line.
    if (draining_)
        return true;
    draining_ = true;
    drained_ = 0;
    drainedIds_.clear();
    // Runs on every way out, also after an exception or a cut cycle; if draining_ stayed set,
    // later lines would pile up in the queue with nobody to drain them.
    TOnExit idle([this] {
        draining_ = false;
        busy_ = false;
    });
    DrainQueues();
    return true;
}

// Counts an item before it runs. With the default limit of 1000 the 1000th item still passes and
// the 1001st is refused and not counted.
bool TCore::CountDrained(const QString& what)
{
    if (drained_ >= drainLimit_)
        return false;
    ++drained_;
    ++drainedIds_[what];
    return true;
}

void TCore::CutCycle()
{
    // The ids that ran most are the cycle; the rest of the drain is dropped so
    // that the next received line is taken.
    std::vector<std::pair<int, QString>> byCount;
    for (const auto& [what, count] : drainedIds_)
        byCount.emplace_back(count, what);
    std::sort(byCount.begin(), byCount.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    QStringList named;
    for (std::size_t i = 0; i < byCount.size() && i < 10; ++i)
        named << QStringLiteral("%1 (%2 раз)").arg(byCount[i].second).arg(byCount[i].first);
    // Logged before the queues are cleared because the message reports their sizes. The refused
    // item is still at the front of its queue, so it is among the dropped ones.
    Log(QStringLiteral("Цикл событий прерван: за один проход выполнено %1 событий и строк, чаще всего %2; "
                       "отброшено из очереди строк %3, событий %4")
            .arg(drained_)
            .arg(named.join(QStringLiteral(", ")))
            .arg(lineQueue_.size())
            .arg(eventQueue_.size()));
    lineQueue_.clear();
    eventQueue_.clear();
}

// For example, if line L1 raises events E1 and E2 and an action of E1 feeds back line L2, the
// order is L1, E1, L2, E2.
void TCore::DrainQueues()
{
    // Each item stays at the front of its queue while it runs: a non-empty
    // queue keeps the engine busy, so what handlers raise meanwhile is queued.
    // Lines go before events; a line that an event's action feeds back is taken
    // before the next event, not left for the next received line.
    while (!lineQueue_.empty() || !eventQueue_.empty()) {
        if (!DrainLines())
            return CutCycle();
        if (eventQueue_.empty())
            break;
        const QString eventId = eventQueue_.front().eventId;
        if (!CountDrained(QStringLiteral("событие %1").arg(eventId)))
            return CutCycle();
        // Brings back the context saved when the event was raised; lines and events that ran since
        // then may have overwritten or cleared the shared one.
        Context() = eventQueue_.front().context;
        try {
            ProcessEvent(eventId);
        } catch (...) {
            Log(QStringLiteral("Ошибка при выполнении события %1: %2").arg(eventId, ExceptionText(std::current_exception())));
        }
        eventQueue_.pop_front();
    }
}

bool TCore::DrainLines()
{
    while (!lineQueue_.empty()) {
        const QString line = lineQueue_.front();
        if (!CountDrained(QStringLiteral("строка %1").arg(line)))
            return false;
        try {
            // Checked for each line, so a mode switched by a handler applies from the next line in
            // the queue.
            if (extendedMode_)
                ProcessCanMsgExtended(line);
            else
                ProcessCanMsg(line);
        } catch (...) {
            Log(QStringLiteral("Ошибка при обработке строки CAN %1: %2").arg(line, ExceptionText(std::current_exception())));
        }
        lineQueue_.pop_front();
    }
    return true;
}

bool TCore::AddEvent(const QString& eventId)
{
    WaitForModbus();
    if (busy_) {
        eventQueue_.push_back({eventId, Context()});
        return true;
    }
    // ProcessEvent does not set busy_ itself: while the engine is idle, an event raised by a
    // handler of this one also runs at once, nested, and kMaxEventDepth bounds the chain.
    ProcessEvent(eventId);
    return false;
}

bool TCore::ProcessEvent(const QString& eventId)
{
    WaitForModbus();
    // Tested before the increment: 64 events can be nested and the 65th is refused, which the
    // caller sees as false.
    if (eventDepth_ >= kMaxEventDepth) {
        Log(QStringLiteral("Событие %1 не выполнено: вложенность событий больше %2, цепочка событий прервана")
                .arg(eventId)
                .arg(kMaxEventDepth));
        return false;
    }
    TfastWithCacheDB::TReadScope reads(global_.ConfigDB.get());
    const TLocalMoment moment;
    ++eventDepth_;
    // Restores the depth even when a handler throws. During a drain the running item is still at
    // the front of its queue, so busy_ stays set between items.
    TOnExit leave([this] {
        if (lineQueue_.empty() && eventQueue_.empty())
            busy_ = false;
        --eventDepth_;
    });
    return RunActionRows(eventId);
}

// Sends each row as a message: column 2 is the manager slot, column 3 the code, column 4 the text.
// Without a database file there are no rows, and the answer is still true.
bool TCore::RunActionRows(const QString& eventId)
{
    TTextGrid rows;
    TfastWithCacheDB* db = global_.ConfigDB.get();
    if (db && db->HasFile()) {
        // A false result with an empty LastError counts as an event without actions; one with an
        // error text stops the event before the context is touched.
        if (!db->SelectToGrid(QStringLiteral("SELECT * FROM events_action WHERE event_id = ?"), &rows, {eventId}) &&
            !db->LastError().isEmpty()) {
            actionsFailing_.Fail(&global_.LogSink,
                                 QStringLiteral("Событие %1 не выполнено: действия не прочитаны из базы данных").arg(eventId));
            return false;
        }
        actionsFailing_.Recover(&global_.LogSink, QStringLiteral("Действия событий снова читаются из базы данных"));
    }

    TAliase& ctx = Context();
    const QDateTime now = clock_ ? clock_() : LocalNow();
    ctx.SetValue(QStringLiteral("date"), now.toString(QStringLiteral("dd.MM.yyyy")));
    ctx.SetValue(QStringLiteral("time"), now.toString(QStringLiteral("HH:mm:ss")));
    ctx.SetValue(QStringLiteral("event_id"), eventId);

    for (int r = 0; r < rows.RowCount(); ++r) {
        bool slotOk = false;
        bool codeOk = false;
        const int slot = rows.Cell(2, r).trimmed().toInt(&slotOk);
        const int code = rows.Cell(3, r).trimmed().toInt(&codeOk);
        if (!slotOk || !codeOk) {
            Log(QStringLiteral("Событие %1: строка действия пропущена, менеджер \"%2\", код \"%3\"")
                    .arg(eventId, rows.Cell(2, r), rows.Cell(3, r)));
        } else if (global_.ManagerDispatcher) {
            global_.ManagerDispatcher->SendByIndex(slot, code, rows.Cell(4, r));
        }
        if (!nextEvent_.isEmpty()) {
            // Emptied before the nested run; left set, it would make the follow-up event jump
            // again after its own first row. If the second of five rows names an event, rows three
            // to five are not sent.
            const QString next = std::exchange(nextEvent_, QString());
            ctx.SetValue(QStringLiteral("event_id"), next);
            ProcessEvent(next);
            break;
        }
    }
    return true;
}

// Values are stored as decimal text, so a byte 0x1F becomes "31". FindRule reads the data bytes
// back from here and binds them in that form.
void TCore::SetLineContext(const QString& line, const TParsedLine& p)
{
    TAliase& ctx = Context();
    ctx.SetValue(QStringLiteral("canMsg"), line);
    ctx.SetValue(QStringLiteral("canId"), QString::number(p.id));
    ctx.SetValue(QStringLiteral("canDataLength"), Num(p.length));
    // Bytes beyond the frame's length read as 0.
    for (int i = 0; i < kCanMaxData; ++i)
        ctx.SetValue(QStringLiteral("data%1").arg(i), Num(i < p.length ? p.data[i] : 0));
    ctx.SetValue(QStringLiteral("canLine"), p.kind);
    ctx.SetValue(QStringLiteral("code"), Num(p.code));
    ctx.SetValue(QStringLiteral("subid"), Num(p.subid));
    ctx.SetValue(QStringLiteral("sysid"), Num(p.sysid));
    ctx.SetValue(QStringLiteral("shnum"), Num(p.shnum));
}

// The placeholders are positional, so params must be filled in the order of the question marks.
// The caller has already checked that ConfigDB exists.
bool TCore::FindRule(const TParsedLine& p, const QString& eventSender, bool personal, std::optional<int>* eventId)
{
    const TAliase& ctx = Context();
    QString sql;
    QVariantList params;
    if (personal) {
        sql = QStringLiteral("SELECT event_id FROM events_personal_rules WHERE sysid = ? AND shnum = ? AND subid = ?"
                             " AND code = ? AND module_type = ? AND au = ?");
        params << Num(p.sysid) << Num(p.shnum) << Num(p.subid);
    } else {
        sql = QStringLiteral("SELECT event_id FROM events_rules WHERE code = ? AND au = ? AND module_type = ?");
    }
    const QString au = p.subid != 0 ? QStringLiteral("true") : QStringLiteral("false");
    const QString type = ctx.GetValue(u"type");
    // The two queries take these in different order: code, type, au for the personal table and
    // code, au, type for the general one.
    if (personal)
        params << Num(p.code) << type << au;
    else
        params << Num(p.code) << au << type;
    if (eventSender == u"3") {
        // A sub-channel frame: its type and register are in data1 and data2.
        sql += QStringLiteral(" AND data0 = ? AND data1 = ? AND data2 = ?");
        params << QStringLiteral("0") << ctx.GetValue(u"data1") << ctx.GetValue(u"data2");
    } else {
        sql += QStringLiteral(" AND data0 = ?");
        params << ctx.GetValue(u"data0");
    }

    TfastWithCacheDB& db = *global_.ConfigDB;
    bool ok = false;
    const QString found = db.SelectString(sql, params, &ok);
    if (!ok)
        return false;
    int value = 0;
    if (TfastWithCacheDB::ParseInt(found, &value))
        *eventId = value;
    return true;
}

bool TCore::ProcessCanMsg(const QString& line)
{
    WaitForModbus();
    // Busy belongs to the drain when there is one; a line processed on its own
    // gives it back however it ends.
    const bool wasBusy = busy_.exchange(true);
    TOnExit restore([this, wasBusy] {
        if (!wasBusy)
            busy_ = false;
    });

    TParsedLine p;
    if (!p.Parse(line) || p.sysid == kDiscoverySysId)
        return false;
    // One read transaction and one local-time moment for the line's rule lookups and its event.
    TfastWithCacheDB::TReadScope reads(global_.ConfigDB.get());
    const TLocalMoment moment;

    TAliase& ctx = Context();
    ctx.Clear();
    SetLineContext(line, p);

    IShleyfLookup* loops = Loops();
    if (loops && loops->TraceOn() && p.code == kCodeDeviceReport)
        TraceCanMsg(line);

    const bool device = ctx.GetValue(u"subid").toInt() != 0;
    int type = 255;
    if (loops)
        type = device ? loops->DeviceType(p.sysid, p.shnum, p.subid) : loops->ShleyfType(p.sysid, p.shnum);
    ctx.SetValue(QStringLiteral("type"), Num(type));

    // Subid 0 gives "1"; subid 5 with first byte 7 gives "2"; subid 5 with first byte 0 gives "3",
    // and the sub-channel is then taken from data1.
    const QString sender = !device ? QStringLiteral("1") : p.data[0] != 0 ? QStringLiteral("2") : QStringLiteral("3");
    const auto setSender = [&] {
        ctx.SetValue(QStringLiteral("eventSender"), sender);
        if (sender == u"3")
            ctx.SetValue(QStringLiteral("subchannel"), ctx.GetValue(u"data1"));
    };
    setSender();

    TfastWithCacheDB* db = global_.ConfigDB.get();
    if (!db || !db->HasFile())
        return false;
    std::optional<int> eventId;
    bool ok = true;
    if (db->TableExists(QStringLiteral("events_personal_rules")))
        ok = FindRule(p, sender, true, &eventId);
    // A personal rule naming event -1 names no event: the general rules decide.
    if (eventId == -1)
        eventId.reset();
    // A failed personal lookup does not fall through to the general rules, as an event could then
    // run in place of the one a personal rule names.
    if (ok && !eventId) {
        setSender();
        ok = FindRule(p, sender, false, &eventId);
    }
    if (!ok) {
        rulesFailing_.Fail(&global_.LogSink,
                           QStringLiteral("Строка CAN %1 не обработана: правила не прочитаны из базы данных").arg(line));
        return false;
    }
    rulesFailing_.Recover(&global_.LogSink, QStringLiteral("Правила строк CAN снова читаются из базы данных"));
    // An event id of -1 in a general rule also means no event. The context stays filled here until
    // the next processed line clears it.
    if (!eventId || *eventId == -1)
        return false;

    const QString id = Num(*eventId);
    ctx.SetValue(QStringLiteral("event_id"), id);
    ctx.SetValue(QStringLiteral("event_type_id"), GetEventTypeId(id));

    // Recursive, so a handler that reaches ProcessCanMsg again on the same thread does not block
    // on itself.
    QMutexLocker locker(&lock_);
    // Also runs when an action throws. Events queued meanwhile are not affected, as each holds its
    // own copy of the context.
    TOnExit clear([this] { Context().Clear(); });  // before the lock is released
    ProcessEvent(id);
    return true;
}

// Picks out three kinds of frame by subid, code and first byte. A device's type report and a
// controller's serial number share code 131 and differ in subid and data[0].
bool TCore::ProcessCanMsgExtended(const QString& line)
{
    WaitForModbus();
    TParsedLine p;
    if (!p.Parse(line)) {
        ProcessCanMsg(line);
        return false;
    }
    IShleyfLookup* loops = Loops();

    if (p.subid != 0 && p.code == kCodeDeviceReport && p.data[0] == kDataTypeReport) {
        // Only a loop that is known and was created during auto-configuration takes new devices
        // this way; a report for another loop is handled as an ordinary line.
        if (!loops || loops->ShleyfNumber(p.sysid, p.shnum) < 0 ||
            !loops->LoopCreatedDuringAutoConfig(p.sysid, p.shnum)) {
            ProcessCanMsg(line);
            return false;
        }
        const int type = loops->HasDeviceTypeName(p.data[1]) ? p.data[1] : 0;
        loops->AddDiscoveredDevice(p.sysid, p.shnum, p.subid, type);
        TraceCanMsg(line);
        return false;
    }

    if (p.subid == 0 && p.code == kCodeLoopReady && p.data[0] == kDataLoopReady) {
        if (global_.SystemTest)
            global_.SystemTest->AddLoopDevices(quint8(p.sysid), quint8(p.shnum));
        if (loops && loops->ShleyfNumber(p.sysid, p.shnum) >= 0)
            loops->MarkLoopReady(p.sysid, p.shnum);
        if (global_.ManagerDispatcher) {
            if (auto* zones = global_.ManagerDispatcher->Get<IZoneLookup>(TSlot::Zone))
                zones->RefreshZoneOneDevices();
        }
        return false;
    }

    if (p.subid == 0 && p.code == kCodeDeviceReport && p.data[0] == kDataSerialNumber) {
        QString serial;
        // Bytes 1 to 6 as two hexadecimal digits each: 0A 1F 00 3C 02 FF becomes "0A1F003C02FF".
        // The zero padding keeps the text at twelve characters.
        for (int i = 1; i <= 6; ++i)
            serial += QStringLiteral("%1").arg(p.data[i], 2, 16, QLatin1Char('0')).toUpper();
        if (loops)
            loops->AddSerialNumber(serial);
        if (global_.MainForm)
            global_.MainForm->HideLoadingPanel();
        return false;
    }

    ProcessCanMsg(line);
    return false;
}

bool TCore::TraceCanMsg(const QString& line)
{
    WaitForModbus();
    TParsedLine p;
    if (!p.Parse(line))
        return false;
    IShleyfLookup* loops = Loops();
    const int number = loops ? loops->ShleyfNumber(p.sysid, p.shnum) : -1;
    Log(QStringLiteral("sysid:%1 shnum:%2 subid:%3 code:%4").arg(p.sysid).arg(p.shnum).arg(p.subid).arg(p.code));
    // The counter moves on for every traced line of an unknown loop, also when the second log line
    // is not written, so the numbers after "u" can have gaps.
    const QString prefix = number >= 0 ? QStringLiteral("ш: r %1").arg(number)
                                       : QStringLiteral("ш: u %1").arg(missingLoopCounter_++);
    if (p.data[0] != kDataTypeReport)
        return false;
    Log(QStringLiteral("%1 адр:%2 тип:%3").arg(prefix).arg(p.subid).arg(p.data[1]));
    return true;
}

QString TCore::GetEventTypeId(const QString& eventId)
{
    WaitForModbus();
    TfastWithCacheDB* db = global_.ConfigDB.get();
    if (!db || !db->HasFile())
        return {};
    return db->SelectString(QStringLiteral("SELECT event_type_id FROM events WHERE id = ?"), {eventId});
}

void TCore::SaveRxDump()
{
    const QString name = QStringLiteral("rsRXDump");
    const QString path = dumpDir_.isEmpty() ? name : QDir(dumpDir_).filePath(name);
    QByteArray content;
    for (const QString& line : received_)
        content += line.toUtf8() + '\n';
    QFile file(path);
    // Truncate replaces an earlier dump. The write counts as done only if it took all bytes; after
    // a short one the lines remain for another attempt.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size()) {
        Log(QStringLiteral("Не удалось записать %1: %2").arg(path, file.errorString()));
        return;
    }
    received_.clear();
}

}  // namespace norva
