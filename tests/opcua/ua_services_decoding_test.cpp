/*
 * Cuts request bodies short at each byte and checks that the services answer with a decoding fault
 * and change nothing. The constructor first makes a subscription and an item, so that requests
 * naming id 1 would have something to act on if a cut body were wrongly accepted. The subscription
 * count, the publish queue and the log are compared at the end, after all the cuts were sent to
 * the same session.
 */
#include "ua_services_fixture.h"

#include "support/qt_print.h"

namespace norva::ua_test {
namespace {

class DecodingTest : public TServicesFixture {
protected:
    DecodingTest()
    {
        // Subscription 1 with item 1, for the services that name them.
        Send(UA_CreateSubscriptionRequest, TBody().Double(1000).U32(1200).U32(50).U32(0).Byte(1).Byte(0));
        Send(UA_CreateMonitoredItemsRequest, Item(TBody().U32(1).U32(2).I32(1)));
    }
    static TBody Item(TBody b)
    {
        // One whole item to create: node and attribute, null index range, empty encoding name,
        // mode, client handle, interval, no filter, queue size and the discard flag.
        b.Node(5566).U32(13).NullString().Qualified({}).U32(2).U32(1).Double(1000).NoFilter().U32(1).Byte(1);
        return b;
    }
};

// Every cut of a well-formed body is a decoding fault: nothing half-read is
// acted on, nothing is read past the end.
TEST_F(DecodingTest, EveryCutOfEveryBodyIsADecodingFault)
{
    struct Case {
        std::uint32_t typeId;
        TBody body;
    };
    const std::vector<Case> cases = {
        {UA_BrowseRequest, TBody().Node(0).Time(0).U32(0).U32(0).I32(1).Node(85).U32(0).Node(33).Byte(1).U32(0).U32(63)},
        {UA_BrowseNextRequest, TBody().Byte(0).I32(1).String("12")},
        {UA_TranslateBrowsePathsRequest, TBody().U32(1).Node(85).U32(1).Node(33).Byte(0).Byte(1).Qualified("Norva test data")},
        {UA_ReadRequest, TBody().Double(0).U32(0).I32(1).Node(5566).U32(13).NullString().Qualified({})},
        {UA_WriteRequest, TBody().I32(1).Node(5566).U32(13).NullString().Byte(1).Variant("9", 6)},
        {UA_CallRequest, TBody().I32(1).Node(3048).Node(5569).I32(1).Variant("x", 12)},
        {UA_CreateSubscriptionRequest, TBody().Double(1000).U32(1200).U32(50).U32(0).Byte(1).Byte(0)},
        {UA_ModifySubscriptionRequest, TBody().U32(1).Double(1000).U32(1200).U32(50).U32(0).Byte(0)},
        {UA_SetPublishingModeRequest, TBody().Byte(1).I32(1).U32(1)},
        {UA_CreateMonitoredItemsRequest, Item(TBody().U32(1).U32(2).I32(1))},
        {UA_ModifyMonitoredItemsRequest, TBody().U32(1).U32(2).I32(1).U32(1).U32(1).Double(1000).NoFilter().U32(1).Byte(1)},
        {UA_SetMonitoringModeRequest, TBody().U32(1).U32(2).I32(1).U32(1)},
        {UA_DeleteMonitoredItemsRequest, TBody().U32(1).I32(1).U32(1)},
        {UA_PublishRequest, TBody().I32(1).U32(1).U32(1)},
        {UA_DeleteSubscriptionsRequest, TBody().I32(1).U32(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typeId);
        const QByteArray whole = c.body.Bytes();
        // The length stops one short of the whole body: the 9 bytes of the publishing mode request
        // give cuts of 0 to 8 bytes.
        for (qsizetype n = 0; n < whole.size(); ++n) {
            SCOPED_TRACE(n);
            const auto answers = SendAll(c.typeId, TBody().Raw(whole.left(n)));
            // An assertion rather than an expectation, because the next lines read answers[0].
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_TRUE(answers[0].IsFault());
            EXPECT_EQ(answers[0].Result, UA_STATUSCODE_BADDECODINGERROR);
        }
    }
    EXPECT_TRUE(log.isEmpty());
    EXPECT_EQ(session->Subscriptions().Count(), 1);
    EXPECT_EQ(session->QueuedPublishCount(), 0);
}

TEST_F(DecodingTest, AnUnknownServiceIsUnsupported)
{
    // Handles and the dispatcher have to agree: a type it denies is answered with a fault, not
    // dropped.
    EXPECT_FALSE(TUaServices::Handles(832));
    const TUaResponse r = Send(832, TBody().U32(1).U32(1));
    EXPECT_EQ(r.Result, UA_BadServiceUnsupported);
}

}  // namespace
}  // namespace norva::ua_test
