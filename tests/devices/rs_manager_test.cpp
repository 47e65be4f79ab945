/*
 * Runs the serial link, TRsManager with its reader and writer threads, against a pseudo-terminal
 * that plays the co-processor. The factory puts the link among fake neighbours, and the
 * neighbours, the card readers and the main form all write to one journal, so a test sees where a
 * received line ended up. Sent lines are read from the terminal's master side, commands such as
 * stty from a recording runner, and messages from the log sink. A test prepares the port and board
 * first and then calls Start, which creates the managers; the reader thread hands lines to the GUI
 * thread, so waits for them must process events.
 */
#include "devices/rs_manager.h"

#include "core/device_services.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/model_services.h"
#include "core/placeholder_manager.h"
#include "devices/new_stat_parser.h"
#include "devices/rs_read_thread.h"
#include "devices/rs_write_thread.h"
#include "support/fd_read.h"
#include "support/null_main_form.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QThread>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace norva {
namespace {

using namespace std::chrono_literals;
using test::WaitUntil;
using test::WaitWithoutEvents;

// Short, so that tests see several retries soon.
constexpr auto kRetry = 10ms;

// A pseudo-terminal standing in for the co-processor's port: the panel opens
// the slave, the test plays the co-processor on the master.
class TPty {
public:
    TPty()
    {
        // Raw mode passes bytes unchanged in both directions. With the usual terminal settings a
        // CR from the test would reach the panel as LF, and the terminal would echo it back to the
        // master.
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&master_, &slave_, nullptr, &raw, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        slaveName_ = QString::fromLocal8Bit(::ttyname(slave_));
        ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    }
    ~TPty()
    {
        ::close(master_);
        ::close(slave_);
    }
    TPty(const TPty&) = delete;
    TPty& operator=(const TPty&) = delete;

    const QString& SlaveName() const { return slaveName_; }

    void Write(const QByteArray& bytes)
    {
        qsizetype done = 0;
        // The master does not block, so a write that finds no room returns at once and is tried
        // again after 1 ms. The loop has no time limit: whatever does not fit must be read by the
        // panel meanwhile.
        while (done < bytes.size()) {
            const ssize_t n = ::write(master_, bytes.constData() + done, size_t(bytes.size() - done));
            if (n > 0)
                done += n;
            else
                QThread::msleep(1);
        }
    }

    // Fills the way from the panel to the co-processor, as a co-processor that
    // stopped reading would leave it. The kernel moves bytes on into the
    // master's line buffer behind our back: filling goes on until that buffer
    // is full and nothing more fits.
    void FillTowardsMaster()
    {
        // A descriptor of its own, since O_NONBLOCK here must not change slave_; the loops below
        // rely on write failing instead of blocking when the way is full.
        const int fd = ::open(QFile::encodeName(slaveName_).constData(), O_WRONLY | O_NOCTTY | O_NONBLOCK);
        const QByteArray junk(512, 'j');
        WaitUntil([&] {
            bool took = false;
            while (::write(fd, junk.constData(), size_t(junk.size())) > 0)
                took = true;
            while (::write(fd, "j", 1) > 0)
                took = true;
            int queued = 0;
            ::ioctl(master_, FIONREAD, &queued);
            // Both conditions are needed. A round that wrote nothing while only 3000 bytes are
            // queued at the master means that bytes are still on the move and will make room
            // again.
            return !took && queued >= 4095;
        });
        ::close(fd);
    }

    // What the panel wrote, read until `done` holds for it (or the bound passes).
    QByteArray ReadUntil(const std::function<bool(const QByteArray&)>& done)
    {
        QByteArray got;
        WaitUntil([&] {
            test::AppendAvailable(master_, got);
            return done(got);
        });
        return got;
    }
    QByteArray ReadUntil(const QByteArray& end)
    {
        return ReadUntil([&](const QByteArray& got) { return got.endsWith(end); });
    }
    QByteArray Read(qsizetype size)
    {
        // At least size bytes, not exactly: surplus bytes that have arrived stay in the result,
        // and a comparison with the exact text then fails on them.
        return ReadUntil([size](const QByteArray& got) { return got.size() >= size; });
    }

private:
    int master_ = -1;
    // Kept open although no data goes through it here: on Linux, reading a master whose slave has
    // no open descriptor fails, and bytes written before the panel opens the port must have
    // somewhere to wait.
    int slave_ = -1;
    QString slaveName_;
};

// One class for every neighbour of the link; each entry names the slot and the call.
class TFakeNeighbour : public TManager, public ITcpMirror, public IGsmReplies, public IExitControl {
public:
    // The slot number opens every entry, so "16 ParseReply OK" tells the GSM manager from the
    // control lines in slot 17.
    TFakeNeighbour(int slot, QStringList* journal) : TManager(nullptr, nullptr), slot_(slot), journal_(journal) {}

