/*
 * Serves TCP clients: it logs their texts, sends them mirrored lines and two configuration files,
 * and leaves accepting, reading and storing uploads to a reader object. Input comes through the
 * reader's hooks, which queue a connection in ready_; Turn then works the queue within a budget,
 * and Handle looks the handler up in kInputKinds. Output goes from Enqueue through the
 * connection's outbox to Pump, which fills a byte buffer that Flush hands to the socket. Closing
 * takes two steps, Closed marking a connection and Remove deleting it later, so loops and signal
 * handlers can keep their pointers. Sweep ends idle or stalled clients and logs the totals of
 * rate-limited lines.
 */
#include "devices/tcp_manager.h"

#include "core/global.h"
#include "devices/hdr_frame.h"

#include <QFile>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <deque>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace norva {

// One client's state in both directions. Output passes through three stages: outbox holds what is
// queued, sending is the file being read, and unsent holds the bytes the kernel has not taken.
// After closed is set the object only waits for Remove.
struct TTcpManager::TConnection {
    // An entry with an empty file name is a finished frame; otherwise only the name waits here,
    // and the file is opened when its turn comes.
    struct TOut {
        QByteArray frame;
        QString file;  // set: send this file
    };

    explicit TConnection(std::shared_ptr<TTcpLink> l)
        : link(std::move(l)), writable(link->fd, QSocketNotifier::Write) {}

    std::shared_ptr<TTcpLink> link;  // first: the notifier goes before the socket
    QSocketNotifier writable;        // on while written bytes wait for the kernel
    QString peer;
    std::chrono::steady_clock::time_point lastFrame;
    bool closed = false;
    bool peerGone = false;  // the peer closed; what it sent is still being handled
    bool ready = false;     // in the manager's turn
    // Outgoing.
    QByteArray unsent;  // written, not yet taken by the kernel, from unsentAt
    // An offset instead of cutting the buffer after every partial write, which would move the
    // remaining bytes each time.
    qsizetype unsentAt = 0;
    bool writeFailed = false;
    std::deque<TOut> outbox;
    // Frames in outbox only. Files add nothing here, and bytes in unsent are counted by Unsent.
    std::int64_t queuedBytes = 0;
    int queuedFiles = 0;  // the entries of outbox that are files
    std::unique_ptr<QFile> sending;
    std::int64_t sent = 0;
    // True from a file's header until the pause timer fires; no bytes of the file are sent
    // meanwhile.
    bool pausing = false;
    QTimer pause;
    // The last time the socket handed bytes to the kernel.
    std::chrono::steady_clock::time_point lastProgress;
    bool full = false;  // something was refused for want of room since
};

TTcpManager::TTcpManager(TGlobal& global, TTcpOptions options)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      options_(options),
      clock_(options.clock ? *options.clock : TSteadyClock::Instance()),
      connects_(options.logQuiet),
      closes_(options.logQuiet),
      texts_({options.textsLogged, options.logQuiet}, options.logQuiet),
      repeats_({1, options.logQuiet}, options.logQuiet),
      refusedUploads_({3, options.logQuiet}, options.logQuiet),
      received_({options.filesLogged, options.logQuiet}, options.logQuiet),
      troubles_({options.filesLogged, options.logQuiet}, options.logQuiet),
      skipped_({3, options.logQuiet}, options.logQuiet)
{
    TTcpReader::TConfig config;
    config.storage.folder = UploadFolder();
    config.storage.appDir = global_.AppDir;
    config.storage.diskReserve = options_.diskReserve;
    config.storage.inodeReserve = options_.inodeReserve;
    config.storage.maxFiles = options_.maxUploadFiles;
    config.storage.diskRoom = options_.diskRoom;
    config.maxUpload = options_.maxUpload;
    config.inputBytes = options_.inputBytes;
    config.pathSettle = options_.pathSettle;
    config.maxClients = options_.maxClients;
    config.afterRead = options_.afterRead;
    TTcpReader::THooks hooks;
    hooks.accepted = [this](const std::shared_ptr<TTcpLink>& link) { Accepted(link); };
    hooks.refused = [this](const QString& peer) {
        refused_.Fail(&global_.LogSink, QStringLiteral("TCP: уже %1 подключений, новые отклоняются; первое отклонённое от %2")
                                            .arg(options_.maxClients)
                                            .arg(peer));
    };
    hooks.ready = [this](const std::shared_ptr<TTcpLink>& link) { Arrived(link); };
    hooks.trouble = [this](const QString& line) { UploadTrouble(line); };
    hooks.committed = [this](const QString& name, std::int64_t size, bool addsName, const QString& error) {
        Committed(name, size, addsName, error);
    };
    reader_ = std::make_unique<TTcpReader>(std::move(config), std::move(hooks));
    turn_.setSingleShot(true);
    // A zero timer returns to the event loop between two turns, so other work of this thread gets
    // in.
    turn_.setInterval(0);
    QObject::connect(&turn_, &QTimer::timeout, [this] { Turn(); });
    QObject::connect(&sweep_, &QTimer::timeout, [this] { Sweep(); });
    sweep_.start(options_.sweepPeriod);
    // Last, because it hands the socket to the reader, whose hooks use the timers set up above.
    // When it fails the manager lives on without listening.
    Host(options_.port);
}

