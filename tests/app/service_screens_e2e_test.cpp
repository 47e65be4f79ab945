// The service screens in one process, built as the program builds them, on
// the demo installation with the program's managers and the co-processor on
// a pseudo-terminal: a zone switched to manual start while its countdown runs,
// a detector switched off and on again, and an access card bound to a user.
// Touches go through QTest; the PNGs are kept under <build>/screens.

#include "app_factory.h"
#include "archive_reader.h"
#include "demo_run.h"
#include "recorded_program.h"

#include "core/can_line.h"
#include "core/global.h"
#include "devices/new_can_manager.h"
#include "devices/rs_manager.h"
#include "forms/disabling_devices_form.h"
#include "forms/get_new_value_form.h"
#include "forms/keypad.h"
#include "forms/logger.h"
#include "forms/main_form.h"
#include "forms/menu_form.h"
#include "forms/password_form.h"
#include "forms/pwd_change_form.h"
#include "forms/show_alert_form.h"
#include "forms/upz_form.h"
#include "forms/window_stack.h"
#include "forms/windows.h"
#include "model/a_device.h"
#include "model/frame_builder.h"
#include "core/frame_codes.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"
#include "model/zone.h"
#include "model/zone_manager.h"
#include "support/pty.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"
#include "support/wait.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <chrono>
#include <string>

namespace norva {
namespace {

using test::Click;

using namespace std::chrono_literals;

using test::S;

// Loop 1, address 4 (the МАУП), sub-channel 140, command register "on" (1).
const QByteArray kOutputOn = QByteArrayLiteral("e100080203008C01\r");

// Returns the line without its carriage return, so callers append '\r' before sending. Only the
// address varies, and it is narrowed to eight bits: 1 and 2 pass unchanged, 300 would become 44.
QString FireLine(int address)
{
    return FormatCanLine(u'e', PackCanId(4, quint8(address), 1, 0), QByteArray::fromHex("00010201"));
}

// Panel and screens live inside the test process, so a test can tap a widget, read a manager's
// state directly and still check what left through the port. Input arrives through port_ as the
// co-processor's lines; results are read from fromPanel_, the log and the archive, with port and
// archive polled for up to 20 s.
class ServiceScreensE2eTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(run_.TakeRunLock()) << "another end-to-end run holds the lock";
        ASSERT_TRUE(test::InstallDemo(root_));
        // Created before StartUp, so the device path already exists under the root when the
        // managers start.
        port_ = std::make_unique<test::TCoprocessorPty>(root_.Under(QStringLiteral("/dev/ttyUSB0")));
        ASSERT_TRUE(port_->Ok());
        global_ = std::make_unique<TGlobal>(root_.Options(&runner_));
        factory_ = std::make_unique<TAppFactory>(*global_);
        global_->StartUp(*factory_);
        TWindowsOptions options;
        options.clockTick = 100ms;  // the zones' second, shortened as in the zones' end-to-end test
        options.loadDelay = 10ms;
        windows_ = BuildWindows(*global_, options);
        windows_->Screen->show();
        // Device() and the zone checks need the loaded loops, so no test body starts before
        // loading is reported done.
        ASSERT_TRUE(test::WaitUntil([&] { return Loops()->Loaded(); }, 20s));
        // The kept pictures show the screens, not the loading overlay.
        ASSERT_TRUE(test::WaitUntil([&] { return windows_->mainForm->LoadingCFG->isHidden(); }, 20s));
        windows_->PasswordForm->WrongPasswordTimer().SetEnabled(false);
    }
    // GoogleTest calls this even after a failed assertion in SetUp, so either pointer may still be
    // null. The windows are shut down first, then the managers; the window objects are freed after
    // both, while global_ and factory_ still exist.
    void TearDown() override
    {
        if (windows_)
            windows_->Shutdown();
        if (global_)
            global_->Shutdown();
        windows_.reset();
    }

