#pragma once

// The demo's fire, fault, return to normal and second fire as co-processor
// lines (each makes one archive row), and the CPU each thread of a process
// used, for benchmarks that report CPU per line by thread.

#include "core/can_line.h"

#include <QDir>
#include <QFile>
#include <QStringList>

#include <initializer_list>
#include <map>
#include <string>

namespace norva::bench {

inline QString DemoLine(int code, int address, int channel, std::initializer_list<int> bytes)
{
    QByteArray data;
    for (int b : bytes)
        data.append(char(b));
    return FormatCanLine(u'e', PackCanId(quint8(code), quint8(address), 1, quint8(channel)), data);
}

inline const QStringList kDemoLines = {
    DemoLine(4, 1, 0, {0, 1, 2, 1}),
    DemoLine(5, 1, 1, {0, 1, 1, 1}),
    DemoLine(7, 1, 1, {0, 1, 1, 0}),
    DemoLine(4, 3, 1, {0, 2, 2, 1}),
};

// CPU time of each thread of a process by name, in nanoseconds; `pid` "self" for this one.
inline std::map<std::string, double> ThreadCpuNs(const QString& pid = QStringLiteral("self"))
{
    std::map<std::string, double> byName;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        QFile sched(tasks.filePath(tid + QStringLiteral("/schedstat")));
        if (!comm.open(QIODevice::ReadOnly) || !sched.open(QIODevice::ReadOnly))
            continue;
        const std::string name = QString::fromUtf8(comm.readAll()).trimmed().replace(u' ', u'_').toStdString();
        byName[name] += QString::fromLatin1(sched.readAll()).section(u' ', 0, 0).toDouble();
    }
    return byName;
}

}  // namespace norva::bench
