/*
 * Sends queued SMS through a modem from a thread of its own. run copies the queue's front, SendSms
 * leads it through the mode command, the length command and the PDU, and the outcome decides
 * whether the SMS is retried or removed. Lines go out through OnGuiThread and SendNow on the GUI
 * thread, while answers come back as flags that NoteReply sets and AwaitReply waits for. The flags
 * do not say which command they answer, so they are cleared before each of the three sends.
 */
#include "devices/send_thread.h"

#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"
#include "devices/sms_text.h"
#include "devices/rs_manager.h"

#include <exception>
#include <optional>

#include <QScopeGuard>

namespace norva {
namespace {

constexpr qsizetype kStackSize = 4 * 1024 * 1024;
constexpr QChar kCtrlZ(26);

QString WithoutLineEnd(QString text)
{
    while (text.endsWith(u'\r') || text.endsWith(u'\n'))
        text.chop(1);
    return text;
}

}  // namespace

TSendThread::TSendThread(TGlobal& global, TManagerDispatcher* registry, TGsmTimings timings)
    : global_(global), registry_(registry), timings_(timings)
{
    setStackSize(kStackSize);
}

TSendThread::~TSendThread() { Stop(); }

// The hand-over is stopped first because that ends the thread's waits; joining before it could
// block for good on a send that needs this very GUI thread.
void TSendThread::Stop()
{
    handOver_.Stop();
    wait();
    handOver_.AfterJoin();
}

bool TSendThread::QueueSms(const QString& number, const QString& text)
{
    {
        std::lock_guard lock(queueMutex_);
        // The 200th SMS is taken and the 201st refused. An accepted one ends the refusal episode,
        // so the next overflow is logged anew.
        if (queue_.size() < kMaxQueuedSms) {
            queue_.push_back(tsms{number, text});
            smsRefusals_.End();
            return true;
        }
        // One line for a whole storm, not one for each refused SMS.
        if (!smsRefusals_.Opens())
            return false;
    }
    Log(QStringLiteral("Очередь СМС заполнена (%1 СМС): СМС на номер %2 и следующие не приняты")
            .arg(kMaxQueuedSms)
            .arg(number));
    return false;
}

QList<tsms> TSendThread::QueuedSms() const
{
    std::lock_guard lock(queueMutex_);
    return QList<tsms>(queue_.begin(), queue_.end());
}

void TSendThread::SetSmsCentreNumber(const QString& number)
{
    std::lock_guard lock(centreMutex_);
    centreNumber_ = number;
}

QString TSendThread::SmsCentreNumber() const
{
    std::lock_guard lock(centreMutex_);
    return centreNumber_;
}

QString TSendThread::SmsCentreField() const
{
    std::lock_guard lock(centreMutex_);
    return centreField_;
}

void TSendThread::NoteReply(bool ok, bool prompt, bool error)
{
    if (ok)
        okFlag_.store(true);
    if (prompt)
        promptFlag_.store(true);
    if (error)
        errorFlag_.store(true);
    // Wakes the waiter after the flags are set, so AwaitReply finds them when it looks.
    if (ok || prompt || error)
        handOver_.Notify();
}

void TSendThread::run()
{
    const auto ended = qScopeGuard([this] { handOver_.WorkerEnded(); });
    while (!Stopping()) {
        if (!Pause(timings_.queuePoll))
            return;
        std::optional<tsms> head;
        {
            // Copies the front and lets go of the lock, since the dialogue can take seconds and
            // QueueSms must not wait for it. The SMS stays queued meanwhile; new ones go to the
            // back, so the later pop_front removes this same one.
            std::lock_guard lock(queueMutex_);
            if (!queue_.empty())
                head = queue_.front();
        }
        if (!head)
            continue;
        const TSmsOutcome outcome = SendSms(*head);
        if (outcome == TSmsOutcome::Stopped)
            return;
        if (outcome == TSmsOutcome::LinkDown) {
            // The modem never saw this try: it waits for the link and does not count.
            if (!Pause(timings_.retrySpacing))
                return;
            continue;
        }
        if (linkDown_) {
            linkDown_ = false;
            Log(QStringLiteral("СМС: последовательный канал снова принимает строки"));
        }
        // With kMaxRetries at 3, failures at counts 0, 1 and 2 are retried; at 3 the test 4 <= 3
        // fails, so the SMS is dropped after four tries.
        if (outcome == TSmsOutcome::Failed && attempts_.load() + 1 <= kMaxRetries) {
            attempts_.fetch_add(1);
            if (!Pause(timings_.retrySpacing))
                return;
            continue;
        }
        if (outcome == TSmsOutcome::Failed)
            Log(QStringLiteral("СМС на номер %1 не отправлено после %2 попыток и удалено из очереди")
                    .arg(head->number)
                    .arg(attempts_.load() + 1));
        // The count belongs to the queue's head, so it starts again whenever the head is removed,
        // be it sent, refused or failed for the last time.
        attempts_.store(0);
        std::lock_guard lock(queueMutex_);
        queue_.pop_front();
    }
}

TSendThread::TSmsOutcome TSendThread::SendSms(const tsms& sms)
{
    // size() counts UTF-16 units, so an emoji usually takes two or more. The outcome is Refused
    // and not Failed, as another try could not help.
    if (sms.text.size() > kMaxUcs2Units) {
        Log(QStringLiteral("СМС на номер %1 не отправлено: текст длиннее %2 символов (%3)")
                .arg(sms.number)
                .arg(kMaxUcs2Units)
                .arg(sms.text.size()));
        return TSmsOutcome::Refused;
    }
    // Both parts are built before the first command, so an SMS that cannot be encoded never starts
    // a dialogue with the modem.
    const TSmsPduResult centre = EncodePduPhone(SmsCentreNumber());
    const TSmsPduResult tpdu = BuildSmsPdu(u'+' + sms.number, sms.text);
    for (const TSmsPduResult* part : {&centre, &tpdu}) {
        if (!part->ok()) {
            Log(QStringLiteral("СМС на номер %1 не отправлено: %2").arg(sms.number, part->error));
            return TSmsOutcome::Refused;
        }
    }
    {
        std::lock_guard lock(centreMutex_);
        centreField_ = centre.pdu;
    }

    // Cleared before the send and not after it: an answer may arrive before the send returns and
    // would be wiped.
    ClearFlags();
    if (!SendCmd(QStringLiteral("AT+CMGF=0")))
        return LinkDown(sms, QStringLiteral("строка AT+CMGF=0 не передана"));
    // The mode command's answer is not needed to go on, but an ERROR stops here.
    if (AwaitReply(timings_.modeReply, true, false) == TReply::Error)
        return Failed(sms, QStringLiteral("модем ответил ERROR на AT+CMGF=0"));
    if (Stopping())
        return TSmsOutcome::Stopped;

    ClearFlags();
    // The length covers the TPDU alone, as AT+CMGS requires, although the centre field is sent in
    // front of it.
    const QString lengthCommand = QStringLiteral("AT+CMGS=") + QString::number(TpduOctets(tpdu.pdu));
    if (!SendCmd(lengthCommand))
        return LinkDown(sms, QStringLiteral("строка %1 не передана").arg(lengthCommand));
    // OK is not accepted here: a late one for the mode command can still arrive and must not pass
    // for the prompt.
    switch (AwaitReply(timings_.promptWait, false, true)) {
    case TReply::Prompt:
        break;
    case TReply::Error:
        return Failed(sms, QStringLiteral("модем ответил ERROR на %1").arg(lengthCommand));
    default:
        if (Stopping())
            return TSmsOutcome::Stopped;
        return Failed(sms, QStringLiteral("модем не ответил приглашением \">\""));
    }

    ClearFlags();
    if (!SendRaw(centre.pdu + tpdu.pdu + kCtrlZ))
        return LinkDown(sms, QStringLiteral("PDU не передан"));
    if (AwaitReply(timings_.pduReply, true, false) == TReply::Error)
        return Failed(sms, QStringLiteral("модем ответил ERROR на PDU"));
    return TSmsOutcome::Sent;
}

TSendThread::TSmsOutcome TSendThread::Failed(const tsms& sms, const QString& why)
{
    // A hand-over cut short by the stop is no failure of the modem.
    if (Stopping())
        return TSmsOutcome::Stopped;
    Log(QStringLiteral("СМС на номер %1: попытка не удалась: %2").arg(sms.number, why));
    return TSmsOutcome::Failed;
}

// Logs the first try of an outage and stays silent on the repeats. A send cut short by the stop
// also comes back false, hence the check for stopping first.
TSendThread::TSmsOutcome TSendThread::LinkDown(const tsms& sms, const QString& why)
{
    if (Stopping())
        return TSmsOutcome::Stopped;
    if (!linkDown_)
        Log(QStringLiteral("СМС на номер %1 ждёт последовательного канала (%2), повтор через %3 с")
                .arg(sms.number, why)
                .arg(std::chrono::duration_cast<std::chrono::seconds>(timings_.retrySpacing).count()));
    linkDown_ = true;
    return TSmsOutcome::LinkDown;
}

void TSendThread::ClearFlags()
{
    okFlag_.store(false);
    promptFlag_.store(false);
    errorFlag_.store(false);
}

// The flags are read again after the wait, since it may also end by the limit or the stop, which
// gives None. ERROR is tested first, so it wins over an OK that came with it.
TSendThread::TReply TSendThread::AwaitReply(std::chrono::milliseconds limit, bool wantOk, bool wantPrompt)
{
    const auto answered = [&] {
        return errorFlag_.load() || (wantPrompt && promptFlag_.load()) || (wantOk && okFlag_.load());
    };
    handOver_.WaitUntil(limit, answered);
    if (errorFlag_.load())
        return TReply::Error;
    if (wantPrompt && promptFlag_.load())
        return TReply::Prompt;
    if (wantOk && okFlag_.load())
        return TReply::Ok;
    return TReply::None;
}

bool TSendThread::Pause(std::chrono::milliseconds period) { return handOver_.Sleep(period); }

// The CR added here is for the traffic text alone; the link gets the bare command and appends its
// own.
bool TSendThread::SendCmd(const QString& command)
{
    return OnGuiThread([this, command] { return SendNow(TRsCode::SendLine, command, command + u'\r'); });
}

bool TSendThread::SendRaw(const QString& text)
{
    return OnGuiThread([this, text] { return SendNow(TRsCode::RawWrite, text, text); });
}

bool TSendThread::OnGuiThread(const std::function<bool()>& send)
{
    // Stays false when the stop ends the hand-over before the send has run, so the caller sees a
    // line that did not leave.
    bool sent = false;
    handOver_.Run([&] { sent = send(); });
    return sent;
}

bool TSendThread::SendNow(TRsCode code, const QString& text, const QString& traffic)
{
    bool sent = false;
    TManager* link = Link();
    if (!link) {
        Log(QStringLiteral("GSM: нет последовательного канала, строка для модема не передана: ") + text);
    } else if (LinkTakesLines(link)) {
        try {
            sent = link->HandleMessage(Code(code), u'g' + text);
        } catch (const std::exception& e) {
            Log(QStringLiteral("GSM: ошибка последовательного канала: ") + QString::fromLocal8Bit(e.what()));
        }
    }
    if (link && !sent) {
        if (linkRefusals_.Opens())
            Log(QStringLiteral("GSM: последовательный канал не передал строку для модема: ") + text);
    } else if (const int refused = linkRefusals_.End().count) {
        Log(QStringLiteral("GSM: последовательный канал снова передаёт строки, не передано строк: %1").arg(refused));
    }
    trafficText_ += traffic;
    MirrorTraffic();
    return sent;
}

// A link that is not a TRsManager has no stall state to ask for and counts as taking lines.
bool TSendThread::LinkTakesLines(TManager* link) const
{
    // A line given to a stuck port would reach the modem at some later time,
    // out of step with the dialogue.
    const auto* rs = dynamic_cast<const TRsManager*>(link);
    return !rs || !rs->PortStalled();
}

void TSendThread::MirrorTraffic()
{
    if (mirror_.load() && global_.SmsMonitor)
        global_.SmsMonitor->AppendMonitorLine(WithoutLineEnd(trafficText_));
    // Cleared with the mirror off as well, otherwise the text would grow with each send.
    trafficText_.clear();
}

// The registry given to the constructor comes first, the global one is the fallback. It is looked
// up at each call, so a global registry set later is found.
TManager* TSendThread::Link() const
{
    TManagerDispatcher* registry = registry_ ? registry_ : global_.ManagerDispatcher.get();
    return registry ? registry->GetManager(TSlot::Rs) : nullptr;
}

void TSendThread::Log(const QString& line) const { global_.Log(line); }

}  // namespace norva
