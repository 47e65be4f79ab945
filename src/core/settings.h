#pragma once

#include "core/ini_file.h"

#include <QString>

#include <memory>

namespace norva {

class TLog;
class TPaths;

// The settings file "/norva/norva.ini": a few switches and values that survive
// a restart. The file is read once, when first needed, and rewritten whole on
// every write. A missing file or key yields the default; a read-only file is
// read as usual but never written; a write that fails is logged.
class TSettings {
public:
    TSettings(const TPaths& paths, TLog* log);
    ~TSettings();

    QString IniReadString(const QString& section, const QString& key, const QString& defaultValue);
    bool IniReadBool(const QString& section, const QString& key, bool defaultValue);
    // Answer whether the value reached the file.
    bool IniWriteString(const QString& section, const QString& key, const QString& value);
    bool IniWriteBool(const QString& section, const QString& key, bool value);

    const QString& FileName() const { return fileName_; }

private:
    TIniFile* File();
    bool Write(const QString& section, const QString& key, const QString& value);

    QString fileName_;
    std::unique_ptr<TIniFile> file_;
    bool loadFailed_ = false;  // the file is there but could not be read
    TLog* log_;
};

}  // namespace norva
