// The event message window opened on a message naming 20 registers of one
// device (four register tokens on each of lines 1 to 5): time from the tap to
// the filled window's first paint, and the longest stall of the GUI thread
// that a 10 ms probe timer sees meanwhile. The reference is the same message
// with those lines as plain text. Plain output, one line per figure.

#include "core/aliase.h"
#include "core/command_runner.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "forms/camera.h"
#include "forms/show_msg.h"
#include "model/a_device.h"
#include "model/model_env.h"
#include "model/new_shleyf.h"
#include "tiles/msg_widget.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace norva {
namespace {

// Run() prepares a temporary installation whose database gains a device type with 20 registers,
// then opens one TshowMSG window again and again through two tiles that differ only in their text.
// Measure() drives each showing: click, wait for Filled, grab the window, close it, wait for
// Closed. The window is shared by all the runs, so a showing has to be closed before the next
// click. The figures of the plain tile are the reference for those of the register tile.
constexpr int kRuns = 30;
// DisplayText() does not use this constant: its 5 lines of 4 tokens have to give the same total,
// or the message would name registers that Run() never inserts.
constexpr int kRegisters = 20;

// Reports every command as started without launching a process, so nothing outside the program
// adds to the timings.
class TQuietRunner : public ICommandRunner {
public:
    TCommandResult Run(const QStringList&, int) override
    {
        TCommandResult r;
        r.started = true;
        return r;
    }
};

class TNoCamera : public ICamera {
public:
    bool Play(const QString&, QWidget*, QString*) override { return false; }
    void Stop() override {}
    bool Playing() const override { return false; }
};

// Answers only for loop number 1 and finds or changes nothing else. The loop pointer is not owned:
// Run() sets it, and the loop has to outlive the model's use.
class TBenchModel : public IShowMsgModel {
public:
    TNewShleyf* FindShleyfByNumber(int number) const override { return number == 1 ? loop : nullptr; }
    Tzone* FindZone(const QString&) const override { return nullptr; }
    void ResetZone(const QString&) override {}
    bool ClearZoneCounters(const QString&) override { return false; }
    IMsgManager* Messages() const override { return nullptr; }
    bool RemoveByZoneAndType(const QString&, int) override { return false; }
    void SendToSound(TSoundCode, const QString&) override {}
    void AddEvent(const QString&) override {}
    TNewShleyf* loop = nullptr;
};

// openMs gets one entry per run, while worstStallMs is a single maximum over all the runs of one
// Measure() call.
struct TFigures {
    std::vector<double> openMs;
    double worstStallMs = 0;
};

QString DisplayText(bool registers)
{
    QString text;
    for (int line = 1; line <= 7; ++line) {
        QString body;
        if (line <= 5) {
            for (int i = 0; i < 4; ++i) {
                const int n = (line - 1) * 4 + i + 1;
                body += registers ? QStringLiteral("^r%1^").arg(n) : QStringLiteral("r%1 ").arg(n);
            }
        } else if (line == 7) {
            body = QStringLiteral("@Сброс[СбросАУ:СбросЗона]@@ЗонаДоп[ИнфоЗона]@");
        }
        // The body is substituted last, so nothing inside it is taken for a place marker.
        text += QStringLiteral("$Строка%1=%2;").arg(line).arg(body);
    }
    return text;
}

TFigures Measure(TshowMSG& window, tMsgWidget* tile)
{
    TFigures figures;
    QElapsedTimer probeClock;
    qint64 lastProbe = 0;
    double worst = 0;
    QTimer probe;
    probe.setInterval(10);
    // Records the gap between two ticks, not the lateness of one. An idle thread therefore shows
    // about 10 ms, and a block of 80 ms shows at least 80.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        const qint64 now = probeClock.nsecsElapsed();
        worst = std::max(worst, double(now - lastProbe) / 1e6);
        lastProbe = now;
    });
    for (int run = 0; run < kRuns; ++run) {
        // A short spell in the event loop lets work left over from the previous showing finish
        // before the clocks start.
        QEventLoop settle;
        QTimer::singleShot(30, &settle, &QEventLoop::quit);
        settle.exec();
        probeClock.start();
        // Must be reset together with probeClock: a value kept from the previous run would make
        // the first gap too small or even negative.
        lastProbe = 0;
        probe.start();
        QElapsedTimer clock;
        clock.start();
        QEventLoop filled;
        // Connected before the click, so that a fill that ends early cannot be missed.
        auto connection = QObject::connect(&window, &TshowMSG::Filled, &filled, &QEventLoop::quit);
        SelectedMsgWidget = tile;
        tile->Click();
        // If the window is already filled after the click, Filled will not come again, and waiting
        // for it would block for good.
        if (window.Filling())
            filled.exec();
        QObject::disconnect(connection);
        window.grab();  // the filled window's first paint
        figures.openMs.push_back(double(clock.nsecsElapsed()) / 1e6);
        probe.stop();
        // The grab runs without returning to the event loop, so no tick can report it. The stretch
        // since the last tick is added by hand: a tick at 12 ms and an end at 60 ms count as a 48
        // ms stall.
        worst = std::max(worst, double(probeClock.nsecsElapsed() - lastProbe) / 1e6);
        QEventLoop closed;
        QObject::connect(&window, &TshowMSG::Closed, &closed, &QEventLoop::quit);
        window.line7PnlRightClick();
        closed.exec();
    }
    figures.worstStallMs = worst;
    return figures;
}

