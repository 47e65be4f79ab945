/*
 * Checks how monitored items are created, modified, switched between modes and deleted, and where
 * their number is limited. The constructor makes subscription 1, to which most requests refer.
 * CreateRequest and Parameters encode items, Results decodes the answers to create and modify
 * requests, and the tests compare these with the items the session holds. Refusals come in two
 * forms: a fault for the whole request, or a status for one item while the others in the request
 * go on.
 */
#include "ua_services_fixture.h"

#include "support/qt_print.h"

namespace norva::ua_test {
namespace {

class MonitoredItemTest : public TSubscriptionFixture {
protected:
    MonitoredItemTest() { Create(1000.0); }

    struct Item {
        std::uint32_t node = 5566;
        std::uint32_t aid = 13;
        double interval = 0;
        std::uint32_t queue = 1;
        QByteArray filter;  // a whole ExtensionObject; empty for none
    };
    // The part that create and modify requests have in common: client handle, interval, filter,
    // queue size and the discard flag, in this order.
    static void Parameters(TBody& b, std::uint32_t handle, const Item& it)
    {
        b.U32(handle).Double(it.interval);
        if (it.filter.isEmpty())
            b.NoFilter();
        else
            b.Raw(it.filter);
        b.U32(it.queue).Byte(1);
    }
    TBody CreateRequest(const std::vector<Item>& items, std::uint32_t subscription = 1)
    {
        TBody b;
        b.U32(subscription).U32(2).I32(std::int32_t(items.size()));
        // Client handles count up from 100 within a request, which keeps them apart from the item
        // ids given by the server, starting at 1.
        std::uint32_t handle = 100;
        for (const Item& it : items) {
            b.Node(it.node).U32(it.aid).NullString().Qualified({}).U32(2);
            Parameters(b, handle++, it);
        }
        return b;
    }
    struct Result {
        std::uint32_t status = 0;
        std::uint32_t id = 0;
        double interval = 0;
        std::uint32_t queue = 0;
        QString filterType;
        // Stays -1 when the answer has no filter result, as distinct from a result with an empty
        // list.
        std::int32_t selectResults = -1;
        std::int32_t whereResults = -1;
    };
    // The flag has to match the request: a modify result has no item id, so reading one would
    // shift the fields after it by four bytes.
    std::vector<Result> Results(const TUaResponse& r, bool create = true)
    {
        EXPECT_EQ(r.TypeId, create ? 754u : 766u);
        TAnswer a(r.Body);
        std::vector<Result> out;
        const std::int32_t n = a.I32();
        for (std::int32_t i = 0; i < n; ++i) {
            Result res;
            res.status = a.U32();
            if (create)
                res.id = a.U32();
            res.interval = a.Double();
            res.queue = a.U32();
            res.filterType = a.Node();
            // An encoding byte of 1 means that a body follows, and its length is read and dropped.
            // The counts of diagnostics are dropped too, and no elements are read after them, so
            // this decoder relies on those lists being empty.
            if (a.Byte() == 1) {
                a.I32();
                res.selectResults = a.I32();
                for (std::int32_t k = 0; k < res.selectResults; ++k)
                    a.U32();
                a.I32();
                res.whereResults = a.I32();
                for (std::int32_t k = 0; k < res.whereResults; ++k) {
                    // Each where element has a status and then two counts, for operand statuses
                    // and diagnostics; both are taken to be zero.
                    a.U32();
                    a.I32();
                    a.I32();
                }
                a.I32();
            }
            out.push_back(res);
        }
        EXPECT_EQ(a.I32(), 0);
        EXPECT_TRUE(a.AtEnd());
        return out;
    }
    std::vector<Result> CreateItems(const std::vector<Item>& items) { return Results(Send(UA_CreateMonitoredItemsRequest, CreateRequest(items))); }

