/*
 * Turns Qt strings, lists and byte arrays into standard text for test output, quoted by PrintTo()
 * and bare from S().
 */
#include "support/qt_print.h"

void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

void PrintTo(const QStringList& list, std::ostream* os)
{
    *os << '{';
    // Two items give { "a" "b" }, an empty list gives { }.
    for (const QString& s : list)
        *os << " \"" << s.toStdString() << '"';
    *os << " }";
}

namespace norva::test {

std::string S(const QString& s) { return s.toStdString(); }
std::string S(const QStringList& list) { return list.join(QStringLiteral(" | ")).toStdString(); }
std::string S(const QByteArray& bytes) { return bytes.toStdString(); }

}  // namespace norva::test
