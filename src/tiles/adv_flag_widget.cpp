/*
 * Draws a register value as coloured label cells, in a layout the constructor chooses once from
 * the widget parameters. The choice is kept in kind_, and ShowValue acts on it: it changes the
 * text or colour of existing cells and adds none. A colour is found in two steps, from the value
 * to its explanation and from the explanation to a colour in the parameters. The cells are
 * children of the tile and let the pointer through to it.
 */
#include "tiles/adv_flag_widget.h"

#include "core/color_helper.h"
#include "model/register.h"
#include "tiles/tile_color.h"
#include "tiles/tile_font.h"

#include <algorithm>

namespace norva {

tAdvMicroFlagWidget::tAdvMicroFlagWidget(TadvFlagWidget* tile, const QString& caption) : QLabel(caption, tile)
{
    setAlignment(Qt::AlignCenter);
    setFrameShape(QFrame::NoFrame);
    setAutoFillBackground(true);
    // The tile takes the pointer, so a drag over a cell scrolls the panel.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    SetCellColor(tile->Color());
}

// The palette is the one store of the cell's colours; CellColor and CellFontColor read them back
// from it.
void tAdvMicroFlagWidget::SetCellColor(TColor color)
{
    QPalette own = palette();
    own.setColor(QPalette::Window, ToQColor(color));
    own.setColor(QPalette::WindowText, ToQColor(ContrastColor(color)));
    setPalette(own);
}

TColor tAdvMicroFlagWidget::CellColor() const { return FromQColor(palette().color(QPalette::Window)); }
TColor tAdvMicroFlagWidget::CellFontColor() const { return FromQColor(palette().color(QPalette::WindowText)); }

// With bitsPerValue 1 this yields single bits: value 5 (binary 101) gives 1, 0, 1 for cells 0, 1,
// 2; with bitsPerValue 2 it gives 2, 0, 2. Shifting a 32-bit number by 32 or more is undefined in
// C++, so such cells take 0.
int TadvFlagWidget::BinCellValue(int bitsPerValue, std::int32_t value, int index)
{
    // The value's bits move down as unsigned; the product wraps like the panel's.
    const std::uint32_t shifted = index >= 32 ? 0U : std::uint32_t(value) >> index;
    const std::uint32_t b = std::uint32_t(bitsPerValue);
    return int(std::uint8_t(b & (b * shifted)));
}

TadvFlagWidget::TadvFlagWidget(QWidget* host, int width, int height, int fontSize, TRegister* reg,
                               const TAdvWidgetServices& services)
    : tAdvWidget(host, width, height, fontSize, reg, services)
{
    const int count = Count();
    // Four cells in a 200 px tile: (200 - 12 - 6) / 4 - 3 = 42 px each. With many cells the result
    // can drop below 0, which AddCell clamps.
    cellWidth_ = count != 0 ? (width - 3 * count - 6) / count - 3 : width - 6;
    const std::int32_t value = reg ? reg->GetValue() : 0;
    const QString valueType = Params().Value(QStringLiteral("ValueType"));
    if (valueType == u"Mask") {
        kind_ = TKind::Mask;
    } else if (valueType == u"Digit") {
        kind_ = TKind::Digit;
        const QString explanation = Params().ExplanationOf(value);
        ColourCell(AddCell(explanation), explanation);
    } else if (valueType == u"Bin") {
        bool whole = false;
        bitsPerValue_ = Params().Value(QStringLiteral("BinBitPerValue")).toInt(&whole, 10);
        if (whole && Params().Value(QStringLiteral("BinBitPerValueType")) == u"Cnt") {
            kind_ = TKind::BinCnt;
            // Captions count from 1 but shifts from 0, so the cell captioned 1 starts at bit 0.
            for (int i = 0; i < count; ++i)
                AddCell(QString::number(i + 1));
            ColourBinCells(value);
        }
    }
    // Without parameters the kind is Plain: one cell fills the contents area in the parent's
    // background colour, so it blends in.
    if (Params().items.isEmpty()) {
        kind_ = TKind::Plain;
        auto* cell = new tAdvMicroFlagWidget(this, QString::number(value));
        const QWidget* parent = parentWidget();
        cell->SetCellColor(parent ? FromQColor(parent->palette().color(QPalette::Window)) : Color());
        cell->setFont(FontOfHeight(fontSize));
        cell->setGeometry(contentsRect());
        cell->show();
        cells_ << cell;
    }
}

// Cells stand left to right from the tile's left edge, 5 px apart, no taller
// than they are wide.
tAdvMicroFlagWidget* TadvFlagWidget::AddCell(const QString& caption)
{
    auto* cell = new tAdvMicroFlagWidget(this, caption);
    cell->setFont(FontOfPoints(FontSize()));
    const QRect inner = contentsRect();
    const int left = 5 + int(cells_.size()) * (cellWidth_ + 5);
    const int height = std::max(0, std::min(cellWidth_, inner.height() - 5));
    cell->setGeometry(left, inner.top(), std::max(0, cellWidth_), height);
    cell->show();
    cells_ << cell;
    return cell;
}

void TadvFlagWidget::ColourCell(tAdvMicroFlagWidget* cell, const QString& explanation)
{
    // An explanation without a colour leaves the cell in the colour it had.
    if (const auto colour = Params().ColourOf(explanation))
        cell->SetCellColor(*colour);
}

void TadvFlagWidget::ColourBinCells(std::int32_t value)
{
    if (Params().colours.isEmpty())
        return;
    for (int i = 0; i < cells_.size(); ++i)
        ColourCell(cells_[i], Params().ExplanationOf(BinCellValue(bitsPerValue_, value, i)));
}

void TadvFlagWidget::ShowValue(std::int32_t value)
{
    // Digit and Plain are set only where the constructor also adds a cell, so first() has one to
    // return.
    switch (kind_) {
    case TKind::Digit: {
        const QString explanation = Params().ExplanationOf(value);
        cells_.first()->setText(explanation);
        ColourCell(cells_.first(), explanation);
        break;
    }
    case TKind::BinCnt:
        ColourBinCells(value);
        break;
    case TKind::Plain:
        cells_.first()->setText(QString::number(value));
        break;
    case TKind::Mask:
    case TKind::None:
        break;
    }
}

}  // namespace norva
