/*
 * Keeps two tables under one mutex: login tokens with their creation and last-use times, and
 * failed logins per address. A login must call Attempt before the password is checked, because
 * Attempt books the failure in advance; Succeeded takes that booking back when the password was
 * right, and Create then makes the token. Valid and Alive share Check, which also removes an
 * expired session when its token is looked up, so no timer is needed.
 */
#include "mxwebsessions.h"

#include "mxwebstate.h"
#include "platform/mxclock.h"

#include <algorithm>
#include <sys/random.h>

namespace {

constexpr uint64_t kSecMs = 1000;

// Whole seconds from now until a later time, rounded up; 0 when it has passed.
int SecondsUntil(uint64_t when, uint64_t now)
{
    // Rounding up keeps a caller from being told 0 while time is left: 1 ms gives (1 + 999) / 1000
    // = 1, and 1001 ms gives 2.
    return when > now ? int((when - now + kSecMs - 1) / kSecMs) : 0;
}

} // namespace

std::string MxWebSessions::Create()
{
    uint8_t bytes[32];
    size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted, so the loop goes on until
    // all 32 are filled; a token never contains unfilled bytes.
    while (got < sizeof bytes) {
        const ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += size_t(n);
    }
    const std::string token = MxWebHex(bytes, sizeof bytes);
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_sessions.size() >= size_t(kMaxSessions)) {
        // The session unused for longest goes, not the one created first, so a busy old session
        // outlives an idle new one.
        auto oldest = m_sessions.begin();
        for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it)
            if (it->second.used < oldest->second.used) oldest = it;
        m_sessions.erase(oldest);
    }
    const Ms now = MxClockMs();
    m_sessions[token] = {now, now};
    return token;
}

bool MxWebSessions::Valid(const std::string& token)
{
    return Check(token, true);
}

bool MxWebSessions::Alive(const std::string& token)
{
    return Check(token, false);
}

bool MxWebSessions::Check(const std::string& token, bool use)
{
    if (token.empty()) return false;
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_sessions.find(token);
    if (it == m_sessions.end()) return false;
    const Ms now = MxClockMs();
    if (now - it->second.used > kIdleSecs * kSecMs || now - it->second.created > kLifeSecs * kSecMs) {
        m_sessions.erase(it);
        return false;
    }
    // Only the last use moves. The creation time stays, so even a session in constant use ends
    // after kLifeSecs.
    if (use) it->second.used = now;
    return true;
}

void MxWebSessions::End(const std::string& token)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_sessions.erase(token);
}

int MxWebSessions::Wait(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_lock);
    auto it = m_failures.find(address);
    if (it == m_failures.end()) return 0;
    return SecondsUntil(it->second.until, MxClockMs());
}

long MxWebSessions::ForgetLocked(Ms now)
{
    long soonest = kForgetSecs;
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        // Both limits must have passed. A fifth failure sets a wait of 30 s, yet the record stays
        // for 900 s, so a sixth after the wait still counts on from five.
        const Ms free = std::max(it->second.until, it->second.last + kForgetSecs * kSecMs);
        if (free <= now) {
            it = m_failures.erase(it);
            continue;
        }
        soonest = std::min<long>(soonest, SecondsUntil(free, now));
        ++it;
    }
    return soonest;
}

int MxWebSessions::Attempt(const std::string& address, std::string* why)
{
    std::lock_guard<std::mutex> lock(m_lock);
    const Ms now = MxClockMs();
    auto it = m_failures.find(address);
    // A refused attempt is not counted and does not move the wait, so asking again early never
    // lengthens it.
    if (it != m_failures.end() && it->second.until > now) {
        *why = "too many failed logins";
        return SecondsUntil(it->second.until, now);
    }
    while (!m_recent.empty() && now - m_recent.front() >= kSecMs) m_recent.pop_front();
    if (m_recent.size() >= size_t(kMaxFailuresPerSec)) {
        *why = "too many failed logins on this unit";
        return 1;
    }
    // Only an address without a record needs room. One already in the table goes on even when the
    // table is full.
    if (it == m_failures.end() && m_failures.size() >= kMaxAddresses) {
        // A full table keeps every address it holds: a new one waits rather than
        // pushing out one that must still wait.
        const long soonest = ForgetLocked(now);
        if (m_failures.size() >= kMaxAddresses) {
            *why = "too many addresses with failed logins";
            return int(soonest);
        }
    }
    m_recent.push_back(now);
    Failures& f = m_failures[address];
    ++f.count;
    f.last = now;
    if (f.count >= kFreeFailures) {
        // The fifth failure gives 30 s, the sixth 60, then 120, 240, 480, and the tenth 960, cut
        // to 900. The loop stops once the limit is reached, so a high count cannot overflow. The
        // attempt that sets the wait still returns 0; the wait holds back the next one.
        const int doublings = f.count - kFreeFailures;
        long wait = kFirstWaitSecs;
        for (int i = 0; i < doublings && wait < kLongestWaitSecs; ++i) wait *= 2;
        if (wait > kLongestWaitSecs) wait = kLongestWaitSecs;
        f.until = now + Ms(wait) * kSecMs;
    }
    return 0;
}

void MxWebSessions::Succeeded(const std::string& address)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_failures.erase(address);
    if (!m_recent.empty()) m_recent.pop_back();  // it was no failure
}

std::string MxCookieValue(const char* header, const std::string& name)
{
    if (!header) return std::string();
    const std::string h(header);
    size_t pos = 0;
    while (pos < h.size()) {
        while (pos < h.size() && (h[pos] == ' ' || h[pos] == ';')) ++pos;
        const size_t end = h.find(';', pos);
        const std::string item = h.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        // The '=' must follow the name directly, so a search for "sid" passes over "sid2=x". The
        // first match wins.
        if (item.size() > name.size() && item.compare(0, name.size(), name) == 0 && item[name.size()] == '=')
            return item.substr(name.size() + 1);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return std::string();
}
