#include "install/startup_recovery.h"

#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "support/placeholder_managers.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace norva {
namespace {

// Start-up wired to the install's recovery as the program's factory wires it.
class TRecoveringFactory : public test::TPlaceholderManagers {
public:
    using TPlaceholderManagers::TPlaceholderManagers;
    QStringList RecoverConfig(const QString& workingFolder) override { return RecoverConfigAtStartUp(workingFolder); }
};

class StartUpRecoveryTest : public ::testing::Test {
protected:
    std::unique_ptr<TGlobal> Start()
    {
        auto global = std::make_unique<TGlobal>(root.Options(&runner));
        factory = std::make_unique<TRecoveringFactory>(*global);
        global->StartUp(*factory);
        return global;
    }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    std::unique_ptr<TRecoveringFactory> factory;
};

// workingConf a link to a folder elsewhere: refused like a crafted intent
// file; the panel starts without a configuration and nothing is read or
// written through the link.
TEST_F(StartUpRecoveryTest, AWorkingFolderThatIsALinkIsRefusedAndNotFollowed)
{
    root.InstallDemoConfig();
    const QString outside = root.Root() + "/outside";
    ASSERT_TRUE(QDir().rename(root.AppDir() + "workingConf", outside));
    ASSERT_TRUE(QFile::link(outside, root.AppDir() + "workingConf"));
    const QStringList before = QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    auto g = Start();
    EXPECT_FALSE(g->ConfigDB->HasFile());
    const QString log = g->LogSink.EarlyLog().join('\n');
    EXPECT_TRUE(log.contains("workingConf — символическая ссылка на " + outside + ", отклонена")) << log.toStdString();
    EXPECT_FALSE(QFileInfo(root.AppDir() + "workingConf").exists() || QFileInfo(root.AppDir() + "workingConf").isSymLink());
    EXPECT_EQ(QDir(root.AppDir()).entryList({"workingConf.link-rejected-*"}, QDir::AllEntries | QDir::System).size(), 1);
    EXPECT_EQ(QDir(outside).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
}

}  // namespace
}  // namespace norva
