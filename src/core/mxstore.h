#pragma once
// Helpers shared by the stores: board paths, INI files through QSettings, and the
// one-line diagnostics of a file that could not be written.
#include <QSettings>
#include <QString>
#include <QVariant>
#include <cstddef>
#include <string>

// A printf-style absolute path with one number ("/home/app/data/scene%d"), as the
// board names it (not yet under the board root).
std::string MxStorePath(const char* format, int n);

// "can't write file <path>\n" on standard output (path as the board sees it under
// the root).
void MxStoreWriteFailed(const std::string& path);

// The INI file at an absolute board path, its text read and written as UTF-8.
class MxIniFile {
public:
    explicit MxIniFile(const char* absPath);
    QSettings& Ini() { return m_ini; }
    // Writes pending changes to disk; false (and the diagnostic line) when the file
    // could not be written, in which case the file on disk is the one from before.
    bool Commit();

    // Larger than any settings or captions file the unit writes: such a file is not
    // read (reading it would take the start-up minutes and the memory of the board)
    // and not written; it counts as unreadable, with one line saying so.
    static constexpr qint64 kMaxBytes = 1 << 20;

private:
    std::string m_path;
    bool m_tooLarge;
    QSettings m_ini;
};

// An INI value as text. QSettings reads an unquoted value holding commas as a list;
// it is joined back the way it was written.
QString MxIniText(const QVariant& v);

// An INI value as a number: 0 when missing or not a number.
int MxIniInt(const QVariant& v);

// Latin-1 text of at most fieldSize-1 bytes into a block text field.
void MxStoreField(char* field, size_t fieldSize, const QString& text);
