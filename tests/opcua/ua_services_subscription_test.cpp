/*
 * Drives the OPC UA subscription and publish services through encoded requests and checks the
 * decoded answers. The first group of tests covers creating, modifying and deleting subscriptions;
 * the second covers what a Publish request brings back. A Publish normally waits in its session's
 * queue, and a later tick samples the items, picks a due subscription and answers the waiting
 * request. The helpers follow that order: create a subscription, add items, queue a Publish, tick,
 * then decode before the clock moves again. Tests that need other sessions pass them in or swap
 * them into the fixture's session pointer, which the helpers use by default.
 */
#include "ua_services_fixture.h"

#include "opcua/ua_channel.h"

#include "support/qt_print.h"

namespace norva::ua_test {
namespace {

class SubscriptionTest : public TSubscriptionFixture {};

// Intervals go up to the next multiple of 1000, so 2500 becomes 3000, while zero, negative and NaN
// give 100. The lifetime is at least three times the keep-alive count: 10 with 20 becomes 60. Zero
// counts take the defaults 1200 and 50.
TEST_F(SubscriptionTest, CreationRevisesIntervalLifetimeAndKeepAlive)
{
    struct Case {
        double interval;
        std::uint32_t lifetime, keepAlive;
        double revisedInterval;
        std::uint32_t revisedLifetime, revisedKeepAlive;
    };
    const Case cases[] = {
        {100.0, 1200, 50, 1000.0, 1200, 50},
        {2500.0, 1200, 50, 3000.0, 1200, 50},
        {0.0, 1200, 50, 100.0, 1200, 50},
        {-5.0, 1200, 50, 100.0, 1200, 50},
        {std::nan(""), 1200, 50, 100.0, 1200, 50},
        {1000.0, 10, 20, 1000.0, 60, 20},
        {1000.0, 0, 0, 1000.0, 1200, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.interval);
        const Created s = Create(c.interval, c.lifetime, c.keepAlive);
        EXPECT_EQ(s.id, 1u);
        EXPECT_EQ(s.interval, c.revisedInterval);
        EXPECT_EQ(s.lifetime, c.revisedLifetime);
        EXPECT_EQ(s.keepAlive, c.revisedKeepAlive);
        // Deleting inside the loop frees id 1, which is why each case can expect to be given id 1
        // again.
        EXPECT_EQ(Statuses(Delete({1})), std::vector<std::uint32_t>{0});
    }
}

TEST_F(SubscriptionTest, TheEleventhIsRefusedAndADeletedIdIsTakenAgain)
{
    // Ids start at 1 and run upwards, so ten creations both fill the session's allowance and leave
    // no gap below 11.
    for (std::uint32_t i = 1; i <= 10; ++i)
        EXPECT_EQ(Create().id, i);
    EXPECT_EQ(Create().fault, UA_BadTooManySubscriptions);
    EXPECT_EQ(session->Subscriptions().Count(), 10);
    // The repeated id is deliberate: the first 4 deletes the subscription, the second finds it
    // gone. The service as a whole still succeeds, and each entry reports its own status.
    const TUaResponse del = Delete({4, 4});
    EXPECT_EQ(del.Result, 0u);  // not the last id's status
    EXPECT_EQ(Statuses(del), (std::vector<std::uint32_t>{0, UA_BadSubscriptionIdInvalid}));
    // With 1 to 3 and 5 to 10 still in use, 4 is the lowest free id.
    EXPECT_EQ(Create().id, 4u);
}

TEST_F(SubscriptionTest, ModifyAndPublishingMode)
{
    Create();
    // Modify names a single subscription, so an unknown id faults the whole request, unlike the
    // list services, which report a status per entry.
    const TUaResponse bad = Send(UA_ModifySubscriptionRequest, TBody().U32(7).Double(2000).U32(0).U32(0).U32(0).Byte(3));
    EXPECT_TRUE(bad.IsFault());
    EXPECT_EQ(bad.Result, UA_BadSubscriptionIdInvalid);

    // The same revision rules as at creation apply: 1500 goes up to 2000, and a lifetime of 10 is
    // raised to 3 x 20 = 60. The answer carries interval, lifetime and keep-alive in that order.
    const TUaResponse ok = Send(UA_ModifySubscriptionRequest, TBody().U32(1).Double(1500).U32(10).U32(20).U32(0).Byte(3));
    ASSERT_EQ(ok.TypeId, 796u);
    TAnswer a(ok.Body);
    EXPECT_EQ(a.Double(), 2000.0);
    EXPECT_EQ(a.U32(), 60u);
    EXPECT_EQ(a.U32(), 20u);
    EXPECT_EQ(session->Subscriptions().Find(1)->Priority, 3);

    // Two ids follow the mode byte. The known one is switched off and the unknown 9 gets its own
    // error without undoing the change to 1.
    const TUaResponse mode = Send(UA_SetPublishingModeRequest, TBody().Byte(0).I32(2).U32(1).U32(9));
    ASSERT_EQ(mode.TypeId, 802u);
    EXPECT_EQ(Statuses(mode), (std::vector<std::uint32_t>{0, UA_BadSubscriptionIdInvalid}));
    EXPECT_FALSE(session->Subscriptions().Find(1)->PublishingEnabled);
    EXPECT_EQ(session->Subscriptions().Find(1)->Priority, 0);
}

// Ids are drawn from one range across sessions, yet another session's id is treated like one that
// does not exist. Each service that takes a subscription id is tried from the wrong session.
TEST_F(SubscriptionTest, SessionsTouchOnlyTheirOwnSubscriptions)
{
    auto other = NewSession(2);
    EXPECT_EQ(Create().id, 1u);
    EXPECT_EQ(Create(1000, 1200, 50, other.get()).id, 2u);

    EXPECT_EQ(Statuses(Delete({1}, other.get())), std::vector<std::uint32_t>{UA_BadSubscriptionIdInvalid});
    EXPECT_EQ(Send(UA_ModifySubscriptionRequest, TBody().U32(1).Double(0).U32(0).U32(0).U32(0).Byte(0), other.get()).Result,
              UA_BadSubscriptionIdInvalid);
    EXPECT_EQ(Statuses(Send(UA_SetPublishingModeRequest, TBody().Byte(0).I32(1).U32(1), other.get())),
              std::vector<std::uint32_t>{UA_BadSubscriptionIdInvalid});
    // The body is written in wire order with no field names, so a value added or left out here
    // would shift the reading of all that follow.
    TBody items;
    items.U32(1).U32(0).I32(1).Node(5566).U32(13).NullString().Qualified({}).U32(2).U32(1).Double(0).NoFilter().U32(1).Byte(1);
    EXPECT_EQ(Send(UA_CreateMonitoredItemsRequest, items, other.get()).Result, UA_BadSubscriptionIdInvalid);
    // Refusal alone is not enough: the owner's subscription must also be unchanged, still
    // publishing and without the item the other session tried to add.
    EXPECT_TRUE(session->Subscriptions().Find(1)->PublishingEnabled);
    EXPECT_TRUE(session->Subscriptions().Find(1)->Items.empty());

    // A session that goes frees its ids for the others.
    other.reset();
    EXPECT_EQ(Create().id, 2u);
}

class PublishTest : public TServicesFixture {
protected:
    // The publishing interval is 1000, the same step Tick() advances the clock by, so one Tick()
    // is one publishing cycle. The keep-alive count comes first among the parameters but the
    // lifetime goes first on the wire.
    std::uint32_t CreateSubscription(std::uint32_t keepAlive = 50, std::uint32_t lifetime = 1200,
                                     std::uint32_t maxNotifications = 0, TUaSessionState* s = nullptr,
                                     std::uint8_t priority = 0)
    {
        const TUaResponse r = Send(UA_CreateSubscriptionRequest,
                                   TBody().Double(1000).U32(lifetime).U32(keepAlive).U32(maxNotifications).Byte(1).Byte(priority), s);
        EXPECT_EQ(r.TypeId, 790u);
        return TAnswer(r.Body).U32();
    }

