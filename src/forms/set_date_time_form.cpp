/*
 * Lets the operator edit date and time and sets the system clock, and on some boards the clock
 * chip too. The fields are filled once per opening, from the chip or from now_. EnterBtnClick asks
 * the access gate for a level, SetClocks then reads and checks the fields and queues the commands
 * with ClockSetter, and CommandsDone reports the outcome after writing the chip where the board
 * needs it. Both answers come by callback, possibly after the form is gone, so they hold a
 * QPointer to it.
 */
#include "forms/set_date_time_form.h"

#include "core/forms_services.h"
#include "core/global.h"
#include "devices/trtc.h"
#include "forms/window_stack.h"

#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace norva {

namespace {

QFont Sized(QFont font, int pixels)
{
    font.setPixelSize(pixels);
    return font;
}

// A decimal number of 1 to `maxDigits` digits, nothing else; -1 otherwise.
int Decimal(const QString& text, int maxDigits = 4)
{
    // The length limit also keeps toInt from overflowing, with four digits at most.
    if (text.isEmpty() || text.size() > maxDigits)
        return -1;
    // Checked by hand because toInt would also take a sign or surrounding spaces, as in "+5" or "
    // 5".
    for (QChar c : text)
        if (c < u'0' || c > u'9')
            return -1;
    return text.toInt();
}

}  // namespace

// The edit is only borrowed, while the buttons and this object belong to parent. The caller places
// the buttons in a layout.
TUpDown::TUpDown(QLineEdit* edit, int minimum, int maximum, QWidget* parent)
    : QObject(parent), edit_(edit), min_(minimum), max_(maximum)
{
    UpButton = new QPushButton(QStringLiteral("▲"), parent);
    DownButton = new QPushButton(QStringLiteral("▼"), parent);
    for (auto* button : {UpButton, DownButton})
        button->setFixedSize(60, 48);
    connect(UpButton, &QPushButton::clicked, this, &TUpDown::StepUp);
    connect(DownButton, &QPushButton::clicked, this, &TUpDown::StepDown);
}

void TUpDown::Step(int delta)
{
    bool ok = false;
    int value = edit_->text().toInt(&ok);
    // Steps stop at the limits and do not wrap: 23 plus 1 stays 23 for hours. Text that is no
    // number, such as an empty field, becomes the minimum.
    value = ok ? std::clamp(value + delta, min_, max_) : min_;
    edit_->setText(QString::number(value));
    // Emitted after the text is set, so a listener reads the new value, and also when the limit
    // left it unchanged.
    emit Clicked();
}

// Lowers a value above the new limit, so day 31 becomes 30 when the maximum drops to 30. Text that
// is no number stays, and Clicked is not emitted.
void TUpDown::SetMax(int maximum)
{
    max_ = maximum;
    bool ok = false;
    const int value = edit_->text().toInt(&ok);
    if (ok && value > max_)
        edit_->setText(QString::number(max_));
}

std::optional<TCheckedDate> CheckDateFields(const TDateFields& f)
{
    const int hours = Decimal(f.hours, 2);
    const int minutes = Decimal(f.minutes, 2);
    const int day = Decimal(f.day, 2);
    const int month = Decimal(f.month, 2);
    // Two or four digits only; a year such as 202 turns into -1 and is refused with the other
    // unreadable fields.
    const bool yearLength = f.year.size() == 2 || f.year.size() == 4;
    const int year = yearLength ? Decimal(f.year) : -1;
    if (hours < 0 || minutes < 0 || day < 0 || month < 0 || year < 0)
        return std::nullopt;
    if (hours > 23 || minutes > 59 || day < 1 || day > 31 || month < 1 || month > 12)
        return std::nullopt;
    // Two digits count from 2000, so 25 means 2025, while four digits are taken as they are.
    const int fullYear = f.year.size() == 2 ? 2000 + year : year;
    // 31.04 passes the ranges but is no date; "date" would roll it over.
    if (!QDate::isValid(fullYear, month, day))
        return std::nullopt;
    return TCheckedDate{hours, minutes, day, month, fullYear};
}

