// mxweb's TLS pair in the config folder: made once and kept, made again when the
// unit's names change, an installer's own pair used as it stands, a broken pair
// kept aside and replaced, the key never readable by others, the certificate one a
// client accepts for the unit's names. While mxweb runs against the real unit, a
// new address reaches new connections' certificate, open pages stay.
#include "mxwebcert.h"
#include "mxwebfixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QtEndian>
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

constexpr int kTlsPort = 8443;

// One TLS connection to mxweb. With trusted certificates it takes only those;
// without, any (the test then looks at what it got).
class TlsLink {
public:
    bool Connect(const QList<QSslCertificate>& trusted = {})
    {
        QSslConfiguration c = QSslConfiguration::defaultConfiguration();
        c.setCaCertificates(trusted);
        c.setPeerVerifyMode(trusted.isEmpty() ? QSslSocket::VerifyNone : QSslSocket::VerifyPeer);
        m_socket.setSslConfiguration(c);
        m_socket.connectToHostEncrypted("127.0.0.1", kTlsPort);
        return m_socket.waitForEncrypted(10000);
    }
    QSslCertificate Peer() const { return m_socket.peerCertificate(); }
    bool Send(const QByteArray& bytes)
    {
        m_socket.write(bytes);
        while (m_socket.bytesToWrite() > 0)
            if (!m_socket.waitForBytesWritten(10000)) return false;
        return true;
    }
    // What came until holds(it) or timeoutMs passed or the connection ended.
    const QByteArray& ReadUntil(const std::function<bool(const QByteArray&)>& holds, int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        while (!holds(m_in) && t.elapsed() < timeoutMs) {
            if (m_socket.bytesAvailable() == 0 && !m_socket.waitForReadyRead(int(std::max<qint64>(1, timeoutMs - t.elapsed()))) &&
                m_socket.state() != QAbstractSocket::ConnectedState)
                break;
            m_in += m_socket.readAll();
        }
        return m_in;
    }
    QByteArray Take(int n)
    {
        const QByteArray out = m_in.left(n);
        m_in.remove(0, n);
        return out;
    }

private:
    QSslSocket m_socket;
    QByteArray m_in;
};

const QList<QByteArray> kChange{"X-Mx-Request: 1", "Content-Type: application/json", "Origin: https://127.0.0.1:8443"};

// One request with Connection: close on a new connection that trusts trusted.
MxHttpReply TlsRequest(const QList<QSslCertificate>& trusted, const QByteArray& method, const QByteArray& path,
                       const QByteArray& body = QByteArray(), QList<QByteArray> headers = {})
{
    QByteArray req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nConnection: close\r\n";
    if (!body.isNull()) headers << kChange << "Content-Length: " + QByteArray::number(body.size());
    for (const QByteArray& h : headers) req += h + "\r\n";
    TlsLink c;
    MxHttpReply r;
    if (!c.Connect(trusted) || !c.Send(req + "\r\n" + body)) return r;
    const QByteArray raw = c.ReadUntil(
        [](const QByteArray& in) {
            const int end = in.indexOf("\r\n\r\n");
            const int at = in.toLower().indexOf("content-length:");
            return end >= 0 && at >= 0 && at < end &&
                   in.size() >= end + 4 + in.mid(at + 15, in.indexOf('\r', at) - at - 15).trimmed().toInt();
        },
        10000);
    const int end = raw.indexOf("\r\n\r\n");
    if (end < 0) return r;
    const QList<QByteArray> lines = raw.left(end).split('\n');
    r.status = lines.value(0).split(' ').value(1).toInt();
    for (int i = 1; i < lines.size(); ++i) {
        const int colon = lines[i].indexOf(':');
        if (colon > 0) r.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
    }
    r.body = raw.mid(end + 4);
    return r;
}

// The size of the header and of the payload of the server's (unmasked) frame at the
// start of in; false while it is not whole.
bool FrameSize(const QByteArray& in, int* head, int* len)
{
    if (in.size() < 2) return false;
    *len = uchar(in[1]) & 0x7F;
    *head = *len == 126 ? 4 : *len == 127 ? 10 : 2;
    if (in.size() < *head) return false;
    if (*len == 126) *len = qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(in.constData() + 2));
    if (*len == 127) *len = int(qFromBigEndian<quint64>(reinterpret_cast<const uchar*>(in.constData() + 2)));
    return in.size() >= *head + *len;
}

// The next text message on a page's socket as JSON; empty when none came in time
// or the server closed it.
QJsonObject NextMessage(TlsLink& page, int timeoutMs)
{
    int head = 0, len = 0;
    auto whole = [&](const QByteArray& in) { return FrameSize(in, &head, &len); };
    while (whole(page.ReadUntil(whole, timeoutMs))) {
        const int opcode = uchar(page.Take(1)[0]) & 0x0F;
        const QByteArray payload = page.Take(head + len - 1).mid(head - 1);
        if (opcode == 1) return QJsonDocument::fromJson(payload).object();
        if (opcode == 8) break;
    }
    return QJsonObject();
}