    // Returns void because the fatal ASSERT macros need it. A failed ASSERT leaves only this
    // helper, and the calling test runs on.
    void AddItem(std::uint32_t subscription, std::uint32_t node, std::uint32_t handle, std::uint32_t queue = 10,
                 bool discardOldest = true, TUaSessionState* s = nullptr)
    {
        TBody b;
        b.U32(subscription).U32(2).I32(1).Node(node).U32(13).NullString().Qualified({}).U32(2);
        b.U32(handle).Double(1000).NoFilter().U32(queue).Byte(discardOldest);
        TAnswer a(Send(UA_CreateMonitoredItemsRequest, b, s).Body);
        ASSERT_EQ(a.I32(), 1);
        ASSERT_EQ(a.U32(), 0u);
    }

    // Returns just the answers given at once. An empty result means the request was queued; a
    // non-empty one holds a refusal, such as when there is no subscription or the queue is full.
    // Each ack is a pair of subscription id and sequence number.
    std::vector<TUaResponse> Publish(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& acks = {},
                                     TUaSessionState* s = nullptr)
    {
        TBody b;
        b.I32(std::int32_t(acks.size()));
        for (const auto& [sub, seq] : acks)
            b.U32(sub).U32(seq);
        return SendAll(UA_PublishRequest, b, s);
    }

    // The clock moves before the tick so that an interval has elapsed. An empty list stands for
    // the fixture's current session, which is the swapped-in one while a test has exchanged it.
    std::vector<TUaTickAnswer> Tick(std::vector<TUaSessionState*> sessions = {})
    {
        Advance(1000);
        if (sessions.empty())
            sessions.push_back(session.get());
        return services.PublishTick(sessions);
    }

