/*
 * Sends Browse, BrowseNext and TranslateBrowsePaths requests through the services fixture and
 * checks the decoded answers. For a browse, Request and Item build the body, Send passes it to a
 * session, Results decodes the list and Targets shortens the references to text, so a whole answer
 * compares as one list. Continuation points stay with the session that made them, so a test that
 * counts them depends on the cut browses it has already sent there. Where a clean count is needed,
 * the test opens another session with NewSession.
 */
#include "ua_services_fixture.h"

#include "support/qt_print.h"

namespace norva::ua_test {
namespace {

class BrowseTest : public TServicesFixture {
protected:
    // One node to browse, all result fields asked for.
    static TBody& Item(TBody& b, std::uint32_t node, std::uint32_t direction, std::uint32_t refType,
                       std::uint32_t classMask = 0)
    {
        // The order is the wire order: node, direction, reference type, include-subtypes flag,
        // class mask, result mask. The Byte(1) asks for subtypes, which is why a browse by type 33
        // can answer references of types 34, 35 and 47.
        return b.Node(node).U32(direction).Node(refType).Byte(1).U32(classMask).U32(63);
    }

    // Each item holds node, direction, reference type and class mask, in that order. A maxRefs of
    // 0 sets no limit; any other value cuts the list of a node and makes the server hand out a
    // continuation point.
    TBody Request(std::uint32_t maxRefs, std::vector<std::array<std::uint32_t, 4>> items)
    {
        TBody b;
        // The null node, zero time and zero version form the view, so no view is selected. The
        // item count must precede the items.
        b.Node(0).Time(0).U32(0).U32(maxRefs).I32(std::int32_t(items.size()));
        for (const auto& it : items)
            Item(b, it[0], it[1], it[2], it[3]);
        return b;
    }

    std::vector<TAnswer::TBrowseResult> Results(const TUaResponse& r)
    {
        // EXPECT is used because a function that returns a value cannot contain ASSERT. Decoding
        // therefore goes on after a wrong type, and callers check the size themselves where it
        // matters.
        EXPECT_EQ(r.TypeId, 530u);
        TAnswer a(r.Body);
        const std::vector<TAnswer::TBrowseResult> out = a.List([&] { return a.BrowseResult(); });
        // Bytes left over would mean that the answer holds more than the results and the list read
        // after them.
        EXPECT_TRUE(a.AtEnd());
        return out;
    }

