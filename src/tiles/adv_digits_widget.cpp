/*
 * Shows a register's value as text in a centred label and, in the editable variant, lets a tap
 * change it. One static rule builds the text both at construction and on later updates. An edit
 * runs from Tapped through Click, the password gate, AskValue and the number entry to WriteValue,
 * which hands the value to the register's owner. The two prompts answer through callbacks, so the
 * steps after them check again that the tile and its register are still there. For raw values from
 * 20 to 255, Decibels and RawOfDecibels are each other's inverse and have to change together.
 */
#include "tiles/adv_digits_widget.h"

#include "core/forms_services.h"
#include "core/global.h"
#include "model/minimal_base_object.h"
#include "model/register.h"
#include "tiles/tile_font.h"

#include <QLabel>
#include <QLocale>

#include <cfenv>
#include <cmath>

namespace norva {

namespace {

const QString kDb = QStringLiteral("dB");

QString TwoDecimals(float value) { return QLocale().toString(double(value), 'f', 2); }

}  // namespace

tAdvDigitsWidget::tAdvDigitsWidget(QWidget* host, int width, int height, int fontSize, TRegister* reg,
                                   const TAdvWidgetServices& services)
    : tAdvWidget(host, width, height, fontSize, reg, services), label_(new QLabel(this))
{
    label_->setFont(FontOfPoints(fontSize));
    label_->setAlignment(Qt::AlignCenter);
    label_->setAttribute(Qt::WA_TransparentForMouseEvents);
    label_->setText(DisplayText(reg ? reg->GetValue() : 0, Unit()));
    // The base constructor resizes the tile before this class's resizeEvent can take effect, so
    // the first placement is made here.
    PlaceLabel();
    label_->show();
}

float tAdvDigitsWidget::Decibels(std::int32_t value)
{
    // Raw 20 is the zero point: 70 gives 50 / 500 = 0.10 and 255 gives 0.47, while 10 would give
    // -0.02 and becomes 0.
    const float x = float(value - 20) / 500.0F;
    return x < 0.0F ? 0.0F : x;
}

QString tAdvDigitsWidget::DisplayText(std::int32_t value, const QString& unit)
{
    if (unit.isEmpty())
        return QString::number(value);
    if (unit == kDb)
        return TwoDecimals(Decibels(value)) + u' ' + unit;
    return QString::number(value) + u' ' + unit;
}

void tAdvDigitsWidget::ShowValue(std::int32_t value) { label_->setText(DisplayText(value, Unit())); }

void tAdvDigitsWidget::resizeEvent(QResizeEvent* event)
{
    tAdvWidget::resizeEvent(event);
    PlaceLabel();
}

// Bottom-aligned with a spacing of half the tile less the font's character
// height, which puts the text near the middle of the tile.
void tAdvDigitsWidget::PlaceLabel()
{
    // At 12 points the character height is 16 px; an 80 px tile then gets a spacing of 24, and a
    // 20 px label lands at y = 80 - 24 - 20 = 36.
    const int charHeight = int(std::lround(FontSize() * 96.0 / 72.0));
    const int spacing = std::max(0, height() / 2 - charHeight);
    const int labelHeight = label_->sizeHint().height();
    label_->setGeometry(0, std::max(0, height() - spacing - labelHeight), width(), labelHeight);
}

tAdvDigitsWidgetWithEdt::tAdvDigitsWidgetWithEdt(QWidget* host, int width, int height, int fontSize,
                                                 TRegister* reg, const TAdvWidgetServices& services)
    : tAdvDigitsWidget(host, width, height, fontSize, reg, services)
{
    SetTileColor(kEditColor);
    // The texts keep their white on the grey.
    QPalette own = palette();
    // SetTileColor also sets a contrasting text colour, so white has to be set after it.
    own.setColor(QPalette::WindowText, Qt::white);
    setPalette(own);
}

void tAdvDigitsWidgetWithEdt::Tapped(QWidget* /*part*/) { Click(); }

std::int32_t tAdvDigitsWidgetWithEdt::RawOfDecibels(float decibels)
{
    float f = decibels;
    // 0.47 is the top of the byte range: 0.47 x 500 + 20 = 255. A larger entry would wrap in the
    // cast to one byte.
    if (f > 0.47F)
        f = 0.47F;
    const float product = f * 500.0F;
    const int saved = std::fegetround();
    // nearbyint follows the current rounding mode, so the mode is set for this one call and then
    // put back for the caller.
    std::fesetround(FE_TONEAREST);
    const auto rounded = static_cast<std::int64_t>(std::nearbyint(product));
    std::fesetround(saved);
    return std::int32_t(std::uint8_t(rounded + 20));
}

void tAdvDigitsWidgetWithEdt::Click()
{
    if (Dragged())
        return;
    TGlobal* global = Services().global;
    const TOperatorServices* operators = Services().operators;
    if (!global || !operators || !operators->accessGate) {
        Log(QStringLiteral("Регистр: нет окна пароля, значение не изменено"));
        return;
    }
    if (operators->accessGate->IsWaiting())
        return;
    if (Services().beforeDialogs)
        Services().beforeDialogs();
    QPointer<tAdvDigitsWidgetWithEdt> self(this);
    // The tile may be gone when the level arrives, so the guarded pointer is tested first. Levels
    // up to 2 are refused, with a message unless TakeCancelFlag returns true.
    operators->accessGate->AskLevel([self, global, operators](int level) {
        if (!self)
            return;
        if (level <= 2) {
            if (!operators->accessGate->TakeCancelFlag())
                global->ShowInfoFor(QStringLiteral("не достаточно прав"), 2);
            return;
        }
        self->AskValue();
    });
}

void tAdvDigitsWidgetWithEdt::AskValue()
{
    const TOperatorServices* operators = Services().operators;
    TRegister* reg = Register();
    if (!reg)
        return;
    if (!operators || !operators->numberEntry) {
        Log(QStringLiteral("Регистр: нет окна ввода числа, значение не изменено"));
        return;
    }
    TNumberRequest request;
    request.minimum = IntOrDefault(Params().Value(QStringLiteral("LowLimit")), 0);
    request.maximum = IntOrDefault(Params().Value(QStringLiteral("HighLimit")), 255);
    const bool db = Unit() == kDb;
    if (db) {
        request.prompt = QStringLiteral("Новое значение для: ") + reg->rus_name + QStringLiteral(" в dB");
        request.floatMode = true;
        request.valueText = TwoDecimals(Decibels(reg->GetValue()));
        request.setValueText = true;
    } else {
        request.prompt = QStringLiteral("Новое значение для:") + reg->rus_name;
    }
    QPointer<tAdvDigitsWidgetWithEdt> self(this);
    // db is captured, so the answer is read in the mode it was asked in: 0.1 in decibel mode
    // becomes 50 + 20 = raw 70.
    operators->numberEntry->AskNumber(request, [self, db](const TNumberAnswer& answer) {
        if (!self || !answer.accepted)
            return;
        self->WriteValue(db ? RawOfDecibels(answer.floatValue) : answer.intValue);
    });
}

// The tile shows the value only once the owner has queued it: a refused
// write must not leave a value on screen that the hardware never got.
void tAdvDigitsWidgetWithEdt::WriteValue(std::int32_t value)
{
    TRegister* reg = Register();
    if (!reg)
        return;
    if (reg->Owner && reg->Owner->Write(reg->name, value)) {
        reg->SetValue(value);
        return;
    }
    Log(QStringLiteral("Регистр %1: значение %2 не записано").arg(reg->name).arg(value));
    if (TGlobal* global = Services().global)
        global->ShowInfoFor(QStringLiteral("Значение не записано: ") + reg->rus_name, 2);
}

}  // namespace norva