    struct Notification {
        std::uint32_t handle;
        TAnswer::TDataValue value;
    };
    // The defaults are what PublishAndTick() returns when no answer came: subscription 0,
    // keepAlive true and no items. A test that checks keepAlive alone relies on the size check
    // there to report the missing answer.
    struct Message {
        std::uint32_t subscription = 0;
        std::vector<std::uint32_t> available;
        bool more = false;
        std::uint32_t sequence = 0;
        bool keepAlive = true;
        std::vector<Notification> items;
        std::vector<std::uint32_t> results;
        std::uint32_t requestId = 0;
    };
    // Reads the body strictly in wire order, each read moving the cursor on, and ends by checking
    // that nothing is left over. A field skipped or read twice therefore shows up as a failure.
    Message Parse(const TUaResponse& r)
    {
        EXPECT_EQ(r.TypeId, 829u);
        EXPECT_EQ(r.Result, 0u);
        Message m;
        m.requestId = r.Request.RequestId;
        TAnswer a(r.Body);
        m.subscription = a.U32();
        const std::int32_t n = a.I32();
        for (std::int32_t i = 0; i < n; ++i)
            m.available.push_back(a.U32());
        m.more = a.Byte() != 0;
        m.sequence = a.U32();
        // The publish time must equal the fixture's clock, so an answer has to be parsed before
        // the next Tick() or Advance().
        EXPECT_EQ(a.Time(), Ticks(now));
        const std::int32_t data = a.I32();
        // A keep-alive is recognised by having no notification data at all, not by a flag in the
        // message.
        m.keepAlive = data == 0;
        if (data == 1) {
            EXPECT_EQ(a.Node(), "811");
            EXPECT_EQ(a.Byte(), 1);
            // The length of the embedded notification body is read only to step over it.
            a.I32();
            m.items = a.List([&] {
                Notification note;
                note.handle = a.U32();
                note.value = a.DataValue();
                return note;
            });
        }
        m.results = a.Statuses();
        EXPECT_TRUE(a.AtEnd());
        return m;
    }

    // One Publish queued, one tick, one answer expected.
    Message PublishAndTick(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& acks = {})
    {
        EXPECT_TRUE(Publish(acks).empty());
        const auto answers = Tick();
        EXPECT_EQ(answers.size(), 1u);
        return answers.empty() ? Message{} : Parse(answers.front().Response);
    }

