/*
 * Finds loop controllers by serial number and registers them. Switching auto-configuration on
 * clears the installation, starts a timer and broadcasts a request; AddSerialNumber gathers
 * serials in a set until the tick, which hands each one to RegisterController for a system id and
 * two loops.
 */
#include "model/controller_discovery.h"

#include "core/core.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/frame_codes.h"
#include "model/new_shleyf.h"
#include "model/shleyf_manager.h"

#include <algorithm>

namespace norva {

namespace {

constexpr int kBroadcastSystemId = 255;
constexpr int kSerialRequest = 130;

bool IsSerialText(const QString& serial)
{
    // Twelve digits make the six bytes that RegisterController sends; lower-case letters are
    // refused.
    if (serial.size() != 12)
        return false;
    return std::all_of(serial.begin(), serial.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F');
    });
}

}  // namespace

TControllerDiscovery::TControllerDiscovery(TShleyfManager& owner, TGlobal& global)
    : owner_(owner), global_(global), registrationTimer_(std::chrono::milliseconds(kRegistrationMs))
{
    QObject::connect(&registrationTimer_, &TNotifyTimer::Ticked, [this] { RegistrationTimer(); });
}

void TControllerDiscovery::LogLine(const QString& line) const { global_.Log(line); }

void TControllerDiscovery::Stop() { registrationTimer_.SetEnabled(false); }

void TControllerDiscovery::AddSerialNumber(const QString& serial) { serials_.insert(serial); }

void TControllerDiscovery::SetAutoConfig(bool on)
{
    // Without this test a repeated "on" would clear the installation again.
    if (on == autoConfig_)
        return;
    autoConfig_ = on;
    if (!on)
        return;
    if (owner_.ShleyfCount() != 0)
        owner_.ClearInstallation();
    if (global_.Core)
        global_.Core->SetExtendedMode(true);
    // Emptied before the request goes out, so serials of an earlier round don't mix with the new
    // answers.
    serials_.clear();
    registrationTimer_.SetEnabled(true);
    owner_.SendFrameBytes(TShleyfManager::FramePrefix(), kSerialRequest, kBroadcastSystemId, 0, 0, {3, 0});
}

void TControllerDiscovery::RegistrationTimer()
{
    registrationTimer_.SetEnabled(false);
    // Works on a copy, so a serial added during registration can't disturb the loop. The set is
    // sorted, so ids are given in ascending serial order.
    const std::set<QString> serials = serials_;
    for (const QString& serial : serials)
        RegisterController(serial);
}

bool TControllerDiscovery::IsSerialKnown(const QString& serial) const
{
    for (int i = 0; i < owner_.ShleyfCount(); ++i) {
        if (owner_.GetShleyf(i)->SerialNumber == serial)
            return true;
    }
    return false;
}

int TControllerDiscovery::NextFreeSystemId() const
{
    int highest = 0;
    for (int i = 0; i < owner_.ShleyfCount(); ++i)
        highest = std::max(highest, int(owner_.GetShleyf(i)->SystemId));
    // Gaps are not filled: ids 1 and 3 in use give 4. The highest id given is 254, as 255 is the
    // broadcast address.
    const int next = highest + 1;
    return next < kBroadcastSystemId ? next : -1;
}

void TControllerDiscovery::RegisterController(const QString& serial)
{
    if (!IsSerialText(serial)) {
        LogLine(QStringLiteral("Серийный номер «%1» не 12 шестнадцатеричных цифр: контроллер не зарегистрирован")
                    .arg(serial));
        return;
    }
    if (IsSerialKnown(serial))
        return;
    const int systemId = NextFreeSystemId();
    if (systemId < 0) {
        LogLine(QStringLiteral("Контроллер %1 не зарегистрирован: свободных системных номеров нет").arg(serial));
        return;
    }
    TNewShleyf* second = nullptr;
    // Both loops share the serial and the system id and differ in channel; in an empty
    // installation the first gets number 1.
    for (int channel = 0; channel <= 1; ++channel) {
        const int count = owner_.ShleyfCount();
        TNewShleyf* loop = owner_.CreateShleyf(QStringLiteral("0"), serial, systemId, channel, count + 1, 1);
        loop->DatabaseId = QString::number(owner_.ShleyfCount());
        loop->SetFramePrefix(TShleyfManager::FramePrefix());
        owner_.BindTile(loop, owner_.CreateShleyfTile(systemId, channel, loop->LoopNumber));
        if (global_.SystemTest)
            global_.SystemTest->AddLoopPage(loop);
        owner_.DebugLog(QStringLiteral("serNo: %1 shnum:%2 Sysid:%3")
                     .arg(serial)
                     .arg(channel)
                     .arg(QStringLiteral("%1").arg(systemId, 2, 16, QLatin1Char('0')).toUpper()));
        // Sent once per controller, to the broadcast id. The data is 1, the six serial bytes and
        // the system id: "0A1B2C3D4E5F" with id 3 gives 1, 10, 27, 44, 61, 78, 95, 3.
        if (channel == 0) {
            QList<int> data{1};
            for (int i = 0; i < 6; ++i)
                data << serial.mid(2 * i, 2).toInt(nullptr, 16);
            data << systemId;
            owner_.SendFrameBytes(loop->FramePrefix(), kFrameWrite, kBroadcastSystemId, 0, 0, data);
        } else {
            second = loop;
        }
    }
    // The pass for channel 1 has set the pointer by now. Without a stored setting for its loop
    // number this loop is disabled.
    second->SetEnabled(global_.Settings.IniReadBool(QStringLiteral("ШС:%1").arg(second->LoopNumber),
                                                    QStringLiteral("enabled"), false));
}

}  // namespace norva
