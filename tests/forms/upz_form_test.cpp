/*
 * Drives the zone mode form by clicks and checks the button colours, the zone's work mode, the
 * raised events and the frames sent. Entering a zone number shows that zone's current mode, a mode
 * button changes the choice, and EnterButton applies it after the access check. The tests share
 * two zones: zone 1 starts in mode 2 (automatic) and zone 2 in mode 3 (manual).
 */
#include "forms/upz_form.h"

#include "device_forms_fixture.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

namespace norva::test::panel_forms {
namespace {

using test::S;

// Compared as text with the button's modeColor property, so the lower-case spelling matters.
const QString kGrey = QStringLiteral("#808080");
const QString kYellow = QStringLiteral("#ffff00");
const QString kRed = QStringLiteral("#ff0000");

class UpzFormTest : public TServiceFormsTest {
protected:
    void Build()
    {
        Start();
        form = new Tupzform(global, operators, stack);
        form->Open();
    }
    QString Colour(QPushButton* button) const { return button->property("modeColor").toString(); }
    // The order counts: the zone text comes first because it sets the shown mode, then the button
    // overrides it, and the gate level must be ready before EnterButton asks for it. A null mode
    // applies whatever the zone field brought up.
    void Apply(const QString& zone, QPushButton* mode, int level)
    {
        form->zoneNumberEditbox->setText(zone);
        if (mode)
            QTest::mouseClick(mode, Qt::LeftButton);
        gate.level = level;
        QTest::mouseClick(form->EnterButton, Qt::LeftButton);
    }

