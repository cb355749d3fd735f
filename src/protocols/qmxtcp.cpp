#include "qmxtcp.h"
#include "core/mxcounters.h"
#include "core/mxunit.h"

#include <string>
#include <sys/socket.h>

// The session of one connection; it goes with its connection.
class QMxTcp::Client final : public MxNetSession, public MxConnection::Handler {
public:
    Client(QMxTcp& tcp, MxConnection& conn)
        : MxNetSession(tcp.m_loop, tcp.m_unit, MxSource{MxWayIn::Tcp, MxPeerOf(conn.Fd())}), m_tcp(tcp), m_conn(conn) {}

    MxConnection& Conn() const { return m_conn; }
    size_t Holds() const { return m_conn.Unsent() + HeldBytes(); }
    size_t accounted = 0;

    void Received(const char* data, size_t size) override { Add(std::string(data, size)); }
    void Serviced() override { Drive(); }

    // Interprets what it holds, then reads again only once it holds nothing; closes
    // itself when the peer is gone.
    void Drive()
    {
        if (!m_conn.Dead()) Run();
        if (m_conn.Dead()) {
            m_tcp.Close(this);
            return;
        }
        m_tcp.Account(this);
        if (m_conn.Dead()) return;  // dropped for holding too much
        m_conn.SetReading(!Holding());
    }

protected:
    void Reply(const char* data, int size) override { m_conn.Send(data, size_t(size)); }
    bool Backlogged() const override { return m_conn.Dead() || m_conn.Unsent() > kReplyBacklog; }
    void Settled() override { Drive(); }

private:
    QMxTcp& m_tcp;
    MxConnection& m_conn;
};

QMxTcp::QMxTcp(MxEventLoop& loop, uint16_t port, int maxClients, MxUnit& unit)
    : m_loop(loop),
      m_unit(unit),
      m_listener(loop, port, maxClients, [this](int fd) { Accept(fd); }, [this] { return int(m_clients.size()); })
{
}

QMxTcp::~QMxTcp()
{
    for (Client* c : m_clients) delete &c->Conn();
}

void QMxTcp::Accept(int fd)
{
    // The kernel's share of a client's unsent replies is bounded too, so that a
    // client that does not read is found behind (and costs no more work) after
    // about kSocketBuffer + kReplyBacklog of replies.
    int bytes = kSocketBuffer;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    auto* conn = new MxConnection(m_loop, fd, MxConnection::kNoCap);  // kAllClientsBytes bounds them
    auto* c = new Client(*this, *conn);
    conn->SetHandler(std::unique_ptr<MxConnection::Handler>(c));
    if (!conn->Start()) {
        delete conn;
        return;
    }
    m_clients.insert(c);
    MxSetClients(MxEndpoint::Tcp, m_clients.size());
}

void QMxTcp::Close(Client* c)
{
    if (!m_clients.erase(c)) return;
    MxSetClients(MxEndpoint::Tcp, m_clients.size());
    m_held -= std::min(m_held, c->accounted);
    c->Conn().Retire();
}

void QMxTcp::Account(Client* c)
{
    const size_t now = c->Holds();
    m_held = m_held - std::min(m_held, c->accounted) + now;
    c->accounted = now;
    while (m_held > kAllClientsBytes) {
        Client* worst = nullptr;
        for (Client* k : m_clients)
            if (!worst || k->Holds() > worst->Holds()) worst = k;
        if (!worst) break;
        worst->Conn().Kill();
        Close(worst);
    }
}
