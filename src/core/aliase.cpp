#include "core/aliase.h"

#include "core/message_text.h"
#include "core/text_utils.h"

namespace norva {

qsizetype TAliase::IndexOf(QStringView name) const
{
    // The length test here skips the call for most entries of a long context.
    const qsizetype size = name.size();
    for (qsizetype k = 0; k < entries_.size(); ++k) {
        const QString& entry = entries_[k].first;
        if (entry.size() == size && AsciiSameText(entry, name))
            return k;
    }
    return -1;
}

void TAliase::SetValue(const QString& name, const QString& value)
{
    const qsizetype at = IndexOf(name);
    if (at < 0)
        entries_.append({name, value});
    else
        entries_[at].second = value;
}

QString TAliase::GetValue(QStringView name) const
{
    const qsizetype at = IndexOf(name);
    return at < 0 ? QString() : entries_[at].second;
}

bool TAliase::Contains(QStringView name) const { return IndexOf(name) >= 0; }

QStringList TAliase::Entries() const
{
    QStringList out;
    out.reserve(entries_.size());
    for (const auto& [name, value] : entries_)
        out << name + u'=' + value;
    return out;
}

QString TAliase::DelimitedText() const
{
    // The text of WriteMessageText(Entries()), written in place: it goes out
    // with every shown message and archive row. No entry is an empty item.
    qsizetype size = 0;
    for (const auto& [name, value] : entries_)
        size += name.size() + value.size() + 2;
    QString out;
    out.reserve(size);
    for (qsizetype k = 0; k < entries_.size(); ++k) {
        if (k > 0)
            out += u';';
        AppendMessageItem(&out, entries_[k].first, entries_[k].second);
    }
    return out;
}

void TAliase::SetDelimitedText(QStringView text)
{
    // Each item is split at its first "="; an item without one carries nothing.
    entries_.clear();
    for (const QString& item : ParseMessageText(text)) {
        const qsizetype eq = item.indexOf(u'=');
        if (eq >= 0)
            entries_.append({item.left(eq), item.mid(eq + 1)});
    }
}

}  // namespace norva
