/*
 * Keeps each row exactly colCount_ texts long, so a check against that one count is enough before
 * indexing any row. Reads outside the table give empty texts, while writes enlarge it.
 */
#include "core/text_grid.h"

namespace norva {

QString TTextGrid::Cell(int col, int row) const
{
    if (row < 0 || row >= RowCount() || col < 0 || col >= colCount_)
        return {};
    return rows_[row][col];
}

void TTextGrid::SetCell(int col, int row, const QString& text)
{
    if (row < 0 || col < 0)
        return;
    // Grows to fit: SetCell(3, 1, text) on an empty grid leaves 4 columns and 2 rows.
    if (col >= colCount_)
        SetColCount(col + 1);
    if (row >= RowCount())
        SetRowCount(row + 1);
    rows_[row][col] = text;
}

QStringList TTextGrid::Row(int row) const
{
    if (row < 0 || row >= RowCount())
        return QStringList(colCount_, QString());
    return rows_[row];
}

void TTextGrid::SetColCount(int count)
{
    colCount_ = count < 0 ? 0 : count;
    for (QStringList& r : rows_)
        r.resize(colCount_);
}

void TTextGrid::SetRowCount(int count)
{
    rows_.resize(count < 0 ? 0 : count, QStringList(colCount_, QString()));
}

void TTextGrid::ClearCells()
{
    for (QStringList& r : rows_)
        r.fill(QString());
}

}  // namespace norva
