#include "devices/tcp_manager.h"

#include "core/file_utils.h"
#include "core/global.h"
#include "devices/hdr_frame.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>

#include <deque>

#include <sys/statvfs.h>

namespace norva {

namespace {

// File bytes are fed to the stream in the largest piece a read gave; frames in
// smaller ones, so one piece never makes more than about a thousand frames to hold.
constexpr qsizetype kFilePiece = 65535;
constexpr qsizetype kFramePiece = 8192;
// What Qt reads ahead from the kernel per connection, beside the connection's
// own input; past both the kernel's window closes and the client waits.
constexpr qint64 kReadAhead = 64 * 1024;
// The upload folder is counted again at most this often while it is full.
constexpr std::chrono::seconds kRecount{1};

QString PeerOf(const QTcpSocket* socket)
{
    return socket->peerAddress().toString() + u':' + QString::number(socket->peerPort());
}

// The last path component of a sender's path, or empty when that names no file here.
QString UploadName(const QByteArray& path)
{
    QString name = QString::fromUtf8(path);
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    name = name.mid(cut + 1);
    if (name == u"." || name == u".." || name.contains(QChar(0)))
        return {};
    return name;
}

}  // namespace

struct TTcpManager::TConnection {
    struct TOut {
        QByteArray frame;
        QString file;  // set: send this file
    };

    struct TPiece {
        QByteArray bytes;
        std::chrono::steady_clock::time_point arrived;
        qsizetype fed = 0;  // bytes already fed to the stream
    };

    TConnection(QTcpSocket* s, std::int64_t maxUpload, std::chrono::nanoseconds settle)
        : socket(s), stream(maxUpload, settle) {}

