#pragma once

#include "core/log_episode.h"

#include <QMutex>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

class QIODevice;
class QSqlDatabase;
class QSqlQuery;

namespace norva {

class TLog;
class TTextGrid;

// The one object through which SQL on a configuration database runs. Values a
// statement carries are always bound parameters, never spliced into its text.
// Reads run in autocommit and release the file as soon as they are read, so no
// read holds the database locked. An object without a file name, or whose file
// is missing, refuses every statement itself (the driver would otherwise open
// a temporary database or create an empty file). A failure is logged with the
// statement and the driver's error, never with the bound values, and kept in
// LastError(); a statement that goes on failing is logged once, and again with
// the count when it next succeeds.
//
// The result cache keeps the texts of selects (not blobs) by statement and
// bound values, so the event path's repeated reads cost no statement. It is
// emptied by every ExecSQL, Open, Close and ClearCache, and before it answers
// it makes sure the file is the one it read (same file at the path, and no
// commit by any other connection since, by SQLite's data version): a cached
// select answers exactly what the database would. Switched off, every select
// reads the database.
class TfastWithCacheDB {
public:
    explicit TfastWithCacheDB(QString fileName, TLog* log = nullptr);
    ~TfastWithCacheDB();
    TfastWithCacheDB(const TfastWithCacheDB&) = delete;
    TfastWithCacheDB& operator=(const TfastWithCacheDB&) = delete;

    const QString& FileName() const { return fileName_; }
    bool HasFile() const { return !fileName_.isEmpty(); }
    // Gives an object created without a file its file: the first
    // configuration installed on a panel that had none. Ignored once it has one.
    void SetFileName(const QString& fileName);
    // The error of the last operation; empty after a success.
    const QString& LastError() const { return lastError_; }

    // Both empty the result cache.
    bool Open();
    void Close();
    // Frees every cached result.
    void ClearCache();
    void SetCacheEnabled(bool on);
    bool CacheEnabled() const { return cacheEnabled_.load(); }
    // Selects answered from the cache since creation.
    int CacheHits() const { return cacheHits_.load(); }

    // The whole result, no header row, one spare empty column at the end. False
    // when no row was read; a missing file name leaves the grid untouched.
    bool SelectToGrid(const QString& sql, TTextGrid* grid, const QVariantList& params = {});
    // First column of the first row; empty when there is none, NULL or an error.
    QString SelectString(const QString& sql, const QVariantList& params = {}, bool* ok = nullptr);
    // -1 when the value is not a 32-bit decimal integer.
    int SelectInt(const QString& sql, const QVariantList& params = {});
    bool TrySelectInt(const QString& sql, int* value, const QVariantList& params = {});
    // Appends the untrimmed first-column values that are not blank.
    bool SelectColumn(const QString& sql, QStringList* list, const QVariantList& params = {});
    // The blob of the result column "source" (or the named one) of the first row,
    // written at the stream's position; nothing for no row or NULL.
    bool SelectBlob(const QString& sql, QIODevice* stream, const QVariantList& params = {});
    bool SelectBlobField(const QString& sql, const QString& field, QIODevice* stream,
                         const QVariantList& params = {});
    // Table names compare without regard to letter case, as SQLite's own do.
    bool TableExists(const QString& name);
    // Runs a changing statement in its own committed transaction.
    bool ExecSQL(const QString& sql, const QVariantList& params = {});

    // The text of a select's single value as an integer, as SelectInt reads it.
    static bool ParseInt(const QString& text, int* value);

    // While one exists (in this thread), the selects share one read
    // transaction, so a burst of reads for one event takes the file's shared
    // lock once instead of at every statement. The lock is released when the
    // outermost scope ends; ExecSQL inside a scope ends the read first.
    class TReadScope {
    public:
        explicit TReadScope(TfastWithCacheDB* db);
        ~TReadScope();
        TReadScope(const TReadScope&) = delete;
        TReadScope& operator=(const TReadScope&) = delete;

    private:
        TfastWithCacheDB* db_;
    };

private:
    // The texts of one select's result as its operation reads them.
    struct TTextResult {
        int columns = 0;
        std::vector<QStringList> rows;
    };
    enum class TTextRead : char { Grid = 'g', First = 'f', Column = 'c' };

    bool Connection(QSqlDatabase* db);
    bool OpenedFileReplaced(const QString& connectionName) const;
    void NoteOpenedFile(const QString& connectionName);
    // The result as the operation reads it, from the cache when it may answer.
    bool ReadText(TTextRead kind, const QString& sql, const QVariantList& params, TTextResult* out);
    bool TextSelect(TTextRead kind, const QString& sql, const QVariantList& params, TTextResult* out);
    bool CacheStillValid(QSqlDatabase& db);
    static QString CacheKey(TTextRead kind, const QString& sql, const QVariantList& params);
    QString ConnectionName() const;
    QSqlQuery* PreparedQuery(const QSqlDatabase& db, const QString& sql);
    void DropPrepared(const QString& connectionName);
    void EndReadTransaction(QSqlDatabase& db);
    bool RunSelect(const QString& sql, const QVariantList& params, const std::function<void(QSqlQuery&)>& read);
    void Fail(const QString& sql, const QString& error);
    void Succeeded(const QString& sql);

    static constexpr std::size_t kPreparedLimit = 64;
    static constexpr std::size_t kCacheEntriesLimit = 2048;
    static constexpr std::size_t kCachedRowsLimit = 512;
    static constexpr std::size_t kFailingLimit = 256;

    QString fileName_;
    QString connectionBase_;
    QMutex connectionsLock_;
    QStringList connections_;
    std::unordered_map<QString, std::unordered_map<QString, std::unique_ptr<QSqlQuery>>> prepared_;
    QString lastError_;
    TLog* log_;
    std::mutex failingLock_;
    std::unordered_map<QString, TLogEpisode> failing_;  // by statement
    // Read scopes belong to the GUI thread's connection: the engine runs there.
    int readScopeDepth_ = 0;
    bool readTransaction_ = false;
    bool cacheCheckedInScope_ = false;

    struct TFileId {
        quint64 device = 0;
        quint64 inode = 0;
        bool operator==(const TFileId&) const = default;
    };
    std::unordered_map<QString, TFileId> openedFiles_;  // by connection; guarded by connectionsLock_

    std::atomic<bool> cacheEnabled_{true};
    std::atomic<int> cacheHits_{0};
    std::mutex cacheLock_;
    std::unordered_map<QString, TTextResult> cache_;  // guarded by cacheLock_
    QString cacheConnection_;                         // whose data version stamps the cache
    qint64 cacheDataVersion_ = -1;
};

}  // namespace norva
