/*
 * Event texts arrive in HandleMessage, become dated rows in StoreEvent and wait in the writer's
 * queue, while reads and clears go through file_, a second connection to the same archive.
 * Start-up has a fixed order: the file is made ready, rows spilled at an earlier stop are taken
 * back, and only then does the writer run. The stop mirrors it: the writer ends, this thread
 * writes what is left, and what still remains goes to the spill list. As file_ belongs to the
 * thread that made it, construction, reading, clearing and shutdown have to share one thread.
 */
#include "devices/archive_manager.h"

#include "core/aliase.h"
#include "core/clock.h"
#include "core/global.h"
#include "core/device_services.h"
#include "core/model_services.h"
#include "core/remote_send_share.h"
#include "core/text_grid.h"
#include "devices/archive_file.h"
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

// Qt keeps connections in a process-wide register by name, and adding a name twice replaces the
// earlier connection. The number keeps two managers in one process apart.
std::atomic<int> g_archiveCounter{0};

// The only tables the journal reads; the name chosen is one of these texts,
// never the caller's.
const QStringList kJournalTables{QStringLiteral("event_msg"), QStringLiteral("errors_msg")};

// Blank as the platform's Trim sees it: nothing but blanks and control characters.
bool IsBlankText(const QString& text)
{
    // True for an empty or null text as well, since all_of holds on an empty range.
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= u' '; });
}

QString CellText(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

}  // namespace

// Members are initialised in the order the class declares them, so fileName_ is set before file_
// and writer_ are built from it.
TArchiveManager::TArchiveManager(TGlobal& global, std::chrono::milliseconds cycle,
                                 std::chrono::milliseconds busyTimeout, std::chrono::milliseconds stopBound)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      fileName_(global.AppDir + QStringLiteral("archive3.db")),
      file_(std::make_unique<TArchiveFile>(fileName_, QStringLiteral("norva-archive-%1").arg(++g_archiveCounter),
                                           busyTimeout, &global.LogSink)),
      clock_([] { return LocalNow(); }),
      writer_(std::make_unique<TWriteDBThread>(fileName_, cycle, busyTimeout, stopBound, &global.LogSink))
{
    // A file that cannot be made now is made by the writer once it can be;
    // rows wait in its queue meanwhile.
    QString error;
    if (!file_->Ready(&error))
        Log(QStringLiteral("Архив %1 не подготовлен, строки ждут в очереди: %2").arg(fileName_, error));
    // Before any new row: the spilled ones keep their place ahead of them.
    writer_->TakeSpilledRows(file_.get());
    writer_->start();
}

TArchiveManager::~TArchiveManager()
{
    // Safe to repeat after an earlier call: shutDown_ keeps the writer from being stopped twice,
    // while the flush and the spill run again and so catch rows queued in between.
    Shutdown();
    const int pending = writer_->PendingCount();
    if (pending > 0 && spilled_ > 0)
        Log(QStringLiteral("Архив: при завершении не записано строк: %1, сохранены в %2 для записи при следующем "
                           "запуске: %3")
                .arg(pending)
                .arg(writer_->SpillFileName())
                .arg(spilled_));
    // Spilled rows still count as pending, so the difference is what is lost. With 10 pending and
    // 7 spilled, the message above reports 7 kept and this one 3 lost, with the reason.
    if (pending > spilled_)
        Log(QStringLiteral("Архив: при завершении потеряно строк: %1 (%2)").arg(pending - spilled_).arg(spillFailure_));
    // The writer was handed file_ in the constructor, so it goes first.
    writer_.reset();
    file_.reset();
}

bool TArchiveManager::ReadyFile(const QString& purpose)
{
    QString error;
    if (file_->Ready(&error))
        return true;
    Log(QStringLiteral("Архив: %1: %2").arg(purpose, error));
    return false;
}

