#include "mxwebcert.h"

#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"
#include "platform/mxfile.h"
#include "platform/mxos.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace {

constexpr size_t kMaxPemBytes = 256 * 1024;  // a long chain fits; a runaway file does not

template <class T, void (*Free)(T*)>
struct Freer {
    void operator()(T* p) const { Free(p); }
};
using Bio = std::unique_ptr<BIO, Freer<BIO, BIO_free_all>>;
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY, EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509, X509_free>>;
using Names = std::unique_ptr<GENERAL_NAMES, Freer<GENERAL_NAMES, GENERAL_NAMES_free>>;

std::string SslError()
{
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    return text;
}

Bio ReadBio(const std::string& pem)
{
    return Bio(BIO_new_mem_buf(pem.data(), int(pem.size())));
}

std::string BioText(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    return n > 0 ? std::string(data, size_t(n)) : std::string();
}

// An address as its bytes (4 or 16), empty when text is no address.
std::string AddressBytes(const std::string& text)
{
    unsigned char bytes[16];
    if (inet_pton(AF_INET, text.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 4);
    if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) return std::string(reinterpret_cast<char*>(bytes), 16);
    return std::string();
}

// A name a browser can match against a certificate: letters, digits, '-' and '.'.
bool DnsName(const std::string& name)
{
    if (name.empty() || name.size() > 253 || name.front() == '.' || name.back() == '.') return false;
    for (char c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.') return false;
    return true;
}

std::string Lower(std::string s)
{
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

bool AddName(GENERAL_NAMES* names, int type, const std::string& value)
{
    ASN1_STRING* text = ASN1_STRING_type_new(type == GEN_DNS ? V_ASN1_IA5STRING : V_ASN1_OCTET_STRING);
    GENERAL_NAME* g = GENERAL_NAME_new();
    if (!text || !g || !ASN1_STRING_set(text, value.data(), int(value.size()))) {
        ASN1_STRING_free(text);
        GENERAL_NAME_free(g);
        return false;
    }
    GENERAL_NAME_set0_value(g, type, text);
    if (!sk_GENERAL_NAME_push(names, g)) {
        GENERAL_NAME_free(g);
        return false;
    }
    return true;
}

// The subjectAltName entries: each usable name once, addresses as addresses.
Names AltNames(const std::vector<std::string>& wanted)
{
    std::vector<std::string> all = wanted;
    for (const char* always : {"localhost", "127.0.0.1", "::1"}) all.emplace_back(always);
    Names names(sk_GENERAL_NAME_new_null());
    if (!names) return names;
    std::vector<std::string> seen;
    for (const std::string& raw : all) {
        std::string name = Lower(raw);
        if (name.size() > 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
        const std::string address = AddressBytes(name);
        const std::string key = address.empty() ? name : address;
        if ((address.empty() && !DnsName(name)) || std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        if (!AddName(names.get(), address.empty() ? GEN_DNS : GEN_IPADD, key)) return Names();
    }
    return names;
}

bool AddExtension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

bool RandomSerial(X509* cert)
{
    unsigned char bytes[16];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    bytes[0] &= 0x7f;  // positive
    bytes[0] |= 0x01;  // and of full length
    BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
    const bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert));
    BN_free(bn);
    return ok;
}

// One alternative name as comparable text: its kind and its bytes.
std::vector<std::string> NameKeys(const GENERAL_NAMES* names)
{
    std::vector<std::string> keys;
    for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
        const ASN1_STRING* s = g->type == GEN_DNS ? g->d.dNSName : g->type == GEN_IPADD ? g->d.iPAddress : nullptr;
        if (!s) continue;
        keys.push_back(std::to_string(g->type) + ":" +
                       std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), size_t(ASN1_STRING_length(s))));
    }
    std::sort(keys.begin(), keys.end());
    return keys;
}

std::string CommonName(const std::vector<std::string>& names)
{
    for (const std::string& n : names)
        if (!n.empty()) return n.substr(0, 64);
    return "localhost";
}

// Whether cert is one MakePair made: self-signed with its validity of 2000 to the
// end of time, which an installer's tools do not give.
bool SelfMade(X509* cert)
{
    using Time = std::unique_ptr<ASN1_TIME, Freer<ASN1_TIME, ASN1_TIME_free>>;
    Time from(ASN1_TIME_new()), to(ASN1_TIME_new());
    return from && to && ASN1_TIME_set_string(from.get(), "20000101000000Z") &&
           ASN1_TIME_set_string(to.get(), "99991231235959Z") &&
           ASN1_TIME_compare(X509_get0_notBefore(cert), from.get()) == 0 &&
           ASN1_TIME_compare(X509_get0_notAfter(cert), to.get()) == 0 &&
           X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(cert)) == 0;
}

