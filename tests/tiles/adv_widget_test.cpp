/*
 * Drives the register tiles from parameter text to CAN frame. A parameter text is parsed, the
 * factory picks a tile class for a register, and SetValue on that register repaints the tiles made
 * for it. A tap on an editable tile runs through the access gate, then the number keypad, and ends
 * in a frame, a popup or nothing. The gate level and the keypad answer are scripted before the tap
 * that uses them. Keypad requests and popups pile up within a test, so their counts include
 * earlier steps, while Take() hands over only the frames since its last call.
 */
#include "tiles/adv_btn_widget.h"
#include "tiles/adv_digits_widget.h"
#include "tiles/adv_flag_widget.h"
#include "tiles/adv_widget_fixture.h"
#include "tiles/adv_widget_params.h"
#include "tiles/widget_panel.h"

#include "model/register.h"

#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

namespace norva::test {
namespace {

TEST(AdvWidgetParamsTest, ReadsTheParameterTextAsThePanelDoes)
{
    // One text and what Read must make of it; unit and explains are compared after unescaping.
    struct TCase {
        const char* text;
        int count;
        const char* unit;
        QStringList explains;
        // Counts the items the text splits into, empty and unknown ones included:
        // "Count=2;Measure=V;" gives 3 because the last semicolon opens an empty item.
        int items;
    };
    // Any text with an item in it gets a count of at least 1, even when Count is missing or no
    // number; a blank text gives 0. In the unquoted ValuesExplain row the blanks cut "в" and
    // "зоне" off as items of their own, hence 3 items and the short "1=Пожар". The quoted row
    // keeps its blanks and is unquoted twice, once for the item and once for the value, so it
    // stays 1 item.
    const TCase cases[] = {
        {"Count=abc", 1, "", {}, 1},
        {"Count=", 1, "", {}, 1},
        {"", 0, "", {}, 0},
        {"   ", 0, "", {}, 0},
        {"Count=2 Measure=V", 2, "V", {}, 2},  // a blank ends an item
        {"Count=2;Measure=V;", 2, "V", {}, 3},
        {"count=3;MEASURE=dB", 3, "dB", {}, 2},  // names without letter case
        {"Count=4;Count=5;Measure=A;Measure=B", 4, "A", {}, 4},  // first wins
        {"ValuesExplain=0=Норма?1=Пожар в зоне", 1, "", {"0=Норма", "1=Пожар"}, 3},
        {"\"ValuesExplain=\"\"1=Пожар в зоне\"\"\"", 1, "", {"1=Пожар в зоне"}, 1},
        {"\"Measure= \"", 1, " ", {}, 1},  // a quoted blank stays
    };
    for (const TCase& c : cases) {
        const auto params = TAdvWidgetParams::Read(QString::fromUtf8(c.text));
        EXPECT_EQ(params.count, c.count) << c.text;
        EXPECT_EQ(params.unit, QString::fromUtf8(c.unit)) << c.text;
        EXPECT_EQ(params.explains, c.explains) << c.text;
        EXPECT_EQ(params.items.size(), c.items) << c.text;
    }
    EXPECT_TRUE(TAdvWidgetParams::Read(QString()).colours.isEmpty());
}

// Runs each register through both factory calls. The class may depend on three things: the
// register itself, the read-only flag, which turns an editable number tile into a plain one, and
// autoConfig, which makes "adr" editable. An empty name means that the factory returns null.
TEST_F(AdvWidgetTest, FactoryChoosesTheKindByWidgetId)
{
    struct TCase {
        const char* reg;
        bool command;
        bool autoConfig;
        const char* plain;     // CreateWidget
        const char* readOnly;  // CreateWidgetEx, read-only
    };
    const TCase cases[] = {
        {"volt", false, false, "norva::tAdvDigitsWidget", "norva::tAdvDigitsWidget"},
        {"bits", false, false, "norva::TadvFlagWidget", "norva::TadvFlagWidget"},
        {"none3", false, false, "", ""},
        {"test", true, false, "norva::TadvBtnWidget", "norva::TadvBtnWidget"},
        {"limit", false, false, "norva::tAdvDigitsWidgetWithEdt", "norva::tAdvDigitsWidget"},
        {"adr", false, false, "norva::tAdvDigitsWidget", "norva::tAdvDigitsWidget"},
        {"adr", false, true, "norva::tAdvDigitsWidgetWithEdt", "norva::tAdvDigitsWidget"},
        {"odd", false, false, "", ""},
    };
    for (const TCase& c : cases) {
        // Set before the tiles are made, as the same register "adr" must give different classes in
        // two rows.
        managers.loops->autoConfig = c.autoConfig;
        TRegister* reg = c.command ? Command(c.reg) : Data(c.reg);
        ASSERT_NE(reg, nullptr) << c.reg;
        // Owned here although the host is the parent: deleting a child takes it off its parent's
        // list, so the host does not delete it again.
        std::unique_ptr<tAdvWidget> plain(factory->CreateWidget(host.get(), 300, 100, 20, reg));
        std::unique_ptr<tAdvWidget> readOnly(factory->CreateWidgetEx(host.get(), 300, 100, 20, reg, true));
        EXPECT_STREQ(plain ? plain->metaObject()->className() : "", c.plain) << c.reg << c.autoConfig;
        EXPECT_STREQ(readOnly ? readOnly->metaObject()->className() : "", c.readOnly) << c.reg << c.autoConfig;
    }
}

TEST_F(AdvWidgetTest, NumberTileShowsDecibelsAndUnits)
{
    // The text follows (raw - 20) / 500 with two decimals: 100 gives 80 / 500 = 0.16 and 270 gives
    // 0.50. Raw values under 20 are held at zero, so 10 shows 0.00 and not a negative number.
    const std::pair<int, const char*> decibels[] = {
        {10, "0.00 dB"}, {20, "0.00 dB"}, {100, "0.16 dB"}, {255, "0.47 dB"}, {270, "0.50 dB"}};
    auto* level = Make<tAdvDigitsWidget>(Data("level"));
    ASSERT_NE(level, nullptr);
    EXPECT_EQ(level->title(), QStringLiteral("Уровень"));
    for (const auto& [value, text] : decibels) {
        Data("level")->SetValue(value);
        EXPECT_EQ(level->ValueLabel()->text(), QString::fromUtf8(text)) << value;
    }
    // Set before the tile exists, so "12 V" proves that a new tile reads the register at once; 13
    // below proves the repaint on change.
    Data("volt")->SetValue(12);
    auto* volt = Make<tAdvDigitsWidget>(Data("volt"));
    EXPECT_EQ(volt->ValueLabel()->text(), QStringLiteral("12 V"));
    Data("volt")->SetValue(13);
    EXPECT_EQ(volt->ValueLabel()->text(), QStringLiteral("13 V"));
    Grab(host.get(), QStringLiteral("adv_number_tiles"));
}

TEST_F(AdvWidgetTest, DecibelEntryWritesTheRawValueFrame)
{
    // The way back is entered * 500 + 20, rounded and capped at 255: 0.3 gives 170, 0.123 gives
    // 81.5 and so 82, and 0.5 would give 270 but is stored as 255.
    const std::pair<float, int> entries[] = {{0.5F, 255}, {0.3F, 170}, {0.2F, 120}, {0.123F, 82}, {0.0F, 20}};
    auto* gain = Make<tAdvDigitsWidgetWithEdt>(Data("gain"));
    ASSERT_NE(gain, nullptr);
    for (const auto& [entered, raw] : entries) {
        gate.levels = {3};
        keypad.answer = TNumberAnswer{true, -1, entered, QString()};
        Tap(gain, gain->rect().center());
        EXPECT_EQ(Data("gain")->GetValue(), raw) << entered;
        // The raw value ends the frame as two upper-case hex digits, 82 as 52. The list must hold
        // exactly one frame, so a tap that sent twice would fail too.
        EXPECT_EQ(managers.frames->Take(), QStringList{QStringLiteral("e00210040208") + QString::number(raw, 16).rightJustified(2, u'0').toUpper()})
            << entered;
    }
    ASSERT_FALSE(keypad.requests.empty());
    const TNumberRequest& last = keypad.requests.back();
    EXPECT_EQ(last.prompt, QStringLiteral("Новое значение для: Усиление в dB"));
    EXPECT_TRUE(last.floatMode);
    EXPECT_EQ(last.valueText, QStringLiteral("0.12"));  // 82 stood before the last entry
}

// Walks one tile through the four ways an edit can end: level too low, password cancelled, keypad
// cancelled, value accepted. Only the last may send a frame.
TEST_F(AdvWidgetTest, EditingAsksThePasswordAndTheKeypad)
{
    auto* limit = Make<tAdvDigitsWidgetWithEdt>(Data("limit"));
    Data("limit")->SetValue(7);

    gate.levels = {2};  // not enough
    Tap(limit, limit->rect().center());
    EXPECT_EQ(popup.shown, QStringList{QStringLiteral("не достаточно прав (2 с)")});
    EXPECT_TRUE(keypad.requests.empty());

    gate.levels = {IAccessGate::kCancelled};  // cancelled: silent
    Tap(limit, limit->rect().center());
    // Still the one popup from the refused level above; cancelling adds none.
    EXPECT_EQ(popup.shown.size(), 1);
    EXPECT_TRUE(keypad.requests.empty());

    gate.levels = {3};
    keypad.answer = TNumberAnswer{false, -1, 0, QString()};  // keypad cancelled
    Tap(limit, limit->rect().center());
    ASSERT_EQ(keypad.requests.size(), 1U);
    EXPECT_EQ(keypad.requests[0].prompt, QStringLiteral("Новое значение для:Порог"));
    EXPECT_EQ(keypad.requests[0].minimum, 0);
    EXPECT_EQ(keypad.requests[0].maximum, 255);
    EXPECT_FALSE(keypad.requests[0].floatMode);
    EXPECT_TRUE(managers.frames->Take().isEmpty());

    gate.levels = {3};
    keypad.answer = TNumberAnswer{true, 42, 0, QStringLiteral("42")};
    Tap(limit, limit->rect().center());
    EXPECT_EQ(managers.frames->Take(), QStringList{QStringLiteral("e002100402062A")});
    EXPECT_EQ(limit->ValueLabel()->text(), QStringLiteral("42"));
}

TEST_F(AdvWidgetTest, AValueTheFrameCannotCarryIsRefusedAndTheOldValueStays)
{
    auto* wide = Make<tAdvDigitsWidgetWithEdt>(Data("wide"));
    Data("wide")->SetValue(9);
    gate.levels = {3};
    // 300 is within the keypad's maximum but is 12C in hex, too wide for the two digits a value
    // has in these frames. The refusal must come before the register is changed, so 9 stays in
    // both register and label.
    keypad.answer = TNumberAnswer{true, 300, 0, QStringLiteral("300")};
    Tap(wide, wide->rect().center());
    ASSERT_EQ(keypad.requests.size(), 1U);
    EXPECT_EQ(keypad.requests[0].maximum, 300);
    EXPECT_TRUE(managers.frames->Take().isEmpty());
    EXPECT_EQ(Data("wide")->GetValue(), 9);
    EXPECT_EQ(wide->ValueLabel()->text(), QStringLiteral("9"));
    EXPECT_EQ(popup.shown, QStringList{QStringLiteral("Значение не записано: Широкий (2 с)")});
}

TEST_F(AdvWidgetTest, ATileGoneWhileThePasswordDialogWaitsIsLeftAlone)
{
    auto* limit = Make<tAdvDigitsWidgetWithEdt>(Data("limit"));
    // Holds the gate's reply back until Answer(), which leaves room to delete the tile in between.
    // The late reply carries a sufficient level, so only the tile's absence can keep the keypad
    // closed.
    gate.later = true;
    gate.levels = {3};
    Tap(limit, limit->rect().center());
    EXPECT_TRUE(gate.IsWaiting());
    delete limit;
    gate.Answer();
    EXPECT_TRUE(keypad.requests.empty());
}

TEST_F(AdvWidgetTest, FlagTileColoursItsCells)
{
    Data("bits")->SetValue(5);
    auto* bits = Make<TadvFlagWidget>(Data("bits"));
    ASSERT_EQ(bits->Cells().size(), 4);
    const TColor lime = 0x00FF00;
    const TColor red = 0x0000FF;
    // Cell i shows bit i, lowest first, and a set bit is red. TColor keeps red in the low byte, so
    // 0x0000FF is red; red cells take white text and lime ones black.
    const TColor expected[] = {red, lime, red, lime};  // 5: cells 1, 0, 1, 0
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(bits->Cells()[i]->text(), QString::number(i + 1));
        EXPECT_EQ(bits->Cells()[i]->CellColor(), expected[i]) << i;
        EXPECT_EQ(bits->Cells()[i]->CellFontColor(), expected[i] == red ? 0xFFFFFFU : 0U) << i;
    }
    Data("bits")->SetValue(2);
    EXPECT_EQ(bits->Cells()[0]->CellColor(), lime);
    EXPECT_EQ(bits->Cells()[1]->CellColor(), red);
    EXPECT_EQ(bits->Cells()[1]->text(), QStringLiteral("2"));
    // 0b11 is what remains of 0b1101 after a shift by 2, so the expected result is 3 & 9 = 1.
    EXPECT_EQ(TadvFlagWidget::BinCellValue(3, 0b1101, 2), 3 & (3 * 0b11));
    Grab(host.get(), QStringLiteral("adv_flag_tile"));

