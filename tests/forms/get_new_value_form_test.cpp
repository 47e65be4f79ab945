/*
 * Drives the number entry form by clicking its keypad and checks the answers handed to the
 * callback. A request sets prompt, range and decimal mode; Enter either answers and closes the
 * form, or empties the edit, starts a blinking label and keeps waiting, and Cancel answers with
 * accepted false. One form object serves all the requests of a test, so several tests check that
 * nothing from one request leaks into the next.
 */
#include "forms/get_new_value_form.h"

#include "core/global.h"
#include "forms/keypad.h"
#include "forms/window_stack.h"
#include "support/recording_runner.h"
#include "support/screen/screen_kit.h"
#include "support/temp_root.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <chrono>
#include <optional>

namespace norva {
namespace {

using namespace std::chrono_literals;

// The window stack keeps a pointer to mainWindow, which is shown first so that the form opens over
// another window.
class KeypadTest : public test::TScreenTest {
protected:
    KeypadTest()
    {
        screen.resize(1920, 1200);
        stack.Add(&mainWindow);
        stack.Show(&mainWindow);
        screen.show();
    }
    // Clears the previous answer first, so the callback can tell a second call for the same
    // request from a normal one. Every request must be answered exactly once.
    void Ask(const TNumberRequest& request)
    {
        answer.reset();
        form.AskNumber(request, [this](const TNumberAnswer& given) {
            EXPECT_FALSE(answer.has_value()) << "answered twice";
            answer = given;
        });
    }
    // Digits through the keypad, "." through the separator key.
    void Type(const QString& keys)
    {
        for (QChar key : keys) {
            QPushButton* button = key == u'.' ? form.DelimButton() : form.Keypad()->Button(QString(key));
            QTest::mouseClick(button, Qt::LeftButton);
        }
    }
    void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Read from the key itself, so the tests do not depend on which character is used as the
    // decimal separator.
    QString Separator() const { return form.DelimButton()->text(); }

