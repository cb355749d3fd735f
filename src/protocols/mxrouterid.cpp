#include "mxrouterid.h"
#include "mxrouterproto.h"

#include "platform/mxboardroot.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSettings>

namespace {

const char kSetup[] = "/home/app/config/setup.ini";
const char kIdKey[] = "system/routerid";

QString SetupPath()
{
    return QString::fromStdString(MxBoardPath(kSetup));
}

} // namespace

int MxRouterPortValue(const QVariant& value)
{
    bool ok = false;
    int port = value.toString().trimmed().toInt(&ok);
    return ok && port >= 0 && port <= 65535 ? port : MX_ROUTER_PORT_DEFAULT;
}

int MxRouterPort()
{
    QSettings ini(SetupPath(), QSettings::IniFormat);
    return MxRouterPortValue(ini.value("system/routerport"));
}

QByteArray MxRouterUniqueId()
{
    QFile mac(QString::fromStdString(MxBoardPath("/sys/class/net/eth0/address")));
    if (mac.open(QIODevice::ReadOnly)) {
        QByteArray id = MxRouterIdFromMac(mac.readLine(64));
        if (!id.isEmpty()) return id;
    }

    QByteArray kept = QSettings(SetupPath(), QSettings::IniFormat).value(kIdKey).toString().toLatin1();
    if (MxRouterIdValid(kept)) return kept.toUpper();

    quint64 bits = QRandomGenerator::system()->generate64();
    unsigned char bytes[6];
    for (int i = 0; i < 6; ++i) bytes[i] = uint8_t(bits >> (8 * i));
    bytes[0] = uint8_t((bytes[0] & 0xFC) | 0x02);  // unicast, locally administered
    QByteArray id = QByteArray(reinterpret_cast<const char*>(bytes), 6).toHex().toUpper();

    MxRemoveSuffixed(kSetup);
    {
        QSettings ini(SetupPath(), QSettings::IniFormat);
        ini.setValue(kIdKey, QString::fromLatin1(id));
        ini.sync();
    }
    MxSync();
    return id;
}
