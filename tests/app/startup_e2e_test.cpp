// The real norva program, started on a temporary root and program directory:
// start-up order, the settings file, a missing configuration database and a
// clean end on SIGTERM. Also the parsing of the program's own options.

#include "app_options.h"
#include "norva_run.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <ostream>
#include <vector>

namespace norva {
namespace {

using test::kMainLoopLine;

// One run of the program on its own temporary panel root and program directory.
class StartupE2eTest : public ::testing::Test {
protected:
    // Prepares only empty directories. Each test then adds the database and settings file it needs
    // before starting the program, so a missing file is a case of its own and not a leftover.
    void SetUp() override
    {
        ASSERT_TRUE(run_.TakeRunLock()) << "another end-to-end run holds the lock";
        ASSERT_TRUE(dir_.isValid());
        root_ = dir_.filePath(QStringLiteral("root"));
        appDir_ = dir_.filePath(QStringLiteral("app"));
        ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/norva")));
        ASSERT_TRUE(QDir().mkpath(root_ + QStringLiteral("/dev")));
        ASSERT_TRUE(QDir().mkpath(appDir_ + QStringLiteral("/workingConf")));
    }

    QString DbPath() const { return appDir_ + QStringLiteral("/workingConf/data.vantor"); }
    QString IniPath() const { return root_ + QStringLiteral("/norva/norva.ini"); }

    void InstallDemoDb()
    {
        // QFile::copy does not overwrite, so this works once per test and fails if the database is
        // already there.
        ASSERT_TRUE(QFile::copy(QStringLiteral(NORVA_BINARY_DIR "/fixtures/data.vantor"), DbPath()));
    }
    void InstallDemoIni()
    {
        ASSERT_TRUE(QFile::copy(QStringLiteral(NORVA_FIXTURES_DIR "/demo_norva.ini"), IniPath()));
        // A copy of a read-only source stays read-only; the panel reads its id only from a writable file.
        ASSERT_TRUE(QFile::setPermissions(IniPath(), QFile::ReadOwner | QFile::WriteOwner));
    }
    void WriteIni(const QByteArray& text)
    {
        // Opening for writing creates the file or empties an old one. It is closed, and so
        // flushed, when this method returns, before the program is started.
        QFile file(IniPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(text);
    }

    // Starts the program and answers whether its log reached the main loop.
    bool StartAndWaitForMainLoop() { return run_.Start(root_, appDir_); }
    int Terminate() { return run_.Terminate(); }

    QStringList Lines() const { return run_.Lines(); }
    QString Log() const { return run_.Log(); }

    // Index of the first log line starting with prefix, or -1.
    qsizetype LineStarting(const QString& prefix) const
    {
        // The lines are fetched once, so the scan and the returned index refer to the same list.
        const QStringList lines = Lines();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (lines[i].startsWith(prefix))
                return i;
        }
        return -1;
    }

