// mxpasswd: sets, resets or checks the unlock password of the touch interface.
//
//   mxpasswd [--root DIR]            read a new password and store its hash
//   mxpasswd [--root DIR] --reset    remove the stored hash (factory password again)
//   mxpasswd [--root DIR] --check    read a password, exit 0 if it unlocks, 1 if not
//
// The password is read from standard input (asked twice, without echo, on a
// terminal; one line otherwise), never from the command line, so it stays out of
// the process list and the shell history. DIR is the board root (default: MX_ROOT,
// or / on the board). The running unit picks a new password up at the next Unlock.

#include "core/mxpassword.h"
#include "platform/mxboardroot.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstring>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

void Usage()
{
    std::fprintf(stderr,
                 "usage: mxpasswd [--root DIR] [--reset | --check]\n"
                 "  Reads the password from standard input and stores its salted hash\n"
                 "  in <root>/home/app/config/setup.ini (key system/unlock).\n"
                 "  --reset  go back to the factory password\n"
                 "  --check  exit 0 when the password read unlocks the unit, 1 when not\n");
}

// One line from stdin without its line end; echo off while a terminal types it.
bool ReadSecret(const char* prompt, std::string* out)
{
    const bool tty = isatty(STDIN_FILENO);
    struct termios saved;
    if (tty) {
        std::fprintf(stderr, "%s", prompt);
        tcgetattr(STDIN_FILENO, &saved);
        struct termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    out->clear();
    int c;
    bool any = false;
    while ((c = std::fgetc(stdin)) != EOF) {
        any = true;
        if (c == '\n') break;
        out->push_back(char(c));
    }
    if (!out->empty() && out->back() == '\r') out->pop_back();
    if (tty) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    return any;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    bool reset = false, check = false;
    const QStringList args = app.arguments().mid(1);
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == "--root" && i + 1 < args.size()) {
            MxSetBoardRoot(args[++i].toStdString());
        } else if (a == "--reset") {
            reset = true;
        } else if (a == "--check") {
            check = true;
        } else {
            Usage();
            return 2;
        }
    }
    if (reset && check) {
        Usage();
        return 2;
    }

    if (reset) {
        if (!MxStoreUnlockPassword(QByteArray())) {
            std::fprintf(stderr, "mxpasswd: cannot write %s\n", qPrintable(MxSetupIniPath()));
            return 1;
        }
        std::printf("unlock password reset to the factory value\n");
        return 0;
    }

    std::string first;
    if (!ReadSecret(check ? "Password: " : "New password: ", &first)) {
        std::fprintf(stderr, "mxpasswd: no password given\n");
        return 2;
    }
    if (check) {
        const bool ok = MxUnlockPasswordMatches(QString::fromStdString(first));
        std::printf("%s\n", ok ? "the password unlocks" : "the password does not unlock");
        return ok ? 0 : 1;
    }

    const QByteArray password = QByteArray::fromStdString(first);
    QString reason;
    if (!MxPasswordAcceptable(password, &reason)) {
        std::fprintf(stderr, "mxpasswd: %s\n", qPrintable(reason));
        return 2;
    }
    if (isatty(STDIN_FILENO)) {
        std::string again;
        if (!ReadSecret("Again: ", &again) || again != first) {
            std::fprintf(stderr, "mxpasswd: the two entries differ; nothing changed\n");
            return 2;
        }
    }
    if (!MxStoreUnlockPassword(password)) {
        std::fprintf(stderr, "mxpasswd: cannot write %s\n", qPrintable(MxSetupIniPath()));
        return 1;
    }
    std::printf("unlock password set\n");
    return 0;
}
