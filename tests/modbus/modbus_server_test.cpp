/*
 * Drives a running Modbus TCP server over loopback sockets, with a fake model behind it, and
 * compares its answers byte for byte. The test thread blocks in a client while the server answers.
 * Reads are answered without a tick, but an accepted write only waits in a queue until the test
 * calls Process, which applies it to the model. A test that expects a model change therefore
 * exchanges first, ticks second and checks last. Where a send share is attached, a write reserves
 * its lines when it is accepted and gives them back once applied.
 */
#include "modbus/modbus_server_manager.h"

#include "core/log.h"
#include "modbus/modbus_fake_model.h"
#include "support/recording_runner.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace norva {
namespace {

using test::TFakeModBusModel;

// Lets requests be written as spaced hex text; Spaced goes the other way, so a failed comparison
// prints readable bytes instead of binary.
QByteArray Hex(const char* text) { return QByteArray::fromHex(QByteArray(text).replace(' ', "")); }
std::string Spaced(const QByteArray& bytes) { return bytes.toHex(' ').toUpper().toStdString(); }

// A plain TCP client on loopback; receives time out instead of hanging a broken build.
class TRawClient {
public:
    // A failed connect is only remembered, not reported, because a test may expect it: after a
    // shutdown the connection has to fail.
    explicit TRawClient(std::uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval limit{30, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~TRawClient() { Close(); }
    TRawClient(const TRawClient&) = delete;
    TRawClient& operator=(const TRawClient&) = delete;

    bool Connected() const { return connected_; }
    // Setting the descriptor to -1 lets the destructor run after an explicit Close without closing
    // a number that may by then belong to another socket.
    void Close()
    {
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
    }
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test program. A partial send counts as a failure.
    bool Send(const QByteArray& bytes) { return send(fd_, bytes.constData(), bytes.size(), MSG_NOSIGNAL) == bytes.size(); }
    // One whole answer by its MBAP header; empty when the server closed.
    QByteArray Answer()
    {
        QByteArray header = Take(7);
        if (header.size() < 7)
            return {};
        // The length field counts the unit byte, which the 7 header bytes already include, hence
        // the minus one. With length 7, six more bytes are read and the answer is 13 long. The
        // casts to quint8 keep a byte above 0x7F from turning negative.
        const int length = (static_cast<quint8>(header[4]) << 8) | static_cast<quint8>(header[5]);
        return header + Take(length - 1);
    }
    QByteArray Exchange(const QByteArray& request) { return Send(request) ? Answer() : QByteArray(); }
    // True when the server has closed the connection (a reset when it left
    // unread bytes behind).
    bool ClosedByServer()
    {
        // Blocks until something happens. A pending answer byte gives n = 1 and so false, and is
        // consumed, so read the expected answers first. A receive that times out is also false, as
        // its errno is not ECONNRESET.
        char byte = 0;
        const ssize_t n = recv(fd_, &byte, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

private:
    // TCP may deliver an answer in pieces, so it keeps receiving until count bytes are there. On
    // close, error or timeout it returns the shorter part that came, which callers detect by size.
    QByteArray Take(int count)
    {
        QByteArray out(count, 0);
        int got = 0;
        while (got < count) {
            const ssize_t n = recv(fd_, out.data() + got, static_cast<size_t>(count - got), 0);
            if (n <= 0)
                break;
            got += static_cast<int>(n);
        }
        out.resize(got);
        return out;
    }

    int fd_ = -1;
    bool connected_ = false;
};

class ModBusServer : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Door 0 makes register 1 read 1, the value that many tests below expect from an ordinary
        // read. The model is filled before the server is activated and ticked.
        model->door = 0;
        model->loops[0] = {};
        ASSERT_TRUE(manager.SetActive(true));
        manager.Process();
    }
    void TearDown() override { manager.Shutdown(); }

    // The manager is built last from the members above it and so is destroyed first, while the
    // log, model and runner it was given still exist.
    std::shared_ptr<TFakeModBusModel> model = std::make_shared<TFakeModBusModel>();
    TLog log;
    test::TRecordingRunner runner;
    TModBusServerManager manager{nullptr, &log, model, runner, nullptr, 0};
};

struct TBytesCase {
    const char* what;
    const char* request;
    const char* answer;
};

TEST_F(ModBusServer, AnswersExactBytesAndStaysInStep)
{
    // An answer repeats the request's transaction and unit. A refusal sets the top bit of the
    // function, so 03 becomes 83 and 10 becomes 90, followed by one code: 1 for an unknown
    // function, 2 for a bad address, 3 for a bad count. 0x7E is 126 registers, one over the limit
    // of 125 for a read.
    const TBytesCase cases[] = {
        {"door input 0", "00 01 00 00 00 06 11 03 00 00 00 02", "00 01 00 00 00 07 11 03 04 00 00 00 01"},
        {"last address", "00 02 00 00 00 06 00 03 FF FE 00 01", "00 02 00 00 00 05 00 03 02 00 00"},
        {"past the last address", "00 03 00 00 00 06 01 03 FF FF 00 01", "00 03 00 00 00 03 01 83 02"},
        {"read quantity 0", "00 04 00 00 00 06 01 03 00 00 00 00", "00 04 00 00 00 03 01 83 03"},
        {"read quantity 126", "00 05 00 00 00 06 01 03 00 00 00 7E", "00 05 00 00 00 03 01 83 03"},
        {"write quantity 0", "00 06 00 00 00 07 01 10 00 0A 00 00 00", "00 06 00 00 00 03 01 90 03"},
        {"byte count 3 for 2", "00 07 00 00 00 0A 01 10 00 0A 00 02 03 00 01 00", "00 07 00 00 00 03 01 90 03"},
        {"write past the end", "00 08 00 00 00 0B 01 10 FF FF 00 02 04 00 01 00 02", "00 08 00 00 00 03 01 90 02"},
        {"function 4", "00 09 00 00 00 06 01 04 00 00 00 01", "00 09 00 00 00 03 01 84 01"},
        {"function 0x41", "00 0A 00 00 00 06 01 41 01 02 03 04", "00 0A 00 00 00 03 01 C1 01"},
        {"single write, unit 255", "00 0B 00 00 00 06 FF 06 4E 20 00 01", "00 0B 00 00 00 06 FF 06 4E 20 00 01"},
        {"multiple write", "00 0C 00 00 00 0B 00 10 4E 20 00 02 04 00 01 00 02", "00 0C 00 00 00 06 00 10 4E 20 00 02"},
        {"read after all that", "00 0D 00 00 00 06 11 03 00 01 00 01", "00 0D 00 00 00 05 11 03 02 00 01"},
    };
    // All cases share one connection, so a refused request whose body was not fully consumed would
    // spoil the answer to the next one.
    TRawClient client(manager.Port());
    ASSERT_TRUE(client.Connected());
    for (const TBytesCase& c : cases)
        EXPECT_EQ(Spaced(client.Exchange(Hex(c.request))), Spaced(Hex(c.answer))) << c.what;
}

TEST_F(ModBusServer, UnreadableRequestClosesOnlyItsConnection)
{
    // This connection has had an answer before the bad requests arrive, so it is known to be
    // established and must outlast them.
    TRawClient other(manager.Port());
    ASSERT_FALSE(other.Exchange(Hex("00 01 00 00 00 06 01 03 00 00 00 01")).isEmpty());
    const char* unreadable[] = {
        // 124 registers, 248 bytes: longer than any request can be.
        nullptr,
        // The header says less than the function needs.
        "00 02 00 00 00 02 01 03 00 00 00 01",
    };
    // The null entry in the list stands for this request: 0x7C is 124 registers and 0xF8 is 248
    // data bytes.
    QByteArray tooLong = Hex("00 01 00 00 01 00 01 10 00 00 00 7C F8") + QByteArray(248, '\0');
    for (const char* request : unreadable) {
        // A new connection for each request, since the server is expected to close it.
        TRawClient client(manager.Port());
        ASSERT_TRUE(client.Send(request ? Hex(request) : tooLong));
        EXPECT_TRUE(client.ClosedByServer()) << (request ? request : "124 registers");
    }
    EXPECT_EQ(Spaced(other.Exchange(Hex("00 03 00 00 00 06 01 03 00 01 00 01"))),
              Spaced(Hex("00 03 00 00 00 05 01 03 02 00 01")));
}

TEST_F(ModBusServer, WritesDuringAnEngineEventAreRefusedReadsAnswered)
{
    model->engineBusy = true;
    TRawClient client(manager.Port());
    // Exception code 6 is "server busy". Both write functions must give it: 06 comes back as 86,
    // and 10 as 90.
    EXPECT_EQ(Spaced(client.Exchange(Hex("00 01 00 00 00 06 01 06 00 0A 00 01"))),
              Spaced(Hex("00 01 00 00 00 03 01 86 06")));
    EXPECT_EQ(Spaced(client.Exchange(Hex("00 02 00 00 00 09 01 10 00 0A 00 01 02 00 01"))),
              Spaced(Hex("00 02 00 00 00 03 01 90 06")));
    EXPECT_EQ(Spaced(client.Exchange(Hex("00 03 00 00 00 06 01 03 00 01 00 01"))),
              Spaced(Hex("00 03 00 00 00 05 01 03 02 00 01")));
    // A refused write must leave nothing behind that a later tick would apply.
    EXPECT_EQ(manager.QueuedWrites(), 0u);
    EXPECT_FALSE(manager.Busy.load());
}

TEST_F(ModBusServer, WriteOverTheWireReachesTheModelAtTheTick)
{
    TRawClient client(manager.Port());
    EXPECT_EQ(Spaced(client.Exchange(Hex("00 01 00 00 00 06 01 06 00 0A 00 01"))),
              Spaced(Hex("00 01 00 00 00 06 01 06 00 0A 00 01")));
    // The client already has its confirmation here, yet the model is untouched: the write waits
    // for the tick.
    EXPECT_TRUE(model->calls.isEmpty());
    manager.Process();
    EXPECT_EQ(model->calls, QStringList{"loop 0 on"});
    // Exactly one log entry names the client, the register, the count and the value.
    EXPECT_EQ(log.EarlyLog().filter(QStringLiteral("запись от 127.0.0.1: регистр 10, регистров 1, значения 1")).size(), 1);
}

// Each write reserves the lines its commands will queue; one that does not
// fit in the share is refused whole with "server busy" and applies nothing.
TEST_F(ModBusServer, AWriteWhoseCommandsPassTheSendQueueShareIsRefusedWholeAsBusy)
{
    TRemoteSendShare share(5);
    model->share = &share;
    // Six devices exist, so both three-device writes name real objects and only the share can
    // refuse one.
    for (int address = 1; address <= 6; ++address)
        model->devices[{0, address}] = {};
    TRawClient client(manager.Port());
    // "reset" (3) to loop 1's devices 1 to 3: three lines.
    const QByteArray resets = Hex("00 01 00 00 00 0D 01 10 03 E9 00 03 06 00 03 00 03 00 03");
    EXPECT_EQ(Spaced(client.Exchange(resets)), Spaced(Hex("00 01 00 00 00 06 01 10 03 E9 00 03")));
    EXPECT_EQ(share.Held(), 3);
    // Devices 4 to 6 too: six lines held would pass the share of five.
    const QByteArray more = Hex("00 02 00 00 00 0D 01 10 03 EC 00 03 06 00 03 00 03 00 03");
    EXPECT_EQ(Spaced(client.Exchange(more)), Spaced(Hex("00 02 00 00 00 03 01 90 06")));
    // A write that queues no command still goes through.
    EXPECT_EQ(Spaced(client.Exchange(Hex("00 03 00 00 00 06 01 06 03 EC 00 00"))),
              Spaced(Hex("00 03 00 00 00 06 01 06 03 EC 00 00")));
    // Only the second write was refused; the one with value 0 needed no lines and does not count.
    EXPECT_EQ(share.TakeRefused(), 1);

    manager.Process();
    // The first write's commands are here in address order, with no part of the refused one.
    EXPECT_EQ(model->calls, (QStringList{"device 0/1 reset", "device 0/2 reset", "device 0/3 reset"}));
    // The fake queues nothing: what the write reserved goes back once it is applied.
    EXPECT_EQ(share.Held(), 0);
    // The same bytes that were refused are accepted now that nothing is held.
    EXPECT_EQ(Spaced(client.Exchange(more)), Spaced(Hex("00 02 00 00 00 06 01 10 03 EC 00 03")));
}

// One register written by function 6 or 16.
QByteArray WriteOne(int function, int transaction, int reg, std::uint16_t value)
{
    // The two templates differ in length, 12 and 15 bytes, but both have the address at bytes 8
    // and 9 and the value in the last two. That is why the value is indexed from the end. Numbers
    // go high byte first: register 1005 is 03 ED.
    QByteArray r = function == 6 ? Hex("00 00 00 00 00 06 01 06 00 00 00 00")
                                 : Hex("00 00 00 00 00 09 01 10 00 00 00 01 02 00 00");
    r[0] = static_cast<char>(transaction >> 8);
    r[1] = static_cast<char>(transaction);
    r[8] = static_cast<char>(reg >> 8);
    r[9] = static_cast<char>(reg);
    r[r.size() - 2] = static_cast<char>(value >> 8);
    r[r.size() - 1] = static_cast<char>(value);
    return r;
}

// Every area of the write dispatch with every command code it takes, by
// function 6 and 16: whatever a write does runs as its client's, and a write
// that queues lines to the co-processor is refused whole as busy once the
// client's part of the send queue is taken. An area added to the dispatch
// without a sample here fails.
TEST_F(ModBusServer, EveryWriteKindIsTheClientsAndRefusedPastItsPart)
{
    const std::map<QString, std::vector<int>> samples{
        {"PPKP", {1}},
        // Loop 1's register, and the clock's seconds, which set the clock.
        {"SH", {10, 901}},
        // Loop 1, device 5.
        {"AU", {1005}},
        {"Zone", {12003}},
    };
    TRemoteSendShare share;
    model->share = &share;
    model->devices[{0, 5}] = {};
    model->subChannels[{0, 5}] = {1};
    model->zones[QStringLiteral("3")] = 0;
    TRawClient client(manager.Port());
    // The connection's name in the share, from a command it sends.
    ASSERT_EQ(client.Exchange(WriteOne(6, 1, 10, 1)).size(), 12);
    manager.Process();
    ASSERT_EQ(model->origins.size(), 1);
    // The test later takes this client's part of the queue itself, and that works only under the
    // very name the server charges.
    const QString name = model->origins.takeFirst();
    ASSERT_TRUE(name.startsWith(QStringLiteral("Modbus 127.0.0.1#"))) << name.toStdString();
    model->calls.clear();
    int transaction = 2;
    for (const TModBusWriteApplier::TArea& area : TModBusWriteApplier::kAreas) {
        const auto sample = samples.find(QLatin1String(area.name));
        ASSERT_NE(sample, samples.end()) << area.name << ": no write of this area in the test";
        std::vector<std::uint16_t> values;
        // Code 0 is included as the write that commands nothing, and the area's highest code is
        // included too.
        for (int code = 0; code <= area.commands; ++code) {
            values.push_back(static_cast<std::uint16_t>(code));
            // A device register carries sub-channel commands in its type bits.
            if (QLatin1String(area.name) == QLatin1String("AU"))
                values.push_back(static_cast<std::uint16_t>(1 << 7 | code));
        }
        for (const int reg : sample->second) {
            for (const std::uint16_t value : values) {
                // The server's own count decides what to expect: a write with no lines must pass
                // even when the part is taken. The function numbers registers one above the
                // address on the wire, hence reg + 1.
                const int lines = TModBusWriteApplier::CommandLines(reg + 1, 1, &value);
                for (const int function : {6, 16}) {
                    for (const bool full : {false, true}) {
                        SCOPED_TRACE(QStringLiteral("%1 register %2 value %3 function %4%5")
                                         .arg(QLatin1String(area.name))
                                         .arg(reg)
                                         .arg(value)
                                         .arg(function)
                                         .arg(full ? QStringLiteral(", part taken") : QString())
                                         .toStdString());
                        if (full) {
                            // Takes the client's whole part, so a write that needs even one line
                            // no longer fits.
                            ASSERT_TRUE(share.Reserve(name, share.Share()));
                        }
                        const QByteArray answer = client.Exchange(WriteOne(function, ++transaction, reg, value));
                        ASSERT_GE(answer.size(), 9);
                        // A refusal is nine bytes: seven of header, the function and the code.
                        // Accepted writes answer with twelve for both functions, so the size alone
                        // tells them apart.
                        const bool refused = answer.size() == 9;
                        EXPECT_EQ(refused, full && lines > 0) << Spaced(answer);
                        if (refused) {
                            EXPECT_EQ(static_cast<std::uint8_t>(answer[8]), 6);
                        }
                        // Applies the write if it was accepted; after a refusal this tick must
                        // find nothing to do.
                        manager.Process();
                        for (const QString& origin : model->origins)
                            EXPECT_EQ(origin, name) << model->calls.join(u'|').toStdString();
                        // The sample reaches an object: its command is taken unless refused.
                        if (lines > 0) {
                            EXPECT_EQ(model->calls.isEmpty(), refused);
                        } else {
                            EXPECT_TRUE(model->calls.isEmpty()) << model->calls.join(u'|').toStdString();
                        }
                        model->calls.clear();
                        model->origins.clear();
                        // The test gives back what it took itself, so anything still held below
                        // would be a reservation the server failed to return.
                        if (full)
                            share.Release(name, share.Share());
                        EXPECT_EQ(share.Held(), 0);
                    }
                }
            }
        }
    }
}

// Same layout as a single write, with the register count in the last two bytes.
QByteArray ReadRequest(int transaction, int address, int count)
{
    QByteArray r = Hex("00 00 00 00 00 06 01 03 00 00 00 00");
    r[0] = static_cast<char>(transaction >> 8);
    r[1] = static_cast<char>(transaction);
    r[8] = static_cast<char>(address >> 8);
    r[9] = static_cast<char>(address);
    r[10] = static_cast<char>(count >> 8);
    r[11] = static_cast<char>(count);
    return r;
}

TEST_F(ModBusServer, EveryAnswerIsWhollyOneRefresh)
{
    // Each refresh gives every device the same status, so two different values within one answer
    // prove that it was put together from two refreshes.
    constexpr std::uint16_t kPatterns[] = {0x1111, 0x2222};
    model->everyDeviceStatus = kPatterns[0];
    // The cache holds the first pattern before any reader connects.
    manager.RefreshReadCache();
    std::atomic<int> readersLeft{4};
    std::atomic<int> mixed{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 4; ++r) {
        // The reader number is captured by value because the loop goes on changing r. Starts are
        // 1001, 1011, 1021 and 1031, so the last range ends at 1155, still among loop 1's device
        // statuses.
        readers.emplace_back([&, r] {
            TRawClient client(manager.Port());
            for (int i = 0; i < 300; ++i) {
                const QByteArray answer = client.Exchange(ReadRequest(i, 1001 + r * 10, 125));
                // Nine bytes of header, function and byte count, then 125 registers of two bytes:
                // 259 in all.
                if (answer.size() != 9 + 250) {
                    ++failed;
                    break;
                }
                const QByteArray first = answer.mid(9, 2);
                for (int k = 1; k < 125; ++k) {
                    if (answer.mid(9 + 2 * k, 2) != first) {
                        ++mixed;
                        break;
                    }
                }
            }
            // Reached after an early break as well, so the refreshing loop below ends even when a
            // reader fails.
            --readersLeft;
        });
    }
    // Refreshes as fast as it can, alternating the patterns for as long as a reader is active.
    // Only this thread changes the model's status.
    for (int i = 0; readersLeft > 0; ++i) {
        model->everyDeviceStatus = kPatterns[i % 2];
        manager.RefreshReadCache();
    }
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(mixed.load(), 0);
}

TEST_F(ModBusServer, AFullHouseClosesTheConnectionIdleLongestForANewcomer)
{
    std::vector<std::unique_ptr<TRawClient>> clients;
    // Each client is answered before the next one connects, which fixes the order in which they
    // last asked.
    for (int i = 0; i < 32; ++i) {
        clients.push_back(std::make_unique<TRawClient>(manager.Port()));
        ASSERT_FALSE(clients.back()->Exchange(ReadRequest(i, 1, 1)).isEmpty()) << "client " << i;
    }
    // The first to come asked last: the second is now idle longest, then the third.
    ASSERT_FALSE(clients[0]->Exchange(ReadRequest(40, 1, 1)).isEmpty());

    TRawClient thirtyThird(manager.Port());
    EXPECT_EQ(Spaced(thirtyThird.Exchange(ReadRequest(7, 1, 1))), Spaced(Hex("00 07 00 00 00 05 01 03 02 00 01")));
    // The newcomer is served first and the closing checked afterwards. Index 1 goes, not index 0,
    // because client 0 asked again and is no longer the longest idle.
    EXPECT_TRUE(clients[1]->ClosedByServer());
    TRawClient thirtyFourth(manager.Port());
    EXPECT_FALSE(thirtyFourth.Exchange(ReadRequest(8, 1, 1)).isEmpty());
    EXPECT_TRUE(clients[2]->ClosedByServer());

    EXPECT_FALSE(clients[0]->Exchange(ReadRequest(9, 1, 1)).isEmpty());
    for (size_t i = 3; i < clients.size(); ++i)
        EXPECT_FALSE(clients[i]->Exchange(ReadRequest(10, 1, 1)).isEmpty()) << "client " << i;
    // Two came and two were closed, so the count is back at the limit.
    EXPECT_EQ(manager.ConnectionCount(), 32);
    // Logged once for the episode, with whom it closed for whom.
    EXPECT_TRUE(test::WaitUntil([&] { return !log.EarlyLog().filter(QStringLiteral("простаивавшее дольше всех")).isEmpty(); }));
    const QStringList lines = log.EarlyLog().filter(QStringLiteral("простаивавшее дольше всех"));
    // Two connections were closed for newcomers, but a single entry covers them both.
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("все 32 соединений заняты: закрыто соединение 127.0.0.1")));
}

TEST_F(ModBusServer, ShutdownClosesEveryConnection)
{
    TRawClient a(manager.Port());
    TRawClient b(manager.Port());
    // An answer shows that the server has taken the connection up; connecting alone would only
    // show that the system accepted it.
    ASSERT_FALSE(a.Exchange(ReadRequest(1, 1, 1)).isEmpty());
    ASSERT_FALSE(b.Exchange(ReadRequest(1, 1, 1)).isEmpty());
    // TearDown calls Shutdown again after this test, so a second call has to be harmless.
    manager.Shutdown();
    EXPECT_FALSE(manager.Active());
    EXPECT_EQ(manager.ConnectionCount(), 0);
    EXPECT_TRUE(a.ClosedByServer());
    EXPECT_TRUE(b.ClosedByServer());
    // The listening socket must be gone as well, not just the open connections.
    TRawClient late(manager.Port());
    EXPECT_FALSE(late.Connected());
}

}  // namespace
}  // namespace norva
