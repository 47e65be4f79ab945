#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace norva {

// A name=value list: the event context and the base codes. Names compare
// without regard to ASCII letter case; the first entry of a name counts; an
// entry set to an empty value stays in the list.
class TAliase {
public:
    TAliase() = default;

    void SetValue(const QString& name, const QString& value);
    void Put(const QString& name, const QString& value) { SetValue(name, value); }
    QString GetValue(QStringView name) const;
    bool Contains(QStringView name) const;
    void Clear() { entries_.clear(); }

    // The entries as "name=value" texts, in order.
    QStringList Entries() const;
    qsizetype Count() const { return entries_.size(); }

    // The whole list as one message text, and its replacement by one.
    QString DelimitedText() const;
    void SetDelimitedText(QStringView text);

private:
    qsizetype IndexOf(QStringView name) const;

    // Kept as pairs: the engine looks names up many times per event.
    QList<std::pair<QString, QString>> entries_;
};

}  // namespace norva
