/*
 * Parses settings text into sections in file order, each holding its lines in order, and turns
 * them back into text. Load and FromText replace everything held, the read methods look keys up
 * through Find, and the write methods change the lists in memory. Nothing reaches the disk until
 * Save writes what ToText builds.
 */
#include "core/ini_file.h"

#include "core/text_utils.h"

#include <QFile>
#include <QSaveFile>

namespace norva {

TIniFile::TIniFile(QString fileName) : fileName_(std::move(fileName)) {}

bool TIniFile::Load(QString* error)
{
    sections_.clear();
    QFile file(fileName_);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    FromText(QString::fromUtf8(file.readAll()));
    return true;
}

void TIniFile::FromText(const QString& text)
{
    sections_.clear();
    Section* current = nullptr;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QString raw = lines[i];
        if (raw.endsWith(u'\r'))
            raw.chop(1);
        // The split leaves one empty piece after the final line feed.
        if (i + 1 == lines.size() && raw.isEmpty())
            break;
        const QString t = raw.trimmed();
        if (t.startsWith(u'[') && t.endsWith(u']')) {
            // "[ Main ]" gives the name "Main". A repeated header opens another section of the
            // same name; the two are not merged.
            sections_.push_back({t.mid(1, t.size() - 2).trimmed(), true, {}});
            // push_back may move the sections, so the pointer is taken anew after each one.
            current = &sections_.back();
            continue;
        }
        // Lines ahead of the first header get a nameless section with header false; they are
        // written back but lookups skip it.
        if (!current) {
            sections_.push_back({QString(), false, {}});
            current = &sections_.back();
        }
        // The first "=" splits the line: "a=b=c" is key "a" with value "b=c". A line such as "=x"
        // has no name before the sign and is kept raw.
        const qsizetype eq = t.indexOf(u'=');
        if (t.isEmpty() || t.startsWith(u';') || t.startsWith(u'#') || eq <= 0 || !current->header)
            current->lines.push_back({QString(), QString(), raw});
        else
            current->lines.push_back({t.left(eq).trimmed(), t.mid(eq + 1).trimmed(), raw});
    }
}

QString TIniFile::ToText() const
{
    QString out;
    for (const Section& s : sections_) {
        if (s.header)
            out += u'[' + s.name + QStringLiteral("]\n");
        // Keyed lines are rebuilt, so " a = 1 " comes out as "a=1"; only keyless lines keep their
        // raw text. Each line ends in a plain line feed, whatever the source had.
        for (const Line& l : s.lines)
            out += (l.key.isEmpty() ? l.raw : l.key + u'=' + l.value) + u'\n';
    }
    return out;
}

bool TIniFile::Save(QString* error) const
{
    QSaveFile file(fileName_);
    // A file in a folder we may not create files in can still be rewritten in place.
    file.setDirectWriteFallback(true);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    // While a temporary file is in use, a write error makes the commit below fail and the old file
    // stays.
    file.write(ToText().toUtf8());
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}

const TIniFile::Line* TIniFile::Find(const QString& section, const QString& key) const
{
    // The search goes on through later sections of the same name, and the first match wins. The
    // pointer holds only until the lists next change.
    for (const Section& s : sections_) {
        if (!s.header || !AsciiSameText(s.name, section))
            continue;
        for (const Line& l : s.lines) {
            if (!l.key.isEmpty() && AsciiSameText(l.key, key))
                return &l;
        }
    }
    return nullptr;
}

bool TIniFile::HasKey(const QString& section, const QString& key) const { return Find(section, key); }

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& defaultValue) const
{
    const Line* l = Find(section, key);
    // A key present with an empty value answers empty, not the default.
    return l ? l->value : defaultValue;
}

bool TIniFile::ReadBool(const QString& section, const QString& key, bool defaultValue) const
{
    const QString v = ReadString(section, key, QString());
    // Unlike ReadString, an empty value counts as absent here. Other text that is neither "true"
    // nor starts with "1" reads as false, not as the default.
    if (v.isEmpty())
        return defaultValue;
    return v.startsWith(u'1') || AsciiSameText(v, u"true");
}

QString TIniFile::Refusal(const QString& section, const QString& key, const QString& value)
{
    const auto breaksLine = [](const QString& text) { return text.contains(u'\n') || text.contains(u'\r'); };
    if (breaksLine(section))
        return QStringLiteral("перевод строки в имени раздела");
    if (breaksLine(key))
        return QStringLiteral("перевод строки в имени ключа");
    if (breaksLine(value))
        return QStringLiteral("перевод строки в значении");
    // Key "a=b" with value "c" would be written "a=b=c" and read back as key "a".
    if (key.trimmed().isEmpty() || key.contains(u'='))
        return QStringLiteral("пустое имя ключа или знак \"=\" в нём");
    return {};
}

bool TIniFile::WriteString(const QString& section, const QString& key, const QString& value)
{
    if (!Refusal(section, key, value).isEmpty())
        return false;
    // Every section of this name is searched before anything is added; otherwise a key held in a
    // later duplicate would gain a second line.
    for (Section& s : sections_) {
        if (!s.header || !AsciiSameText(s.name, section))
            continue;
        for (Line& l : s.lines) {
            if (!l.key.isEmpty() && AsciiSameText(l.key, key)) {
                l.value = value.trimmed();
                return true;
            }
        }
    }
    for (Section& s : sections_) {
        if (s.header && AsciiSameText(s.name, section)) {
            // Keep trailing blank lines after the new key.
            auto at = s.lines.end();
            // With lines "a=1", "", "" the new key lands right after "a=1". The key test is needed
            // because keys added here have an empty raw text and would pass for blank lines.
            while (at != s.lines.begin() && std::prev(at)->key.isEmpty() && std::prev(at)->raw.trimmed().isEmpty())
                --at;
            s.lines.insert(at, {key.trimmed(), value.trimmed(), QString()});
            return true;
        }
    }
    sections_.push_back({section.trimmed(), true, {{key.trimmed(), value.trimmed(), QString()}}});
    return true;
}

bool TIniFile::WriteBool(const QString& section, const QString& key, bool value)
{
    return WriteString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

}  // namespace norva