    bool HandleMessage(int code, const QString& text) override
    {
        Note(QStringLiteral("HandleMessage %1 %2").arg(code).arg(text));
        return true;
    }
    void SendToAllClients(const QString& text) override { Note(QStringLiteral("SendToAllClients ") + text); }
    void ParseReply(const QString& text) override { Note(QStringLiteral("ParseReply ") + text); }
    void ParseStatus(const QString& text) override { Note(QStringLiteral("ParseStatus ") + text); }
    void SetLineState(const QString& line, const QString& state) override
    {
        Note(QStringLiteral("SetLineState ") + line + u' ' + state);
    }

private:
    void Note(const QString& call) { *journal_ << QString::number(slot_) + u' ' + call; }
    int slot_;
    QStringList* journal_;
};

class TRsFakeMainForm : public test::TNullMainForm {
public:
    explicit TRsFakeMainForm(QStringList* journal) : journal_(journal) {}
    // Mains is the one input noted. It is enough to show that a line beginning with s passed
    // through the real status parser to the main form.
    void OnMainsInput(bool on) override { *journal_ << (on ? u"main Mains=true"_qs : u"main Mains=false"_qs); }

private:
    QStringList* journal_;
};

class TFakeCardReader : public ICardReceiver {
public:
    TFakeCardReader(QString name, QStringList* journal) : name_(std::move(name)), journal_(journal) {}
    void SetCardCode(const QString& code) override { *journal_ << name_ + u' ' + code; }

private:
    QString name_;
    QStringList* journal_;
};

// The link in slot 14 among fake neighbours: CAN 9, GSM 16, control lines 17,
// TCP 19 and a Modbus server (21) whose busy flag a test can raise.
class TRsLinkFactory : public IManagerFactory {
public:
    TRsLinkFactory(TGlobal& global, QStringList* journal) : global_(global), journal_(journal) {}

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        switch (slot) {
        case TSlot::Rs: {
            // Ownership goes to the caller with the return; rs only points at the link and must
            // not be used once the dispatcher is gone.
            auto made = std::make_unique<TRsManager>(global_, kRetry);
            rs = made.get();
            return made;
        }
        case TSlot::NewCan:
        case TSlot::Gsm:
        case TSlot::ExitControl:
        case TSlot::Tcp:
            return std::make_unique<TFakeNeighbour>(SlotIndex(slot), journal_);
        case TSlot::ModBus: {
            auto made = std::make_unique<TModBusServerPlaceholder>(nullptr, &global_.LogSink);
            modbus = made.get();
            return made;
        }
        default:
            return nullptr;
        }
    }

    TRsManager* rs = nullptr;
    IModBusServerManager* modbus = nullptr;

private:
    TGlobal& global_;
    QStringList* journal_;
};

class RsLinkTest : public ::testing::Test {
protected:
    RsLinkTest()
    {
        QDir().mkpath(root.Under("/dev"));
        global.MainForm = &mainForm;
        // The status parser is the real one, while the targets behind it are fakes. No manager
        // exists yet, so a test can still set the board, link a port or remove a directory before
        // Start.
        global.StatusParser = std::make_shared<TNewStatParser>(global);
    }

    void Start()
    {
        // The factory fills factory.rs while the dispatcher is being built, so rs and reader can
        // be set only after this line. The link picks its port while it is being made, so the
        // board type must be in place before.
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
        rs = factory.rs;
        ASSERT_NE(rs, nullptr);
        rs->SetCardReceivers(&password, &binding);
        reader = rs->ReadThread();
    }

    // Without a port the reader logs its failure once, from its own thread; the
    // wait keeps that line out of what a test compares.
    void StartWithoutPort()
    {
        Start();
        ASSERT_TRUE(WaitUntil([&] { return CountLog(QStringLiteral("Порт /dev/ttyUSB0 недоступен: ")) == 1; }));
    }

    QString PortPath() const { return root.Under("/dev/ttyUSB0"); }
    // A symbolic link stands in for the device node, so removing it takes the name away and leaves
    // the terminal itself alive.
    void LinkPort(const TPty& pty) const { ASSERT_TRUE(QFile::link(pty.SlaveName(), PortPath())); }
    void UnlinkPort() const { ASSERT_TRUE(QFile::remove(PortPath())); }

    QStringList Stty(const QString& speed, const QString& port = QStringLiteral("ttyUSB0")) const
    {
        return {"stty", speed, "-F", root.Under("/dev/" + port), "raw", "-echo", "-echoe", "-echok", "-echoctl",
                "-echoke"};
    }

