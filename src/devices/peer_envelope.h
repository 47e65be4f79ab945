#pragma once

#include <QString>
#include <QStringList>

namespace norva {

// The texts panels exchange over UDP: an envelope of "project=", "adress=" and
// "sender=" items before a payload of name=value items, all one message text.

// "project=P;adress=A;sender=S;" followed by the payload. The addressee "All"
// makes the broadcast form.
QString WritePeerEnvelope(const QString& project, const QString& addressee, const QString& sender,
                          const QString& payload);

// One name=value item of a payload; quoted when the value holds a blank, a
// quote, ";" or "=", so the receiver reads the value whole.
QString PeerItem(const QString& name, const QString& value);

// A reply to a peer: "address=" + the requester + ";" + the items, each
// followed by ";".
QString WritePeerReply(const QString& requester, const QStringList& items);

// A received text read as one message text: the first item of a name counts,
// names compare without regard to letter case, values exactly.
struct TPeerText {
    QStringList items;

    QString Value(QStringView name) const;
    // Some item is just "names", without "=": the discovery request.
    bool AsksNames() const;
    QString Project() const { return Value(u"project"); }
    QString Adress() const { return Value(u"adress"); }
    QString Sender() const { return Value(u"sender"); }
    QString Request() const { return Value(u"request"); }
};

TPeerText ParsePeerText(QStringView text);

// A whole decimal number; false for an empty or missing value and anything else.
bool PeerNumber(const QString& value, int* number);

}  // namespace norva