    auto* mask = Make<TadvFlagWidget>(Data("mask"));
    Data("mask")->SetValue(3);
    EXPECT_TRUE(mask->Cells().isEmpty());

    auto* plain = Make<TadvFlagWidget>(Data("plain"));
    // A hundred changes must reuse the one cell; a repaint that added cells would show in the
    // count below.
    for (int v = 1; v <= 100; ++v)
        Data("plain")->SetValue(v);
    ASSERT_EQ(plain->Cells().size(), 1);
    EXPECT_EQ(plain->Cells()[0]->text(), QStringLiteral("100"));

    auto* digit = Make<TadvFlagWidget>(Data("digit"));
    // No value was set yet, and the tile already shows the explanation and colour for the
    // register's starting value.
    ASSERT_EQ(digit->Cells().size(), 1);
    EXPECT_EQ(digit->Cells()[0]->text(), QStringLiteral("Норма"));
    EXPECT_EQ(digit->Cells()[0]->CellColor(), 0x008000U);
    Data("digit")->SetValue(1);
    EXPECT_EQ(digit->Cells()[0]->text(), QStringLiteral("Пожар"));
    EXPECT_EQ(digit->Cells()[0]->CellColor(), 0x0000FFU);
    Data("digit")->SetValue(7);  // no explanation: the colour stays
    EXPECT_EQ(digit->Cells()[0]->text(), QString());
    EXPECT_EQ(digit->Cells()[0]->CellColor(), 0x0000FFU);
}

TEST_F(AdvWidgetTest, ButtonsSendTheRegisterAsACommand)
{
    Command("test")->SetValue(6);
    auto* test = Make<TadvBtnWidget>(Command("test"));
    ASSERT_EQ(test->Buttons().size(), 4);
    for (QPushButton* b : test->Buttons())
        EXPECT_EQ(b->text(), QStringLiteral("6"));
    Command("test")->SetValue(1);
    EXPECT_EQ(test->Buttons()[0]->text(), QStringLiteral("6"));  // captions stay
    // The third button sends 03, its position counted from 1, and neither the 6 in its caption nor
    // the register's 1.
    Tap(test->Buttons()[2], test->Buttons()[2]->rect().center());
    EXPECT_EQ(managers.frames->Take(), QStringList{QStringLiteral("e10010040103")});

    auto* lamp = Make<TadvBtnWidget>(Command("lamp"));  // "value" is no "Value"
    EXPECT_EQ(lamp->Buttons().size(), 1);
    Grab(host.get(), QStringLiteral("adv_button_tiles"));
}

TEST_F(AdvWidgetTest, ADragFromACaptionButtonScrollsAndSendsNothing)
{
    TWidgetPanel panel(host.get(), QRect(0, 0, 400, 300));
    panel.Canvas()->resize(400, 2000);
    auto* reset = dynamic_cast<TadvBtnWidget*>(factory->CreateWidget(panel.Canvas(), 380, 100, 20, Command("reset")));
    ASSERT_NE(reset, nullptr);
    reset->move(0, 400);
    reset->SetDragPanel(&panel);
    // Brings the tile, which lies 400 to 500 pixels down the canvas, into the 300 pixel view
    // before the scroll position is noted.
    panel.ScrollBox()->ensureVisible(0, 450);
    ASSERT_EQ(reset->Buttons().size(), 1);
    QPushButton* button = reset->Buttons()[0];
    EXPECT_EQ(button->text(), QStringLiteral("Сбросить"));
    const int before = panel.ScrollBox()->verticalScrollBar()->value();
    const QPoint start = button->rect().center();
    Press(button, start);
    MoveTo(button, start + QPoint(0, -40));
    // Released on the button that was pressed, where a plain QPushButton could report a click; the
    // drag has to swallow it.
    Release(button, start + QPoint(0, -40));
    EXPECT_NE(panel.ScrollBox()->verticalScrollBar()->value(), before);
    EXPECT_TRUE(managers.frames->Take().isEmpty());
    // A plain tap afterwards must still send, so the drag may not leave the button blocked.
    Tap(button, button->rect().center());
    EXPECT_EQ(managers.frames->Take(), QStringList{QStringLiteral("e10010040101")});
}

TEST_F(AdvWidgetTest, TwoTilesOnOneRegisterBothRepaintUntilOneGoes)
{
    auto* first = Make<tAdvDigitsWidget>(Data("volt"));
    auto* second = Make<tAdvDigitsWidget>(Data("volt"));
    Data("volt")->SetValue(3);
    EXPECT_EQ(first->ValueLabel()->text(), QStringLiteral("3 V"));
    EXPECT_EQ(second->ValueLabel()->text(), QStringLiteral("3 V"));
    // The deleted tile must drop out of the register's repaint list, or the next SetValue would
    // call into freed memory.
    delete first;
    Data("volt")->SetValue(4);
    EXPECT_EQ(second->ValueLabel()->text(), QStringLiteral("4 V"));
}

TEST_F(AdvWidgetTest, ATileOutlivingItsDeviceDoesNothing)
{
    auto* volt = Make<tAdvDigitsWidgetWithEdt>(Data("limit"));
    loop->ClearDevices();  // the device and its registers go, the tile stays
    // The fixture's own pointer would dangle after ClearDevices.
    device = nullptr;
    volt->RequestValue();
    // Level and answer would both allow the edit, so the empty frame list can only come from the
    // lost register.
    gate.levels = {3};
    keypad.answer = TNumberAnswer{true, 5, 0, QStringLiteral("5")};
    Tap(volt, volt->rect().center());  // under ASan a freed register would fail here
    EXPECT_TRUE(managers.frames->Take().isEmpty());
}

TEST_F(AdvWidgetTest, RequestValueSendsTheRequestFrame)
{
    auto* volt = Make<tAdvDigitsWidget>(Data("volt"));
    volt->RequestValue();
    EXPECT_EQ(managers.frames->Take(), QStringList{QStringLiteral("e10410040105")});
}

}  // namespace
}  // namespace norva::test
