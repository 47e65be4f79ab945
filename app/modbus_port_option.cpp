/*
 * Removes each Modbus port option from the list, so the general option parser that runs next does
 * not see it; the last valid one wins.
 */
#include "modbus_port_option.h"

namespace norva {

std::optional<std::uint16_t> TakeModBusPortOption(QStringList* arguments, QString* error)
{
    static const QString kOption = QStringLiteral("--modbus-port=");
    std::optional<std::uint16_t> port;
    for (auto it = arguments->begin(); it != arguments->end();) {
        if (!it->startsWith(kOption)) {
            ++it;
            continue;
        }
        const QString text = it->mid(kOption.size());
        bool ok = false;
        const uint value = text.toUInt(&ok);
        // 70000 parses but fails the range, while `abc` fails the parse; both set the error.
        if (ok && value >= 1 && value <= 65535)
            port = static_cast<std::uint16_t>(value);
        else
            *error = QStringLiteral("неверный порт Modbus TCP: \"%1\"").arg(text);
        // erase returns the following element, so this branch must not advance.
        it = arguments->erase(it);
    }
    return port;
}

}  // namespace norva
