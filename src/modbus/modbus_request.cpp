/*
 * Cuts Modbus TCP requests out of a connection's byte stream and builds the bytes of their
 * answers. TakeModBusRequest checks the length in the header against what the function code needs
 * and removes one whole request from the buffer; AnswerModBusRequest then relies on that length,
 * checks counts and addresses and calls the handler. Register numbers go up by one on the way to
 * the handler, while answers keep the protocol's own address. No state is kept between calls:
 * leftover bytes stay in the caller's buffer.
 */
#include "modbus/modbus_request.h"

#include "modbus/modbus_write.h"

#include <array>

namespace norva {
namespace {

constexpr std::uint8_t kReadHoldingRegisters = 3;
constexpr std::uint8_t kWriteSingleRegister = 6;
constexpr std::uint8_t kWriteMultipleRegisters = 16;
// The highest register a request may reach, as reported (address + 1).
constexpr int kHighestRegister = 65535;

// High byte first: bytes 0x01 and 0x2C give 300. Both bytes must be there, as no length is
// checked.
int BigEndianWord(const std::uint8_t* p) { return (p[0] << 8) | p[1]; }

// Appends the low 16 bits, high byte first, the reverse of BigEndianWord.
void PutWord(QByteArray& out, int value)
{
    out.append(static_cast<char>((value >> 8) & 0xFF));
    out.append(static_cast<char>(value & 0xFF));
}

// The MBAP header of an answer with a PDU of `pduLength` bytes.
QByteArray Header(const std::uint8_t* request, int pduLength)
{
    QByteArray out;
    out.reserve(kModBusHeaderLength + pduLength);
    out.append(reinterpret_cast<const char*>(request), 4);  // transaction and protocol ids
    // The length field counts the unit id as well as the PDU, hence the 1 added: a 5-byte PDU
    // gives 6.
    PutWord(out, pduLength + 1);
    out.append(static_cast<char>(request[6]));
    return out;
}

// An exception's PDU is two bytes: the function code with its top bit set, so 3 becomes 0x83, and
// the reason.
QByteArray Exception(const std::uint8_t* request, std::uint8_t function, std::uint8_t code)
{
    QByteArray out = Header(request, 2);
    out.append(static_cast<char>(function | 0x80));
    out.append(static_cast<char>(code));
    return out;
}

// The address counts from 0, so address + count is the last register as reported: 65534 with a
// count of 1 reaches 65535 and passes, 65535 does not.
bool InRange(int address, int count) { return address + count <= kHighestRegister; }

}  // namespace

int ModBusFrameLength(const std::uint8_t* header)
{
    // The length field counts the bytes after itself, and 6 bytes stand up to its end: a field of
    // 6 means 12 bytes in all. Fields of 2 to 254 pass, giving 8 to 260 bytes.
    const int length = kModBusHeaderLength - 1 + BigEndianWord(header + 4);
    // The unit id and a function code at least.
    if (length < kModBusHeaderLength + 1 || length > kModBusMaxAduLength)
        return -1;
    return length;
}

TModBusTake TakeModBusRequest(QByteArray& buffer, QByteArray* request)
{
    // Eight bytes are the least that hold the function code, which is read at index 7 below.
    if (buffer.size() < kModBusHeaderLength + 1)
        return TModBusTake::NeedMore;
    const auto* p = reinterpret_cast<const std::uint8_t*>(buffer.constData());
    const int length = ModBusFrameLength(p);
    if (length < 0)
        return TModBusTake::Bad;
    int needed = kModBusHeaderLength + 1;
    // An unknown function needs no more than its code, so it is taken whole and gets an exception
    // as its answer instead of being Bad.
    switch (p[kModBusHeaderLength]) {
    case kReadHoldingRegisters:
    case kWriteSingleRegister:
        needed = kModBusHeaderLength + 5;
        break;
    case kWriteMultipleRegisters:
        needed = kModBusHeaderLength + 6;  // up to the byte count
        // The byte count is the 13th byte; it may be read only once it has arrived. A header
        // length too short to hold it skips both steps and is found Bad below.
        if (length >= needed && buffer.size() < needed)
            return TModBusTake::NeedMore;
        // Adds the data bytes: two registers announce 4, so 13 becomes 17.
        if (length >= needed)
            needed += p[needed - 1];
        break;
    default:
        break;
    }
    // Tested before waiting for the rest, so a request that is too short by its own header is Bad
    // at once.
    if (length < needed)
        return TModBusTake::Bad;
    if (buffer.size() < length)
        return TModBusTake::NeedMore;
    *request = buffer.left(length);
    // Bytes after the request stay at the front of the buffer, so requests sent back to back come
    // out one call at a time.
    buffer.remove(0, length);
    return TModBusTake::Request;
}

QByteArray AnswerModBusRequest(const std::uint8_t* request, int length, IModBusRequestHandler& handler,
                               const TModBusClient& client)
{
    const std::uint8_t function = request[kModBusHeaderLength];
    const std::uint8_t* pdu = request + kModBusHeaderLength + 1;
    // The bytes after the function code: 4 for a 12-byte read. The subtraction needs a length of
    // at least 8, which ModBusFrameLength ensures.
    const int pduData = length - kModBusHeaderLength - 1;

    switch (function) {
    case kReadHoldingRegisters: {
        if (pduData < 4)
            return Exception(request, function, kModBusIllegalValue);
        const int address = BigEndianWord(pdu);
        const int count = BigEndianWord(pdu + 2);
        // The upper bound also keeps the count within `values` and the answer's byte count in one
        // byte: 125 registers make 250.
        if (count < 1 || count > kModBusMaxReadCount)
            return Exception(request, function, kModBusIllegalValue);
        if (!InRange(address, count))
            return Exception(request, function, kModBusIllegalAddress);
        std::array<std::uint16_t, kModBusMaxReadCount> values{};
        handler.ReadHoldingRegisters(address + 1, count, values.data());
        // The PDU is the function code, the byte count and two bytes a register: 3 registers make
        // 8.
        QByteArray out = Header(request, 2 + 2 * count);
        out.append(static_cast<char>(function));
        out.append(static_cast<char>(2 * count));
        for (int i = 0; i < count; ++i)
            PutWord(out, values[i]);
        return out;
    }
    case kWriteSingleRegister: {
        if (pduData < 4)
            return Exception(request, function, kModBusIllegalValue);
        const int address = BigEndianWord(pdu);
        if (!InRange(address, 1))
            return Exception(request, function, kModBusIllegalAddress);
        const std::uint16_t value = static_cast<std::uint16_t>(BigEndianWord(pdu + 2));
        // A nonzero code from the handler becomes the exception; the echo below is sent only when
        // the write was taken.
        if (const int code = handler.WriteRegisters(address + 1, 1, &value, client))
            return Exception(request, function, static_cast<std::uint8_t>(code));
        QByteArray out = Header(request, 5);
        // Echoes the function code, address and value, 5 bytes; extra bytes the request carried
        // are not sent back.
        out.append(reinterpret_cast<const char*>(request + kModBusHeaderLength), 5);
        return out;
    }
    case kWriteMultipleRegisters: {
        if (pduData < 5)
            return Exception(request, function, kModBusIllegalValue);
        const int address = BigEndianWord(pdu);
        const int count = BigEndianWord(pdu + 2);
        const int bytes = pdu[4];
        // The byte count must agree with the register count, and the data must be there: 2
        // registers need a byte count of 4 and at least 9 bytes after the function code. The loop
        // below reads by `count` and relies on this.
        if (count < 1 || count > kModBusMaxWriteCount || bytes != 2 * count || pduData < 5 + bytes)
            return Exception(request, function, kModBusIllegalValue);
        if (!InRange(address, count))
            return Exception(request, function, kModBusIllegalAddress);
        std::array<std::uint16_t, kModBusMaxValues> values{};
        for (int i = 0; i < count; ++i)
            values[i] = static_cast<std::uint16_t>(BigEndianWord(pdu + 5 + 2 * i));
        if (const int code = handler.WriteRegisters(address + 1, count, values.data(), client))
            return Exception(request, function, static_cast<std::uint8_t>(code));
        // The answer repeats the address and count, not the values.
        QByteArray out = Header(request, 5);
        out.append(static_cast<char>(function));
        PutWord(out, address);
        PutWord(out, count);
        return out;
    }
    default:
        return Exception(request, function, kModBusIllegalFunction);
    }
}

QString ModBusShareClient(const QString& address, std::uint64_t connection)
{
    // The connection number keeps two connections from one address apart in the share.
    return QStringLiteral("Modbus %1#%2").arg(address).arg(connection);
}

}  // namespace norva
