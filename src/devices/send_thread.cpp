#include "devices/send_thread.h"

#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"
#include "core/sms_text.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QMutexLocker>

#include <exception>
#include <optional>

namespace norva {
namespace {

constexpr int kCodeSendLine = 1;
constexpr int kCodeRawWrite = 5;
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

void TSendThread::Stop()
{
    stop_.store(true);
    {
        QMutexLocker lock(&wakeMutex_);
        wakeCond_.wakeAll();
    }
    {
        QMutexLocker lock(&handOverMutex_);
        handOverDoneCond_.wakeAll();
    }
    wait();
}

bool TSendThread::QueueSms(const QString& number, const QString& text)
{
    {
        QMutexLocker lock(&queueMutex_);
        if (queue_.size() < kMaxQueuedSms) {
            queue_.push_back(tsms{number, text});
            refusing_ = false;
            return true;
        }
        // One line for a whole storm, not one for each refused SMS.
        if (refusing_)
            return false;
        refusing_ = true;
    }
    Log(QStringLiteral("Очередь СМС заполнена (%1 СМС): СМС на номер %2 и следующие не приняты")
            .arg(kMaxQueuedSms)
            .arg(number));
    return false;
}

QList<tsms> TSendThread::QueuedSms() const
{
    QMutexLocker lock(&queueMutex_);
    return QList<tsms>(queue_.begin(), queue_.end());
}

void TSendThread::SetSmsCentreNumber(const QString& number)
{
    QMutexLocker lock(&centreMutex_);
    centreNumber_ = number;
}

QString TSendThread::SmsCentreNumber() const
{
    QMutexLocker lock(&centreMutex_);
    return centreNumber_;
}

QString TSendThread::SmsCentreField() const
{
    QMutexLocker lock(&centreMutex_);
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
    if (ok || prompt || error) {
        QMutexLocker lock(&wakeMutex_);
        wakeCond_.wakeAll();
    }
}

void TSendThread::run()
{
    while (!Stopping()) {
        if (!Pause(timings_.queuePoll))
            return;
        std::optional<tsms> head;
        {
            QMutexLocker lock(&queueMutex_);
            if (!queue_.empty())
                head = queue_.front();
        }
        if (!head)
            continue;
        const TSmsOutcome outcome = SendSms(*head);
        if (outcome == TSmsOutcome::Stopped)
            return;
        if (outcome == TSmsOutcome::Failed && ++attempts_ <= kMaxRetries)
            continue;
        if (outcome == TSmsOutcome::Failed)
            Log(QStringLiteral("СМС на номер %1 не отправлено после %2 попыток и удалено из очереди")
                    .arg(head->number)
                    .arg(attempts_));
        attempts_ = 0;
        QMutexLocker lock(&queueMutex_);
        queue_.pop_front();
    }
}

TSendThread::TSmsOutcome TSendThread::SendSms(const tsms& sms)
{
    if (sms.text.size() > kMaxUcs2Units) {
        Log(QStringLiteral("СМС на номер %1 не отправлено: текст длиннее %2 символов (%3)")
                .arg(sms.number)
                .arg(kMaxUcs2Units)
                .arg(sms.text.size()));
        return TSmsOutcome::Refused;
    }
    const TSmsPduResult centre = EncodePduPhone(SmsCentreNumber());
    const TSmsPduResult tpdu = BuildSmsPdu(u'+' + sms.number, sms.text);
    for (const TSmsPduResult* part : {&centre, &tpdu}) {
        if (!part->ok()) {
            Log(QStringLiteral("СМС на номер %1 не отправлено: %2").arg(sms.number, part->error));
            return TSmsOutcome::Refused;
        }
    }
    {
        QMutexLocker lock(&centreMutex_);
        centreField_ = centre.pdu;
    }

    ClearFlags();
    if (!SendCmd(QStringLiteral("AT+CMGF=0")))
        return Failed(sms, QStringLiteral("строка AT+CMGF=0 не передана"));
    // The mode command's answer is not needed to go on, but an ERROR stops here.
    if (AwaitReply(timings_.modeReply, true, false) == TReply::Error)
        return Failed(sms, QStringLiteral("модем ответил ERROR на AT+CMGF=0"));
    if (Stopping())
        return TSmsOutcome::Stopped;

    ClearFlags();
    const QString lengthCommand = QStringLiteral("AT+CMGS=") + QString::number(TpduOctets(tpdu.pdu));
    if (!SendCmd(lengthCommand))
        return Failed(sms, QStringLiteral("строка %1 не передана").arg(lengthCommand));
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
        return Failed(sms, QStringLiteral("PDU не передан"));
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

void TSendThread::ClearFlags()
{
    okFlag_.store(false);
    promptFlag_.store(false);
    errorFlag_.store(false);
}

TSendThread::TReply TSendThread::AwaitReply(std::chrono::milliseconds limit, bool wantOk, bool wantPrompt)
{
    const QDeadlineTimer deadline(limit);
    QMutexLocker lock(&wakeMutex_);
    for (;;) {
        if (errorFlag_.load())
            return TReply::Error;
        if (wantPrompt && promptFlag_.load())
            return TReply::Prompt;
        if (wantOk && okFlag_.load())
            return TReply::Ok;
        if (Stopping() || deadline.hasExpired())
            return TReply::None;
        wakeCond_.wait(&wakeMutex_, deadline);
    }
}

bool TSendThread::Pause(std::chrono::milliseconds period)
{
    const QDeadlineTimer deadline(period);
    QMutexLocker lock(&wakeMutex_);
    while (!Stopping() && !deadline.hasExpired())
        wakeCond_.wait(&wakeMutex_, deadline);
    return !Stopping();
}

bool TSendThread::SendCmd(const QString& command)
{
    return OnGuiThread([this, command] { return SendNow(kCodeSendLine, command, command + u'\r'); });
}

bool TSendThread::SendRaw(const QString& text)
{
    return OnGuiThread([this, text] { return SendNow(kCodeRawWrite, text, text); });
}

bool TSendThread::OnGuiThread(const std::function<bool()>& send)
{
    // This object lives in the thread that created it, the GUI thread.
    if (QThread::currentThread() == thread())
        return send();
    quint64 serial = 0;
    {
        QMutexLocker lock(&handOverMutex_);
        serial = ++handOverSerial_;
        handOverDone_ = false;
        handOverResult_ = false;
    }
    handOverPending_.store(true);
    // Queued, not blocking: the GUI thread may itself be waiting in Stop(), and
    // then this wait must end on the stop request instead.
    QMetaObject::invokeMethod(
        this,
        [this, send, serial] {
            const bool sent = !Stopping() && send();
            QMutexLocker lock(&handOverMutex_);
            if (serial != handOverSerial_)
                return;
            handOverResult_ = sent;
            handOverDone_ = true;
            handOverDoneCond_.wakeAll();
        },
        Qt::QueuedConnection);
    QMutexLocker lock(&handOverMutex_);
    while (!handOverDone_ && !Stopping())
        handOverDoneCond_.wait(&handOverMutex_);
    handOverPending_.store(false);
    return handOverDone_ && handOverResult_;
}

bool TSendThread::SendNow(int code, const QString& text, const QString& traffic)
{
    bool sent = false;
    TManager* link = Link();
    if (!link) {
        Log(QStringLiteral("GSM: нет последовательного канала, строка для модема не передана: ") + text);
    } else {
        try {
            sent = link->HandleMessage(code, u'g' + text);
            if (!sent)
                Log(QStringLiteral("GSM: последовательный канал не передал строку для модема: ") + text);
        } catch (const std::exception& e) {
            Log(QStringLiteral("GSM: ошибка последовательного канала: ") + QString::fromLocal8Bit(e.what()));
        }
    }
    trafficText_ += traffic;
    MirrorTraffic();
    return sent;
}

void TSendThread::MirrorTraffic()
{
    if (mirror_.load() && global_.SmsMonitor)
        global_.SmsMonitor->AppendMonitorLine(WithoutLineEnd(trafficText_));
    trafficText_.clear();
}

TManager* TSendThread::Link() const
{
    TManagerDispatcher* registry = registry_ ? registry_ : global_.ManagerDispatcher.get();
    return registry ? registry->GetManager(TSlot::Rs) : nullptr;
}

void TSendThread::Log(const QString& line) const { global_.Log(line); }

}  // namespace norva
