/*
 * Drives the archive manager against a real SQLite file in a temporary folder, through ordinary
 * writing, locked, missing and damaged files, shutdown and restart, the journal view and message
 * handling. StoreEvent queues rows and a writer thread puts them into event_msg, so tests wait for
 * PendingCount to reach zero before reading the table through a separate connection. A second
 * connection holding an exclusive lock plays the part of a disk that refuses writes. Tests that
 * need auto-configuration mode or UDP announcements build a registry with fakes in those slots;
 * the others use the archive alone.
 */
#include "devices/archive_manager.h"
#include "devices/write_db_thread.h"
#include "devices/archive_spill.h"
#include "devices/archive_file.h"

#include "core/aliase.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/device_services.h"
#include "core/model_services.h"
#include "core/remote_send_share.h"
#include "core/text_grid.h"
#include "support/null_shleyf_lookup.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QDataStream>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <ostream>
#include <memory>
#include <vector>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;

// Short enough that a locked file makes a write fail quickly.
constexpr auto kBusyTimeout = 100ms;
// The time the archive's clock shows unless a test changes it. Stored rows then read "05.03.2024"
// and "07:08:09".
const QDateTime kMorning(QDate(2024, 3, 5), QTime(7, 8, 9));

// Filled by position from the SELECT in ReadRows, so the fields follow the order of its columns.
// The last two hold SQLite's typeof for the stored date and time, not the values.
struct TStoredRow {
    qint64 id = 0;
    QString date;
    QString time;
    QString text;
    QString aliasd;
    QString dateType;
    QString timeType;
};

// event_msg read through a connection of the test's own, oldest first.
std::vector<TStoredRow> ReadRows(const QString& file)
{
    // Gives each read its own connection name. Qt replaces an existing connection when a name is
    // added twice.
    static int readers = 0;
    const QString name = QStringLiteral("archive-test-reader-%1").arg(++readers);
    std::vector<TStoredRow> rows;
    {
        // The database handle and the query live in this inner block, so both are gone before
        // removeDatabase. Qt warns and leaves queries unusable if a connection is removed while
        // still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (db.open()) {
            QSqlQuery q(db);
            q.exec(QStringLiteral("SELECT event_id, event_date, event_time, event_text, aliasd, typeof(event_date), "
                                  "typeof(event_time) FROM event_msg ORDER BY event_id"));
            // A failed SELECT, for example before the table exists, yields no rows here. An empty
            // result therefore does not tell an empty table from a missing one.
            while (q.next()) {
                rows.push_back({q.value(0).toLongLong(), q.value(1).toString(), q.value(2).toString(),
                                q.value(3).toString(), q.value(4).toString(), q.value(5).toString(),
                                q.value(6).toString()});
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return rows;
}

// Another program holding the archive file locked until released.
class TExclusiveLock {
public:
    explicit TExclusiveLock(const QString& file) : name_(QStringLiteral("archive-test-lock-%1").arg(++count_))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name_);
        db.setDatabaseName(file);
        // BEGIN EXCLUSIVE takes the lock at once rather than at the first write, and the
        // connection keeps it after the temporary query is gone. Another connection then gets a
        // busy error once its timeout runs out. If the lock was not obtained, held_ stays false,
        // which is why tests assert Held().
        held_ = db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE"));
    }
    ~TExclusiveLock()
    {
        Release();
        // The false argument fetches the connection without opening it again. No handle outlives
        // its statement, so the removal below finds the connection unused.
        QSqlDatabase::database(name_, false).close();
        QSqlDatabase::removeDatabase(name_);
    }
    bool Held() const { return held_; }
    void Release()
    {
        // May be called twice: a test releases early and the destructor calls it again, which then
        // does nothing.
        if (held_)
            QSqlQuery(QSqlDatabase::database(name_, false)).exec(QStringLiteral("ROLLBACK"));
        held_ = false;
    }

private:
    static inline int count_ = 0;
    QString name_;
    bool held_ = false;
};

// Stands in for the UDP link: a manager so that it fits into a slot, and a sender so that the
// archive can announce through it. Each message is kept as "address|text", so one comparison
// covers both parts.
class TFakeUdp : public TManager, public IUdpSender {
public:
    TFakeUdp() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return true; }
    void SendTo(const QString& address, const QString& text) override { sent << address + u'|' + text; }
    void BroadcastAddressed(const QString& address, const QString& text) override
    {
        broadcast << address + u'|' + text;
    }

    QStringList sent;
    QStringList broadcast;
};

// The archive in slot 3 beside a fake loop manager (5) and a fake UDP link (20).
class TArchiveRegistryFactory : public IManagerFactory {
public:
    // The cycle is passed on to the archive this factory makes. The stop bound is not given there
    // and keeps its default.
    TArchiveRegistryFactory(TGlobal& global, std::chrono::milliseconds cycle) : global_(global), cycle_(cycle) {}

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        switch (slot) {
        case TSlot::Archive: {
            // The plain pointer is taken before ownership passes to the dispatcher. It stays valid
            // only as long as the dispatcher keeps the manager.
            auto made = std::make_unique<TArchiveManager>(global_, cycle_, kBusyTimeout);
            archive = made.get();
            return made;
        }
        case TSlot::Shleyf: {
            auto made = std::make_unique<test::TSwitchableLoops>();
            loop = made.get();
            return made;
        }
        case TSlot::Udp: {
            auto made = std::make_unique<TFakeUdp>();
            udp = made.get();
            return made;
        }
        default:
            // The remaining slots get no manager.
            return nullptr;
        }
    }

    TArchiveManager* archive = nullptr;
    test::TSwitchableLoops* loop = nullptr;
    TFakeUdp* udp = nullptr;

private:
    TGlobal& global_;
    std::chrono::milliseconds cycle_;
};

class ArchiveTest : public ::testing::Test {
protected:
    ArchiveTest()
    {
        // These tests do not call StartUp, so the context the archive stores with each handled
        // event is made here.
        global.EventContext = std::make_unique<TAliase>();
    }