TTcpManager::~TTcpManager() { Shutdown(); }

bool TTcpManager::HandleMessage(int /*code*/, const QString& /*text*/) { return false; }

// Stops the sources of work before the connections go: first the timers, then the reader, then the
// sockets. A Remove still waiting in the event loop finds nothing to erase afterwards.
void TTcpManager::Shutdown()
{
    sweep_.stop();
    turn_.stop();
    // The queue holds raw pointers into clients_, which is cleared below.
    ready_.clear();
    // Files complete by now are still put in place.
    reader_->Stop();
    // Closed only after the reader has stopped, since the reader accepts on this descriptor.
    if (listening_ >= 0) {
        ::close(listening_);
        listening_ = -1;
    }
    for (auto& c : clients_) {
        c->closed = true;
        c->writable.setEnabled(false);
        ::shutdown(c->link->fd, SHUT_RDWR);
    }
    clients_.clear();
}

// While a socket is already listening this answers true and ignores the port given.
bool TTcpManager::Host(std::uint16_t port)
{
    if (listening_ >= 0)
        return true;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t size = sizeof at;
    // The chain stops at the first call that fails, so errno belongs to that call. Its last step
    // reads the bound address back into `at`.
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, 50) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &size) != 0) {
        // The text is taken before close, which could change errno.
        const QString error = QString::fromLocal8Bit(std::strerror(errno));
        if (fd >= 0)
            ::close(fd);
        DebugLog(QStringLiteral("Tcp Server Not Hosted"));
        Log(QStringLiteral("Порт TCP %1 занят: %2; инженерные клиенты не подключатся").arg(port).arg(error));
        return false;
    }
    listening_ = fd;
    // Read from the bound address rather than the argument: for port 0 the kernel picks one, and
    // this is the number clients need.
    port_ = ntohs(at.sin_port);
    // Connections are accepted on the reader's thread, so even their first bytes are read as they arrive.
    reader_->Listen(fd);
    DebugLog(QStringLiteral("Tcp Server Is Hosted "));
    return true;
}

bool TTcpManager::Hosted() const { return listening_ >= 0; }

std::uint16_t TTcpManager::Port() const { return port_; }

// Closed connections stay in clients_ until Remove runs, so they are left out of this and the
// other totals.
int TTcpManager::ClientCount() const
{
    int n = 0;
    for (const auto& c : clients_)
        n += c->closed ? 0 : 1;
    return n;
}

int TTcpManager::UploadsUnderWay() const
{
    int n = 0;
    for (const auto& c : clients_)
        n += !c->closed && c->link->uploading ? 1 : 0;
    return n;
}

QString TTcpManager::UploadFolder() const { return global_.AppDir + QStringLiteral("rworkingConf"); }

// With 1000 bytes in the buffer and 300 already taken, 700 are left.
std::int64_t TTcpManager::Unsent(const TConnection* c) { return c->unsent.size() - c->unsentAt; }

// A file counts only with the chunks already read into unsent; its unread rest is not included.
std::int64_t TTcpManager::OutboxBytes() const
{
    std::int64_t n = 0;
    for (const auto& c : clients_)
        n += c->closed ? 0 : Unsent(c.get()) + c->queuedBytes;
    return n;
}

int TTcpManager::OutboxFiles() const
{
    int n = 0;
    for (const auto& c : clients_)
        n += c->closed ? 0 : FilesWaiting(c.get());
    return n;
}

