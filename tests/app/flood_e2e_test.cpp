// The real norva program on the demo installation, the test playing the
// co-processor, while one hostile client floods one of its integration
// ports for about 4 s: Modbus TCP writes, TCP link frames, file requests and
// uploads, a neighbour's burst of UDP requests, large OPC UA values. A fire
// line goes in every 0.5 s meanwhile; each must be an archive row within 1 s,
// the program's memory must stay bounded and the flood's trace in the log
// must be said per episode, not per frame.

#include "archive_reader.h"
#include "demo_run.h"
#include "devices/peer_envelope.h"
#include "devices/tcp_manager.h"
#include "model/model_env.h"
#include "modbus/modbus_write_log.h"
#include "opcua/ua_connection.h"
#include "opcua/ua_raw_client.h"
#include "support/case_name.h"
#include "support/qt_print.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace norva {
namespace flood_e2e {
namespace {

using test::S;

// Wait bounds for an ASan build on a busy machine, not timing figures.
constexpr int kStartBoundMs = 30000;
constexpr int kSettleBoundMs = 15000;
// What the flood must not exceed: the program's behaviour, not a speed figure.
// On a machine busier than its cores it stretches by how much busier
// (test::TBusySampler): a fire queued behind a flood still falls seconds
// behind, far past the stretch of a loaded machine.
constexpr int kFireBoundMs = 1000;
constexpr long kMemoryBoundKiB = 64 * 1024;
// ThreadSanitizer keeps shadow memory for what the program touches, several
// times its size: under it most of the growth is the sanitizer's, not the
// program's. The Release figures are the program's own.
#if defined(__SANITIZE_THREAD__)
constexpr long kSanitizerMemoryFactor = 3;
#else
constexpr long kSanitizerMemoryFactor = 1;
#endif
constexpr int kFires = 8;
constexpr int kFirePeriodMs = 500;
constexpr int kFloodMs = 4000;

// Applied Modbus writes are said one by one up to the write log's rate before
// its stream line, and a flood can straddle two of its windows; beside them a
// few episode lines and the program's own. Rated lines go on at their rate
// while a flood does: a flood longer than kFloodMs has room in proportion.
constexpr int kFloodLinesBound = 2 * TModBusWriteLog::kLinesPerWindow + 20;

constexpr quint16 kTcpLinkPort = 5555;
constexpr quint16 kOpcUaPort = 4840;
constexpr quint16 kPeerPort = 2283;
// A neighbour of the demo installation (its params table) and its name.
const char* const kDemoPeer = "127.0.0.12";
const QString kDemoPeerName = QStringLiteral("ppkp2");
const QString kDemoProject = QStringLiteral("Демо-объект");

// Registers 1400 to 1499: loop 1's block of device registers past the
// devices' 400, written and applied but raising nothing.
constexpr int kFreeRegister = 1400;
constexpr int kFreeRegisters = 100;
constexpr std::uint32_t kUaTextNode = 5567;
constexpr qsizetype kUaTextSize = 40 * 1024;

// What a flood thread shares with the test: the stop, and its counts.
struct TFlood {
    std::atomic<bool> stop{false};
    quint16 modbusPort = 0;
    std::atomic<long long> sent{0};      // requests, frames, datagrams or bytes
    std::atomic<long long> answered{0};  // good answers, or files taken
    std::atomic<long long> refused{0};   // refusals the client saw
    std::atomic<long long> published{0}; // OPC UA Publish answers that carried the value
    std::string trouble;                 // what went wrong on the client's side; read after the join
};

// A TCP client on loopback whose sends give up when the test says stop, so a
// panel that stops reading cannot hold the flood thread.
class TStreamClient {
public:
    explicit TStreamClient(quint16 port, int receiveBuffer = 0)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (receiveBuffer > 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        timeval limit{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~TStreamClient() { ::close(fd_); }
    TStreamClient(const TStreamClient&) = delete;
    TStreamClient& operator=(const TStreamClient&) = delete;

    bool Connected() const { return connected_; }
    // All of `bytes`, unless the panel closes or the test stops the flood first.
    bool SendAll(const QByteArray& bytes, const std::atomic<bool>& stop)
    {
        qsizetype at = 0;
        while (at < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.constData() + at, size_t(bytes.size() - at), MSG_NOSIGNAL);
            if (n > 0) {
                at += n;
            } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
                if (stop)
                    return false;
            } else {
                return false;
            }
        }
        return true;
    }

