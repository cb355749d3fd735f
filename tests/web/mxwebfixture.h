#pragma once
// The unit of docs/web-api.md's examples (4 ports, the sample captions) with mxweb
// beside it in the same board root.
#include "mxtestunit.h"
#include "mxwebclient.h"

#include <QFile>
#include <QJsonArray>

inline void MxWebPrepareUnit(MxTestUnit& unit, const QStringList& extraSetup = {})
{
    unit.SetSetup(QStringList{"system/port=4", "web/port=" + QString::number(kMxWebTestPort)} + extraSetup);
    MxWriteIni(unit.Path("/home/app/config/caption.ini"),
               {"caption/input1=Camera 1", "caption/input2=Camera 2", "caption/input3=Playout",
                "caption/input4=Studio", "caption/output1=Monitor", "caption/output2=Stream",
                "caption/output3=Record", "caption/output4=Wall"});
}

inline QByteArray MxWebFile(const std::string& path)
{
    QFile f(QString::fromStdString(path));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline QJsonArray MxWebRoutes(std::initializer_list<int> inputs)
{
    QJsonArray a;
    for (int i : inputs) a.append(i);
    return a;
}

// The route frame the matrix board gets for these 1-based inputs (0 = off).
inline QByteArray MxWebFrame(const QJsonArray& inputs)
{
    QByteArray f = "F00C0000";
    for (const QJsonValue& v : inputs) {
        const int i = v.toInt();
        f += i == 0 ? QByteArray("FFFF") : QByteArray::number(i - 1, 16).rightJustified(4, '0').toUpper();
    }
    return f + "\r\n";
}

inline QByteArray MxWebFrame(std::initializer_list<int> inputs)
{
    return MxWebFrame(MxWebRoutes(inputs));
}

// A scene file as the unit stores it for these 1-based inputs: one 16-bit entry per
// output, low byte first, FFFF for off.
inline QByteArray MxWebSceneFile(const QJsonArray& inputs)
{
    QByteArray f;
    for (const QJsonValue& v : inputs) {
        const int entry = v.toInt() == 0 ? 0xFFFF : v.toInt() - 1;
        f += char(entry & 0xFF);
        f += char(entry >> 8);
    }
    return f;
}
