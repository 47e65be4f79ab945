#pragma once

#include "core/config_archive.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace norva {

class TGlobal;

// Every file and runtime step of a configuration install, one virtual each,
// so a test can make any one of them fail. Read, write, copy and the file
// syncs run on the command worker; renames, the database and the loops on
// the GUI thread.
class TInstallSeam {
public:
    explicit TInstallSeam(TGlobal& global) : global_(global) {}
    virtual ~TInstallSeam() = default;

    virtual bool ReadFile(const QString& path, std::int64_t limit, QByteArray* data, QString* why);
    virtual bool WriteFile(const QString& path, const QByteArray& data, QString* why);
    // Through a temporary file beside `to` and a rename; the source's time kept.
    virtual bool CopyFile(const QString& from, const QString& to, QString* why);
    virtual bool SyncFile(const QString& path, QString* why);
    virtual bool SyncFolder(const QString& path, QString* why);
    virtual bool MakeFolder(const QString& path, QString* why);
    // rename(2): replaces `to` in one step.
    virtual bool Rename(const QString& from, const QString& to, QString* why);
    // An SQLite file that passes its integrity check and has the tables the
    // installation is loaded from.
    virtual bool CheckDatabase(const QString& path, QString* why);
    virtual bool CloseDatabase(QString* why);
    // Code 16 to the loop manager and the system test's loop pages freed.
    virtual void ClearInstallation();
    // The working database opened again, its result cache cleared: the one
    // place that learns the configuration files were replaced.
    virtual bool OpenDatabase(QString* why);
    // Code 99 to the loop manager.
    virtual bool LoadInstallation(QString* why);

protected:
    TGlobal& global_;
};

// The tables a configuration must hold for the installation to load.
const QStringList& RequiredConfigTables();

struct TInstallRequest {
    enum class TKind { DatabaseFile, Archive };
    TKind kind = TKind::DatabaseFile;
    QString source;         // the database file or the archive
    QString workingFolder;  // workingConf
    QString workingDb;      // the file the working database is opened on
    QString keptFolder;     // oldConfs
    QDateTime moment;       // for the kept copies' names
    std::int64_t limit = TConfigArchive::kDefaultLimit;
};

// One install, all or nothing. Prepare (command worker) checks the input,
// stages every file in a folder beside workingConf, syncs them and the
// folders, and keeps copies of what will be replaced in oldConfs; a failure
// there changes nothing. Commit (GUI thread) closes the database, clears the
// loops and swaps the files by rename; the archive's database is opened
// again. A failure there puts back every file that was replaced, opens the
// database and loads the installation that was running.
class TConfigInstall {
public:
    TConfigInstall(TInstallSeam& seam, TInstallRequest request);
    ~TConfigInstall();
    TConfigInstall(const TConfigInstall&) = delete;
    TConfigInstall& operator=(const TConfigInstall&) = delete;

    bool Prepare();
    bool Commit();
    // Removes the staging folder with the replaced files in it: after a
    // successful Commit, on the worker (a large file's unlink takes time).
    void RemoveStaging();

    // The input itself was refused (a bad database or archive), as opposed
    // to a step that failed on the way.
    bool Refused() const { return refused_; }
    // The step that failed and why, for the log.
    const QString& Step() const { return step_; }
    const QString& Why() const { return why_; }
    // Commit's failure: the files put back, and whether everything that was
    // running came back (files, database, loops).
    const QStringList& Restored() const { return restored_; }
    bool RestoredAll() const { return restoredAll_; }
    // The files installed, relative to workingConf (or the database's name).
    QStringList Files() const;
    const QString& StagingFolder() const { return staging_; }

private:
    struct TTarget {
        QString relative;  // for the log
        QString target;    // where it goes
        QString staged;    // empty: the file is only removed
        QString aside;     // where the replaced file waits until the end
        bool movedAside = false;
        bool placed = false;
    };
    bool Fail(const QString& step, const QString& why, bool refused = false);
    bool StageDatabase();
    bool StageArchive();
    bool CheckPlaces(const QStringList& places);
    bool BackUp();
    bool SyncStaged();
    void Rollback();

    TInstallSeam& seam_;
    TInstallRequest request_;
    QString staging_;
    QString stagedDb_;
    QList<TTarget> targets_;
    QStringList createdFolders_;  // in workingConf, outermost first
    bool refused_ = false;
    bool cleared_ = false;
    QString step_;
    QString why_;
    QStringList restored_;
    bool restoredAll_ = true;
};

}  // namespace norva