    // Writes each notification as handle=value, or as handle=0x... with the status in hex when it
    // is not zero. An expected plain value thus also proves a zero status, and an overflow mark
    // would hide the value.
    static QStringList Values(const Message& m)
    {
        QStringList v;
        for (const auto& n : m.items)
            v << QStringLiteral("%1=%2").arg(n.handle).arg(n.value.status ? QStringLiteral("0x%1").arg(n.value.status, 0, 16) : n.value.value);
        return v;
    }
};

TEST_F(PublishTest, KeepAliveFirstThenTheInitialValueThenAChange)
{
    CreateSubscription();
    AddItem(1, 5570, 7);
    Advance(1000);
    // The item already has a value to report, but the first answer of a new subscription is a
    // keep-alive. It shows the next sequence number without using it up, so the data message after
    // it is number 1 as well.
    const Message first = PublishAndTick();
    EXPECT_EQ(first.subscription, 1u);
    EXPECT_TRUE(first.keepAlive);
    EXPECT_TRUE(first.available.empty());
    EXPECT_FALSE(first.more);
    EXPECT_EQ(first.sequence, 1u);

    const Message initial = PublishAndTick();
    EXPECT_FALSE(initial.keepAlive);
    EXPECT_EQ(initial.sequence, 1u);
    EXPECT_EQ(Values(initial), QStringList{"7=42"});
    EXPECT_EQ(initial.items[0].value.mask, 13);  // value, source and server timestamps
    EXPECT_EQ(initial.available, std::vector<std::uint32_t>{1});

    // A change is picked up at the next tick and stamped with that tick's time. Nothing has been
    // acknowledged yet, so both messages stay available.
    bound.SetValue(43);
    const Message change = PublishAndTick();
    EXPECT_EQ(change.sequence, 2u);
    EXPECT_EQ(Values(change), QStringList{"7=43"});
    EXPECT_EQ(change.items[0].value.source, Ticks(now));
    EXPECT_EQ(change.available, (std::vector<std::uint32_t>{1, 2}));

    bound.SetValue(44);
    // One good ack, one unknown number and one unknown subscription, answered in the order sent.
    // Message 1 is released before the available list is made, so the list holds 2 and the new 3.
    const Message acked = PublishAndTick({{1, 1}, {1, 77}, {5, 1}});
    EXPECT_EQ(acked.available, (std::vector<std::uint32_t>{2, 3}));
    EXPECT_EQ(acked.results, (std::vector<std::uint32_t>{0, UA_BadSequenceNumberUnknown, UA_BadSubscriptionIdInvalid}));
}

TEST_F(PublishTest, NoChangeAnswersAKeepAliveAfterMaxKeepAliveTicks)
{
    // A keep-alive count of 3 means that after the last answer two ticks stay silent and the third
    // sends a keep-alive, although the Publish was waiting all along.
    CreateSubscription(3);
    AddItem(1, 5566, 1);
    PublishAndTick();  // first answer
    PublishAndTick();  // the initial value
    EXPECT_TRUE(Publish().empty());
    EXPECT_TRUE(Tick().empty());
    EXPECT_TRUE(Tick().empty());
    const auto answers = Tick();
    ASSERT_EQ(answers.size(), 1u);
    const Message m = Parse(answers.front().Response);
    EXPECT_TRUE(m.keepAlive);
    EXPECT_EQ(m.sequence, 2u);  // the next one, not advanced
}

// The queue holds one value while 1, 2 and 3 are sampled. Discarding the oldest leaves 3;
// otherwise 1 stays and later values are dropped. Neither result carries an overflow status.
TEST_F(PublishTest, FullQueueKeepsTheFirstOrTheLastValue)
{
    for (const bool discardOldest : {false, true}) {
        SCOPED_TRACE(discardOldest);
        auto s = NewSession(discardOldest ? 3 : 2);
        // Puts the new session in the fixture's place so the helpers work on it. Swapping back at
        // the end of the pass lets the temporary session be destroyed, with its subscription.
        std::swap(s, session);
        CreateSubscription();
        AddItem(session->Subscriptions().All().begin()->first, 5570, 1, 1, discardOldest);
        bound.SetValue(1);
        PublishAndTick();  // first answer; 1 sampled
        bound.SetValue(2);
        Tick();
        bound.SetValue(3);
        Tick();
        EXPECT_EQ(Values(PublishAndTick()), QStringList{discardOldest ? "1=3" : "1=1"});
        std::swap(s, session);
    }
}

// What `n` queued small values of the bound register hold.
std::int64_t ValuesBytes(int n) { return n * UaHeldBytes(TUA_Valstr(QStringLiteral("10"), 0, 0)); }

TEST_F(PublishTest, PastTheSessionBoundTheOldestGoAndTheNextCarriesTheOverflowBit)
{
    // Whatever the item asked for: the bound keeps the newest values.
    for (const bool discardOldest : {false, true}) {
        SCOPED_TRACE(discardOldest);
        auto s = NewSession(discardOldest ? 3 : 2);
        std::swap(s, session);
        TUaHoldLimits limits;
        // The bound is measured with a two-character value, so the values used below keep to two
        // digits; otherwise three of them would not match three units of the bound.
        limits.QueuedBytesPerSession = ValuesBytes(3);
        services.SetHoldLimits(limits);
        const std::uint32_t id = CreateSubscription();
        AddItem(id, 5570, 1, 10, discardOldest);
        bound.SetValue(10);
        EXPECT_TRUE(PublishAndTick().keepAlive);  // 10 sampled
        // Six values, 10 to 15, are sampled without a Publish to drain them. The item's own queue
        // of 10 has room, so only the session bound can drop 10, 11 and 12.
        for (int v = 11; v <= 15; ++v) {
            bound.SetValue(v);
            Tick();
            EXPECT_LE(session->Subscriptions().QueuedBytes(), limits.QueuedBytesPerSession);
        }
        const Message m = PublishAndTick();
        ASSERT_EQ(m.items.size(), 3u);
        EXPECT_EQ(m.items[0].value.value, "13");
        EXPECT_EQ(m.items[0].value.status, UA_InfoDataValueOverflow);
        EXPECT_EQ(m.items[0].value.mask, 15);  // value, status and both timestamps
        EXPECT_EQ(m.items[1].value.value, "14");
        EXPECT_EQ(m.items[1].value.status, 0u);
        EXPECT_EQ(m.items[2].value.value, "15");
        // Delivered, the overflow is told once.
        bound.SetValue(16);
        EXPECT_EQ(Values(PublishAndTick()), QStringList{"1=16"});
        std::swap(s, session);
    }
}

// Nothing is published here, so the queues only grow and the bounds alone hold them back. In the
// third case the session bound decides: 4 sessions x 5 values is 20, below the server's 24. In the
// last, 100 items x 5 changes want 500 values against 150.
TEST_F(PublishTest, TheServerBoundHoldsAcrossSessionsEachItemKeepingItsNewestValue)
{
    struct Case {
        int sessions;
        int itemsPerSession;
        int serverValues;   // the server's bound, in values
        int sessionValues;  // each session's bound, in values
        int changes;
    };
    const Case cases[] = {
        {2, 1, 4, 100, 6},
        {3, 2, 12, 100, 10},
        {4, 3, 24, 5, 8},
        {10, 10, 150, 100, 5},
    };
    for (const Case& c : cases) {
        // Packs the case into one number for the failure trace, for example 3002 for three
        // sessions with two items each.
        SCOPED_TRACE(c.sessions * 1000 + c.itemsPerSession);
        TUaHoldLimits limits;
        limits.QueuedBytesPerServer = ValuesBytes(c.serverValues);
        limits.QueuedBytesPerSession = ValuesBytes(c.sessionValues);
        services.SetHoldLimits(limits);
        std::vector<std::unique_ptr<TUaSessionState>> sessions;
        // Plain pointers for Tick(); the vector above owns the sessions and frees them, and their
        // queued values, at the end of each case.
        std::vector<TUaSessionState*> all;
        for (int i = 0; i < c.sessions; ++i) {
            sessions.push_back(NewSession(std::uint32_t(10 + i)));
            all.push_back(sessions.back().get());
            const std::uint32_t id = CreateSubscription(50, 1200, 0, all.back());
            for (int k = 0; k < c.itemsPerSession; ++k)
                AddItem(id, 5570, std::uint32_t(k + 1), 1000, true, all.back());
        }
        for (int v = 10; v < 10 + c.changes; ++v) {
            bound.SetValue(v);
            // All sessions go into one tick, and both bounds must hold after each tick, not just
            // at the end.
            Tick(all);
            std::int64_t held = 0;
            for (TUaSessionState* s : all) {
                EXPECT_LE(s->Subscriptions().QueuedBytes(), limits.QueuedBytesPerSession);
                held += s->Subscriptions().QueuedBytes();
            }
            EXPECT_LE(held, limits.QueuedBytesPerServer) << v;
        }
        // Every item holds the last change; one that lost values says so first.
        const QString last = QString::number(10 + c.changes - 1);
        for (TUaSessionState* s : all) {
            for (const auto& [id, sub] : s->Subscriptions().All()) {
                for (const auto& item : sub->Items) {
                    ASSERT_FALSE(item->ValueQueue.isEmpty());
                    EXPECT_EQ(item->ValueQueue.last().Value, last);
                    // The first change was 10, so a queue that no longer starts with it has lost
                    // values. Only its oldest remaining value may carry the overflow status.
                    const bool lost = item->ValueQueue.first().Value != QStringLiteral("10");
                    EXPECT_EQ(item->ValueQueue.first().Status, lost ? UA_InfoDataValueOverflow : 0u);
                    for (qsizetype i = 1; i < item->ValueQueue.size(); ++i)
                        EXPECT_EQ(item->ValueQueue[i].Status, 0u);
                }
            }
        }
    }
}

TEST_F(PublishTest, KeptMessagesPastTheSessionBoundGoOldestFirst)
{
    TCountingRegister reg(0);
    AddBound(7001, &reg);
    TUaHoldLimits limits;
    // The byte bound is set low so that it is reached before the limit on the number of messages.
    // The large keep-alive count below keeps messages from ageing out first.
    limits.RetainedBytesPerSession = 1000;
    services.SetHoldLimits(limits);
    CreateSubscription(TUaServices::MaxKeepAliveCount);
    AddItem(1, 7001, 1);
    EXPECT_TRUE(PublishAndTick().keepAlive);
    Message last;
    for (int i = 0; i < TUaServices::MaxRetainedMessages; ++i) {
        reg.SetValue(i + 1);
        // No acks are sent, so messages leave the retransmission queue only by being dropped.
        last = PublishAndTick();
        EXPECT_LE(session->Subscriptions().RetainedBytes(), limits.RetainedBytesPerSession);
    }
    // Fewer than the count allows, the newest always among them.
    EXPECT_LT(last.available.size(), size_t(TUaServices::MaxRetainedMessages));
    ASSERT_FALSE(last.available.empty());
    EXPECT_EQ(last.available.back(), last.sequence);
}

// Three initial values meet a limit of two per message. The third waits for the next Publish and
// is sent as message 2, though no item has changed since.
TEST_F(PublishTest, MaxNotificationsSplitsAMessageAndTheRestFollowsWithoutAChange)
{
    CreateSubscription(50, 1200, 2);
    AddItem(1, 5566, 1);
    AddItem(1, 5567, 2);
    AddItem(1, 5570, 3);
    PublishAndTick();
    const Message part = PublishAndTick();
    EXPECT_EQ(Values(part), (QStringList{"1=55", "2=тестовые данные"}));
    EXPECT_TRUE(part.more);
    const Message rest = PublishAndTick();
    EXPECT_EQ(Values(rest), QStringList{"3=42"});
    EXPECT_FALSE(rest.more);
    EXPECT_EQ(rest.sequence, 2u);
}

// Twelve values of 4000 characters make 48000, more than one 32768 byte chunk can take, so at
// least two messages are needed. The item's queue of 100 keeps all twelve until then.
TEST_F(PublishTest, ALargeBacklogIsSentInMessagesThatFitAChunkNothingLost)
{
    CreateSubscription();
    AddItem(1, 5567, 1, 100);
    tUA_XML_NODE* text = ep->FindNode(5567);
    // Each value is one repeated letter, a for 0 up to l for 11, so the first character is enough
    // to check order and completeness.
    auto setText = [&](int i) { text->SetAttr(QStringLiteral("Value"), QString(4000, QChar(u'a' + i))); };
    setText(0);
    PublishAndTick();
    for (int i = 1; i < 12; ++i) {
        setText(i);
        Tick();
    }
    QStringList seen;
    bool more = true;
    // The guard ends the loop if the more flag never clears. Each pass must also bring at least
    // one item, so an empty message cannot pass as progress.
    for (int guard = 0; more && guard < 12; ++guard) {
        EXPECT_TRUE(Publish().empty());
        const auto answers = Tick();
        ASSERT_EQ(answers.size(), 1u);
        ASSERT_LT(answers[0].Response.Body.size(), 32768 - 100);
        const Message m = Parse(answers[0].Response);
        ASSERT_FALSE(m.items.empty());
        for (const auto& n : m.items)
            seen << n.value.value.left(1);
        more = m.more;
    }
    EXPECT_EQ(seen.join(QString()), "abcdefghijkl");
}

// Eight values of 6000 characters make 48000. A message size of 20000 takes three of them at most;
// two chunks of 8192 give 16384 and take two. A zero leaves that limit unset.
TEST_F(PublishTest, NotificationsBeyondWhatTheClientTakesFollowInTheNextAnswersNothingLost)
{
    const struct {
        const char* name;
        TUA_SendLimits limits;
    } cases[] = {
        {"its message size", {8192, 20000, 0}},
        {"its chunk count", {8192, 0, 2}},
    };
    std::uint32_t id = 10;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = NewSession(++id);
        std::swap(s, session);
        session->SendLimits = c.limits;
        CreateSubscription();
        AddItem(session->Subscriptions().All().begin()->first, 5567, 1, 100);
        tUA_XML_NODE* text = ep->FindNode(5567);
        auto setText = [&](int i) { text->SetAttr(QStringLiteral("Value"), QString(6000, QChar(u'a' + i))); };
        setText(0);
        PublishAndTick();
        for (int i = 1; i < 8; ++i) {
            setText(i);
            Tick();
        }
        QString seen;
        int withMore = 0;
        bool more = true;
        for (int guard = 0; more && guard < 10; ++guard) {
            EXPECT_TRUE(Publish().empty());
            const auto answers = Tick();
            ASSERT_EQ(answers.size(), 1u);
            // The limits are checked against the payload size worked out from the body, not
            // against the bare body.
            EXPECT_TRUE(c.limits.Fits(UA_ServicePayloadSize(829, std::uint64_t(answers[0].Response.Body.size()))));
            const Message m = Parse(answers[0].Response);
            ASSERT_FALSE(m.items.empty());
            for (const auto& n : m.items) {
                // Values that fit must arrive whole: none may be replaced by an error status
                // because the message they would have joined was full.
                EXPECT_EQ(n.value.status, 0u);
                seen += n.value.value.left(1);
            }
            more = m.more;
            withMore += m.more ? 1 : 0;
        }
        EXPECT_EQ(seen, QStringLiteral("abcdefgh"));
        // Shows that the limits really did split the backlog and that the client was told more was
        // waiting.
        EXPECT_GT(withMore, 0);
        std::swap(s, session);
    }
}

// A value of 30000 characters can never fit a limit of 20000, so waiting for the next message
// would block the queue for good. A status takes its place, and the small value behind it fits in
// the same answer.
TEST_F(PublishTest, AValueBeyondWhatTheClientTakesIsReportedByItsStatusAndTheNextFollows)
{
    session->SendLimits = {8192, 20000, 0};
    CreateSubscription();
    AddItem(1, 5567, 1);
    tUA_XML_NODE* text = ep->FindNode(5567);
    text->SetAttr(QStringLiteral("Value"), QString(30000, u'a'));
    PublishAndTick();
    text->SetAttr(QStringLiteral("Value"), QStringLiteral("small"));
    // This tick has no Publish waiting, so the small value queues up behind the large one and both
    // are there for the next answer.
    Tick();
    const Message m = PublishAndTick();
    EXPECT_EQ(Values(m), (QStringList{"1=0x80080000", "1=small"}));
    EXPECT_FALSE(m.more);
}

TEST_F(PublishTest, APoisonedValueFailsItsOwnNotificationOnly)
{
    // The text abc cannot be turned into the node's declared data type, so the error appears when
    // the value is to be sent.
    ep->AddNode(3048, 5580, QStringLiteral("Poisoned"), 2, 47, 68)
        ->SetAttr(QStringLiteral("Value"), QStringLiteral("abc"))
        ->SetAttr(QStringLiteral("DataType"), QStringLiteral("6"));
    CreateSubscription();
    AddItem(1, 5580, 1);
    AddItem(1, 5566, 2);
    PublishAndTick();
    const Message m = PublishAndTick();
    EXPECT_EQ(Values(m), (QStringList{"1=0x80740000", "2=55"}));
    // Status bit 2 and timestamp bits 12 are set, while value bit 1 is absent: an error
    // notification carries no value.
    EXPECT_EQ(m.items[0].value.mask, 2 | 12);
}

TEST_F(PublishTest, TheEleventhQueuedPublishPushesOutTheOldest)
{
    CreateSubscription();
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(Publish().empty());
    // Taken before the eleventh request changes the counter. The ten queued requests end at
    // requestId, so the first of them is nine lower.
    const std::uint32_t oldest = requestId - 9;
    const auto pushed = Publish();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_TRUE(pushed[0].IsFault());
    EXPECT_EQ(pushed[0].Result, UA_BadTooManyPublishRequests);
    EXPECT_EQ(pushed[0].Request.RequestId, oldest);
    // The new request took the freed place, so the queue is full again rather than one short.
    EXPECT_EQ(session->QueuedPublishCount(), 10);
}

TEST_F(PublishTest, WithoutSubscriptionsPublishIsAnsweredBadNoSubscription)
{
    const auto none = Publish();
    ASSERT_EQ(none.size(), 1u);
    EXPECT_EQ(none[0].Result, UA_BadNoSubscription);

    CreateSubscription();
    Publish();
    Publish();
    // Deleting the last subscription leaves the two queued requests with nothing to wait for. The
    // delete answer comes first, followed by a fault for each of them.
    const auto answers = SendAll(UA_DeleteSubscriptionsRequest, TBody().I32(1).U32(1));
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].TypeId, 850u);
    EXPECT_EQ(answers[1].Result, UA_BadNoSubscription);
    EXPECT_EQ(answers[2].Result, UA_BadNoSubscription);
    EXPECT_EQ(session->QueuedPublishCount(), 0);
}

