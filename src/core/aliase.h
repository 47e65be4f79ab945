#pragma once

#include <QString>
#include <QStringList>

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
    const QStringList& Entries() const { return entries_; }
    qsizetype Count() const { return entries_.size(); }

    // The whole list as one message text, and its replacement by one.
    QString DelimitedText() const;
    void SetDelimitedText(QStringView text);

private:
    QStringList entries_;
};

}  // namespace norva
