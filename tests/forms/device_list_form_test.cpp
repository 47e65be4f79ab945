// The blocking list and the disabling dialog on one table: the same steps,
// the differences of their kind (flag, frames, events, the busy note).

#include "forms/block_list_form.h"
#include "forms/disabling_devices_form.h"

#include "device_forms_fixture.h"
#include "model/frame_builder.h"
#include "core/frame_codes.h"
#include "support/wait.h"
#include "support/qt_print.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace norva::test::panel_forms {
namespace {

using test::S;

// One row of expectations for one form. The flag chooses the form in Build and the property in
// Flagged; the strings are what the list and the event recorder must then hold. Both suffixes
// start with a space because they are appended straight to the row's own text.
struct TKindCase {
    const char* name;
    bool blocking;
    QString zoneSuffix;
    QString deviceSuffix;
    // The whole list when nothing is flagged: one row, compared exactly, padding spaces included.
    QString noneLine;
    QString zoneEvent;
    QString deviceEvent;
};

// Every TEST_P below runs once for each row, so a difference between the two forms belongs here or
// in a branch on the blocking flag.
const TKindCase kKinds[] = {
    {"Blocking", true, QStringLiteral(" Заблокированна"), QStringLiteral(" Заблокирован"),
     QStringLiteral("      --   Заблокированных устройств необнаруженно  --      "), QStringLiteral("49"),
     QStringLiteral("48")},
    {"Disabling", false, QStringLiteral(" Отключена"), QStringLiteral(" Отключен"),
     QStringLiteral("      --   Отключенных устройств необнаруженно  --      "), QStringLiteral("27"),
     QStringLiteral("26")},
};

// Both kinds expect this same count row under their devices. The 1 is part of the text, so it fits
// only a list with a single flagged device.
const QString kDevicesFound = QStringLiteral("      -- Обнаруженно 1 Отключенных устройств  --      ");

class DeviceListFormTest : public TServiceFormsTest, public ::testing::WithParamInterface<TKindCase> {
protected:
    // Each test calls Start first, then Build. What is flagged between the two is listed as soon
    // as the form opens; what is flagged after Build shows up only when a later action refills the
    // list.
    void Build()
    {
        if (GetParam().blocking)
            form = new TBlockListForm(global, operators, stack);
        else
            form = new TDisablingDevicesForm(global, operators, stack);
        form->Open();
    }
    // Reads the rows from top to bottom, count rows included, so comparing the result with a
    // complete list also proves that no other row is shown.
    QStringList Lines() const
    {
        QStringList lines;
        for (int i = 0; i < form->BlockingListBox->count(); ++i)
            lines << form->BlockingListBox->item(i)->text();
        return lines;
    }
    // Reads the flag of the tested kind alone; setting the other flag by mistake would leave this
    // false and fail the test.
    bool Flagged(const TADevice* device) const { return GetParam().blocking ? device->Blocked : device->Disabled; }
    bool Flagged(const Tzone* zone) const { return GetParam().blocking ? zone->Blocked() : zone->Disabled(); }
    // Builds the expected frame from the device's own prefix, address, system id and channel, and
    // looks the register code up by command name. The lookup result is used unchecked, so the
    // device must know the command.
    QString CommandFrame(const TADevice* device, const QString& command) const
    {
        return BuildFrame(device->FramePrefix(), kFrameCommand, device->Address, device->SystemId, device->Channel,
                          {device->CommandRegisters().FindByName(command)->RegCode})
            .text;
    }
    // Takes the operator's path: access level, action panel, then the two number prompts. The
    // answers are queued before the click because the prompts are answered while it is handled,
    // loop first and address second.
    void ChooseDevice(int loop, int address)
    {
        gate.level = 2;
        QTest::mouseClick(form->DoBlockBtn, Qt::LeftButton);
        // A failed ASSERT leaves only this helper and not the calling test, which is why callers
        // check the number of requests themselves.
        ASSERT_TRUE(form->ChooseActionPanel->isVisible());
        entry.numbers = {loop, address};
        QTest::mouseClick(form->doBlockAuBtn, Qt::LeftButton);
    }