TEST_F(PublishTest, LifetimeRunsOutWithoutPublishRequests)
{
    // A lifetime of 3 is exactly three times the keep-alive count of 1, so it is not raised. Two
    // ticks without a Publish leave the subscription alive and the third removes it.
    CreateSubscription(1, 3);
    AddItem(1, 5566, 1);
    Tick();
    Tick();
    EXPECT_EQ(session->Subscriptions().Count(), 1);
    Tick();
    EXPECT_EQ(session->Subscriptions().Count(), 0);
    EXPECT_EQ(Publish().front().Result, UA_BadNoSubscription);
}

TEST_F(PublishTest, SessionsArePublishedApartOnTheirOwnRequests)
{
    auto other = NewSession(2);
    CreateSubscription();
    CreateSubscription(50, 1200, 0, other.get());
    AddItem(1, 5566, 1);
    AddItem(2, 5567, 2, 10, true, other.get());
    // The first round uses up both keep-alive first answers, so that the second round carries the
    // values.
    Publish();
    Publish({}, other.get());
    const std::uint32_t otherRequest = requestId;
    Tick({session.get(), other.get()});
    Publish();
    Publish({}, other.get());
    const auto answers = Tick({session.get(), other.get()});
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].Session, session.get());
    EXPECT_EQ(Values(Parse(answers[0].Response)), QStringList{"1=55"});
    EXPECT_EQ(answers[1].Session, other.get());
    const Message theirs = Parse(answers[1].Response);
    EXPECT_EQ(theirs.subscription, 2u);
    EXPECT_EQ(Values(theirs), QStringList{"2=тестовые данные"});
    // The second answer must belong to the second-round request, whose id is higher than the one
    // remembered from the first.
    EXPECT_GT(theirs.requestId, otherRequest);

    // An ack of the other session's subscription is refused.
    ep->FindNode(5566)->SetAttr(QStringLiteral("Value"), QStringLiteral("56"));
    const Message cross = PublishAndTick({{2, 1}});
    EXPECT_EQ(cross.results, std::vector<std::uint32_t>{UA_BadSubscriptionIdInvalid});
}

