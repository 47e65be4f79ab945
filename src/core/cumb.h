#pragma once

namespace norva {

class TfastWithCacheDB;
class TLog;

// The template expander: replaces the #tokens# of an event's templates by
// values of the event context.
class Tcumb {
public:
    Tcumb(TfastWithCacheDB& db, TLog* log);
};

}  // namespace norva
