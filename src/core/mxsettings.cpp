// Settings store: setup.ini and the two network files to the block and back.
#include "qmxcomm.h"
#include "mxsetuprules.h"
#include "mxstore.h"
#include "platform/mxboardfacts.h"
#include "platform/mxboardroot.h"

#include <cstring>

namespace {

const char* const kSetupPath = MX_PATH_SETUP;

// The pointers lead straight into the shared block, so a NetFile is usable only while the block
// stays attached. The defaults stand in the order address, netmask, gateway, which LoadConfig
// relies on when it walks them by index.
struct NetFile {
    const char* path;
    char* address;
    char* netmask;
    char* gateway;
    const char* defaults[3];
};

// Both interfaces; the fields are 32 bytes each.
void NetFiles(NetFile out[2])
{
    MxConfig* c = g_mxConfig;
    out[0] = {MX_PATH_ETH0, c->acEth0Address, c->acEth0Netmask, c->acEth0Gateway,
              {MX_FACTORY_ETH0_ADDRESS, MX_FACTORY_ETH0_NETMASK, MX_FACTORY_ETH0_GATEWAY}};
    out[1] = {MX_PATH_ETH1, c->acEth1Address, c->acEth1Netmask, c->acEth1Gateway,
              {MX_FACTORY_ETH1_ADDRESS, MX_FACTORY_ETH1_NETMASK, MX_FACTORY_ETH1_GATEWAY}};
}

// A connection cap: a positive number, otherwise the default.
int ClientCap(const QVariant& v, int fallback)
{
    bool ok = false;
    // Text such as " 12 " gives 12, while "0", "-3", "abc" or a missing key gives the fallback.
    const int n = v.toString().trimmed().toInt(&ok);
    return ok && n > 0 ? n : fallback;
}

// The test is made on the field after storing, so a missing key and an empty value both end in the
// fallback.
void TextSetting(char* field, size_t size, const QVariant& v, const char* fallback)
{
    MxStoreField(field, size, MxIniText(v));
    if (MxShared(field[0]) == '\0') MxFieldSet(field, size, fallback, std::strlen(fallback));
}

// Another thread or process may be writing the field: a copy is taken.
QString FieldText(const char* field, size_t size)
{
    // At most size-1 bytes: another process may have left no terminator.
    char copy[64] = {};
    // Keeping size within the copy leaves its last byte zero: a 32-byte field gives at most 31
    // characters, a larger one at most 63.
    if (size > sizeof copy) size = sizeof copy;
    MxSharedRead(copy, field, size - 1);
    return QString::fromLatin1(copy, int(strnlen(copy, size - 1)));
}

// "address netmask gateway" of an interface as the block holds it.
std::string NetValues(const NetFile& f)
{
    return (FieldText(f.address, 32) + ' ' + FieldText(f.netmask, 32) + ' ' + FieldText(f.gateway, 32)).toStdString();
}

} // namespace

// Compares the block with the values kept in m_keptNet and tells only the interfaces that differ.
// The listener is called after the lock is released, so a slow one does not hold up other users of
// m_captionLock.
void QMxComm::CompareAddresses(const MxSource& src)
{
    NetFile net[2];
    NetFiles(net);
    std::string changed[2];
    {
        std::lock_guard<std::mutex> hold(m_captionLock);
        for (int i = 0; i < 2; ++i) {
            const std::string now = NetValues(net[i]);
            // An empty entry can stand for "unchanged" because NetValues puts two spaces between
            // its parts and so never returns an empty text.
            if (now != m_keptNet[i]) changed[i] = m_keptNet[i] = now;
        }
    }
    MxEventListener* l = Events();
    for (int i = 0; i < 2; ++i)
        if (l && !changed[i].empty()) l->AddressChanged(src, i, changed[i].c_str());
}

