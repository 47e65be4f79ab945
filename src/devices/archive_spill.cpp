/*
 * Rows the archive could not take are kept in a side file as checksummed frames closed by an end
 * mark, and read back from it. Save replaces the whole list by a rename, first through a reserve
 * file whose disk blocks were taken earlier, then through a temporary file; Append adds rows in
 * place behind the old end mark. Load gives back a whole list or nothing, and also reads the
 * earlier counted format. HoldReserve has to succeed while there is still room, since it is what
 * lets Save work on a full disk.
 */
#include "devices/archive_spill.h"

#include "core/file_utils.h"
#include "devices/write_db_thread.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRandomGenerator>

#include <algorithm>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva {
namespace {

constexpr quint32 kMagic = 0x4e415253;  // "NARS"
constexpr quint16 kVersionCounted = 1;    // a count, then the rows; nothing after them
constexpr quint16 kVersion = 2;           // a number, then framed rows up to an end mark
// 4 + 2 + 4 bytes, as QDataStream writes them without padding.
constexpr qint64 kHeaderSize = 10;        // magic, version, number
constexpr qint64 kFrameSize = 8;          // length, checksum
// No row can have this length: its four values each carry a 4-byte size, so a payload is at least
// 16 bytes.
constexpr quint32 kEndMark = 0;
// Where an addition begins: the old end mark, overwritten once the rows after it are on the disk.
constexpr quint32 kGoOnMark = 0xffffffffu;
// Fixed, so a list written before a Qt upgrade still reads after it.
constexpr QDataStream::Version kStreamVersion = QDataStream::Qt_6_0;

QByteArray PathBytes(const QString& path) { return QFile::encodeName(path); }

// Goes on after a short write or an interrupting signal until all bytes are out. The offset is
// passed with each call, so the descriptor's own position plays no part.
bool WriteAllAt(int fd, const QByteArray& bytes, qint64 offset)
{
    qint64 done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done),
                                   static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// The common reflected CRC-32, bit by bit; "123456789" gives 0xcbf43926. The subtraction makes a
// mask of all ones when the low bit is set and zero otherwise, which replaces a branch.
quint32 Crc32(const QByteArray& bytes)
{
    quint32 crc = 0xffffffffu;
    for (const char c : bytes) {
        crc ^= static_cast<quint8>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// High byte first, the order QDataStream uses by default, so 0x01020304 is stored as 01 02 03 04
// and the header and the frames agree.
void PutU32(QByteArray* out, quint32 v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out->append(static_cast<char>((v >> shift) & 0xff));
}

// The caller makes sure that four bytes exist at `at`. Without the cast to quint8 a byte such as
// 0xff could be sign-extended and overwrite the bytes already gathered.
quint32 GetU32(const QByteArray& bytes, qint64 at)
{
    quint32 v = 0;
    for (int i = 0; i < 4; ++i)
        v = (v << 8) | static_cast<quint8>(bytes[at + i]);
    return v;
}

// One row as its frame: length, checksum, the four values.
QByteArray Frame(const TArchiveRow& row)
{
    QByteArray payload;
    QDataStream item(&payload, QIODevice::WriteOnly);
    item.setVersion(kStreamVersion);
    const auto bytes = [](const QString& v) { return v.isNull() ? QByteArray() : v.toUtf8(); };
    // Each value is a 4-byte size and its bytes; a null one has the size 0xffffffff and an empty
    // one 0, so the two stay distinct. Values of 10, 8 and 3 bytes and a null make a payload of 37
    // bytes and a frame of 45.
    item << bytes(row.date) << bytes(row.time) << bytes(row.text) << bytes(row.aliasd);
    QByteArray frame;
    PutU32(&frame, static_cast<quint32>(payload.size()));
    PutU32(&frame, Crc32(payload));
    return frame + payload;
}

QString Text(const QByteArray& bytes) { return bytes.isNull() ? QString() : QString::fromUtf8(bytes); }

// The list holds only the four texts; the row's mark for a remote request is not stored and takes
// its default on reading.
bool ReadRow(QDataStream& in, TArchiveRow* row)
{
    QByteArray date, time, text, aliasd;
    in >> date >> time >> text >> aliasd;
    if (in.status() != QDataStream::Ok)
        return false;
    *row = {Text(date), Text(time), Text(text), Text(aliasd)};
    return true;
}

// QString's == treats null and empty as equal, so nullness is compared separately for the first
// three values. For aliasd the two count as the same.
bool SameRow(const TArchiveRow& a, const TArchiveRow& b)
{
    return a.date == b.date && a.time == b.time && a.text == b.text && a.aliasd == b.aliasd &&
           a.date.isNull() == b.date.isNull() && a.time.isNull() == b.time.isNull() &&
           a.text.isNull() == b.text.isNull();
}

// The framed rows of a list from `at` on; `end` gets the offset of its end
// mark. False when a frame runs past the file or fails its checksum.
bool ReadFrames(const QByteArray& bytes, qint64 at, std::vector<TArchiveRow>* rows, qint64* end)
{
    // Rows read before a bad frame stay in `rows`, so after false the caller must not use them;
    // Load clears them.
    for (;;) {
        if (at + kFrameSize > bytes.size())
            return false;
        const quint32 length = GetU32(bytes, at);
        if (length == kEndMark) {
            *end = at;
            return true;
        }
        // Rows of an addition follow directly behind this 8-byte mark, so the walk steps over it
        // and carries on.
        if (length == kGoOnMark) {
            at += kFrameSize;
            continue;
        }
        // The sum is 64-bit, so even a nonsense length near 4 GiB cannot wrap round and pass.
        if (at + kFrameSize + length > bytes.size())
            return false;
        const QByteArray payload = bytes.mid(at + kFrameSize, length);
        if (Crc32(payload) != GetU32(bytes, at + 4))
            return false;
        QDataStream in(payload);
        in.setVersion(kStreamVersion);
        TArchiveRow row;
        // The four values must use up the payload exactly; bytes left over mean it is not a row.
        if (!ReadRow(in, &row) || !in.atEnd())
            return false;
        rows->push_back(std::move(row));
        at += kFrameSize + length;
    }
}

// The bytes of a whole list: header, as many rows as the bound holds, end mark.
QByteArray ListBytes(const std::deque<TArchiveRow>& rows, quint32 id, int* kept)
{
    QByteArray bytes;
    {
        QDataStream head(&bytes, QIODevice::WriteOnly);
        head.setVersion(kStreamVersion);
        head << kMagic << kVersion << id;
    }
    qint64 body = 0;
    *kept = 0;
    for (const TArchiveRow& row : rows) {
        const QByteArray frame = Frame(row);
        // Stops at the first row that does not fit instead of trying shorter ones behind it, so
        // the kept rows are the front of the queue and a count is enough to describe them. The
        // bound covers the frames alone, not the header or the end mark.
        if (body + frame.size() > TArchiveSpill::kLimit)
            break;
        body += frame.size();
        bytes += frame;
        ++*kept;
    }
    PutU32(&bytes, kEndMark);
    PutU32(&bytes, 0);
    return bytes;
}

// Gives 1 to 0x7fffffff. Zero is left out because Load uses it for "no list", and `avoid` lets the
// caller rule out the number of an earlier list.
quint32 NewId(quint32 avoid)
{
    quint32 id = 0;
    while (id == 0 || id == avoid || id > 0x7fffffffu)
        id = QRandomGenerator::system()->generate() & 0x7fffffffu;
    return id;
}

}  // namespace

// The side files share the archive's folder: rename() works only within one file system, and one
// folder sync then covers them all.
TArchiveSpill::TArchiveSpill(const QString& archiveFileName)
    : fileName_(archiveFileName + QStringLiteral(".unwritten")),
      reserveName_(archiveFileName + QStringLiteral(".reserve")),
      folder_(QFileInfo(archiveFileName).absolutePath())
{
}

bool TArchiveSpill::Exists() const { return QFileInfo::exists(fileName_); }

// True does not mean that every row was saved: `kept` may be smaller than the queue. Both `kept`
// and `id` are filled before the disk is touched, so they count only after true.
bool TArchiveSpill::Save(const std::deque<TArchiveRow>& rows, int* kept, QString* why, quint32 avoid, quint32* id)
{
    const quint32 number = NewId(avoid);
    if (id)
        *id = number;
    const QByteArray bytes = ListBytes(rows, number, kept);
    QString reserveWhy;
    if (WriteIntoReserve(bytes, &reserveWhy)) {
        // The old list's room, freed by the rename, becomes the next reserve.
        QString ignored;
        // The rename used up the reserve, so a new one is tried at once. Failing here does not
        // undo the saved list, so the reason is dropped.
        HoldReserve(&ignored);
        return true;
    }
    if (WriteList(bytes, why))
        return true;
    // A reserve that could not be opened leaves this empty, and only the temporary file's reason
    // is reported.
    if (!reserveWhy.isEmpty())
        *why += QStringLiteral("; ") + reserveWhy;
    return false;
}

bool TArchiveSpill::WriteIntoReserve(const QByteArray& bytes, QString* why)
{
    const QByteArray path = PathBytes(reserveName_);
    // Without O_CREAT a missing reserve simply fails here, and Save falls back to WriteList.
    const int fd = ::open(path.constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Size alone does not show that the space is owned, as a sparse file has size without blocks.
    // st_blocks counts 512-byte units: a list of 100000 bytes needs 196 of them. The file is not
    // shortened afterwards; readers stop at the end mark, so the old bytes behind it do no harm.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= bytes.size() &&
              st.st_blocks * 512 >= bytes.size();
    // Blocks already taken: written over, never added to.
    ok = ok && WriteAllAt(fd, bytes, 0) && ::fsync(fd) == 0;
    if (!ok && why->isEmpty())
        *why = reserveName_ + QStringLiteral(": ") + ErrnoText();
    ::close(fd);
    // Only after the fsync: renamed earlier, a power cut could leave the list's name on a file
    // whose rows never reached the disk.
    if (ok && ::rename(path.constData(), PathBytes(fileName_).constData()) != 0) {
        *why = fileName_ + QStringLiteral(": ") + ErrnoText();
        ok = false;
    }
    return ok && SyncFolder(folder_, why);
}

// `kept` counts the rows at the front of the queue that the list holds, old and new together. It
// is meaningful after false too, and true with a smaller count than the queue means that the room
// ran out.
bool TArchiveSpill::Append(const std::deque<TArchiveRow>& rows, int* kept, QString* why)
{
    *kept = 0;
    std::vector<TArchiveRow> onDisk;
    if (!Load(&onDisk, why))
        return false;
    // The list's rows lead the queue, but for those set aside since.
    std::size_t next = 0;
    // Both sides are walked in order, skipping disk rows the queue no longer has. With A, B, C on
    // disk and A, C, D queued, A matches, C matches past B, D is not found: `first` is 2 and only
    // D is added.
    std::size_t first = 0;
    for (; first < rows.size(); ++first) {
        std::size_t j = next;
        while (j < onDisk.size() && !SameRow(onDisk[j], rows[first]))
            ++j;
        if (j == onDisk.size())
            break;
        next = j + 1;
    }
    // What the list holds stays held, whatever becomes of the rest.
    *kept = static_cast<int>(first);
    const QByteArray path = PathBytes(fileName_);
    const int fd = ::open(path.constData(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *why = fileName_ + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    // One byte more than the largest list, so a file that is too long shows up as got > kFileSize.
    // Reading through the descriptor used for writing makes sure `end` belongs to this very file.
    QByteArray bytes(kFileSize + 1, Qt::Uninitialized);
    ssize_t got = 0;
    while ((got = ::pread(fd, bytes.data(), static_cast<size_t>(bytes.size()), 0)) < 0 && errno == EINTR) {
    }
    struct stat st {};
    std::vector<TArchiveRow> again;
    qint64 end = 0;
    bool ok = got >= kHeaderSize + kFrameSize && got <= kFileSize && ::fstat(fd, &st) == 0;
    if (ok) {
        bytes.resize(got);
        QDataStream head(bytes);
        head.setVersion(kStreamVersion);
        quint32 magic = 0, id = 0;
        quint16 version = 0;
        head >> magic >> version >> id;
        // The counted format has no end mark to write behind, so only the framed one can be
        // extended.
        ok = magic == kMagic && version == kVersion && ReadFrames(bytes, kHeaderSize, &again, &end);
    }
    if (!ok) {
        ::close(fd);
        *why = fileName_ + QStringLiteral(": список прежнего вида, новые строки в него не дописать");
        return false;
    }
    // In the room the list holds, as far as the bound goes: a file grown past
    // its blocks may not find one.
    const qint64 at = end + kFrameSize;
    // Space already allocated costs nothing: a list of 1000 bytes in a 4096-byte block has room up
    // to 4096. The cap at kFileSize keeps the result within what Load accepts.
    const qint64 room = std::min<qint64>(kFileSize, std::max<qint64>(st.st_size, st.st_blocks * 512));
    QByteArray added;
    int adding = 0;
    for (std::size_t i = first; i < rows.size(); ++i) {
        const QByteArray frame = Frame(rows[i]);
        // The last term reserves the place of the new end mark.
        if (at + added.size() + frame.size() + kFrameSize > room)
            break;
        added += frame;
        ++adding;
    }
    if (adding == 0) {
        ::close(fd);
        if (first < rows.size())
            *why = fileName_ + QStringLiteral(": в списке нет места");
        // With nothing to add, the call succeeds if the list already held the whole queue.
        return first == rows.size();
    }
    PutU32(&added, kEndMark);
    PutU32(&added, 0);
    // Overwriting the old mark is what makes the addition part of the list. With that mark at 100
    // the new rows start at 108, and until bytes 100 to 107 change a reader still stops at 100. A
    // power cut before that leaves the old list intact.
    QByteArray goOn;
    PutU32(&goOn, kGoOnMark);
    PutU32(&goOn, 0);
    // The old end mark stays until the rows after it are on the disk.
    ok = WriteAllAt(fd, added, at) && ::fdatasync(fd) == 0 && WriteAllAt(fd, goOn, end) &&
         ::fdatasync(fd) == 0;
    if (!ok)
        *why = fileName_ + QStringLiteral(": ") + ErrnoText();
    ::close(fd);
    if (!ok)
        return false;
    *kept += adding;
    if (*kept < static_cast<int>(rows.size()))
        *why = fileName_ + QStringLiteral(": в списке нет места");
    return true;
}

bool TArchiveSpill::WriteList(const QByteArray& bytes, QString* why)
{
    const QString temporary = fileName_ + QStringLiteral(".incoming");
    const QByteArray tempPath = PathBytes(temporary);
    // Needs free disk space, unlike the reserve. O_TRUNC discards what an interrupted attempt may
    // have left under this name.
    const int fd = ::open(tempPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = temporary + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    bool ok = WriteAllAt(fd, bytes, 0) && ::fsync(fd) == 0;
    if (!ok)
        *why = temporary + QStringLiteral(": ") + ErrnoText();
    ::close(fd);
    if (ok && ::rename(tempPath.constData(), PathBytes(fileName_).constData()) != 0) {
        *why = fileName_ + QStringLiteral(": ") + ErrnoText();
        ok = false;
    }
    // Up to the rename the old list is untouched, so dropping the temporary file is all the
    // cleanup needed.
    if (!ok) {
        ::unlink(tempPath.constData());
        return false;
    }
    return SyncFolder(folder_, why);
}

// A missing file is success with no rows and number 0. After false `rows` is empty, so a caller
// never gets part of a list.
bool TArchiveSpill::Load(std::vector<TArchiveRow>* rows, QString* why, quint32* id) const
{
    rows->clear();
    if (id)
        *id = 0;
    QFile file(fileName_);
    if (!file.exists())
        return true;
    if (!file.open(QIODevice::ReadOnly)) {
        *why = fileName_ + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // The largest list, and a little more: a longer file is not ours.
    const QByteArray bytes = file.read(kFileSize + 64);
    QDataStream in(bytes);
    in.setVersion(kStreamVersion);
    quint32 magic = 0;
    quint16 version = 0;
    quint32 number = 0;
    in >> magic >> version >> number;
    const bool header = in.status() == QDataStream::Ok && magic == kMagic &&
                        (version == kVersion || version == kVersionCounted);
    // atEnd() catches a file longer than the read, the size check one that is only slightly too
    // long. In the counted format `number` is the row count, and one above kLimit cannot be true
    // when each row takes at least 16 bytes.
    if (!header || !file.atEnd() || bytes.size() > kFileSize ||
        (version == kVersionCounted && number > static_cast<quint32>(kLimit))) {
        *why = fileName_ + QStringLiteral(": не список несохранённых строк архива");
        return false;
    }
    bool whole = true;
    if (version == kVersion) {
        qint64 end = 0;
        whole = ReadFrames(bytes, kHeaderSize, rows, &end);
        if (whole && id)
            *id = number;
    } else {
        for (quint32 i = 0; whole && i < number; ++i) {
            TArchiveRow row;
            whole = ReadRow(in, &row);
            if (whole)
                rows->push_back(std::move(row));
        }
        // Rows of this format have no checksums, so the test is that the count uses up the file
        // exactly. The number made below is forced odd, which keeps it from being 0.
        whole = whole && in.status() == QDataStream::Ok && in.atEnd();
        // A list of the earlier format has no number: its content stands for one.
        if (whole && id)
            *id = (Crc32(bytes) & 0x7fffffffu) | 1u;
    }
    if (!whole) {
        rows->clear();
        *why = fileName_ + QStringLiteral(": список несохранённых строк архива повреждён");
        return false;
    }
    return true;
}

bool TArchiveSpill::Remove(QString* why)
{
    // A list that is already gone counts as removed. The folder sync below keeps a power cut from
    // bringing the list back.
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
    // lstat() looks at the name itself, so a symbolic link is not taken for a reserve. A file that
    // already owns its blocks is kept as it is.
    if (::lstat(path.constData(), &now) == 0 && S_ISREG(now.st_mode) && now.st_size >= kFileSize &&
        now.st_blocks * 512 >= kFileSize)
        return true;
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        *why = reserveName_ + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    // Blocks really taken, not a hole: the disk may fill up later.
    const int failed = ::posix_fallocate(fd, 0, kFileSize);
    const bool ok = failed == 0 && ::fsync(fd) == 0;
    if (!ok) {
        // posix_fallocate() returns its error and leaves errno alone, so the code is copied there
        // for ErrnoText().
        errno = failed != 0 ? failed : errno;
        *why = reserveName_ + QStringLiteral(": ") + ErrnoText();
    }
    ::close(fd);
    // Removed so that a failed attempt does not go on holding scarce disk space.
    if (!ok) {
        ::unlink(path.constData());
        return false;
    }
    return SyncFolder(folder_, why);
}

}  // namespace norva
