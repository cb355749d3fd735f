// Settings store: setup.ini and the two network files to the block and back.
#include "qmxcomm.h"
#include "mxstore.h"
#include "../platform/mxboardroot.h"
#include "../protocols/mxrouterid.h"

#include <cstring>

namespace {

const char kSetupPath[] = "/home/app/config/setup.ini";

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
    out[0] = {"/etc/eth0.conf", c->acEth0Address, c->acEth0Netmask, c->acEth0Gateway,
              {"192.168.0.80", "255.255.255.0", "192.168.0.1"}};
    out[1] = {"/etc/eth1.conf", c->acEth1Address, c->acEth1Netmask, c->acEth1Gateway,
              {"192.168.1.80", "255.255.255.0", "192.168.1.1"}};
}

int Bounded(int v, int lo, int hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// A connection cap: a positive number, otherwise the default.
int ClientCap(const QVariant& v, int fallback)
{
    bool ok = false;
    const int n = v.toString().trimmed().toInt(&ok);
    return ok && n > 0 ? n : fallback;
}

bool AcceptedBaudrate(int baud)
{
    static const int kRates[] = {115200, 96000, 76800, 57600, 38400, 19200, 9600,
                                 4800, 2400, 1200, 600, 300, 230400};
    for (int r : kRates)
        if (r == baud) return true;
    return false;
}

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
    if (size > sizeof copy) size = sizeof copy;
    MxSharedRead(copy, field, size - 1);
    return QString::fromLatin1(copy, int(strnlen(copy, size - 1)));
}

} // namespace

void QMxComm::LoadConfig()
{
    if (!g_mxConfig) return;
    MxConfig* c = g_mxConfig;
    {
        MxIniFile file(kSetupPath);
        QSettings& ini = file.Ini();
        MxShare(c->nPort, int32_t(Bounded(MxIniInt(ini.value("system/port")), MX_PORT_MIN, MX_PORT_MAX)));
        MxShare(c->nScene, int32_t(Bounded(MxIniInt(ini.value("system/scene")), MX_SCENE_MIN, MX_SCENE_MAX)));
        MxShare(c->nBeep, int32_t(MxIniInt(ini.value("system/beep"))));
        MxShare(c->nBacklight, int32_t(MxIniInt(ini.value("system/backlight"))));
        MxShare(c->nSleep, int32_t(MxIniInt(ini.value("system/sleep"))));
        MxShare(c->nKeypad, int32_t(MxIniInt(ini.value("system/keypad"))));
        const int baudrate = MxIniInt(ini.value("system/baudrate"));
        TextSetting(c->acImages, sizeof c->acImages, ini.value("system/images"), "default");
        TextSetting(c->acLanguage, sizeof c->acLanguage, ini.value("system/language"), "en");
        MxShare(c->nBaudrate, int32_t(AcceptedBaudrate(baudrate) ? baudrate : 115200));
        m_nRouterPort = MxRouterPortValue(ini.value("system/routerport"));
        m_nTcpClients = ClientCap(ini.value("system/tcpclients"), MX_TCP_CLIENTS_DEFAULT);
        m_nRouterClients = ClientCap(ini.value("system/routerclients"), MX_ROUTER_CLIENTS_DEFAULT);
    }

    NetFile net[2];
    NetFiles(net);
    for (const NetFile& f : net) {
        MxIniFile file(f.path);
        QSettings& ini = file.Ini();
        char* fields[3] = {f.address, f.netmask, f.gateway};
        const bool present = ini.contains("IP/ADDRESS");
        static const char* const kKeys[3] = {"IP/ADDRESS", "IP/NETMASK", "IP/GATEWAY"};
        for (int i = 0; i < 3; ++i) {
            if (present) MxStoreField(fields[i], 32, MxIniText(ini.value(kKeys[i])));
            else MxFieldSet(fields[i], 32, f.defaults[i], std::strlen(f.defaults[i]));
        }
    }
    emit OnLoadConfig();
}

void QMxComm::SaveConfig()
{
    if (!g_mxConfig) return;
    MxConfig* c = g_mxConfig;
    // A file that cannot be written stops the save there: it and the files after it
    // keep what they held.
    bool ok;
    {
        MxRemoveSuffixed(kSetupPath);
        MxIniFile file(kSetupPath);
        QSettings& ini = file.Ini();
        ini.beginGroup("system");
        ini.setValue("beep", int(MxShared(c->nBeep)));
        ini.setValue("backlight", int(MxShared(c->nBacklight)));
        ini.setValue("sleep", int(MxShared(c->nSleep)));
        ini.endGroup();
        ok = file.Commit();
    }
    NetFile net[2];
    NetFiles(net);
    for (const NetFile& f : net) {
        if (!ok) break;
        MxRemoveSuffixed(f.path);
        MxIniFile file(f.path);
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
    emit OnLoadConfig();
}