    test::TTempRoot temp;
    test::TRecordingRunner runner;
    TGlobal global{temp.Options(&runner)};
    QWidget screen;
    TWindowStack stack{&screen};
    QWidget mainWindow;
    TGetNewValueForm form{global, stack, 1h};
    std::optional<TNumberAnswer> answer;
};

// Enter is tried at and around the limits. A range of 0..0 means no limit, so even the -1 of an
// empty edit passes, while 1..-1 lets nothing through. In decimal mode the number is in floatValue
// and intValue stays -1: "0.5" gives -1 and 0.5.
TEST_F(KeypadTest, EnterAcceptsOnlyValuesInRange)
{
    struct Case {
        int minimum, maximum;
        bool floatMode;
        const char* typed;  // "." is the separator key
        bool accepted;
        int intValue;
        float floatValue;
    };
    const Case cases[] = {
        {1, 10, false, "0", false, 0, 0},
        {1, 10, false, "10", true, 10, 0},
        {1, 10, false, "11", false, 0, 0},
        {1, 10, false, "", false, 0, 0},
        {0, 0, false, "", true, -1, 0},  // no range: an empty edit reads -1
        {0, 0, false, "90000", true, 90000, 0},
        {0, 0, true, "", true, -1, 0.0F},
        {1, -1, false, "1", false, 0, 0},  // maximum below minimum: nothing passes
        {1, -1, false, "0", false, 0, 0},
        {0, 1, true, "0.5", true, -1, 0.5F},
        {0, 1, true, "1.5", false, 0, 0},
        {-5, 5, false, "5", true, 5, 0},
    };
    for (const Case& c : cases) {
        // Names the row in any failure message, as all the rows share the same checks.
        SCOPED_TRACE(std::string(c.typed) + " in " + std::to_string(c.minimum) + ".." + std::to_string(c.maximum));
        TNumberRequest request;
        request.prompt = QStringLiteral("Введите номер зоны");
        request.minimum = c.minimum;
        request.maximum = c.maximum;
        request.floatMode = c.floatMode;
        Ask(request);
        EXPECT_EQ(form.Prompt()->text(), request.prompt);
        EXPECT_EQ(!form.DelimButton()->isHidden(), c.floatMode);
        Type(QString::fromUtf8(c.typed));
        Click(form.EnterButton());
        if (c.accepted) {
            ASSERT_TRUE(answer.has_value());
            EXPECT_TRUE(answer->accepted);
            EXPECT_EQ(answer->intValue, c.intValue);
            EXPECT_FLOAT_EQ(answer->floatValue, c.floatValue);
            // The text comes back as typed, with the form's own separator in place of the dot used
            // in the table.
            EXPECT_EQ(answer->text, QString::fromUtf8(c.typed).replace(u'.', Separator()));
        } else {
            // A refused value gives no answer: the form stays open with an empty edit, and the
            // request is finished only by the Cancel below.
            EXPECT_FALSE(answer.has_value());
            EXPECT_TRUE(form.WrongValueTimer().Enabled());
            EXPECT_EQ(form.Edit()->text(), QString());
            Click(form.CancelButton());
            ASSERT_TRUE(answer.has_value());
            EXPECT_FALSE(answer->accepted);
            // Stopped by hand so that the next refused row has to start the timer itself.
            form.WrongValueTimer().SetEnabled(false);
        }
        // Whether accepted or cancelled, the request is over and the form is off the stack, ready
        // for the next row.
        EXPECT_FALSE(form.IsWaiting());
        EXPECT_FALSE(stack.IsShowing(&form));
    }
}

// The decimal 0 lies within 0..1 and is accepted. The integer -1 is accepted because the second
// request sets no range.
TEST_F(KeypadTest, ANotANumberTextReadsAsZeroInDecimalModeAndMinusOneInIntegerMode)
{
    TNumberRequest request;
    request.floatMode = true;
    request.minimum = 0;
    request.maximum = 1;
    request.setValueText = true;
    request.valueText = QStringLiteral("abc");
    Ask(request);
    Click(form.EnterButton());
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->accepted);
    EXPECT_FLOAT_EQ(answer->floatValue, 0.0F);

    // Starts from a fresh request, so the decimal mode and the range of the first do not carry
    // over.
    request = TNumberRequest{};
    request.setValueText = true;
    request.valueText = QStringLiteral("x1");
    Ask(request);
    Click(form.EnterButton());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->intValue, -1);
}

// Each setting is changed by a request and must be back at its default after Enter. The second
// half sets the mode outside a request and checks that it does not reach a later one either.
TEST_F(KeypadTest, ClosingResetsRangePromptEditAndDecimalMode)
{
    TNumberRequest decimal;
    decimal.prompt = QStringLiteral("Значение регистра");
    decimal.floatMode = true;
    decimal.minimum = 0;
    decimal.maximum = 100;
    Ask(decimal);
    Type(QStringLiteral("2.5"));
    Click(form.EnterButton());
    ASSERT_TRUE(answer.has_value());
    EXPECT_FLOAT_EQ(answer->floatValue, 2.5F);
    EXPECT_FALSE(form.FloatMode());
    EXPECT_EQ(form.Minimum, 0);
    EXPECT_EQ(form.Maximum, 0);
    EXPECT_EQ(form.Prompt()->text(), QString());
    EXPECT_EQ(form.Edit()->text(), QString());
    EXPECT_TRUE(form.DelimButton()->isHidden());

    // The register editor may also switch the mode itself; the next caller
    // still reads its number.
    form.SetFloatMode(true);
    Ask(decimal);
    Click(form.CancelButton());
    TNumberRequest zone;
    zone.prompt = QStringLiteral("Номер зоны");
    Ask(zone);
    Type(QStringLiteral("7"));
    Click(form.EnterButton());
    ASSERT_TRUE(answer.has_value());
    // In decimal mode intValue would be -1, so the 7 proves that the form is back in integer mode.
    EXPECT_EQ(answer->intValue, 7);
}