    static QStringList Targets(const TAnswer::TBrowseResult& r)
    {
        QStringList t;
        // Forward references start with ">", inverse ones with "<". A parent 85 reached by type 35
        // prints as "<85/35".
        for (const auto& ref : r.refs)
            t << QStringLiteral("%1%2/%3").arg(ref.forward ? ">" : "<", ref.target, ref.referenceType);
        return t;
    }
};

TEST_F(BrowseTest, EdgeTable)
{
    struct Case {
        const char* what;
        std::uint32_t node, direction, refType, classMask;
        // Status of this node's own result, not of the service.
        std::uint32_t status;
        QStringList targets;
    };
    // Direction 0 follows forward references, 1 inverse ones and 2 both. A filter that matches
    // nothing is a good result with an empty list, while an unknown node or a missing type
    // definition gets a bad status.
    const Case cases[] = {
        {"folder children in tree order", 3048, 0, 33, 0, 0,
         {">5566/47", ">5567/47", ">5568/47", ">5569/34", ">5570/47"}},
        {"type definition, parent, children", 85, 2, 31, 0, 0, {">61/45", "<84/35", ">3048/35"}},
        {"inverse: the parent only", 3048, 1, 33, 0, 0, {"<85/35"}},
        {"the root has no parent", 84, 1, 33, 0, 0, {}},
        {"class mask Object leaves out variables", 3048, 0, 33, 1, 0, {}},
        {"class mask Method", 3048, 0, 33, 4, 0, {">5569/34"}},
        {"unknown node", 999, 0, 33, 0, 0x80600000, {}},
        {"HasTypeDefinition", 85, 0, 40, 0, 0, {">61/45"}},
        {"HasTypeDefinition without a type", 84, 0, 40, 0, 0x80630000, {}},
        {"null reference type", 3048, 0, 0, 0, 0, {}},
        {"HasSubtype is not followed", 3048, 0, 45, 0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case sits between two others so that a bad one cannot spoil its neighbours.
        const auto results =
            Results(Send(UA_BrowseRequest, Request(0, {{3048, 1, 33, 0}, {c.node, c.direction, c.refType, c.classMask}, {3048, 1, 33, 0}})));
        // Must stop here on a wrong size, because the lines below index the second and third
        // result.
        ASSERT_EQ(results.size(), 3u);
        EXPECT_EQ(results[1].status, c.status);
        EXPECT_EQ(Targets(results[1]), c.targets);
        // Nothing is cut without a limit, so there is no point to continue from, and a failed node
        // has none either.
        EXPECT_TRUE(results[1].nullContinuation);
        EXPECT_EQ(Targets(results[2]), QStringList{"<85/35"});
    }
}

TEST_F(BrowseTest, ServiceResultIsNotTakenFromTheLastNode)
{
    // The unknown node comes last: a service result copied from the last item would be 0x80600000
    // here instead of 0.
    const TUaResponse r = Send(UA_BrowseRequest, Request(0, {{3048, 0, 33, 0}, {999, 0, 33, 0}}));
    EXPECT_EQ(r.Result, 0u);
    EXPECT_EQ(Results(r)[1].status, 0x80600000u);
}

TEST_F(BrowseTest, CutBrowseContinuesWithBrowseNextUntilTheLastChild)
{
    // The folder has five children, so a limit of 2 leaves three for BrowseNext.
    const auto first = Results(Send(UA_BrowseRequest, Request(2, {{3048, 0, 33, 0}})));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(Targets(first[0]), (QStringList{">5566/47", ">5567/47"}));
    ASSERT_FALSE(first[0].continuation.isEmpty());
    EXPECT_EQ(session->ContinuationPointCount(), 1);

    QStringList all = Targets(first[0]);
    QByteArray point = first[0].continuation;
    // The guard ends the loop if the server keeps returning a point; the comparison after the loop
    // would then show the wrong list.
    for (int guard = 0; !point.isEmpty() && guard < 5; ++guard) {
        // Byte(0) asks for more references, Byte(1) would release the point instead. The count and
        // the points follow.
        const TUaResponse next = Send(UA_BrowseNextRequest, TBody().Byte(0).I32(1).String(point));
        ASSERT_EQ(next.TypeId, 536u);
        TAnswer a(next.Body);
        ASSERT_EQ(a.I32(), 1);
        const auto r = a.BrowseResult();
        EXPECT_EQ(r.status, 0u);
        all << Targets(r);
        point = r.continuation;
    }
    // The joined pages must equal the uncut browse: no child lost, repeated or moved at a page
    // border.
    EXPECT_EQ(all, (QStringList{">5566/47", ">5567/47", ">5568/47", ">5569/34", ">5570/47"}));
    // Delivering the last page frees the slot without a release call.
    EXPECT_EQ(session->ContinuationPointCount(), 0);
}

TEST_F(BrowseTest, ContinuationPointsAreFivePerSessionReleasableAndOwnedByTheirSession)
{
    std::vector<QByteArray> points;
    // With five children and a limit of 1 each browse stays unfinished, so each one occupies a
    // slot.
    for (int i = 0; i < 5; ++i)
        points.push_back(Results(Send(UA_BrowseRequest, Request(1, {{3048, 0, 33, 0}})))[0].continuation);
    const auto sixth = Results(Send(UA_BrowseRequest, Request(1, {{3048, 0, 33, 0}})))[0];
    EXPECT_EQ(sixth.status, UA_BadNoContinuationPoints);
    // A node that cannot get a point returns no references at all, not a first page that could
    // never be continued.
    EXPECT_TRUE(sixth.refs.empty());

    // Another session cannot use them.
    auto other = NewSession(2);
    TAnswer foreign(Send(UA_BrowseNextRequest, TBody().Byte(0).I32(1).String(points[0]), other.get()).Body);
    // The list count has to be read off before the single result can be decoded.
    foreign.I32();
    EXPECT_EQ(foreign.BrowseResult().status, UA_BadContinuationPointInvalid);

    // Releasing frees the slot; a released point is gone.
    TAnswer released(Send(UA_BrowseNextRequest, TBody().Byte(1).I32(1).String(points[0])).Body);
    released.I32();
    const auto rel = released.BrowseResult();
    // Status 0 also shows that the other session's failed attempt left the point usable for its
    // owner.
    EXPECT_EQ(rel.status, 0u);
    EXPECT_TRUE(rel.refs.empty());
    EXPECT_EQ(session->ContinuationPointCount(), 4);
    TAnswer again(Send(UA_BrowseNextRequest, TBody().Byte(0).I32(1).String(points[0])).Body);
    again.I32();
    EXPECT_EQ(again.BrowseResult().status, UA_BadContinuationPointInvalid);
    // The browse is cut again, so its good status proves that the released slot can be reused.
    EXPECT_EQ(Results(Send(UA_BrowseRequest, Request(1, {{3048, 0, 33, 0}})))[0].status, 0u);
}

TEST_F(BrowseTest, TenNodesAreBrowsedElevenRefusedBeforeAnyWork)
{
    // The limit on points works per node, not per request: the first five nodes take the slots and
    // the later ones fail on their own.
    const auto ten = Results(Send(UA_BrowseRequest, Request(1, std::vector<std::array<std::uint32_t, 4>>(10, {3048, 0, 33, 0}))));
    ASSERT_EQ(ten.size(), 10u);
    // Five continuation points, then none left.
    EXPECT_EQ(ten[4].status, 0u);
    EXPECT_EQ(ten[5].status, UA_BadNoContinuationPoints);
    auto fresh = NewSession(2);
    const TUaResponse eleven =
        Send(UA_BrowseRequest, Request(1, std::vector<std::array<std::uint32_t, 4>>(11, {3048, 0, 33, 0})), fresh.get());
    EXPECT_TRUE(eleven.IsFault());
    EXPECT_EQ(eleven.Result, UA_BadTooManyOperations);
    // A fresh session is needed because the first has no slots left. A count of 0 shows that the
    // request was refused before a single node was browsed.
    EXPECT_EQ(fresh->ContinuationPointCount(), 0);

    // BrowseNext has the same limit of ten, and its refusal leaves the five stored points alone.
    TBody next;
    next.Byte(0).I32(11);
    for (int i = 0; i < 11; ++i)
        next.String("1");
    EXPECT_EQ(Send(UA_BrowseNextRequest, next).Result, UA_BadTooManyOperations);
    EXPECT_EQ(session->ContinuationPointCount(), 5);
}

TEST_F(BrowseTest, TruncatedRequestIsADecodingFault)
{
    QByteArray cut = Request(0, {{3048, 0, 33, 0}}).Bytes();
    // The body ends with the four-byte result mask, so one byte of it remains and the last item
    // cannot be read.
    cut.chop(3);
    const TUaResponse r = Send(UA_BrowseRequest, TBody().Raw(cut));
    EXPECT_TRUE(r.IsFault());
    EXPECT_EQ(r.Result, UA_STATUSCODE_BADDECODINGERROR);
}

class TranslateTest : public TServicesFixture {
protected:
    struct Element {
        std::uint32_t refType;
        bool inverse;
        QString name;
    };
    static void Path(TBody& b, std::uint32_t start, const std::vector<Element>& elements)
    {
        // The start node and the number of steps come first. Each step is then a reference type,
        // the inverse flag, the include-subtypes flag and the name to match. Zero steps are
        // allowed.
        b.Node(start).U32(elements.size());
        for (const Element& e : elements)
            b.Node(e.refType).Byte(e.inverse).Byte(1).Qualified(e.name);
    }
};

TEST_F(TranslateTest, PathsAnswerTheirTargetOrNoMatchEachOnItsOwn)
{
    TBody b;
    b.U32(5);
    // The five paths go down two levels, up to the parent, nowhere, to a missing child, and to a
    // name that differs only in letter case. The empty path answers its start node; the last two
    // find nothing, so names are case-sensitive.
    Path(b, 85, {{33, false, "Norva test data"}, {33, false, "Test String"}});
    Path(b, 3048, {{33, true, "Objects"}});
    Path(b, 5566, {});
    Path(b, 85, {{33, false, "Norva test data"}, {33, false, "nothing"}});
    Path(b, 85, {{33, false, "norva test data"}});
    const TUaResponse r = Send(UA_TranslateBrowsePathsRequest, b);
    ASSERT_EQ(r.TypeId, 557u);
    EXPECT_EQ(r.Result, 0u);
    TAnswer a(r.Body);
    ASSERT_EQ(a.I32(), 5);
    const QString expected[] = {"5567", "85", "5566", "", ""};
    for (const QString& target : expected) {
        SCOPED_TRACE(target.toStdString());
        if (target.isEmpty()) {
            // A path without a match carries its own bad status and a target count of 0, and the
            // next path follows directly.
            EXPECT_EQ(a.U32(), 0x806F0000u);
            EXPECT_EQ(a.I32(), 0);
            continue;
        }
        EXPECT_EQ(a.U32(), 0u);
        EXPECT_EQ(a.I32(), 1);
        EXPECT_EQ(a.Node(), target);
        // The largest UInt32 as remaining index means that the whole path was followed on this
        // server.
        EXPECT_EQ(a.U32(), 0xFFFFFFFFu);
    }
    EXPECT_EQ(a.I32(), 0);
    EXPECT_TRUE(a.AtEnd());
}

TEST_F(TranslateTest, ElevenPathsAreRefused)
{
    // Eleven and ten paths test both sides of the limit.
    TBody b;
    b.U32(11);
    for (int i = 0; i < 11; ++i)
        Path(b, 85, {{33, false, "Norva test data"}});
    EXPECT_EQ(Send(UA_TranslateBrowsePathsRequest, b).Result, UA_BadTooManyOperations);
    TBody ten;
    ten.U32(10);
    for (int i = 0; i < 10; ++i)
        Path(ten, 85, {{33, false, "Norva test data"}});
    EXPECT_EQ(Send(UA_TranslateBrowsePathsRequest, ten).TypeId, 557u);
}

}  // namespace
}  // namespace norva::ua_test
