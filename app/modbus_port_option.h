#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace norva {

// A test hook (NORVA_TEST_HOOKS): takes "--modbus-port=N" (1 to 65535) out of
// the arguments, so parallel test runs of the program each have their own
// port. Null when absent; `error` names a value that is no port.
std::optional<std::uint16_t> TakeModBusPortOption(QStringList* arguments, QString* error);

}  // namespace norva
