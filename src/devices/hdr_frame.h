#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <chrono>
#include <cstdint>
#include <vector>

namespace norva {

// The frames of the TCP link: "HDR", the type in decimal, ";", the length in
// decimal, ";", the payload. No terminator: a text, line or request carries
// exactly `length` payload bytes; a file frame's payload is the sender's path
// of the file, and `length` bytes of the file follow it.

enum class TSendType : int {
    stNone = 0,
    stText = 1,
    stFile = 2,
    stCAN = 3,
    stTextEnd = 4,
    stFileEnd = 5,
    stAskConf = 6,
};

QByteArray BuildHeader(int type, std::int64_t length, QByteArrayView payload);

enum class THeaderError {
    None,
    Incomplete,  // the bytes so far could still begin a frame
    NoMagic,     // does not begin with "HDR"
    BadType,     // the type is not a decimal number
    BadLength,   // the length is not a decimal 32-bit number of at least 0
};

struct THeader {
    int type = 0;
    std::int32_t length = 0;
    qsizetype prefixSize = 0;  // "HDR" + type + ";" + length + ";"
};

// Reads "HDR" type ";" length ";" at the start of `bytes`.
THeaderError ParseHeaderPrefix(QByteArrayView bytes, THeader* header);

// One received piece read whole as a frame: the payload is everything after
// the second ";".
THeaderError ParseHeader(QByteArrayView piece, THeader* header, QByteArray* payload);

// What a byte stream of frames amounts to, in order.
struct TFrameEvent {
    enum Kind {
        Text,       // payload: the text
        Line,       // a mirrored line (payload)
        Request,    // payload: the requested name
        Other,      // a frame of a type the panel does not take (type in `size`)
        FileStart,  // payload: the sender's path; size: the announced size
        FileData,   // payload: the next bytes of the file
        FileEnd,
        Refused,    // a file larger than allowed was announced (payload: its path; size); the stream is finished
        Skipped,    // bytes that were no frame were dropped (count in size)
    } kind;
    QByteArray payload;
    std::int64_t size = 0;
};

// Splits one connection's byte stream into frames, whatever the read
// boundaries. A file frame's path has no end mark: it ends where the sender
// paused before the file bytes. The pause is told by when bytes arrived, not
// by when they are fed: a read that arrived `settle` or more after the one
// before it begins after the path; the owner reports a pause with no bytes
// after it with Settle().
class THdrStream {
public:
    using TTime = std::chrono::steady_clock::time_point;
    static constexpr qsizetype kMaxPayload = 65535;
    static constexpr qsizetype kMaxPath = 4096;

    explicit THdrStream(std::int64_t maxFileSize, std::chrono::nanoseconds settle = {})
        : maxFileSize_(maxFileSize), settle_(settle) {}

    std::vector<TFrameEvent> Feed(QByteArrayView bytes);
    // Bytes of one read and when they arrived.
    std::vector<TFrameEvent> Feed(QByteArrayView bytes, TTime arrived);
    // The sender paused: a file frame's path ends with the bytes received so far.
    std::vector<TFrameEvent> Settle();

    // A file frame waits for Settle() or for bytes that arrive after a pause.
    bool WaitsForSettle() const { return pathPending_; }
    // When the bytes fed last arrived.
    TTime LastArrival() const { return lastArrival_; }
    bool InFile() const { return fileLeft_ > 0; }
    bool Finished() const { return finished_; }

private:
    void Drain(std::vector<TFrameEvent>* events);
    bool StartFile(const THeader& header, QByteArray path, std::vector<TFrameEvent>* events);
    void Skip(qsizetype count, std::vector<TFrameEvent>* events);

    std::int64_t maxFileSize_;
    std::chrono::nanoseconds settle_;
    TTime lastArrival_{};
    QByteArray buffer_;
    std::int64_t fileLeft_ = 0;
    bool pathPending_ = false;
    bool finished_ = false;
};

}  // namespace norva