QString DateArgument(const TDateFields& f)
{
    // Month comes before day, as in 12/31/2025 23:59. The texts go in as typed, so the fields must
    // have passed CheckDateFields first.
    return f.month + u'/' + f.day + u'/' + f.year + u' ' + f.hours + u':' + f.minutes;
}

TSetDateAndTimeForm::TSetDateAndTimeForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack,
                                         TClock now)
    : global_(global),
      operators_(operators),
      stack_(stack),
      now_(now ? std::move(now) : TClock([] { return QDateTime::currentDateTime(); }))
{
    setObjectName(QStringLiteral("SetDateAndTimeForm"));
    setWindowTitle(QStringLiteral("Установка Даты и Времени"));
    setCursor(Qt::BlankCursor);
    BuildControls();
    stack_.Add(this);
    // Filled when it comes up, not when the password dialog over it goes:
    // the fields are read after that.
    connect(&stack_, &TWindowStack::Activated, this, [this](QWidget* window) {
        // The flag starts a fill only at a fresh opening; edits made before the password was asked
        // for would otherwise be overwritten just before SetClocks reads them.
        if (window == this && fillOnActivate_) {
            fillOnActivate_ = false;
            FormActivate();
        }
    });
    connect(&stack_, &TWindowStack::Deactivated, this, [this](QWidget* window) {
        // A dialog over the form deactivates it too, but the form still shows then, and its fields
        // must be kept. Only when it is really off the screen does the next opening refill them.
        if (window == this && !stack_.IsShowing(this))
            fillOnActivate_ = true;
    });
}

void TSetDateAndTimeForm::BuildControls()
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, QColor(0x01, 0x1B, 0x40));
    setPalette(palette);
    setStyleSheet(QStringLiteral("QLabel { color: white; }"));

    auto* column = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("УСТАНОВКА ДАТЫ И ВРЕМЕНИ"), this);
    QFont titleFont = Sized(title->font(), 53);
    titleFont.setUnderline(true);
    title->setFont(titleFont);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    const auto row = [this, column](const QString& caption, const QString& name) {
        auto* panel = new QWidget(this);
        panel->setObjectName(name);
        panel->setFixedHeight(200);
        auto* layout = new QHBoxLayout(panel);
        auto* label = new QLabel(caption, panel);
        label->setFont(Sized(label->font(), 53));
        layout->addWidget(label);
        column->addWidget(panel);
        return std::pair{panel, layout};
    };
    // Builds one edit with its pair of step buttons and returns both, so that std::tie can store
    // them in the members.
    const auto field = [](QWidget* panel, QHBoxLayout* layout, const QString& name, int width, int font, int min,
                          int max, const QString& text) {
        auto* edit = new QLineEdit(text, panel);
        edit->setObjectName(name);
        edit->setFixedSize(width, 100);
        edit->setAlignment(Qt::AlignCenter);
        edit->setFont(Sized(edit->font(), font));
        auto* upDown = new TUpDown(edit, min, max, panel);
        auto* buttons = new QVBoxLayout;
        buttons->addWidget(upDown->UpButton);
        buttons->addWidget(upDown->DownButton);
        layout->addWidget(edit);
        layout->addLayout(buttons);
        return std::pair{edit, upDown};
    };
    auto [timePanel, timeLayout] = row(QStringLiteral("Время:"), QStringLiteral("settimepnl"));
    std::tie(hhEDT, UpDown1) = field(timePanel, timeLayout, QStringLiteral("hhEDT"), 104, 53, 0, 23, QStringLiteral("00"));
    std::tie(mmEDT, UpDown2) = field(timePanel, timeLayout, QStringLiteral("mmEDT"), 104, 53, 0, 59, QString());
    timeLayout->addStretch();
    auto [datePanel, dateLayout] = row(QStringLiteral("Дата:"), QStringLiteral("datePnl"));
    std::tie(ddEDT, UpDown3) = field(datePanel, dateLayout, QStringLiteral("ddEDT"), 104, 33, 1, 31, QString());
    std::tie(mmmEDT, UpDown4) = field(datePanel, dateLayout, QStringLiteral("mmmEDT"), 104, 33, 1, 12, QString());
    // The range binds the step buttons only; a typed year is judged by CheckDateFields.
    std::tie(yyEDt, UpDown5) = field(datePanel, dateLayout, QStringLiteral("yyEDt"), 216, 33, 2015, 2030, QString());
    dateLayout->addStretch();
    column->addStretch();

    auto* bottomBtnPnl = new QWidget(this);
    bottomBtnPnl->setObjectName(QStringLiteral("bottomBtnPnl"));
    bottomBtnPnl->setFixedHeight(150);
    auto* bar = new QHBoxLayout(bottomBtnPnl);
    EnterBtn = new QPushButton(QStringLiteral("Ввод"), bottomBtnPnl);
    EnterBtn->setObjectName(QStringLiteral("EnterBtn"));
    EnterBtn->setFixedWidth(180);
    ExitBtn = new QPushButton(QStringLiteral("Выход"), bottomBtnPnl);
    ExitBtn->setObjectName(QStringLiteral("ExitBtn"));
    ExitBtn->setFixedWidth(250);
    for (auto* button : {EnterBtn, ExitBtn}) {
        button->setFont(Sized(button->font(), 53));
        button->setMinimumHeight(130);
        button->setStyleSheet(QStringLiteral("color: white; background: #011B40;"));
    }
    bar->addWidget(EnterBtn);
    bar->addStretch();
    bar->addWidget(ExitBtn);
    column->addWidget(bottomBtnPnl);

    // Clicked comes from the step buttons, so typing a month does not move the day limit. A day
    // the month lacks is still caught by CheckDateFields.
    connect(UpDown4, &TUpDown::Clicked, this, &TSetDateAndTimeForm::UpDown4Click);
    connect(EnterBtn, &QPushButton::clicked, this, &TSetDateAndTimeForm::EnterBtnClick);
    connect(ExitBtn, &QPushButton::clicked, this, &TSetDateAndTimeForm::ExitBtnClick);
}