    // Null until Build has run.
    TDeviceListForm* form = nullptr;
};

// Flags one device through the panel, then removes the flag through its row, checking model, list,
// events and frames after each half.
TEST_P(DeviceListFormTest, NothingListedThenADeviceAppliedAndUndone)
{
    const TKindCase& kind = GetParam();
    Start();
    Build();
    EXPECT_EQ(Lines(), QStringList{kind.noneLine});
    EXPECT_EQ(form->BlockingListBox->currentRow(), 0);

    // Loop entry up to the loop count, address entry up to the loop's highest address.
    ChooseDevice(1, 2);
    // Stops here on a wrong count, as the next lines index both requests.
    ASSERT_EQ(entry.requests.size(), 2);
    EXPECT_EQ(entry.requests[0].prompt, QStringLiteral("Введите номер шлейфа от 1 до 2"));
    EXPECT_EQ(entry.requests[0].maximum, 2);
    EXPECT_EQ(entry.requests[1].prompt, QStringLiteral("Введите адрес устройтва от 1 до 4"));
    EXPECT_EQ(entry.requests[1].minimum, 1);
    EXPECT_EQ(entry.requests[1].maximum, 4);

    TADevice* device = Device(1, 2);
    ASSERT_NE(device, nullptr);
    EXPECT_TRUE(Flagged(device));
    EXPECT_FALSE(form->ChooseActionPanel->isVisible());
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("Адр.Устр. 2 Шлейф 1") + kind.deviceSuffix, kDevicesFound}));
    ASSERT_EQ(factory.events->raised.size(), 1);
    // The fields after the event code are zone, loop and address: device 2 of loop 1 gives "1",
    // "1", "2", while the zone test expects "2" and two empty strings.
    EXPECT_EQ(factory.events->raised[0], (TRaised{kind.deviceEvent, "1", "1", "2"}));
    // A blocked device is only marked; a disabled one is told so.
    if (kind.blocking) {
        EXPECT_EQ(popup.shown, QStringList{QStringLiteral("Выполняем")});
        EXPECT_TRUE(factory.frames->lines.isEmpty()) << S(factory.frames->lines.join(u' '));
    } else {
        EXPECT_TRUE(popup.shown.isEmpty());
        EXPECT_EQ(factory.frames->lines, QStringList{CommandFrame(device, QStringLiteral("block"))});
    }

    // Emptied so that the checks after the undo see only what the undo itself sent or raised.
    factory.frames->lines.clear();
    factory.events->raised.clear();
    // The undo acts on the current row. Row 0 is the device and row 1 the count.
    form->BlockingListBox->setCurrentRow(0);
    QTest::mouseClick(form->doUnblockBtn, Qt::LeftButton);
    EXPECT_FALSE(Flagged(device));
    EXPECT_EQ(Lines(), QStringList{kind.noneLine});
    EXPECT_TRUE(factory.events->raised.isEmpty());
    // This recording was not cleared above, so the single 6 also shows that flagging the device
    // removed nothing. It is removed now because no flagged object is left.
    EXPECT_EQ(factory.messages->removedTypes, QList<int>{6});
    if (kind.blocking)
        EXPECT_TRUE(factory.frames->lines.isEmpty());
    else
        EXPECT_EQ(factory.frames->lines, QStringList{CommandFrame(device, QStringLiteral("unblock"))});
}

TEST_P(DeviceListFormTest, AZoneIsFlaggedWithAFreshContextAndTheUndoKeepsOtherTilesWhileSomethingIsLeft)
{
    const TKindCase& kind = GetParam();
    Start();
    Build();
    // Set on the model behind the form's back, after it was opened. The row therefore appears only
    // with the refill that follows the zone step, and it is what remains after the zone is undone.
    Device(1, 3)->Blocked = kind.blocking;
    if (!kind.blocking)
        Device(1, 3)->SetDisabled(true);
    // A stale device from an earlier event must not name the zone's row.
    global.EventContext->SetValue(QStringLiteral("plumecontroller"), QStringLiteral("9"));

    gate.level = 3;
    QTest::mouseClick(form->DoBlockBtn, Qt::LeftButton);
    entry.numbers = {2};
    QTest::mouseClick(form->doBlockZoneBtn, Qt::LeftButton);
    ASSERT_EQ(entry.requests.size(), 1);
    EXPECT_EQ(entry.requests[0].prompt, QStringLiteral("Введите номер зоны от 1 до 3"));
    EXPECT_EQ(entry.requests[0].maximum, 3);
    // For a zone both kinds show the note, whereas for a single device the disabling form shows
    // none.
    EXPECT_EQ(popup.shown, QStringList{QStringLiteral("Выполняем")});
    // The zone block lets the note show first; the work follows from the queue.
    EXPECT_EQ(Flagged(Zone(QStringLiteral("2"))), !kind.blocking);
    // When disabling, the flag is already set and the wait ends at once; when blocking, events
    // must be processed before the queued work sets it.
    ASSERT_TRUE(WaitUntil([&] { return Flagged(Zone(QStringLiteral("2"))); }, 10s));
    ASSERT_EQ(factory.events->raised.size(), 1);
    EXPECT_EQ(factory.events->raised[0], (TRaised{kind.zoneEvent, "2", "", ""}));
    const QStringList lines = Lines();
    ASSERT_FALSE(lines.isEmpty());
    // Zones come before devices, so the new zone is row 0, and that is the row selected for the
    // undo below.
    EXPECT_EQ(lines[0], QStringLiteral("Зона 2") + kind.zoneSuffix);
    EXPECT_TRUE(lines.contains(QStringLiteral("      -- Обнаруженно 1 Отключенных зон  --      "))) << S(lines.join(u'|'));
    EXPECT_TRUE(lines.contains(QStringLiteral("Адр.Устр. 3 Шлейф 1") + kind.deviceSuffix)) << S(lines.join(u'|'));

    // Undoing the zone leaves the device: the class-6 tiles stay.
    form->BlockingListBox->setCurrentRow(0);
    QTest::mouseClick(form->doUnblockBtn, Qt::LeftButton);
    EXPECT_FALSE(Flagged(Zone(QStringLiteral("2"))));
    EXPECT_TRUE(factory.messages->removedTypes.isEmpty());
    // Still the one event from flagging: the undo raises none.
    EXPECT_EQ(factory.events->raised.size(), 1);
}

