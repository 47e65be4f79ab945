#pragma once

#include "core/global.h"

#include <QString>
#include <QTemporaryDir>

namespace norva::test {

// A temporary panel root and program directory for one test.
class TTempRoot {
public:
    TTempRoot();

    QString Root() const { return dir_.path(); }
    QString AppDir() const { return dir_.path() + QStringLiteral("/app/"); }
    // Path of an absolute panel path under the root ("/norva/norva.ini" ...).
    QString Under(const QString& absolutePath) const { return Root() + absolutePath; }

    void WriteFile(const QString& path, const QByteArray& content) const;
    // Options of a panel runtime on this root, running commands through `runner`.
    TGlobalOptions Options(ICommandRunner* runner) const;
    // Copies the demo configuration database to AppDir()/workingConf/data.vantor.
    void InstallDemoConfig() const;

private:
    QTemporaryDir dir_;
};

// An empty file where a database is to be created: the database object
// refuses to create one itself.
void CreateEmptyFile(const QString& path);

}  // namespace norva::test
