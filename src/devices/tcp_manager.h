#pragma once

#include "core/clock.h"
#include "core/config_archive.h"
#include "core/device_services.h"
#include "core/log_episode.h"
#include "core/manager.h"
#include "core/rate_episode.h"
#include "core/work_budget.h"
#include "devices/upload_committer.h"

#include <QString>
#include <QTcpServer>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace norva {

class TGlobal;
struct TFrameEvent;

struct TTcpOptions {
    // A configuration archive larger than this could not be installed anyway.
    static constexpr std::int64_t kMaxUpload = TConfigArchive::kDefaultLimit;
    // An upload must leave this much free on the archive's file system: room for
    // the archive and its journal, a configuration install's staged copy (up to
    // an archive's size again) and the log saves, so a peer cannot stop the archive.
    static constexpr std::int64_t kDiskReserve = 128LL * 1024 * 1024;
    // What waits to go to one client, in bytes (mirrored lines and file chunks
    // not yet taken by the kernel) and in files (the two configuration files):
    // 32 connections at 1 MB, plus two file chunks in flight and about 0.2 MB of
    // read buffers each, stay well under 64 MB.
    static constexpr std::int64_t kOutboxBytes = 1024LL * 1024;
    static constexpr int kOutboxFiles = 2;

    std::uint16_t port = 5555;
    std::int64_t maxUpload = kMaxUpload;
    std::int64_t diskReserve = kDiskReserve;
    // Free bytes of the file system holding `path`; empty when it cannot be told.
    // The file system's own figure when not set.
    std::function<std::optional<std::int64_t>(const QString& path)> freeSpace;
    std::int64_t chunk = 32768;
    // After a file header the sender pauses, so the receiver can tell the path
    // (which has no end mark) from the file's bytes; the receiver ends a path
    // once the stream has been quiet for the shorter settle time.
    std::chrono::milliseconds headerPause{20};
    std::chrono::milliseconds pathSettle{10};
    std::int64_t outboxBytes = kOutboxBytes;
    int outboxFiles = kOutboxFiles;
    // A client whose outbox is full and that has taken nothing for this long is closed.
    std::chrono::milliseconds stallLimit{5000};
    // Connections beyond this are refused.
    int maxClients = 32;
    // A connection that sends no complete frame (nor file bytes) for this long is closed; 0: never.
    std::chrono::milliseconds idleLimit{60000};
    // Connects (and closes) closer together than this are one episode in the log.
    std::chrono::milliseconds logQuiet{10000};
    // Texts logged one by one per logQuiet; past that rate they are counted per episode.
    int textsLogged = 10;
    // How often idle connections and ended episodes are looked for.
    std::chrono::milliseconds sweepPeriod{1000};
    // The share of the GUI thread's turn that all clients' input gets.
    int budgetItems = TWorkBudget::kItems;
    std::chrono::nanoseconds budgetTime = TWorkBudget::kTime;
    // Runs after each turn's share of input; for tests.
    std::function<void()> afterTurn;
    const IClock* clock = nullptr;  // the steady clock when not set
};

// The TCP link, slot 19 ("Tcp_manager"): a server for engineering clients that
// mirrors every line sent to the co-processor and carries the "HDR" frames:
// texts for the log, uploaded files (kept in "rworkingConf" of the program
// directory) and requests for the configuration database. Each connection has
// its own stream, upload and outgoing queue; files go out as the socket drains.
// Everything runs on the GUI thread; the clients' input is handled a budget
// per turn of its event loop, in turn, the rest in the next turns.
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
    // What waits to go to the clients: bytes held and files.
    std::int64_t OutboxBytes() const;
    int OutboxFiles() const;
    // Frames and file pieces handled since the start.
    std::int64_t FramesHandled() const { return framesHandled_; }
    // Closes idle connections and those that stopped reading with a full
    // outbox, and ends the log episodes whose quiet time has passed; the sweep
    // timer calls it.
    void Sweep();

private:
    struct TConnection;

    void Accept();
    // `note`: the close goes to the connect and close episodes; false when the
    // caller has logged it.
    void Closed(TConnection* c, const QString& why = {}, bool note = true);
    struct TBurst {
        int count = 0;
        std::chrono::steady_clock::time_point last;
        QString lastPeer;
    };
    // Logs `first` in full when it opens an episode, else counts it.
    void Note(TBurst& burst, const QString& peer, const QString& first);
    void EndBurst(TBurst& burst, const QString& what);
    // Input waits on `c`: it gets its share in the next turns.
    void Ready(TConnection* c);
    // One turn's share of the clients' input, in turn.
    void Turn();
    // Handles what `c` has, within the budget; true when `c` has nothing left.
    bool Work(TConnection* c, TWorkBudget& budget);
    void Handle(TConnection* c, TFrameEvent& e);
    void Text(TConnection* c, const QByteArray& text);
    void StartUpload(TConnection* c, const QByteArray& path, std::int64_t size);
    void WriteUpload(TConnection* c, const QByteArray& bytes);
    void EndUpload(TConnection* c);
    void Committed(const QString& name, std::int64_t size, const QString& error);
    // Stops an upload that would pass a limit: the partial file goes, one line is
    // logged (per episode in a flood) and the connection is closed.
    void RefuseUpload(TConnection* c, const QString& name, const QString& why);
    std::optional<std::int64_t> FreeSpace() const;
    // Bytes announced and not yet received by the uploads under way.
    std::int64_t UploadsOwed() const;
    void Request(TConnection* c, const QByteArray& name);
    // Room in `c`'s outbox for `bytes` and `files` more; when there is none, a
    // client that has taken nothing for the stall limit is closed.
    bool Room(TConnection* c, std::int64_t bytes, int files);
    bool Stalled(const TConnection* c) const;
    void CloseStalled(TConnection* c);
    int FilesWaiting(const TConnection* c) const;
    void Enqueue(TConnection* c, QByteArray frame, QString file);
    void Pump(TConnection* c);
    bool SendChunks(TConnection* c);
    void Remove(TConnection* c);

    TGlobal& global_;
    TTcpOptions options_;
    QTcpServer server_;
    std::vector<std::unique_ptr<TConnection>> clients_;
    std::deque<TConnection*> ready_;  // connections with input waiting, in turn
    QTimer turn_;
    TLogEpisode outboxFull_;
    const IClock& clock_;
    QTimer sweep_;
    TBurst connects_;
    TBurst closes_;
    TLogEpisode refused_;
    TRateEpisode texts_;
    QString lastTextPeer_;
    TRateEpisode repeats_;
    QString lastRepeatPeer_;
    TRateEpisode refusedUploads_;
    std::int64_t framesHandled_ = 0;
    TUploadCommitter committer_;  // last: its results refer to the above
};

}  // namespace norva
