#pragma once

#include "tiles/adv_widget.h"

class QLabel;

namespace norva {

// A register value as a number, or in decibels for the unit "dB".
class tAdvDigitsWidget : public tAdvWidget {
    Q_OBJECT
public:
    tAdvDigitsWidget(QWidget* host, int width, int height, int fontSize, TRegister* reg,
                     const TAdvWidgetServices& services);

    void ShowValue(std::int32_t value) override;
    QLabel* ValueLabel() const { return label_; }

    // The display rule: the value, "<value> <unit>", or "%.2f dB" of (value - 20) / 500.
    static QString DisplayText(std::int32_t value, const QString& unit);
    // The decibels a raw value stands for, 0 below 20.
    static float Decibels(std::int32_t value);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void PlaceLabel();

    QLabel* label_;
};

// The editable number: a tap asks the password (level 3 and up) and a new
// value on the keypad, writes it to the hardware and shows it once the write
// is queued.
class tAdvDigitsWidgetWithEdt : public tAdvDigitsWidget {
    Q_OBJECT
public:
    static constexpr TColor kEditColor = 0x808080;

    tAdvDigitsWidgetWithEdt(QWidget* host, int width, int height, int fontSize, TRegister* reg,
                            const TAdvWidgetServices& services);

    void Click();
    // The raw value a decibel entry writes: limited to 0.47, times 500 to the
    // nearest even on halves, plus 20, low byte.
    static std::int32_t RawOfDecibels(float decibels);

protected:
    void Tapped(QWidget* part) override;
    bool WantsTaps() const override { return true; }

private:
    void AskValue();
    void WriteValue(std::int32_t value);
};

}  // namespace norva