    static QString Refused(const QString& speed)
    {
        return QStringLiteral("Скорость порта \"%1\" не поддерживается, stty не запускается").arg(speed);
    }

    QStringList Log()
    {
        // Log lines from the reader and writer threads arrive through the GUI thread's event
        // queue; without this call they would be missing from the list.
        QCoreApplication::processEvents();
        return global.LogSink.EarlyLog();
    }
    qsizetype CountLog(const QString& prefix)
    {
        const QStringList lines = Log();
        return std::count_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(prefix); });
    }
    // The lines logged since `from` lines were there.
    QStringList LogSince(qsizetype from) { return Log().mid(from); }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    QStringList journal;
    TRsFakeMainForm mainForm{&journal};
    TFakeCardReader password{QStringLiteral("password"), &journal};
    TFakeCardReader binding{QStringLiteral("binding"), &journal};
    // Declared after the journal, the fakes and the runner, so that they are still alive when
    // global goes and takes the managers and their threads with it.
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    TRsLinkFactory factory{global, &journal};
    TRsManager* rs = nullptr;
    TRsReadThread* reader = nullptr;
};

// ---------------------------------------------------------------- port and speed

TEST(RsPortForBoardTest, PortAndSpeedByBoard)
{
    struct TBoardCase {
        std::uint8_t board;
        bool usb;
        const char* name;
        const char* speed;
    };
    // The flag says whether the USB adapter is there. Board 4 turns on it: ttyUSB0 at 57600 with
    // the adapter, ttyS3 at 115200 without. Boards 2 and 7 get /dev/null, so their lines go
    // nowhere.
    const TBoardCase cases[] = {
        {0, false, "ttyUSB0", "57600"},  {0, true, "ttyUSB0", "57600"},  {1, true, "ttyS2", "57600"},
        {3, false, "ttyS2", "57600"},    {4, true, "ttyUSB0", "57600"},  {4, false, "ttyS3", "115200"},
        {2, true, "/dev/null", "57600"}, {7, false, "/dev/null", "57600"},
    };
    for (const TBoardCase& c : cases) {
        const TRsPort port = RsPortForBoard(c.board, c.usb);
        EXPECT_EQ(port.name, QString::fromLatin1(c.name)) << "board " << int(c.board) << " usb " << c.usb;
        EXPECT_EQ(port.speed, QString::fromLatin1(c.speed)) << "board " << int(c.board) << " usb " << c.usb;
    }
}

TEST_F(RsLinkTest, StartUpSetsThePortSpeedTwice)
{
    Start();
    EXPECT_EQ(rs->RsPortName(), "ttyUSB0");
    EXPECT_EQ(rs->RsPortSpeed(), "57600");
    EXPECT_EQ(runner.calls, QList<QStringList>({Stty("57600"), Stty("57600")}));
    EXPECT_EQ(CountLog(Stty("57600").join(u' ')), 2);
    EXPECT_EQ(rs->CardTarget(), 1);
}

TEST_F(RsLinkTest, Board4TakesTheUsbAdapterOnlyWhenItIsThere)
{
    global.BoardType = 4;
    {
        // The constructor alone picks the port and sets the speed, so no dispatcher is needed. The
        // scope ends this link before a second one is made.
        TRsManager withoutAdapter(global, kRetry);
        EXPECT_EQ(withoutAdapter.RsPortName(), "ttyS3");
        EXPECT_EQ(runner.calls, QList<QStringList>({Stty("115200", "ttyS3"), Stty("115200", "ttyS3")}));
    }
    runner.calls.clear();
    root.WriteFile(PortPath(), "");
    TRsManager withAdapter(global, kRetry);
    EXPECT_EQ(withAdapter.RsPortName(), "ttyUSB0");
    EXPECT_EQ(withAdapter.RsPortSpeed(), "57600");
    EXPECT_EQ(runner.calls.front(), Stty("57600"));
}

// ---------------------------------------------------------------- speed and reset

