/*
 * Builds and reads peer texts as flat lists of items divided by ";". The writers only join
 * strings, while ParsePeerText splits a text once and the lookups then search that item list.
 */
#include "devices/peer_envelope.h"

#include "core/message_text.h"

namespace norva {

QString WritePeerEnvelope(const QString& project, const QString& addressee, const QString& sender,
                          const QString& payload)
{
    return QStringLiteral("project=") + project + QStringLiteral(";adress=") + addressee + QStringLiteral(";sender=") +
           sender + u';' + payload;
}

QString PeerItem(const QString& name, const QString& value) { return NameValueItem(name, value); }

QString WritePeerReply(const QString& requester, const QStringList& items)
{
    QString out = PeerItem(QStringLiteral("address"), requester) + u';';
    for (const QString& item : items)
        out += item + u';';
    return out;
}

QString TPeerText::Value(QStringView name) const
{
    const qsizetype k = IndexOfName(items, name);
    // A missing name and an item with an empty value look the same to the caller.
    return k < 0 ? QString() : ItemValue(items[k]);
}

bool TPeerText::AsksNames() const { return items.contains(QStringLiteral("names")); }

TPeerText ParsePeerText(QStringView text) { return TPeerText{ParseMessageText(text)}; }

bool PeerNumber(const QString& value, int* number)
{
    if (value.isEmpty())
        return false;
    for (QChar c : value) {
        // toInt alone would also take "+5" or " 5", so these are refused here. "5-" gets past this
        // check and fails in toInt.
        if (!(c.isDigit() && c.unicode() < 128) && c != u'-')
            return false;
    }
    bool ok = false;
    const int n = value.toInt(&ok, 10);
    // On failure, overflow such as 2147483648 included, the caller's number stays untouched.
    if (ok)
        *number = n;
    return ok;
}

}  // namespace norva