TEST_P(DeviceListFormTest, RefusalsCancelsAndMissingObjectsChangeNothing)
{
    const TKindCase& kind = GetParam();
    Start();
    Build();
    // These three levels leave the panel closed, while the other steps in these tests get through
    // with 2 and 3.
    for (int level : {IAccessGate::kCancelled, 0, 1}) {
        gate.level = level;
        QTest::mouseClick(form->DoBlockBtn, Qt::LeftButton);
        EXPECT_FALSE(form->ChooseActionPanel->isVisible()) << level;
    }
    gate.level = 2;
    QTest::mouseClick(form->DoBlockBtn, Qt::LeftButton);
    // The extra zone number names no zone; a cancelled entry; a loop that is not there.
    entry.numbers = {3};
    // The first click uses up the 3, which the prompt permits although no zone has that number.
    // The second click finds no number queued and counts as a cancelled entry.
    QTest::mouseClick(form->doBlockZoneBtn, Qt::LeftButton);
    QTest::mouseClick(form->doBlockZoneBtn, Qt::LeftButton);
    entry.numbers = {1};
    QTest::mouseClick(form->doBlockAuBtn, Qt::LeftButton);  // the address entry is cancelled
    // Zone blocking does its work from the event queue, so pending events must run before the
    // checks, or a late change would go unnoticed.
    QCoreApplication::processEvents();
    EXPECT_TRUE(form->ChooseActionPanel->isVisible());
    EXPECT_TRUE(factory.events->raised.isEmpty());
    EXPECT_TRUE(popup.shown.isEmpty());
    EXPECT_EQ(Lines(), QStringList{kind.noneLine});
    QTest::mouseClick(form->CancelChooseBtn, Qt::LeftButton);
    EXPECT_FALSE(form->ChooseActionPanel->isVisible());

    // "Снять" on the summary line only refreshes.
    QTest::mouseClick(form->doUnblockBtn, Qt::LeftButton);
    EXPECT_EQ(Lines(), QStringList{kind.noneLine});
    EXPECT_TRUE(factory.events->raised.isEmpty());
}

TEST_P(DeviceListFormTest, DevicesAreListedWhateverTheirAddressesAndTheEntryReachesTheHighest)
{
    const TKindCase& kind = GetParam();
    {
        // The connection has its own name to stay apart from the default one, and the edit is made
        // before Start so that the devices are loaded with the new address.
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("sparse"));
        db.setDatabaseName(root.AppDir() + QStringLiteral("workingConf/data.vantor"));
        ASSERT_TRUE(db.open());
        QSqlQuery q(db);
        // The МАУП of loop 1 moves from address 4 to 200: four devices, highest 200.
        ASSERT_TRUE(q.exec(QStringLiteral("UPDATE devices SET adr=200 WHERE id=4;")));
    }
    // Has to follow the closing brace: db and q hold the connection until they go out of scope,
    // and Qt requires that nothing uses a connection when it is removed.
    QSqlDatabase::removeDatabase(QStringLiteral("sparse"));
    Start();
    ASSERT_NE(Device(1, 200), nullptr);
    Build();
    ChooseDevice(1, 200);
    ASSERT_EQ(entry.requests.size(), 2);
    // The limit is the highest address, not the number of devices. With four devices a limit by
    // count would be 4 and address 200 could not be entered.
    EXPECT_EQ(entry.requests[1].prompt, QStringLiteral("Введите адрес устройтва от 1 до 200"));
    EXPECT_TRUE(Flagged(Device(1, 200)));
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("Адр.Устр. 200 Шлейф 1") + kind.deviceSuffix, kDevicesFound}));
}

TEST_P(DeviceListFormTest, UpStopsAtTheSecondLineAndDownAtTheLast)
{
    Start();
    // The comma joins both assignments into one loop body. The other kind's flag is cleared, so
    // each device counts for the tested list alone.
    for (int address : {1, 2, 3})
        Device(1, address)->Blocked = GetParam().blocking, Device(1, address)->Disabled = !GetParam().blocking;
    Build();
    // Three device rows and the count row, so the last index is 3.
    ASSERT_EQ(form->BlockingListBox->count(), 4);
    // Five clicks are more than the list has rows, so going past either end would show.
    for (int i = 0; i < 5; ++i)
        QTest::mouseClick(form->downbtn, Qt::LeftButton);
    EXPECT_EQ(form->BlockingListBox->currentRow(), 3);
    for (int i = 0; i < 5; ++i)
        QTest::mouseClick(form->upbtn, Qt::LeftButton);
    EXPECT_EQ(form->BlockingListBox->currentRow(), 1);
}

// The row's name becomes the suffix of the test name, so it must be unique and free of spaces and
// punctuation.
INSTANTIATE_TEST_SUITE_P(BothLists, DeviceListFormTest, ::testing::ValuesIn(kKinds),
                         [](const ::testing::TestParamInfo<TKindCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace norva::test::panel_forms