// Works on its own copy, so the caller's order is kept. For 30 runs it takes index 15, the upper
// of the two middle values; the list must not be empty.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Locals are destroyed in reverse order, so the window goes before the screen, services, loop and
// global it was given, and the temporary directory goes last.
int Run()
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + QStringLiteral("/app/workingConf"));
    QFile::copy(QStringLiteral(NORVA_DEMO_DB), dir.path() + QStringLiteral("/app/workingConf/data.vantor"));
    // QFile::copy carries over the source's permissions, so a read-only demo database would give a
    // copy that refuses the inserts below.
    QFile(dir.path() + QStringLiteral("/app/workingConf/data.vantor")).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    TQuietRunner runner;
    TGlobalOptions options;
    options.root = dir.path();
    options.appDir = dir.path() + QStringLiteral("/app/");
    options.runner = &runner;
    TGlobal global(options);
    global.ConfigDB = std::make_unique<TfastWithCacheDB>(options.appDir + QStringLiteral("workingConf/data.vantor"),
                                                         &global.LogSink);
    global.ConfigDB->ExecSQL(QStringLiteral("INSERT INTO base_au_types VALUES (250, 'Прибор на 20 регистров')"));
    // Every %2 takes the same n: n = 1 gives key 9501, name r1 and title "Регистр 1". The names r1
    // to r20 are the ones DisplayText() puts between carets.
    for (int n = 1; n <= kRegisters; ++n) {
        global.ConfigDB->ExecSQL(QStringLiteral("INSERT INTO base_au_registers VALUES (%1, 250, 'r%2', 'Регистр %2', %2, 1, "
                                                "'Measure=V', 1, '')")
                                     .arg(9500 + n)
                                     .arg(n));
    }
    global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(&global.LogSink);
    global.EventContext = std::make_unique<TAliase>();
    TModelEnv env(global);
    // Loop number 1 is the only one TBenchModel resolves.
    TNewShleyf::TIdentity id;
    id.databaseId = QStringLiteral("1");
    id.systemId = 1;
    id.loopNumber = 1;
    id.type = 1;
    TNewShleyf loop(env, id);
    // The 250 is the device type inserted above, whose 20 registers the message names.
    loop.AddDevice(QStringLiteral("1"), 1, 4, 0, 250, 1);

    TBenchModel model;
    model.loop = &loop;
    TNoCamera camera;
    TShowMsgServices services;
    services.model = &model;
    services.camera = &camera;
    QWidget screen;
    screen.resize(TshowMSG::kWidth, TshowMSG::kHeight);
    screen.show();
    TshowMSG window(global, services, &screen);

    TAliase params;
    params.SetValue(QStringLiteral("eventSender"), QStringLiteral("2"));
    params.SetValue(QStringLiteral("plumecontroller"), QStringLiteral("1"));
    params.SetValue(QStringLiteral("time"), QStringLiteral("10:00:00"));
    TMsgTileServices tileServices;
    tileServices.windows = window.TileWindows();
    // Both tiles share everything but the display text, so a difference in the figures comes from
    // the register tokens.
    const auto makeTile = [&](bool registers) {
        auto* tile = new tMsgWidget(DisplayText(registers), QStringLiteral("Пожар"), QStringLiteral("ИП"), nullptr,
                                    0x0000FF, 0xFFFFFF, &screen, 0, 0, 200, 12, params, 1, tileServices);
        tile->SubId = QStringLiteral("4");
        tile->ZoneText = QStringLiteral("1");
        return tile;
    };
    tMsgWidget* withRegisters = makeTile(true);
    tMsgWidget* plain = makeTile(false);

    // The first showing loads fonts and the backing store: not counted.
    Measure(window, plain);
    const TFigures reference = Measure(window, plain);
    const TFigures measured = Measure(window, withRegisters);
    std::printf("message window, %d runs each\n", kRuns);
    std::printf("reference (plain lines): open to first paint median %.1f ms, longest stall %.1f ms\n",
                Median(reference.openMs), reference.worstStallMs);
    std::printf("%d register tiles:        open to first paint median %.1f ms, longest stall %.1f ms\n", kRegisters,
                Median(measured.openMs), measured.worstStallMs);
    std::printf("ratio %.2f (target within 2), stall target under 100 ms\n",
                Median(measured.openMs) / Median(reference.openMs));
    // The targets are only printed: missing one does not change the exit code.
    return 0;
}

}  // namespace
}  // namespace norva

int main(int argc, char** argv)
{
    // Has to come before QApplication, which picks its platform when constructed. A platform
    // already set in the environment is kept.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    return norva::Run();
}
