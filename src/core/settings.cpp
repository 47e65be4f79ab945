#include "core/settings.h"

#include "core/log.h"
#include "core/paths.h"

#include <QFileInfo>

namespace norva {
namespace {

// A refused name is logged on one line, its breaks shown as escapes.
QString OneLine(QString text)
{
    return text.replace(u'\r', QStringLiteral("\\r")).replace(u'\n', QStringLiteral("\\n"));
}

}  // namespace

TSettings::TSettings(const TPaths& paths, TLog* log)
    : fileName_(paths.Map(QStringLiteral("/norva/norva.ini"))), log_(log)
{
}

TSettings::~TSettings() = default;

TIniFile* TSettings::File()
{
    if (file_ && !loadFailed_)
        return file_.get();
    // A file that appears later is still read, as long as nothing was read
    // before; one that could not be read is tried again.
    if (!QFileInfo::exists(fileName_))
        return file_.get();
    auto file = std::make_unique<TIniFile>(fileName_);
    QString error;
    loadFailed_ = !file->Load(&error);
    if (loadFailed_ && log_)
        log_->Log(QStringLiteral("Не удалось прочитать файл настроек %1: %2").arg(fileName_, error));
    file_ = std::move(file);
    return file_.get();
}

QString TSettings::IniReadString(const QString& section, const QString& key, const QString& defaultValue)
{
    TIniFile* f = File();
    return f ? f->ReadString(section, key, defaultValue) : defaultValue;
}

bool TSettings::IniReadBool(const QString& section, const QString& key, bool defaultValue)
{
    TIniFile* f = File();
    return f ? f->ReadBool(section, key, defaultValue) : defaultValue;
}

bool TSettings::IniWriteString(const QString& section, const QString& key, const QString& value)
{
    return Write(section, key, value);
}

bool TSettings::IniWriteBool(const QString& section, const QString& key, bool value)
{
    return Write(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

bool TSettings::Write(const QString& section, const QString& key, const QString& value)
{
    if (const QString refusal = TIniFile::Refusal(section, key, value); !refusal.isEmpty()) {
        if (log_)
            log_->Log(QStringLiteral("Файл настроек %1: [%2] %3 не записан: %4")
                          .arg(fileName_, OneLine(section), OneLine(key), refusal));
        return false;
    }
    const QFileInfo info(fileName_);
    if (info.exists() && !info.isWritable()) {
        if (log_)
            log_->Log(QStringLiteral("Файл настроек %1 только для чтения: [%2] %3 не записан")
                          .arg(fileName_, section, key));
        return false;
    }
    TIniFile* f = File();
    if (loadFailed_) {
        // Saving what little is known would wipe every other key of the file.
        if (log_)
            log_->Log(QStringLiteral("Файл настроек %1 не прочитан: [%2] %3 не записан").arg(fileName_, section, key));
        return false;
    }
    if (!f) {
        file_ = std::make_unique<TIniFile>(fileName_);
        f = file_.get();
    }
    // Write to a copy, so a failed save leaves memory as it is on disk.
    TIniFile updated = *f;
    updated.WriteString(section, key, value);
    QString error;
    if (!updated.Save(&error)) {
        if (log_)
            log_->Log(QStringLiteral("Не удалось записать файл настроек %1 ([%2] %3): %4")
                          .arg(fileName_, section, key, error));
        return false;
    }
    *f = std::move(updated);
    return true;
}

}  // namespace norva
