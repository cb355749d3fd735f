#pragma once
// Helpers shared by the stores: board paths, INI files through QSettings, and the
// one-line diagnostics of a file that could not be written.
#include <QSettings>
#include <QString>
#include <QVariant>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

// A printf-style absolute path with one number ("/home/app/data/scene%d"), as the
// board names it (not yet under the board root).
std::string MxStorePath(const char* format, int n);

// Replaces the file at a board path with len bytes, keeping a longer old file's
// tail: a failure leaves the old file (or none). On a full disk a file that is at
// least len bytes long is written in place instead. Returns len or a negative value.
int MxStoreReplace(const std::string& path, const void* data, int len);

// Replaces the file at a board path with data; false, said in one line (unless
// quiet), when it could not be written.
bool MxStoreWriteFile(const std::string& path, const std::string& data);

// "can't write file <path>\n" on standard output (path as the board sees it under
// the root).
void MxStoreWriteFailed(const std::string& path);

class MxEventListener;
// Failures said by MxStoreWriteFailed are told to l as well (null: none). Set once,
// before other threads store; l outlives them.
void MxStoreTellFailures(MxEventListener* l);

// The INI file at an absolute board path, its text read and written as UTF-8. A
// file that is not a regular file (a FIFO, a folder) or is too large is neither
// read nor written, with one line saying so.
//
// Read: the file is read where it stands (use it for every file only read: an
// Update makes a copy). Update, the default: it is read into a temporary copy
// beside it, the changes go to the copy, and Commit flushes the copy to the device
// and renames it over the file, so that a failure at any step (a full disk, a
// failed flush) leaves the old file whole.
class MxIniFile {
public:
    enum Use { Read, Update };
    explicit MxIniFile(const char* absPath, Use use = Update);
    ~MxIniFile();
    QSettings& Ini() { return *m_ini; }
    // Writes pending changes to disk (Update only); false (and the diagnostic
    // line) when the file could not be written, in which case the file on disk is
    // the one from before.
    bool Commit();

    // Larger than any settings or captions file the unit writes: such a file is not
    // read (reading it would take the start-up minutes and the memory of the board)
    // and not written; it counts as unreadable, with one line saying so.
    static constexpr qint64 kMaxBytes = 1 << 20;

private:
    bool Fail();

    std::string m_path;
    std::string m_copy;  // Update: the temporary copy the changes go to
    Use m_use;
    bool m_refused = false;     // too large or not a regular file: never written
    bool m_unreadable = false;  // there but could not be read: never rewritten
    std::unique_ptr<QSettings> m_ini;
};

// Held by every save of an INI file: the removal of "<file>.*" before a save must
// not take the temporary copy of a save running in another thread.
std::mutex& MxStoreLock();

// An INI value as text. QSettings reads an unquoted value holding commas as a list;
// it is joined back the way it was written.
QString MxIniText(const QVariant& v);

// An INI value as a number: 0 when missing or not a number.
int MxIniInt(const QVariant& v);

// Latin-1 text of at most fieldSize-1 bytes into a block text field.
void MxStoreField(char* field, size_t fieldSize, const QString& text);
