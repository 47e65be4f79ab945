#include "core/color_helper.h"

#include "core/text_utils.h"

#include <algorithm>

namespace norva {
namespace {

char16_t AsciiLower(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
}

bool AsciiLessCaseless(const QString& a, const QString& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](QChar x, QChar y) { return AsciiLower(x) < AsciiLower(y); });
}

}  // namespace

bool ExtractEnclosedItems(QChar marker, const QString& text, QStringList* list)
{
    if (marker.isNull())
        return false;
    bool found = false;
    QStringView rest(text);
    for (qsizetype open = rest.indexOf(marker); open >= 0; open = rest.indexOf(marker)) {
        rest = rest.mid(open + 1);
        const qsizetype close = rest.indexOf(marker);
        if (close < 0)
            break;
        if (list)
            list->append(rest.left(close).toString());
        rest = rest.mid(close + 1);
        found = true;
    }
    return found;
}

QStringList SortedUniqueCaseless(QStringList items)
{
    // Stable, so that of equal items the first spelling comes first and stays.
    std::stable_sort(items.begin(), items.end(), AsciiLessCaseless);
    const auto end = std::unique(items.begin(), items.end(), [](const QString& a, const QString& b) {
        return AsciiSameText(a, b);
    });
    items.erase(end, items.end());
    return items;
}

}  // namespace norva
