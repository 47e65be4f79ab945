/*
 * Follows a frame text such as 18FF0102#01 on its way to a CAN device: parsing, the SocketCAN and
 * can4linux record layouts, the two senders, and the choice between them by board type. Senders
 * report through both a TRawCanError and a log line starting with "CAN:", so the tests check the
 * two together. Temporary files, FIFOs and an interface that does not exist take the place of
 * hardware. The last test sends a real frame, but only where a virtual CAN interface is present.
 */
#include "devices/can_transport.h"

#include "core/global.h"
#include "core/log.h"
#include "devices/old_can_manager.h"
#include "devices/ten_can_manager.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>

#include <fcntl.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva {
namespace {

// The kernel's frame record must be the 16 bytes the interface takes.
static_assert(sizeof(can_frame) == 16);
static_assert(offsetof(can_frame, can_id) == 0);
static_assert(offsetof(can_frame, can_dlc) == 4);
static_assert(offsetof(can_frame, data) == 8);

// An interface name no machine has: SocketCAN sends fail before any frame leaves.
const QString kNoInterface = QStringLiteral("norvanone0");

// Takes ints and casts each one, because values above 127 such as 0xA0 would be narrowing errors
// in a list of signed char.
QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

QByteArray Data(const TRawCanFrame& f) { return QByteArray(reinterpret_cast<const char*>(f.data.data()), 8); }

// Returns all CAN lines logged so far, not just the new ones; callers that log more than once skip
// the earlier lines with mid().
QStringList CanLog(TLog& log)
{
    // Pending events run first, so log lines that depend on them are in before the log is read.
    QCoreApplication::processEvents();
    return log.EarlyLog().filter(QStringLiteral("CAN:"));
}

TEST(RawCanTextTest, ParsesIdentifierAndDataPairs)
{
    struct TCase {
        const char* text;
        int minLength;
        TRawCanError error;
        std::uint32_t id;
        QByteArray data;
    };
    const QByteArray none(8, '\0');
    // Rows with an error carry id 0 and zero data only as filler. "abc" shows the length limit:
    // with a minimum of 0 it parses as 0xABC, its lone last digit adding no data byte, while with
    // 4 it is too short. 20000000 is one above 1FFFFFFF, the largest 29-bit identifier.
    const TCase cases[] = {
        {"18FF0102#0102030405060708", 4, TRawCanError::None, 0x18FF0102, Bytes({1, 2, 3, 4, 5, 6, 7, 8})},
        {"18ff0102#a0b0c0d0e0f0ff00", 4, TRawCanError::None, 0x18FF0102,
         Bytes({0xA0, 0xB0, 0xC0, 0xD0, 0xE0, 0xF0, 0xFF, 0})},
        // One pair: that byte, then zeros; the length stays 8.
        {"10401FE0#03", 4, TRawCanError::None, 0x10401FE0, Bytes({3, 0, 0, 0, 0, 0, 0, 0})},
        // A pair that is not hex gives 0, the following ones still count.
        {"10401FE0#01zz03", 4, TRawCanError::None, 0x10401FE0, Bytes({1, 0, 3, 0, 0, 0, 0, 0})},
        // Without "#" the pairs are taken from the start of the text.
        {"0000001F", 4, TRawCanError::None, 0x1F, Bytes({0, 0, 0, 0x1F, 0, 0, 0, 0})},
        {"1FFFFFFF#", 4, TRawCanError::None, 0x1FFFFFFF, none},
        {"abc", 0, TRawCanError::None, 0xABC, Bytes({0xAB, 0, 0, 0, 0, 0, 0, 0})},
        {"abc", 4, TRawCanError::TooShort, 0, none},
        {"18FG0102#0102", 4, TRawCanError::BadIdentifier, 0, none},
        {"12#34", 4, TRawCanError::BadIdentifier, 0, none},
        {"", 0, TRawCanError::BadIdentifier, 0, none},
        {"20000000#01", 4, TRawCanError::IdentifierTooWide, 0, none},
    };
    for (const TCase& c : cases) {
        TRawCanFrame frame;
        // No row expects 0xDEAD, so a parser that stores the identifier before it has accepted the
        // text is caught below.
        frame.id = 0xDEAD;
        EXPECT_EQ(ParseRawCanText(QString::fromLatin1(c.text), c.minLength, &frame), c.error) << c.text;
        if (c.error != TRawCanError::None) {
            EXPECT_EQ(frame.id, 0xDEADu) << c.text << ": a refused text leaves the frame alone";
            continue;
        }
        EXPECT_EQ(frame.id, c.id) << c.text;
        EXPECT_EQ(Data(frame).toHex(), c.data.toHex()) << c.text;
    }
}

TEST(SocketCanFrameTest, ExtendedFlagLengthEightAndDataInOrder)
{
    struct TCase {
        std::uint32_t id;
        QByteArray data;
        // The whole record as it lies in memory. For 0x18FF0102 the extended flag 0x80000000 makes
        // the identifier 0x98FF0102, stored as 02 01 FF 98; then come the length 8, three zero
        // bytes and the data from offset 8.
        QByteArray littleEndianRecord;
    };
    const TCase cases[] = {
        {0x18FF0102, Bytes({1, 2, 3, 4, 5, 6, 7, 8}),
         Bytes({0x02, 0x01, 0xFF, 0x98, 8, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8})},
        {0x00000005, Bytes({0xAA, 0, 0, 0, 0, 0, 0, 0}),
         Bytes({0x05, 0, 0, 0x80, 8, 0, 0, 0, 0xAA, 0, 0, 0, 0, 0, 0, 0})},
        {0x1FFFFFFF, Bytes({0, 0, 0, 0, 0, 0, 0, 0xFF}),
         Bytes({0xFF, 0xFF, 0xFF, 0x9F, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF})},
    };
    for (const TCase& c : cases) {
        TRawCanFrame in;
        in.id = c.id;
        // Copies a fixed eight bytes, so each row's data must be exactly that long.
        std::memcpy(in.data.data(), c.data.constData(), 8);
        const can_frame out = MakeSocketCanFrame(in);
        EXPECT_EQ(out.can_id, c.id | CAN_EFF_FLAG) << std::hex << c.id;
        EXPECT_EQ(out.can_id & (CAN_RTR_FLAG | CAN_ERR_FLAG), 0u) << std::hex << c.id;
        EXPECT_EQ(out.can_dlc, 8);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(out.data), 8).toHex(), c.data.toHex());
        // can_id is kept in host byte order, so the listed bytes hold only on a little-endian
        // machine. The field checks above run everywhere.
        if constexpr (std::endian::native == std::endian::little) {
            // Comparing the raw object also covers the three bytes between length and data, which
            // the field checks do not look at.
            EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(&out), sizeof out).toHex(),
                      c.littleEndianRecord.toHex())
                << std::hex << c.id;
        }
    }
}

