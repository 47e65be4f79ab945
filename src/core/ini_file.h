#pragma once

#include <QString>
#include <QStringList>

#include <vector>

namespace norva {

// A settings file of [section] headers and key=value lines, in UTF-8.
// Section and key names compare without regard to ASCII letter case; any other
// character, Cyrillic and "/" included, is part of the name as written. Names
// and values are trimmed. Comments and blank lines are kept on rewrite.
class TIniFile {
public:
    explicit TIniFile(QString fileName);

    // Reads the file; answers false (and holds nothing) when it cannot be read.
    bool Load(QString* error = nullptr);
    // Writes the whole file at once; on failure the file is left as it was.
    bool Save(QString* error = nullptr) const;

    bool HasKey(const QString& section, const QString& key) const;
    QString ReadString(const QString& section, const QString& key, const QString& defaultValue) const;
    bool ReadBool(const QString& section, const QString& key, bool defaultValue) const;
    // Refuse (false, nothing changed) a name or value that could not be read
    // back as written: a line break in any of them would start new lines, so
    // a value could create sections and keys of its own.
    bool WriteString(const QString& section, const QString& key, const QString& value);
    bool WriteBool(const QString& section, const QString& key, bool value);
    // Why WriteString would refuse these; empty when it takes them.
    static QString Refusal(const QString& section, const QString& key, const QString& value);

    const QString& FileName() const { return fileName_; }

    // The file's text as Save writes it.
    QString ToText() const;
    void FromText(const QString& text);

private:
    struct Line {
        QString key;    // empty for a comment or blank line
        QString value;
        QString raw;    // the line as read, for comments and blank lines
    };
    struct Section {
        QString name;
        bool header = true;  // false for lines before the first header
        std::vector<Line> lines;
    };

    const Line* Find(const QString& section, const QString& key) const;

    QString fileName_;
    std::vector<Section> sections_;
};

}  // namespace norva
