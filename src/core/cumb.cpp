/*
 * Loads the token table once in the constructor and then expands templates from memory. Expand
 * collects the tokens between # marks, drops repeats, translates each through the map into a
 * context key and puts that key's value in its place.
 */
#include "core/cumb.h"

#include "core/aliase.h"
#include "core/color_helper.h"
#include "core/fast_with_cache_db.h"
#include "core/log.h"
#include "core/text_grid.h"

#include <algorithm>

namespace norva {

Tcumb::Tcumb(TfastWithCacheDB& db, TLog* log)
{
    if (!db.HasFile())
        return;
    if (!db.TableExists(QStringLiteral("base_alias"))) {
        if (log)
            log->Log(QStringLiteral("Нет таблицы base_alias: метки шаблонов раскрываются пустыми значениями"));
        return;
    }
    TTextGrid grid;
    db.SelectToGrid(QStringLiteral("SELECT base_alias,user_alias FROM base_alias;"), &grid);
    // A token listed twice keeps the key of its last row.
    for (int r = 0; r < grid.RowCount(); ++r)
        tokenMap_.insert(grid.Cell(1, r).toCaseFolded(), grid.Cell(0, r));
}

QString Tcumb::GetAlias(const QString& token) const { return tokenMap_.value(token.toCaseFolded()); }

QString Tcumb::Expand(const QString& text, const TAliase& context) const
{
    QStringList found;
    if (!ExtractEnclosedItems(u'#', text, &found))
        return text;
    // Each token once, in ascending order, letter case ignored.
    std::sort(found.begin(), found.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    QStringList tokens;
    for (const QString& t : std::as_const(found)) {
        if (tokens.isEmpty() || tokens.back().compare(t, Qt::CaseInsensitive) != 0)
            tokens << t;
    }
    QString result = text;
    for (const QString& token : std::as_const(tokens)) {
        const QString key = GetAlias(token);
        // A token missing from the map is replaced by nothing, marks included, so it does not
        // remain visible in the text.
        const QString value = key.isEmpty() ? QString() : context.GetValue(key);
        // Works on the running result: if a value inserted here contains a later token between
        // marks, that token is expanded too.
        result.replace(u'#' + token + u'#', value, Qt::CaseInsensitive);
    }
    return result;
}

}  // namespace norva
