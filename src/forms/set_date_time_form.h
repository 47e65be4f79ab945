#pragma once

#include "core/clock_setter.h"
#include "core/command_runner.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QPushButton;

namespace norva {

class TGlobal;
struct TOperatorServices;
class TWindowStack;

// An edit field's up-down: steps the number the field shows within its limits.
class TUpDown : public QObject {
    Q_OBJECT
public:
    TUpDown(QLineEdit* edit, int minimum, int maximum, QWidget* parent);

    void StepUp() { Step(1); }
    void StepDown() { Step(-1); }
    int Min() const { return min_; }
    int Max() const { return max_; }
    // Lowering the maximum pulls a larger value in the field down to it.
    void SetMax(int maximum);

    QPushButton* UpButton = nullptr;
    QPushButton* DownButton = nullptr;

signals:
    void Clicked();

private:
    void Step(int delta);

    QLineEdit* edit_;
    int min_;
    int max_;
};

// The fields of the date dialog as the operator left them.
struct TDateFields {
    QString hours, minutes, day, month, year;
};

// The checked values; none when a field is not a number in its range or the
// date does not exist.
struct TCheckedDate {
    int hours = 0, minutes = 0, day = 0, month = 0, year = 0;  // year with its century
};
std::optional<TCheckedDate> CheckDateFields(const TDateFields& fields);
// The fields as the argument of "date -s".
QString DateArgument(const TDateFields& fields);

// Sets the panel's clock: the system clock, the hardware clock from it and,
// on the boards that carry one, the clock chip. Level 3 or more.
class TSetDateAndTimeForm : public QWidget {
    Q_OBJECT
public:
    using TClock = std::function<QDateTime()>;

    TSetDateAndTimeForm(TGlobal& global, const TOperatorServices& operators, TWindowStack& stack, TClock now = {});

    void FormActivate();
    void UpDown4Click();
    void EnterBtnClick();
    void ExitBtnClick();

    TDateFields Fields() const;

    QLineEdit* hhEDT = nullptr;
    QLineEdit* mmEDT = nullptr;
    QLineEdit* ddEDT = nullptr;
    QLineEdit* mmmEDT = nullptr;
    QLineEdit* yyEDt = nullptr;
    TUpDown* UpDown1 = nullptr;
    TUpDown* UpDown2 = nullptr;
    TUpDown* UpDown3 = nullptr;
    TUpDown* UpDown4 = nullptr;
    TUpDown* UpDown5 = nullptr;
    QPushButton* EnterBtn = nullptr;
    QPushButton* ExitBtn = nullptr;

private:
    void BuildControls();
    void SetClocks();
    void CommandsDone(const QString& when, const TClockSetter::TDone& done);
    // The time the system clock was set to, seconds too.
    bool WriteChip(const QDateTime& time);

    TGlobal& global_;
    const TOperatorServices& operators_;
    TWindowStack& stack_;
    TClock now_;
    bool fillOnActivate_ = true;
};

}  // namespace norva
