#include "mxpassword.h"
#include "mxstore.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <QSettings>
#include <QStringList>

const char kMxUnlockKey[] = "system/unlock";

namespace {

const char* const kSetupPath = MX_PATH_SETUP;
const char kScheme[] = "pbkdf2-sha256";
// Iterations of a new record: about 30 ms per check on a PC, some tenths of a
// second on the board, paid once per Enter in the GUI thread. A record names its
// own count, so a later build may raise it without breaking stored records.
constexpr int kIterations = 4000;
constexpr int kMaxIterations = 1000000;
constexpr int kSaltBytes = 16;
constexpr int kKeyBytes = 32;

// The record of the password the unit leaves the factory with, in force while no
// record is stored. Only the salted hash is kept, here as in setup.ini; the
// password itself is in the installer's papers, not in the program.
const char kFactoryRecord[] =
    "pbkdf2-sha256:4000:6d787377697463682d666163746f72792d756e6c6f636b:"
    "e5822fd41374e285cdd67a3777ff0ffed64dbb10a162f3410f2adfdc53eea3b3";

QByteArray Derive(const QByteArray& password, const QByteArray& salt, int iterations)
{
    return QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, password, salt,
                                              iterations, kKeyBytes);
}

bool SameBytes(const QByteArray& a, const QByteArray& b)
{
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (int i = 0; i < a.size(); ++i) diff |= uchar(a[i]) ^ uchar(b[i]);
    return diff == 0;
}

struct Record {
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

bool ParseRecord(const QString& text, Record* r)
{
    const QStringList parts = text.split(':');
    if (parts.size() != 4 || parts[0] != QLatin1String(kScheme)) return false;
    bool ok = false;
    r->iterations = parts[1].toInt(&ok);
    if (!ok || r->iterations < 1 || r->iterations > kMaxIterations) return false;
    r->salt = QByteArray::fromHex(parts[2].toLatin1());
    r->key = QByteArray::fromHex(parts[3].toLatin1());
    return !r->salt.isEmpty() && r->key.size() == kKeyBytes &&
           r->salt.toHex() == parts[2].toLatin1().toLower();
}

} // namespace

QString MxPasswordHash(const QByteArray& password)
{
    QByteArray salt(kSaltBytes, '\0');
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(salt.data()),
                                          kSaltBytes / int(sizeof(quint32)));
    const QByteArray key = Derive(password, salt, kIterations);
    return QStringLiteral("%1:%2:%3:%4")
        .arg(QLatin1String(kScheme))
        .arg(kIterations)
        .arg(QString::fromLatin1(salt.toHex()), QString::fromLatin1(key.toHex()));
}

bool MxPasswordMatches(const QByteArray& password, const QString& record)
{
    Record r;
    if (!ParseRecord(record.isEmpty() ? QString::fromLatin1(kFactoryRecord) : record, &r)) return false;
    return SameBytes(Derive(password, r.salt, r.iterations), r.key);
}

bool MxPasswordAcceptable(const QByteArray& password, QString* reason)
{
    // The characters of the touch keyboard, both sets.
    static const QByteArray kTypeable =
        QByteArray("1234567890.|@qwertyuiop-=QWERTYUIOP_+asdfghjkl;[]ASDFGHJKL:{} zxcvbnm()ZXCVBNM<>");
    auto fail = [reason](const QString& why) {
        if (reason) *reason = why;
        return false;
    };
    if (password.size() < MX_PASSWORD_MIN || password.size() > MX_PASSWORD_MAX)
        return fail(QStringLiteral("the password must have %1 to %2 characters")
                        .arg(MX_PASSWORD_MIN)
                        .arg(MX_PASSWORD_MAX));
    for (char c : password)
        if (!kTypeable.contains(c))
            return fail(QStringLiteral("the password may only use characters of the touch keyboard"));
    return true;
}

QString MxSetupIniPath()
{
    return QString::fromStdString(MxBoardPath(kSetupPath));
}

QString MxStoredUnlockRecord()
{
    MxIniFile file(kSetupPath, MxIniFile::Read);
    return MxIniText(file.Ini().value(QLatin1String(kMxUnlockKey)));
}

bool MxUnlockPasswordMatches(const QString& text)
{
    return MxPasswordMatches(text.toLatin1(), MxStoredUnlockRecord());
}

bool MxStoreUnlockPassword(const QByteArray& password)
{
    std::lock_guard<std::mutex> lock(MxStoreLock());
    MxRemoveSuffixed(kSetupPath);
    bool ok;
    {
        MxIniFile file(kSetupPath, MxIniFile::Update);
        if (password.isEmpty())
            file.Ini().remove(QLatin1String(kMxUnlockKey));
        else
            file.Ini().setValue(QLatin1String(kMxUnlockKey), MxPasswordHash(password));
        ok = file.Commit();
    }
    MxSync();
    return ok;
}
