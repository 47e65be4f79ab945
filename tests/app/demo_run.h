#pragma once

// The real norva program on the demo installation, with the test playing the
// co-processor at its serial port: what the program-run tests share.

#include "coproc_pty.h"
#include "norva_run.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

namespace norva::test {

// The loop manager's line once the demo's loops are loaded: from then on the
// rules find the devices' types.
inline const QString kDemoLoadedLine =
    QStringLiteral("Конфигурация загружена: шлейфов 2, устройств 7, подканалов 11, зон 2, устройств пожаротушения 1");

// The demo script's first fire line: ИП-1's smoke channel.
inline QString DemoFireLine()
{
    QFile file(QStringLiteral(NORVA_FIXTURES_DIR "/coproc_demo.txt"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return {};
    for (const QString& raw : QString::fromUtf8(file.readAll()).split(u'\n')) {
        if (raw.trimmed().startsWith(u'e'))
            return raw.trimmed();
    }
    return {};
}

// The demo database and ini under the root, with the /dev the port is linked in.
inline ::testing::AssertionResult InstallDemo(const TTempRoot& root)
{
    if (!QDir().mkpath(root.Under(QStringLiteral("/dev"))))
        return ::testing::AssertionFailure() << "no /dev under the root";
    root.InstallDemoConfig();
    const QString ini = root.Under(QStringLiteral("/norva/norva.ini"));
    QFile::remove(ini);
    if (!QFile::copy(QStringLiteral(NORVA_FIXTURES_DIR "/demo_norva.ini"), ini))
        return ::testing::AssertionFailure() << "demo_norva.ini not copied";
    // A copy of a read-only source stays read-only; the panel reads its id only from a writable file.
    if (!QFile::setPermissions(ini, QFile::ReadOwner | QFile::WriteOwner))
        return ::testing::AssertionFailure() << "norva.ini not made writable";
    return ::testing::AssertionSuccess();
}

// One run of the program on the demo installation; what it writes on the port
// gathers in fromPanel_ at every look at its log.
class TDemoRunTest : public ::testing::Test {
protected:
    // The panel listens on fixed ports, so the lock comes first.
    void InstallDemoRoot()
    {
        ASSERT_TRUE(run_.TakeRunLock()) << "another end-to-end run holds the lock";
        ASSERT_TRUE(InstallDemo(root_));
        ASSERT_TRUE(pty_.Open());
        ASSERT_TRUE(QFile::link(pty_.SlaveName(), root_.Under(QStringLiteral("/dev/ttyUSB0"))));
        run_.AlsoCollect([this] { fromPanel_ += pty_.ReadAvailable(); });
    }
    // Starts the program and waits until its log shows `readyLine`.
    void StartProgram(int boundMs, const QStringList& arguments = {}, const QString& readyLine = kDemoLoadedLine)
    {
        ASSERT_TRUE(run_.Start(root_.Root(), root_.AppDir(), arguments)) << run_.Log().toStdString();
        ASSERT_TRUE(run_.WaitForLine(readyLine, boundMs)) << run_.Log().toStdString();
    }

    void SendToPanel(const QString& line) { ASSERT_TRUE(pty_.Write(line.toUtf8() + '\r')); }

    TTempRoot root_;
    TPty pty_;
    QByteArray fromPanel_;
    TNorvaRun run_;  // last: the program goes before the port and the root
};

}  // namespace norva::test
