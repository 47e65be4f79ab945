#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

class QSocketNotifier;

namespace norva {

// One UDP port the panel listens on, read straight from its descriptor. The
// read notifier stays armed for as long as the socket is open: a pass reads
// at most a batch, and whatever is left makes the notifier fire again on the
// next turn of the message loop, whatever the handler did meanwhile. Runs on
// the thread that made it (the GUI thread).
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

    void SetBatch(int batch) { batch_ = batch; }
    // Reads up to the batch, within one work budget's time, now; the number of datagrams read.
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
    int batch_ = 256;
    QString error_;
    QByteArray buffer_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace norva