// Whether certPem is a self-made certificate for other names than these (the unit's
// address or name changed since it was made).
bool MadeForOtherNames(const std::string& certPem, const std::vector<std::string>& names)
{
    Bio in = ReadBio(certPem);
    Cert cert(in ? PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert || !SelfMade(cert.get())) return false;
    Names has(static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert.get(), NID_subject_alt_name, nullptr, nullptr)));
    Names wanted = AltNames(names);
    char cn[80] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert.get()), NID_commonName, cn, sizeof cn);
    ERR_clear_error();
    return !wanted || NameKeys(has.get()) != NameKeys(wanted.get()) || CommonName(names) != cn;
}

// A new key and a self-signed certificate for names, as PEM; false with *error.
bool MakePair(const std::vector<std::string>& names, MxWebCert* out, std::string* error)
{
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    Cert cert(X509_new());
    if (!key || !cert) {
        *error = "can't make a key: " + SslError();
        return false;
    }
    X509* x = cert.get();
    const std::string common = CommonName(names);
    X509_NAME* subject = X509_get_subject_name(x);
    Names alt = AltNames(names);
    // The board may start with its clock far off (no battery): a validity from
    // 2000 to the "no end" date of X.509 holds whatever the clock says later.
    bool ok = alt && X509_set_version(x, 2) && RandomSerial(x) &&
              ASN1_TIME_set_string(X509_getm_notBefore(x), "20000101000000Z") &&
              ASN1_TIME_set_string(X509_getm_notAfter(x), "99991231235959Z") &&
              X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                         reinterpret_cast<const unsigned char*>(common.data()),
                                         int(common.size()), -1, 0) &&
              X509_set_issuer_name(x, subject) && X509_set_pubkey(x, key.get()) &&
              AddExtension(x, NID_basic_constraints, "critical,CA:FALSE") &&
              AddExtension(x, NID_key_usage, "critical,digitalSignature") &&
              AddExtension(x, NID_ext_key_usage, "serverAuth") &&
              AddExtension(x, NID_subject_key_identifier, "hash") &&
              X509_add1_ext_i2d(x, NID_subject_alt_name, alt.get(), 0, 0) == 1 &&
              X509_sign(x, key.get(), EVP_sha256()) > 0;
    Bio certOut(BIO_new(BIO_s_mem())), keyOut(BIO_new(BIO_s_mem()));
    ok = ok && certOut && keyOut && PEM_write_bio_X509(certOut.get(), x) &&
         PEM_write_bio_PrivateKey(keyOut.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    if (!ok) {
        *error = "can't make a certificate: " + SslError();
        return false;
    }
    out->certPem = BioText(certOut.get());
    out->keyPem = BioText(keyOut.get());
    return true;
}

enum class Found { None, Read, Broken };

// Reads a file of the pair: absent (None), read (Read), or there but not readable
// as a file (Broken, with *why).
Found ReadPem(const std::string& path, std::string* text, std::string* why)
{
    struct stat st;
    if (MxOsStat(path.c_str(), &st) != 0 && errno == ENOENT) return Found::None;
    if (MxFileReadAll(path.c_str(), text, kMaxPemBytes)) return Found::Read;
    *why = "can't read " + path;
    return Found::Broken;
}

// Moves a broken file aside as <path>.bad (an older .bad goes).
void KeepAside(const std::string& path)
{
    struct stat st;
    if (MxOsStat(path.c_str(), &st) != 0) return;
    MxOsRename(path.c_str(), (path + ".bad").c_str());
}

// The key is the unit's secret: readable by nobody but its owner's group at most.
void KeepKeyPrivate(const std::string& path, std::string* error)
{
    struct stat st;
    if (MxOsStat(path.c_str(), &st) != 0 || (st.st_mode & 0007) == 0) return;
    if (chmod(path.c_str(), st.st_mode & 07770) != 0)
        *error += (error->empty() ? "" : "; ") + std::string("can't make ") + path + " private: " + std::strerror(errno);
}

} // namespace

std::string MxWebCertDir()
{
    return MxFileDir(MxBoardPath(MX_PATH_SETUP));
}

