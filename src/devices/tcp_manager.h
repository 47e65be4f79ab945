#pragma once

#include "core/clock.h"
#include "core/config_archive.h"
#include "core/device_services.h"
#include "core/episode.h"
#include "core/log_episode.h"
#include "core/manager.h"
#include "core/work_budget.h"
#include "devices/tcp_reader.h"

#include <QString>
#include <QStringList>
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
    // 32 connections at 1 MB, plus two file chunks in flight and about 0.4 MB of
    // input each (its bound, one read and a frame's part), stay under 64 MB.
    static constexpr std::int64_t kOutboxBytes = 1024LL * 1024;
    static constexpr int kOutboxFiles = 2;

    // Files the archive and an install need beside it (its journal, the staged
    // tree, the log saves): uploads leave this many inodes free.
    static constexpr std::int64_t kInodeReserve = 4096;
    // Files kept in the upload folder: far more than the configuration archives
    // an engineer brings, far fewer than a file system's inodes.
    static constexpr int kMaxUploadFiles = 1000;
    // What one connection has read and the GUI thread not yet handled, in
    // bytes (file bodies are stored as they come and do not count); past it the
    // socket is not read and the kernel's window holds the sender back.
    static constexpr std::int64_t kInputBytes = 256 * 1024;

    std::uint16_t port = 5555;
    std::int64_t maxUpload = kMaxUpload;
    std::int64_t diskReserve = kDiskReserve;
    std::int64_t inodeReserve = kInodeReserve;
    int maxUploadFiles = kMaxUploadFiles;
    std::int64_t inputBytes = kInputBytes;
    // Free bytes and inodes of the file system holding `path`; empty when they
    // cannot be told. The file system's own figures when not set. Called on the
    // link's reader thread.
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
    // Runs on the link's reader thread after each read of a connection, with its size; for tests.
    std::function<void(std::int64_t bytes)> afterRead;
    const IClock* clock = nullptr;  // the steady clock when not set
};

// The TCP link, slot 19 ("Tcp_manager"): a server for engineering clients that
// mirrors every line sent to the co-processor and carries the "HDR" frames:
// texts for the log, uploaded files (kept in "rworkingConf" of the program
// directory) and requests for the configuration database. Each connection has
// its own stream, upload and outgoing queue; files go out as the socket drains.
// The reader (TTcpReader) takes each socket's bytes off on a thread of its own
// as they arrive, with their arrival time, splits the frames and stores the
// uploaded files; the texts and requests wait in the connection's bounded
// input and are handled on the GUI thread, a budget per turn of its event loop,
// in turn, the rest in the next turns. The reader accepts the connections too,
// so no byte waits for the GUI thread to be read; writing and closing run on
// the GUI thread. A connection the peer closed goes once what it sent is handled.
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
    bool Hosted() const;
    std::uint16_t Port() const;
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

    // The reader accepted a connection; its input follows.
    void Accepted(const std::shared_ptr<TTcpLink>& link);
    // `note`: the close goes to the connect and close episodes; false when the
    // caller has logged it.
    void Closed(TConnection* c, const QString& why = {}, bool note = true);
    // The reader has input of `link` waiting.
    void Arrived(const std::shared_ptr<TTcpLink>& link);
    // Input waits on `c`: it gets its share in the next turns.
    void Ready(TConnection* c);
    // One turn's share of the clients' input, in turn.
    void Turn();
    // Handles what `c` has, within the budget; true when `c` has nothing left.
    bool Work(TConnection* c, TWorkBudget& budget);
    void Handle(TConnection* c, TTcpInput& in);
    // What the reader hands over, by kind: the one table Handle dispatches
    // from, inside the client's request.
    struct TInputKind {
        TTcpInput::Kind kind;
        const char* name;
        void (*handle)(TTcpManager& link, TConnection* c, TTcpInput& in);
    };
    static const TInputKind kInputKinds[];
    void Text(TConnection* c, const QByteArray& text);
    void Committed(const QString& name, std::int64_t size, bool addsName, const QString& error);
    // A line about an upload that went wrong: one by one under the rate, then per episode.
    void UploadTrouble(const QString& line);
    // Logs `line` under `episode`'s rate, or `opening` when it opens an episode.
    TEpisode::TVerdict Rated(TEpisode& episode, const QString& line, const QString& opening, std::int64_t amount = 1);
    void Skipped(TConnection* c, std::int64_t bytes);
    void Request(TConnection* c, const QByteArray& name);
    // Room in `c`'s outbox for `bytes` and `files` more; when there is none, a
    // client that has taken nothing for the stall limit is closed.
    bool Room(TConnection* c, std::int64_t bytes, int files);
    bool Stalled(const TConnection* c) const;
    void CloseStalled(TConnection* c);
    int FilesWaiting(const TConnection* c) const;
    // Bytes written and not yet taken by the kernel.
    static std::int64_t Unsent(const TConnection* c);
    void Enqueue(TConnection* c, QByteArray frame, QString file);
    void Pump(TConnection* c);
    bool SendChunks(TConnection* c);
    // Writes `bytes` after what waits; the rest goes as the socket drains.
    void Send(TConnection* c, const QByteArray& bytes);
    // Hands what waits to the kernel; true when it took something.
    bool Flush(TConnection* c);
    void Remove(TConnection* c);

    TGlobal& global_;
    TTcpOptions options_;
    int listening_ = -1;  // the listening socket; the reader accepts on it
    std::uint16_t port_ = 0;
    std::vector<std::unique_ptr<TConnection>> clients_;
    std::deque<TConnection*> ready_;  // connections with input waiting, in turn
    QTimer turn_;
    TLogEpisode outboxFull_;
    const IClock& clock_;
    QTimer sweep_;
    // A client that connects in a loop must not fill the 500-line log: the first
    // connect and close of an episode are logged in full, the rest counted.
    TEpisode connects_;
    QString lastConnectPeer_;
    TEpisode closes_;
    QString lastClosePeer_;
    TLogEpisode refused_;
    TEpisode texts_;
    QString lastTextPeer_;
    TEpisode repeats_;
    QString lastRepeatPeer_;
    TEpisode refusedUploads_;
    TEpisode received_;
    QString lastReceived_;
    TEpisode troubles_;
    TEpisode skipped_;
    QString lastSkipPeer_;
    std::int64_t framesHandled_ = 0;
    std::int64_t filesSaved_ = 0;
    std::unique_ptr<TTcpReader> reader_;  // last: its results refer to the above
};

}  // namespace norva
