/*
 * Checks the message manager through the same entrance the program uses: texts in the event
 * context plus a code sent to its slot. A shown message becomes a tile, raises the main screen and
 * goes out as two UDP texts, and removals are gathered and reported when the event loop turns.
 * Tile panel, counters, event list and link are real or recording objects set up by one fixture,
 * which can also leave out the link or the panel. The later tests cover zone events from
 * neighbouring panels, which renew their tile instead of adding one and have a limit on how many
 * tiles they take.
 */
#include "forms/msg_manager.h"

#include "core/device_services.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/placeholder_manager.h"
#include "forms/all_events_panel.h"
#include "support/placeholder_managers.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "tiles/msg_cnt_widget.h"
#include "tiles/msg_widget_cnt_panel.h"
#include "tiles/msg_widget_panel.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QWidget>

#include <map>
#include <memory>

namespace norva {
namespace {

using test::S;

// The UDP link as the message manager uses it; records what would leave.
class TRecordingUdp : public TManager, public IUdpSender {
public:
    TRecordingUdp(TGlobal& global) : TManager(global.EventContext.get(), &global.LogSink) {}
    bool HandleMessage(int, const QString&) override { return false; }
    // The arrow keeps the two ways of sending apart in the record: " <- " for SendTo, " <= " for
    // BroadcastAddressed.
    void SendTo(const QString& address, const QString& text) override { sent << address + QStringLiteral(" <- ") + text; }
    void BroadcastAddressed(const QString& address, const QString& text) override
    {
        sent << address + QStringLiteral(" <= ") + text;
    }
    QStringList sent;
};

// Without the link the UDP slot gets an ordinary placeholder, so asking the dispatcher for a
// TRecordingUdp gives null and the fixture's udp stays empty.
class TMsgFactory : public test::TPlaceholderManagers {
public:
    TMsgFactory(TGlobal& global, bool withUdp) : TPlaceholderManagers(global), withUdp_(withUdp) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot == TSlot::Msg)
            return std::make_unique<TMsgManager>(global_);
        if (slot == TSlot::Udp && withUdp_)
            return std::make_unique<TRecordingUdp>(global_);
        return TPlaceholderManagers::CreateManager(slot, registry);
    }

private:
    bool withUdp_;
};

// Notes which window a tile or a list line asked for, without opening one.
class TRecordingWindows : public IMsgTileWindows {
public:
    void ShowSystemTest() override { opened << QStringLiteral("system test"); }
    void ShowDisabling() override { opened << QStringLiteral("disabling"); }
    void ShowBlocking() override { opened << QStringLiteral("blocking"); }
    void ShowDetails() override { opened << QStringLiteral("details"); }
    QStringList opened;
};

// Counts how often a message brought the main screen forward.
class TRecordingScreen : public IMainScreen {
public:
    void setActive222() override { ++raised; }
    int raised = 0;
};

using TValues = std::map<QString, QString>;

// The texts the template manager leaves in the event context for ИП-1's fire.
const QString kFireDisplay = QStringLiteral("$Строка1=ПОЖАР;$Строка2=Зона 3;$Строка5=Адрес 1, контроллер 1, канал 0;");
// The base from which the other messages are derived. In the report plumecontroller appears as
// shnum and zonenum as zone; the sound text stays inside the panel and is not reported.
TValues Fire()
{
    return {{"event_type_id", "4"},
            {"display_template", kFireDisplay},
            {"icon_img_id", "2"},
            {"icon_top_label_template", "Пожар, адрес 1"},
            {"icon_bottom_label_template", "ИП-1"},
            {"icon_color", "clRed"},
            {"Icon_TextColor", "clWhite"},
            {"logTemplate", "Пожар: адрес 1"},
            {"zonenum", "3"},
            {"subid", "1"},
            {"soundMsgTemplate", "Внимание. Пожар."},
            {"plumecontroller", "1"},
            {"deviceadress", "1"},
            {"uplevel_template", "ПОЖАР адрес 1"}};
}

// Works on its own copy and replaces or adds values. It cannot remove a name, so a field is
// blanked by giving it an empty text.
TValues With(TValues values, const TValues& changes)
{
    for (const auto& [name, value] : changes)
        values[name] = value;
    return values;
}

// A disabled device of the same zone and loop: class 6.
TValues Disabled()
{
    // Keeps zone 3, loop 1 and subid 1 from the fire, so a removal by zone or device fits both
    // messages and only the class tells them apart.
    return With(Fire(), {{"event_type_id", "6"},
                         {"display_template", "$Строка1=ОТКЛЮЧЕНИЕ;"},
                         {"icon_top_label_template", "Отключения"},
                         {"icon_color", "clSilver"},
                         {"Icon_TextColor", "clBlack"},
                         {"logTemplate", "Отключено устройство"},
                         {"soundMsgTemplate", ""}});
}

