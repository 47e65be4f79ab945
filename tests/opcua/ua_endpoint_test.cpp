/*
 * Checks the address space an endpoint holds and a few server objects that carry state of their
 * own. Nodes live in a tree and are also found by id through an index, so the tests look at both
 * after nodes are added, refused, freed or replaced. The standard address space takes some values
 * from the server, which is why settings are loaded before it is built. One helper compares a
 * built space with a table of sample nodes and is run again after each rebuild. The remaining
 * tests cover the default product URI, the channel lifetime and the states of a subscription.
 */
#include "opcua/ua_endpoint.h"
#include "opcua/ua_tcp_server.h"

#include "core/log.h"
#include "core/paths.h"
#include "core/settings.h"
#include "support/qt_print.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

class EndPointTest : public ::testing::Test {
protected:
    // Declared before the server, which is given its address and so must not outlive it.
    TLog log;
    TUA_TCP_Server server{&log};
    TUA_EndPoint* ep = server.AddEndPoint(QStringLiteral("opc.tcp://127.0.0.1:4840"));
};

TEST_F(EndPointTest, AddNodeRefusesUnknownParentsAndTakenIds)
{
    // Parent 0 makes the node the root. Nodes are added from the top down, since a parent has to
    // exist already.
    ASSERT_NE(ep->AddNode(0, 84, QStringLiteral("Root"), 1, 35, 61), nullptr);
    ASSERT_NE(ep->AddNode(84, 85, QStringLiteral("Objects"), 1, 35, 61), nullptr);
    tUA_XML_NODE* a = ep->AddNode(85, 60000, QStringLiteral("A"), 2, 47, 63);
    tUA_XML_NODE* b = ep->AddNode(85, 60001, QStringLiteral("B"), 2, 47, 63);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(ep->FindNode(85)->ChildCount(), 2);
    // A node's own name is its id in decimal; the readable name is the BrowseName attribute.
    EXPECT_EQ(a->Name(), "60000");
    QStringList names;
    a->AttrNames(&names);
    EXPECT_EQ(names, (QStringList{"NodeId", "BrowseName", "NodeClass", "referenceTypeId", "DataTypeDefinition"}));
    EXPECT_EQ(a->GetAttr(QStringLiteral("DataTypeDefinition")), "63");

    // Counted first, so that the three refusals below can be shown to log one line each.
    const qsizetype lines = log.EarlyLog().size();
    EXPECT_EQ(ep->AddNode(999, 60002, QStringLiteral("C"), 2, 47, 63), nullptr);
    EXPECT_EQ(ep->AddNode(85, 60000, QStringLiteral("again"), 2, 47, 63), nullptr);
    // Ids are unique in the whole endpoint, not per parent: 60001 is a child of 85 and is refused
    // under another node too.
    EXPECT_EQ(ep->AddNodeUnder(a, 60001, QStringLiteral("again"), 2, 47, 63), nullptr);
    EXPECT_EQ(log.EarlyLog().size(), lines + 3);
    EXPECT_EQ(ep->FindNode(60000), a);
    // 84, 85, 60000 and 60001; the refused calls did not count.
    EXPECT_EQ(ep->NodeCounter(), 4);

    tUA_XML_NODE* under = ep->AddNodeUnder(a, 60005, QStringLiteral("U"), 2, 47, 63);
    ASSERT_NE(under, nullptr);
    EXPECT_EQ(under->Parent(), a);
    // Freeing a node takes its subtree out of the index.
    delete a;
    // `a` is dangling from here on, so the checks go by id. Its child 60005 went with it, while
    // its sibling 60001 stays.
    EXPECT_EQ(ep->FindNode(60000), nullptr);
    EXPECT_EQ(ep->FindNode(60005), nullptr);
    EXPECT_EQ(ep->FindNode(60001), b);
}

TEST_F(EndPointTest, NewRootReplacesTheWholeAddressSpace)
{
    ep->BuildStandardAddressSpace(true);
    // With parent 0 on a filled endpoint the old tree is dropped, index included, and the new root
    // is the one node left.
    ASSERT_NE(ep->AddNode(0, 5000, QStringLiteral("Other"), 1, 35, 61), nullptr);
    EXPECT_EQ(ep->Root()->Name(), "5000");
    EXPECT_EQ(ep->NodeMap().Count(), 1);
    EXPECT_EQ(ep->FindNode(85), nullptr);
}

