// The encoding ids responses go back with: one table, checked against the
// request ids the server dispatches and against what each service answers.

#include "ua_services_fixture.h"

#include "opcua/ua_service_ids.h"
#include "opcua/ua_services_session.h"

#include <QSet>

namespace norva::ua_test {
namespace {

TEST(UaServiceEncodingTable, EveryResponseIsItsRequestsEncodingPlusThreeAndEveryDispatchedRequestIsListed)
{
    // The standard numbers a service's request DataType, request encoding,
    // response DataType and response encoding so: the response's encoding
    // is always three after the request's (a data-type id would be one after).
    QSet<std::uint32_t> requests;
    for (const UA_ServiceEncoding& s : UA_ServiceEncodings) {
        SCOPED_TRACE(s.Name);
        EXPECT_EQ(s.Response, s.Request + 3);
        EXPECT_FALSE(requests.contains(s.Request));
        requests.insert(s.Request);
    }
    const std::uint32_t sessionLayer[] = {UA_FindServersRequest, UA_GetEndpointsRequest, UA_CreateSessionRequest,
                                          UA_ActivateSessionRequest, UA_CloseSessionRequest};
    for (std::uint32_t id : sessionLayer)
        EXPECT_NE(UA_ResponseTypeId(id), 0u) << id;
    for (std::uint32_t id = 0; id < 20000; ++id) {
        if (TUaServices::Handles(id)) {
            EXPECT_NE(UA_ResponseTypeId(id), 0u) << id;
        }
    }
    EXPECT_EQ(UA_ResponseTypeId(UA_ServiceFaultTypeId), 0u);
    EXPECT_EQ(UA_ResponseTypeId(12345), 0u);
}

// A subscription's whole life, each service answering with its response's
// encoding id: the ids that once went out as data-type ids among them.
class UaServiceAnswerIdTest : public TServicesFixture {};

TEST_F(UaServiceAnswerIdTest, EachServiceOfASubscriptionsLifeAnswersWithItsResponseEncoding)
{
    TBody item;
    item.U32(1).U32(UA_TIMESTAMPSTORETURN_BOTH).I32(1);
    item.Node(5566).U32(UA_ATTRIBUTEID_VALUE).NullString().Qualified({}).U32(UA_MONITORINGMODE_REPORTING);
    item.U32(7).Double(1000).NoFilter().U32(10).Byte(1);
    TBody modifyItem;
    modifyItem.U32(1).U32(UA_TIMESTAMPSTORETURN_BOTH).I32(1).U32(1).U32(7).Double(2000).NoFilter().U32(5).Byte(1);
    TBody read;
    read.Double(0).U32(UA_TIMESTAMPSTORETURN_BOTH).I32(1).Node(5566).U32(UA_ATTRIBUTEID_VALUE).NullString().Qualified({});
    TBody write;
    write.I32(1).Node(5566).U32(UA_ATTRIBUTEID_VALUE).NullString().Byte(1).Variant(QStringLiteral("8"), UA_TYPE_INT32);

    struct Step {
        const char* name;
        std::uint32_t request;
        TBody body;
        std::uint32_t response;
    };
    const Step steps[] = {
        {"CreateSubscription", UA_CreateSubscriptionRequest, TBody().Double(1000).U32(60).U32(5).U32(0).Byte(1).Byte(0), 790},
        {"CreateMonitoredItems", UA_CreateMonitoredItemsRequest, item, 754},
        {"Read", UA_ReadRequest, read, 634},
        {"Write", UA_WriteRequest, write, 676},
        {"ModifySubscription", UA_ModifySubscriptionRequest, TBody().U32(1).Double(2000).U32(60).U32(5).U32(0).Byte(0), 796},
        {"SetPublishingMode", UA_SetPublishingModeRequest, TBody().Byte(0).I32(1).U32(1), 802},
        {"ModifyMonitoredItems", UA_ModifyMonitoredItemsRequest, modifyItem, 766},
        {"SetMonitoringMode", UA_SetMonitoringModeRequest, TBody().U32(1).U32(UA_MONITORINGMODE_SAMPLING).I32(1).U32(1), 772},
        {"DeleteMonitoredItems", UA_DeleteMonitoredItemsRequest, TBody().U32(1).I32(1).U32(1), 784},
        {"DeleteSubscriptions", UA_DeleteSubscriptionsRequest, TBody().I32(1).U32(1), 850},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        const std::vector<TUaResponse> answers = SendAll(step.request, step.body);
        ASSERT_FALSE(answers.empty());
        EXPECT_EQ(answers[0].TypeId, step.response);
        EXPECT_EQ(answers[0].TypeId, UA_ResponseTypeId(step.request));
        EXPECT_EQ(answers[0].Result, UA_STATUSCODE_GOOD);
    }
}

TEST_F(UaServiceAnswerIdTest, APublishIsAnsweredWithItsResponseEncoding)
{
    Send(UA_CreateSubscriptionRequest, TBody().Double(1000).U32(60).U32(5).U32(0).Byte(1).Byte(0));
    EXPECT_TRUE(SendAll(UA_PublishRequest, TBody().I32(0)).empty());
    const std::vector<TUaTickAnswer> answers = services.PublishTick({session.get()});
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].Response.TypeId, UA_ResponseTypeId(UA_PublishRequest));
    EXPECT_EQ(answers[0].Response.TypeId, 829u);
}

}  // namespace
}  // namespace norva::ua_test
