#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace norva {

// A table of texts addressed by column and row, both from 0: what a select
// fills in place of a grid control. Cells outside the table read as empty.
class TTextGrid {
public:
    int ColCount() const { return colCount_; }
    int RowCount() const { return static_cast<int>(rows_.size()); }
    int FixedRows() const { return fixedRows_; }

    QString Cell(int col, int row) const;
    void SetCell(int col, int row, const QString& text);
    // Row r as a list of ColCount() texts.
    QStringList Row(int row) const;

    void SetColCount(int count);
    void SetRowCount(int count);
    void SetFixedRows(int count) { fixedRows_ = count; }
    // Empties every cell, keeping the size.
    void ClearCells();

private:
    int colCount_ = 0;
    int fixedRows_ = 0;
    std::vector<QStringList> rows_;
};

}  // namespace norva
