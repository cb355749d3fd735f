// The SW-P-08 endpoint's requests: each message a client sends, read, applied and
// answered. One matrix and one level: a request for any other is taken (ACKed) and
// answered with nothing, as clients that poll several levels expect.
#include "mxswp08server.h"
#include "mxrouterproto.h"

#include "core/mxcounters.h"
#include "core/mxunit.h"

#include <cstring>

namespace {

// What an output without an input is told as: a source no unit has.
constexpr int kNoSource = 1023;

int WordAt(const QByteArray& d, int at)
{
    return uint8_t(d[at]) << 8 | uint8_t(d[at + 1]);
}

} // namespace

int MxSwp08Server::Source(int dest) const
{
    const int v = m_seen[dest];
    return v < m_ports ? v : kNoSource;
}

bool MxSwp08Server::LockedFor(const Client* c, int dest) const
{
    return m_locks && m_locks->LockedByOther(dest, c->address);
}

void MxSwp08Server::Handle(Client* c, const QByteArray& d)
{
    MxCountCommand(c->source.way);
    Watch();  // changes made elsewhere go out before this answer
    const int size = d.size();
    auto at = [&d](int i) { return uint8_t(d[i]); };
    // The matrix/level byte (or bytes) of every request we serve must name ours.
    auto ours = [&](int from, int bytes) {
        if (size < from + bytes) return false;
        for (int i = from; i < from + bytes; ++i)
            if (at(i) != 0) return false;
        return true;
    };
    switch (at(0)) {
    case 0x01:
        if (size >= 4 && ours(1, 1)) Interrogate(c, MxSwp08Unpack(at(2), at(3), 0).dest, false);
        break;
    case 0x02:
        if (size >= 5 && ours(1, 1)) {
            const MxSwp08Numbers n = MxSwp08Unpack(at(2), at(3), at(4));
            Connect(c, n.dest, n.source, false);
        }
        break;
    case 0x0A:
        if (size >= 4 && ours(1, 1)) Protect(c, MxSwp08Unpack(at(2), at(3), 0).dest);
        break;
    case 0x15:
        if (ours(1, 1)) Dump(c, false);
        break;
    case 0x61: Message(c, MxSwp08Implementation()); break;
    case 0x64:
        if (size >= 3 && ours(1, 1)) Names(c, true, 0x6A, at(2), 0, m_ports);
        break;
    case 0x65:
        if (size >= 5 && ours(1, 1)) Names(c, true, 0x6A, at(2), WordAt(d, 3), 1);
        break;
    case 0x66:
        if (size >= 3 && ours(1, 1)) Names(c, false, 0x6B, at(2), 0, m_ports);
        break;
    case 0x67:
        if (size >= 5 && ours(1, 1)) Names(c, false, 0x6B, at(2), WordAt(d, 3), 1);
        break;
    case 0x78:
        if (size >= 6 && ours(1, 1)) SalvoStore(c, d);
        break;
    case 0x79:
        if (size >= 3) SalvoGo(c, at(1), at(2));
        break;
    case 0x7C:
        if (size >= 3) SalvoInterrogate(c, at(1), at(2));
        break;
    case 0x81:
        if (size >= 5 && ours(1, 2)) Interrogate(c, WordAt(d, 3), true);
        break;
    case 0x82:
        if (size >= 7 && ours(1, 2)) Connect(c, WordAt(d, 3), WordAt(d, 5), true);
        break;
    case 0x95:
        if (ours(1, 2)) Dump(c, true);
        break;
    case 0xE4:
        if (size >= 4 && ours(1, 2)) Names(c, true, 0xEA, at(3), 0, m_ports);
        break;
    case 0xE6:
        if (size >= 3 && ours(1, 1)) Names(c, false, 0xEB, at(2), 0, m_ports);
        break;
    default: break;  // taken, not served (protect connect and disconnect among them)
    }
}

void MxSwp08Server::Interrogate(Client* c, int dest, bool extended)
{
    if (dest >= m_ports) return;
    Message(c, extended ? MxSwp08ExtTally(0x83, dest, Source(dest)) : MxSwp08Tally(dest, Source(dest)));
}

