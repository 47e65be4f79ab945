/*
 * Tests how register reads and writes reach either an I2C device or the serial link, and what the
 * caller gets back in each case. The fixture builds a TGlobal over a temporary root; MakeBus puts
 * a bus on a fake backend that logs its accesses, and MakeRegistry adds a dispatcher whose serial
 * slot holds the real link or a placeholder. Two records are then compared, the backend's access
 * log and the lines mirrored to the TCP slot; an empty one shows that its path was not taken.
 */
#include "devices/i2c_bus.h"

#include "core/device_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/placeholder_manager.h"
#include "devices/rs_manager.h"
#include "support/fake_i2c_backend.h"
#include "support/qt_print.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <memory>
#include <thread>

namespace norva {
namespace {

// Slot 19: keeps the lines the serial link mirrors to its TCP clients.
class TMirror : public TManager, public ITcpMirror {
public:
    // The list belongs to the fixture, so a test can read the lines without reaching for the
    // manager inside the dispatcher.
    explicit TMirror(QStringList* lines) : TManager(nullptr, nullptr), lines_(lines) {}
    bool HandleMessage(int, const QString&) override { return false; }
    void SendToAllClients(const QString& text) override { *lines_ << text; }

private:
    QStringList* lines_;
};

// The serial link in slot 14 (real, or a placeholder) and the mirror in 19.
class TLinkFactory : public IManagerFactory {
public:
    TLinkFactory(TGlobal& global, QStringList* lines, bool realLink) : global_(global), lines_(lines), real_(realLink) {}

    // The placeholder fills the serial slot without being a TRsManager, so the slot is occupied
    // and yet offers no link to send through.
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot == TSlot::Tcp)
            return std::make_unique<TMirror>(lines_);
        if (slot == TSlot::Rs && real_)
            return std::make_unique<TRsManager>(global_);
        if (slot == TSlot::Rs)
            return std::make_unique<TPlaceholderManager>(14, nullptr, &global_.LogSink);
        return nullptr;
    }

private:
    TGlobal& global_;
    QStringList* lines_;
    bool real_;
};

class I2cBusTest : public ::testing::Test {
protected:
    // Device paths are resolved below the temporary root, which therefore needs a /dev of its own.
    I2cBusTest() { QDir().mkpath(root.Under("/dev")); }

    // A bus on the fake backend; the board's device exists there.
    TI2cBus& MakeBus(std::uint8_t board)
    {
        // The board type comes first because the bus's device path follows from it.
        global.BoardType = board;
        auto backend = std::make_unique<test::TFakeI2cBackend>();
        // Taken before the move: the bus owns the backend from then on, and the pointer stays
        // valid as long as global.I2cBus keeps this bus.
        fake = backend.get();
        // Board 0 has no device name, so its backend starts without a device.
        if (!TI2cBus::SelectI2cDevice(board).isEmpty())
            fake->AddDevice(root.Under(TI2cBus::SelectI2cDevice(board)));
        global.I2cBus = std::make_shared<TI2cBus>(global, std::move(backend));
        return *global.I2cBus;
    }

    // The board type has to be set before this, as the link's port name follows it: ttyUSB0 on
    // board 0, ttyS2 on board 1. The factory is kept in the fixture because the dispatcher is
    // given a reference to it.
    void MakeRegistry(bool realLink)
    {
        factory = std::make_unique<TLinkFactory>(global, &mirrored, realLink);
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(*factory, &global.LogSink);
    }

    // Members are destroyed in reverse order, so global, with the bus and dispatcher it holds,
    // goes before the list, runner and root they use.
    test::TTempRoot root;
    test::TRecordingRunner runner;
    QStringList mirrored;
    TGlobal global{TGlobalOptions{.root = root.Root(), .appDir = root.AppDir(), .runner = &runner}};
    test::TFakeI2cBackend* fake = nullptr;
    std::unique_ptr<TLinkFactory> factory;
};

TEST_F(I2cBusTest, BoardSelectsTheDeviceUnderTheRoot)
{
    struct TCase {
        std::uint8_t board;
        const char* device;
    };
    // Boards 1 and 3 share a device, and an unassigned number such as 9 gets /dev/null like board
    // 2.
    const TCase cases[] = {{0, ""}, {1, "/dev/i2c-2"}, {3, "/dev/i2c-2"}, {4, "/dev/i2c-4"}, {2, "/dev/null"},
                           {9, "/dev/null"}};
    for (const TCase& c : cases) {
        const QString device = QString::fromLatin1(c.device);
        EXPECT_EQ(TI2cBus::SelectI2cDevice(c.board), device) << "board " << int(c.board);
        global.BoardType = c.board;
        // Board 0's empty name must stay empty and not turn into a path to the root.
        EXPECT_EQ(TI2cBus(global).DevicePath(), device.isEmpty() ? QString() : root.Under(device))
            << "board " << int(c.board);
    }
}

