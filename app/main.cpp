#include "app_factory.h"
#include "app_options.h"
#include "signal_quit.h"

#include "core/global.h"
#include "core/stderr_echo.h"
#include "devices/input_poller.h"
#include "devices/new_can_manager.h"
#include "forms/logger.h"
#include "model/shleyf_manager.h"
#include "model/zone_manager.h"
#include "integration/modbus_server_manager.h"
#include "forms/main_stand_in.h"
#include "forms/msg_manager.h"
#include "forms/screen_grab_hook.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <optional>

#include <unistd.h>

int main(int argc, char* argv[])
{
    norva::IgnoreBrokenPipes();
    bool closedStd[3] = {};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        closedStd[fd] = norva::KeepDescriptorOpen(fd);
    // Declared first, so it outlives everything that logs.
    norva::TStderrEcho stderrEcho(STDERR_FILENO);
    norva::TStderrEcho::RouteQtMessages(&stderrEcho);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("norva"));
    QApplication::setApplicationDisplayName(QStringLiteral("Norva A UI"));

    // A test hook: "--screen-grab=FILE" makes SIGUSR1 write the main screen to FILE.
    QStringList arguments = QApplication::arguments();
    const QString screenGrabPath = norva::TScreenGrabHook::TakeOption(&arguments);
    // A test hook: "--modbus-port=N" moves the Modbus server off 1502.
    QString modbusPortError;
    const std::optional<std::uint16_t> modbusPort = norva::TakeModBusPortOption(&arguments, &modbusPortError);
    if (!modbusPortError.isEmpty()) {
        std::fprintf(stderr, "norva: %s\n", qUtf8Printable(modbusPortError));
        return 2;
    }
    const norva::TAppOptions options = norva::ParseAppOptions(arguments, qEnvironmentVariable("NORVA_ROOT"));
    if (options.help || !options.error.isEmpty()) {
        if (!options.error.isEmpty())
            std::fprintf(stderr, "norva: %s\n", qUtf8Printable(options.error));
        std::fprintf(options.help ? stdout : stderr, "%s", qUtf8Printable(norva::AppUsage()));
        return options.help ? 0 : 2;
    }

    // Before start-up, so a stop asked for while the panel starts ends it
    // cleanly once the main loop runs.
    norva::TSignalQuit signalQuit;

    norva::TGlobalOptions globalOptions;
    globalOptions.root = options.root;
    globalOptions.appDir = options.appDir.isEmpty() ? QApplication::applicationDirPath() : options.appDir;
    globalOptions.echo = &stderrEcho;
    norva::TGlobal global(globalOptions);
    if (closedStd[STDERR_FILENO])
        global.Log(QStringLiteral("stderr закрыт при запуске: копия журнала не пишется"));
    for (const QString& arg : options.ignored)
        global.Log(QStringLiteral("Неизвестный параметр командной строки пропущен: %1").arg(arg));
    norva::TAppFactory factory(global);
    global.StartUp(factory);
    // The main window fills the classes of the loop reports when it is created;
    // until it exists, main does.
    norva::LoadBaseCodes(global);

    // Until the main window exists, the log window is the program's only window.
    norva::TLogger logger(global.ManagerDispatcher.get());
    global.LogSink.AttachView(&logger);
    logger.show();

    // Stands for the main window until it is built: the message and counter tiles.
    norva::TMainStandIn mainScreen(global, global.ManagerDispatcher->Get<norva::TMsgManager>(norva::TSlot::Msg));
    mainScreen.show();
    std::unique_ptr<norva::TScreenGrabHook> screenGrab;
    if (!screenGrabPath.isEmpty())
        screenGrab = std::make_unique<norva::TScreenGrabHook>(&mainScreen, screenGrabPath, &global.LogSink);

    // The main window's one-second clock re-arms the CAN send timer; until that
    // window exists, this timer does it.
    QTimer canWake;
    QObject::connect(&canWake, &QTimer::timeout, [&global] {
        if (auto* can = global.ManagerDispatcher->Get<norva::TNEWCanManager>(norva::TSlot::NewCan))
            can->WakeTxTimer();
    });
    canWake.start(1000);

    // Two seconds after start the loop manager loads and the Modbus server is
    // switched on; the one-second clock applies its writes and refreshes its
    // registers. The main window does both once it exists.
    auto* modbus = global.ManagerDispatcher->Get<norva::TModBusServerManager>(norva::TSlot::ModBus);
    if (modbus && modbusPort)
        modbus->SetListenPort(*modbusPort);
    QTimer::singleShot(2000, [&global, modbus] {
        global.ManagerDispatcher->SendByIndex(norva::SlotIndex(norva::TSlot::Shleyf), 99, QString());
        if (modbus)
            modbus->SetActive(true);
    });
    QObject::connect(&canWake, &QTimer::timeout, [modbus] {
        if (modbus)
            modbus->Process();
    });

    // The main window's one-second clock also runs the zones' start-delay
    // countdowns; until that window exists, this timer does. End-to-end tests
    // may shorten the second (NORVA_TEST_TICK_MS); the count stays the same.
    QTimer countdownTick;
    QObject::connect(&countdownTick, &QTimer::timeout, [&global] {
        if (auto* zones = global.ManagerDispatcher->Get<norva::TZoneManager>(norva::TSlot::Zone))
            zones->TickCountdowns();
    });
    bool testTickSet = false;
    const int testTickMs = qEnvironmentVariableIntValue("NORVA_TEST_TICK_MS", &testTickSet);
    if (testTickSet && testTickMs > 0)
        global.Log(QStringLiteral("Тестовый режим: секунда отсчёта задержки пуска длится %1 мс").arg(testTickMs));
    countdownTick.start(testTickSet && testTickMs > 0 ? testTickMs : 1000);

    // The main window starts the front-panel input thread on boards whose
    // inputs sit on the I2C expanders; until that window exists, main does.
    std::unique_ptr<norva::TInputPoller> inputPoller;
    if (global.BoardType != 0 && !global.UsbAdapterAtStart()) {
        inputPoller = std::make_unique<norva::TInputPoller>(global);
        inputPoller->start();
    }

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&global, &inputPoller] {
        global.Log(QStringLiteral("Завершение работы"));
        if (inputPoller)
            inputPoller->Stop();
        global.Shutdown();
    });
    QTimer::singleShot(0, [&global] { global.Log(QStringLiteral("Главный цикл запущен")); });
    const int rc = QApplication::exec();
    global.LogSink.DetachView();
    return rc;
}
