#pragma once
// mxweb's TLS certificate and key, kept in the board's config folder (beside
// setup.ini) as web-cert.pem and web-key.pem. The first start with TLS on makes a
// P-256 key and a self-signed certificate for the unit's names; later starts use
// that pair, and make a new one when the names changed (a new address, a new
// friendly name). An installer's own pair in their place is used as it stands (the
// certificate file may hold its chain after it). A pair that does not load (a file
// missing, unreadable, not PEM, or a key that is not the certificate's) is said on
// stderr, kept beside as <name>.bad, and replaced by a new one.

#include <functional>
#include <string>
#include <vector>

constexpr char kMxWebCertFile[] = "web-cert.pem";
constexpr char kMxWebKeyFile[] = "web-key.pem";

struct MxWebCert {
    std::string certPem;  // the certificate (and any chain after it)
    std::string keyPem;   // its private key, unencrypted PEM
};

// The folder the pair lives in: setup.ini's, under the board root.
std::string MxWebCertDir();

// Loads the pair from dir, or makes, stores (key mode 0600, each file replaced
// whole and the folder synced) and returns a new one. names are the host names and
// addresses the certificate is for (the friendly name first, as its common name,
// then the unit's addresses); localhost, 127.0.0.1 and ::1 are always added,
// empty and unusable entries left out. True with *out filled when a usable pair is there; *error then tells what
// was replaced or could not be stored (empty when nothing went wrong). False only
// when no pair could be made at all, with *error saying why.
bool MxWebLoadOrMakeCert(const std::string& dir, const std::vector<std::string>& names, MxWebCert* out,
                         std::string* error);

// Whether certPem's first certificate and keyPem load and belong together; false
// with *why otherwise.
bool MxWebCertPairUsable(const std::string& certPem, const std::string& keyPem, std::string* why);

// The pair while mxweb runs. Start() is a start's load; later, when a file the
// unit's names come from changed (setup.ini, the interface files) and the names read
// from them are no longer the pair's, Follow() takes the pair as a start would: a
// self-made one is made again for the new names, an installer's stands as it is.
// One thread at a time calls it.
class MxWebCertFollower {
public:
    using NamesNow = std::function<std::vector<std::string>()>;
    // sources: the files names() reads; dir: the pair's folder.
    MxWebCertFollower(std::string dir, std::vector<std::string> sources, NamesNow names);

    // As MxWebLoadOrMakeCert for the names now.
    bool Start(MxWebCert* out, std::string* error);
    // Whether a source changed since the last look: a stat of each, nothing read.
    bool SourcesChanged();
    // Reads the names; when they are not those of the pair served, loads or makes
    // the pair again. True with *out when it is another pair than the one served,
    // which is from then on the one served. *error as for a start.
    bool Follow(MxWebCert* out, std::string* error);
    const MxWebCert& Served() const { return m_served; }

private:
    struct Stamp {
        long long ino = -1, size = -1, mtime = 0, ctime = 0;
        bool operator==(const Stamp& o) const
        {
            return ino == o.ino && size == o.size && mtime == o.mtime && ctime == o.ctime;
        }
    };
    std::vector<Stamp> Stamps() const;

    std::string m_dir;
    std::vector<std::string> m_sources;
    NamesNow m_names;
    std::vector<Stamp> m_stamps;
    std::vector<std::string> m_for;  // the names the served pair was taken for
    MxWebCert m_served;
};