void QMxComm::LoadConfig()
{
    if (!g_mxConfig) return;
    MxConfig* c = g_mxConfig;
    {
        MxIniFile file(kSetupPath, MxIniFile::Read);
        QSettings& ini = file.Ini();
        // A missing or unreadable count comes out of MxIniInt as 0 and is then brought into range,
        // so the block never receives the raw number.
        MxShare(c->nPort, int32_t(MxPortCountValue(MxIniInt(ini.value("system/port")))));
        MxShare(c->nScene, int32_t(MxSceneCountValue(MxIniInt(ini.value("system/scene")))));
        MxShare(c->nBeep, int32_t(MxIniInt(ini.value("system/beep"))));
        MxShare(c->nBacklight, int32_t(MxIniInt(ini.value("system/backlight"))));
        MxShare(c->nSleep, int32_t(MxIniInt(ini.value("system/sleep"))));
        MxShare(c->nKeypad, int32_t(MxIniInt(ini.value("system/keypad"))));
        const int baudrate = MxIniInt(ini.value("system/baudrate"));
        TextSetting(c->acImages, sizeof c->acImages, ini.value("system/images"), MX_FACTORY_IMAGES);
        TextSetting(c->acLanguage, sizeof c->acLanguage, ini.value("system/language"), MX_FACTORY_LANGUAGE);
        MxShare(c->nBaudrate, int32_t(MxBaudrateValue(baudrate)));
        // The router port and the two client caps are kept in this object, not in the shared
        // block.
        m_nRouterPort = MxRouterPortValue(ini.value("system/routerport"));
        m_nTcpClients = ClientCap(ini.value("system/tcpclients"), MX_TCP_CLIENTS_DEFAULT);
        m_nRouterClients = ClientCap(ini.value("system/routerclients"), MX_ROUTER_CLIENTS_DEFAULT);
    }

    NetFile net[2];
    NetFiles(net);
    for (const NetFile& f : net) {
        MxIniFile file(f.path, MxIniFile::Read);
        QSettings& ini = file.Ini();
        char* fields[3] = {f.address, f.netmask, f.gateway};
        // The address key decides for all three fields. A file with an address but no gateway gets
        // an empty gateway, while a file without an address takes all three factory values, even
        // if it names a netmask.
        const bool present = ini.contains("IP/ADDRESS");
        static const char* const kKeys[3] = {"IP/ADDRESS", "IP/NETMASK", "IP/GATEWAY"};
        for (int i = 0; i < 3; ++i) {
            if (present) MxStoreField(fields[i], 32, MxIniText(ini.value(kKeys[i])));
            else MxFieldSet(fields[i], 32, f.defaults[i], std::strlen(f.defaults[i]));
        }
    }
    {
        // What was just loaded becomes the baseline, so the next CompareAddresses reports only
        // what changed after this load.
        std::lock_guard<std::mutex> hold(m_captionLock);
        for (int i = 0; i < 2; ++i) m_keptNet[i] = NetValues(net[i]);
    }
    emit OnLoadConfig();
}

void QMxComm::SaveConfig(const MxSource& src)
{
    if (!g_mxConfig) return;
    // The writer captures no values: WriteConfig reads the block when it runs, so a write made
    // later stores the settings as they are then.
    m_stores.Put(MxBoardPath(kSetupPath), [this](bool) { return WriteConfig(); });
    if (MxEventListener* l = Events()) l->SettingsSaved(src);
    CompareAddresses(src);
    emit OnLoadConfig();
}

// Writes setup.ini, then eth0, then eth1, and returns true only if all of them were committed. Of
// setup.ini only beep, backlight and sleep are set; the Update mode works on a copy of the
// existing file, so the port count, baud rate and other keys stay as they were.
bool QMxComm::WriteConfig()
{
    if (!g_mxConfig) return false;
    MxConfig* c = g_mxConfig;
    // A file that cannot be written stops the save there: it and the files after it
    // keep what they held.
    bool ok;
    std::unique_lock<std::mutex> lock(MxStoreLock());
    {
        MxRemoveSuffixed(kSetupPath);
        MxIniFile file(kSetupPath, MxIniFile::Update);
        QSettings& ini = file.Ini();
        ini.beginGroup("system");
        ini.setValue("beep", int(MxShared(c->nBeep)));
        ini.setValue("backlight", int(MxShared(c->nBacklight)));
        ini.setValue("sleep", int(MxShared(c->nSleep)));
        ini.endGroup();
        // The edits reach the real file only here, by a rename. Without the commit the destructor
        // would delete the copy and the edits with it.
        ok = file.Commit();
    }
    NetFile net[2];
    NetFiles(net);
    for (const NetFile& f : net) {
        if (!ok) break;
        MxRemoveSuffixed(f.path);
        MxIniFile file(f.path, MxIniFile::Update);
        QSettings& ini = file.Ini();
        ini.beginGroup("IP");
        ini.setValue("ADDRESS", FieldText(f.address, 32));
        ini.setValue("NETMASK", FieldText(f.netmask, 32));
        ini.setValue("GATEWAY", FieldText(f.gateway, 32));
        ini.endGroup();
        ok = file.Commit();
    }
    MxSync();
    MxSync();
    return ok;
}
