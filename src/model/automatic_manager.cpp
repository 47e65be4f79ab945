#include "model/automatic_manager.h"

#include "core/core.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/text_grid.h"
#include "devices/archive_manager.h"
#include "model/a_device.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "model/zone_event_cnt.h"

#include <QCoreApplication>

#include <algorithm>

namespace norva {

namespace {

enum : int { kStopEverywhere = 0, kSimpleStart = 1, kUnifiedStart = 2, kSimpleStop = 3, kUnifiedStop = 4 };

bool IsBlank(const QString& text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.isSpace() || c.category() == QChar::Other_Control; });
}

bool Holds(const std::vector<TSubChannel*>& list, const TSubChannel* output)
{
    return std::find(list.begin(), list.end(), output) != list.end();
}

}  // namespace

TAutomaticManager::TAutomaticManager(TGlobal& global)
    : TManager(global.EventContext.get(), &global.LogSink), global_(global), env_(global)
{
}

TAutomaticManager::~TAutomaticManager()
{
    scenarios_.Clear();
    devices_.Clear();
}

TFifiLog TAutomaticManager::DebugSink()
{
    if (!Debug())
        return {};
    return [this](const QString& line) { DebugLog(line); };
}

bool TAutomaticManager::EngineeringMode() const
{
    const TCore* core = global_.Core.get();
    return core && core->EngineeringMode();
}

bool TAutomaticManager::WalkMode() const { return EngineeringMode() || env_.AutoConfig(); }

bool TAutomaticManager::HandleMessage(int code, const QString& text)
{
    ParseParams(text);
    if (EngineeringMode()) {
        if (code == kUnifiedStart)
            code = kSimpleStart;
        else if (code == kUnifiedStop)
            code = kSimpleStop;
    }
    if (code < kStopEverywhere || code > kUnifiedStop)
        return false;
    const QString zone = Param(u"zonenum");
    // A stop everywhere needs no zone: it must work whatever the context holds.
    if (code != kStopEverywhere && IsBlank(zone)) {
        Log(QStringLiteral("Automatic_manager: код %1 без номера зоны не выполнен").arg(code));
        return false;
    }
    switch (code) {
    case kStopEverywhere:
        StopEverywhere();
        break;
    case kSimpleStart:
        SimpleStart(zone);
        break;
    case kUnifiedStart:
        UnifiedStart(zone);
        break;
    case kSimpleStop:
        SimpleStop(zone);
        break;
    case kUnifiedStop:
        UnifiedStop(zone);
        break;
    default:
        break;
    }
    return false;
}

void TAutomaticManager::StopEverywhere()
{
    DebugLog(QStringLiteral("останов пуска везде"));
    std::vector<TSubChannel*> off;
    devices_.SendToAll(QStringLiteral("off"), DebugSink(), &off);
    StopRecorded(QString(), &off);
}

void TAutomaticManager::SimpleStart(const QString& zone)
{
    DebugLog(QStringLiteral("пуск по простому алгоритму"));
    if (WalkMode())
        Walk(true, zone);
    else
        RunScenario(zone, true);
}

void TAutomaticManager::UnifiedStart(const QString& zone)
{
    DebugLog(QStringLiteral("пуск по сложному алгоритму (единый)"));
    Log(QStringLiteral("Пуск Зона: ") + zone);
    RunScenario(zone, true);
}

void TAutomaticManager::SimpleStop(const QString& zone)
{
    DebugLog(QStringLiteral("остановка пуска в конкретной зоне Простой он же Технолгический"));
    if (WalkMode())
        Walk(false, zone);
    else
        RunScenario(zone, false);
}

void TAutomaticManager::UnifiedStop(const QString& zone)
{
    DebugLog(QStringLiteral("останов по сложному алгоритму (единый)"));
    RunScenario(zone, false);
}

void TAutomaticManager::RunScenario(const QString& zone, bool start)
{
    std::vector<TSubChannel*> sent;
    const QString command = start ? QStringLiteral("on") : QStringLiteral("off");
    if (!scenarios_.RunByName(zone, command, DebugSink(), &sent))
        Log(QStringLiteral("Automatic_manager: нет сценария для зоны ") + zone);
    if (start) {
        for (TSubChannel* output : sent)
            Record(output, zone, false);
    } else {
        StopRecorded(zone, &sent);
    }
}

