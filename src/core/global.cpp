/*
 * Builds the panel's process-wide objects in a fixed order and stops them again. The constructor
 * sets up only paths, log, command runner and settings; StartUp then detects the hardware, settles
 * the configuration folder, opens the database and creates the objects that need it, with the
 * managers before the event core. Objects of other subsystems come from the factory, whose Create
 * calls here receive this object half built and can count only on what earlier steps have set.
 */
#include "core/global.h"

#include "core/board.h"
#include "core/core.h"
#include "core/cumb.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/version_info.h"

#include <QDir>
#include <QFileInfo>

namespace norva {
namespace {

// Null when the caller supplies a runner, since the constructor dereferences the owned one only in
// the other case. The lambda holds a reference to the log; LogSink is declared before ownRunner_,
// so it is constructed first and destroyed after it.
std::unique_ptr<ICommandRunner> MakeRunner(const TGlobalOptions& options, TLog& log)
{
    if (options.runner)
        return nullptr;
    return std::make_unique<TProcessRunner>([&log](const QString& line) { log.Log(line); });
}

QString WithTrailingSlash(QString dir)
{
    if (!dir.endsWith(u'/'))
        dir += u'/';
    return dir;
}

}  // namespace

TGlobal::TGlobal(TGlobalOptions options)
    : Paths(options.root),
      ownRunner_(MakeRunner(options, LogSink)),
      Runner(options.runner ? *options.runner : *ownRunner_),
      Settings(Paths, &LogSink),
      AppDir(WithTrailingSlash(options.appDir))
{
    LogSink.SetEcho(options.echo);
}

TGlobal::~TGlobal()
{
    // Members are destroyed in reverse order of declaration, so without the reset below Core would
    // be gone before the managers are freed.
    Shutdown();
    // Managers may still reach the event context while they are freed.
    ManagerDispatcher.reset();
}

void TGlobal::StartUp(IGlobalFactory& factory)
{
    if (started_)
        return;
    started_ = true;

    // EarlyLog exists from the first moment: it is the log's own list.
    Log(QStringLiteral("Старт: корень %1, каталог программы %2").arg(Paths.Root(), AppDir));

    BoardType = DetectBoard(Runner);
    Log(QStringLiteral("Старт: тип платы %1").arg(BoardType));

    I2cBus = factory.CreateI2cBus(*this);

    UsbSerialMode = DetectUsbSerial();
    Log(QStringLiteral("Старт: USB-адаптер %1").arg(UsbSerialMode ? QStringLiteral("есть") : QStringLiteral("нет")));

    // An install a power cut interrupted is finished or undone before anything reads the configuration.
    for (const QString& line : factory.RecoverConfig(AppDir + QStringLiteral("workingConf")))
        Log(line);
    ConfigDbPath = AppDir + QStringLiteral("workingConf/data.vantor");
    if (QFileInfo::exists(ConfigDbPath)) {
        ConfigDB = std::make_unique<TfastWithCacheDB>(ConfigDbPath, &LogSink);
        Log(QStringLiteral("Старт: база конфигурации %1").arg(ConfigDbPath));
    } else {
        // Made in this branch too, because Tcumb below is given *ConfigDB unconditionally.
        ConfigDB = std::make_unique<TfastWithCacheDB>(QString(), &LogSink);
        Log(QStringLiteral("Старт: нет базы конфигурации %1, панель работает с пустой установкой").arg(ConfigDbPath));
    }
    Config0Path = AppDir + QStringLiteral("workingConf/data0");

    Cumb = std::make_unique<Tcumb>(*ConfigDB, &LogSink);
    RtcChip = factory.CreateRtcChip(*this);
    EventContext = std::make_unique<TAliase>();
    StatusParser = factory.CreateStatusParser(*this);

    CurrentPPKPID = Settings.IniReadString(QStringLiteral("CurrentPPKPID"), QStringLiteral("id"), QStringLiteral("1"));
    Log(QStringLiteral("Старт: номер панели %1").arg(CurrentPPKPID));

    ManagerDispatcher = std::make_unique<TManagerDispatcher>(&LogSink);
    ManagerDispatcher->CreateManagers(factory);
    Log(QStringLiteral("Старт: менеджеры созданы"));

    Core = std::make_unique<TCore>(*this);
    BaseCodes = std::make_unique<TAliase>();
    AdvWidgetFactory = factory.CreateAdvWidgetFactory(*this);

    VersionString = GetAppVersionInfo().Text();
    Log(QStringLiteral("Старт: версия %1, ядро событий создано").arg(VersionString));
}

void TGlobal::Shutdown()
{
    // Null until StartUp reaches the dispatcher. The destructor calls Shutdown as well, so
    // ShutdownAll can run twice.
    if (ManagerDispatcher)
        ManagerDispatcher->ShutdownAll();
}

void TGlobal::ShowInfo(const QString& text)
{
    if (!InfoPopup) {
        Log(QStringLiteral("Инфо: %1").arg(text));
        return;
    }
    InfoPopup->SetText(text);
    InfoPopup->ShowPopup();
}

void TGlobal::ShowInfoFor(const QString& text, int seconds)
{
    if (!InfoPopup) {
        Log(QStringLiteral("Инфо (%1 с): %2").arg(seconds).arg(text));
        return;
    }
    InfoPopup->SetText(text);
    // Set before showing, since the popup hides itself after its duration.
    InfoPopup->SetDuration(seconds);
    InfoPopup->ShowPopup();
}

// The qualification reaches the free function; a plain name would find this member, which takes no
// argument.
std::uint8_t TGlobal::DetectUsbSerial() const { return norva::DetectUsbSerial(Paths); }

}  // namespace norva
