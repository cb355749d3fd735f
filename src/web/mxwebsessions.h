#pragma once
// Installer sessions (cookie tokens) and the limit on failed logins per address.
// Tokens are 32 random bytes; a session ends after kIdleSecs without a request,
// after kLifeSecs in any case, or at logout.

#include <chrono>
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

    // A new session; the oldest one goes when there are kMaxSessions.
    std::string Create();
    // Whether token names a live session; a live one is kept alive.
    bool Valid(const std::string& token);
    // Whether token names a live session, without counting as a use of it.
    bool Alive(const std::string& token);
    void End(const std::string& token);

    // Seconds the address must wait before its next login attempt (0: may try).
    int Wait(const std::string& address);
    void Failed(const std::string& address);
    void Succeeded(const std::string& address);

private:
    using Clock = std::chrono::steady_clock;
    struct Session {
        Clock::time_point created, used;
    };
    struct Failures {
        int count = 0;
        Clock::time_point until;
        Clock::time_point last;
    };

    bool Check(const std::string& token, bool use);

    std::mutex m_lock;
    std::map<std::string, Session> m_sessions;
    std::map<std::string, Failures> m_failures;
};

// The value of cookie name in a Cookie header, empty when absent.
std::string MxCookieValue(const char* header, const std::string& name);
