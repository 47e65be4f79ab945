// Status words, texts and colours of loops and devices, driven by register
// activations as the loop manager makes them.

#include "model/a_device.h"
#include "model/model_fixture.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "support/qt_print.h"

#include <functional>

namespace norva::test {
namespace {

using StatusTest = ModelTest;

// The name must be in the list: FindByName gives null for an unknown one, and the result is used
// unchecked.
void Activate(TRegisterList& list, const char* name) { list.FindByName(QString::fromLatin1(name))->SetActive(true); }

TEST_F(StatusTest, LoopStatusWordTextAndColour)
{
    struct TCase {
        const char* what;
        std::function<void(TNewShleyf&)> set;
        std::uint16_t word;
        const char* text;
        TColor color;
        const char* colorText;
    };
    // A fresh loop is not enabled, as the "off" case shows by setting nothing. Cases about a
    // working loop therefore begin with this.
    auto running = [](TNewShleyf& l) {
        l.Enabled = true;
        l.Initialising = false;
    };
    // Bit 0x0001 gives way when a fault sets a bit of its own: kzin turns 0x0001 into 0x0020, and
    // cutboth on a switched-off loop turns 0x0201 into 0x0208. The earth error has no bit, so
    // 0x0001 stays and only text and colour tell of it. Being switched off outranks a fault in
    // text and colour, though the word still shows both.
    const TCase cases[] = {
        {"off", [](TNewShleyf&) {}, 0x0201, "Откл.", 0xFF0000, "clBlue"},
        {"initialising",
         [](TNewShleyf& l) {
             l.Enabled = true;
             l.Initialising = true;
         },
         0x0100, "Инициализация", 0xFF0000, "clBlue"},
        {"running", running, 0x0001, "Норма", 0x8000, "clGreen"},
        {"kzin",
         [&](TNewShleyf& l) {
             running(l);
             Activate(l.ErrorRegisters(), "kzin");
         },
         0x0020, "КЗ на входе", 0xFFFF, "clYellow"},
        {"cutplus and kzout",
         [&](TNewShleyf& l) {
             running(l);
             // kzout is set first, yet the text is that of cutplus, so the text does not follow
             // the order of activation. The word keeps both faults: 0x0012 is 0x0010 and 0x0002.
             Activate(l.ErrorRegisters(), "kzout");
             Activate(l.ErrorRegisters(), "cutplus");
         },
         0x0012, "Обрыв плюса", 0xFFFF, "clYellow"},
        {"other error",
         [&](TNewShleyf& l) {
             running(l);
             Activate(l.ErrorRegisters(), "earth");
         },
         0x0001, "Утечка на землю", 0xFFFF, "clYellow"},
        {"alarm wins",
         [&](TNewShleyf& l) {
             running(l);
             Activate(l.ErrorRegisters(), "kziz");
             Activate(l.AlarmRegisters(), "fire");
         },
         0x0080, "Пожар в шлейфе", 0xFF0000, "clBlue"},
        {"switched off with a fault",
         [&](TNewShleyf& l) { Activate(l.ErrorRegisters(), "cutboth"); }, 0x0208, "Откл.", 0xFF0000, "clBlue"},
    };
    for (const TCase& c : cases) {
        // A new loop for each case, since activated registers would otherwise carry over into the
        // next one.
        auto loop = MakeLoop(1, 0);
        c.set(*loop);
        EXPECT_EQ(loop->StatusWord(), c.word) << c.what;
        EXPECT_EQ(loop->StatusText(), QString::fromUtf8(c.text)) << c.what;
        EXPECT_EQ(loop->StatusColor(), c.color) << c.what;
        EXPECT_EQ(loop->StatusColorText(), QString::fromLatin1(c.colorText)) << c.what;
    }
}

TEST_F(StatusTest, DeviceStatusWordsColourAndText)
{
    struct TCase {
        const char* what;
        int type;
        std::function<void(TADevice&)> set;
        std::uint16_t word;
        std::uint16_t typeWord;
        // 0xFFFF for the type 3 devices here, and 0 for the type 111 ones even with an alarm
        // active, so 0 and 0xFFFF must not be mixed up.
        std::uint16_t controlWord;
        TColor color;
        const char* text;
    };
    auto alarm = [](TADevice& d, int sub, const char* name) { Activate(d.FindSubChannel(sub)->AlarmRegisters(), name); };
    auto error = [](TADevice& d, int sub, const char* name) { Activate(d.FindSubChannel(sub)->ErrorRegisters(), name); };
    // The online register and the Online flag are separate. The register brings 0x0040 into the
    // word: 0x0041 alone, 0x00C0 with Blocked. The flag does not, so the disabled case, which sets
    // no register, gives 0x0180, that is 0x0100 and 0x0080. With the register alone the colour
    // stays grey.
    const TCase cases[] = {
        {"nothing", 3, [](TADevice&) {}, 0x0000, 0x0000, 0xFFFF, 0x808080, "Норма"},
        {"online register only", 3, [](TADevice& d) { Activate(d.DataRegisters(), "online"); }, 0x0041, 0, 0xFFFF,
         0x808080, "Норма"},
        {"online and blocked", 3,
         [](TADevice& d) {
             Activate(d.DataRegisters(), "online");
             d.Blocked = true;
             d.Online = true;
         },
         0x00C0, 0, 0xFFFF, 0xFFFF, "Блокирован"},
        {"disabled wins over blocked", 3,
         [](TADevice& d) {
             d.Disabled = d.Blocked = d.Online = true;
         },
         0x0180, 0, 0xFFFF, 0xFFFF, "Отключен"},
        {"fire on channel 3", 3,
         [&](TADevice& d) {
             d.Online = true;
             alarm(d, 3, "fire");
         },
         0x8000, 0x0001, 0xFFFF, 0x0000FF, "Пожар"},
        {"coloured alarm", 3,
         [&](TADevice& d) {
             d.Online = true;
             // This register has a colour of its own, so the device shows orange and not the red
             // 0x0000FF of the fire case.
             alarm(d, 3, "warn");
         },
         0x0002, 0x0002, 0xFFFF, 0x00A5FF, "Внимание"},
        {"sub-channel fault", 3,
         [&](TADevice& d) {
             d.Online = true;
             // A sub-channel fault leaves the general word at 0 and shows in the type word as
             // 0x0004.
             error(d, 3, "fault");
         },
         0x0000, 0x0004, 0xFFFF, 0xFFFF, "Неисправность"},
        {"own error and type mismatch", 3,
         [](TADevice& d) {
             d.Online = true;
             d.TypeMismatch = true;
             // dbladr is set first, but the text is that of noAnswer, which stands before it in
             // the error list. The two errors and the mismatch together give the three bits of
             // 0x0218.
             Activate(d.ErrorRegisters(), "dbladr");
             Activate(d.ErrorRegisters(), "noAnswer");
         },
         0x0218, 0, 0xFFFF, 0xFFFF, "Нет ответа"},
        {"fault then a later alarm", 111,
         [&](TADevice& d) {
             d.Online = true;
             // The alarm on 140 decides text and colour over the fault on 15, while the type word
             // keeps both: 0x0082 is 0x0080 and 0x0002.
             error(d, 15, "fault");
             alarm(d, 140, "stop");
         },
         0x0000, 0x0082, 0x0000, 0x0000FF, "Пуск остановлен"},
        {"module start", 111,
         [&](TADevice& d) {
             d.Online = true;
             alarm(d, 140, "start");
             Activate(d.AlarmRegisters(), "fifistart");
             Activate(d.AlarmRegisters(), "fifiend");
         },
         0x3000, 0x0020, 0x0000, 0x0000FF, "Пуск"},
    };
    for (const TCase& c : cases) {
        auto loop = MakeLoop(1, 0);
        TADevice* device = loop->AddDevice(QStringLiteral("90"), 1, 4, 0, c.type, 1);
        c.set(*device);
        EXPECT_EQ(device->StatusWord(), c.word) << c.what;
        EXPECT_EQ(device->TypeStatusWord(), c.typeWord) << c.what;
        EXPECT_EQ(device->ControlModuleStatusWord(), c.controlWord) << c.what;
        EXPECT_EQ(device->Color(), c.color) << c.what;
        EXPECT_EQ(device->StatusText(), QString::fromUtf8(c.text)) << c.what;
    }
}

TEST_F(StatusTest, DeviceColourList)
{
    auto loop = MakeLoop(1, 0);
    EXPECT_EQ(loop->DeviceColorList(), "");
    loop->AddDevice(QStringLiteral("1"), 1, 3, 0, 3, 1);
    TADevice* second = loop->AddDevice(QStringLiteral("2"), 1, 7, 0, 3, 1);
    second->Online = true;
    Activate(second->FindSubChannel(3)->AlarmRegisters(), "warn");
    // Entries are address=colour in the order the devices were added, with | between them and none
    // at the end. A colour is written by name where it has one, as grey is for the first device;
    // 0x00A5FF is written as $ and eight hex digits.
    EXPECT_EQ(loop->DeviceColorList(), "3=clGray|7=$0000A5FF");
}

}  // namespace
}  // namespace norva::test
