// The panel as the program builds it (TAppFactory) on the demo installation,
// in one process: what the actions of an event put on the panel's outputs.
// The lines the co-processor's port receives for LEDs and relays, the lines of
// the speech pipe, and the modem dialogue of an SMS. Only the loop manager
// (slot 5) is a stand-in that answers the demo's device and loop types; every
// other slot is the program's own wiring. Commands go to a recording runner.

#include "app_factory.h"
#include "demo_run.h"

#include "core/can_line.h"
#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/model_services.h"
#include "devices/sms_text.h"
#include "core/text_grid.h"
#include "devices/archive_manager.h"
#include "devices/gsm_manager.h"
#include "devices/led_manager.h"
#include "devices/rele_manager.h"
#include "devices/rs_manager.h"
#include "support/demo_loop_types.h"
#include "support/pty.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <string>

namespace norva {
namespace {

// Readable failure output: gtest prints std::string with its control bytes escaped.
using test::S;
std::string CallsText(const QList<QStringList>& calls)
{
    QStringList out;
    for (const QStringList& c : calls)
        out << c.join(u' ');
    return out.join(u'\n').toStdString();
}

// The program's factory with the stand-in loop manager in slot 5.
class TProgramFactory : public TAppFactory {
public:
    explicit TProgramFactory(TGlobal& global) : TAppFactory(global), global_(global) {}

    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher& registry) override
    {
        if (slot == TSlot::Shleyf)
            return std::make_unique<test::TDemoLoopManager>(global_);
        return TAppFactory::CreateManager(slot, registry);
    }

private:
    TGlobal& global_;
};

// The users of table passwd. The user list belongs to the windows, which these
// tests do not build; without it the GSM manager finds no phone at all.
class TDemoUsers : public IPasswordManager {
public:
    explicit TDemoUsers(TfastWithCacheDB& db)
    {
        TTextGrid rows;
        db.SelectToGrid(QStringLiteral("SELECT id, access_level, phone FROM passwd ORDER BY id"), &rows);
        for (int r = 0; r < rows.RowCount(); ++r)
            users_ << tPassWord{rows.Cell(0, r), rows.Cell(1, r).toInt(), rows.Cell(2, r)};
    }

    bool FindById(std::int32_t id, tPassWord* user) const override
    {
        for (const tPassWord& u : users_) {
            if (u.id.toInt() == id) {
                *user = u;
                return true;
            }
        }
        return false;
    }
    bool UsersWithLevel(std::int32_t level, QList<tPassWord>* users) const override
    {
        for (const tPassWord& u : users_) {
            if (u.level == level)
                *users << u;
        }
        return true;
    }
    bool GetUsers(QList<tPassWord>* users) const override
    {
        *users = users_;
        return true;
    }

private:
    QList<tPassWord> users_;
};

// The speech process's end of "/norva/soundpipe".
class TSpeechReader {
public:
    explicit TSpeechReader(const QString& pipe)
    {
        fd_ = ::open(QFile::encodeName(pipe).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    }
    ~TSpeechReader() { Close(); }
    TSpeechReader(const TSpeechReader&) = delete;
    TSpeechReader& operator=(const TSpeechReader&) = delete;

    bool Ok() const { return fd_ >= 0; }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }
    // The pipe is written on the GUI thread before the event returns.
    QByteArray Take()
    {
        QByteArray bytes;
        char buffer[512];
        ssize_t n;
        while (fd_ >= 0 && (n = ::read(fd_, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, n);
        return bytes;
    }

private:
    int fd_ = -1;
};

QString DemoLine(int code, int address, int sysId, int channel, std::initializer_list<int> bytes)
{
    QByteArray data;
    for (int b : bytes)
        data.append(char(b));
    return FormatCanLine(u'e', PackCanId(quint8(code), quint8(address), quint8(sysId), quint8(channel)), data);
}

// Sub-channel reports of the demo's devices: data0 0, sub-channel type, register, value.
const QString kFireIp1 = DemoLine(4, 1, 1, 0, {0, 1, 2, 1});   // ИП-1, loop 1: fire (event 100)
const QString kFaultIp3 = DemoLine(5, 1, 1, 1, {0, 1, 1, 1});  // ИП-3, loop 2: sensor fault (event 110)

const QByteArray kMarker = "#end";  // a line the test sends last, so all before it is the panel's

class ProgramOutputsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The program's managers bind the panel's fixed TCP and UDP ports, as
        // the end-to-end runs do: one at a time.
        ASSERT_TRUE(portsLock.TakeRunLock()) << "another end-to-end run holds the lock";
        ASSERT_TRUE(test::InstallDemo(root));
    }

