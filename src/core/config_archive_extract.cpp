/*
 * Unpacks an archive file into a destination folder by way of a temporary folder beside it. Stage
 * reads the archive, settles and checks the place of every entry, then writes the inflated files
 * under the temporary folder; Commit renames them into the destination. The two steps share the
 * staging folder and the list of relative paths, and Commit needs a successful Stage before it.
 * Failures go through Fail, which records the reason and drops whatever was staged.
 */
#include "core/config_archive_extract.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cstdio>

namespace norva {

// cleanPath removes a trailing slash; with one left, fileName() in Stage would be empty and the
// staging folder would lose its name prefix.
TConfigArchiveExtraction::TConfigArchiveExtraction(QString destination, std::int64_t limit)
    : destination_(QDir::cleanPath(std::move(destination))), limit_(limit)
{
}

// Defined here because the header only declares QTemporaryDir, and destroying the unique_ptr needs
// the complete type.
TConfigArchiveExtraction::~TConfigArchiveExtraction() = default;

TConfigArchiveError TConfigArchiveExtraction::Fail(TConfigArchiveError error, const QString& what)
{
    detail_ = what.isEmpty() ? TConfigArchive::ErrorText(error)
                             : what + QStringLiteral(": ") + TConfigArchive::ErrorText(error);
    // Resetting the pointer deletes the temporary folder with its files, so a Commit after a
    // failed Stage finds nothing to move.
    staging_.reset();
    files_.clear();
    return error;
}

QString ConfigLinkOnTheWay(const QString& folder, const QString& relative)
{
    QString path = folder;
    if (QFileInfo(path).isSymLink())
        return path;
    for (const QString& part : relative.split(u'/', Qt::SkipEmptyParts)) {
        path += u'/' + part;
        const QFileInfo info(path);
        // Tested before exists(), which follows links: a dangling link would otherwise count as a
        // missing component and end the walk unnoticed.
        if (info.isSymLink())
            return path;
        if (!info.exists())
            break;
    }
    return {};
}

TConfigArchiveError TConfigArchiveExtraction::Stage(const QString& archivePath)
{
    staging_.reset();
    files_.clear();
    detail_.clear();

    QFile file(archivePath);
    if (!file.open(QIODevice::ReadOnly))
        return Fail(TConfigArchiveError::Unreadable, archivePath);
    // Checked before readAll so that an oversized file is never loaded into memory.
    if (file.size() > limit_)
        return Fail(TConfigArchiveError::TooLarge, archivePath);
    const QByteArray archive = file.readAll();
    if (archive.size() != file.size())
        return Fail(TConfigArchiveError::Unreadable, archivePath);

    QList<TConfigArchiveEntry> entries;
    std::int64_t streamsStart = 0;
    if (const auto error = TConfigArchive::Parse(archive, &entries, &streamsStart, limit_);
        error != TConfigArchiveError::None)
        return Fail(error, archivePath);

    // Every place is checked before a byte is inflated.
    QStringList places;
    for (const TConfigArchiveEntry& entry : entries) {
        QStringList folders;
        if (const auto error = TConfigArchive::PlaceOf(entry, &folders); error != TConfigArchiveError::None)
            return Fail(error, entry.path + entry.name);
        // Folders "nets" and "lan" with the name "a.xml" give "nets/lan/a.xml"; the same relative
        // path serves below the staging folder and below the destination.
        const QString relative = (folders + QStringList{entry.name}).join(u'/');
        if (const QString link = LinkOnTheWay(relative); !link.isEmpty())
            return Fail(TConfigArchiveError::Symlink, link);
        places.append(relative);
    }

    const QFileInfo where(destination_);
    QDir().mkpath(where.absolutePath());
    // Staging sits in the destination's parent because rename cannot cross file systems. For
    // "/srv/conf" it is "/srv/conf.incoming-" and six generated characters, the prefix
    // StagingPrefix gives and RecoverConfigSwap looks for.
    staging_ = std::make_unique<QTemporaryDir>(where.absolutePath() + u'/' + where.fileName() +
                                               QStringLiteral(".incoming-XXXXXX"));
    if (!staging_->isValid())
        return Fail(TConfigArchiveError::WriteFailed, where.absolutePath());

    std::int64_t total = 0;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        QByteArray data;
        if (const auto error = TConfigArchive::ReadEntry(archive, streamsStart, entries[i], &data, limit_);
            error != TConfigArchiveError::None)
            return Fail(error, places[i]);
        // ReadEntry bounds each entry alone; this bounds their sum. At 64 MiB, three entries of 30
        // MiB pass singly, but the third brings the total to 90 and is refused.
        total += data.size();
        if (total > limit_)
            return Fail(TConfigArchiveError::TooLarge, places[i]);
        const QString target = staging_->path() + u'/' + places[i];
        // The result is not tested here: if the folder is missing, opening the file below fails
        // and is reported.
        QDir().mkpath(QFileInfo(target).absolutePath());
        QSaveFile out(target);
        if (!out.open(QIODevice::WriteOnly) || out.write(data) != data.size() || !out.commit())
            return Fail(TConfigArchiveError::WriteFailed, places[i]);
    }
    files_ = places;
    return TConfigArchiveError::None;
}

TConfigArchiveError TConfigArchiveExtraction::Commit()
{
    if (!staging_)
        return Fail(TConfigArchiveError::WriteFailed, QStringLiteral("nothing staged"));
    // All paths are looked at again before the first move, since a link may have appeared after
    // Stage.
    for (const QString& relative : files_) {
        if (const QString link = LinkOnTheWay(relative); !link.isEmpty())
            return Fail(TConfigArchiveError::Symlink, link);
    }
    // Fail clears files_, so the moves walk a copy.
    const QStringList files = files_;
    for (const QString& relative : files) {
        const QString target = destination_ + u'/' + relative;
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            return Fail(TConfigArchiveError::WriteFailed, relative);
        // rename(2) replaces the target in one step; QFile::rename would refuse an existing one.
        const QByteArray from = QFile::encodeName(staging_->path() + u'/' + relative);
        const QByteArray to = QFile::encodeName(target);
        if (::rename(from.constData(), to.constData()) != 0)
            return Fail(TConfigArchiveError::WriteFailed, relative);
    }
    // Removes the emptied staging folder. Files() still lists what was moved, but another Commit
    // needs a new Stage.
    staging_.reset();
    return TConfigArchiveError::None;
}

}  // namespace norva
