#pragma once

// The norva program on the demo installation, as the benchmarks that time it
// from outside start and stop it. Their targets name the program and the demo
// files (NORVA_EXECUTABLE, NORVA_DEMO_INI, NORVA_DEMO_DB).

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace norva::bench {

// A root with the demo settings file and a program directory with the demo
// database under `dir`.
inline bool PrepareDemo(const QTemporaryDir& dir)
{
    const QString root = dir.filePath(QStringLiteral("root"));
    const QString app = dir.filePath(QStringLiteral("app"));
    return QDir().mkpath(root + QStringLiteral("/norva")) && QDir().mkpath(root + QStringLiteral("/dev")) &&
           QDir().mkpath(app + QStringLiteral("/workingConf")) &&
           QFile::copy(QStringLiteral(NORVA_DEMO_INI), root + QStringLiteral("/norva/norva.ini")) &&
           QFile::setPermissions(root + QStringLiteral("/norva/norva.ini"), QFile::ReadOwner | QFile::WriteOwner) &&
           QFile::copy(QStringLiteral(NORVA_DEMO_DB), app + QStringLiteral("/workingConf/data.vantor"));
}

// Starts the program on the demo under `dir`, on Qt's offscreen platform; its
// log is read from standard error.
inline void StartDemo(QProcess& norva, const QTemporaryDir& dir)
{
    norva.setReadChannel(QProcess::StandardError);
    norva.setStandardOutputFile(QProcess::nullDevice());
    norva.start(QStringLiteral(NORVA_EXECUTABLE),
                {QStringLiteral("--root"), dir.filePath(QStringLiteral("root")), QStringLiteral("--app-dir"),
                 dir.filePath(QStringLiteral("app")), QStringLiteral("-platform"), QStringLiteral("offscreen")});
}

inline void StopDemo(QProcess& norva, int boundMs)
{
    norva.terminate();
    if (!norva.waitForFinished(boundMs)) {
        norva.kill();
        norva.waitForFinished();
    }
}

}  // namespace norva::bench
