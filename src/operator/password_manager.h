#pragma once

#include "core/forms_services.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

namespace norva {

class TGlobal;

// The panel's users, read from table passwd by position. Passwords and card
// keys stay in here: they are never logged, shown or handed out, and are
// compared in constant time. Every accepted or refused attempt goes to the
// archive. GUI thread only.
class tPasswordManager : public IPasswordManager {
public:
    explicit tPasswordManager(TGlobal& global);

    // Appends the users of table passwd. False when the table could not be
    // read: then no password or card is accepted until a later load reads it.
    // A panel running without a configuration database has no users (true).
    bool Load();
    bool Clear();
    bool Reload();
    bool HasUsers() const { return !users_.isEmpty(); }
    // The last load read the table (an empty table included).
    bool TableRead() const { return source_ == TSource::Table; }
    // The last load found no configuration database.
    bool NoDatabase() const { return source_ == TSource::NoDatabase; }
    // Nobody to ask for a password: no database, or a table read and empty.
    // Not so while the table of a present database cannot be read.
    bool NoUsers() const { return source_ != TSource::Unreadable && users_.isEmpty(); }

    // The level a typed password gives; 0 when refused. The service code opens
    // the engineering page and gives 0, without an archive row.
    int CheckPassword(const QString& typed);
    // The level a card gives; 0 when refused.
    int CheckKey(const QString& code);
    // The name of the user the last CheckPassword or CheckKey accepted; empty
    // after a refusal or the service code.
    const QString& LastAcceptedName() const { return lastAccepted_; }
    // The level of the first user holding the card, and its name; 0 (name
    // untouched) when none does.
    int FindByKey(const QString& code, QString* name) const;
    // Binds the card to the users of that name, then reloads. The update's result.
    bool BindKey(const QString& name, const QString& code);

    bool UsersWithLevel(std::int32_t level, QList<tPassWord>* users) const override;
    bool GetUsers(QList<tPassWord>* users) const override;
    bool FindById(std::int32_t id, tPassWord* user) const override;
    bool CheckUserPassword(const QString& name, const QString& password, tPassWord* user) const override;

    // Shows the engineering page; set by whoever builds the main window.
    void SetEngineeringPageHook(std::function<void()> hook) { showEngineeringPage_ = std::move(hook); }

    // Equal texts, in a time that does not depend on where they differ. An
    // empty text equals nothing: a user without a card or password is not
    // reached by an empty code.
    static bool SameSecret(const QString& a, const QString& b);

private:
    struct TUser {
        tPassWord info;
        QString password;
        QString key;
    };
    // Index of the first user whose secret matches; every user is compared.
    int FirstMatch(const QString& typed, QString TUser::*secret) const;
    void Archive(const QString& text);
    // The level of the first user whose secret matches, archived with
    // `acceptedFor` and the user's name, or 0 archived as `refused`.
    int Accept(const QString& typed, QString TUser::*secret, const QString& refused, const QString& acceptedFor);

    enum class TSource { Unreadable, Table, NoDatabase };

    TGlobal& global_;
    QList<TUser> users_;  // table order
    TSource source_ = TSource::Unreadable;
    QString lastAccepted_;
    std::function<void()> showEngineeringPage_;
};

}  // namespace norva
