/*
 * Runs a reduced main window with a real message manager and checks the places of its panels, the
 * way from a counter tap to the event list, and the screen grab. Messages enter as they do in the
 * program: texts are put into the shared event context, then a code is sent to the message slot,
 * whose manager builds a tile. The last test needs no window and covers only the parsing of the
 * grab option.
 */
#include "forms/main_stand_in.h"

#include "core/global.h"
#include "core/placeholder_manager.h"
#include "forms/all_events_panel.h"
#include "forms/screen_grab_hook.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "tiles/msg_cnt_widget.h"
#include "tiles/msg_widget_cnt_panel.h"
#include "tiles/msg_widget_panel.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QListWidget>

#include <csignal>

namespace norva {
namespace {

using test::S;

// Only the message slot gets a real manager; the others get placeholders.
class TMsgOnlyFactory : public IGlobalFactory {
public:
    explicit TMsgOnlyFactory(TGlobal& global) : global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot == TSlot::Msg)
            return std::make_unique<TMsgManager>(global_);
        // The placeholder factory lives only for this call, so the manager it returns must not
        // keep a reference to it.
        return TPlaceholderFactory(global_.EventContext.get(), &global_.LogSink).CreateManager(slot, registry);
    }

private:
    TGlobal& global_;
};

class MainStandInTest : public ::testing::Test {
protected:
    // The configuration has to be in the root before StartUp, and the manager has to exist before
    // the window that takes it. msg is borrowed from the dispatcher. The window is declared last
    // and so is destroyed before the manager it uses.
    void SetUp() override
    {
        root.InstallDemoConfig();
        g = std::make_unique<TGlobal>(root.Options(&runner));
        factory = std::make_unique<TMsgOnlyFactory>(*g);
        g->StartUp(*factory);
        msg = g->ManagerDispatcher->Get<TMsgManager>(TSlot::Msg);
        window = std::make_unique<TMainStandIn>(*g, msg);
        window->show();
    }

    // Shows a class 4 message. The caption also serves as the log text, so calls with different
    // captions give separate tiles and recognisable lines in the event list.
    bool ShowFire(const QString& top)
    {
        TAliase& ctx = *g->EventContext;
        // The context is shared and keeps its values between events, so old ones would leak into
        // this message.
        ctx.Clear();
        ctx.SetValue(QStringLiteral("event_type_id"), QStringLiteral("4"));
        ctx.SetValue(QStringLiteral("display_template"), QStringLiteral("$Строка1=ПОЖАР;"));
        ctx.SetValue(QStringLiteral("icon_img_id"), QStringLiteral("2"));
        ctx.SetValue(QStringLiteral("icon_top_label_template"), top);
        ctx.SetValue(QStringLiteral("icon_color"), QStringLiteral("clRed"));
        ctx.SetValue(QStringLiteral("Icon_TextColor"), QStringLiteral("clWhite"));
        ctx.SetValue(QStringLiteral("logTemplate"), top);
        // Code 2 shows a message. The parameter stays empty because the manager takes its texts
        // from the context.
        return g->ManagerDispatcher->SendByIndex(TSlot::Msg, 2, QString());
    }

    test::TTempRoot root;
    test::TRecordingRunner runner;
    std::unique_ptr<TGlobal> g;
    std::unique_ptr<TMsgOnlyFactory> factory;
    TMsgManager* msg = nullptr;
    std::unique_ptr<TMainStandIn> window;
};

// The two panels fill the lower half exactly: 1327 + 593 = 1920 across, and both end at 1200.
TEST_F(MainStandInTest, HoldsTheMessageAndCounterPanelsWhereTheMainWindowHasThem)
{
    EXPECT_EQ(window->size(), QSize(1920, 1200));
    EXPECT_EQ(window->MsgTargetPnl()->geometry(), QRect(0, 600, 1327, 600));
    EXPECT_EQ(window->MsgCntTargetPnl()->geometry(), QRect(1327, 606, 593, 594));
    ASSERT_NE(msg->Panel(), nullptr);
    // Five tiles to a row: 1327 / 5 is 265 in whole numbers, less 6 gives the 259 seen in the log
    // line.
    EXPECT_EQ(msg->Panel()->TileSize(), 1327 / 5 - 6);
    EXPECT_TRUE(g->LogSink.EarlyLog().contains(QStringLiteral("msgWP wsize=259 tH=600 tW=1327")));
    TmsgWidgetCntPanel* counters = msg->Panel()->CounterPanel();
    ASSERT_NE(counters, nullptr);
    ASSERT_EQ(counters->Count(), 8);
    // Counter 4 is the first of the second row: 593 / 4 gives a width of 148, and 594 / 2 a height
    // and top of 297.
    EXPECT_EQ(counters->Counter(4)->geometry(), QRect(0, 297, 148, 297)) << "four to a row, two rows";
    EXPECT_FALSE(window->AllEventsPnl()->isVisible());
}

