/*
 * Carries out the swap's file operations relative to folders held open, and turns a failure into
 * text for the caller. Renames refuse an existing target, exchanges tell an unsupported file
 * system from other failures, and flushing and removal pass on to shared helpers.
 */
#include "install/swap_seam.h"

#include "core/file_utils.h"
#include "install/folder_at.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>

namespace norva {

using namespace install_at;

bool TSwapSeam::RenameAt(int fromFolder, const QString& from, int toFolder, const QString& to, QString* why)
{
    const QByteArray a = Bytes(from);
    const QByteArray b = Bytes(to);
    int done = ::renameat2(fromFolder, a.constData(), toFolder, b.constData(), RENAME_NOREPLACE);
    // Only these two errors lead to the fallback; others, such as EEXIST, go straight to the
    // message.
    if (done != 0 && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without the flag: looked at first, then renamed.
        struct stat st {};
        // A dangling link also counts as an existing entry. errno is set by hand because
        // ErrnoText() reports it below.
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

// Without the norva:: qualifier the member would call itself.
bool TSwapSeam::SyncFolder(const QString& path, QString* why) { return norva::SyncFolder(path, why); }

bool TSwapSeam::RemoveAt(int folder, const QString& name, QString* why) { return RemoveTreeAt(folder, name, why); }

}  // namespace norva
