#pragma once
// Installer sessions (cookie tokens) and the limits on failed logins: per address,
// and across all addresses per second.
// Tokens are 32 random bytes; a session ends after kIdleSecs without a request,
// after kLifeSecs in any case, or at logout. Time is the unit's clock (mxclock.h),
// so a test moves it instead of waiting.

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>

class MxWebSessions {
public:
    static constexpr int kIdleSecs = 30 * 60;
    static constexpr int kLifeSecs = 12 * 3600;
    static constexpr int kMaxSessions = 64;
    static constexpr int kFreeFailures = 5;    // failures before an address waits
    static constexpr int kFirstWaitSecs = 30;  // doubled with each further failure
    static constexpr int kLongestWaitSecs = 15 * 60;
    static constexpr int kMaxFailuresPerSec = 20;  // all addresses together
    static constexpr size_t kMaxAddresses = 1024;  // addresses with failures on record
    // An address is forgotten only this long after its last failure, and never
    // before its wait has passed.
    static constexpr int kForgetSecs = 15 * 60;

    // A new session; the oldest one goes when there are kMaxSessions.
    std::string Create();
    // Whether token names a live session; a live one is kept alive.
    bool Valid(const std::string& token);
    // Whether token names a live session, without counting as a use of it.
    bool Alive(const std::string& token);
    void End(const std::string& token);

    // Seconds the address must wait before its next login attempt (0: may try).
    int Wait(const std::string& address);
    // Takes one login attempt for the address, counted as a failure before the
    // password is checked, so that parallel attempts cannot pass the limit: 0 when
    // it may go on, else the seconds to wait, with *why the reason. Refused too when
    // kMaxFailuresPerSec attempts were taken in the last second, and when the
    // address is new and the table is full of addresses not to be forgotten yet.
    int Attempt(const std::string& address, std::string* why);
    // The attempt was good: the address's failures are cleared.
    void Succeeded(const std::string& address);

private:
    using Ms = uint64_t;  // MxClockMs()
    struct Session {
        Ms created, used;
    };
    struct Failures {
        int count = 0;
        Ms until = 0;
        Ms last = 0;
    };

    bool Check(const std::string& token, bool use);
    // Removes the addresses that may be forgotten; the seconds until the next one
    // may be (when none may now).
    long ForgetLocked(Ms now);

    std::mutex m_lock;
    std::map<std::string, Session> m_sessions;
    std::map<std::string, Failures> m_failures;
    std::deque<Ms> m_recent;  // attempts of the last second
};

// The value of cookie name in a Cookie header, empty when absent.
std::string MxCookieValue(const char* header, const std::string& name);