    QTcpSocket* socket;  // deleted later, once its signals are done
    QString peer;
    std::chrono::steady_clock::time_point lastFrame;
    bool closed = false;
    bool peerGone = false;  // the peer closed; what it sent is still being handled
    THdrStream stream;
    std::deque<TPiece> pieces;  // read off the socket, not yet fed to the stream
    std::int64_t pieceBytes = 0;
    std::deque<TFrameEvent> events;  // fed, not yet handled
    bool ready = false;              // in the manager's turn
    QTimer settle;
    // Incoming file.
    std::unique_ptr<QSaveFile> upload;
    QString uploadName;
    std::int64_t uploadSize = 0;
    std::int64_t uploaded = 0;
    bool uploading = false;
    bool addsName = false;  // no file of the upload's name was there
    // Outgoing.
    std::deque<TOut> outbox;
    std::int64_t queuedBytes = 0;
    int queuedFiles = 0;  // the entries of outbox that are files
    std::unique_ptr<QFile> sending;
    std::int64_t sent = 0;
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
      texts_(options.textsLogged, options.logQuiet, options.logQuiet),
      repeats_(1, options.logQuiet, options.logQuiet),
      refusedUploads_(3, options.logQuiet, options.logQuiet),
      received_(options.filesLogged, options.logQuiet, options.logQuiet),
      troubles_(options.filesLogged, options.logQuiet, options.logQuiet),
      skipped_(3, options.logQuiet, options.logQuiet),
      committer_([this](const QString& name, std::int64_t size, bool addsName, const QString& error) {
          Committed(name, size, addsName, error);
      })
{
    turn_.setSingleShot(true);
    turn_.setInterval(0);
    QObject::connect(&turn_, &QTimer::timeout, [this] { Turn(); });
    QObject::connect(&server_, &QTcpServer::newConnection, [this] { Accept(); });
    QObject::connect(&sweep_, &QTimer::timeout, [this] { Sweep(); });
    sweep_.start(options_.sweepPeriod);
    Host(options_.port);
}

TTcpManager::~TTcpManager() { Shutdown(); }

bool TTcpManager::HandleMessage(int /*code*/, const QString& /*text*/) { return false; }

void TTcpManager::Shutdown()
{
    sweep_.stop();
    turn_.stop();
    ready_.clear();
    committer_.Finish();
    server_.close();
    for (auto& c : clients_) {
        c->closed = true;
        QObject::disconnect(c->socket, nullptr, nullptr, nullptr);
        if (c->upload)
            c->upload->cancelWriting();
        c->socket->abort();
        c->socket->deleteLater();
    }
    clients_.clear();
}

bool TTcpManager::Host(std::uint16_t port)
{
    if (server_.isListening())
        return true;
    if (server_.listen(QHostAddress::AnyIPv4, port)) {
        DebugLog(QStringLiteral("Tcp Server Is Hosted "));
        return true;
    }
    DebugLog(QStringLiteral("Tcp Server Not Hosted"));
    Log(QStringLiteral("Порт TCP %1 занят: %2; инженерные клиенты не подключатся").arg(port).arg(server_.errorString()));
    return false;
}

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
        n += !c->closed && c->uploading ? 1 : 0;
    return n;
}

QString TTcpManager::UploadFolder() const { return global_.AppDir + QStringLiteral("rworkingConf"); }

std::int64_t TTcpManager::OutboxBytes() const
{
    std::int64_t n = 0;
    for (const auto& c : clients_)
        n += c->closed ? 0 : c->socket->bytesToWrite() + c->queuedBytes;
    return n;
}

int TTcpManager::OutboxFiles() const
{
    int n = 0;
    for (const auto& c : clients_)
        n += c->closed ? 0 : FilesWaiting(c.get());
    return n;
}

void TTcpManager::Accept()
{
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        if (ClientCount() >= options_.maxClients) {
            refused_.Fail(&global_.LogSink, QStringLiteral("TCP: уже %1 подключений, новые отклоняются; первое отклонённое от %2")
                                                .arg(options_.maxClients)
                                                .arg(PeerOf(socket)));
            socket->abort();
            socket->deleteLater();
            continue;
        }
        refused_.Recover(&global_.LogSink, QStringLiteral("TCP: подключения снова принимаются; до этого отклонялись"));
        auto owned = std::make_unique<TConnection>(socket, options_.maxUpload, options_.pathSettle);
        TConnection* c = owned.get();
        c->peer = PeerOf(socket);
        c->settle.setSingleShot(true);
        c->settle.setTimerType(Qt::PreciseTimer);
        c->pause.setSingleShot(true);
        socket->setReadBufferSize(kReadAhead);
        // Read as the bytes arrive, so their arrival time is known; handled in turns.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] {
            Take(c);
            Ready(c);
        });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, c] {
            c->lastProgress = clock_.Now();
            Pump(c);
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, c] { PeerGone(c); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                         [this, c] { DebugLog(c->socket->errorString() + u' ' + c->peer); });
        QObject::connect(&c->settle, &QTimer::timeout, [this, c] { SettleTimeout(c); });
        QObject::connect(&c->pause, &QTimer::timeout, [this, c] {
            c->pausing = false;
            Pump(c);
        });
        c->lastFrame = clock_.Now();
        c->lastProgress = c->lastFrame;
        clients_.push_back(std::move(owned));
        Note(connects_, c->peer, QStringLiteral("server Accepted connection from:") + c->peer);
    }
}

void TTcpManager::Closed(TConnection* c, const QString& why, bool note)
{
    if (c->closed)
        return;
    c->closed = true;
    c->settle.stop();
    c->pause.stop();
    c->pieces.clear();
    c->pieceBytes = 0;
    c->events.clear();
    if (c->upload) {
        c->upload->cancelWriting();
        c->upload.reset();
        if (c->addsName)
            --*storedFiles_;
        UploadTrouble(QStringLiteral("Приём файла %1 прерван: получено %2 из %3 байт, файл не сохранён")
                          .arg(c->uploadName)
                          .arg(c->uploaded)
                          .arg(c->uploadSize));
    }
    c->sending.reset();
    if (note)
        Note(closes_, c->peer, QStringLiteral("TCP: соединение закрыто ") + c->peer + why);
    // Not now: the socket may be inside one of its own signals.
    QTimer::singleShot(0, &server_, [this, c] { Remove(c); });
}

// A client that connects in a loop must not fill the 500-line log: the first
// connect and close of an episode are logged in full, the rest counted.
void TTcpManager::Note(TBurst& burst, const QString& peer, const QString& first)
{
    if (burst.count++ == 0)
        Log(first);
    burst.last = clock_.Now();
    burst.lastPeer = peer;
}

