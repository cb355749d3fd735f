/*
 * Reads the web settings from setup.ini and keeps them until the file's size or time stamp
 * changes. Each call to Values costs one stat, and the file is parsed again only on a difference.
 * The mutex covers the check and the parse, and callers get their own copy.
 */
#include "mxwebsetup.h"

#include "core/mxpassword.h"
#include "core/mxstore.h"
#include "platform/mxboardroot.h"

#include <sys/stat.h>

namespace {

int IntValue(QSettings& ini, const char* key, int fallback)
{
    const QVariant v = ini.value(key);
    if (!v.isValid()) return fallback;
    bool ok = false;
    // The whole text must be a number: "80x" gives the fallback, not 80. Ranges are left to the
    // caller.
    const int n = MxIniText(v).trimmed().toInt(&ok);
    return ok ? n : fallback;
}

} // namespace

MxWebSetupValues MxWebSetup::Values()
{
    std::lock_guard<std::mutex> lock(m_lock);
    const QString path = MxSetupIniPath();
    struct stat st = {};
    const bool exists = stat(path.toLocal8Bit().constData(), &st) == 0;
    // A size of -1 stands for a missing file, so its absence is remembered too and its return is
    // noticed. m_read keeps the first call from matching the initial -1.
    const off_t size = exists ? st.st_size : -1;
    if (m_read && size == m_size && st.st_mtim.tv_sec == m_mtime.tv_sec && st.st_mtim.tv_nsec == m_mtime.tv_nsec)
        return m_values;
    m_read = true;
    m_size = size;
    m_mtime = st.st_mtim;

    MxWebSetupValues v;
    v.tls = MxBoardRoot().empty();
    // A file above the limit is not parsed; the defaults stand, as for a missing one.
    if (exists && size <= MxIniFile::kMaxBytes) {
        MxIniFile file("/home/app/config/setup.ini", MxIniFile::Read);
        QSettings& ini = file.Ini();
        v.webPort = IntValue(ini, "web/port", 80);
        v.operatorLogin = IntValue(ini, "web/operatorlogin", 0) == 1;
        v.metricsLogin = IntValue(ini, "web/metricslogin", 0) == 1;
        v.tls = IntValue(ini, "web/tls", v.tls ? 1 : 0) == 1;
        v.tlsPort = IntValue(ini, "web/tlsport", 443);
        v.routerPort = IntValue(ini, "system/routerport", 9990);
        v.friendlyName = MxIniText(ini.value("system/friendlyname")).trimmed().toStdString();
        for (const QString& h : MxIniText(ini.value("web/hosts")).split(',', Qt::SkipEmptyParts))
            if (!h.trimmed().isEmpty()) v.hosts.push_back(h.trimmed().toStdString());
    }
    // A web or router port out of range turns that service off, while tlsPort has no off value and
    // falls back to 443.
    if (v.webPort < 0 || v.webPort > 65535) v.webPort = 0;
    if (v.tlsPort <= 0 || v.tlsPort > 65535) v.tlsPort = 443;
    if (v.routerPort < 0 || v.routerPort > 65535) v.routerPort = 0;
    m_values = v;
    return v;
}
