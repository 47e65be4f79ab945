#include "devices/archive_manager.h"

#include "core/aliase.h"
#include "core/global.h"
#include "core/device_services.h"
#include "core/model_services.h"
#include "core/text_grid.h"
#include "devices/write_db_thread.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>
#include <atomic>
#include <vector>

namespace norva {
namespace {

std::atomic<int> g_archiveCounter{0};

const QString kCreateTable = QStringLiteral(
    "CREATE TABLE IF NOT EXISTS event_msg (event_id   INTEGER PRIMARY KEY AUTOINCREMENT, event_date STRING  "
    "NOT NULL, event_time STRING  NOT NULL, event_text VARCHAR(1000)  NOT NULL,aliasd varchar(2000));");
const QString kCreateTrigger = QStringLiteral(
    "CREATE TRIGGER IF NOT EXISTS [insert] BEFORE INSERT ON event_msg FOR EACH ROW WHEN (SELECT COUNT( * ) "
    "FROM event_msg) > 1024 BEGIN DELETE FROM event_msg WHERE (event_id = (SELECT min(event_id) FROM "
    "event_msg));END;");

// The only tables the journal reads; the name chosen is one of these texts,
// never the caller's.
const QStringList kJournalTables{QStringLiteral("event_msg"), QStringLiteral("errors_msg")};

// Blank as the platform's Trim sees it: nothing but blanks and control characters.
bool IsBlankText(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= u' '; });
}

QString CellText(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// Runs the statements in one IMMEDIATE transaction (the write lock is taken at
// the start, under the busy timeout); rolls back on the first failure.
bool RunInTransaction(QSqlDatabase& db, const QStringList& statements, QString* error)
{
    if (!db.isOpen() && !db.open()) {
        *error = db.lastError().text();
        return false;
    }
    QSqlQuery q(db);
    bool ok = q.exec(QStringLiteral("BEGIN IMMEDIATE"));
    for (qsizetype i = 0; ok && i < statements.size(); ++i)
        ok = q.exec(statements[i]);
    ok = ok && q.exec(QStringLiteral("COMMIT"));
    if (!ok) {
        *error = q.lastError().text();
        q.finish();
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
    }
    return ok;
}

}  // namespace

TArchiveManager::TArchiveManager(TGlobal& global, std::chrono::milliseconds cycle,
                                 std::chrono::milliseconds busyTimeout)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      fileName_(global.AppDir + QStringLiteral("archive3.db")),
      connectionName_(QStringLiteral("norva-archive-%1").arg(++g_archiveCounter)),
      clock_([] { return QDateTime::currentDateTime(); }),
      writer_(std::make_unique<TWriteDBThread>(fileName_, cycle, busyTimeout, &global.LogSink))
{
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connectionName_);
        db.setDatabaseName(fileName_);
        db.setConnectOptions(TWriteDBThread::ConnectOptions(busyTimeout));
    }
    CreateSchema();
    writer_->start();
}

TArchiveManager::~TArchiveManager()
{
    Shutdown();
    const int lost = writer_->PendingCount();
    if (lost > 0)
        Log(QStringLiteral("Архив: при завершении не записано строк: %1").arg(lost));
    writer_.reset();
    {
        QSqlDatabase db = Connection();
        db.close();
    }
    QSqlDatabase::removeDatabase(connectionName_);
}

QSqlDatabase TArchiveManager::Connection() const { return QSqlDatabase::database(connectionName_, false); }

void TArchiveManager::CreateSchema()
{
    QSqlDatabase db = Connection();
    QString error;
    if (!RunInTransaction(db, {kCreateTable, kCreateTrigger}, &error))
        Log(QStringLiteral("Архив %1 не подготовлен: %2").arg(fileName_, error));
}

bool TArchiveManager::HandleMessage(int code, const QString& text)
{
    DebugLog(QStringLiteral("Архив: код %1, текст %2").arg(QString::number(code), text));
    switch (code) {
    case 1:
    case 2:
        StoreEvent(text, eventContext());
        break;
    case 3:
        ClearArchive();
        return true;
    default:
        break;
    }
    AnnounceToTopLevel(text);
    return true;
}

void TArchiveManager::Shutdown()
{
    if (!shutDown_) {
        shutDown_ = true;
        writer_->Stop();
    }
    FlushLeftovers();
}

void TArchiveManager::FlushLeftovers()
{
    // The writer has ended: what it could not write, or what was stored after
    // it stopped, goes out through this thread's connection.
    if (writer_->PendingCount() == 0)
        return;
    QSqlDatabase db = Connection();
    writer_->WritePending(db);
}