void TTcpManager::EndBurst(TBurst& burst, const QString& what)
{
    if (burst.count > 1)
        Log(QStringLiteral("TCP: %1 за эпизод: %2, последнее %3").arg(what).arg(burst.count).arg(burst.lastPeer));
    burst.count = 0;
}

void TTcpManager::Sweep()
{
    const auto now = clock_.Now();
    if (options_.idleLimit.count() > 0) {
        for (const auto& owned : clients_) {
            TConnection* c = owned.get();
            if (c->closed || now - c->lastFrame < options_.idleLimit)
                continue;
            // Closed first: the abort's own disconnect signal would log no reason.
            Closed(c, QStringLiteral(": %1 с без полного кадра").arg(options_.idleLimit.count() / 1000));
            c->socket->abort();
        }
    }
    bool anyFull = false;
    for (const auto& owned : clients_) {
        TConnection* c = owned.get();
        if (c->closed)
            continue;
        // Nothing waits for it any more: what was refused is past.
        if (c->full && c->socket->bytesToWrite() + c->queuedBytes == 0 && !c->sending)
            c->full = false;
        // Refused something and has taken nothing for the stall limit: it has stopped reading.
        if (c->full && Stalled(c))
            CloseStalled(c);
        anyFull = anyFull || (!c->closed && c->full);
    }
    if (!anyFull)
        outboxFull_.Recover(&global_.LogSink, QStringLiteral("TCP: очереди отправки клиентов снова принимают; не поставлено:"));
    if (const int n = texts_.End(now))
        Log(QStringLiteral("TCP: текстов за эпизод не записано в журнал: %1, последний от %2").arg(n).arg(lastTextPeer_));
    if (const int n = repeats_.End(now))
        Log(QStringLiteral("TCP: повторных запросов файлов за эпизод: %1, последний от %2").arg(n).arg(lastRepeatPeer_));
    if (const int n = refusedUploads_.End(now))
        Log(QStringLiteral("TCP: отклонено файлов за эпизод: %1").arg(n));
    if (const int n = received_.End(now))
        Log(QStringLiteral("TCP: принято файлов за эпизод: %1, последний %2").arg(n).arg(lastReceived_));
    if (const int n = troubles_.End(now))
        Log(QStringLiteral("TCP: строк о неудачных приёмах файлов за эпизод не записано: %1").arg(n));
    if (const int n = skipped_.End(now))
        Log(QStringLiteral("TCP: пропусков вне кадров за эпизод: %1, байт: %2, последний от %3")
                .arg(n)
                .arg(skippedBytes_)
                .arg(lastSkipPeer_));
    if (connects_.count > 0 && now - connects_.last >= options_.logQuiet)
        EndBurst(connects_, QStringLiteral("подключений"));
    if (closes_.count > 0 && now - closes_.last >= options_.logQuiet)
        EndBurst(closes_, QStringLiteral("закрыто соединений"));
}

void TTcpManager::Remove(TConnection* c)
{
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->get() == c) {
            std::erase(ready_, c);
            c->socket->deleteLater();
            clients_.erase(it);
            return;
        }
    }
}

void TTcpManager::Take(TConnection* c, bool all)
{
    const auto now = std::chrono::steady_clock::now();
    while (!c->closed && (all || c->pieceBytes < options_.inputBytes)) {
        const qint64 waiting = c->socket->bytesAvailable();
        if (waiting <= 0)
            return;
        QByteArray bytes = c->socket->read(all ? waiting : std::min<qint64>(waiting, options_.inputBytes - c->pieceBytes));
        if (bytes.isEmpty())
            return;
        c->pieceBytes += bytes.size();
        c->pieces.push_back({std::move(bytes), now, 0});
    }
}

void TTcpManager::PeerGone(TConnection* c)
{
    if (c->closed || c->peerGone)
        return;
    // Qt holds at most its read-ahead beyond the bound: the input may pass it by that.
    Take(c, true);
    c->peerGone = true;
    c->settle.stop();
    c->pause.stop();
    c->sending.reset();
    Ready(c);
}

