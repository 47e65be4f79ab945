#include "devices/led_manager.h"

#include "core/global.h"
#include "devices/bit_helpers.h"
#include "core/text_utils.h"

#include <algorithm>
#include <cstdio>

namespace norva {
namespace {

constexpr std::array<TLed, TLedManager::kLedCount> kLedTable{{
    {"LED_ALARM", 0x20, 0},    {"LED_FIRE1", 0x20, 1}, {"LED_FIRE2", 0x20, 2},    {"LED_FAIL", 0x20, 3},
    {"LED_RUN", 0x20, 4},      {"LED_HL", 0x20, 5},    {"LED_AUTO", 0x20, 6},     {"LED_MANU", 0x20, 7},
    {"LED_LINE", 0x24, 0},     {"LED_BUTT", 0x24, 1},  {"LED_LOW", 0x24, 2},      {"LED_SOUNDOFF", 0x24, 3},
    {"LED_TEST", 0x24, 4},     {"LED_CONNECT_VU", 0x24, 5},
}};

constexpr std::uint8_t kExpanders[] = {0x20, 0x24};

bool IsSeparator(QChar c) { return c == u'\r' || c == u' ' || c == u',' || c == u'.'; }

// Appends the LEDs lower..upper; the range is cut to 1..14 first, which drops
// exactly the numbers switching would skip, however wide the range.
void AppendRange(int lower, int upper, QList<int>* leds)
{
    for (int n = std::max(lower, 1); n <= std::min(upper, TLedManager::kLedCount); ++n)
        *leds << n;
}

}  // namespace

int LedByName(QStringView name)
{
    for (std::size_t i = 0; i < kLedTable.size(); ++i) {
        if (name == QLatin1String(kLedTable[i].Name))
            return int(i + 1);
    }
    return 0;
}

TLedList ParseLedList(QStringView text)
{
    QList<int> numbers;
    QList<int> ranged;
    QList<int> named;
    qsizetype i = 0;
    while (i < text.size()) {
        while (i < text.size() && IsSeparator(text[i]))
            ++i;
        const qsizetype start = i;
        while (i < text.size() && !IsSeparator(text[i]))
            ++i;
        const QStringView token = text.mid(start, i - start);
        if (token.isEmpty())
            break;
        if (IsInteger(token)) {
            const int n = StrToIntLoose(token);
            if (n >= 1 && n <= TLedManager::kLedCount)
                numbers << n;
        } else if (token.contains(u'-')) {
            const qsizetype last = token.lastIndexOf(u'-');
            const qsizetype before = token.left(last).lastIndexOf(u'-');
            const QStringView lower = token.mid(before + 1, last - before - 1);
            const QStringView upper = token.mid(last + 1);
            if (!IsInteger(lower) || !IsInteger(upper))
                return TLedList{false, token.toString(), {}};
            AppendRange(StrToIntLoose(lower), StrToIntLoose(upper), &ranged);
        } else if (const int n = LedByName(token)) {
            named << n;
        }
    }
    return TLedList{true, {}, numbers + ranged + named};
}

TLedManager::TLedManager(TGlobal& global, TManagerDispatcher& registry, const IClock& clock)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      clock_(clock),
      port_(global, registry, QStringLiteral("Led_manager")),
      leds_(kLedTable)
{
    // All pins outputs, all LEDs off; the states above already say off.
    for (std::uint8_t address : kExpanders) {
        port_.Write(address, TExpanderAccess::kDirectionReg, 0);
        port_.Write(address, TExpanderAccess::kPortReg, 0);
    }
}

// The LEDs are left as they are at exit: the next start switches them off anyway.
TLedManager::~TLedManager() = default;

bool TLedManager::HandleMessage(int code, const QString& text)
{
    ParseParams(text);
    if (code == Code(TLedCode::WorkMode)) {
        const QString mode = Param(u"workmode");
        if (mode == u"2")
            SaveStates();
        else if (mode == u"1")
            RestoreStates();
        return true;
    }
    const TLedList list = ParseLedList(text);
    if (!list.ok) {
        Log(QStringLiteral("Led_manager: неверный диапазон светодиодов \"%1\", сообщение отклонено").arg(list.badRange));
        return false;
    }
    if (code == Code(TLedCode::Off) || code == Code(TLedCode::On)) {
        for (int led : list.leds)
            Switch(led, code == Code(TLedCode::On));
    }
    return true;
}

void TLedManager::LedOn(int led) { Switch(led, true); }

void TLedManager::LedOff(int led) { Switch(led, false); }

void TLedManager::Switch(int led, bool on)
{
    if (led < 1 || led > kLedCount)
        return;
    TLed& entry = leds_[std::size_t(led - 1)];
    const std::uint8_t wanted = on ? 1 : 0;
    if (UsbSerialPresent()) {
        // Every call sends its line; the state follows only what the link took.
        const QString line = QStringLiteral("LED%1=%2").arg(QString::number(led, 16).toUpper()).arg(wanted);
        if (port_.SendLine(line))
            entry.State = wanted;
        else
            usbCheckedAt_.reset();
        return;
    }
    if (entry.State == wanted)
        return;
    // The read only shows whether the expander answers: the other LEDs keep the
    // state the panel set, never what a failed read made of them.
    port_.Read(entry.Address, TExpanderAccess::kPortReg);
    const std::uint8_t base = PortValue(entry.Address);
    const std::uint8_t value = on ? SetBit(entry.Bit, base) : ClearBit(entry.Bit, base);
    if (port_.Write(entry.Address, TExpanderAccess::kPortReg, value))
        entry.State = wanted;
}

bool TLedManager::UsbSerialPresent()
{
    // Looked at once a period, or at once after the link refused a line: a
    // burst's LED lines must not cost a path check each.
    const auto now = clock_.Now();
    if (usbCheckedAt_ && now - *usbCheckedAt_ < kUsbCheckPeriod)
        return usbPresent_;
    usbCheckedAt_ = now;
    usbPresent_ = global_.DetectUsbSerial() == 3;
    return usbPresent_;
}

std::uint8_t TLedManager::PortValue(std::uint8_t address) const
{
    std::uint8_t value = 0;
    for (const TLed& led : leds_) {
        if (led.Address == address && led.State)
            value = SetBit(led.Bit, value);
    }
    return value;
}

void TLedManager::SaveStates()
{
    for (TLed& led : leds_)
        led.SavedState = led.State;
}

void TLedManager::RestoreStates()
{
    for (int n = 1; n <= kLedCount; ++n)
        Switch(n, leds_[std::size_t(n - 1)].SavedState == 1);
}

int TLedManager::ReadPort(int address, int reg) { return port_.RawRead(address, reg); }

bool TLedManager::WritePort(int address, int reg, int value) { return port_.RawWrite(address, reg, value); }

bool TLedManager::RunCommand(const QStringList& argv)
{
    const TCommandResult result = global_.Runner.Run(argv);
    std::fprintf(stdout, "%s\n", argv.join(u' ').toLocal8Bit().constData());
    std::fflush(stdout);
    return result.started;
}

QString TLedManager::RunCommandOutput(const QStringList& argv)
{
    const TCommandResult result = global_.Runner.Run(argv);
    QString text = result.output;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    output_ = text.split(u'\n');
    // A final line break ends the last line; it does not start another.
    if (!output_.isEmpty() && output_.back().isEmpty())
        output_.removeLast();
    return output_.join(u'\n');
}

}  // namespace norva
