// The real norva program on the demo installation with a pseudo-terminal at
// its co-processor port, the test playing the co-processor: a device's fire
// line ends as a row of the archive, a frame queued by an event action leaves
// on the port, the panel's own echo is dropped, and lines still arrive after
// the port went away and came back.

#include "core/can_line.h"
#include "archive_reader.h"
#include "demo_run.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace norva {
namespace {

// Readable failure output: gtest would print Qt strings as lists of QChar.
using test::S;
std::string PortText(const QByteArray& b)
{
    return QString::fromUtf8(b).replace(u'\r', QStringLiteral("\\r")).toStdString();
}

using test::kMainLoopLine;
using test::TPty;
const QString kPortDownLine = QStringLiteral("Порт /dev/ttyUSB0 недоступен");
const QString kPortBackLine = QStringLiteral("Порт /dev/ttyUSB0 снова открыт");
// The fire template of the demo, the device named by the loop manager.
const QString kFireText = QStringLiteral("Пожар: адрес 1, контроллер 1, канал 0. ИП-1 склад у ворот");
// Wait bounds, not timed assertions: an ASan build on a busy machine is slow.
constexpr int kSerialEventBoundMs = 10000;

// The frame the fire event sends: ИП-2's fire report (loop 1, address 2). Were
// its echo taken for a received line, it would match the same rule and leave
// a row of its own ("адрес 2") in the archive.
QString EchoedFrame()
{
    return FormatCanLine(u'e', PackCanId(4, 2, 1, 0), QByteArray::fromHex("00010201"));
}

class SerialE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(run_.TakeRunLock()) << "another end-to-end run holds the lock";
        ASSERT_FALSE(fireLine_.isEmpty()) << "no CAN line in coproc_demo.txt";

        ASSERT_TRUE(test::InstallDemo(root_));
        AddEchoedFrameAction();
        ASSERT_TRUE(ConnectNewPty());
        // What the panel writes on the port is read between every look at its log.
        run_.AlsoCollect([this] {
            if (pty_)
                fromPanel_ += pty_->ReadAvailable();
        });
        ASSERT_TRUE(run_.Start(root_.Root(), root_.Root() + QStringLiteral("/app"))) << S(Log());
        // The rules name device types, which the loop manager knows once it has loaded.
        ASSERT_TRUE(run_.WaitForLine(test::kDemoLoadedLine, kSerialEventBoundMs)) << S(Log());
    }

    void TearDown() override
    {
        run_.Kill();
        QSqlDatabase::removeDatabase(kConfigWriter);
    }

    void AddEchoedFrameAction()
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), kConfigWriter);
        db.setDatabaseName(root_.AppDir() + QStringLiteral("workingConf/data.vantor"));
        ASSERT_TRUE(db.open()) << S(db.lastError().text());
        QSqlQuery q(db);
        // The fire event also queues a frame for the co-processor; it carries
        // its own CR, which is what makes its echo recognisable. Id 0 runs it
        // first: the zone manager's counting row ends the event's rows.
        ASSERT_TRUE(q.prepare(QStringLiteral("INSERT INTO events_action (id, event_id, manager_idx, action_code, params) "
                                             "VALUES (0, 100, 9, 1, ? || char(13))")));
        q.addBindValue(EchoedFrame());
        ASSERT_TRUE(q.exec()) << S(q.lastError().text());
        q.finish();
        db.close();
    }

    QString PortPath() const { return root_.Under(QStringLiteral("/dev/ttyUSB0")); }

    // A fresh pty at the panel's port, as when the co-processor's adapter is plugged in.
    bool ConnectNewPty()
    {
        pty_ = std::make_unique<TPty>();
        return pty_->Open() && QFile::link(pty_->SlaveName(), PortPath());
    }
    // The adapter pulled out: the port's name is gone and the pty hangs up.
    void DisconnectPty()
    {
        QFile::remove(PortPath());
        pty_.reset();
    }

    // Collects the program's log and what it wrote on the port, for up to 20 ms.
    void Pump() { run_.Collect(); }
    bool WaitUntil(const std::function<bool()>& done, int boundMs) { return run_.WaitUntil(done, boundMs); }

    // Writes a line to the panel as the co-processor does, CR-terminated.
    void SendToPanel(const QString& line) { ASSERT_TRUE(pty_->Write(line.toUtf8() + '\r')); }

    // The archive's texts, oldest first; empty while the archive has none.
    QStringList ArchiveTexts() const
    {
        return test::ArchiveColumn(root_.AppDir(), QStringLiteral("SELECT event_text FROM event_msg ORDER BY event_id"));
    }

    bool WaitForArchive(const QStringList& expected)
    {
        return WaitUntil([&] { return ArchiveTexts() == expected; }, kSerialEventBoundMs);
    }

    // A second fire in the zone also escalates it, and the zone's own rows
    // follow; the devices' fire rows alone show what the link delivered.
    bool WaitForDeviceFires(const QStringList& expected)
    {
        const auto deviceFires = [this] {
            QStringList fires;
            for (const QString& text : ArchiveTexts()) {
                if (text.startsWith(u"Пожар: "))
                    fires << text;
            }
            return fires;
        };
        return WaitUntil([&] { return deviceFires() == expected; }, kSerialEventBoundMs);
    }

    // Waits until the panel has written the queued frame as a line of its own,
    // with the frame's own CR and the one the link appends, and takes it off
    // what was read. Other managers write their own lines to the port too.
    bool WaitForFrameOnPort()
    {
        const QByteArray frame = '\r' + EchoedFrame().toUtf8() + "\r\r";
        qsizetype at = -1;
        if (!WaitUntil([&] { return (at = ('\r' + fromPanel_).indexOf(frame)) >= 0; }, kSerialEventBoundMs))
            return false;
        fromPanel_.remove(at, frame.size() - 1);
        return true;
    }

    // `outage`: the port was away a while; a line written as it went, or one
    // that waited for it meanwhile (every line goes through the one send
    // queue), is one episode each.
    void ExpectCleanEnd(bool outage = false)
    {
        EXPECT_EQ(run_.Terminate(), 0) << S(Log());
        EXPECT_GT(Lines().indexOf(QStringLiteral("Завершение работы")), Lines().indexOf(kMainLoopLine)) << S(Log());
        for (const char* failure : {"не передана", "Ошибка записи", "не обработана"}) {
            const qsizetype most = outage && QByteArray(failure) != "не обработана" ? 1 : 0;
            EXPECT_LE(Log().count(QString::fromUtf8(failure)), most) << failure << "\n" << S(Log());
        }
    }

    qsizetype CountLinesStarting(const QString& prefix) const
    {
        qsizetype n = 0;
        for (const QString& line : Lines())
            n += line.startsWith(prefix) ? 1 : 0;
        return n;
    }

    QStringList Lines() const { return run_.Lines(); }
    QString Log() const { return run_.Log(); }

    static inline const QString kConfigWriter = QStringLiteral("serial-e2e-config");

    test::TTempRoot root_;
    const QString fireLine_ = test::DemoFireLine();
    std::unique_ptr<TPty> pty_;
    QByteArray fromPanel_;
    // Last, so the program is gone before the port and the root are.
    test::TNorvaRun run_;
};

