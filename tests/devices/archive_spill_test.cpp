#include "devices/archive_spill.h"
#include "devices/write_db_thread.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QTemporaryDir>

#include <deque>
#include <vector>

namespace norva {
namespace {

// Each row's four values in turn, for comparing lists of rows.
template <typename It>
QStringList Values(It begin, It end)
{
    QStringList values;
    for (It row = begin; row != end; ++row)
        values << row->date << row->time << row->text << row->aliasd;
    return values;
}

class ArchiveSpillTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    TArchiveSpill spill{dir.path() + QStringLiteral("/archive3.db")};
};

// Rows come back as they went, in order, up to the list's bound; a later
// list replaces the earlier one whole.
TEST_F(ArchiveSpillTest, RowsComeBackInOrderUpToTheBound)
{
    const QString big(TArchiveSpill::kLimit / 3 / 2, u'ж');  // a third of the bound in UTF-8
    std::deque<TArchiveRow> rows;
    for (int i = 0; i < 4; ++i)
        rows.push_back({QStringLiteral("05.03.2024"), QStringLiteral("07:08:0%1").arg(i),
                        QStringLiteral("Пожар %1; \"зона\"\n").arg(i) + big, i == 0 ? QString() : QStringLiteral("a=1;b=\"x y\"")});
    int kept = -1;
    QString why;
    ASSERT_TRUE(spill.Save(rows, &kept, &why)) << why.toStdString();
    EXPECT_EQ(kept, 2);
    EXPECT_LE(QFileInfo(spill.FileName()).size(), TArchiveSpill::kLimit + 64);
    std::vector<TArchiveRow> back;
    ASSERT_TRUE(spill.Load(&back, &why)) << why.toStdString();
    EXPECT_EQ(Values(back.begin(), back.end()), Values(rows.begin(), rows.begin() + 2));

    rows.erase(rows.begin(), rows.begin() + 3);
    ASSERT_TRUE(spill.Save(rows, &kept, &why));
    ASSERT_TRUE(spill.Load(&back, &why));
    EXPECT_EQ(Values(back.begin(), back.end()), Values(rows.begin(), rows.end()));
    EXPECT_FALSE(QFileInfo::exists(spill.FileName() + QStringLiteral(".incoming")));

    ASSERT_TRUE(spill.Remove(&why));
    ASSERT_TRUE(spill.Load(&back, &why));
    EXPECT_TRUE(back.empty());
}

// A list cut short or grown past what this class writes is refused whole.
TEST_F(ArchiveSpillTest, AListCutShortOrTooLongIsRefused)
{
    int kept = 0;
    QString why;
    ASSERT_TRUE(spill.Save({{QStringLiteral("d"), QStringLiteral("t"), QStringLiteral("Пожар"), QString()}}, &kept, &why));
    QFile file(spill.FileName());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    for (const QByteArray& bytes : {whole.left(whole.size() - 1), whole + QByteArray("x"),
                                    whole + QByteArray(TArchiveSpill::kLimit + 100, 'x')}) {
        ASSERT_TRUE(file.resize(0) && file.seek(0) && file.write(bytes) == bytes.size() && file.flush());
        std::vector<TArchiveRow> back{{}};
        EXPECT_FALSE(spill.Load(&back, &why));
        EXPECT_TRUE(back.empty());
        EXPECT_TRUE(why.startsWith(spill.FileName())) << why.toStdString();
    }
}

// The reserve holds the list's bound in real blocks.
TEST_F(ArchiveSpillTest, TheReserveHoldsTheListsRoom)
{
    QString why;
    ASSERT_TRUE(spill.HoldReserve(&why)) << why.toStdString();
    EXPECT_EQ(QFileInfo(spill.ReserveName()).size(), TArchiveSpill::kLimit);
    ASSERT_TRUE(spill.HoldReserve(&why));
}

}  // namespace
}  // namespace norva