    // The archive alone: no registry, so no loop manager and no UDP link.
    TArchiveManager& MakeArchive(std::chrono::milliseconds cycle = 5ms, std::chrono::milliseconds stopBound = 0ms)
    {
        // The new archive is built before the one held so far is freed. A test that needs the
        // earlier run to have ended completely calls FreeArchive first.
        archive_ = std::make_unique<TArchiveManager>(global, cycle, kBusyTimeout, stopBound);
        // The clock reads the fixture's field at each call, so assigning to now changes the time
        // of later rows without a new archive.
        archive_->SetClock([this] { return now; });
        return *archive_;
    }

    // The archive inside a registry of its own, which global then owns.
    TArchiveManager& MakeRegistry()
    {
        factory_ = std::make_unique<TArchiveRegistryFactory>(global, 5ms);
        // The dispatcher creates its managers in its constructor, which is why the factory's
        // pointers can be read right after it.
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(*factory_, &global.LogSink);
        loop = factory_->loop;
        udp = factory_->udp;
        factory_->archive->SetClock([this] { return now; });
        return *factory_->archive;
    }

    // Ends a run for good: besides stopping the writer, freeing the archive writes rows stored
    // after Shutdown.
    void FreeArchive() { archive_.reset(); }

    static bool Written(const TArchiveManager& archive)
    {
        // An empty queue is the sign that every stored row has been committed. The result is false
        // when that does not happen in time, so callers assert it.
        return WaitUntil([&] { return archive.PendingCount() == 0; });
    }

    // AppDir ends in a separator, so the name can be appended directly.
    QString File() const { return temp.AppDir() + QStringLiteral("archive3.db"); }
    std::vector<TStoredRow> Rows() const { return ReadRows(File()); }
    QStringList Texts() const
    {
        QStringList texts;
        for (const TStoredRow& row : Rows())
            texts << row.text;
        return texts;
    }
    int LogLinesStartingWith(const QString& prefix)
    {
        // Pending events run first so that lines still on their way to the log are counted. The
        // count covers the whole test, not just the latest step.
        QCoreApplication::processEvents();
        int n = 0;
        for (const QString& line : global.LogSink.EarlyLog())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    test::TTempRoot temp;
    test::TRecordingRunner runner;
    // Declared after the folder and the runner it points to, so it is destroyed before them.
    TGlobal global{TGlobalOptions{.root = temp.Root(), .appDir = temp.AppDir(), .runner = &runner}};
    QDateTime now = kMorning;
    test::TSwitchableLoops* loop = nullptr;
    TFakeUdp* udp = nullptr;

private:
    std::unique_ptr<TArchiveRegistryFactory> factory_;
    std::unique_ptr<TArchiveManager> archive_;  // freed before global
};

TEST_F(ArchiveTest, TextsAndContextAreStoredUnchangedWithSeparatedDateAndTime)
{
    TArchiveManager& archive = MakeArchive();
    TAliase list;
    list.SetValue(QStringLiteral("event_id"), QStringLiteral("15"));
    // The value holds the separator and quotes, so the stored list has to escape it. The whole
    // entry is put in quotes and each inner quote is doubled, while event_id=15 needs neither, as
    // the check further down shows.
    list.SetValue(QStringLiteral("zonename"), QStringLiteral("Зона 1; \"север\""));
    const QStringList texts{QStringLiteral("Пожар: \"Зона 1\"; датчик 'A'"),
                            QStringLiteral("строка 1\nстрока 2\r\nстрока 3"),
                            QStringLiteral("  пробелы по краям  ")};
    archive.StoreEvent(texts[0], &list);
    archive.StoreEvent(texts[1], nullptr);
    archive.StoreEvent(texts[2], &list);
    ASSERT_TRUE(Written(archive));

    const std::vector<TStoredRow> rows = Rows();
    ASSERT_EQ(rows.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].text, texts[i]);
        EXPECT_EQ(rows[i].date, QStringLiteral("05.03.2024"));
        EXPECT_EQ(rows[i].time, QStringLiteral("07:08:09"));
        // Numeric affinity of the STRING columns must not turn them into numbers.
        EXPECT_EQ(rows[i].dateType, QStringLiteral("text"));
        EXPECT_EQ(rows[i].timeType, QStringLiteral("text"));
    }
    EXPECT_EQ(rows[0].aliasd, QStringLiteral("event_id=15;\"zonename=Зона 1; \"\"север\"\"\""));
    // A null list is allowed and stores an empty context.
    EXPECT_EQ(rows[1].aliasd, QString());
    EXPECT_LT(rows[0].id, rows[1].id);
    EXPECT_LT(rows[1].id, rows[2].id);
}

// Without a dispatcher there is no link to announce on, and the handler must still work and return
// true. Code 0 stores nothing, so of the two messages only the first becomes a row, with the
// context of the moment.
TEST_F(ArchiveTest, WithoutARegistryTheHandlerStoresAndAnnouncesNothing)
{
    TArchiveManager& archive = MakeArchive();
    global.EventContext->SetValue(QStringLiteral("event_id"), QStringLiteral("27"));
    EXPECT_TRUE(archive.HandleMessage(Code(TArchiveCode::EventText), QStringLiteral("Неисправность")));
    EXPECT_TRUE(archive.HandleMessage(0, QStringLiteral("Проверка")));
    ASSERT_TRUE(Written(archive));
    const std::vector<TStoredRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, QStringLiteral("Неисправность"));
    EXPECT_EQ(rows[0].aliasd, QStringLiteral("event_id=27"));
}

// Of rows 0 to 1999 the oldest 975 go, so the table starts at "событие 975" and ends at "событие
// 1999".
TEST_F(ArchiveTest, KeepsTheNewest1025Of2000Rows)
{
    TArchiveManager& archive = MakeArchive();
    for (int i = 0; i < 2000; ++i)
        archive.StoreEvent(QStringLiteral("событие %1").arg(i), nullptr);
    ASSERT_TRUE(Written(archive));

    const QStringList texts = Texts();
    ASSERT_EQ(texts.size(), 1025);
    for (int k = 0; k < texts.size(); ++k)
        ASSERT_EQ(texts[k], QStringLiteral("событие %1").arg(975 + k)) << "at " << k;
}

