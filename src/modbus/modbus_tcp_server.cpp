/*
 * Accepts Modbus TCP connections through libmodbus and answers each one's requests on a thread of
 * its own. Start opens the port and runs AcceptLoop, which joins finished threads, admits the
 * newcomer, evicting the idlest connection when the slots are full, and starts Serve. Serve
 * gathers bytes, cuts them into requests and sends the handler's answer before taking the next.
 * The connection list, its flags and the closing of its sockets are guarded by lock_, and
 * stopping_ ends both loops. Stop shuts the sockets down to wake blocked threads, then joins them
 * before the list is destroyed.
 */
#include "modbus/modbus_tcp_server.h"

#include "core/log.h"
#include "core/on_exit.h"

#include <modbus/modbus.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace norva {
namespace {

// A client that vanished without closing frees its slot within about 90 s.
constexpr int kKeepIdleSeconds = 60;
constexpr int kKeepIntervalSeconds = 10;
constexpr int kKeepCount = 3;
// The rest of a request that has begun must follow within this time.
constexpr int kRestOfRequestMs = 500;

modbus_t* Ctx(void* p) { return static_cast<modbus_t*>(p); }

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// Serve waits without limit between requests, so a peer that lost power would go unnoticed without
// these probes: 60 s of silence, then 3 probes 10 s apart, make 90 s.
void SetKeepAlive(int fd)
{
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &kKeepIdleSeconds, sizeof kKeepIdleSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &kKeepIntervalSeconds, sizeof kKeepIntervalSeconds);
    setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &kKeepCount, sizeof kKeepCount);
}

QString PeerAddress(int fd)
{
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return QStringLiteral("?");
    char text[INET6_ADDRSTRLEN] = {};
    const void* where = addr.ss_family == AF_INET6 ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(&addr)->sin6_addr)
                                                   : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(&addr)->sin_addr);
    if (!inet_ntop(addr.ss_family, where, text, sizeof text))
        return QStringLiteral("?");
    return QString::fromLatin1(text);
}

bool SendAll(int fd, const QByteArray& bytes)
{
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        // send may take part of the bytes, hence the loop. Without MSG_NOSIGNAL, a peer that has
        // closed would raise SIGPIPE, whose default action ends the whole process.
        const ssize_t n = send(fd, p, static_cast<size_t>(left), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        left -= n;
    }
    return true;
}

}  // namespace

TModBusTcpServer::TModBusTcpServer(IModBusRequestHandler& handler, TLog* log, std::uint16_t port)
    : handler_(handler), log_(log), port_(port)
{
}

TModBusTcpServer::~TModBusTcpServer() { Stop(); }

bool TModBusTcpServer::Start()
{
    if (Listening())
        return true;
    modbus_t* ctx = modbus_new_tcp(nullptr, port_.load());
    if (!ctx) {
        if (log_)
            log_->Log(QStringLiteral("Modbus TCP: не удалось создать сервер: %1").arg(ErrorText(errno)));
        return false;
    }
    const int fd = modbus_tcp_listen(ctx, kListenQueue);
    if (fd < 0) {
        // Saved first, because modbus_free may change errno before the message is built.
        const int error = errno;
        modbus_free(ctx);
        if (log_)
            log_->Log(QStringLiteral("Modbus TCP: не удалось открыть порт %1: %2").arg(port_.load()).arg(ErrorText(error)));
        return false;
    }
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    // With port 0 the system picks the port, so the real one is read back for Port() and the log
    // line.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) == 0)
        port_ = ntohs(bound.sin_port);
    listenCtx_ = ctx;
    listenFd_ = fd;
    // An earlier Stop leaves this true; it must be cleared before the thread starts, or AcceptLoop
    // would end at once.
    stopping_ = false;
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    if (log_)
        log_->Log(QStringLiteral("Modbus TCP: сервер слушает порт %1").arg(port_.load()));
    return true;
}

void TModBusTcpServer::Stop()
{
    if (!Listening())
        return;
    // Set before the shutdown, so that the accept call it breaks is taken as the end and not
    // logged as a failure.
    stopping_ = true;
    // Wakes the accept thread out of accept().
    shutdown(listenFd_, SHUT_RDWR);
    // Joined before the descriptor and the context are released, since the accept thread uses
    // both. After this no new connection can join the list either.
    if (acceptThread_.joinable())
        acceptThread_.join();
    close(listenFd_);
    listenFd_ = -1;
    modbus_free(Ctx(listenCtx_));
    listenCtx_ = nullptr;

    std::unique_lock lock(lock_);
    for (TConnection& c : connections_) {
        // A connection that has ended holds -1 here. Its old descriptor number may already belong
        // to another socket, which must not be shut down.
        if (c.fd >= 0)
            shutdown(c.fd, SHUT_RDWR);
    }
    // This wait decides only whether the delay is logged; the joins below wait for the threads in
    // either case.
    const bool allEnded = ended_.wait_for(lock, kStopWait, [this] {
        for (const TConnection& c : connections_) {
            if (!c.done)
                return false;
        }
        return true;
    });
    if (!allEnded && log_)
        log_->Log(QStringLiteral("Modbus TCP: соединения не закрылись за %1 мс").arg(kStopWait.count()));
    std::list<TConnection> all;
    // Swapping keeps the list nodes in place, so pointers held by running threads stay valid. The
    // joins need the lock released, because Serve takes it as it ends.
    all.swap(connections_);
    lock.unlock();
    for (TConnection& c : all) {
        if (c.thread.joinable())
            c.thread.join();
    }
}

int TModBusTcpServer::ConnectionCount() const
{
    std::lock_guard lock(lock_);
    int live = 0;
    for (const TConnection& c : connections_)
        live += c.done ? 0 : 1;
    return live;
}