TEST_F(RsLinkTest, SpeedReplyFromTheCoprocessor)
{
    StartWithoutPort();
    struct TReplyCase {
        const char* line;
        QStringList log;
        QString stty;  // the speed stty runs with; empty: no command
    };
    // The text after m is logged, then the speed is cut out from after "BAUD=" up to a comma:
    // "BAUD=9600,X=1" gives 9600. ERROR is reported apart. A text without "BAUD=" gives an empty
    // speed, which runs no stty and is not logged as refused. The speed must match a supported one
    // as text, so 057600 is refused although 57600 works.
    const TReplyCase cases[] = {
        {"m, BAUD=115200",
         {"RX: CMD_PARSE:, BAUD=115200", "Меняем битрейт на 115200", Stty("115200").join(u' ')},
         "115200"},
        {"mBAUD=9600,X=1", {"RX: CMD_PARSE:BAUD=9600,X=1", "Меняем битрейт на 9600", Stty("9600").join(u' ')}, "9600"},
        {"mBAUD=ERROR", {"RX: CMD_PARSE:BAUD=ERROR", "Такой битрейт не поддерживается"}, {}},
        {"mBAUD=96OO", {"RX: CMD_PARSE:BAUD=96OO", "Меняем битрейт на 96OO", Refused("96OO")}, {}},
        {"mBAUD=-9600", {"RX: CMD_PARSE:BAUD=-9600", "Меняем битрейт на -9600", Refused("-9600")}, {}},
        // "0" would hang up a real port; the rest are no speed of this link.
        {"mBAUD=0", {"RX: CMD_PARSE:BAUD=0", "Меняем битрейт на 0", Refused("0")}, {}},
        {"mBAUD=1234", {"RX: CMD_PARSE:BAUD=1234", "Меняем битрейт на 1234", Refused("1234")}, {}},
        {"mBAUD=230400", {"RX: CMD_PARSE:BAUD=230400", "Меняем битрейт на 230400", Refused("230400")}, {}},
        {"mBAUD=600", {"RX: CMD_PARSE:BAUD=600", "Меняем битрейт на 600", Refused("600")}, {}},
        {"mBAUD=1200", {"RX: CMD_PARSE:BAUD=1200", "Меняем битрейт на 1200", Stty("1200").join(u' ')}, "1200"},
        {"mBAUD=057600", {"RX: CMD_PARSE:BAUD=057600", "Меняем битрейт на 057600", Refused("057600")}, {}},
        {"mFOO=1", {"RX: CMD_PARSE:FOO=1", "Меняем битрейт на "}, {}},
        {"m", {"RX: CMD_PARSE:", "Меняем битрейт на "}, {}},
    };
    for (const TReplyCase& c : cases) {
        runner.calls.clear();
        // Log() first delivers what is pending, so late lines from start-up are counted as before
        // and not as part of this row.
        const qsizetype before = Log().size();
        rs->DispatchLine(QString::fromUtf8(c.line));
        EXPECT_EQ(LogSince(before), c.log) << c.line;
        const QList<QStringList> expected =
            c.stty.isEmpty() ? QList<QStringList>{} : QList<QStringList>{Stty(c.stty)};
        EXPECT_EQ(runner.calls, expected) << c.line;
    }
}

TEST_F(RsLinkTest, SetSpeedUsesOnlySupportedSpeeds)
{
    StartWithoutPort();
    struct TSpeedCase {
        const char* text;
        QString stty;
        QString refused;  // the speed logged as refused
    };
    // Unlike the co-processor's reply, this message is logged only by the stty command or the
    // refusal. The text must begin with "mBAUD=", in capitals or small letters; "BAUD=4800" and an
    // empty speed are ignored. The answer is true for every row, so true does not mean that the
    // speed changed.
    const TSpeedCase cases[] = {
        {"mBAUD=9600", "9600", {}},   {"mbaud=19200", "19200", {}}, {"mBAUD=115200", "115200", {}},
        {"mBAUD=", {}, {}},           {"mBAUD=12a", {}, "12a"},     {"mBAUD=0", {}, "0"},
        {"mBAUD=4000000", {}, "4000000"}, {"BAUD=4800", {}, {}},    {"", {}, {}},
    };
    for (const TSpeedCase& c : cases) {
        runner.calls.clear();
        const qsizetype before = Log().size();
        EXPECT_TRUE(rs->HandleMessage(Code(TRsCode::SetSpeed), QString::fromUtf8(c.text)));
        const QList<QStringList> expected =
            c.stty.isEmpty() ? QList<QStringList>{} : QList<QStringList>{Stty(c.stty)};
        EXPECT_EQ(runner.calls, expected) << c.text;
        const QStringList log = c.stty.isEmpty() ? QStringList{} : QStringList{Stty(c.stty).join(u' ')};
        EXPECT_EQ(LogSince(before), c.refused.isEmpty() ? log : QStringList{Refused(c.refused)}) << c.text;
    }
}

TEST_F(RsLinkTest, ResetPullsTheResetPinThenSetsTheSpeed)
{
    Start();
    // Drops the two stty calls of start-up, so the list below holds the reset alone: pin 3 low for
    // a second, then high, and the speed set again last, once the co-processor is out of reset.
    runner.calls.clear();
    EXPECT_TRUE(rs->HandleMessage(Code(TRsCode::ResetCoprocessor), QString()));
    EXPECT_EQ(runner.calls, QList<QStringList>({{"gpio", "mode", "3", "out"},
                                                {"gpio", "write", "3", "0"},
                                                {"sleep", "1"},
                                                {"gpio", "write", "3", "1"},
                                                Stty("57600")}));
}

