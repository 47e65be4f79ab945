#include "devices/archive_file.h"
#include "devices/write_db_thread.h"

#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

#include <sqlite3.h>

namespace norva {
namespace {

using namespace std::chrono_literals;

// What a power cut just after SQLite removes a rollback journal leaves on the
// disk. SQLite has flushed the file and the journal by then; the removal
// itself is on the disk only once the folder is flushed, which SQLite does
// when it passes syncDir. Without it, the cut keeps the journal, and the next
// open plays it back and takes the committed transaction out again. Every
// connection opened while this is alive goes through it.
class TCutAfterCommit {
public:
    TCutAfterCommit(QString file, QString kept) : file_(std::move(file)), kept_(std::move(kept))
    {
        QDir().mkpath(kept_);
        real_ = sqlite3_vfs_find(nullptr);
        shim_ = *real_;
        // The unix layer keeps its own data in pAppData, so this one is found
        // through a static.
        shim_.zName = "norva-cut-after-commit";
        shim_.xDelete = &TCutAfterCommit::Delete;
        active_ = this;
        sqlite3_vfs_register(&shim_, 1);
    }
    ~TCutAfterCommit()
    {
        sqlite3_vfs_unregister(&shim_);
        active_ = nullptr;
    }
    TCutAfterCommit(const TCutAfterCommit&) = delete;
    TCutAfterCommit& operator=(const TCutAfterCommit&) = delete;

    // The archive as the last cut left it.
    QString KeptFile() const { return kept_ + QStringLiteral("/archive3.db"); }
    int Cuts() const { return cuts_.load(); }

private:
    static int Delete(sqlite3_vfs*, const char* name, int syncDir)
    {
        TCutAfterCommit* self = active_;
        const bool journal = QString::fromUtf8(name) == self->file_ + QStringLiteral("-journal");
        if (journal && syncDir == 0)
            self->Keep(true);
        const int rc = self->real_->xDelete(self->real_, name, syncDir);
        if (journal && syncDir != 0 && rc == SQLITE_OK)
            self->Keep(false);
        return rc;
    }

    void Keep(bool withJournal)
    {
        std::lock_guard lock(mutex_);
        const QString journal = KeptFile() + QStringLiteral("-journal");
        QFile::remove(KeptFile());
        QFile::remove(journal);
        QFile::copy(file_, KeptFile());
        if (withJournal)
            QFile::copy(file_ + QStringLiteral("-journal"), journal);
        ++cuts_;
    }

    const QString file_;
    const QString kept_;
    sqlite3_vfs* real_ = nullptr;
    sqlite3_vfs shim_{};
    std::mutex mutex_;
    std::atomic<int> cuts_{0};
    static inline std::atomic<TCutAfterCommit*> active_{nullptr};
};

QStringList TextsIn(const QString& file)
{
    QStringList texts;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cut-test-reader"));
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT event_text FROM event_msg ORDER BY event_id"));
            while (q.next())
                texts << q.value(0).toString();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("cut-test-reader"));
    return texts;
}

// Each batch the writer reports written is in the archive a cut right after
// its commit leaves, together with every batch before it.
TEST(ArchiveCutTest, RowsACommitReportedSurviveACutRightAfterIt)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.path() + QStringLiteral("/archive3.db");
    TCutAfterCommit cut(file, dir.path() + QStringLiteral("/after-cut"));
    TWriteDBThread writer(file, 5ms, 1000ms, 0ms, nullptr);
    writer.start();
    QStringList written;
    for (int batch = 0; batch < 3; ++batch) {
        SCOPED_TRACE(batch);
        for (int i = 0; i < 4; ++i) {
            written << QStringLiteral("пожар %1.%2").arg(batch).arg(i);
            writer.Enqueue({QStringLiteral("05.03.2024"), QStringLiteral("07:08:09"), written.back(), QString()});
        }
        const int cutsBefore = cut.Cuts();
        ASSERT_TRUE(test::WaitUntil([&] { return writer.PendingCount() == 0 && cut.Cuts() > cutsBefore; }));
        EXPECT_EQ(TextsIn(cut.KeptFile()), written);
    }
    writer.Stop();
}

// The GUI thread's connection commits too (a clear): it flushes the folder as
// the writer's does.
TEST(ArchiveCutTest, EveryConnectionOnTheArchiveFlushesTheFolderAtCommit)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    TArchiveFile archive(dir.path() + QStringLiteral("/archive3.db"), QStringLiteral("cut-test-gui"), 1000ms, nullptr);
    QString error;
    ASSERT_TRUE(archive.Ready(&error)) << error.toStdString();
    QSqlQuery q(archive.Db());
    ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA synchronous")) && q.next());
    constexpr int kSqliteSyncExtra = 3;
    EXPECT_EQ(q.value(0).toInt(), kSqliteSyncExtra);
    ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA journal_mode")) && q.next());
    EXPECT_EQ(q.value(0).toString(), QStringLiteral("delete"));
}

}  // namespace
}  // namespace norva
