#pragma once

#include "core/aliase.h"
#include "core/clock_setter.h"
#include "core/command_runner.h"
#include "core/log.h"
#include "core/manager_dispatcher.h"
#include "core/paths.h"
#include "core/remote_send_share.h"
#include "core/settings.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>

namespace norva {

class IInfoPopup;
class IMainForm;
class IPasswordManager;
class ISmsMonitor;
class ISystemTest;
class IAdvWidgetFactory;
class TCore;
class TI2cBus;
class TNewStatParser;
class TTRTC;
class Tcumb;
class TfastWithCacheDB;
class TGlobal;

// Builds what start-up creates of the other subsystems. The program's factory
// builds the real objects; the default builds placeholder managers and nothing else.
class IGlobalFactory : public IManagerFactory {
public:
    virtual std::shared_ptr<TI2cBus> CreateI2cBus(TGlobal&) { return nullptr; }
    virtual std::shared_ptr<TTRTC> CreateRtcChip(TGlobal&) { return nullptr; }
    virtual std::shared_ptr<TNewStatParser> CreateStatusParser(TGlobal&) { return nullptr; }
    virtual std::shared_ptr<IAdvWidgetFactory> CreateAdvWidgetFactory(TGlobal&) { return nullptr; }
    // Before anything reads the configuration: what a power cut left of an
    // install is finished or undone; answers the log lines. The program's
    // factory runs the installer's own recovery (src/install); the default
    // finds nothing.
    virtual QStringList RecoverConfig(const QString& /*workingFolder*/) { return {}; }
};

struct TGlobalOptions {
    QString root = QStringLiteral("/");  // prefix of every absolute panel path
    QString appDir;                      // the executable's directory, with a trailing "/"
    ICommandRunner* runner = nullptr;    // null: run commands for real
    TStderrEcho* echo = nullptr;         // copies every log line to stderr; outlives the TGlobal
};

// The process-wide objects of the panel, built by StartUp in a fixed order.
// One instance runs the program; every test builds its own.
class TGlobal {
public:
    explicit TGlobal(TGlobalOptions options);
    ~TGlobal();
    TGlobal(const TGlobal&) = delete;
    TGlobal& operator=(const TGlobal&) = delete;

    // Creates the back end, once. Does not create the windows.
    void StartUp(IGlobalFactory& factory);
    // Stops the managers' threads and timers; called when the main loop ends.
    void Shutdown();

    void Log(const QString& line) { LogSink.Log(line); }
    void ShowInfo(const QString& text);
    void ShowInfoFor(const QString& text, int seconds);
    std::uint8_t DetectUsbSerial() const;

    // Services.
    TPaths Paths;
    TLog LogSink;

private:
    std::unique_ptr<ICommandRunner> ownRunner_;  // before Runner, which may refer to it

public:
    ICommandRunner& Runner;
    TSettings Settings;
    // What remote clients may hold of the co-processor's send queue; any thread.
    TRemoteSendShare RemoteSend;
    // The windows' services, set when the windows exist; null before. The dialogs
    // and hooks the windows use among themselves arrive as TOperatorServices.
    IInfoPopup* InfoPopup = nullptr;
    IMainForm* MainForm = nullptr;
    ISystemTest* SystemTest = nullptr;
    ISmsMonitor* SmsMonitor = nullptr;
    IPasswordManager* PasswordManager = nullptr;
    // Every set of the system clock, on the windows' command worker once it exists.
    TClockSetter ClockSetter;

    // Board facts and paths.
    std::uint8_t BoardType = 0;
    std::uint8_t UsbSerialMode = 0;
    // The co-processor's USB adapter was there at start-up: relays then switch by
    // "PCN" lines and the front-panel inputs arrive as status lines.
    bool UsbAdapterAtStart() const { return UsbSerialMode == 3; }
    QString AppDir;
    QString ConfigDbPath;
    QString Config0Path;
    QString CurrentPPKPID;
    QString VersionString;

    // Objects, in the order start-up creates them.
    std::shared_ptr<TI2cBus> I2cBus;  // the bus chosen by board, with its busy flag
    // The OPC UA server's switch, fixed by the build; tests set either value.
    bool OpcUaDisabled = !NORVA_OPCUA_SERVER;
    std::unique_ptr<TfastWithCacheDB> ConfigDB;
    std::unique_ptr<Tcumb> Cumb;
    std::shared_ptr<TTRTC> RtcChip;
    std::unique_ptr<TAliase> EventContext;
    std::shared_ptr<TNewStatParser> StatusParser;
    std::unique_ptr<TManagerDispatcher> ManagerDispatcher;
    std::unique_ptr<TCore> Core;
    std::unique_ptr<TAliase> BaseCodes;
    std::shared_ptr<IAdvWidgetFactory> AdvWidgetFactory;

private:
    bool started_ = false;
};

}  // namespace norva
