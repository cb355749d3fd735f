/*
 * Answers the page's requests for the event log and for undo by asking the unit through local
 * requests. Reads go through AskLog, which turns one reply into parsed records; MxWebLog then
 * filters them by role and writes JSON, or hands over to Csv, which reads page after page.
 * MxWebUndo notes the newest record number, sends the undo and polls the log for the record it
 * caused. Events of the web itself take another path: they queue in a Reporter, whose thread sends
 * them so that the caller does not wait for the unit.
 */
#include "mxweblog.h"

#include "mxwebactions.h"
#include "mxwebjson.h"
#include "events/mxevent.h"
#include "platform/mxlocalclient.h"

#include <QJsonArray>
#include <QUrlQuery>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace {

constexpr int kAskMs = 5000;
constexpr int kMaxPage = 500;          // the unit's bound for one "log" request
constexpr int kMaxCsvRecords = 100000;  // far above what the ring holds
constexpr int kUndoSeenMs = 2000;       // the undo's record, once the unit committed it

// One "log" reply: "OK <last> <line>\t<line>...".
bool AskLog(uint64_t since, int max, uint64_t* last, std::vector<MxEvent>* events, MxWebReply* error)
{
    std::string data;
    *error = MxWebLocal("log " + std::to_string(since) + " " + std::to_string(max), 502, kAskMs, &data);
    if (error->status != 200) return false;
    // The data starts with the newest record number. Without a space there are no records and the
    // whole text is that number.
    const size_t space = data.find(' ');
    const std::string head = data.substr(0, space);
    if (head.empty() || head.find_first_not_of("0123456789") != std::string::npos) {
        *error = MxWebReply::Error(502, "the switcher's log reply is not understood");
        return false;
    }
    *last = std::stoull(head);
    if (space == std::string::npos) return true;
    size_t at = space + 1;
    while (at <= data.size()) {
        // For "17 a\tb" the first record ends at the tab. The second finds no tab, so it ends at
        // the data's size, 6; at becomes 7 and the loop stops.
        const size_t tab = std::min(data.find('\t', at), data.size());
        MxEvent e;
        if (!MxEventParse(data.substr(at, tab - at), &e)) {
            *error = MxWebReply::Error(502, "the switcher's log holds a record that is not understood");
            return false;
        }
        events->push_back(std::move(e));
        at = tab + 1;
    }
    return true;
}

QJsonObject EventJson(const MxEvent& e)
{
    QJsonArray routes;
    for (const MxEventRoute& r : e.routes)
        routes.append(QJsonObject{{"output", r.output}, {"before", r.before}, {"after", r.after}});
    // JSON numbers are doubles here, so seq is exact up to 2^53.
    QJsonObject o{{"seq", double(e.seq)},
                  {"time", QString::fromStdString(MxEventTime(e.timeMs))},
                  {"kind", MxEventKindName(e.kind)},
                  {"way", MxEventWayName(e.way)},
                  {"peer", QString::fromUtf8(e.peer.data(), int(e.peer.size()))},
                  {"routes", routes},
                  {"text", QString::fromUtf8(e.text.data(), int(e.text.size()))}};
    // A negative number means the record has none, which the page gets as null.
    o["number"] = e.number < 0 ? QJsonValue() : QJsonValue(e.number);
    return o;
}

bool Visible(const MxEvent& e, bool installer)
{
    return installer || MxWebOperatorSees(MxEventKindName(e.kind));
}

bool QueryNumber(const QUrlQuery& q, const char* key, uint64_t min, uint64_t max, uint64_t* value, std::string* error)
{
    // A missing parameter leaves *value alone, so the caller's default stands.
    if (!q.hasQueryItem(key)) return true;
    const std::string text = q.queryItemValue(key).toStdString();
    // The order matters: std::stoull throws on text without digits or on overflow. By the time it
    // runs the text is 1 to 19 digits, and even nineteen nines fit in 64 bits.
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos ||
        std::stoull(text) < min || std::stoull(text) > max) {
        *error = std::string(key) + " must be a number of " + std::to_string(min) + " to " + std::to_string(max);
        return false;
    }
    *value = std::stoull(text);
    return true;
}

MxWebReply Csv(uint64_t since, bool installer)
{
    std::string csv = MxEventCsvHeader();
    uint64_t last = 0;
    // Each round asks for what follows the last record read, until a page comes back empty. The
    // bound counts records read, not records written, so a log full of records hidden from an
    // operator still ends the loop.
    for (int records = 0; records < kMaxCsvRecords;) {
        std::vector<MxEvent> events;
        MxWebReply error;
        if (!AskLog(since, kMaxPage, &last, &events, &error)) return error;
        if (events.empty()) break;
        for (const MxEvent& e : events)
            if (Visible(e, installer)) csv += MxEventCsv(e);
        records += int(events.size());
        since = events.back().seq;
    }
    MxWebReply r;
    r.contentType = "text/csv; charset=utf-8";
    r.headers = "Content-Disposition: attachment; filename=\"events.csv\"\r\n";
    r.body = QByteArray(csv.data(), int(csv.size()));
    return r;
}

