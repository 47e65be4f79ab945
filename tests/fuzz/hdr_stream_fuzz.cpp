// The TCP link's frame reader: any bytes a client sends. The frames read do
// not depend on how the reads cut the stream, a file never gets more bytes
// than announced nor one beyond the upload limit, and nothing follows a refusal.

#include "devices/hdr_frame.h"
#include "fuzz_check.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace norva {
namespace {

// Given to the stream as its limit and used again in CheckFiles: an accepted file may announce 0
// to 4096 bytes, and a refusal must carry a larger size.
constexpr std::int64_t kMaxUpload = 4096;

// Adjacent file bytes and skipped counts joined: how reads cut them is not part of the meaning.
void Append(std::vector<TFrameEvent>* out, const std::vector<TFrameEvent>& events)
{
    for (const TFrameEvent& e : events) {
        // Two FileData events of 3 and 5 bytes become one of 8. Events of other kinds stay
        // separate even when they repeat, since their number is part of the result.
        if (!out->empty() && out->back().kind == e.kind &&
            (e.kind == TFrameEvent::FileData || e.kind == TFrameEvent::Skipped)) {
            out->back().payload += e.payload;
            out->back().size += e.size;
            continue;
        }
        out->push_back(e);
    }
}

std::vector<TFrameEvent> Read(const QByteArray& bytes, bool inPieces)
{
    THdrStream stream(kMaxUpload);
    std::vector<TFrameEvent> events;
    qsizetype at = 0;
    while (at < bytes.size()) {
        // Piece sizes run from 1 to 23 and come from the input itself, so a saved input replays
        // with the same cuts. A byte of 48 gives 1 + 48 % 23 = 3 bytes, less if fewer remain.
        // Without pieces the loop runs once.
        const qsizetype piece = inPieces ? std::min<qsizetype>(1 + (quint8(bytes[at]) % 23), bytes.size() - at)
                                         : bytes.size();
        Append(&events, stream.Feed(QByteArrayView(bytes).sliced(at, piece)));
        at += piece;
    }
    // Settle comes after the last Feed, and its events pass through the same joining, so both ways
    // of reading end alike.
    Append(&events, stream.Settle());
    return events;
}

void CheckFiles(const std::vector<TFrameEvent>& events)
{
    // Bytes still owed to the open file, or -1 when none is open. A file of 10 sent as 4 and 6
    // goes 10, 6, 0 and may then end. With -1 even an empty FileData fails the check. A stream
    // that stops in mid-file is accepted.
    std::int64_t left = -1;
    bool refused = false;
    for (const TFrameEvent& e : events) {
        NORVA_FUZZ_CHECK(!refused);
        switch (e.kind) {
        case TFrameEvent::FileStart:
            NORVA_FUZZ_CHECK(e.size >= 0 && e.size <= kMaxUpload);
            NORVA_FUZZ_CHECK(e.payload.size() <= THdrStream::kMaxPath);
            left = e.size;
            break;
        case TFrameEvent::FileData:
            NORVA_FUZZ_CHECK(left >= e.payload.size());
            left -= e.payload.size();
            break;
        case TFrameEvent::FileEnd:
            NORVA_FUZZ_CHECK(left == 0);
            left = -1;
            break;
        case TFrameEvent::Refused:
            NORVA_FUZZ_CHECK(e.size > kMaxUpload);
            refused = true;
            break;
        case TFrameEvent::Text:
        case TFrameEvent::Line:
        case TFrameEvent::Request:
            NORVA_FUZZ_CHECK(e.payload.size() <= THdrStream::kMaxPayload);
            break;
        default:
            break;
        }
    }
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace norva;
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));

    THeader header;
    QByteArray payload;
    // When the header parses, its prefix and the payload must together account for every byte of
    // the input.
    if (ParseHeader(bytes, &header, &payload) == THeaderError::None)
        NORVA_FUZZ_CHECK(header.prefixSize + payload.size() == bytes.size());

    const std::vector<TFrameEvent> whole = Read(bytes, false);
    const std::vector<TFrameEvent> pieces = Read(bytes, true);
    CheckFiles(whole);
    CheckFiles(pieces);
    // Comparing the counts first makes a missing or extra event abort before the events are
    // matched one by one.
    NORVA_FUZZ_CHECK(whole.size() == pieces.size());
    for (std::size_t i = 0; i < std::min(whole.size(), pieces.size()); ++i) {
        NORVA_FUZZ_CHECK(whole[i].kind == pieces[i].kind);
        NORVA_FUZZ_CHECK(whole[i].payload == pieces[i].payload);
        NORVA_FUZZ_CHECK(whole[i].size == pieces[i].size);
    }
    return 0;
}
