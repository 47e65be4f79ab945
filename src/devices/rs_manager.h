#pragma once

#include "core/manager.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <memory>

namespace norva {

class TGlobal;
class TRsReadThread;
class TManagerDispatcher;

struct TRsPort {
    QString name;   // under "/dev/"
    QString speed;
};

// The co-processor's port on a board kind. Board 4 takes the USB serial adapter
// when it is present.
TRsPort RsPortForBoard(std::uint8_t boardType, bool usbSerialPresent);

// The value of "BAUD" in a comma- or blank-separated name=value list; empty
// when the list has none.
QString SpeedValue(QStringView text);

// True when the port expanders are reached over the co-processor link (its port
// is the USB adapter's): register writes travel as "is" lines, reads are impossible.
bool ExpandersBehindCoprocessor(const TManagerDispatcher* registry);

// The serial link to the I/O co-processor, slot 14 ("Rs_manager"). Lines leave
// as text + CR, each through a fresh open of the port; its reader thread brings
// incoming lines to the GUI thread.
class TRsManager : public TManager {
public:

    explicit TRsManager(TGlobal& global, std::chrono::milliseconds retryPeriod = std::chrono::seconds(1));
    ~TRsManager() override;

    // 1 send a line, 2 speed reply, 3 set speed, 4 reset the co-processor, 5 raw write.
    bool HandleMessage(int code, const QString& text) override;
    void Shutdown() override;

    // Mirrors text + CR to the TCP clients, then writes it to the port. False
    // only when the port is there and the line could not be written.
    bool SendLine(const QString& text);
    // Writes the text without a line end; true when it was written.
    bool RawWrite(const QString& text);
    void SetCardTarget(std::uint8_t target);

    // The co-processor's answer to a speed change ("m" line).
    void SpeedReply(const QString& line);
    // "mBAUD=<speed>": sets the local port speed.
    void SetSpeed(const QString& text);
    // Pulls the co-processor's reset pin low for a second, then sets the speed.
    void ResetCoprocessor();

    const QString& RsPortName() const { return portName_; }
    const QString& RsPortSpeed() const { return portSpeed_; }
    // "/dev/" + RsPortName mapped to this machine.
    QString DevicePath() const;
    TRsReadThread* ReadThread() const { return reader_.get(); }

private:
    bool WritePort(const QByteArray& bytes);
    void WriteFailed(const QString& line);

    TGlobal& global_;
    bool writeFailing_ = false;  // a write failure was logged and none has succeeded since
    bool lineBroken_ = false;    // the last write may have left part of a line behind
    QString portName_;
    QString portSpeed_;
    std::unique_ptr<TRsReadThread> reader_;
};

}  // namespace norva