// One expected node. Parent 0 stands for the root, and rows with a null `value` have their
// `dataType` left unread.
struct TExpected {
    std::uint32_t id, parent;
    const char* name;
    int nodeClass;
    std::uint32_t reference, typeDefinition;
    const char* value;  // nullptr: no Value attribute
    const char* dataType;
};

// A sample of the standard table, one row per kind of node.
const TExpected kSample[] = {
    {84, 0, "Root", 1, 35, 61, nullptr, nullptr},
    {85, 84, "Objects", 1, 35, 61, nullptr, nullptr},
    {2253, 85, "Server", 1, 35, 2004, nullptr, nullptr},
    {2261, 2253, "ProductName", 2, 47, 2138, "Krenal_OPS_UA_Server", "12"},
    {2262, 2253, "ProductURI", 2, 47, 2138, "urn:test:product", "12"},
    {2259, 2256, "State", 2, 47, 63, "0", "6"},
    {11702, 2268, "MaxArrayLength", 2, 46, 68, "65536", "7"},
    {11703, 2268, "MaxStringLength", 2, 46, 68, "16777216", "7"},
    {2254, 2253, "ServerArray", 2, 46, 68, "urn:unconfigured:application", "140"},
    {61, 58, "FolderType", 8, 40, 0, nullptr, nullptr},
    {40, 32, "HasTypeDefinition", 32, 45, 0, nullptr, nullptr},
    {12, 24, "String", 64, 45, 0, nullptr, nullptr},
    {11564, 61, "OperationLimitsType", 1, 45, 0, nullptr, nullptr},
    {12164, 11564, "MaxNodesPerHistoryUpdateEvents", 2, 46, 0, "6", "6"},
    {11714, 11704, "MaxMonitoredItemsPerCall", 2, 46, 0, "10", "6"},
};

void ExpectStandardSpace(const TUA_EndPoint& ep)
{
    EXPECT_TRUE(ep.IsActive());
    // The index and the counter must agree; a rebuild that left old nodes behind or counted them
    // twice would show here.
    EXPECT_EQ(ep.NodeMap().Count(), 96);
    EXPECT_EQ(ep.NodeCounter(), 96);
    EXPECT_EQ(ep.Root()->Name(), "84");
    for (const TExpected& e : kSample) {
        tUA_XML_NODE* node = ep.FindNode(e.id);
        ASSERT_NE(node, nullptr) << e.id;
        EXPECT_EQ(node->GetAttr(QStringLiteral("BrowseName")), QString::fromUtf8(e.name));
        EXPECT_EQ(node->GetAttr(QStringLiteral("NodeClass")), QString::number(e.nodeClass));
        EXPECT_EQ(node->GetAttr(QStringLiteral("referenceTypeId")), QString::number(e.reference));
        EXPECT_EQ(node->GetAttr(QStringLiteral("DataTypeDefinition")), QString::number(e.typeDefinition));
        // The root has no parent node, which is turned into "0" to match its row.
        EXPECT_EQ(node->Parent() ? node->Parent()->Name() : QStringLiteral("0"), QString::number(e.parent));
        if (e.value) {
            EXPECT_EQ(node->GetAttr(QStringLiteral("Value")), QString::fromUtf8(e.value)) << e.id;
            EXPECT_EQ(node->GetAttr(QStringLiteral("DataType")), QString::fromUtf8(e.dataType));
        }
    }
    // Objects holds the Server only.
    ASSERT_EQ(ep.FindNode(85)->ChildCount(), 1);
    // The namespaces are one string, separated by a backslash and the letter n as two characters,
    // not by line breaks.
    EXPECT_EQ(ep.FindNode(2255)->GetAttr(QStringLiteral("Value")),
              "http://opcfoundation.org/UA/\\nurn:unconfigured:application\\nhttp://opcfoundation.org/UA/DI/"
              "\\nhttp://PLCopen.org/OpcUa/IEC61131-3/");
    EXPECT_EQ(ep.FindNode(31)->GetAttr(QStringLiteral("Symmetric")), "1");
    EXPECT_EQ(ep.FindNode(47)->GetAttr(QStringLiteral("InverseName")), "ComponentOf");
}