// Two fires have to appear under one counter. The tap sets the heading, fills the list in panel
// order and lays it over the whole window.
TEST_F(MainStandInTest, ACounterTapOpensTheAllEventsListOfItsClass)
{
    ASSERT_TRUE(ShowFire(QStringLiteral("Пожар 1")));
    ASSERT_TRUE(ShowFire(QStringLiteral("Пожар 2")));
    msg->Panel()->CounterPanel()->Counter(3)->Click();  // "Пожар", class 4
    TAllEventsPanel* all = window->AllEventsPnl();
    EXPECT_TRUE(all->isVisible());
    EXPECT_EQ(all->geometry(), window->rect());
    EXPECT_EQ(all->EventTypeLabel()->text(), QStringLiteral("Пожар"));
    ASSERT_EQ(all->AllEventsListBox()->count(), 2);
    EXPECT_EQ(all->AllEventsListBox()->item(1)->text(), QStringLiteral("Пожар 2"));
    all->closeAllEventsClick();
    EXPECT_FALSE(all->isVisible());
}

TEST_F(MainStandInTest, ATapWithoutItsWindowIsLoggedAndTheScreenComesBack)
{
    ASSERT_TRUE(ShowFire(QStringLiteral("Пожар 1")));
    // Hidden first, so that setActive222 has something to bring back.
    window->hide();
    window->setActive222();
    EXPECT_TRUE(window->isVisible());
    // This window has no message window to open, so the tap must end in a log line and nothing
    // else.
    msg->Panel()->GetWidget(0)->Click();
    EXPECT_TRUE(g->LogSink.EarlyLog().contains(
        QStringLiteral("Окно «Сообщение» ещё не создано: нажатие на сообщение пропущено")));
}

TEST_F(MainStandInTest, TheGrabHookWritesTheWholeScreenOnSigusr1)
{
    const QString path = root.Root() + QStringLiteral("/screen.png");
    // The hook has to exist before the signal is raised, because the default action of SIGUSR1
    // ends the process.
    TScreenGrabHook hook(window.get(), path, &g->LogSink);
    ASSERT_TRUE(ShowFire(QStringLiteral("Пожар 1")));
    ASSERT_EQ(::raise(SIGUSR1), 0);
    // The signal only wakes the GUI thread; the grab happens in its loop.
    ASSERT_TRUE(test::WaitUntil([&] { return hook.GrabCount() > 0; }));
    EXPECT_EQ(hook.GrabCount(), 1);
    EXPECT_TRUE(g->LogSink.EarlyLog().contains(QStringLiteral("Снимок экрана 1 записан: ") + path));
    const QImage image(path);
    ASSERT_EQ(image.size(), QSize(1920, 1200));
    // The message panel starts at y = 600, so y = 730 is 130 pixels down, inside the first
    // 259-pixel tile. The point checked next, at y = 100, lies above both panels.
    EXPECT_EQ(image.pixelColor(5, 730).rgb(), QColor(Qt::red).rgb()) << "the fire's tile in the first cell";
    EXPECT_EQ(image.pixelColor(1000, 100).rgb(), QColor(1, 27, 64).rgb()) << "the window's own colour";
}

// Both spellings, with an equals sign and with a separate value, are taken out together with their
// value. An option without a value gives an empty path and stays in the list.
TEST(ScreenGrabOptionTest, TakesItsOptionOutOfTheArguments)
{
    struct Case {
        QStringList arguments;
        QString path;
        QStringList left;
    };
    const Case cases[] = {
        {{"norva", "--root", "/r"}, "", {"norva", "--root", "/r"}},
        {{"norva", "--screen-grab=/tmp/s.png", "--root", "/r"}, "/tmp/s.png", {"norva", "--root", "/r"}},
        {{"norva", "--screen-grab", "/tmp/s.png"}, "/tmp/s.png", {"norva"}},
        {{"norva", "--screen-grab"}, "", {"norva", "--screen-grab"}},
    };
    for (const Case& c : cases) {
        // TakeOption changes the list it is given, so it works on a copy.
        QStringList arguments = c.arguments;
        EXPECT_EQ(TScreenGrabHook::TakeOption(&arguments), c.path) << S(c.arguments);
        EXPECT_EQ(arguments, c.left) << S(c.arguments);
    }
}

}  // namespace
}  // namespace norva
