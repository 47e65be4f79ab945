#pragma once

#include "core/device_services.h"
#include "core/manager.h"
#include "core/manager_code.h"
#include "devices/send_thread.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

namespace norva {

class TGlobal;
class TManagerDispatcher;
struct tPassWord;

// The GSM manager's codes.
enum class TGsmCode {
    ModemReply = 1,
    SmsToUser = 2,  // the user "uid"
    SmsToLevel2 = 3,  // every user of access level 2
    SmsToLevel3 = 4,
    SmsToAll = 5,
    ModemCommand = 6,  // an AT command to the modem at once
};

// SMS notifications and modem commands, slot 16 ("Gsm_manager"). The modem sits
// behind the serial link; its replies arrive as "g" lines through ParseReply.
// SMS to users are queued for the sender thread, which talks PDU mode with the
// modem. Sending is off at every start until the SMS window switches it on.
class TGsmManager : public TManager, public IGsmReplies {
public:
    // The SMS centre number, digits without "+". Empty (the default) leaves the
    // centre stored on the SIM card in use.
    static constexpr const char* kSettingsSection = "SMS_notifications";
    static constexpr const char* kCentreKey = "SmsCentreNumber";

    using TClock = std::function<QDateTime()>;

    // `registry`: the registry being built, through which the constructor's
    // first modem line reaches the serial link; null: global.ManagerDispatcher.
    explicit TGsmManager(TGlobal& global, TManagerDispatcher* registry = nullptr, TGsmTimings timings = {});
    ~TGsmManager() override;

    // True when it acted: a reply parsed, a command sent, at least one SMS queued.
    bool HandleMessage(int code, const QString& text) override;
    void Shutdown() override;

    // One reply line of the modem (GUI thread).
    void ParseReply(const QString& text) override;

    // Queue the SMS `text` (when sending is on and the text is not blank).
    bool QueueToUser(const QString& uid, const QString& text);
    bool QueueToLevel(std::int32_t level, const QString& text);
    bool QueueToAll(const QString& text);

    // The SMS window's switches: sending, and the traffic mirror in its monitor.
    void SetSmsEnabled(bool on) { smsEnabled_.store(on); }
    bool SmsEnabled() const { return smsEnabled_.load(); }
    void ShowTraffic(bool on) { sender_->SetMirror(on); }

    void SetSmsCentreNumber(const QString& number) { sender_->SetSmsCentreNumber(number); }
    QString SmsCentreNumber() const { return sender_->SmsCentreNumber(); }

    // Time stamps of the balance file; the wall clock by default.
    void SetClock(TClock clock) { clock_ = std::move(clock); }
    QString BalanceFilePath() const;

    TSendThread* Sender() const { return sender_.get(); }

private:
    bool QueueToUsers(const QList<tPassWord>& users, const QString& text);
    void ShowBalance(const QString& amount);
    void Monitor(const QString& line);

    TGlobal& global_;
    std::unique_ptr<TSendThread> sender_;
    std::atomic<bool> smsEnabled_{false};
    TClock clock_;
};

}  // namespace norva
