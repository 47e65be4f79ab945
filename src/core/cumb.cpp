#include "core/cumb.h"

namespace norva {

Tcumb::Tcumb(TfastWithCacheDB&, TLog*) {}

}  // namespace norva
