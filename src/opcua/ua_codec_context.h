#pragma once

#include "opcua/opc_ua_common.h"
#include "opcua/ua_types.h"

#include <QStringList>

namespace norva {

// The state of decoding or encoding one message: its trace lines, the first
// failure met and the nesting depth. Made afresh for every message, so nothing
// of one request leaks into the next. Trace lines are made only while the
// switches are on.
class TUA_CodecContext {
public:
    explicit TUA_CodecContext(UA_Clock clock = {}) : Clock(std::move(clock)) {}

    // Keeps the first failure: later ones are its consequences.
    void Fail(UA_StatusCode status)
    {
        if (Status == UA_STATUSCODE_GOOD)
            Status = status;
    }
    bool Failed() const { return Status != UA_STATUSCODE_GOOD; }

    bool ReadTraceOn = false;
    bool WriteTraceOn = false;
    QStringList ReadTraceLines;
    QStringList WriteTraceLines;
    UA_StatusCode Status = UA_STATUSCODE_GOOD;
    int Depth = 0;
    UA_Clock Clock;
};

// A decoded value and whether its bytes were there and well-formed.
template <typename T>
struct UA_Read {
    T value{};
    UA_StatusCode status = UA_STATUSCODE_GOOD;
    bool Ok() const { return status == UA_STATUSCODE_GOOD; }
};

// The first failure of a run of fields; the fields after it are read all the same.
class TUA_FirstStatus {
public:
    template <typename T>
    T Take(const UA_Read<T>& r)
    {
        Keep(r.status);
        return r.value;
    }
    void Keep(UA_StatusCode s)
    {
        if (status == UA_STATUSCODE_GOOD)
            status = s;
    }
    bool Ok() const { return status == UA_STATUSCODE_GOOD; }

    UA_StatusCode status = UA_STATUSCODE_GOOD;
};

// "05 00 00 00 " - each byte as two upper-case digits and a blank.
QString UA_HexBytes(const char* data, qsizetype size);

}  // namespace norva
