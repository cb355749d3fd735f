/*
 * Reduces a Host header to a bare lower-case name and looks it up in a set built from loopback,
 * the setup values and the two interface files. AllowedName calls NameOf, then Names, which caches
 * the set under m_lock. Configured hosts go through NameOf too, so both sides compare in one form.
 * UnitNames bypasses the cache and keeps the friendly name's case.
 */
#include "mxwebhosts.h"

#include "core/mxstore.h"

#include <cctype>

namespace {

std::string Lower(std::string s)
{
    // The cast matters: tolower is undefined for a negative char other than EOF.
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Trimmed(const std::string& s)
{
    const size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// The address the unit takes for an interface: the file's, else its default.
std::string InterfaceAddress(const char* file, const char* fallback)
{
    MxIniFile ini(file, MxIniFile::Read);
    const std::string a = MxIniText(ini.Ini().value("IP/ADDRESS")).trimmed().toStdString();
    return a.empty() ? fallback : a;
}

} // namespace

std::string MxWebHosts::NameOf(const std::string& hostHeader)
{
    std::string h = Lower(Trimmed(hostHeader));
    std::string name;
    if (!h.empty() && h[0] == '[') {
        const size_t close = h.find(']');
        if (close == std::string::npos) return std::string();
        name = h.substr(0, close + 1);
        const std::string rest = h.substr(close + 1);
        // Only a port may follow the bracket: "[::1]:80" gives "[::1]", "[::1]x" gives empty.
        if (!rest.empty() && rest[0] != ':') return std::string();
    } else {
        const size_t colon = h.find(':');
        // A second colon means an IPv6 address without brackets, where a port can't be told apart:
        // "::1" gives empty, "unit:80" gives "unit".
        if (colon != std::string::npos && h.find(':', colon + 1) != std::string::npos) return std::string();
        name = h.substr(0, colon);
    }
    if (name.size() > 1 && name.back() == '.') name.pop_back();  // "localhost." is localhost
    return name;
}

std::vector<std::string> MxWebHosts::UnitNames(const MxWebSetupValues& setup)
{
    std::vector<std::string> names;
    if (!setup.friendlyName.empty()) names.push_back(setup.friendlyName);
    // An entry NameOf rejects is pushed as an empty string, which AltNames and CommonName skip.
    for (const std::string& h : setup.hosts) names.push_back(NameOf(h));  // without a port
    names.push_back(InterfaceAddress("/etc/eth0.conf", "192.168.0.80"));
    names.push_back(InterfaceAddress("/etc/eth1.conf", "192.168.1.80"));
    return names;
}

std::set<std::string> MxWebHosts::Names()
{
    // Held while the files are read too, so concurrent callers wait and then share one rebuild.
    std::lock_guard<std::mutex> lock(m_lock);
    const auto now = std::chrono::steady_clock::now();
    // The files are read again at most once a second: a changed address or name
    // counts within that time.
    if (m_haveRead && now - m_read < std::chrono::seconds(1)) return m_names;
    const MxWebSetupValues setup = m_setup.Values();
    std::set<std::string> names{"localhost", "127.0.0.1", "[::1]"};
    names.insert(Lower(InterfaceAddress("/etc/eth0.conf", "192.168.0.80")));
    names.insert(Lower(InterfaceAddress("/etc/eth1.conf", "192.168.1.80")));
    if (!setup.friendlyName.empty()) names.insert(Lower(setup.friendlyName));
    for (const std::string& h : setup.hosts) names.insert(NameOf(h));
    // Drops what a malformed or empty hosts entry left in the set.
    names.erase(std::string());
    m_names = names;
    m_read = now;
    m_haveRead = true;
    return names;
}

bool MxWebHosts::AllowedName(const std::string& hostHeader)
{
    const std::string name = NameOf(hostHeader);
    return !name.empty() && Names().count(name) > 0;
}
