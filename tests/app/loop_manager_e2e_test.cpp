// The real norva program on the demo installation with the test playing the
// co-processor: the loop manager loads the loops two seconds after start,
// and the demo's device reports become their configured texts in the archive,
// with the loop, the device address and the zone named in the row's context.

#include "core/can_line.h"
#include "coproc_pty.h"
#include "norva_run.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>

#include <memory>
#include <string>

namespace norva {
namespace {

std::string S(const QString& s) { return s.toStdString(); }
std::string S(const QStringList& l) { return l.join(" | ").toStdString(); }

constexpr int kEventBoundMs = 10000;
const QString kLoadedLine = QStringLiteral("Конфигурация загружена: шлейфов 2, устройств 7");

QString Line(int command, int address, int channel, const QByteArray& data)
{
    return FormatCanLine(u'e', PackCanId(quint8(command), quint8(address), 1, quint8(channel)), data);
}

struct TRow {
    QString text;
    QString context;
};

class LoopManagerE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(run_.TakeRunLock()) << "another end-to-end run holds the lock";
        ASSERT_TRUE(QDir().mkpath(root_.Under(QStringLiteral("/dev"))));
        root_.InstallDemoConfig();
        const QString ini = root_.Under(QStringLiteral("/norva/norva.ini"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(NORVA_FIXTURES_DIR "/demo_norva.ini"), ini));
        ASSERT_TRUE(QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner));
        ASSERT_TRUE(pty_.Open());
        ASSERT_TRUE(QFile::link(pty_.SlaveName(), root_.Under(QStringLiteral("/dev/ttyUSB0"))));
        run_.AlsoCollect([this] { fromPanel_ += pty_.ReadAvailable(); });
        ASSERT_TRUE(run_.Start(root_.Root(), root_.Root() + QStringLiteral("/app"))) << S(run_.Log());
        ASSERT_TRUE(run_.WaitForLine(kLoadedLine, kEventBoundMs)) << S(run_.Log());
    }

    void TearDown() override
    {
        EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
        QSqlDatabase::removeDatabase(kReader);
    }

    void SendToPanel(const QString& line) { ASSERT_TRUE(pty_.Write(line.toUtf8() + '\r')); }

    QList<TRow> Archive() const
    {
        QList<TRow> rows;
        {
            QSqlDatabase db = QSqlDatabase::contains(kReader) ? QSqlDatabase::database(kReader, false)
                                                              : QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kReader);
            db.setDatabaseName(root_.AppDir() + QStringLiteral("archive3.db"));
            db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY"));
            if (!db.open())
                return rows;
            QSqlQuery q(db);
            if (q.exec(QStringLiteral("SELECT event_text, aliasd FROM event_msg ORDER BY event_id"))) {
                while (q.next())
                    rows << TRow{q.value(0).toString(), q.value(1).toString()};
            }
            q.finish();
            db.close();
        }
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
        return run_.WaitUntil([&] { return Texts() == expected; }, kEventBoundMs);
    }

    static inline const QString kReader = QStringLiteral("loop-e2e-archive");
    test::TTempRoot root_;
    test::TPty pty_;
    QByteArray fromPanel_;
    test::TNorvaRun run_;
};

TEST_F(LoopManagerE2eTest, StartUpConfiguresControlLinesAndSwitchesTheDemoLoopsOn)
{
    // The control lines of cl_cfg at start; loops 1 and 2 of controller 1 are
    // enabled in the demo's settings file.
    for (const char* frame : {"\rCS111\rCS210\rCS311\rSG\r", "\re10000020101\r", "\re10000021101\r"})
        EXPECT_TRUE(run_.WaitUntil([&] { return fromPanel_.contains(frame); }, kEventBoundMs))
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
    ASSERT_TRUE(run_.WaitForLine(QStringLiteral("Шлейф 1 адр. 2: на связи"), kEventBoundMs)) << S(run_.Log());
    SendToPanel(Line(131, 2, 0, QByteArray::fromHex("0100")));
    EXPECT_TRUE(run_.WaitForLine(QStringLiteral("Шлейф 1 адр. 2: нет связи"), kEventBoundMs)) << S(run_.Log());
    EXPECT_TRUE(Texts().isEmpty()) << S(Texts());
}

}  // namespace
}  // namespace norva
