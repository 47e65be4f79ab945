// The real norva program on a damaged demo installation, with the test
// playing the co-processor: a table the load cannot read refuses the whole
// load (no loops, no discovery, the table named in the log), and a second
// device row on a taken address leaves the first device in charge of that
// address, name and zone.

#include "archive_reader.h"
#include "core/can_line.h"
#include "core/fast_with_cache_db.h"
#include "demo_run.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <string>

namespace norva {
namespace {

using test::S;

constexpr int kEventBoundMs = 10000;

class InstallationLoadE2eTest : public test::TDemoRunTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(InstallDemoRoot()); }
    void TearDown() override { EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log()); }

    void Change(const QString& sql)
    {
        TfastWithCacheDB db(root_.AppDir() + QStringLiteral("workingConf/data.vantor"));
        ASSERT_TRUE(db.ExecSQL(sql)) << S(sql) << ": " << S(db.LastError());
    }
};

TEST_F(InstallationLoadE2eTest, WithoutZoneRulesTheLoadIsRefusedAndSaysSo)
{
    Change(QStringLiteral("DROP TABLE zone_rules"));
    ASSERT_TRUE(run_.Start(root_.Root(), root_.AppDir(), {})) << S(run_.Log());
    ASSERT_TRUE(run_.WaitUntil([&] {
        return run_.Log().contains(QStringLiteral("Конфигурация не загружена: не прочитана таблица zone_rules"));
    }, kEventBoundMs)) << S(run_.Log());
    EXPECT_FALSE(run_.Log().contains(QStringLiteral("Конфигурация загружена"))) << S(run_.Log());
    EXPECT_FALSE(run_.Log().contains(QStringLiteral("автоконфигурация"))) << S(run_.Log());
    // No discovery broadcast and no loop switched on, however long one waits.
    EXPECT_FALSE(run_.WaitUntil([&] { return fromPanel_.contains("e10401FE"); }, 3000)) << fromPanel_.toStdString();
    EXPECT_FALSE(fromPanel_.contains("\re10000020101\r")) << fromPanel_.toStdString();
}

TEST_F(InstallationLoadE2eTest, ADuplicateDetectorRowLeavesTheFirstDetectorAtItsAddress)
{
    // A second row for loop 1, address 1, in zone 2 and without a name of its own.
    Change(QStringLiteral("INSERT INTO devices VALUES (50, 1, 1, 0, 0, 1, 2, 0, 0)"));
    StartProgram(kEventBoundMs);
    EXPECT_TRUE(run_.Log().contains(
        QStringLiteral("devices: строка id 50 пропущена: адрес 1 шлейфа 1 уже занят устройством id 1")))
        << S(run_.Log());
    SendToPanel(FormatCanLine(u'e', PackCanId(4, 1, 1, 0), QByteArray::fromHex("00010201")));
    const QString fire = QStringLiteral("Пожар: адрес 1, контроллер 1, канал 0. ИП-1 склад у ворот");
    QList<QStringList> rows;
    ASSERT_TRUE(run_.WaitUntil([&] {
        rows = test::ArchiveRows(root_.AppDir(), QStringLiteral("SELECT event_text, aliasd FROM event_msg"));
        return !rows.isEmpty();
    }, kEventBoundMs)) << S(run_.Log());
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].value(0), fire);
    EXPECT_TRUE(rows[0].value(1).contains(QStringLiteral("zonenum=1"))) << S(rows[0].value(1));
    EXPECT_FALSE(rows[0].value(1).contains(QStringLiteral("zonenum=2"))) << S(rows[0].value(1));
}

}  // namespace
}  // namespace norva
