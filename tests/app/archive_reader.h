#pragma once

// Reading the archive of a program that is still running and writing it.

#include <QList>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace norva::test {

// The rows `sql` selects from the archive under the program directory, each
// as its columns' texts; empty while the archive cannot be read.
inline QList<QStringList> ArchiveRows(const QString& appDir, const QString& sql, const QVariantList& values = {})
{
    const QString connection = QStringLiteral("e2e-archive-reader");
    QList<QStringList> rows;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        db.setDatabaseName(appDir + QStringLiteral("archive3.db"));
        // Read-only and patient: the program's writer holds the file at times.
        db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000;QSQLITE_OPEN_READONLY"));
        if (db.open()) {
            QSqlQuery q(db);
            q.prepare(sql);
            for (const QVariant& value : values)
                q.addBindValue(value);
            if (q.exec()) {
                while (q.next()) {
                    QStringList row;
                    for (int column = 0; column < q.record().count(); ++column)
                        row << q.value(column).toString();
                    rows << row;
                }
            }
        }
    }
    QSqlDatabase::removeDatabase(connection);
    return rows;
}

// The first column of each row `sql` selects.
inline QStringList ArchiveColumn(const QString& appDir, const QString& sql, const QVariantList& values = {})
{
    QStringList column;
    for (const QStringList& row : ArchiveRows(appDir, sql, values))
        column << row.value(0);
    return column;
}

}  // namespace norva::test
