#include "devices/upload_storage.h"

#include "core/file_utils.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <sys/statvfs.h>

namespace norva {

namespace {

// The upload folder is counted again at most this often while it is full.
constexpr std::chrono::seconds kRecount{1};

// The last path component of a sender's path, or empty when that names no file here.
QString UploadName(const QByteArray& path)
{
    QString name = QString::fromUtf8(path);
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    name = name.mid(cut + 1);
    if (name == u"." || name == u".." || name.contains(QChar(0)))
        return {};
    return name;
}

}  // namespace

TUploadStorage::TUpload::~TUpload()
{
    if (storage_)
        storage_->Cancel(*this);
}

TUploadStorage::TUploadStorage(TConfig config) : config_(std::move(config)) {}

TUploadStorage::TOutcome TUploadStorage::Start(TUpload& upload, const QByteArray& path, std::int64_t size)
{
    Cancel(upload);
    upload.size_ = size;
    upload.received_ = 0;
    upload.addsName_ = false;
    const QString name = UploadName(path);
    upload.name_ = name.isEmpty() ? QString::fromUtf8(path) : config_.folder + u'/' + name;
    if (name.isEmpty())
        return {TOutcome::Trouble, QStringLiteral("Файл \"%1\" не принят: в пути нет имени файла").arg(QString::fromUtf8(path))};
    // What the uploads under way still bring counts as taken already.
    const std::optional<TDiskRoom> room = DiskRoom();
    if (!room)
        return {TOutcome::Refused, QStringLiteral("свободное место на диске не определить")};
    if (room->bytes - Owed() - size < config_.diskReserve) {
        return {TOutcome::Refused, QStringLiteral("%1 байт не поместятся: свободно %2 байт, на диске должно остаться не меньше %3")
                                       .arg(size)
                                       .arg(room->bytes - Owed())
                                       .arg(config_.diskReserve)};
    }
    // Each upload takes an inode for its file.
    if (room->inodes >= 0 && room->inodes - 1 < config_.inodeReserve) {
        return {TOutcome::Refused, QStringLiteral("на диске свободно файлов (inode) %1, должно остаться не меньше %2")
                                       .arg(room->inodes)
                                       .arg(config_.inodeReserve)};
    }
    const bool addsName = !QFileInfo::exists(upload.name_);
    if (addsName && StoredFiles() >= config_.maxFiles) {
        return {TOutcome::Refused, QStringLiteral("в папке %1 уже %2 файлов, допускается не более %3")
                                       .arg(config_.folder)
                                       .arg(storedFiles_.load())
                                       .arg(config_.maxFiles)};
    }
    QString why;
    auto file = OpenReplacingNoFollow(upload.name_, &why);
    if (!file)
        return {TOutcome::Trouble, QStringLiteral("Файл %1 не создан: %2").arg(upload.name_, why)};
    upload.file_ = std::move(file);
    upload.addsName_ = addsName;
    upload.storage_ = this;
    writing_.push_back(&upload);
    if (addsName)
        ++storedFiles_;
    return {};
}

TUploadStorage::TOutcome TUploadStorage::Write(TUpload& upload, const QByteArray& bytes)
{
    TOutcome outcome;
    if (upload.file_) {
        // Someone else may have taken the room since the upload began.
        const std::optional<TDiskRoom> room = DiskRoom();
        if (!room || room->bytes - Owed() < config_.diskReserve) {
            return {TOutcome::Refused, QStringLiteral("на диске осталось %1 байт, должно остаться не меньше %2")
                                           .arg(room ? room->bytes : -1)
                                           .arg(config_.diskReserve)};
        }
        if (upload.file_->write(bytes) != bytes.size()) {
            outcome = {TOutcome::Trouble, QStringLiteral("Файл %1 не записан: %2").arg(upload.name_, FileErrorText(*upload.file_))};
            Cancel(upload);
        }
    }
    upload.received_ += bytes.size();
    return outcome;
}

std::unique_ptr<QSaveFile> TUploadStorage::Take(TUpload& upload)
{
    Forget(upload);
    return std::move(upload.file_);
}

void TUploadStorage::Cancel(TUpload& upload)
{
    if (!upload.file_)
        return;
    Forget(upload);
    upload.file_->cancelWriting();
    upload.file_.reset();
    if (upload.addsName_)
        Uncount();
}

void TUploadStorage::Forget(TUpload& upload)
{
    std::erase(writing_, &upload);
    upload.storage_ = nullptr;
}

void TUploadStorage::Uncount()
{
    int n = storedFiles_.load();
    while (n > 0 && !storedFiles_.compare_exchange_weak(n, n - 1)) {
    }
}

std::optional<TDiskRoom> TUploadStorage::DiskRoom() const
{
    // The archive lives in the program directory; uploads land below it.
    if (config_.diskRoom)
        return config_.diskRoom(config_.appDir);
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(config_.appDir).constData(), &fs) != 0)
        return std::nullopt;
    TDiskRoom room;
    room.bytes = std::int64_t(fs.f_bavail) * std::int64_t(fs.f_frsize);
    // A file system without an inode table answers 0 files.
    if (fs.f_files > 0)
        room.inodes = std::int64_t(fs.f_favail);
    return room;
}

int TUploadStorage::StoredFiles()
{
    // Kept up to date as uploads come and go; counted again, now and then, once
    // at the bound, in case files were removed meanwhile.
    const auto now = std::chrono::steady_clock::now();
    const int known = storedFiles_.load();
    if (known >= 0 && (known < config_.maxFiles || now - storedCounted_ < kRecount))
        return known;
    int n = 0;
    for (QDirIterator it(config_.folder, QDir::Files | QDir::Hidden | QDir::System); it.hasNext(); it.next())
        ++n;
    // The temporary files of the uploads under way count too: they are on their way in.
    storedFiles_ = n;
    storedCounted_ = now;
    return n;
}

std::int64_t TUploadStorage::Owed() const
{
    std::int64_t owed = 0;
    for (const TUpload* upload : writing_)
        owed += std::max<std::int64_t>(0, upload->size_ - upload->received_);
    return owed;
}

}  // namespace norva
