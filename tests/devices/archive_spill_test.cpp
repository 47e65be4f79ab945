#include "devices/archive_spill.h"
#include "devices/write_db_thread.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QDir>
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

// A list cut short, with a row changed, or grown past what this class
// writes is refused whole.
TEST_F(ArchiveSpillTest, AListCutShortOrTooLongIsRefused)
{
    int kept = 0;
    QString why;
    ASSERT_TRUE(spill.Save({{QStringLiteral("d"), QStringLiteral("t"), QStringLiteral("Пожар"), QString()}}, &kept, &why));
    QFile file(spill.FileName());
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    const QByteArray whole = file.readAll();
    QByteArray changed = whole;
    changed[whole.size() - 12] ^= 1;  // inside the row, before the end mark
    for (const QByteArray& bytes : {whole.left(whole.size() - 1), changed,
                                    whole + QByteArray(TArchiveSpill::kFileSize, 'x')}) {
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
    EXPECT_EQ(QFileInfo(spill.ReserveName()).size(), TArchiveSpill::kFileSize);
    ASSERT_TRUE(spill.HoldReserve(&why));
}

std::deque<TArchiveRow> Numbered(int from, int to)
{
    std::deque<TArchiveRow> rows;
    for (int i = from; i < to; ++i)
        rows.push_back({QStringLiteral("05.03.2024"), QStringLiteral("07:08:09"), QStringLiteral("Пожар %1").arg(i),
                        QString()});
    return rows;
}

// No room for a new file (here a folder where the temporary would go): the
// list goes into the reserve's own blocks. With no reserve either, the rows
// not yet in the list go after its last row, in the room it holds, and the
// rows it had stay whole.
TEST_F(ArchiveSpillTest, WithoutRoomTheReserveThenTheListsOwnRoomTakeTheRows)
{
    QString why;
    ASSERT_TRUE(QDir().mkpath(spill.FileName() + QStringLiteral(".incoming")));
    ASSERT_TRUE(spill.HoldReserve(&why)) << why.toStdString();
    std::deque<TArchiveRow> rows = Numbered(0, 300);
    int kept = 0;
    quint32 first = 0;
    ASSERT_TRUE(spill.Save(rows, &kept, &why, 0, &first)) << why.toStdString();
    EXPECT_EQ(kept, 300);
    // The reserve is made again in the room the old list left (here: any room).
    EXPECT_TRUE(QFileInfo::exists(spill.ReserveName()));

    // The next start finds no room for a reserve.
    ASSERT_TRUE(QFile::remove(spill.ReserveName()));
    ASSERT_TRUE(QDir().mkpath(spill.ReserveName()));
    for (const TArchiveRow& row : Numbered(300, 500))
        rows.push_back(row);
    rows.erase(rows.begin() + 7);  // set aside meanwhile: still in the list, not queued
    EXPECT_FALSE(spill.Save(rows, &kept, &why));
    ASSERT_TRUE(spill.Append(rows, &kept, &why)) << why.toStdString();
    EXPECT_EQ(kept, static_cast<int>(rows.size()));
    std::vector<TArchiveRow> back;
    quint32 id = 0;
    ASSERT_TRUE(spill.Load(&back, &why, &id)) << why.toStdString();
    EXPECT_EQ(id, first);
    std::deque<TArchiveRow> expected = Numbered(0, 500);
    EXPECT_EQ(Values(back.begin(), back.end()), Values(expected.begin(), expected.end()));

    // A cut during the next addition: its rows half on the disk, the old end
    // mark not yet replaced. The rows the list had stay whole.
    QFile file(spill.FileName());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    ASSERT_TRUE(spill.Append(Numbered(0, 600), &kept, &why)) << why.toStdString();
    EXPECT_EQ(kept, 600);
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    QByteArray torn = file.readAll();
    ASSERT_EQ(torn.size(), before.size());
    qsizetype mark = 0;
    while (mark < torn.size() && torn[mark] == before[mark])
        ++mark;
    ASSERT_LT(mark + 40, torn.size());
    torn.replace(mark, 8, before.mid(mark, 8));
    torn[mark + 40] = static_cast<char>(torn[mark + 40] ^ 0x5a);
    ASSERT_TRUE(file.seek(0) && file.write(torn) == torn.size() && file.flush());
    file.close();
    ASSERT_TRUE(spill.Load(&back, &why)) << why.toStdString();
    EXPECT_EQ(Values(back.begin(), back.end()), Values(expected.begin(), expected.end()));
}

// Null values come back null, so the writer's check sees what was stored.
TEST_F(ArchiveSpillTest, NullValuesComeBackNull)
{
    int kept = 0;
    QString why;
    ASSERT_TRUE(spill.Save({{QString(), QStringLiteral(""), QStringLiteral("Пожар"), QString()}}, &kept, &why));
    std::vector<TArchiveRow> back;
    ASSERT_TRUE(spill.Load(&back, &why));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_TRUE(back[0].date.isNull());
    EXPECT_FALSE(back[0].time.isNull());
    EXPECT_TRUE(back[0].aliasd.isNull());
}

}  // namespace
}  // namespace norva