// With enough requests queued, a single tick answers more than one subscription, each on its own
// request and in id order here.
TEST_F(PublishTest, TwoLateSubscriptionsAreBothAnsweredInTurn)
{
    CreateSubscription();
    CreateSubscription();
    Publish();
    Publish();
    const auto first = Tick();
    ASSERT_EQ(first.size(), 2u);
    EXPECT_TRUE(Parse(first[0].Response).keepAlive);
    EXPECT_TRUE(Parse(first[1].Response).keepAlive);
    AddItem(1, 5566, 1);
    AddItem(2, 5567, 2);
    Publish();
    Publish();
    const auto answers = Tick();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(Parse(answers[0].Response).subscription, 1u);
    EXPECT_EQ(Parse(answers[1].Response).subscription, 2u);
}

// With one Publish request a tick and both subscriptions changing every tick,
// each is answered every other tick: neither starves.
TEST_F(PublishTest, OnePublishATickServesLateSubscriptionsInTurn)
{
    TCountingRegister first(100), second(200);
    AddBound(7001, &first);
    AddBound(7002, &second);
    CreateSubscription();
    CreateSubscription();
    AddItem(1, 7001, 1);
    AddItem(2, 7002, 2);
    std::vector<std::uint32_t> served;
    // Indexed by subscription id, so slot 0 stays unused; the check on the id below keeps a wrong
    // answer from writing past the end.
    int data[3] = {0, 0, 0};
    for (int tick = 0; tick < 10; ++tick) {
        first.SetValue(first.GetValue() + 1);
        second.SetValue(second.GetValue() + 1);
        const Message m = PublishAndTick();
        served.push_back(m.subscription);
        if (!m.keepAlive && m.subscription <= 2)
            ++data[m.subscription];
    }
    // The first two answers are the keep-alive first responses.
    EXPECT_EQ(served, (std::vector<std::uint32_t>{1, 2, 1, 2, 1, 2, 1, 2, 1, 2}));
    // Ten ticks give each subscription five answers, and the first of those is its keep-alive,
    // leaving four with data.
    EXPECT_EQ(data[1], 4);
    EXPECT_EQ(data[2], 4);
}