// ---------------------------------------------------------------- routing

TEST_F(RsLinkTest, RoutesEachLineByItsFirstLetter)
{
    Start();
    struct TRouteCase {
        const char* line;
        QStringList calls;
    };
    // The letters s, g, c and K are cut off before the call, while the CAN manager in slot 9 gets
    // the line with its letter. Of the letters here s, e, f and c are taken in capitals and small
    // letters alike; k, G and M go nowhere. A leading blank or LF counts as the first letter, so
    // such a line is lost.
    const TRouteCase cases[] = {
        {"sP0!0", {"main Mains=true"}},
        {"SP0!1", {"main Mains=false"}},
        {"gOK", {"16 ParseReply OK"}},
        {"g", {"16 ParseReply "}},
        {"e0A1B2C3D40", {"9 HandleMessage 0 e0A1B2C3D40"}},
        {"f123", {"9 HandleMessage 0 f123"}},
        {"E123", {"9 HandleMessage 0 E123"}},
        {"F123", {"9 HandleMessage 0 F123"}},
        {"cS1!1", {"17 ParseStatus S1!1"}},
        {"CS1!1", {"17 ParseStatus S1!1"}},
        {"K0042", {"password 0042"}},
        // Nobody takes these.
        {"iX", {}},
        {"RX", {}},
        {"k1", {}},
        {"G1", {}},
        {"MBAUD=9600", {}},
        {"\nsP0!0", {}},
        {" sP0!0", {}},
        {"", {}},
    };
    for (const TRouteCase& c : cases) {
        journal.clear();
        rs->DispatchLine(QString::fromUtf8(c.line));
        EXPECT_EQ(journal, c.calls) << c.line;
    }
}

TEST_F(RsLinkTest, FramesOfKindEReachTheCanManagerWithoutWaitingForModbus)
{
    Start();
    // With a limit of 0 ms the wait for the busy server ends at once, so the f line is logged as
    // having waited and is still delivered. The e line must arrive without that log line.
    global.ManagerDispatcher->SetModbusWaitLimit(0ms);
    factory.modbus->Busy = true;
    const QString waited = QStringLiteral("Modbus-сервер занят");

    rs->DispatchLine(QStringLiteral("e00000001"));
    EXPECT_EQ(CountLog(waited), 0);
    rs->DispatchLine(QStringLiteral("f00000001"));
    EXPECT_EQ(CountLog(waited), 1);
    EXPECT_EQ(journal, QStringList({"9 HandleMessage 0 e00000001", "9 HandleMessage 0 f00000001"}));
}

TEST_F(RsLinkTest, CardCodesFollowTheCardTargetAndStayOutOfTheLog)
{
    Start();
    rs->SetDebug(true);
    // Target 0 sends a code to the binding reader and target 1 to the password reader. The third
    // code finds a null receiver and is dropped, but it still adds a masked line to the log, which
    // makes three.
    rs->SetCardTarget(0);
    rs->DispatchLine(QStringLiteral("K913746"));
    rs->SetCardTarget(1);
    rs->DispatchLine(QStringLiteral("K913746"));
    rs->SetCardTarget(0);
    rs->SetCardReceivers(&password, nullptr);
    rs->DispatchLine(QStringLiteral("K913746"));
    rs->DispatchLine(QStringLiteral("gOK"));

    EXPECT_EQ(journal, QStringList({"binding 913746", "password 913746", "16 ParseReply OK"}));
    const QStringList log = Log();
    EXPECT_EQ(CountLog(QStringLiteral("RS Manager RX: K******")), 3);
    EXPECT_TRUE(log.contains(QStringLiteral("RS Manager RX: gOK")));
    for (const QString& line : log)
        EXPECT_FALSE(line.contains(QStringLiteral("913746"))) << line.toStdString();
}

TEST_F(RsLinkTest, EchoOfALineSentWithItsOwnCrIsDroppedOnce)
{
    Start();
    rs->SetDebug(true);
    // No port: the line is only mirrored to the TCP clients, silently.
    EXPECT_FALSE(rs->HandleMessage(Code(TRsCode::SendLine), QStringLiteral("e0102030405\r")));
    // The text has its own CR and the link adds one more, hence two in the mirror. LastSent keeps
    // the text as it was handed in, with one.
    EXPECT_EQ(journal, QStringList({"19 SendToAllClients e0102030405\r\r"}));
    EXPECT_EQ(rs->LastSent(), "e0102030405\r");
    journal.clear();

    rs->DispatchLine(QStringLiteral("e0102030405"));
    // A received line comes without its CR, so it counts as the echo when LastSent is that line
    // plus a CR. The match empties LastSent, and the next equal line is therefore a real frame and
    // is delivered.
    EXPECT_TRUE(journal.isEmpty());
    EXPECT_TRUE(rs->LastSent().isEmpty());
    rs->DispatchLine(QStringLiteral("e0102030405"));
    EXPECT_EQ(journal, QStringList({"9 HandleMessage 0 e0102030405"}));

    // Without its own CR a sent text is never taken for an echo.
    rs->SendLine(QStringLiteral("gAT"));
    journal.clear();
    rs->DispatchLine(QStringLiteral("gAT"));
    EXPECT_EQ(journal, QStringList({"16 ParseReply AT"}));
    EXPECT_EQ(rs->LastSent(), "gAT");

    EXPECT_EQ(CountLog(QStringLiteral("Нет прав доступа")), 0);
    EXPECT_EQ(CountLog(QStringLiteral("RS_manager TX: e0102030405\r")), 1);
}

