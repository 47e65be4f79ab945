/*
 * Runs the template manager against a small SQLite database and checks what it writes into the
 * shared event context, which managers it sends to, and what it logs. SetUp fills the database
 * first, then starts a TGlobal whose factory puts recording receivers in the slots around the
 * manager. A test lays an event into the context and sends a code, by dispatcher or directly. It
 * then compares the deliveries, which all receivers append to one vector in order of arrival, with
 * the expected slots, codes and texts. Log checks look only at lines added after logStart.
 */
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/message_text.h"
#include "core/placeholder_manager.h"
#include "core/template_manager.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <functional>
#include <stdexcept>
#include <vector>

namespace norva {
namespace {

// One delivery. HandleMessage fills it by position, so the order of the fields matters. The
// context is a copy, because the shared one is cleared and refilled by the next case.
struct TReceived {
    int slot = 0;
    int code = 0;
    QString text;
    TAliase context;  // the event context after the receiver merged its text
};

// Records what it receives; the screen side merges its text into the event
// context as the message manager does, the archive and speech take theirs raw.
class TReceiver : public TManager {
public:
    // The receiver shares the context and log of the global and writes into a vector it does not
    // own. That vector must outlive it.
    TReceiver(int slot, TGlobal& global, std::vector<TReceived>* received)
        : TManager(global.EventContext.get(), &global.LogSink), slot_(slot), global_(global), received_(received)
    {
    }

    bool HandleMessage(int code, const QString& text) override
    {
        // The merge comes before the copy below, so the recorded context shows the text as the
        // screen side parsed it. Other slots keep the text raw.
        if (slot_ == 7)
            ParseParams(text);
        // Recorded before the callback runs, so a delivery still counts when onMessage throws.
        received_->push_back({slot_, code, text, *global_.EventContext});
        if (onMessage)
            onMessage();
        return true;
    }

    // Empty unless a test sets it. An exception it throws leaves HandleMessage and reaches the
    // sender.
    std::function<void()> onMessage;

private:
    int slot_;
    TGlobal& global_;
    std::vector<TReceived>* received_;
};

class TTemplateFactory : public IGlobalFactory {
public:
    TTemplateFactory(TGlobal& global, std::vector<TReceived>* received) : global_(global), received_(received) {}

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot == TSlot::Template)
            return std::make_unique<TTemplateManager>(global_);
        // This slot holds no recorder, so nothing sent to it would show up in the deliveries.
        if (slot == TSlot::ModBus)
            return std::make_unique<TModBusServerPlaceholder>(global_.EventContext.get(), &global_.LogSink);
        return std::make_unique<TReceiver>(SlotIndex(slot), global_, received_);
    }

private:
    TGlobal& global_;
    std::vector<TReceived>* received_;
};

class TemplateManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QString path = root.AppDir() + QStringLiteral("workingConf/data.vantor");
        test::CreateEmptyFile(path);
        TfastWithCacheDB db(path);
        // Event 15 has template 1, event 16 has none, and event 17 names template 99, which has no
        // row. Template 2 has an empty speech text. The base_alias rows link the context keys to
        // the names used between # signs: #ZONE# stands for zonenum, so "зона #ZONE#" becomes
        // "зона 3".
        const char* statements[] = {
            "CREATE TABLE events (id INTEGER PRIMARY KEY, template_id INTEGER, event_type_id INTEGER, name TEXT)",
            "CREATE TABLE events_template (id INTEGER PRIMARY KEY, name TEXT, display_template TEXT, logTemplate TEXT,"
            " soundMsgTemplate TEXT, icon_img_id TEXT, icon_top_label_template TEXT,"
            " icon_bottom_label_template TEXT, icon_color TEXT, Icon_TextColor TEXT, uplevel_template TEXT)",
            "CREATE TABLE base_alias (id INTEGER PRIMARY KEY, base_alias TEXT, user_alias TEXT)",
            "INSERT INTO base_alias (base_alias, user_alias) VALUES ('zonenum', 'ZONE'), ('event_id', 'EV'),"
            " ('place', 'PLACE')",
            "INSERT INTO events (id, template_id, event_type_id) VALUES (15, 1, 3), (16, NULL, 4), (17, 99, 5)",
            "INSERT INTO events_template VALUES (1, 'пожар', 'Пожар в зоне #ZONE#', 'Журнал: зона #ZONE#, событие #EV#',"
            " 'Пожар зона #ZONE#', '12', 'Зона #ZONE#', '#PLACE#', '$0000FF', '$FFFFFF', 'up #EV#')",
            "INSERT INTO events_template VALUES (2, 'сброс', 'Сброс зоны #ZONE#', 'Сброс: зона #ZONE#', '', '14',"
            " '', '', '$00FF00', '$000000', '')",
        };
        // A failed statement ends SetUp here, and gtest then skips the test body, so no test runs
        // with g still null.
        for (const char* sql : statements)
            ASSERT_TRUE(db.ExecSQL(QString::fromUtf8(sql))) << sql;

        g = std::make_unique<TGlobal>(root.Options(&runner));
        factory = std::make_unique<TTemplateFactory>(*g, &received);
        g->StartUp(*factory);
        // Taken after the start-up, so lines logged by starting the managers are not counted as a
        // test's own.
        logStart = g->LogSink.EarlyLog().size();
    }

    TAliase& context() { return *g->EventContext; }
    TTemplateManager& manager() { return *g->ManagerDispatcher->Get<TTemplateManager>(TSlot::Template); }
    // Valid only for slots the factory filled with a TReceiver. For the template or ModBus slot
    // the cast gives null.
    TReceiver& Receiver(int slot) { return *dynamic_cast<TReceiver*>(g->ManagerDispatcher->GetManager(slot)); }
    QStringList NewLog() const { return g->LogSink.EarlyLog().mid(logStart); }

    // "slot:code" of every delivery.
    QStringList Deliveries() const
    {
        QStringList out;
        for (const TReceived& r : received)
            out << QStringLiteral("%1:%2").arg(r.slot).arg(r.code);
        return out;
    }

    // The context a sender leaves before raising event 15 in zone 3.
    void RaiseContext(const QString& eventId = "15")
    {
        // Drops every key an earlier case left, template_id included. A test that wants its own
        // template_id has to set it after this call.
        context().Clear();
        context().SetValue("zonenum", "3");
        context().SetValue("place", "Корпус 2, этаж 1");
        context().SetValue("event_id", eventId);
    }

    // Members are destroyed in reverse order: the factory and the global go first, while the
    // vector, the runner and the folder they point to still exist.
    test::TTempRoot root;
    test::TRecordingRunner runner;
    std::vector<TReceived> received;
    std::unique_ptr<TGlobal> g;
    std::unique_ptr<TTemplateFactory> factory;
    qsizetype logStart = 0;
};

TEST_F(TemplateManagerTest, MakeAllSendsScreenArchiveAndSpeechInOrder)
{
    RaiseContext();
    // Goes through the dispatcher by name, which also checks that the manager is registered under
    // it. Most other tests call the manager directly.
    EXPECT_TRUE(g->ManagerDispatcher->SendByName("Template_manager", Code(TTemplateCode::MakeAll), ""));

    ASSERT_EQ(Deliveries(), QStringList({"7:2", "3:2", "4:2"}));
    EXPECT_EQ(received[1].text, "Журнал: зона 3, событие 15");
    EXPECT_EQ(received[2].text, "Пожар зона 3");

    // The screen side gets the whole context, every template key already in it.
    const TAliase& seen = received[0].context;
    // The text sent to the screen parses back into exactly the entries of the context, so nothing
    // is left out or altered on the way.
    EXPECT_EQ(ParseMessageText(received[0].text), context().Entries());
    // The first two values come from the row of event 15, the others from the row of template 1
    // with its names replaced: 'up #EV#' becomes "up 15", and '#PLACE#' becomes the whole place
    // text. Colours and the icon number contain no names and pass unchanged.
    const std::pair<const char*, const char*> keys[] = {
        {"template_id", "1"},
        {"event_type_id", "3"},
        {"display_template", "Пожар в зоне 3"},
        {"logTemplate", "Журнал: зона 3, событие 15"},
        {"soundMsgTemplate", "Пожар зона 3"},
        {"icon_img_id", "12"},
        {"icon_top_label_template", "Зона 3"},
        {"icon_bottom_label_template", "Корпус 2, этаж 1"},
        {"icon_color", "$0000FF"},
        {"Icon_TextColor", "$FFFFFF"},
        {"uplevel_template", "up 15"},
    };
    for (const auto& [key, value] : keys)
        EXPECT_EQ(seen.GetValue(QString::fromLatin1(key)), QString::fromUtf8(value)) << key;
    EXPECT_TRUE(NewLog().isEmpty());  // debug switch off
}