    // Ends the sending side only: the panel reads to the end of what was sent.
    void FinishSending() { ::shutdown(fd_, SHUT_WR); }
    // Whether the panel closed the connection within `boundMs`; what it sends meanwhile is dropped.
    bool WaitClosed(int boundMs)
    {
        timeval limit{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        char buffer[4096];
        for (int waited = 0; waited < boundMs; waited += 100) {
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                return true;
        }
        return false;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// One Modbus TCP request.
QByteArray ModBusRequest(std::uint16_t transaction, const QByteArray& pdu)
{
    QByteArray adu;
    const auto length = std::uint16_t(pdu.size() + 1);
    adu.append(char(transaction >> 8)).append(char(transaction & 0xFF)).append(2, '\0');
    adu.append(char(length >> 8)).append(char(length & 0xFF)).append('\1');
    return adu + pdu;
}

QByteArray Be16(int value)
{
    QByteArray bytes;
    bytes.append(char((value >> 8) & 0xFF)).append(char(value & 0xFF));
    return bytes;
}

// Function 16, `count` registers from `first`, each value `value`.
QByteArray WriteMultiple(int first, int count, std::uint16_t value)
{
    QByteArray pdu = QByteArray(1, '\x10') + Be16(first) + Be16(count) + char(count * 2);
    for (int i = 0; i < count; ++i)
        pdu += Be16(value);
    return pdu;
}

// Function 6, one register.
QByteArray WriteSingle(int reg, std::uint16_t value) { return QByteArray(1, '\x06') + Be16(reg) + Be16(value); }

// Batches of requests sent in one go, then their answers read: a client that
// does not wait between its requests.
void FloodModBus(TFlood& flood, const std::function<QByteArray(long long)>& pdu)
{
    constexpr int kBatch = 10;
    ua_wire::TRawSocket client(flood.modbusPort);
    if (!client.Connected()) {
        flood.trouble = "no connection to the Modbus port";
        return;
    }
    std::uint16_t transaction = 0;
    while (!flood.stop) {
        QByteArray batch;
        for (int i = 0; i < kBatch; ++i)
            batch += ModBusRequest(++transaction, pdu(flood.sent + i));
        if (!client.Send(batch)) {
            flood.trouble = "a batch of requests was not taken";
            return;
        }
        flood.sent += kBatch;
        for (int i = 0; i < kBatch; ++i) {
            const QByteArray answer = client.ModBusAnswer();
            if (answer.isEmpty()) {
                flood.trouble = "the panel closed the connection or did not answer";
                return;
            }
            (quint8(answer[7]) & 0x80 ? flood.refused : flood.answered) += 1;
        }
    }
}

// `frame` again and again, `perSend` at a time, on a connection that never reads.
void FloodFrames(TFlood& flood, const QByteArray& frame, int perSend, int receiveBuffer = 0)
{
    const QByteArray burst = frame.repeated(perSend);
    while (!flood.stop) {
        TStreamClient client(kTcpLinkPort, receiveBuffer);
        if (!client.Connected()) {
            flood.trouble = "no connection to the TCP link";
            return;
        }
        while (!flood.stop && client.SendAll(burst, flood.stop))
            flood.sent += perSend;
    }
}

// Uploads, each on its own connection: first one beyond the panel's bound
// for a file, which it refuses at the header, then files of tens of MB.
constexpr std::int64_t kUploadSize = 24LL * 1024 * 1024;
constexpr std::int64_t kTooLargeUpload = 80LL * 1024 * 1024;

void FloodUploads(TFlood& flood)
{
    {
        TStreamClient client(kTcpLinkPort);
        if (client.Connected() &&
            client.SendAll("HDR2;" + QByteArray::number(kTooLargeUpload) + ";C:/flood/too_large.bin", flood.stop))
            ++flood.sent;
        if (!client.WaitClosed(kSettleBoundMs)) {
            flood.trouble = "the panel kept the connection of a file beyond its bound";
            return;
        }
        ++flood.refused;
    }
    const QByteArray piece(1024 * 1024, 'u');
    // The first file goes whole whatever the stop says, however slow the machine:
    // a panel that stops taking it holds the test to its time-out.
    const std::atomic<bool> never{false};
    for (int file = 0; file == 0 || !flood.stop; ++file) {
        const std::atomic<bool>& stop = file == 0 ? never : flood.stop;
        TStreamClient client(kTcpLinkPort);
        if (!client.Connected()) {
            flood.trouble = "no connection to the TCP link";
            return;
        }
        if (!client.SendAll("HDR2;" + QByteArray::number(kUploadSize) + ";C:/flood/up" + QByteArray::number(file) + ".bin",
                            stop))
            return;
        // The sender's pause after a file header, which ends the path.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::int64_t at = 0;
        for (; at < kUploadSize && !stop; at += piece.size()) {
            if (!client.SendAll(piece, stop))
                break;
            flood.sent += piece.size();
        }
        // Closed at once: what the panel has not handled yet is still its to save.
        // The panel mirrors the co-processor's lines to every client; a close
        // with them unread would reset the connection, and the kernel would
        // drop what the panel had not read yet. So the sender ends its side
        // and reads until the panel closes, as a link client does.
        if (at >= kUploadSize) {
            ++flood.answered;
            client.FinishSending();
            client.WaitClosed(kSettleBoundMs);
        }
    }
}

// One-byte uploads of distinct names, each on a connection of its own.
void FloodOneByteUploads(TFlood& flood)
{
    for (int file = 0; !flood.stop; ++file) {
        TStreamClient client(kTcpLinkPort);
        if (!client.Connected()) {
            flood.trouble = "no connection to the TCP link";
            return;
        }
        if (!client.SendAll("HDR2;1;C:/flood/one" + QByteArray::number(file), flood.stop))
            continue;
        // The sender's pause after a file header, which ends the path.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (client.SendAll("x", flood.stop))
            ++flood.sent;
    }
}

// The inodes of the file system that the small-disk row puts under the
// program's directory: far fewer than the uploads' reserve, so every upload is
// refused, and few enough that the uploads of the row would use them all.
constexpr long kSmallDiskInodes = 60;

// Mounts a small file system over `dir` in a mount namespace of this thread's
// own, which the program started from it inherits; empty when it did, else why not.
std::string MountSmallDisk(const QString& dir)
{
    if (::geteuid() != 0)
        return "mounting a file system needs root";
    if (::unshare(CLONE_NEWNS) != 0)
        return std::string("no mount namespace: ") + std::strerror(errno);
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("mounts not made private: ") + std::strerror(errno);
    const QByteArray options = "size=400m,nr_inodes=" + QByteArray::number(kSmallDiskInodes);
    if (::mount("norva-small-disk", QFile::encodeName(dir).constData(), "tmpfs", 0, options.constData()) != 0)
        return std::string("no tmpfs: ") + std::strerror(errno);
    return {};
}

constexpr int kFirstPeerZone = 100;
constexpr int kPeerZones = 40;

// Where the panel listens for its neighbours.
sockaddr_in PanelPeerPort()
{
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(kPeerPort);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return to;
}

// A datagram socket at the demo neighbour's address; -1, with the trouble said, when there is none.
int NeighbourSocket(TFlood& flood)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, kDemoPeer, &from.sin_addr);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
        flood.trouble = std::string("no socket on ") + kDemoPeer;
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

// A neighbour's 1,000 distinct requests at once, then its 40 zone events.
void FloodPeer(TFlood& flood)
{
    const int fd = NeighbourSocket(flood);
    if (fd < 0)
        return;
    const sockaddr_in to = PanelPeerPort();
    auto send = [&](const QString& payload) {
        const QByteArray bytes = WritePeerEnvelope(kDemoProject, QStringLiteral("All"), kDemoPeerName, payload).toUtf8();
        if (::sendto(fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
            bytes.size())
            ++flood.sent;
    };
    for (int i = 0; i < 1000; ++i)
        send(QStringLiteral("request=online;n=%1;").arg(i));
    for (int z = kFirstPeerZone; z < kFirstPeerZone + kPeerZones; ++z)
        send(QStringLiteral("request=zone_event;zonenum=%1;event_id=60;").arg(z));
    ::close(fd);
}

// A Write of the text node, cut into three chunks as a client with small
// buffers sends it.
QByteArray ChunkedTextWrite(std::uint32_t channel, std::uint32_t session, const QByteArray& text, std::uint32_t requestId)
{
    ua_wire::TFields body;
    body.I32(1).Node(kUaTextNode).U32(13).Str({}).Byte(1).Byte(12).Str(text);
    const QByteArray rest = ua_wire::Msg(channel, 673, session, body.b, requestId).mid(24);
    constexpr int kChunks = 3;
    const qsizetype piece = (rest.size() + kChunks - 1) / kChunks;
    QByteArray out;
    for (int i = 0; i < kChunks; ++i) {
        ua_wire::TFields f;
        f.Raw("MSG").Raw(QByteArray(1, i + 1 < kChunks ? 'C' : 'F')).U32(0).U32(channel).U32(11);
        // Sequence numbers after the session's, below the reads' that follow.
        f.U32(5 + std::uint32_t(i)).U32(requestId).Raw(rest.mid(i * piece, piece));
        ua_wire::PatchSize(f.b);
        out += f.b;
    }
    return out;
}

// A subscription of one monitored item, the text node; its id, 0 when refused.
std::uint32_t SubscribeToText(ua_wire::TRawSocket& client, std::uint32_t channel, std::uint32_t session,
                              std::uint32_t* requestId)
{
    ua_wire::TFields subscription;
    subscription.Double(1000).U32(1200).U32(50).U32(0).Byte(1).Byte(0);
    if (!client.Send(ua_wire::Msg(channel, 787, session, subscription.b, ++*requestId)))
        return 0;
    const std::vector<ua_wire::TFrame> created = client.Frames(1);
    if (created.empty() || created[0].typeId != 790 || created[0].body.size() < 4)
        return 0;
    const std::uint32_t id = quint8(created[0].body[0]) | quint8(created[0].body[1]) << 8 |
                             quint8(created[0].body[2]) << 16 | std::uint32_t(quint8(created[0].body[3])) << 24;
    ua_wire::TFields item;
    item.U32(id).U32(2).I32(1).Node(kUaTextNode).U32(13).I32(-1);
    TUA_CodecContext ctx;
    WriteQualifiedName(ctx, item.b, QString(), 0);
    // Reporting, client handle 1, sampled every second, no filter, a queue of 10 discarding the oldest.
    item.U32(2).U32(1).Double(1000).Node(0).Byte(0).U32(10).Byte(1);
    if (!client.Send(ua_wire::Msg(channel, 751, session, item.b, ++*requestId)))
        return 0;
    const std::vector<ua_wire::TFrame> monitored = client.Frames(1);
    const bool good = !monitored.empty() && monitored[0].body.startsWith(QByteArray::fromHex("0100000000000000"));
    return good ? id : 0;
}

// A client with 8 KiB buffers writes a 40 KB text and subscribes to it, then
// reads it back again and again, a Publish always waiting: every answer that
// carries the text comes in several chunks.
void FloodUaValue(TFlood& flood)
{
    ua_wire::TRawSocket client(kOpcUaPort);
    std::uint32_t channel = 0;
    const std::uint32_t session = ua_wire::Session(client, &channel, ua_wire::HelloLimits(8192, 0, 0));
    if (session == 0) {
        flood.trouble = "no OPC UA session";
        return;
    }
    QByteArray text(kUaTextSize, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = char('a' + i % 26);
    std::uint32_t requestId = 10;
    if (!client.Send(ChunkedTextWrite(channel, session, text, requestId))) {
        flood.trouble = "the write was not taken";
        return;
    }
    const std::vector<ua_wire::TFrame> written = client.Frames(1);
    if (written.empty() || written[0].typeId != 676 || !written[0].body.startsWith(QByteArray::fromHex("0100000000000000"))) {
        flood.trouble = "the 40 KB write was not applied";
        return;
    }
    if (SubscribeToText(client, channel, session, &requestId) == 0) {
        flood.trouble = "no subscription to the text";
        return;
    }
    const auto publish = [&] { return client.Send(ua_wire::Msg(channel, 826, session, QByteArray(4, '\0'), ++requestId)); };
    if (!publish()) {
        flood.trouble = "the Publish was not taken";
        return;
    }
    while (!flood.stop) {
        if (!client.Send(ua_wire::Msg(channel, 631, session, ua_wire::ReadOne(kUaTextNode), ++requestId))) {
            flood.trouble = "a read was not taken";
            return;
        }
        ++flood.sent;
        // A Publish answer may come before the read's, or with it in one piece.
        for (bool readAnswered = false; !readAnswered;) {
            const std::vector<ua_wire::TFrame> got = client.Frames(1);
            if (got.empty()) {
                flood.trouble = "a read was not answered";
                return;
            }
            for (const ua_wire::TFrame& f : got) {
                const bool whole = f.letters.size() > 1 && f.body.contains(text);
                if (f.typeId == 829) {
                    // A keep-alive or the value; the next Publish waits at once.
                    flood.published += whole ? 1 : 0;
                    if (!publish()) {
                        flood.trouble = "a Publish was not taken";
                        return;
                    }
                    continue;
                }
                readAnswered = true;
                (f.typeId == 634 && whole ? flood.answered : flood.refused) += 1;
            }
        }
    }
}

// ---- OPC UA sessions that subscribe many items, never Publish and change
// the values themselves with Write.

constexpr int kUaSessions = 10;
constexpr int kUaSubscriptions = 10;
constexpr int kUaItemsPerSubscription = 1000;
constexpr int kUaItemsPerRequest = 10;
constexpr std::uint32_t kUaIntegerNode = 5566;

// A CreateMonitoredItems of the integer node: reporting, sampled each second,
// a queue of 1,000 discarding the oldest.
QByteArray UaItemsBody(std::uint32_t subscription, std::uint32_t firstHandle)
{
    ua_wire::TFields f;
    f.U32(subscription).U32(2).I32(kUaItemsPerRequest);
    TUA_CodecContext ctx;
    for (int i = 0; i < kUaItemsPerRequest; ++i) {
        f.Node(kUaIntegerNode).U32(13).I32(-1);
        WriteQualifiedName(ctx, f.b, QString(), 0);
        f.U32(2).U32(firstHandle + std::uint32_t(i)).Double(1000).Node(0).Byte(0).U32(1000).Byte(1);
    }
    return f.b;
}

// The good and the refused results of a CreateMonitoredItems answer.
void CountItemResults(const ua_wire::TFrame& f, TFlood& flood)
{
    if (f.typeId != 754 || f.body.size() < 4) {
        ++flood.refused;
        return;
    }
    TUA_CodecContext ctx;
    qint64 pos = 0;
    const auto n = std::int32_t(ReadInteger(ctx, f.body, pos, 4).value);
    for (std::int32_t i = 0; i < n && !ctx.Failed(); ++i) {
        const auto status = std::uint32_t(ReadUnsigned(ctx, f.body, pos, 4).value);
        (status == 0 ? flood.answered : flood.refused) += 1;
        // id, revised interval, queue size, a null filter result
        pos += 4 + 8 + 4 + 3;
    }
}

// One session: its subscriptions and items, then writes of the node, one
// after the other, until the test stops. What went wrong, or nothing.
std::string UaSubscriber(TFlood& flood)
{
    ua_wire::TRawSocket client(kOpcUaPort);
    std::uint32_t channel = 0;
    const std::uint32_t session = ua_wire::Session(client, &channel);
    if (session == 0)
        return "no OPC UA session";
    std::uint32_t requestId = 10;
    std::int32_t value = 0;
    const auto write = [&]() -> std::string {
        ua_wire::TFields f;
        f.I32(1).Node(kUaIntegerNode).U32(13).Str({}).Byte(1).Byte(6).I32(++value);
        if (!client.Send(ua_wire::Msg(channel, 673, session, f.b, ++requestId)))
            return "a write was not taken";
        if (client.Frames(1).empty())
            return "a write was not answered";
        ++flood.sent;
        return {};
    };
    // A write after each subscription: the values change while the items come.
    for (int k = 0; k < kUaSubscriptions && !flood.stop; ++k) {
        ua_wire::TFields subscription;
        subscription.Double(1000).U32(1200).U32(50).U32(0).Byte(1).Byte(0);
        if (!client.Send(ua_wire::Msg(channel, 787, session, subscription.b, ++requestId)))
            return "a subscription was not taken";
        const std::vector<ua_wire::TFrame> created = client.Frames(1);
        if (created.empty() || created[0].typeId != 790 || created[0].body.size() < 4)
            return "no subscription";
        const QByteArray& b = created[0].body;
        const std::uint32_t id = quint8(b[0]) | quint8(b[1]) << 8 | quint8(b[2]) << 16 | std::uint32_t(quint8(b[3])) << 24;
        QByteArray requests;
        const int count = kUaItemsPerSubscription / kUaItemsPerRequest;
        for (int i = 0; i < count; ++i)
            requests += ua_wire::Msg(channel, 751, session, UaItemsBody(id, std::uint32_t(i * kUaItemsPerRequest)), ++requestId);
        if (!client.Send(requests))
            return "the items were not taken";
        for (int got = 0; got < count;) {
            const std::vector<ua_wire::TFrame> answers = client.Frames(1);
            if (answers.empty())
                return "the items were not answered";
            for (const ua_wire::TFrame& f : answers)
                CountItemResults(f, flood);
            got += int(answers.size());
        }
        if (std::string trouble = write(); !trouble.empty())
            return trouble;
    }
    while (!flood.stop) {
        if (std::string trouble = write(); !trouble.empty())
            return trouble;
    }
    return {};
}

void FloodUaSubscriptions(TFlood& flood)
{
    std::vector<std::string> troubles(kUaSessions);
    std::vector<std::thread> sessions;
    for (int i = 0; i < kUaSessions; ++i)
        sessions.emplace_back([&flood, &troubles, i] { troubles[size_t(i)] = UaSubscriber(flood); });
    for (std::thread& t : sessions)
        t.join();
    for (const std::string& t : troubles) {
        if (!t.empty())
            flood.trouble = t;
    }
}

// The demo's fire line as the archive keeps it.
const QString kFireRowPattern = QStringLiteral("Пожар: адрес 1, контроллер 1, канал 0.%");

// What the test reads of a run for a case's own checks.
struct TRunView {
    test::TNorvaRun& run;
    QString appDir;
    const QByteArray& fromPanel;  // what the program wrote to the port, as of the last look
    qint64 boundMs;               // kFireBoundMs as stretched for how busy the machine was
};

struct TFloodCase {
    const char* name;
    const char* unit;  // what `sent` counts
    std::function<void(TFlood&)> flood;
    bool needsOpcUa = false;
    // Checks of the case's own, once the flood has ended.
    std::function<void(TRunView&, const TFlood&)> check = {};
    // A folder put first on the program's PATH, for stand-ins of the commands it runs.
    std::function<QString()> pathFirst = {};
    // The program's directory on a file system with few inodes.
    bool smallDisk = false;
    // The program's second in ms (NORVA_TEST_TICK_MS), shortened so that a
    // start delay ends within the flood; 0 keeps the real one.
    int tickMs = 0;
    // The stand-in co-processor reads the port at this many bits a second
    // (10 a byte); 0: as fast as the panel writes.
    int portBaud = 0;
};

int CountLines(const QString& log, const QString& part) { return int(log.split(u'\n').filter(part).size()); }

// Clock writes: one client sets the clock (registers 901 to 906) again and
// again while another switches loop 1 off. The program finds a stand-in
// "sudo" first on its PATH: it records each command and sleeps 0.7 s for
// "hwclock", as a board's clock chip can, and never runs the real one.
namespace clock_flood {

constexpr int kClockRegister = 901;
// The fault was a control write kept 124 s behind a client's clock writes; a
// lone write shows at the next one-second tick, about a second in this build.
// The bound stays far above that on a busy machine; the figures tool holds a
// Release program to 2 s.
constexpr qint64 kControlVisibleBoundMs = 10000;
constexpr int kLoopOneStatus = 10;
constexpr std::uint16_t kLoopOff = 2;
constexpr std::uint16_t kLoopOffBit = 0x0200;

// The stand-in's folder and the file it records to; made once.
const QTemporaryDir& StandInDir()
{
    static const QTemporaryDir dir;
    return dir;
}
QString CallsFile() { return StandInDir().filePath(QStringLiteral("sudo_calls")); }

QString MakeStandInSudo()
{
    QFile::remove(CallsFile());
    const QString path = StandInDir().filePath(QStringLiteral("sudo"));
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return {};
    script.write(QStringLiteral("#!/bin/sh\n"
                                "# Records the command and never runs it.\n"
                                "echo \"$*\" >> '%1'\n"
                                "if [ \"$1\" = hwclock ]; then sleep 0.7; fi\n"
                                "exit 0\n")
                     .arg(CallsFile())
                     .toUtf8());
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return StandInDir().path();
}

QStringList RecordedCalls()
{
    QFile file(CallsFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Seconds, minutes, hours, day, month, year: a time that moves with `k`.
QByteArray ClockWrite(long long k)
{
    QByteArray pdu = QByteArray(1, '\x10') + Be16(kClockRegister) + Be16(6) + char(12);
    for (const int value : {int(k % 60), 20, 10, 18, 12, 2026})
        pdu += Be16(value);
    return pdu;
}

// How long the other client's switch took to show in its loop's register; -1: never.
std::atomic<qint64> controlVisibleMs{-1};

// Once the clock writes are under way: loop 1 off, then its register read
// until it shows the switch or the bound passes.
void SwitchLoopOneOff(TFlood& flood)
{
    while (!flood.stop && flood.answered + flood.refused < 20)
        std::this_thread::yield();
    ua_wire::TRawSocket client(flood.modbusPort);
    if (!client.Connected())
        return;
    QElapsedTimer clock;
    clock.start();
    std::uint16_t transaction = 0;
    // A write that meets the engine at work is refused with an exception, as
    // a SCADA client knows: it tries again.
    for (;;) {
        if (!client.Send(ModBusRequest(++transaction, WriteSingle(kLoopOneStatus, kLoopOff))))
            return;
        const QByteArray answer = client.ModBusAnswer();
        if (answer.size() < 8)
            return;
        if ((quint8(answer[7]) & 0x80) == 0)
            break;
        if (clock.elapsed() > kControlVisibleBoundMs)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Read on past the flood's end: a slow machine may still be on its way.
    while (clock.elapsed() <= kControlVisibleBoundMs) {
        if (!client.Send(ModBusRequest(++transaction, QByteArray(1, '\x03') + Be16(kLoopOneStatus) + Be16(1))))
            return;
        const QByteArray answer = client.ModBusAnswer();
        if (answer.size() >= 11 && ((quint8(answer[9]) << 8 | quint8(answer[10])) & kLoopOffBit)) {
            controlVisibleMs = clock.elapsed();
            return;
        }
    }
}

void Flood(TFlood& flood)
{
    controlVisibleMs = -1;
    std::thread other([&] { SwitchLoopOneOff(flood); });
    FloodModBus(flood, ClockWrite);
    other.join();
}

void Check(TRunView& v, const TFlood& f)
{
    EXPECT_GE(controlVisibleMs.load(), 0) << "loop 1 never showed the other client's switch";
    EXPECT_LE(controlVisibleMs.load(), kControlVisibleBoundMs);
    // The sets reached the stand-in, one after another, never one per request.
    const QStringList calls = RecordedCalls();
    const auto sets = calls.filter(QStringLiteral("hwclock --utc --systohc")).size();
    EXPECT_GE(sets, 1) << S(calls.join(u'\n')) << S(v.run.Log().right(3000));
    EXPECT_LT(sets, f.answered.load());
    std::printf("[ measured ] clock writes: loop 1's switch visible after %lld ms; clock sets run %lld of %lld taken\n",
                static_cast<long long>(controlVisibleMs.load()), static_cast<long long>(sets),
                static_cast<long long>(f.answered.load()));
}

}  // namespace clock_flood

// --- A neighbour's stream of zone events, each of a zone number of its own,
// with a real zone event every 2 s among them. Every event is an archive row,
// and the archive keeps its last 1,025: the stream stops short of them, so
// that the fires' rows and the real ones stay to be counted.
constexpr int kZoneStreamPerSecond = 150;
constexpr int kZoneStreamMost = 750;
constexpr int kRealZoneEveryMs = 2000;
constexpr int kFirstStreamZone = 1000;  // the real ones count from 1
std::atomic<int> gRealZoneEventsSent{0};

void FloodZoneStream(TFlood& flood)
{
    gRealZoneEventsSent = 0;
    const int fd = NeighbourSocket(flood);
    if (fd < 0)
        return;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    const sockaddr_in to = PanelPeerPort();
    const auto send = [&](int zone) {
        const QByteArray bytes =
            WritePeerEnvelope(kDemoProject, QStringLiteral("All"), kDemoPeerName,
                              QStringLiteral("request=zone_event;zonenum=%1;event_id=60;").arg(zone))
                .toUtf8();
        return ::sendto(fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               bytes.size();
    };
    // Steps of 10 ms, each sending its share of the rate at once: the pace
    // of the stream, not a wait for the panel.
    constexpr int kStepMs = 10;
    const auto start = std::chrono::steady_clock::now();
    long long stream = 0;
    for (int step = 0; !flood.stop; ++step) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(step * kStepMs));
        // The rate's share of the steps so far, less what went already.
        const long long due = std::min<long long>(kZoneStreamMost, (step + 1LL) * kZoneStreamPerSecond * kStepMs / 1000);
        while (stream < due) {
            if (send(kFirstStreamZone + int(stream++)))
                ++flood.sent;
        }
        if (step % (kRealZoneEveryMs / kStepMs) == 1000 / kStepMs && send(gRealZoneEventsSent + 1))
            ++gRealZoneEventsSent;
    }
}

// Every real zone event of the stream is an archive row.
void CheckRealZoneEvents(TRunView& v, const TFlood&)
{
    const int real = gRealZoneEventsSent;
    EXPECT_GE(real, 1);
    const auto missing = [&] {
        QStringList out;
        for (int zone = 1; zone <= real; ++zone) {
            const QString text = QStringLiteral("Пожар в зоне %1 (ППКП %2)").arg(zone).arg(kDemoPeerName);
            if (test::ArchiveColumn(v.appDir, QStringLiteral("SELECT COUNT(*) FROM event_msg WHERE event_text = ?"), {text})
                    .value(0)
                    .toInt() == 0)
                out << text;
        }
        return out;
    };
    EXPECT_TRUE(v.run.WaitUntil([&] { return missing().isEmpty(); }, kSettleBoundMs)) << S(missing());
}
// --- Modbus device resets while zone 1 counts down ---
// The body's fire lines (ИП-1, zone 1) set zone 1's start delay off from the
// second one on; with a second of 100 ms its 30 counts end within the flood,
// while one client writes "reset" (3) to loop 2's device registers (zone 2).
constexpr int kResetTickMs = 100;
constexpr int kResetRegister = 2000;  // registers 2001 to 2100 as reported
constexpr int kResetRegisters = 100;
const QByteArray kZoneOutputOn = QByteArrayLiteral("e100080203008C01\r");
const QString kZoneExpired = QStringLiteral("Зона 1: задержка пуска истекла, пуск");

void FloodResets(TFlood& f)
{
    FloodModBus(f, [](long long) { return WriteMultiple(kResetRegister, kResetRegisters, 3); });
}

// The extinguishing start is the alarm logic's own line: it reaches the port
// however many resets the client queued ahead of it.
void CheckStartReachesThePort(TRunView& v, const TFlood&)
{
    ASSERT_TRUE(v.run.WaitUntil([&] { return v.run.Log().contains(kZoneExpired); }, kSettleBoundMs))
        << S(v.run.Log().right(3000));
    EXPECT_TRUE(v.run.WaitUntil([&] { return v.fromPanel.contains(kZoneOutputOn); }, kSettleBoundMs))
        << "the extinguishing start never reached the port";
    EXPECT_EQ(v.fromPanel.count(kZoneOutputOn), 1);
    // A full share is one episode, not a line per refusal.
    EXPECT_LE(CountLines(v.run.Log(), QStringLiteral("занята командами удалённых клиентов")), 1);
}

// Datagrams of a neighbour at `perSecond`, each distinct so that none is taken
// for a repeat, in steps of 10 ms.
void FloodPeerAtRate(TFlood& flood, int perSecond, const std::function<QString(long long)>& payload)
{
    const int fd = NeighbourSocket(flood);
    if (fd < 0)
        return;
    const auto closeSocket = qScopeGuard([fd] { ::close(fd); });
    const sockaddr_in to = PanelPeerPort();
    constexpr int kStepMs = 10;
    const auto start = std::chrono::steady_clock::now();
    long long sent = 0;
    for (int step = 0; !flood.stop; ++step) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(step * kStepMs));
        const long long due = (step + 1LL) * perSecond * kStepMs / 1000;
        while (sent < due) {
            const QByteArray bytes =
                WritePeerEnvelope(kDemoProject, QStringLiteral("All"), kDemoPeerName, payload(sent++)).toUtf8();
            if (::sendto(fd, bytes.constData(), size_t(bytes.size()), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
                bytes.size())
                ++flood.sent;
        }
    }
}

QString PeerZoneReset(long long n) { return QStringLiteral("request=zone_reset;zonenum=2;n=%1;").arg(n); }
// Loop 1's device 1, its "online" value: one request line to the co-processor each.
QString PeerGetData(long long n) { return QStringLiteral("request=getData;shNum=1;adr=1;reg=1;n=%1;").arg(n); }

constexpr int kZoneTwoRegister = 12002;
constexpr int kMissingZoneRegister = 12099;
constexpr std::uint16_t kReset = 3;

// One request on its own connection and its answer: true when taken.
bool ModBusTaken(ua_wire::TRawSocket& client, std::uint16_t transaction, const QByteArray& pdu)
{
    if (!client.Send(ModBusRequest(transaction, pdu)))
        return false;
    const QByteArray answer = client.ModBusAnswer();
    return answer.size() >= 8 && (quint8(answer[7]) & 0x80) == 0;
}

// --- A client's "off" for zone 1's extinguishing output, accepted about a
// second before the delay ends while another client floods resets.
constexpr int kModuleRegister = 1004;                  // loop 1, address 4
constexpr std::uint16_t kModuleOff = (140 << 7) | 2;  // sub-channel 140, "off"
constexpr int kOffAfterMs = 2500;                     // the delay ends about 3.5 s in
const QByteArray kModulePrefix = QByteArrayLiteral("e100080203008C");
std::atomic<bool> gOffTaken{false};

// Clients each writing one-register resets of loop 2's devices 1 to 3 (zone 2)
// back to back, each reset a line to the co-processor, until the flood stops.
std::vector<std::thread> OneRegisterResetFlooders(TFlood& flood, int flooders)
{
    std::vector<std::thread> threads;
    for (int n = 0; n < flooders; ++n) {
        threads.emplace_back([&flood, n] {
            ua_wire::TRawSocket client(flood.modbusPort);
            for (std::uint16_t t = 1; client.Connected() && !flood.stop; ++t) {
                ++flood.sent;
                (ModBusTaken(client, t, WriteSingle(kResetRegister + 1 + n % 3, kReset)) ? flood.answered : flood.refused) += 1;
            }
        });
    }
    return threads;
}

void FloodResetsThenOff(TFlood& flood)
{
    gOffTaken = false;
    std::vector<std::thread> threads = OneRegisterResetFlooders(flood, 4);
    std::this_thread::sleep_for(std::chrono::milliseconds(kOffAfterMs));
    ua_wire::TRawSocket client(flood.modbusPort);
    for (std::uint16_t t = 1; client.Connected() && !flood.stop && !gOffTaken; ++t) {
        gOffTaken = ModBusTaken(client, t, WriteSingle(kModuleRegister, kModuleOff));
        if (!gOffTaken)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread& thread : threads)
        thread.join();
}

// The newer command holds: the start after the client's "off" is the last
// line for the output, whatever waited ahead of it.
void CheckStartIsTheLastLineForTheOutput(TRunView& v, const TFlood& f)
{
    CheckStartReachesThePort(v, f);
    EXPECT_TRUE(gOffTaken.load()) << "the client's \"off\" was never taken";
    const auto lastLine = [&] { return v.fromPanel.mid(v.fromPanel.lastIndexOf(kModulePrefix), kZoneOutputOn.size()); };
    // An "off" still waiting behind the resets would leave later: it is given
    // the time the resets' backlog takes.
    v.run.WaitUntil([&] { return lastLine() != kZoneOutputOn; }, kSettleBoundMs);
    EXPECT_EQ(lastLine(), kZoneOutputOn) << "the client's older \"off\" left after the start";
}

// --- Clients flooding one-register resets while one more resets zone 2.
std::atomic<qint64> gLongestRefusalMs{0};
std::atomic<int> gZoneResetsTaken{0};

void FloodOneRegisterResetsBesideAZoneReset(TFlood& flood, int flooders)
{
    gLongestRefusalMs = 0;
    gZoneResetsTaken = 0;
    std::vector<std::thread> threads = OneRegisterResetFlooders(flood, flooders);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // their backlog first
    // Each zone reset from a client of its own.
    auto client = std::make_unique<ua_wire::TRawSocket>(flood.modbusPort);
    QElapsedTimer refused;
    for (std::uint16_t t = 1; client->Connected() && !flood.stop; ++t) {
        if (ModBusTaken(*client, t, WriteSingle(kZoneTwoRegister, kReset))) {
            ++gZoneResetsTaken;
            refused.invalidate();
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            client = std::make_unique<ua_wire::TRawSocket>(flood.modbusPort);
            continue;
        }
        if (!refused.isValid())
            refused.start();
        gLongestRefusalMs = std::max(gLongestRefusalMs.load(), refused.elapsed());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (std::thread& thread : threads)
        thread.join();
}

void CheckZoneResetsTaken(TRunView& v, const TFlood&)
{
    EXPECT_GE(gZoneResetsTaken.load(), 2);
    EXPECT_LE(gLongestRefusalMs.load(), v.boundMs) << "another client's backlog shut the zone reset out";
    std::printf("[ measured ] zone resets taken %d, longest refusal %lld ms\n", gZoneResetsTaken.load(),
                static_cast<long long>(gLongestRefusalMs.load()));
}
// --- end of the resets row's helpers ---

const TFloodCase kCases[] = {
    {"ModBusWritesOfAHundredRegisters", "requests",
     [](TFlood& f) { FloodModBus(f, [](long long) { return WriteMultiple(kFreeRegister, kFreeRegisters, 0); }); }},
    {"ModBusOneRegisterWritesFunction6", "requests",
     [](TFlood& f) {
         FloodModBus(f, [](long long k) { return WriteSingle(kFreeRegister + int(k % kFreeRegisters), 0); });
     }},
    {"ModBusOneRegisterWritesFunction16", "requests",
     [](TFlood& f) {
         FloodModBus(f, [](long long k) { return WriteMultiple(kFreeRegister + int(k % kFreeRegisters), 1, 0); });
     }},
    {"TcpLinkTextFramesBackToBack", "frames", [](TFlood& f) { FloodFrames(f, "HDR1;2;hi", 1000); }},
    {"TcpLinkFileRequestsFromAClientThatNeverReads", "requests",
     [](TFlood& f) { FloodFrames(f, "HDR6;5;data1", 100, 4096); }},
    {"TcpLinkUploadsOfTensOfMegabytes", "bytes", FloodUploads, false,
     [](TRunView& v, const TFlood&) {
         EXPECT_EQ(CountLines(v.run.Log(), QStringLiteral("объявлено %1 байт, допускается не более").arg(kTooLargeUpload)), 1)
             << S(v.run.Log());
         const QString first = QStringLiteral(">> received File (%1) :  \"%2rworkingConf/up0.bin\"").arg(kUploadSize).arg(v.appDir);
         v.run.WaitUntil([&] { return v.run.Log().contains(first); }, kSettleBoundMs);
         EXPECT_TRUE(v.run.Log().contains(first)) << S(v.run.Log());
         EXPECT_EQ(QFileInfo(v.appDir + QStringLiteral("rworkingConf/up0.bin")).size(), kUploadSize);
         // A file sent whole is saved, even when the sender closed at once.
         EXPECT_FALSE(v.run.Log().contains(QStringLiteral("up0.bin прерван"))) << S(v.run.Log());
         EXPECT_FALSE(QFile::exists(v.appDir + QStringLiteral("rworkingConf/too_large.bin")));
     }},
    {"PeerRequestsThenZoneEvents", "datagrams", FloodPeer, false,
     [](TRunView& v, const TFlood& f) {
         EXPECT_EQ(f.sent.load(), 1000 + kPeerZones);
         const auto archived = [&] {
             return test::ArchiveColumn(v.appDir,
                                        QStringLiteral("SELECT COUNT(*) FROM event_msg WHERE event_text LIKE ?"),
                                        {QStringLiteral("Пожар в зоне 1__ (ППКП %1)").arg(kDemoPeerName)})
                 .value(0)
                 .toInt();
         };
         EXPECT_TRUE(v.run.WaitUntil([&] { return archived() >= kPeerZones; }, kSettleBoundMs)) << archived();
         for (int z = kFirstPeerZone; z < kFirstPeerZone + kPeerZones; ++z)
             EXPECT_TRUE(v.run.Log().contains(QStringLiteral("ПОЖАР СОСЕД зона %1").arg(z))) << z;
         EXPECT_FALSE(v.run.Log().contains(QStringLiteral("буфер приёма переполнен"))) << S(v.run.Log());
     }},
    {"TcpLinkOneByteUploadsOnADiskWithFewInodes", "uploads", FloodOneByteUploads, false,
     [](TRunView& v, const TFlood&) {
         EXPECT_TRUE(v.run.Log().contains(QStringLiteral("должно остаться не меньше %1").arg(TTcpOptions::kInodeReserve)))
             << S(v.run.Log());
         EXPECT_EQ(S(QDir(v.appDir + QStringLiteral("rworkingConf")).entryList(QDir::Files | QDir::Hidden)), "");
     },
     {}, true},
    {"OpcUaFortyKilobyteValueReadAndPublishedInChunks", "reads", FloodUaValue, true,
     [](TRunView&, const TFlood& f) {
         EXPECT_GE(f.answered.load(), 1);
         EXPECT_EQ(f.refused.load(), 0);
         EXPECT_GE(f.published.load(), 1);
     }},
    {"OpcUaSessionsWithManyItemsWritingThemselvesWithoutPublish", "writes", FloodUaSubscriptions, true,
     [](TRunView&, const TFlood& f) {
         // `answered` counts the items made, `refused` those past the session's bound.
         EXPECT_GE(f.answered.load(), 1);
         EXPECT_LE(f.answered.load(), kUaSessions * TUaHoldLimits{}.ItemsPerSession);
     }},
    {"ModBusClockWritesWithASlowHardwareClock", "requests", clock_flood::Flood, false, clock_flood::Check,
     clock_flood::MakeStandInSudo},
    {"PeerStreamOfDistinctZoneEventsWithARealOneEvery2s", "datagrams", FloodZoneStream, false, CheckRealZoneEvents},
    {"ModBusDeviceResetsWhileZoneOneCountsDown", "requests", FloodResets, false, CheckStartReachesThePort,
     {}, false, kResetTickMs},
    {"PeerZoneResetsAt50PerSecondWhileZoneOneCountsDown", "datagrams",
     [](TFlood& f) { FloodPeerAtRate(f, 50, PeerZoneReset); }, false, CheckStartReachesThePort, {}, false, kResetTickMs},
    {"PeerZoneResetsAt2000PerSecondWhileZoneOneCountsDown", "datagrams",
     [](TFlood& f) { FloodPeerAtRate(f, 2000, PeerZoneReset); }, false, CheckStartReachesThePort, {}, false,
     kResetTickMs},
    {"PeerGetDataAt150PerSecondWhileZoneOneCountsDown", "datagrams",
     [](TFlood& f) { FloodPeerAtRate(f, 150, PeerGetData); }, false, CheckStartReachesThePort, {}, false, kResetTickMs},
    {"ModBusResetsOfAMissingZoneWithThePortReadAt115200Baud", "requests",
     [](TFlood& f) { FloodModBus(f, [](long long) { return WriteSingle(kMissingZoneRegister, kReset); }); }, false,
     CheckStartReachesThePort, {}, false, kResetTickMs, 115200},
    {"AClientsOffBeforeTheExpiryThenTheStartHolds", "requests", FloodResetsThenOff, false,
     CheckStartIsTheLastLineForTheOutput, {}, false, kResetTickMs},
    {"AZoneResetBesideFourClientsFloodingOneRegisterResets", "requests",
     [](TFlood& f) { FloodOneRegisterResetsBesideAZoneReset(f, 4); }, false, CheckZoneResetsTaken},
    {"AZoneResetBeside31ClientsFloodingOneRegisterResets", "requests",
     [](TFlood& f) { FloodOneRegisterResetsBesideAZoneReset(f, 31); }, false, CheckZoneResetsTaken},
};

class FloodE2eTest : public test::TDemoRunTest, public ::testing::WithParamInterface<TFloodCase> {
protected:
    void TearDown() override
    {
        if (run_.ProcessId() > 0) {
            EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log().right(3000));
        }
    }

    int FireRows() const
    {
        return test::ArchiveColumn(root_.AppDir(), QStringLiteral("SELECT COUNT(*) FROM event_msg WHERE event_text LIKE ?"),
                                   {kFireRowPattern})
            .value(0)
            .toInt();
    }
};

// Lines a fire or a neighbour's zone event leaves, and zone 1's countdown the
// fires set off: the alarm path's own, not the flood's.
bool AlarmLine(const QString& line)
{
    return line.contains(QStringLiteral("Пожар"), Qt::CaseInsensitive) || line.contains(QStringLiteral("ИП-1")) ||
           line.contains(QStringLiteral("Зона 1: "));
}

// The OPC UA manager's message trace, on from its start: each message in print
// and in hex with its codec fields (some without a name), what of a dump is
// left out and the count of messages left out. It has a lines-per-second
// budget of its own.
bool OpcUaTraceLine(const QString& line)
{
    static const QRegularExpression trace(QStringLiteral(
        R"(^(\{\*\*\* client |\[\d+\](->|<-)|([0-9A-F]{2} +)*[0-9A-F]{2}$|\S.* = .*\[ |= .*\[ |\.\.\. строк дампа не показано|OPC UA: сообщений не записано в журнал))"));
    return trace.match(line.trimmed()).hasMatch();
}

TEST_P(FloodE2eTest, FiresReachTheArchiveWithinASecond)
{
    const TFloodCase& c = GetParam();
    // A build may leave the OPC UA server out; the other rows still run.
    if (c.needsOpcUa && OpcUaDisabled)
        GTEST_SKIP() << "the program is built with the OPC UA server switched off (NORVA_OPCUA=OFF)";
    // The Modbus port is moved off its fixed one by a test hook, which a
    // build without the hooks does not have.
    if (!test::kProgramHasTestHooks)
        GTEST_SKIP() << test::kNoTestHooks;
    if (c.smallDisk) {
        const std::string why = MountSmallDisk(root_.AppDir());
        if (!why.empty()) {
            // A mount needs root; elsewhere the row cannot be built.
            GTEST_SKIP() << why;
        }
    }
    // Gone with the namespace too; let go now so the folder can be removed.
    const auto unmount = qScopeGuard([&] {
        if (c.smallDisk)
            ::umount2(QFile::encodeName(root_.AppDir()).constData(), MNT_DETACH);
    });
    ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
    ASSERT_TRUE(QDir().mkpath(root_.AppDir() + QStringLiteral("rworkingConf")));
    // What the program writes to the port is read at the row's pace, and when
    // zone 1's delay ends and its start reaches the port is noted at each look.
    QElapsedTimer portClock;
    portClock.start();
    qint64 portBytes = 0;
    qint64 lastLogLook = -1000;
    qsizetype logScanned = 0;
    std::vector<qint64> expiredAtMs;
    std::vector<qint64> onAtMs;
    run_.AlsoCollect([&] {
        const qint64 now = portClock.elapsed();
        const QByteArray got = c.portBaud > 0 ? pty_.ReadUpTo(std::max<qint64>(0, now * c.portBaud / 10000 - portBytes))
                                              : pty_.ReadAvailable();
        portBytes += got.size();
        const qsizetype from = std::max<qsizetype>(0, fromPanel_.size() - kZoneOutputOn.size() + 1);
        fromPanel_ += got;
        for (qsizetype at = fromPanel_.indexOf(kZoneOutputOn, from); at >= 0; at = fromPanel_.indexOf(kZoneOutputOn, at + 1))
            onAtMs.push_back(now);
        if (c.tickMs > 0 && now - lastLogLook >= 20) {
            lastLogLook = now;
            const QString log = run_.Log();
            for (qsizetype at = log.indexOf(kZoneExpired, logScanned); at >= 0; at = log.indexOf(kZoneExpired, at + 1))
                expiredAtMs.push_back(now);
            logScanned = std::max<qsizetype>(logScanned, log.size() - kZoneExpired.size() + 1);
        }
    });
    const auto plainCollect = qScopeGuard([this] { run_.AlsoCollect([this] { fromPanel_ += pty_.ReadAvailable(); }); });
    TFlood flood;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        flood.modbusPort = probe.serverPort();
    }
    {
        // ASan keeps freed memory aside, 256 MB of it by default: the program's
        // resident memory would show the sanitizer's keep, not the program's own.
        const QByteArray asan = qgetenv("ASAN_OPTIONS");
        const bool hadAsan = qEnvironmentVariableIsSet("ASAN_OPTIONS");
        const auto restore = qScopeGuard([&] { hadAsan ? qputenv("ASAN_OPTIONS", asan) : qunsetenv("ASAN_OPTIONS"); });
        qputenv("ASAN_OPTIONS", asan + (asan.isEmpty() ? "" : ":") + "quarantine_size_mb=8");
        const QByteArray path = qgetenv("PATH");
        const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });
        if (c.pathFirst) {
            const QString first = c.pathFirst();
            ASSERT_FALSE(first.isEmpty());
            qputenv("PATH", QFile::encodeName(first) + ':' + path);
        }
        const auto untick = qScopeGuard([] { qunsetenv("NORVA_TEST_TICK_MS"); });
        if (c.tickMs > 0)
            qputenv("NORVA_TEST_TICK_MS", QByteArray::number(c.tickMs));
        ASSERT_NO_FATAL_FAILURE(StartProgram(kStartBoundMs, {QStringLiteral("--modbus-port=%1").arg(flood.modbusPort)}));
    }
    if (c.needsOpcUa) {
        ASSERT_TRUE(run_.WaitForLine(QStringLiteral("OPCUA SERVER Hosted"), kStartBoundMs)) << S(run_.Log());
    }
    const QString fire = test::DemoFireLine();
    ASSERT_FALSE(fire.isEmpty());
    const int rowsBefore = FireRows();

    const qint64 pid = run_.ProcessId();
    const long startKiB = test::ResidentKiB(pid);
    long peakKiB = startKiB;
    const qsizetype logBefore = run_.Log().size();

    test::TBusySampler busy;
    QElapsedTimer clock;
    clock.start();
    std::thread floodThread([&] { c.flood(flood); });
    std::vector<qint64> sentAt;
    std::vector<qint64> latencyMs(kFires, -1);
    const auto look = [&] {
        busy.Sample();
        peakKiB = std::max(peakKiB, test::ResidentKiB(pid));
        const int rows = FireRows() - rowsBefore;
        for (int i = 0; i < rows && i < int(sentAt.size()); ++i) {
            if (latencyMs[size_t(i)] < 0)
                latencyMs[size_t(i)] = clock.elapsed() - sentAt[size_t(i)];
        }
    };
    for (int i = 0; i < kFires; ++i) {
        run_.WaitUntil([&] {
            look();
            return clock.elapsed() >= qint64(i) * kFirePeriodMs;
        }, kFloodMs);
        sentAt.push_back(clock.elapsed());
        SendToPanel(fire);
    }
    // The last fire's row, then the rest of the flood for the memory.
    run_.WaitUntil([&] {
        look();
        return latencyMs.back() >= 0 && clock.elapsed() >= kFloodMs;
    }, sentAt.back() + kFloodMs);
    flood.stop = true;
    floodThread.join();
    look();
    const auto fireBoundMs = qint64(kFireBoundMs * busy.Factor());

    TRunView view{run_, root_.AppDir(), fromPanel_, fireBoundMs};
    if (c.check)
        c.check(view, flood);
    if (c.tickMs > 0) {
        // Every end of the delay has its start on the port within a second.
        EXPECT_FALSE(expiredAtMs.empty());
        for (size_t i = 0; i < expiredAtMs.size(); ++i) {
            ASSERT_LT(i, onAtMs.size()) << "the start of expiry " << i << " never reached the port";
            EXPECT_LE(onAtMs[i] - expiredAtMs[i], fireBoundMs) << "expiry " << i;
            std::printf("[ measured ] %s: \"on\" %lld ms after the delay ended\n", c.name,
                        static_cast<long long>(onAtMs[i] - expiredAtMs[i]));
        }
    }

    QStringList floodLines;
    int traceLines = 0;
    for (const QString& line : run_.Log().mid(logBefore).split(u'\n', Qt::SkipEmptyParts)) {
        if (OpcUaTraceLine(line))
            ++traceLines;
        else if (!AlarmLine(line))
            floodLines << line;
    }
    const qint64 floodSeconds = (clock.elapsed() + 999) / 1000;
    qint64 worstMs = 0;
    QStringList latencies;
    for (const qint64 ms : latencyMs) {
        worstMs = std::max(worstMs, ms);
        latencies << (ms < 0 ? QStringLiteral("-") : QString::number(ms));
    }
    std::printf("[ measured ] %s: %lld %s sent (%lld answered, %lld refused, %lld published); fire line to archive row ms: %s "
                "(worst of those that came %lld); memory %ld KiB at start, %ld KiB at most (+%ld KiB); flood's log lines %lld, "
                "OPC UA trace lines %d in %lld s; machine %.1f times busier than its cores\n",
                c.name, flood.sent.load(), c.unit, flood.answered.load(), flood.refused.load(), flood.published.load(),
                latencies.join(u' ').toUtf8().constData(), static_cast<long long>(worstMs), startKiB, peakKiB,
                peakKiB - startKiB, static_cast<long long>(floodLines.size()), traceLines,
                static_cast<long long>(floodSeconds), busy.Factor());

    EXPECT_EQ(flood.trouble, "");
    EXPECT_GT(flood.sent.load(), 0);
    for (int i = 0; i < kFires; ++i) {
        EXPECT_GE(latencyMs[size_t(i)], 0) << "fire " << i << " never reached the archive";
        EXPECT_LE(latencyMs[size_t(i)], fireBoundMs) << "fire " << i;
    }
    EXPECT_EQ(FireRows() - rowsBefore, kFires);
    EXPECT_LT(peakKiB - startKiB, kMemoryBoundKiB * kSanitizerMemoryFactor);
    const qint64 floodLinesBound = kFloodLinesBound * std::max<qint64>(1, (clock.elapsed() + kFloodMs - 1) / kFloodMs);
    EXPECT_LE(floodLines.size(), floodLinesBound) << S(floodLines.mid(0, 60));
    EXPECT_LE(traceLines, TUA_TraceBudget::LinesPerSecond * floodSeconds);
}

INSTANTIATE_TEST_SUITE_P(Floods, FloodE2eTest, ::testing::ValuesIn(kCases), test::TNamedCase{});

// --- A client disabling and enabling a device again and again ---
// Each disable of loop 2's device (zone 2, away from the fires) is an archive
// row "Отключено устройство". The flood runs until the run's rows are well past
// the table's 1,025 (what a 75 s flood in the field wrote), while ИП-1's fire
// line goes in every 0.5 s: every fire row of the run stays in the archive.
namespace archive_flood {

constexpr int kDisableRegister = 2000;  // loop 2's devices, addresses 0 to 99
constexpr int kDisableRegisters = 100;
constexpr std::uint16_t kDisable = 4;
constexpr std::uint16_t kEnable = 5;
constexpr int kRunRows = 1200;
// Far above the half minute this takes on a busy machine.
constexpr int kRunBoundMs = 240000;

int LastRowId(const QString& appDir)
{
    return test::ArchiveColumn(appDir, QStringLiteral("SELECT COALESCE(MAX(event_id), 0) FROM event_msg")).value(0).toInt();
}

int RowsSince(const QString& appDir, int firstId, const QString& pattern)
{
    return test::ArchiveColumn(appDir, QStringLiteral("SELECT COUNT(*) FROM event_msg WHERE event_id > ? AND event_text LIKE ?"),
                               {firstId, pattern})
        .value(0)
        .toInt();
}

class ArchiveFloodE2eTest : public test::TDemoRunTest {
protected:
    void TearDown() override
    {
        if (run_.ProcessId() > 0) {
            EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log().right(3000));
        }
    }
};

TEST_F(ArchiveFloodE2eTest, DisableAndEnableFloodKeepsEveryFireRowOfTheRun)
{
    // Skipped without the test hooks: the Modbus port is moved off its fixed
    // one by a hook, and a build without them cannot run this beside the suite.
    if (!test::kProgramHasTestHooks)
        GTEST_SKIP() << test::kNoTestHooks;
    ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
    TFlood flood;
    {
        QTcpServer probe;
        ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
        flood.modbusPort = probe.serverPort();
    }
    ASSERT_NO_FATAL_FAILURE(StartProgram(kStartBoundMs, {QStringLiteral("--modbus-port=%1").arg(flood.modbusPort)}));
    const QString fire = test::DemoFireLine();
    ASSERT_FALSE(fire.isEmpty());
    const QString appDir = root_.AppDir();
    const int firstId = LastRowId(appDir);

    QElapsedTimer clock;
    clock.start();
    std::thread floodThread([&] {
        FloodModBus(flood, [](long long k) {
            return WriteMultiple(kDisableRegister, kDisableRegisters, k % 2 == 0 ? kDisable : kEnable);
        });
    });
    int fires = 0;
    while (LastRowId(appDir) - firstId < kRunRows && clock.elapsed() < kRunBoundMs) {
        run_.WaitUntil([&] { return clock.elapsed() >= qint64(fires) * kFirePeriodMs; }, kFirePeriodMs * 2);
        SendToPanel(fire);
        ++fires;
    }
    flood.stop = true;
    floodThread.join();
    const qint64 floodMs = clock.elapsed();
    const int runRows = LastRowId(appDir) - firstId;
    const auto kept = [&] { return RowsSince(appDir, firstId, kFireRowPattern); };
    run_.WaitUntil([&] { return kept() >= fires; }, kSettleBoundMs);
    const int disables = RowsSince(appDir, firstId, QStringLiteral("Отключено устройство"));
    std::printf("[ measured ] disable and enable flood: %lld requests (%lld refused) in %lld ms; rows the run wrote %d, "
                "disable rows in the archive %d; fire rows kept in the archive %d of %d\n",
                flood.sent.load(), flood.refused.load(), static_cast<long long>(floodMs), runRows, disables, kept(),
                fires);

    EXPECT_EQ(flood.trouble, "");
    ASSERT_GE(runRows, kRunRows) << "the flood never passed the archive's rows: " << S(run_.Log().right(3000));
    EXPECT_GT(disables, 0);
    EXPECT_EQ(kept(), fires);
}

}  // namespace archive_flood

}  // namespace
}  // namespace flood_e2e
}  // namespace norva
