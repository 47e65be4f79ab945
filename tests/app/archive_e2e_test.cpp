// The real norva program started on a full archive whose table has damaged
// pages, as a torn write to flash leaves them (header and schema intact): the
// fires that follow must become rows of a fresh archive3.db, with the damaged
// file kept beside it and said so once in the log.

#include "archive_reader.h"
#include "demo_run.h"
#include "core/config_archive.h"
#include "devices/archive_file.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <cstdio>
#include <random>

namespace norva {
namespace {

using test::S;

// The bound for the five fires, a wait bound and not a timing figure.
constexpr int kFiresBoundMs = 15000;
// Start-up of an ASan build on a busy machine.
constexpr int kDamagedStartBoundMs = 30000;
constexpr int kFires = 5;

// Runs `statements` on `file` through a connection of the test's own; the
// error of the first that fails, or an empty text.
QString RunOnArchive(const QString& file, const QStringList& statements)
{
    const QString name = QStringLiteral("archive-e2e-writer");
    QString error;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open()) {
            error = db.lastError().text();
        } else {
            QSqlQuery q(db);
            for (const QString& statement : statements) {
                if (!q.exec(statement)) {
                    error = statement + QStringLiteral(": ") + q.lastError().text();
                    break;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return error;
}

class ArchiveE2eTest : public test::TDemoRunTest {
protected:
    QString File() const { return root_.AppDir() + QStringLiteral("archive3.db"); }

    // A panel's archive: 1,025 rows of real size, the counter past them.
    void MakeFullArchive()
    {
        ASSERT_EQ(RunOnArchive(File(),
                               {TArchiveFile::CreateTableStatement(), TArchiveFile::CreateTriggerStatement(),
                                QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                                               "i < 1125) INSERT INTO event_msg (event_date, event_time, event_text, "
                                               "aliasd) SELECT '01.12.2026', '10:00:00', 'старое ' || i, "
                                               "printf('%.*c', 700 + (i * 37) % 700, 'x') FROM n")}),
                  QString());
        ASSERT_EQ(test::ArchiveColumn(root_.AppDir(), QStringLiteral("SELECT COUNT(*) FROM event_msg")),
                  QStringList{QStringLiteral("1025")});
    }

    // Six whole pages in the middle of the table garbled; the first page,
    // which holds the header and the schema, untouched.
    void GarbleMiddlePages()
    {
        QFile file(File());
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        const qint64 page = test::ArchiveColumn(root_.AppDir(), QStringLiteral("PRAGMA page_size")).value(0).toLongLong();
        ASSERT_GT(page, 0);
        const qint64 pages = file.size() / page;
        ASSERT_GT(pages, 100);
        std::mt19937 random(42);
        QByteArray junk(6 * page, Qt::Uninitialized);
        for (char& b : junk)
            b = char(random());
        ASSERT_TRUE(file.seek(pages / 2 * page));
        ASSERT_EQ(file.write(junk), junk.size());
    }

    QStringList AsideFiles() const
    {
        return QDir(root_.AppDir()).entryList({QStringLiteral("archive3.db.unreadable-*")}, QDir::Files);
    }

    QStringList FireRows() const
    {
        return test::ArchiveColumn(root_.AppDir(),
                                   QStringLiteral("SELECT event_text FROM event_msg WHERE event_text LIKE 'Пожар: %' "
                                                  "ORDER BY event_id"));
    }
};

TEST_F(ArchiveE2eTest, FiresAfterAStartOnADamagedFullArchiveLandInAFreshOne)
{
    InstallDemoRoot();
    MakeFullArchive();
    GarbleMiddlePages();
    // The damage is what the program meets: its schema reads, its table does not.
    ASSERT_EQ(test::ArchiveColumn(root_.AppDir(), QStringLiteral("SELECT COUNT(*) FROM sqlite_master")).size(), 1);
    ASSERT_TRUE(test::ArchiveColumn(root_.AppDir(), QStringLiteral("SELECT COUNT( * ) FROM event_msg")).isEmpty());
    const qint64 damagedSize = QFileInfo(File()).size();

    StartProgram(kDamagedStartBoundMs);
    const QString fire = test::DemoFireLine();
    ASSERT_FALSE(fire.isEmpty());
    QElapsedTimer sent;
    sent.start();
    for (int i = 0; i < kFires; ++i)
        SendToPanel(fire);
    const bool landed = run_.WaitUntil([&] { return FireRows().size() == kFires; }, kFiresBoundMs);
    std::printf("[ measured ] %d fires to rows of the fresh archive: %lld ms\n", kFires,
                static_cast<long long>(sent.elapsed()));
    ASSERT_TRUE(landed) << S(FireRows()) << "\n" << S(run_.Log());

    // The fresh file holds them from its first row on; the damaged one is kept
    // beside it as it was.
    EXPECT_EQ(test::ArchiveColumn(root_.AppDir(), QStringLiteral("SELECT COUNT(*) FROM event_msg WHERE event_text "
                                                                 "LIKE 'старое%'")),
              QStringList{QStringLiteral("0")});
    const QStringList aside = AsideFiles();
    ASSERT_EQ(aside.size(), 1) << S(aside);
    EXPECT_EQ(QFileInfo(root_.AppDir() + aside.front()).size(), damagedSize);
    // The program's output is read on its own schedule: the line may trail the rows.
    ASSERT_TRUE(run_.WaitUntil([&] { return !run_.Lines().filter(QStringLiteral("не читается")).isEmpty(); },
                               kFiresBoundMs))
        << S(run_.Log());
    const QStringList said = run_.Lines().filter(QStringLiteral("не читается"));
    ASSERT_EQ(said.size(), 1) << S(run_.Log());
    EXPECT_TRUE(said.front().contains(aside.front())) << S(said.front());
    EXPECT_TRUE(run_.Lines().filter(QStringLiteral("Архив: строки не записаны")).isEmpty()) << S(run_.Log());

    EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
}

// An install ends the program while the archive cannot be written (here a
// lock another program keeps, as a full disk would): the install's own row
// and those before it are kept beside the archive and land at the next start.
TEST_F(ArchiveE2eTest, AnInstallThatEndsTheProgramWithRowsWaitingLosesNone)
{
    // The install is started by the --install-config hook, which the shipped
    // program does not have.
    if (!test::kProgramHasTestHooks)
        GTEST_SKIP() << test::kNoTestHooks;
    InstallDemoRoot();
    QFile demo(root_.AppDir() + QStringLiteral("workingConf/data.vantor"));
    ASSERT_TRUE(demo.open(QIODevice::ReadOnly));
    const QString package = root_.Root() + QStringLiteral("/same.vantor");
    QFile out(package);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(TConfigArchive::Write({{QStringLiteral("/"), QStringLiteral("data.vantor"), demo.readAll()}}));
    out.close();
    const QString spill = File() + QStringLiteral(".unwritten");
    const QString installed = QStringLiteral("Конфигурация обновленна");
    {
        const QString name = QStringLiteral("archive-e2e-lock");
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(File());
        ASSERT_TRUE(db.open() && QSqlQuery(db).exec(QStringLiteral("BEGIN EXCLUSIVE")));
        StartProgram(kDamagedStartBoundMs, {QStringLiteral("--install-config=") + package});
        // The program ends on its own once the install is done.
        const bool ended = run_.WaitUntil(
            [&] { return run_.Log().contains(QStringLiteral("для записи при следующем запуске")); }, 180000);
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        db.close();
        ASSERT_TRUE(ended) << S(run_.Log());
        run_.WaitUntil([] { return false; }, 60000);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("archive-e2e-lock"));
    EXPECT_TRUE(run_.Log().contains(QStringLiteral("Архив конфигурации установлен")))
        << S(run_.Log());
    EXPECT_FALSE(run_.Log().contains(QStringLiteral("при завершении потеряно строк"))) << S(run_.Log());
    EXPECT_TRUE(QFileInfo::exists(spill));

    StartProgram(kDamagedStartBoundMs);
    const auto installRows = [&] {
        return test::ArchiveColumn(root_.AppDir(), QStringLiteral("SELECT event_text FROM event_msg WHERE "
                                                                  "event_text = '") +
                                                       installed + u'\'');
    };
    ASSERT_TRUE(run_.WaitUntil([&] { return installRows().size() == 1 && !QFileInfo::exists(spill); }, 60000))
        << S(installRows()) << "\n" << S(run_.Log());
    EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
}

}  // namespace
}  // namespace norva