// ---------------------------------------------------------------- writing to the port

TEST_F(RsLinkTest, SendLineWritesTheTextAndACr)
{
    TPty pty;
    LinkPort(pty);
    Start();
    EXPECT_TRUE(rs->SendLine(QStringLiteral("LED1=1")));
    EXPECT_TRUE(rs->HandleMessage(Code(TRsCode::SendLine), QStringLiteral("PCN2=0")));
    EXPECT_EQ(pty.Read(14), QByteArray("LED1=1\rPCN2=0\r"));
    EXPECT_EQ(journal, QStringList({"19 SendToAllClients LED1=1\r", "19 SendToAllClients PCN2=0\r"}));
}

TEST_F(RsLinkTest, RawWriteHasNoLineEndAndIsOffOnThePcBuild)
{
    TPty pty;
    LinkPort(pty);
    Start();
    EXPECT_FALSE(rs->HandleMessage(Code(TRsCode::RawWrite), QStringLiteral("AT+X")));
    // Even the refused text becomes LastSent. The board type is looked at on each write, so
    // changing it below, after Start, is enough to turn raw writes on.
    EXPECT_EQ(rs->LastSent(), "AT+X");
    global.BoardType = 1;
    EXPECT_TRUE(rs->HandleMessage(Code(TRsCode::RawWrite), QStringLiteral("AT")));
    rs->SendLine(QStringLiteral("k1"));
    EXPECT_EQ(pty.Read(5), QByteArray("ATk1\r"));
    // Raw writes are not mirrored.
    EXPECT_EQ(journal, QStringList({"19 SendToAllClients k1\r"}));
}

TEST_F(RsLinkTest, WithoutAPortALineIsOnlyMirroredAndRefused)
{
    Start();
    // False lets a queued sender keep the line; nothing is logged, as on a
    // board that has no such port.
    EXPECT_FALSE(rs->HandleMessage(Code(TRsCode::SendLine), QStringLiteral("LED1=1")));
    EXPECT_EQ(journal, QStringList({"19 SendToAllClients LED1=1\r"}));
    EXPECT_EQ(CountLog(QStringLiteral("Нет прав доступа")), 0);
}

TEST_F(RsLinkTest, APortThatCannotBeOpenedForWritingIsLogged)
{
    // A directory cannot be opened for writing, not even by root.
    ASSERT_TRUE(QDir().mkpath(PortPath()));
    Start();
    EXPECT_FALSE(rs->SendLine(QStringLiteral("LED1=1")));  // a queued sender may try again
    global.BoardType = 1;
    EXPECT_FALSE(rs->RawWrite(QStringLiteral("AT")));
    // One line per failure episode: a queued sender tries again every second.
    EXPECT_EQ(CountLog(QStringLiteral("Нет прав доступа к /dev/ttyUSB0")), 1);
    EXPECT_TRUE(Log().contains(QStringLiteral("Нет прав доступа к /dev/ttyUSB0")));
    EXPECT_EQ(journal, QStringList({"19 SendToAllClients LED1=1\r"}));
}