void TTcpManager::SettleTimeout(TConnection* c)
{
    if (c->closed)
        return;
    Take(c);
    const auto due = c->stream.LastArrival() + options_.pathSettle;
    const auto now = std::chrono::steady_clock::now();
    if (c->pieces.empty() && c->stream.WaitsForSettle()) {
        if (now < due) {
            c->settle.start(std::chrono::ceil<std::chrono::milliseconds>(due - now));
            return;
        }
        for (TFrameEvent& e : c->stream.Settle())
            c->events.push_back(std::move(e));
    }
    Ready(c);
}

void TTcpManager::Ready(TConnection* c)
{
    if (c->closed)
        return;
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
    const std::size_t turns = ready_.size();
    for (std::size_t i = 0; i < turns && !ready_.empty(); ++i) {
        TConnection* c = ready_.front();
        ready_.pop_front();
        if (Work(c, budget)) {
            c->ready = false;
            // The pause is counted from when the path's bytes arrived.
            if (!c->closed && c->stream.WaitsForSettle()) {
                const auto left = c->stream.LastArrival() + options_.pathSettle - std::chrono::steady_clock::now();
                c->settle.start(std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(left)));
            }
        } else {
            // What it handled made room: the socket's next bytes come in now, stamped now.
            Take(c);
            ready_.push_back(c);
            break;
        }
    }
    if (!ready_.empty())
        turn_.start();
    if (options_.afterTurn)
        options_.afterTurn();
}

bool TTcpManager::Work(TConnection* c, TWorkBudget& budget)
{
    while (!c->closed) {
        if (c->events.empty()) {
            if (FeedNext(c))
                continue;
            if (c->peerGone)
                Closed(c);
            return true;
        }
        if (!budget.Take())
            return false;
        TFrameEvent e = std::move(c->events.front());
        c->events.pop_front();
        ++framesHandled_;
        Handle(c, e);
    }
    return true;
}

bool TTcpManager::FeedNext(TConnection* c)
{
    if (c->pieces.empty())
        Take(c);
    if (c->pieces.empty()) {
        // The peer is gone: no pause can come after a file's path any more.
        if (!c->peerGone || !c->stream.WaitsForSettle())
            return false;
        for (TFrameEvent& e : c->stream.Settle())
            c->events.push_back(std::move(e));
        return true;
    }
    TConnection::TPiece& piece = c->pieces.front();
    const auto arrived = piece.arrived;
    const qsizetype size = std::min(c->stream.InFile() ? kFilePiece : kFramePiece, piece.bytes.size() - piece.fed);
    const QByteArray bytes = piece.fed == 0 && size == piece.bytes.size() ? piece.bytes : piece.bytes.mid(piece.fed, size);
    piece.fed += size;
    c->pieceBytes -= size;
    if (piece.fed == piece.bytes.size())
        c->pieces.pop_front();
    for (TFrameEvent& e : c->stream.Feed(bytes, arrived))
        c->events.push_back(std::move(e));
    return true;
}

const TTcpManager::TFrameKind TTcpManager::kFrameKinds[] = {
    {TFrameEvent::Text, "Text", [](TTcpManager& link, TConnection* c, const TFrameEvent& e) { link.Text(c, e.payload); }},
    {TFrameEvent::Line, "Line", nullptr},
    {TFrameEvent::Request, "Request",
     [](TTcpManager& link, TConnection* c, const TFrameEvent& e) { link.Request(c, e.payload); }},
    {TFrameEvent::Other, "Other", nullptr},
    {TFrameEvent::FileStart, "FileStart",
     [](TTcpManager& link, TConnection* c, const TFrameEvent& e) { link.StartUpload(c, e.payload, e.size); }},
    {TFrameEvent::FileData, "FileData",
     [](TTcpManager& link, TConnection* c, const TFrameEvent& e) { link.WriteUpload(c, e.payload); }},
    {TFrameEvent::FileEnd, "FileEnd", [](TTcpManager& link, TConnection* c, const TFrameEvent&) { link.EndUpload(c); }},
    {TFrameEvent::Refused, "Refused",
     [](TTcpManager& link, TConnection* c, const TFrameEvent& e) {
         link.RefuseUpload(c, QString::fromUtf8(e.payload),
                           QStringLiteral("объявлено %1 байт, допускается не более %2")
                               .arg(e.size)
                               .arg(link.options_.maxUpload));
     }},
    {TFrameEvent::Skipped, "Skipped",
     [](TTcpManager& link, TConnection* c, const TFrameEvent& e) { link.Skipped(c, e.size); }},
};

