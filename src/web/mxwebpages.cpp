/*
 * Maps a request path to a file and its content type. The text of the path is tested first; then
 * realpath resolves it under the root, and the result must still lie below that root. If the
 * folder itself cannot be resolved, the root stays empty and nothing is found.
 */
#include "mxwebpages.h"

#include <climits>
#include <cstdlib>
#include <sys/stat.h>

namespace {

const char* TypeOf(const std::string& name)
{
    static const struct {
        const char* ext;
        const char* type;
    } types[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
        {".ico", "image/x-icon"}, {".txt", "text/plain; charset=utf-8"}, {".woff2", "font/woff2"},
        {".md", "text/plain; charset=utf-8"},
    };
    for (const auto& t : types) {
        const std::string ext(t.ext);
        // The dot is part of the comparison, so "app.mjs" does not match ".js".
        if (name.size() > ext.size() && name.compare(name.size() - ext.size(), ext.size(), ext) == 0) return t.type;
    }
    return "application/octet-stream";
}

bool PlainSegments(const std::string& path)
{
    if (path.empty() || path[0] != '/') return false;
    size_t pos = 1;
    // "/js/app.js" gives "js" and "app.js". "/js/" ends in an empty segment, which is allowed only
    // in last place.
    while (pos <= path.size()) {
        size_t end = path.find('/', pos);
        if (end == std::string::npos) end = path.size();
        const std::string seg = path.substr(pos, end - pos);
        if (seg.empty() && end != path.size()) return false;  // "//"
        if (!seg.empty() && seg[0] == '.') return false;       // ".", "..", hidden files
        if (seg.find('\\') != std::string::npos || seg.find('\0') != std::string::npos) return false;
        pos = end + 1;
    }
    return true;
}

} // namespace

MxWebPages::MxWebPages(const std::string& folder)
{
    char real[PATH_MAX];
    if (realpath(folder.c_str(), real)) m_root = real;
}

bool MxWebPages::Resolve(const std::string& path, std::string* file, std::string* type) const
{
    if (m_root.empty() || !PlainSegments(path)) return false;
    std::string name = path;
    if (name.back() == '/') name += "index.html";
    char real[PATH_MAX];
    if (!realpath((m_root + name).c_str(), real)) return false;
    // The prefix compared below ends in a slash: with the root /srv/web, /srv/web2/a.js is
    // outside.
    const std::string r(real);
    // Links are followed, but the file must stay inside the folder.
    if (r.compare(0, m_root.size() + 1, m_root + "/") != 0) return false;
    struct stat st;
    // A folder is no regular file, so "/js" is not found, while "/js/" looks for js/index.html.
    if (stat(real, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    *file = r;
    *type = TypeOf(name);
    return true;
}
