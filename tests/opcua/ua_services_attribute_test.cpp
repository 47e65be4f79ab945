/*
 * Drives the Read and Write services through encoded requests and checks the decoded answers, the
 * write log and the limit on register requests per tick. AttributeTest adds nodes to the shared
 * fixture and turns lists of node and attribute pairs into requests and typed results. BudgetTest
 * builds on it with 50 registers that count how often they are asked. Its tests depend on order:
 * reads use up the tick's budget or queue, and PublishTick starts the next tick, serving the queue
 * first.
 */
#include "ua_services_fixture.h"

#include "support/qt_print.h"

namespace norva::ua_test {
namespace {

class AttributeTest : public TServicesFixture {
protected:
    AttributeTest()
    {
        // The three elements are separated by a backslash and the letter n, and DataType 134 is
        // 0x80 + 6, an array of type 6. ReadEdgeTable expects the dimension 3 from it.
        ep->AddNode(3048, 5571, QStringLiteral("Array"), 2, 47, 68)
            ->SetAttr(QStringLiteral("Value"), QStringLiteral("100\\n200\\n300"))
            ->SetAttr(QStringLiteral("DataType"), QStringLiteral("134"));
        tUA_XML_NODE* args = ep->AddNode(5569, 55100, QStringLiteral("InputArguments"), 2, 47, 68);
        args->SetAttr(QStringLiteral("DataType"), QStringLiteral("296"))
            ->SetAttr(QStringLiteral("ArgumentType"), QStringLiteral("150"))
            ->AddObject(TUA_ExtensionObject::Create(QStringLiteral("298\\1\\Argument1\\6\\0\\-1\\0\\this is description")).release());
        // A value its data type cannot carry.
        ep->AddNode(3048, 5580, QStringLiteral("Poisoned"), 2, 47, 68)
            ->SetAttr(QStringLiteral("Value"), QStringLiteral("abc"))
            ->SetAttr(QStringLiteral("DataType"), QStringLiteral("6"));
    }

    TBody ReadRequest(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& items)
    {
        TBody b;
        b.Double(0).U32(0).I32(std::int32_t(items.size()));
        for (const auto& [node, aid] : items)
            b.Node(node).U32(aid).NullString().Qualified(QString());
        return b;
    }

    // Results come back in request order. AtEnd shows that the answer holds nothing after the
    // list. The checks are EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    std::vector<TAnswer::TDataValue> ReadValues(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& items)
    {
        const TUaResponse r = Send(UA_ReadRequest, ReadRequest(items));
        EXPECT_EQ(r.TypeId, 634u);
        TAnswer a(r.Body);
        const std::vector<TAnswer::TDataValue> out = a.List([&] { return a.DataValue(); });
        EXPECT_TRUE(a.AtEnd());
        return out;
    }

    // Type 0 is a marker of this helper for a DataValue without a value. Otherwise mask 1 says
    // that only a value follows.
    TBody WriteRequest(const std::vector<std::tuple<std::uint32_t, std::uint32_t, QString, std::uint8_t>>& items)
    {
        TBody b;
        b.I32(std::int32_t(items.size()));
        for (const auto& [node, aid, value, type] : items) {
            b.Node(node).U32(aid).NullString();
            if (type == 0)
                b.Byte(2).U32(0);  // a DataValue with a status and no value
            else
                b.Byte(1).Variant(value, type);
        }
        return b;
    }

