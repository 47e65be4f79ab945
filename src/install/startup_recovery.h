#pragma once

#include "install/swap_seam.h"

#include <QString>
#include <QStringList>

namespace norva {

// At start-up, before the configuration database is opened: a sound intent
// file rolls the swap back (the folders had not changed places) or forward
// (they had: the old tree is moved to its backup); one that names anything
// but the installer's own folders, or folders that are not where it says, is
// set aside untouched. Staging folders are removed only once no intent
// stands, and leftover temporary copies in oldConfs too. Answers the one log
// line saying what was found and done; empty when nothing was left.
QString RecoverConfigSwap(const QString& workingFolder);
QString RecoverConfigSwap(const QString& workingFolder, TSwapSeam& seam);

// At start-up, after RecoverConfigSwap: a working folder that is a symbolic
// link is refused like a crafted intent file: the link itself is set aside
// (renamed beside it), so nothing reads or writes a configuration through
// it. Answers the log line; empty when the folder is no link.
QString RefuseLinkedConfigFolder(const QString& workingFolder);

// What start-up runs before it opens the configuration database: the two
// above, in that order; their log lines.
QStringList RecoverConfigAtStartUp(const QString& workingFolder);

}  // namespace norva