void TTcpManager::Accepted(const std::shared_ptr<TTcpLink>& link)
{
    refused_.Recover(&global_.LogSink, QStringLiteral("TCP: подключения снова принимаются; до этого отклонялись"));
    auto owned = std::make_unique<TConnection>(link);
    TConnection* c = owned.get();
    c->peer = link->peer;
    // An idle socket is nearly always writable, so an enabled notifier would fire without end.
    // Flush switches it on when bytes are left over.
    c->writable.setEnabled(false);
    c->pause.setSingleShot(true);
    // The raw pointer is good here and in the timer below, because both senders are members of the
    // connection and die with it.
    QObject::connect(&c->writable, &QSocketNotifier::activated, [this, c] {
        if (Flush(c))
            Pump(c);
    });
    QObject::connect(&c->pause, &QTimer::timeout, [this, c] {
        c->pausing = false;
        Pump(c);
    });
    c->lastFrame = clock_.Now();
    // Gives Stalled a starting point before anything has been sent.
    c->lastProgress = c->lastFrame;
    clients_.push_back(std::move(owned));
    lastConnectPeer_ = c->peer;
    if (connects_.Opens(clock_.Now()))
        Log(QStringLiteral("server Accepted connection from:") + c->peer);
}

// Ends a connection but leaves the object in clients_ until the event loop runs Remove. Callers
// may therefore go on reading it, or iterating over clients_, after the call. With `note` false
// nothing is logged here, for callers that have logged the reason themselves.
void TTcpManager::Closed(TConnection* c, const QString& why, bool note)
{
    // Several paths can find the same connection dead; only the first one drops the link and
    // schedules Remove.
    if (c->closed)
        return;
    c->closed = true;
    c->pause.stop();
    c->writable.setEnabled(false);
    c->sending.reset();
    // The reader drops its upload and reads no more; the peer sees the close now.
    reader_->Drop(c->link);
    ::shutdown(c->link->fd, SHUT_RDWR);
    if (note) {
        lastClosePeer_ = c->peer;
        if (closes_.Opens(clock_.Now()))
            Log(QStringLiteral("TCP: соединение закрыто ") + c->peer + why);
    }
    // Not now: the caller may be inside one of the connection's own signals.
    QTimer::singleShot(0, &sweep_, [this, c] { Remove(c); });
}

void TTcpManager::Sweep()
{
    const auto now = clock_.Now();
    // A limit of zero switches the idle check off.
    if (options_.idleLimit.count() > 0) {
        for (const auto& owned : clients_) {
            TConnection* c = owned.get();
            if (c->closed || now - c->lastFrame < options_.idleLimit)
                continue;
            Closed(c, QStringLiteral(": %1 с без полного кадра").arg(options_.idleLimit.count() / 1000));
        }
    }
    bool anyFull = false;
    for (const auto& owned : clients_) {
        TConnection* c = owned.get();
        if (c->closed)
            continue;
        // Nothing waits for it any more: what was refused is past.
        if (c->full && Unsent(c) + c->queuedBytes == 0 && !c->sending)
            c->full = false;
        // Refused something and has taken nothing for the stall limit: it has stopped reading.
        if (c->full && Stalled(c))
            CloseStalled(c);
        // CloseStalled may just have closed this connection, so closed is tested again.
        anyFull = anyFull || (!c->closed && c->full);
    }
    if (!anyFull)
        outboxFull_.Recover(&global_.LogSink, QStringLiteral("TCP: очереди отправки клиентов снова принимают; не поставлено:"));
    if (const int n = texts_.End(now).count)
        Log(QStringLiteral("TCP: текстов за эпизод не записано в журнал: %1, последний от %2").arg(n).arg(lastTextPeer_));
    if (const int n = repeats_.End(now).count)
        Log(QStringLiteral("TCP: повторных запросов файлов за эпизод: %1, последний от %2").arg(n).arg(lastRepeatPeer_));
    if (const int n = refusedUploads_.End(now).count)
        Log(QStringLiteral("TCP: отклонено файлов за эпизод: %1").arg(n));
    if (const int n = received_.End(now).count)
        Log(QStringLiteral("TCP: принято файлов за эпизод: %1, последний %2").arg(n).arg(lastReceived_));
    if (const int n = troubles_.End(now).count)
        Log(QStringLiteral("TCP: строк о неудачных приёмах файлов за эпизод не записано: %1").arg(n));
    if (const TEpisode::TEnded e = skipped_.End(now))
        Log(QStringLiteral("TCP: пропусков вне кадров за эпизод: %1, байт: %2, последний от %3")
                .arg(e.count)
                .arg(e.amount)
                .arg(lastSkipPeer_));
    // A single connection was already logged when it opened the episode, so a total is worth a
    // line only from two on. The same holds for the closes below.
    if (const int n = connects_.End(now).count; n > 1)
        Log(QStringLiteral("TCP: подключений за эпизод: %1, последнее %2").arg(n).arg(lastConnectPeer_));
    if (const int n = closes_.End(now).count; n > 1)
        Log(QStringLiteral("TCP: закрыто соединений за эпизод: %1, последнее %2").arg(n).arg(lastClosePeer_));
}

