// The GSM modem's reply lines as the co-processor forwards them. Every piece
// taken from a line must be where the line's layout says it is, and decoded
// UCS2 text must encode back to the digits it came from.

#include "devices/gsm_reply.h"
#include "fuzz_check.h"

#include <QString>

#include <cstddef>
#include <cstdint>

namespace norva {
namespace {

void CheckUcs2(QStringView hex)
{
    const std::optional<QString> text = DecodeUcs2Hex(hex);
    if (!text)
        return;
    NORVA_FUZZ_CHECK(text->size() == hex.size() / 4);
    QString encoded;
    for (QChar c : *text)
        encoded += QStringLiteral("%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    NORVA_FUZZ_CHECK(encoded == hex.left(encoded.size()).toString().toLower());
    NORVA_FUZZ_CHECK(fuzz::IsValidUtf16(*text));
}

void CheckCentre(const QString& line)
{
    const std::optional<QString> number = CentreNumberOfReply(line);
    if (!number)
        return;
    NORVA_FUZZ_CHECK(!number->isEmpty());
    for (QChar c : *number)
        NORVA_FUZZ_CHECK(c >= u'0' && c <= u'9');
    NORVA_FUZZ_CHECK(line.contains(QStringLiteral("+CSCA: \"") + *number + u'"') ||
                     line.contains(QStringLiteral("+CSCA: \"+") + *number + u'"'));
}

void CheckUssd(const QString& line)
{
    const std::optional<QString> text = UssdTextOfReply(line);
    if (!text)
        return;
    NORVA_FUZZ_CHECK(line.contains(QStringLiteral("+CUSD: 0, \"") + *text));
    CheckUcs2(*text);
}

void CheckBalance(const QString& line)
{
    static const QString marker = QStringLiteral("+CUSD: 0, \"V");
    const std::optional<QString> amount = BalanceOfReply(line);
    if (!amount)
        return;
    NORVA_FUZZ_CHECK(!amount->isEmpty());
    // Twelve characters of the answer before the amount, 56 after it.
    const qsizetype start = line.indexOf(marker) + 23;
    NORVA_FUZZ_CHECK(QStringView(line).mid(start, amount->size()) == *amount);
    NORVA_FUZZ_CHECK(line.size() - start - amount->size() == 56);
}

}  // namespace
}  // namespace norva

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const QString line = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    norva::CheckUcs2(line);
    norva::CheckCentre(line);
    norva::CheckUssd(line);
    norva::CheckBalance(line);
    return 0;
}
