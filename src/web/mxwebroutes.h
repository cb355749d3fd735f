#pragma once
// The API as data: one row per call with its method, path pattern, who may call it,
// the body it takes and that body's size cap, whether it may block (it talks to the
// unit and so runs off the event loop) and its handler. "{n}" in a pattern stands for
// a number of 1 to 3 digits, handed to the handler.

#include "mxwebreply.h"

#include <QJsonObject>
#include <ostream>  // before Beast: its string_view needs it whole
#include <boost/beast/http/verb.hpp>
#include <functional>
#include <string>
#include <vector>

enum class MxWebRole { Anyone, Operator, Installer };
enum class MxWebBody { None, Json, Text };

// One request as its handler sees it.
struct MxWebCall {
    int number = 0;           // the "{n}" of the path
    QJsonObject json;         // a Json body, parsed
    std::string text;         // a Text body
    bool installer = false;   // the request carries a live installer session
    std::string cookie;       // the session cookie sent, empty when none
    std::string address;      // the peer's address
    int port = 0;             // the peer's port, for the unit's records
    std::string query;        // what follows the path's "?", as sent
};

struct MxWebRoute {
    boost::beast::http::verb method;
    std::string pattern;
    MxWebRole who;
    MxWebBody body;
    size_t cap;  // the body's size cap in bytes
    bool blocking;
    std::function<MxWebReply(MxWebCall&)> handler;
};

class MxWebRoutes {
public:
    explicit MxWebRoutes(std::vector<MxWebRoute> rows) : m_rows(std::move(rows)) {}

    // The row for method and path; nullptr when there is none, with *allow naming
    // the methods the path takes (empty: no such path).
    const MxWebRoute* Find(boost::beast::http::verb method, const std::string& path, int* number,
                           std::string* allow) const;

    // Whether path fits pattern; *number gets its "{n}".
    static bool Matches(const std::string& pattern, const std::string& path, int* number);

private:
    std::vector<MxWebRoute> m_rows;
};
