#pragma once
// The web interface beside the simulated unit: mxweb started in the same board root
// (setup.ini web/port, 8080 unless set), its lines shown as "web    | ...", stopped
// with the simulator.
#include <QProcess>
#include <QString>

class MxSimWeb {
public:
    static constexpr int kDefaultPort = 8080;

    // Writes web/port=8080 to the root's setup.ini unless it names a port already.
    static void SetDefaultPort(const QString& setupIni);
    // The port setup.ini gives the web interface (0 = off).
    static int Port(const QString& setupIni);

    ~MxSimWeb();
    // Starts program in root, its lines shown after tag; false when it cannot be
    // started. mxbridge is started the same way ("bridge | ...").
    bool Start(const QString& program, const QString& root, const char* tag = "web   ");

private:
    QProcess m_proc;
};