bool MxWebCertPairUsable(const std::string& certPem, const std::string& keyPem, std::string* why)
{
    ERR_clear_error();
    Bio certIn = ReadBio(certPem), keyIn = ReadBio(keyPem);
    Cert cert(certIn ? PEM_read_bio_X509(certIn.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert) {
        *why = "the certificate does not load: " + SslError();
        return false;
    }
    // A key with a pass phrase cannot be used unattended: no phrase is asked.
    static char none[] = "";
    Key key(keyIn ? PEM_read_bio_PrivateKey(keyIn.get(), nullptr, nullptr, none) : nullptr);
    if (!key) {
        *why = "the key does not load: " + SslError();
        return false;
    }
    if (X509_check_private_key(cert.get(), key.get()) != 1) {
        *why = "the key is not the certificate's";
        ERR_clear_error();
        return false;
    }
    return true;
}

bool MxWebLoadOrMakeCert(const std::string& dir, const std::vector<std::string>& names, MxWebCert* out,
                         std::string* error)
{
    error->clear();
    const std::string certPath = dir + "/" + kMxWebCertFile, keyPath = dir + "/" + kMxWebKeyFile;
    std::string why;
    MxWebCert found;
    const Found cert = ReadPem(certPath, &found.certPem, &why);
    const Found key = ReadPem(keyPath, &found.keyPem, &why);
    const bool usable =
        cert == Found::Read && key == Found::Read && MxWebCertPairUsable(found.certPem, found.keyPem, &why);
    if (usable && !MadeForOtherNames(found.certPem, names)) {
        KeepKeyPrivate(keyPath, error);
        *out = found;
        return true;
    }
    if (!usable && (cert != Found::None || key != Found::None)) {
        if (why.empty()) why = std::string(cert == Found::None ? certPath : keyPath) + " is missing";
        *error = "the certificate pair in " + dir + " is not usable (" + why + "): kept as .bad, a new one made";
        KeepAside(certPath);
        KeepAside(keyPath);
    }
    MxWebCert made;
    std::string makeError;
    if (!MakePair(names, &made, &makeError)) {
        *error += (error->empty() ? "" : "; ") + makeError;
        return false;
    }
    // The key first: a kill between the two leaves no certificate, which the next
    // start takes as a broken pair and makes again.
    if (MxFileReplace(keyPath.c_str(), made.keyPem.data(), made.keyPem.size(), false, 0600) < 0 ||
        MxFileReplace(certPath.c_str(), made.certPem.data(), made.certPem.size(), false, 0644) < 0) {
        *error += (error->empty() ? "" : "; ") + std::string("can't store the new pair in ") + dir + ": " +
                  std::strerror(errno) + " (this start uses it all the same)";
    }
    KeepKeyPrivate(keyPath, error);  // an old key that could not be moved aside kept its mode
    *out = made;
    return true;
}

MxWebCertFollower::MxWebCertFollower(std::string dir, std::vector<std::string> sources, NamesNow names)
    : m_dir(std::move(dir)), m_sources(std::move(sources)), m_names(std::move(names))
{
}

std::vector<MxWebCertFollower::Stamp> MxWebCertFollower::Stamps() const
{
    std::vector<Stamp> stamps(m_sources.size());
    for (size_t i = 0; i < m_sources.size(); ++i) {
        struct stat st;
        if (MxOsStat(m_sources[i].c_str(), &st) != 0) continue;
        // The inode too: the unit replaces a file by renaming a new one over it.
        stamps[i] = {(long long)st.st_ino, (long long)st.st_size, st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec,
                     st.st_ctim.tv_sec * 1000000000LL + st.st_ctim.tv_nsec};
    }
    return stamps;
}

bool MxWebCertFollower::Start(MxWebCert* out, std::string* error)
{
    // Stamped before the names are read: a change in between is looked into later.
    m_stamps = Stamps();
    m_for = m_names();
    if (!MxWebLoadOrMakeCert(m_dir, m_for, &m_served, error)) return false;
    *out = m_served;
    return true;
}

bool MxWebCertFollower::SourcesChanged()
{
    std::vector<Stamp> now = Stamps();
    if (now == m_stamps) return false;
    m_stamps.swap(now);
    return true;
}

bool MxWebCertFollower::Follow(MxWebCert* out, std::string* error)
{
    error->clear();
    const std::vector<std::string> names = m_names();
    if (names == m_for) return false;
    MxWebCert pair;
    if (!MxWebLoadOrMakeCert(m_dir, names, &pair, error)) return false;  // the served pair stays
    m_for = names;
    if (pair.certPem == m_served.certPem && pair.keyPem == m_served.keyPem) return false;
    m_served = pair;
    *out = pair;
    return true;
}