TValues Fault()
{
    // Has another zone (4) and loop (2) than the fire, so removing by either can take one and
    // leave the other.
    return With(Fire(), {{"event_type_id", "5"},
                         {"display_template", "$Строка1=НЕИСПРАВНОСТЬ;"},
                         {"icon_img_id", "3"},
                         {"icon_top_label_template", "Неисправность, адрес 1"},
                         {"icon_bottom_label_template", "ИП-3"},
                         {"icon_color", "clYellow"},
                         {"Icon_TextColor", "clBlack"},
                         {"logTemplate", "Неисправность: адрес 1"},
                         {"zonenum", "4"},
                         {"plumecontroller", "2"},
                         {"uplevel_template", "НЕИСПРАВНОСТЬ адрес 1"}});
}

class MsgManagerTest : public ::testing::Test {
protected:
    void SetUp() override { Start(true); }

    // Builds everything from the configuration up to the shown window. SetUp calls it with link
    // and panel; a test that wants less first calls TearDown and resets g, then calls it again.
    void Start(bool withUdp, bool withPanel = true)
    {
        root.InstallDemoConfig();
        g = std::make_unique<TGlobal>(root.Options(&runner));
        factory = std::make_unique<TMsgFactory>(*g, withUdp);
        g->StartUp(*factory);
        // msg and udp are borrowed from the dispatcher and die with g.
        msg = g->ManagerDispatcher->Get<TMsgManager>(TSlot::Msg);
        udp = g->ManagerDispatcher->Get<TRecordingUdp>(TSlot::Udp);
        ASSERT_NE(msg, nullptr);
        window.setFixedSize(1920, 1200);
        // The hosts are children of window, which deletes them. A second Start adds new ones
        // beside the old.
        msgHost = new QWidget(&window);
        msgHost->setGeometry(0, 600, 1327, 600);
        cntHost = new QWidget(&window);
        cntHost->setGeometry(1327, 606, 593, 594);
        allEvents = new TAllEventsPanel(&window, msg);
        allEvents->setGeometry(window.rect());
        allEvents->hide();
        msg->SetTileWindows(&windows);
        msg->SetMainScreen(&screen);
        if (withPanel) {
            // The tile panel comes first, as the event list controls and the counters are attached
            // to it afterwards. Five is the number of tiles to a row, four that of counters.
            msg->CreatePanel(msgHost, 5);
            msg->SetAllEventsControls(allEvents, allEvents->AllEventsListBox(), allEvents->EventTypeLabel());
            // False is the expected answer here even though the counters are made: the counter
            // test finds all eight.
            EXPECT_FALSE(msg->CreateCounterPanel(cntHost, 4));
        }
        window.show();
    }

    // The window with its hosts is destroyed before g and the manager inside it. The panel is
    // dropped first, so the manager does not keep one whose host has gone.
    void TearDown() override
    {
        if (msg)
            msg->DropPanel();
    }

    // Does what the program does for an event: fills the context and sends the code with an empty
    // parameter. The result is the manager's own answer.
    bool Send(int code, const TValues& values)
    {
        // Names missing from values have to be blank, not left over from the previous message.
        g->EventContext->Clear();
        for (const auto& [name, value] : values)
            g->EventContext->SetValue(name, value);
        return g->ManagerDispatcher->SendByIndex(TSlot::Msg, code, QString());
    }

    QStringList Sent() const { return udp ? udp->sent : QStringList(); }
    void ForgetSent()
    {
        if (udp)
            udp->sent.clear();
    }

    // Captions in panel order, which follows the class and not the order of arrival.
    QStringList Tops() const
    {
        QStringList tops;
        for (int i = 0; i < msg->Panel()->Count(); ++i)
            tops << msg->Panel()->GetWidget(i)->GetTopCaption();
        return tops;
    }

    QStringList ListLines() const
    {
        QStringList lines;
        for (int i = 0; i < allEvents->AllEventsListBox()->count(); ++i)
            lines << allEvents->AllEventsListBox()->item(i)->text();
        return lines;
    }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    std::unique_ptr<TGlobal> g;
    std::unique_ptr<TMsgFactory> factory;
    TMsgManager* msg = nullptr;
    TRecordingUdp* udp = nullptr;
    TRecordingWindows windows;
    TRecordingScreen screen;
    QWidget window;
    QWidget* msgHost = nullptr;
    QWidget* cntHost = nullptr;
    TAllEventsPanel* allEvents = nullptr;
};

// The display template already ends with a semicolon and another one precedes msgIndex, hence the
// ";;" in the text. kFireDisplay is defined above because constants of one file are initialised
// from top to bottom.
const QString kFireReport = QStringLiteral(
    "request_a=event_a;shnum=1;adr=1;zone=3;icon_top_label_template=Пожар, адрес 1;"
    "icon_bottom_label_template=ИП-1;event_type_id=4;uplevel_template=ПОЖАР адрес 1;icon_color=clRed;"
    "Icon_TextColor=clWhite;display_template=") +
                             kFireDisplay + QStringLiteral(";msgIndex=0;");