// Rows that remote clients' and neighbours' requests make never push the
// panel's own rows of the run out of the full table: they take each other's
// place, after the rows of earlier runs have gone; also once the journal was
// cleared in between.
TEST_F(ArchiveTest, RemoteRowsGiveWayToThePanelsOwnRowsOfTheRun)
{
    {
        // These 600 rows belong to an earlier run once that archive is freed. They are the first
        // to give way when the table fills below.
        TArchiveManager& earlier = MakeArchive();
        for (int i = 0; i < 600; ++i)
            earlier.StoreEvent(QStringLiteral("прошлый запуск %1").arg(i), nullptr);
        ASSERT_TRUE(Written(earlier));
        FreeArchive();
    }
    TArchiveManager& archive = MakeArchive();
    const auto storeRemote = [&](const QString& text) {
        // Rows stored while this object is alive count as made for a remote request. It ends with
        // the lambda, so the next plain StoreEvent is the panel's own again.
        const TRemoteRequest request(nullptr, 0);
        archive.StoreEvent(text, nullptr);
    };
    const auto texts = [&](const QString& prefix) { return Texts().filter(QRegularExpression(QStringLiteral("^") + prefix)); };

    // The second round starts from a table that was just cleared, to show that the clearing does
    // not lose track of which rows are remote.
    for (const int round : {0, 1}) {
        SCOPED_TRACE(round);
        int remote = 0;
        // Fires among a flood of disables, some rows written one cycle at a time.
        for (int fire = 0; fire < 100; ++fire) {
            archive.StoreEvent(QStringLiteral("Пожар %1").arg(fire), nullptr);
            for (int k = 0; k < 30; ++k)
                storeRemote(QStringLiteral("Отключено устройство %1").arg(remote++));
            // Waiting at every tenth fire spreads the rows over several writes, so the table is
            // trimmed again and again and not just once at the end.
            if (fire % 10 == 0) {
                ASSERT_TRUE(Written(archive));
            }
        }
        ASSERT_TRUE(Written(archive));
        const QStringList fires = texts(QStringLiteral("Пожар"));
        ASSERT_EQ(fires.size(), 100);
        for (int fire = 0; fire < 100; ++fire)
            EXPECT_EQ(fires[fire], QStringLiteral("Пожар %1").arg(fire));
        EXPECT_EQ(Texts().size(), 1025);
        EXPECT_TRUE(texts(QStringLiteral("прошлый запуск")).isEmpty());
        // The newest remote rows stay, in their order.
        const QStringList kept = texts(QStringLiteral("Отключено устройство"));
        // A round stores 100 fires and 3000 remote rows. The fires all stay, which leaves 1025 -
        // 100 = 925 places, taken by remote rows 2075 to 2999.
        ASSERT_EQ(kept.size(), 925);
        EXPECT_EQ(kept.front(), QStringLiteral("Отключено устройство %1").arg(remote - 925));
        EXPECT_EQ(kept.back(), QStringLiteral("Отключено устройство %1").arg(remote - 1));
        archive.ClearArchive();
    }
}

TEST_F(ArchiveTest, RowsStoredWhileTheWriterRunsKeepTheirOrder)
{
    TArchiveManager& archive = MakeArchive();
    QStringList stored;
    // 20 bursts of 50 make 1000 rows, below the table's limit of 1025, so a missing row can only
    // mean a loss and not trimming.
    for (int burst = 0; burst < 20; ++burst) {
        for (int i = 0; i < 50; ++i) {
            stored << QStringLiteral("пачка %1, строка %2").arg(burst).arg(i);
            archive.StoreEvent(stored.back(), nullptr);
        }
        // The writer takes some of the queue between bursts.
        ASSERT_TRUE(WaitUntil([&] { return archive.PendingCount() < 50; }));
    }
    ASSERT_TRUE(Written(archive));
    const std::vector<TStoredRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1000u);
    for (int k = 0; k < 1000; ++k) {
        ASSERT_EQ(rows[k].text, stored[k]) << "at " << k;
        // Ids without gaps show that each row was inserted once and in the order of the calls,
        // across all batches.
        ASSERT_EQ(rows[k].id, rows[0].id + k) << "at " << k;
    }
}

TEST_F(ArchiveTest, AFailedWriteIsRetriedWithOneLogLinePerEpisode)
{
    const QString failureLine = QStringLiteral("Архив: строки не записаны");
    TArchiveManager& archive = MakeArchive();
    // Written before the lock so that the file and its table exist, and the failures below come
    // from the lock alone.
    QStringList stored{QStringLiteral("до блокировки")};
    archive.StoreEvent(stored.back(), nullptr);
    ASSERT_TRUE(Written(archive));

    for (int episode = 1; episode <= 2; ++episode) {
        SCOPED_TRACE(episode);
        TExclusiveLock lock(File());
        ASSERT_TRUE(lock.Held());
        const int failedBefore = archive.FailedWriteAttempts();
        for (int i = 0; i < 5; ++i) {
            stored << QStringLiteral("блокировка %1, строка %2").arg(episode).arg(i);
            archive.StoreEvent(stored.back(), nullptr);
        }
        // Waits for three more failed attempts, so the single log line is checked against real
        // retries and not against one failure.
        ASSERT_TRUE(WaitUntil([&] { return archive.FailedWriteAttempts() >= failedBefore + 3; }));
        // A failed attempt gives its rows back to the queue, so all five still count as pending.
        EXPECT_EQ(archive.PendingCount(), 5);
        // The count runs over the whole test: one line after the first lock, two after the second.
        // The successful write in between is what lets a new episode be logged.
        EXPECT_EQ(LogLinesStartingWith(failureLine), episode);

        lock.Release();
        ASSERT_TRUE(Written(archive));
        // Equality with the full list also rules out that a retried row was written twice or moved
        // behind a later one.
        EXPECT_EQ(Texts(), stored);
    }
    EXPECT_EQ(LogLinesStartingWith(failureLine), 2);
}