// A priority still goes first; among equals the turn goes round.
TEST_F(PublishTest, AHigherPriorityIsAnsweredFirst)
{
    CreateSubscription(50, 1200, 0, nullptr, 0);
    CreateSubscription(50, 1200, 0, nullptr, 5);
    const Message m = PublishAndTick();
    EXPECT_EQ(m.subscription, 2u);
    // Subscription 2 has had its first answer and has nothing new to say, so the turn passes to 1,
    // which is still owed its own.
    EXPECT_EQ(PublishAndTick().subscription, 1u);
}

// Both counts are asked for at the 32-bit maximum. The keep-alive count is capped first, which
// lets a lifetime of three times that count still fit in 32 bits.
TEST_F(PublishTest, AHugeKeepAliveCountIsCappedAndTheLifetimeFollowsIt)
{
    const TUaResponse r = Send(UA_CreateSubscriptionRequest,
                               TBody().Double(1000).U32(0xFFFFFFFF).U32(0xFFFFFFFF).U32(0).Byte(1).Byte(0));
    TAnswer a(r.Body);
    a.U32();
    a.Double();
    const std::uint32_t lifetime = a.U32();
    const std::uint32_t keepAlive = a.U32();
    EXPECT_EQ(keepAlive, TUaServices::MaxKeepAliveCount);
    // Multiplied in 64 bits so that the comparison itself cannot wrap.
    EXPECT_GE(std::uint64_t(lifetime), 3ull * keepAlive);
    // Modify applies the same cap and then raises the lifetime of 10 to three times the capped
    // count. Its answer has no subscription id, so only the interval is skipped before the counts.
    const TUaResponse m = Send(UA_ModifySubscriptionRequest, TBody().U32(1).Double(1000).U32(10).U32(4000000000u).U32(0).Byte(0));
    TAnswer b(m.Body);
    b.Double();
    EXPECT_EQ(b.U32(), 3 * TUaServices::MaxKeepAliveCount);
    EXPECT_EQ(b.U32(), TUaServices::MaxKeepAliveCount);
}

