/*
 * Builds the board's folder tree and one pseudo-terminal for each UART, linked under dev by the
 * name the unit opens. Create makes the folders before the links and record files that go into
 * them. The object owns both ends of each pseudo-terminal until ReplaceUart or the destructor
 * closes them; the files and folders stay behind.
 */
#include "mxsimroot.h"
#include "platform/mxboardfacts.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Makes each missing level in turn: /a//b gives /a/ and then /a/b/. Levels that exist are
// accepted, and a failure leaves errno for the caller's message.
bool MakeDirs(const std::string& path)
{
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    if (!path.empty() && path[0] == '/') cur = "/";
    while (std::getline(ss, part, '/')) {
        if (part.empty()) continue;
        cur += part + "/";
        if (mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) return false;
    }
    return true;
}

void MakeRaw(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    // With both at 0 a read on an empty line returns at once, even on a descriptor opened as
    // blocking.
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

// The UART links of <root>/dev, in the order of MxSimRoot::Uart.
const char* const kUartPaths[] = {MX_PATH_IR, MX_PATH_KEYPAD, MX_PATH_MATRIX, MX_PATH_CONTROL0, MX_PATH_CONTROL1};

} // namespace

// Returns the new folder's path, or an empty string on failure.
std::string MxSimRoot::MakeTempDir(const char* prefix)
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name over the X's, so it needs a buffer it may change.
    std::string buf = tmpl;
    if (!mkdtemp(&buf[0])) return std::string();
    return buf;
}

bool MxSimRoot::WriteFile(const std::string& path, const std::string& content)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f << content;
    return bool(f);
}

std::string MxSimRoot::ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

bool MxSimRoot::MakePty(Uart u, std::string* error)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0) {
        // The text is made before close(), which could change errno.
        if (error) *error = std::string("posix_openpt: ") + std::strerror(errno);
        if (m >= 0) close(m);
        return false;
    }
    const char* name = ptsname(m);
    // ptsname returns a buffer that its next call reuses, hence the copy.
    m_slavePath[u] = name ? name : "";
    // Keep a slave open so the master never reads EIO while the unit has none, and
    // make both ends raw before any traffic (a new pty cooks data).
    m_keepSlave[u] = open(m_slavePath[u].c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    // Not inherited by the unit started from here: a closed master must hang up.
    fcntl(m, F_SETFD, FD_CLOEXEC);
    MakeRaw(m_keepSlave[u]);
    MakeRaw(m);
    // Stored before the link is made, so the destructor closes the descriptor even if symlink
    // fails.
    m_master[u] = m;
    std::string link = m_dir + kUartPaths[u];
    // symlink fails on an existing name, which a reused root or ReplaceUart leaves here.
    unlink(link.c_str());
    if (symlink(m_slavePath[u].c_str(), link.c_str()) != 0) {
        if (error) *error = "symlink " + link + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

// Stops at the first folder or pseudo-terminal that fails; what was made up to then stays. An
// existing root can be reused.
bool MxSimRoot::Create(const std::string& dir, std::string* error)
{
    m_dir = dir;
    while (m_dir.size() > 1 && m_dir.back() == '/') m_dir.pop_back();
    const char* const dirs[] = {
        "/dev", "/etc", "/home/app/config", "/home/app/data", "/home/www",
        "/sys/class/backlight/backlight.8", "/sys/devices/virtual/thermal/thermal_zone0",
    };
    for (const char* d : dirs) {
        if (!MakeDirs(m_dir + d)) {
            if (error) *error = "mkdir " + m_dir + d + ": " + std::strerror(errno);
            return false;
        }
    }
    for (int u = 0; u < UartCount; ++u)
        if (!MakePty(Uart(u), error)) return false;
    // Record files: GPIO and SPI stand-ins append to them.
    WriteFile(Path(MX_PATH_GPIO), "");
    // Emptying the record files matters in a reused root: their readers start at offset 0 and
    // would replay the last run.
    WriteFile(Path(MX_PATH_SPI), "");
    WriteFile(Path(MX_PATH_BRIGHTNESS), "");
    WriteFile(Path(MX_PATH_TEMPERATURE), "45123\n");
    return true;
}

// The new slave usually has another path, so MakePty points the link at it. Callers must fetch
// Master(u) again.
bool MxSimRoot::ReplaceUart(Uart u)
{
    if (m_master[u] >= 0) close(m_master[u]);
    if (m_keepSlave[u] >= 0) close(m_keepSlave[u]);
    // Set to -1 so that the destructor does not close the old numbers again if MakePty fails.
    m_master[u] = m_keepSlave[u] = -1;
    return MakePty(u, nullptr);
}

// Only the name goes; the pseudo-terminal stays open and Master(u) stays valid.
void MxSimRoot::RemoveUart(Uart u)
{
    unlink((m_dir + kUartPaths[u]).c_str());
}

MxSimRoot::~MxSimRoot()
{
    for (int u = 0; u < UartCount; ++u) {
        if (m_master[u] >= 0) close(m_master[u]);
        if (m_keepSlave[u] >= 0) close(m_keepSlave[u]);
    }
}