// The requester is answered in the form it asked in; everyone else hears of a
// change as the standard connected message. A route the output already has, or one
// to an output another address locked on the router endpoint, changes nothing and
// is told to the requester alone, as the output stands.
void MxSwp08Server::Connect(Client* c, int dest, int source, bool extended)
{
    if (dest >= m_ports || source >= m_ports) return;
    if (!LockedFor(c, dest) && MxRouteGet(dest) != source) {
        const auto output = uint16_t(dest), input = uint16_t(source);
        m_unit.MxCmdRoutes(&output, &input, 1, c->source);
        m_seen[dest] = MxRouteGet(dest);
        Broadcast(MxSwp08Connected(dest, Source(dest)), c);
    }
    Message(c, extended ? MxSwp08ExtTally(0x84, dest, Source(dest)) : MxSwp08Connected(dest, Source(dest)));
}

void MxSwp08Server::Dump(Client* c, bool extended)
{
    std::vector<int> sources(static_cast<size_t>(m_ports));
    for (int j = 0; j < m_ports; ++j) sources[size_t(j)] = Source(j);
    for (const QByteArray& m : MxSwp08Dump(sources, extended)) Message(c, m);
}

void MxSwp08Server::Names(Client* c, bool sources, uint8_t command, int lengthCode, int first, int count)
{
    if (MxSwp08NameLength(lengthCode) == 0 || first >= m_ports) return;
    if (first + count > m_ports) count = m_ports - first;
    const char (*captions)[32] = sources ? g_mxConfig->acCaptionInput : g_mxConfig->acCaptionOutput;
    std::vector<QByteArray> names;
    for (int j = first; j < first + count; ++j) {
        char text[32];
        MxFieldCopy(text, captions[j]);
        names.emplace_back(text, int(strnlen(text, sizeof text)));
    }
    for (const QByteArray& m : MxSwp08Names(command, lengthCode, first, names)) Message(c, m);
}

// Protect state is the router endpoint's locks: protected when another address
// holds the output. Protecting and unprotecting are done there, not here.
void MxSwp08Server::Protect(Client* c, int dest)
{
    if (dest >= m_ports) return;
    uint8_t n[3];
    MxSwp08Pack(dest, 0, n);  // device 0
    QByteArray d;
    d += char(0x0B);
    d += '\0';
    d += char(LockedFor(c, dest) ? 1 : 0);
    d.append(reinterpret_cast<const char*>(n), 2);
    d += '\0';
    Message(c, d);
}

void MxSwp08Server::SalvoStore(Client* c, const QByteArray& d)
{
    const MxSwp08Numbers n = MxSwp08Unpack(uint8_t(d[2]), uint8_t(d[3]), uint8_t(d[4]));
    const int salvo = uint8_t(d[5]);
    if (salvo >= kSalvos || n.dest >= m_ports || n.source >= m_ports) return;
    m_salvos[salvo][n.dest] = n.source;
    Message(c, char(0x7A) + d.mid(1, 5));
}

// A fired group is one change of the live map: one route frame, and a connected
// message for each output it changed. Outputs another address locked keep theirs.
void MxSwp08Server::SalvoGo(Client* c, int action, int salvo)
{
    if (salvo >= kSalvos || action > 1) return;
    std::map<int, int>& group = m_salvos[salvo];
    uint8_t status = 2;  // nothing stored
    if (!group.empty() && action == 0) {
        std::vector<unsigned short> outputs, inputs;
        for (const auto& e : group) {
            if (e.first >= m_ports || e.second >= m_ports || LockedFor(c, e.first)) continue;
            outputs.push_back(uint16_t(e.first));
            inputs.push_back(uint16_t(e.second));
        }
        if (!outputs.empty()) m_unit.MxCmdRoutes(outputs.data(), inputs.data(), int(outputs.size()), c->source);
        Watch();
        status = 0;
    } else if (!group.empty()) {
        status = 1;
    }
    group.clear();
    QByteArray done;
    done += char(0x7B);
    done += char(status);
    done += char(salvo);
    Broadcast(done);
}

void MxSwp08Server::SalvoInterrogate(Client* c, int salvo, int index)
{
    if (salvo >= kSalvos) return;
    const std::map<int, int>& group = m_salvos[salvo];
    int dest = 0, source = 0;
    uint8_t state = 2;  // no such entry
    if (index < int(group.size())) {
        auto it = group.begin();
        std::advance(it, index);
        dest = it->first;
        source = it->second;
        state = index + 1 == int(group.size()) ? 1 : 0;
    }
    uint8_t n[3];
    MxSwp08Pack(dest, source, n);
    QByteArray d;
    d += char(0x7D);
    d += '\0';
    d.append(reinterpret_cast<const char*>(n), 3);
    d += char(salvo);
    d += char(index);
    d += char(state);
    Message(c, d);
}
