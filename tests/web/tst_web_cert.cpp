// mxweb's TLS pair in the config folder: made once and kept, made again when the
// unit's names change, an installer's own pair used as it stands, a broken pair
// kept aside and replaced, the key never readable by others, the certificate one a
// client accepts for the unit's names.
#include "mxwebcert.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

std::string Pem(BIO* bio)
{
    char* data = nullptr;
    const long n = BIO_get_mem_data(bio, &data);
    std::string s(data, size_t(n));
    BIO_free(bio);
    return s;
}

std::string KeyPem(EVP_PKEY* key, const char* passPhrase = nullptr)
{
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(bio, key, passPhrase ? EVP_aes_128_cbc() : nullptr,
                             reinterpret_cast<const unsigned char*>(passPhrase),
                             passPhrase ? int(strlen(passPhrase)) : 0, nullptr, nullptr);
    return Pem(bio);
}

// An installer's pair, made apart from the code under test: one name, an RSA key
// as installers' tools make them (or, where the kind does not matter, a P-384 key,
// quicker to make under emulation).
MxWebCert InstallerPair(EVP_PKEY** keyOut = nullptr, bool rsa = false)
{
    Key key(rsa ? EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", size_t(2048))
                : EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384"),
            EVP_PKEY_free);
    Cert cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("switcher.studio.example"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
    X509_set_pubkey(cert.get(), key.get());
    X509_sign(cert.get(), key.get(), EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert.get());
    MxWebCert pair{Pem(bio), KeyPem(key.get())};
    if (keyOut) *keyOut = key.release();
    return pair;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString& path, const std::string& bytes, mode_t mode = 0644)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const bool ok = f.write(bytes.data(), qint64(bytes.size())) == qint64(bytes.size());
    f.close();
    return ok && chmod(path.toLocal8Bit().constData(), mode) == 0;
}

mode_t Mode(const QString& path)
{
    struct stat st;
    return stat(path.toLocal8Bit().constData(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

Cert Parse(const std::string& pem)
{
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    Cert cert(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr), X509_free);
    BIO_free(bio);
    return cert;
}

} // namespace

class TestWebCert : public QObject {
    Q_OBJECT
private slots:
    void init();
    void madeOnceAndKept();
    void namesAClientAccepts();
    void remadeWhenNamesChange();
    void installersPairUsed();
    void brokenPairReplaced_data();
    void brokenPairReplaced();
    void keyNeverReadableByOthers();
    void folderNotWritable();

private:
    QString CertPath() const { return m_dir->path() + "/web-cert.pem"; }
    QString KeyPath() const { return m_dir->path() + "/web-key.pem"; }
    bool Load(MxWebCert* out, std::string* error, const std::vector<std::string>& names = {"studio-a"})
    {
        return MxWebLoadOrMakeCert(m_dir->path().toStdString(), names, out, error);
    }

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestWebCert::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestWebCert::madeOnceAndKept()
{
    MxWebCert first, second;
    std::string error;
    QVERIFY(Load(&first, &error));
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(ReadAll(CertPath()).toStdString(), first.certPem);
    QCOMPARE(ReadAll(KeyPath()).toStdString(), first.keyPem);
    QCOMPARE(Mode(KeyPath()), mode_t(0600));
    std::string why;
    QVERIFY2(MxWebCertPairUsable(first.certPem, first.keyPem, &why), why.c_str());

    // The next start (the same names) finds the same pair and writes nothing.
    QVERIFY(Load(&second, &error));
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(second.certPem, first.certPem);
    QCOMPARE(second.keyPem, first.keyPem);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

void TestWebCert::namesAClientAccepts()
{
    MxWebCert pair;
    std::string error;
    QVERIFY(Load(&pair, &error, {"Studio-A.local", "192.168.0.80", "fe80::1", "Studio A", "", "[::1]"}));
    const Cert cert = Parse(pair.certPem);
    QVERIFY(cert);
    X509* x = cert.get();
    // Self-signed, for a server, valid now.
    Key pub(X509_get_pubkey(x), EVP_PKEY_free);
    QCOMPARE(X509_verify(x, pub.get()), 1);
    QCOMPARE(X509_check_purpose(x, X509_PURPOSE_SSL_SERVER, 0), 1);
    QCOMPARE(X509_check_ca(x), 0);
    QVERIFY(X509_cmp_current_time(X509_get0_notBefore(x)) < 0);
    QVERIFY(X509_cmp_current_time(X509_get0_notAfter(x)) > 0);

    for (const char* host : {"localhost", "studio-a.local", "STUDIO-A.LOCAL"})
        QVERIFY2(X509_check_host(x, host, 0, 0, nullptr) == 1, host);
    for (const char* ip : {"127.0.0.1", "::1", "192.168.0.80", "fe80::1"})
        QVERIFY2(X509_check_ip_asc(x, ip, 0) == 1, ip);
    QVERIFY(X509_check_host(x, "evil.example", 0, 0, nullptr) != 1);
    QVERIFY(X509_check_ip_asc(x, "192.168.0.81", 0) != 1);

    // A name no browser can match stays out of the alternative names; each entry once.
    GENERAL_NAMES* alt = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
    QVERIFY(alt);
    QStringList seen;
    for (int i = 0; i < sk_GENERAL_NAME_num(alt); ++i) {
        const GENERAL_NAME* g = sk_GENERAL_NAME_value(alt, i);
        const ASN1_STRING* s = g->type == GEN_DNS ? g->d.dNSName : g->d.iPAddress;
        seen << QString::number(g->type) + ":" +
                    QByteArray(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)), ASN1_STRING_length(s)).toHex();
    }
    GENERAL_NAMES_free(alt);
    QCOMPARE(seen.size(), 6);  // studio-a.local, localhost, 4 addresses
    QCOMPARE(seen.removeDuplicates(), 0);

    char cn[80] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(x), NID_commonName, cn, sizeof cn);
    QCOMPARE(QString(cn), QString("Studio-A.local"));
}