TEST_F(RsLinkTest, APortThatTakesNothingKeepsLinesWaitingAndSendsThemInOrder)
{
    TPty pty;  // nobody reads the master until the end
    LinkPort(pty);
    Start();
    pty.FillTowardsMaster();
    // True means that the buffer took the line, not that it reached the port.
    ASSERT_TRUE(rs->SendLine(QStringLiteral("LED1=1")));
    ASSERT_TRUE(WaitUntil([&] { return rs->PortStalled(); }));
    // Lines still go into the buffer while the port takes nothing.
    ASSERT_TRUE(rs->SendLine(QStringLiteral("PCN2=0")));
    ASSERT_TRUE(rs->HandleMessage(Code(TRsCode::SendLine), QStringLiteral("e0102030405")));
    EXPECT_EQ(rs->WaitingLines(), 3);
    // Far more than the buffer holds: refused whole.
    EXPECT_FALSE(rs->SendLine(QString(TRsWriteThread::kBufferLimit, u'x')));
    // The writer thread's log line reaches the log through the GUI thread.
    EXPECT_TRUE(WaitUntil([&] { return CountLog(QStringLiteral("Порт /dev/ttyUSB0 не принимает данные")) == 1; }));

    // Reading the master lets the junk drain first and the three lines follow, hence the check of
    // the end alone. The log then gives 3 lines that waited and 1 refused, the oversized one.
    const QByteArray all = pty.ReadUntil("e0102030405\r");
    EXPECT_TRUE(all.endsWith("LED1=1\rPCN2=0\re0102030405\r")) << all.right(40).toStdString();
    ASSERT_TRUE(WaitUntil([&] { return !rs->PortStalled() && rs->WaitingLines() == 0; }));
    ASSERT_TRUE(WaitUntil([&] { return CountLog(QStringLiteral("Порт /dev/ttyUSB0 снова принимает данные")) == 1; }));
    EXPECT_TRUE(Log().contains(QStringLiteral(
        "Порт /dev/ttyUSB0 снова принимает данные: строк ждали в буфере: 3, не принято (буфер полон): 1")));
}

// ---------------------------------------------------------------- reading from the port

TEST_F(RsLinkTest, ReaderFramesLinesFromTheRawByteStream)
{
    TPty pty;
    LinkPort(pty);
    Start();
    pty.Write("sP0");
    pty.Write("!0\r");
    // The length is given because the literal would otherwise end at the NUL. The reader drops
    // that byte, so both pieces make e1234.
    pty.Write(QByteArray("e12\0", 4));
    pty.Write("34\r\n");  // the LF begins the next line, which then goes nowhere
    pty.Write("gX\r");
    // 300 characters come out as 255, the g and 254 of the 299 y, so an overlong line is cut and
    // not refused.
    pty.Write("g" + QByteArray(299, 'y') + "\r");
    pty.Write("\r\rgZ\r");
    ASSERT_TRUE(WaitUntil([&] { return journal.size() >= 4; }));
    EXPECT_EQ(journal, QStringList({"main Mains=true", "9 HandleMessage 0 e1234",
                                    "16 ParseReply " + QString(254, u'y'), "16 ParseReply Z"}));
}

TEST_F(RsLinkTest, EchoComingBackOverThePortIsDroppedOnce)
{
    TPty pty;
    LinkPort(pty);
    Start();
    rs->SendLine(QStringLiteral("e0000000100\r"));
    ASSERT_EQ(pty.Read(13), QByteArray("e0000000100\r\r"));
    // The first copy is the echo and disappears; the second is equal but a real frame, so exactly
    // one reaches the CAN manager.
    pty.Write("e0000000100\re0000000100\r");
    ASSERT_TRUE(WaitUntil([&] { return journal.size() >= 2; }));
    EXPECT_EQ(journal, QStringList({"19 SendToAllClients e0000000100\r\r", "9 HandleMessage 0 e0000000100"}));
}

TEST_F(RsLinkTest, ReaderSurvivesThePortGoingAwayAndComingBack)
{
    const QString failed = QStringLiteral("Порт /dev/ttyUSB0 недоступен: ");
    const QString reopened = QStringLiteral("Порт /dev/ttyUSB0 снова открыт");
    auto pty = std::make_unique<TPty>();
    LinkPort(*pty);
    Start();
    pty->Write("gA\r");
    ASSERT_TRUE(WaitUntil([&] { return journal.contains("16 ParseReply A"); }));
    EXPECT_EQ(CountLog(failed), 0);

    for (int episode = 1; episode <= 2; ++episode) {
        // The name goes first, so the reader cannot open the old terminal again once the reset
        // closes it and ends the reading.
        UnlinkPort();
        pty.reset();
        ASSERT_TRUE(WaitUntil([&] { return CountLog(failed) == episode; }));
        const int attempts = reader->OpenAttempts();
        // Three more failed attempts must pass before the count is checked, otherwise a log line
        // per retry could go unnoticed.
        ASSERT_TRUE(WaitUntil([&] { return reader->OpenAttempts() >= attempts + 3; }));
        EXPECT_EQ(CountLog(failed), episode) << "one line per failure episode";

        pty = std::make_unique<TPty>();
        LinkPort(*pty);
        ASSERT_TRUE(WaitUntil([&] { return CountLog(reopened) == episode; }));
        // The number makes each episode's text different; the journal still holds the earlier
        // entry, which would satisfy the wait at once.
        const QString line = QStringLiteral("gB%1").arg(episode);
        pty->Write(line.toLatin1() + '\r');
        ASSERT_TRUE(WaitUntil([&] { return journal.contains("16 ParseReply " + line.mid(1)); }));
    }
}