    std::vector<std::uint32_t> WriteStatuses(const std::vector<std::tuple<std::uint32_t, std::uint32_t, QString, std::uint8_t>>& items)
    {
        const TUaResponse r = Send(UA_WriteRequest, WriteRequest(items));
        EXPECT_EQ(r.TypeId, 676u);
        return TAnswer(r.Body).Statuses();
    }
};

TEST_F(AttributeTest, ReadEdgeTable)
{
    struct Case {
        const char* what;
        std::uint32_t node, aid;
        // Bits of the DataValue: 1 value, 2 status, 4 source time. So 3 is a value with status, 7
        // adds the time, and 2 is a status alone, as the failing items answer.
        std::uint8_t mask;
        std::uint8_t type;
        QString value;
        std::uint32_t status;
    };
    // In this table only a Value (attribute 13) that can be read carries a source time; other
    // attributes answer with mask 3, and failures with mask 2 and no type.
    const Case cases[] = {
        {"NodeId", 5566, 1, 3, 17, "5566", 0},
        {"NodeClass", 5566, 2, 3, 6, "2", 0},
        {"BrowseName", 5566, 3, 3, 20, "0:Test integer", 0},
        {"DisplayName falls back to BrowseName", 5566, 4, 3, 21, ":Test integer", 0},
        {"WriteMask", 5566, 6, 3, 7, "0", 0},
        {"UserWriteMask", 5566, 7, 3, 7, "0", 0},
        {"plain Value", 5566, 13, 7, 6, "55", 0},
        {"register-bound Value", 5570, 13, 7, 6, "42", 0},
        {"String Value", 5567, 13, 7, 12, "тестовые данные", 0},
        {"DataType", 5567, 14, 3, 17, "12", 0},
        {"ValueRank default", 5566, 15, 3, 6, "-1", 0},
        {"ArrayDimensions of an array", 5571, 16, 3, 0x86, "3", 0},
        {"ArrayDimensions of a scalar", 5566, 16, 2, 0, "", 0x80350000},
        {"AccessLevel default", 5566, 17, 3, 3, "3", 0},
        {"AccessLevel set", 5568, 17, 3, 3, "1", 0},
        {"MinimumSamplingInterval default", 5566, 19, 3, 11, "-1", 0},
        {"Value of a node without a data type", 3048, 13, 2, 0, "", 0x80350000},
        {"attribute 11", 5566, 11, 2, 0, "", 0x80350000},
        {"attribute 27", 5566, 27, 2, 0, "", 0x80350000},
        {"unknown node", 999, 13, 2, 0, "", 0x80340000},
        {"empty Description", 5566, 5, 2, 0, "", 0x80350000},
        {"unconvertible value fails alone", 5580, 13, 2, 0, "", UA_BadTypeMismatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case sits between two good items, so a failure that spilled over to its neighbours,
        // or shifted the bytes after it, would show.
        const auto values = ReadValues({{5566, 1}, {c.node, c.aid}, {5566, 13}});
        ASSERT_EQ(values.size(), 3u);
        const auto& v = values[1];
        EXPECT_EQ(v.mask, c.mask);
        EXPECT_EQ(v.type, c.type);
        EXPECT_EQ(v.value, c.value);
        EXPECT_EQ(v.status, c.status);
        if (c.mask & 4) {
            EXPECT_EQ(v.source, Ticks(now));  // the request header's time
        }
        EXPECT_EQ(values[0].value, "5566");
        EXPECT_EQ(values[2].value, "55");
        EXPECT_EQ(values[2].mask, 7);
    }
}

TEST_F(AttributeTest, ReadOfArgumentsAnswersTheirStructuresAndTheNextItemNormally)
{
    Advance(5000);
    const auto values = ReadValues({{55100, 13}, {5566, 13}});
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].mask, 7);
    EXPECT_EQ(values[0].type, 150);
    EXPECT_EQ(values[0].status, 0u);
    EXPECT_EQ(values[0].source, Ticks(now));
    // The second value follows the structures directly in the answer, so a wrong length in them
    // would spoil it.
    EXPECT_EQ(values[1].value, "55");
}

TEST_F(AttributeTest, TenItemsAreServedElevenRefusedBeforeAnyRegisterIsAsked)
{
    std::vector<std::pair<std::uint32_t, std::uint32_t>> items(11, {5570, 13});
    // All eleven items name the same bound register; the count alone gets the request refused,
    // before the register is asked.
    const TUaResponse eleven = Send(UA_ReadRequest, ReadRequest(items));
    EXPECT_TRUE(eleven.IsFault());
    EXPECT_EQ(eleven.Result, UA_BadTooManyOperations);
    EXPECT_EQ(bound.requests, 0);
    items.pop_back();
    EXPECT_EQ(ReadValues(items).size(), 10u);
    // Ten reads of one register in a request cost a single hardware request.
    EXPECT_EQ(bound.requests, 1);

    std::vector<std::tuple<std::uint32_t, std::uint32_t, QString, std::uint8_t>> writes(11, {5566, 13, "1", 6});
    EXPECT_EQ(Send(UA_WriteRequest, WriteRequest(writes)).Result, UA_BadTooManyOperations);
    EXPECT_TRUE(log.isEmpty());
    writes.pop_back();
    EXPECT_EQ(WriteStatuses(writes), std::vector<std::uint32_t>(10, 0));
    // Writes are not merged: ten equal ones to one node give ten log lines.
    EXPECT_EQ(log.size(), 10);
}

TEST_F(AttributeTest, WriteEdgeTableAndTheLogOfAppliedWrites)
{
    session->UserName = QStringLiteral("Дежурный");
    const auto statuses = WriteStatuses({
        {5566, 13, "7", 6},
        {5568, 13, "1", 1},    // AccessLevel 1: read only
        {5566, 3, "x", 12},    // BrowseName
        {999, 13, "1", 6},     // unknown node
        {3048, 13, "1", 6},    // no Value
        {5570, 13, "12", 6},   // bound register
        {5567, 13, "", 0},     // no value in the DataValue
    });
    // One status per item, in order. Only the first and sixth are applied; the refused ones
    // neither change a value nor reach the log, which therefore has two lines.
    EXPECT_EQ(statuses, (std::vector<std::uint32_t>{0, 0x803B0000, 0x803B0000, 0x80340000, 0x800F0000, 0, UA_BadTypeMismatch}));
    EXPECT_EQ(ReadValues({{5566, 13}})[0].value, "7");
    EXPECT_EQ(ReadValues({{5568, 13}})[0].value, "0");
    EXPECT_EQ(ReadValues({{5567, 13}})[0].value, "тестовые данные");
    EXPECT_EQ(bound.GetValue(), 12);
    EXPECT_EQ(bound.requests, 0);  // a write asks the hardware nothing
    EXPECT_EQ(log, (QStringList{
                       "OPC UA: запись в узел i=5566 значения 7, пользователь Дежурный, 127.0.0.1:50312",
                       "OPC UA: запись в узел i=5570 значения 12, пользователь Дежурный, 127.0.0.1:50312",
                   }));
    log.clear();
    session->UserName.clear();
    // An empty user name is logged as anonymous, and the line feed in the value becomes a dot, so
    // a client cannot break one log entry into two.
    WriteStatuses({{5566, 13, "8", 6}, {5567, 13, "a\nb", 12}});
    EXPECT_EQ(log, (QStringList{"OPC UA: запись в узел i=5566 значения 8, пользователь аноним, 127.0.0.1:50312",
                                "OPC UA: запись в узел i=5567 значения a.b, пользователь аноним, 127.0.0.1:50312"}));
}

// Register i sits behind node 61000 + i. The nodes are given plain pointers while regs owns the
// registers, so a test can free one under its node. As a member of the derived class, regs is
// destroyed before the base fixture.
class BudgetTest : public AttributeTest {
protected:
    BudgetTest()
    {
        for (int i = 0; i < 50; ++i) {
            regs.push_back(std::make_unique<TCountingRegister>(i));
            AddBound(std::uint32_t(61000 + i), regs.back().get());
        }
    }
    // Splits the range into requests of ten, the most one Read accepts. All of them fall into the
    // same tick, since nothing here calls PublishTick.
    void ReadRegisters(int from, int to)
    {
        for (int start = from; start < to; start += 10) {
            std::vector<std::pair<std::uint32_t, std::uint32_t>> items;
            for (int i = start; i < std::min(start + 10, to); ++i)
                items.push_back({std::uint32_t(61000 + i), 13});
            ReadValues(items);
        }
    }
    // Dereferences every register in the range, so the range must not include one that a test has
    // freed.
    int Requests(int from, int to) const
    {
        int n = 0;
        for (int i = from; i < to; ++i)
            n += regs[size_t(i)]->requests;
        return n;
    }
    std::vector<std::unique_ptr<TCountingRegister>> regs;
};

TEST_F(BudgetTest, FortyRegistersATickEachOnceTheRestWaitOldestFirst)
{
    // Five requests ask for 50 registers: 0 to 39 use up the budget of 40, and 40 to 49 queue.
    ReadRegisters(0, 50);
    EXPECT_EQ(Requests(0, 40), 40);
    EXPECT_EQ(Requests(40, 50), 0);
    EXPECT_EQ(services.Budget().Waiting(), 10);

    // Asked again in the same tick: not again, and a waiting one does not queue twice.
    ReadRegisters(0, 50);
    EXPECT_EQ(Requests(0, 50), 40);
    EXPECT_EQ(services.Budget().Waiting(), 10);

    // The next tick serves the waiting ones first.
    services.PublishTick({});
    EXPECT_EQ(Requests(40, 50), 10);
    ReadRegisters(0, 50);
    EXPECT_EQ(services.Budget().AskedThisTick(), 40);
    // The ten served from the queue leave 30 of the 40. Registers 0 to 29 are asked a second time,
    // 30 x 2 = 60, while 30 to 39 stay at one request each and queue. Registers 40 to 49 were
    // already asked this tick, so they do not queue again.
    EXPECT_EQ(Requests(0, 30), 60);
    EXPECT_EQ(Requests(30, 40), 10);
    EXPECT_EQ(services.Budget().Waiting(), 10);
}

TEST_F(BudgetTest, RegistersFreedWhileTheyWaitLeaveUnaskedAndTheirNodesAnswerGone)
{
    ReadRegisters(0, 50);
    ASSERT_EQ(services.Budget().Waiting(), 10);
    // A device replaced: registers asked this tick and registers waiting go with it.
    for (const int gone : {5, 41, 43, 49})
        regs[size_t(gone)].reset();
    services.PublishTick({});
    // Ten waited and three of them are gone, so seven are asked and the freed ones use no budget.
    EXPECT_EQ(services.Budget().AskedThisTick(), 7);
    EXPECT_EQ(services.Budget().Waiting(), 0);
    for (const int kept : {40, 42, 44, 45, 46, 47, 48})
        EXPECT_EQ(regs[size_t(kept)]->requests, 1) << kept;

    const auto v = ReadValues({{61005, 13}, {61006, 13}, {61049, 13}});
    ASSERT_EQ(v.size(), 3u);
    EXPECT_EQ(v[0].status, 0x80340000u);  // BadNodeIdUnknown
    EXPECT_EQ(v[1].value, "6");
    EXPECT_EQ(v[2].status, 0x80340000u);
    // With 7 of 40 used, the read of 61006 need not wait, and the two nodes without a register
    // queue nothing.
    EXPECT_EQ(services.Budget().Waiting(), 0);
}

TEST_F(BudgetTest, ReadAnswersTheHeldValueWhileTheRequestWaits)
{
    // Uses up the whole budget, so the read of register 45 can only queue its request.
    ReadRegisters(0, 40);
    regs[45]->SetValue(4500);
    const auto v = ReadValues({{61045, 13}});
    // The answer is the value the register holds now; a read does not wait for the hardware.
    EXPECT_EQ(v[0].value, "4500");
    EXPECT_EQ(regs[45]->requests, 0);
}

}  // namespace
}  // namespace norva::ua_test
