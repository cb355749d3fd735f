#pragma once
// An answer of the API before it is written to the connection.
#include <QByteArray>
#include <QJsonObject>
#include <string>

struct MxWebReply {
    int status = 200;
    QByteArray body;
    std::string contentType = "application/json";
    std::string headers;  // extra header lines, each ending with \r\n

    static MxWebReply Json(int status, const QJsonObject& o);
    static MxWebReply Ok();
    static MxWebReply Error(int status, const std::string& reason);
};

// "the switcher is not running", as every change answers while the unit is down.
MxWebReply MxWebNotRunning();
