/*
 * Brings the app folder back to one whole configuration after an interrupted install and returns
 * log lines about what it did. Run opens the parent folder, Obey reads the intent file, and
 * Resolve compares the folders now present with the recorded ids. From that it finishes the
 * install, undoes it, leaves the intent for the next start (Stay) or moves it out of the way for a
 * person (SetAside). The sweeps of leftovers come after, because what they may delete depends on
 * that outcome. A working folder that is itself a link is handled last, outside TRecovery.
 */
#include "install/startup_recovery.h"

#include "core/file_utils.h"
#include "install/folder_at.h"
#include "install/swap_intent.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace norva {

using namespace install_at;

namespace {

QString Line(const QString& text) { return QStringLiteral("Конфигурация при запуске: ") + text; }

// One start-up's recovery over the app folder held open.
class TRecovery {
public:
    // Each path member is built from an earlier one, so their declaration order below must stay.
    // For "/opt/app/conf/" cleanPath drops the last slash, which gives the parent "/opt/app" and
    // the name "conf"; with the slash kept, fileName would be empty.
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
        // Only a name that is surely absent skips Obey; a link or an unreadable entry under that
        // name goes through it too.
        if (!intentEntry.Absent())
            standing = !Obey();
        // `standing` is false both when there was no intent and when it was obeyed or set aside;
        // rejected_ tells the last case apart.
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
        if (!ReadIntentAt(parentFd_, intentName_, parent_, working_, &intent, &why))
            return SetAside(why);
        // Kept for Holds: if Resolve sets the intent aside, these ids still tell which staging
        // folder is the old tree.
        read_ = intent;
        return Resolve(intent);
    }

    // Decides by folder ids, not by names, since the same name holds different trees before and
    // after the exchange. Working folder old: undo. Working folder new: finish. Working folder
    // absent: place the new tree, or failing that bring the old one back. Anything else is set
    // aside. For example, working = new, staging = old and no backup means the cut came after the
    // exchange and before the move to oldConfs. In each branch the intent goes last, so a cut
    // during recovery is itself recovered at the next start.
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
        // Without an oldConfs keptFd_ is still -1 and the backup reads as Absent.
        const TEntry b = intent.backup.isEmpty() ? TEntry{} : EntryAt(keptFd_, intent.backup);
        const QString backup = KeptName() + u'/' + intent.backup;
        // All four entries are settled before the first rename, so an intent set aside here has
        // really left the folders untouched.
        for (const auto& [entry, what] : {std::pair{keptEntry, KeptName()}, std::pair{w, name_},
                                          std::pair{s, staging}, std::pair{b, backup}}) {
            // An I/O error, a lack of memory or an interrupted call may pass, so those wait for
            // the next start. Another error, such as EACCES, sets the intent aside.
            if (entry.kind == TEntry::TKind::Unknown && entry.error != EIO && entry.error != ENOMEM &&
                entry.error != EINTR)
                return SetAside(what + QStringLiteral(" не читается: ") + ErrnoText(entry.error));
            if (entry.kind == TEntry::TKind::Unknown)
                return Stay(what + QStringLiteral(" не читается"), intent);
            if (entry.kind == TEntry::TKind::Other)
                return SetAside(what + QStringLiteral(" не папка или символическая ссылка"));
        }
        QString why;

