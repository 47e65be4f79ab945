#pragma once

#include "core/episode.h"
#include "core/manager.h"
#include "core/manager_code.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace norva {

class ICardReceiver;
class TGlobal;
class TRsReadThread;
class TRsWriteThread;
class TManagerDispatcher;
class TNEWCanManager;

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

// True for the speeds stty may set on the port: the ones the panel uses and the
// standard ones from 1200 to 115200. "0" would hang up a real port.
bool SupportedSpeed(const QString& speed);

// True when the port expanders are reached over the co-processor link (its port
// is the USB adapter's): register writes travel as "is" lines, reads are impossible.
bool ExpandersBehindCoprocessor(const TManagerDispatcher* registry);

// What the writer did with a line handed to it now.
enum class TRsPut {
    Taken,
    Full,    // the port takes bytes slower than they come: try again shortly
    NoPort,  // no port, or one that may not be written
};

// The serial link's codes.
enum class TRsCode {
    SendLine = 1,
    SpeedReply = 2,
    SetSpeed = 3,
    ResetCoprocessor = 4,
    RawWrite = 5,
};

// The serial link to the I/O co-processor, slot 14 ("Rs_manager"). Lines leave
// through an outgoing buffer that the writer thread drains, so a port that
// takes nothing never holds up the GUI thread; the reader thread brings
// incoming lines to the GUI thread, where DispatchLine routes them.
//
// Threads: everything here runs on the GUI thread; the reader and the writer
// are reached only through their own small interfaces.
class TRsManager : public TManager {
public:
    explicit TRsManager(TGlobal& global, std::chrono::milliseconds retryPeriod = std::chrono::seconds(1));
    ~TRsManager() override;

    bool HandleMessage(int code, const QString& text) override;
    void Shutdown() override;

    // Every line to the co-processor goes through the CAN frame manager's
    // send queue and its policy (slot 9); without it the line is written now.
    // True when taken; false when a remote request has no room for it, or
    // there is no queue and WriteNow did not take it.
    bool SendLine(const QString& text);
    // The text without a line end, the same way; true when taken.
    bool RawWrite(const QString& text);
    // The send queue's side: mirrors a line (not a raw text) + CR to the TCP
    // clients and puts it into the outgoing buffer, where it leaves in order
    // once the port takes bytes.
    TRsPut WriteNow(const QString& text, bool raw);

    // Received line (GUI thread): drops the echo of the last sent line, then
    // routes the line by its first letter.
    void DispatchLine(const QString& line);

    const QString& LastSent() const { return lastSent_; }
    // Non-zero: card codes go to the password dialog; 0: to the card-binding window.
    void SetCardTarget(std::uint8_t target) { cardTarget_ = target; }
    std::uint8_t CardTarget() const { return cardTarget_; }
    // The windows that take the card codes, once they exist: the password dialog
    // and the card-binding window. Null: the code is dropped.
    void SetCardReceivers(ICardReceiver* password, ICardReceiver* binding)
    {
        passwordCard_ = password;
        bindingCard_ = binding;
    }
    ICardReceiver* PasswordCardReceiver() const { return passwordCard_; }
    ICardReceiver* BindingCardReceiver() const { return bindingCard_; }

    // The co-processor's answer to a speed change ("m" line).
    void SpeedReply(const QString& line);
    // "mBAUD=<speed>": sets the local port speed.
    void SetSpeed(const QString& text);
    // Sets the port speed with stty; only a supported speed is used.
    void SetBaud(const QString& speed);
    // Pulls the co-processor's reset pin low for a second, then sets the speed.
    void ResetCoprocessor();

    // Lines in the outgoing buffer that the port has not taken yet.
    int WaitingLines() const;
    // The port has taken nothing for a while and lines wait: a sender that can
    // keep its lines (the CAN queue, the SMS dialogue) keeps them for now.
    bool PortStalled() const;

    const QString& RsPortName() const { return portName_; }
    const QString& RsPortSpeed() const { return portSpeed_; }
    // "/dev/" + RsPortName mapped to this machine.
    QString DevicePath() const;
    TRsReadThread* ReadThread() const { return reader_.get(); }

private:
    enum class TPortState { Missing, Unwritable, Usable };
    TPortState PortState();
    TRsPut Put(const QByteArray& bytes);
    TNEWCanManager* SendQueue() const;
    void Route(const QString& line);
    void RunCommand(const QStringList& argv);

    TGlobal& global_;
    const std::chrono::milliseconds retryPeriod_;
    std::optional<std::chrono::steady_clock::time_point> portCheckedAt_;
    TPortState portState_ = TPortState::Missing;
    QString portName_;
    QString portSpeed_;
    QString lastSent_;
    // The last line sent that ends with its own CR: only such a line can come
    // back as an echo, and the lines written after it from the one queue (an
    // LED's, a modem's) do not make the panel forget it.
    QString lastEchoable_;
    std::uint8_t cardTarget_ = 1;
    ICardReceiver* passwordCard_ = nullptr;
    ICardReceiver* bindingCard_ = nullptr;
    TEpisode unwritable_;  // the port is there but may not be written
    std::unique_ptr<TRsWriteThread> writer_;
    std::unique_ptr<TRsReadThread> reader_;
};

}  // namespace norva
