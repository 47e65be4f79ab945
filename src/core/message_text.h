#pragma once

#include <QString>
#include <QStringList>

namespace norva {

// The name=value message text carried by every manager message, peer text and
// event context: items separated by ";", items with blanks, quotes or ";"
// double-quoted with inner quotes doubled. One parser and one writer, so that
// whatever the writer produces the parser reads back item for item.

// Splits a message text into its items.
QStringList ParseMessageText(QStringView text);

// Joins items into a message text, quoting the items that need it.
QString WriteMessageText(const QStringList& items);

// Appends "name=value" to `out` as WriteMessageText writes that item, without
// building the item first.
void AppendMessageItem(QString* out, QStringView name, QStringView value);

// One name=value item as the peers and the upper level take it: quoted as the
// message text quotes an item, and also when the value holds "=".
QString NameValueItem(const QString& name, const QString& value);

// The name of an item: the part before its first "="; empty when it has none.
QString ItemName(const QString& item);

// The value of an item: the part after its first "="; empty when it has none.
QString ItemValue(const QString& item);

bool ItemHasValue(const QString& item);

// Index of the first item named `name` (ASCII letters without regard to case);
// -1 when there is none. Items without "=" have no name and never match.
qsizetype IndexOfName(const QStringList& items, QStringView name);

}  // namespace norva