// Whether a certificate names an address (as a browser checks it).
bool Names(const QSslCertificate& cert, const char* address)
{
    const Cert x = Parse(cert.toPem().toStdString());
    return x && X509_check_ip_asc(x.get(), address, 0) == 1;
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
    void followsTheUnitWhileRunning();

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

void TestWebCert::followsTheUnitWhileRunning()
{
    MxTestUnit unit;
    MxWebPrepareUnit(unit, {"web/tls=1", "web/tlsport=" + QString::number(kTlsPort)});
    QVERIFY(unit.Start());
    QProcess web;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("MX_ROOT", QString::fromStdString(unit.Path("")));
    web.setProcessEnvironment(env);
    web.setProcessChannelMode(QProcess::MergedChannels);
    web.start(MX_TEST_WEB_BIN, QStringList());
    QVERIFY(web.waitForStarted(10000));
    const QString certFile = QString::fromStdString(unit.Path("/home/app/config/web-cert.pem"));
    const QString keyFile = QString::fromStdString(unit.Path("/home/app/config/web-key.pem"));
    QTRY_VERIFY_WITH_TIMEOUT(!QSslCertificate::fromPath(certFile).isEmpty(), 20000);
    const QList<QSslCertificate> first = QSslCertificate::fromPath(certFile);
    QTRY_VERIFY_WITH_TIMEOUT(TlsRequest(first, "GET", "/api/state").Json().value("running").toBool(), 30000);
    QVERIFY(Names(first.value(0), "192.168.0.80"));

    // A page open before the change, over TLS.
    TlsLink page;
    QVERIFY(page.Connect(first));
    QVERIFY(page.Send("GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:8443\r\nOrigin: https://127.0.0.1:8443\r\n"
                      "Upgrade: websocket\r\nConnection: Upgrade\r\n"
                      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"));
    const QByteArray head = page.ReadUntil([](const QByteArray& in) { return in.contains("\r\n\r\n"); }, 10000);
    QVERIFY2(head.startsWith("HTTP/1.1 101"), head.constData());
    page.Take(head.indexOf("\r\n\r\n") + 4);
    const QJsonObject state = NextMessage(page, 10000);
    QCOMPARE(state.value("type").toString(), QString("state"));
    const int input = state.value("routes").toArray().at(2).toInt() % 4 + 1;  // another than output 3's

    // The installer gives eth0 a new address on the page's network settings; the unit
    // stores it in its interface file.
    const MxHttpReply login = TlsRequest(first, "POST", "/api/login", R"({"password":"40617293"})");
    QCOMPARE(login.status, 200);
    const QByteArray cookie = login.Header("Set-Cookie");
    const QList<QByteArray> session{"Cookie: " + cookie.left(cookie.indexOf(';'))};
    QCOMPARE(TlsRequest(first, "PUT", "/api/network", R"({"ip0":"10.1.2.3"})", session).status, 200);

    // A new connection gets a certificate for it, the one now in the config folder;
    // the former address is no longer named.
    auto served = [] {
        TlsLink c;
        return c.Connect() ? c.Peer() : QSslCertificate();
    };
    QTRY_VERIFY_WITH_TIMEOUT(Names(served(), "10.1.2.3"), 15000);
    const QList<QSslCertificate> moved = QSslCertificate::fromPath(certFile);
    QCOMPARE(served(), moved.value(0));
    QVERIFY(!Names(moved.value(0), "192.168.0.80"));
    QCOMPARE(Mode(keyFile), mode_t(0600));

    // The page opened before still hears of a change made on a new connection.
    QCOMPARE(TlsRequest(moved, "PUT", "/api/routes", R"({"routes":[{"output":3,"input":)" + QByteArray::number(input) + "}]}")
                 .status,
             200);
    QJsonObject pushed;
    do {
        pushed = NextMessage(page, 10000);
    } while (!pushed.isEmpty() && pushed.value("routes").toArray().at(2).toInt() != input);
    QVERIFY2(!pushed.isEmpty(), "the page opened before the new certificate heard nothing");

    // An installer's pair put in its place meanwhile stands as it is: the next new
    // address serves it, untouched.
    const MxWebCert installer = InstallerPair();
    QVERIFY(WriteAll(certFile, installer.certPem) && WriteAll(keyFile, installer.keyPem, 0600));
    QCOMPARE(TlsRequest(moved, "PUT", "/api/network", R"({"ip0":"10.1.2.4"})", session).status, 200);
    const QSslCertificate theirs = QSslCertificate::fromData(QByteArray::fromStdString(installer.certPem)).value(0);
    QTRY_COMPARE_WITH_TIMEOUT(served(), theirs, 15000);
    QCOMPARE(ReadAll(certFile).toStdString(), installer.certPem);
    QCOMPARE(ReadAll(keyFile).toStdString(), installer.keyPem);
    QVERIFY(!QFile::exists(certFile + ".bad") && !QFile::exists(keyFile + ".bad"));
    QVERIFY(MxWebFile(unit.Path("/etc/eth0.conf")).contains("ADDRESS=10.1.2.4"));

    web.terminate();
    QVERIFY(web.waitForFinished(10000));
    const QByteArray out = web.readAll();
    QVERIFY2(web.exitCode() == 0 && !out.contains("ERROR") && !out.contains("not served"), out.constData());
}

QTEST_GUILESS_MAIN(TestWebCert)
#include "tst_web_cert.moc"
