#include "devices/archive_spill.h"

#include "core/file_utils.h"
#include "devices/write_db_thread.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva {
namespace {

constexpr quint32 kMagic = 0x4e415253;  // "NARS"
constexpr quint16 kVersion = 1;
// Fixed, so a list written before a Qt upgrade still reads after it.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

QByteArray PathBytes(const QString& path) { return QFile::encodeName(path); }

bool WriteAll(int fd, const QByteArray& bytes)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

}  // namespace

TArchiveSpill::TArchiveSpill(const QString& archiveFileName)
    : fileName_(archiveFileName + QStringLiteral(".unwritten")),
      reserveName_(archiveFileName + QStringLiteral(".reserve")),
      folder_(QFileInfo(archiveFileName).absolutePath())
{
}

bool TArchiveSpill::Exists() const { return QFileInfo::exists(fileName_); }

bool TArchiveSpill::Save(const std::deque<TArchiveRow>& rows, int* kept, QString* why)
{
    QByteArray body;
    *kept = 0;
    for (const TArchiveRow& row : rows) {
        QByteArray one;
        QDataStream item(&one, QIODevice::WriteOnly);
        item.setVersion(kStreamVersion);
        item << row.date.toUtf8() << row.time.toUtf8() << row.text.toUtf8() << row.aliasd.toUtf8();
        if (body.size() + one.size() > kLimit)
            break;
        body += one;
        ++*kept;
    }
    QByteArray bytes;
    {
        QDataStream head(&bytes, QIODevice::WriteOnly);
        head.setVersion(kStreamVersion);
        head << kMagic << kVersion << quint32(*kept);
    }
    bytes += body;
    if (WriteList(bytes, why))
        return true;
    // The reserve was held for this: given up, its room takes the list.
    if (!QFileInfo::exists(reserveName_) || ::unlink(PathBytes(reserveName_).constData()) != 0)
        return false;
    return WriteList(bytes, why);
}

bool TArchiveSpill::WriteList(const QByteArray& bytes, QString* why)
{
    const QString temporary = fileName_ + QStringLiteral(".incoming");
    const QByteArray tempPath = PathBytes(temporary);
    const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = temporary + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    bool ok = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    if (!ok)
        *why = temporary + QStringLiteral(": ") + ErrnoText();
    ::close(fd);
    if (ok && ::rename(tempPath.constData(), PathBytes(fileName_).constData()) != 0) {
        *why = fileName_ + QStringLiteral(": ") + ErrnoText();
        ok = false;
    }
    if (!ok) {
        ::unlink(tempPath.constData());
        return false;
    }
    return SyncFolder(folder_, why);
}

bool TArchiveSpill::Load(std::vector<TArchiveRow>* rows, QString* why) const
{
    rows->clear();
    QFile file(fileName_);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *why = fileName_ + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // Header and the bound, and a little more: a longer file is not ours.
    const QByteArray bytes = file.read(kLimit + 64);
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    quint16 version = 0;
    quint32 count = 0;
    in >> magic >> version >> count;
    const bool header = in.status() == QDataStream::Ok && magic == kMagic && version == kVersion;
    if (!header || !file.atEnd() || count > static_cast<quint32>(kLimit)) {
        *why = fileName_ + QStringLiteral(": не список несохранённых строк архива");
        return false;
    }
    for (quint32 i = 0; i < count; ++i) {
        QByteArray date, time, text, aliasd;
        in >> date >> time >> text >> aliasd;
        if (in.status() != QDataStream::Ok)
            break;
        rows->push_back({QString::fromUtf8(date), QString::fromUtf8(time), QString::fromUtf8(text),
                         QString::fromUtf8(aliasd)});
    }
    if (in.status() != QDataStream::Ok || !in.atEnd()) {
        rows->clear();
        *why = fileName_ + QStringLiteral(": список несохранённых строк архива повреждён");
        return false;
    }
    return true;
}

bool TArchiveSpill::Remove(QString* why)
{
    if (::unlink(PathBytes(fileName_).constData()) != 0 && errno != ENOENT) {
        *why = fileName_ + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    return SyncFolder(folder_, why);
}

bool TArchiveSpill::HoldReserve(QString* why)
{
    struct stat now {};
    const QByteArray path = PathBytes(reserveName_);
    if (::stat(path.constData(), &now) == 0 && now.st_blocks * 512 >= kLimit)
        return true;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = reserveName_ + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    // Blocks really taken, not a hole: the disk may fill up later.
    const int failed = ::posix_fallocate(fd, 0, kLimit);
    const bool ok = failed == 0 && ::fsync(fd) == 0;
    if (!ok) {
        errno = failed != 0 ? failed : errno;
        *why = reserveName_ + QStringLiteral(": ") + ErrnoText();
    }
    ::close(fd);
    if (!ok) {
        ::unlink(path.constData());
        return false;
    }
    return SyncFolder(folder_, why);
}

}  // namespace norva
