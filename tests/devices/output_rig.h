#pragma once

// A panel with its outputs and nothing else: the serial link (slot 14), a TCP
// mirror (slot 19) that sees every line the link sends, the LED manager (2),
// the relay manager (10) and an I2C bus on the fake backend, whose record of
// register accesses the tests compare.

#include "core/aliase.h"
#include "core/device_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "devices/i2c_bus.h"
#include "devices/led_manager.h"
#include "devices/rele_manager.h"
#include "devices/rs_manager.h"
#include "support/fake_i2c_backend.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace norva::test {

// Texts compared as standard strings, so a failing test prints them readably.
using TTexts = std::vector<std::string>;

inline TTexts ToTexts(const QStringList& list)
{
    TTexts texts;
    for (const QString& s : list)
        texts.push_back(s.toStdString());
    return texts;
}

// Slot 19: keeps every line the serial link mirrors to TCP clients.
class TLineMirror : public TManager, public ITcpMirror {
public:
    explicit TLineMirror(QStringList* lines) : TManager(nullptr, nullptr), lines_(lines) {}
    bool HandleMessage(int, const QString&) override { return false; }
    void SendToAllClients(const QString& text) override { *lines_ << text; }

private:
    QStringList* lines_;
};

struct TRigOptions {
    std::uint8_t board = 1;  // 1: expanders on the bus, the link on ttyS2 (absent)
    std::uint8_t usbSerialMode = 0;
    // What "/dev/ttyUSB0" is under the root: absent, the null device (takes every
    // line), a directory (takes none) or a pipe whose bytes the test reads.
    enum class Port { Absent, Null, Unwritable, Fifo } port = Port::Absent;
    const IClock* ledClock = nullptr;  // the steady clock when null
};

class TOutputRig : public IManagerFactory {
public:
    explicit TOutputRig(TRigOptions options = {})
    {
        // Without "/norva" the link's reader never opens the port, so every byte
        // the panel writes stays there for the test.
        QDir(root.Under("/norva")).removeRecursively();
        QDir().mkpath(root.Under("/dev"));
        const QString port = root.Under("/dev/ttyUSB0");
        if (options.port == TRigOptions::Port::Null)
            QFile::link(QStringLiteral("/dev/null"), port);
        else if (options.port == TRigOptions::Port::Unwritable)
            QDir().mkpath(port);
        else if (options.port == TRigOptions::Port::Fifo && ::mkfifo(QFile::encodeName(port).constData(), 0600) == 0)
            wire_ = ::open(QFile::encodeName(port).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ledClock_ = options.ledClock;
        global.BoardType = options.board;
        global.UsbSerialMode = options.usbSerialMode;
        global.EventContext = std::make_unique<TAliase>();
        auto backend = std::make_unique<TFakeI2cBackend>();
        bus = backend.get();
        global.I2cBus = std::make_shared<TI2cBus>(global, std::move(backend));
        if (!global.I2cBus->DevicePath().isEmpty())
            bus->AddDevice(global.I2cBus->DevicePath());
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(*this, &global.LogSink);
        registry = global.ManagerDispatcher.get();
        startCommands = runner.calls;
    }

    ~TOutputRig() override
    {
        global.ManagerDispatcher.reset();
        if (wire_ >= 0)
            ::close(wire_);
    }

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& reg) override
    {
        switch (slot) {
        case TSlot::Rs:
            return std::make_unique<TRsManager>(global);
        case TSlot::Tcp:
            return std::make_unique<TLineMirror>(&lines);
        case TSlot::Led: {
            auto made =
                std::make_unique<TLedManager>(global, reg, ledClock_ ? *ledClock_ : TSteadyClock::Instance());
            led = made.get();
            return made;
        }
        case TSlot::Rele: {
            auto made = std::make_unique<TReleManager>(global, reg);
            rele = made.get();
            return made;
        }
        default:
            return nullptr;
        }
    }

    // Forgets what start-up did, so a test sees only its own accesses and lines.
    void Clear()
    {
        bus->ClearAccesses();
        lines.clear();
    }

    // "R 20:09=00" for a read that answered 00, "W 20:09=01"; " failed" after a failed one.
    TTexts Accesses() const
    {
        TTexts texts;
        for (const TI2cAccess& a : bus->Accesses()) {
            texts.push_back(QStringLiteral("%1 %2:%3=%4%5")
                                .arg(a.write ? QStringLiteral("W") : QStringLiteral("R"), Hex(a.address),
                                     Hex(a.reg), Hex(a.value), a.ok ? QString() : QStringLiteral(" failed"))
                                .toStdString());
        }
        return texts;
    }
    TTexts Lines() const { return ToTexts(lines); }

    QStringList Log()
    {
        QCoreApplication::processEvents();
        return global.LogSink.EarlyLog();
    }
    bool Logged(const QString& part)
    {
        const QStringList all = Log();
        return std::any_of(all.begin(), all.end(), [&](const QString& l) { return l.contains(part); });
    }

    // What reached the port since the last look (the pipe port only), once the
    // link's writer has written every line it took.
    QByteArray Wire()
    {
        if (auto* rs = registry->Get<TRsManager>(TSlot::Rs))
            norva::test::WaitUntil([&] { return rs->WaitingLines() == 0; });
        QByteArray bytes;
        char buffer[512];
        ssize_t n;
        while (wire_ >= 0 && (n = ::read(wire_, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        return bytes;
    }

    // Lines as the mirror sees them: the link appends CR to each.
    static TTexts Sent(TTexts texts)
    {
        for (std::string& t : texts)
            t += '\r';
        return texts;
    }

    static QString Hex(int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); }

    TTempRoot root;
    TRecordingRunner runner;
    QStringList lines;
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    TFakeI2cBackend* bus = nullptr;
    TManagerDispatcher* registry = nullptr;
    TLedManager* led = nullptr;
    TReleManager* rele = nullptr;
    QList<QStringList> startCommands;

private:
    int wire_ = -1;
    const IClock* ledClock_ = nullptr;
};

}  // namespace norva::test
