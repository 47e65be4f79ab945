#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <ostream>
#include <string>

// Readable failure output: gtest would print Qt strings as lists of QChar.
// QString lives in the global namespace, so gtest finds these by argument lookup.
void PrintTo(const QString& s, std::ostream* os);
void PrintTo(const QStringList& list, std::ostream* os);

namespace norva::test {

// For comparisons whose failure should show the texts themselves.
std::string S(const QString& s);
std::string S(const QStringList& list);  // the items joined by " | "
std::string S(const QByteArray& bytes);

}  // namespace norva::test
