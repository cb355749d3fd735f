#include "mxnetsession.h"
#include "mxcommand.h"
#include "core/mxconfig.h"
#include "core/mxcounters.h"
#include "core/mxunit.h"

#include <arpa/inet.h>
#include <sys/socket.h>

std::string MxPeerText(const sockaddr_in& a)
{
    char text[INET_ADDRSTRLEN] = "";
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return std::string(text) + ':' + std::to_string(ntohs(a.sin_port));
}

std::string MxPeerOf(int fd)
{
    sockaddr_in peer = {};
    socklen_t len = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) return "";
    return MxPeerText(peer);
}

namespace {

const char kOk[] = "OK.";
constexpr int kShortestReply = 4;  // "ERR."

bool StartsEB90(const std::string& d)
{
    return d.size() >= 2 && (unsigned char)d[0] == 0xEB && (unsigned char)d[1] == 0x90;
}

// A command from the network: a recall does not wait in the interpreter; the routing
// goes into the live map and the session loads the splice layout a second later.
class NetTarget final : public MxCommandTarget {
public:
    NetTarget(MxUnit& unit, const MxSource& src, int* recalled) : m_unit(unit), m_src(src), m_recalled(recalled) {}
    int Ports() override { return MxPortCount(); }
    void OneToAll(unsigned short input) override { m_unit.MxCmdOneToAll(input, m_src); }
    void AllToAll() override { m_unit.MxCmdAllToAll(m_src); }
    void OneToSome(unsigned short input, unsigned short* outputs, int count) override
    {
        m_unit.MxCmdOneToSome(input, outputs, count, m_src);
    }
    int SaveScene(int n) override { return m_unit.SaveScene(n, m_src); }
    void LoadScene(int n) override
    {
        if (m_unit.MxRecallRoutes(n, m_src)) *m_recalled = n;
    }
    void SetBeep(int on) override
    {
        MxShare(g_mxConfig->nBeep, int32_t(on));
        m_unit.SaveConfig(m_src);
    }

private:
    MxUnit& m_unit;
    const MxSource& m_src;
    int* m_recalled;
};

int Interpret(MxUnit& unit, const MxSource& src, char* cmd, unsigned short len, int* recalled)
{
    *recalled = 0;
    if (!g_mxConfig) return MX_CMD_ERR;
    NetTarget target(unit, src, recalled);
    MxCountCommand(src.way);
    return MxInterpretCommand(target, cmd, len);
}

} // namespace

MxNetSession::~MxNetSession()
{
    m_loop.Cancel(m_turnTimer);
    if (!m_recallTimer) return;
    // The source left while its recall waited: the splice layout still follows the
    // routing a second after it, as it would have with the source still there.
    m_loop.Cancel(m_recallTimer);
    const uint64_t now = MxEventLoop::NowUs();
    const uint32_t left = m_recallDeadlineUs > now ? uint32_t((m_recallDeadlineUs - now + 999) / 1000) : 0;
    const int scene = m_recallScene;
    MxUnit* unit = &m_unit;
    m_loop.After(left, [unit, scene] { unit->LoadSplice(scene); });
}

void MxNetSession::Add(std::string data, int64_t replyBudget, int replyOverhead)
{
    m_heldBytes += data.size();
    Read r;
    r.bytes = data.size();
    r.data = std::move(data);
    r.budget = replyBudget;
    r.overhead = replyOverhead;
    m_reads.push_back(std::move(r));
}

bool MxNetSession::Take(Item& item)
{
    while (!m_reads.empty()) {
        Read& r = m_reads.front();
        const int size = int(r.data.size());
        if (r.pos == 0 && StartsEB90(r.data)) {
            item.frame = true;
            item.text = std::move(r.data);
            item.recallScene = 0;
            item.from = &r;
            r.data.clear();
            r.pos = size + 1;
            return true;
        }
        char* cmd = nullptr;
        const int len = r.pos <= size ? MxNetNextCommand(&r.data[0], size, r.pos, &cmd) : -1;
        if (len >= 0) {
            item.frame = false;
            item.text.assign(cmd, size_t(len));
            item.recallScene = -1;  // not looked at yet
            item.from = &r;
            return true;
        }
        m_heldBytes -= std::min(m_heldBytes, r.bytes);
        m_reads.pop_front();
    }
    return false;
}

void MxNetSession::Run()
{
    if (m_running || m_turnTimer) return;
    m_running = true;
    for (int done = 0;; ++done) {
        if (done == kTurnCommands) {
            m_turnTimer = m_loop.After(0, [this] {
                m_turnTimer = 0;
                Run();
                Settled();
            });
            break;
        }
        if (!m_hasNext) {
            if (!Take(m_next)) break;
            m_hasNext = true;
        }
        if (m_recallTimer) {
            if (m_next.frame) break;
            if (m_next.recallScene < 0) m_next.recallScene = MxRecallScene(m_next.text.c_str(), m_next.text.size());
            if (m_next.recallScene == 0) break;  // waits for the recall before it
            // A newer recall from this source takes the waiting one's place.
            m_loop.Cancel(m_recallTimer);
            m_recallTimer = 0;
            Reply(kOk, 3);
        }
        if (Backlogged()) break;
        m_hasNext = false;
        Execute(m_next);
    }
    m_running = false;
}

// Charges a reply of bytes to the read it answers. Past its budget the rest of the
// read is dropped, unanswered and not carried out.
bool MxNetSession::Spend(Read* r, int bytes)
{
    if (r->budget < 0) return true;
    const int64_t cost = int64_t(bytes) + r->overhead;
    if (cost > r->budget) {
        r->budget = 0;
        r->pos = int(r->data.size()) + 1;
        return false;
    }
    r->budget -= cost;
    return true;
}

void MxNetSession::Execute(Item& item)
{
    Read* from = item.from;
    if (item.frame) {
        auto* bytes = reinterpret_cast<unsigned char*>(&item.text[0]);
        const int size = int(item.text.size());
        if (m_unit.MxWriteMatrix(bytes, size) == size && Spend(from, size)) Reply(item.text.data(), size);
        return;
    }
    // Room for at least the shortest reply, or the command is not carried out.
    if (from->budget >= 0 && from->budget < kShortestReply + from->overhead) {
        Spend(from, kShortestReply);
        return;
    }
    const size_t len = item.text.size();
    int scene = 0;
    // A command too long to be counted in 16 bits cannot be passed whole.
    const int result = len > 0xFFFF ? MX_CMD_ERR : Interpret(m_unit, m_source, &item.text[0], (unsigned short)len, &scene);
    if (scene > 0) {
        Spend(from, 3);
        m_recallScene = scene;
        m_recallDeadlineUs = MxEventLoop::NowUs() + uint64_t(kRecallMs) * 1000;
        m_recallTimer = m_loop.After(kRecallMs, [this] { RecallDone(); });
        return;
    }
    char reply[MX_REPLY_MAX];
    const int n = MxFormatReply(result == MX_CMD_TEMP ? MX_CMD_ERR : result, reply);
    if (Spend(from, n)) Reply(reply, n);
}

void MxNetSession::RecallDone()
{
    m_recallTimer = 0;
    m_unit.LoadSplice(m_recallScene);
    Reply(kOk, 3);
    Run();
    Settled();
}
