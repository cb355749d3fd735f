/*
 * Works out the unique ID and the friendly name the router endpoint reports, each by trying
 * sources in turn until one gives a usable value. Nothing is cached here, so each call reads its
 * sources again. The two functions that write hold MxStoreLock from before the file is opened
 * until after the sync.
 */
#include "mxrouterid.h"
#include "mxrouterproto.h"

#include "core/mxconfig.h"
#include "core/mxstore.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"
#include "platform/mxfile.h"

#include <QRandomGenerator>

namespace {

const char* const kSetup = MX_PATH_SETUP;
const char kIdKey[] = "system/routerid";
const char kNameKey[] = "system/friendlyname";

} // namespace

QByteArray MxRouterUniqueId(bool* madeNow)
{
    if (madeNow) *madeNow = false;
    char mac[64];
    const int n = MxFileRead(MxBoardPath("/sys/class/net/eth0/address").c_str(), mac, sizeof mac);
    if (n > 0) {
        QByteArray line(mac, n);
        // Only the first line counts; its newline stays on for MxRouterIdFromMac.
        if (line.indexOf('\n') >= 0) line.truncate(line.indexOf('\n') + 1);
        QByteArray id = MxRouterIdFromMac(line);
        if (!id.isEmpty()) return id;
    }

    QByteArray kept = MxIniFile(kSetup, MxIniFile::Read).Ini().value(kIdKey).toString().toLatin1();
    if (MxRouterIdValid(kept)) return kept.toUpper();

    quint64 bits = QRandomGenerator::system()->generate64();
    unsigned char bytes[6];
    for (int i = 0; i < 6; ++i) bytes[i] = uint8_t(bits >> (8 * i));
    // Clears the two low bits, then sets the second: 0xA7 becomes 0xA4, then 0xA6. A set lowest
    // bit would make it a multicast address.
    bytes[0] = uint8_t((bytes[0] & 0xFC) | 0x02);  // unicast, locally administered
    QByteArray id = QByteArray(reinterpret_cast<const char*>(bytes), 6).toHex().toUpper();
    if (madeNow) {
        *madeNow = true;
        return id;
    }
    // Takes MxStoreLock, a plain std::mutex, so a caller without madeNow must not already hold it.
    MxRouterKeepId(id);
    return id;
}

void MxRouterKeepId(const QByteArray& id)
{
    // Kept the way the settings store writes the file, its other keys untouched.
    std::lock_guard<std::mutex> lock(MxStoreLock());
    MxRemoveSuffixed(kSetup);
    {
        MxIniFile file(kSetup, MxIniFile::Update);
        file.Ini().setValue(kIdKey, QString::fromLatin1(id));
        file.Commit();
    }
    MxSync();
}

QByteArray MxRouterStoredName()
{
    QByteArray name = MxIniText(MxIniFile(kSetup, MxIniFile::Read).Ini().value(kNameKey)).toUtf8();
    return MxRouterNameValid(name) ? name : QByteArray();
}

bool MxRouterStoreName(const QByteArray& utf8)
{
    std::lock_guard<std::mutex> lock(MxStoreLock());
    MxRemoveSuffixed(kSetup);
    bool ok;
    {
        // The inner block ends the life of file before MxSync runs; ok is declared outside to
        // outlast it.
        MxIniFile file(kSetup, MxIniFile::Update);
        if (utf8.isEmpty()) file.Ini().remove(kNameKey);
        else file.Ini().setValue(kNameKey, QString::fromUtf8(utf8));
        ok = file.Commit();
    }
    MxSync();
    return ok;
}

QByteArray MxRouterModelName(int ports)
{
    return "Matrix Switcher " + QByteArray::number(ports) + 'x' + QByteArray::number(ports);
}

QByteArray MxRouterDefaultName(int ports)
{
    char address[32] = {};
    // Without a configuration the address stays all zeros, and an empty text gives way to the
    // model name, such as "Matrix Switcher 16x16" for 16 ports.
    if (g_mxConfig) MxFieldCopy(address, g_mxConfig->acEth0Address);
    QByteArray name = MxRouterLabelText(address, sizeof address - 1);
    return name.isEmpty() ? MxRouterModelName(ports) : name;
}

QByteArray MxRouterFriendlyName(int ports)
{
    QByteArray name = MxRouterStoredName();
    return name.isEmpty() ? MxRouterDefaultName(ports) : name;
}