        // The staged tree is removed only if it is the recorded new one; after an earlier recovery
        // it may already be gone, and the rest still runs.
        if (w.Is(oldTree)) {
            // The folders had not changed places, or were put back.
            if (s.Is(newTree) && !seam_.RemoveAt(parentFd_, staging, &why))
                return Stay(QStringLiteral("подготовка не убрана: ") + why, intent);
            // The flush comes before the removal: the folders must be on the disk in their final
            // places before the record of the install goes.
            if (!seam_.SyncFolder(parent_, &why) || !RemoveIntent(&why))
                return Stay(why, intent);
            parts_ << QStringLiteral("установка отменена (папки не успели поменяться местами, работает прежняя)");
            return true;
        }
        if (w.Is(newTree)) {
            // With no old tree there is nothing to look for in staging or oldConfs, and only the
            // parent needs a flush.
            if (!oldTree.Valid()) {
                if (!seam_.SyncFolder(parent_, &why) || !RemoveIntent(&why))
                    return Stay(why, intent);
                parts_ << QStringLiteral("установка доведена до конца (прежней конфигурации не было, новая на месте)");
                return true;
            }
            // The exchange happened but the backup did not: the staging name now holds the old
            // tree, possibly its only copy.
            if (s.Is(oldTree)) {
                // Some other folder has the backup name. Neither it nor the old tree may be lost,
                // so nothing is moved.
                if (!b.Absent())
                    return SetAside(backup + QStringLiteral(" уже занята"));
                // MakeKept has to stand on the left: it sets keptFd_, which the rename then uses.
                if (!MakeKept(&why) || !seam_.RenameAt(parentFd_, staging, keptFd_, intent.backup, &why))
                    return Stay(QStringLiteral("прежняя не перенесена в резервную копию: ") + why, intent);
                if (!SyncBoth(&why) || !RemoveIntent(&why))
                    return Stay(why, intent);
                parts_ << QStringLiteral("установка доведена до конца (новая папка уже на месте, прежняя перенесена "
                                         "в %1)")
                              .arg(backup);
                return true;
            }
            // Both renames were done, and only the flushes or the removal of the intent were cut
            // off.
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
        // The new tree goes in only when there was no old one or the old one is found in oldConfs.
        // With the old tree missing, going on would hide its loss.
        if (s.Is(newTree) && (!oldTree.Valid() || oldKept)) {
            // If this rename fails and the old tree is in oldConfs, control falls through to the
            // branch below, which puts the old tree back.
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
            // With no old tree to return to, the staged folder is all there is, so it stays for
            // another try.
            if (!oldKept)
                return Stay(QStringLiteral("новая папка не поставлена на место: ") + why, intent);
            parts_ << QStringLiteral("новая папка не поставлена на место: ") + why;
        }
        if (oldKept) {
            if (!seam_.RenameAt(keptFd_, intent.backup, parentFd_, name_, &why))
                return Stay(QStringLiteral("прежняя папка не возвращена из %1: ").arg(backup) + why, intent);
            // The return of the old tree is flushed before the staged one is deleted, so a cut
            // between the two cannot lose both.
            if (!SyncBoth(&why))
                return Stay(why, intent);
            if (s.Is(newTree) && !seam_.RemoveAt(parentFd_, staging, &why))
                return Stay(QStringLiteral("подготовка не убрана: ") + why, intent);
            if (!seam_.SyncFolder(parent_, &why) || !RemoveIntent(&why))
                return Stay(why, intent);
            parts_ << QStringLiteral("установка отменена (прежняя папка возвращена из %1)").arg(backup);
            return true;
        }
        // The working folder is gone and the recorded trees are not where a known step would have
        // left them, so no move can be justified.
        return SetAside(QStringLiteral("ни %1, ни %2 не те папки, что в файле намерения").arg(staging, backup));
    }

    // Opens oldConfs, creating it if needed, and leaves the descriptor in keptFd_. EEXIST is
    // accepted because OpenFolderAt then decides whether the name is a real folder. The parent is
    // flushed so that a new oldConfs is on the disk before a tree moves into it.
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

    // A rename between the app folder and oldConfs changes the entries of both, so both need a
    // flush.
    bool SyncBoth(QString* why)
    {
        return seam_.SyncFolder(parent_ + u'/' + KeptName(), why) && seam_.SyncFolder(parent_, why);
    }

    // False can also mean that the file is gone and only the flush failed; Stay tells the two
    // apart in its message.
    bool RemoveIntent(QString* why)
    {
        return seam_.RemoveAt(parentFd_, intentName_, why) && seam_.SyncFolder(parent_, why);
    }

