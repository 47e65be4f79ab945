#include "core/message_text.h"
#include "devices/peer_envelope.h"
#include "model/upper_level_text.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

// The peers and the upper level read these texts back, and stored texts were
// written by them: every writer of a name=value item gives the same bytes.
struct TItemCase {
    const char* value;
    const char* written;  // with the name "value"
};

const TItemCase kItemCases[] = {
    {"", "value="},
    {"Норма", "value=Норма"},
    {"12", "value=12"},
    {"Нет связи", R"("value=Нет связи")"},
    {"x ", R"("value=x ")"},
    {"a\tb", "\"value=a\tb\""},
    {"a\nb", "\"value=a\nb\""},
    {"a;b", R"("value=a;b")"},
    {";;", R"("value=;;")"},
    {"k=v", R"("value=k=v")"},
    {"=", R"("value==")"},
    {"say \"hi\"", R"("value=say ""hi""")"},
    {"\"", R"("value=""")"},
    {"\"a b\";c=d", R"("value=""a b"";c=d")"},
    // A no-break space is not a blank to the parser: left as it is.
    {"Пожар\u00a01", "value=Пожар\u00a01"},
    {"Пожар зона 1", R"("value=Пожар зона 1")"},
};

TEST(NameValueItem, EveryWriterGivesTheSameBytesAndTheParserReadsThemBack)
{
    for (const TItemCase& c : kItemCases) {
        const QString value = QString::fromUtf8(c.value);
        const QString item = QStringLiteral("value=") + value;
        SCOPED_TRACE(c.value);
        EXPECT_EQ(NameValueItem(QStringLiteral("value"), value).toStdString(), c.written);
        EXPECT_EQ(PeerItem(QStringLiteral("value"), value).toStdString(), c.written);
        EXPECT_EQ(UpperLevelText({{QStringLiteral("value"), value}}, false).toStdString(), c.written);
        EXPECT_EQ(ParseMessageText(QString::fromUtf8(c.written)), QStringList{item});
        // The message text leaves "=" alone; otherwise the same rule.
        if (!value.contains(u'=')) {
            EXPECT_EQ(WriteMessageText({item}).toStdString(), c.written);
        }
    }
}

// The program's names are plain words; a name the parser would cut is quoted too.
TEST(NameValueItem, ANameWithABlankOrSeparatorIsQuoted)
{
    EXPECT_EQ(NameValueItem(QStringLiteral("a b"), QStringLiteral("1")).toStdString(), R"("a b=1")");
    EXPECT_EQ(NameValueItem(QStringLiteral("a;b"), QString()).toStdString(), R"("a;b=")");
    EXPECT_EQ(NameValueItem(QString(), QStringLiteral("1")).toStdString(), "=1");
}

TEST(NameValueItem, TextsOfSeveralItems)
{
    EXPECT_EQ(UpperLevelText({{QStringLiteral("request_a"), QStringLiteral("syncAu")},
                              {QStringLiteral("value"), QStringLiteral("a b")},
                              {QStringLiteral("adr"), QString()}},
                             true)
                  .toStdString(),
              R"(request_a=syncAu;"value=a b";adr=;)");
    EXPECT_EQ(UpperLevelText({}, true).toStdString(), ";");
    EXPECT_EQ(WritePeerReply(QStringLiteral("peer 2"), {PeerItem(QStringLiteral("k"), QStringLiteral("x=1"))})
                  .toStdString(),
              R"("address=peer 2";"k=x=1";)");
    EXPECT_EQ(WriteMessageText({QStringLiteral("a=1"), QStringLiteral("b=x y"), QString(), QStringLiteral("c=k=v")})
                  .toStdString(),
              R"(a=1;"b=x y";;c=k=v)");
    EXPECT_EQ(WriteMessageText({QString()}).toStdString(), R"("")");
    EXPECT_EQ(WriteMessageText({}).toStdString(), "");
}

}  // namespace
}  // namespace norva
