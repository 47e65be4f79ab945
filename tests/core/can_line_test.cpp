/*
 * Pins down the bit layout of the 29-bit CAN identifier and the text line that carries one CAN
 * frame. The identifier tests fix where PackCanId puts its fields, and the parse and format tests
 * reuse those values as literals. Parsing runs from a table against a buffer prefilled with a
 * marker value, so a case shows which bytes were left alone as well as which were written. The
 * last test feeds formatted lines back to the parser.
 */
#include "core/can_line.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace norva {
namespace {

// The fields lie side by side: channel in bits 0 to 4, system id from bit 5, sub id from bit 13,
// code from bit 21. For (128, 5, 3, 1) that makes 0x10000000 + 0xA000 + 0x60 + 1 = 0x1000A061.
TEST(CanId, PacksAndExtractsFields)
{
    EXPECT_EQ(PackCanId(128, 5, 3, 1), 0x1000A061u);
    EXPECT_EQ(PackCanId(1, 0, 255, 0), 0x00201FE0u);
    EXPECT_EQ(PackCanId(130, 0, 255, 0), 0x10401FE0u);

    // Three different byte values make a swap of two fields visible.
    const quint32 id = PackCanId(0xAB, 0xCD, 0xEF, 1);
    EXPECT_EQ(id >> 29, 0u);
    EXPECT_EQ(ExtractCanCode(id), 0xAB);
    EXPECT_EQ(ExtractCanSubId(id), 0xCD);
    EXPECT_EQ(ExtractCanSysId(id), 0xEF);
    EXPECT_EQ(ExtractCanShnum(id), 1);
}

TEST(CanId, ChannelKeepsFiveBitsButReadsBackTwo)
{
    // 5 is binary 101. Packing keeps it whole, but ExtractCanShnum reads the low two bits and
    // gives 1, so a channel above 3 does not come back through this getter.
    const quint32 id = PackCanId(0, 0, 0, 5);
    EXPECT_EQ(id, 5u);
    EXPECT_EQ(ExtractCanShnum(id), 1);
    // Bits above the five of the channel never reach the system id.
    EXPECT_EQ(ExtractCanSysId(PackCanId(0, 0, 0, 0xFF)), 0);
}

// None of the data bytes expected in these tests has this value, so a stray write cannot pass for
// an untouched byte.
constexpr quint8 kSentinel = 0xA5;

// Twelve bytes so that a write past the eighth shows in the tail.
using Buffer = std::array<quint8, 12>;

// For a refused line the kind, id and length are placeholders that are not compared. For an
// accepted one, length is the number the line states, which can exceed the bytes stored.
struct ParseCase {
    const char* name;
    const char* line;
    bool ok;
    const char* kind;
    quint32 id;
    int length;
    std::vector<quint8> data;  // the first bytes expected; the rest of the buffer keeps the sentinel
};

class ParseCanLineTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseCanLineTest, ReadsFields)
{
    const ParseCase& c = GetParam();
    Buffer buffer;
    buffer.fill(kSentinel);
    quint32 id = 0xDEADBEEF;
    quint8 length = 0xEE;
    QString kind = QStringLiteral("untouched");

    ASSERT_EQ(ParseCanLine(QString::fromLatin1(c.line), &id, &length, buffer.data(), &kind), c.ok);
    if (c.ok) {
        EXPECT_EQ(kind, QString::fromLatin1(c.kind));
        EXPECT_EQ(id, c.id);
        EXPECT_EQ(length, c.length);
    }
    // Runs for refused lines too, so a parser that stored bytes before finding the fault would
    // fail here.
    for (size_t i = 0; i < buffer.size(); ++i) {
        const quint8 expected = i < c.data.size() ? c.data[i] : kSentinel;
        EXPECT_EQ(buffer[i], expected) << "byte " << i;
    }
}

