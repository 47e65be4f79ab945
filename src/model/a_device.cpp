/*
 * Builds a device and its sub-channels from the database, then turns changes of its state into
 * commands, cleared registers and refreshed displays. Commands leave through SendCommand, which
 * finds the code by name and hands it to Send. State changes end in SyncUpperLevel, which compares
 * the derived colour with the one last shown before it passes anything to the tile, the floor plan
 * and the upper level over UDP. The calls that also clear the zone's counters are layered on
 * plainer ones: ResetAndNotify on Reset, ResetStateAndZone on ResetState, Disable and Enable on
 * SetDisabled.
 */
#include "model/a_device.h"

#include "core/core.h"
#include "core/device_services.h"
#include "core/fast_with_cache_db.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/text_grid.h"
#include "core/color_helper.h"
#include "model/device_status_words.h"
#include "core/frame_codes.h"
#include "model/model_env.h"
#include "model/new_shleyf.h"
#include "model/sub_channel.h"
#include "model/upper_level_text.h"

#include <cmath>

namespace norva {

namespace {

constexpr int kSubTypeColumn = 2;  // base_au_subs: the sub-channel type is the third column
const QString kTopLevel = QStringLiteral("TopLevel");

// `loop` must not be null: its folder and number are read here, before the base object exists. It
// also becomes the parent that Loop() later casts back.
TObjectSetup DeviceSetup(TNewShleyf* loop, const TADevice::TIdentity& id)
{
    TObjectSetup setup;
    setup.kind = &kDeviceKind;
    setup.databaseId = id.databaseId;
    setup.confKeys = {id.databaseId};
    setup.parent = loop;
    setup.isDevice = true;
    setup.systemId = id.systemId;
    setup.address = id.address;
    setup.group = id.group;
    setup.zone = id.zone;
    setup.parentNode = loop->DeviceFolder();
    setup.browsePrefix = QString::number(id.address) + u' ';
    setup.label = QStringLiteral("Шлейф %1 адр. %2").arg(loop->LoopNumber).arg(id.address);
    return setup;
}

// "true", "false" or a number (non-zero is true).
bool ParseVisible(const QString& text, bool* visible)
{
    // On false `visible` is left as it was, so the caller's default stands. Of the numbers, "0"
    // hides and "2" shows.
    const QString t = text.trimmed();
    if (t.compare(u"true", Qt::CaseInsensitive) == 0 || t.compare(u"false", Qt::CaseInsensitive) == 0) {
        *visible = t.compare(u"true", Qt::CaseInsensitive) == 0;
        return true;
    }
    int number = 0;
    if (!TfastWithCacheDB::ParseInt(t, &number))
        return false;
    *visible = number != 0;
    return true;
}

}  // namespace

// A device of unknown type is still built, with a placeholder type name and no sub-channels.
// LoopNumber is not taken from `loop` here and stays 0 until it is assigned.
TADevice::TADevice(TModelEnv& env, TNewShleyf* loop, const TIdentity& identity)
    : TminimalBaseObject(env, DeviceSetup(loop, identity), identity.type)
{
    Channel = identity.channel;
    Address = identity.address;
    Group = identity.group;
    Zone = identity.zone;
    if (!TypeKnown()) {
        TypeName = QStringLiteral("неизвестный тип АУ(%1)").arg(int(Type()));
        return;
    }
    TypeName = Name;
    ReadSubChannels();
}

// Defined here because the header only forward-declares TSubChannel, and destroying the
// unique_ptrs in subs_ needs the complete type.
TADevice::~TADevice() = default;

// Rows are taken in rowid order, and subs_ keeps it. StatusText and Color scan subs_ from the
// front, so among sub-channels in alarm the earliest row is the one shown.
void TADevice::ReadSubChannels()
{
    TfastWithCacheDB* db = Env().Db();
    TTextGrid rows;
    db->SelectToGrid(QStringLiteral("SELECT * FROM base_au_subs WHERE au_type=? ORDER BY rowid"), &rows, {int(Type())});
    // Without the loop tree the list is empty, and no sub-channel of this device is marked
    // executable. The types are compared as text, hence QString::number below.
    const QStringList executable = [&] {
        const auto* tree = Env().Service<IShleyfTree>(TSlot::Shleyf);
        return tree ? tree->ExecutableSubTypes() : QStringList();
    }();
    for (int row = 0; row < rows.RowCount(); ++row) {
        const QString text = rows.Cell(kSubTypeColumn, row);
        int subType = 0;
        if (!TfastWithCacheDB::ParseInt(text.trimmed(), &subType) || subType < 0 || subType > 255) {
            Env().Log(QStringLiteral("%1: подканал «%2» в base_au_subs не число 0..255, строка пропущена")
                          .arg(Describe(), text));
            continue;
        }
        // A second row of the same sub-channel is skipped; the load logs it once.
        if (FindSubChannel(subType))
            continue;
        TSubChannel* sub = AddSubChannel(subType);
        if (executable.contains(QString::number(subType))) {
            sub->Executable = true;
            HasExecutableSub = true;
        }
        sub->DatabaseId = text;
        const QString visible =
            db->SelectString(QStringLiteral("SELECT visiable FROM base_sub_types_v WHERE sub_type=?"), {subType});
        if (!ParseVisible(visible, &sub->Visible))
            Env().Log(QStringLiteral("%1: видимость «%2» подканала %3 в base_sub_types_v не распознана, подканал "
                                     "скрыт")
                          .arg(Describe(), visible)
                          .arg(subType));
        if ((Type() == 5 || Type() == 105) && subType == 3)
            sub->Name = QStringLiteral("Тестовый");
    }
}

// The cast holds because DeviceSetup gives the base a TNewShleyf as parent.
TNewShleyf* TADevice::Loop() const { return static_cast<TNewShleyf*>(Parent()); }

QString TADevice::FramePrefix() const { return Loop()->FramePrefix(); }

// The block is checked in SendCommand and not here, so whatever calls Send directly is not held
// back by Blocked.
bool TADevice::Send(int command, const QList<int>& data)
{
    return SendFrame(FramePrefix(), command, Address, SystemId, Channel, data);
}

void TADevice::SendCommand(const QString& name)
{
    if (Blocked)
        return;
    // A name with no command code sends nothing and reports nothing.
    if (const auto code = CommandCode(name))
        Send(kFrameCommand, {*code});
}

// The first match wins: disabled, blocked, the device's own state, a sub-channel in alarm, a
// sub-channel in fault. A fault is only remembered while the scan goes on: with the first
// sub-channel in fault and the second in alarm, the second one's text is returned.
QString TADevice::StatusText() const
{
    if (Disabled)
        return QStringLiteral("Отключен");
    if (Blocked)
        return QStringLiteral("Блокирован");
    const QString own = StateText();
    if (own != kNormText)
        return own;
    const TSubChannel* inFault = nullptr;
    for (const auto& sub : subs_) {
        if (sub->HasActiveAlarm())
            return sub->StatusText();
        if (!inFault && sub->HasActiveError())
            inFault = sub.get();
    }
    return inFault ? inFault->StatusText() : kNormText;
}

// Ranks differently from StatusText: being offline comes before all else, and the device's own
// state colour is used only when no sub-channel has an active alarm or error. A register's own
// colour replaces the default one.
TColor TADevice::Color() const
{
    if (!Online)
        return kOfflineColor;
    if (Disabled || Blocked)
        return kErrorColor;
    for (const auto& sub : subs_) {
        if (const TRegister* alarm = sub->FirstActiveAlarm())
            return alarm->HasColor ? alarm->Color : kAlarmColor;
    }
    for (const auto& sub : subs_) {
        if (const TRegister* error = sub->FirstActiveError())
            return error->HasColor ? error->Color : kErrorColor;
    }
    return StateColor();
}

std::uint16_t TADevice::StatusWord() const { return DeviceStatusWord(*this); }
std::uint16_t TADevice::TypeStatusWord() const { return DeviceTypeStatusWord(*this); }
std::uint16_t TADevice::ControlModuleStatusWord() const { return DeviceControlModuleStatusWord(*this); }

// The flag is set before the registers are cleared, so the sync inside ResetState already sees the
// offline colour. Going offline clears local state only; no reset command goes to the device.
void TADevice::SetOnline(bool online)
{
    if (online == Online)
        return;
    Online = online;
    if (!online) {
        if (TRegister* reg = DataRegisters().FindByName(QStringLiteral("online")); reg && reg->Active())
            reg->SetActive(false);
        ResetState();
    }
    SyncUpperLevel();
}

// The flag changes even when the device is blocked and SendCommand drops the command. The archive
// event and the zone's counters are left to Disable and Enable.
void TADevice::SetDisabled(bool disabled)
{
    if (disabled == Disabled)
        return;
    Disabled = disabled;
    SendCommand(disabled ? QStringLiteral("block") : QStringLiteral("unblock"));
    SyncUpperLevel();
}

void TADevice::Disable()
{
    // A command that changes nothing raises nothing: a client repeating it
    // would fill the archive with rows that say nothing new.
    if (Disabled)
        return;
    SetDisabled(true);
    SendCommand(QStringLiteral("block"));
    if (TCore* core = Env().Global().Core.get())
        core->AddEvent(QStringLiteral("26"));
    ClearZoneCounters();
}

void TADevice::Enable()
{
    if (!Disabled)
        return;
    SetDisabled(false);
    SendCommand(QStringLiteral("unblock"));
    ClearZoneCounters();
    // Type 6 messages go only when no device is left disabled. With two devices disabled, enabling
    // the first keeps them and enabling the second removes them. This device's flag has to be
    // cleared before the tree is asked, or it would count itself.
    const auto* tree = Env().Service<IShleyfTree>(TSlot::Shleyf);
    if (tree && tree->AnyDeviceDisabled())
        return;
    if (auto* messages = Env().Service<IMsgManager>(TSlot::Msg))
        messages->RemoveByType(6);
}

void TADevice::ResetRegistersAndSubs()
{
    for (const auto& sub : subs_)
        sub->ResetRegisters();
    TypeMismatch = false;
}

// Unlike ResetState, also commands the hardware. On a blocked device the command is dropped, yet
// the local registers are cleared all the same.
void TADevice::Reset()
{
    ResetRegistersAndSubs();
    SendCommand(QStringLiteral("reset"));
    ResetRegisters();
    SyncUpperLevel();
}

void TADevice::ResetState()
{
    ResetRegistersAndSubs();
    ResetRegisters();
    SyncUpperLevel();
}

void TADevice::ResetAndNotify()
{
    Reset();
    ClearZoneCounters();
    if (auto* messages = Env().Service<IMsgManager>(TSlot::Msg))
        messages->RemoveByDevice(QString::number(LoopNumber), QString::number(Address));
}

void TADevice::ResetStateAndZone()
{
    ResetState();
    ClearZoneCounters();
}

void TADevice::ClearZoneCounters()
{
    auto* zones = Env().Service<IZoneCounters>(TSlot::Zone);
    if (!zones)
        return;
    // Both questions are asked before the clearing, since afterwards the zone could no longer tell
    // whether it had counts or a running countdown.
    const QString zone = QString::number(Zone);
    const bool counting = zones->ZoneCountdownActive(zone);
    // A client resetting a quiet zone's devices again and again clears
    // nothing: no line for each of them.
    const bool counted = zones->ZoneHasCounts(zone);
    if (!zones->ClearZoneCounters(zone) || !counted)
        return;
    Env().Log(counting ? QStringLiteral("Зона %1: счётчики событий сброшены, отсчёт задержки пуска остановлен (%2)")
                             .arg(Zone)
                             .arg(Describe())
                       : QStringLiteral("Зона %1: счётчики событий сброшены (%2)").arg(Zone).arg(Describe()));
}

// Without a system-test tile nothing is sent at all, neither to the floor nor over UDP. tileColor_
// is empty at first, so the first call with a tile gets through; later ones do so only when the
// colour has changed.
void TADevice::SyncUpperLevel()
{
    ISysTestAuWidget* tile = sysTestTile_.Get();
    if (!tile)
        return;
    const TColor color = Color();
    if (tileColor_ == color)
        return;
    tileColor_ = color;
    const TColor font = ContrastColor(color);
    tile->SetColors(color, font, font);
    if (IFloor* floor = floor_.Get())
        floor->DrawDevice(this);
    auto* udp = Env().Service<IUdpSender>(TSlot::Udp);
    if (!udp)
        return;
    const QString loop = QString::number(LoopNumber);
    const QString adr = QString::number(Address);
    udp->SendTo(kTopLevel, UpperLevelText({{QStringLiteral("request_a"), QStringLiteral("syncAu")},
                                           {QStringLiteral("shNum"), loop},
                                           {QStringLiteral("adr"), adr},
                                           {QStringLiteral("value"), ColorToText(color)}},
                                          true));
    udp->SendTo(kTopLevel, UpperLevelText({{QStringLiteral("request_a"), QStringLiteral("syncAuStatus")},
                                           {QStringLiteral("shNum"), loop},
                                           {QStringLiteral("adr"), adr},
                                           {QStringLiteral("value"), StatusText()}},
                                          true));
}

// A null floor, or the floor the device is already on, changes nothing: pixel positions are worked
// out only on a move to another floor.
void TADevice::PlaceOnFloor(IFloor* floor)
{
    if (!floor || floor == floor_.Get())
        return;
    floor_.Set(floor);
    const float k = floor->CoeffMTP();
    // Round half to even, as the plan's own rounding does.
    PixelX = static_cast<int>(std::nearbyint(X * k));
    PixelY = static_cast<int>(std::nearbyint(Y * k));
    // Half the side of the icon's box: an icon size of 27 with a coefficient of 2 gives 25 / 2.5 =
    // 10, so the box reaches 10 pixels to each side of the centre.
    const float h = (static_cast<float>(floor->IconSize()) - k) / 2.5f;
    const int half = static_cast<int>(std::nearbyint(h));
    IconLeft = PixelX - half;
    IconRight = PixelX + half;
    IconTop = PixelY - half;
    IconBottom = PixelY + half;
    // Comes last, so the floor receives a device whose position and box are already filled in.
    floor->AddDevice(this);
}

// Does not look for duplicates; ReadSubChannels checks with FindSubChannel first. The returned
// pointer survives later additions, because subs_ holds pointers and growing it does not move the
// objects.
TSubChannel* TADevice::AddSubChannel(int subType)
{
    auto sub = std::make_unique<TSubChannel>(Env(), subType, this);
    sub->SystemId = SystemId;
    sub->Address = Address;
    sub->Channel = Channel;
    subs_.push_back(std::move(sub));
    return subs_.back().get();
}

TSubChannel* TADevice::FindSubChannel(int subType) const
{
    for (const auto& sub : subs_) {
        if (sub->Type() == subType)
            return sub.get();
    }
    return nullptr;
}

IRegisterValue* TADevice::PeerData(int code) { return FindData(code); }

// A code the device has no command for is ignored; HasPeerCommand tells beforehand.
void TADevice::ExecutePeerCommand(int code)
{
    if (TRegister* reg = FindCommand(code))
        reg->Execute();
}

IPeerObject* TADevice::PeerSubChannel(int subType) { return FindSubChannel(subType); }

// The match is exact and case-sensitive, and the first of several equal names is returned.
TSubChannel* TADevice::FindSubChannelByName(const QString& name) const
{
    for (const auto& sub : subs_) {
        if (sub->Name == name)
            return sub.get();
    }
    return nullptr;
}

// The vector is a copy, but the pointers in it are still owned by the device and must not be
// deleted or kept beyond its life.
std::vector<TSubChannel*> TADevice::SubChannels() const
{
    std::vector<TSubChannel*> out;
    out.reserve(subs_.size());
    for (const auto& sub : subs_)
        out.push_back(sub.get());
    return out;
}

}  // namespace norva
