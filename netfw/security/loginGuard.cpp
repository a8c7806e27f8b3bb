// Failed logins per source (loginGuard.h): a small table of the sources that failed lately,
// the oldest record given up when it is full.
#include "loginGuard.h"

#include <string.h>

#include "iosLib.h"
#include "vslTaskLib.h"

namespace {

// Time since a moment (the clock may wrap).
uint32_t since(uint32_t thenMs, uint32_t nowMs) { return nowMs - thenMs; }

class Held {
public:
    Held() { taskLock(); }
    ~Held() { taskUnlock(); }
};

LoginGuard g_console(kConsoleLoginRules);
LoginGuard g_web(kWebLoginRules);

} // namespace

LoginGuard &consoleLoginGuard() { return g_console; }
LoginGuard &webLoginGuard() { return g_web; }

// The source's record, or null; a record quiet for a minute is given up.
LoginGuard::Source *LoginGuard::find(uint32_t address, uint32_t nowMs)
{
    for (Source &s : sources_) {
        if (!s.used)
            continue;
        if (since(s.lastFailureMs, nowMs) >= kLoginGuardQuietMs) {
            s.used = false;
            continue;
        }
        if (s.address == address)
            return &s;
    }
    return nullptr;
}

LoginGuard::Source *LoginGuard::make(uint32_t address, uint32_t nowMs)
{
    Source *oldest = &sources_[0];
    for (Source &s : sources_) {
        if (!s.used) {
            oldest = &s;
            break;
        }
        if (since(s.lastFailureMs, nowMs) > since(oldest->lastFailureMs, nowMs))
            oldest = &s;
    }
    *oldest = Source{};
    oldest->used = true;
    oldest->address = address;
    return oldest;
}

uint32_t loginGuardNowMs(void)
{
    uint32_t rate = (uint32_t)sysClkRateGet();
    if (rate == 0)
        rate = 100;
    uint64_t ticks = tickGet();
    return (uint32_t)(ticks * 1000u / rate);
}

uint32_t LoginGuard::waitMs(uint32_t source, uint32_t nowMs)
{
    Held held;
    Source *s = find(source, nowMs);
    if (s == nullptr || s->waitMs == 0)
        return 0;
    uint32_t passed = since(s->lastFailureMs, nowMs);
    return passed >= s->waitMs ? 0 : s->waitMs - passed;
}

uint32_t LoginGuard::failed(uint32_t source, uint32_t nowMs, uint32_t *waitMs)
{
    Held held;
    Source *s = find(source, nowMs);
    if (s == nullptr)
        s = make(source, nowMs);
    s->failures++;
    s->lastFailureMs = nowMs;
    if (s->failures > rules_.freeFailures) {
        uint32_t next = s->waitMs == 0 ? rules_.firstWaitMs : s->waitMs * 2;
        s->waitMs = next > rules_.longestWaitMs ? rules_.longestWaitMs : next;
    }
    if (waitMs != nullptr)
        *waitMs = s->waitMs;
    return s->failures;
}

void LoginGuard::succeeded(uint32_t source)
{
    Held held;
    for (Source &s : sources_)
        if (s.used && s.address == source)
            s.used = false;
}

void LoginGuard::reset()
{
    Held held;
    memset(sources_, 0, sizeof sources_);
}
