/*
 * Carries out the file, database and loop steps of a configuration install, each reporting success
 * as a bool and most putting the reason in `why`. The file steps work on the paths they are given,
 * while the runtime steps reach the database and the loop manager through global_. A service that
 * global_ does not have counts as done, so an install can run without a database or a dispatcher.
 */
#include "install/install_seam.h"

#include "core/fast_with_cache_db.h"
#include "core/file_utils.h"
#include "core/forms_services.h"
#include "core/global.h"
#include "core/manager_dispatcher.h"
#include "model/installation_loader.h"
#include "model/shleyf_manager.h"
#include "operator/update_po_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

namespace norva {

bool TInstallSeam::ReadFile(const QString& path, std::int64_t limit, QByteArray* data, QString* why)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *why = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    // The size is checked before reading, so an oversized file is never loaded into memory;
    // exactly `limit` bytes still pass.
    if (file.size() > limit) {
        *why = path + QStringLiteral(": больше %1 байт").arg(limit);
        return false;
    }
    *data = file.readAll();
    // A read error or a file that changes length meanwhile shows up as a size mismatch.
    if (data->size() != file.size()) {
        *why = path + QStringLiteral(": прочитан не весь файл");
        return false;
    }
    return true;
}

bool TInstallSeam::WriteFile(const QString& path, const QByteArray& data, QString* why)
{
    QFile file(path);
    // A short write counts as a failure. flush only hands the data to the system; putting it on
    // the disk is left to SyncFile.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size() || !file.flush()) {
        *why = path + QStringLiteral(": ") + file.errorString();
        return false;
    }
    return true;
}

bool TInstallSeam::CopyFile(const QString& from, const QString& to, QString* why)
{
    return CopyReplacing(from, to, why);
}

bool TInstallSeam::SyncFile(const QString& path, QString* why) { return norva::SyncFile(path, why); }

bool TInstallSeam::MakeFolder(const QString& path, QString* why)
{
    // mkpath also succeeds for a folder that is already there, and isDir follows links, so a link
    // to a folder has to be ruled out separately.
    if (QDir().mkpath(path) && QFileInfo(path).isDir() && !QFileInfo(path).isSymLink())
        return true;
    *why = path + QStringLiteral(": папка не создана");
    return false;
}

bool ConfigHasTables(const QString& path, const QStringList& tables, QString* why)
{
    // Qt replaces a connection when its name is used again, so each check gets a unique one.
    const QString name = QStringLiteral("norva_tables_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString missing;
    bool opened = false;
    {
        // The inner block destroys the query and the handle before removeDatabase, which must not
        // run while either still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        // Read-only, so a missing file fails to open instead of being created empty.
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        opened = db.open();
        if (opened) {
            QSqlQuery query(db);
            for (const QString& table : tables) {
                query.prepare(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type='table' AND name=? "
                                             "COLLATE NOCASE;"));
                query.addBindValue(table);
                // A query that fails counts as a missing table, so an unreadable schema cannot
                // pass.
                if (!query.exec() || !query.next() || query.value(0).toInt() == 0) {
                    missing = table;
                    break;
                }
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!opened) {
        *why = QStringLiteral("база не открывается");
        return false;
    }
    if (!missing.isEmpty()) {
        *why = QStringLiteral("нет таблицы ") + missing;
        return false;
    }
    return true;
}

bool TInstallSeam::CheckDatabase(const QString& path, QString* why)
{
    // Soundness comes first; the tables are looked up only in a file that passed it.
    return update_po::ConfigFileIsSound(path, why) && ConfigHasTables(path, RequiredConfigTables(), why);
}

bool TInstallSeam::CloseDatabase(QString*)
{
    if (global_.ConfigDB)
        global_.ConfigDB->Close();
    return true;
}

bool TInstallSeam::ClearInstallation()
{
    // A load still building is never cut short: the loop manager refuses code 16 then.
    if (global_.ManagerDispatcher && global_.ManagerDispatcher->Get<TShleyfManager>(TSlot::Shleyf) &&
        !global_.ManagerDispatcher->SendByName(QStringLiteral("Shleyf_manager"), Code(TShleyfCode::Clear), QString()))
        return false;
    // Reached only when the loop manager did not refuse, so a refusal leaves the test pages as
    // they were.
    if (global_.SystemTest)
        global_.SystemTest->FreeAllLoopPages();
    return true;
}

bool TInstallSeam::OpenDatabase(QString* why)
{
    if (!global_.ConfigDB)
        return true;
    // A panel that started without a configuration has one now.
    if (!global_.ConfigDB->HasFile() && QFileInfo::exists(global_.ConfigDbPath))
        global_.ConfigDB->SetFileName(global_.ConfigDbPath);
    // Still no file means there is nothing to open, which is not an error.
    if (!global_.ConfigDB->HasFile())
        return true;
    if (!global_.ConfigDB->Open()) {
        *why = global_.ConfigDB->FileName() + QStringLiteral(": база не открывается");
        return false;
    }
    // Results cached from the replaced file would otherwise still be served.
    global_.ConfigDB->ClearCache();
    return true;
}

bool TInstallSeam::LoadInstallation(QString* why)
{
    if (!global_.ManagerDispatcher)
        return true;
    if (global_.ManagerDispatcher->SendByName(QStringLiteral("Shleyf_manager"), Code(TShleyfCode::Load), QString()))
        return true;
    *why = QStringLiteral("код 99 не выполнен");
    return false;
}

}  // namespace norva