TEST_F(MsgManagerTest, AShownMessageIsATileAZoneEventAndAnUpperLevelReport)
{
    EXPECT_TRUE(Send(Code(TMsgCode::Show), Fire()));
    ASSERT_EQ(msg->Panel()->Count(), 1);
    const tMsgWidget* tile = msg->Panel()->GetWidget(0);
    EXPECT_EQ(tile->EventClass(), 4);
    // Red sits in the low byte, so clRed is 0x0000FF and not 0xFF0000.
    EXPECT_EQ(tile->GetColor(), 0x0000FFu);
    EXPECT_EQ(tile->GetTextColor(), 0xFFFFFFu);
    EXPECT_EQ(tile->LogText, QStringLiteral("Пожар: адрес 1"));
    EXPECT_EQ(tile->SubId, QStringLiteral("1"));
    EXPECT_EQ(tile->ReportText, kFireReport);
    EXPECT_FALSE(tile->WhitePicture()->pixmap().isNull()) << "the icon of row 2";
    EXPECT_EQ(screen.raised, 1);
    // The order counts: first the short zone event by SendTo to "All", then the full report by
    // BroadcastAddressed to "TopLevel". The zone event carries the class as its value.
    EXPECT_EQ(S(Sent()), S(QStringList{"All <- zonenum=3;request_a=zone_event;value=4;", "TopLevel <= " + kFireReport}));
    EXPECT_TRUE(g->LogSink.EarlyLog().contains(kFireReport));
    EXPECT_EQ(msg->GetSoundText(), QStringLiteral("Внимание. Пожар."));
}

// One code sent to the prepared panel: what it answers, what leaves over the link and which tiles
// remain.
struct CodeCase {
    const char* name;
    int code;
    TValues values;
    bool result;
    QStringList sent;
    QStringList left;  // top captions, in panel order
};

class MsgManagerCodeTest : public MsgManagerTest, public ::testing::WithParamInterface<CodeCase> {};

// Before each case: the fire (message index 0) and a disabled device (1) of
// zone 3, loop 1, device 1.
TEST_P(MsgManagerCodeTest, ActsAsTheCodeSaysAndReportsExactly)
{
    const CodeCase& c = GetParam();
    ASSERT_TRUE(Send(Code(TMsgCode::Show), Fire()));
    ASSERT_TRUE(Send(Code(TMsgCode::Show), Disabled()));
    // The reports of the two prepared messages would otherwise stand before those of the code
    // under test.
    ForgetSent();
    EXPECT_EQ(Send(c.code, c.values), c.result);
    QCoreApplication::processEvents();  // removals are reported at the turn's end
    EXPECT_EQ(S(Sent()), S(c.sent));
    EXPECT_EQ(S(Tops()), S(c.left));
}

// Its index is 2 because the fire and the disabled device took 0 and 1 before it.
const QString kFaultReport = QStringLiteral(
    "request_a=event_a;shnum=2;adr=1;zone=4;icon_top_label_template=Неисправность, адрес 1;"
    "icon_bottom_label_template=ИП-3;event_type_id=5;uplevel_template=НЕИСПРАВНОСТЬ адрес 1;icon_color=clYellow;"
    "Icon_TextColor=clBlack;display_template=$Строка1=НЕИСПРАВНОСТЬ;;msgIndex=2;");

