/*
 * Keeps the rows of table passwd in memory and answers which user a typed password or a card code
 * belongs to. Load fills the list and records in source_ how the read went; the checks of user
 * passwords and keys look at that state first, so an unreadable table refuses them. CheckPassword
 * and CheckKey both end in Accept, which archives the outcome and remembers the accepted name,
 * while FindByKey and CheckUserPassword answer without either. BindKey writes to the database and
 * then rereads it, so the list follows the table.
 */
#include "operator/password_manager.h"

#include "core/device_services.h"
#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "core/text_grid.h"

#include <QByteArray>

#include <algorithm>

namespace norva {

namespace {

// Positions in the result of SELECT *, so they depend on the column order of the table: a column
// inserted between these would shift the values read after it.
enum TColumn { kId = 0, kName = 1, kPassword = 2, kKey = 3, kLevel = 4, kPhone = 5 };

}  // namespace

tPasswordManager::tPasswordManager(TGlobal& global) : global_(global) {}

// Rows are added to whatever users_ already holds, so a second call without Clear would list each
// user twice; Reload does the two in the right order.
bool tPasswordManager::Load()
{
    TfastWithCacheDB* db = global_.ConfigDB.get();
    // Told apart from a table that cannot be read: a panel that started
    // without a configuration, and has had none installed since, has nobody
    // to ask for a password. A database file gone from under a running panel
    // is not that: it is refused like any database that cannot be read.
    if (!db || !db->HasFile()) {
        // Logged only on the change into this state, so repeated loads without a database do not
        // repeat the line.
        if (source_ != TSource::NoDatabase)
            global_.Log(QStringLiteral("Базы конфигурации нет: пользователей нет, пароль не спрашивается"));
        source_ = TSource::NoDatabase;
        return true;
    }
    db->Open();
    db->ClearCache();
    TTextGrid grid;
    const bool rows = db->SelectToGrid(QStringLiteral("SELECT * FROM passwd;"), &grid);
    // No row and no error is an empty table; an error is not "no users".
    source_ = rows || db->LastError().isEmpty() ? TSource::Table : TSource::Unreadable;
    // Taken before Close, so the text logged below does not depend on what closing does to the
    // stored error.
    const QString error = db->LastError();
    db->Close();
    if (source_ == TSource::Unreadable) {
        global_.Log(QStringLiteral("Таблица пользователей passwd не прочитана, пароли и ключи не принимаются: ") +
                    error);
        return false;
    }
    for (int row = 0; row < grid.RowCount(); ++row) {
        int level = 0;
        // A row whose level is not an integer is left out, so that user cannot be matched; the
        // other rows still load and the result stays true.
        if (!TfastWithCacheDB::ParseInt(grid.Cell(kLevel, row), &level))
            continue;
        TUser user;
        user.info.id = grid.Cell(kId, row);
        user.info.name = grid.Cell(kName, row);
        user.info.level = level;
        user.info.phone = grid.Cell(kPhone, row);
        user.password = grid.Cell(kPassword, row);
        user.key = grid.Cell(kKey, row);
        users_.append(std::move(user));
    }
    return true;
}

// Empties the list alone: source_ keeps the outcome of the last load, so after a bare Clear of a
// table that was read NoUsers() is true.
bool tPasswordManager::Clear()
{
    users_.clear();
    return true;
}

bool tPasswordManager::Reload()
{
    Clear();
    return Load();
}

bool tPasswordManager::SameSecret(const QString& a, const QString& b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    const qsizetype length = std::max(x.size(), y.size());
    unsigned difference = (x.isEmpty() || y.isEmpty()) ? 1U : 0U;
    // Differing lengths count on their own, because the loop reads a missing byte as 0 and could
    // not tell a text from the same text followed by a zero byte. For "ab" and "abc" the sizes 2
    // and 3 already give 1 here.
    difference |= static_cast<unsigned>(x.size() ^ y.size());
    for (qsizetype i = 0; i < length; ++i) {
        const auto p = static_cast<unsigned char>(i < x.size() ? x[i] : 0);
        const auto q = static_cast<unsigned char>(i < y.size() ? y[i] : 0);
        difference |= static_cast<unsigned>(p ^ q);
    }
    return difference == 0;
}

// `secret` picks the member to compare, the password or the key, so both kinds of check share one
// loop.
int tPasswordManager::FirstMatch(const QString& typed, QString TUser::*secret) const
{
    int found = -1;
    for (int i = 0; i < users_.size(); ++i) {
        const bool same = SameSecret(users_[i].*secret, typed);
        // The comparison is made before this test and the loop has no break, so a hit in the first
        // row costs as many comparisons as one in the last. When two users share a secret, the
        // earlier row wins.
        if (same && found < 0)
            found = i;
    }
    return found;
}

void tPasswordManager::Archive(const QString& text)
{
    TManager* archive =
        global_.ManagerDispatcher ? global_.ManagerDispatcher->GetManager(TSlot::Archive) : nullptr;
    // Without an archive the text goes to the log instead, so the attempt still leaves a trace.
    if (!archive) {
        global_.Log(QStringLiteral("Архив недоступен, не записано: ") + text);
        return;
    }
    archive->HandleMessage(Code(TArchiveCode::AccessText), text);
}

int tPasswordManager::CheckPassword(const QString& typed)
{
    const QString serviceCode =
        global_.Settings.IniReadString(QStringLiteral("ServiceCode"), QStringLiteral("code"), QString());
    lastAccepted_.clear();
    // Tried before the users and without asking TableRead(), so it also works while the table
    // cannot be read. A user whose password equals the service code is never reached by it.
    if (SameSecret(serviceCode, typed)) {
        if (showEngineeringPage_)
            showEngineeringPage_();
        return 0;
    }
    return Accept(typed, &TUser::password, QStringLiteral("Попытка не санкционированного доступа(Пароль) "),
                  QStringLiteral("Введен пароль для "));
}

int tPasswordManager::CheckKey(const QString& code)
{
    lastAccepted_.clear();
    return Accept(code, &TUser::key, QStringLiteral("Попытка не санкционированного доступа(Ключ) "),
                  QStringLiteral("Введен ключ доступа для "));
}

int tPasswordManager::Accept(const QString& typed, QString TUser::*secret, const QString& refused,
                             const QString& acceptedFor)
{
    const int found = TableRead() ? FirstMatch(typed, secret) : -1;
    if (found < 0) {
        Archive(refused);
        return 0;
    }
    // A user stored with level 0 is accepted and archived, yet the result is 0 as for a refusal;
    // LastAcceptedName() tells the two apart.
    const TUser& user = users_[found];
    Archive(acceptedFor + user.info.name + QStringLiteral(" "));
    lastAccepted_ = user.info.name;
    return user.info.level;
}

int tPasswordManager::FindByKey(const QString& code, QString* name) const
{
    const int found = TableRead() ? FirstMatch(code, &TUser::key) : -1;
    if (found < 0)
        return 0;
    if (name)
        *name = users_[found].info.name;
    return users_[found].info.level;
}

bool tPasswordManager::BindKey(const QString& name, const QString& code)
{
    TfastWithCacheDB* db = global_.ConfigDB.get();
    // Users of other names keep the same key if they had it; FirstMatch then finds whichever
    // stands earlier in the table.
    const bool updated =
        db && db->ExecSQL(QStringLiteral("UPDATE passwd SET rfidkey=? WHERE username=?;"), {code, name});
    if (!updated)
        global_.Log(QStringLiteral("Ключ доступа не привязан к пользователю ") + name);
    // Done after a failed update too; the result speaks of the update and not of this reload.
    Reload();
    return updated;
}

// Appends without emptying the list first, unlike GetUsers. With a null `users` it only tells
// whether the level occurs.
bool tPasswordManager::UsersWithLevel(std::int32_t level, QList<tPassWord>* users) const
{
    bool any = false;
    for (const TUser& user : users_) {
        if (user.info.level != level)
            continue;
        if (users)
            users->append(user.info);
        any = true;
    }
    return any;
}

// With no users the caller's list is left as it was, not emptied.
bool tPasswordManager::GetUsers(QList<tPassWord>* users) const
{
    if (users_.isEmpty())
        return false;
    if (users) {
        users->clear();
        for (const TUser& user : users_)
            users->append(user.info);
    }
    return true;
}

bool tPasswordManager::FindById(std::int32_t id, tPassWord* user) const
{
    // Ids are kept as the table's text, so the number is compared in its plain decimal form: 7
    // finds "7" but not "07".
    const QString text = QString::number(id);
    for (const TUser& each : users_) {
        if (each.info.id == text) {
            if (user)
                *user = each.info;
            return true;
        }
    }
    return false;
}

// Name and password must match in one and the same row. Users sharing a name are therefore told
// apart by their passwords.
bool tPasswordManager::CheckUserPassword(const QString& name, const QString& password, tPassWord* user) const
{
    if (!TableRead())
        return false;
    int found = -1;
    for (int i = 0; i < users_.size(); ++i) {
        // Both compared for every user, so the time tells nothing of which matched.
        const bool sameName = SameSecret(users_[i].info.name, name);
        const bool samePassword = SameSecret(users_[i].password, password);
        if (sameName && samePassword && found < 0)
            found = i;
    }
    if (found < 0)
        return false;
    if (user)
        *user = users_[found].info;
    return true;
}

}  // namespace norva
