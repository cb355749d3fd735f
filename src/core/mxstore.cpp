#include "mxstore.h"
#include "mxconfig.h"
#include "../platform/mxboardroot.h"

#include <QFileInfo>
#include <QTextCodec>
#include <cstdio>
#include <cstring>
#include <unistd.h>

std::string MxStorePath(const char* format, int n)
{
    char path[256];
    std::snprintf(path, sizeof path, format, n);
    return path;
}

void MxStoreWriteFailed(const std::string& path)
{
    std::printf("can't write file %s\n", path.c_str());
    std::fflush(stdout);
}

namespace {

bool TooLarge(const std::string& path)
{
    QFileInfo file(QString::fromStdString(path));
    return file.isFile() && file.size() > MxIniFile::kMaxBytes;
}

// A settings format that reads nothing and refuses to write: stands in for a file
// too large to be read, so that neither its reading nor a save touches it.
bool ReadNothing(QIODevice&, QSettings::SettingsMap&) { return true; }
bool WriteNothing(QIODevice&, const QSettings::SettingsMap&) { return false; }

QSettings::Format FormatFor(bool tooLarge)
{
    static const QSettings::Format ignored = QSettings::registerFormat("mxignored", ReadNothing, WriteNothing);
    return tooLarge ? ignored : QSettings::IniFormat;
}

} // namespace

MxIniFile::MxIniFile(const char* absPath)
    : m_path(MxBoardPath(absPath)), m_tooLarge(TooLarge(m_path)),
      m_ini(QString::fromStdString(m_path), FormatFor(m_tooLarge))
{
    m_ini.setIniCodec(QTextCodec::codecForName("UTF-8"));
    if (m_tooLarge) {
        std::printf("can't read file %s (larger than %lld bytes)\n", m_path.c_str(), (long long)kMaxBytes);
        std::fflush(stdout);
    }
}

bool MxIniFile::Commit()
{
    // A file that is there but could not be read would be rewritten with only the
    // keys set here: leave it alone instead.
    QFileInfo file(QString::fromStdString(m_path));
    if (m_tooLarge || m_ini.status() != QSettings::NoError || (file.exists() && !file.isReadable())) {
        MxStoreWriteFailed(m_path);
        return false;
    }
    m_ini.sync();
    if (m_ini.status() == QSettings::NoError) return true;
    MxStoreWriteFailed(m_path);
    return false;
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
