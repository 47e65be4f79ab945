#pragma once

#include <QHash>
#include <QString>

namespace norva {

class TAliase;
class TLog;
class TfastWithCacheDB;

// The template expander: replaces every token written between two "#" in a
// template by a value of the event context, the token translated into a
// context key by table base_alias. It keeps no result between calls, so a text
// is never answered as expanded for an earlier event.
class Tcumb {
public:
    // Reads the token map; without table base_alias the map stays empty.
    Tcumb(TfastWithCacheDB& db, TLog* log);

    // The context key of a token; empty when the token is not in the map.
    QString GetAlias(const QString& token) const;
    QString Expand(const QString& text, const TAliase& context) const;

    int AliasCount() const { return static_cast<int>(tokenMap_.size()); }

private:
    QHash<QString, QString> tokenMap_;  // case-folded token -> context key
};

}  // namespace norva
