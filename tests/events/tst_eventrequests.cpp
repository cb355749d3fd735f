// The event log's local requests against the real unit: the web interface's logins,
// failed logins and restores recorded with its peer, the log read back after a
// number, undo as one change (and its refusals), the SW-P-08 endpoint's state; and
// the kinds the unit reports of itself: splice layouts with their scene's save and
// recall, an address stored, a store that cannot be written, a port that cannot be
// opened.
#include "mxwire.h"
#include "mxretry.h"
#include "mxtestunit.h"

#include "events/mxevent.h"
#include "events/mxeventring.h"
#include "platform/mxboardroot.h"
#include "platform/mxlocalclient.h"

#include <QtTest>
#include <arpa/inet.h>
#include <functional>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPorts = 8;

std::string Ask(const std::string& line)
{
    std::string reply;
    MxLocalRequest(line, &reply, 5000);
    return reply;
}

// The records of a "log" reply; false when the reply is not one the unit documents.
bool ParseLog(const std::string& reply, uint64_t* last, std::vector<MxEvent>* out)
{
    if (reply.rfind("OK ", 0) != 0) return false;
    const size_t sp = reply.find(' ', 3);
    *last = std::stoull(reply.substr(3, sp - 3));
    if (sp == std::string::npos) return true;
    size_t at = sp + 1;
    for (;;) {
        const size_t tab = reply.find('\t', at);
        MxEvent e;
        if (!MxEventParse(reply.substr(at, tab == std::string::npos ? std::string::npos : tab - at), &e)) return false;
        out->push_back(e);
        if (tab == std::string::npos) return true;
        at = tab + 1;
    }
}

} // namespace

class TstEventRequests : public QObject {
    Q_OBJECT
    MxTestUnit m_unit;

    // The first record after seq that pred accepts, waited for through "log".
    bool WaitFor(uint64_t after, const std::function<bool(const MxEvent&)>& pred, MxEvent* out)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 15000) {
            uint64_t last = 0;
            std::vector<MxEvent> records;
            if (!ParseLog(Ask("log " + std::to_string(after) + " 500"), &last, &records)) return false;
            for (const MxEvent& e : records)
                if (pred(e)) {
                    *out = e;
                    return true;
                }
            QThread::msleep(20);
        }
        return false;
    }
    uint64_t Last()
    {
        uint64_t last = 0;
        std::vector<MxEvent> none;
        ParseLog(Ask("log 0 1"), &last, &none);
        return last;
    }
    std::string Record(uint64_t after, MxEventKind kind)
    {
        MxEvent e;
        if (!WaitFor(after, [kind](const MxEvent& r) { return r.kind == kind; }, &e)) return "none";
        return MxEventLine(e).substr(MxEventLine(e).find(' ', MxEventLine(e).find(' ') + 1) + 1);
    }

