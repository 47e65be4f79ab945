#include "forms/show_msg_fixture.h"

#include "model/sub_channel.h"

#include <QGroupBox>
#include <QLayout>
#include <QLabel>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <vector>

namespace norva::test {
namespace {

const QString kFire = QStringLiteral("$Строка1=Пожар;$Строка2=Зона 1;$Строка3=Склад;$Строка4=;$Строка5=;"
                                     "$Строка6=^smoke^;$Строка7=@Сброс[СбросАУ:СбросЗона]@@Отключение[ОтключениеАУ]@;");

TEST(ShowMsgLinesTest, SplitsTheDisplayTextIntoSevenLines)
{
    struct TCase {
        const char* text;
        QStringList lines;
    };
    const TCase cases[] = {
        {"$Строка1=А;$Строка2=Б;", {"А", "Б", "", "", "", "", ""}},
        {"$Строка1=А;$Строка2=Б;$Строка4=Г;", {"А", "Б", "$Строка4=Г", "", "", "", ""}},  // line 3 missing
        {"", {"", "", "", "", "", "", ""}},
        {"$Строка1=без конца", {"", "", "", "", "", "", ""}},
        {"$Строка2=Б;$Строка1=А;", {"$Строка2=Б", "А", "", "", "", "", ""}},  // markers out of order
        {"$Строка1=1;$Строка2=2;$Строка3=3;$Строка4=4;$Строка5=5;$Строка6=6;$Строка7=@СбросАУ@;",
         {"1", "2", "3", "4", "5", "6", "@СбросАУ@"}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(SplitTemplateLines(QString::fromUtf8(c.text)), c.lines) << c.text;
}

TEST_F(ShowMsgTest, ARegisterTileReplacesItsLineCentredAndAsksTheValue)
{
    // Created before the opening, since the signal would otherwise be missed.
    QSignalSpy filled(window.get(), &TshowMSG::Filled);
    Open(MakeTile(kFire, {{"eventSender", "2"}, {"time", "10:00:05"}, {"date", "17.12.2026"}}));
    ASSERT_EQ(filled.count(), 1);
    EXPECT_TRUE(window->loadingPnl->isHidden());
    EXPECT_EQ(window->timeLbl->text(), QStringLiteral("10:00:05"));
    EXPECT_EQ(window->dateLbl->text(), QStringLiteral("17.12.2026"));
    EXPECT_EQ(window->LineLabels[0]->text(), QStringLiteral("Пожар"));
    EXPECT_TRUE(window->LineLabels[3]->isHidden());  // blank
    EXPECT_TRUE(window->LineLabels[5]->isHidden());  // the register's line
    ASSERT_EQ(window->RegisterTiles().size(), 1);
    tAdvWidget* tile = window->RegisterTiles()[0];
    QWidget* line6 = window->LinePanels[5];
    // Taken after the fill, when the layout has given the line its final height; the tile is
    // measured against it.
    const int h = line6->height();
    EXPECT_EQ(tile->size(), QSize(4 * h, h));
    EXPECT_EQ(tile->geometry().center().x(), line6->geometry().center().x());
    EXPECT_EQ(tile->y(), line6->y());
    EXPECT_EQ(tile->FontSize(), h / 4);
    EXPECT_EQ(tile->title(), QStringLiteral("Задымлённость"));
    // The register's type decides the kind of tile; this one shows digits.
    EXPECT_STREQ(tile->metaObject()->className(), "norva::tAdvDigitsWidget");
    EXPECT_EQ(managers.frames->Take(), QStringList{QStringLiteral("e1040A040104")});  // one request
    // A value arriving in the register reaches the tile by itself, without another request or a
    // new opening.
    smokeDevice->DataRegisters().FindByName(QStringLiteral("smoke"))->SetValue(17);
    EXPECT_EQ(tile->findChild<QLabel*>()->text(), QStringLiteral("17"));
    Grab(window.get(), QStringLiteral("show_msg_register_tile"));
}

// A mark that cannot be resolved costs the message its line and nothing more: the label is hidden,
// the line's text is emptied, and the window is built without a popup. A missing device or loop is
// treated differently and closes the window.
TEST_F(ShowMsgTest, LinesWithoutTilesForUnknownRegistersOrSenders)
{
    struct TCase {
        const char* sender;
        const char* text;
    };
    const TCase cases[] = {
        {"2", "$Строка1=А;$Строка2=^nosuch^;"},  // the device has no such register
        {"4", "$Строка1=А;$Строка2=^smoke^;"},   // no object named by the sender
    };
    for (const TCase& c : cases) {
        Open(MakeTile(QString::fromUtf8(c.text), {{"eventSender", c.sender}}));
        EXPECT_TRUE(window->WindowBuilt()) << c.sender;
        EXPECT_TRUE(window->RegisterTiles().isEmpty()) << c.sender;
        EXPECT_TRUE(window->LineLabels[1]->isHidden()) << c.sender;
        EXPECT_EQ(window->TemplateLines()[1], QString()) << c.sender;
        // Exits by the same way as the user does, so that each row starts from a closed window.
        window->line7PnlRightClick();
        WaitClosed();
    }
    EXPECT_TRUE(popup.shown.isEmpty());
}

// The event and the clock both stand at 10:00:10, so nothing has elapsed and each tile shows its
// starting value. A mark naming ПускЗона ties the countdown to the zone and stays in the line's
// text. A mark naming the sub-channel's register is cut out with one space in its place, which
// makes three spaces before the last letter.
TEST_F(ShowMsgTest, CountdownsLinkedToTheZoneOrFromTheRegister)
{
    TSubChannel* start = smokeDevice->FindSubChannelByName(QStringLiteral("Пуск"));
    ASSERT_NE(start, nullptr);
    TRegister* delay = start->DataRegisters().FindByName(QStringLiteral("delay"));
    struct TCase {
        const char* line2;
        int value;
        QString shows;   // the tile's first caption
        QString line;    // line 2 as shown
        bool linked;
    };
    const TCase cases[] = {
        {"Пуск через !X[ПускЗона:time]!", 0, "30", "Пуск через !X[ПускЗона:time]!", true},
        {"Пуск через !X[Пуск:delay]! с", 0, "32", "Пуск через   с", false},
        {"Пуск через !X[Пуск:delay]! с", 40, "33", "Пуск через   с", false},
        {"Пуск !X[Пуск]!", 0, "", "Пуск !X[Пуск]!", false},  // one part: no countdown
    };
    for (const TCase& c : cases) {
        // Set before the opening, because the countdown is worked out while the window fills.
        delay->SetValue(c.value);
        Open(MakeTile(QStringLiteral("$Строка1=Пожар;$Строка2=") + QString::fromUtf8(c.line2) + u';',
                      {{"eventSender", "2"}, {"time", "10:00:10"}}));
        EXPECT_EQ(window->LineLabels[1]->text(), c.line) << c.line2;
        if (c.shows.isEmpty()) {
            EXPECT_EQ(window->MsgTimerFactory()->Count(), 0);
            EXPECT_TRUE(window->TimerPnl->isHidden());
            // With no countdown to drive, the timer stays off and does not tick in vain.
            EXPECT_FALSE(window->CustomesTimersTimer->Enabled());
        } else {
            ASSERT_EQ(window->MsgTimerFactory()->Count(), 1) << c.line2;
            EXPECT_EQ(window->MsgTimerFactory()->Tile(0)->Panel()->text(), c.shows) << c.line2;
            EXPECT_EQ(window->MsgTimerFactory()->Tile(0)->Linked(), c.linked);
            EXPECT_TRUE(window->TimerPnl->isVisible());
            EXPECT_TRUE(window->CustomesTimersTimer->Enabled());
            if (c.linked) {
                // A linked countdown also makes the zone the window's current one.
                EXPECT_EQ(window->CurZone(), zone1.get());
            }
        }
        window->line7PnlRightClick();
        WaitClosed();
    }
}

TEST_F(ShowMsgTest, AnExpiredCountdownClosesTheWindowAtItsNextTick)
{
    QSignalSpy closed(window.get(), &TshowMSG::Closed);
    // From 10:00:10 to 10:05:00 is 290 seconds, far beyond the countdown, and the tile stops at 0
    // instead of going negative.
    clock.now = QTime(10, 5, 0);  // long after the event: 0 left
    Open(MakeTile(QStringLiteral("$Строка1=Пожар;$Строка2=!X[Пуск:delay]!;"), {{"eventSender", "2"}, {"time", "10:00:10"}}));
    ASSERT_EQ(window->MsgTimerFactory()->Count(), 1);
    EXPECT_EQ(window->MsgTimerFactory()->Tile(0)->Panel()->text(), QStringLiteral("0"));
    // Opening alone does not close an expired message; the first tick does, so the message is at
    // least shown.
    window->CustomesTimersTimer->Tick();
    EXPECT_TRUE(window->Closing());
    WaitClosed();
    EXPECT_EQ(closed.count(), 1);
    // The countdown tiles go with the closing, so nothing is left to tick for a closed window.
    EXPECT_EQ(window->MsgTimerFactory()->Count(), 0);
}

TEST_F(ShowMsgTest, AMissingObjectShowsTheFailureTextsAndCloses)
{
    struct TCase {
        const char* sender;
        const char* loop;
        const char* address;
        const char* text;
        QStringList first;
    };
    const TCase cases[] = {
        {"2", "9", "5", "$Строка1=А;", {"eventSender2"}},            // no such loop
        {"2", "1", "77", "$Строка1=А;", {"eventSender2"}},           // no such device
        {"3", "1", "x", "$Строка1=А;", {"eventSender3"}},            // address not a number
        {"1", "один", "", "$Строка1=А;", {"eventSender1"}},          // loop not a number
        {"3", "1", "5", "$Строка1=^delay^;", {"ошибка при создании виджетов", "eventSender3"}},  // no sub-channel
    };
    for (const TCase& c : cases) {
        popup.shown.clear();
        // The value 77 in data1 matches no sub-channel type, which is what makes the last row fail
        // although its device exists. The wait also ends when the window gives up the fill.
        Open(MakeTile(QString::fromUtf8(c.text), {{"eventSender", c.sender}, {"data1", "77"}},
                      QString::fromUtf8(c.loop), QString::fromUtf8(c.address)));
        WaitClosed();
        EXPECT_FALSE(window->WindowBuilt());
        // Stops the test here on a wrong count, since the loop and last() below would read past
        // the list.
        ASSERT_EQ(popup.shown.size(), c.first.size() + 1) << c.sender << c.loop << c.address;
        for (int i = 0; i < c.first.size(); ++i)
            EXPECT_EQ(popup.shown[i], c.first[i] + QStringLiteral(" (0 с)"));
        // The items are listed in the order they were written, and MakeTile writes the loop first.
        EXPECT_TRUE(popup.shown.last().startsWith(QStringLiteral("Aliasd.dt:=plumecontroller=")));
    }
}

TEST_F(ShowMsgTest, JournalModeShowsOnlyTheZoneGroup)
{
    TAliase archived;
    archived.SetValue(QStringLiteral("display_template"),
                      QStringLiteral("$Строка1=Пожар;$Строка2=^smoke^;$Строка3=;$Строка4=;$Строка5=;$Строка6=;"
                                     "$Строка7=@СбросАУ@;"));
    archived.SetValue(QStringLiteral("time"), QStringLiteral("09:00:00"));
    archived.SetValue(QStringLiteral("eventSender"), QStringLiteral("2"));
    archived.SetValue(QStringLiteral("plumecontroller"), QStringLiteral("1"));
    // Here the address is one of the items, unlike a tile, which carries it in a field.
    archived.SetValue(QStringLiteral("deviceadress"), QStringLiteral("5"));
    window->OpenJournal(archived.DelimitedText());
    ASSERT_TRUE(WaitUntil([this] { return !window->Filling(); }));
    EXPECT_TRUE(window->WindowBuilt());
    EXPECT_EQ(window->LineLabels[1]->text(), QStringLiteral("^smoke^"));  // as written
    EXPECT_TRUE(window->RegisterTiles().isEmpty());
    // The device is still looked up, although no tile or action uses it here.
    EXPECT_EQ(window->CurDevice(), smokeDevice);
    // The group's button and the one item in it.
    ASSERT_EQ(window->MsgBtnFactory()->Buttons().size(), 2);
    EXPECT_NE(window->MsgBtnFactory()->FindButton(QStringLiteral("Дополнительно")), nullptr);
    EXPECT_EQ(window->MsgBtnFactory()->FindButton(QStringLiteral("Сброс АУ")), nullptr);
    Tap(window->MsgBtnFactory()->FindButton(QStringLiteral("Дополнительно")), {10, 10});
    // This group opens without a password, unlike the reset group of a live message.
    EXPECT_EQ(gate.asked, 0);
    EXPECT_TRUE(window->MsgBtnFactory()->FindButton(QStringLiteral("О Зоне"))->isVisible());
    window->line7PnlRightClick();
    WaitClosed();

    // A loop that is not a whole number stops the resolution; the window still shows.
    archived.SetValue(QStringLiteral("plumecontroller"), QStringLiteral("x"));
    window->OpenJournal(archived.DelimitedText());
    ASSERT_TRUE(WaitUntil([this] { return !window->Filling(); }));
    EXPECT_TRUE(window->WindowBuilt());
    EXPECT_EQ(window->CurLoop(), nullptr);
}

TEST_F(ShowMsgTest, ExitTwiceClosesOnce)
{
    QSignalSpy closed(window.get(), &TshowMSG::Closed);
    Open(MakeTile(kFire, {{"eventSender", "2"}}));
    Tap(window->line7PnlRight, {10, 10});
    // Arrives while the first exit is still running and must not start a second one.
    Tap(window->line7PnlRight, {10, 10});
    WaitClosed();
    EXPECT_EQ(closed.count(), 1);
    EXPECT_TRUE(window->RegisterTiles().isEmpty());
    EXPECT_TRUE(window->MsgBtnFactory()->Buttons().isEmpty());
    // The loading panel is back for the next opening. isHidden reads the panel's own flag, whereas
    // isVisible would be false simply because the window is hidden.
    EXPECT_FALSE(window->loadingPnl->isHidden());
    // The closing also drops the selection, so a later opening cannot pick up the old tile by
    // accident.
    EXPECT_TRUE(SelectedMsgWidget.isNull());
}

TEST_F(ShowMsgTest, TheTileGoesAndTheActionStillActsOnItsMessage)
{
    tMsgWidget* tile = MakeTile(QStringLiteral("$Строка1=Пожар;$Строка2=;$Строка3=;$Строка4=;$Строка5=;$Строка6=;$Строка7=@СбросАУ@;"), {{"eventSender", "2"}});
    Open(tile);
    // Tiles may be removed while their message is open. Zone 1, loop 1 and address 5 in the calls
    // below must therefore come from what the window took over when it opened.
    delete tile;
    Tap(window->MsgBtnFactory()->FindButton(QStringLiteral("Сброс АУ")), {10, 10});
    EXPECT_EQ(managers.frames->Take(), QStringList{QStringLiteral("e1000A040101")});
    EXPECT_EQ(model.calls, (QStringList{"sound 0", "clear counters 1", "remove device 1 5"}));
    WaitClosed();
}

TEST_F(ShowMsgTest, TheDeviceReplacedUnderAnOpenWindowIsNotTouched)
{
    // Sender 3 with type 202 makes the sub-channel the message's object, and the start button acts
    // on it.
    Open(MakeTile(QStringLiteral("$Строка1=^smoke^;$Строка2=;$Строка3=;$Строка4=;$Строка5=;$Строка6=;$Строка7=@ПускАУ@;"), {{"eventSender", "3"}, {"data1", "202"}}));
    ASSERT_EQ(window->RegisterTiles().size(), 0);  // the sub-channel has no "smoke"
    ASSERT_NE(window->CurSubChannel(), nullptr);
    loop->ClearDevices();  // the installation is read again
    // The pointer would dangle after the devices are cleared.
    smokeDevice = nullptr;
    // The window's reference turns null by itself when the object is destroyed, so the action can
    // test for it.
    EXPECT_EQ(window->CurSubChannel(), nullptr);
    gate.levels = {3};
    Tap(window->MsgBtnFactory()->FindButton(QStringLiteral("Пуск")), {10, 10});
    // The password passes and the sound goes off, but no frame or removal follows without a
    // sub-channel, and the window stays open.
    EXPECT_EQ(model.calls, QStringList{"sound 0"});  // ends at its guard
    EXPECT_FALSE(window->Closing());
}


// Every opening lays the button line out as the first did: a row that kept
// its spacers moved the buttons right and squeezed the left ones.
TEST_F(ShowMsgTest, TheButtonLineLaysOutTheSameAtEveryOpening)
{
    // A fixed size and a window already shown give every opening the same starting conditions, so
    // the positions can be compared exactly.
    window->resize(TshowMSG::kWidth, TshowMSG::kHeight);
    window->show();
    QMap<int, QList<QRect>> seen;
    for (int opening = 1; opening <= 50; ++opening) {
        Open(MakeTile(kFire, {{"eventSender", "2"}}));
        ASSERT_TRUE(window->WindowBuilt()) << opening;
        // Qt puts layout work off until later; this carries it out now, before the positions are
        // read.
        window->line7Pnl->layout()->activate();
        QList<QRect> places;
        for (const QString& caption : {QStringLiteral("Сброс"), QStringLiteral("Отключение")}) {
            QPushButton* button = window->MsgBtnFactory()->FindButton(caption);
            ASSERT_NE(button, nullptr) << opening;
            places << QRect(button->mapTo(window.get(), QPoint()), button->size());
        }
        // The second opening would show a one-time shift, the fiftieth one that grows a little
        // each time.
        if (opening == 1 || opening == 2 || opening == 50)
            seen[opening] = places;
        window->line7PnlRightClick();
        WaitClosed();
        // Closing hid the window; it is shown again so that the next opening starts as the first
        // did.
        window->show();
    }
    // Index 1 is the left button. Its width is checked on its own, because a button squeezed from
    // the start would still compare equal.
    EXPECT_GT(seen[1][1].width(), 100);
    EXPECT_EQ(seen[2], seen[1]);
    EXPECT_EQ(seen[50], seen[1]);
}

// An opening always ends with the window in front showing what was asked,
// whatever state the last opening left it in.
TEST_F(ShowMsgTest, AnOpeningShowsItsMessageWhateverTheWindowHeld)
{
    const QString other = QStringLiteral("$Строка1=Неисправность;$Строка2=Зона 2;$Строка3=;$Строка4=;$Строка5=;"
                                         "$Строка6=;$Строка7=@Сброс[СбросАУ]@;");
    // Both tiles are made once and opened several times, so they have to survive the closings in
    // between.
    tMsgWidget* fire = MakeTile(kFire, {{"eventSender", "2"}});
    tMsgWidget* fault = MakeTile(other, {{"eventSender", "2"}});
    TAliase archived;
    archived.SetValue(QStringLiteral("display_template"), QStringLiteral("$Строка1=Архив;"));
    struct TStep {
        const char* what;
        // Runs after the previous step without closing the window, so the order of the steps is
        // part of the test.
        std::function<void()> before;  // the state the window is in
        std::function<void()> open;
        QString line1;
        bool journal;
    };
    // The steps cover an open window, one still filling, one already closing, and both changes
    // between tile and journal. The third step starts the fire message and does not wait for it;
    // the fault message that follows must win. The last step opens the fault tile, so the button
    // checks after the loop apply to that message.
    const std::vector<TStep> steps = {
        {"first opening", [] {}, [&] { Open(fire); }, QStringLiteral("Пожар"), false},
        {"another tile while open", [] {}, [&] { Open(fault); }, QStringLiteral("Неисправность"), false},
        {"a tile while it fills", [&] {
             SelectedMsgWidget = fire;
             window->OpenSelected();
             // Makes sure that the interruption really falls into the fill and not after it.
             ASSERT_TRUE(window->Filling());
         },
         [&] { Open(fault); }, QStringLiteral("Неисправность"), false},
        {"a tile while it closes", [&] { window->line7PnlRightClick(); ASSERT_TRUE(window->Closing()); },
         [&] { Open(fire); }, QStringLiteral("Пожар"), false},
        {"the journal while a tile's message shows", [] {}, [&] {
             window->OpenJournal(archived.DelimitedText());
             ASSERT_TRUE(WaitUntil([this] { return !window->Filling(); }));
         },
         QStringLiteral("Архив"), true},
        {"a tile over the journal's entry", [] {}, [&] { Open(fault); }, QStringLiteral("Неисправность"), false},
    };
    for (const TStep& step : steps) {
        step.before();
        step.open();
        EXPECT_TRUE(window->isVisible()) << step.what;
        EXPECT_TRUE(window->IsOpen()) << step.what;
        EXPECT_EQ(window->LineLabels[0]->text(), step.line1) << step.what;
        // The mode has to follow each opening in both directions, or a tile's message would keep
        // the journal's reduced buttons.
        EXPECT_EQ(window->JournalMode(), step.journal) << step.what;
        EXPECT_TRUE(window->loadingPnl->isHidden()) << step.what;
    }
    // The message's own buttons only: nothing of an earlier opening is left.
    EXPECT_EQ(window->MsgBtnFactory()->FindButton(QStringLiteral("Отключение")), nullptr);
    EXPECT_NE(window->MsgBtnFactory()->FindButton(QStringLiteral("Сброс")), nullptr);
    // Step at the close: the closing of an interrupted one never runs later.
    QSignalSpy closed(window.get(), &TshowMSG::Closed);
    // Runs the event loop long enough for a leftover closing step to fire. The spy is created
    // after the steps, so the closings that belonged to them are not counted.
    QTest::qWait(400);
    EXPECT_EQ(closed.count(), 0);
    EXPECT_TRUE(window->isVisible());
}

// Opening the tile whose message is already built brings the window forward and keeps its
// contents, here shown by the register tile being the same object.
TEST_F(ShowMsgTest, TheSameTilesMessageComesForwardAsItIs)
{
    tMsgWidget* fire = MakeTile(kFire, {{"eventSender", "2"}});
    Open(fire);
    ASSERT_EQ(window->RegisterTiles().size(), 1);
    // A guarded pointer turns null when its tile is destroyed, so a new tile that happened to get
    // the same address could not pass for the old one.
    QPointer<tAdvWidget> smoke = window->RegisterTiles()[0].data();
    // Hides the window without going through the exit, so the message stays built.
    window->hide();
    Open(fire);
    EXPECT_TRUE(window->isVisible());
    ASSERT_EQ(window->RegisterTiles().size(), 1);
    EXPECT_EQ(window->RegisterTiles()[0].data(), smoke.data());  // not filled again
}

TEST_F(ShowMsgTest, ATileGoneBeforeTheOpeningLeavesNothingBuilt)
{
    Open(MakeTile(kFire, {{"eventSender", "2"}}));
    ASSERT_TRUE(window->WindowBuilt());
    // Selection and window now disagree: the fire message is still built, but its tile counts as
    // gone.
    SelectedMsgWidget = nullptr;
    // No wait is needed: with no tile to read, the window takes down the old message and hides
    // within the call, leaving a line in the log.
    window->OpenSelected();
    EXPECT_FALSE(window->WindowBuilt());
    EXPECT_FALSE(window->IsOpen());
    EXPECT_TRUE(window->isHidden());
    EXPECT_TRUE(window->MsgBtnFactory()->Buttons().isEmpty());
    EXPECT_TRUE(global.LogSink.EarlyLog().join(u'\n').contains(QStringLiteral("плитка сообщения уже убрана")));
}

}  // namespace
}  // namespace norva::test
