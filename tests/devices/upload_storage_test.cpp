#include "devices/upload_storage.h"

#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <memory>
#include <optional>

namespace norva {
namespace {

using TOutcome = TUploadStorage::TOutcome;
using TUpload = TUploadStorage::TUpload;

class UploadStorageTest : public ::testing::Test {
protected:
    void SetUp() override { QDir().mkpath(Folder()); }

    QString Folder() const { return root.AppDir() + "rworkingConf"; }

    TUploadStorage& Storage()
    {
        if (!storage) {
            TUploadStorage::TConfig config;
            config.folder = Folder();
            config.appDir = root.AppDir();
            config.diskReserve = 10000;
            config.inodeReserve = 100;
            config.maxFiles = 2;
            config.diskRoom = [this](const QString&) { return room; };
            storage = std::make_unique<TUploadStorage>(config);
        }
        return *storage;
    }

    QStringList Entries() const { return QDir(Folder()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name); }

    test::TTempRoot root;
    std::optional<TDiskRoom> room = TDiskRoom{1LL << 40, -1};
    std::unique_ptr<TUploadStorage> storage;
};

// The file goes under the last component of the sender's path, of either kind of slash.
TEST_F(UploadStorageTest, AFileGoesUnderTheLastComponentOfItsPath)
{
    const struct {
        const char* path;
        const char* stored;  // null: no file name in the path
    } cases[] = {
        {"/conf/a.bin", "a.bin"}, {"C:\\conf\\b.bin", "b.bin"}, {"c.bin", "c.bin"},
        {"/conf/", nullptr},      {"/conf/..", nullptr},        {".", nullptr},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.path);
        TUpload upload;
        const TOutcome started = Storage().Start(upload, k.path, 0);
        if (!k.stored) {
            EXPECT_EQ(started.kind, TOutcome::Trouble);
            EXPECT_EQ(started.text, QStringLiteral("Файл \"%1\" не принят: в пути нет имени файла").arg(k.path));
            EXPECT_FALSE(upload.Writing());
            continue;
        }
        ASSERT_EQ(started.kind, TOutcome::Stored) << started.text.toStdString();
        EXPECT_EQ(upload.Name(), Folder() + '/' + k.stored);
        Storage().Cancel(upload);
    }
    EXPECT_TRUE(Entries().isEmpty());
}

// What an upload under way still brings is taken already: a second upload
// that would eat into the reserve is refused until the first has all its bytes.
TEST_F(UploadStorageTest, BytesStillOwedCountAgainstTheReserve)
{
    room = TDiskRoom{11000, -1};
    TUpload first;
    TUpload second;
    ASSERT_EQ(Storage().Start(first, "/a.bin", 600).kind, TOutcome::Stored);
    TOutcome refused = Storage().Start(second, "/b.bin", 600);
    EXPECT_EQ(refused.kind, TOutcome::Refused);
    EXPECT_EQ(refused.text, "600 байт не поместятся: свободно 10400 байт, на диске должно остаться не меньше 10000");
    EXPECT_EQ(Storage().Write(first, QByteArray(600, 'x')).kind, TOutcome::Stored);
    EXPECT_EQ(Storage().Start(second, "/b.bin", 600).kind, TOutcome::Stored);

    // The disk filled meanwhile: the next bytes are refused.
    room = TDiskRoom{10599, -1};
    refused = Storage().Write(second, "y");
    EXPECT_EQ(refused.kind, TOutcome::Refused);
    EXPECT_EQ(refused.text, "на диске осталось 10599 байт, должно остаться не меньше 10000");

    room.reset();
    EXPECT_EQ(Storage().Start(second, "/c.bin", 1).text, "свободное место на диске не определить");
    room = TDiskRoom{1LL << 40, 100};
    EXPECT_EQ(Storage().Start(second, "/c.bin", 1).text, "на диске свободно файлов (inode) 100, должно остаться не меньше 100");
    room = TDiskRoom{1LL << 40, 101};
    EXPECT_EQ(Storage().Start(second, "/c.bin", 1).kind, TOutcome::Stored);
}

// The folder's bound counts the files there and the uploads that add a name;
// a dropped upload or a failed commit frees its place, a replaced file takes none.
TEST_F(UploadStorageTest, TheFolderHoldsItsBoundOfFiles)
{
    root.WriteFile(Folder() + "/old.bin", "old");
    TUpload a;
    TUpload b;
    ASSERT_EQ(Storage().Start(a, "/a.bin", 1).kind, TOutcome::Stored);
    EXPECT_TRUE(a.AddsName());
    const TOutcome full = Storage().Start(b, "/b.bin", 1);
    EXPECT_EQ(full.kind, TOutcome::Refused);
    EXPECT_EQ(full.text, QStringLiteral("в папке %1 уже 2 файлов, допускается не более 2").arg(Folder()));
    ASSERT_EQ(Storage().Start(b, "/old.bin", 3).kind, TOutcome::Stored);
    EXPECT_FALSE(b.AddsName());
    Storage().Write(b, "new");
    std::unique_ptr<QSaveFile> file = Storage().Take(b);
    ASSERT_TRUE(file);
    EXPECT_FALSE(Storage().Take(b));
    ASSERT_TRUE(file->commit());
    QFile old(Folder() + "/old.bin");
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), "new");

    Storage().Cancel(a);
    ASSERT_EQ(Storage().Start(b, "/b.bin", 1).kind, TOutcome::Stored);
    Storage().Write(b, "b");
    file = Storage().Take(b);
    ASSERT_TRUE(file);
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(Storage().Start(a, "/a.bin", 1).kind, TOutcome::Refused);
    // As when the commit fails: the file is not there and its count goes.
    ASSERT_TRUE(QFile::remove(Folder() + "/b.bin"));
    Storage().Uncount();
    EXPECT_EQ(Storage().Start(a, "/a.bin", 1).kind, TOutcome::Stored);

    // An upload that goes unfinished leaves nothing behind.
    {
        TUpload gone;
        ASSERT_EQ(Storage().Start(gone, "/old.bin", 5).kind, TOutcome::Stored);
    }
    Storage().Cancel(a);
    EXPECT_EQ(Entries(), QStringList{"old.bin"});
}

}  // namespace
}  // namespace norva
