// The program built without the test hooks (a hooks build's norva_hookless,
// or the one NORVA_HOOKLESS_PROGRAM names): the variable that shortens the
// panel's second and the hooks' options change nothing, and two fires in
// automatic zone 1 start the scenario only after the full 30 s delay. The test
// waits those 30 s.

#include "core/can_line.h"
#include "demo_run.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>

#include <chrono>
#include <string>

namespace norva {
namespace {

using namespace std::chrono_literals;

std::string S(const QString& s) { return s.toStdString(); }

constexpr int kEventBoundMs = 20000;
const QString kStarted = QStringLiteral("Зона 1: отсчёт задержки пуска начат, до пуска 30 с");
// Loop 1, address 4 (the МАУП), sub-channel 140, command register "on" (1).
const QByteArray kOutputOn = QByteArrayLiteral("e100080203008C01\r");

QString Line(int command, int address, int channel, const QByteArray& hexData)
{
    return FormatCanLine(u'e', PackCanId(quint8(command), quint8(address), 1, quint8(channel)),
                         QByteArray::fromHex(hexData));
}

QString HooklessProgram() { return QStringLiteral(NORVA_HOOKLESS_PROGRAM); }

class HooklessProgramE2eTest : public test::TDemoRunTest {
protected:
    void SetUp() override
    {
        if (HooklessProgram().isEmpty()) {
            // Only a build with the hooks links the hook-less program beside
            // norva; a build without them has nothing to compare against.
            GTEST_SKIP() << "no hook-less norva (a -DNORVA_TEST_HOOKS=ON build links one; or name it in NORVA_HOOKLESS_PROGRAM)";
        }
        ASSERT_TRUE(QFile::exists(HooklessProgram())) << S(HooklessProgram());
        run_.SetProgram(HooklessProgram());
    }
    void TearDown() override
    {
        if (!IsSkipped()) {
            EXPECT_EQ(run_.Terminate(), 0) << S(run_.Log());
        }
    }
};

TEST(HooklessProgramTest, CarriesNoneOfTheHooks)
{
    if (HooklessProgram().isEmpty()) {
        // Only a build with the hooks links the hook-less program to inspect.
        GTEST_SKIP() << "no hook-less norva (a -DNORVA_TEST_HOOKS=ON build links one; or name it in NORVA_HOOKLESS_PROGRAM)";
    }
    QFile program(HooklessProgram());
    ASSERT_TRUE(program.open(QIODevice::ReadOnly));
    const QByteArray bytes = program.readAll();
    for (const char* hook : {"NORVA_TEST_TICK_MS", "--screen-grab", "--modbus-port"})
        EXPECT_FALSE(bytes.contains(hook)) << hook;
}

TEST_F(HooklessProgramE2eTest, TheTickVariableLeavesTheStartDelayAtThirtySeconds)
{
    ASSERT_NO_FATAL_FAILURE(InstallDemoRoot());
    qputenv("NORVA_TEST_TICK_MS", "20");
    // An invalid port would stop a program with the hooks before it starts.
    StartProgram(kEventBoundMs, {QStringLiteral("--modbus-port=0"), QStringLiteral("--screen-grab=") + root_.Root() + "/s.png"});
    qunsetenv("NORVA_TEST_TICK_MS");
    if (HasFatalFailure())
        return;
    const QString log = run_.Log();
    EXPECT_FALSE(log.contains(QStringLiteral("Тестовый режим"))) << S(log);
    EXPECT_TRUE(log.contains(QStringLiteral("Неизвестный параметр командной строки пропущен: --modbus-port=0"))) << S(log);

    // Timed from the send: the countdown starts only once the panel has the
    // lines, so a test that sees its log late cannot make it look shorter.
    QElapsedTimer sinceStart;
    sinceStart.start();
    SendToPanel(Line(4, 1, 0, "00010201"));
    SendToPanel(Line(4, 2, 0, "00010201"));
    ASSERT_TRUE(run_.WaitForLine(kStarted, kEventBoundMs)) << S(run_.Log());
    ASSERT_TRUE(run_.WaitUntil([&] { return fromPanel_.contains(kOutputOn); }, 30000 + kEventBoundMs))
        << S(run_.Log()) << "\n" << S(QString::fromUtf8(fromPanel_));
    // The countdown's first second starts at the clock's next tick: 29 to 30 s;
    // a busy machine only makes it later. A 20 ms second would end it in 0.6 s.
    EXPECT_GE(sinceStart.elapsed(), 29000 - 200) << S(run_.Log());
    EXPECT_TRUE(run_.Log().contains(QStringLiteral("Зона 1: до пуска 1 с"))) << "the whole delay ran";
}

}  // namespace
}  // namespace norva