QStringList TTcpManager::FrameKinds()
{
    QStringList kinds;
    for (const TFrameKind& kind : kFrameKinds)
        kinds << QLatin1String(kind.name);
    return kinds;
}

void TTcpManager::Handle(TConnection* c, TFrameEvent& e)
{
    // Whatever a client's frame makes the panel queue to the co-processor is
    // that client's, within its part of the send queue.
    const TRemoteRequest remote(&global_.RemoteSend, QStringLiteral("TCP ") + c->peer);
    if (e.kind != TFrameEvent::Skipped)
        c->lastFrame = clock_.Now();
    for (const TFrameKind& kind : kFrameKinds) {
        if (kind.kind == e.kind) {
            if (kind.handle)
                kind.handle(*this, c, e);
            return;
        }
    }
}

// A client may send texts at any rate: past a few they are counted, not logged.
void TTcpManager::Text(TConnection* c, const QByteArray& text)
{
    const QString line = QStringLiteral(">> received Text : \"") + QString::fromUtf8(text) + u'"';
    Rated(texts_, line,
          QStringLiteral("TCP: тексты приходят чаще %1 за %2 с, дальше они только считаются; от %3 %4")
              .arg(options_.textsLogged)
              .arg(options_.logQuiet.count() / 1000)
              .arg(c->peer, line));
    lastTextPeer_ = c->peer;
}

void TTcpManager::StartUpload(TConnection* c, const QByteArray& path, std::int64_t size)
{
    c->uploading = true;
    c->uploadSize = size;
    c->uploaded = 0;
    c->upload.reset();
    c->addsName = false;
    const QString name = UploadName(path);
    c->uploadName = name.isEmpty() ? QString::fromUtf8(path) : UploadFolder() + u'/' + name;
    if (name.isEmpty()) {
        UploadTrouble(QStringLiteral("Файл \"%1\" не принят: в пути нет имени файла").arg(QString::fromUtf8(path)));
        return;
    }
    // What the uploads under way still bring counts as taken already.
    const std::optional<TDiskRoom> room = DiskRoom();
    if (!room) {
        RefuseUpload(c, c->uploadName, QStringLiteral("свободное место на диске не определить"));
        return;
    }
    if (room->bytes - UploadsOwed() - size < options_.diskReserve) {
        RefuseUpload(c, c->uploadName,
                     QStringLiteral("%1 байт не поместятся: свободно %2 байт, на диске должно остаться не меньше %3")
                         .arg(size)
                         .arg(room->bytes - UploadsOwed())
                         .arg(options_.diskReserve));
        return;
    }
    // Each upload takes an inode for its file.
    if (room->inodes >= 0 && room->inodes - 1 < options_.inodeReserve) {
        RefuseUpload(c, c->uploadName,
                     QStringLiteral("на диске свободно файлов (inode) %1, должно остаться не меньше %2")
                         .arg(room->inodes)
                         .arg(options_.inodeReserve));
        return;
    }
    const bool addsName = !QFileInfo::exists(c->uploadName);
    if (addsName && StoredFiles() >= options_.maxUploadFiles) {
        RefuseUpload(c, c->uploadName,
                     QStringLiteral("в папке %1 уже %2 файлов, допускается не более %3")
                         .arg(UploadFolder())
                         .arg(*storedFiles_)
                         .arg(options_.maxUploadFiles));
        return;
    }
    QString why;
    auto file = OpenReplacingNoFollow(c->uploadName, &why);
    if (!file) {
        UploadTrouble(QStringLiteral("Файл %1 не создан: %2").arg(c->uploadName, why));
        return;
    }
    c->upload = std::move(file);
    c->addsName = addsName;
    if (addsName)
        ++*storedFiles_;
}