void TSetDateAndTimeForm::FormActivate()
{
    // On board type 1 the chip is the source. If it is missing or cannot be read, the fields are
    // filled from now_ as on other boards.
    if (global_.BoardType == 1) {
        TRtcTime chip;
        if (global_.RtcChip && global_.RtcChip->ReadDateTime(&chip)) {
            // Numbers from the chip carry no leading zero, 7 where the system time gives 07;
            // Decimal accepts both.
            hhEDT->setText(QString::number(chip.hours));
            mmEDT->setText(QString::number(chip.minutes));
            ddEDT->setText(QString::number(chip.day));
            mmmEDT->setText(QString::number(chip.month));
            yyEDt->setText(QString::number(chip.year));
            return;
        }
        global_.Log(QStringLiteral("Установка времени: время микросхемы часов не прочитано, показано системное"));
    }
    // Read once for all five fields, so a minute or midnight passing in between cannot mix two
    // moments.
    const QDateTime now = now_();
    hhEDT->setText(now.toString(QStringLiteral("hh")));
    mmEDT->setText(now.toString(QStringLiteral("mm")));
    ddEDT->setText(now.toString(QStringLiteral("dd")));
    mmmEDT->setText(now.toString(QStringLiteral("MM")));
    yyEDt->setText(now.toString(QStringLiteral("yyyy")));
}

void TSetDateAndTimeForm::UpDown4Click()
{
    bool ok = false;
    const uint month = mmmEDT->text().toUInt(&ok);
    // A month that is no number from 1 to 12 leaves the day limit as it was, since QDate could
    // give no length for it.
    if (!ok || month < 1 || month > 12)
        return;
    // February's length from the calendar's year, not the field's.
    UpDown3->SetMax(QDate(now_().date().year(), static_cast<int>(month), 1).daysInMonth());
}

TDateFields TSetDateAndTimeForm::Fields() const
{
    return {hhEDT->text(), mmEDT->text(), ddEDT->text(), mmmEDT->text(), yyEDt->text()};
}