// A client that never acknowledges: the subscription keeps its last messages
// only, the oldest dropped and its number no longer offered.
TEST_F(PublishTest, KeptMessagesAreBoundedTheOldestDropped)
{
    TCountingRegister reg(0);
    AddBound(7001, &reg);
    // A keep-alive count that keeps messages long enough for the count to bind.
    CreateSubscription(TUaServices::MaxKeepAliveCount);
    AddItem(1, 7001, 1);
    EXPECT_TRUE(PublishAndTick().keepAlive);
    Message last;
    const int messages = TUaServices::MaxRetainedMessages + 5;
    for (int i = 0; i < messages; ++i) {
        reg.SetValue(i + 1);
        last = PublishAndTick();
        ASSERT_FALSE(last.keepAlive) << i;
    }
    EXPECT_EQ(last.sequence, std::uint32_t(messages));
    std::vector<std::uint32_t> expected;
    // The range includes both ends, from 5 to MaxRetainedMessages + 5, which is one number more
    // than the queue holds afterwards: the answer still lists the message that is then dropped.
    for (int n = messages - TUaServices::MaxRetainedMessages; n <= messages; ++n)
        expected.push_back(std::uint32_t(n));
    EXPECT_EQ(last.available, expected);
    EXPECT_EQ(session->Subscriptions().Find(1)->RetransmissionQueue.size(), TUaServices::MaxRetainedMessages);
    // The dropped message is unknown; a kept one is acknowledged.
    reg.SetValue(1000);
    const Message acked = PublishAndTick({{1, 1}, {1, std::uint32_t(messages)}});
    EXPECT_EQ(acked.results, (std::vector<std::uint32_t>{UA_BadSequenceNumberUnknown, 0}));
}

// Deactivation by itself removes nothing here; the tick notices the flag and drops the session's
// subscriptions.
TEST_F(PublishTest, ASessionNotActivatedLosesItsSubscriptionsAtTheTick)
{
    CreateSubscription();
    session->Activated = false;
    Tick();
    EXPECT_EQ(session->Subscriptions().Count(), 0);
}

}  // namespace
}  // namespace norva::ua_test
