#pragma once

// A tshark capture of one TCP port on loopback, for the tests that check an
// outside dissector reads the program's conversation cleanly.

#include "support/wait.h"

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>

namespace norva::test {

class TLoopbackCapture {
public:
    // `protocol` is the dissector tshark is told the port speaks.
    TLoopbackCapture(int port, const QString& protocol, int boundMs)
        : port_(QString::number(port)),
          file_(dir_.filePath(protocol + QStringLiteral(".pcapng"))),
          decode_{QStringLiteral("-d"), QStringLiteral("tcp.port==%1,%2").arg(port_, protocol)},
          boundMs_(boundMs)
    {
    }

    static bool TsharkInstalled() { return !QStandardPaths::findExecutable(QStringLiteral("tshark")).isEmpty(); }

    // Answers whether tshark got to capturing; Said() holds what it told otherwise.
    bool Start()
    {
        capture_.setProcessChannelMode(QProcess::MergedChannels);
        capture_.start(QStringLiteral("tshark"), {"-i", "lo", "-f", "tcp port " + port_, "-w", file_});
        // The capture's output arrives through this thread's events.
        const bool capturing = WaitUntil(
            [&] {
                said_ += QString::fromUtf8(capture_.readAll());
                return said_.contains(QStringLiteral("Capturing on")) || capture_.state() == QProcess::NotRunning;
            },
            std::chrono::milliseconds(boundMs_));
        if (capturing && capture_.state() != QProcess::NotRunning)
            return true;
        capture_.kill();
        capture_.waitForFinished(1000);
        return false;
    }
    QString Said() const { return said_.trimmed(); }

    // The captured packets that `filter` shows, one summary line each.
    QStringList Packets(const QString& filter) const
    {
        QProcess reader;
        reader.start(QStringLiteral("tshark"), QStringList{"-r", file_} + decode_ + QStringList{"-Y", filter});
        reader.waitForFinished(boundMs_);
        return QString::fromUtf8(reader.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    }

    void Stop()
    {
        capture_.terminate();
        capture_.waitForFinished(boundMs_);
    }

private:
    QTemporaryDir dir_;
    const QString port_;
    const QString file_;
    const QStringList decode_;
    const int boundMs_;
    QProcess capture_;
    QString said_;
};

}  // namespace norva::test
