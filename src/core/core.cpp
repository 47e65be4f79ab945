#include "core/core.h"

namespace norva {

TCore::TCore(TGlobal& global) : global_(global) { (void)global_; }

}  // namespace norva