    Tupzform* form = nullptr;
};

TEST_F(UpzFormTest, ActivationFillsTheTableAndGreysTheModes)
{
    Build();
    EXPECT_EQ(Colour(form->SpeedButton1), kGrey);
    EXPECT_EQ(Colour(form->SpeedButton2), kGrey);
    EXPECT_TRUE(form->ZoneListPnl->isHidden());
    EXPECT_EQ(form->zoneRangeLbl->text(), QStringLiteral("(1 до 2)"));
    ASSERT_EQ(form->zonesSG->rowCount(), 2);
    EXPECT_EQ(form->zonesSG->item(0, 0)->text(), QStringLiteral("1"));
    EXPECT_EQ(form->zonesSG->item(0, 1)->text(), QStringLiteral("Автоматический"));
    EXPECT_EQ(form->zonesSG->item(1, 1)->text(), QStringLiteral("Ручной"));
    EXPECT_EQ(form->zonesSG->item(1, 5)->text(), QStringLiteral("Петров П. П."));

    // The table picks a zone: its mode shows, the table hides.
    QTest::mouseClick(form->showZnPnl, Qt::LeftButton);
    EXPECT_EQ(form->showZnPnl->text(), QStringLiteral("Скрыть"));
    form->zonesSG->setCurrentCell(0, 0);
    // Moves the selection one row down, from row 0 to row 1, which is why the zone field reads 2
    // below.
    QTest::mouseClick(form->updtn, Qt::LeftButton);
    // With the table open this button takes the selected row instead of applying a mode, so the
    // gate is still unasked at the end.
    QTest::mouseClick(form->EnterButton, Qt::LeftButton);
    EXPECT_EQ(form->zoneNumberEditbox->text(), QStringLiteral("2"));
    EXPECT_TRUE(form->ZoneListPnl->isHidden());
    EXPECT_EQ(form->showZnPnl->text(), QStringLiteral("Просмотр Зон"));
    EXPECT_EQ(Colour(form->SpeedButton1), kYellow);
    EXPECT_EQ(Colour(form->SpeedButton2), kGrey);
    EXPECT_EQ(form->ZnWmLbl->text(), QStringLiteral("3"));
    EXPECT_EQ(gate.asked, 0);
}

TEST_F(UpzFormTest, ManualRaises47AndStopsTheCountdownAutomaticRaises15AndResetsTheModules)
{
    Build();
    Tzone* zone1 = Zone(QStringLiteral("1"));
    // The countdown has to be running first, or finding it inactive after the switch would prove
    // nothing.
    ASSERT_TRUE(zone1->StartCountdown());
    global.EventContext->SetValue(QStringLiteral("plumecontroller"), QStringLiteral("9"));
    Apply(QStringLiteral("1"), form->SpeedButton1, 2);
    EXPECT_EQ(zone1->WorkMode(), 3);
    EXPECT_FALSE(zone1->CountdownActive());
    EXPECT_TRUE(global.LogSink.EarlyLog().join(u'\n').contains(QStringLiteral("зона переведена в ручной режим пуска")));
    ASSERT_EQ(factory.events->raised.size(), 1);
    EXPECT_EQ(factory.events->raised[0], (TRaised{"47", "1", "", ""}));
    // Going to manual sends no frames; that makes the non-empty list after the return to automatic
    // the work of that second step alone.
    EXPECT_TRUE(factory.frames->lines.isEmpty()) << S(factory.frames->lines.join(u' '));

    // Back to automatic: "15", then the zone's modules (type 111, the МАУП at
    // address 4) and its loops get their reset.
    factory.events->raised.clear();
    Apply(QStringLiteral("1"), form->SpeedButton2, 2);
    EXPECT_EQ(zone1->WorkMode(), 2);
    ASSERT_EQ(factory.events->raised.size(), 1);
    EXPECT_EQ(factory.events->raised[0].eventId, QStringLiteral("15"));
    EXPECT_FALSE(factory.frames->lines.isEmpty());
}

TEST_F(UpzFormTest, EdgeCases)
{
    Build();
    Tzone* zone1 = Zone(QStringLiteral("1"));
    // Blank zone: nothing, not even the password.
    gate.level = 2;
    // The gate would let this press through, so a count of zero shows that the form stopped before
    // asking.
    QTest::mouseClick(form->EnterButton, Qt::LeftButton);
    EXPECT_EQ(gate.asked, 0);
    // No mode chosen yet ("0"): nothing.
    form->zoneNumberEditbox->setText(QStringLiteral("7"));
    QTest::mouseClick(form->EnterButton, Qt::LeftButton);
    EXPECT_EQ(gate.asked, 0);
    // A number that names no zone: the password, then nothing.
    QTest::mouseClick(form->SpeedButton1, Qt::LeftButton);
    // Zone 7 is still in the field and now a mode is chosen, so the press gets as far as the gate.
    // Level 2 passes, yet no event is raised because there are only zones 1 and 2.
    QTest::mouseClick(form->EnterButton, Qt::LeftButton);
    EXPECT_EQ(gate.asked, 1);
    EXPECT_TRUE(factory.events->raised.isEmpty());
    // Refused and cancelled checks leave the zone as it was.
    for (int level : {1, IAccessGate::kCancelled})
        Apply(QStringLiteral("1"), form->SpeedButton1, level);
    // Mode 2 is the one the zone started with; manual would have made it 3.
    EXPECT_EQ(zone1->WorkMode(), 2);
    EXPECT_TRUE(factory.events->raised.isEmpty());
    EXPECT_TRUE(popup.shown.isEmpty());

    // Mode 4 shows as automatic; applying as it shows keeps 4 and raises "47".
    zone1->SetWorkMode(4);
    // The field already reads 1, and QLineEdit signals no change when given the text it holds.
    // Clearing it first makes the second setText a real change, so the form picks up mode 4.
    form->zoneNumberEditbox->clear();
    form->zoneNumberEditbox->setText(QStringLiteral("1"));
    EXPECT_EQ(Colour(form->SpeedButton2), kRed);
    // No mode button is pressed: pressing SpeedButton2 is what gives mode 2 and event 15 in the
    // test above, while here the zone's own 4 has to survive.
    Apply(QStringLiteral("1"), nullptr, 2);
    EXPECT_EQ(zone1->WorkMode(), 4);
    ASSERT_EQ(factory.events->raised.size(), 1);
    EXPECT_EQ(factory.events->raised[0].eventId, QStringLiteral("47"));

    // The colours stay until the next opening greys them; closing empties the zone.
    QTest::mouseClick(form->ExitBtn, Qt::LeftButton);
    EXPECT_TRUE(form->zoneNumberEditbox->text().isEmpty());
    EXPECT_EQ(Colour(form->SpeedButton2), kRed);
    form->Open();
    EXPECT_EQ(Colour(form->SpeedButton2), kGrey);
}

TEST_F(UpzFormTest, TheZoneFieldAsksTheKeypadAndAnOpenPasswordDialogDoesNotReactivate)
{
    Build();
    // The keypad's answer is queued before the click, since the field has its text as soon as the
    // click returns.
    entry.numbers = {2};
    QTest::mouseClick(form->zoneNumberEditbox, Qt::LeftButton);
    ASSERT_EQ(entry.requests.size(), 1);
    EXPECT_EQ(entry.requests[0].prompt, QStringLiteral("Номер зоны"));
    EXPECT_EQ(entry.requests[0].minimum, 1);
    EXPECT_EQ(entry.requests[0].maximum, 65025);
    EXPECT_EQ(form->zoneNumberEditbox->text(), QStringLiteral("2"));
    // Zone 2 is in manual mode, so a number from the keypad updates the buttons just as typed text
    // does.
    EXPECT_EQ(Colour(form->SpeedButton1), kYellow);

    // A dialog over the window and back: the window is still the same opening.
    QWidget dialog;
    stack.Add(&dialog, TWindowStack::TLayer::Dialog);
    stack.Show(&dialog);
    stack.Hide(&dialog);
    // A new opening would have greyed the buttons, so the kept number and colour show that the
    // dialog's return did not count as one.
    EXPECT_EQ(form->zoneNumberEditbox->text(), QStringLiteral("2"));
    EXPECT_EQ(Colour(form->SpeedButton1), kYellow);
}

}  // namespace
}  // namespace norva::test::panel_forms