void TModBusTcpServer::AcceptLoop()
{
    // libmodbus takes the descriptor by pointer, so it gets a local copy and listenFd_ stays as
    // Stop expects it.
    int listenFd = listenFd_;
    while (!stopping_) {
        const int fd = modbus_tcp_accept(Ctx(listenCtx_), &listenFd);
        // The context keeps the last accepted socket; the connection owns it now.
        modbus_set_socket(Ctx(listenCtx_), -1);
        if (fd < 0) {
            const int error = errno;
            if (stopping_)
                break;
            acceptFailed_.Fail(log_, QStringLiteral("Modbus TCP: ошибка приёма соединения: %1").arg(ErrorText(error)));
            // Out of descriptors, say: give the connections time to end.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        acceptFailed_.Recover(log_, QStringLiteral("Modbus TCP: соединения снова принимаются"));
        ReapFinished();
        const QString peer = PeerAddress(fd);
        // A refused socket still belongs to this loop and is closed here; an admitted one is
        // closed by its Serve thread.
        if (stopping_ || !Admit(fd, peer))
            close(fd);
    }
}

bool TModBusTcpServer::Admit(int fd, const QString& peer)
{
    std::lock_guard lock(lock_);
    int live = 0;
    // An evicted connection no longer counts, though its thread may still be ending. With 32 live,
    // one is evicted and the newcomer added: the list briefly holds 33 entries, but the next call
    // again counts 32.
    for (const TConnection& c : connections_)
        live += c.done || c.evicted ? 0 : 1;
    if (live >= kMaxConnections && !EvictIdlest(peer)) {
        refused_.Fail(log_, QStringLiteral("Modbus TCP: уже %1 соединений, новое соединение от %2 закрыто")
                                .arg(kMaxConnections)
                                .arg(peer));
        return false;
    }
    if (live < kMaxConnections) {
        refused_.Recover(log_, QStringLiteral("Modbus TCP: соединения снова принимаются, закрыто лишних"));
        evicting_.Recover(log_, QStringLiteral("Modbus TCP: свободные соединения снова есть"));
    }
    SetKeepAlive(fd);
    // Serve keeps this address, which a std::list leaves unchanged as others come and go. The
    // fields are filled before the thread starts, and lock_ is held until c.thread is assigned, so
    // done cannot be set on an entry without its thread.
    TConnection& c = connections_.emplace_back();
    c.fd = fd;
    c.peer = peer;
    c.id = ++lastConnectionId_;
    c.lastActive = std::chrono::steady_clock::now();
    c.thread = std::thread([this, &c] { Serve(&c); });
    return true;
}

bool TModBusTcpServer::EvictIdlest(const QString& newcomer)
{
    TConnection* idlest = nullptr;
    for (TConnection& c : connections_) {
        if (c.done || c.evicted || c.fd < 0)
            continue;
        if (!idlest || c.lastActive < idlest->lastActive)
            idlest = &c;
    }
    if (!idlest)
        return false;
    evicting_.Fail(log_, QStringLiteral("Modbus TCP: все %1 соединений заняты: закрыто соединение %2, "
                                        "простаивавшее дольше всех, ради %3")
                             .arg(kMaxConnections)
                             .arg(idlest->peer, newcomer));
    // Keeps it from being counted or picked again while its thread is still ending.
    idlest->evicted = true;
    // Its thread wakes with the end of the stream, closes the socket and ends.
    shutdown(idlest->fd, SHUT_RDWR);
    return true;
}

void TModBusTcpServer::ReapFinished()
{
    std::list<TConnection> finished;
    {
        std::lock_guard lock(lock_);
        for (auto it = connections_.begin(); it != connections_.end();) {
            // Taken before the splice, which moves the node to the other list; stepping on from it
            // afterwards would walk the wrong list.
            auto next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), connections_, it);
            it = next;
        }
    }
    for (TConnection& c : finished)
        c.thread.join();
}

void TModBusTcpServer::Serve(TConnection* connection)
{
    const int fd = connection->fd;
    // Runs on every way out of Serve. Closing and setting -1 under lock_ keeps Stop and
    // EvictIdlest, which shut sockets down under the same lock, from using a number the system has
    // given away again.
    TOnExit end([this, connection] {
        std::lock_guard lock(lock_);
        close(connection->fd);
        connection->fd = -1;
        connection->done = true;
        ended_.notify_all();
    });
    const TModBusClient client(connection->peer, connection->id);
    QByteArray buffer;
    while (!stopping_) {
        // The rest of a request that has begun must follow soon; between requests a client may be silent.
        pollfd p{fd, POLLIN, 0};
        const int ready = poll(&p, 1, buffer.isEmpty() ? -1 : kRestOfRequestMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return;
        char chunk[kModBusMaxAduLength];
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // closed by the client, by Stop or to make room
        buffer.append(chunk, qsizetype(n));
        // TCP keeps no message borders: one recv may bring half a request or several. The loop
        // answers each complete one in order, then goes back to poll for the rest.
        for (;;) {
            QByteArray request;
            const TModBusTake take = TakeModBusRequest(buffer, &request);
            if (take == TModBusTake::NeedMore)
                break;
            if (take == TModBusTake::Bad)
                return;
            {
                std::lock_guard lock(lock_);
                // Moved on by whole requests, not by stray bytes, and under lock_ because
                // EvictIdlest compares it on the accept thread.
                connection->lastActive = std::chrono::steady_clock::now();
            }
            const auto* bytes = reinterpret_cast<const std::uint8_t*>(request.constData());
            if (!SendAll(fd, AnswerModBusRequest(bytes, int(request.size()), handler_, client)))
                return;
        }
    }
}

}  // namespace norva