void TSetDateAndTimeForm::EnterBtnClick()
{
    if (!operators_.accessGate) {
        global_.Log(QStringLiteral("Установка времени: проверка пароля недоступна"));
        return;
    }
    QPointer<TSetDateAndTimeForm> self(this);
    operators_.accessGate->AskLevel([self](int level) {
        if (!self)
            return;
        // Setting the clock takes level 3; anything lower closes the form with the clock
        // untouched.
        if (level < 3) {
            self->global_.ShowInfo(QStringLiteral("не достаточно прав"));
            self->stack_.Hide(self);
            return;
        }
        self->SetClocks();
    });
}

void TSetDateAndTimeForm::SetClocks()
{
    const TDateFields fields = Fields();
    const auto date = CheckDateFields(fields);
    // The form stays open with the fields as typed, so the entry can be corrected.
    if (!date) {
        global_.Log(QStringLiteral("Установка времени: неверные дата или время %1.%2.%3 %4:%5, время не изменено")
                        .arg(fields.day, fields.month, fields.year, fields.hours, fields.minutes));
        return;
    }
    const QString when = DateArgument(fields);
    QPointer<TSetDateAndTimeForm> self(this);
    // Built from the checked values with the full year and zero seconds, whereas the command text
    // keeps what was typed.
    const QDateTime meant(QDate(date->year, date->month, date->day), QTime(date->hours, date->minutes));
    // The text is captured by value because the callback can run after this method has returned.
    const bool queued = global_.ClockSetter.Set(when, meant, [self, when](const TClockSetter::TDone& done) {
        if (self)
            self->CommandsDone(when, done);
    });
    if (!queued) {
        global_.Log(QStringLiteral("Установка времени: исполнитель команд недоступен"));
        global_.ShowInfo(QStringLiteral("Время не установлено"));
        return;
    }
    global_.Log(QStringLiteral("Установка времени: %1").arg(TClockSetter::Commands(when).first().join(u' ')));
}

void TSetDateAndTimeForm::CommandsDone(const QString& when, const TClockSetter::TDone& done)
{
    if (done.Replaced()) {
        // Another set came after this one, before it could run: that one holds.
        global_.Log(QStringLiteral("Установка времени: %1 заменено более поздней установкой")
                        .arg(TClockSetter::Commands(when).first().join(u' ')));
        global_.ShowInfo(QStringLiteral("Время не установлено: заменено более поздней установкой"));
        return;
    }
    // The commands are rebuilt from done.when so that index i names the command behind result i in
    // the log. The loop only logs failures; the verdict is Succeeded's.
    const QList<QStringList> commands = TClockSetter::Commands(done.when);
    bool ok = TClockSetter::Succeeded(done.results);
    for (int i = 0; i < done.results.size(); ++i) {
        const TCommandResult& r = done.results[i];
        if (r.started && !r.timedOut && r.exitCode == 0)
            continue;
        // value(i) gives an empty list when there are more results than commands, where an index
        // would be out of range.
        global_.Log(QStringLiteral("Установка времени: команда «%1» не выполнена (код %2) %3")
                        .arg(commands.value(i).join(u' '))
                        .arg(r.exitCode)
                        .arg(r.error));
    }
    // The chip is written only after the system clock was set, on board types 1 and 4, and a
    // failed write turns the whole result into a failure.
    if (ok && (global_.BoardType == 1 || global_.BoardType == 4))
        ok = WriteChip(done.time);
    global_.ShowInfo(ok ? QStringLiteral("Установленно") : QStringLiteral("Время не установлено"));
}

bool TSetDateAndTimeForm::WriteChip(const QDateTime& time)
{
    TTRTC* chip = global_.RtcChip.get();
    const QDate d = time.date();
    const QTime t = time.time();
    // The chain stops at the first part that fails, and an absent chip or invalid time writes
    // nothing. The year goes in as two digits: 2025 % 100 is 25.
    const bool written = chip && time.isValid() && chip->SetYear(d.year() % 100) && chip->SetMonth(d.month()) &&
                         chip->SetDay(d.day()) && chip->SetHours(t.hour()) && chip->SetMinutes(t.minute()) &&
                         chip->SetSeconds(t.second());
    if (!written)
        global_.Log(QStringLiteral("Установка времени: микросхема часов не записана"));
    return written;
}

void TSetDateAndTimeForm::ExitBtnClick() { stack_.Hide(this); }

}  // namespace norva
