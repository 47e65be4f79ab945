#pragma once

// A panel's archive as it is in service: the table at the 1,025 rows its
// trigger keeps, each with a context of real size (700 to 1,400 bytes), and
// the counter past them. Benchmarks that start on an empty archive measure a
// panel no one has.

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QString>

namespace norva::bench {

inline constexpr int kFullArchiveRows = 1025;

// Makes `file` (archive3.db) with the panel's table and trigger and fills it.
inline void MakeFullArchive(const QString& file, int inserted = 1200)
{
    const QString name = QStringLiteral("bench-full-archive");
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(file);
        if (!db.open())
            qFatal("archive %s: %s", qUtf8Printable(file), qUtf8Printable(db.lastError().text()));
        QSqlQuery q(db);
        const QString statements[] = {
            QStringLiteral("CREATE TABLE IF NOT EXISTS event_msg (event_id   INTEGER PRIMARY KEY AUTOINCREMENT, "
                           "event_date STRING  NOT NULL, event_time STRING  NOT NULL, event_text VARCHAR(1000)  NOT "
                           "NULL,aliasd varchar(2000));"),
            QStringLiteral("CREATE TRIGGER IF NOT EXISTS [insert] BEFORE INSERT ON event_msg FOR EACH ROW WHEN "
                           "(SELECT COUNT( * ) FROM event_msg) > 1024 BEGIN DELETE FROM event_msg WHERE (event_id = "
                           "(SELECT min(event_id) FROM event_msg));END;"),
            QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1) "
                           "INSERT INTO event_msg (event_date, event_time, event_text, aliasd) "
                           "SELECT '01.12.2026', '10:00:00', 'Пожар: ШС ' || (i % 8) || ', ИП ' || (i % 127), "
                           "'canMsg=e' || hex(randomblob(8)) || ';' || printf('%.*c', 700 + (i * 37) % 700, 'x') "
                           "FROM n")
                .arg(inserted),
        };
        for (const QString& sql : statements) {
            if (!q.exec(sql))
                qFatal("archive %s: %s", qUtf8Printable(file), qUtf8Printable(q.lastError().text()));
        }
        q.finish();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

}  // namespace norva::bench