    void TearDown() override { g.reset(); }

    // Changes this test's copy of the demo database before the panel reads it.
    void EditDemoDb(const QStringList& statements)
    {
        const QString name = QStringLiteral("program-outputs-edit");
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(root.AppDir() + QStringLiteral("workingConf/data.vantor"));
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            for (const QString& sql : statements)
                ASSERT_TRUE(q.exec(sql)) << S(sql) << ": " << S(q.lastError().text());
            q.finish();
            db.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    // Rows of the demo fire (event 100) before its zone row, which by the
    // demo's rule comes last: the zone row moves to the end of the table.
    void AddFireActions(const QStringList& rows)
    {
        QStringList statements{QStringLiteral("UPDATE events_action SET id = 1100 WHERE id = 4")};
        int id = 1000;
        for (const QString& row : rows)
            statements << QStringLiteral("INSERT INTO events_action VALUES (%1, 100, %2)").arg(id++).arg(row);
        EditDemoDb(statements);
    }

    void Start()
    {
        g = std::make_unique<TGlobal>(root.Options(&runner));
        factory = std::make_unique<TProgramFactory>(*g);
        g->StartUp(*factory);
    }

    // Everything the port received since the last look, the marker line cut off.
    QByteArray PortUntilMarker()
    {
        g->ManagerDispatcher->Get<TRsManager>(TSlot::Rs)->SendLine(QString::fromLatin1(kMarker));
        QByteArray bytes = port->Until(kMarker + '\r');
        EXPECT_TRUE(bytes.endsWith(kMarker + '\r')) << "the marker line never reached the port: " << S(bytes);
        bytes.chop(kMarker.size() + 1);
        return bytes;
    }

    bool Logged(const QString& part) const
    {
        const QStringList& log = g->LogSink.EarlyLog();
        return std::any_of(log.begin(), log.end(), [&](const QString& l) { return l.contains(part); });
    }

    // The archive's event texts, oldest first, once the writer has committed them.
    QStringList ArchivedTexts()
    {
        auto* archive = g->ManagerDispatcher->Get<TArchiveManager>(TSlot::Archive);
        EXPECT_TRUE(test::WaitUntil([&] { return archive->PendingCount() == 0; }));
        TTextGrid grid;
        EXPECT_TRUE(archive->FillJournalGrid(QStringLiteral("event_msg"), &grid));
        QStringList texts;
        for (int r = grid.RowCount() - 1; r >= 1; --r)
            texts << grid.Cell(3, r);
        return texts;
    }

    test::TNorvaRun portsLock;
    test::TTempRoot root;
    test::TRecordingRunner runner;
    std::unique_ptr<test::TCoprocessorPty> port;
    std::unique_ptr<TGlobal> g;
    std::unique_ptr<TProgramFactory> factory;
};

// ------------------------------------------------------------- LEDs and relays

TEST_F(ProgramOutputsTest, EventSwitchesLedAndRelaysWithExactlyTheirCoprocessorLines)
{
    // An event of LED and relay rows only. Relay codes name the port bit:
    // 3 is relay 1, 7 relay 5 (on since start-up).
    ASSERT_NO_FATAL_FAILURE(EditDemoDb({
        QStringLiteral("INSERT INTO events VALUES (900, 'Выходы: проверка', NULL, 0)"),
        QStringLiteral("INSERT INTO events_action VALUES (1000, 900, 2, 1, 'LED_FIRE1')"),
        QStringLiteral("INSERT INTO events_action VALUES (1001, 900, 10, 3, 'ReleOn')"),
        QStringLiteral("INSERT INTO events_action VALUES (1002, 900, 10, 7, 'ReleOff')"),
    }));
    // On the PC the expanders sit behind the co-processor on the USB adapter.
    port = std::make_unique<test::TCoprocessorPty>(root.Under("/dev/ttyUSB0"));
    ASSERT_TRUE(port->Ok());
    Start();
    ASSERT_EQ(g->BoardType, 0);
    ASSERT_EQ(g->UsbSerialMode, 3);

    // Start-up: the LED expanders all outputs and dark, the modem switched on,
    // then the control lines' configuration from cl_cfg. The relay expander is
    // left alone behind the co-processor.
    EXPECT_EQ(S(PortUntilMarker()),
              S(QByteArray("is200000\r\ris200900\r\ris240000\r\ris240900\r\rgON\rCS111\rCS210\rCS311\rSG\r")));
    const QString device = root.Under("/dev/ttyUSB0");
    // The link sets the port speed twice: its reader, then its own start.
    const QStringList stty{"stty", "57600", "-F", device, "raw", "-echo", "-echoe", "-echok", "-echoctl", "-echoke"};
    const QList<QStringList> startCommands{{"uname", "-r"}, stty, stty};
    EXPECT_EQ(CallsText(runner.calls), CallsText(startCommands));

    EXPECT_FALSE(g->Core->AddEvent(QStringLiteral("900")));  // ran at once

    // The LED by the co-processor's own line; the relays as port 0x26 built
    // from the relay states: bit 0 high, relay 1 (bit 3) on, relay 5 (bit 7) off.
    EXPECT_EQ(S(PortUntilMarker()), S(QByteArray("LED2=1\ris260989\r\ris260909\r\r")));

    auto* leds = g->ManagerDispatcher->Get<TLedManager>(TSlot::Led);
    auto* relays = g->ManagerDispatcher->Get<TReleManager>(TSlot::Rele);
    ASSERT_NE(leds, nullptr);
    ASSERT_NE(relays, nullptr);
    for (int led = 1; led <= TLedManager::kLedCount; ++led)
        EXPECT_EQ(leds->Led(led).State, led == 2 ? 1 : 0) << "LED " << led;
    for (int relay = 1; relay <= TReleManager::kRelayCount; ++relay)
        EXPECT_EQ(relays->RelayState(relay), relay == 1 ? 1 : 0) << "relay " << relay;
    EXPECT_EQ(CallsText(runner.calls), CallsText(startCommands)) << "the event ran a command";
}

// ------------------------------------------------------------------- speech

TEST_F(ProgramOutputsTest, FireSpeaksIntoTheSoundPipeAndWithoutReaderThePanelGoesOn)
{
    // The demo speaks through the message tiles (template code 2 sends the top
    // tile's text); this row also speaks the fire's own expanded sound text.
    ASSERT_NO_FATAL_FAILURE(AddFireActions({QStringLiteral("4, 1, ''")}));
    const QString pipe = root.Under("/norva/soundpipe");
    ASSERT_EQ(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    auto speech = std::make_unique<TSpeechReader>(pipe);
    ASSERT_TRUE(speech->Ok());
    Start();
    EXPECT_EQ(S(speech->Take()), S(QByteArray("reset\n")));

    g->Core->AddCanMsg(kFireIp1);
    // Without a message tile (the program has no message manager yet, and no
    // windows here) the top tile's text is "reset"; then the row's own line.
    EXPECT_EQ(S(speech->Take()), S(QStringLiteral("reset\nreset\nВнимание. Пожар. Адрес 1, контроллер 1. \n").toUtf8()));

    // The speech process is gone: the same fire and a later fault still run
    // to their end (their archive rows below), the lines are dropped.
    speech->Close();
    g->Core->AddCanMsg(kFireIp1);
    g->Core->AddCanMsg(kFaultIp3);
    EXPECT_TRUE(Logged(QStringLiteral("Речевой канал /norva/soundpipe: строки не переданы (нет читающего процесса речи)")));

    // A speech process that comes back hears the next event.
    speech = std::make_unique<TSpeechReader>(pipe);
    ASSERT_TRUE(speech->Ok());
    g->Core->AddCanMsg(kFaultIp3);
    EXPECT_EQ(S(speech->Take()), S(QByteArray("reset\nreset\n")));

    const QString fire = QStringLiteral("Пожар: адрес 1, контроллер 1, канал 0. ");
    const QString fault = QStringLiteral("Неисправность: адрес 1, контроллер 1, канал 1. ");
    EXPECT_EQ(ArchivedTexts(), QStringList({fire, fire, fault, fault}));
}

// ---------------------------------------------------------------------- SMS

TEST_F(ProgramOutputsTest, FireSmsToLevelTwoUserGoesOutAsTheseModemLines)
{
    // SMS to every level-2 user with the fire's log text.
    ASSERT_NO_FATAL_FAILURE(AddFireActions({QStringLiteral("16, 3, ''")}));
    // The panel board with the USB adapter: the PC build writes no raw PDU.
    runner.SetOutput(QStringLiteral("uname"), QStringLiteral("4.4.154\n"));
    port = std::make_unique<test::TCoprocessorPty>(root.Under("/dev/ttyUSB0"));
    ASSERT_TRUE(port->Ok());
    Start();
    ASSERT_EQ(g->BoardType, 4);
    PortUntilMarker();

    TDemoUsers users(*g->ConfigDB);
    g->PasswordManager = &users;
    auto* gsm = g->ManagerDispatcher->Get<TGsmManager>(TSlot::Gsm);
    ASSERT_NE(gsm, nullptr);
    ASSERT_FALSE(gsm->SmsEnabled());
    gsm->SetSmsEnabled(true);

    g->Core->AddCanMsg(kFireIp1);

    // "Дежурный", the demo's level-2 user; no centre number in the settings.
    const QString text = QStringLiteral("Пожар: адрес 1, контроллер 1, канал 0. ");
    const TSmsPduResult tpdu = BuildSmsPdu(u"+79002223344", text);
    ASSERT_TRUE(tpdu.ok()) << S(tpdu.error);
    const QByteArray lengthLine = "gAT+CMGS=" + QByteArray::number(TpduOctets(tpdu.pdu)) + '\r';
    const QByteArray pduBytes = "g00" + tpdu.pdu.toLatin1() + '\x1A';

    // The fire's LED, then the dialogue; the co-processor answers for the modem.
    EXPECT_EQ(S(port->Until("gAT+CMGF=0\r")), S(QByteArray("LED1=1\rgAT+CMGF=0\r")));
    ASSERT_TRUE(port->Send("gOK\r"));
    EXPECT_EQ(S(port->Until(lengthLine)), S(lengthLine));
    ASSERT_TRUE(port->Send("g> \r"));
    EXPECT_EQ(S(port->Until(pduBytes)), S(pduBytes));
    ASSERT_TRUE(port->Send("g+CMGS: 7\rgOK\r"));

    EXPECT_TRUE(test::WaitUntil([&] { return gsm->Sender()->QueuedSms().isEmpty(); }));
    EXPECT_EQ(S(PortUntilMarker()), "");
    EXPECT_FALSE(Logged(QStringLiteral("попытка не удалась")));
}

}  // namespace
}  // namespace norva