TEST(I2cWriteLineTest, AddressRegisterAndValueAsUpperCaseHexPairs)
{
    // After "is" come two digits each for address, register and value: 0x20, 9 and 0x5A give 20,
    // 09 and 5A. The leading zeros keep the fields at fixed places.
    EXPECT_EQ(I2cWriteLine(0x20, 9, 0x5A), "is20095A\r");
    EXPECT_EQ(I2cWriteLine(0x26, 6, 0xff), "is2606FF\r");
    EXPECT_EQ(I2cWriteLine(0x0a, 0, 0), "is0A0000\r");
}

TEST_F(I2cBusTest, RegistersAreWrittenAndReadOverTheBoardsDevice)
{
    TI2cBus& bus = MakeBus(1);
    EXPECT_TRUE(bus.I2cWriteReg(0x20, 9, 0x5A));
    EXPECT_EQ(bus.I2cReadReg(0x20, 9), 0x5A);
    // Zero is a valid register value and must come back as 0, distinct from the -1 of a failed
    // read.
    fake->SetReg(0x51, 3, 0);
    EXPECT_EQ(bus.I2cReadReg(0x51, 3), 0);
    EXPECT_EQ(fake->AccessTexts(), QStringList({"W 20:09=5A", "R 20:09=5A", "R 51:03=00"}));
    for (const test::TI2cAccess& a : fake->Accesses())
        EXPECT_EQ(a.path, root.Under("/dev/i2c-2"));
    EXPECT_FALSE(bus.I2cBusy());
}

TEST_F(I2cBusTest, FailuresAnswerMinusOneOrFalseAndFreeTheBus)
{
    TI2cBus& bus = MakeBus(4);
    // The register holds 0x40, so -1 can come only from the failure and not from the stored value.
    fake->SetReg(0x22, 9, 0x40);
    fake->FailReads(0x22);
    fake->FailWrites(0x24);
    EXPECT_EQ(bus.I2cReadReg(0x22, 9), -1);
    EXPECT_FALSE(bus.I2cBusy());
    EXPECT_FALSE(bus.I2cWriteReg(0x24, 9, 1));
    EXPECT_FALSE(bus.I2cBusy());
    EXPECT_EQ(fake->AccessTexts(), QStringList({"R 22:09=00 failed", "W 24:09=01 failed"}));

    // Arguments outside the chip's ranges never reach the bus.
    fake->ClearAccesses();
    // 128 is the first address past seven bits and 256 the first number past one byte, so these
    // lie just outside the ranges.
    EXPECT_EQ(bus.I2cReadReg(128, 0), -1);
    EXPECT_EQ(bus.I2cReadReg(0x20, 256), -1);
    EXPECT_EQ(bus.I2cReadReg(-1, 0), -1);
    EXPECT_FALSE(bus.I2cWriteReg(0x20, 9, 256));
    EXPECT_FALSE(bus.I2cWriteReg(0x20, -1, 0));
    EXPECT_TRUE(fake->AccessTexts().isEmpty());
}

TEST_F(I2cBusTest, WithoutTheDeviceNothingIsTransferred)
{
    // Built by hand, since MakeBus would add the board's device to the backend.
    global.BoardType = 4;
    auto backend = std::make_unique<test::TFakeI2cBackend>();
    test::TFakeI2cBackend* noDevice = backend.get();
    TI2cBus bus(global, std::move(backend));
    EXPECT_EQ(bus.I2cReadReg(0x20, 9), -1);
    EXPECT_FALSE(bus.I2cWriteReg(0x20, 9, 1));
    EXPECT_TRUE(noDevice->AccessTexts().isEmpty());
}

// The real i2c-dev backend: "/dev/null" opens, but selecting a slave fails.
TEST_F(I2cBusTest, BoardTwoDevNullOpensButNoTransferSucceeds)
{
    // The link makes the path below the root lead to the machine's own /dev/null.
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/null"), root.Under("/dev/null")));
    global.BoardType = 2;
    TI2cBus bus(global);
    EXPECT_EQ(bus.DevicePath(), root.Under("/dev/null"));
    EXPECT_EQ(bus.I2cReadReg(0x20, 9), -1);
    EXPECT_FALSE(bus.I2cWriteReg(0x20, 9, 0x5A));
    EXPECT_FALSE(bus.I2cBusy());

    global.BoardType = 1;  // "/dev/i2c-2" missing under the root
    TI2cBus missing(global);
    EXPECT_EQ(missing.I2cReadReg(0x20, 9), -1);
    EXPECT_FALSE(missing.I2cWriteReg(0x20, 9, 0x5A));
}

