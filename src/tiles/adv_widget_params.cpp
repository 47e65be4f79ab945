/*
 * Turns a register's parameter text into the fields its tile uses. Read splits the text into
 * "name=value" items, then takes two of the values and splits them again, each at its own
 * delimiter. ValueOfName serves both levels: parameters by name, and explanations or colours by
 * their key.
 */
#include "tiles/adv_widget_params.h"

#include "core/color_helper.h"

namespace norva {

namespace {

bool IsBlankOrControl(QChar c) { return c.unicode() <= u' '; }

}  // namespace

QStringList SplitDelimited(const QString& text, QChar delimiter)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && IsBlankOrControl(text[i]))
        ++i;
    while (i < n) {
        QString item;
        if (text[i] == u'"') {
            ++i;
            while (i < n) {
                if (text[i] == u'"') {
                    // Inside quotes "a""b" yields a"b. Without a closing quote the item runs to
                    // the end of the text.
                    if (i + 1 < n && text[i + 1] == u'"') {
                        item += u'"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                item += text[i++];
            }
        } else {
            // A quote counts only as an item's first character: Unit="a b" splits into Unit="a and
            // b", while "Unit=a b" in quotes stays whole.
            const qsizetype start = i;
            while (i < n && !IsBlankOrControl(text[i]) && text[i] != delimiter)
                ++i;
            item = text.mid(start, i - start);
        }
        items << item;
        while (i < n && IsBlankOrControl(text[i]))
            ++i;
        if (i < n && text[i] == delimiter) {
            // The loop ends with the text, so the empty item after a final delimiter is added
            // here: "a;" gives "a" and "". In "a;;b" the middle one comes from the unquoted
            // branch.
            if (i + 1 == n)
                items << QString();
            ++i;
            while (i < n && IsBlankOrControl(text[i]))
                ++i;
        }
    }
    return items;
}

QString ValueOfName(const QStringList& items, const QString& name)
{
    for (const QString& item : items) {
        // The first "=" splits the item, so "a=b=c" has the value "b=c".
        const qsizetype eq = item.indexOf(u'=');
        if (eq < 0)
            continue;
        if (QStringView(item).left(eq).compare(name, Qt::CaseInsensitive) == 0)
            return item.mid(eq + 1);
    }
    return {};
}

int IntOrDefault(const QString& text, int fallback)
{
    // toInt clears ok for an empty text and for a number outside int, so both give the fallback.
    bool ok = false;
    const int value = text.toInt(&ok, 10);
    return ok ? value : fallback;
}

TAdvWidgetParams TAdvWidgetParams::Read(const QString& text)
{
    TAdvWidgetParams params;
    if (text.trimmed().isEmpty())
        return params;
    params.items = SplitDelimited(text, u';');
    params.colours = SplitDelimited(params.Value(QStringLiteral("ValuesColorsExplain")), u':');
    params.explains = SplitDelimited(params.Value(QStringLiteral("ValuesExplain")), u'?');
    params.count = IntOrDefault(params.Value(QStringLiteral("Count")), 1);
    params.unit = params.Value(QStringLiteral("Measure"));
    params.valueTarget = params.Value(QStringLiteral("ValueTarget"));
    return params;
}

QString TAdvWidgetParams::ExplanationOf(std::int64_t value) const
{
    // The key is compared as decimal text: 7 finds "7=..." but not "07=...".
    return ValueOfName(explains, QString::number(value));
}

std::optional<TColor> TAdvWidgetParams::ColourOf(const QString& explanation) const
{
    if (colours.isEmpty())
        return std::nullopt;
    return ColorFromText(ValueOfName(colours, explanation).trimmed());
}

}  // namespace norva
