#include "app_factory.h"
#include "app_options.h"
#include "signal_quit.h"

#include "core/global.h"
#include "core/stderr_echo.h"
#include "forms/windows.h"
#include "tiles/tile_font.h"
#if NORVA_TEST_HOOKS
#include "forms/main_form.h"
#include "forms/screen_grab_hook.h"
#include "forms/update_po.h"
#include "model/shleyf_manager.h"
#include "modbus/modbus_server_manager.h"
#include "modbus_port_option.h"
#endif

#include <QApplication>
#include <QTimer>

#include <chrono>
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

    QStringList arguments = QApplication::arguments();
#if NORVA_TEST_HOOKS
    // Test hooks, built only with NORVA_TEST_HOOKS: the shipped program has no
    // switch that changes its timing or where it listens.
    // "--screen-grab=FILE" makes SIGUSR1 write the main screen to FILE.
    const QString screenGrabPath = norva::TScreenGrabHook::TakeOption(&arguments);
    // "--install-config=FILE" installs a configuration archive through the
    // configuration screen's own path once the installation's load has run
    // (on a panel without a configuration it loads nothing).
    const QString installOption = QStringLiteral("--install-config=");
    QString installConfig;
    for (qsizetype i = arguments.size() - 1; i > 0; --i) {
        if (arguments[i].startsWith(installOption)) {
            installConfig = arguments.takeAt(i).mid(installOption.size());
        }
    }
    // "--modbus-port=N" moves the Modbus server off 1502.
    QString modbusPortError;
    const std::optional<std::uint16_t> modbusPort = norva::TakeModBusPortOption(&arguments, &modbusPortError);
    if (!modbusPortError.isEmpty()) {
        std::fprintf(stderr, "norva: %s\n", qUtf8Printable(modbusPortError));
        return 2;
    }
#endif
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
    // Before the first window: every caption is sized in this family.
    if (!norva::UsePanelFont())
        global.Log(QStringLiteral("Шрифт %1 не установлен: экран в шрифте по умолчанию, длинные надписи могут не поместиться")
                       .arg(QString::fromLatin1(norva::kPanelFontFamily)));
    norva::TAppFactory factory(global);
    global.StartUp(factory);

    norva::TWindowsOptions windowOptions;
#if NORVA_TEST_HOOKS
    auto* modbus = global.ManagerDispatcher->Get<norva::TModBusServerManager>(norva::TSlot::ModBus);
    if (modbus && modbusPort)
        modbus->SetListenPort(*modbusPort);

    // NORVA_TEST_TICK_MS shortens the panel's second: the main window's clock,
    // with the debounce and the countdowns it drives.
    bool testTickSet = false;
    const int testTickMs = qEnvironmentVariableIntValue("NORVA_TEST_TICK_MS", &testTickSet);
    if (testTickSet && testTickMs > 0) {
        global.Log(QStringLiteral("Тестовый режим: секунда часов главного окна длится %1 мс").arg(testTickMs));
        windowOptions.clockTick = std::chrono::milliseconds(testTickMs);
    }
#endif
    std::unique_ptr<norva::TWindows> windows = norva::BuildWindows(global, windowOptions);
#if NORVA_TEST_HOOKS
    std::unique_ptr<norva::TScreenGrabHook> screenGrab;
    if (!screenGrabPath.isEmpty())
        screenGrab = std::make_unique<norva::TScreenGrabHook>(windows->Screen.get(), screenGrabPath, &global.LogSink);
#endif
    windows->ShowScreen();
#if NORVA_TEST_HOOKS
    QTimer installHook;
    if (!installConfig.isEmpty()) {
        QObject::connect(&installHook, &QTimer::timeout, [&] {
            auto* loops = global.ManagerDispatcher->Get<norva::TShleyfManager>(norva::TSlot::Shleyf);
            if (!loops || !windows->mainForm->LoadStarted() || loops->Building())
                return;
            installHook.stop();
            global.Log(QStringLiteral("Тестовый режим: установка архива конфигурации %1").arg(installConfig));
            static_cast<norva::TupdatePO*>(windows->updatePO)->InstallArchive(installConfig);
        });
        installHook.start(50);
    }
#endif

    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&global, &windows] {
        global.Log(QStringLiteral("Завершение работы"));
        // The input poller and the command worker end before the back end goes.
        windows->Shutdown();
        global.Shutdown();
    });
    QTimer::singleShot(0, [&global] { global.Log(QStringLiteral("Главный цикл запущен")); });
    const int rc = QApplication::exec();
#if NORVA_TEST_HOOKS
    screenGrab.reset();
#endif
    windows.reset();
    return rc;
}
