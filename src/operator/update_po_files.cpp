/*
 * Checks files before they are used and builds the dated names under which configurations are
 * saved. A configuration passes by its SQLite header and then by the database's own integrity
 * check. An archive is hashed whole and then followed from its end record through the central
 * directory to each local header; the packed data itself is not unpacked or compared with its
 * checksums.
 */
#include "operator/update_po_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryFile>
#include <QUuid>
#include <QtEndian>

#include <algorithm>
#include <cstdio>

namespace norva::update_po {

bool ConfigFileIsSound(const QString& path, QString* why)
{
    const QFileInfo info(path);
    if (!info.isFile()) {
        *why = QStringLiteral("не файл");
        return false;
    }
    {
        QFile file(path);
        // SQLite takes an empty file for an empty database: that is no configuration.
        if (!file.open(QIODevice::ReadOnly) || file.read(16) != QByteArray("SQLite format 3\0", 16)) {
            *why = QStringLiteral("не база данных");
            return false;
        }
    }
    // A name of its own for each check, because addDatabase() with a name already in use replaces
    // that connection.
    const QString name = QStringLiteral("norva_check_") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    bool sound = false;
    {
        // The inner block ends the life of the connection object and its query before
        // removeDatabase(), which must not be called while either still exists.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open()) {
            *why = db.lastError().text();
        } else {
            QSqlQuery query(db);
            if (!query.exec(QStringLiteral("PRAGMA integrity_check;")) || !query.next()) {
                *why = query.lastError().text();
            } else {
                const QString answer = query.value(0).toString();
                sound = answer == u"ok";
                if (!sound)
                    *why = answer;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return sound;
}

QString DateText(const QDateTime& moment)
{
    // Day and month are not padded but the year is: 2007 gives 7, written "07".
    return QStringLiteral("%1-%2-%3")
        .arg(moment.date().day())
        .arg(moment.date().month())
        .arg(moment.date().year() % 100, 2, 10, QChar(u'0'));
}

QString TimeText(const QDateTime& moment)
{
    return QStringLiteral("%1-%2-%3")
        .arg(moment.time().hour(), 2, 10, QChar(u'0'))
        .arg(moment.time().minute(), 2, 10, QChar(u'0'))
        .arg(moment.time().second(), 2, 10, QChar(u'0'));
}

QString SaveName(const QDateTime& moment)
{
    return QStringLiteral("Config_") + DateText(moment) + u'_' + TimeText(moment) + QStringLiteral(".vantor");
}

QString KeptName(const QString& fileName, const QDateTime& moment)
{
    // suffix() is what follows the last dot, so "a.tar.gz" ends in ".gz" again after the moment; a
    // name without a dot gets no ending.
    const QString suffix = QFileInfo(fileName).suffix();
    return fileName + u'_' + DateText(moment) + u'_' + TimeText(moment) + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

namespace {

// Does not check the range: the caller makes sure that the whole value lies inside `data`.
template <typename T>
T Le(const QByteArray& data, qsizetype at)
{
    return qFromLittleEndian<T>(data.constData() + at);
}

}  // namespace

TZipCheck CheckZipArchive(const QString& path)
{
    TZipCheck check;
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly)) {
        check.why = QStringLiteral("файл не читается");
        return check;
    }
    // Size and hash are set before the structure is looked at, so an archive refused further down
    // still carries both.
    check.size = file.size();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!hash.addData(&file)) {
        check.why = QStringLiteral("файл не читается");
        return check;
    }
    check.sha256 = QString::fromLatin1(hash.result().toHex());

    // The end record lies in the last 22 + 65535 bytes.
    const qint64 tailSize = std::min<qint64>(check.size, 22 + 65535);
    file.seek(check.size - tailSize);
    const QByteArray tail = file.read(tailSize);
    qsizetype end = -1;
    // Searched backwards, as a comment of variable length may follow the record. Starting 22 bytes
    // before the end keeps all its fixed fields inside the tail; for a file shorter than that the
    // loop does not run.
    for (qsizetype at = tail.size() - 22; at >= 0; --at) {
        if (Le<quint32>(tail, at) == 0x06054b50) {
            end = at;
            break;
        }
    }
    if (end < 0) {
        check.why = QStringLiteral("не zip-архив");
        return check;
    }
    const quint16 count = Le<quint16>(tail, end + 10);
    const quint32 dirSize = Le<quint32>(tail, end + 12);
    const quint32 dirOffset = Le<quint32>(tail, end + 16);
    // The directory must end at or before the end record, whose place in the file is check.size -
    // tailSize + end. In a file of 1000 bytes with the record at 978, offset plus size may be at
    // most 978. The sum is made in 64 bits so that it cannot wrap. An archive without entries is
    // refused too.
    if (count == 0 || qint64(dirOffset) + dirSize > check.size - tailSize + end) {
        check.why = QStringLiteral("оглавление zip-архива повреждено");
        return check;
    }
    file.seek(dirOffset);
    const QByteArray dir = file.read(dirSize);
    qsizetype at = 0;
    for (int i = 0; i < count; ++i) {
        // Measured against the bytes actually read, so a directory cut short or a count too high
        // ends here.
        if (at + 46 > dir.size() || Le<quint32>(dir, at) != 0x02014b50) {
            check.why = QStringLiteral("оглавление zip-архива повреждено");
            return check;
        }
        const quint32 local = Le<quint32>(dir, at + 42);
        char signature[4];
        if (!file.seek(local) || file.read(signature, 4) != 4 || qFromLittleEndian<quint32>(signature) != 0x04034b50) {
            check.why = QStringLiteral("запись zip-архива повреждена");
            return check;
        }
        // An entry is 46 fixed bytes plus its name, extra field and comment: with a name of 9
        // bytes and nothing else the next one starts 55 further on.
        at += 46 + Le<quint16>(dir, at + 28) + Le<quint16>(dir, at + 30) + Le<quint16>(dir, at + 32);
    }
    check.readable = true;
    return check;
}

}  // namespace norva::update_po