TEST_F(ArchiveTest, StartedWhereTheFileCannotBeMadeItsRowsLandOnceItCan)
{
    // A regular file where the program directory should be stops every write,
    // whatever the test's rights.
    const QString dir = temp.AppDir();
    QDir(dir).removeRecursively();
    // chopped(1) drops the trailing separator, so the file takes the very name of the folder just
    // removed.
    test::CreateEmptyFile(dir.chopped(1));
    TArchiveManager& archive = MakeArchive();
    QStringList stored;
    for (int i = 0; i < 3; ++i) {
        stored << QStringLiteral("до %1").arg(i);
        archive.StoreEvent(stored.back(), nullptr);
    }
    // Two failures are enough to show that the writer keeps trying while the path is blocked, yet
    // logs the trouble once.
    ASSERT_TRUE(WaitUntil([&] { return archive.FailedWriteAttempts() >= 2; }));
    EXPECT_EQ(archive.PendingCount(), 3);
    EXPECT_EQ(LogLinesStartingWith(QStringLiteral("Архив: строки не записаны")), 1);

    // The plain file has to go first, as a folder cannot be made under a name already taken. From
    // here on the writer can create the archive by itself.
    ASSERT_TRUE(QFile::remove(dir.chopped(1)));
    ASSERT_TRUE(QDir().mkpath(dir));
    for (int i = 0; i < 2; ++i) {
        stored << QStringLiteral("после %1").arg(i);
        archive.StoreEvent(stored.back(), nullptr);
    }
    ASSERT_TRUE(Written(archive));
    EXPECT_EQ(Texts(), stored);
    // The journal reads the file the writer made.
    TTextGrid grid;
    ASSERT_TRUE(archive.FillJournalGrid(QStringLiteral("event_msg"), &grid));
    // Three rows from before, two from after, and the caption row.
    EXPECT_EQ(grid.RowCount(), 6);
}

TEST_F(ArchiveTest, AFileThatStaysLockedKeepsTheNewestRowsTheTableCanHold)
{
    TArchiveManager& archive = MakeArchive();
    const int kLimit = int(TWriteDBThread::kQueueLimit);
    // 75 rows more than the queue may hold, which is the number the log line must report as
    // dropped.
    const int kStored = kLimit + 75;
    QStringList stored;
    {
        TExclusiveLock lock(File());
        ASSERT_TRUE(lock.Held());
        for (int i = 0; i < kStored; ++i) {
            stored << QStringLiteral("строка %1").arg(i);
            archive.StoreEvent(stored.back(), nullptr);
        }
        // The rows a failed attempt held go back behind the bound; only then
        // are the oldest really dropped, and said so once.
        ASSERT_TRUE(WaitUntil([&] { return archive.PendingCount() == kLimit; }));
        ASSERT_TRUE(WaitUntil(
            [&] { return LogLinesStartingWith(QStringLiteral("Архив: в очереди больше %1 строк, старейшие отброшены: 75").arg(kLimit)) == 1; }));
    }
    ASSERT_TRUE(Written(archive));
    // The table keeps its newest 1025 of what was written, in order.
    EXPECT_EQ(Texts(), stored.mid(kStored - 1025));
}

TEST_F(ArchiveTest, ShutdownWritesWhatIsStillQueued)
{
    // A cycle that never comes: only the shutdown writes.
    TArchiveManager& archive = MakeArchive(std::chrono::hours(1));
    QStringList stored;
    for (int i = 0; i < 50; ++i) {
        stored << QStringLiteral("строка %1").arg(i);
        archive.StoreEvent(stored.back(), nullptr);
    }
    EXPECT_EQ(archive.PendingCount(), 50);
    EXPECT_TRUE(Rows().empty());

    archive.Shutdown();
    // Shutdown returns only after the queue has been written, so no wait is needed before reading
    // the table.
    EXPECT_EQ(archive.PendingCount(), 0);
    EXPECT_EQ(Texts(), stored);

    // Stored after the writer stopped: written when the archive is freed.
    archive.StoreEvent(QStringLiteral("после остановки"), nullptr);
    FreeArchive();
    stored << QStringLiteral("после остановки");
    EXPECT_EQ(Texts(), stored);
}

// A disk that stays full (here a lock another program keeps) past the stop:
// the rows are kept beside the archive and written at the next start ahead
// of the new ones, and the kept list goes once they are in.
TEST_F(ArchiveTest, RowsThatCannotBeWrittenAtTheStopAreWrittenFirstAtTheNextStart)
{
    // Makes the file and its table before the first lock, so that only the lock stands in the way
    // of the later rows.
    QStringList stored{QStringLiteral("до остановки")};
    {
        TArchiveManager& first = MakeArchive();
        first.StoreEvent(stored.back(), nullptr);
        ASSERT_TRUE(Written(first));
    }
    const QString spill = File() + QStringLiteral(".unwritten");
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Declared before the archive is made and released at the end of the loop body, so both
        // the start and the stop of each run meet a locked file.
        TExclusiveLock lock(File());
        ASSERT_TRUE(lock.Held());
        // The second run starts while the disk is still full: the kept rows
        // stay ahead of its own.
        TArchiveManager& archive = MakeArchive(5ms, 200ms);
        for (int i = 0; i < 5; ++i) {
            stored << QStringLiteral("запуск %1, строка %2").arg(run).arg(i);
            archive.StoreEvent(stored.back(), nullptr);
        }
        archive.Shutdown();
        // Freed while the lock is still held. Otherwise the destructor could still write the rows,
        // and the run would not end with them unwritten.
        FreeArchive();
        EXPECT_TRUE(QFileInfo::exists(spill));
        EXPECT_EQ(LogLinesStartingWith(
                      QStringLiteral("Архив: при завершении не записано строк: %1, сохранены в %2 для записи при "
                                     "следующем запуске: %1")
                          .arg(run * 5)
                          .arg(spill)),
                  1);
    }
    EXPECT_EQ(LogLinesStartingWith(QStringLiteral("Архив: при завершении потеряно строк")), 0);

    TArchiveManager& archive = MakeArchive();
    stored << QStringLiteral("после запуска");
    archive.StoreEvent(stored.back(), nullptr);
    ASSERT_TRUE(Written(archive));
    EXPECT_EQ(Texts(), stored);
    EXPECT_FALSE(QFileInfo::exists(spill));
    // The ten rows of both runs are announced once, at the start that finally writes them.
    EXPECT_EQ(LogLinesStartingWith(QStringLiteral("Архив: строк, не записанных при прошлом завершении: 10")), 1);
    // Its room is held again for the next full disk.
    EXPECT_GE(QFileInfo(File() + QStringLiteral(".reserve")).size(), TArchiveSpill::kLimit);
}

