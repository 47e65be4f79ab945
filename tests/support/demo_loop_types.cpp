/*
 * Reads one panel's loops and devices into two maps at construction and answers later lookups from
 * memory, so database changes made afterwards are not seen. The manager builds its table from the
 * global's ConfigDB and CurrentPPKPID, which must therefore be set before it is constructed.
 */
#include "support/demo_loop_types.h"

#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/text_grid.h"

namespace norva::test {

TDemoLoopTypes::TDemoLoopTypes(TfastWithCacheDB& db, const QString& panelId)
{
    TTextGrid loops;
    db.SelectToGrid(QStringLiteral("SELECT * FROM shleyfs WHERE sh_idPpkp = ?"), &loops, {panelId});
    for (int r = 0; r < loops.RowCount(); ++r) {
        // Two loops per controller: row 0 gives {1, 0}, row 3 gives {2, 1}.
        const std::pair<int, int> at{1 + r / 2, r % 2};
        const int number = loops.Cell(3, r).toInt();
        loops_[at] = {number, loops.Cell(4, r).toInt() + 1};
        TTextGrid devices;
        // Devices store the loop number less one, so loop 3 collects the rows with shleyf_num 2.
        db.SelectToGrid(QStringLiteral("SELECT * FROM devices WHERE shleyf_num = ? AND ppkpid = ? ORDER BY adr"),
                        &devices, {number - 1, panelId});
        for (int d = 0; d < devices.RowCount(); ++d)
            devices_[{at.first, at.second, devices.Cell(1, d).toInt()}] = devices.Cell(2, d).toInt();
    }
}

int TDemoLoopTypes::DeviceType(int sysId, int shnum, int subId) const
{
    // An unknown position answers 255 for a type, but -1 for a loop number.
    const auto it = devices_.find({sysId, shnum, subId});
    return it == devices_.end() ? 255 : it->second;
}

int TDemoLoopTypes::ShleyfType(int sysId, int shnum) const
{
    const auto it = loops_.find({sysId, shnum});
    return it == loops_.end() ? 255 : it->second.second;
}

int TDemoLoopTypes::ShleyfNumber(int sysId, int shnum) const
{
    const auto it = loops_.find({sysId, shnum});
    return it == loops_.end() ? -1 : it->second.first;
}

TDemoLoopManager::TDemoLoopManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink), types_(*global.ConfigDB, global.CurrentPPKPID)
{
}

bool TDemoLoopManager::HandleMessage(int, const QString& text)
{
    ParseParams(text);
    return true;
}

}  // namespace norva::test