TEST(Can4LinuxRecordTest, ThirtyTwoBytesOfTheDriversMessage)
{
    struct TCase {
        std::uint32_t id;
        QByteArray data;
        // Offsets of the parts: 4 at byte 0, zeros from 4, the identifier from 8, zeros from 12,
        // the length 8 at 20, data from 22 and two closing zeros, 32 bytes in total.
        QByteArray record;
    };
    const TCase cases[] = {
        {0x18FF0102, Bytes({1, 2, 3, 4, 5, 6, 7, 8}),
         Bytes({4, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 0x02, 0x01, 0xFF, 0x18, /**/ 0, 0, 0, 0, 0, 0, 0, 0, /**/ 8, 0,
                /**/ 1, 2, 3, 4, 5, 6, 7, 8, /**/ 0, 0})},
        // The identifier goes without any flag bit.
        {0x00000005, Bytes({0xAA, 0, 0, 0, 0, 0, 0, 0x55}),
         Bytes({4, 0, 0, 0, /**/ 0, 0, 0, 0, /**/ 0x05, 0, 0, 0, /**/ 0, 0, 0, 0, 0, 0, 0, 0, /**/ 8, 0,
                /**/ 0xAA, 0, 0, 0, 0, 0, 0, 0x55, /**/ 0, 0})},
    };
    for (const TCase& c : cases) {
        TRawCanFrame in;
        in.id = c.id;
        std::memcpy(in.data.data(), c.data.constData(), 8);
        const QByteArray record = EncodeCan4LinuxMessage(in);
        ASSERT_EQ(record.size(), 32);
        EXPECT_EQ(record.toHex(), c.record.toHex()) << std::hex << c.id;
    }
}