// Two stops in a row on a disk that stays full: at the first no new file
// finds room (here a folder where the temporary would go), so the list goes
// into the reserve's blocks; the second start finds no room for a reserve
// either (a folder in its place), so the second run's rows go after the
// first run's in the list's own room. A start with room writes every row of
// both runs, and the log's counts at each stop are true.
TEST_F(ArchiveTest, TwoStopsOnAFullDiskThenAStartWithRoomWriteEveryRowOfBothRuns)
{
    QStringList stored{QStringLiteral("до остановки")};
    {
        TArchiveManager& first = MakeArchive();
        first.StoreEvent(stored.back(), nullptr);
        ASSERT_TRUE(Written(first));
    }
    const QString spill = File() + QStringLiteral(".unwritten");
    const QString reserve = File() + QStringLiteral(".reserve");
    // A folder under the temporary's name makes it impossible to create that file, as a full disk
    // would.
    ASSERT_TRUE(QDir().mkpath(spill + QStringLiteral(".incoming")));
    // The first run leaves 302 rows in the list and the second raises it to 502. Together with the
    // other two rows this stays below the table's limit, so each one must be found at the end.
    const int perRun[] = {302, 200};
    int total = 0;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        TExclusiveLock lock(File());
        ASSERT_TRUE(lock.Held());
        if (run == 2) {
            // Done before the second archive is made, so its start finds the reserve's name taken
            // by a folder and cannot set up a new one.
            ASSERT_TRUE(QFile::remove(reserve) && QDir().mkpath(reserve));
        }
        TArchiveManager& archive = MakeArchive(5ms, 200ms);
        for (int i = 0; i < perRun[run - 1]; ++i) {
            stored << QStringLiteral("запуск %1, строка %2").arg(run).arg(i);
            archive.StoreEvent(stored.back(), nullptr);
        }
        total += perRun[run - 1];
        archive.Shutdown();
        FreeArchive();
        EXPECT_EQ(LogLinesStartingWith(
                      QStringLiteral("Архив: при завершении не записано строк: %1, сохранены в %2 для записи при "
                                     "следующем запуске: %1")
                          .arg(total)
                          .arg(spill)),
                  1);
    }
    EXPECT_EQ(LogLinesStartingWith(QStringLiteral("Архив: при завершении потеряно строк")), 0);

    // Both obstacles are taken away before the last start, which stands for a disk with room
    // again.
    ASSERT_TRUE(QDir(spill + QStringLiteral(".incoming")).removeRecursively());
    ASSERT_TRUE(QDir(reserve).removeRecursively());
    TArchiveManager& archive = MakeArchive();
    stored << QStringLiteral("после запуска");
    archive.StoreEvent(stored.back(), nullptr);
    ASSERT_TRUE(Written(archive));
    EXPECT_EQ(Texts(), stored);
    EXPECT_FALSE(QFileInfo::exists(spill));
    // The last start finds the rows of both runs in one list, 502 in all.
    EXPECT_EQ(LogLinesStartingWith(QStringLiteral("Архив: строк, не записанных при прошлом завершении: %1").arg(total)), 1);
    EXPECT_GE(QFileInfo(reserve).size(), TArchiveSpill::kLimit);
}

// A cut after the spilled rows were committed and before their list was
// removed: the archive's mark of that list keeps them from a second write.
// A mark of another list does not.
TEST_F(ArchiveTest, SpilledRowsAreWrittenOnceAcrossACutBeforeTheListsRemoval)
{
    ASSERT_TRUE(QDir().mkpath(temp.AppDir()));
    // A list this version wrote, and one of the earlier format an upgrade finds.
    for (const auto& [committed, earlier] : {std::pair{true, false}, std::pair{false, false}, std::pair{true, true}}) {
        SCOPED_TRACE(QStringLiteral("%1 %2").arg(committed).arg(earlier).toStdString());
        // The log is shared by all cases, but each starts with a fresh archive file, so rows of
        // the case before cannot hide a missing write.
        QFile::remove(File());
        const std::deque<TArchiveRow> rows{
            {QStringLiteral("05.03.2024"), QStringLiteral("07:08:01"), QStringLiteral("пожар 1"), QString()},
            {QStringLiteral("05.03.2024"), QStringLiteral("07:08:02"), QStringLiteral("пожар 2"), QString()}};
        int kept = 0;
        quint32 id = 0;
        QString why;
        if (earlier) {
            // Builds the earlier format by hand: a header with the number of rows, then four UTF-8
            // byte arrays per row in the order date, time, text, context. The stream version is
            // fixed because QDataStream's encoding depends on it.
            QByteArray bytes;
            QDataStream out(&bytes, QIODevice::WriteOnly);
            out.setVersion(QDataStream::Qt_6_0);
            out << quint32(0x4e415253) << quint16(1) << quint32(rows.size());
            for (const TArchiveRow& row : rows)
                out << row.date.toUtf8() << row.time.toUtf8() << row.text.toUtf8() << row.aliasd.toUtf8();
            temp.WriteFile(File() + QStringLiteral(".unwritten"), bytes);
            std::vector<TArchiveRow> back;
            // Load works out an id for this list as well, and the archive's mark is later compared
            // with it.
            ASSERT_TRUE(TArchiveSpill(File()).Load(&back, &why, &id));
            ASSERT_EQ(back.size(), rows.size());
            // Zero is what user_version holds in a new SQLite file, so an id of zero would look
            // like a mark that had been set already.
            ASSERT_NE(id, 0u);
        } else {
            ASSERT_TRUE(TArchiveSpill(File()).Save(rows, &kept, &why, 0, &id));
        }
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("cut-writer"));
            db.setDatabaseName(File());
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            ASSERT_TRUE(q.exec(TArchiveFile::CreateTableStatement()));
            if (committed) {
                // Puts the rows in as the cut-off run would have committed them. In the other case
                // the table stays empty and the list holds the only copy.
                for (const TArchiveRow& row : rows)
                    ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO event_msg (event_date, event_time, event_text) "
                                                      "VALUES ('%1', '%2', '%3')")
                                           .arg(row.date, row.time, row.text)));
            }
            // The mark is kept in user_version. Flipping the lowest bit gives a number that
            // differs from the id for certain, so it marks some other list and the rows must still
            // be written.
            ASSERT_TRUE(q.exec(QStringLiteral("PRAGMA user_version = %1").arg(committed ? id : id ^ 1u)));
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("cut-writer"));
        TArchiveManager& archive = MakeArchive();
        archive.StoreEvent(QStringLiteral("после запуска"), nullptr);
        ASSERT_TRUE(Written(archive));
        // Each fire appears exactly once in all three cases. Ignoring a matching mark would double
        // the rows, and trusting a foreign one would lose them.
        EXPECT_EQ(Texts(), (QStringList{QStringLiteral("пожар 1"), QStringLiteral("пожар 2"), QStringLiteral("после запуска")}));
        EXPECT_FALSE(QFileInfo::exists(File() + QStringLiteral(".unwritten")));
        // The archive must be gone before the next case deletes its file.
        FreeArchive();
    }
    // The two committed cases log this line, and the case with the foreign mark does not.
    EXPECT_EQ(LogLinesStartingWith(QStringLiteral("Архив: строки, не записанные при прошлом завершении (2), уже в архиве")), 2);
}