// The port stays open while it works and is looked at only once a retry
// period: a port pulled and put back (the same adapter, or another one under
// the same name) takes lines again within about that period.
class RsPortPulledTest : public RsLinkTest, public ::testing::WithParamInterface<bool> {};

TEST_P(RsPortPulledTest, SendingRecoversWhenThePortIsPutBack)
{
    const bool sameAdapter = GetParam();
    auto pty = std::make_unique<TPty>();
    LinkPort(*pty);
    Start();
    ASSERT_TRUE(rs->SendLine(QStringLiteral("LED1=1")));
    ASSERT_EQ(pty->Read(7), QByteArray("LED1=1\r"));

    // With the same adapter the terminal stays alive and only its name is gone; an open descriptor
    // still works, so the link must notice the missing name by itself. With another adapter the
    // old terminal is closed as well.
    UnlinkPort();
    if (!sameAdapter)
        pty.reset();
    // Lines sent while it is away are refused once the period has passed.
    ASSERT_TRUE(WaitUntil([&] { return !rs->SendLine(QStringLiteral("PCN1=1")); }));

    if (!sameAdapter)
        pty = std::make_unique<TPty>();
    LinkPort(*pty);
    ASSERT_TRUE(WaitUntil([&] { return rs->SendLine(QStringLiteral("LED2=1")); }));
    // Lines taken before the refusal went to the old port; the line after the
    // return reaches the port that is there now.
    const QByteArray got = pty->ReadUntil([](const QByteArray& bytes) { return bytes.endsWith("LED2=1\r"); });
    EXPECT_TRUE(got.endsWith("LED2=1\r")) << got.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Adapters, RsPortPulledTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "SameAdapter" : "AnotherAdapter");
                         });

TEST_F(RsLinkTest, ReaderWaitsForTheNorvaDirectory)
{
    ASSERT_TRUE(QDir(root.Under("/norva")).removeRecursively());
    TPty pty;
    LinkPort(pty);
    // Written before the link starts: the bytes wait in the terminal and must be delivered once
    // the directory appears.
    pty.Write("gN\r");
    Start();
    ASSERT_TRUE(WaitUntil(
        [&] { return CountLog(QStringLiteral("Порт /dev/ttyUSB0 недоступен: нет каталога /norva")) == 1; }));
    EXPECT_TRUE(journal.isEmpty());
    ASSERT_TRUE(QDir().mkpath(root.Under("/norva")));
    ASSERT_TRUE(WaitUntil([&] { return journal.contains("16 ParseReply N"); }));
    EXPECT_EQ(CountLog(QStringLiteral("Порт /dev/ttyUSB0 снова открыт")), 1);
}

TEST_F(RsLinkTest, ShutdownEndsAReaderBlockedOnThePort)
{
    TPty pty;
    LinkPort(pty);
    Start();
    pty.Write("gA\r");
    // The dispatched line proves that the port is open; with no more bytes to come, the reader can
    // end only because Shutdown makes it.
    ASSERT_TRUE(WaitUntil([&] { return journal.contains("16 ParseReply A"); }));
    rs->Shutdown();
    EXPECT_TRUE(reader->isFinished());
}

TEST_F(RsLinkTest, ShutdownEndsAReaderWaitingForTheGuiThread)
{
    TPty pty;
    LinkPort(pty);
    Start();
    pty.Write("gLate\r");
    // Waiting without events leaves the handed-over line in the GUI thread's queue and the reader
    // waiting for it. Shutdown runs on that same GUI thread, so it must release the reader instead
    // of waiting for the line to be taken, or both would wait for ever.
    ASSERT_TRUE(WaitWithoutEvents([&] { return reader->HandOverPending(); }));
    rs->Shutdown();
    EXPECT_TRUE(reader->isFinished());
    // The line handed over before the stop is not dispatched afterwards.
    QCoreApplication::processEvents();
    EXPECT_TRUE(journal.isEmpty());
}

TEST_F(RsLinkTest, ReaderKeepsRetryingAMissingPortAndLogsOnce)
{
    Start();
    ASSERT_TRUE(WaitUntil([&] { return reader->OpenAttempts() >= 5; }));
    EXPECT_EQ(CountLog(QStringLiteral("Порт /dev/ttyUSB0 недоступен: нет устройства")), 1);
    TPty pty;
    pty.Write("gLater\r");
    // Linked only now, with the bytes already waiting, so the next attempt to open finds both the
    // port and a full line.
    LinkPort(pty);
    ASSERT_TRUE(WaitUntil([&] { return journal.contains("16 ParseReply Later"); }));
}

}  // namespace
}  // namespace norva
