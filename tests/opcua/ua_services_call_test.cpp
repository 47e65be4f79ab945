/*
 * Runs the Call service against a method handler kept by the test and checks the answer to each
 * call in a request. The class constructor registers that handler for node 60010, where it records
 * its inputs in calls. CallResults encodes a list of calls, passes it through Send and decodes the
 * per-call results. Comparing those results with calls and with log tells apart a call that was
 * carried out, one the handler turned down and one that never reached it.
 */
#include "ua_services_fixture.h"

#include "support/qt_print.h"

namespace norva::ua_test {
namespace {

class CallTest : public TServicesFixture {
protected:
    CallTest()
    {
        ep->Methods.push_back({TUA_NodeId::CreateNumeric(60010), [this](const QStringList& in, QStringList* out) {
                                   // Recorded before any answer is chosen, so a call refused as
                                   // busy still counts as having reached the handler.
                                   calls << in;
                                   // The panel's answer while its send queue has no room for a client's command.
                                   if (in.value(2).mid(1) == "busy")
                                       return UA_BadResourceUnavailable;
                                   // Inputs and outputs carry a type character ahead of their
                                   // text, so mid(1) yields the bare input and character 12 marks
                                   // the output as a String.
                                   if (in.value(0).mid(1) == "CallRegProcAddr" && in.value(2).mid(1) == "reset")
                                       *out << QString(QChar(12)) + "1";
                                   return UA_STATUSCODE_GOOD;
                               }});
    }

    struct Result {
        std::uint32_t status;
        std::int32_t inputResults;
        QStringList outputs;
    };
    std::vector<Result> CallResults(const std::vector<std::pair<std::uint32_t, QStringList>>& calls)
    {
        TBody b;
        b.I32(std::int32_t(calls.size()));
        for (const auto& [method, args] : calls) {
            b.Node(60000).Node(method).I32(args.size());
            for (const QString& a : args)
                b.Variant(a, 12);
        }
        const TUaResponse r = Send(UA_CallRequest, b);
        EXPECT_EQ(r.TypeId, 715u);
        TAnswer a(r.Body);
        std::vector<Result> out;
        const std::int32_t n = a.I32();
        for (std::int32_t i = 0; i < n; ++i) {
            // A braced list is evaluated from left to right, so the status is read before the
            // count, as they stand in the body.
            Result res{a.U32(), a.I32(), {}};
            for (std::int32_t k = 0; k < res.inputResults; ++k)
                EXPECT_EQ(a.U32(), 0u);
            EXPECT_EQ(a.I32(), 0);
            const std::int32_t outs = a.I32();
            for (std::int32_t k = 0; k < outs; ++k)
                res.outputs << a.Variant();
            out.push_back(res);
        }
        // The diagnostics list of the whole response, after the last result; it must be empty for
        // AtEnd to hold.
        EXPECT_EQ(a.I32(), 0);
        EXPECT_TRUE(a.AtEnd());
        return out;
    }

    QList<QStringList> calls;
};

TEST_F(CallTest, CarriedOutRefusedAndUnknownCallsEachAnswerTheirOwn)
{
    session->UserName = QStringLiteral("Дежурный");
    const auto results = CallResults({
        {60010, {"CallRegProcAddr", "7", "reset"}},
        {60010, {"CallRegProcAddr", "7", "explode"}},  // the bridge does not carry it out
        {7000, {"CallRegProcAddr", "7", "reset"}},     // never registered
        {60010, {"CallRegProcAddr", "8", "reset"}},
        {60010, {"CallRegProcAddr", "8", "busy"}},  // refused whole by the panel
    });
    ASSERT_EQ(results.size(), 5u);
    EXPECT_EQ(results[0].status, 0u);
    EXPECT_EQ(results[0].inputResults, 3);
    EXPECT_EQ(results[0].outputs, QStringList{"1"});
    EXPECT_EQ(results[1].status, UA_BadInvalidArgument);
    EXPECT_TRUE(results[1].outputs.isEmpty());
    EXPECT_EQ(results[2].status, 0x80750000u);
    EXPECT_TRUE(results[2].outputs.isEmpty());
    EXPECT_EQ(results[3].status, 0u);
    EXPECT_EQ(results[4].status, UA_BadResourceUnavailable);
    EXPECT_TRUE(results[4].outputs.isEmpty());
    // Each call sees only its own inputs, each with its type character.
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(calls[0], (QStringList{QString(QChar(12)) + "CallRegProcAddr", QString(QChar(12)) + "7",
                                     QString(QChar(12)) + "reset"}));
    // Only the two calls with status 0 leave a line; the unknown action and the busy one reached
    // the handler without being logged.
    EXPECT_EQ(log, (QStringList{
                       "OPC UA: вызов метода i=60010 объекта i=60000 (CallRegProcAddr, 7, reset), пользователь Дежурный, 127.0.0.1:50312",
                       "OPC UA: вызов метода i=60010 объекта i=60000 (CallRegProcAddr, 8, reset), пользователь Дежурный, 127.0.0.1:50312",
                   }));
}

TEST_F(CallTest, TenCallsAreServedElevenRefusedBeforeAnyIsMade)
{
    std::vector<std::pair<std::uint32_t, QStringList>> many(11, {60010, {"CallRegProcAddr", "7", "reset"}});
    TBody b;
    b.I32(11);
    for (const auto& [method, args] : many) {
        b.Node(60000).Node(method).I32(args.size());
        for (const QString& a : args)
            b.Variant(a, 12);
    }
    // Sent by hand because CallResults expects a Call response, while this request is refused as a
    // whole.
    EXPECT_EQ(Send(UA_CallRequest, b).Result, UA_BadTooManyOperations);
    EXPECT_TRUE(calls.isEmpty());
    many.pop_back();
    EXPECT_EQ(CallResults(many).size(), 10u);
    EXPECT_EQ(calls.size(), 10);
}

}  // namespace
}  // namespace norva::ua_test