// The pointer is only compared until it is found, so a connection that Shutdown has already
// deleted does no harm here.
void TTcpManager::Remove(TConnection* c)
{
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->get() == c) {
            // Must leave the queue before it is deleted, or Turn would take up a dangling pointer.
            std::erase(ready_, c);
            clients_.erase(it);
            return;
        }
    }
}

// A link whose connection has been removed matches nothing, and its late notice is ignored.
void TTcpManager::Arrived(const std::shared_ptr<TTcpLink>& link)
{
    for (const auto& c : clients_) {
        if (c->link == link) {
            Ready(c.get());
            return;
        }
    }
}

void TTcpManager::Ready(TConnection* c)
{
    if (c->closed)
        return;
    // The flag keeps a connection in the queue at most once, however often the reader reports
    // input for it.
    if (!c->ready) {
        c->ready = true;
        ready_.push_back(c);
    }
    if (!turn_.isActive())
        turn_.start();
}

// All clients share one budget per turn, each in its turn, so a fire line
// handed over from the serial reader waits behind one budget at most.
void TTcpManager::Turn()
{
    TWorkBudget budget(options_.budgetItems, options_.budgetTime);
    // The number is fixed at the start, so connections queued during this turn wait for a later
    // one.
    const std::size_t turns = ready_.size();
    for (std::size_t i = 0; i < turns && !ready_.empty(); ++i) {
        TConnection* c = ready_.front();
        ready_.pop_front();
        if (Work(c, budget)) {
            c->ready = false;
        } else {
            // The unfinished connection goes to the back. With A, B and C queued and the budget
            // ending in B, the queue becomes C, B, and C starts the next turn.
            ready_.push_back(c);
            break;
        }
    }
    if (!ready_.empty())
        turn_.start();
    if (options_.afterTurn)
        options_.afterTurn();
}

// Handles one connection's input until it is used up or the connection closes, which answers true,
// or until the budget ends, which answers false and keeps it queued.
bool TTcpManager::Work(TConnection* c, TWorkBudget& budget)
{
    while (!c->closed) {
        // Taken before the input is fetched, so nothing is removed from the reader and then left
        // unhandled.
        if (!budget.Take())
            return false;
        TTcpInput in;
        bool gone = false;
        const bool any = reader_->Next(c->link, &in, &gone);
        // The peer's end can be reported while its input still waits: sending stops now, but the
        // close follows only when Next has nothing more.
        if (gone && !c->peerGone) {
            // Nothing goes to a peer that has closed.
            c->peerGone = true;
            c->pause.stop();
            c->sending.reset();
        }
        if (!any) {
            if (c->peerGone)
                Closed(c);
            return true;
        }
        Handle(c, in);
    }
    return true;
}

