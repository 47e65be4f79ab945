#pragma once

#include "operator/ppkp.h"

#include <memory>
#include <vector>

namespace norva {

class TfastWithCacheDB;

// The panels of one configuration database, in the order of its table PPKP.
class tPpkpController {
public:
    // Appends one panel per row of PPKP (columns by position: 0 key, 2 title,
    // 3 panel id, 4 host name) with its addresses from table params when the
    // database has one. The list is not emptied first. False when the panel
    // table could not be read (missing, not a database).
    bool LoadPanels(TfastWithCacheDB& db);

    std::vector<std::unique_ptr<Tppkp>> Items;
};

}  // namespace norva
