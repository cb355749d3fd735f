// Hot paths of the unit run N times after a warm-up, each run counted by callgrind
// only inside the path (CALLGRIND_TOGGLE_COLLECT; start valgrind with
// --collect-atstart=no). Used by bench/callgrind/run; without valgrind it only runs.
//   mxcg_paths tcp|commit|lcd|paint [runs]
#include "core/qmxcomm.h"
#include "panel/LCD_GUI.h"
#include "protocols/qmxtcp.h"
#include "ui/qmxwidget.h"
#include "mxtestunit.h"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <valgrind/callgrind.h>

extern int fd_spi_dev;

namespace {

void Drain(int fd)
{
    char buf[8192];
    while (read(fd, buf, sizeof buf) > 0) {}
}

// One command through the TCP server: the event loop's wait, the read, the split
// into commands, the interpreter and the reply. The client is a plain socket whose work
// is left out of the count.
int RunTcp(int runs)
{
    MxTestComm comm;
    comm.Start(false);
    MxEventLoop loop;
    QMxTcp server(loop, 5000, MX_TCP_CLIENTS_DEFAULT, *comm.Comm());
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(5000);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return 1;
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    for (int i = 0; i < 20; ++i) loop.RunOnce(0);  // the connection is accepted
    const int warm = 50;
    int replies = 0;
    for (int i = 0; i < warm + runs; ++i) {
        char cmd[16];
        const int len = std::snprintf(cmd, sizeof cmd, "%dx%d.", 1 + i % 16, 1 + (i / 16) % 16);
        if (send(fd, cmd, size_t(len), 0) != len) return 1;
        if (i >= warm) CALLGRIND_TOGGLE_COLLECT;
        char reply[64];
        ssize_t got = 0;
        for (int spin = 0; spin < 1000 && got <= 0; ++spin) {
            loop.RunOnce(0);
            got = recv(fd, reply, sizeof reply, MSG_DONTWAIT);
        }
        if (i >= warm) CALLGRIND_TOGGLE_COLLECT;
        if (got > 0) ++replies;
        Drain(comm.Board().Master(MxSimRoot::Matrix));
    }
    close(fd);
    return replies == warm + runs ? 0 : 1;
}

// One commit of a changed map of 160 ports: comparison, route frame twice, scene 0
// file. The hold-off is waited out of the count.
int RunCommit(int runs)
{
    MxTestComm comm;
    comm.Board().WriteFile(comm.Path("/home/app/config/setup.ini"), "[system]\nport=160\n");
    QMxComm* c = comm.Start(false);
    c->MxDoSwitch();  // the loaded map goes out
    for (int i = 0; i < 2 + runs; ++i) {
        usleep(560 * 1000);
        Drain(comm.Board().Master(MxSimRoot::Matrix));
        c->MxCmdOneToAll(uint16_t(i % 160));
        if (i >= 2) CALLGRIND_TOGGLE_COLLECT;
        c->MxDoSwitch();
        if (i >= 2) CALLGRIND_TOGGLE_COLLECT;
    }
    Drain(comm.Board().Master(MxSimRoot::Matrix));
    return 0;
}

// One whole picture to the LCD (the SPI stand-in is a regular file).
int RunLcd(int runs)
{
    char path[] = "/tmp/mxcg-spi-XXXXXX";
    fd_spi_dev = mkstemp(path);
    if (fd_spi_dev < 0) return 1;
    unlink(path);
    for (int i = 0; i < LCD_XSIZE * LCD_YSIZE; ++i) pLcdBuffer[i] = uint16_t((i / 7) % 2);
    for (int i = 0; i < 5 + runs; ++i) {
        if (i >= 5) CALLGRIND_TOGGLE_COLLECT;
        lcd_refresh();
        if (i >= 5) CALLGRIND_TOGGLE_COLLECT;
        if (ftruncate(fd_spi_dev, 0) != 0) {}
    }
    close(fd_spi_dev);
    return 0;
}

// One paint of the routing diagram for 160 ports, every output routed, each paint
// after a change of the map (the diagram keeps its picture while the map stays).
int RunPaint(int runs)
{
    static MxConfig config;
    std::memset(&config, 0, sizeof config);
    g_mxConfig = &config;
    config.nPort = 160;
    QMxWidget w;
    w.setFixedSize(200, 495);
    QImage image(w.size(), QImage::Format_RGB32);
    for (int i = 0; i < 5 + runs; ++i) {
        for (int o = 0; o < 160; ++o) MxRouteSet(o, uint16_t((o * (i % 2 ? 7 : 11)) % 160));
        w.setMap(config.anRouteMap);
        if (i >= 5) CALLGRIND_TOGGLE_COLLECT;
        w.render(&image);
        if (i >= 5) CALLGRIND_TOGGLE_COLLECT;
    }
    g_mxConfig = nullptr;
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const char* path = argc > 1 ? argv[1] : "";
    const int runs = argc > 2 ? std::atoi(argv[2]) : 100;
    if (!std::strcmp(path, "tcp")) return RunTcp(runs);
    if (!std::strcmp(path, "commit")) return RunCommit(runs);
    if (!std::strcmp(path, "lcd")) return RunLcd(runs);
    if (!std::strcmp(path, "paint")) return RunPaint(runs);
    std::fprintf(stderr, "usage: mxcg_paths tcp|commit|lcd|paint [runs]\n");
    return 2;
}
