/*
 * Builds a throwaway directory tree, fills it with files and describes it to a panel runtime. The
 * file writers create missing parent directories themselves and throw when a file cannot be
 * opened, so a broken setup stops the test at once. Options() passes the runner on as a plain
 * pointer, which the caller keeps alive.
 */
#include "support/temp_root.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace norva::test {

TTempRoot::TTempRoot()
{
    if (!dir_.isValid())
        throw std::runtime_error("cannot create a temporary directory");
    QDir(dir_.path()).mkpath(QStringLiteral("app"));
    QDir(dir_.path()).mkpath(QStringLiteral("norva"));
}

void TTempRoot::WriteFile(const QString& path, const QByteArray& content) const
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write " + path.toStdString());
    f.write(content);
}

TGlobalOptions TTempRoot::Options(ICommandRunner* runner) const
{
    TGlobalOptions options;
    options.root = Root();
    options.appDir = AppDir();
    options.runner = runner;
    return options;
}

void CreateEmptyFile(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot create " + path.toStdString());
}

void TTempRoot::InstallDemoConfig() const
{
    const QString target = AppDir() + QStringLiteral("workingConf/data.vantor");
    QDir().mkpath(QFileInfo(target).absolutePath());
    // QFile::copy() refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(target);
    if (!QFile::copy(QStringLiteral(NORVA_BINARY_DIR "/fixtures/data.vantor"), target))
        throw std::runtime_error("the demo configuration database is missing; build norva_demo_db");
    // The copy takes over the fixture's permissions, which may not allow writing.
    QFile(target).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

}  // namespace norva::test