    // A step failed: the intent file stays for the next start, the log says what is where.
    bool Stay(const QString& why, const TSwapIntent& intent)
    {
        QStringList where;
        // The folders are looked at again instead of reusing what Resolve saw, because a rename
        // may have succeeded before the step that failed.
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
        // An intent that was removed but not flushed may be back after a power cut, so the log
        // does not say it was kept.
        parts_ << why + QStringLiteral("; ") + where.join(QStringLiteral(", ")) +
                      (EntryAt(parentFd_, intentName_).Absent()
                           ? QStringLiteral("; файл намерения убран, папка не сброшена на диск")
                           : QStringLiteral("; файл намерения оставлен до следующего запуска"));
        // False makes Run treat the intent as standing, so SweepStaging deletes no staged folder.
        return false;
    }

    // Not obeyed: kept aside for a person to look at, nothing else touched.
    bool SetAside(const QString& why)
    {
        const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
        QString aside = intentName_ + QStringLiteral(".rejected-") + stamp;
        // Two rejections within one second share a stamp: the second gets "-2", the third "-3".
        for (int n = 2; !EntryAt(parentFd_, aside).Absent() && n < 100; ++n)
            aside = intentName_ + QStringLiteral(".rejected-") + stamp + u'-' + QString::number(n);
        QString failed;
        // Recorded before the intent goes: once it is aside, nothing tells a
        // staging folder holding the only copy of a tree from a half-made one.
        KeepStaging();
        // If the rename fails the intent is still under its own name, so the result is false and
        // the next start reads it again.
        if (!seam_.RenameAt(parentFd_, intentName_, parentFd_, aside, &failed)) {
            parts_ << QStringLiteral("файл намерения установки отклонён (%1), ничего не тронуто; не отложен: %2")
                          .arg(why, failed);
            return false;
        }
        // Set as soon as the rename is done, even if the flush below fails, because SweepStaging
        // must already keep its hands off.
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
        // A list that is missing, is a link or cannot be opened reads as empty.
        if (fd < 0)
            return list;
        QByteArray text(kIntentLimit * 4, Qt::Uninitialized);
        const ssize_t got = ::read(fd, text.data(), text.size());
        ::close(fd);
        // A failed read gives -1, which becomes an empty text instead of a negative length.
        text.resize(std::max<ssize_t>(got, 0));
        for (const QString& line : QString::fromUtf8(text).split(u'\n', Qt::SkipEmptyParts)) {
            // Each line is a name, a tab and what the folder holds. A line without a tab is all
            // name, and its empty description is later shown as "?".
            const qsizetype tab = line.indexOf(u'\t');
            const QString name = tab < 0 ? line : line.left(tab);
            // A damaged line, or one naming something other than a staging folder, is dropped.
            if (PlainName(name) && name.startsWith(StagingPrefix(working_)))
                list << std::pair{name, tab < 0 ? QString() : line.mid(tab + 1)};
        }
        return list;
    }

