/*
 * Runs SQL on one SQLite file through Qt connections, a separate one per thread, and keeps the
 * texts of selects in a cache. A text select goes through TextSelect, which first gets the
 * thread's connection, then looks in the cache, and on a miss reads through ReadText and
 * RunSelect. Blob reads go straight to RunSelect, while ExecSQL wraps a change in its own
 * transaction and empties the cache around it. Fail and Succeeded open and close a log episode per
 * statement. A thread may take connectionsLock_ while holding cacheLock_, so the reverse order
 * would risk a deadlock.
 */
#include "core/fast_with_cache_db.h"

#include "core/log.h"
#include "core/on_exit.h"
#include "core/text_grid.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QThread>

#include <algorithm>
#include <atomic>

#include <sys/stat.h>

namespace norva {
namespace {

// Connection names live in one registry for the whole process, so every object takes its own
// number: the first gets norva-db-1, and ConnectionName adds the thread id to it.
std::atomic<int> g_instanceCounter{0};

// NULL and the empty text come out alike; a caller that must tell them apart has to ask in the SQL
// itself.
QString CellText(const QVariant& v) { return v.isNull() ? QString() : v.toString(); }

// Counts the space and everything below it, such as tab and line feed. A no-break space (U+00A0)
// lies above and counts as text.
bool IsBlankOrControl(QChar c) { return c.unicode() <= u' '; }

}  // namespace

TfastWithCacheDB::TfastWithCacheDB(QString fileName, TLog* log)
    : fileName_(std::move(fileName)),
      connectionBase_(QStringLiteral("norva-db-%1").arg(++g_instanceCounter)),
      log_(log)
{
}

TfastWithCacheDB::~TfastWithCacheDB()
{
    // Statements go before their connections are closed, as a query still refers to the connection
    // it was prepared on.
    QMutexLocker lock(&connectionsLock_);
    prepared_.clear();
    for (const QString& name : std::as_const(connections_)) {
        {
            // The inner block ends the life of this handle before removeDatabase, which complains
            // about a connection still in use as long as a copy of it exists.
            QSqlDatabase db = QSqlDatabase::database(name, false);
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }
}

QString TfastWithCacheDB::ConnectionName() const
{
    // Qt allows a connection only in the thread that made it: one per thread.
    return connectionBase_ + u'-' + QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

// Hands out the calling thread's open connection, opening or reopening it when needed. On false
// the reason is in lastError_ but nothing is logged: the caller passes it to Fail under its own
// statement.
bool TfastWithCacheDB::Connection(QSqlDatabase* db)
{
    if (fileName_.isEmpty()) {
        lastError_ = QStringLiteral("база данных не задана");
        return false;
    }
    const QString name = ConnectionName();
    if (QSqlDatabase::contains(name)) {
        *db = QSqlDatabase::database(name, false);
        // A file replaced at its path (a new configuration put in place) is
        // read afresh: the connection would go on reading the old one. Looked
        // at outside a read transaction only, whose reads must stay one view.
        if (db->isOpen() && !readTransaction_ && OpenedFileReplaced(name)) {
            // Prepared statements belong to the connection about to close. The code then falls
            // through to the open below, which finds the connection registered but closed.
            DropPrepared(name);
            db->close();
            ClearCache();
        }
        // An open connection is handed out even when its file has since vanished from the path;
        // the check for a missing file applies to opening alone.
        if (db->isOpen())
            return true;
    }
    // Opening a missing file would create an empty database in its place.
    if (!QFileInfo::exists(fileName_)) {
        lastError_ = QStringLiteral("файл базы данных не найден: %1").arg(fileName_);
        return false;
    }
    // Close leaves the connection registered with its file name and options, so after it just the
    // open below is needed.
    if (!QSqlDatabase::contains(name)) {
        *db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db->setDatabaseName(fileName_);
        // A statement that meets another connection's lock waits up to 5000 ms before it fails as
        // busy.
        db->setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
        // The list is shared by all threads, and the destructor needs it to remove the connections
        // that other threads made.
        QMutexLocker lock(&connectionsLock_);
        connections_ << name;
    }
    if (!db->isOpen() && !db->open()) {
        lastError_ = db->lastError().text();
        return false;
    }
    NoteOpenedFile(name);
    return true;
}

namespace {

// Device and inode together name a file whatever its path. A new file renamed over the path has
// another inode, while a change written into the same file keeps the pair; such changes are left
// to the data version.
bool FileIdentity(const QString& fileName, quint64* device, quint64* inode)
{
    struct stat st {};
    if (::stat(QFile::encodeName(fileName).constData(), &st) != 0)
        return false;
    *device = st.st_dev;
    *inode = st.st_ino;
    return true;
}

}  // namespace

void TfastWithCacheDB::NoteOpenedFile(const QString& connectionName)
{
    TFileId id;
    FileIdentity(fileName_, &id.device, &id.inode);
    QMutexLocker lock(&connectionsLock_);
    openedFiles_[connectionName] = id;
}

// A connection with no noted file counts as not replaced.
bool TfastWithCacheDB::OpenedFileReplaced(const QString& connectionName) const
{
    TFileId now;
    if (!FileIdentity(fileName_, &now.device, &now.inode))
        return false;  // gone: the open connection is all there is to read
    QMutexLocker lock(const_cast<QMutex*>(&connectionsLock_));
    const auto it = openedFiles_.find(connectionName);
    return it != openedFiles_.end() && !(it->second == now);
}

// The stamp goes with the entries. Accepted versions are 0 or more, so -1 matches none and the
// next look takes a new stamp. The emptied connection name also stops a select that is still
// reading from storing its result in TextSelect, unless another look has stamped the cache for
// that connection again.
void TfastWithCacheDB::ClearCache()
{
    std::lock_guard lock(cacheLock_);
    cache_.clear();
    cacheConnection_.clear();
    cacheDataVersion_ = -1;
    cacheCheckedInScope_ = false;
}

void TfastWithCacheDB::SetCacheEnabled(bool on)
{
    cacheEnabled_.store(on);
    ClearCache();
}

// The kind leads the key because one statement gives different results as Grid and as First. Each
// value adds its type id and a null mark, so the number 1 and the text "1" get different keys, and
// so do NULL and the empty text. Bytes go in as hex, since they need not be valid text.
QString TfastWithCacheDB::CacheKey(TTextRead kind, const QString& sql, const QVariantList& params)
{
    QString key;
    key += QChar(char16_t(kind));
    key += sql;
    for (const QVariant& p : params) {
        key += QChar(0x1f);
        key += QString::number(p.typeId());
        key += p.isNull() ? u'n' : u'v';
        key += p.typeId() == QMetaType::QByteArray ? QString::fromLatin1(p.toByteArray().toHex()) : p.toString();
    }
    return key;
}

// Call with cacheLock_ held. True means that whatever is in the cache now may answer, which
// includes a cache just emptied here. SQLite's data version changes when another connection
// commits, not on this connection's own commits; those are covered by ExecSQL emptying the cache.
bool TfastWithCacheDB::CacheStillValid(QSqlDatabase& db)
{
    // Inside a read transaction nothing another connection commits is seen,
    // by a cached or an uncached read alike: one look per transaction.
    if (readTransaction_ && cacheCheckedInScope_ && cacheConnection_ == db.connectionName())
        return true;
    QSqlQuery* q = PreparedQuery(db, QStringLiteral("PRAGMA data_version"));
    if (!q)
        return false;
    // A failed look gives -1, and the caller then reads the database and stores nothing.
    const qint64 version = q->exec() && q->next() ? q->value(0).toLongLong() : -1;
    q->finish();
    if (version < 0)
        return false;
    // Data versions of two connections can't be compared, so the name is part of the stamp. With
    // stamp 3 and an answer of 4 the cache is emptied and restamped 4; the same happens when
    // another thread's connection asks, even if its number is also 3.
    if (version != cacheDataVersion_ || cacheConnection_ != db.connectionName()) {
        cache_.clear();
        cacheDataVersion_ = version;
        cacheConnection_ = db.connectionName();
    }
    // Outside a read transaction this stays false, so the next select asks for the version again.
    cacheCheckedInScope_ = readTransaction_;
    return true;
}

// Reads from the database without looking at the cache; the result is emptied first, so rows from
// an earlier use can't remain.
bool TfastWithCacheDB::ReadText(TTextRead kind, const QString& sql, const QVariantList& params, TTextResult* out)
{
    out->columns = 0;
    out->rows.clear();
    return RunSelect(sql, params, [&](QSqlQuery& q) {
        switch (kind) {
        case TTextRead::Grid:
            // Taken before the first row is fetched, so a result without rows still reports its
            // columns.
            out->columns = q.record().count();
            while (q.next()) {
                QStringList row;
                row.reserve(out->columns + 1);
                for (int c = 0; c < out->columns; ++c)
                    row << CellText(q.value(c));
                out->rows.push_back(std::move(row));
            }
            break;
        // No row leaves the rows empty, while a NULL gives one row with an empty text.
        case TTextRead::First:
            out->columns = 1;
            if (q.next())
                out->rows.push_back({CellText(q.value(0))});
            break;
        case TTextRead::Column:
            out->columns = 1;
            while (q.next())
                out->rows.push_back({CellText(q.value(0))});
            break;
        }
    });
}

// Answers from the cache when the stamp holds, otherwise reads and stores. The connection comes
// first because getting it may find the file replaced and empty the cache.
bool TfastWithCacheDB::TextSelect(TTextRead kind, const QString& sql, const QVariantList& params, TTextResult* out)
{
    if (!cacheEnabled_.load())
        return ReadText(kind, sql, params, out);
    lastError_.clear();
    QSqlDatabase db;
    if (!Connection(&db)) {
        Fail(sql, lastError_);
        return false;
    }
    const QString key = CacheKey(kind, sql, params);
    bool valid = false;
    {
        // Held for the look alone. ReadText below can reach ClearCache through Connection, and
        // that takes this same lock, which one thread can't take twice.
        std::lock_guard lock(cacheLock_);
        valid = CacheStillValid(db);
        if (valid) {
            const auto it = cache_.find(key);
            if (it != cache_.end()) {
                *out = it->second;
                ++cacheHits_;
                return true;
            }
        }
    }
    if (!ReadText(kind, sql, params, out))
        return false;
    std::lock_guard lock(cacheLock_);
    // Stored only under the stamp it was checked against: a change seen in
    // between has emptied the cache and left a new stamp, and the next look
    // empties it again if this read saw a newer file than the stamp.
    if (valid && cacheConnection_ == db.connectionName() && out->rows.size() <= kCachedRowsLimit) {
        // A full cache is emptied whole instead of dropping single entries: the 2049th result
        // starts a new one. A result of 513 rows is handed to the caller but not kept.
        if (cache_.size() >= kCacheEntriesLimit)
            cache_.clear();
        // If another thread stored the same key in the meantime, its entry stays.
        cache_.emplace(key, *out);
    }
    return true;
}

// The statement text is the key of the episode, so the Succeeded call that ends it must pass the
// same text. The error is kept in lastError_ even when there is no log.
void TfastWithCacheDB::Fail(const QString& sql, const QString& error)
{
    lastError_ = error;
    if (!log_)
        return;
    const QString line = QStringLiteral("Ошибка базы данных %1: %2; запрос: %3").arg(fileName_, error, sql);
    std::lock_guard guard(failingLock_);
    // Statements are few and fixed; one built from data must not grow this without end.
    if (failing_.size() >= kFailingLimit && !failing_.count(sql)) {
        // With 256 episodes open, a further statement gets none and is logged at each failure.
        // With 255 open it would still have become the 256th.
        log_->Log(line);
        return;
    }
    failing_.try_emplace(sql).first->second.Fail(log_, line);
}

void TfastWithCacheDB::Succeeded(const QString& sql)
{
    std::lock_guard guard(failingLock_);
    if (failing_.empty())
        return;
    const auto it = failing_.find(sql);
    if (it == failing_.end())
        return;
    it->second.Recover(log_, QStringLiteral("База данных %1: запрос снова выполняется: %2").arg(fileName_, sql));
    // Erasing the episode frees its place under the limit.
    failing_.erase(it);
}

// Tests whether the calling thread can connect. A connection already open on the same file is
// kept, not reopened.
bool TfastWithCacheDB::Open()
{
    ClearCache();
    lastError_.clear();
    QSqlDatabase db;
    if (!Connection(&db)) {
        Fail(QStringLiteral("(открытие)"), lastError_);
        return false;
    }
    Succeeded(QStringLiteral("(открытие)"));
    return true;
}

void TfastWithCacheDB::SetFileName(const QString& fileName)
{
    if (!fileName_.isEmpty())
        return;
    Close();
    fileName_ = fileName;
}

// Closes the calling thread's connection; those of other threads stay open.
void TfastWithCacheDB::Close()
{
    ClearCache();
    const QString name = ConnectionName();
    if (!QSqlDatabase::contains(name))
        return;
    QSqlDatabase db = QSqlDatabase::database(name, false);
    // The transaction ends before the statements are dropped, because ending it may itself prepare
    // and keep a ROLLBACK statement.
    EndReadTransaction(db);
    DropPrepared(name);
    db.close();
}

// Does nothing when no read transaction is open, so ExecSQL or Close may end it early and the
// scope's destructor can still call this.
void TfastWithCacheDB::EndReadTransaction(QSqlDatabase& db)
{
    if (!readTransaction_)
        return;
    readTransaction_ = false;
    // The next select must ask for the data version again, as commits by others become visible
    // from here on.
    cacheCheckedInScope_ = false;
    // Nothing was written in it: ending it only releases the shared lock.
    // Prepared once per connection: a scope per line must not parse it each time.
    if (QSqlQuery* end = PreparedQuery(db, QStringLiteral("ROLLBACK"))) {
        const bool ended = end->exec();
        end->finish();
        if (ended)
            return;
    }
    // Reached when the ROLLBACK statement could not be prepared or run.
    db.rollback();
}

TfastWithCacheDB::TReadScope::TReadScope(TfastWithCacheDB* db) : db_(db)
{
    if (!db_ || !db_->HasFile())
        return;
    // Nested scopes just count. The outer one goes from 0 to 1 and begins, an inner one from 1 to
    // 2 and does nothing; on the way back the step from 1 to 0 ends the transaction.
    if (db_->readScopeDepth_++ > 0)
        return;
    QSqlDatabase connection;
    if (!db_->Connection(&connection))
        return;
    // A plain BEGIN takes no lock in SQLite; the shared lock comes with the first read. If the
    // BEGIN fails, readTransaction_ is false and the selects run in autocommit.
    QSqlQuery* begin = db_->PreparedQuery(connection, QStringLiteral("BEGIN"));
    db_->readTransaction_ = begin ? begin->exec() : connection.transaction();
    if (begin)
        begin->finish();
}

TfastWithCacheDB::TReadScope::~TReadScope()
{
    if (!db_ || !db_->HasFile())
        return;
    if (--db_->readScopeDepth_ > 0)
        return;
    const QString name = db_->ConnectionName();
    if (!QSqlDatabase::contains(name))
        return;
    // Looked up by name, not through Connection, so that ending a scope does not open a closed
    // file again.
    QSqlDatabase connection = QSqlDatabase::database(name, false);
    db_->EndReadTransaction(connection);
}

// The returned statement stays owned by prepared_. It is gone once DropPrepared runs or a later
// call finds 64 statements and clears them, so use it at once and don't keep the pointer. On a
// failed prepare the result is null with the reason in lastError_, and nothing is kept, so the
// next call tries again.
QSqlQuery* TfastWithCacheDB::PreparedQuery(const QSqlDatabase& db, const QString& sql)
{
    // The lock guards the maps, not the use of the statement. That happens outside it, and is
    // confined to one thread because the connection's name contains the thread id.
    QMutexLocker lock(&connectionsLock_);
    auto& queries = prepared_[db.connectionName()];
    auto it = queries.find(sql);
    if (it != queries.end())
        return it->second.get();
    // The engine's statements are few and fixed; a caller that builds its text
    // must not make the cache grow without end.
    if (queries.size() >= kPreparedLimit)
        queries.clear();
    auto query = std::make_unique<QSqlQuery>(db);
    // Rows can then be fetched in forward order alone, so Qt need not keep them; the readers here
    // use just next().
    query->setForwardOnly(true);
    if (!query->prepare(sql)) {
        lastError_ = query->lastError().text();
        return nullptr;
    }
    // A statement prepared once is reused: the engine runs the same few
    // statements for every line.
    return queries.emplace(sql, std::move(query)).first->second.get();
}

void TfastWithCacheDB::DropPrepared(const QString& connectionName)
{
    QMutexLocker lock(&connectionsLock_);
    prepared_.erase(connectionName);
}

// Runs `read` between the execution and the release of the statement, so the callback must copy
// what it needs. It has no way to report a failure: SelectBlobField notes its own and reports it
// afterwards.
bool TfastWithCacheDB::RunSelect(const QString& sql, const QVariantList& params,
                                 const std::function<void(QSqlQuery&)>& read)
{
    lastError_.clear();
    QSqlDatabase db;
    if (!Connection(&db)) {
        Fail(sql, lastError_);
        return false;
    }
    QSqlQuery* query = PreparedQuery(db, sql);
    if (!query) {
        Fail(sql, lastError_);
        return false;
    }
    // Positions count from 0: with the values 5 and "a", 5 goes to the first placeholder and "a"
    // to the second.
    for (int i = 0; i < params.size(); ++i)
        query->bindValue(i, params[i]);
    if (!query->exec()) {
        Fail(sql, query->lastError().text());
        query->finish();
        return false;
    }
    read(*query);
    // Releases the statement at once, so the read holds no lock on the file.
    query->finish();
    Succeeded(sql);
    return true;
}

// The grid is emptied before the select, so a failure shows no old rows. False covers both an
// error and an empty result; LastError() is empty for the latter.
bool TfastWithCacheDB::SelectToGrid(const QString& sql, TTextGrid* grid, const QVariantList& params)
{
    if (fileName_.isEmpty()) {
        lastError_ = QStringLiteral("база данных не задана");
        return false;
    }
    grid->ClearCells();
    grid->SetFixedRows(0);
    grid->SetRowCount(0);
    TTextResult result;
    if (!TextSelect(TTextRead::Grid, sql, params, &result))
        return false;
    // A result of 3 columns makes 4, of which 0 to 2 are filled.
    grid->SetColCount(result.columns + 1);
    grid->SetRowCount(static_cast<int>(result.rows.size()));
    for (int r = 0; r < static_cast<int>(result.rows.size()); ++r) {
        for (int c = 0; c < result.columns; ++c)
            grid->SetCell(c, r, result.rows[r][c]);
    }
    return !result.rows.empty();
}

// `ok` tells a failed read from an empty answer, as the text is empty for both.
QString TfastWithCacheDB::SelectString(const QString& sql, const QVariantList& params, bool* ok)
{
    TTextResult result;
    const bool done = TextSelect(TTextRead::First, sql, params, &result);
    if (ok)
        *ok = done;
    return done && !result.rows.empty() ? result.rows.front().front() : QString();
}

// Accepts leading spaces, one sign and then ASCII digits to the end. " 42" gives 42 and "+7" gives
// 7, but "42 ", "1.5" and "-" are refused. `value` is written on success alone.
bool TfastWithCacheDB::ParseInt(const QString& text, int* value)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    const QStringView rest = QStringView(text).mid(i);
    if (rest.isEmpty())
        return false;
    qsizetype digitsFrom = (rest[0] == u'+' || rest[0] == u'-') ? 1 : 0;
    if (digitsFrom >= rest.size())
        return false;
    for (qsizetype k = digitsFrom; k < rest.size(); ++k) {
        if (rest[k] < u'0' || rest[k] > u'9')
            return false;
    }
    bool ok = false;
    const qlonglong v = rest.toLongLong(&ok);
    // 3000000000 fits 64 bits and is refused by the range; a number beyond 64 bits already fails
    // in toLongLong.
    if (!ok || v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
        return false;
    *value = static_cast<int>(v);
    return true;
}

// A stored -1 looks the same as a failure here; TrySelectInt keeps them apart.
int TfastWithCacheDB::SelectInt(const QString& sql, const QVariantList& params)
{
    int value = -1;
    return TrySelectInt(sql, &value, params) ? value : -1;
}

bool TfastWithCacheDB::TrySelectInt(const QString& sql, int* value, const QVariantList& params)
{
    bool ok = false;
    const QString text = SelectString(sql, params, &ok);
    return ok && ParseInt(text, value);
}

// The list is not emptied first, and since blank values are skipped, its positions need not match
// the rows: "A", " " and "B " add "A" and "B ".
bool TfastWithCacheDB::SelectColumn(const QString& sql, QStringList* list, const QVariantList& params)
{
    TTextResult result;
    if (!TextSelect(TTextRead::Column, sql, params, &result))
        return false;
    for (const QStringList& row : result.rows) {
        const QString& text = row.front();
        if (!std::all_of(text.begin(), text.end(), IsBlankOrControl))
            *list << text;
    }
    return true;
}

bool TfastWithCacheDB::SelectBlob(const QString& sql, QIODevice* stream, const QVariantList& params)
{
    return SelectBlobField(sql, QStringLiteral("source"), stream, params);
}

// Goes to RunSelect directly, so blobs bypass the result cache. No row or a NULL writes nothing
// and still returns true.
bool TfastWithCacheDB::SelectBlobField(const QString& sql, const QString& field, QIODevice* stream,
                                       const QVariantList& params)
{
    QString missingField;
    const bool ok = RunSelect(sql, params, [&](QSqlQuery& q) {
        // Looked up before the first row, so a wrong column name is an error even when the result
        // is empty.
        const int column = q.record().indexOf(field);
        if (column < 0) {
            missingField = field;
            return;
        }
        if (!q.next() || q.value(column).isNull())
            return;
        stream->write(q.value(column).toByteArray());
    });
    if (ok && !missingField.isEmpty()) {
        Fail(sql, QStringLiteral("нет столбца %1").arg(missingField));
        return false;
    }
    return ok;
}

// Goes through the cache like other selects. A failed read also gives false.
bool TfastWithCacheDB::TableExists(const QString& name)
{
    if (name.isEmpty())
        return false;
    bool ok = false;
    const QString found = SelectString(
        QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name = ? COLLATE NOCASE"), {name}, &ok);
    return ok && !found.isEmpty();
}

bool TfastWithCacheDB::ExecSQL(const QString& sql, const QVariantList& params)
{
    // Emptied before and after: a select on another thread between the two
    // could otherwise keep what the change replaced.
    ClearCache();
    // This connection's own commit does not change the data version it sees, so the cache has to
    // be emptied explicitly. Declared before `resume`, it runs after it, on every return path.
    TOnExit cleared([this] { ClearCache(); });
    lastError_.clear();
    QSqlDatabase db;
    if (!Connection(&db)) {
        Fail(sql, lastError_);
        return false;
    }
    // A read scope's transaction would swallow this change: end it, then take
    // the read up again afterwards.
    const bool resumeRead = readTransaction_;
    // SQLite has no nested BEGIN: with the read transaction still open, the one below would fail.
    EndReadTransaction(db);
    TOnExit resume([&] {
        if (resumeRead)
            readTransaction_ = db.transaction();
    });
    if (!db.transaction()) {
        Fail(sql, db.lastError().text());
        return false;
    }
    {
        // The block destroys the statement before the commit. It is prepared for this call and
        // takes no place in prepared_.
        QSqlQuery query(db);
        if (!query.prepare(sql)) {
            Fail(sql, query.lastError().text());
            query.finish();
            db.rollback();
            return false;
        }
        for (const QVariant& p : params)
            query.addBindValue(p);
        if (!query.exec()) {
            Fail(sql, query.lastError().text());
            query.finish();
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        Fail(sql, db.lastError().text());
        // A commit refused as busy leaves the transaction open, which would block the next one on
        // this connection.
        db.rollback();
        return false;
    }
    Succeeded(sql);
    return true;
}

}  // namespace norva