TEST_F(KeypadTest, TheSameValueTextAsLastTimeLeavesTheEditEmpty)
{
    TNumberRequest request;
    request.setValueText = true;
    request.valueText = QStringLiteral("15");
    Ask(request);
    EXPECT_EQ(form.Edit()->text(), QStringLiteral("15"));
    Click(form.EnterButton());
    EXPECT_EQ(answer->intValue, 15);
    // The form fills the edit only when the given text differs from the last one, and closing has
    // emptied it, so a repeated "15" leaves it blank.
    Ask(request);
    EXPECT_EQ(form.Edit()->text(), QString());
    Click(form.CancelButton());
}

TEST_F(KeypadTest, TheSeparatorKeyAddsOneSeparatorAfterTheCaret)
{
    TNumberRequest request;
    request.floatMode = true;
    Ask(request);
    Type(QStringLiteral("12"));
    // With the caret between 1 and 2, the separator goes in one place further on, at index 2, and
    // the caret moves to 2, just before it. The second press adds nothing. Back then deletes the 2
    // to the left of the caret, leaving "1" and the separator.
    form.Edit()->setCursorPosition(1);
    Type(QStringLiteral(".."));
    EXPECT_EQ(form.Edit()->text(), QStringLiteral("12") + Separator());
    EXPECT_EQ(form.Edit()->cursorPosition(), 2);
    QTest::mouseClick(form.BackButton(), Qt::LeftButton);
    EXPECT_EQ(form.Edit()->text(), QStringLiteral("1") + Separator());
    Click(form.CancelButton());
}

TEST_F(KeypadTest, AnInvalidValueBlinksTheLabelThreeTimes)
{
    TNumberRequest request;
    request.minimum = 1;
    request.maximum = 5;
    Ask(request);
    Type(QStringLiteral("9"));
    Click(form.EnterButton());
    TNotifyTimer& blink = form.WrongValueTimer();
    ASSERT_TRUE(blink.Enabled());
    QList<bool> shown;
    // Ticks are made by hand, so the result does not depend on real time. The label is on at ticks
    // 1, 3 and 5; the seventh leaves it hidden and stops the timer.
    for (int tick = 0; tick < 7; ++tick) {
        blink.Tick();
        shown << !form.WrongValueLabel()->isHidden();
    }
    EXPECT_EQ(shown, (QList<bool>{true, false, true, false, true, false, false}));
    EXPECT_FALSE(blink.Enabled());
    // The refused 9 has not ended the request, so a value within 1..5 can still be entered and
    // answers it.
    Type(QStringLiteral("3"));
    Click(form.EnterButton());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->intValue, 3);
}

TEST_F(KeypadTest, TheEditTakesAHundredCharacters)
{
    Ask(TNumberRequest{});
    // One key press more than the limit, so the last digit must be dropped.
    for (int i = 0; i < 101; ++i)
        Type(QStringLiteral("1"));
    EXPECT_EQ(form.Edit()->text().size(), TGetNewValueForm::kMaxLength);
    Click(form.EnterButton());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->intValue, -1);  // not a 32-bit number
}

// The second caller gets its refusal before AskNumber returns, and the first request keeps waiting
// with its own callback, which later receives the 4.
TEST_F(KeypadTest, ASecondAskWhileOneWaitsIsCancelledAtOnce)
{
    Ask(TNumberRequest{});
    std::optional<TNumberAnswer> second;
    form.AskNumber(TNumberRequest{}, [&](const TNumberAnswer& given) { second = given; });
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->accepted);
    EXPECT_TRUE(form.IsWaiting());
    Type(QStringLiteral("4"));
    Click(form.EnterButton());
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->intValue, 4);
}

}  // namespace
}  // namespace norva
