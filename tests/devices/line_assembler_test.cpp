#include "devices/line_assembler.h"

#include "support/qt_print.h"

#include <gtest/gtest.h>

namespace norva {
namespace {

TEST(LineAssemblerTest, CutsLinesAt255Characters)
{
    TLineAssembler assembler;
    const QByteArray ascii = QByteArray(300, 'x') + '\r';
    EXPECT_EQ(assembler.Feed(ascii.constData(), ascii.size()), QStringList({QString(255, u'x')}));
    // Cyrillic text is cut by characters, never inside one.
    const QString cyrillic = QStringLiteral("s") + QString(299, u'Ж');
    const QByteArray bytes = cyrillic.toUtf8() + '\r';
    EXPECT_EQ(assembler.Feed(bytes.constData(), bytes.size()), QStringList({cyrillic.left(255)}));
    // A character outside the basic plane (two UTF-16 units) at the cut is left
    // out whole: half of one is no text.
    const QByteArray emoji = (QString(254, u'x') + QStringLiteral("\U0001F600tail")).toUtf8() + '\r';
    EXPECT_EQ(assembler.Feed(emoji.constData(), emoji.size()), QStringList({QString(254, u'x')}));
    // A line that never ends does not grow the buffer without bound, and the next CR ends it.
    const QByteArray endless(100000, 'y');
    EXPECT_TRUE(assembler.Feed(endless.constData(), endless.size()).isEmpty());
    EXPECT_EQ(assembler.Feed("\r", 1), QStringList({QString(255, u'y')}));
}

TEST(LineAssemblerTest, FramesTheByteStreamAtCrSkippingNuls)
{
    struct TFeedCase {
        const char* name;
        QList<QByteArray> chunks;
        QStringList lines;
    };
    const TFeedCase cases[] = {
        {"one line", {"sP0!0\r"}, {"sP0!0"}},
        {"split over reads", {"sP", "0!", "0\r"}, {"sP0!0"}},
        {"NUL skipped", {QByteArray("e1\0" "2\r", 5)}, {"e12"}},
        {"LF belongs to the next line", {"a\r\nb\r"}, {"a", "\nb"}},
        {"empty lines", {"\r\r"}, {"", ""}},
        {"no CR yet", {"abc"}, {}},
        {"invalid UTF-8 kept as replacement", {"g\xff\r"}, {QStringLiteral("g\uFFFD")}},
    };
    for (const TFeedCase& c : cases) {
        SCOPED_TRACE(c.name);
        TLineAssembler assembler;
        QStringList got;
        for (const QByteArray& chunk : c.chunks)
            got << assembler.Feed(chunk.constData(), chunk.size());
        EXPECT_EQ(got, c.lines);
    }
    // Reopening the port drops a partial line.
    TLineAssembler assembler;
    EXPECT_TRUE(assembler.Feed("abc", 3).isEmpty());
    assembler.Reset();
    EXPECT_EQ(assembler.Feed("d\r", 2), QStringList{"d"});
}

}  // namespace
}  // namespace norva
