// Writes a configuration archive for tests and the fuzz corpus:
//   make_config_archive OUT STORED_PATH NAME SOURCE [STORED_PATH NAME SOURCE ...]
// Each SOURCE file becomes one entry with that stored path and name.

#include "core/config_archive.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 1 || (args.size() - 1) % 3 != 0) {
        std::fprintf(stderr, "usage: make_config_archive OUT [STORED_PATH NAME SOURCE]...\n");
        return 2;
    }
    QList<norva::TConfigArchiveItem> items;
    for (qsizetype i = 1; i < args.size(); i += 3) {
        QFile source(args[i + 2]);
        if (!source.open(QIODevice::ReadOnly)) {
            std::fprintf(stderr, "cannot read %s\n", qPrintable(args[i + 2]));
            return 1;
        }
        items.append({args[i], args[i + 1], source.readAll()});
    }
    QSaveFile out(args[0]);
    const QByteArray archive = norva::TConfigArchive::Write(items);
    if (!out.open(QIODevice::WriteOnly) || out.write(archive) != archive.size() || !out.commit()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[0]));
        return 1;
    }
    return 0;
}
