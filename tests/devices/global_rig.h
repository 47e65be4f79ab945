#pragma once

#include "core/global.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <QCoreApplication>
#include <QStringList>

namespace norva::test {

// The panel's shared state on a scratch root, every command recorded instead
// of run: what a test of one worker thread stands it on.
struct TGlobalRig {
    // The early log lines that hold `part`, once the queued log calls have run.
    QStringList Log(const QString& part)
    {
        QCoreApplication::processEvents();
        return global.LogSink.EarlyLog().filter(part);
    }

    TTempRoot root;
    TRecordingRunner runner;
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
};

}  // namespace norva::test