void TestWebCert::remadeWhenNamesChange()
{
    MxWebCert first, moved, again, renamed;
    std::string error;
    QVERIFY(Load(&first, &error, {"studio-a", "192.168.0.80", "192.168.1.80"}));

    // A new eth0 address: a browser reaching the unit there must find it named.
    QVERIFY(Load(&moved, &error, {"studio-a", "10.0.0.9", "192.168.1.80"}));
    QVERIFY2(error.empty(), error.c_str());
    QVERIFY(moved.certPem != first.certPem);
    QCOMPARE(ReadAll(CertPath()).toStdString(), moved.certPem);
    QCOMPARE(ReadAll(KeyPath()).toStdString(), moved.keyPem);
    QCOMPARE(Mode(KeyPath()), mode_t(0600));
    QVERIFY(!QFile::exists(CertPath() + ".bad") && !QFile::exists(KeyPath() + ".bad"));
    const Cert cert = Parse(moved.certPem);
    QVERIFY(cert);
    QCOMPARE(X509_check_ip_asc(cert.get(), "10.0.0.9", 0), 1);
    QVERIFY(X509_check_ip_asc(cert.get(), "192.168.0.80", 0) != 1);

    // The same names again: kept; a new friendly name: made again.
    QVERIFY(Load(&again, &error, {"studio-a", "10.0.0.9", "192.168.1.80"}));
    QCOMPARE(again.certPem, moved.certPem);
    QVERIFY(Load(&renamed, &error, {"studio-b", "10.0.0.9", "192.168.1.80"}));
    QVERIFY(renamed.certPem != moved.certPem);
    QCOMPARE(X509_check_host(Parse(renamed.certPem).get(), "studio-b", 0, 0, nullptr), 1);
}

void TestWebCert::installersPairUsed()
{
    EVP_PKEY* rawKey = nullptr;
    MxWebCert installer = InstallerPair(&rawKey, true);
    Key key(rawKey, EVP_PKEY_free);
    // Its chain after the certificate is served along with it.
    installer.certPem += InstallerPair().certPem;
    QVERIFY(WriteAll(CertPath(), installer.certPem) && WriteAll(KeyPath(), installer.keyPem, 0640));

    // It names other names than the unit's: still the installer's to change.
    MxWebCert pair;
    std::string error;
    QVERIFY(Load(&pair, &error));
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(pair.certPem, installer.certPem);
    QCOMPARE(pair.keyPem, installer.keyPem);
    QCOMPARE(ReadAll(CertPath()).toStdString(), installer.certPem);
    QCOMPARE(Mode(KeyPath()), mode_t(0640));
    QVERIFY(!QFile::exists(CertPath() + ".bad") && !QFile::exists(KeyPath() + ".bad"));
}