void TAutomaticManager::Record(TSubChannel* output, const QString& zone, bool byWalk)
{
    const bool known = std::any_of(started_.begin(), started_.end(), [&](const TStarted& s) {
        return s.output == output && s.zone == zone && s.byWalk == byWalk;
    });
    if (!known)
        started_ << TStarted{output, zone, byWalk};
}

void TAutomaticManager::StopRecorded(const QString& zone, std::vector<TSubChannel*>* off)
{
    const QList<TStarted> started = started_;
    for (const TStarted& s : started) {
        TSubChannel* output = s.output;
        if (!output || Holds(*off, output))
            continue;
        if (!zone.isEmpty() && !s.byWalk && s.zone != zone)
            continue;
        output->SendCommand(QStringLiteral("off"));
        off->push_back(output);
    }
    // What a blocked device dropped stays recorded for the next stop.
    started_.removeIf([off](const TStarted& s) {
        return !s.output || (Holds(*off, s.output) && !s.output->Device()->Blocked);
    });
}

int TAutomaticManager::StartedCount() const
{
    return static_cast<int>(std::count_if(started_.begin(), started_.end(), [](const TStarted& s) { return !s.output.isNull(); }));
}

void TAutomaticManager::Walk(bool start, const QString& zone)
{
    auto* loops = env_.Service<IShleyfList>(TSlot::Shleyf);
    if (!loops)
        return;
    const QString command = start ? QStringLiteral("on") : QStringLiteral("off");
    const QString before = start ? QStringLiteral("Пуск шлейф:") : QStringLiteral("Остонов Автоматики шлейф:");
    const QString after = start ? QStringLiteral(" Вкл.") : QStringLiteral(" Откл.");
    std::vector<TSubChannel*> off;
    ++walking_;
    // The message loop runs after every command, and whatever it runs may
    // free loops, devices or sub-channels: each is held so as to read null then.
    const int loopCount = loops->ShleyfCount();
    for (int i = 0; i < loopCount; ++i) {
        const QPointer<TNewShleyf> loop = loops->GetShleyf(i);
        if (!loop || !loop->Enabled)
            continue;
        const int deviceCount = loop->DeviceCount();
        for (int d = 0; d < deviceCount && loop; ++d) {
            const QPointer<TADevice> device = loop->GetDevice(d);
            if (!device || !device->HasExecutableSub)
                continue;
            QList<QPointer<TSubChannel>> outputs;
            for (TSubChannel* sub : device->SubChannels())
                outputs << sub;
            int sent = 0;
            for (const QPointer<TSubChannel>& output : std::as_const(outputs)) {
                if (!device)
                    break;
                if (!output || !output->Executable)
                    continue;
                output->SendCommand(command);
                ++sent;
                if (start)
                    Record(output, zone, true);
                else
                    off.push_back(output);
                const QString name = device->Name + QStringLiteral("->") + output->Name;
                if (auto* archive = env_.Service<TArchiveManager>(TSlot::Archive))
                    archive->StoreEvent(before + QString::number(device->LoopNumber) + QStringLiteral(" Адр.: ") +
                                            QString::number(device->Address) + u' ' + name + after,
                                        eventContext());
                DebugLog(QStringLiteral("%1.%2 ").arg(device->LoopNumber).arg(device->Address) + name + u' ' + command);
                QCoreApplication::processEvents();
            }
            DebugLog(QStringLiteral("Всего отправленно: %1 комманд").arg(sent));
        }
    }
    --walking_;
    if (!start) {
        // Pointers of `off` may be dangling by now; the record keeps only live ones.
        std::vector<TSubChannel*> live;
        for (const TStarted& s : std::as_const(started_)) {
            if (s.output && Holds(off, s.output))
                live.push_back(s.output);
        }
        StopRecorded(QString(), &live);
    }
}

void TAutomaticManager::ClearFifi()
{
    scenarios_.Clear();
    devices_.Clear();
}

