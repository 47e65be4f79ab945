#pragma once

#include "core/config_archive.h"
#include "install/config_swap.h"
#include "install/install_seam.h"

#include <QByteArray>
#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace norva {

struct TInstallRequest {
    enum class TKind { DatabaseFile, Archive };
    TKind kind = TKind::DatabaseFile;
    QString source;         // the database file or the archive
    QString workingFolder;  // workingConf
    QString workingDb;      // the file the working database is opened on, inside workingConf
    QString keptFolder;     // oldConfs, beside workingConf
    QDateTime moment;       // for the kept copies' names
    std::int64_t limit = TConfigArchive::kDefaultLimit;
    int keepBackups = kDefaultKeptBackups;  // old trees (and archives) oldConfs keeps
    static constexpr int kDefaultKeptBackups = 10;
};

// One install, all or nothing, across a power cut too. Prepare (command
// worker) checks the input and stages a complete new workingConf beside the
// running one (the new files, and a copy of every file they leave alone),
// flushes it to the disk and keeps a copy of the archive in oldConfs; a
// failure there changes nothing. Commit (GUI thread) closes the database,
// clears the loops, writes the intent file and exchanges the two folders in
// one rename; the old tree then goes whole to oldConfs, and only then are
// older backups past the limit removed. A failure before the
// exchange changes nothing; one after it exchanges them back; either way the
// database is opened and the installation that was running loaded again.
class TConfigInstall {
public:
    TConfigInstall(TInstallSeam& seam, TInstallRequest request);
    ~TConfigInstall();
    TConfigInstall(const TConfigInstall&) = delete;
    TConfigInstall& operator=(const TConfigInstall&) = delete;

    bool Prepare();
    bool Commit();
    // Removes a staging folder that never became the working one.
    void RemoveStaging();
    // There was a configuration before this install.
    bool HadOld() const { return hadOld_; }

    // The input itself was refused (a bad database or archive), as opposed
    // to a step that failed on the way.
    bool Refused() const { return refused_; }
    // The step that failed and why, for the log.
    const QString& Step() const { return step_; }
    const QString& Why() const { return why_; }
    // Commit's failure: what was put back, and whether everything that was
    // running came back (files, database, loops).
    const QStringList& Restored() const { return restored_; }
    bool RestoredAll() const { return restoredAll_; }
    // The files installed, relative to workingConf.
    QStringList Files() const { return places_; }
    // What became of the old configuration and of older backups, for the log.
    const QStringList& Notes() const { return notes_; }
    // The older backups Commit removed from oldConfs once the install was in
    // place, for the log; empty when none.
    const QString& Pruned() const { return pruned_; }
    const QString& StagingFolder() const { return staging_; }
    // The folder in oldConfs the old tree goes to (empty: there was none).
    QString TreeBackup() const;

private:
    bool Fail(const QString& step, const QString& why, bool refused = false);
    bool StageDatabase();
    bool StageArchive();
    bool CheckPlaces(const QStringList& places);
    bool CopyUnchanged();
    bool SyncStaged();
    bool BackUp();
    QString FreeName(const QString& folder, const QString& name);
    bool Swap();
    void Rollback();
    void RemoveKeptArchive();

    TInstallSeam& seam_;
    TInstallRequest request_;
    QString parent_;       // the folder workingConf lies in
    QString name_;         // workingConf's own name
    QString dbPlace_;      // the database, relative to workingConf
    QString staging_;      // the staged tree until it became the working one
    QString stagedDb_;
    QStringList places_;   // the new files, relative to workingConf
    bool hadOld_ = false;  // workingConf existed
    TFolderId oldTree_;
    TFolderId newTree_;
    QString treeBackupName_;  // in keptFolder
    QString keptArchive_;     // this install's copy of its archive, in keptFolder
    QSet<QString> reserved_;  // names taken in keptFolder by this install
    std::unique_ptr<TConfigSwap> swap_;
    bool refused_ = false;
    bool cleared_ = false;
    QString step_;
    QString why_;
    QStringList restored_;
    QStringList notes_;
    QString pruned_;
    bool restoredAll_ = true;
};

}  // namespace norva
