#pragma once

#include "core/device_services.h"
#include "core/manager.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace norva {

class IShleyfLookup;
class IUdpSender;
class TGlobal;
class TArchiveFile;
class TTextGrid;
class TWriteDBThread;

// The event archive, slot 3 ("Archive_manager"): event texts go to table
// event_msg of archive3.db in the program directory and are announced to the
// upper level. Rows are written by TWriteDBThread; the GUI thread only queues
// them, and reads and clears the archive through a connection of its own.
// While the loop manager auto-configures, texts go to a memory list instead.
class TArchiveManager : public TManager {
public:
    static constexpr int kMemoryListLimit = 1025;

    // `stopBound`: how long the writer keeps trying at the stop before what
    // it could not write is kept for the next start.
    TArchiveManager(TGlobal& global, std::chrono::milliseconds cycle = std::chrono::milliseconds(100),
                    std::chrono::milliseconds busyTimeout = std::chrono::milliseconds(5000),
                    std::chrono::milliseconds stopBound = std::chrono::milliseconds(5000));
    ~TArchiveManager() override;

    // Codes: TArchiveCode. Every code but Clear is announced to the upper
    // level. The text is not parsed.
    bool HandleMessage(int code, const QString& text) override;
    // Writes what is still queued, then stops the writer; what cannot be
    // written within the stop bound is kept in the spill list beside the
    // file and written first at the next start.
    void Shutdown() override;

    // Queues one row (or, in auto-configuration, keeps the text in memory).
    // A text that is blank stores nothing.
    void StoreEvent(const QString& text, const TAliase* list);
    // Deletes every row of event_msg and empties the memory list.
    void ClearArchive();
    // "request_a=archive_a;logTemplate=<text>;now=<date time>;" to "TopLevel".
    void AnnounceToTopLevel(const QString& text);

    // Row 0 stays empty (the journal window's captions); rows 1.. the table's
    // records newest first, columns event_id, Дата, Время, Событие, aliasd.
    // Only "event_msg" and "errors_msg" are read.
    bool FillJournalGrid(const QString& table, TTextGrid* grid);
    // The memory list, newest first.
    QStringList MemoryList() const;

    // The clock that dates rows and announcements; the system clock by default.
    void SetClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }

    const QString& FileName() const { return fileName_; }
    // Rows queued and not yet committed.
    int PendingCount() const;
    int FailedWriteAttempts() const;

    // The date and time texts of rows and announcements.
    static QString DateText(const QDateTime& moment);
    static QString TimeText(const QDateTime& moment);
    // Date, blank, time; the time is left out at exactly midnight.
    static QString MomentText(const QDateTime& moment);

private:
    IShleyfLookup* LoopManager() const;
    IUdpSender* UdpSender() const;
    // The GUI thread's connection, made ready for a read or a clear; logged
    // when it cannot be had.
    bool ReadyFile(const QString& purpose);
    void FlushLeftovers();
    void SpillLeftovers();

    TGlobal& global_;
    const QString fileName_;
    std::unique_ptr<TArchiveFile> file_;
    std::function<QDateTime()> clock_;
    QStringList memoryList_;  // oldest first
    std::unique_ptr<TWriteDBThread> writer_;
    bool shutDown_ = false;
    int spilled_ = 0;       // rows kept in the spill list at the last stop
    QString spillFailure_;  // why rows were not kept there
};

}  // namespace norva