// One row for each kind of input: its value, the name FrameKinds lists and its handler. Handle
// runs the first matching row and ignores a kind that has none, so a new kind needs a row here.
const TTcpManager::TInputKind TTcpManager::kInputKinds[] = {
    {TTcpInput::Text, "Text",
     [](TTcpManager& link, TConnection* c, TTcpInput& in) {
         ++link.framesHandled_;
         c->lastFrame = link.clock_.Now();
         link.Text(c, in.payload);
     }},
    {TTcpInput::Request, "Request",
     [](TTcpManager& link, TConnection* c, TTcpInput& in) {
         ++link.framesHandled_;
         c->lastFrame = link.clock_.Now();
         link.Request(c, in.payload);
     }},
    {TTcpInput::Progress, "Progress",
     [](TTcpManager& link, TConnection* c, TTcpInput& in) {
         // For this kind the size is a number of frames; for Skipped it is bytes. Renewing
         // lastFrame keeps a long upload from reaching the idle limit before it is complete.
         link.framesHandled_ += in.size;
         c->lastFrame = link.clock_.Now();
     }},
    {TTcpInput::Skipped, "Skipped",
     [](TTcpManager& link, TConnection* c, TTcpInput& in) {
         // lastFrame stays as it was: bytes outside frames do not hold off the idle limit.
         ++link.framesHandled_;
         link.Skipped(c, in.size);
     }},
    {TTcpInput::Trouble, "Trouble", [](TTcpManager& link, TConnection*, TTcpInput& in) { link.UploadTrouble(in.line); }},
    {TTcpInput::Refused, "Refused",
     [](TTcpManager& link, TConnection* c, TTcpInput& in) {
         link.Rated(link.refusedUploads_, in.line, in.line + QStringLiteral("; следующие отказы только считаются"));
         // The line above tells the close.
         link.Closed(c, {}, false);
     }},
};

QStringList TTcpManager::FrameKinds()
{
    QStringList kinds;
    for (const TInputKind& kind : kInputKinds)
        kinds << QLatin1String(kind.name);
    return kinds;
}

void TTcpManager::Handle(TConnection* c, TTcpInput& in)
{
    // Whatever a client's frame makes the panel queue to the co-processor is
    // that client's, within its part of the send queue.
    const TRemoteRequest remote(&global_.RemoteSend, QStringLiteral("TCP ") + c->peer);
    for (const TInputKind& kind : kInputKinds) {
        if (kind.kind == in.kind) {
            kind.handle(*this, c, in);
            return;
        }
    }
}

// A client may send texts at any rate: past a few they are counted, not logged.
void TTcpManager::Text(TConnection* c, const QByteArray& text)
{
    // A text has no effect beyond the log.
    const QString line = QStringLiteral(">> received Text : \"") + QString::fromUtf8(text) + u'"';
    Rated(texts_, line,
          QStringLiteral("TCP: тексты приходят чаще %1 за %2 с, дальше они только считаются; от %3 %4")
              .arg(options_.textsLogged)
              .arg(options_.logQuiet.count() / 1000)
              .arg(c->peer, line));
    lastTextPeer_ = c->peer;
}

// Takes the outcome of storing an upload: an empty error means the file is saved. A failure that
// would have added a new name gives its place in the reader's count back.
void TTcpManager::Committed(const QString& name, std::int64_t size, bool addsName, const QString& error)
{
    if (!error.isEmpty()) {
        if (addsName)
            reader_->Uncount();
        UploadTrouble(QStringLiteral("Файл %1 не сохранён: %2").arg(name, error));
        return;
    }
    ++filesSaved_;
    lastReceived_ = name;
    const QString line = QStringLiteral(">> received File (%1) :  \"%2\"").arg(size).arg(name);
    Rated(received_, line,
          line + QStringLiteral("; файлы приходят чаще %1 за %2 с, дальше они только считаются")
                     .arg(options_.filesLogged)
                     .arg(options_.logQuiet.count() / 1000));
}

void TTcpManager::UploadTrouble(const QString& line)
{
    Rated(troubles_, line, line + QStringLiteral("; следующие такие строки только считаются"));
}

// Hands the episode both wordings of a line, the plain one and the one announcing that further
// lines are only counted, and the episode picks. Sweep collects what was counted.
TEpisode::TVerdict TTcpManager::Rated(TEpisode& episode, const QString& line, const QString& opening, std::int64_t amount)
{
    return episode.Note(clock_.Now(), [this](const QString& l) { Log(l); }, line, [&] { return opening; }, amount);
}

void TTcpManager::Skipped(TConnection* c, std::int64_t bytes)
{
    lastSkipPeer_ = c->peer;
    const QString line = QStringLiteral("TCP: от %1 пропущено %2 байт вне кадров").arg(c->peer).arg(bytes);
    // The episode's closing line tells the bytes of all its skips.
    Rated(skipped_, line, line + QStringLiteral("; следующие пропуски только считаются"), bytes);
}

