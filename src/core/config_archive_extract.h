#pragma once

#include "core/config_archive.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

class QTemporaryDir;

namespace norva {

// The first symbolic link among `folder` and the folders and file of
// `relative` that exist; empty when there is none. A link there would carry
// an unpacked file out of the folder it belongs in.
QString ConfigLinkOnTheWay(const QString& folder, const QString& relative);

// Unpacks a configuration archive into a destination folder in two steps, so
// that a refused archive changes nothing: Stage reads and checks every entry
// into a temporary folder beside the destination; Commit moves the files into
// place. Whatever was staged and not committed goes with the object.
class TConfigArchiveExtraction {
public:
    explicit TConfigArchiveExtraction(QString destination, std::int64_t limit = TConfigArchive::kDefaultLimit);
    ~TConfigArchiveExtraction();
    TConfigArchiveExtraction(const TConfigArchiveExtraction&) = delete;
    TConfigArchiveExtraction& operator=(const TConfigArchiveExtraction&) = delete;

    TConfigArchiveError Stage(const QString& archivePath);
    // Checks the way again and moves the staged files; the destination is
    // created when missing.
    TConfigArchiveError Commit();

    // The files staged, relative to the destination, in table order.
    const QStringList& Files() const { return files_; }
    // What failed, for the log: the entry or file concerned and why.
    const QString& Detail() const { return detail_; }

private:
    TConfigArchiveError Fail(TConfigArchiveError error, const QString& what);
    QString LinkOnTheWay(const QString& relative) const { return ConfigLinkOnTheWay(destination_, relative); }

    QString destination_;
    std::int64_t limit_;
    std::unique_ptr<QTemporaryDir> staging_;
    QStringList files_;
    QString detail_;
};

}  // namespace norva
