#pragma once

#include <QString>
#include <QStringList>

namespace norva {

struct TAppOptions {
    QString root = QStringLiteral("/");
    QString appDir;  // empty: the executable's own directory
    bool help = false;
    QString error;   // set when the command line is wrong
};

// Reads the panel's own options; Qt has already taken its own (-platform, ...).
// NORVA_ROOT gives the root when --root is absent.
TAppOptions ParseAppOptions(const QStringList& arguments, const QString& rootFromEnvironment);

QString AppUsage();

}  // namespace norva
