// Shared between the parts of the host process.
#ifndef ZVKHOST_INTERNAL_H
#define ZVKHOST_INTERNAL_H

#include <pthread.h>
#include <signal.h>
#include <stdint.h>

// The signals that stop, continue or end a single thread (SIGCONT, the card's wake-up SIGUSR2
// and the real-time signals); the process's own termination signals stay out.
inline sigset_t hostThreadSignals()
{
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGCONT);
    sigaddset(&held, SIGUSR2);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++)
        sigaddset(&held, sig);
    return held;
}

// A host driver call is one system call on the product: a thread's stop or end never lands
// inside it. Around host locks the calling thread holds the thread signals.
class HostSignalsHeld {
public:
    HostSignalsHeld()
    {
        sigset_t held = hostThreadSignals();
        pthread_sigmask(SIG_BLOCK, &held, &old_);
    }
    ~HostSignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
    HostSignalsHeld(const HostSignalsHeld &) = delete;
    HostSignalsHeld &operator=(const HostSignalsHeld &) = delete;

private:
    sigset_t old_;
};

// Where the manufacturing record keeps the card's MAC address (6 bytes).
constexpr int kMfgMacOffset = 1273;

void hostMemInit(void);
int hostStoreInit(void);
// Nanoseconds of the host clock (starts near zero, runs at the clock rate).
int64_t hostClockNs(void);
// Real monotonic nanoseconds.
int64_t hostMonotonicNs(void);
// Real monotonic time at which the calling thread's ITIMER_REAL alarm fires; 0 when unarmed.
int64_t hostAlarmDeadline(void);
// The calling thread's alarm has ended a wait: it is no longer armed.
void hostAlarmConsumed(void);
// Copies console output into the error file while that is on.
void hostConsoleCopy(const char *buffer, int length);

#endif
