/*
 * Sets up a small working panel model for tile tests: a temporary database with extra rows,
 * managers, one loop with one device, and a tile factory. Frames from the model end in
 * TFrameQueue, questions to the operator are answered from scripts, and popups are kept as
 * strings. The order in the constructor matters: the database gets its rows before the model and
 * device are made, and the dispatcher exists before the loop. A test picks a register with Data()
 * or Command(), builds its tile with Make() and then looks at what the fakes recorded.
 */
#pragma once

// Register tiles on a real device of a loop: the demo configuration plus a
// device type whose registers use every tile kind, a recording frame queue,
// scripted password dialog and keypad, and a recording info popup.

#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"
#include "model/a_device.h"
#include "model/model_env.h"
#include "model/new_shleyf.h"
#include "support/null_shleyf_lookup.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "tiles/adv_widget_factory.h"
#include "tiles/tile_fixture.h"

#include <QLocale>

#include <deque>
#include <functional>
#include <memory>

namespace norva::test {
// Its own names: other fakes headers define classes of the same names.
inline namespace adv_widget_fakes {

class TFrameQueue : public TManager {
public:
    TFrameQueue() : TManager(nullptr, nullptr) {}
    // Keeps the text of messages with code 1 and drops the others, yet reports success for both.
    bool HandleMessage(int code, const QString& text) override
    {
        if (code == 1)
            lines << text;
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

// The managers are handed over to the caller; frames and loops only point at them and stay null
// until their slot is asked for. Other slots get no manager.
class TTileManagers : public IManagerFactory {
public:
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot == TSlot::NewCan) {
            auto made = std::make_unique<TFrameQueue>();
            frames = made.get();
            return made;
        }
        if (slot == TSlot::Shleyf) {
            auto made = std::make_unique<TSwitchableLoops>();
            loops = made.get();
            return made;
        }
        return nullptr;
    }
    TFrameQueue* frames = nullptr;
    TSwitchableLoops* loops = nullptr;
};

// Answers with the levels given, one per question, at once or when told.
class TTileScriptedGate : public IAccessGate {
public:
    // With later set, the callback stays in pending until the test calls Answer(); a second
    // question before that replaces the first callback.
    void AskLevel(std::function<void(int)> done) override
    {
        ++asked;
        pending = std::move(done);
        if (!later)
            Answer();
    }
    void Answer()
    {
        // Moved out before the call so that done may ask again without its new question being
        // overwritten. A moved-from std::function has no specified content, hence the explicit
        // null.
        auto done = std::move(pending);
        pending = nullptr;
        // When levels has run out, a question counts as cancelled. With one ordinary level queued,
        // the first answer leaves cancelFlag false and the second sets it.
        const int level = levels.empty() ? kCancelled : levels.front();
        if (!levels.empty())
            levels.pop_front();
        cancelFlag = level == kCancelled;
        if (done)
            done(level);
    }
    bool IsWaiting() const override { return bool(pending); }
    // Reading the flag clears it, so one cancellation is reported once.
    bool TakeCancelFlag() override { return std::exchange(cancelFlag, false); }

    std::deque<int> levels;
    bool later = false;
    int asked = 0;
    bool cancelFlag = false;
    std::function<void(int)> pending;
};

// Gives the same answer to each request before AskNumber() returns, so no question is ever left
// waiting.
class TScriptedKeypad : public INumberEntry {
public:
    void AskNumber(const TNumberRequest& request, std::function<void(const TNumberAnswer&)> done) override
    {
        requests.push_back(request);
        if (done)
            done(answer);
    }
    bool IsWaiting() const override { return false; }
    std::vector<TNumberRequest> requests;
    TNumberAnswer answer;
};

class TTileRecordingPopup : public IInfoPopup {
public:
    void SetText(const QString& text) override { text_ = text; }
    void SetDuration(int seconds) override { seconds_ = seconds; }
    void ShowPopup() override
    {
        shown << QStringLiteral("%1 (%2 с)").arg(text_).arg(seconds_);
        // The duration holds for one showing while the text stays: X shown for 5 seconds and then
        // shown again gives "X (5 с)" and "X (0 с)".
        seconds_ = 0;
    }
    QStringList shown;

private:
    QString text_;
    int seconds_ = 0;
};

class AdvWidgetTest : public TTileTest {
protected:
    // Has to match the type number written in both inserts of ExtraRows(), which describe this
    // device's registers.
    static constexpr int kType = 200;

    AdvWidgetTest() : global(root.Options(&runner))
    {
        // Applies to the whole process; numbers formatted with the default locale then do not
        // depend on the machine's settings.
        QLocale::setDefault(QLocale::c());
        root.InstallDemoConfig();
        global.ConfigDB = std::make_unique<TfastWithCacheDB>(root.AppDir() + QStringLiteral("workingConf/data.vantor"),
                                                             &global.LogSink);
        // ASSERT macros cannot be used in a constructor, so a rejected row is reported and the
        // setup goes on.
        for (const QString& sql : ExtraRows())
            EXPECT_TRUE(global.ConfigDB->ExecSQL(sql)) << qPrintable(sql);
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(managers, &global.LogSink);
        operators.accessGate = &gate;
        operators.numberEntry = &keypad;
        global.InfoPopup = &popup;
        env = std::make_unique<TModelEnv>(global);
        TNewShleyf::TIdentity id;
        id.databaseId = QStringLiteral("1");
        id.serialNumber = QStringLiteral("None");
        id.systemId = 2;
        id.channel = 0;
        id.loopNumber = 1;
        id.type = 1;
        loop = std::make_unique<TNewShleyf>(*env, id);
        loop->SetFramePrefix(QStringLiteral("e"));
        device = loop->AddDevice(QStringLiteral("77"), 2, 8, 0, kType, 1);
        factory = std::make_unique<TAdvWidgetFactory>(TAdvWidgetServices{&global, {}, &operators});
        MakeHost(800, 600);
        // Drops frames queued during the setup, so a test sees only those it causes.
        managers.frames->Take();
    }

    // In the option strings, value pairs are split by a question mark and colour pairs by a colon.
    // Colours refer to the value's text, not its number, and appear both as names and as $
    // numbers.
    static QStringList ExtraRows()
    {
        return {
            QStringLiteral("INSERT INTO base_au_types VALUES (200, 'Тестовый прибор')"),
            QStringLiteral(
                "INSERT INTO base_au_registers VALUES"
                " (9001, 200, 'level',  'Уровень',    4, 1, 'Measure=dB', 1, ''),"
                " (9002, 200, 'volt',   'Напряжение', 5, 1, 'Measure=V', 1, ''),"
                " (9003, 200, 'limit',  'Порог',      6, 5, '', 1, ''),"
                " (9004, 200, 'wide',   'Широкий',    7, 5, 'HighLimit=300', 1, ''),"
                " (9005, 200, 'gain',   'Усиление',   8, 5, 'Measure=dB', 1, ''),"
                " (9006, 200, 'adr',    'Адрес',      2, 5, '', 1, ''),"
                " (9007, 200, 'bits',   'Биты',       9, 2,"
                "  'ValueType=Bin;BinBitPerValue=1;BinBitPerValueType=Cnt;Count=4;ValuesExplain=0=Норма?1=Пожар;"
                "ValuesColorsExplain=Норма=clLime:Пожар=clRed', 1, ''),"
                " (9008, 200, 'mask',   'Маска',      10, 2, 'ValueType=Mask;Count=2', 1, ''),"
                " (9009, 200, 'plain',  'Число',      11, 2, '', 1, ''),"
                " (9010, 200, 'digit',  'Состояние',  12, 2,"
                "  'ValueType=Digit;ValuesExplain=0=Норма?1=Пожар;ValuesColorsExplain=Норма=$008000:Пожар=$0000FF', 1, ''),"
                " (9011, 200, 'none3',  'Без плитки', 13, 3, '', 1, ''),"
                " (9012, 200, 'test',   'Тест',       3, 4, 'ValueTarget=Value;Count=3', 2, ''),"
                " (9013, 200, 'reset',  'Сброс',      1, 4, 'Caption=Сбросить', 2, ''),"
                " (9014, 200, 'lamp',   'Лампа',      4, 4, 'ValueTarget=value', 2, ''),"
                " (9015, 200, 'odd',    'Странный',   14, 9, '', 1, '')"),
        };
    }

    TRegister* Data(const char* name) const { return device->DataRegisters().FindByName(QString::fromUtf8(name)); }
    TRegister* Command(const char* name) const
    {
        return device->CommandRegisters().FindByName(QString::fromUtf8(name));
    }
    // Null both when the factory makes no tile and when the tile is not a T; asking for tAdvWidget
    // tells the two apart.
    template <class T>
    T* Make(TRegister* reg, int width = 400, int height = 100, bool readOnly = false)
    {
        tAdvWidget* tile = factory->CreateWidgetEx(host.get(), width, height, 20, reg, readOnly);
        return dynamic_cast<T*>(tile);
    }

    // Members are built in this order: the options for global come from root and runner, so both
    // have to stand before it.
    TTempRoot root;
    TRecordingRunner runner;
    TTileManagers managers;
    TGlobal global;
    TTileScriptedGate gate;
    TScriptedKeypad keypad;
    TOperatorServices operators;
    TTileRecordingPopup popup;
    std::unique_ptr<TModelEnv> env;
    std::unique_ptr<TNewShleyf> loop;
    TADevice* device = nullptr;
    std::unique_ptr<TAdvWidgetFactory> factory;
};

}  // namespace adv_widget_fakes
}  // namespace norva::test
