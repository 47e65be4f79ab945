#pragma once

#include "install/swap_seam.h"

#include <QString>
#include <QStringList>

namespace norva {

// oldConfs keeps the newest `keep` old trees and the newest `keep` kept
// archives, newest by when they entered it; run only once the install that
// adds to it is in place and flushed. A backup to go is renamed with
// ".pruned" first (a name no reader takes for a backup; start-up finishes its
// removal after a cut), then removed; `current` (names this install
// put there, or is about to) are never removed and take their places among
// the `keep`. Only the names an install gives are counted: anything else in
// the folder is left alone. Answers the log line of what was removed, empty
// when nothing was.
QString PruneConfigBackups(TSwapSeam& seam, const QString& workingFolder, int keep, const QStringList& current);

}  // namespace norva
