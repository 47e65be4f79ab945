#pragma once

namespace norva {

class TGlobal;

// The event engine: turns received CAN lines and event ids into the actions of
// their rules.
class TCore {
public:
    explicit TCore(TGlobal& global);

private:
    TGlobal& global_;
};

}  // namespace norva