void TTcpManager::WriteUpload(TConnection* c, const QByteArray& bytes)
{
    if (c->upload) {
        // Someone else may have taken the room since the upload began.
        const std::optional<TDiskRoom> room = DiskRoom();
        if (!room || room->bytes - UploadsOwed() < options_.diskReserve) {
            RefuseUpload(c, c->uploadName,
                         QStringLiteral("на диске осталось %1 байт, должно остаться не меньше %2")
                             .arg(room ? room->bytes : -1)
                             .arg(options_.diskReserve));
            return;
        }
        if (c->upload->write(bytes) != bytes.size()) {
            UploadTrouble(QStringLiteral("Файл %1 не записан: %2").arg(c->uploadName, FileErrorText(*c->upload)));
            c->upload->cancelWriting();
            c->upload.reset();
            if (c->addsName)
                --*storedFiles_;
        }
    }
    c->uploaded += bytes.size();
}

void TTcpManager::EndUpload(TConnection* c)
{
    c->uploading = false;
    if (!c->upload)
        return;
    committer_.Commit(std::move(c->upload), c->uploadName, c->uploaded, c->addsName);
}

void TTcpManager::Committed(const QString& name, std::int64_t size, bool addsName, const QString& error)
{
    if (!error.isEmpty()) {
        if (addsName && storedFiles_)
            --*storedFiles_;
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

TRateEpisode::TVerdict TTcpManager::Rated(TRateEpisode& episode, const QString& line, const QString& opening)
{
    const TRateEpisode::TVerdict verdict = episode.Note(clock_.Now());
    if (verdict == TRateEpisode::TVerdict::Log)
        Log(line);
    else if (verdict == TRateEpisode::TVerdict::Open)
        Log(opening);
    return verdict;
}

void TTcpManager::Skipped(TConnection* c, std::int64_t bytes)
{
    lastSkipPeer_ = c->peer;
    const QString line = QStringLiteral("TCP: от %1 пропущено %2 байт вне кадров").arg(c->peer).arg(bytes);
    // The episode's closing line tells the bytes of all its skips.
    switch (Rated(skipped_, line, line + QStringLiteral("; следующие пропуски только считаются"))) {
    case TRateEpisode::TVerdict::Log:
        break;
    case TRateEpisode::TVerdict::Open:
        skippedBytes_ = bytes;
        break;
    case TRateEpisode::TVerdict::Count:
        skippedBytes_ += bytes;
        break;
    }
}

void TTcpManager::RefuseUpload(TConnection* c, const QString& name, const QString& why)
{
    if (c->upload) {
        c->upload->cancelWriting();
        c->upload.reset();
        if (c->addsName)
            --*storedFiles_;
    }
    c->uploading = false;
    const QString line = QStringLiteral("Файл %1 от %2 отклонён: %3; соединение закрыто").arg(name, c->peer, why);
    Rated(refusedUploads_, line, line + QStringLiteral("; следующие отказы только считаются"));
    // Closed first: the line above tells the close, the abort's own signal would log it again.
    Closed(c, {}, false);
    c->socket->abort();
}

std::optional<TDiskRoom> TTcpManager::DiskRoom() const
{
    // The archive lives in the program directory; uploads land below it.
    if (options_.diskRoom)
        return options_.diskRoom(global_.AppDir);
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(global_.AppDir).constData(), &fs) != 0)
        return std::nullopt;
    TDiskRoom room;
    room.bytes = std::int64_t(fs.f_bavail) * std::int64_t(fs.f_frsize);
    // A file system without an inode table answers 0 files.
    if (fs.f_files > 0)
        room.inodes = std::int64_t(fs.f_favail);
    return room;
}

int TTcpManager::StoredFiles()
{
    // Kept up to date as uploads come and go; counted again, now and then, once
    // at the bound, in case files were removed meanwhile.
    const auto now = clock_.Now();
    if (storedFiles_ && (*storedFiles_ < options_.maxUploadFiles || now - storedCounted_ < kRecount))
        return *storedFiles_;
    int n = 0;
    for (QDirIterator it(UploadFolder(), QDir::Files | QDir::Hidden | QDir::System); it.hasNext(); it.next())
        ++n;
    // The temporary files of the uploads under way count too: they are on their way in.
    storedFiles_ = n;
    storedCounted_ = now;
    return n;
}

std::int64_t TTcpManager::UploadsOwed() const
{
    std::int64_t owed = 0;
    for (const auto& c : clients_) {
        if (!c->closed && c->upload)
            owed += std::max<std::int64_t>(0, c->uploadSize - c->uploaded);
    }
    return owed;
}

