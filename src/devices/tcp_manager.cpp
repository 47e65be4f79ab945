#include "devices/tcp_manager.h"

#include "core/global.h"
#include "devices/hdr_frame.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTcpSocket>
#include <QTimer>

#include <deque>

namespace norva {

namespace {

constexpr qint64 kReadPiece = 65535;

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

    TConnection(QTcpSocket* s, std::int64_t maxUpload) : socket(s), stream(maxUpload) {}

    QTcpSocket* socket;  // deleted later, once its signals are done
    QString peer;
    std::chrono::steady_clock::time_point lastFrame;
    bool closed = false;
    THdrStream stream;
    QTimer settle;
    // Incoming file.
    std::unique_ptr<QSaveFile> upload;
    QString uploadName;
    std::int64_t uploadSize = 0;
    std::int64_t uploaded = 0;
    bool uploading = false;
    // Outgoing.
    std::deque<TOut> outbox;
    std::int64_t queuedBytes = 0;
    std::unique_ptr<QFile> sending;
    std::int64_t sent = 0;
    bool pausing = false;
    QTimer pause;
};

TTcpManager::TTcpManager(TGlobal& global, TTcpOptions options)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      options_(options),
      clock_(options.clock ? *options.clock : TSteadyClock::Instance())
{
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
        auto owned = std::make_unique<TConnection>(socket, options_.maxUpload);
        TConnection* c = owned.get();
        c->peer = PeerOf(socket);
        c->settle.setSingleShot(true);
        c->pause.setSingleShot(true);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, c] { Read(c); });
        QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, c] { Pump(c); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, c] { Closed(c); });
        QObject::connect(socket, &QTcpSocket::errorOccurred, socket,
                         [this, c] { DebugLog(c->socket->errorString() + u' ' + c->peer); });
        QObject::connect(&c->settle, &QTimer::timeout, [this, c] { Handle(c, c->stream.Settle()); });
        QObject::connect(&c->pause, &QTimer::timeout, [this, c] {
            c->pausing = false;
            Pump(c);
        });
        c->lastFrame = clock_.Now();
        clients_.push_back(std::move(owned));
        Note(connects_, c->peer, QStringLiteral("server Accepted connection from:") + c->peer);
    }
}

void TTcpManager::Closed(TConnection* c, const QString& why)
{
    if (c->closed)
        return;
    c->closed = true;
    c->settle.stop();
    c->pause.stop();
    if (c->upload) {
        c->upload->cancelWriting();
        c->upload.reset();
        Log(QStringLiteral("Приём файла %1 прерван: получено %2 из %3 байт, файл не сохранён")
                .arg(c->uploadName)
                .arg(c->uploaded)
                .arg(c->uploadSize));
    }
    c->sending.reset();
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
    if (connects_.count > 0 && now - connects_.last >= options_.logQuiet)
        EndBurst(connects_, QStringLiteral("подключений"));
    if (closes_.count > 0 && now - closes_.last >= options_.logQuiet)
        EndBurst(closes_, QStringLiteral("закрыто соединений"));
}

void TTcpManager::Remove(TConnection* c)
{
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->get() == c) {
            c->socket->deleteLater();
            clients_.erase(it);
            return;
        }
    }
}

void TTcpManager::Read(TConnection* c)
{
    while (!c->closed && c->socket->bytesAvailable() > 0) {
        const QByteArray piece = c->socket->read(kReadPiece);
        if (piece.isEmpty())
            break;
        Handle(c, c->stream.Feed(piece));
    }
    if (!c->closed && c->stream.WaitsForSettle())
        c->settle.start(options_.pathSettle);
}

