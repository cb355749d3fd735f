/*
 * Opens a second pseudo-terminal and relays bytes between it and the given port master, with one
 * notifier for each direction. The port's descriptor stays the caller's; only the two opened here
 * are closed.
 */
#include "mxptybridge.h"

#include <QSocketNotifier>
#include <cstdlib>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

MxPtyBridge::MxPtyBridge(int portMaster, QObject* parent) : QObject(parent), m_port(portMaster)
{
    m_user = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    // After a failure no notifier exists and UserPath() stays empty.
    if (m_user < 0 || grantpt(m_user) != 0 || unlockpt(m_user) != 0) return;
    const char* name = ptsname(m_user);
    m_userPath = name ? name : "";
    // Keeping a slave open here stops the master from reporting a hang-up while no terminal
    // program is attached.
    m_userSlave = open(m_userPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    for (int fd : {m_user, m_userSlave}) {
        struct termios t;
        if (tcgetattr(fd, &t) != 0) continue;
        cfmakeraw(&t);
        tcsetattr(fd, TCSANOW, &t);
    }
    auto* fromUser = new QSocketNotifier(m_user, QSocketNotifier::Read, this);
    connect(fromUser, &QSocketNotifier::activated, this, [this] { Pump(m_user, m_port); });
    auto* fromPort = new QSocketNotifier(m_port, QSocketNotifier::Read, this);
    connect(fromPort, &QSocketNotifier::activated, this, [this] { Pump(m_port, m_user); });
}

MxPtyBridge::~MxPtyBridge()
{
    if (m_user >= 0) close(m_user);
    if (m_userSlave >= 0) close(m_userSlave);
}

void MxPtyBridge::Pump(int from, int to)
{
    char buf[4096];
    ssize_t n = read(from, buf, sizeof buf);
    if (n > 0 && write(to, buf, size_t(n)) < 0) {}
}
