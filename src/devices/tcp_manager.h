#pragma once

#include "core/clock.h"
#include "core/device_services.h"
#include "core/log_episode.h"
#include "core/manager.h"

#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace norva {

class TGlobal;
struct TFrameEvent;

struct TTcpOptions {
    std::uint16_t port = 5555;
    std::int64_t maxUpload = 64LL * 1024 * 1024;
    std::int64_t chunk = 32768;
    // After a file header the sender pauses, so the receiver can tell the path
    // (which has no end mark) from the file's bytes; the receiver ends a path
    // once the stream has been quiet for the shorter settle time.
    std::chrono::milliseconds headerPause{20};
    std::chrono::milliseconds pathSettle{10};
    // Mirrored lines for a client that reads nothing are dropped beyond this backlog.
    std::int64_t clientBacklog = 8LL * 1024 * 1024;
    // Connections beyond this are refused.
    int maxClients = 32;
    // A connection that sends no complete frame (nor file bytes) for this long is closed; 0: never.
    std::chrono::milliseconds idleLimit{60000};
    // Connects (and closes) closer together than this are one episode in the log.
    std::chrono::milliseconds logQuiet{10000};
    // How often idle connections and ended episodes are looked for.
    std::chrono::milliseconds sweepPeriod{1000};
    const IClock* clock = nullptr;  // the steady clock when not set
};

// The TCP link, slot 19 ("Tcp_manager"): a server for engineering clients that
// mirrors every line sent to the co-processor and carries the "HDR" frames:
// texts for the log, uploaded files (kept in "rworkingConf" of the program
// directory) and requests for the configuration database. Each connection has
// its own stream, upload and outgoing queue; files go out as the socket drains.
// Everything runs on the GUI thread.
class TTcpManager : public TManager, public ITcpMirror {
public:
    explicit TTcpManager(TGlobal& global, TTcpOptions options = {});
    ~TTcpManager() override;

    // Does nothing: the link is used through its operations.
    bool HandleMessage(int code, const QString& text) override;
    void Shutdown() override;

    void SendToAllClients(const QString& text) override { MirrorLine(text); }
    // True when the line went (or waits) to at least one client.
    bool MirrorLine(const QString& text);

    bool Host(std::uint16_t port);
    bool Hosted() const { return server_.isListening(); }
    std::uint16_t Port() const { return server_.serverPort(); }
    int ClientCount() const;
    // Connections whose announced file is still arriving.
    int UploadsUnderWay() const;
    QString UploadFolder() const;
    // Closes idle connections and ends the connect and close episodes whose
    // quiet time has passed; the sweep timer calls it.
    void Sweep();

private:
    struct TConnection;

    void Accept();
    void Closed(TConnection* c, const QString& why = {});
    struct TBurst {
        int count = 0;
        std::chrono::steady_clock::time_point last;
        QString lastPeer;
    };
    // Logs `first` in full when it opens an episode, else counts it.
    void Note(TBurst& burst, const QString& peer, const QString& first);
    void EndBurst(TBurst& burst, const QString& what);
    void Read(TConnection* c);
    void Handle(TConnection* c, const std::vector<TFrameEvent>& events);
    void StartUpload(TConnection* c, const QByteArray& path, std::int64_t size);
    void EndUpload(TConnection* c);
    void Request(TConnection* c, const QByteArray& name);
    void Enqueue(TConnection* c, QByteArray frame, QString file);
    void Pump(TConnection* c);
    bool SendChunks(TConnection* c);
    void Remove(TConnection* c);

    TGlobal& global_;
    TTcpOptions options_;
    QTcpServer server_;
    std::vector<std::unique_ptr<TConnection>> clients_;
    TLogEpisode backlogFull_;
    const IClock& clock_;
    QTimer sweep_;
    TBurst connects_;
    TBurst closes_;
    TLogEpisode refused_;
};

}  // namespace norva