void TTcpManager::Request(TConnection* c, const QByteArray& name)
{
    if (c->peerGone)
        return;  // no one to answer
    QString path;
    // The client's text only selects one of two configured paths and is not used as a path itself.
    // Anything else is logged and gets no answer.
    if (name == "data1") {
        path = global_.ConfigDbPath;
    } else if (name == "data0") {
        path = global_.Config0Path;
    } else {
        DebugLog(QStringLiteral("Tcp: неизвестный запрос файла ") + QString::fromUtf8(name));
        return;
    }
    // The file already on its way answers a repeated request too.
    const bool waiting = (c->sending && c->sending->fileName() == path) ||
                         std::any_of(c->outbox.begin(), c->outbox.end(), [&](const auto& out) { return out.file == path; });
    if (waiting) {
        lastRepeatPeer_ = c->peer;
        // The verdict is taken without a line, because the two wordings go to different logs;
        // further repeats are only counted for Sweep.
        const TEpisode::TVerdict verdict = repeats_.Note(clock_.Now());
        if (verdict == TEpisode::TVerdict::Log)
            DebugLog(QStringLiteral("Tcp: %1 снова просит %2, файл уже ждёт отправки").arg(c->peer, path));
        else if (verdict == TEpisode::TVerdict::Open)
            Log(QStringLiteral("TCP: %1 повторяет запросы файлов, уже ждущих отправки; каждый файл отправляется один раз, повторы считаются")
                    .arg(c->peer));
        return;
    }
    // A file weighs one file and no bytes, since its contents are read only as the socket empties.
    if (Room(c, 0, 1))
        Enqueue(c, {}, path);
}

int TTcpManager::FilesWaiting(const TConnection* c) const
{
    // Counted as they come and go: a mirrored line must not walk the outbox.
    return (c->sending ? 1 : 0) + c->queuedFiles;
}

// Asks whether so many more bytes and files fit. With a limit of 1000 bytes and 900 held, a frame
// of 100 fits and one of 101 is refused. A refusal marks the client full and may even close it, so
// on false the caller must queue nothing.
bool TTcpManager::Room(TConnection* c, std::int64_t bytes, int files)
{
    const std::int64_t held = Unsent(c) + c->queuedBytes;
    if (held + bytes <= options_.outboxBytes && FilesWaiting(c) + files <= options_.outboxFiles) {
        c->full = false;
        return true;
    }
    c->full = true;
    if (Stalled(c)) {
        CloseStalled(c);
        return false;
    }
    outboxFull_.Fail(&global_.LogSink,
                     QStringLiteral("TCP: очередь отправки клиента %1 полна (%2 байт, файлов %3): копии строк и файлы ему не ставятся")
                         .arg(c->peer)
                         .arg(held)
                         .arg(FilesWaiting(c)));
    return false;
}

// Says nothing alone, as a client with nothing to take makes no progress either. Both callers
// therefore test it only for a client marked full.
bool TTcpManager::Stalled(const TConnection* c) const { return clock_.Now() - c->lastProgress >= options_.stallLimit; }

// The line is built before Closed, which drops the file being sent and would change the count.
void TTcpManager::CloseStalled(TConnection* c)
{
    Log(QStringLiteral("TCP: клиент %1 не читает данные %2 с, очередь отправки полна (%3 байт, файлов %4); соединение закрыто")
            .arg(c->peer)
            .arg(double(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - c->lastProgress).count()) / 1000.0)
            .arg(Unsent(c) + c->queuedBytes)
            .arg(FilesWaiting(c)));
    Closed(c, {}, false);
}

bool TTcpManager::MirrorLine(const QString& text)
{
    if (!Hosted())
        return false;
    const QByteArray bytes = text.toUtf8();
    const QByteArray frame = BuildHeader(int(TSendType::stCAN), bytes.size(), bytes);
    // Tells that an open client exists, not that its queue had room for the line.
    bool any = false;
    for (const auto& owned : clients_) {
        TConnection* c = owned.get();
        if (c->closed || c->peerGone)
            continue;
        any = true;
        if (Room(c, frame.size(), 0))
            Enqueue(c, frame, {});
    }
    return any;
}

// Expects Room to have agreed. Pumps at once, so for a client that keeps up the entry leaves the
// outbox within this call.
void TTcpManager::Enqueue(TConnection* c, QByteArray frame, QString file)
{
    // Waiting for the client starts now, not when it last took something.
    if (c->outbox.empty() && !c->sending && Unsent(c) == 0)
        c->lastProgress = clock_.Now();
    // Counted before the move below empties the frame.
    c->queuedBytes += frame.size();
    c->queuedFiles += file.isEmpty() ? 0 : 1;
    c->outbox.push_back({std::move(frame), std::move(file)});
    Pump(c);
}

