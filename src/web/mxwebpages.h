#pragma once
// The page's files: only regular files inside the page folder, named by a plain
// path. Anything else (a ".." or "." segment, a segment beginning with a dot, a
// backslash, a file whose real path leaves the folder) is not found.

#include <string>

class MxWebPages {
public:
    // folder: the page folder; its real path is taken once.
    explicit MxWebPages(const std::string& folder);
    bool Usable() const { return !m_root.empty(); }
    const std::string& Root() const { return m_root; }

    // The file for a decoded request path ("/", "/js/app.js"); false when there is
    // none that may be served. *type gets its content type.
    bool Resolve(const std::string& path, std::string* file, std::string* type) const;

private:
    std::string m_root;
};