// The two text codes store the row and then leave the switch to be announced; an unknown code is
// announced without being stored, and Clear returns before the announcement. A blank text stores
// nothing but is still announced.
bool TArchiveManager::HandleMessage(int code, const QString& text)
{
    DebugLog(QStringLiteral("Архив: код %1, текст %2").arg(QString::number(code), text));
    switch (static_cast<TArchiveCode>(code)) {
    case TArchiveCode::AccessText:
    case TArchiveCode::EventText:
        StoreEvent(text, eventContext());
        break;
    case TArchiveCode::Clear:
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
    SpillLeftovers();
}

// Runs only after Stop(), when no other thread takes rows from the queue. Its outcome is not
// checked here: SpillLeftovers picks up whatever stays pending.
void TArchiveManager::FlushLeftovers()
{
    // The writer has ended: what it could not write, or what was stored after
    // it stopped, goes out through this thread's connection.
    if (writer_->PendingCount() == 0)
        return;
    writer_->WritePending(*file_);
}

void TArchiveManager::SpillLeftovers()
{
    // Cleared first, so the destructor never logs a reason left from an earlier attempt.
    spillFailure_.clear();
    spilled_ = writer_->SpillPending(&spillFailure_);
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
    // Texts kept here get no date and are not queued for the table. At 1025 entries the oldest is
    // dropped before the new one is added, so the list never exceeds the limit.
    if (IShleyfLookup* loop = LoopManager(); loop && loop->AutoConfig()) {
        if (memoryList_.size() >= kMemoryListLimit)
            memoryList_.removeFirst();
        memoryList_.append(text);
        return;
    }
    // Read once for both columns: two readings around midnight could pair the old date with the
    // new day's time.
    const QDateTime now = clock_();
    // Rows a client's or a neighbour's request made give way to the panel's own.
    writer_->Enqueue({DateText(now), TimeText(now), text, list ? list->DelimitedText() : QString(),
                      TRemoteRequest::Current() != nullptr});
}

void TArchiveManager::ClearArchive()
{
    // Emptied before the file is tried, so the memory list is cleared even when the table cannot
    // be.
    memoryList_.clear();
    if (!ReadyFile(QStringLiteral("журнал не очищен")))
        return;
    QSqlDatabase db = file_->Db();
    QString error;
    // A committed delete proves that the file takes writes, so NoteWritten() lets a later damaged
    // file be moved aside again.
    if (!RunInArchiveTransaction(db, {QStringLiteral("DELETE FROM event_msg")}, &error))
        Log(QStringLiteral("Архив: журнал не очищен: %1").arg(error));
    else
        file_->NoteWritten();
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
    // A table name cannot be bound as a query parameter, so the statement is put together from the
    // list's own text found by this index.
    const qsizetype known = kJournalTables.indexOf(table);
    if (known < 0) {
        Log(QStringLiteral("Архив: таблица «%1» не относится к архиву, журнал не прочитан").arg(table));
        return false;
    }
    // Comes after the name check: an unknown table leaves the grid as it was, while a failed read
    // leaves it empty.
    grid->ClearCells();

    if (!ReadyFile(QStringLiteral("журнал %1 не прочитан").arg(table)))
        return false;
    QSqlDatabase db = file_->Db();
    std::vector<QStringList> records;
    int fields = 0;
    QString error;
    bool ok = false;
    {
        QSqlQuery q(db);
        // Each record is copied out once in order, so the query need not cache rows for moving
        // back.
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
            error = TArchiveFile::ErrorText(q.lastError());
        }
        // Releases the statement at once, so the read holds no lock the writer waits on.
        q.finish();
    }
    if (!ok) {
        Log(QStringLiteral("Архив: журнал %1 не прочитан: %2").arg(table, error));
        return false;
    }
    // Columns only grow, and one row is added for the captions: 3 records of 5 fields in a
    // 2-column grid give 5 columns and 4 rows, the newest record in row 1.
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
    // The comparison includes milliseconds: 05.03.2024 at 00:00:00.000 gives "05.03.2024", half a
    // second later "05.03.2024 00:00:00".
    if (moment.time() == QTime(0, 0))
        return DateText(moment);
    return DateText(moment) + u' ' + TimeText(moment);
}

}  // namespace norva
