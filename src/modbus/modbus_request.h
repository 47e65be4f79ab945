#pragma once

// Modbus TCP requests as bytes: framing by the MBAP header and the answers to
// function codes 3, 6 and 16. Pure functions over buffers; the server's
// threads only read and send.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <utility>

namespace norva {

constexpr int kModBusHeaderLength = 7;   // MBAP: transaction, protocol, length, unit
constexpr int kModBusMaxAduLength = 260;
constexpr int kModBusMaxReadCount = 125;
constexpr int kModBusMaxWriteCount = 123;

enum TModBusException : std::uint8_t {
    kModBusIllegalFunction = 1,
    kModBusIllegalAddress = 2,
    kModBusIllegalValue = 3,
    kModBusServerBusy = 6,
};

// Who sent a request: the client's address, for the log, and its connection,
// so that each connection's requests are taken in turn. A bare address is one
// connection.
struct TModBusClient {
    TModBusClient(QString address, std::uint64_t connection = 0) : address(std::move(address)), connection(connection) {}
    QString address;
    std::uint64_t connection = 0;
};

// The client a connection's writes are charged to in the send queue's share.
QString ModBusShareClient(const QString& address, std::uint64_t connection);

// What a request reaches of the server. Registers are numbered as reported:
// protocol address + 1. Called on a connection thread.
class IModBusRequestHandler {
public:
    virtual ~IModBusRequestHandler() = default;
    virtual void ReadHoldingRegisters(int start, int count, std::uint16_t* values) = 0;
    // The exception code to answer, 0 when the write was taken.
    virtual int WriteRegisters(int start, int count, const std::uint16_t* values, const TModBusClient& client) = 0;
};

// The whole request's length as its MBAP header gives it (the header's
// first 6 bytes), or -1 when no request of that length can be one.
int ModBusFrameLength(const std::uint8_t* header);

// What the front of a connection's received bytes holds.
enum class TModBusTake {
    NeedMore,  // part of a request: wait for the rest
    Request,   // a whole request, taken off the buffer
    Bad,       // no request can start here: the connection is out of step for good
};

// Takes the first whole request off `buffer`. A request is framed by its MBAP
// length; a length shorter than its function needs (3 and 6: 12 bytes in
// all, 16: 13 and its byte count) or beyond 260 bytes is Bad. Longer than the
// function needs is taken whole and answered.
TModBusTake TakeModBusRequest(QByteArray& buffer, QByteArray* request);

// Answers one whole request (`length` as ModBusFrameLength gave it).
QByteArray AnswerModBusRequest(const std::uint8_t* request, int length, IModBusRequestHandler& handler,
                               const TModBusClient& client);

}  // namespace norva
