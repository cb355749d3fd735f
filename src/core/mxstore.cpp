#include "mxstore.h"
#include "mxconfig.h"
#include "mxcounters.h"
#include "mxsource.h"
#include "mxstorequeue.h"
#include "platform/mxboardroot.h"
#include "platform/mxfile.h"
#include "platform/mxos.h"

#include <QTextCodec>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::string MxStorePath(const char* format, int n)
{
    char path[256];
    std::snprintf(path, sizeof path, format, n);
    return path;
}

int MxStoreReplace(const std::string& path, const void* data, int len)
{
    const std::string full = MxBoardPath(path.c_str());
    const size_t bytes = len > 0 ? size_t(len) : 0;
    const int r = MxFileReplace(full.c_str(), data, bytes, true);
    if (r >= 0 || errno != ENOSPC) return r;
    // A full disk has no room for the copy. A file at least as long takes the bytes
    // in place, in blocks it already has: one write of at most a page, which a kill
    // does not split.
    struct stat st;
    if (MxOsStat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) >= bytes)
        return MxFileWriteInPlace(full.c_str(), data, bytes);
    errno = ENOSPC;
    return r;
}

bool MxStoreWriteFile(const std::string& path, const std::string& data)
{
    if (MxStoreReplace(path, data.data(), int(data.size())) == int(data.size())) {
        MxCountStore(path, true);
        return true;
    }
    MxStoreWriteFailed(MxBoardPath(path.c_str()));
    return false;
}

namespace {
std::atomic<MxEventListener*> g_storeEvents{nullptr};
} // namespace

void MxStoreTellFailures(MxEventListener* l)
{
    g_storeEvents.store(l, std::memory_order_release);
}

void MxStoreWriteFailed(const std::string& path)
{
    MxCountStore(path, false);
    if (MxStoreQuiet()) return;
    std::printf("can't write file %s\n", path.c_str());
    std::fflush(stdout);
    if (MxEventListener* l = g_storeEvents.load(std::memory_order_acquire)) {
        // Recorded as the board names the file.
        const std::string& root = MxBoardRoot();
        const bool under = !root.empty() && path.compare(0, root.size(), root) == 0;
        l->StoreFailed(under ? path.c_str() + root.size() : path.c_str());
    }
}

namespace {

// A settings format that reads nothing and refuses to write: stands in for a file
// that is not to be touched, so that neither its reading nor a save reaches it.
bool ReadNothing(QIODevice&, QSettings::SettingsMap&) { return true; }
bool WriteNothing(QIODevice&, const QSettings::SettingsMap&) { return false; }

QSettings::Format Ignored()
{
    static const QSettings::Format ignored = QSettings::registerFormat("mxignored", ReadNothing, WriteNothing);
    return ignored;
}

} // namespace

MxIniFile::MxIniFile(const char* absPath, Use use) : m_path(MxBoardPath(absPath)), m_use(use)
{
    struct stat st;
    const bool exists = MxOsStat(m_path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        MxFileSayNotRegular(m_path.c_str());
        m_refused = true;
    } else if (exists && st.st_size > kMaxBytes) {
        std::printf("can't read file %s (larger than %lld bytes)\n", m_path.c_str(), (long long)kMaxBytes);
        std::fflush(stdout);
        m_refused = true;
    }

    QString file = QString::fromStdString(m_path);
    if (!m_refused && use == Update) {
        std::string bytes;
        if (exists && !MxFileReadAll(m_path.c_str(), &bytes, size_t(kMaxBytes))) m_unreadable = true;
        m_copy = MxFileTempName(m_path);
        if (!m_unreadable && exists && MxFileWriteNew(m_copy.c_str(), bytes.data(), bytes.size()) < 0)
            m_unreadable = true;
        file = QString::fromStdString(m_copy);
    }
    // A file not to be touched is not even opened (a FIFO would block the open): the
    // settings object stands on a path no file can have.
    if (m_refused || m_unreadable) m_ini.reset(new QSettings(QStringLiteral("/dev/null/mx-untouched"), Ignored()));
    else m_ini.reset(new QSettings(file, QSettings::IniFormat));
    m_ini->setIniCodec(QTextCodec::codecForName("UTF-8"));
}

MxIniFile::~MxIniFile()
{
    m_ini.reset();
    if (!m_copy.empty()) MxOsUnlink(m_copy.c_str());
}

bool MxIniFile::Fail()
{
    MxStoreWriteFailed(m_path);
    return false;
}

bool MxIniFile::Commit()
{
    // A file that is there but could not be read would be rewritten with only the
    // keys set here: leave it alone instead.
    // A file that did not parse (FormatError) is written all the same, with what
    // could be read of it; only a failed write leaves nothing to rename.
    if (m_use != Update || m_refused || m_unreadable || m_ini->status() == QSettings::AccessError) return Fail();
    m_ini->sync();
    if (m_ini->status() == QSettings::AccessError) return Fail();
    struct stat st;
    if (MxOsStat(m_copy.c_str(), &st) != 0 && MxOsStat(m_path.c_str(), &st) != 0) return true;  // nothing to write
    const int fd = MxOsOpen(m_copy.c_str(), O_RDONLY);
    if (fd < 0) return Fail();
    const bool flushed = MxOsFsync(fd) == 0;
    MxOsClose(fd);
    if (!flushed) return Fail();
    MxFileTakeModeAndOwner(m_copy.c_str(), m_path.c_str());
    if (MxOsRename(m_copy.c_str(), m_path.c_str()) != 0) return Fail();
    m_copy.clear();
    MxFileSyncDir(MxFileDir(m_path));
    MxCountStore(m_path, true);
    return true;
}

std::mutex& MxStoreLock()
{
    static std::mutex lock;
    return lock;
}

QString MxIniText(const QVariant& v)
{
    if (v.type() == QVariant::StringList) return v.toStringList().join(QStringLiteral(", "));
    return v.toString();
}

int MxIniInt(const QVariant& v)
{
    bool ok = false;
    int n = v.toString().trimmed().toInt(&ok);
    return ok ? n : 0;
}

void MxStoreField(char* field, size_t fieldSize, const QString& text)
{
    const QByteArray bytes = text.toLatin1();
    MxFieldSet(field, fieldSize, bytes.constData(), size_t(bytes.size()));
}
