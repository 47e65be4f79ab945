#pragma once

// The event message window on a loop with a test device: a smoke register
// tile, a start sub-channel whose register gives a countdown, two zones,
// recording sound, removals and events, a scripted password dialog.

#include "core/aliase.h"
#include "forms/camera.h"
#include "forms/show_msg.h"
#include "forms/show_msg_btn.h"
#include "model/zone.h"
#include "support/wait.h"
#include "tiles/adv_widget_fixture.h"
#include "tiles/msg_widget.h"
#include "tiles/timer_widget.h"

#include <QMap>

namespace norva::test {

// Turns each removal into a "remove ..." entry in the list that calls points to and reports
// success. That pointer has to be set before the first removal.
class TRecordingMessages : public IMsgManager {
public:
    QString GetSoundText() const override { return {}; }
    bool RemoveByZone(const QString& zone) override { return Note(QStringLiteral("zone ") + zone); }
    bool RemoveByLoop(const QString& loop) override { return Note(QStringLiteral("loop ") + loop); }
    bool RemoveByDevice(const QString& loop, const QString& adr) override
    {
        return Note(QStringLiteral("device ") + loop + u' ' + adr);
    }
    bool RemoveByType(std::int32_t type) override { return Note(QStringLiteral("type %1").arg(type)); }
    // Leaves no entry, so a test cannot tell from the list whether it was called.
    void ResendAll(const QString&) override {}
    bool Note(const QString& call)
    {
        (*calls) << QStringLiteral("remove ") + call;
        return true;
    }
    // Not owned; the fake model points it at its own list.
    QStringList* calls = nullptr;
};

// Lookups read the maps, and an absent key gives null, which is how a test gets a message whose
// loop or zone does not exist. The maps do not own what they hold.
class TFakeShowMsgModel : public IShowMsgModel {
public:
    explicit TFakeShowMsgModel(TGlobal& global) : global_(global) { messages.calls = &calls; }
    TNewShleyf* FindShleyfByNumber(int number) const override { return loops.value(number); }
    Tzone* FindZone(const QString& number) const override { return zones.value(number); }
    void ResetZone(const QString& number) override { calls << QStringLiteral("reset zone ") + number; }
    bool ClearZoneCounters(const QString& number) override
    {
        calls << QStringLiteral("clear counters ") + number;
        return true;
    }
    // The interface hands out a changeable manager from a const method; the cast is valid because
    // the fixture's model is not itself const.
    IMsgManager* Messages() const override { return const_cast<TRecordingMessages*>(&messages); }
    bool RemoveByZoneAndType(const QString& zone, int eventClass) override
    {
        calls << QStringLiteral("remove zone %1 type %2").arg(zone).arg(eventClass);
        return true;
    }
    void SendToSound(TSoundCode code, const QString& text) override
    {
        // The text follows the code without a space, so a plain "sound 0" also means that no text
        // was passed.
        calls << QStringLiteral("sound %1%2").arg(Code(code)).arg(text);
    }
    void AddEvent(const QString& eventId) override
    {
        calls << QStringLiteral("event ") + eventId;
        // A copy taken at the moment of the event, since the context may change afterwards.
        // EventContext must exist by then; the fixture's constructor creates it.
        contexts << global_.EventContext->DelimitedText();
    }
    QMap<int, TNewShleyf*> loops;
    QMap<QString, Tzone*> zones;
    TRecordingMessages messages;
    QStringList calls;
    QStringList contexts;

private:
    TGlobal& global_;
};

// Notes the address even when playing is made to fail by setting ok to false; the error text is
// written if the caller gave a place for it.
class TFakeCamera : public ICamera {
public:
    bool Play(const QString& address, QWidget*, QString* error) override
    {
        played << address;
        playing = ok;
        if (!ok && error)
            *error = QStringLiteral("нет потока");
        return ok;
    }
    void Stop() override
    {
        ++stops;
        playing = false;
    }
    bool Playing() const override { return playing; }
    QStringList played;
    int stops = 0;
    bool ok = true;
    bool playing = false;
};

class TSetClock : public IDayClock {
public:
    QTime TimeOfDay() const override { return now; }
    // A message stamped 10:00:10 is therefore zero seconds old unless a test moves the clock.
    QTime now{10, 0, 10};
};

class ShowMsgTest : public AdvWidgetTest {
protected:
    ShowMsgTest() : model(global)
    {
        // The rows have to be in the database before AddDevice below asks for a device of type
        // 201.
        for (const QString& sql : ShowMsgRows())
            EXPECT_TRUE(global.ConfigDB->ExecSQL(sql)) << qPrintable(sql);
        global.EventContext = std::make_unique<TAliase>();
        // A device of the type with the smoke register and the start sub-channel.
        smokeDevice = loop->AddDevice(QStringLiteral("78"), 2, 5, 0, 201, 1);
        // The keys are the numbers a tile carries as text: loop 1 and zone "1".
        model.loops[1] = loop.get();
        zone1 = std::make_unique<Tzone>(*env, 1, 2);
        model.zones[QStringLiteral("1")] = zone1.get();
        TShowMsgServices services;
        services.tiles = factory.get();
        services.model = &model;
        services.camera = &camera;
        services.clock = &clock;
        services.operators = &operators;
        window = std::make_unique<TshowMSG>(global, services);
        tileHost = std::make_unique<QWidget>();
        tileHost->resize(400, 400);
        // Discards the frames queued during the setup, so that a test's first Take returns its
        // own.
        managers.frames->Take();
    }
    // The window goes first, while the model, the camera and the base fixture it uses are still
    // there. The selected tile is kept outside this class and is cleared so that the next test
    // starts with none.
    ~ShowMsgTest() override
    {
        window.reset();
        SelectedMsgWidget = nullptr;
    }