    static QByteArray EventFilter(int selects, int wheres)
    {
        TBody body;
        body.I32(selects);
        for (int i = 0; i < selects; ++i)
            body.Node(2041).I32(1).Qualified(QStringLiteral("Message")).U32(13).NullString();
        body.I32(wheres);
        for (int i = 0; i < wheres; ++i) {
            // A nested object is written after its byte length, so it is built apart first: an
            // Int32 variant is one type byte and four value bytes, length 5.
            TBody literal;
            literal.Variant(QStringLiteral("5"), 6);
            body.U32(1).I32(1).Node(597).Byte(1).I32(literal.Bytes().size()).Raw(literal.Bytes());
        }
        TBody ext;
        ext.Node(727).Byte(1).I32(body.Bytes().size()).Raw(body.Bytes());
        return ext.Bytes();
    }
};

TEST_F(MonitoredItemTest, CreationEdgeTable)
{
    TBody dataChange;
    dataChange.Node(724).Byte(1).I32(9).U32(1).U32(0).Byte(0);  // DataChangeFilter, 9-byte body
    const auto results = CreateItems({
        {5566, 13, 0.0, 1, {}},
        {5567, 13, 250.0, 0, {}},
        {5568, 13, 1500.0, 5000, {}},
        {5570, 13, -1.0, 10, {}},
        {999, 13, 0.0, 1, {}},
        {5566, 11, 0.0, 1, {}},
        {5566, 13, 0.0, 1, dataChange.Bytes()},
        {85, 12, 0.0, 1, EventFilter(2, 1)},
        {5566, 13, 0.0, 1, {}},
    });
    ASSERT_EQ(results.size(), 9u);
    struct Expect {
        std::uint32_t status, id;
        double interval;
        std::uint32_t queue;
    };
    // Intervals of 0, 250 and -1 are answered with 1000 and 1500 with 2000, while queue sizes of 0
    // and 5000 become 1 and 1000. Refused items use up no id: after three refusals in a row the
    // next item gets 5, following on from 4.
    const Expect expected[] = {
        {0, 1, 1000.0, 1},       {0, 2, 1000.0, 1},          {0, 3, 2000.0, 1000},   {0, 4, 1000.0, 10},
        {0x80330000, 0, 0.0, 1}, {0x80350000, 0, 0.0, 1},    {0x80450000, 0, 0.0, 1}, {0, 5, 1000.0, 1},
        {0, 6, 1000.0, 1},
    };
    for (size_t i = 0; i < results.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(results[i].status, expected[i].status);
        EXPECT_EQ(results[i].id, expected[i].id);
        EXPECT_EQ(results[i].interval, expected[i].interval);
        EXPECT_EQ(results[i].queue, expected[i].queue);
    }
    EXPECT_EQ(results[7].filterType, "736");
    EXPECT_EQ(results[7].selectResults, 2);
    EXPECT_EQ(results[7].whereResults, 1);
    EXPECT_EQ(results[0].filterType, "0");
    // Nine items were asked for and three refused.
    EXPECT_EQ(session->Subscriptions().Find(1)->Items.size(), 6u);
}

TEST_F(MonitoredItemTest, TenItemsPerCallElevenRefusedBeforeAnyIsMade)
{
    const TUaResponse eleven = Send(UA_CreateMonitoredItemsRequest, CreateRequest(std::vector<Item>(11)));
    EXPECT_TRUE(eleven.IsFault());
    EXPECT_EQ(eleven.Result, UA_BadTooManyOperations);
    EXPECT_TRUE(session->Subscriptions().Find(1)->Items.empty());
    EXPECT_EQ(CreateItems(std::vector<Item>(10)).size(), 10u);

    TBody modify;
    modify.U32(1).U32(2).I32(11);
    for (std::uint32_t id = 1; id <= 11; ++id) {
        modify.U32(id);
        Parameters(modify, id, Item{});
    }
    EXPECT_EQ(Send(UA_ModifyMonitoredItemsRequest, modify).Result, UA_BadTooManyOperations);
    TBody mode;
    // Asks for mode 1, sampling, so that a request carried out in part would show in the check of
    // the modes at the end.
    mode.U32(1).U32(1).I32(11);
    TBody del;
    del.U32(1).I32(11);
    for (std::uint32_t id = 1; id <= 11; ++id) {
        mode.U32(id);
        del.U32(id);
    }
    EXPECT_EQ(Send(UA_SetMonitoringModeRequest, mode).Result, UA_BadTooManyOperations);
    EXPECT_EQ(Send(UA_DeleteMonitoredItemsRequest, del).Result, UA_BadTooManyOperations);
    for (const auto& item : session->Subscriptions().Find(1)->Items)
        EXPECT_EQ(item->MonitoringMode, UA_MONITORINGMODE_REPORTING);
}

TEST_F(MonitoredItemTest, TheThousandAndFirstItemIsRefusedBeforeItIsAllocated)
{
    for (int i = 0; i < 100; ++i)
        CreateItems(std::vector<Item>(10));
    const auto over = CreateItems({Item{}});
    // The subscription holds 1000 items after a hundred requests of ten; the next one gets a
    // status of its own, not a fault for the request.
    EXPECT_EQ(over[0].status, 0x80100000u);
    EXPECT_EQ(over[0].id, 0u);
    EXPECT_EQ(session->Subscriptions().Find(1)->Items.size(), 1000u);
}

TEST_F(MonitoredItemTest, ItemsPastTheSessionBoundAreRefusedWhileTheEarlierOnesWork)
{
    const int bound = services.HoldLimits().ItemsPerSession;
    std::uint32_t subscription = 1;
    for (int made = 0; made < bound;) {
        // Moves on to a new subscription when this one is full, so that the session's limit is
        // reached and not the subscription's. Batches of ten fill the 1000 places exactly.
        if (session->Subscriptions().Find(subscription)->Items.size() >= size_t(TUaServices::MaxItemsPerSubscription))
            subscription = Create().id;
        // The last batch is cut to what is left: a bound of 25 would be filled by 10, 10 and 5.
        const int n = std::min(10, bound - made);
        for (const Result& r : Results(Send(UA_CreateMonitoredItemsRequest, CreateRequest(std::vector<Item>(size_t(n)), subscription))))
            ASSERT_EQ(r.status, 0u) << made;
        made += n;
    }
    // A subscription with room of its own does not lift the session's bound.
    const std::uint32_t fresh = Create().id;
    ASSERT_NE(fresh, 0u);
    for (const Result& r : Results(Send(UA_CreateMonitoredItemsRequest, CreateRequest(std::vector<Item>(3), fresh)))) {
        EXPECT_EQ(r.status, UA_BadTooManyMonitoredItems);
        EXPECT_EQ(r.id, 0u);
    }
    EXPECT_TRUE(session->Subscriptions().Find(fresh)->Items.empty());
    EXPECT_EQ(session->Subscriptions().ItemCount(), bound);

    // The earlier items still work; a deleted one makes room for one.
    TBody modify;
    modify.U32(1).U32(2).I32(1).U32(1);
    Parameters(modify, 9, Item{5566, 13, 2000.0, 3, {}});
    EXPECT_EQ(Results(Send(UA_ModifyMonitoredItemsRequest, modify), false)[0].status, 0u);
    // Frees a single place, in another subscription than the one that asks next. Of the two items
    // then requested, the first takes it and the second is refused.
    EXPECT_EQ(Statuses(Send(UA_DeleteMonitoredItemsRequest, TBody().U32(1).I32(1).U32(5))), std::vector<std::uint32_t>{0});
    const auto again = Results(Send(UA_CreateMonitoredItemsRequest, CreateRequest(std::vector<Item>(2), fresh)));
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(again[0].status, 0u);
    EXPECT_EQ(again[1].status, UA_BadTooManyMonitoredItems);

    // The bound is the session's: another one makes its own items.
    auto other = NewSession(2);
    const std::uint32_t theirs = Create(1000.0, 1200, 50, other.get()).id;
    const auto their = Results(Send(UA_CreateMonitoredItemsRequest, CreateRequest(std::vector<Item>(1), theirs), other.get()));
    EXPECT_EQ(their[0].status, 0u);
}

TEST_F(MonitoredItemTest, ModifySetModeAndDeleteWorkOnLiveItemsOnly)
{
    CreateItems({Item{}, Item{}});
    TBody modify;
    modify.U32(1).U32(2).I32(2);
    modify.U32(2);
    Parameters(modify, 7, Item{5566, 13, 5000.0, 4, {}});
    // Id 9 was never given out. It gets a status of its own, while the request and the change to
    // item 2 succeed.
    modify.U32(9);
    Parameters(modify, 8, Item{});
    const TUaResponse m = Send(UA_ModifyMonitoredItemsRequest, modify);
    EXPECT_EQ(m.Result, 0u);
    const auto results = Results(m, false);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].status, 0u);
    EXPECT_EQ(results[0].interval, 5000.0);
    EXPECT_EQ(results[0].queue, 4u);
    EXPECT_EQ(results[1].status, UA_BadMonitoredItemIdInvalid);

