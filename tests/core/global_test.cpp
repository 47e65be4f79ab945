/*
 * Starts a whole TGlobal inside a temporary root and checks what start-up creates, in which order,
 * and what it logs. A recording factory stands in for the real one: StartUp calls it for each
 * object, and it notes the call along with what the global object already holds at that moment. A
 * recording runner supplies the output of uname, so the board type does not depend on the machine
 * running the tests. Files and runner output must be prepared before Start, because start-up reads
 * them once. Kernel release texts and the version text are tested at the end without a start-up.
 */
#include "core/board.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/placeholder_manager.h"
#include "core/version_info.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace norva {
namespace {

// Records the order in which start-up asks for its objects.
class TRecordingGlobalFactory : public IGlobalFactory {
public:
    // The factory keeps a reference to the global object it helps to build, so StartUp must run
    // while that object lives. Its records remain readable afterwards.
    explicit TRecordingGlobalFactory(TGlobal& global) : global_(global) {}

    std::shared_ptr<TI2cBus> CreateI2cBus(TGlobal& g) override
    {
        order << "i2c";
        boardKnownAtI2c = g.BoardType;
        return nullptr;
    }
    QStringList RecoverConfig(const QString& workingFolder) override
    {
        order << "recover";
        recoveredFolder = workingFolder;
        // A database pointer that is still null proves that recovery runs before the configuration
        // is opened.
        configReadBeforeRecovery = global_.ConfigDB != nullptr;
        // The returned line is expected again in the start-up log, between the USB adapter and the
        // configuration database.
        return {QStringLiteral("Конфигурация при запуске: проверено")};
    }
    std::shared_ptr<TTRTC> CreateRtcChip(TGlobal& g) override
    {
        order << "rtc";
        contextExistedAtRtc = g.EventContext != nullptr;
        return nullptr;
    }
    std::shared_ptr<TNewStatParser> CreateStatusParser(TGlobal& g) override
    {
        order << "status";
        contextExistedAtStatus = g.EventContext != nullptr;
        return nullptr;
    }
    std::shared_ptr<IAdvWidgetFactory> CreateAdvWidgetFactory(TGlobal& g) override
    {
        order << "widgets";
        coreExistedAtWidgets = g.Core != nullptr;
        return nullptr;
    }
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        order << QString::number(SlotIndex(slot));
        // Looked up while the Led manager is being made, so it shows that managers already built
        // can be reached through the dispatcher before start-up has finished.
        if (slot == TSlot::Led)
            serialLinkReachableAtLed = global_.ManagerDispatcher && global_.ManagerDispatcher->GetManager(TSlot::Rs);
        // Each manager overwrites this flag, so the value left at the end is the one seen by the
        // last manager created.
        panelIdKnownAtManagers = !global_.CurrentPPKPID.isEmpty();
        // Placeholder managers are handed back instead of null, so that later lookups, such as the
        // one for the Core slot, find an object.
        return TPlaceholderFactory(global_.EventContext.get(), &global_.LogSink).CreateManager(slot, registry);
    }

    QStringList order;
    QString recoveredFolder;
    // Each flag from here on starts with the opposite of what the order test expects, so a factory
    // method that is not called makes the test fail.
    bool configReadBeforeRecovery = true;
    int boardKnownAtI2c = -1;
    bool serialLinkReachableAtLed = false;
    bool contextExistedAtRtc = true;
    bool contextExistedAtStatus = false;
    bool coreExistedAtWidgets = false;
    bool panelIdKnownAtManagers = false;

private:
    TGlobal& global_;
};

class StartUpTest : public ::testing::Test {
protected:
    std::unique_ptr<TGlobal> Start()
    {
        // The factory needs the global object and StartUp needs the factory, so the steps cannot
        // be swapped. The factory stays in the fixture, where the test reads its records after the
        // start.
        auto global = std::make_unique<TGlobal>(root.Options(&runner));
        factory = std::make_unique<TRecordingGlobalFactory>(*global);
        global->StartUp(*factory);
        return global;
    }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    std::unique_ptr<TRecordingGlobalFactory> factory;
};

