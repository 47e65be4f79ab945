#pragma once

// A program run on the demo installation whose main screen the test grabs.

#include "demo_run.h"

#include <QDir>
#include <QFile>
#include <QImage>

#include <csignal>

#include <unistd.h>

namespace norva::test {

// The screen is worth grabbing once the system test has built its pages and lifted the overlay.
inline const QString kScreenLoadedLine = QStringLiteral("Экран загрузки скрыт");

class TDemoScreenRunTest : public TDemoRunTest {
protected:
    QString GrabPath() const { return root_.Root() + QStringLiteral("/screen.png"); }
    QStringList GrabArguments() const { return {QStringLiteral("--screen-grab=") + GrabPath()}; }
    // The main screen as the program grabs it on SIGUSR1, kept under `name`.
    QImage GrabScreen(const QString& name, int boundMs)
    {
        ++grabs_;
        const QString done = QStringLiteral("Снимок экрана %1 записан: %2").arg(grabs_).arg(GrabPath());
        if (::kill(pid_t(run_.ProcessId()), SIGUSR1) != 0 || !run_.WaitForLine(done, boundMs))
            return {};
        const QString kept = QStringLiteral(NORVA_BINARY_DIR "/screens/") + name + QStringLiteral(".png");
        QDir().mkpath(QStringLiteral(NORVA_BINARY_DIR "/screens"));
        QFile::remove(kept);
        QFile::copy(GrabPath(), kept);
        return QImage(GrabPath());
    }

    int grabs_ = 0;
};

}  // namespace norva::test
