// The real norva program on the demo installation with the test playing the
// co-processor: the loop manager loads the loops two seconds after start,
// and the demo's device reports become their configured texts in the archive,
// with the loop, the device address and the zone named in the row's context.

#include "core/can_line.h"
#include "archive_reader.h"
#include "demo_run.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace norva {
namespace {

using test::S;

constexpr int kLoopEventBoundMs = 10000;

QString Line(int command, int address, int channel, const QByteArray& data)
{
    return FormatCanLine(u'e', PackCanId(quint8(command), quint8(address), 1, quint8(channel)), data);
}

struct TRow {
    QString text;
    QString context;
};

class LoopManagerE2eTest : public test::TDemoRunTest {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
        StartProgram(kLoopEventBoundMs);
    }

    void TearDown() override { EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log()); }

    QList<TRow> Archive() const
    {
        QList<TRow> rows;
        for (const QStringList& row :
             test::ArchiveRows(root_.AppDir(), QStringLiteral("SELECT event_text, aliasd FROM event_msg ORDER BY event_id")))
            rows << TRow{row.value(0), row.value(1)};
        return rows;
    }

    QStringList Texts() const
    {
        QStringList texts;
        for (const TRow& row : Archive())
            texts << row.text;
        return texts;
    }

    bool WaitForTexts(const QStringList& expected)
    {
        return run_.WaitUntil([&] { return Texts() == expected; }, kLoopEventBoundMs);
    }
};

TEST_F(LoopManagerE2eTest, StartUpConfiguresControlLinesAndSwitchesTheDemoLoopsOn)
{
    // The control lines of cl_cfg at start; loops 1 and 2 of controller 1 are
    // enabled in the demo's settings file.
    for (const char* frame : {"\rCS111\rCS210\rCS311\rSG\r", "\re10000020101\r", "\re10000021101\r"})
        EXPECT_TRUE(run_.WaitUntil([&] { return fromPanel_.contains(frame); }, kLoopEventBoundMs))
            << frame << "\n" << S(QString::fromUtf8(fromPanel_));
}

TEST_F(LoopManagerE2eTest, FireFaultAndReturnToNormalAreArchivedWithTheirNames)
{
    // ИП-1 (loop 1, address 1) smoke channel fire; ИП-3 (loop 2, address 1) fault, then normal.
    SendToPanel(Line(4, 1, 0, QByteArray::fromHex("00010201")));
    const QString fire = QStringLiteral("Пожар: адрес 1, контроллер 1, канал 0. ИП-1 склад у ворот");
    ASSERT_TRUE(WaitForTexts({fire})) << S(Texts()) << "\n" << S(run_.Log());
    SendToPanel(Line(5, 1, 1, QByteArray::fromHex("00010101")));
    SendToPanel(Line(7, 1, 1, QByteArray::fromHex("00010100")));
    const QString fault = QStringLiteral("Неисправность: адрес 1, контроллер 1, канал 1. ИП-3 офис");
    const QString normal = QStringLiteral("Восстановление: адрес 1, контроллер 1, канал 1. ИП-3 офис");
    ASSERT_TRUE(WaitForTexts({fire, fault, normal})) << S(Texts()) << "\n" << S(run_.Log());

    const QList<TRow> rows = Archive();
    const struct {
        const char* loop;
        const char* event;
        const char* zone;
    } named[] = {{"1", "Пожар", "1"}, {"2", "Неисправность датчика", "2"}, {"2", "Неисправность датчика", "2"}};
    for (int i = 0; i < 3; ++i) {
        const QString& ctx = rows[i].context;
        EXPECT_TRUE(ctx.contains(QStringLiteral("plumecontroller=%1").arg(QLatin1String(named[i].loop)))) << S(ctx);
        EXPECT_TRUE(ctx.contains(QStringLiteral("deviceadress=1"))) << S(ctx);
        EXPECT_TRUE(ctx.contains(QStringLiteral("zonenum=%1").arg(QLatin1String(named[i].zone)))) << S(ctx);
        EXPECT_TRUE(ctx.contains(QStringLiteral("eventname=") + QString::fromUtf8(named[i].event))) << S(ctx);
    }
}

TEST_F(LoopManagerE2eTest, InformationReportTakesADeviceOffline)
{
    // ИП-2 (loop 1, address 2) reports its "online" register 1, then 0.
    SendToPanel(Line(131, 2, 0, QByteArray::fromHex("0101")));
    ASSERT_TRUE(run_.WaitForLine(QStringLiteral("Шлейф 1 адр. 2: на связи"), kLoopEventBoundMs)) << S(run_.Log());
    SendToPanel(Line(131, 2, 0, QByteArray::fromHex("0100")));
    EXPECT_TRUE(run_.WaitForLine(QStringLiteral("Шлейф 1 адр. 2: нет связи"), kLoopEventBoundMs)) << S(run_.Log());
    EXPECT_TRUE(Texts().isEmpty()) << S(Texts());
}

}  // namespace
}  // namespace norva