// A kept list this program did not write whole is neither played into the
// archive nor deleted: it may be the only copy of its rows.
TEST_F(ArchiveTest, AnUnreadableSpillListIsMovedAsideAndNotWritten)
{
    QDir().mkpath(temp.AppDir());
    temp.WriteFile(File() + QStringLiteral(".unwritten"), QByteArray("not a list of rows"));
    TArchiveManager& archive = MakeArchive();
    archive.StoreEvent(QStringLiteral("после запуска"), nullptr);
    // The unreadable list does not hold up the writer: the new row goes in as usual.
    ASSERT_TRUE(Written(archive));
    EXPECT_EQ(Texts(), QStringList{QStringLiteral("после запуска")});
    EXPECT_FALSE(QFileInfo::exists(File() + QStringLiteral(".unwritten")));
    const QStringList aside =
        QDir(temp.AppDir()).entryList({QStringLiteral("archive3.db.unwritten.unreadable-*")}, QDir::Files);
    // The moved list gets a name with a suffix, so it is found by pattern. Exactly one must be
    // there, which shows that it was kept and not moved twice.
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(LogLinesStartingWith(QStringLiteral("Архив: ") + File() +
                                   QStringLiteral(".unwritten: не список несохранённых строк архива")),
              1);
}

// The file is damaged under a panel that already has it open: the writer
// replaces it, and the journal, through a connection of its own still on the
// old file, reads the fresh one at its next look.
TEST_F(ArchiveTest, AfterADamagedFileIsReplacedTheJournalReadsTheFreshOne)
{
    TArchiveManager& archive = MakeArchive();
    archive.StoreEvent(QStringLiteral("до повреждения"), nullptr);
    ASSERT_TRUE(Written(archive));
    TTextGrid grid;
    // Opens the journal's own connection on the file while it is intact. After the replacement
    // that connection still refers to the old file, which is the situation under test.
    ASSERT_TRUE(archive.FillJournalGrid(QStringLiteral("event_msg"), &grid));
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("archive-test-damage"));
        db.setDatabaseName(File());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // Adds 300 rows with 1000 characters of filler each, some 300 KB, so the file grows well
        // past the pages damaged below and its middle holds table rows.
        ASSERT_TRUE(q.exec(QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                                          "300) INSERT INTO event_msg (event_date, event_time, event_text, aliasd) "
                                          "SELECT '01.12.2026', '10:00:00', 'старое ' || i, printf('%.*c', 1000, "
                                          "'x') FROM n")));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("archive-test-damage"));
    {
        // Ten pages in the middle zeroed; the header and schema on the first stay.
        QFile file(File());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Integer division finds the middle page and turns it back into a byte offset on a page
        // boundary. A file of 80 pages, for example, gives 80 / 2 * 4096 = 163840.
        ASSERT_TRUE(file.seek(file.size() / 4096 / 2 * 4096));
        ASSERT_EQ(file.write(QByteArray(10 * 4096, '\0')), 10 * 4096);
    }
    // Taken before the damage is noticed, so the check at the end can show that the replacement
    // adds one line and no further ones.
    const int linesBefore = LogLinesStartingWith(QStringLiteral("Архив"));

    QStringList stored;
    for (int i = 0; i < 3; ++i) {
        stored << QStringLiteral("после %1").arg(i);
        archive.StoreEvent(stored.back(), nullptr);
    }
    ASSERT_TRUE(Written(archive));
    // The fresh file holds only the rows stored after the damage. Neither the first row nor the
    // filler rows are carried over.
    EXPECT_EQ(Texts(), stored);
    ASSERT_TRUE(archive.FillJournalGrid(QStringLiteral("event_msg"), &grid));
    ASSERT_EQ(grid.RowCount(), 4);
    // Column 3 is the text and row 1 the newest event, since row 0 is kept for the captions.
    EXPECT_EQ(grid.Cell(3, 1), stored.back());
    EXPECT_EQ(LogLinesStartingWith(QStringLiteral("Архив")), linesBefore + 1) << global.LogSink.EarlyLog().join(u'\n').toStdString();
    EXPECT_EQ(LogLinesStartingWith(QStringLiteral("Архив: файл ") + File() + QStringLiteral(" не читается")), 1);
}

