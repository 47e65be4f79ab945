#pragma once

#include "install/swap_intent.h"
#include "install/swap_seam.h"

#include <QString>

namespace norva {

// The configuration folder is replaced whole: a complete new tree is staged
// beside it (a folder named after it with ".incoming-" and a suffix), then the
// two folders change places in one rename, after the intent file
// (install/swap_intent.h) is on the disk.

// The folder exchange of one install, on the folders as they are when Open
// looks at them again.
class TConfigSwap {
public:
    TConfigSwap(TSwapSeam& seam, const QString& workingFolder);
    ~TConfigSwap();
    TConfigSwap(const TConfigSwap&) = delete;
    TConfigSwap& operator=(const TConfigSwap&) = delete;

    // The working folder is still the old tree (or still absent), the staged
    // tree still the one flushed, oldConfs a folder and no link.
    bool Open(const TSwapIntent& plan, QString* why);
    // The intent file, then the exchange (or, where the file system has none,
    // the old tree to oldConfs and the new one into place), each flushed.
    bool Forward(QString* why);
    // The old tree to its backup and the intent file removed, all flushed.
    // False leaves the intent file for the next start.
    bool Finish(QString* why);
    // The old tree back in place, flushed, and the intent file removed.
    // False leaves the intent file for the next start: the staged folder
    // may then hold the only copy of the old tree.
    bool Rollback(QString* why);
    // The folders were renamed (and not yet put back).
    bool Touched() const { return exchanged_ || movedAside_ || placed_; }
    // The staged folder holds nothing that is needed any more: removed.
    bool RemoveStaging(QString* why);
    void Close();

private:
    bool WriteIntent(QString* why);
    bool RemoveIntent(QString* why);
    bool SyncBoth(QString* why);

    TSwapSeam& seam_;
    QString parent_;
    QString name_;
    TSwapIntent plan_;
    int parentFd_ = -1;
    int keptFd_ = -1;
    bool intent_ = false;      // the intent file is this install's and on the disk
    bool exchanged_ = false;   // the folders changed places
    bool movedAside_ = false;  // the exchange refused: workingConf went to oldConfs first
    bool placed_ = false;      // the new tree is at workingConf
};

}  // namespace norva