    // Row 9201 ties sub-channel type 202 to device type 201. The register names are what display
    // lines refer to: ^smoke^ finds the device's register, and Пуск:delay finds the sub-channel's.
    static QStringList ShowMsgRows()
    {
        return {
            QStringLiteral("INSERT INTO base_au_types VALUES (201, 'ИП дымовой тестовый')"),
            QStringLiteral("INSERT INTO base_sub_types VALUES (202, 'Пуск')"),
            QStringLiteral("INSERT INTO base_au_subs VALUES (9201, 201, 202)"),
            QStringLiteral("INSERT INTO base_sub_types_v VALUES (9201, 202, 'true')"),
            QStringLiteral("INSERT INTO base_au_registers VALUES"
                           " (9101, 201, 'smoke', 'Задымлённость', 4, 1, '', 1, ''),"
                           " (9102, 201, 'temp',  'Температура',   5, 1, 'Measure=C', 1, ''),"
                           " (9103, 201, 'reset', 'Сброс',         1, 4, '', 2, ''),"
                           " (9104, 201, 'block', 'Отключить',     2, 4, '', 2, '')"),
            QStringLiteral("INSERT INTO base_sub_registers VALUES"
                           " (9301, 202, 'delay', 'Задержка', 3, 1, '', 1, ''),"
                           " (9302, 202, 'on',    'Включить', 1, 4, '', 2, ''),"
                           " (9303, 202, 'off',   'Выключить', 2, 4, '', 2, '')"),
        };
    }

    // A message tile as the message panel makes it.
    tMsgWidget* MakeTile(const QString& text, const QMap<QString, QString>& items, const QString& loopText = "1",
                         const QString& address = "5", const QString& zone = "1")
    {
        // The loop is written first and the zone last, so an item of the same name can replace the
        // loop, while the zone argument wins over an item.
        TAliase params;
        params.SetValue(QStringLiteral("plumecontroller"), loopText);
        for (auto it = items.begin(); it != items.end(); ++it)
            params.SetValue(it.key(), it.value());
        params.SetValue(QStringLiteral("zonenum"), zone);
        // The host widget is the parent and deletes the tile in the end; a test may delete it
        // earlier.
        auto* tile = new tMsgWidget(text, QStringLiteral("Пожар"), QStringLiteral("ИП"), nullptr, 0x0000FF, 0xFFFFFF,
                                    tileHost.get(), 0, 0, 200, 12, params, 1, TMsgTileServices{});
        // The address travels in this field and is not among the message items.
        tile->SubId = address;
        tile->ZoneText = zone;
        return tile;
    }

    // Opens the window on the tile and waits until the fill ends or the window closes again.
    void Open(tMsgWidget* tile)
    {
        // Must come before OpenSelected, which takes no argument and reads the tile from here.
        SelectedMsgWidget = tile;
        window->OpenSelected();
        ASSERT_TRUE(WaitUntil([this] { return !window->Filling(); }));
    }
    void WaitClosed()
    {
        // Both conditions are needed, because closing takes several steps. A window that did not
        // stay open meets them at once.
        ASSERT_TRUE(WaitUntil([this] { return !window->Closing() && window->isHidden(); }));
    }

    TFakeShowMsgModel model;
    TFakeCamera camera;
    TSetClock clock;
    TADevice* smokeDevice = nullptr;
    std::unique_ptr<Tzone> zone1;
    std::unique_ptr<QWidget> tileHost;
    std::unique_ptr<TshowMSG> window;
};

}  // namespace norva::test