    TShleyfManager* Loops() const { return global_->ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf); }
    TZoneManager* Zones() const { return global_->ManagerDispatcher->Get<TZoneManager>(TSlot::Zone); }
    // No step of the chain is checked for null, so the loop and the address must exist in the demo
    // installation.
    TADevice* Device(int loop, int address) const { return Loops()->FindShleyfByNumber(loop)->FindDevice(address); }
    void OpenEntry(const QString& entry, QWidget* window)
    {
        ASSERT_NO_FATAL_FAILURE(test::OpenMenuEntry(*windows_, entry));
        ASSERT_TRUE(windows_->Stack->IsActive(window));
    }
    void TypePassword(const QString& digits) { test::EnterPassword(*windows_, digits); }
    // Answers one prompt: a key press per character, then Enter. A dialogue that asks for two
    // numbers needs two calls, and the number form must be active again for the second.
    void TypeNumber(const QString& digits)
    {
        ASSERT_TRUE(windows_->Stack->IsActive(windows_->GetNewValueForm));
        for (QChar digit : digits)
            Click(windows_->GetNewValueForm->Keypad()->Button(QString(digit)));
        Click(windows_->GetNewValueForm->EnterButton());
    }
    // Everything the panel sent so far, waiting for `line` to be among it.
    bool PortGets(const QByteArray& line)
    {
        return test::WaitUntil(
            [&] {
                // Bytes are appended and never cleared, because a line may arrive in pieces and
                // one wait may read what a later one looks for. A line that came at any earlier
                // time in the test therefore satisfies the wait at once.
                fromPanel_ += port_->ReadAvailable();
                return fromPanel_.contains(line);
            },
            20s);
    }
    // The frames queued so far have left, and the port has been read up to a marker.
    void FlushPort()
    {
        // The marker is sent only once the frame queue is empty, so it follows the frames on the
        // port. When it has been read, so has everything before it, which lets a test claim that a
        // frame was not sent.
        auto* can = global_->ManagerDispatcher->Get<TNEWCanManager>(TSlot::NewCan);
        ASSERT_TRUE(test::WaitUntil([&] { return can->QueueSize() == 0; }, 20s));
        global_->ManagerDispatcher->Get<TRsManager>(TSlot::Rs)->SendLine(QStringLiteral("#marker"));
        ASSERT_TRUE(PortGets("#marker\r")) << S(fromPanel_);
    }
    QStringList ArchivedTexts()
    {
        return test::ArchiveColumn(root_.AppDir(), QStringLiteral("SELECT event_text FROM event_msg ORDER BY event_id"));
    }
    // The text must equal a whole archive row, as list lookup does not match parts. The archive is
    // queried anew on each poll, so a row written later is still found.
    bool Archived(const QString& text)
    {
        return test::WaitUntil([&] { return ArchivedTexts().contains(text); }, 20s);
    }
    QString LogText() const { return windows_->Logger->Lines().join(u'\n'); }
    // The window itself: an event's message tile may bring the main window forward.
    void Keep(QWidget* window, const QString& name)
    {
        // Saving does not create missing directories. The result is not checked, so a picture that
        // could not be written does not fail the test.
        QDir().mkpath(QStringLiteral(NORVA_BINARY_DIR "/screens"));
        window->grab().save(QStringLiteral(NORVA_BINARY_DIR "/screens/") + name + QStringLiteral(".png"));
    }
    QString Frame(const TADevice* device, const QString& command) const
    {
        // The expected frame is built from the device's own address fields and register code, so
        // tests need only the command's name, which must exist among its registers. The text has
        // no carriage return; callers add it.
        return BuildFrame(device->FramePrefix(), kFrameCommand, device->Address, device->SystemId, device->Channel,
                          {device->CommandRegisters().FindByName(command)->RegCode})
            .text;
    }

    // Declared first and so destroyed last: the lock object outlives the managers and their ports.
    test::TNorvaRun run_;  // only its lock: the managers bind the panel's fixed ports
    test::TTempRoot root_;
    test::TRecordingRunner runner_;
    std::unique_ptr<test::TCoprocessorPty> port_;
    std::unique_ptr<TGlobal> global_;
    std::unique_ptr<TAppFactory> factory_;
    std::unique_ptr<TWindows> windows_;
    QByteArray fromPanel_;
};

TEST_F(ServiceScreensE2eTest, ManualStartStopsTheRunningCountdownAndArchives47)
{
    // Two detectors report fire, at addresses 1 and 2, and the test goes on once the zone's
    // countdown is seen running.
    ASSERT_TRUE(port_->Send(FireLine(1).toLatin1() + '\r'));
    ASSERT_TRUE(port_->Send(FireLine(2).toLatin1() + '\r'));
    Tzone* zone = Zones()->FindZone(QStringLiteral("1"));
    ASSERT_TRUE(test::WaitUntil([&] { return zone->CountdownActive(); }, 20s)) << S(LogText());

    Tupzform* form = windows_->upzform;
    OpenEntry(QStringLiteral("Установка параметров зон"), form);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Установка Параметров Зон"));
    // The number field is filled through the number form that this click brings up; TypeNumber
    // fails if it is not active.
    QTest::mouseClick(form->zoneNumberEditbox, Qt::LeftButton);
    TypeNumber(QStringLiteral("1"));
    EXPECT_EQ(form->zoneNumberEditbox->text(), QStringLiteral("1"));
    Click(form->SpeedButton1);
    Keep(form, QStringLiteral("service_e2e_zone_modes"));
    // Enter leads to the password prompt; the new mode is checked only after the password has been
    // typed.
    Click(form->EnterButton);
    TypePassword(QStringLiteral("2222"));

    EXPECT_EQ(zone->WorkMode(), 3);
    EXPECT_FALSE(zone->CountdownActive());
    EXPECT_TRUE(LogText().contains(QStringLiteral("отсчёт задержки пуска остановлен (зона переведена в ручной режим пуска)")))
        << S(LogText());
    EXPECT_TRUE(Archived(QStringLiteral("Зона 1: ручной режим пуска"))) << S(ArchivedTexts().join(u'|'));

    // Past the whole delay nothing switches the МАУП's output on.
    for (int i = 0; i <= Tzone::kCountdownReload; ++i)
        Zones()->TickCountdowns();
    // The loop above makes kCountdownReload + 1 ticks by hand, one more than the full delay,
    // without waiting for the clock. A frame set off by them could still be queued, so the port is
    // flushed before its absence is checked.
    FlushPort();
    EXPECT_FALSE(fromPanel_.contains(kOutputOn)) << S(fromPanel_);
}

