/*
 * Converts between a flat text and a list of items. The parser scans once from left to right, and
 * the writers use the same blank, quote and delimiter tests, so both directions agree on which
 * items need quotes. The name and value helpers work on items already parsed and split them at the
 * first "=". Nothing is kept between calls.
 */
#include "core/message_text.h"

#include "core/text_utils.h"

#include <algorithm>

namespace norva {
namespace {

constexpr QChar kDelimiter = u';';
constexpr QChar kQuote = u'"';

// Control characters count as blanks too, so tabs and line breaks split unquoted items and force
// quotes on writing.
bool IsBlank(QChar c) { return c.unicode() <= u' '; }

bool NeedsQuotes(QChar c) { return IsBlank(c) || c == kQuote || c == kDelimiter; }

void AppendEscaped(QString* out, QStringView text)
{
    for (QChar c : text) {
        if (c == kQuote)
            *out += kQuote;
        *out += c;
    }
}

// The one quoting rule: an item with a blank, a quote or ";" (or any item when
// `quote`) goes in double quotes with its inner quotes doubled.
QString QuotedItem(const QString& item, bool quote)
{
    quote = quote || std::any_of(item.cbegin(), item.cend(), NeedsQuotes);
    if (!quote)
        return item;
    QString escaped = item;
    escaped.replace(kQuote, QStringLiteral("\"\""));
    return kQuote + escaped + kQuote;
}

}  // namespace

QStringList ParseMessageText(QStringView text)
{
    QStringList items;
    const qsizetype n = text.size();
    qsizetype i = 0;
    bool notFirst = false;
    // Blanks alone also separate items: "a b" gives two, like "a;b". One delimiter at most is
    // skipped per pass, so "a;;b" keeps its empty middle item.
    while (i < n) {
        if (notFirst && text[i] == kDelimiter)
            ++i;
        while (i < n && IsBlank(text[i]))
            ++i;
        if (i < n) {
            if (text[i] == kQuote) {
                QString item;
                qsizetype j = i + 1;
                while (j < n) {
                    // A doubled quote stands for one literal quote, a single one ends the item.
                    // Without a closing quote the item runs to the end of the text.
                    if (text[j] == kQuote) {
                        if (j + 1 < n && text[j + 1] == kQuote) {
                            item += kQuote;
                            j += 2;
                            continue;
                        }
                        break;
                    }
                    item += text[j];
                    ++j;
                }
                items << item;
                i = j + 1;
            } else {
                qsizetype j = i;
                while (j < n && !IsBlank(text[j]) && text[j] != kDelimiter)
                    ++j;
                items << text.mid(i, j - i).toString();
                i = j;
            }
        } else if (notFirst) {
            // The text ended right after a delimiter: "a;" gives "a" and an empty item, just as
            // the writer joins that list.
            items << QString();
        }
        // Skipped before the loop test, so that trailing blanks do not add an empty item.
        while (i < n && IsBlank(text[i]))
            ++i;
        notFirst = true;
    }
    return items;
}

QString WriteMessageText(const QStringList& items)
{
    // A lone empty item must survive the round trip; an empty text has no items.
    if (items.size() == 1 && items.front().isEmpty())
        return QStringLiteral("\"\"");
    QString out;
    for (qsizetype k = 0; k < items.size(); ++k) {
        out += QuotedItem(items[k], false);
        if (k + 1 < items.size())
            out += kDelimiter;
    }
    return out;
}

void AppendMessageItem(QString* out, QStringView name, QStringView value)
{
    // QuotedItem's rule applied to name + "=" + value; "=" itself never asks for quotes.
    if (std::none_of(name.begin(), name.end(), NeedsQuotes) && std::none_of(value.begin(), value.end(), NeedsQuotes)) {
        *out += name;
        *out += u'=';
        *out += value;
        return;
    }
    *out += kQuote;
    AppendEscaped(out, name);
    *out += u'=';
    AppendEscaped(out, value);
    *out += kQuote;
}

QString NameValueItem(const QString& name, const QString& value)
{
    // A "=" inside the value forces the quotes: a and b=c give "a=b=c" with its quotes, where
    // WriteMessageText would leave them out.
    return QuotedItem(name + u'=' + value, value.contains(u'='));
}

QString ItemName(const QString& item)
{
    const qsizetype eq = item.indexOf(u'=');
    return eq < 0 ? QString() : item.left(eq);
}

QString ItemValue(const QString& item)
{
    const qsizetype eq = item.indexOf(u'=');
    return eq < 0 ? QString() : item.mid(eq + 1);
}

bool ItemHasValue(const QString& item) { return item.contains(u'='); }

qsizetype IndexOfName(const QStringList& items, QStringView name)
{
    for (qsizetype k = 0; k < items.size(); ++k) {
        const qsizetype eq = items[k].indexOf(u'=');
        if (eq >= 0 && AsciiSameText(QStringView(items[k]).left(eq), name))
            return k;
    }
    return -1;
}

}  // namespace norva