void TTcpManager::Request(TConnection* c, const QByteArray& name)
{
    if (c->peerGone)
        return;  // no one to answer
    QString path;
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
        switch (repeats_.Note(clock_.Now())) {
        case TRateEpisode::TVerdict::Log:
            DebugLog(QStringLiteral("Tcp: %1 снова просит %2, файл уже ждёт отправки").arg(c->peer, path));
            break;
        case TRateEpisode::TVerdict::Open:
            Log(QStringLiteral("TCP: %1 повторяет запросы файлов, уже ждущих отправки; каждый файл отправляется один раз, повторы считаются")
                    .arg(c->peer));
            break;
        case TRateEpisode::TVerdict::Count:
            break;
        }
        return;
    }
    if (Room(c, 0, 1))
        Enqueue(c, {}, path);
}

int TTcpManager::FilesWaiting(const TConnection* c) const
{
    // Counted as they come and go: a mirrored line must not walk the outbox.
    return (c->sending ? 1 : 0) + c->queuedFiles;
}

bool TTcpManager::Room(TConnection* c, std::int64_t bytes, int files)
{
    const std::int64_t held = c->socket->bytesToWrite() + c->queuedBytes;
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

bool TTcpManager::Stalled(const TConnection* c) const { return clock_.Now() - c->lastProgress >= options_.stallLimit; }

void TTcpManager::CloseStalled(TConnection* c)
{
    Log(QStringLiteral("TCP: клиент %1 не читает данные %2 с, очередь отправки полна (%3 байт, файлов %4); соединение закрыто")
            .arg(c->peer)
            .arg(double(std::chrono::duration_cast<std::chrono::milliseconds>(clock_.Now() - c->lastProgress).count()) / 1000.0)
            .arg(c->socket->bytesToWrite() + c->queuedBytes)
            .arg(FilesWaiting(c)));
    Closed(c, {}, false);
    c->socket->abort();
}

bool TTcpManager::MirrorLine(const QString& text)
{
    if (!Hosted())
        return false;
    const QByteArray bytes = text.toUtf8();
    const QByteArray frame = BuildHeader(int(TSendType::stCAN), bytes.size(), bytes);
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

void TTcpManager::Enqueue(TConnection* c, QByteArray frame, QString file)
{
    // Waiting for the client starts now, not when it last took something.
    if (c->outbox.empty() && !c->sending && c->socket->bytesToWrite() == 0)
        c->lastProgress = clock_.Now();
    c->queuedBytes += frame.size();
    c->queuedFiles += file.isEmpty() ? 0 : 1;
    c->outbox.push_back({std::move(frame), std::move(file)});
    Pump(c);
}

// Sends what waits, in order; a file goes out whole before anything queued after it.
void TTcpManager::Pump(TConnection* c)
{
    while (!c->closed) {
        if (c->sending && !SendChunks(c))
            return;
        if (c->outbox.empty())
            return;
        TConnection::TOut out = std::move(c->outbox.front());
        c->outbox.pop_front();
        c->queuedBytes -= out.frame.size();
        if (out.file.isEmpty()) {
            c->socket->write(out.frame);
            continue;
        }
        --c->queuedFiles;
        auto file = std::make_unique<QFile>(out.file);
        if (!file->open(QIODevice::ReadOnly)) {
            Log(QStringLiteral("Файл %1 не отправлен: %2").arg(out.file, file->errorString()));
            continue;
        }
        c->socket->write(BuildHeader(int(TSendType::stFile), file->size(), out.file.toUtf8()));
        c->sending = std::move(file);
        c->sent = 0;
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
    while (c->socket->bytesToWrite() + options_.chunk <= 2 * options_.chunk) {
        const QByteArray chunk = c->sending->read(options_.chunk);
        if (!chunk.isEmpty())
            c->socket->write(chunk);
        c->sent += chunk.size();
        if (chunk.size() < options_.chunk) {
            DebugLog(QStringLiteral(">> Sended File (%1) = \"%2\"").arg(c->sent).arg(c->sending->fileName()));
            c->sending.reset();
            return true;
        }
    }
    return false;
}

}  // namespace norva
