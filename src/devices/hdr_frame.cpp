/*
 * Builds frame headers and turns a connection's bytes into a list of events. THdrStream appends
 * each read to buffer_, and Drain consumes it from the front; an unfinished frame stays there for
 * the next Feed. While fileLeft_ is above zero the bytes are file contents and are not searched
 * for headers. A file frame stops the draining with pathPending_ set, and Settle then takes the
 * buffered bytes as the path and sets fileLeft_ through StartFile. A refused file ends the stream
 * for good.
 */
#include "devices/hdr_frame.h"

#include <limits>

namespace norva {

namespace {

constexpr QByteArrayView kMagic("HDR");

// A decimal number up to the next ";" from `from`; Incomplete while no ";" came yet.
THeaderError ReadNumber(QByteArrayView bytes, qsizetype from, std::int64_t* value, qsizetype* next, THeaderError bad)
{
    qsizetype i = from;
    std::int64_t n = 0;
    while (i < bytes.size() && bytes[i] != ';') {
        const char c = bytes[i];
        // At most ten digits are taken, so the sum cannot overflow 64 bits; the narrower limits
        // are checked by the caller.
        if (c < '0' || c > '9' || i - from >= 10)
            return bad;
        n = n * 10 + (c - '0');
        ++i;
    }
    if (i >= bytes.size())
        return THeaderError::Incomplete;
    if (i == from)
        return bad;
    *value = n;
    *next = i + 1;
    return THeaderError::None;
}

}  // namespace

// The length is written as given, not measured from the payload, because a file frame announces
// the file's size while its payload is the path. A text "hello" becomes "HDR1;5;hello".
QByteArray BuildHeader(int type, std::int64_t length, QByteArrayView payload)
{
    return QByteArray(kMagic.data(), kMagic.size()) + QByteArray::number(type) + ';' + QByteArray::number(length) +
           ';' + payload.toByteArray();
}

THeaderError ParseHeaderPrefix(QByteArrayView bytes, THeader* header)
{
    // Compares just the bytes present, so "HD" is Incomplete while "HX" is NoMagic at once.
    const qsizetype m = std::min(bytes.size(), kMagic.size());
    if (bytes.first(m) != kMagic.first(m))
        return THeaderError::NoMagic;
    if (bytes.size() < kMagic.size())
        return THeaderError::Incomplete;
    std::int64_t type = 0;
    std::int64_t length = 0;
    qsizetype next = 0;
    THeaderError e = ReadNumber(bytes, kMagic.size(), &type, &next, THeaderError::BadType);
    if (e != THeaderError::None)
        return e;
    e = ReadNumber(bytes, next, &length, &next, THeaderError::BadLength);
    if (e != THeaderError::None)
        return e;
    if (type > std::numeric_limits<int>::max())
        return THeaderError::BadType;
    if (length > std::numeric_limits<std::int32_t>::max())
        return THeaderError::BadLength;
    header->type = int(type);
    header->length = std::int32_t(length);
    header->prefixSize = next;
    return THeaderError::None;
}

THeaderError ParseHeader(QByteArrayView piece, THeader* header, QByteArray* payload)
{
    const THeaderError e = ParseHeaderPrefix(piece, header);
    // No more bytes will join this piece, so a header cut short counts as no frame.
    if (e == THeaderError::Incomplete)
        return THeaderError::NoMagic;
    if (e == THeaderError::None)
        *payload = piece.sliced(header->prefixSize).toByteArray();
    return e;
}

std::vector<TFrameEvent> THdrStream::Feed(QByteArrayView bytes)
{
    std::vector<TFrameEvent> events;
    if (finished_)
        return events;
    buffer_.append(bytes);
    Drain(&events);
    return events;
}

std::vector<TFrameEvent> THdrStream::Feed(QByteArrayView bytes, TTime arrived)
{
    std::vector<TFrameEvent> events;
    // Settling must come before the new bytes join buffer_, or they would become part of the path.
    // A settle_ of zero turns this test off and leaves the pause to explicit Settle() calls.
    if (pathPending_ && settle_.count() > 0 && arrived - lastArrival_ >= settle_)
        events = Settle();
    lastArrival_ = arrived;
    for (TFrameEvent& e : Feed(bytes))
        events.push_back(std::move(e));
    return events;
}

std::vector<TFrameEvent> THdrStream::Settle()
{
    std::vector<TFrameEvent> events;
    if (!pathPending_ || finished_)
        return events;
    THeader header;
    ParseHeaderPrefix(buffer_, &header);
    QByteArray path = buffer_.mid(header.prefixSize);
    buffer_.clear();
    pathPending_ = false;
    if (StartFile(header, std::move(path), &events))
        Drain(&events);
    return events;
}

void THdrStream::Skip(qsizetype count, std::vector<TFrameEvent>* events)
{
    buffer_.remove(0, count);
    if (!events->empty() && events->back().kind == TFrameEvent::Skipped)
        events->back().size += count;
    else
        events->push_back({TFrameEvent::Skipped, {}, count});
}

bool THdrStream::StartFile(const THeader& header, QByteArray path, std::vector<TFrameEvent>* events)
{
    if (header.length > maxFileSize_) {
        events->push_back({TFrameEvent::Refused, std::move(path), header.length});
        finished_ = true;
        buffer_.clear();
        return false;
    }
    events->push_back({TFrameEvent::FileStart, std::move(path), header.length});
    fileLeft_ = header.length;
    // Drain emits FileEnd only after taking data, so an empty file has to be ended here.
    if (fileLeft_ == 0)
        events->push_back({TFrameEvent::FileEnd, {}, 0});
    return true;
}

void THdrStream::Drain(std::vector<TFrameEvent>* events)
{
    while (!buffer_.isEmpty() && !finished_) {
        if (fileLeft_ > 0) {
            // With 10 bytes left and 14 buffered, 10 go out as FileData, FileEnd follows, and the
            // other 4 are read as the next header.
            const qsizetype take = qsizetype(std::min<std::int64_t>(fileLeft_, buffer_.size()));
            events->push_back({TFrameEvent::FileData, buffer_.left(take), 0});
            buffer_.remove(0, take);
            fileLeft_ -= take;
            if (fileLeft_ == 0)
                events->push_back({TFrameEvent::FileEnd, {}, 0});
            continue;
        }
        THeader header;
        const THeaderError e = ParseHeaderPrefix(buffer_, &header);
        if (e == THeaderError::Incomplete) {
            if (buffer_.size() > 32)  // "HDR" and two 10-digit numbers fit well within this
                Skip(kMagic.size(), events);
            else
                return;
            continue;
        }
        // The search starts at 1 because a bad header can itself begin with "HDR" and would be
        // found again without progress. "HDRx;HDR1;2;ok" drops 5 bytes and then yields the text
        // "ok"; "xxHD" drops 2 and keeps "HD".
        if (e != THeaderError::None) {
            // Resynchronise on the next "HDR"; a tail that may begin one stays.
            qsizetype next = buffer_.indexOf(kMagic, 1);
            if (next < 0) {
                qsizetype keep = 0;
                if (buffer_.endsWith("HD"))
                    keep = 2;
                else if (buffer_.endsWith('H'))
                    keep = 1;
                next = std::max<qsizetype>(1, buffer_.size() - keep);
            }
            Skip(next, events);
            continue;
        }
        // Tested before the payload limit, since the length here is the file's size and says
        // nothing about where the path ends.
        if (header.type == int(TSendType::stFile)) {
            if (buffer_.size() - header.prefixSize > kMaxPath) {
                Skip(header.prefixSize, events);
                continue;
            }
            pathPending_ = true;
            return;
        }
        // Rejected before waiting, so buffer_ does not fill with an oversized payload. Only the
        // prefix is dropped here; the bytes after it are then searched for the next "HDR".
        if (header.length > kMaxPayload) {
            Skip(header.prefixSize, events);
            continue;
        }
        // Nothing is removed yet: the next Feed parses the same header again with more bytes
        // behind it.
        if (buffer_.size() < header.prefixSize + header.length)
            return;
        QByteArray payload = buffer_.mid(header.prefixSize, header.length);
        buffer_.remove(0, header.prefixSize + header.length);
        switch (TSendType(header.type)) {
        case TSendType::stText:
            events->push_back({TFrameEvent::Text, std::move(payload), 0});
            break;
        case TSendType::stCAN:
            events->push_back({TFrameEvent::Line, std::move(payload), 0});
            break;
        case TSendType::stAskConf:
            events->push_back({TFrameEvent::Request, std::move(payload), 0});
            break;
        default:
            events->push_back({TFrameEvent::Other, {}, header.type});
            break;
        }
    }
}

}  // namespace norva
