// Failed console logins per source: every failure is counted against the visitor's address;
// from the third in a row on, the source waits before its next try (1 s, doubling up to 30 s),
// and a source quiet for a minute since its last failure starts afresh. Other sources are
// never held: the wait is a refusal of the source's connections, not a pause of the console.
#ifndef LOGIN_GUARD_H
#define LOGIN_GUARD_H

#include <stdint.h>

// The times are milliseconds of one clock (the card's tick count turned into milliseconds).
constexpr uint32_t kLoginGuardFreeFailures = 2; // failures in a row before the waits begin
constexpr uint32_t kLoginGuardFirstWaitMs = 1000;
constexpr uint32_t kLoginGuardLongestWaitMs = 30000;
constexpr uint32_t kLoginGuardQuietMs = 60000;

// Milliseconds the source must still wait before it may try again (0: it may now).
uint32_t loginGuardWaitMs(uint32_t source, uint32_t nowMs);
// Counts a failure of the source: the number of failures in a row (this one included); *waitMs
// (if given) becomes the wait it now has before its next try (0 for the first two).
uint32_t loginGuardFailed(uint32_t source, uint32_t nowMs, uint32_t *waitMs);
// A good login: the source starts afresh.
void loginGuardSucceeded(uint32_t source);
// Forgets every source (tests).
void loginGuardReset(void);
// The card's clock in milliseconds, for the calls above.
uint32_t loginGuardNowMs(void);

#endif
