/*
 * Runs a helper program in the board root, relays its output line by line and stops it with the
 * object; the port it serves is kept in setup.ini. SetDefaultPort has to run before Port, or a
 * missing key reads as 80.
 */
#include "mxsimweb.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>
#include <csignal>
#include <cstdio>

void MxSimWeb::SetDefaultPort(const QString& setupIni)
{
    QSettings ini(setupIni, QSettings::IniFormat);
    if (!ini.contains("web/port")) ini.setValue("web/port", kDefaultPort);
}

int MxSimWeb::Port(const QString& setupIni)
{
    bool ok = false;
    const int port = QSettings(setupIni, QSettings::IniFormat).value("web/port", 80).toInt(&ok);
    // Text that is no number, or a port out of range such as 70000, counts as 0, which means off.
    return ok && port > 0 && port < 65536 ? port : 0;
}

MxSimWeb::~MxSimWeb()
{
    const qint64 pid = m_proc.processId();
    if (m_proc.state() == QProcess::NotRunning || pid <= 0) return;
    ::kill(pid_t(pid), SIGTERM);
    if (!m_proc.waitForFinished(3000)) ::kill(pid_t(pid), SIGKILL);
    m_proc.waitForFinished(1000);
}

bool MxSimWeb::Start(const QString& program, const QString& root, const char* tag)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MX_ROOT", root);
    m_proc.setProcessEnvironment(env);
    m_proc.setWorkingDirectory(QFileInfo(program).absolutePath());
    m_proc.setProcessChannelMode(QProcess::MergedChannels);
    // The handler keeps the tag pointer, so the text must outlive this object, as a string literal
    // does.
    QObject::connect(&m_proc, &QProcess::readyRead, [this, tag] {
        while (m_proc.canReadLine() || m_proc.bytesAvailable()) {
            QByteArray line = m_proc.canReadLine() ? m_proc.readLine() : m_proc.readAll();
            std::printf("%s | %s%s", tag, line.constData(), line.endsWith('\n') ? "" : "\n");
        }
        std::fflush(stdout);
    });
    m_proc.start(program, QStringList());
    return m_proc.waitForStarted(5000);
}
