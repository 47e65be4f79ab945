#pragma once

#include "tiles/adv_widget.h"

#include <QLabel>
#include <QList>

namespace norva {

class TadvFlagWidget;

// One cell of a flag tile: a caption on a plain coloured panel.
class tAdvMicroFlagWidget : public QLabel {
    Q_OBJECT
public:
    tAdvMicroFlagWidget(TadvFlagWidget* tile, const QString& caption);

    void SetCellColor(TColor color);
    TColor CellColor() const;
    TColor CellFontColor() const;
};

// A register value as a row of coloured cells: one cell per value bit group
// ("Bin" counted), one explained value ("Digit"), nothing ("Mask"), or, with
// no parameters, the plain value.
class TadvFlagWidget : public tAdvWidget {
    Q_OBJECT
public:
    TadvFlagWidget(QWidget* host, int width, int height, int fontSize, TRegister* reg,
                   const TAdvWidgetServices& services);

    void ShowValue(std::int32_t value) override;

    const QList<tAdvMicroFlagWidget*>& Cells() const { return cells_; }
    int CellWidth() const { return cellWidth_; }
    // Cell i's value of a "Bin" tile: b AND (b x (value >> i)), low byte.
    static int BinCellValue(int bitsPerValue, std::int32_t value, int index);

private:
    enum class TKind { None, Mask, Digit, BinCnt, Plain };

    tAdvMicroFlagWidget* AddCell(const QString& caption);
    void ColourCell(tAdvMicroFlagWidget* cell, const QString& explanation);
    void ColourBinCells(std::int32_t value);

    QList<tAdvMicroFlagWidget*> cells_;
    TKind kind_ = TKind::None;
    int cellWidth_ = 0;
    int bitsPerValue_ = 0;
};

}  // namespace norva