// This machine has no CAN sockets, others may lack the interface: either way
// the failure is logged and nothing is left open.
TEST(SocketCanSendTest, FailuresAreLogged)
{
    TLog log;
    const TRawCanError sent = SendSocketCan(log, QStringLiteral("18FF0102#0102030405060708"), kNoInterface);
    EXPECT_TRUE(sent == TRawCanError::Socket || sent == TRawCanError::InterfaceIndex) << int(sent);
    const QStringList lines = CanLog(log);
    ASSERT_EQ(lines.size(), 1) << lines.join(u'|').toStdString();
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("CAN: кадр в norvanone0 не отправлен, "))) << lines[0].toStdString();

    EXPECT_EQ(SendSocketCan(log, QStringLiteral("18FG0102#01"), kNoInterface), TRawCanError::BadIdentifier);
    // The first line belongs to the send above, so mid(1) leaves the one for the refused text.
    // That line quotes the text and does not name the interface, unlike a failed send.
    EXPECT_EQ(CanLog(log).mid(1), QStringList({"CAN: кадр не отправлен, неверный текст кадра \"18FG0102#01\""}));
}

TEST(Can4LinuxSendTest, AnAbsentDeviceIsGivenUpAfterTheTries)
{
    test::TTempRoot root;
    TLog log;
    const QString path = root.Under("/dev/can0");
    TCan4LinuxOptions options;
    options.openTries = 3;
    // With zero pauses the three tries follow each other at once and the test does not wait.
    options.retryPause = std::chrono::milliseconds(0);
    options.closeDelay = std::chrono::milliseconds(0);
    EXPECT_EQ(SendCan4Linux(log, path, QStringLiteral("18FF0102#01"), options), TRawCanError::Open);
    const QStringList lines = CanLog(log);
    // Three failed tries give a single line that carries their number, not one line per try.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("CAN: не удалось открыть %1, число попыток 3: ").arg(path)))
        << lines[0].toStdString();
    EXPECT_FALSE(QFileInfo::exists(path)) << "the device must not be created";
}