TEST_F(ArchiveTest, JournalListsRowsNewestFirstBelowAnEmptyCaptionRow)
{
    TArchiveManager& archive = MakeArchive();
    TTextGrid grid;
    // An archive without rows is still readable: the call succeeds and leaves just the caption
    // row.
    ASSERT_TRUE(archive.FillJournalGrid(QStringLiteral("event_msg"), &grid));
    EXPECT_EQ(grid.RowCount(), 1);

    TAliase list;
    list.SetValue(QStringLiteral("zonenum"), QStringLiteral("3"));
    archive.StoreEvent(QStringLiteral("первое"), &list);
    now = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 58));
    archive.StoreEvent(QStringLiteral("второе;\n\"с кавычками\""), nullptr);
    ASSERT_TRUE(Written(archive));

    // Leaves old text in the caption row and in row 7, below the rows to come. Cells are addressed
    // by column, then row. The next fill must blank the first and cut the grid back to three rows.
    grid.SetCell(0, 0, QStringLiteral("старое"));
    grid.SetCell(2, 7, QStringLiteral("старое"));
    ASSERT_TRUE(archive.FillJournalGrid(QStringLiteral("event_msg"), &grid));
    ASSERT_EQ(grid.RowCount(), 3);
    EXPECT_EQ(grid.Row(0).join(QString()), QString());
    // The columns are id, date, time, text and context. The text with its line break and quotes
    // arrives as one cell.
    EXPECT_EQ(grid.Row(1).mid(0, 5), (QStringList{QStringLiteral("2"), QStringLiteral("31.12.2024"),
                                                  QStringLiteral("23:59:58"),
                                                  QStringLiteral("второе;\n\"с кавычками\""), QString()}));
    EXPECT_EQ(grid.Row(2).mid(0, 5), (QStringList{QStringLiteral("1"), QStringLiteral("05.03.2024"),
                                                  QStringLiteral("07:08:09"), QStringLiteral("первое"),
                                                  QStringLiteral("zonenum=3")}));
}

TEST_F(ArchiveTest, JournalReadsOnlyTheArchiveTables)
{
    TArchiveManager& archive = MakeArchive();
    archive.StoreEvent(QStringLiteral("запись"), nullptr);
    ASSERT_TRUE(Written(archive));

    const QString refused = QStringLiteral("Архив: таблица");
    // Names that would be valid or harmful if pasted into a SELECT: a second statement, another
    // table, an added condition, and an empty name. Only an exact table name is accepted.
    const QStringList foreign{QStringLiteral("event_msg; DROP TABLE event_msg"), QStringLiteral("sqlite_master"),
                              QStringLiteral("event_msg WHERE 0"), QString()};
    for (const QString& table : foreign) {
        SCOPED_TRACE(table.toStdString());
        const int before = LogLinesStartingWith(refused);
        TTextGrid grid;
        grid.SetCell(1, 1, QStringLiteral("старое"));
        EXPECT_FALSE(archive.FillJournalGrid(table, &grid));
        // A refused name leaves the grid as it was, unlike a permitted table that cannot be read,
        // which clears it further down.
        EXPECT_EQ(grid.Cell(1, 1), QStringLiteral("старое"));
        EXPECT_EQ(LogLinesStartingWith(refused), before + 1);
    }
    // The row is still there, so the second statement in the first name never ran.
    EXPECT_EQ(Texts(), QStringList{QStringLiteral("запись")});

    // The error view's table is allowed; a fresh archive has none yet.
    TTextGrid grid;
    grid.SetCell(1, 1, QStringLiteral("старое"));
    // The name passes, but the SELECT fails for lack of the table. The call returns false, the old
    // cell is gone, and the failure is logged in other words than a refusal.
    EXPECT_FALSE(archive.FillJournalGrid(QStringLiteral("errors_msg"), &grid));
    EXPECT_EQ(grid.Cell(1, 1), QString());
    EXPECT_EQ(LogLinesStartingWith(QStringLiteral("Архив: журнал errors_msg не прочитан")), 1);

    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("archive-test-errors"));
        db.setDatabaseName(File());
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QStringLiteral("CREATE TABLE errors_msg (event_id INTEGER PRIMARY KEY, event_date TEXT, "
                                          "event_time TEXT, event_text TEXT, aliasd TEXT)")));
        ASSERT_TRUE(q.exec(QStringLiteral("INSERT INTO errors_msg VALUES (7, '01.01.2024', '10:00:00', 'сбой', '')")));
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("archive-test-errors"));
    // The same archive now reads the table that another connection has just created, so the
    // earlier failure is not remembered.
    ASSERT_TRUE(archive.FillJournalGrid(QStringLiteral("errors_msg"), &grid));
    ASSERT_EQ(grid.RowCount(), 2);
    EXPECT_EQ(grid.Cell(0, 1), QStringLiteral("7"));
    EXPECT_EQ(grid.Cell(3, 1), QStringLiteral("сбой"));
}

using ArchiveRegistryTest = ArchiveTest;

TEST_F(ArchiveRegistryTest, AnnouncementLeavesOutTheTimeOnlyAtExactlyMidnight)
{
    // Only midnight to the second drops the time: 00:00:01 is announced in full.
    TArchiveManager& archive = MakeRegistry();
    const struct {
        QTime time;
        const char* now;
    } cases[] = {
        {QTime(0, 0), "05.03.2024"},
        {QTime(0, 0, 1), "05.03.2024 00:00:01"},
        {QTime(23, 59, 59), "05.03.2024 23:59:59"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.now);
        // Empties the fake link, so each case is compared with its own single announcement.
        udp->sent.clear();
        now = QDateTime(QDate(2024, 3, 5), c.time);
        EXPECT_TRUE(global.ManagerDispatcher->SendByIndex(TSlot::Archive, Code(TArchiveCode::EventText),
                                                          QStringLiteral("Полночь")));
        EXPECT_EQ(udp->sent, QStringList{QStringLiteral("TopLevel|request_a=archive_a;logTemplate=Полночь;now=") +
                                         QString::fromUtf8(c.now) + u';'});
    }
    ASSERT_TRUE(Written(archive));
    // The short form concerns the announcement alone. The stored row keeps its full time at
    // midnight.
    EXPECT_EQ(Rows().at(0).time, QStringLiteral("00:00:00"));
}

TEST_F(ArchiveRegistryTest, ClearEmptiesTableAndMemoryListAndIdsKeepCounting)
{
    TArchiveManager& archive = MakeRegistry();
    for (int i = 0; i < 3; ++i)
        archive.StoreEvent(QStringLiteral("до очистки %1").arg(i), nullptr);
    ASSERT_TRUE(Written(archive));
    const qint64 lastId = Rows().back().id;
    // While the mode is on, a text goes to the memory list instead of the file. One is placed
    // there so that the clearing has both stores to empty.
    loop->autoConfig = true;
    archive.StoreEvent(QStringLiteral("в памяти"), nullptr);
    loop->autoConfig = false;
    ASSERT_EQ(archive.MemoryList().size(), 1);

    EXPECT_TRUE(
        global.ManagerDispatcher->SendByName(QStringLiteral("Archive_manager"), Code(TArchiveCode::Clear), QString()));
    // Read without waiting: the table is already empty when the handler returns.
    EXPECT_TRUE(Rows().empty());
    EXPECT_TRUE(archive.MemoryList().isEmpty());
    EXPECT_TRUE(udp->sent.isEmpty());
    TTextGrid grid;
    ASSERT_TRUE(archive.FillJournalGrid(QStringLiteral("event_msg"), &grid));
    EXPECT_EQ(grid.RowCount(), 1);

    archive.StoreEvent(QStringLiteral("после очистки"), nullptr);
    ASSERT_TRUE(Written(archive));
    const std::vector<TStoredRow> rows = Rows();
    ASSERT_EQ(rows.size(), 1u);
    // The numbering goes on after the clearing, with id 4 following 3 in a fresh archive. Plain
    // SQLite row ids would start again at 1 in an empty table.
    EXPECT_EQ(rows[0].id, lastId + 1);
}