TEST_F(StartUpTest, CreatesEverythingInTheFixedOrder)
{
    root.InstallDemoConfig();
    runner.SetOutput("uname", "4.4.154-bananapi\n");
    auto g = Start();

    // The numbers are slot indexes in order of creation, which is not numeric: 19 comes first and
    // 5 last. Managers reach each other during construction, so a changed order can leave one
    // looking for another that is not there yet.
    EXPECT_EQ(factory->order.join(' '), "i2c recover rtc status 19 14 2 18 1 3 4 7 8 9 10 11 12 13 15 16 17 20 21 5 widgets");
    EXPECT_EQ(factory->boardKnownAtI2c, kBoardBananaPi);
    // What a power cut left of an install is dealt with before the database is opened.
    EXPECT_EQ(factory->recoveredFolder, root.AppDir() + "workingConf");
    EXPECT_FALSE(factory->configReadBeforeRecovery);
    EXPECT_FALSE(factory->contextExistedAtRtc);
    EXPECT_TRUE(factory->contextExistedAtStatus);
    EXPECT_TRUE(factory->panelIdKnownAtManagers);
    // A manager's constructor reaches the managers built before it.
    EXPECT_TRUE(factory->serialLinkReachableAtLed);
    EXPECT_TRUE(factory->coreExistedAtWidgets);
    // One call in total means that the kernel release is asked for once and that start-up runs no
    // other program through the runner.
    ASSERT_EQ(runner.calls.size(), 1);
    EXPECT_EQ(runner.calls.front(), QStringList({"uname", "-r"}));

    EXPECT_EQ(g->BoardType, kBoardBananaPi);
    EXPECT_EQ(g->ConfigDbPath, root.AppDir() + "workingConf/data.vantor");
    EXPECT_EQ(g->Config0Path, root.AppDir() + "workingConf/data0");
    EXPECT_EQ(g->ConfigDB->FileName(), g->ConfigDbPath);
    EXPECT_EQ(g->CurrentPPKPID, "1");
    EXPECT_EQ(g->VersionString, "3.10.21.525");
    ASSERT_NE(g->ManagerDispatcher, nullptr);
    ASSERT_NE(g->BaseCodes, nullptr);
    EXPECT_EQ(g->BaseCodes->Count(), 0);

    // The log tells the start-up in the same order.
    const QStringList expectedSteps = {"Старт: корень", "Старт: тип платы 1", "Старт: USB-адаптер нет",
                                       "Конфигурация при запуске: проверено",
                                       "Старт: база конфигурации", "Старт: номер панели 1",
                                       "Старт: менеджеры созданы", "Старт: версия 3.10.21.525"};
    const QStringList& lines = g->LogSink.EarlyLog();
    // The sizes must match before the loop, which uses one index for both lists. Comparing only
    // the start of each line leaves room for details such as paths.
    ASSERT_EQ(lines.size(), expectedSteps.size()) << lines.join('\n').toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_TRUE(lines[i].startsWith(expectedSteps[i])) << lines[i].toStdString();
}

TEST_F(StartUpTest, WithoutConfigurationDatabaseStartsEmptyAndSaysSo)
{
    // No demo configuration is installed here. The database object is still created, but without a
    // file, and the managers are built all the same.
    auto g = Start();
    EXPECT_FALSE(g->ConfigDB->HasFile());
    EXPECT_TRUE(g->LogSink.EarlyLog().join('\n').contains("нет базы конфигурации"));
    EXPECT_NE(g->ManagerDispatcher->GetManager(TSlot::Core), nullptr);
}

TEST_F(StartUpTest, PanelIdComesFromTheSettingsFileEvenWhenReadOnly)
{
    const QString ini = root.Under("/norva/norva.ini");
    root.WriteFile(ini, "[CurrentPPKPID]\nid=7\n");
    // With write permission removed, the id has to come from a plain read that does not depend on
    // opening the file for writing.
    QFile::setPermissions(ini, QFile::ReadOwner);
    auto g = Start();
    EXPECT_EQ(g->CurrentPPKPID, "7");
    QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner);
}

TEST_F(StartUpTest, UsbSerialModeIsFixedAtStartUpButDetectionIsLive)
{
    auto g = Start();
    EXPECT_EQ(g->UsbSerialMode, 0);
    // The device file appears after start-up. The stored mode stays at 0, while DetectUsbSerial
    // looks again and finds the adapter, giving 3.
    root.WriteFile(root.Under("/dev/ttyUSB0"), "");
    EXPECT_EQ(g->UsbSerialMode, 0);
    EXPECT_EQ(g->DetectUsbSerial(), 3);
}

TEST_F(StartUpTest, UsbSerialAdapterPresentAtStartUp)
{
    root.WriteFile(root.Under("/dev/ttyUSB0"), "");
    EXPECT_EQ(Start()->UsbSerialMode, 3);
}

TEST_F(StartUpTest, InfoWithoutPopupIsLogged)
{
    auto g = Start();
    g->ShowInfoFor("Зона 4 не существует", 10);
    EXPECT_TRUE(g->LogSink.EarlyLog().back().contains("Зона 4 не существует"));
}

TEST(BoardDetection, KernelReleaseTexts)
{
    struct Case {
        const char* release;
        std::uint8_t board;
    };
    // A release can match several patterns, so the order of the tests decides: "4.4.154-bananapi"
    // also contains the version of the Kernel44154 board but is recognised by its name. Text that
    // matches nothing, including an empty string, falls back to the PC board.
    const Case cases[] = {
        {"6.1.0-13-amd64\n", kBoardPc},
        {"3.4.112-bananapi\n", kBoardBananaPi},
        {"3.4.39-BPI-M3-Kernel\n", kBoardBpiM3},
        {"4.19.66-RPI\n", kBoardRpi},
        {"4.4.154\n", kBoardKernel44154},
        {"4.4.154-bananapi\n", kBoardBananaPi},  // "bananapi" is tested first
        {"BPI-M3-RPI", kBoardBpiM3},              // "BPI-M3" before "RPI"
        {"5.10.0-rpi-v8", kBoardPc},              // letter case counts
        {"", kBoardPc},
        {"5.15.0-generic", kBoardPc},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BoardTypeFromKernelRelease(c.release), c.board) << c.release;
}

TEST(VersionInfo, SharedInstanceAndText)
{
    const TAppVersionInfo& a = GetAppVersionInfo();
    // Equal addresses prove that repeated calls return the same object and not a copy.
    EXPECT_EQ(&a, &GetAppVersionInfo());
    EXPECT_EQ(a.Module, -1);
    EXPECT_EQ(a.Text(), "3.10.21.525");
}

}  // namespace
}  // namespace norva