TEST_F(I2cBusTest, UsbSerialLinkCarriesWritesAsIsLinesAndReadsAnswer255)
{
    TI2cBus& bus = MakeBus(0);
    fake->AddDevice(QString());  // the bus would answer if it were asked
    MakeRegistry(true);
    // The port name decides that the serial link carries the accesses, so the test stops here if
    // it differs.
    ASSERT_EQ(global.ManagerDispatcher->Get<TRsManager>(TSlot::Rs)->RsPortName(), "ttyUSB0");
    // Drops anything mirrored while the link started, leaving only the lines of the calls below.
    mirrored.clear();

    // A write answers false although its line goes out, and a read answers 255 without sending
    // one, so four calls leave two lines.
    EXPECT_FALSE(bus.I2cWriteReg(0x20, 9, 0x5A));
    EXPECT_FALSE(bus.I2cWriteReg(0x26, 6, 0xFF));
    EXPECT_EQ(bus.I2cReadReg(0x22, 9), 255);
    EXPECT_EQ(bus.I2cReadReg(0x51, 3), 255);
    // The link appends its own CR to the line's.
    EXPECT_EQ(mirrored, QStringList({"is20095A\r\r", "is2606FF\r\r"}));
    EXPECT_TRUE(fake->AccessTexts().isEmpty());
}

TEST_F(I2cBusTest, SerialLinkOnAnotherPortLeavesTheBusInCharge)
{
    // The link is real here too, but board 1 puts it on ttyS2: values come from the device and
    // nothing is mirrored.
    TI2cBus& bus = MakeBus(1);
    MakeRegistry(true);
    ASSERT_EQ(global.ManagerDispatcher->Get<TRsManager>(TSlot::Rs)->RsPortName(), "ttyS2");
    mirrored.clear();
    EXPECT_TRUE(bus.I2cWriteReg(0x20, 9, 0x5A));
    EXPECT_EQ(bus.I2cReadReg(0x20, 9), 0x5A);
    EXPECT_TRUE(mirrored.isEmpty());
    EXPECT_EQ(fake->AccessTexts(), QStringList({"W 20:09=5A", "R 20:09=5A"}));
}

TEST_F(I2cBusTest, WithoutARealSerialLinkThePcBuildHasNoBus)
{
    TI2cBus& bus = MakeBus(0);
    MakeRegistry(false);
    // With the placeholder in the slot a read answers -1, not the 255 of the serial path.
    EXPECT_EQ(bus.I2cReadReg(0x20, 9), -1);
    EXPECT_FALSE(bus.I2cWriteReg(0x20, 9, 0x5A));
    EXPECT_TRUE(mirrored.isEmpty());
}

// Two threads share the bus as the GUI thread and the input poller do: no two
// accesses may overlap, failed ones included.
TEST_F(I2cBusTest, BusyFlagSerialisesAccessesOfTwoThreads)
{
    TI2cBus& bus = MakeBus(1);
    // These reads fail while the writes succeed, so the bus must be freed on both ways out of an
    // access.
    fake->FailReads(0x22);
    std::atomic<int> inside{0};
    std::atomic<int> mostInside{0};
    // Runs during each backend access and keeps the highest number of threads seen inside at once.
    // A failed exchange reloads most, so the loop ends once the stored maximum is at least now.
    fake->SetDuringAccess([&] {
        const int now = inside.fetch_add(1) + 1;
        int most = mostInside.load();
        while (now > most && !mostInside.compare_exchange_weak(most, now)) {
        }
        // Yielding keeps the access open longer, which gives the other thread a chance to enter if
        // the flag did not hold it back.
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
        inside.fetch_sub(1);
    });
    constexpr int kRounds = 200;
    auto hammer = [&](int address) {
        for (int i = 0; i < kRounds; ++i) {
            bus.I2cWriteReg(address, 9, i & 0xFF);
            bus.I2cReadReg(0x22, 9);
        }
    };
    std::thread a(hammer, 0x20);
    std::thread b(hammer, 0x24);
    // After the joins no access can still use the local counters the hook refers to.
    a.join();
    b.join();
    EXPECT_EQ(mostInside.load(), 1);
    // Two threads, 200 rounds, one write and one read each: 800 accesses, with the failed reads
    // counted too.
    EXPECT_EQ(fake->Accesses().size(), 4 * kRounds);
    EXPECT_FALSE(bus.I2cBusy());
}

}  // namespace
}  // namespace norva
