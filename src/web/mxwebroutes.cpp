/*
 * Looks up a request's row in the API table by path and method, and collects the methods a known
 * path does take, so that the caller can tell a wrong method from an unknown path.
 */
#include "mxwebroutes.h"

#include <cctype>

namespace http = boost::beast::http;

bool MxWebRoutes::Matches(const std::string& pattern, const std::string& path, int* number)
{
    static const std::string kNumber = "{n}";
    const size_t at = pattern.find(kNumber);
    if (at == std::string::npos) return pattern == path;
    const std::string tail = pattern.substr(at + kNumber.size());
    // The size check keeps head and tail from overlapping. For "/api/scenes/{n}/save" and
    // "/api/scenes/12/save", at is 12, the tail has 5 characters, and the 2 left between them give
    // 12.
    if (path.compare(0, at, pattern, 0, at) != 0 || path.size() < at + tail.size()) return false;
    if (path.compare(path.size() - tail.size(), tail.size(), tail) != 0) return false;
    const std::string digits = path.substr(at, path.size() - tail.size() - at);
    // Three digits at most also keep stoi within range.
    if (digits.empty() || digits.size() > 3) return false;
    for (char c : digits)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    *number = std::stoi(digits);
    return true;
}

const MxWebRoute* MxWebRoutes::Find(http::verb method, const std::string& path, int* number,
                                    std::string* allow) const
{
    allow->clear();
    for (const MxWebRoute& row : m_rows) {
        if (!Matches(row.pattern, path, number)) continue;
        if (row.method == method) return &row;
        const std::string name(http::to_string(row.method));
        if (allow->find(name) == std::string::npos) *allow += (allow->empty() ? "" : ", ") + name;
    }
    return nullptr;
}
