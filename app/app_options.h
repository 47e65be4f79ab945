#pragma once

#include <QString>
#include <QStringList>

namespace norva {

struct TAppOptions {
    QString root = QStringLiteral("/");
    QString appDir;  // empty: the executable's own directory
    bool help = false;
    QString error;        // set when an option of the panel lacks its value
    QStringList ignored;  // arguments the panel does not know: logged, not fatal
};

// Reads the panel's own options; Qt has already taken its own (-platform, ...).
// NORVA_ROOT gives the root when --root is absent. A fire panel must not stay
// down for a stray argument, so unknown ones are only reported.
TAppOptions ParseAppOptions(const QStringList& arguments, const QString& rootFromEnvironment);

QString AppUsage();

}  // namespace norva
