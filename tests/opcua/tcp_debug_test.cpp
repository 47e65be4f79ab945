/*
 * Checks how text dump lines become TCP messages: synthetic frames are rendered as dump lines and
 * parsed one by one, then whole dumps are written to a temporary file and loaded, where segments
 * are joined and repeats dropped.
 */
#include "opcua/tcp_debug.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

namespace norva {
namespace {

// A dump line of an IPv4 TCP frame from `from` to `to` carrying `payload`.
QString DumpLine(const QByteArray& payload, std::uint16_t from = 4840, std::uint16_t to = 51000)
{
    // The 54 bytes are 14 of Ethernet, 20 of IPv4 and 20 of TCP header. Ports go high byte first,
    // so 4840 (0x12E8) is stored as 12 E8.
    QByteArray frame(54, '\0');
    frame[23] = 6;
    frame[34] = char(from >> 8);
    frame[35] = char(from);
    frame[36] = char(to >> 8);
    frame[37] = char(to);
    frame += payload;
    QString line = QStringLiteral("|0   |");
    for (char c : frame)
        line += QString::fromLatin1(QByteArray(1, c).toHex()) + u'|';
    return line;
}

TEST(TcpMessage, FiftyFourBytesAreHeadersOnly)
{
    QString headersOnly = DumpLine({});
    EXPECT_FALSE(TTCP_Message(headersOnly).Valid());
    const TTCP_Message one(DumpLine("A"));
    EXPECT_TRUE(one.Valid());
    EXPECT_EQ(one.Payload(), "A");
    EXPECT_FALSE(TTCP_Message(QStringLiteral("|1   |00|")).Valid());
    // Text that is not hexadecimal reads as 0; what follows the last bar is ignored.
    const TTCP_Message odd(DumpLine("") + QStringLiteral("zz|41|4"));
    // "zz" gives the zero byte, "41" gives 'A', and the unfinished "4" has no closing bar. The
    // explicit length 2 keeps the leading NUL in the expected value.
    EXPECT_EQ(odd.Payload(), QByteArray("\0A", 2));
}

TEST(TcpMessage, TextShowsPortsAndPrintableBytes)
{
    const TTCP_Message m(DumpLine(QByteArray("ACKF\x1C", 5)));
    EXPECT_EQ(m.ToText(), "TCP 4840->51000 = ACKF.");
    EXPECT_EQ(SwapWord(0x1234), 0x3412);
}

class PacketDumpTest : public ::testing::Test {
protected:
    std::optional<int> Load(const QStringList& lines)
    {
        QFile f(dir.filePath(QStringLiteral("dump.txt")));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(lines.join(u'\n').toLatin1());
        f.close();
        return LoadPacketDump(f.fileName(), messages);
    }

    QTemporaryDir dir;
    QList<TTCP_Message> messages;
};

TEST_F(PacketDumpTest, JoinsSegmentsAndDropsRepeats)
{
    // The first line belongs to no message, the second HELF1 is a repeat, part2 and part3 extend
    // the MSGF, and the header-only frame adds nothing, which leaves two messages.
    const std::optional<int> n = Load({DumpLine("tail before any message"), QStringLiteral("+-----+"),
                                       DumpLine("HELF1"), DumpLine("HELF1"), DumpLine("MSGFpart1"), DumpLine("part2"),
                                       DumpLine("part3"), QStringLiteral("05:15:21,000,001   ETHER"), DumpLine({})});
    ASSERT_EQ(n, 2);
    EXPECT_EQ(messages[0].Payload(), "HELF1");
    EXPECT_EQ(messages[1].Payload(), "MSGFpart1part2part3");
}

TEST_F(PacketDumpTest, AnUnreadableFileIsAFailure)
{
    // The list starts non-empty so that the test proves a failed load also clears old content.
    messages.append(TTCP_Message(DumpLine("HELF")));
    EXPECT_FALSE(LoadPacketDump(dir.filePath(QStringLiteral("missing.txt")), messages).has_value());
    EXPECT_TRUE(messages.isEmpty());
}

}  // namespace
}  // namespace norva
