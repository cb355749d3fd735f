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

MxIniFile::MxIniFile(const char* absPath)
    : m_path(MxBoardPath(absPath)), m_ini(QString::fromStdString(m_path), QSettings::IniFormat)
{
    m_ini.setIniCodec(QTextCodec::codecForName("UTF-8"));
}

bool MxIniFile::Commit()
{
    // A file that is there but could not be read would be rewritten with only the
    // keys set here: leave it alone instead.
    QFileInfo file(QString::fromStdString(m_path));
    if (m_ini.status() != QSettings::NoError || (file.exists() && !file.isReadable())) {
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
