#pragma once

#include <QLabel>

#include <optional>

namespace norva {

// A tile caption. Normally a plain label; while scrolling it paints its text
// itself at a horizontal offset over the tile's background.
class TCaptionLabel : public QLabel {
    Q_OBJECT
public:
    explicit TCaptionLabel(QWidget* parent);

    // No offset: plain label painting.
    void SetScrollOffset(std::optional<int> offset);
    std::optional<int> ScrollOffset() const { return offset_; }
    void SetScrollBackground(const QColor& color) { background_ = color; }

    // The caption's text width in its font.
    int TextWidth() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<int> offset_;
    QColor background_;
};

}  // namespace norva