TEST_F(ArchiveRegistryTest, AutoConfigurationKeepsTheNewest1025TextsInMemoryOnly)
{
    TArchiveManager& archive = MakeRegistry();
    loop->autoConfig = true;
    // One text more than the list holds, so t0 drops out. The list runs from the newest, t1025, to
    // t1.
    for (int i = 0; i < 1026; ++i)
        archive.StoreEvent(QStringLiteral("t%1").arg(i), nullptr);
    // Texts of nothing but blanks or control characters are left out. If one got in, it would
    // stand at the front and push out t1.
    for (const QString& blank : {QString(), QStringLiteral("  "), QStringLiteral("\t\r\n"), QString(QChar(1))})
        archive.StoreEvent(blank, nullptr);

    QStringList memory = archive.MemoryList();
    ASSERT_EQ(memory.size(), 1025);
    EXPECT_EQ(memory.front(), QStringLiteral("t1025"));
    EXPECT_EQ(memory.back(), QStringLiteral("t1"));
    EXPECT_EQ(archive.PendingCount(), 0);
    EXPECT_TRUE(Rows().empty());

    // Through the handler too, and still announced.
    EXPECT_TRUE(global.ManagerDispatcher->SendByIndex(TSlot::Archive, Code(TArchiveCode::EventText),
                                                      QStringLiteral("через менеджер")));
    memory = archive.MemoryList();
    EXPECT_EQ(memory.size(), 1025);
    EXPECT_EQ(memory.front(), QStringLiteral("через менеджер"));
    // The new text takes the front place, and t1 has to go to keep the list at 1025.
    EXPECT_EQ(memory.back(), QStringLiteral("t2"));
    // Only the text sent through the handler was announced. The direct StoreEvent calls above send
    // nothing.
    EXPECT_EQ(udp->sent.size(), 1);

    // Leaving the mode moves nothing from memory to the file.
    loop->autoConfig = false;
    archive.StoreEvent(QStringLiteral("после автонастройки"), nullptr);
    ASSERT_TRUE(Written(archive));
    EXPECT_EQ(Texts(), QStringList{QStringLiteral("после автонастройки")});
    EXPECT_EQ(archive.MemoryList().size(), 1025);
}

// rowsAfter lists the whole table after the message, including the row "до" that the test stores
// beforehand.
struct THandlerCase {
    const char* name;
    int code;
    const char* text;
    std::vector<const char*> rowsAfter;
    bool announced;
};

// Lets gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const THandlerCase& c, std::ostream* os) { *os << c.name; }

class ArchiveHandlerTest : public ArchiveTest, public ::testing::WithParamInterface<THandlerCase> {};

TEST_P(ArchiveHandlerTest, StoresClearsAndAnnouncesByCode)
{
    const THandlerCase& c = GetParam();
    const QString text = QString::fromUtf8(c.text);
    TArchiveManager& archive = MakeRegistry();
    archive.StoreEvent(QStringLiteral("до"), nullptr);
    ASSERT_TRUE(Written(archive));
    // Set after the first row is stored, so this id can only come with the row the handler adds.
    global.EventContext->SetValue(QStringLiteral("event_id"), QStringLiteral("15"));

    EXPECT_TRUE(global.ManagerDispatcher->SendByName(QStringLiteral("Archive_manager"), c.code, text));
    ASSERT_TRUE(Written(archive));

    QStringList expectedRows;
    for (const char* row : c.rowsAfter)
        expectedRows << QString::fromUtf8(row);
    EXPECT_EQ(Texts(), expectedRows);
    // Two rows mean the message itself was stored, and the last one must then carry the context as
    // it was when the message came.
    if (expectedRows.size() == 2) {
        EXPECT_EQ(Rows().back().aliasd, QStringLiteral("event_id=15"));
    }
    QStringList expectedSent;
    if (c.announced)
        expectedSent << QStringLiteral("TopLevel|request_a=archive_a;logTemplate=") + text +
                            QStringLiteral(";now=05.03.2024 07:08:09;");
    EXPECT_EQ(udp->sent, expectedSent);
    // The archive passes the text on without merging it into the context.
    EXPECT_FALSE(global.EventContext->Contains(QStringLiteral("zonenum")));
}

// Storing and announcing are separate: a blank text, code 0 and the unknown code 42 add no row but
// are still announced. Clear does the reverse, removing even the row "до" and sending nothing.
// Texts such as "zonenum=7" look like parameters, to show that the archive does not parse them.
INSTANTIATE_TEST_SUITE_P(
    Codes, ArchiveHandlerTest,
    ::testing::Values(THandlerCase{"LogText", Code(TArchiveCode::EventText), "Пожар в зоне 1",
                                   {"до", "Пожар в зоне 1"}, true},
                      THandlerCase{"AccessText", Code(TArchiveCode::AccessText), "Вход: zonenum=5",
                                   {"до", "Вход: zonenum=5"}, true},
                      THandlerCase{"BlankText", Code(TArchiveCode::AccessText), " \t ", {"до"}, true},
                      THandlerCase{"CodeZero", 0, "Проверка", {"до"}, true},
                      THandlerCase{"OtherCode", 42, "zonenum=7", {"до"}, true},
                      THandlerCase{"Clear", Code(TArchiveCode::Clear), "zonenum=7", {}, false}),
    [](const ::testing::TestParamInfo<THandlerCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norva
