/*
 * Sets up a panel runtime in a temporary root, with a settings file, a configuration database and
 * a dispatcher whose archive and serial slots record their messages. A test calls CreateTable
 * before AddUser, both of which write through Sql, then works on the global object and reads the
 * outcome from the recorders or the log.
 */
#pragma once

#include "core/fast_with_cache_db.h"
#include "core/global.h"
#include "core/manager.h"
#include "core/manager_dispatcher.h"
#include "service_forms_fakes.h"
#include "support/recording_runner.h"
#include "support/temp_root.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStringList>
#include <QVariantList>

#include <gtest/gtest.h>

#include <memory>

namespace norva::test {

// The archive and the serial link as recorders; every other slot empty.
class TUsersRegistryFactory : public IManagerFactory {
public:
    std::unique_ptr<TManager> CreateManager(TSlot slot, TManagerDispatcher&) override
    {
        if (slot != TSlot::Archive && slot != TSlot::Rs)
            return nullptr;
        // The raw pointer is taken before ownership passes to the caller, so it is valid only as
        // long as the returned manager lives.
        auto made = std::make_unique<TRecordingManager>();
        (slot == TSlot::Archive ? archive : serial) = made.get();
        return made;
    }
    TRecordingManager* archive = nullptr;
    TRecordingManager* serial = nullptr;
};

// A panel runtime on a temporary root whose configuration database holds the
// given passwd rows (id, username, password, rfidkey, level, phone).
class TUsersFixture {
public:
    explicit TUsersFixture(const QString& serviceCode = QStringLiteral("9876"))
    {
        // A null code leaves the settings file out, while an empty but non-null one still writes
        // the section with a bare "code=".
        if (!serviceCode.isNull())
            temp.WriteFile(temp.Under(QStringLiteral("/norva/norva.ini")),
                           ("[ServiceCode]\ncode=" + serviceCode + "\n").toUtf8());
        dbPath = temp.AppDir() + QStringLiteral("workingConf/data.vantor");
        CreateEmptyFile(dbPath);
        global.ManagerDispatcher = std::make_unique<TManagerDispatcher>(factory, &global.LogSink);
        global.ConfigDB = std::make_unique<TfastWithCacheDB>(dbPath, &global.LogSink);
    }
    ~TUsersFixture() { global.Shutdown(); }

    void Sql(const QString& statement, const QVariantList& values = {})
    {
        {
            // The inner block destroys the query and the connection handle before removeDatabase,
            // which Qt requires to be called with neither in use.
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("users-writer"));
            db.setDatabaseName(dbPath);
            // ASSERT_TRUE returns from the enclosing function, so Sql has to stay void; a failure
            // ends Sql, not the calling test.
            ASSERT_TRUE(db.open());
            QSqlQuery q(db);
            q.prepare(statement);
            for (const QVariant& value : values)
                q.addBindValue(value);
            ASSERT_TRUE(q.exec()) << statement.toStdString();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("users-writer"));
    }
    void CreateTable()
    {
        Sql(QStringLiteral("CREATE TABLE passwd (id INTEGER PRIMARY KEY, username TEXT, password TEXT, "
                           "rfidkey TEXT, level TEXT, phone TEXT)"));
    }
    void AddUser(int id, const QString& name, const QString& password, const QString& key, const QString& level,
                 const QString& phone = QStringLiteral("79000000000"))
    {
        // Values bind by position in the column order of CreateTable. The id is the primary key,
        // so a repeated one fails the assertion in Sql.
        Sql(QStringLiteral("INSERT INTO passwd VALUES (?, ?, ?, ?, ?, ?)"), {id, name, password, key, level, phone});
    }
    // Needs the archive manager to have been created, as the factory's pointer is null until then;
    // SentToSerial needs the same of the serial one.
    QStringList Archived() const { return factory.archive->messages; }
    QStringList SentToSerial() const { return factory.serial->messages; }
    // Every log line so far, for checks that a secret never reached it.
    QString LogText() const { return global.LogSink.EarlyLog().join(u'\n'); }

    TTempRoot temp;
    TRecordingRunner runner;
    TUsersRegistryFactory factory;
    // Declared after temp and runner because its initialiser uses both; destruction runs in
    // reverse, so they outlive it.
    TGlobal global{temp.Options(&runner)};
    QString dbPath;
};

}  // namespace norva::test