void TTcpManager::Handle(TConnection* c, const std::vector<TFrameEvent>& events)
{
    for (const TFrameEvent& e : events) {
        if (c->closed)
            return;
        if (e.kind != TFrameEvent::Skipped)
            c->lastFrame = clock_.Now();
        switch (e.kind) {
        case TFrameEvent::Text:
            Log(QStringLiteral(">> received Text : \"") + QString::fromUtf8(e.payload) + u'"');
            break;
        case TFrameEvent::Request:
            Request(c, e.payload);
            break;
        case TFrameEvent::FileStart:
            StartUpload(c, e.payload, e.size);
            break;
        case TFrameEvent::FileData:
            if (c->upload) {
                if (c->upload->write(e.payload) != e.payload.size()) {
                    Log(QStringLiteral("Файл %1 не записан: %2").arg(c->uploadName, c->upload->errorString()));
                    c->upload->cancelWriting();
                    c->upload.reset();
                }
            }
            c->uploaded += e.payload.size();
            break;
        case TFrameEvent::FileEnd:
            EndUpload(c);
            break;
        case TFrameEvent::Refused:
            Log(QStringLiteral("Файл от %1 отклонён: объявлено %2 байт, допускается не более %3; соединение закрыто")
                    .arg(c->peer)
                    .arg(e.size)
                    .arg(options_.maxUpload));
            c->socket->abort();
            Closed(c);
            return;
        case TFrameEvent::Skipped:
            DebugLog(QStringLiteral("Tcp: от %1 пропущено %2 байт вне кадров").arg(c->peer).arg(e.size));
            break;
        case TFrameEvent::Line:
        case TFrameEvent::Other:
            break;
        }
    }
}

void TTcpManager::StartUpload(TConnection* c, const QByteArray& path, std::int64_t size)
{
    c->uploading = true;
    c->uploadSize = size;
    c->uploaded = 0;
    c->upload.reset();
    const QString name = UploadName(path);
    c->uploadName = name.isEmpty() ? QString::fromUtf8(path) : UploadFolder() + u'/' + name;
    if (name.isEmpty()) {
        Log(QStringLiteral("Файл \"%1\" не принят: в пути нет имени файла").arg(QString::fromUtf8(path)));
        return;
    }
    auto file = std::make_unique<QSaveFile>(c->uploadName);
    if (!file->open(QIODevice::WriteOnly)) {
        Log(QStringLiteral("Файл %1 не создан: %2").arg(c->uploadName, file->errorString()));
        return;
    }
    c->upload = std::move(file);
}

void TTcpManager::EndUpload(TConnection* c)
{
    c->uploading = false;
    if (!c->upload)
        return;
    std::unique_ptr<QSaveFile> file = std::move(c->upload);
    if (!file->commit()) {
        Log(QStringLiteral("Файл %1 не сохранён: %2").arg(c->uploadName, file->errorString()));
        return;
    }
    Log(QStringLiteral(">> received File (%1) :  \"%2\"").arg(c->uploaded).arg(c->uploadName));
}

void TTcpManager::Request(TConnection* c, const QByteArray& name)
{
    if (name == "data1")
        Enqueue(c, {}, global_.ConfigDbPath);
    else if (name == "data0")
        Enqueue(c, {}, global_.Config0Path);
    else
        DebugLog(QStringLiteral("Tcp: неизвестный запрос файла ") + QString::fromUtf8(name));
}

bool TTcpManager::MirrorLine(const QString& text)
{
    if (!Hosted())
        return false;
    const QByteArray bytes = text.toUtf8();
    const QByteArray frame = BuildHeader(int(TSendType::stCAN), bytes.size(), bytes);
    bool any = false;
    for (const auto& c : clients_) {
        if (c->closed)
            continue;
        any = true;
        if (c->socket->bytesToWrite() + c->queuedBytes > options_.clientBacklog) {
            backlogFull_.Fail(&global_.LogSink,
                              QStringLiteral("TCP: клиент %1 не принимает данные, копии строк ему не отправляются").arg(c->peer));
            continue;
        }
        Enqueue(c.get(), frame, {});
    }
    if (any && backlogFull_.Active()) {
        bool allDrained = true;
        for (const auto& c : clients_)
            allDrained = allDrained && (c->closed || c->socket->bytesToWrite() + c->queuedBytes <= options_.clientBacklog);
        if (allDrained)
            backlogFull_.Recover(&global_.LogSink, QStringLiteral("TCP: клиенты снова принимают копии строк, пропущено:"));
    }
    return any;
}

void TTcpManager::Enqueue(TConnection* c, QByteArray frame, QString file)
{
    c->queuedBytes += frame.size();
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
    while (c->socket->bytesToWrite() < 2 * options_.chunk) {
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