TEST_F(SerialE2eTest, FireLineOnPortBecomesArchiveRow)
{
    ASSERT_TRUE(ArchiveTexts().isEmpty());
    QElapsedTimer sent;
    sent.start();
    SendToPanel(fireLine_);
    EXPECT_TRUE(WaitForArchive({kFireText})) << S(ArchiveTexts()) << "\n" << S(Log());
    // Reported, not asserted: the operator expects it within a second.
    std::printf("[ measured ] fire line to archive row: %lld ms\n", static_cast<long long>(sent.elapsed()));

    ExpectCleanEnd();
}

TEST_F(SerialE2eTest, QueuedFrameLeavesOnPortAndItsEchoIsDropped)
{
    QElapsedTimer sent;
    sent.start();
    SendToPanel(fireLine_);
    ASSERT_TRUE(WaitForFrameOnPort()) << PortText(fromPanel_) << "\n" << S(Log());
    std::printf("[ measured ] fire line to frame on the port: %lld ms\n", static_cast<long long>(sent.elapsed()));
    ASSERT_TRUE(WaitForArchive({kFireText})) << S(ArchiveTexts());

    // The co-processor echoes the frame at once (the link remembers only its
    // last line); then the device reports its fire again.
    // Lines are handled in order, so once the second fire is archived the echo
    // has been handled too: had it been taken as received, the archive would
    // hold ИП-2's fire between the two.
    SendToPanel(EchoedFrame());
    SendToPanel(fireLine_);
    EXPECT_TRUE(WaitForDeviceFires({kFireText, kFireText})) << S(ArchiveTexts()) << "\n" << S(Log());
    // The second fire queues the frame again: the dropped echo did not stop the link.
    EXPECT_TRUE(WaitForFrameOnPort()) << PortText(fromPanel_);

    ExpectCleanEnd();
}

TEST_F(SerialE2eTest, PortThatGoesAwayIsReopenedAndLinesStillArrive)
{
    SendToPanel(fireLine_);
    ASSERT_TRUE(WaitForArchive({kFireText})) << S(ArchiveTexts()) << "\n" << S(Log());
    // Let the queued frame leave first, so it cannot reach the next pty instead.
    ASSERT_TRUE(WaitForFrameOnPort()) << PortText(fromPanel_);

    DisconnectPty();
    ASSERT_TRUE(WaitUntil([this] { return CountLinesStarting(kPortDownLine) > 0; }, kSerialEventBoundMs)) << S(Log());
    // Longer than the one-second retry period: the reader finds the port missing
    // at least once more, and logs the outage only once.
    QThread::msleep(1500);
    Pump();

    ASSERT_TRUE(ConnectNewPty());
    ASSERT_TRUE(WaitUntil([this] { return CountLinesStarting(kPortBackLine) > 0; }, kSerialEventBoundMs)) << S(Log());
    SendToPanel(fireLine_);
    EXPECT_TRUE(WaitForDeviceFires({kFireText, kFireText})) << S(ArchiveTexts()) << "\n" << S(Log());
    EXPECT_TRUE(WaitForFrameOnPort()) << "the panel writes to the new port too: " << PortText(fromPanel_);

    ExpectCleanEnd(true);
    EXPECT_EQ(CountLinesStarting(kPortDownLine), 1) << S(Log());
}

}  // namespace
}  // namespace norva