void TAutomaticManager::LoadFifiDevices()
{
    // The scenarios refer to the entries: they go with them and are rebuilt.
    ClearFifi();
    auto* loops = env_.Service<IShleyfList>(TSlot::Shleyf);
    if (EngineeringMode()) {
        if (loops)
            LoadFromTree(*loops);
        return;
    }
    LoadFromDatabase(loops);
    DebugLog(QStringLiteral("найдено %1 fifi устройств").arg(devices_.Count()));
}

void TAutomaticManager::LoadFromTree(IShleyfList& loops)
{
    const int loopCount = loops.ShleyfCount();
    for (int i = 0; i < loopCount; ++i) {
        TNewShleyf* loop = loops.GetShleyf(i);
        if (!loop || !loop->Enabled)
            continue;
        for (int d = 0; d < loop->DeviceCount(); ++d) {
            TADevice* device = loop->GetDevice(d);
            if (!device || !device->HasExecutableSub)
                continue;
            for (TSubChannel* sub : device->SubChannels()) {
                if (sub && sub->Executable)
                    devices_.Add(std::make_unique<tfifidevice>(loop, device, sub));
            }
        }
    }
}

void TAutomaticManager::LoadFromDatabase(IShleyfList* loops)
{
    TfastWithCacheDB* db = env_.Db();
    if (!db || !db->HasFile())
        return;
    TTextGrid rows;
    db->SelectToGrid(QStringLiteral("SELECT dev_id, shnum, adress, sub_channel_type FROM fifi_devices_dig "
                                    "WHERE ppkp_id = ?"),
                     &rows, {global_.CurrentPPKPID});
    for (int r = 0; r < rows.RowCount(); ++r) {
        const auto shnum = DecimalNumber(rows.Cell(1, r));
        const auto address = DecimalNumber(rows.Cell(2, r));
        const auto subType = DecimalNumber(rows.Cell(3, r));
        const QString row = rows.Row(r).mid(0, 4).join(QStringLiteral(", "));
        if (!shnum || !address || !subType) {
            Log(QStringLiteral("Automatic_manager: строка fifi_devices_dig (%1) пропущена: не числа").arg(row));
            continue;
        }
        TNewShleyf* loop = loops ? loops->FindShleyfByNumber(*shnum + 1) : nullptr;
        TADevice* device = loop ? loop->FindDevice(*address) : nullptr;
        TSubChannel* sub = device ? device->FindSubChannel(*subType) : nullptr;
        if (!sub) {
            Log(QStringLiteral("Automatic_manager: строка fifi_devices_dig (%1) пропущена: нет такого шлейфа, "
                               "устройства или подканала")
                    .arg(row));
            continue;
        }
        auto entry = std::make_unique<tfifidevice>(loop, device, sub);
        entry->Id = DecimalNumber(rows.Cell(0, r)).value_or(0);
        devices_.Add(std::move(entry));
    }
}

void TAutomaticManager::LoadScenarios()
{
    scenarios_.Clear();
    TfastWithCacheDB* db = env_.Db();
    if (!db || !db->HasFile() || !db->TableExists(QStringLiteral("fifi_scn")))
        return;
    QStringList zones;
    db->SelectColumn(QStringLiteral("SELECT DISTINCT zone_num FROM fifi_scn;"), &zones);
    DebugLog(QStringLiteral("найдено %1 сценариев для зон").arg(zones.size()));
    for (const QString& zone : std::as_const(zones)) {
        TFifiScn* scenario = scenarios_.FindByName(zone);
        if (!scenario) {
            scenario = scenarios_.Add(zone);
            DebugLog(QStringLiteral("создан сценарий для зоны ") + zone);
        }
        QStringList ids;
        db->SelectColumn(QStringLiteral("SELECT ffd_id FROM fifi_scn WHERE zone_num = ?"), &ids, {zone});
        DebugLog(QStringLiteral("для зоны %1 в сценарии %2 команд").arg(zone).arg(ids.size()));
        int added = 0;
        for (const QString& id : std::as_const(ids)) {
            if (scenario->AddById(devices_, id))
                ++added;
            else
                Log(QStringLiteral("Automatic_manager: сценарий зоны %1: устройства ffd_id «%2» нет, пропущено")
                        .arg(zone, id));
        }
        DebugLog(QStringLiteral("всего добавленно %1 комманд").arg(added));
    }
}

}  // namespace norva