TEST_F(ServiceScreensE2eTest, ADetectorSwitchedOffAndOnAgain)
{
    TDisablingDevicesForm* form = windows_->DisablingDevicesForm;
    OpenEntry(QStringLiteral("Отключенные устройтва"), form);
    EXPECT_EQ(form->MainLbl->text(), QStringLiteral("Список отключенных устройств и зон"));
    Click(form->DoBlockBtn);
    TypePassword(QStringLiteral("2222"));
    ASSERT_TRUE(form->ChooseActionPanel->isVisible());
    Click(form->doBlockAuBtn);
    // The loop is asked for first, then the address: 1 and 2 give Device(1, 2). The list entry
    // below names them the other way round.
    TypeNumber(QStringLiteral("1"));
    TypeNumber(QStringLiteral("2"));

    const TADevice* detector = Device(1, 2);
    EXPECT_TRUE(detector->Disabled);
    EXPECT_TRUE(PortGets(Frame(detector, QStringLiteral("block")).toLatin1() + '\r')) << S(fromPanel_);
    EXPECT_TRUE(Archived(QStringLiteral("Отключено устройство"))) << S(ArchivedTexts().join(u'|'));
    // Stops the test on an empty list, where item(0) would be null.
    ASSERT_GE(form->BlockingListBox->count(), 1);
    EXPECT_EQ(form->BlockingListBox->item(0)->text(), QStringLiteral("Адр.Устр. 2 Шлейф 1 Отключен"));
    Keep(form, QStringLiteral("service_e2e_disabled"));

    // The entry is selected before the button is pressed, and switching on asks for the password
    // again.
    form->BlockingListBox->setCurrentRow(0);
    Click(form->doUnblockBtn);
    TypePassword(QStringLiteral("2222"));
    EXPECT_FALSE(detector->Disabled);
    EXPECT_TRUE(PortGets(Frame(detector, QStringLiteral("unblock")).toLatin1() + '\r')) << S(fromPanel_);
}

TEST_F(ServiceScreensE2eTest, ACardHeldToTheReaderIsBoundToTheOperator)
{
    TpwdChangeForm* form = windows_->pwdChangeForm;
    // The card read later reaches the form through this receiver, so the link is checked before
    // any screen is opened.
    ASSERT_EQ(global_->ManagerDispatcher->Get<TRsManager>(TSlot::Rs)->BindingCardReceiver(), form);
    OpenEntry(QStringLiteral("Изменение паролей"), form);
    ASSERT_GE(form->UsersLb->count(), 1);
    // The test selects no user itself; it relies on the form opening with this one current.
    EXPECT_EQ(form->UsersLb->currentItem()->text(), QStringLiteral("Оператор"));
    Click(form->SetRfidKeyBtn);
    TypePassword(QStringLiteral("2222"));
    // The card is sent only after the panel has asked for it with k1; k0 is expected once it is
    // bound.
    ASSERT_TRUE(PortGets("k1\r")) << S(fromPanel_);
    Keep(form, QStringLiteral("service_e2e_card"));
    // The leading K marks the line and is not part of the key: 55AA55AA is what the database must
    // hold.
    ASSERT_TRUE(port_->Send("K55AA55AA\r"));

    ASSERT_TRUE(test::WaitUntil(
        [&] { return windows_->ShowAlertForm->Text() == QStringLiteral("Карта привязанна к пользователю: Оператор"); },
        20s))
        << S(windows_->ShowAlertForm->Text());
    EXPECT_TRUE(PortGets("k0\r")) << S(fromPanel_);
    EXPECT_EQ(global_->ManagerDispatcher->Get<TRsManager>(TSlot::Rs)->CardTarget(), 1);

    QString stored;
    {
        // The inner block destroys the query and the connection object before removeDatabase,
        // which Qt requires. The connection has its own name, so the default one is not replaced.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("service_e2e_pwd"));
        db.setDatabaseName(root_.AppDir() + QStringLiteral("workingConf/data.vantor"));
        ASSERT_TRUE(db.open());
        // This constructor runs the query at once. If no row matches, stored stays empty and the
        // comparison below fails.
        QSqlQuery q(QStringLiteral("SELECT rfidkey FROM passwd WHERE username='Оператор'"), db);
        if (q.next())
            stored = q.value(0).toString();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("service_e2e_pwd"));
    EXPECT_EQ(stored, QStringLiteral("55AA55AA"));
}

}  // namespace
}  // namespace norva
