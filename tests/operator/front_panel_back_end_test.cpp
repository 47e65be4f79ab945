/*
 * Checks that removing a zone's tiles reaches the message manager held in the registry's slot, and
 * that the call passes quietly when there is no registry or no such manager. The back end is built
 * on the global object, a factory decides what the message slot gets, and the recording manager
 * notes each zone and class it is asked to clear.
 */
#include "operator/front_panel_inputs.h"

#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"
#include "support/placeholder_managers.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <memory>

namespace norva {
namespace {

// The message manager as the front panel sees it, without its tiles.
class TRecordingTiles : public TManager, public IMsgManager {
public:
    TRecordingTiles() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int, const QString&) override { return false; }
    QString GetSoundText() const override { return {}; }
    bool RemoveByZone(const QString&) override { return false; }
    bool RemoveByLoop(const QString&) override { return false; }
    bool RemoveByDevice(const QString&, const QString&) override { return false; }
    bool RemoveByType(std::int32_t) override { return false; }
    void ResendAll(const QString&) override {}
    bool RemoveByZoneAndType(const QString& zone, int eventClass) override
    {
        // Zone and class are joined by a slash, so one string shows both arguments.
        calls << zone + u'/' + QString::number(eventClass);
        return true;
    }
    QStringList calls;
};

class TTilesFactory : public test::TPlaceholderManagers {
public:
    TTilesFactory(TGlobal& global, bool withTiles) : TPlaceholderManagers(global), withTiles_(withTiles) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot == TSlot::Msg && withTiles_) {
            auto made = std::make_unique<TRecordingTiles>();
            // The registry owns the manager. This pointer is only borrowed and dangles once the
            // registry is reset.
            tiles = made.get();
            return made;
        }
        return TPlaceholderManagers::CreateManager(slot, registry);
    }
    TRecordingTiles* tiles = nullptr;

private:
    bool withTiles_;
};

// The emergency buttons clear a zone's tiles of one class through the message
// manager in its slot, whatever class implements it; without one, nothing happens.
TEST(FrontPanelBackEndTest, ZoneTilesGoThroughTheMessageManagerInItsSlot)
{
    // Each round builds its own root, global and factory, so nothing carries over between the two
    // set-ups.
    for (const bool withTiles : {true, false}) {
        SCOPED_TRACE(withTiles);
        test::TTempRoot root;
        test::TRecordingRunner runner;
        TGlobal global(root.Options(&runner));
        TGlobalFrontPanelBackEnd backEnd(global);
        // This call is dropped, not kept for later: the list checked below holds "3/5" only once.
        backEnd.RemoveZoneTiles(QStringLiteral("3"), 5);  // no registry yet

        TTilesFactory factory(global, withTiles);
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
        backEnd.RemoveZoneTiles(QStringLiteral("3"), 5);
        backEnd.RemoveZoneTiles(QStringLiteral("12"), 6);
        if (withTiles) {
            ASSERT_NE(factory.tiles, nullptr);
            EXPECT_EQ(factory.tiles->calls, (QStringList{QStringLiteral("3/5"), QStringLiteral("12/6")}));
        } else {
            // No recording manager was made, so the two calls above had to pass without one.
            EXPECT_EQ(factory.tiles, nullptr);
        }
        // The factory is destroyed before global, so the registry built on it is dropped while
        // both still exist.
        global.ManagerDispatcher.reset();
    }
}

}  // namespace
}  // namespace norva
