/*
 * Prepares a configuration on disk, opens it, adds rows to it and only then creates the dispatcher
 * and the model environment, so what reads the tables later sees the added types. The factory
 * hands its fakes over to the dispatcher and keeps plain pointers, through which tests look at
 * what was recorded. Frames from loops made by MakeLoop end up in the recording CAN manager, where
 * TakeLines fetches and clears them. Log checks read the sink of the shared global.
 */
#include "model/model_fixture.h"
#include "support/kept.h"

#include "core/fast_with_cache_db.h"
#include "core/manager_dispatcher.h"

#include <algorithm>
#include "model/a_device.h"
#include "model/new_shleyf.h"

namespace norva::test {

namespace {

// Run in this order on top of the demo tables, so new ids must not clash with rows already there.
// The number after the caption is the code that goes into a frame: 'level' has 4, which a request
// to sub-channel 3 sends as 00 03 04.
const char* const kExtraRows[] = {
    "UPDATE base_sh_registers SET value_ = 5 WHERE type_id = 1 AND name = 'reset'",
    "INSERT INTO base_sh_registers VALUES (14, 1, 'fire', 'Пожар в шлейфе', 1, 2, '', 3, ''),"
    " (15, 1, 'earth', 'Утечка на землю', 8, 2, '', 4, '')",
    "INSERT INTO base_au_types VALUES (3, 'ИП тепловой адресный')",
    "INSERT INTO base_sub_types VALUES (3, 'Тепловой канал'), (129, 'Выход')",
    "INSERT INTO base_au_subs VALUES (20, 3, 3), (21, 3, 129)",
    "INSERT INTO base_sub_types_v VALUES (20, 3, 'true'), (21, 129, '0')",
    "INSERT INTO base_au_registers VALUES"
    " (401, 3, 'online',   'На связи',      1, 2, '', 1, ''),"
    " (402, 3, 'adr',      'Адрес',         2, 5, '', 1, ''),"
    " (403, 3, 'group',    'Группа',        3, 1, '', 1, ''),"
    " (404, 3, 'reset',    'Сброс',         1, 4, '', 2, ''),"
    " (405, 3, 'block',    'Отключить',     2, 4, '', 2, ''),"
    " (406, 3, 'unblock',  'Включить',      3, 4, '', 2, ''),"
    " (407, 3, 'noAnswer', 'Нет ответа',    1, 2, '', 4, ''),"
    " (408, 3, 'dbladr',   'Двойной адрес', 2, 2, '', 4, ''),"
    " (409, 3, 'zone',     'Зона',          0, 1, '', 5, ''),"
    " (410, 3, 'sysid',    'Система',       0, 1, '', 5, ''),"
    " (411, 3, 'limit',    'Порог',         6, 1, '', 5, ''),"
    " (412, 3, 'odd',      'Неизвестный',   7, 1, '', 9, '')",
    "INSERT INTO base_sub_registers VALUES"
    " (101, 3,   'level',   'Температура',    4, 1, '', 1, ''),"
    " (102, 3,   'reset',   'Сброс',          1, 4, '', 2, ''),"
    " (103, 3,   'fire',    'Пожар',          1, 2, '', 3, ''),"
    " (104, 3,   'warn',    'Внимание',       2, 2, '', 3, '$00A5FF'),"
    " (105, 3,   'fault',   'Неисправность',  1, 2, '', 4, '  '),"
    " (106, 129, 'on',      'Включить',       1, 4, '', 2, ''),"
    " (107, 129, 'off',     'Выключить',      2, 4, '', 2, ''),"
    " (108, 129, 'bad',     'Плохая строка',  'x1', 2, '', 3, ''),"
    " (109, 129, 'state',   'Состояние',      3, 1, '', 1, ''),"
    " (110, 129, 'sysid',   'Система',        0, 1, '', 5, '')",
    "INSERT INTO conf_devices VALUES (90, 90, 411, 'много')",
};

}  // namespace

// Stored as a QPointer, so the entry turns null once the device is destroyed.
void TFakeFloor::AddDevice(TADevice* device) { devices.emplace_back(device); }
void TFakeFloor::DrawDevice(TADevice*) { ++draws; }

std::unique_ptr<TManager> TModelFactory::CreateManager(TSlot slot, TManagerDispatcher&)
{
    switch (slot) {
    case TSlot::NewCan: {
        // Returns before can is touched, so a pointer from an earlier dispatcher stays as it was.
        if (!withCan)
            return nullptr;
        auto made = std::make_unique<TRecordingCan>();
        // Taken before ownership moves to the caller; it is valid only while that manager lives.
        can = made.get();
        return made;
    }
    case TSlot::Udp:
        return test::MakeKept(&udp);
    case TSlot::Shleyf:
        return test::MakeKept(&loops);
    case TSlot::Msg:
        return test::MakeKept(&msg);
    case TSlot::Zone:
        return test::MakeKept(&zones);
    default:
        return nullptr;
    }
}

// The global takes its options from root and runner, so both must stay declared before it in the
// class.
ModelTest::ModelTest() : global(root.Options(&runner))
{
    root.InstallDemoConfig();
    global.ConfigDB =
        std::make_unique<TfastWithCacheDB>(root.AppDir() + QStringLiteral("workingConf/data.vantor"), &global.LogSink);
    // A failed statement is reported with its SQL and the rest still run. ASSERT is no choice
    // here, as it cannot be used in a constructor.
    for (const char* sql : kExtraRows)
        EXPECT_TRUE(global.ConfigDB->ExecSQL(QString::fromUtf8(sql))) << sql;
    global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
    env = std::make_unique<TModelEnv>(global);
}

ModelTest::~ModelTest() = default;

// The caller owns the loop, which is built on the fixture's env and so must not outlive the
// fixture.
std::unique_ptr<TNewShleyf> ModelTest::MakeLoop(int systemId, int channel, int number)
{
    TNewShleyf::TIdentity id;
    id.databaseId = QString::number(number);
    id.serialNumber = QStringLiteral("None");
    // The cast keeps the low 8 bits without a warning: 300 would become 44.
    id.systemId = static_cast<std::uint8_t>(systemId);
    id.channel = static_cast<std::uint8_t>(channel);
    id.loopNumber = number;
    id.type = 1;
    auto loop = std::make_unique<TNewShleyf>(*env, id);
    loop->SetFramePrefix(QStringLiteral("e"));
    return loop;
}

QStringList ModelTest::TakeLines()
{
    // Copied before the clear, so a second call returns only newer lines. Needs a CAN manager that
    // is still alive.
    QStringList lines = factory.can->lines;
    factory.can->lines.clear();
    return lines;
}

QStringList ModelTest::LogLines() const { return global.LogSink.EarlyLog(); }

bool ModelTest::Logged(const QString& part) const
{
    // Matches part of a line anywhere in the log, including lines written before the step under
    // test.
    const QStringList lines = LogLines();
    return std::any_of(lines.begin(), lines.end(), [&](const QString& l) { return l.contains(part); });
}

}  // namespace norva::test