// A stalled bus stands in as a FIFO: with no reader the device cannot be opened,
// with a full one nothing can be written. Either way the send fails with its log
// line at once instead of holding the caller.
TEST(Can4LinuxSendTest, AStalledDeviceFailsTheSendInsteadOfBlocking)
{
    struct TCase {
        const char* name;
        bool fullWithReader;
        TRawCanError error;
        const char* logStart;
    };
    const TCase cases[] = {
        {"no reader", false, TRawCanError::Open, "CAN: не удалось открыть %1, число попыток 2: "},
        {"full queue", true, TRawCanError::Write, "CAN: ошибка записи в %1: "},
    };
    for (const TCase& c : cases) {
        test::TTempRoot root;
        TLog log;
        ASSERT_TRUE(QDir().mkpath(root.Under("/dev")));
        const QString path = root.Under("/dev/can0");
        const QByteArray native = QFile::encodeName(path);
        ASSERT_EQ(::mkfifo(native.constData(), 0600), 0) << c.name;
        // -1 marks an end that was never opened, as in the "no reader" row; the closing code at
        // the bottom of the loop relies on it.
        int reader = -1;
        int filler = -1;
        if (c.fullWithReader) {
            // The reader must come first: a non-blocking open for writing fails on a FIFO that has
            // no reader, which is just what the other row uses. O_NONBLOCK here lets this open
            // return without waiting for a writer.
            reader = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(reader, 0) << c.name;
            filler = ::open(native.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            ASSERT_GE(filler, 0) << c.name;
            // Large chunks first, then single bytes until not even one fits.
            const QByteArray chunk(4096, 'x');
            // A non-blocking write of 4096 bytes is refused on Linux once less room than that is
            // left, so the single bytes after it take up the rest.
            while (::write(filler, chunk.constData(), size_t(chunk.size())) > 0) {
            }
            while (::write(filler, "x", 1) > 0) {
            }
            // EAGAIN proves that the loops ended because the queue is full and not through some
            // other error.
            ASSERT_EQ(errno, EAGAIN) << c.name;
        }
        TCan4LinuxOptions options;
        options.openTries = 2;
        options.retryPause = std::chrono::milliseconds(0);
        options.closeDelay = std::chrono::milliseconds(0);
        // Both ends stay open during the send. Without the reader this row would fail at opening
        // and never reach the write.
        EXPECT_EQ(SendCan4Linux(log, path, QStringLiteral("18FF0102#01"), options), c.error) << c.name;
        const QStringList lines = CanLog(log);
        ASSERT_EQ(lines.size(), 1) << c.name << ": " << lines.join(u'|').toStdString();
        EXPECT_TRUE(lines[0].startsWith(QString::fromUtf8(c.logStart).arg(path))) << lines[0].toStdString();
        if (filler >= 0)
            ::close(filler);
        if (reader >= 0)
            ::close(reader);
    }
}

// Gives the board tests a TGlobal on a temporary root, where /dev/can0 and the serial ports are
// plain files whose content shows what was sent.
class RawCanBoardTest : public ::testing::Test {
protected:
    RawCanBoardTest()
    {
        QDir().mkpath(root.Under("/dev"));
        // The absent interface makes the socket route fail in a known way and keeps frames off any
        // real bus.
        targets.socketInterface = kNoInterface;
        targets.can4linux.retryPause = std::chrono::milliseconds(0);
        targets.can4linux.closeDelay = std::chrono::milliseconds(0);
    }

    // The "<missing>" answer keeps a device that does not exist apart from one that received
    // nothing.
    QByteArray DeviceBytes(const QString& device)
    {
        QFile f(root.Under(device));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    // The order of these members matters: global is built from root and runner, so both must be
    // declared before it, which also makes them outlive it.
    test::TTempRoot root;
    test::TRecordingRunner runner;
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    TRawCanTargets targets;
};

TEST_F(RawCanBoardTest, BoardSelectsTheTransport)
{
    const QString frame = QStringLiteral("18FF0102#0102030405060708");
    for (std::uint8_t board : {0, 1, 2, 3, 4}) {
        // Starts each round with an empty device, so the byte written for board 1 is not mistaken
        // for output of board 2.
        root.WriteFile(root.Under("/dev/can0"), {});
        // The log grows over the rounds; the count taken here lets mid() pick out the lines of
        // this send alone.
        const qsizetype logged = CanLog(global.LogSink).size();
        global.BoardType = board;
        const TRawCanError sent = SendRawCan(global, frame, targets);
        const QStringList lines = CanLog(global.LogSink).mid(logged);
        switch (board) {
        case 1:
            // The driver takes a count of messages: one, whose first byte is the flags.
            EXPECT_EQ(sent, TRawCanError::None);
            EXPECT_EQ(DeviceBytes("/dev/can0").toHex(), QByteArray("04"));
            EXPECT_TRUE(lines.isEmpty());
            break;
        case 2:
            EXPECT_TRUE(sent == TRawCanError::Socket || sent == TRawCanError::InterfaceIndex) << int(sent);
            EXPECT_EQ(DeviceBytes("/dev/can0"), QByteArray());
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines[0].contains(kNoInterface));
            break;
        // Boards 0, 3 and 4 have no raw CAN route: the send reports success, writes nothing and
        // logs nothing.
        default:
            EXPECT_EQ(sent, TRawCanError::None) << int(board);
            EXPECT_EQ(DeviceBytes("/dev/can0"), QByteArray()) << int(board);
            EXPECT_TRUE(lines.isEmpty()) << int(board);
        }
    }
}

TEST_F(RawCanBoardTest, RawCanSenderSendsOnThePanelsBoard)
{
    root.WriteFile(root.Under("/dev/can0"), {});
    global.BoardType = 1;
    // The sender gets only the global and the text, not the fixture's targets. The 04 byte in the
    // file below the temporary root shows that board 1 led it to can4linux.
    RawCanSender(global)(QStringLiteral("10401FE0#03"));
    EXPECT_EQ(DeviceBytes("/dev/can0").toHex(), QByteArray("04"));
}

TEST_F(RawCanBoardTest, SmallManagersCopyTextsToTheirDeviceAndSendFrames)
{
    struct TCase {
        const char* name;
        std::function<std::unique_ptr<TManager>(TGlobal&)> make;
        const char* device;
        const char* otherDevice;
    };
    // Each manager's device is the other one's otherDevice, so a text that goes to the wrong port
    // shows up in the second file.
    const TCase cases[] = {
        {"Ten", [](TGlobal& g) { return std::make_unique<TTenCanManager>(g); }, "/dev/ttyS2", "/dev/ttyUSB0"},
        {"Old", [](TGlobal& g) { return std::make_unique<TOldCanManager>(g); }, "/dev/ttyUSB0", "/dev/ttyS2"},
    };
    global.BoardType = 1;
    for (const TCase& c : cases) {
        const QString device = QString::fromLatin1(c.device);
        const QString other = QString::fromLatin1(c.otherDevice);
        // The first row creates /dev/ttyUSB0 as its other port, and the second row needs that same
        // file missing at the start.
        QFile::remove(root.Under(device));
        root.WriteFile(root.Under(other), {});
        std::unique_ptr<TManager> manager = c.make(global);

        // Code 1 with the device missing: false, and nothing appears anywhere.
        EXPECT_FALSE(manager->HandleMessage(Code(TCopyTextCanCode::CopyText), QStringLiteral("AT\r"))) << c.name;
        EXPECT_FALSE(QFileInfo::exists(root.Under(device))) << c.name;
        EXPECT_EQ(DeviceBytes(other), QByteArray()) << c.name;

        // With the device: the text exactly, no line end added.
        root.WriteFile(root.Under(device), {});
        EXPECT_TRUE(manager->HandleMessage(Code(TCopyTextCanCode::CopyText), QStringLiteral("k1"))) << c.name;
        EXPECT_EQ(DeviceBytes(device), QByteArray("k1")) << c.name;

        // Code 2 sends the frame on the board's transport (can4linux here).
        root.WriteFile(root.Under("/dev/can0"), {});
        // can0 was emptied just before, since the previous row left its 04 there; without that, a
        // manager that sends nothing would pass.
        EXPECT_TRUE(manager->HandleMessage(Code(TCopyTextCanCode::SendRaw), QStringLiteral("10401FE0#03"))) << c.name;
        EXPECT_EQ(DeviceBytes("/dev/can0").toHex(), QByteArray("04")) << c.name;

        // A code other than the two known ones is refused, and the text already in the device
        // stays as it was.
        EXPECT_FALSE(manager->HandleMessage(3, QStringLiteral("k1"))) << c.name;
        EXPECT_EQ(DeviceBytes(device), QByteArray("k1")) << c.name;
    }
}

// A live frame over a virtual CAN interface, where the machine has one. Only
// virtual interfaces: a test must never put frames on a real bus.
TEST(SocketCanLiveTest, FrameArrivesOnAVirtualInterface)
{
    QString name;
    for (const char* candidate : {"vcan0", "can0"}) {
        // The index shows that the interface exists, the sysfs path that it is virtual. The second
        // check matters for can0, which may well be a real bus.
        if (::if_nametoindex(candidate) != 0 &&
            QFileInfo::exists(QStringLiteral("/sys/devices/virtual/net/") + QLatin1String(candidate))) {
            name = QLatin1String(candidate);
            break;
        }
    }
    if (name.isEmpty())
        GTEST_SKIP() << "no virtual CAN interface (vcan0 or a virtual can0) on this machine";
    const int rx = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC, CAN_RAW);
    if (rx < 0)
        GTEST_SKIP() << "no CAN sockets on this machine: " << std::strerror(errno);
    sockaddr_can address;
    std::memset(&address, 0, sizeof address);
    address.can_family = AF_CAN;
    // Binds to this one interface; index 0 would receive from all CAN interfaces.
    address.can_ifindex = int(::if_nametoindex(name.toLatin1().constData()));
    // The receiver is bound before the send because a raw socket does not get frames that passed
    // earlier. The sender uses a socket of its own, and SocketCAN loops its frame back to this
    // one.
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    TLog log;
    EXPECT_EQ(SendSocketCan(log, QStringLiteral("18FF0102#0102030405060708"), name), TRawCanError::None);

    // The bound only keeps a broken interface from hanging the suite.
    pollfd p{rx, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    can_frame got;
    // A raw CAN socket hands over one whole frame per read, so any other size is a failure.
    ASSERT_EQ(::read(rx, &got, sizeof got), ssize_t(sizeof got));
    ::close(rx);
    EXPECT_EQ(got.can_id, 0x18FF0102u | CAN_EFF_FLAG);
    EXPECT_EQ(got.can_dlc, 8);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(got.data), 8).toHex(), QByteArray("0102030405060708"));
    EXPECT_TRUE(CanLog(log).isEmpty());
}

}  // namespace
}  // namespace norva
