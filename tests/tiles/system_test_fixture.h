#pragma once

// The demo installation loaded by the real loop manager, its floors kept by a
// floor keeper, and every frame the objects send recorded: what the system
// test's tiles, pages and plans are built from.

#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"
#include "tiles/floor_keeper.h"
#include "tiles/tile_fixture.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <QStringList>

#include <memory>

namespace norva::test {

// Slot 9: keeps every frame line the objects queue.
class TFrameRecorder : public TManager {
public:
    TFrameRecorder() : TManager(nullptr, nullptr) {}
    bool HandleMessage(int code, const QString& text) override
    {
        if (code == 1)
            lines << text.trimmed();
        return true;
    }
    QStringList Take()
    {
        QStringList taken = lines;
        lines.clear();
        return taken;
    }
    QStringList lines;
};

class TDemoInstallationFactory : public IGlobalFactory {
public:
    explicit TDemoInstallationFactory(TGlobal& global) : global_(global) {}
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot == TSlot::Shleyf) {
            auto made = std::make_unique<TShleyfManager>(global_);
            loops = made.get();
            return made;
        }
        if (slot == TSlot::NewCan) {
            auto made = std::make_unique<TFrameRecorder>();
            frames = made.get();
            return made;
        }
        return nullptr;
    }
    TShleyfManager* loops = nullptr;
    TFrameRecorder* frames = nullptr;

private:
    TGlobal& global_;
};

class TDemoInstallationTest : public TTileTest {
protected:
    // Builds the back end; the demo copy may be changed before.
    void Start()
    {
        global.StartUp(factory);
        ASSERT_NE(factory.loops, nullptr);
        factory.loops->SetLoadInSteps(false);
        auto keeper = std::make_unique<tFloorKeeper>(global.ConfigDB.get(), &global.LogSink);
        floors = keeper.get();
        factory.loops->OwnFloorKeeper(std::move(keeper));
    }
    void Load() { ASSERT_TRUE(factory.loops->HandleMessage(Code(TShleyfCode::Load), {})); }
    void TearDown() override
    {
        host.reset();
        global.Shutdown();
    }
    TNewShleyf* Loop(int index) const { return factory.loops->GetShleyf(index); }
    TADevice* Device(int loop, int address) const { return Loop(loop)->FindDevice(address); }
    QString LogText() const { return global.LogSink.EarlyLog().join(u'\n'); }

    TTempRoot root;
    TRecordingRunner runner;
    TGlobal global{Prepared(root).Options(&runner)};
    TDemoInstallationFactory factory{global};
    tFloorKeeper* floors = nullptr;

private:
    static TTempRoot& Prepared(TTempRoot& root)
    {
        root.InstallDemoConfig();
        return root;
    }
};

}  // namespace norva::test