// A line is a kind character, eight hex digits of identifier, one of length and two per byte: e,
// 10401FE0, 2, 03 00. A fault in identifier or length refuses the line, while a fault in the data
// only ends the data: AAG1CC yields AA, and the CC after the bad pair is not picked up.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseCanLineTest,
    ::testing::Values(
        ParseCase{"Discovery", "e10401FE020300", true, "e", 0x10401FE0, 2, {0x03, 0x00}},
        ParseCase{"LeadingBlanks", "  e10401FE020300", true, "e", 0x10401FE0, 2, {0x03, 0x00}},
        ParseCase{"LowerCaseHex", "f1000a0612ab0c", true, "f", 0x1000A061, 2, {0xAB, 0x0C}},
        ParseCase{"KindKeptAsIs", "F000000000", true, "F", 0, 0, {}},
        ParseCase{"ExtraByteIgnored", "e10401FE0203007F", true, "e", 0x10401FE0, 2, {0x03, 0x00}},
        ParseCase{"TrailingTextIgnored", "E00201FE0111\r", true, "E", 0x00201FE0, 1, {0x11}},
        ParseCase{"FullFrame", "e00201FE080102030405060708", true, "e", 0x00201FE0, 8,
                  {1, 2, 3, 4, 5, 6, 7, 8}},
        ParseCase{"LengthAboveEightStoresEight", "e00201FE0F0102030405060708090A0B0C", true, "e",
                  0x00201FE0, 15, {1, 2, 3, 4, 5, 6, 7, 8}},
        ParseCase{"ShortLineYieldsWhatIsThere", "e00201FE04AABB", true, "e", 0x00201FE0, 4,
                  {0xAA, 0xBB}},
        ParseCase{"HalfPairEndsData", "e00201FE03AAB", true, "e", 0x00201FE0, 3, {0xAA}},
        ParseCase{"BadPairStopsData", "e00201FE03AAG1CC", true, "e", 0x00201FE0, 3, {0xAA}},
        ParseCase{"BadIdentifierChar", "e10401FG020300", false, "", 0, 0, {}},
        ParseCase{"ShortIdentifier", "e1040", false, "", 0, 0, {}},
        ParseCase{"BadLengthChar", "e10401FE0X0300", false, "", 0, 0, {}},
        ParseCase{"NoLength", "e10401FE0", false, "", 0, 0, {}},
        ParseCase{"Empty", "", false, "", 0, 0, {}},
        ParseCase{"AllBlank", "   ", false, "", 0, 0, {}}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(ParseCanLine, DiscoveryLineFieldsDecode)
{
    quint32 id = 0;
    quint8 length = 0;
    quint8 data[8] = {};
    QString kind;
    ASSERT_TRUE(ParseCanLine(u"e10401FE020300", &id, &length, data, &kind));
    EXPECT_EQ(ExtractCanCode(id), 130);
    EXPECT_EQ(ExtractCanSubId(id), 0);
    EXPECT_EQ(ExtractCanSysId(id), 255);
    EXPECT_EQ(ExtractCanShnum(id), 0);
}

// Digits come out in upper case and the identifier is zero-padded to eight. A null pointer is fine
// with a count of 0.
TEST(FormatCanLine, WritesTheLineLayout)
{
    const quint8 discovery[] = {3, 0};
    EXPECT_EQ(FormatCanLine(u'e', PackCanId(130, 0, 255, 0), discovery, 2),
              QStringLiteral("e10401FE020300"));
    const quint8 bytes[] = {0xAB, 0x0C, 0xFF};
    EXPECT_EQ(FormatCanLine(u'e', 0x1000A061, bytes, 3), QStringLiteral("e1000A0613AB0CFF"));
    EXPECT_EQ(FormatCanLine(u'e', 0, nullptr, 0), QStringLiteral("e000000000"));
    EXPECT_EQ(FormatCanLine(u'e', 0x1FFFFFFF, QByteArray("\x01\xfe", 2)),
              QStringLiteral("e1FFFFFFF201FE"));
}

// The length digit follows the clamped count, so it agrees with the bytes written: 12 becomes 8,
// and -3 becomes 0 with no data.
TEST(FormatCanLine, ClampsAFaultyCount)
{
    const quint8 bytes[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    EXPECT_EQ(FormatCanLine(u'e', 1, bytes, 12), QStringLiteral("e0000000180102030405060708"));
    EXPECT_EQ(FormatCanLine(u'e', 1, bytes, -3), QStringLiteral("e000000010"));
    EXPECT_EQ(FormatCanLine(u'e', 1, QByteArray(10, '\x22')),
              QStringLiteral("e0000000182222222222222222"));
}

TEST(FormatCanLine, ParsesBackToTheSameFrame)
{
    const quint8 bytes[8] = {0x00, 0x7F, 0x80, 0xFF, 0x12, 0x34, 0xAB, 0xCD};
    // The first two are the extremes: all fields at their maximum give 0x1FFFFFFF.
    const quint32 ids[] = {0, PackCanId(255, 255, 255, 31), PackCanId(130, 0, 255, 0),
                           PackCanId(128, 5, 3, 1)};
    for (quint32 sent : ids) {
        for (int count = 0; count <= 8; ++count) {
            const QString line = FormatCanLine(u'e', sent, bytes, count);
            quint32 id = 0;
            // No count reaches this value, so the parser must really write the length even when it
            // is 0.
            quint8 length = 0xEE;
            quint8 data[8];
            std::fill(std::begin(data), std::end(data), kSentinel);
            QString kind;
            ASSERT_TRUE(ParseCanLine(line, &id, &length, data, &kind)) << line.toStdString();
            EXPECT_EQ(kind, QStringLiteral("e"));
            EXPECT_EQ(id, sent);
            EXPECT_EQ(length, count);
            for (int i = 0; i < 8; ++i)
                EXPECT_EQ(data[i], i < count ? bytes[i] : kSentinel) << line.toStdString();
        }
    }
}

}  // namespace
}  // namespace norva
