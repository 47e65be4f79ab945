#include "forms/show_msg_fixture.h"

#include "model/sub_channel.h"

#include <QGroupBox>
#include <QLabel>

namespace norva::test {
namespace {

// All seven markers are written even for blank lines, because a skipped marker would shift the
// following text into the wrong line.
QString Lines(const QString& line6, const QString& line7)
{
    return QStringLiteral("$Строка1=Пожар;$Строка2=Зона 1;$Строка3=;$Строка4=;$Строка5=;$Строка6=%1;$Строка7=%2;")
        .arg(line6, line7);
}

class ShowMsgActionsTest : public ShowMsgTest {
protected:
    // Opens a message whose line 7 holds the tokens and presses the buttons in order.
    void OpenAndPress(const QString& line7, const QStringList& captions, const QString& sender = "2",
                      const QString& address = "5")
    {
        // The value 202 in data1 is the type of the start sub-channel, which a message with sender
        // 3 needs to find it.
        Open(MakeTile(Lines(QString(), line7),
                      {{"eventSender", sender}, {"data1", "202"}, {"time", "10:00:00"}}, "1", address));
        // Order matters: the buttons inside a group stay hidden until the group's own button has
        // been pressed.
        for (const QString& caption : captions) {
            QPushButton* button = window->MsgBtnFactory()->FindButton(caption);
            // A failed assertion leaves this helper and not the calling test, which goes on to its
            // own checks.
            ASSERT_NE(button, nullptr) << qPrintable(caption);
            ASSERT_TRUE(button->isVisible()) << qPrintable(caption);
            Tap(button, {5, 5});
        }
    }
    // An action may have begun to close the window without having hidden it yet. A second exit
    // does no harm then, and the wait lets the closing finish before the next opening.
    void CloseIfOpen()
    {
        if (!window->isHidden()) {
            window->line7PnlRightClick();
            WaitClosed();
        }
    }
};

TEST_F(ShowMsgActionsTest, EachActionDoesItsStepsOnTheShownMessage)
{
    struct TCase {
        const char* name;
        QString line7;
        QStringList press;
        // The answers the password gate gives. In the group rows the single level answers the
        // group's button.
        std::deque<int> levels;
        // Sender 2 points to the device and 3 to its sub-channel; 4 names no object.
        QString sender;
        QString address;
        QStringList calls;
        QStringList frames;
        bool closes;
    };
    // One group with three items, so these rows press the group first and the item second.
    const QString groupReset = QStringLiteral("@Сброс[СбросАУ:СбросЗона:СбросШлейф]@");
    const QStringList resetGroup{"Сброс"};
    // Rows with nothing but "sound 0" were stopped after the sound went off: by address 0, by a
    // cancelled password or by a missing sub-channel, and the window stays open. A zone start
    // refused at level 1 differs: it does not even touch the sound.
    const TCase cases[] = {
        {"reset loop", groupReset, resetGroup + QStringList{"Сброс Шлейф"}, {2}, "2", "5",
         {"sound 0", "clear counters 1", "clear counters 1", "remove loop 1"}, {"e10000040103"}, true},
        {"reset zone", groupReset, resetGroup + QStringList{"Сброс Зона"}, {3}, "2", "5",
         {"sound 0", "reset zone 1", "remove zone 1"}, {}, true},
        {"reset device", groupReset, resetGroup + QStringList{"Сброс АУ"}, {2}, "2", "5",
         {"sound 0", "clear counters 1", "remove device 1 5"}, {"e1000A040101"}, true},
        {"reset device at address 0", "@СбросАУ@", {"Сброс АУ"}, {}, "4", "0", {"sound 0"}, {}, false},
        {"disable device", "@ОтключениеАУ@", {"Откл. АУ"}, {}, "2", "5",
         {"sound 0", "clear counters 1", "remove device 1 5", "event 26"}, {"e1000A040102"}, true},
        {"automation, level 2", "@Автоматический@", {"Автоматический"}, {2}, "2", "5",
         {"sound 0", "event 15", "remove zone 1 type 6"}, {}, true},
        {"automation, cancelled", "@Автоматический@", {"Автоматический"}, {IAccessGate::kCancelled}, "2", "5",
         {"sound 0"}, {}, false},
        {"stop zone start", "@ОстановЗона@", {"Останов Пуска"}, {2}, "2", "5",
         {"sound 0", "remove zone 1 type 2", "event 24"}, {}, true},
        {"start zone, level 1", "@ПускЗона@", {"Пуск"}, {1}, "2", "5", {}, {}, false},
        {"start zone", "@ПускЗона@", {"Пуск"}, {3}, "2", "5",
         {"sound 0", "remove zone 1 type 1", "sound 99", "event 31"}, {}, true},
        {"sub-channel off", "@ОстановАУ@", {"Останов Пуска"}, {2}, "3", "5",
         {"sound 0", "remove device 1 5"}, {"e1000A040300CA02"}, true},
        {"sub-channel on", "@ПускАУ@", {"Пуск"}, {2}, "3", "5",
         {"sound 0", "sound 99", "remove device 1 5"}, {"e1000A040300CA01"}, true},
        {"sub-channel off without one", "@ОстановАУ@", {"Останов Пуска"}, {2}, "2", "5", {"sound 0"}, {}, false},
        {"loop off", "@ОтключениеШлейф@", {"Выкл. Шлейф"}, {}, "2", "5", {"sound 0"}, {"e10000040102"}, true},
        {"switch off is loop off", "@Выключить@", {"Выключить"}, {}, "2", "5", {"sound 0"}, {"e10000040102"}, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        gate.levels = c.levels;
        // The model lives as long as the test, so its records are emptied before each row.
        model.calls.clear();
        model.contexts.clear();
        OpenAndPress(c.line7, c.press, c.sender, c.address);
        EXPECT_EQ(model.calls, c.calls);
        EXPECT_EQ(managers.frames->Take(), c.frames);
        // Read straight after the tap, while the window is still on its way out.
        EXPECT_EQ(window->Closing(), c.closes);
        CloseIfOpen();
    }
}

TEST_F(ShowMsgActionsTest, AutomationSetsTheZoneAndTheEventContext)
{
    gate.levels = {2};
    // Any mode other than 2 would do; it makes the change below visible.
    zone1->SetWorkMode(3);
    OpenAndPress("@Автоматический@", {"Автоматический"});
    EXPECT_EQ(zone1->WorkMode(), 2);
    // The fake model copies the context at the moment an event is added, so this is what the event
    // itself saw.
    ASSERT_EQ(model.contexts.size(), 1);
    // The message items, ";", then the display text: the last item keeps its value.
    EXPECT_TRUE(model.contexts[0].contains(QStringLiteral("zonenum=1;")) ||
                model.contexts[0].contains(QStringLiteral("zonenum=1\";")))
        << qPrintable(model.contexts[0]);
    EXPECT_EQ(global.EventContext->GetValue(u"zonenum"), QStringLiteral("1"));
    EXPECT_EQ(global.EventContext->GetValue(u"$Строка1"), QStringLiteral("Пожар"));
    // The action closes the window, and the closing has to finish before the fixture is taken
    // down.
    WaitClosed();
}

TEST_F(ShowMsgActionsTest, GroupsOpenBehindThePasswordWhereAsked)
{
    struct TCase {
        int level;
        bool shown;
    };
    for (const TCase c : {TCase{1, false}, TCase{IAccessGate::kCancelled, false}, TCase{2, true}}) {
        gate.levels = {c.level};
        // The tokens stand in the order reset, disable, yet the reset button lands in the right
        // half and the disable button in the left.
        OpenAndPress("@Сброс[СбросЗона:СбросШлейф]@@Отключение[ОтключениеАУ]@", {"Сброс"});
        QPushButton* reset = window->MsgBtnFactory()->FindButton(QStringLiteral("Сброс"));
        QPushButton* disable = window->MsgBtnFactory()->FindButton(QStringLiteral("Отключение"));
        EXPECT_GT(reset->mapTo(window.get(), QPoint()).x(), window->width() / 2);     // right
        EXPECT_LT(disable->mapTo(window.get(), QPoint()).x(), window->width() / 2);   // left
        // The items exist from the opening on and can be found while hidden; the password decides
        // whether they become visible.
        EXPECT_EQ(window->MsgBtnFactory()->FindButton(QStringLiteral("Сброс Зона"))->isVisible(), c.shown);
        EXPECT_EQ(window->MsgBtnFactory()->FindButton(QStringLiteral("Сброс Шлейф"))->isVisible(), c.shown);
        CloseIfOpen();
    }
    // One question for each press of the group button; opening the message asks nothing.
    EXPECT_EQ(gate.asked, 3);
}

TEST_F(ShowMsgActionsTest, UnknownGroupsAndKeywordsAddNothing)
{
    // A known item inside an unknown group is dropped along with the group, while a known group
    // keeps its button even when its one item is unknown.
    OpenAndPress("@Чужое[СбросАУ]@@Непонятно@@ЗонаДоп[Нечто]@", {});
    // Only the known group's button; its unknown item adds nothing.
    ASSERT_EQ(window->MsgBtnFactory()->Buttons().size(), 1);
    EXPECT_NE(window->MsgBtnFactory()->FindButton(QStringLiteral("Дополнительно")), nullptr);
}

TEST_F(ShowMsgActionsTest, ZoneInformationWithAndWithoutARow)
{
    OpenAndPress("@ЗонаДоп[ИнфоЗона]@", {"Дополнительно", "О Зоне"});
    EXPECT_TRUE(window->ZoneInfoGb->isVisible());
    EXPECT_EQ(window->InfoZoneNumLbl->text(), QStringLiteral("Номер зоны: Склад"));
    EXPECT_EQ(window->InfoBuildLbl->text(), QStringLiteral("Здание: Корпус А"));
    EXPECT_EQ(window->infoPersonLbl->text(), QStringLiteral("Иванов И. И."));
    EXPECT_EQ(window->infoCellphoneLbl->text(), QStringLiteral("Телефон: 79001234567"));
    // Showing information is not an action on the message, so the window stays.
    EXPECT_FALSE(window->Closing());
    Tap(window->closeZoneInfoGB, {5, 5});
    EXPECT_TRUE(window->ZoneInfoGb->isHidden());
    CloseIfOpen();

    // This device differs from the one at address 5 in its last argument, 9 instead of 1, and no
    // zone row is found for it. The box still opens, and the marker text shows that its labels are
    // left as they were, not blanked.
    loop->AddDevice(QStringLiteral("79"), 2, 6, 0, 201, 9);
    window->InfoZoneNumLbl->setText(QStringLiteral("как было"));
    OpenAndPress("@ЗонаДоп[ИнфоЗона]@", {"Дополнительно", "О Зоне"}, "2", "6");
    EXPECT_TRUE(window->ZoneInfoGb->isVisible());
    EXPECT_EQ(window->InfoZoneNumLbl->text(), QStringLiteral("как было"));
}

TEST_F(ShowMsgActionsTest, TheCameraPlaysTheZonesStreamFromTheSettings)
{
    // The key is the zone's number, so the tile's zone 1 leads to this address.
    global.Settings.IniWriteString(QStringLiteral("ZoneCameras"), QStringLiteral("1"), QStringLiteral("rtsp://127.0.0.1/zone1"));
    OpenAndPress("@КамераЗона@", {"Камера"});
    EXPECT_EQ(camera.played, QStringList{"rtsp://127.0.0.1/zone1"});
    EXPECT_TRUE(window->ZoneCameraGb->isVisible());
    Tap(window->closeZoneCameraGB, {5, 5});
    // Closing the box must also stop the player, not merely hide the picture.
    EXPECT_EQ(camera.stops, 1);
    EXPECT_TRUE(window->ZoneCameraGb->isHidden());
    CloseIfOpen();

    popup.shown.clear();
    // Without an address the popup says so and the box stays closed. The recording popup appends
    // the duration, here 2 seconds, to the text.
    global.Settings.IniWriteString(QStringLiteral("ZoneCameras"), QStringLiteral("1"), QString());
    OpenAndPress("@КамераЗона@", {"Камера"});
    EXPECT_EQ(popup.shown, QStringList{"Камера зоны не настроена (2 с)"});
    EXPECT_TRUE(window->ZoneCameraGb->isHidden());
}

TEST_F(ShowMsgActionsTest, AnAnswerAfterTheWindowClosedDoesNothing)
{
    // The gate holds its answer back until Answer is called, which leaves room to close the window
    // while the password is still pending.
    gate.later = true;
    gate.levels = {3};
    OpenAndPress("@ПускЗона@", {"Пуск"});
    ASSERT_TRUE(gate.IsWaiting());
    window->line7PnlRightClick();
    WaitClosed();
    // Leaves nothing but the effect of the late answer to be judged; level 3 would otherwise have
    // started the zone.
    model.calls.clear();
    gate.Answer();
    EXPECT_TRUE(model.calls.isEmpty());
}

}  // namespace
}  // namespace norva::test