IShleyfLookup* TArchiveManager::LoopManager() const
{
    // Looked up at each call: the loop manager is created after the archive.
    return global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<IShleyfLookup>(TSlot::Shleyf) : nullptr;
}

IUdpSender* TArchiveManager::UdpSender() const
{
    return global_.ManagerDispatcher ? global_.ManagerDispatcher->Get<IUdpSender>(TSlot::Udp) : nullptr;
}

void TArchiveManager::StoreEvent(const QString& text, const TAliase* list)
{
    if (IsBlankText(text))
        return;
    if (IShleyfLookup* loop = LoopManager(); loop && loop->AutoConfig()) {
        if (memoryList_.size() >= kMemoryListLimit)
            memoryList_.removeFirst();
        memoryList_.append(text);
        return;
    }
    const QDateTime now = clock_();
    writer_->Enqueue({DateText(now), TimeText(now), text, list ? list->DelimitedText() : QString()});
}

void TArchiveManager::ClearArchive()
{
    QSqlDatabase db = Connection();
    QString error;
    if (!RunInTransaction(db, {QStringLiteral("DELETE FROM event_msg")}, &error))
        Log(QStringLiteral("Архив: журнал не очищен: %1").arg(error));
    memoryList_.clear();
}

void TArchiveManager::AnnounceToTopLevel(const QString& text)
{
    IUdpSender* udp = UdpSender();
    if (!udp)
        return;
    const QString message = QStringLiteral("request_a=archive_a;logTemplate=") + text + QStringLiteral(";now=") +
                            MomentText(clock_()) + u';';
    DebugLog(QStringLiteral("Архив: наверх %1").arg(message));
    udp->SendTo(QStringLiteral("TopLevel"), message);
}

bool TArchiveManager::FillJournalGrid(const QString& table, TTextGrid* grid)
{
    if (!grid)
        return false;
    const qsizetype known = kJournalTables.indexOf(table);
    if (known < 0) {
        Log(QStringLiteral("Архив: таблица «%1» не относится к архиву, журнал не прочитан").arg(table));
        return false;
    }
    grid->ClearCells();

    QSqlDatabase db = Connection();
    if (!db.isOpen() && !db.open()) {
        Log(QStringLiteral("Архив: журнал %1 не прочитан: %2").arg(table, db.lastError().text()));
        return false;
    }
    std::vector<QStringList> records;
    int fields = 0;
    QString error;
    bool ok = false;
    {
        QSqlQuery q(db);
        q.setForwardOnly(true);
        ok = q.exec(QStringLiteral("select event_id,event_date as Дата,event_time as Время,event_text as "
                                   "Событие,aliasd from ") +
                    kJournalTables[known] + QStringLiteral(" ORDER BY event_id DESC;"));
        if (ok) {
            fields = q.record().count();
            while (q.next()) {
                QStringList record;
                for (int f = 0; f < fields; ++f)
                    record << CellText(q.value(f));
                records.push_back(std::move(record));
            }
        } else {
            error = q.lastError().text();
        }
        // Releases the statement at once, so the read holds no lock the writer waits on.
        q.finish();
    }
    if (!ok) {
        Log(QStringLiteral("Архив: журнал %1 не прочитан: %2").arg(table, error));
        return false;
    }
    grid->SetColCount(std::max(grid->ColCount(), fields));
    grid->SetRowCount(static_cast<int>(records.size()) + 1);
    for (int r = 0; r < static_cast<int>(records.size()); ++r) {
        for (int f = 0; f < fields; ++f)
            grid->SetCell(f, r + 1, records[r][f]);
    }
    return true;
}

QStringList TArchiveManager::MemoryList() const
{
    QStringList newestFirst(memoryList_.crbegin(), memoryList_.crend());
    return newestFirst;
}

int TArchiveManager::PendingCount() const { return writer_->PendingCount(); }

int TArchiveManager::FailedWriteAttempts() const { return writer_->FailedAttempts(); }

QString TArchiveManager::DateText(const QDateTime& moment) { return moment.toString(QStringLiteral("dd.MM.yyyy")); }

QString TArchiveManager::TimeText(const QDateTime& moment) { return moment.toString(QStringLiteral("HH:mm:ss")); }

QString TArchiveManager::MomentText(const QDateTime& moment)
{
    if (moment.time() == QTime(0, 0))
        return DateText(moment);
    return DateText(moment) + u' ' + TimeText(moment);
}

}  // namespace norva