TEST_F(EndPointTest, StandardAddressSpaceBuiltTwiceEmptiedAndRebuilt)
{
    test::TTempRoot root;
    root.WriteFile(root.Under(QStringLiteral("/norva/norva.ini")), "[OpcUa]\nProductURI=urn:test:product\n");
    TPaths paths(root.Root());
    TSettings settings(paths, &log);
    // Has to come before the build: the ProductURI node (2262) is expected to hold the value from
    // this file.
    server.LoadSettings(settings);

    ep->BuildStandardAddressSpace(true);
    ExpectStandardSpace(*ep);
    tUA_XML_NODE* rootNode = ep->Root();
    ep->BuildStandardAddressSpace(true);
    // Building an already built space keeps the same root node, so pointers to it stay valid.
    EXPECT_EQ(ep->Root(), rootNode);
    ExpectStandardSpace(*ep);

    // Emptying clears the index and takes the root's children and attributes, but Root() still
    // returns a node. The build after it must fill everything in again.
    ep->BuildStandardAddressSpace(false);
    EXPECT_FALSE(ep->IsActive());
    EXPECT_EQ(ep->NodeMap().Count(), 0);
    EXPECT_EQ(ep->Root()->ChildCount(), 0);
    EXPECT_TRUE(ep->Root()->Attrs().empty());

    ep->BuildStandardAddressSpace(true);
    ExpectStandardSpace(*ep);
}

TEST(ServerSettings, ProductUriDefaultsWhenUnset)
{
    test::TTempRoot root;
    TPaths paths(root.Root());
    TLog log;
    TSettings settings(paths, &log);
    TUA_TCP_Server server(&log);
    server.LoadSettings(settings);
    EXPECT_EQ(server.ProductUri, TUA_TCP_Server::DefaultProductUri());
    EXPECT_EQ(server.RsaPassPhrase, "");
}

TEST(ServerObjects, ChannelLifetimeHasAFloor)
{
    // A requested lifetime of 6000 is raised to 3600000, one hour in milliseconds; 5000000 is
    // above the floor and is kept.
    EXPECT_EQ(TUA_Security_Channel("u", 11, 6000, {}, "None", 1, {}, 1, 0).RevisedLifetime, 3600000);
    EXPECT_EQ(TUA_Security_Channel("u", 11, 5000000, {}, "None", 1, {}, 1, 0).RevisedLifetime, 5000000);
}

TEST(ServerObjects, SubscriptionStates)
{
    TUA_Subscr s;
    EXPECT_EQ(s.SetState(SS_NORMAL), SS_NORMAL);
    s.Items.push_back(std::make_unique<TUA_MonitItem>(0));
    s.SequenceNumber = 9;
    s.PublishingEnabled = true;
    s.RetransmissionQueue << QStringLiteral("m");
    // Setting the state it already has returns 0, a real change returns the new state, and SS_CUR
    // changes nothing and returns the current one.
    EXPECT_EQ(s.SetState(SS_NORMAL), 0);
    EXPECT_EQ(s.SetState(SS_CUR), SS_NORMAL);
    EXPECT_EQ(s.SetState(SS_KEEPALIVE), SS_KEEPALIVE);
    s.KeepAliveCounter = 4;
    // Leaving keep-alive resets its counter but keeps the monitored items.
    EXPECT_EQ(s.SetState(SS_NORMAL), SS_NORMAL);
    EXPECT_EQ(s.KeepAliveCounter, 0u);
    EXPECT_EQ(s.Items.size(), 1u);

    // Closing drops the items and the messages kept for retransmission, turns publishing off and
    // puts the sequence number back to 1.
    EXPECT_EQ(s.SetState(SS_CLOSED), SS_CLOSED);
    EXPECT_TRUE(s.Items.empty());
    EXPECT_TRUE(s.RetransmissionQueue.isEmpty());
    EXPECT_EQ(s.SequenceNumber, 1u);
    EXPECT_FALSE(s.PublishingEnabled);

    s.PublishingInterval = 250;
    s.Priority = 3;
    // Added so that the copy has something to leave out: it takes the settings, not the monitored
    // items.
    s.Items.push_back(std::make_unique<TUA_MonitItem>(0));
    auto copy = s.Copy();
    EXPECT_EQ(copy->PublishingInterval, 250);
    EXPECT_EQ(copy->Priority, 3);
    EXPECT_TRUE(copy->Items.empty());
}

}  // namespace
}  // namespace norva
