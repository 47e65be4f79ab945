#include "core/aliase.h"

#include "core/message_text.h"

namespace norva {

void TAliase::SetValue(const QString& name, const QString& value)
{
    const qsizetype at = IndexOfName(entries_, name);
    QString entry = name + u'=' + value;
    if (at < 0)
        entries_ << std::move(entry);
    else
        entries_[at] = ItemName(entries_[at]) + u'=' + value;
}

QString TAliase::GetValue(QStringView name) const
{
    const qsizetype at = IndexOfName(entries_, name);
    return at < 0 ? QString() : ItemValue(entries_[at]);
}

bool TAliase::Contains(QStringView name) const { return IndexOfName(entries_, name) >= 0; }

QString TAliase::DelimitedText() const { return WriteMessageText(entries_); }

void TAliase::SetDelimitedText(QStringView text) { entries_ = ParseMessageText(text); }

}  // namespace norva