void TestWebCert::brokenPairReplaced_data()
{
    QTest::addColumn<QString>("cert");  // "good", "other", "garbage", "none"
    QTest::addColumn<QString>("key");   // "good", "other", "locked", "none", "fifo"
    QTest::newRow("certificate not PEM") << "garbage" << "good";
    QTest::newRow("key of another certificate") << "other" << "good";
    QTest::newRow("certificate missing") << "none" << "good";
    QTest::newRow("key missing") << "good" << "none";
    QTest::newRow("key behind a pass phrase") << "good" << "locked";
    QTest::newRow("key is a FIFO") << "good" << "fifo";
}

void TestWebCert::brokenPairReplaced()
{
    QFETCH(QString, cert);
    QFETCH(QString, key);
    EVP_PKEY* rawKey = nullptr;
    const MxWebCert good = InstallerPair(&rawKey);
    Key goodKey(rawKey, EVP_PKEY_free);
    const std::string certText = cert == "good"      ? good.certPem
                                 : cert == "other"   ? InstallerPair().certPem
                                 : cert == "garbage" ? std::string("-----BEGIN CERTIFICATE-----\nnot one\n")
                                                     : std::string();
    if (cert != "none") QVERIFY(WriteAll(CertPath(), certText));
    std::string keyText = key == "locked" ? KeyPem(goodKey.get(), "phrase") : good.keyPem;
    if (key == "fifo") {
        QCOMPARE(mkfifo(KeyPath().toLocal8Bit().constData(), 0600), 0);
        keyText.clear();
    } else if (key != "none") {
        QVERIFY(WriteAll(KeyPath(), keyText, 0600));
    }

    // A FIFO nobody writes must not hold the start.
    MxWebCert pair;
    std::string error;
    QVERIFY(Load(&pair, &error));
    QVERIFY2(error.find("not usable") != std::string::npos, error.c_str());
    std::string why;
    QVERIFY2(MxWebCertPairUsable(pair.certPem, pair.keyPem, &why), why.c_str());
    QVERIFY(pair.certPem != good.certPem);
    QCOMPARE(ReadAll(CertPath()).toStdString(), pair.certPem);
    QCOMPARE(ReadAll(KeyPath()).toStdString(), pair.keyPem);
    QCOMPARE(Mode(KeyPath()), mode_t(0600));
    // What was there is kept beside, as it was.
    if (cert != "none") QCOMPARE(ReadAll(CertPath() + ".bad").toStdString(), certText);
    if (key != "none" && key != "fifo") QCOMPARE(ReadAll(KeyPath() + ".bad").toStdString(), keyText);
    if (key == "fifo") {
        struct stat st;
        QVERIFY(stat((KeyPath() + ".bad").toLocal8Bit().constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }

    // The next start takes the new pair as it is.
    MxWebCert again;
    QVERIFY(Load(&again, &error));
    QVERIFY2(error.empty(), error.c_str());
    QCOMPARE(again.certPem, pair.certPem);
}

void TestWebCert::keyNeverReadableByOthers()
{
    // A new key under a lax umask.
    const mode_t old = umask(0);
    MxWebCert pair;
    std::string error;
    const bool made = Load(&pair, &error);
    umask(old);
    QVERIFY(made);
    QCOMPARE(Mode(KeyPath()), mode_t(0600));

    // An installer's key left readable by everyone is closed to others, the pair kept.
    const MxWebCert installer = InstallerPair();
    QVERIFY(WriteAll(CertPath(), installer.certPem) && WriteAll(KeyPath(), installer.keyPem, 0644));
    QVERIFY(Load(&pair, &error));
    QCOMPARE(pair.keyPem, installer.keyPem);
    QCOMPARE(Mode(KeyPath()), mode_t(0640));
}

void TestWebCert::folderNotWritable()
{
    // The pair still serves this start when it cannot be kept; the error says so.
    const std::string gone = (m_dir->path() + "/no-such-folder").toStdString();
    MxWebCert pair;
    std::string error;
    QVERIFY(MxWebLoadOrMakeCert(gone, {"studio-a"}, &pair, &error));
    QVERIFY2(error.find("can't store") != std::string::npos, error.c_str());
    std::string why;
    QVERIFY2(MxWebCertPairUsable(pair.certPem, pair.keyPem, &why), why.c_str());
    QVERIFY(!QFile::exists(QString::fromStdString(gone)));
}

QTEST_GUILESS_MAIN(TestWebCert)
#include "tst_web_cert.moc"