// Web events wait here for a thread of their own, oldest first.
class Reporter {
public:
    // m_stop is set under the lock so that Run cannot miss it between testing its condition and
    // going to sleep. Lines still queued are dropped, but a request already under way is waited
    // for, so destruction can take as long as that request.
    ~Reporter()
    {
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_stop = true;
        }
        m_wake.notify_all();
        if (m_thread.joinable()) m_thread.join();
    }

    void Add(std::string line)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // Logins are limited; a unit that stops answering must not grow the queue.
        if (m_queue.size() >= 64) return;
        m_queue.push_back(std::move(line));
        // The thread starts with the first event. Run needs m_lock, which is held here, so it
        // begins once Add returns.
        if (!m_thread.joinable()) m_thread = std::thread([this] { Run(); });
        m_wake.notify_all();
    }

private:
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop) return;
            const std::string line = std::move(m_queue.front());
            m_queue.pop_front();
            // The lock is released during the request; otherwise Add would block its caller until
            // the unit answered. The reply is not used, so a failed report is not sent again.
            lock.unlock();
            std::string reply;
            MxLocalRequest(line, &reply, kAskMs);
            lock.lock();
        }
    }

    std::mutex m_lock;
    std::condition_variable m_wake;
    std::deque<std::string> m_queue;
    std::thread m_thread;
    bool m_stop = false;
};

} // namespace

bool MxWebOperatorSees(const std::string& kind)
{
    return kind == "route" || kind == "scene-save" || kind == "scene-recall";
}

MxWebReply MxWebLog(const std::string& query, bool installer)
{
    const QUrlQuery q(QString::fromStdString(query));
    for (const auto& item : q.queryItems())
        if (item.first != "since" && item.first != "max" && item.first != "format")
            return MxWebReply::Error(400, "unknown parameter " + item.first.toStdString() + " (since, max, format)");
    uint64_t since = 0, max = 200;
    std::string error;
    if (!QueryNumber(q, "since", 0, UINT64_MAX >> 1, &since, &error) || !QueryNumber(q, "max", 1, kMaxPage, &max, &error))
        return MxWebReply::Error(400, error);
    const QString format = q.queryItemValue("format");
    if (!format.isEmpty() && format != "json" && format != "csv")
        return MxWebReply::Error(400, "format must be json or csv");
    // CSV starts after since too, but runs to the end of the log, so max does not limit it.
    if (format == "csv") return Csv(since, installer);
    uint64_t last = 0;
    std::vector<MxEvent> events;
    MxWebReply reply;
    if (!AskLog(since, int(max), &last, &events, &reply)) return reply;
    QJsonArray list;
    for (const MxEvent& e : events)
        if (Visible(e, installer)) list.append(EventJson(e));
    // "next" is where to ask from again: past the records an operator does not see too.
    const uint64_t next = events.empty() ? std::min(since, last) : events.back().seq;
    // For an empty page next is the smaller of since and last: asking from 900 when the newest
    // record is 40 gives 40, so the page picks up from the log's real end.
    return MxWebReply::Json(200, QJsonObject{{"events", list}, {"next", double(next)}, {"last", double(last)}});
}

MxWebReply MxWebUndo(const QJsonObject& body)
{
    std::string error;
    if (!MxJsonOnlyKeys(body, {"event"}, &error)) return MxWebReply::Error(400, error);
    const QJsonValue v = body.value("event");
    const double n = v.toDouble(-1);
    // The range is tested before the cast, because casting a negative or too large double to
    // uint64_t is undefined. Below 9e15 doubles hold whole numbers exactly, so the last test
    // refuses only fractions: 12.5 casts to 12 and differs.
    if (!v.isDouble() || n < 1 || n > 9e15 || n != double(uint64_t(n)))
        return MxWebReply::Error(400, "event must be the number of a record");
    const uint64_t seq = uint64_t(n);
    // The log's newest number before the undo: its own record comes after it.
    uint64_t before = 0;
    std::vector<MxEvent> none;
    MxWebReply r;
    // Only the newest number is wanted here, hence a since at the top of the range and a page of
    // one. This must come before the undo, or the undo's own record could fall outside the search
    // below.
    if (!AskLog(UINT64_MAX >> 1, 1, &before, &none, &r)) return r;
    r = MxWebLocal("undo " + std::to_string(seq), 409, kAskMs);
    if (r.status != 200) return r;
    const std::string peer = MxWebPeerScope::Current();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kUndoSeenMs);
    while (std::chrono::steady_clock::now() < deadline) {
        uint64_t last = 0;
        std::vector<MxEvent> events;
        // The undo has been accepted by now, so a failed log request only ends the search and the
        // answer is still a success, without the event.
        if (!AskLog(before, kMaxPage, &last, &events, &r)) break;
        for (const MxEvent& e : events)
            if (e.kind == MxEventKind::Route && e.way == MxEventWay::Web && e.peer == peer)
                return MxWebReply::Json(200, QJsonObject{{"ok", true}, {"event", EventJson(e)}});
        // The unit records the change as it commits it, a pass later.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return MxWebReply::Ok();
}

void MxWebReportEvent(const std::string& peer, const std::string& what)
{
    // One Reporter serves all calls; it is built at the first event and joins its thread when the
    // process exits.
    static Reporter reporter;
    reporter.Add("@web " + peer + " event " + what);
}
