#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace norva {

// One UDP port the panel listens on, read straight from its descriptor. A
// pass takes everything the socket holds, up to as many datagrams as its
// receive buffer can hold, so the kernel's buffer never fills behind a busy
// handler: the handler only queues, and the handling is budgeted elsewhere.
// The read notifier stays armed for as long as the socket is open, so what a
// pass leaves makes it fire again on the next turn of the message loop. Runs
// on the thread that made it (the GUI thread).
class TUdpListener {
public:
    using THandler = std::function<void(const QHostAddress& source, const QByteArray& datagram)>;
    // Called after every pass with the number of datagrams read and whether the
    // socket was found empty.
    using TPassEnd = std::function<void(int read, bool drained)>;

    TUdpListener(THandler handler, TPassEnd passEnd = {});
    ~TUdpListener();
    TUdpListener(const TUdpListener&) = delete;
    TUdpListener& operator=(const TUdpListener&) = delete;

    // Binds address:port with a receive buffer of `receiveBuffer` bytes (0 keeps
    // the system's). False, with ErrorString(), when the port cannot be bound.
    bool Bind(const QHostAddress& address, std::uint16_t port, int receiveBuffer);
    void Close();
    bool Bound() const { return fd_ >= 0; }
    std::uint16_t Port() const { return port_; }
    // The buffer the kernel granted, in the bytes asked for (the kernel keeps
    // twice as much for its own book-keeping).
    int ReceiveBuffer() const;
    QString ErrorString() const { return error_; }

    // The most a pass reads; 0: as many as the receive buffer can hold.
    void SetBatch(int batch) { batch_ = batch; }
    // Reads what the socket holds now, up to the batch; the number of datagrams read.
    int ReadPass();
    // Datagrams the kernel dropped on this socket since it was made (a full
    // receive queue): they never reach the panel, so only this counter tells.
    std::uint64_t KernelDrops() const;
    // Holds reading off, as a GUI thread busy elsewhere would: for tests and benchmarks.
    void SetReading(bool on);

private:
    THandler handler_;
    TPassEnd passEnd_;
    int fd_ = -1;
    std::uint16_t port_ = 0;
    int batch_ = 0;
    int bufferHolds_ = 0;  // datagrams the granted receive buffer can hold at most
    QString error_;
    QByteArray buffer_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace norva