// Runs each code on the same event. The known codes differ in their receivers, and KillCloneMsg
// also differs in the template it takes and the code it passes on. The unknown code 9 still fills
// the context and returns true, but sends and logs nothing.
TEST_F(TemplateManagerTest, EachCodeReachesItsReceivers)
{
    struct Case {
        int code;
        QStringList deliveries;
        const char* display;  // the template the code used
        const char* logName;  // with the debug switch on; null: none
    };
    // new_template_id is set for every case: only code 4 uses it.
    const Case cases[] = {
        {Code(TTemplateCode::MakeAll), {"7:2", "3:2", "4:2"}, "Пожар в зоне 3", "MAKE_ALL"},
        {Code(TTemplateCode::MakeMsg), {"7:2"}, "Пожар в зоне 3", "MAKE_MSG"},
        {Code(TTemplateCode::MakeLog), {"3:2"}, "Пожар в зоне 3", "MAKE_LOG"},
        {Code(TTemplateCode::MakeSoundMsg), {"4:2"}, "Пожар в зоне 3", "MAKE_SOUNDMSG"},
        {Code(TTemplateCode::KillCloneMsg), {"7:7"}, "Сброс зоны 3", "KILL_CLONE_MSG"},
        {9, {}, "Пожар в зоне 3", nullptr},
    };
    manager().SetDebug(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        received.clear();
        RaiseContext();
        // Moved forward for each case, so the comparison below sees only the line of this code.
        logStart = g->LogSink.EarlyLog().size();
        EXPECT_TRUE(manager().HandleMessage(c.code, "new_template_id=2"));
        EXPECT_EQ(Deliveries(), c.deliveries);
        // KillCloneMsg takes its texts from template 2, named in the message, so zone 3 reads
        // "Сброс зоны 3" instead of the fire text.
        EXPECT_EQ(context().GetValue(u"display_template"), QString::fromUtf8(c.display));
        EXPECT_EQ(context().GetValue(u"template_id"), "1");  // the event's own template stays noted
        const QStringList expectedLog =
            c.logName ? QStringList{QStringLiteral("Template_manager %1").arg(c.logName)} : QStringList{};
        EXPECT_EQ(NewLog(), expectedLog);
    }
}

// An empty template text is still a delivery: the speech side is called with "" rather than
// skipped. Event 16 is used so that template 2 from the context applies.
TEST_F(TemplateManagerTest, CodeThreeSendsAnEmptySpeechText)
{
    RaiseContext();
    context().SetValue("template_id", "2");
    context().SetValue("event_id", "16");  // no template of its own
    EXPECT_TRUE(manager().HandleMessage(Code(TTemplateCode::MakeSoundMsg), ""));
    ASSERT_EQ(Deliveries(), QStringList{"4:2"});
    EXPECT_EQ(received[0].text, "");
}

// The event row is still read when it names no template: event_type_id becomes 4 from event 16,
// while template_id stays at the 2 the context already held.
TEST_F(TemplateManagerTest, EventWithoutTemplateUsesTheContextsTemplate)
{
    RaiseContext("16");
    context().SetValue("template_id", "2");
    EXPECT_TRUE(manager().HandleMessage(Code(TTemplateCode::MakeLog), ""));
    ASSERT_EQ(Deliveries(), QStringList{"3:2"});
    EXPECT_EQ(received[0].text, "Сброс: зона 3");
    EXPECT_EQ(context().GetValue(u"event_type_id"), "4");
    EXPECT_EQ(context().GetValue(u"template_id"), "2");
}