// Clearing sends no report, while a removal names the index it took: the fire is 0, the disabled
// device 1. The new fault lands between the two tiles because the panel sorts by class, 4, 5, 6.
// Removal by zone or device passes over class 6, which goes only when the class is named or the
// match is exact. A blank subid is refused without a report, but an exact match that finds nothing
// answers false and still reports an empty index.
INSTANTIATE_TEST_SUITE_P(
    Codes, MsgManagerCodeTest,
    ::testing::Values(
        CodeCase{"ClearWithoutReport", Code(TMsgCode::Clear), {}, true, {}, {}},
        CodeCase{"OneDoesNothing", 1, Fault(), false, {}, {"Пожар, адрес 1", "Отключения"}},
        CodeCase{"NegativeDoesNothing", -1, Fault(), false, {}, {"Пожар, адрес 1", "Отключения"}},
        CodeCase{"EightDoesNothing", 8, Fault(), false, {}, {"Пожар, адрес 1", "Отключения"}},
        CodeCase{"ShowsAFault",
                 Code(TMsgCode::Show),
                 Fault(),
                 true,
                 {"All <- zonenum=4;request_a=zone_event;value=5;", "TopLevel <= " + kFaultReport},
                 {"Пожар, адрес 1", "Неисправность, адрес 1", "Отключения"}},
        CodeCase{"ZoneAndClass6", Code(TMsgCode::RemoveZoneClass), {{"zonenum", "3"}, {"event_type_id", "6"}}, true,
                 {"TopLevel <= request_a=event_a;kmsgIndex=1;"}, {"Пожар, адрес 1"}},
        CodeCase{"ZoneKeepsClass6", Code(TMsgCode::RemoveZone), {{"zonenum", "3"}}, true,
                 {"TopLevel <= request_a=event_a;kmsgIndex=0;"}, {"Отключения"}},
        CodeCase{"DeviceKeepsClass6", Code(TMsgCode::RemoveDevice), {{"plumecontroller", "1"}, {"subid", "1"}}, true,
                 {"TopLevel <= request_a=event_a;kmsgIndex=0;"}, {"Отключения"}},
        CodeCase{"DeviceWithBlankSubid", Code(TMsgCode::RemoveDevice), {{"plumecontroller", "1"}, {"subid", " "}},
                 false, {}, {"Пожар, адрес 1", "Отключения"}},
        CodeCase{"SixDoesNothing", Code(TMsgCode::Nothing), Fire(), false, {}, {"Пожар, адрес 1", "Отключения"}},
        CodeCase{"ExactMatch", Code(TMsgCode::RemoveMatching), Fire(), true,
                 {"TopLevel <= request_a=event_a;kmsgIndex=0;"}, {"Отключения"}},
        CodeCase{"ExactMatchOfNothingStillReports", Code(TMsgCode::RemoveMatching), Fault(), false,
                 {"TopLevel <= request_a=event_a;kmsgIndex=;"}, {"Пожар, адрес 1", "Отключения"}}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// A class that is not a number gets 255 on the tile, while both sent texts keep the letter.
// Removal by exact match has to work from the same letter.
TEST_F(MsgManagerTest, ALetterClassIsShownAs255AndReportedAsGiven)
{
    ASSERT_TRUE(Send(Code(TMsgCode::Show), With(Fire(), {{"event_type_id", "Ж"}})));
    EXPECT_EQ(msg->Panel()->GetWidget(0)->EventClass(), 255);
    ASSERT_EQ(Sent().size(), 2);
    EXPECT_EQ(Sent()[0], QStringLiteral("All <- zonenum=3;request_a=zone_event;value=Ж;"));
    EXPECT_TRUE(Sent()[1].contains(QStringLiteral(";event_type_id=Ж;"))) << S(Sent()[1]);
    // Code 7 with the same letter finds it again.
    EXPECT_TRUE(Send(Code(TMsgCode::RemoveMatching), With(Fire(), {{"event_type_id", "Ж"}})));
}

TEST_F(MsgManagerTest, NoIconOrADuplicateShowsAndSendsNothing)
{
    // A blank icon id refuses the message before anything is shown or sent.
    EXPECT_FALSE(Send(Code(TMsgCode::Show), With(Fire(), {{"icon_img_id", ""}})));
    EXPECT_EQ(msg->Panel()->Count(), 0);
    EXPECT_TRUE(Sent().isEmpty());
    ASSERT_TRUE(Send(Code(TMsgCode::Show), Fire()));
    ForgetSent();
    // Only the zone differs from the tile on the panel and the message still counts as a
    // duplicate, so the zone is not part of that comparison.
    EXPECT_FALSE(Send(Code(TMsgCode::Show), With(Fire(), {{"zonenum", "9"}})));
    EXPECT_EQ(msg->Panel()->Count(), 1);
    EXPECT_TRUE(Sent().isEmpty());
    // Only the one accepted message raised the screen; the two refused ones did not.
    EXPECT_EQ(screen.raised, 1);
}

// Tiles of the same icon decode it once; an icon changed in the configuration
// between two shows is shown as it is now.
TEST_F(MsgManagerTest, AShownAgainMessageShowsItsIconAsTheConfigurationHoldsItNow)
{
    const auto picture = [&] { return msg->Panel()->GetWidget(0)->WhitePicture()->pixmap().toImage(); };
    ASSERT_TRUE(Send(2, Fire()));
    const QImage first = picture();
    ASSERT_FALSE(first.isNull());
    // The tile has to go first, as a second show of the same message would be refused as a
    // duplicate. Code 7 removes the match and code 2 shows it again.
    ASSERT_TRUE(Send(7, Fire()));
    ASSERT_TRUE(Send(2, Fire()));
    EXPECT_EQ(picture(), first);
    ASSERT_TRUE(Send(7, Fire()));

    // The odd size of 5 by 7 makes the new picture easy to tell from the stored one, whatever that
    // looks like.
    QImage square(5, 7, QImage::Format_ARGB32);
    square.fill(Qt::magenta);
    QByteArray png;
    QBuffer buffer(&png);
    ASSERT_TRUE(buffer.open(QIODevice::WriteOnly) && square.save(&buffer, "PNG"));
    // Written straight into the configuration database without telling the manager, so the next
    // show has to notice the change by itself.
    ASSERT_TRUE(g->ConfigDB->ExecSQL(QStringLiteral("UPDATE icons SET source = ? WHERE id = 2"), {png}));
    ASSERT_TRUE(Send(2, Fire()));
    EXPECT_EQ(picture().size(), QSize(5, 7));
    EXPECT_EQ(picture().pixelColor(2, 3), QColor(Qt::magenta));
}

TEST_F(MsgManagerTest, AColourTextThatNamesNoColourStillShowsTheMessage)
{
    // The colour text cannot be read, but the message matters more than its colour: the tile comes
    // up grey, 0x808080, and the log line quotes both colour texts.
    ASSERT_TRUE(Send(Code(TMsgCode::Show), With(Fire(), {{"icon_color", "clНет"}})));
    EXPECT_EQ(msg->Panel()->GetWidget(0)->GetColor(), 0x808080u);
    EXPECT_TRUE(g->LogSink.EarlyLog().contains(
        QStringLiteral("Msg_manager: цвет \"clНет\" или \"clWhite\" не распознан, сообщение показано серым")));
}

TEST_F(MsgManagerTest, ResendAllSendsTheStoredReportsOrAloneTheAllRemoval)
{
    // With no tiles there is nothing to repeat, so the receiver gets a single line telling it to
    // remove all it has.
    msg->ResendAll(QStringLiteral("TopLevel"));
    EXPECT_EQ(S(Sent()), S(QStringList{"TopLevel <= request_a=event_a;kmsgIndex=All;"}));
    ASSERT_TRUE(Send(Code(TMsgCode::Show), Fault()));
    ASSERT_TRUE(Send(Code(TMsgCode::Show), Fire()));
    // The fault came first but stands second, since class 4 goes before class 5. The repeated
    // reports follow the panel order too.
    const QString faultReport = msg->Panel()->GetWidget(1)->ReportText;
    ASSERT_FALSE(faultReport.isEmpty());
    ForgetSent();
    const qsizetype logged = g->LogSink.EarlyLog().size();
    msg->ResendAll(QStringLiteral("Peer2"));
    // The stored texts go out unchanged to the given address, and no "All" removal comes before
    // them.
    EXPECT_EQ(S(Sent()), S(QStringList{"Peer2 <= " + msg->Panel()->GetWidget(0)->ReportText, "Peer2 <= " + faultReport}));
    EXPECT_EQ(g->LogSink.EarlyLog().size(), logged) << "resent reports are not logged";
}

// A client resetting a hundred devices in one request: one report to the
// upper level carries every removed index, not one datagram per device.
TEST_F(MsgManagerTest, RemovalsOfOneTurnAreOneReport)
{
    for (int address = 1; address <= 3; ++address) {
        const QString a = QString::number(address);
        // Each address gets its own caption; with equal texts the second and third fires would be
        // refused as duplicates. Their indexes are 0, 1 and 2.
        ASSERT_TRUE(Send(Code(TMsgCode::Show), With(Fire(), {{"subid", a}, {"icon_top_label_template", "Пожар, адрес " + a}})));
    }
    ForgetSent();
    const qsizetype logged = g->LogSink.EarlyLog().filter(QStringLiteral("kmsgIndex")).size();
    // Of the hundred addresses only 3, 2 and 1 have a tile. Counting down, they are removed in
    // that order, which gives "2,1,0" in the report.
    for (int address = 100; address >= 1; --address)
        msg->RemoveByDevice(QStringLiteral("1"), QString::number(address));
    // The tiles are gone at once; only the report waits for the event loop.
    EXPECT_TRUE(Sent().isEmpty()) << S(Sent());
    EXPECT_EQ(msg->Panel()->Count(), 0);

    QCoreApplication::processEvents();
    EXPECT_EQ(S(Sent()), S(QStringList{"TopLevel <= request_a=event_a;kmsgIndex=2,1,0;"}));
    EXPECT_EQ(g->LogSink.EarlyLog().filter(QStringLiteral("kmsgIndex")).size(), logged + 1);

    // A resynchronisation sends what waits first, and its "All" alone.
    ForgetSent();
    // No tile has this address, yet the request leaves a report with an empty index waiting.
    msg->RemoveByDevice(QStringLiteral("1"), QStringLiteral("7"));
    msg->ResendAll(QStringLiteral("TopLevel"));
    // Runs the loop to show that the waiting report, already sent by ResendAll, does not go out a
    // second time.
    QCoreApplication::processEvents();
    EXPECT_EQ(S(Sent()), S(QStringList{"TopLevel <= request_a=event_a;kmsgIndex=;",
                                       "TopLevel <= request_a=event_a;kmsgIndex=All;"}));
}

// Only the top tile is asked. If its sound text is blank, even with spaces in it, the answer is
// "reset" and the tiles below are not searched.
TEST_F(MsgManagerTest, SoundTextIsTheTopTilesOrReset)
{
    EXPECT_EQ(msg->GetSoundText(), QStringLiteral("reset"));
    ASSERT_TRUE(Send(Code(TMsgCode::Show), Fire()));
    // A class-1 message goes on top; its blank sound text hides the fire's.
    ASSERT_TRUE(Send(Code(TMsgCode::Show), With(Fire(), {{"event_type_id", "1"}, {"soundMsgTemplate", "  "}})));
    EXPECT_EQ(msg->GetSoundText(), QStringLiteral("reset"));
    // Takes the class 1 tile only: the fire is in the same zone 3 but has class 4, so it comes to
    // the top again.
    ASSERT_TRUE(Send(Code(TMsgCode::RemoveZoneClass), {{"zonenum", "3"}, {"event_type_id", "1"}}));
    EXPECT_EQ(msg->GetSoundText(), QStringLiteral("Внимание. Пожар."));
}

TEST_F(MsgManagerTest, WithoutUdpTilesComeAndGoUnreported)
{
    // SetUp has already built a full set. The panel is dropped while its manager still lives, and
    // the old global goes before the configuration is installed again.
    TearDown();
    g.reset();
    Start(false);
    ASSERT_EQ(udp, nullptr);
    ASSERT_TRUE(Send(Code(TMsgCode::Show), Fire()));
    // The report text is made only for sending, so without a link the tile keeps none.
    EXPECT_TRUE(msg->Panel()->GetWidget(0)->ReportText.isEmpty());
    EXPECT_TRUE(Send(Code(TMsgCode::RemoveZone), {{"zonenum", "3"}}));
    EXPECT_EQ(msg->Panel()->Count(), 0);
}

TEST_F(MsgManagerTest, WithoutAPanelNothingHappens)
{
    TearDown();
    g.reset();
    // The manager runs with a link but gets neither panel nor event list.
    Start(true, false);
    // Even code 0, which answers true on a panel, answers false here.
    for (int code = 0; code <= 7; ++code)
        EXPECT_FALSE(Send(code, Fire())) << code;
    EXPECT_FALSE(msg->RemoveByZone(QStringLiteral("3")));
    EXPECT_FALSE(msg->RemoveByLoop(QStringLiteral("1")));
    EXPECT_FALSE(msg->RemoveByType(4));
    EXPECT_FALSE(msg->ClearAll());
    EXPECT_FALSE(msg->RemoveAt(0));
    EXPECT_EQ(msg->GetSoundText(), QStringLiteral("reset"));
    EXPECT_TRUE(Sent().isEmpty());
    EXPECT_EQ(screen.raised, 0);
}

TEST_F(MsgManagerTest, AllEventsListByClassAndItsButtons)
{
    ASSERT_TRUE(Send(Code(TMsgCode::Show), Fault()));
    ASSERT_TRUE(Send(Code(TMsgCode::Show), Fire()));
    // Its own caption keeps it from being taken for a repeat of the first fire.
    const TValues second = With(Fire(), {{"icon_top_label_template", "Пожар, адрес 2"}, {"logTemplate", "Пожар: адрес 2"}});
    ASSERT_TRUE(Send(Code(TMsgCode::Show), second));
    // Heading, contents and visibility are three separate calls; filling the list neither sets the
    // heading nor shows the panel.
    msg->SetEventTypeHeading(QStringLiteral("Пожар"));
    msg->ShowMessagesOfType(4);
    msg->ShowAllEventsPanel();
    QListWidget* list = allEvents->AllEventsListBox();
    EXPECT_TRUE(allEvents->isVisible());
    EXPECT_EQ(allEvents->EventTypeLabel()->text(), QStringLiteral("Пожар"));
    EXPECT_EQ(S(ListLines()), S(QStringList{"Пожар: адрес 1", "Пожар: адрес 2"}));

    allEvents->ShowEventButton()->click();
    EXPECT_TRUE(windows.opened.isEmpty()) << "no line selected";
    // Up with nothing selected stays at -1, while Down from there goes to the first line.
    allEvents->UpButton()->click();
    EXPECT_EQ(list->currentRow(), -1);
    allEvents->DownButton()->click();
    EXPECT_EQ(list->currentRow(), 0);
    allEvents->DownButton()->click();
    allEvents->DownButton()->click();
    EXPECT_EQ(list->currentRow(), 1) << "stays on the last line";
    allEvents->ShowEventButton()->click();
    EXPECT_EQ(windows.opened, QStringList{QStringLiteral("details")});
    EXPECT_EQ(SelectedMsgWidget.data(), msg->Panel()->GetWidget(1));
    allEvents->UpButton()->click();
    allEvents->UpButton()->click();
    EXPECT_EQ(list->currentRow(), 0);

    // A removal refills the visible list; code 0 does not, and the line of a
    // tile that went opens nothing.
    ASSERT_TRUE(Send(Code(TMsgCode::RemoveMatching), second));
    EXPECT_EQ(S(ListLines()), S(QStringList{"Пожар: адрес 1"}));
    EXPECT_TRUE(SelectedMsgWidget.isNull()) << "its tile was removed";
    // Type 0 means no filter: the remaining fire and the fault are both listed.
    msg->ShowMessagesOfType(0);
    EXPECT_EQ(S(ListLines()), S(QStringList{"Пожар: адрес 1", "Неисправность: адрес 1"}));
    // The two lines stay although their tiles are gone, which leaves the stale lines the next
    // steps press on.
    ASSERT_TRUE(Send(Code(TMsgCode::Clear), {}));
    EXPECT_EQ(ListLines().size(), 2);
    list->setCurrentRow(0);
    windows.opened.clear();
    allEvents->ShowEventButton()->click();
    EXPECT_TRUE(windows.opened.isEmpty());
    EXPECT_EQ(msg->SelectionAt(0), nullptr);

    allEvents->CloseButton()->click();
    EXPECT_FALSE(allEvents->isVisible());
}

// A counter's index is one less than its class: fire, class 4, is counter 3 and fault, class 5, is
// counter 4. Counter 7 holds the total.
TEST_F(MsgManagerTest, TheCountersFollowShowsAndRemovalsButNotCodeZero)
{
    TmsgWidgetCntPanel* counters = msg->Panel()->CounterPanel();
    ASSERT_NE(counters, nullptr);
    ASSERT_EQ(counters->Count(), 8);
    auto values = [&] {
        QStringList v;
        for (int i : {3, 4, 7})  // fire, fault, all
            v << counters->Counter(i)->Value();
        return v;
    };
    ASSERT_TRUE(Send(Code(TMsgCode::Show), Fire()));
    ASSERT_TRUE(Send(Code(TMsgCode::Show), Fault()));
    EXPECT_EQ(S(values()), S(QStringList{"1", "1", "2"}));
    // Loop 2 belongs to the fault alone, so its counter and the total each go down by one.
    EXPECT_TRUE(msg->RemoveByLoop(QStringLiteral("2")));
    EXPECT_EQ(S(values()), S(QStringList{"1", "0", "1"}));
    ASSERT_TRUE(Send(Code(TMsgCode::Clear), {}));
    EXPECT_EQ(msg->Panel()->Count(), 0);
    EXPECT_EQ(S(values()), S(QStringList{"1", "0", "1"})) << "no recount after code 0";
    // The panel is already empty, but ClearAll still answers true and recounts, which brings the
    // counters left behind by code 0 to zero.
    EXPECT_TRUE(msg->ClearAll());
    EXPECT_EQ(S(values()), S(QStringList{"0", "0", "0"}));
}


// A neighbour's zone event as the template manager leaves it: event 60's texts.
TValues NeighbourFire(const QString& zone, const QString& sender = QStringLiteral("ppkp2"),
                      const QString& eventId = QStringLiteral("60"))
{
    // The networkSender value marks the event as a neighbour's. Loop and subid are blank, so the
    // tile is known by sender, event id and zone.
    return With(Fire(), {{"networkSender", sender},
                         {"event_id", eventId},
                         {"zonenum", zone},
                         {"display_template", "$Строка1=ПОЖАР НА СОСЕДНЕМ ППКП;$Строка2=Зона " + zone + u';'},
                         {"icon_top_label_template", "Зона " + zone},
                         {"icon_bottom_label_template", sender},
                         {"logTemplate", "Пожар в зоне " + zone + " (ППКП " + sender + u')'},
                         {"plumecontroller", ""},
                         {"subid", ""}});
}

// With tiles at 1 the second message renewed the first tile; at 2 it got a tile of its own.
struct TRepeatCase {
    const char* name;
    TValues second;  // after NeighbourFire("7")
    int tiles;
};

class MsgNeighbourRepeatTest : public MsgManagerTest, public ::testing::WithParamInterface<TRepeatCase> {};

// The template may put a time or a count in the texts: the tile of the zone is
// renewed with them, and nothing is sent again.
TEST_P(MsgNeighbourRepeatTest, ARepeatedZoneEventRenewsItsTileAnyOtherGetsItsOwn)
{
    const TRepeatCase& c = GetParam();
    ASSERT_TRUE(Send(Code(TMsgCode::Show), NeighbourFire(QStringLiteral("7"))));
    ForgetSent();
    const bool shown = Send(Code(TMsgCode::Show), c.second);
    ASSERT_EQ(msg->Panel()->Count(), c.tiles);
    // Renewing answers false, as a refused duplicate does; true means a new tile.
    EXPECT_EQ(shown, c.tiles == 2);
    if (c.tiles == 2) {
        // A new tile sends the usual pair, the zone event and the report.
        EXPECT_EQ(Sent().size(), 2) << S(Sent());
        return;
    }
    const tMsgWidget* tile = msg->Panel()->GetWidget(0);
    EXPECT_TRUE(Sent().isEmpty()) << S(Sent());
    EXPECT_EQ(tile->GetTopCaption(), c.second.at("icon_top_label_template"));
    EXPECT_EQ(tile->GetBottomCaption(), c.second.at("icon_bottom_label_template"));
    EXPECT_EQ(tile->MessageText(), c.second.at("display_template"));
    EXPECT_EQ(tile->LogText, c.second.at("logTemplate"));
    EXPECT_EQ(tile->EventClass(), TMsgManager::ClassOf(c.second.at("event_type_id")));
    // The renewed tile keeps its index, so a later removal report still names the message the
    // receiver knows.
    EXPECT_EQ(tile->MsgIndex, 0);
    // The stored report is rewritten even though nothing is sent now, so a later ResendAll passes
    // on the new texts.
    EXPECT_TRUE(tile->ReportText.contains(QStringLiteral(";display_template=") + c.second.at("display_template") +
                                          QStringLiteral(";msgIndex=0;")))
        << S(tile->ReportText);
    // Renewing must not count the message twice in the total.
    EXPECT_EQ(msg->Panel()->CounterPanel()->Counter(7)->Value(), QStringLiteral("1"));
}

// The first three rows keep sender ppkp2, event 60 and zone 7, so they renew the tile even when
// texts, class or colour change. Each of the next three changes one part of that key. The last is
// the panel's own fire in zone 7, which has no sender and must not touch the neighbour's tile.
const TRepeatCase kRepeatCases[] = {
    {"SameTextsAgain", NeighbourFire(QStringLiteral("7")), 1},
    {"NewTexts",
     With(NeighbourFire(QStringLiteral("7")),
          {{"display_template", "$Строка1=ПОЖАР НА СОСЕДНЕМ ППКП;$Строка2=Зона 7;$Строка3=12:00:05;"},
           {"icon_top_label_template", "Зона 7, 12:00:05"},
           {"logTemplate", "Пожар в зоне 7 (ППКП ppkp2) 12:00:05"}}),
     1},
    {"AnotherClass", With(NeighbourFire(QStringLiteral("7")), {{"event_type_id", "3"}, {"icon_color", "clYellow"}}), 1},
    {"AnotherZone", NeighbourFire(QStringLiteral("8")), 2},
    {"AnotherNeighbour", NeighbourFire(QStringLiteral("7"), QStringLiteral("ppkp3")), 2},
    {"AnotherEvent", With(NeighbourFire(QStringLiteral("7"), QStringLiteral("ppkp2"), QStringLiteral("61")),
                          {{"icon_top_label_template", "Неисправность, зона 7"}}),
     2},
    {"ThePanelsOwnEventOfTheZone", With(Fire(), {{"zonenum", "7"}}), 2},
};

INSTANTIATE_TEST_SUITE_P(Repeats, MsgNeighbourRepeatTest, ::testing::ValuesIn(kRepeatCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MsgManagerTest, NeighboursTilesHaveABoundPastItTheirEventsAreCountedAndLoggedOncePerEpisode)
{
    // A small limit keeps the numbers easy to follow: ten zones are sent, the first three get
    // tiles and seven are only counted.
    msg->SetNeighbourTileLimit(3);
    const QString full = QStringLiteral("Msg_manager: плиток событий соседних ППКП уже 3");
    const QString again = QStringLiteral("Msg_manager: события соседних ППКП снова показываются плитками");
    const auto lines = [&](const QString& head) { return int(g->LogSink.EarlyLog().filter(head).size()); };
    for (int zone = 100; zone < 110; ++zone)
        Send(Code(TMsgCode::Show), NeighbourFire(QString::number(zone)));
    EXPECT_EQ(S(Tops()), S(QStringList{"Зона 100", "Зона 101", "Зона 102"}));
    EXPECT_EQ(msg->NeighbourEventsNotTiled(), 7u);
    // Seven events found no room, yet the log has one line, written for the episode and not for
    // each event.
    EXPECT_EQ(lines(full), 1);
    EXPECT_EQ(lines(again), 0);

    // A shown zone is still renewed, and the panel's own messages still come.
    ForgetSent();
    // Zone 101 has its tile already, so renewing it needs no room and works with the limit
    // reached.
    Send(Code(TMsgCode::Show), With(NeighbourFire(QStringLiteral("101")), {{"icon_top_label_template", "Зона 101!"}}));
    EXPECT_TRUE(Send(Code(TMsgCode::Show), Fire()));
    EXPECT_EQ(S(Tops()), S(QStringList{"Зона 100", "Зона 101!", "Зона 102", "Пожар, адрес 1"}));
    EXPECT_EQ(msg->NeighbourEventsNotTiled(), 7u);

    // Room again ends the episode with its count; the next overflow is a new one.
    EXPECT_TRUE(msg->RemoveByZone(QStringLiteral("100")));
    EXPECT_TRUE(Send(Code(TMsgCode::Show), NeighbourFire(QStringLiteral("200"))));
    const QStringList ends = g->LogSink.EarlyLog().filter(again);
    ASSERT_EQ(ends.size(), 1);
    EXPECT_TRUE(ends[0].endsWith(QStringLiteral("(сбоев подряд: 7)"))) << S(ends[0]);
    // Zones 101, 102 and 200 fill the limit again, so the next two are refused. The total runs on
    // across episodes, 7 + 2 = 9, and a second "full" line opens the new one.
    EXPECT_FALSE(Send(Code(TMsgCode::Show), NeighbourFire(QStringLiteral("201"))));
    EXPECT_FALSE(Send(Code(TMsgCode::Show), NeighbourFire(QStringLiteral("202"))));
    EXPECT_EQ(msg->NeighbourEventsNotTiled(), 9u);
    EXPECT_EQ(lines(full), 2);
    // Three neighbour tiles plus the panel's own fire, which does not count against the limit.
    EXPECT_EQ(msg->Panel()->Count(), 4);
}

}  // namespace
}  // namespace norva