    QTemporaryDir dir_;
    QString root_;
    QString appDir_;
    // Last, so the program is gone before its directories are.
    test::TNorvaRun run_;
};

TEST_F(StartupE2eTest, DemoInstallationStartsInOrderAndEndsCleanlyOnSigterm)
{
    InstallDemoDb();
    InstallDemoIni();
    ASSERT_TRUE(StartAndWaitForMainLoop()) << qPrintable(Log());

    // Each entry is a prefix, so a line whose ending depends on the machine, such as the board
    // type, can still be checked for its place. The program directory is passed without a final
    // slash but logged with one.
    const QStringList expectedInOrder = {
        QStringLiteral("Старт: корень %1, каталог программы %2/").arg(root_, appDir_),
        QStringLiteral("Старт: тип платы "),
        QStringLiteral("Старт: база конфигурации %1").arg(DbPath()),
        QStringLiteral("Старт: номер панели 1"),
        QStringLiteral("Старт: менеджеры созданы"),
        QStringLiteral("Старт: версия 3.10.21.525"),
        kMainLoopLine,
    };
    // Starting at -1 makes a missing line fail even in first place, since -1 is not greater than
    // -1. Taking the maximum keeps a miss from loosening later checks: with positions 0, 1, -1, 4
    // only the third fails, and 4 is still compared with 1.
    qsizetype previous = -1;
    for (const QString& prefix : expectedInOrder) {
        const qsizetype at = LineStarting(prefix);
        EXPECT_GT(at, previous) << "missing or out of order: " << qPrintable(prefix) << "\n" << qPrintable(Log());
        previous = std::max(previous, at);
    }
    // The prefix check above would also accept a panel number such as 10. Here the first
    // panel-number line must be exactly the one for 1.
    EXPECT_EQ(Lines().indexOf(QStringLiteral("Старт: номер панели 1")), LineStarting(QStringLiteral("Старт: номер панели")));
    EXPECT_FALSE(Log().contains(QStringLiteral("нет базы конфигурации")));

    // The exit code is taken first, so the log is searched for the closing line after the program
    // has ended.
    EXPECT_EQ(Terminate(), 0) << qPrintable(Log());
    EXPECT_GT(LineStarting(QStringLiteral("Завершение работы")), LineStarting(kMainLoopLine)) << qPrintable(Log());
}

TEST_F(StartupE2eTest, MissingConfigurationDatabaseStartsWithEmptyInstallation)
{
    InstallDemoIni();
    ASSERT_TRUE(StartAndWaitForMainLoop()) << qPrintable(Log());

    const qsizetype noDb = LineStarting(QStringLiteral("Старт: нет базы конфигурации %1").arg(DbPath()));
    EXPECT_GE(noDb, 0) << qPrintable(Log());
    // The managers must be created after the missing database is reported, which shows that
    // start-up went on instead of stopping there.
    EXPECT_GT(LineStarting(QStringLiteral("Старт: менеджеры созданы")), noDb) << qPrintable(Log());
    // SQLite creates a missing file when it is opened for writing, so an unguarded open would
    // leave an empty database here.
    EXPECT_FALSE(QFile::exists(DbPath())) << "start-up must not create the configuration database";

    EXPECT_EQ(Terminate(), 0) << qPrintable(Log());
    EXPECT_GE(LineStarting(QStringLiteral("Завершение работы")), 0) << qPrintable(Log());
}

// One settings file and the panel number the program must report for it. The name becomes part of
// the test's name, so it may hold only letters and digits.
struct PanelIdCase {
    const char* name;
    const char* ini;  // nullptr: no settings file
    const char* expectedId;
};

// GoogleTest finds this by argument type, so it must stay in the struct's namespace. Without it a
// failing case would be printed as raw bytes.
void PrintTo(const PanelIdCase& c, std::ostream* os) { *os << c.name; }

// Takes the directories and the program run from StartupE2eTest and adds only the parameter, so
// each case starts a program of its own.
class StartupPanelIdTest : public StartupE2eTest, public ::testing::WithParamInterface<PanelIdCase> {};

TEST_P(StartupPanelIdTest, ReadsPanelIdFromSettingsFile)
{
    InstallDemoDb();
    // With a null text no file is written at all, which is a different case from a file without
    // the key.
    if (GetParam().ini)
        WriteIni(GetParam().ini);
    ASSERT_TRUE(StartAndWaitForMainLoop()) << qPrintable(Log());

    // The whole line is compared, so an expected 7 is not met by 77.
    EXPECT_TRUE(Lines().contains(QStringLiteral("Старт: номер панели %1").arg(QString::fromUtf8(GetParam().expectedId))))
        << qPrintable(Log());
    EXPECT_EQ(Terminate(), 0) << qPrintable(Log());
}

// The second case shows that section and key are found whatever their letter case, with spaces
// around the equals sign and another section before them. With no file or no id key the number
// falls back to 1.
INSTANTIATE_TEST_SUITE_P(
    SettingsFiles, StartupPanelIdTest,
    ::testing::Values(PanelIdCase{"Id7", "[CurrentPPKPID]\nid=7\n", "7"},
                      PanelIdCase{"Id7AmongOtherSections", "[SoundMute]\nenabled=1\n\n[currentppkpid]\nID = 7\n", "7"},
                      PanelIdCase{"NoSettingsFile", nullptr, "1"},
                      PanelIdCase{"NoIdKey", "[ModbusTcp]\nPort=1502\n", "1"}),
    [](const ::testing::TestParamInfo<PanelIdCase>& info) { return std::string(info.param.name); });

// One command line with its expected result. When error is set, the other expected fields are not
// compared, so those rows leave root empty.
struct OptionsCase {
    const char* name;
    QStringList args;  // after the program name
    QString env;       // NORVA_ROOT
    QString root;
    QString appDir;
    bool help;
    bool error;
    // The default lets rows without ignored arguments leave this field out.
    QStringList ignored = {};
};

TEST(AppOptionsTest, ParsesRootAppDirAndHelp)
{
    const QString r = QStringLiteral("/tmp/r");
    const QString e = QStringLiteral("/env/r");
    const QString a = QStringLiteral("/opt/app");
    const QString slash = QStringLiteral("/");
    // An explicit --root wins over NORVA_ROOT, and with neither the root is "/". An unknown option
    // is skipped alone: after --bogus, the following --root still takes effect. A missing or empty
    // value is an error.
    const std::vector<OptionsCase> cases = {
        {"defaults", {}, {}, slash, {}, false, false},
        {"--root DIR", {"--root", r}, {}, r, {}, false, false},
        {"--root=DIR", {"--root=" + r}, {}, r, {}, false, false},
        {"NORVA_ROOT without --root", {}, e, e, {}, false, false},
        {"--root overrides NORVA_ROOT", {"--root", r}, e, r, {}, false, false},
        {"--root= overrides NORVA_ROOT", {"--root=" + r}, e, r, {}, false, false},
        {"--app-dir DIR", {"--app-dir", a}, {}, slash, a, false, false},
        {"--app-dir=DIR", {"--app-dir=" + a}, {}, slash, a, false, false},
        {"both", {"--app-dir", a, "--root", r}, {}, r, a, false, false},
        {"--help", {"--help"}, {}, slash, {}, true, false},
        {"-h", {"-h"}, {}, slash, {}, true, false},
        // Reported, never fatal: a panel must not stay down for a stray argument.
        {"unknown option", {"--bogus", "--root", r}, {}, r, {}, false, false, {"--bogus"}},
        {"stray argument", {"extra"}, {}, slash, {}, false, false, {"extra"}},
        {"--root without value", {"--root"}, {}, {}, {}, false, true},
        {"--app-dir without value", {"--app-dir"}, {}, {}, {}, false, true},
        {"empty --root=", {"--root="}, {}, {}, {}, false, true},
    };
    for (const OptionsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The program name is put in front because the parser receives the full argument list, as
        // main would get it.
        const TAppOptions o = ParseAppOptions(QStringList{QStringLiteral("norva")} + c.args, c.env);
        // Only the presence of an error is checked, not its wording; the text is printed if the
        // check fails.
        EXPECT_EQ(!o.error.isEmpty(), c.error) << qPrintable(o.error);
        if (c.error)
            continue;
        // Converted to std::string so that a mismatch is printed as readable text.
        EXPECT_EQ(o.root.toStdString(), c.root.toStdString());
        EXPECT_EQ(o.appDir.toStdString(), c.appDir.toStdString());
        EXPECT_EQ(o.help, c.help);
        EXPECT_EQ(o.ignored, c.ignored);
    }
}

}  // namespace
}  // namespace norva