TEST_F(TemplateManagerTest, NothingIsSentWithoutATemplate)
{
    struct Case {
        const char* name;
        const char* eventId;
        const char* contextTemplate;
        int code;
    };
    // Each case breaks the search at another point. Without an event id even a usable template 1
    // in the context does not help. Events 16 and 40 leave no template at all, event 17 leads to
    // the absent row 99, and the replacement 98 is absent although event 15 has a template of its
    // own.
    const Case cases[] = {
        {"no event id", "", "1", Code(TTemplateCode::MakeAll)},
        {"event without template, none in the context", "16", "", Code(TTemplateCode::MakeAll)},
        {"unknown event, none in the context", "40", "", Code(TTemplateCode::MakeMsg)},
        {"template row missing", "17", "", Code(TTemplateCode::MakeAll)},
        {"replacement template missing", "15", "", Code(TTemplateCode::KillCloneMsg)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        RaiseContext(c.eventId);
        // Set after RaiseContext, which clears the context.
        context().SetValue("template_id", c.contextTemplate);
        const QString text =
            c.code == Code(TTemplateCode::KillCloneMsg) ? QStringLiteral("new_template_id=98") : QString();
        EXPECT_FALSE(manager().HandleMessage(c.code, text));
        EXPECT_TRUE(received.empty());
        // logStart is not moved in this loop, so a line logged by any earlier case would fail here
        // too.
        EXPECT_TRUE(NewLog().isEmpty());
    }
}

// The screen is the first receiver of MakeAll, so its exception comes before the archive and
// speech are served. Both must still get their texts, and the handler still returns true.
TEST_F(TemplateManagerTest, FailingReceiverDoesNotStopTheOthers)
{
    struct Case {
        const char* name;
        std::function<void()> fail;
        const char* logged;
    };
    const Case cases[] = {
        {"standard exception", [] { throw std::runtime_error("экран недоступен"); }, "экран недоступен"},
        {"anything else", [] { throw 42; }, "неизвестная ошибка"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        received.clear();
        logStart = g->LogSink.EarlyLog().size();
        Receiver(7).onMessage = c.fail;
        RaiseContext();
        EXPECT_TRUE(manager().HandleMessage(Code(TTemplateCode::MakeAll), ""));
        EXPECT_EQ(Deliveries(), QStringList({"7:2", "3:2", "4:2"}));
        const QStringList log = NewLog();
        // One line per failure, naming the receiver that threw. A standard exception adds its own
        // text; a thrown int has none, so a fixed phrase stands in.
        ASSERT_EQ(log.size(), 1);
        EXPECT_TRUE(log.front().contains("Msg_manager")) << log.front().toStdString();
        EXPECT_TRUE(log.front().contains(QString::fromUtf8(c.logged))) << log.front().toStdString();
    }
}

TEST_F(TemplateManagerTest, ValuesWithBlanksAndQuotesSurviveTheScreensMerge)
{
    RaiseContext();
    // Holds a blank, quotes, a semicolon and an equals sign, which the message text itself uses as
    // syntax. Without quoting by the sender, the value would be cut at the semicolon when the
    // screen parses it.
    const QString awkward = QStringLiteral("Щит \"А\"; ряд 2=3");
    context().SetValue("comment", awkward);
    EXPECT_TRUE(manager().HandleMessage(Code(TTemplateCode::MakeMsg), ""));
    ASSERT_EQ(received.size(), 1u);
    const TAliase& seen = received[0].context;
    EXPECT_EQ(seen.GetValue(u"place"), "Корпус 2, этаж 1");
    EXPECT_EQ(seen.GetValue(u"comment"), awkward);
    EXPECT_EQ(seen.GetValue(u"icon_bottom_label_template"), "Корпус 2, этаж 1");
    EXPECT_EQ(seen.Entries(), context().Entries());
}

}  // namespace
}  // namespace norva