    // The same id twice in one request: the items are handled in turn, so the second deletion no
    // longer finds it.
    EXPECT_EQ(Statuses(Send(UA_DeleteMonitoredItemsRequest, TBody().U32(1).I32(2).U32(1).U32(1))),
              (std::vector<std::uint32_t>{0, UA_BadMonitoredItemIdInvalid}));
    EXPECT_EQ(Statuses(Send(UA_SetMonitoringModeRequest, TBody().U32(1).U32(1).I32(2).U32(1).U32(2))),
              (std::vector<std::uint32_t>{UA_BadMonitoredItemIdInvalid, 0}));
    // Item 2 is still found at index 1 after item 1 was deleted, so a deletion must not move the
    // later items up.
    EXPECT_EQ(session->Subscriptions().Find(1)->Items[1]->MonitoringMode, UA_MONITORINGMODE_SAMPLING);
    // A disabled item keeps its id; a deleted one's id is taken again.
    EXPECT_EQ(Statuses(Send(UA_SetMonitoringModeRequest, TBody().U32(1).U32(0).I32(1).U32(2))), std::vector<std::uint32_t>{0});
    EXPECT_EQ(CreateItems({Item{}})[0].id, 1u);
    // Id 2 is passed over because the disabled item still holds it, and 1 was just taken, which
    // leaves 3.
    EXPECT_EQ(CreateItems({Item{}})[0].id, 3u);
    EXPECT_EQ(Statuses(Send(UA_SetMonitoringModeRequest, TBody().U32(1).U32(2).I32(1).U32(2))), std::vector<std::uint32_t>{0});

    // An unknown subscription fails the whole request, unlike an unknown item.
    EXPECT_EQ(Send(UA_DeleteMonitoredItemsRequest, TBody().U32(5).I32(1).U32(1)).Result, UA_BadSubscriptionIdInvalid);
}

}  // namespace
}  // namespace norva::ua_test
