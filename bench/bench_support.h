#pragma once

// What the benchmarks that run the panel in their own process set up alike.

#include "core/command_runner.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <QtGlobal>

namespace norva::bench {

// Answers "uname -r" as a PC does, without running anything.
class TQuietRunner : public ICommandRunner {
public:
    TCommandResult Run(const QStringList&, int) override
    {
        TCommandResult r;
        r.started = true;
        r.exitCode = 0;
        r.output = QStringLiteral("bench-amd64\n");
        return r;
    }
};

// Puts a writable copy of `demoDb` where a panel rooted at `dir` reads its
// configuration; returns that copy's path.
inline QString CopyDemoDb(const QTemporaryDir& dir, const QString& demoDb)
{
    QDir().mkpath(dir.filePath(QStringLiteral("app/workingConf")));
    const QString db = dir.filePath(QStringLiteral("app/workingConf/data.vantor"));
    QFile::copy(demoDb, db);
    QFile(db).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return db;
}

// A panel rooted at `dir` whose commands `runner` answers.
inline TGlobalOptions PanelOptions(const QTemporaryDir& dir, ICommandRunner& runner)
{
    TGlobalOptions options;
    options.root = dir.path();
    options.appDir = dir.filePath(QStringLiteral("app"));
    options.runner = &runner;
    return options;
}

// The SQL file at `path` without its comment lines.
inline QString ReadSqlScript(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("cannot read %s", qUtf8Printable(path));
    QStringList kept;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (!line.trimmed().startsWith(QStringLiteral("--")))
            kept << line;
    }
    return kept.join(u'\n');
}

// Runs each ';'-separated statement of `sql` on `db`; a statement that fails
// ends the run, as the figures would be of another installation.
inline void ExecSqlScript(const QString& db, const QString& sql)
{
    TfastWithCacheDB edit(db);
    for (const QString& statement : sql.split(u';', Qt::SkipEmptyParts)) {
        if (!statement.trimmed().isEmpty() && !edit.ExecSQL(statement))
            qFatal("big installation: %s", qUtf8Printable(edit.LastError()));
    }
}

// Widgets draw on Qt's offscreen platform unless the caller named another.
inline void DefaultToOffscreen()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// The benchmark main, inside the Qt application `App` that the measured code
// needs for its events.
template <class App>
int RunBenchmarks(int argc, char** argv)
{
    App app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

}  // namespace norva::bench
