#pragma once

#include "core/file_utils.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstdint>

namespace norva {

// File steps of the configuration screen, apart from the screen.
namespace update_po {

// The file is an SQLite database that opens read-only and answers
// "PRAGMA integrity_check;" with exactly "ok". `why` says what failed.
bool ConfigFileIsSound(const QString& path, QString* why);

// The dated texts of saved and kept configurations, whatever the program's
// own formats: day-month-two-digit year and hours-minutes-seconds.
QString DateText(const QDateTime& moment);
QString TimeText(const QDateTime& moment);
// "Config_5-1-24_09-07-03.vantor"
QString SaveName(const QDateTime& moment);
// "panel.vantor_5-1-24_09-07-03.vantor": the file name, the moment, its extension again.
QString KeptName(const QString& fileName, const QDateTime& moment);

using norva::CopyReplacing;

// A zip archive whose end record, central directory and local headers are
// where they say; its size and SHA-256 in hexadecimal.
struct TZipCheck {
    bool readable = false;
    std::int64_t size = 0;
    QString sha256;
    QString why;
};
TZipCheck CheckZipArchive(const QString& path);

}  // namespace update_po
}  // namespace norva
