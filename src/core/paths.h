#pragma once

#include <QString>

namespace norva {

// Every absolute path of the panel ("/norva/...", "/dev/...", "/sys/...",
// "/etc/hostname") is taken through Map, which puts it under the root
// directory. The root is "/" on the panel and a temporary directory on a PC.
class TPaths {
public:
    explicit TPaths(QString root = QStringLiteral("/"));

    QString Map(const QString& absolutePath) const;
    const QString& Root() const { return root_; }

private:
    QString root_;
};

}  // namespace norva
