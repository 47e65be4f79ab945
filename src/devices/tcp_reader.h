#pragma once

#include "core/gui_hand_over.h"
#include "devices/hdr_frame.h"
#include "devices/upload_committer.h"
#include "devices/upload_storage.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace norva {

// What the reader hands to the GUI thread from one connection, in the order it came.
struct TTcpInput {
    enum Kind {
        Text,      // payload: the text
        Request,   // payload: the requested name
        Skipped,   // size: bytes that were no frame
        Progress,  // size: frames and file pieces the reader took care of itself
        Trouble,   // line: an upload that went wrong
        Refused,   // line: an upload refused; the reader has closed the connection
    } kind;
    QByteArray payload;
    std::int64_t size = 0;
    QString line;
};

// One accepted connection's socket, shared by the GUI thread, which writes to
// it, and the reader, which reads it. The socket is closed when both have let
// go of it, so neither ever touches a number the system gave to another file.
struct TTcpLink {
    TTcpLink(int socket, QString from) : fd(socket), peer(std::move(from)) {}
    ~TTcpLink();
    TTcpLink(const TTcpLink&) = delete;
    TTcpLink& operator=(const TTcpLink&) = delete;

    const int fd;
    const QString peer;
    // Set by the reader while an announced file is arriving.
    std::atomic<bool> uploading{false};

    // Guarded by mutex: what arrived and waits for the GUI thread.
    std::mutex mutex;
    std::deque<TTcpInput> input;
    std::int64_t inputBytes = 0;
    bool gone = false;       // the peer closed; nothing comes after `input`
    bool announced = false;  // the GUI thread has been told input waits
    bool paused = false;     // the reader stopped reading: `input` is at its bound
    bool dropped = false;    // the GUI thread closed the connection
};

// The TCP link's reader: one thread of its own reads every connection as its
// bytes arrive and stamps them, so the sender's pause after a file's path is
// seen whatever the GUI thread does; it splits the frames, writes uploaded
// files through the upload storage and hands texts, requests and what went
// wrong to the GUI thread.
//
// Threads: made, fed (Listen, Drop) and stopped on the GUI thread, where the
// hooks run and Next and Uncount are called. reading_ and storage_ are the
// reader thread's (storage_'s count excepted, see TUploadStorage); listening_
// and stop_ are guarded by mutex_; open_ is atomic.
class TTcpReader {
public:
    struct TConfig {
        TUploadStorage::TConfig storage;  // its diskRoom is called on the reader thread
        std::int64_t maxUpload = 0;
        std::int64_t inputBytes = 0;  // what one connection may have waiting for the GUI thread
        std::chrono::nanoseconds pathSettle{};
        int maxClients = 0;  // connections beyond this are refused
        // Called on the reader thread after each read, with its size; for tests.
        std::function<void(std::int64_t bytes)> afterRead;
    };
    // The GUI thread's side.
    struct THooks {
        std::function<void(const std::shared_ptr<TTcpLink>&)> accepted;  // before anything of its input
        std::function<void(const QString& peer)> refused;                 // a connection beyond the bound, closed
        std::function<void(const std::shared_ptr<TTcpLink>&)> ready;      // input waits on the link
        std::function<void(const QString&)> trouble;                   // a line about an upload of a closed connection
        TUploadCommitter::TDone committed;
    };

    TTcpReader(TConfig config, THooks hooks);
    ~TTcpReader();
    TTcpReader(const TTcpReader&) = delete;
    TTcpReader& operator=(const TTcpReader&) = delete;

    // Accepts connections on the listening socket `fd` from now on; the caller
    // closes it after Stop.
    void Listen(int fd);
    // The GUI thread closed the connection: its upload goes, nothing more is read.
    void Drop(const std::shared_ptr<TTcpLink>& link);
    // GUI thread: the next input of `link`, in order; false when none waits.
    // `gone`: the peer has closed, nothing comes after what waits.
    bool Next(const std::shared_ptr<TTcpLink>& link, TTcpInput* input, bool* gone);
    // Ends the thread; uploads under way are dropped, finished ones still put in place.
    void Stop();
    // A file counted as stored did not make it.
    void Uncount();
    // What one input costs against the connection's bound.
    static std::int64_t Cost(const TTcpInput& input) { return 32 + input.payload.size() + input.line.size() * 2; }

private:
    struct TReading;

    void Run();
    void Wake();
    // Takes the connections waiting on the listening socket; each is read from now on.
    void Accept();
    bool Paused(TReading& r);
    // Reads what `r`'s socket holds, each read stamped when it was taken.
    void Read(TReading& r);
    void Apply(TReading& r, std::vector<TFrameEvent> events);
    void Push(TReading& r, TTcpInput input);
    // The peer closed or reset the connection.
    void Ended(TReading& r);

    // An announced file: its bytes go to the upload storage.
    void StartUpload(TReading& r, const QByteArray& path, std::int64_t size);
    void WriteUpload(TReading& r, const QByteArray& bytes);
    void EndUpload(TReading& r);
    // Drops the upload under way, if any; the line that tells it, or empty.
    QString CancelUpload(TReading& r);
    // Stops an upload that would pass a limit: the partial file goes, one line
    // is handed over and the connection is closed.
    void RefuseUpload(TReading& r, const QString& name, const QString& why);

    const TConfig config_;
    const THooks hooks_;
    TGuiHandOver hand_;
    int bell_ = -1;  // eventfd: wakes the reader's poll

    std::mutex mutex_;
    int listening_ = -1;  // guarded by mutex_
    bool stop_ = false;   // guarded by mutex_
    // Connections accepted and not yet closed by the GUI thread.
    std::atomic<int> open_{0};

    // Reader thread; storage_ before reading_, whose uploads it keeps.
    TUploadStorage storage_;
    std::vector<std::unique_ptr<TReading>> reading_;
    // Accepting failed for want of a resource: the listening socket rests till then.
    std::chrono::steady_clock::time_point acceptRest_;
    std::vector<char> buffer_;

    TUploadCommitter committer_;
    std::thread thread_;  // last: it uses the above
};

}  // namespace norva
