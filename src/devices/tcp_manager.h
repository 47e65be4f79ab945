#pragma once

#include "core/clock.h"
#include "core/config_archive.h"
#include "core/device_services.h"
#include "core/log_episode.h"
#include "core/manager.h"
#include "core/rate_episode.h"
#include "core/work_budget.h"
#include "devices/hdr_frame.h"
#include "devices/upload_committer.h"

#include <QString>
#include <QStringList>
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

// What a file system has left for unprivileged writers.
struct TDiskRoom {
    std::int64_t bytes = 0;
    std::int64_t inodes = -1;  // -1: the file system has no inode limit
};

struct TTcpOptions {
    // A configuration archive larger than this could not be installed anyway.
    static constexpr std::int64_t kMaxUpload = TConfigArchive::kDefaultLimit;
    // An upload must leave this much free on the archive's file system: room for
    // the archive and its journal, a configuration install's staged copy (up to
    // an archive's size again) and the log saves, so a peer cannot stop the archive.
    static constexpr std::int64_t kDiskReserve = 128LL * 1024 * 1024;
    // What waits to go to one client, in bytes (mirrored lines and file chunks
    // not yet taken by the kernel) and in files (the two configuration files):
    // 32 connections at 1 MB, plus two file chunks in flight and about 0.4 MB of
    // input each (its bound, Qt's read-ahead and one piece fed), stay under 64 MB.
    static constexpr std::int64_t kOutboxBytes = 1024LL * 1024;
    static constexpr int kOutboxFiles = 2;

    // Files the archive and an install need beside it (its journal, the staged
    // tree, the log saves): uploads leave this many inodes free.
    static constexpr std::int64_t kInodeReserve = 4096;
    // Files kept in the upload folder: far more than the configuration archives
    // an engineer brings, far fewer than a file system's inodes.
    static constexpr int kMaxUploadFiles = 1000;
    // What one connection has read and not yet handled, in bytes; past it the
    // socket is not read and the kernel's window holds the sender back.
    static constexpr std::int64_t kInputBytes = 256 * 1024;

    std::uint16_t port = 5555;
    std::int64_t maxUpload = kMaxUpload;
    std::int64_t diskReserve = kDiskReserve;
    std::int64_t inodeReserve = kInodeReserve;
    int maxUploadFiles = kMaxUploadFiles;
    std::int64_t inputBytes = kInputBytes;
    // Free bytes and inodes of the file system holding `path`; empty when they
    // cannot be told. The file system's own figures when not set.
    std::function<std::optional<TDiskRoom>(const QString& path)> diskRoom;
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
    // Likewise the lines of uploaded files, and those of uploads that went wrong.
    int filesLogged = 10;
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
// Everything runs on the GUI thread. Each socket's bytes are taken off as they
// arrive, with their arrival time, into the connection's bounded input; the
// clients' input is handled a budget per turn of its event loop, in turn, the
// rest in the next turns. A connection the peer closed goes once what it sent
// is handled.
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
    // The kinds of frame Handle dispatches, by name.
    static QStringList FrameKinds();
    // Uploaded files put in place since the start.
    std::int64_t FilesSaved() const { return filesSaved_; }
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
    // Takes what the socket holds into `c`'s input, up to its bound, or all of it.
    void Take(TConnection* c, bool all = false);
    // The peer closed: what arrived is handled before the connection goes.
    void PeerGone(TConnection* c);
    // Input waits on `c`: it gets its share in the next turns.
    void Ready(TConnection* c);
    // The sender's pause after a file's path may have passed.
    void SettleTimeout(TConnection* c);
    // Feeds the next read piece of `c`'s input to its stream; false when there is none.
    bool FeedNext(TConnection* c);
    // One turn's share of the clients' input, in turn.
    void Turn();
    // Handles what `c` has, within the budget; true when `c` has nothing left.
    bool Work(TConnection* c, TWorkBudget& budget);
    void Handle(TConnection* c, TFrameEvent& e);
    // The frames a client may send, by kind: the one table Handle dispatches
    // from; a kind the panel takes and does nothing with has no handler.
    struct TFrameKind {
        TFrameEvent::Kind kind;
        const char* name;
        void (*handle)(TTcpManager& link, TConnection* c, const TFrameEvent& e);
    };
    static const TFrameKind kFrameKinds[];
    void Text(TConnection* c, const QByteArray& text);
    void StartUpload(TConnection* c, const QByteArray& path, std::int64_t size);
    void WriteUpload(TConnection* c, const QByteArray& bytes);
    void EndUpload(TConnection* c);
    void Committed(const QString& name, std::int64_t size, bool addsName, const QString& error);
    // A line about an upload that went wrong: one by one under the rate, then per episode.
    void UploadTrouble(const QString& line);
    // Logs `line` under `episode`'s rate, or `opening` when it opens an episode.
    TRateEpisode::TVerdict Rated(TRateEpisode& episode, const QString& line, const QString& opening);
    void Skipped(TConnection* c, std::int64_t bytes);
    // Stops an upload that would pass a limit: the partial file goes, one line is
    // logged (per episode in a flood) and the connection is closed.
    void RefuseUpload(TConnection* c, const QString& name, const QString& why);
    std::optional<TDiskRoom> DiskRoom() const;
    // Files in the upload folder, the uploads under way that add a name counted in.
    int StoredFiles();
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
    TRateEpisode received_;
    QString lastReceived_;
    TRateEpisode troubles_;
    TRateEpisode skipped_;
    std::int64_t skippedBytes_ = 0;
    QString lastSkipPeer_;
    // Files in the upload folder as last counted, kept up to date since; empty until counted.
    std::optional<int> storedFiles_;
    std::chrono::steady_clock::time_point storedCounted_;
    std::int64_t framesHandled_ = 0;
    std::int64_t filesSaved_ = 0;
    TUploadCommitter committer_;  // last: its results refer to the above
};

}  // namespace norva
