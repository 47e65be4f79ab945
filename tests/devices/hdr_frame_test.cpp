/*
 * Tests the building of one header, its parsing from a whole piece, and the stream parser that
 * cuts arbitrary reads into frames. The stream tests compare the text Show makes of the returned
 * events, usually gathered over several reads by Append. File frames get tests of their own
 * because their path carries no length: a pause in the stream ends it, told either by Settle or by
 * the arrival times passed to Feed.
 */
#include "devices/hdr_frame.h"

#include <gtest/gtest.h>

#include <string>

namespace norva {
namespace {

TEST(HdrFrame, MirroredLineOfNineCharactersAndItsCr)
{
    // The length counts the CR: nine letters and one CR make 10.
    EXPECT_EQ(BuildHeader(int(TSendType::stCAN), 10, "ABCDEFGHI\r").toStdString(), "HDR3;10;ABCDEFGHI\r");
}

TEST(HdrFrame, HeaderTable)
{
    // The length is not checked against the piece: "/a/b;c" has six bytes under a length of 100,
    // and its further ";" stays in the payload. 2147483648 is one above the largest 32-bit int, so
    // it is refused like the negative length.
    struct TCase {
        const char* piece;
        THeaderError error;
        int type;
        int length;
        const char* payload;
    } cases[] = {
        {"HDR6;5;data1", THeaderError::None, 6, 5, "data1"},
        {"HDR2;100;/a/b;c", THeaderError::None, 2, 100, "/a/b;c"},
        {"HDR1;0;", THeaderError::None, 1, 0, ""},
        {"xHDR1;1;a", THeaderError::NoMagic, 0, 0, ""},
        {"HDRx;1;a", THeaderError::BadType, 0, 0, ""},
        {"HDR;1;a", THeaderError::BadType, 0, 0, ""},
        {"HDR1;-1;a", THeaderError::BadLength, 0, 0, ""},
        {"HDR1;2147483648;a", THeaderError::BadLength, 0, 0, ""},
        {"HDR1;5", THeaderError::NoMagic, 0, 0, ""},  // a whole piece without its second ";" is no frame
    };
    for (const TCase& c : cases) {
        THeader h;
        QByteArray payload;
        EXPECT_EQ(ParseHeader(c.piece, &h, &payload), c.error) << c.piece;
        // The zeros and empty payloads of the error rows are fillers that nothing compares.
        if (c.error == THeaderError::None) {
            EXPECT_EQ(h.type, c.type) << c.piece;
            EXPECT_EQ(h.length, c.length) << c.piece;
            EXPECT_EQ(payload.toStdString(), c.payload) << c.piece;
        }
    }
}

// The events as one text, file bytes joined, so that read boundaries do not show.
std::string Show(const std::vector<TFrameEvent>& events)
{
    // File bytes go in bare, so the chunks "a", "bc" and "d" read as abcd. For Other the size
    // field carries the type number, not a length: "HDR9;2;zz" shows as [type 9].
    std::string out;
    for (const TFrameEvent& e : events) {
        switch (e.kind) {
        case TFrameEvent::Text: out += "[text " + e.payload.toStdString() + "]"; break;
        case TFrameEvent::Line: out += "[line " + e.payload.toStdString() + "]"; break;
        case TFrameEvent::Request: out += "[ask " + e.payload.toStdString() + "]"; break;
        case TFrameEvent::Other: out += "[type " + std::to_string(e.size) + "]"; break;
        case TFrameEvent::FileStart: out += "[file " + e.payload.toStdString() + " " + std::to_string(e.size) + "]"; break;
        case TFrameEvent::FileData: out += e.payload.toStdString(); break;
        case TFrameEvent::FileEnd: out += "[end]"; break;
        case TFrameEvent::Refused: out += "[refused " + std::to_string(e.size) + "]"; break;
        case TFrameEvent::Skipped: out += "[skip " + std::to_string(e.size) + "]"; break;
        }
    }
    return out;
}

// Neighbouring skips are added up, since a run of stray bytes may be reported in parts: "junk" fed
// one byte at a time has to end as one skip of 4. Looking at all->back() lets the sum run on from
// one read to the next.
void Append(std::vector<TFrameEvent>* all, std::vector<TFrameEvent> more)
{
    for (auto& e : more) {
        if (!all->empty() && e.kind == TFrameEvent::Skipped && all->back().kind == TFrameEvent::Skipped)
            all->back().size += e.size;
        else
            all->push_back(std::move(e));
    }
}

// One stream, read in pieces of every size: the same frames come out.
TEST(HdrStream, ReadBoundariesDoNotMatter)
{
    // Lengths count bytes: the two Cyrillic letters at the end take four in UTF-8. The skips are
    // "junk" (4) and "HDRx;" (5), whose type is no number. No type 2 frame is here, because the
    // end of its path depends on a pause and so on the reads.
    const QByteArray stream = "HDR1;5;helloHDR6;5;data1junkHDR3;10;ABCDEFGHI\rHDR1;0;HDR9;2;zzHDRx;HDR1;4;ПР";
    const std::string expected =
        "[text hello][ask data1][skip 4][line ABCDEFGHI\r][text ][type 9][skip 5][text ПР]";
    // From one byte per read up to the whole stream in a single read, each size with a new parser
    // so that nothing carries over.
    for (qsizetype piece = 1; piece <= stream.size(); ++piece) {
        THdrStream s(1000);
        std::vector<TFrameEvent> events;
        for (qsizetype at = 0; at < stream.size(); at += piece)
            Append(&events, s.Feed(stream.mid(at, piece)));
        EXPECT_EQ(Show(events), expected) << "pieces of " << piece;
    }
}

// A file's path ends where the sender paused; the file's bytes and the next
// frame may then share any read.
TEST(HdrStream, FileFramesAcrossReads)
{
    struct TCase {
        std::vector<const char*> beforePause;
        std::vector<const char*> afterPause;
        const char* expected;
    } cases[] = {
        {{"HDR2;4;/a/b.txt"}, {"abcdHDR1;2;ok"}, "[file /a/b.txt 4]abcd[end][text ok]"},
        {{"HD", "R2;4;/a/", "b.txt"}, {"a", "bc", "dHDR1;2;", "ok"}, "[file /a/b.txt 4]abcd[end][text ok]"},
        {{"HDR2;0;/x/empty"}, {"HDR1;1;k"}, "[file /x/empty 0][end][text k]"},
        {{"HDR1;2;hiHDR2;3;f"}, {"xyzHDR3;1;L"}, "[text hi][file f 3]xyz[end][line L]"},
        {{"HDR2;1001;big"}, {"whatever"}, "[refused 1001]"},
    };
    for (const TCase& c : cases) {
        // The limit is 1000, so the upload of 1001 is refused, and the bytes fed after it yield no
        // events.
        THdrStream s(1000);
        std::vector<TFrameEvent> events;
        for (const char* piece : c.beforePause)
            Append(&events, s.Feed(piece));
        // Settle stands for the pause: it ends the path gathered so far, and the bytes after it
        // belong to the file until the announced length is reached. With 4 announced, "dHDR1;2;"
        // gives its first byte to the file and the rest to the next header.
        Append(&events, s.Settle());
        for (const char* piece : c.afterPause)
            Append(&events, s.Feed(piece));
        EXPECT_EQ(Show(events), c.expected);
    }
}

// The pause that ends a path is told by when each read arrived, however late
// the reads are fed: a read that arrived 10 ms or more after the one before.
TEST(HdrStream, APathEndsWhereItsBytesStoppedArriving)
{
    using ms = std::chrono::milliseconds;
    struct TRead {
        const char* bytes;
        int arrivedMs;
    };
    struct TCase {
        const char* what;
        std::vector<TRead> reads;
        const char* expected;
    } cases[] = {
        {"path, pause, bytes", {{"HDR2;3;/a/f", 0}, {"xyzHDR1;2;ok", 25}}, "[file /a/f 3]xyz[end][text ok]"},
        {"a path split over two reads close together",
         {{"HDR2;3;/a/lo", 0}, {"ng.bin", 3}, {"xyz", 30}},
         "[file /a/long.bin 3]xyz[end]"},
        {"the next header in the same read as the last file bytes",
         {{"HDR2;2;f1", 0}, {"abHDR2;2;f2", 20}, {"cd", 40}},
         "[file f1 2]ab[end][file f2 2]cd[end]"},
        {"a gap inside the file bytes is no pause", {{"HDR2;4;f", 0}, {"ab", 20}, {"cd", 60}}, "[file f 4]abcd[end]"},
        {"just under the settle time", {{"HDR2;2;f", 0}, {"zz", 9}}, ""},
    };
    // The cases hold only offsets from one start time, so nothing has to sleep and a slow machine
    // cannot change a gap.
    const auto t0 = std::chrono::steady_clock::now();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The settle time is 10 ms. In the second case the 3 ms gap keeps "ng.bin" in the path and
        // the 27 ms gap ends it; in the last case 9 ms is too short, so "zz" still counts as path
        // and no event comes out.
        THdrStream s(1000, ms(10));
        std::vector<TFrameEvent> events;
        for (const TRead& r : c.reads)
            Append(&events, s.Feed(r.bytes, t0 + ms(r.arrivedMs)));
        EXPECT_EQ(Show(events), c.expected);
    }
}

TEST(HdrStream, RefusedUploadFinishesTheStream)
{
    THdrStream s(10);
    s.Feed("HDR2;11;f");
    // 11 is one above the limit of 10. The refusal is expected here, once the path is complete.
    EXPECT_EQ(Show(s.Settle()), "[refused 11]");
    EXPECT_TRUE(s.Finished());
    // Finished is final: even a well-formed frame yields no event afterwards.
    EXPECT_EQ(Show(s.Feed("HDR1;1;a")), "");
}

}  // namespace
}  // namespace norva
