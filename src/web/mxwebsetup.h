#pragma once
// What mxweb takes from setup.ini: its own [web] keys, the router endpoint's port and
// the device's friendly name. The file is read again whenever it changed on disk.

#include <mutex>
#include <string>
#include <vector>
#include <sys/types.h>
#include <ctime>

struct MxWebSetupValues {
    int webPort = 80;           // web/port; 0 = no web interface
    bool operatorLogin = false; // web/operatorlogin=1: everything behind the login
    bool tls = false;           // web/tls: HTTPS on tlsPort, web/port redirects to it
                                // (default: on the board, off under MX_ROOT)
    int tlsPort = 443;          // web/tlsport
    bool metricsLogin = false;  // web/metricslogin=1: GET /metrics behind the login too
    int routerPort = 9990;      // system/routerport; 0 = the endpoint is off
    std::string friendlyName;   // system/friendlyname; empty when not set
    std::vector<std::string> hosts;  // web/hosts: further names the server answers to
};

class MxWebSetup {
public:
    // The values as the file holds them now (read again when its time stamp or size
    // changed since the last call).
    MxWebSetupValues Values();

private:
    std::mutex m_lock;
    MxWebSetupValues m_values;
    bool m_read = false;
    struct timespec m_mtime = {};
    off_t m_size = -1;
};