    // Replaces the whole list through a temporary file, so a cut leaves either the earlier list or
    // the new one. An empty list removes the file.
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
        // The content is flushed before the rename, so the list's name never leads to text that is
        // not on the disk yet.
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
        // Compared by id: after an exchange it is the old tree that has the staging name.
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
            // An earlier record stays as it is. The present intent may know nothing of that
            // folder, and its answer would replace a better one.
            if (std::any_of(list.begin(), list.end(), [&](const auto& kept) { return kept.first == name; }))
                continue;
            list << std::pair{name, Holds(name)};
            added = true;
        }
        // A failure is only logged and the intent is still set aside; in this run rejected_ keeps
        // the folders even without the list.
        if (added && !WriteKeptList(list))
            parts_ << QStringLiteral("список оставленных папок подготовки не записан");
    }

    // Takes the staging folders in three steps: those on the kept list are reported and left, the
    // rest are left too while an intent stands or a rejected one lies beside them, and only then
    // is what remains deleted. The order matters, since a listed folder must leave `left` before
    // the deletion.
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
        // Entries whose folder is gone drop out, so the list shrinks as a person clears the
        // folders away.
        kept.removeIf([&](const auto& one) { return !left.contains(one.first); });
        // The second condition covers a list file with no usable entry, which WriteKeptList then
        // removes.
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
        // rejected_ speaks only for this run; the names also show intents set aside at earlier
        // starts, which protect the folders for as long as they lie there.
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
        // Nothing logged so far means that no intent was acted on: the install stopped before the
        // folders were touched. The line then has to say whether a configuration is there at all.
        if (parts_.isEmpty())
            parts_ << (EntryAt(parentFd_, name_).kind == TEntry::TKind::Folder
                           ? QStringLiteral("установка отменена (не дошла до замены папки, работает прежняя)")
                           : QStringLiteral("установка отменена (не дошла до замены папки, конфигурации нет, как и "
                                            "до неё)"));
        parts_ << QStringLiteral("убрана подготовка: ") + removed.join(QStringLiteral(", "));
        // A removal that a cut undoes is simply repeated at the next start, so a failed flush is
        // logged and nothing more.
        if (!seam_.SyncFolder(parent_, &why))
            parts_ << why;
    }

    // A cut during a copy into oldConfs leaves its temporary file.
    void SweepKept()
    {
        // The descriptor is copied because this one is closed at the end, while keptFd_ belongs to
        // the destructor. If Resolve did not open oldConfs it is opened here, and without one
        // there is nothing to sweep.
        const int kept = keptFd_ >= 0 ? ::dup(keptFd_) : OpenFolderAt(parentFd_, KeptName());
        if (kept < 0)
            return;
        // Exactly six letters or digits must end the name: "a.db.incoming-x7Kp2Q" matches,
        // "a.db.incoming-x7K" does not.
        static const QRegularExpression temporary(QStringLiteral("\\.incoming-[A-Za-z0-9]{6}$"));
        QStringList removed;
        QString why;
        for (const QString& name : NamesIn(kept)) {
            struct stat st {};
            if (::fstatat(kept, Bytes(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            // A backup whose pruning a cut interrupted is finished; so is a copy's temporary.
            const bool pruned = name.endsWith(PrunedSuffix()) && (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode));
            // A pruned backup may be a file or a folder, but a copy's temporary is a regular file,
            // so a folder with such a name is left alone.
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
    // Stays -1 until oldConfs is opened by Resolve or MakeKept.
    int keptFd_ = -1;
    bool rejected_ = false;
    std::optional<TSwapIntent> read_;  // the intent file as read, when it could be
    // Pieces of the one log line, joined by "; " in Run. SweepStaging also reads its emptiness as
    // "no outcome reported yet".
    QStringList parts_;
};

}  // namespace

QString RecoverConfigSwap(const QString& workingFolder)
{
    TSwapSeam seam;
    return RecoverConfigSwap(workingFolder, seam);
}

QString RecoverConfigSwap(const QString& workingFolder, TSwapSeam& seam)
{
    return TRecovery(seam, workingFolder).Run();
}

// Moves a working folder that is a symbolic link out of the way and returns the log line. The
// result is empty when the name is absent, is no link or cannot be looked at. Afterwards the
// working name is free, so the panel finds no configuration there instead of one reached through
// the link.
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
    // readlinkat writes no terminating zero, so the text is built from the returned length. It
    // serves the message only; a target that cannot be read is shown as "?".
    const ssize_t n = ::readlinkat(parentFd, Bytes(name).constData(), target, sizeof target - 1);
    const QString shown = n > 0 ? QFile::decodeName(QByteArray(target, static_cast<int>(n))) : QStringLiteral("?");
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString aside = name + QStringLiteral(".link-rejected-") + stamp;
    // Links set aside within the same second get "-2", "-3" and so on, as rejected intents do.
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
    // This has to follow the recovery. While the link is in place, Resolve sees an entry that is
    // no folder and sets the intent aside. Were the link moved first, the name would read as
    // absent and Resolve could rename a tree into its place.
    if (const QString refused = RefuseLinkedConfigFolder(workingFolder); !refused.isEmpty())
        lines << refused;
    return lines;
}

}  // namespace norva