private slots:
    void initTestCase()
    {
        m_unit.SetSetup({QString("system/port=%1").arg(kPorts), "system/scene=10"});
        // Control port 2 is missing when the unit starts.
        QCOMPARE(::unlink(m_unit.Path("/dev/ttymxc4").c_str()), 0);
        QVERIFY(m_unit.Start());
        MxSetBoardRoot(m_unit.Board().Dir());
    }
    void cleanupTestCase() { QCOMPARE(m_unit.Stop(), 0); }

    // The web interface's records: way in web, its peer, the role; refused from
    // anyone else and without one role word.
    void webRecords()
    {
        const uint64_t from = Last();
        const struct {
            const char* request;
            MxEventKind kind;
            const char* line;  // the record from its kind on
        } rows[] = {
            {"@web 192.0.2.7:51234/installer event login installer", MxEventKind::Login,
             "login web 192.0.2.7:51234/installer - - installer"},
            {"@web 192.0.2.8:40000 event login-failed operator", MxEventKind::LoginFailed,
             "login-failed web 192.0.2.8:40000 - - operator"},
            {"@web 192.0.2.7:51234/installer event restore", MxEventKind::Restore,
             "restore web 192.0.2.7:51234/installer - - -"},
        };
        for (const auto& r : rows) {
            QCOMPARE(Ask(r.request), std::string("OK"));
            QCOMPARE(QString::fromStdString(Record(from, r.kind)), QString(r.line));
        }
        const struct {
            const char* request;
            const char* reply;
        } refused[] = {
            {"event login installer", "ERR event only from the web interface (@web <peer>)"},
            {"@web p event login", "ERR event login takes one role"},
            {"@web p event login-failed a b", "ERR event login-failed takes one role"},
            {"@web p event restore now", "ERR event restore takes nothing"},
            {"@web p event logout operator", "ERR unknown event logout"},
        };
        const uint64_t before = Last();
        for (const auto& r : refused) QCOMPARE(QString::fromStdString(Ask(r.request)), QString(r.reply));
        QCOMPARE(Last(), before);

        // On flash as well.
        QVERIFY(QTest::qWaitFor([&] {
            MxEventRing ring(m_unit.Path("/home/app/data/"), MxEventRing::kDefaultBytes);
            const std::vector<MxEvent> all = ring.Load();
            return std::any_of(all.begin(), all.end(), [](const MxEvent& e) {
                return e.kind == MxEventKind::LoginFailed && e.peer == "192.0.2.8:40000" && e.text == "operator";
            });
        }, 15000));
    }

    // "log": the records after a number, oldest first, bounded by max; nothing
    // after the last; bad arguments refused.
    void readTheLog()
    {
        for (int i = 0; i < 3; ++i) QCOMPARE(Ask("@web p event login operator"), std::string("OK"));
        uint64_t last = 0;
        std::vector<MxEvent> all;
        QVERIFY(ParseLog(Ask("log 0 500"), &last, &all));
        QVERIFY(all.size() >= 5);
        QCOMPARE(all.back().seq, last);
        for (size_t i = 1; i < all.size(); ++i) QCOMPARE(all[i].seq, all[i - 1].seq + 1);

        std::vector<MxEvent> two;
        uint64_t lastToo = 0;
        QVERIFY(ParseLog(Ask("log " + std::to_string(last - 3) + " 2"), &lastToo, &two));
        QCOMPARE(lastToo, last);
        QCOMPARE(int(two.size()), 2);
        QVERIFY(two[0] == all[all.size() - 3]);
        QVERIFY(two[1] == all[all.size() - 2]);
        QCOMPARE(Ask("log " + std::to_string(last)), "OK " + std::to_string(last));

        for (const char* bad : {"log", "log x", "log -1", "log 1 0", "log 1 501", "log 1 2 3"})
            QCOMPARE(QString::fromStdString(Ask(bad)).left(8), QString("ERR log "));
    }

    // Undo: the change taken back as one, from the asker, itself recorded; refused
    // with the reason when an output changed since, when it is no routing change,
    // or when a router client locked an output.
    void undo()
    {
        const uint64_t from = Last();
        QCOMPARE(Ask("salvo 2:3 3:4"), std::string("OK"));
        const uint16_t two = MxMapGet(m_unit.Block()->anRouteMap, 1);
        QCOMPARE(Ask("salvo 2:5 3:6"), std::string("OK"));
        MxEvent change;
        QVERIFY(WaitFor(from, [](const MxEvent& e) { return e.kind == MxEventKind::Route && e.routes.size() == 2 &&
                                                           e.routes[0].after == 5; }, &change));
        QCOMPARE(Ask("@web 192.0.2.9:1000/operator undo " + std::to_string(change.seq)), std::string("OK"));
        QCOMPARE(MxMapGet(m_unit.Block()->anRouteMap, 1), two);
        QCOMPARE(MxMapGet(m_unit.Block()->anRouteMap, 2), uint16_t(3));
        MxEvent undone;
        QVERIFY(WaitFor(change.seq, [](const MxEvent& e) { return e.kind == MxEventKind::Route; }, &undone));
        QCOMPARE(QString(MxEventWayName(undone.way)), QString("web"));
        QCOMPARE(QString::fromStdString(undone.peer), QString("192.0.2.9:1000/operator"));
        QVERIFY(undone.routes == (std::vector<MxEventRoute>{{2, 5, 3}, {3, 6, 4}}));

        const QByteArray map(reinterpret_cast<const char*>(m_unit.Block()->anRouteMap), 2 * kPorts);
        const std::string seq = std::to_string(change.seq);
        QCOMPARE(Ask("undo " + seq), "ERR output 2 was changed by event " + std::to_string(undone.seq));
        QVERIFY(Ask("undo 1").rfind("ERR ", 0) == 0);  // the start: no routing change
        QCOMPARE(Ask("undo x"), std::string("ERR undo takes an event number"));

        // Output 4 locked by a router client: its change stays.
        QCOMPARE(Ask("salvo 4:7"), std::string("OK"));
        MxEvent four;
        QVERIFY(WaitFor(undone.seq, [](const MxEvent& e) { return e.kind == MxEventKind::Route; }, &four));
        const int router = MxWire::ConnectTcp(9990);
        QVERIFY(router >= 0);
        QVERIFY(MxReadUntil(router, "END PRELUDE:\n\n", 5000).contains("END PRELUDE:\n\n"));
        MxWriteAll(router, "VIDEO OUTPUT LOCKS:\n3 O\n\n");
        QVERIFY(MxReadUntil(router, "ACK\n\n", 5000).contains("ACK\n\n"));
        QCOMPARE(Ask("undo " + std::to_string(four.seq)), std::string("ERR output 4 locked"));
        ::close(router);
        QCOMPARE(MxMapGet(m_unit.Block()->anRouteMap, 3), uint16_t(6));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(m_unit.Block()->anRouteMap), 2 * 3), map.left(6));
    }

    // The SW-P-08 endpoint's state for the web status page.
    void swp08State()
    {
        QCOMPARE(Ask("swp08"), std::string("OK listening=1 port=8910 clients=0 serial=off"));
        const int fd = MxWire::ConnectTcp(8910);
        QVERIFY(fd >= 0);
        QTRY_COMPARE_WITH_TIMEOUT(Ask("swp08"), std::string("OK listening=1 port=8910 clients=1 serial=off"), 10000);
        ::close(fd);
        QTRY_COMPARE_WITH_TIMEOUT(Ask("swp08"), std::string("OK listening=1 port=8910 clients=0 serial=off"), 10000);
        QCOMPARE(Ask("swp08 x"), std::string("ERR swp08 takes nothing"));
    }

    // A scene's splice layout is recorded with its save and its recall (with the
    // recall's way in, a second later); an address stored with new values once.
    void spliceAndAddress()
    {
        const uint64_t from = Last();
        const int line = m_unit.Control(0);
        MxWriteAll(line, "save4.");
        QCOMPARE(MxReadUntil(line, "OK.", 10000), QByteArray("OK."));
        QCOMPARE(QString::fromStdString(Record(from, MxEventKind::Splice)), QString("splice serial1 /dev/ttymxc3 4 - stored"));
        const uint64_t saved = Last();
        MxWriteAll(line, "recall4.");
        QCOMPARE(MxReadUntil(line, "OK.", 10000), QByteArray("OK."));
        QCOMPARE(QString::fromStdString(Record(saved, MxEventKind::Splice)), QString("splice serial1 /dev/ttymxc3 4 - recalled"));

        const uint64_t before = Last();
        MxFieldSet(m_unit.Block()->acEth1Address, 32, "10.9.8.7", 8);
        QCOMPARE(Ask("@web p save-settings"), std::string("OK"));
        QCOMPARE(QString::fromStdString(Record(before, MxEventKind::Address)),
                 QString("address web p 1 - 10.9.8.7%20") + QString::fromLatin1(m_unit.Block()->acEth1Netmask) +
                     "%20" + QString::fromLatin1(m_unit.Block()->acEth1Gateway));
        // Stored again unchanged: a settings record, and no address after it.
        const uint64_t again = Last();
        QCOMPARE(Ask("save-settings"), std::string("OK"));
        MxEvent settings;
        QVERIFY(WaitFor(again, [](const MxEvent& e) { return e.kind == MxEventKind::Settings; }, &settings));
        QCOMPARE(QString(MxEventWayName(settings.way)), QString("local"));
        uint64_t last = 0;
        std::vector<MxEvent> after;
        QVERIFY(ParseLog(Ask("log " + std::to_string(again) + " 500"), &last, &after));
        for (const MxEvent& e : after) QVERIFY2(e.kind != MxEventKind::Address, MxEventLine(e).c_str());
    }

    // Failures the unit reports of itself: a store file it cannot write, a port it
    // could not open at start.
    void failures()
    {
        const uint64_t from = Last();
        const std::string caption = m_unit.Path("/home/app/config/caption.ini");
        ::unlink(caption.c_str());
        QCOMPARE(::mkdir(caption.c_str(), 0755), 0);
        QCOMPARE(Ask("scene-caption 3 Foyer"), std::string("OK"));
        QCOMPARE(QString::fromStdString(Record(from, MxEventKind::StoreFailed)),
                 QString("store-failed unit - - - /home/app/config/caption.ini"));
        ::rmdir(caption.c_str());

        QCOMPARE(QString::fromStdString(Record(0, MxEventKind::PortFailed)),
                 QString("port-failed unit - - - /dev/ttymxc4%20cannot%20be%20opened"));
    }
};

QTEST_GUILESS_MAIN(TstEventRequests)
#include "tst_eventrequests.moc"
