#pragma once

#include "install/swap_seam.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace norva {

class TGlobal;

// The first of `tables` the SQLite file lacks is named in `why`.
bool ConfigHasTables(const QString& path, const QStringList& tables, QString* why);

// Every file and runtime step of a configuration install, one virtual each,
// so a test can make any one of them fail; the renames, flushes and removals
// of the swap itself are those of TSwapSeam. Read, write, copy and the file
// syncs run on the command worker; renames, the database and the loops on
// the GUI thread.
class TInstallSeam : public TSwapSeam {
public:
    explicit TInstallSeam(TGlobal& global) : global_(global) {}

    virtual bool ReadFile(const QString& path, std::int64_t limit, QByteArray* data, QString* why);
    virtual bool WriteFile(const QString& path, const QByteArray& data, QString* why);
    // Through a flushed temporary file beside `to` and a rename; the source's time kept.
    virtual bool CopyFile(const QString& from, const QString& to, QString* why);
    virtual bool SyncFile(const QString& path, QString* why);
    virtual bool MakeFolder(const QString& path, QString* why);
    // An SQLite file that passes its integrity check and holds every table
    // the load needs.
    virtual bool CheckDatabase(const QString& path, QString* why);
    virtual bool CloseDatabase(QString* why);
    // Code 16 to the loop manager and the system test's loop pages freed;
    // false when the loop manager refused (a load or a clear running).
    virtual bool ClearInstallation();
    // The working database opened again, its result cache cleared: the one
    // place that learns the configuration files were replaced.
    virtual bool OpenDatabase(QString* why);
    // Code 99 to the loop manager.
    virtual bool LoadInstallation(QString* why);

protected:
    TGlobal& global_;
};

}  // namespace norva
