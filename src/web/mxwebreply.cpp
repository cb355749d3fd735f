/*
 * Builds API answers as compact JSON; success and error both go through Json, so they differ only
 * in their status and the object they carry.
 */
#include "mxwebreply.h"

#include <QJsonDocument>

MxWebReply MxWebReply::Json(int status, const QJsonObject& o)
{
    MxWebReply r;
    r.status = status;
    r.body = QJsonDocument(o).toJson(QJsonDocument::Compact);
    return r;
}

MxWebReply MxWebReply::Ok()
{
    return Json(200, QJsonObject{{"ok", true}});
}

MxWebReply MxWebReply::Error(int status, const std::string& reason)
{
    return Json(status, QJsonObject{{"error", QString::fromStdString(reason)}});
}

MxWebReply MxWebNotRunning()
{
    return MxWebReply::Error(503, "the switcher is not running");
}
