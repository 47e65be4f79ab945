/*
 * Reads the floors table into Tfloor objects and owns them. Load empties the list, selects the
 * plain columns in one query and then fetches each picture with a query of its own. A row with
 * unreadable numbers is logged and skipped, while a floor whose picture cannot be read is logged
 * and kept. Pointers from FindFloor and Floor are valid only until the next Clear or Load.
 */
#include "tiles/floor_keeper.h"

#include "core/fast_with_cache_db.h"
#include "core/log.h"
#include "core/text_grid.h"
#include "tiles/floor.h"

#include <QBuffer>

#include <optional>

namespace norva {

namespace {

// The conversion follows the C locale whatever the system's language: "1.5" is a number, "1,5" is
// not.
std::optional<float> Number(const QString& text)
{
    bool ok = false;
    const float value = text.trimmed().toFloat(&ok);
    return ok ? std::optional<float>(value) : std::nullopt;
}

std::optional<int> Whole(const QString& text)
{
    bool ok = false;
    const int value = text.trimmed().toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

tFloorKeeper::tFloorKeeper(TfastWithCacheDB* db, TLog* log) : db_(db), log_(log) {}

tFloorKeeper::~tFloorKeeper() = default;

bool tFloorKeeper::Load()
{
    // Comes before the database check, so without a database Load succeeds with an empty list.
    Clear();
    if (!db_)
        return true;
    TTextGrid grid;
    // A false return alone is not a failure: Load reports one only when the database also holds an
    // error text.
    if (!db_->SelectToGrid(
            QStringLiteral("SELECT id,fl_name,fl_width,fl_height,fl_img_ext,fl_coeffMTP,fl_iconSize FROM floors;"),
            &grid))
        return db_->LastError().isEmpty();
    for (int r = 0; r < grid.RowCount(); ++r) {
        const auto width = Number(grid.Cell(2, r));
        const auto height = Number(grid.Cell(3, r));
        const auto coeff = Number(grid.Cell(5, r));
        const auto icon = Whole(grid.Cell(6, r));
        // Tests whether each number could be read, not its value, so a 0 passes.
        if (!width || !height || !coeff || !icon) {
            if (log_)
                log_->Log(QStringLiteral("floors: строка id %1 пропущена: размер «%2 x %3», коэффициент «%4» или "
                                         "размер значка «%5» не число")
                              .arg(grid.Cell(0, r), grid.Cell(2, r), grid.Cell(3, r), grid.Cell(5, r),
                                   grid.Cell(6, r)));
            continue;
        }
        auto floor = std::make_unique<Tfloor>();
        floor->Name = grid.Cell(1, r);
        floor->Width = *width;
        floor->Height = *height;
        floor->CoeffMtp = *coeff;
        floor->ImageType = grid.Cell(4, r);
        floor->IconSizePx = *icon;
        const auto idNumber = Whole(grid.Cell(0, r));
        // Writes straight into the floor's ImageBytes, which must be filled before LoadImages
        // decodes them.
        QBuffer bytes(&floor->ImageBytes);
        bytes.open(QIODevice::WriteOnly);
        // The id is bound as a number when it reads as one, otherwise as the text from the grid.
        db_->SelectBlobField(QStringLiteral("SELECT fl_img FROM floors WHERE id=?"), QStringLiteral("fl_img"), &bytes,
                             {idNumber ? QVariant(*idNumber) : QVariant(grid.Cell(0, r))});
        bytes.close();
        floor->Id = idNumber.value_or(1);
        if (!floor->LoadImages() && log_)
            log_->Log(QStringLiteral("floors: план «%1» (id %2) не читается как картинка").arg(floor->Name).arg(floor->Id));
        floor->SetTapTarget(tapTarget_.Get());
        floors_.push_back(std::move(floor));
    }
    return true;
}

Tfloor* tFloorKeeper::FindFloor(int floorId) const
{
    for (const auto& floor : floors_) {
        if (floor->Id == floorId)
            return floor.get();
    }
    return nullptr;
}

void tFloorKeeper::Clear()
{
    // The floors move to a local list and are destroyed when the function returns. By then floors_
    // is already empty, so code running during their destruction finds no half-freed floor through
    // the keeper.
    std::vector<std::unique_ptr<Tfloor>> floors = std::move(floors_);
    floors_.clear();
}

Tfloor* tFloorKeeper::Floor(int index) const
{
    // The range is checked on the signed index; cast first, -1 would become a huge position.
    return index >= 0 && index < Count() ? floors_[std::size_t(index)].get() : nullptr;
}

void tFloorKeeper::SetTapTarget(IFloorTapTarget* target)
{
    tapTarget_.Set(target);
    for (const auto& floor : floors_)
        floor->SetTapTarget(target);
}

}  // namespace norva
