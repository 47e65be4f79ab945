/*
 * Queues SMS for chosen users and handles the modem's reply lines. The SMS codes find their users
 * through the password manager and meet in QueueToUsers, which hands each number to the sender
 * thread. Replies go through ParseReply, which tells the sender what the modem answered, shows
 * texts in the SMS window and appends balances to a file. The sender runs from the constructor
 * until Shutdown.
 */
#include "devices/gsm_manager.h"

#include "core/forms_services.h"
#include "core/global.h"
#include "core/message_text.h"
#include "devices/gsm_reply.h"

#include <QFile>
#include <QTextStream>

namespace norva {
namespace {

bool Blank(const QString& text) { return text.trimmed().isEmpty(); }

const QString kRule = QStringLiteral("+===========================================");
const QString kBalancePrefix = QStringLiteral("Баланс Вашего счета составляет: ");

}  // namespace

TGsmManager::TGsmManager(TGlobal& global, TManagerDispatcher* registry, TGsmTimings timings)
    : TManager(global.EventContext.get(), &global.LogSink),
      global_(global),
      sender_(std::make_unique<TSendThread>(global, registry, timings)),
      clock_([] { return QDateTime::currentDateTime(); })
{
    // Set before the thread starts, so the sender has the stored number from its first step.
    sender_->SetSmsCentreNumber(global.Settings.IniReadString(
        QLatin1String(kSettingsSection), QLatin1String(kCentreKey), QString()));
    sender_->start();
    sender_->SendCmd(QStringLiteral("ON"));
}

// Shutdown may already have run by then, so stopping the sender has to bear a second call.
TGsmManager::~TGsmManager() { Shutdown(); }

void TGsmManager::Shutdown() { sender_->Stop(); }

bool TGsmManager::HandleMessage(int code, const QString& text)
{
    // Must come before the switch: the SMS codes read their fields from the parsed parameters.
    ParseParams(text);
    switch (static_cast<TGsmCode>(code)) {
    case TGsmCode::ModemReply:
        ParseReply(text);
        return true;
    case TGsmCode::SmsToUser: {
        // The user comes from this message alone, never from an earlier event.
        const qsizetype at = IndexOfName(OwnParams(), u"uid");
        const QString uid = at < 0 ? QString() : ItemValue(OwnParams()[at]);
        return QueueToUser(uid, Param(u"logTemplate"));
    }
    case TGsmCode::SmsToLevel2:
        return QueueToLevel(2, Param(u"logTemplate"));
    case TGsmCode::SmsToLevel3:
        return QueueToLevel(3, Param(u"logTemplate"));
    case TGsmCode::SmsToAll:
        return QueueToAll(Param(u"logTemplate"));
    case TGsmCode::ModemCommand:
        return sender_->SendCmd(text);
    default:
        return false;
    }
}

bool TGsmManager::QueueToUser(const QString& uid, const QString& text)
{
    if (!SmsEnabled() || Blank(text) || !global_.PasswordManager)
        return false;
    bool isNumber = false;
    const std::int32_t id = uid.toInt(&isNumber);
    tPassWord user;
    // An absent "uid" arrives as an empty string, which is no number, so nothing is queued.
    if (!isNumber || !global_.PasswordManager->FindById(id, &user))
        return false;
    return QueueToUsers({user}, text);
}

bool TGsmManager::QueueToLevel(std::int32_t level, const QString& text)
{
    if (!SmsEnabled() || Blank(text) || !global_.PasswordManager)
        return false;
    QList<tPassWord> users;
    global_.PasswordManager->UsersWithLevel(level, &users);
    return QueueToUsers(users, text);
}

bool TGsmManager::QueueToAll(const QString& text)
{
    if (!SmsEnabled() || Blank(text) || !global_.PasswordManager)
        return false;
    QList<tPassWord> users;
    if (!global_.PasswordManager->GetUsers(&users))
        return false;
    return QueueToUsers(users, text);
}

bool TGsmManager::QueueToUsers(const QList<tPassWord>& users, const QString& text)
{
    bool queued = false;
    for (const tPassWord& user : users) {
        if (!Blank(user.phone))
            queued = sender_->QueueSms(user.phone, text) || queued;
    }
    return queued;
}

void TGsmManager::ParseReply(const QString& text)
{
    if (Blank(text))
        return;
    Monitor(text);
    QString line = text;
    const qsizetype feed = line.indexOf(u'\n');
    // Only the first line feed goes; a reply that was nothing else ends here, after the monitor
    // has shown it.
    if (feed >= 0)
        line.remove(feed, 1);
    if (line.isEmpty())
        return;

    // The flags are independent, so one line may raise several; ">" is the modem's prompt for the
    // message body.
    sender_->NoteReply(line.contains(u"OK"), line.contains(u'>'), line.contains(u"ERROR"));
    if (const auto centre = CentreNumberOfReply(line))
        sender_->SetSmsCentreNumber(*centre);
    // Cyrillic letters in UCS-2 hex start with "04", so a leading 0 marks text to decode: "0411"
    // is "Б". Plain text was already shown as it came.
    if (const auto ussd = UssdTextOfReply(line); ussd && ussd->startsWith(u'0')) {
        if (const auto decoded = DecodeUcs2Hex(*ussd))
            Monitor(*decoded);
    }
    if (const auto amount = BalanceOfReply(line))
        ShowBalance(*amount);
    if (line.startsWith(u'0')) {
        if (const auto decoded = DecodeUcs2Hex(line))
            Monitor(*decoded);
    }
}

QString TGsmManager::BalanceFilePath() const { return global_.AppDir + QStringLiteral("balance.txt"); }

void TGsmManager::ShowBalance(const QString& amount)
{
    const QString sentence = kBalancePrefix + amount + QStringLiteral(" руб.");
    Monitor(sentence);
    // The window is updated before the file is opened, so a file that cannot be written does not
    // hide the balance.
    if (global_.SmsMonitor)
        global_.SmsMonitor->SetBalanceText(amount);

    QFile file(BalanceFilePath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        Log(QStringLiteral("Не удалось записать %1: %2").arg(file.fileName(), file.errorString()));
        return;
    }
    // Read once for both fields, so time and date cannot fall on different sides of midnight.
    const QDateTime now = clock_();
    QTextStream out(&file);
    out << now.toString(QStringLiteral("hh:mm:ss")) << "  " << now.toString(QStringLiteral("dd.MM.yyyy")) << '\n'
        << kRule << '\n'
        << sentence << '\n'
        << kRule << '\n'
        << '\n';
    // Pushes the text into the file object first; the file's own flush then brings out a write
    // error, such as a full disk, while it can still be logged.
    out.flush();
    if (out.status() != QTextStream::Ok || !file.flush())
        Log(QStringLiteral("Не удалось записать %1: %2").arg(file.fileName(), file.errorString()));
}

void TGsmManager::Monitor(const QString& line)
{
    // The SMS window is optional; without it the line is dropped.
    if (global_.SmsMonitor)
        global_.SmsMonitor->AppendMonitorLine(line);
}

}  // namespace norva
