/*
 * Reads the panels of a configuration database into Tppkp objects, one per row, and looks up the
 * two addresses of each by its panel id in a second table.
 */
#include "operator/ppkp_controller.h"

#include "core/fast_with_cache_db.h"
#include "core/text_grid.h"

namespace norva {

bool tPpkpController::LoadPanels(TfastWithCacheDB& db)
{
    TTextGrid grid;
    if (!db.SelectToGrid(QStringLiteral("SELECT * From PPKP;"), &grid))
        return db.LastError().isEmpty();  // an empty table is no failure
    const bool hasParams = db.TableExists(QStringLiteral("params"));
    const QString addressSql = QStringLiteral("SELECT value FROM params WHERE ppkpid=? AND pkey=?;");
    for (int row = 0; row < grid.RowCount(); ++row) {
        auto panel = std::make_unique<Tppkp>(grid.Cell(0, row), grid.Cell(2, row), grid.Cell(3, row), grid.Cell(4, row));
        // Without table params both addresses stay blank, and the panel then sets up neither
        // interface.
        if (hasParams) {
            panel->Ipv4a = db.SelectString(addressSql, {panel->PanelId, QStringLiteral("ipv4a")});
            panel->Ipv4b = db.SelectString(addressSql, {panel->PanelId, QStringLiteral("ipv4b")});
        }
        Items.push_back(std::move(panel));
    }
    return true;
}

}  // namespace norva
