/*
 * Drives a single counter tile and then a panel of eight, and compares what they send out with
 * exact, ordered lists. Two recorders take the place of the outputs and the message manager: each
 * recorded call appends one string, so a swapped or extra command fails as surely as a missing
 * one. Creating a tile already sends commands, which is why the recorder is emptied after set-up
 * and between steps. The remaining tests read the geometry, the drawn pixels and the calls that a
 * tap makes.
 */
#include "tiles/msg_cnt_widget.h"

#include "core/forms_services.h"
#include "tiles/msg_widget_cnt_panel.h"
#include "tiles/panel_outputs.h"
#include "tiles/tile_fixture.h"

#include <QFontMetrics>
#include <QLabel>

namespace norva {
namespace {

using test::TRecordingOutputs;
using test::TTileTest;

class TRecordingMessages : public IMsgManager {
public:
    QString GetSoundText() const override { return {}; }
    bool RemoveByZone(const QString&) override { return false; }
    bool RemoveByLoop(const QString&) override { return false; }
    bool RemoveByDevice(const QString&, const QString&) override { return false; }
    bool RemoveByType(std::int32_t) override { return false; }
    void ResendAll(const QString&) override {}
    void SetEventTypeHeading(const QString& text) override { calls << "heading " + text; }
    void ShowMessagesOfType(std::int32_t type) override { calls << QStringLiteral("list %1").arg(type); }
    void ShowAllEventsPanel() override { calls << QStringLiteral("panel"); }
    QStringList calls;
};

// One event class with its exact command lists. The lists are not mirror images by rule: class 2
// switches LED9 before REL3 but releases REL3 first, and class 5 drives REL5 the other way round,
// 0 while messages exist and 1 when none are left.
struct OutputCase {
    int eventClass;
    QStringList on;   // outputs for a count going from 0 to 1
    QStringList off;  // and back to 0
};

class CounterOutputsTest : public TTileTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(CounterOutputsTest, ACountChangeSwitchesTheClassOutputsInOrder)
{
    const OutputCase& c = GetParam();
    MakeHost(400, 200);
    TRecordingOutputs outputs;
    // Colours carry red in the low byte, so 0x0000FF is red. The starting count "0" makes the
    // constructor itself send the off list.
    tMsgCntWidget tile(host.get(), QStringLiteral("Пожар"), QStringLiteral("0"), 0x0000FF, 0xFFFFFF, 0, 0, 100, 275,
                       45, c.eventClass, &outputs, nullptr);
    EXPECT_EQ(outputs.calls, c.off) << "at creation, as for no message";
    outputs.calls.clear();
    tile.SetValue(QStringLiteral("1"));
    EXPECT_EQ(outputs.calls, c.on);
    outputs.calls.clear();
    // An unchanged count sends nothing. A text that is not a number is still stored as the value,
    // but it sends nothing either.
    tile.SetValue(QStringLiteral("1"));
    tile.SetValue(QStringLiteral("много"));
    EXPECT_EQ(tile.Value(), QStringLiteral("много"));
    EXPECT_TRUE(outputs.calls.isEmpty());
    tile.SetValue(QStringLiteral("2"));
    EXPECT_EQ(outputs.calls, c.on);  // another count switches the same way
    outputs.calls.clear();
    // Class 0 has an empty on list, so SOUND99 appears for it just at creation and on this return
    // to zero.
    tile.SetValue(QStringLiteral("0"));
    EXPECT_EQ(outputs.calls, c.off);
}

INSTANTIATE_TEST_SUITE_P(
    Classes, CounterOutputsTest,
    ::testing::Values(OutputCase{0, {}, {"SOUND99"}},
                      OutputCase{1, {"LED10=1", "REL4=1"}, {"LED10=0", "REL4=0"}},
                      OutputCase{2, {"LED9=1", "REL3=1"}, {"REL3=0", "LED9=0"}},
                      OutputCase{3, {"LED3=1", "REL2=1"}, {"LED3=0", "REL2=0"}},
                      OutputCase{4, {"LED2=1", "REL1=1"}, {"LED2=0", "REL1=0"}},
                      OutputCase{5, {"LED4=1", "REL5=0"}, {"LED4=0", "REL5=1"}},
                      OutputCase{6, {"LED11=1"}, {"LED11=0"}},
                      OutputCase{7, {}, {}}),
    [](const auto& info) { return "Class" + std::to_string(info.param.eventClass); });

class CounterPanelTest : public TTileTest {
protected:
    void SetUp() override
    {
        MakeHost(1100, 200);
        panel = std::make_unique<TmsgWidgetCntPanel>(host.get(), 4, &outputs, &messages);
        const char* names[] = {"ВСЕ", "Пожар", "Внимание", "Пуск", "Неисправность", "Отключение", "Инфо", "Тест"};
        const TColor colors[] = {0x808080, 0x0000FF, 0x00FFFF, 0x0000FF, 0x00FFFF, 0x808080, 0x008000, 0xFF0000};
        // The index doubles as the event class, so Counter(k) is the counter of class k in these
        // tests and class 0 is the total.
        for (int k = 0; k < 8; ++k)
            panel->AddWidget(QString::fromUtf8(names[k]), QStringLiteral("0"), colors[k], 0xFFFFFF, k);
        outputs.calls.clear();
    }

