#include "install/config_swap.h"

#include "core/file_utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva {

namespace {

constexpr int kIntentLimit = 4096;

QByteArray Bytes(const QString& name) { return QFile::encodeName(name); }

QString KeptName() { return QStringLiteral("oldConfs"); }

// A backup on its way out of oldConfs.
QString PrunedSuffix() { return QStringLiteral(".pruned"); }

int OpenFolder(const QString& path)
{
    return ::open(Bytes(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// A folder within `folder`, never through a link.
int OpenFolderAt(int folder, const QString& name)
{
    return ::openat(folder, Bytes(name).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void CloseFd(int* fd)
{
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

// What a name in a folder is, the entry itself.
struct TEntry {
    enum class TKind { Absent, Folder, Other, Unknown };
    TKind kind = TKind::Absent;
    TFolderId id;
    int error = 0;  // why an Unknown one could not be looked at
    bool Absent() const { return kind == TKind::Absent; }
    bool Is(const TFolderId& wanted) const { return kind == TKind::Folder && wanted.Valid() && id == wanted; }
};

TEntry EntryAt(int folder, const QString& name)
{
    if (folder < 0)
        return {};
    struct stat st {};
    if (::fstatat(folder, Bytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return {errno == ENOENT ? TEntry::TKind::Absent : TEntry::TKind::Unknown, {}, errno};
    if (!S_ISDIR(st.st_mode))
        return {TEntry::TKind::Other, {}};
    return {TEntry::TKind::Folder, {static_cast<std::uint64_t>(st.st_ino)}};
}

QStringList NamesIn(int folder)
{
    QStringList names;
    const int fd = ::dup(folder);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    // The copy shares its offset with `folder`: a second listing starts from the top too.
    ::rewinddir(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u"..")
            names << name;
    }
    ::closedir(dir);
    return names;
}

bool RemoveTreeAt(int folder, const QString& name, QString* why)
{
    struct stat st {};
    const QByteArray bytes = Bytes(name);
    if (::fstatat(folder, bytes.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT)
            return true;
        *why = name + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        const int inner = OpenFolderAt(folder, name);
        if (inner < 0) {
            *why = name + QStringLiteral(": ") + ErrnoText();
            return false;
        }
        bool removed = true;
        for (const QString& child : NamesIn(inner)) {
            if (!RemoveTreeAt(inner, child, why)) {
                *why = name + u'/' + *why;
                removed = false;
                break;
            }
        }
        ::close(inner);
        if (!removed)
            return false;
    }
    if (::unlinkat(folder, bytes.constData(), S_ISDIR(st.st_mode) ? AT_REMOVEDIR : 0) != 0) {
        *why = name + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    return true;
}

QString IdText(const TFolderId& id) { return QString::number(id.inode); }

// "inode", or the "device:inode" of files written before identities were inodes alone.
bool IdFromText(const QString& text, TFolderId* id)
{
    const QStringList parts = text.split(u':');
    if (parts.size() > 2)
        return false;
    bool ok = false;
    id->inode = parts.last().toULongLong(&ok);
    return ok;
}

// A single name: no separator, no "..", nothing a path could be made of,
// and no longer than a name the file system can hold.
bool PlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(u'/') && !name.contains(QStringLiteral("..")) && !name.contains(QChar(0)) &&
           name != u"." && Bytes(name).size() <= NAME_MAX;
}

// The intent file as written, or why it is not one.
bool ParseIntent(const QString& parent, const QString& workingFolder, const QByteArray& text, TSwapIntent* intent,
                 QString* why)
{
    TSwapIntent read;
    QStringList seen;
    for (const QString& line : QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts)) {
        const qsizetype eq = line.indexOf(u'=');
        const QString key = eq < 0 ? line : line.left(eq);
        const QString value = line.mid(eq + 1);
        if (eq < 0 || seen.contains(key)) {
            *why = QStringLiteral("строка «%1» не из файла намерения").arg(line.left(80));
            return false;
        }
        seen << key;
        bool ok = true;
        if (key == u"staging")
            read.staging = value;
        else if (key == u"backup")
            read.backup = value;
        else if (key == u"old")
            ok = IdFromText(value, &read.oldTree);
        else if (key == u"new")
            ok = IdFromText(value, &read.newTree);
        else
            ok = false;
        if (!ok) {
            *why = QStringLiteral("строка «%1» не из файла намерения").arg(line.left(80));
            return false;
        }
    }
    if (!PlainName(read.staging) || !read.staging.startsWith(StagingPrefix(workingFolder)) ||
        read.staging.size() == StagingPrefix(workingFolder).size()) {
        *why = QStringLiteral("подготовка «%1» не папка %2*").arg(read.staging.left(200), StagingPrefix(workingFolder));
        return false;
    }
    if (!read.newTree.Valid()) {
        *why = QStringLiteral("нет номера новой папки");
        return false;
    }
    if (read.oldTree.Valid() != !read.backup.isEmpty()) {
        *why = QStringLiteral("прежняя папка и её резервная копия названы не вместе");
        return false;
    }
    if (!read.backup.isEmpty()) {
        // "oldConfs/<name>", or the whole path earlier versions wrote.
        QString name;
        for (const QString& start : {KeptName() + u'/', parent + u'/' + KeptName() + u'/'})
            if (read.backup.startsWith(start))
                name = read.backup.mid(start.size());
        if (!PlainName(name)) {
            *why = QStringLiteral("резервная копия «%1» не в %2/").arg(read.backup.left(200), KeptName());
            return false;
        }
        read.backup = name;
    }
    *intent = read;
    return true;
}

QString Line(const QString& text) { return QStringLiteral("Конфигурация при запуске: ") + text; }

// One start-up's recovery over the app folder held open.
class TRecovery {
public:
    TRecovery(TSwapSeam& seam, const QString& workingFolder)
        : seam_(seam),
          working_(QDir::cleanPath(workingFolder)),
          parent_(QFileInfo(working_).absolutePath()),
          name_(QFileInfo(working_).fileName()),
          intentName_(QFileInfo(SwapIntentPath(working_)).fileName())
    {
    }
    ~TRecovery()
    {
        CloseFd(&parentFd_);
        CloseFd(&keptFd_);
    }

    QString Run()
    {
        parentFd_ = OpenFolder(parent_);
        if (parentFd_ < 0)
            return QFileInfo::exists(parent_) ? Line(parent_ + QStringLiteral(": ") + ErrnoText()) : QString();
        ::unlinkat(parentFd_, Bytes(intentName_ + QStringLiteral(".tmp")).constData(), 0);
        bool standing = false;  // an intent file stays
        const TEntry intentEntry = EntryAt(parentFd_, intentName_);
        if (!intentEntry.Absent())
            standing = !Obey();
        SweepStaging(standing);
        SweepKept();
        return parts_.isEmpty() ? QString() : Line(parts_.join(QStringLiteral("; ")));
    }

private:
    // True when the intent file is gone: obeyed, or set aside.
    bool Obey()
    {
        TSwapIntent intent;
        QString why;
        if (!ReadIntent(&intent, &why))
            return SetAside(why);
        read_ = intent;
        return Resolve(intent);
    }

    bool ReadIntent(TSwapIntent* intent, QString* why)
    {
        const int fd = ::openat(parentFd_, Bytes(intentName_).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            *why = errno == ELOOP ? QStringLiteral("символическая ссылка") : ErrnoText();
            return false;
        }
        struct stat st {};
        QByteArray text;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kIntentLimit) {
            ::close(fd);
            *why = QStringLiteral("не файл намерения");
            return false;
        }
        text.resize(kIntentLimit + 1);
        const ssize_t got = ::read(fd, text.data(), text.size());
        ::close(fd);
        if (got < 0 || got > kIntentLimit) {
            *why = QStringLiteral("не читается");
            return false;
        }
        text.resize(got);
        return ParseIntent(parent_, working_, text, intent, why);
    }

    bool Resolve(const TSwapIntent& intent)
    {
        const QString& staging = intent.staging;
        const TFolderId oldTree = intent.oldTree;
        const TFolderId newTree = intent.newTree;
        // oldConfs matters only to an install that had an old tree.
        const TEntry keptEntry = intent.backup.isEmpty() ? TEntry{} : EntryAt(parentFd_, KeptName());
        if (keptEntry.kind == TEntry::TKind::Folder) {
            keptFd_ = OpenFolderAt(parentFd_, KeptName());
            if (keptFd_ < 0)
                return Stay(KeptName() + QStringLiteral(" не открывается: ") + ErrnoText(), intent);
        }
        const TEntry w = EntryAt(parentFd_, name_);
        const TEntry s = EntryAt(parentFd_, staging);
        const TEntry b = intent.backup.isEmpty() ? TEntry{} : EntryAt(keptFd_, intent.backup);
        const QString backup = KeptName() + u'/' + intent.backup;
        for (const auto& [entry, what] : {std::pair{keptEntry, KeptName()}, std::pair{w, name_},
                                          std::pair{s, staging}, std::pair{b, backup}}) {
            if (entry.kind == TEntry::TKind::Unknown && entry.error != EIO && entry.error != ENOMEM &&
                entry.error != EINTR)
                return SetAside(what + QStringLiteral(" не читается: ") + ErrnoText(entry.error));
            if (entry.kind == TEntry::TKind::Unknown)
                return Stay(what + QStringLiteral(" не читается"), intent);
            if (entry.kind == TEntry::TKind::Other)
                return SetAside(what + QStringLiteral(" не папка или символическая ссылка"));
        }
        QString why;

        if (w.Is(oldTree)) {
            // The folders had not changed places, or were put back.
            if (s.Is(newTree) && !seam_.RemoveAt(parentFd_, staging, &why))
                return Stay(QStringLiteral("подготовка не убрана: ") + why, intent);
            if (!seam_.SyncFolder(parent_, &why) || !RemoveIntent(&why))
                return Stay(why, intent);
            parts_ << QStringLiteral("установка отменена (папки не успели поменяться местами, работает прежняя)");
            return true;
        }
        if (w.Is(newTree)) {
            if (!oldTree.Valid()) {
                if (!seam_.SyncFolder(parent_, &why) || !RemoveIntent(&why))
                    return Stay(why, intent);
                parts_ << QStringLiteral("установка доведена до конца (прежней конфигурации не было, новая на месте)");
                return true;
            }
            if (s.Is(oldTree)) {
                if (!b.Absent())
                    return SetAside(backup + QStringLiteral(" уже занята"));
                if (!MakeKept(&why) || !seam_.RenameAt(parentFd_, staging, keptFd_, intent.backup, &why))
                    return Stay(QStringLiteral("прежняя не перенесена в резервную копию: ") + why, intent);
                if (!SyncBoth(&why) || !RemoveIntent(&why))
                    return Stay(why, intent);
                parts_ << QStringLiteral("установка доведена до конца (новая папка уже на месте, прежняя перенесена "
                                         "в %1)")
                              .arg(backup);
                return true;
            }
            if (b.Is(oldTree)) {
                if (!SyncBoth(&why) || !RemoveIntent(&why))
                    return Stay(why, intent);
                parts_ << QStringLiteral("установка доведена до конца (новая папка на месте, прежняя в %1)").arg(backup);
                return true;
            }
            return SetAside(QStringLiteral("прежней папки нет ни в %1, ни в %2").arg(staging, backup));
        }
        if (!w.Absent())
            return SetAside(name_ + QStringLiteral(" не та папка, что в файле намерения"));

        // No working folder: between the two renames, or a rename back that did not finish.
        const bool oldKept = oldTree.Valid() && b.Is(oldTree);
        if (s.Is(newTree) && (!oldTree.Valid() || oldKept)) {
            if (seam_.RenameAt(parentFd_, staging, parentFd_, name_, &why)) {
                if (!(oldTree.Valid() ? SyncBoth(&why) : seam_.SyncFolder(parent_, &why)) || !RemoveIntent(&why))
                    return Stay(why, intent);
                parts_ << (oldTree.Valid()
                               ? QStringLiteral("установка доведена до конца (прежняя папка уже в %1, новая поставлена "
                                                "на место)")
                                     .arg(backup)
                               : QStringLiteral("установка доведена до конца (прежней конфигурации не было, новая "
                                                "поставлена на место)"));
                return true;
            }
            if (!oldKept)
                return Stay(QStringLiteral("новая папка не поставлена на место: ") + why, intent);
            parts_ << QStringLiteral("новая папка не поставлена на место: ") + why;
        }
        if (oldKept) {
            if (!seam_.RenameAt(keptFd_, intent.backup, parentFd_, name_, &why))
                return Stay(QStringLiteral("прежняя папка не возвращена из %1: ").arg(backup) + why, intent);
            if (!SyncBoth(&why))
                return Stay(why, intent);
            if (s.Is(newTree) && !seam_.RemoveAt(parentFd_, staging, &why))
                return Stay(QStringLiteral("подготовка не убрана: ") + why, intent);
            if (!seam_.SyncFolder(parent_, &why) || !RemoveIntent(&why))
                return Stay(why, intent);
            parts_ << QStringLiteral("установка отменена (прежняя папка возвращена из %1)").arg(backup);
            return true;
        }
        return SetAside(QStringLiteral("ни %1, ни %2 не те папки, что в файле намерения").arg(staging, backup));
    }

    bool MakeKept(QString* why)
    {
        if (keptFd_ >= 0)
            return true;
        if (::mkdirat(parentFd_, Bytes(KeptName()).constData(), 0755) != 0 && errno != EEXIST) {
            *why = KeptName() + QStringLiteral(": ") + ErrnoText();
            return false;
        }
        keptFd_ = OpenFolderAt(parentFd_, KeptName());
        if (keptFd_ < 0) {
            *why = KeptName() + QStringLiteral(": ") + ErrnoText();
            return false;
        }
        return seam_.SyncFolder(parent_, why);
    }

    bool SyncBoth(QString* why)
    {
        return seam_.SyncFolder(parent_ + u'/' + KeptName(), why) && seam_.SyncFolder(parent_, why);
    }

    bool RemoveIntent(QString* why)
    {
        return seam_.RemoveAt(parentFd_, intentName_, why) && seam_.SyncFolder(parent_, why);
    }

    // A step failed: the intent file stays for the next start, the log says what is where.
    bool Stay(const QString& why, const TSwapIntent& intent)
    {
        QStringList where;
        for (const auto& [name, fd] : {std::pair{name_, parentFd_}, std::pair{intent.staging, parentFd_},
                                       std::pair{intent.backup, keptFd_}}) {
            if (name.isEmpty())
                continue;
            const TEntry entry = EntryAt(fd, name);
            const QString shown = fd == keptFd_ ? KeptName() + u'/' + name : name;
            where << shown + QStringLiteral(": ") +
                         (entry.Is(intent.newTree)   ? QStringLiteral("новая")
                          : entry.Is(intent.oldTree) ? QStringLiteral("прежняя")
                          : entry.Absent()           ? QStringLiteral("нет")
                                                     : QStringLiteral("?"));
        }
        parts_ << why + QStringLiteral("; ") + where.join(QStringLiteral(", ")) +
                      (EntryAt(parentFd_, intentName_).Absent()
                           ? QStringLiteral("; файл намерения убран, папка не сброшена на диск")
                           : QStringLiteral("; файл намерения оставлен до следующего запуска"));
        return false;
    }

    // Not obeyed: kept aside for a person to look at, nothing else touched.
    bool SetAside(const QString& why)
    {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        QString aside = intentName_ + QStringLiteral(".rejected-") + stamp;
        for (int n = 2; !EntryAt(parentFd_, aside).Absent() && n < 100; ++n)
            aside = intentName_ + QStringLiteral(".rejected-") + stamp + u'-' + QString::number(n);
        QString failed;
        // Recorded before the intent goes: once it is aside, nothing tells a
        // staging folder holding the only copy of a tree from a half-made one.
        KeepStaging();
        if (!seam_.RenameAt(parentFd_, intentName_, parentFd_, aside, &failed)) {
            parts_ << QStringLiteral("файл намерения установки отклонён (%1), ничего не тронуто; не отложен: %2")
                          .arg(why, failed);
            return false;
        }
        rejected_ = true;
        if (!seam_.SyncFolder(parent_, &failed)) {
            parts_ << QStringLiteral("файл намерения установки отклонён (%1), ничего не тронуто, отложен как %2; "
                                     "папка не сброшена на диск: %3")
                          .arg(why, aside, failed);
            return true;
        }
        parts_ << QStringLiteral("файл намерения установки отклонён (%1), ничего не тронуто, отложен как %2")
                      .arg(why, aside);
        return true;
    }

    QString KeptListName() const { return intentName_ + QStringLiteral(".kept"); }

    // name -> what it holds, of the staging folders a set-aside intent left.
    QList<std::pair<QString, QString>> ReadKeptList() const
    {
        QList<std::pair<QString, QString>> list;
        const int fd = ::openat(parentFd_, Bytes(KeptListName()).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return list;
        QByteArray text(kIntentLimit * 4, Qt::Uninitialized);
        const ssize_t got = ::read(fd, text.data(), text.size());
        ::close(fd);
        text.resize(std::max<ssize_t>(got, 0));
        for (const QString& line : QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts)) {
            const qsizetype tab = line.indexOf(u'\t');
            const QString name = tab < 0 ? line : line.left(tab);
            if (PlainName(name) && name.startsWith(StagingPrefix(working_)))
                list << std::pair{name, tab < 0 ? QString() : line.mid(tab + 1)};
        }
        return list;
    }

    bool WriteKeptList(const QList<std::pair<QString, QString>>& list)
    {
        QString why;
        if (list.isEmpty())
            return seam_.RemoveAt(parentFd_, KeptListName(), &why);
        QByteArray text;
        for (const auto& [name, holds] : list)
            text += (name + u'\t' + holds + u'\n').toUtf8();
        const QString temporary = KeptListName() + QStringLiteral(".tmp");
        const int fd = ::openat(parentFd_, Bytes(temporary).constData(),
                                O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool written = ::write(fd, text.constData(), text.size()) == text.size() && ::fsync(fd) == 0;
        ::close(fd);
        if (!written || ::renameat(parentFd_, Bytes(temporary).constData(), parentFd_, Bytes(KeptListName()).constData()) != 0) {
            ::unlinkat(parentFd_, Bytes(temporary).constData(), 0);
            return false;
        }
        return seam_.SyncFolder(parent_, &why);
    }

    // What a staging folder holds, as far as the intent being set aside tells.
    QString Holds(const QString& name) const
    {
        const TEntry entry = EntryAt(parentFd_, name);
        if (read_ && entry.Is(read_->oldTree))
            return QStringLiteral("прежняя конфигурация (единственная копия)");
        if (read_ && entry.Is(read_->newTree))
            return QStringLiteral("новая конфигурация, не поставленная на место");
        return QStringLiteral("неизвестно что: файл намерения её не называет или не читается");
    }

    void KeepStaging()
    {
        QList<std::pair<QString, QString>> list = ReadKeptList();
        bool added = false;
        for (const QString& name : NamesIn(parentFd_)) {
            if (!name.startsWith(StagingPrefix(working_)) || EntryAt(parentFd_, name).kind != TEntry::TKind::Folder)
                continue;
            if (std::any_of(list.begin(), list.end(), [&](const auto& kept) { return kept.first == name; }))
                continue;
            list << std::pair{name, Holds(name)};
            added = true;
        }
        if (added && !WriteKeptList(list))
            parts_ << QStringLiteral("список оставленных папок подготовки не записан");
    }

    void SweepStaging(bool standing)
    {
        const QString prefix = StagingPrefix(working_);
        QStringList left;
        for (const QString& name : NamesIn(parentFd_))
            if (name.startsWith(prefix) && EntryAt(parentFd_, name).kind == TEntry::TKind::Folder)
                left << name;
        // Left by a set-aside intent: kept for a person, whatever became of the set-aside file.
        QList<std::pair<QString, QString>> kept = ReadKeptList();
        const qsizetype listed = kept.size();
        kept.removeIf([&](const auto& one) { return !left.contains(one.first); });
        if (kept.size() != listed || (kept.isEmpty() && !EntryAt(parentFd_, KeptListName()).Absent()))
            WriteKeptList(kept);
        if (left.isEmpty())
            return;
        left.sort();
        if (!kept.isEmpty()) {
            QStringList shown;
            for (const auto& [name, holds] : kept) {
                shown << name + QStringLiteral(" (в ней: ") + (holds.isEmpty() ? QStringLiteral("?") : holds) + u')';
                left.removeAll(name);
            }
            parts_ << QStringLiteral("папки подготовки оставлены после отложенного файла намерения, проверить и убрать "
                                     "вручную: ") +
                          shown.join(QStringLiteral(", "));
            if (left.isEmpty())
                return;
        }
        // Only once no intent stands: before that a staged folder may hold the only copy of the old tree.
        bool asideBeside = rejected_;
        for (const QString& name : NamesIn(parentFd_))
            asideBeside = asideBeside || name.startsWith(intentName_ + QStringLiteral(".rejected-"));
        if (standing || asideBeside) {
            parts_ << QStringLiteral("папки подготовки оставлены (%1): ")
                              .arg(standing ? QStringLiteral("файл намерения не выполнен")
                                            : QStringLiteral("рядом отложенный файл намерения")) +
                          left.join(QStringLiteral(", "));
            return;
        }
        QStringList removed;
        QString why;
        for (const QString& name : left) {
            if (seam_.RemoveAt(parentFd_, name, &why))
                removed << name;
            else
                parts_ << QStringLiteral("подготовка не убрана: ") + why;
        }
        if (removed.isEmpty())
            return;
        if (parts_.isEmpty())
            parts_ << (EntryAt(parentFd_, name_).kind == TEntry::TKind::Folder
                           ? QStringLiteral("установка отменена (не дошла до замены папки, работает прежняя)")
                           : QStringLiteral("установка отменена (не дошла до замены папки, конфигурации нет, как и "
                                            "до неё)"));
        parts_ << QStringLiteral("убрана подготовка: ") + removed.join(QStringLiteral(", "));
        if (!seam_.SyncFolder(parent_, &why))
            parts_ << why;
    }

    // A cut during a copy into oldConfs leaves its temporary file.
    void SweepKept()
    {
        const int kept = keptFd_ >= 0 ? ::dup(keptFd_) : OpenFolderAt(parentFd_, KeptName());
        if (kept < 0)
            return;
        static const QRegularExpression temporary(QStringLiteral("\\.incoming-[A-Za-z0-9]{6}$"));
        QStringList removed;
        QString why;
        for (const QString& name : NamesIn(kept)) {
            struct stat st {};
            if (::fstatat(kept, Bytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // A backup whose pruning a cut interrupted is finished; so is a copy's temporary.
            const bool pruned = name.endsWith(PrunedSuffix()) && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
            if (!pruned && (!temporary.match(name).hasMatch() || !S_ISREG(st.st_mode)))
                continue;
            if (seam_.RemoveAt(kept, name, &why))
                removed << name;
            else
                parts_ << QStringLiteral("неполная копия не убрана: ") + why;
        }
        ::close(kept);
        if (removed.isEmpty())
            return;
        parts_ << QStringLiteral("убраны неполные копии в %1: ").arg(KeptName()) + removed.join(QStringLiteral(", "));
        if (!seam_.SyncFolder(parent_ + u'/' + KeptName(), &why))
            parts_ << why;
    }

    TSwapSeam& seam_;
    const QString working_;
    const QString parent_;
    const QString name_;
    const QString intentName_;
    int parentFd_ = -1;
    int keptFd_ = -1;
    bool rejected_ = false;
    std::optional<TSwapIntent> read_;  // the intent file as read, when it could be
    QStringList parts_;
};

}  // namespace

// ---------------------------------------------------------------------------

bool TSwapSeam::RenameAt(int fromFolder, const QString& from, int toFolder, const QString& to, QString* why)
{
    const QByteArray a = Bytes(from);
    const QByteArray b = Bytes(to);
    int done = ::renameat2(fromFolder, a.constData(), toFolder, b.constData(), RENAME_NOREPLACE);
    if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: looked at first, then renamed.
        struct stat st {};
        if (::fstatat(toFolder, b.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0)
            errno = EEXIST;
        else
            done = ::renameat(fromFolder, a.constData(), toFolder, b.constData());
    }
    if (done == 0)
        return true;
    *why = from + QStringLiteral(" -> ") + to + QStringLiteral(": ") + ErrnoText();
    return false;
}

bool TSwapSeam::ExchangeAt(int folder, const QString& a, const QString& b, bool* unsupported, QString* why)
{
    *unsupported = false;
    if (::renameat2(folder, Bytes(a).constData(), folder, Bytes(b).constData(), RENAME_EXCHANGE) == 0)
        return true;
    *unsupported = errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP;
    *why = a + QStringLiteral(" <-> ") + b + QStringLiteral(": ") + ErrnoText();
    return false;
}

bool TSwapSeam::SyncFolder(const QString& path, QString* why) { return norva::SyncFolder(path, why); }

bool TSwapSeam::RemoveAt(int folder, const QString& name, QString* why) { return RemoveTreeAt(folder, name, why); }

// ---------------------------------------------------------------------------

TFolderId FolderIdOf(const QString& path)
{
    struct stat st {};
    if (::lstat(Bytes(path).constData(), &st) != 0)
        return {};
    return {static_cast<std::uint64_t>(st.st_ino)};
}

QString StagingPrefix(const QString& workingFolder)
{
    return QFileInfo(workingFolder).fileName() + QStringLiteral(".incoming-");
}

QString SwapIntentPath(const QString& workingFolder)
{
    return QDir::cleanPath(workingFolder) + QStringLiteral(".install");
}

QString KeptFolderOf(const QString& workingFolder)
{
    return QFileInfo(QDir::cleanPath(workingFolder)).absolutePath() + u'/' + KeptName();
}

// ---------------------------------------------------------------------------

TConfigSwap::TConfigSwap(TSwapSeam& seam, const QString& workingFolder) : seam_(seam)
{
    const QFileInfo working(QDir::cleanPath(workingFolder));
    parent_ = working.absolutePath();
    name_ = working.fileName();
}

TConfigSwap::~TConfigSwap() { Close(); }

void TConfigSwap::Close()
{
    CloseFd(&parentFd_);
    CloseFd(&keptFd_);
}

bool TConfigSwap::Open(const TSwapIntent& plan, QString* why)
{
    plan_ = plan;
    parentFd_ = OpenFolder(parent_);
    if (parentFd_ < 0) {
        *why = parent_ + QStringLiteral(": ") + ErrnoText();
        return false;
    }
    // Looked at again just before the renames: what the check saw may have changed.
    const TEntry working = EntryAt(parentFd_, name_);
    struct stat st {};
    if (::fstatat(parentFd_, Bytes(name_).constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        *why = parent_ + u'/' + name_ + QStringLiteral(": символическая ссылка, замена отклонена");
        return false;
    }
    if (plan_.oldTree.Valid() ? !working.Is(plan_.oldTree) : !working.Absent()) {
        *why = parent_ + u'/' + name_ + QStringLiteral(": папка изменилась после проверки");
        return false;
    }
    if (!EntryAt(parentFd_, plan_.staging).Is(plan_.newTree)) {
        *why = parent_ + u'/' + plan_.staging + QStringLiteral(": подготовленная папка изменилась");
        return false;
    }
    if (EntryAt(parentFd_, QFileInfo(SwapIntentPath(parent_ + u'/' + name_)).fileName()).kind !=
        TEntry::TKind::Absent) {
        *why = SwapIntentPath(parent_ + u'/' + name_) +
               QStringLiteral(": прежняя установка не завершена, нужен перезапуск, замена отклонена");
        return false;
    }
    if (plan_.oldTree.Valid()) {
        keptFd_ = OpenFolderAt(parentFd_, KeptName());
        if (keptFd_ < 0) {
            const bool link = errno == ELOOP || errno == ENOTDIR;
            *why = parent_ + u'/' + KeptName() + QStringLiteral(": ") +
                   (link ? QStringLiteral("символическая ссылка или не папка") : ErrnoText()) +
                   QStringLiteral(", замена отклонена");
            return false;
        }
        if (!EntryAt(keptFd_, plan_.backup).Absent()) {
            *why = parent_ + u'/' + KeptName() + u'/' + plan_.backup + QStringLiteral(": уже есть, замена отклонена");
            return false;
        }
    }
    return true;
}

bool TConfigSwap::WriteIntent(QString* why)
{
    const QString path = SwapIntentPath(parent_ + u'/' + name_);
    const QString fileName = QFileInfo(path).fileName();
    const QString temporary = path + QStringLiteral(".tmp");
    const QByteArray text =
        (QStringLiteral("staging=") + plan_.staging + u'\n' +
         (plan_.oldTree.Valid() ? QStringLiteral("backup=") + KeptName() + u'/' + plan_.backup + u'\n' : QString()) +
         (plan_.oldTree.Valid() ? QStringLiteral("old=") + IdText(plan_.oldTree) + u'\n' : QString()) +
         QStringLiteral("new=") + IdText(plan_.newTree) + u'\n')
            .toUtf8();
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size() || !file.flush()) {
        *why = temporary + QStringLiteral(": ") + file.errorString();
        return false;
    }
    file.close();
    if (!SyncFile(temporary, why) || !seam_.RenameAt(parentFd_, fileName + QStringLiteral(".tmp"), parentFd_, fileName, why)) {
        QFile::remove(temporary);
        return false;
    }
    intent_ = true;
    return seam_.SyncFolder(parent_, why);
}

bool TConfigSwap::RemoveIntent(QString* why)
{
    const QString fileName = QFileInfo(SwapIntentPath(parent_ + u'/' + name_)).fileName();
    if (!seam_.RemoveAt(parentFd_, fileName, why) || !seam_.SyncFolder(parent_, why))
        return false;
    intent_ = false;
    return true;
}

bool TConfigSwap::SyncBoth(QString* why)
{
    return seam_.SyncFolder(parent_ + u'/' + KeptName(), why) && seam_.SyncFolder(parent_, why);
}

bool TConfigSwap::Forward(QString* why)
{
    if (!WriteIntent(why)) {
        *why = QStringLiteral("запись намерения: ") + *why;
        return false;
    }
    seam_.Reached(TInstallStep::IntentWritten);
    seam_.Reached(TInstallStep::BeforeExchange);
    if (plan_.oldTree.Valid()) {
        bool unsupported = false;
        if (seam_.ExchangeAt(parentFd_, plan_.staging, name_, &unsupported, why)) {
            exchanged_ = true;
        } else if (!unsupported) {
            return false;
        } else {
            // No exchange on this file system: two renames, the intent file
            // tells start-up how far they got.
            if (!seam_.RenameAt(parentFd_, name_, keptFd_, plan_.backup, why))
                return false;
            movedAside_ = true;
            if (!SyncBoth(why) || !seam_.RenameAt(parentFd_, plan_.staging, parentFd_, name_, why))
                return false;
        }
    } else if (!seam_.RenameAt(parentFd_, plan_.staging, parentFd_, name_, why)) {
        return false;
    }
    placed_ = true;
    seam_.Reached(TInstallStep::AfterExchange);
    if (!seam_.SyncFolder(parent_, why)) {
        *why = QStringLiteral("fsync ") + parent_ + QStringLiteral(": ") + *why;
        return false;
    }
    seam_.Reached(TInstallStep::ParentSynced);
    return true;
}

bool TConfigSwap::Finish(QString* why)
{
    if (exchanged_) {
        seam_.Reached(TInstallStep::BeforeBackupMove);
        if (!seam_.RenameAt(parentFd_, plan_.staging, keptFd_, plan_.backup, why) || !SyncBoth(why))
            return false;
        exchanged_ = false;
        seam_.Reached(TInstallStep::BackupMoved);
    }
    movedAside_ = placed_ = false;
    return RemoveIntent(why);
}

bool TConfigSwap::Rollback(QString* why)
{
    if (exchanged_) {
        bool unsupported = false;
        if (!seam_.ExchangeAt(parentFd_, plan_.staging, name_, &unsupported, why))
            return false;
        exchanged_ = placed_ = false;
        if (!seam_.SyncFolder(parent_, why))
            return false;
    }
    if (placed_) {
        if (!seam_.RenameAt(parentFd_, name_, parentFd_, plan_.staging, why))
            return false;
        placed_ = false;
        if (!seam_.SyncFolder(parent_, why))
            return false;
    }
    if (movedAside_) {
        if (!seam_.RenameAt(keptFd_, plan_.backup, parentFd_, name_, why))
            return false;
        movedAside_ = false;
        if (!SyncBoth(why))
            return false;
    }
    // The intent file goes only once the old tree is back in place on the disk.
    return !intent_ || RemoveIntent(why);
}

bool TConfigSwap::RemoveStaging(QString* why)
{
    if (Touched() || intent_ || parentFd_ < 0)
        return false;
    return seam_.RemoveAt(parentFd_, plan_.staging, why);
}

// ---------------------------------------------------------------------------

QString RecoverConfigSwap(const QString& workingFolder)
{
    TSwapSeam seam;
    return RecoverConfigSwap(workingFolder, seam);
}

QString RecoverConfigSwap(const QString& workingFolder, TSwapSeam& seam)
{
    return TRecovery(seam, workingFolder).Run();
}

QString RefuseLinkedConfigFolder(const QString& workingFolder)
{
    const QString clean = QDir::cleanPath(workingFolder);
    const QString parent = QFileInfo(clean).absolutePath();
    const QString name = QFileInfo(clean).fileName();
    const int parentFd = OpenFolder(parent);
    if (parentFd < 0)
        return {};
    struct stat st {};
    if (::fstatat(parentFd, Bytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode)) {
        ::close(parentFd);
        return {};
    }
    char target[4096];
    const ssize_t n = ::readlinkat(parentFd, Bytes(name).constData(), target, sizeof target - 1);
    const QString shown = n > 0 ? QFile::decodeName(QByteArray(target, static_cast<int>(n))) : QStringLiteral("?");
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString aside = name + QStringLiteral(".link-rejected-") + stamp;
    for (int k = 2; EntryAt(parentFd, aside).kind != TEntry::TKind::Absent && k < 100; ++k)
        aside = name + QStringLiteral(".link-rejected-") + stamp + u'-' + QString::number(k);
    TSwapSeam seam;
    QString why;
    // The link itself is moved, never what it names.
    const bool moved = seam.RenameAt(parentFd, name, parentFd, aside, &why) && seam.SyncFolder(parent, &why);
    ::close(parentFd);
    return Line(QStringLiteral("%1 — символическая ссылка на %2, отклонена (панель не читает конфигурацию через "
                               "ссылку)%3")
                    .arg(name, shown,
                         moved ? QStringLiteral(", отложена как ") + aside : QStringLiteral("; не отложена: ") + why));
}

QStringList RecoverConfigAtStartUp(const QString& workingFolder)
{
    QStringList lines;
    // An install a power cut interrupted is finished or undone before anything reads the configuration.
    if (const QString recovered = RecoverConfigSwap(workingFolder); !recovered.isEmpty())
        lines << recovered;
    if (const QString refused = RefuseLinkedConfigFolder(workingFolder); !refused.isEmpty())
        lines << refused;
    return lines;
}

QString PruneConfigBackups(TSwapSeam& seam, const QString& workingFolder, int keep, const QStringList& current)
{
    const QString clean = QDir::cleanPath(workingFolder);
    const QString parent = QFileInfo(clean).absolutePath();
    const int parentFd = OpenFolder(parent);
    if (parentFd < 0)
        return {};
    const int kept = OpenFolderAt(parentFd, KeptName());
    ::close(parentFd);
    if (kept < 0)
        return {};
    const QString moment = QStringLiteral("_\\d{1,2}-\\d{1,2}-\\d{2}_\\d{2}-\\d{2}-\\d{2}(_\\d+)?");
    // An old tree: "<working folder>_<date>_<time>"; a kept archive: its own
    // name with the date and time before the extension it repeats.
    const QRegularExpression tree(QStringLiteral("^") + QRegularExpression::escape(QFileInfo(clean).fileName()) +
                                  moment + u'$');
    const QRegularExpression archive(QStringLiteral("^(?:.+\\.([^./]+)") + moment + QStringLiteral("\\.\\1|[^.]+") +
                                     moment + QStringLiteral(")$"));
    struct TBackup {
        QString name;
        std::int64_t entered = 0;  // when it came into the folder (a rename or a creation sets it)
    };
    QList<TBackup> trees;
    QList<TBackup> archives;
    for (const QString& name : NamesIn(kept)) {
        struct stat st {};
        if (current.contains(name) || ::fstatat(kept, Bytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const TBackup backup{name, std::int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec};
        if (S_ISDIR(st.st_mode) && tree.match(name).hasMatch())
            trees << backup;
        else if (S_ISREG(st.st_mode) && archive.match(name).hasMatch())
            archives << backup;
    }
    QStringList removed;
    QStringList failed;
    QString why;
    const auto prune = [&](QList<TBackup>& list, qsizetype currentOfKind) {
        std::sort(list.begin(), list.end(), [](const TBackup& a, const TBackup& b) {
            return a.entered != b.entered ? a.entered > b.entered : a.name > b.name;
        });
        const qsizetype room = std::max<qsizetype>(0, keep - currentOfKind);
        for (qsizetype i = room; i < list.size(); ++i) {
            // Under a name no reader takes for a backup first: a cut during the
            // removal leaves no half backup under a valid name.
            const QString doomed = list[i].name + PrunedSuffix();
            if ((EntryAt(kept, doomed).Absent() || seam.RemoveAt(kept, doomed, &why)) &&
                seam.RenameAt(kept, list[i].name, kept, doomed, &why) &&
                seam.SyncFolder(parent + u'/' + KeptName(), &why)) {
                seam.Reached(TInstallStep::BackupPruning);
                if (seam.RemoveAt(kept, doomed, &why))
                    removed << list[i].name;
                else
                    failed << why;
            } else {
                failed << why;
            }
        }
    };
    qsizetype currentTrees = 0;
    for (const QString& name : current)
        currentTrees += tree.match(name).hasMatch() ? 1 : 0;
    prune(trees, currentTrees);
    prune(archives, current.size() - currentTrees);
    ::close(kept);
    if (removed.isEmpty() && failed.isEmpty())
        return {};
    QString line = QStringLiteral("Резервные копии конфигурации: хранятся %1 последних, удалены старые: ").arg(keep) +
                   (removed.isEmpty() ? QStringLiteral("нет") : removed.join(QStringLiteral(", ")));
    if (!failed.isEmpty())
        line += QStringLiteral("; не удалены: ") + failed.join(QStringLiteral(", "));
    else if (!seam.SyncFolder(parent + u'/' + KeptName(), &why))
        line += QStringLiteral("; ") + why;
    return line;
}

}  // namespace norva
