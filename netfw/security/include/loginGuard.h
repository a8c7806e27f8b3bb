// Failed logins per source: every failure is counted against the visitor's address; after the
// free failures in a row the source waits before its next try (the first wait, doubling up to
// the longest), and a source quiet for a minute since its last failure starts afresh. Other
// sources are never held. The telnet console and the web pages each keep a guard of their own.
#ifndef LOGIN_GUARD_H
#define LOGIN_GUARD_H

#include <stdint.h>

// The times are milliseconds of one clock (the card's tick count turned into milliseconds).
constexpr uint32_t kLoginGuardQuietMs = 60000;

struct LoginGuardRules {
    uint32_t freeFailures; // failures in a row before the waits begin
    uint32_t firstWaitMs;
    uint32_t longestWaitMs;
};
// The console: free for two, then 1 s doubling up to 30 s.
constexpr LoginGuardRules kConsoleLoginRules = {2, 1000, 30000};
// The web pages: every failure makes the source wait 1 s.
constexpr LoginGuardRules kWebLoginRules = {0, 1000, 1000};

class LoginGuard {
public:
    constexpr explicit LoginGuard(const LoginGuardRules &rules) : rules_(rules), sources_() {}
    // Milliseconds the source must still wait before it may try again (0: it may now).
    uint32_t waitMs(uint32_t source, uint32_t nowMs);
    // Counts a failure of the source: the number of failures in a row (this one included);
    // *waitMs (if given) becomes the wait it now has before its next try (0 while free).
    uint32_t failed(uint32_t source, uint32_t nowMs, uint32_t *waitMs);
    // A good login: the source starts afresh.
    void succeeded(uint32_t source);
    // Forgets every source (tests).
    void reset();

private:
    struct Source {
        uint32_t address;
        uint32_t failures; // in a row
        uint32_t lastFailureMs;
        uint32_t waitMs; // the wait that the last failure gave
        bool used;
    };
    static constexpr int kSources = 32;
    Source *find(uint32_t address, uint32_t nowMs);
    Source *make(uint32_t address, uint32_t nowMs);

    LoginGuardRules rules_;
    Source sources_[kSources];
};

// The telnet console's guard and the web pages' guard.
LoginGuard &consoleLoginGuard();
LoginGuard &webLoginGuard();
// The card's clock in milliseconds, for the calls above.
uint32_t loginGuardNowMs(void);

#endif
