/*
 * Checks the text that panels exchange: WritePeerEnvelope puts project, address and sender in
 * front of a payload, and ParsePeerText reads the items back. Reply items go through a full round
 * trip, built with PeerItem and WritePeerReply, wrapped in an envelope and parsed again.
 */
#include "devices/peer_envelope.h"

#include "core/message_text.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

TEST(PeerEnvelope, BothFormsAsPanelsWriteThem)
{
    EXPECT_EQ(WritePeerEnvelope("Демо", "All", "ppkp1", "request=online;").toStdString(),
              "project=Демо;adress=All;sender=ppkp1;request=online;");
    EXPECT_EQ(WritePeerEnvelope("Демо", "TopLevel", "ppkp1", "request_a=zone;").toStdString(),
              "project=Демо;adress=TopLevel;sender=ppkp1;request_a=zone;");
}

TEST(PeerEnvelope, EnvelopeItemsWinOverPayloadItemsOfTheSameName)
{
    // SENDER and the second project stand in the payload's place and must not displace the values
    // in front. AsksNames holds for a bare "names" item, not for one with a value.
    const TPeerText text = ParsePeerText(u"project=P;adress=All;sender=a;request=online;SENDER=b;project=Q");
    EXPECT_EQ(text.Sender(), "a");
    EXPECT_EQ(text.Project(), "P");
    EXPECT_EQ(text.Request(), "online");
    EXPECT_FALSE(text.AsksNames());
    EXPECT_TRUE(ParsePeerText(u"project=X;names").AsksNames());
    EXPECT_FALSE(ParsePeerText(u"project=X;names=1").AsksNames());
}

// A reply value with a blank, ";" or "=" must reach the other side whole.
TEST(PeerEnvelope, ReplyValuesSurviveTheReceiversRules)
{
    struct TCase {
        const char* value;
        const char* written;
    } cases[] = {
        {"Норма", "sh_status=Норма"},
        {"Нет связи", "\"sh_status=Нет связи\""},
        {"a;b", "\"sh_status=a;b\""},
        {"k=v", "\"sh_status=k=v\""},
        {"say \"hi\"", "\"sh_status=say \"\"hi\"\"\""},
        {"", "sh_status="},
    };
    for (const TCase& c : cases) {
        const QString item = PeerItem("sh_status", QString::fromUtf8(c.value));
        EXPECT_EQ(item.toStdString(), c.written);
        // The address has a blank too and must survive as well. Item x comes last to show that a
        // quoted item ends where it should.
        const QString envelope = WritePeerEnvelope("P", "All", "n", WritePeerReply("peer 2", {item, PeerItem("x", "1")}));
        const TPeerText read = ParsePeerText(envelope);
        EXPECT_EQ(read.Value(u"sh_status").toStdString(), c.value);
        EXPECT_EQ(read.Value(u"address"), "peer 2");
        EXPECT_EQ(read.Value(u"x"), "1");
    }
}

TEST(PeerEnvelope, WholeNumbersOnly)
{
    int n = -7;
    EXPECT_TRUE(PeerNumber("12", &n));
    EXPECT_EQ(n, 12);
    // The whole text must be a number: blanks at either end, fractions and hex are refused, and
    // 99999999999 does not fit an int.
    for (const char* bad : {"", "1.5", "x", " 3", "3 ", "0x1", "99999999999"})
        EXPECT_FALSE(PeerNumber(bad, &n)) << bad;
}

}  // namespace
}  // namespace norva
