#pragma once
// The host names mxweb answers to, against DNS rebinding: a page of another site
// whose name was pointed at the unit's address sends that name as Host, and is
// answered 421 before anything is read or changed. Allowed: localhost, 127.0.0.1,
// [::1], the addresses of /etc/eth0.conf and /etc/eth1.conf, setup.ini
// system/friendlyname and the names of web/hosts (comma-separated). The port part
// of Host is ignored.

#include "mxwebsetup.h"

#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class MxWebHosts {
public:
    explicit MxWebHosts(MxWebSetup& setup) : m_setup(setup) {}

    // Whether a Host header's value names this unit (without a port check).
    bool AllowedName(const std::string& hostHeader);

    // The name part of a Host value, lower case ("[::1]:80" -> "[::1]"); empty when
    // it is not a host name at all.
    static std::string NameOf(const std::string& hostHeader);

    // The unit's own names as setup and the interface files give them now: the
    // friendly name (when set), web/hosts, the eth0 and eth1 addresses, in that
    // order (loopback left out). What its certificate is made for.
    static std::vector<std::string> UnitNames(const MxWebSetupValues& setup);

private:
    std::set<std::string> Names();

    MxWebSetup& m_setup;
    std::mutex m_lock;
    std::set<std::string> m_names;
    std::chrono::steady_clock::time_point m_read;
    bool m_haveRead = false;
};