    TRecordingOutputs outputs;
    TRecordingMessages messages;
    std::unique_ptr<TmsgWidgetCntPanel> panel;
};

TEST_F(CounterPanelTest, FourPerRowInTwoRows)
{
    EXPECT_EQ(panel->CounterWidth(), 275);
    EXPECT_EQ(panel->CounterHeight(), 100);
    EXPECT_EQ(panel->FontSize, 45);
    ASSERT_EQ(panel->Count(), 8);
    // Cells are 1100 / 4 = 275 wide and 200 / 2 = 100 high: counter 3 ends the first row at 3 *
    // 275 = 825, and counter 4 starts the second at y 100.
    EXPECT_EQ(panel->Counter(4)->geometry(), QRect(0, 100, 275, 100));
    EXPECT_EQ(panel->Counter(3)->geometry(), QRect(825, 0, 275, 100));
    // Font heights are cell heights in pixels.
    const int captionCell = QFontMetrics(panel->Counter(1)->CaptionPart()->font()).height();
    const int valueCell = QFontMetrics(panel->Counter(1)->ValuePart()->font()).height();
    EXPECT_LE(captionCell, 45);
    EXPECT_GE(captionCell, 42);
    EXPECT_LE(valueCell, 90);
    EXPECT_GE(valueCell, 86);
    // Class 1 already has a counter, so a second one is refused with null.
    EXPECT_EQ(panel->AddWidget(QStringLiteral("Пожар"), QStringLiteral("0"), 0, 0, 1), nullptr);
}

TEST_F(CounterPanelTest, TheLastMessageGoingSwitchesTheClassesThenResetsTheSound)
{
    // Class 1 and the total are raised first so that their later zeros are real changes. Classes 2
    // to 7 stay at zero, which SetCount accepts with true while sending nothing.
    panel->SetCount(1, 1);
    panel->SetCount(0, 1);
    outputs.calls.clear();
    for (int k = 1; k <= 7; ++k)
        EXPECT_EQ(panel->SetCount(k, 0), k <= 7);
    panel->SetCount(0, 0);
    EXPECT_EQ(outputs.calls, (QStringList{"LED10=0", "REL4=0", "SOUND99"}));
    // A class without a counter is answered with false.
    EXPECT_FALSE(panel->SetCount(9, 1));
}

TEST_F(CounterPanelTest, TheOperatorSeesNameOnColourAndTheCount)
{
    panel->SetCount(1, 3);
    // The name fills the upper 50 pixels on the class colour and the count the lower 50 on white,
    // so each half is probed for its background and for its text colour.
    const QImage image = test::Grab(panel->Counter(1), QStringLiteral("counter_fire"));
    EXPECT_EQ(test::PixelAt(image, {2, 2}).rgb(), QColor(Qt::red).rgb());
    EXPECT_TRUE(test::AnyPixelIs(image, QRect(0, 0, 275, 50), Qt::white));  // white name on red
    EXPECT_EQ(test::PixelAt(image, {2, 98}).rgb(), QColor(Qt::white).rgb());
    EXPECT_TRUE(test::AnyPixelIs(image, QRect(0, 50, 275, 50), Qt::black));  // black count on white
    EXPECT_EQ(panel->Counter(1)->Value(), QStringLiteral("3"));
}

TEST_F(CounterPanelTest, ATapOnAnyPartListsTheClass)
{
    // Name and count are separate child widgets, and a tap on either must reach the counter. The
    // heading is set before the list is filled and the panel opened.
    test::Tap(panel->Counter(0)->ValuePart(), {10, 10});
    EXPECT_EQ(messages.calls, (QStringList{"heading ВСЕ", "list 0", "panel"}));
    messages.calls.clear();
    test::Tap(panel->Counter(2)->CaptionPart(), {10, 10});
    EXPECT_EQ(messages.calls, (QStringList{"heading Внимание", "list 2", "panel"}));
}

}  // namespace
}  // namespace norva