// Sends what waits, in order; a file goes out whole before anything queued after it.
void TTcpManager::Pump(TConnection* c)
{
    while (!c->closed) {
        // An unfinished file blocks everything behind it. The pause timer or the write notifier
        // calls Pump again to go on.
        if (c->sending && !SendChunks(c))
            return;
        if (c->outbox.empty())
            return;
        TConnection::TOut out = std::move(c->outbox.front());
        c->outbox.pop_front();
        // The bytes move from this count into unsent, so the sum that Room checks stays the same
        // until the kernel takes some.
        c->queuedBytes -= out.frame.size();
        if (out.file.isEmpty()) {
            Send(c, out.frame);
            continue;
        }
        --c->queuedFiles;
        auto file = std::make_unique<QFile>(out.file);
        // Opened before the header is sent, so a file that cannot be read leaves nothing on the
        // wire and the next entry follows.
        if (!file->open(QIODevice::ReadOnly)) {
            Log(QStringLiteral("Файл %1 не отправлен: %2").arg(out.file, file->errorString()));
            continue;
        }
        Send(c, BuildHeader(int(TSendType::stFile), file->size(), out.file.toUtf8()));
        c->sending = std::move(file);
        c->sent = 0;
        // Set before returning to the event loop: a write notification in the meantime reaches
        // SendChunks, which then sends nothing.
        c->pausing = true;
        c->pause.start(options_.headerPause);
        return;
    }
}

// False while the file still goes on.
bool TTcpManager::SendChunks(TConnection* c)
{
    if (c->pausing)
        return false;
    // Two chunks in flight keep the socket busy and the memory a client holds small.
    while (Unsent(c) + options_.chunk <= 2 * options_.chunk) {
        // Reads only while at most one chunk is unsent. With chunks of 1000 bytes, 1000 left allow
        // another read and so 2000 in the buffer, but 1001 do not.
        const QByteArray chunk = c->sending->read(options_.chunk);
        if (!chunk.isEmpty())
            Send(c, chunk);
        c->sent += chunk.size();
        // A short read marks the end. A file of exactly three chunks ends on a fourth, empty read.
        if (chunk.size() < options_.chunk) {
            DebugLog(QStringLiteral(">> Sended File (%1) = \"%2\"").arg(c->sent).arg(c->sending->fileName()));
            c->sending.reset();
            // True lets Pump go on with the next entry of the outbox.
            return true;
        }
    }
    return false;
}

void TTcpManager::Send(TConnection* c, const QByteArray& bytes)
{
    // After a failed write the bytes are dropped, and the connection stays until the reader
    // reports its end.
    if (c->closed || c->writeFailed)
        return;
    c->unsent.append(bytes);
    Flush(c);
}

// Offers the buffer to the kernel until it is empty or the socket is full, without waiting.
// Answers whether any byte was taken, which tells the write notifier's handler that Pump may have
// room again.
bool TTcpManager::Flush(TConnection* c)
{
    bool took = false;
    while (!c->closed && !c->writeFailed && c->unsentAt < c->unsent.size()) {
        const ssize_t n = ::send(c->link->fd, c->unsent.constData() + c->unsentAt, std::size_t(c->unsent.size() - c->unsentAt),
                                 MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n > 0) {
            c->unsentAt += n;
            took = true;
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The rest stays in the buffer, and the notifier enabled below resumes here.
            break;
        } else {
            // The peer is gone; the reader tells the close once what it sent is read.
            DebugLog(QString::fromLocal8Bit(std::strerror(errno)) + u' ' + c->peer);
            c->writeFailed = true;
        }
    }
    if (c->writeFailed || c->unsentAt == c->unsent.size()) {
        c->unsent.clear();
        c->unsentAt = 0;
    } else if (c->unsentAt >= 1024 * 1024) {
        // Cut only after a whole MiB has been taken: with 3 MiB buffered and 1 sent, the remaining
        // 2 move to the front. This bounds the dead space without a move on every partial write.
        c->unsent.remove(0, c->unsentAt);
        c->unsentAt = 0;
    }
    // Enabled only while bytes wait; with an empty buffer it would keep waking the event loop.
    c->writable.setEnabled(!c->closed && Unsent(c) > 0);
    if (took)
        c->lastProgress = clock_.Now();
    return took;
}

}  // namespace norva
