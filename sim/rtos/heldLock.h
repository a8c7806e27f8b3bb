// Inside the RTOS support libraries: a host mutex held with the signals that stop, continue or
// end a single thread held too, so that a task is never stopped or ended while it holds one.
#ifndef HELD_LOCK_H
#define HELD_LOCK_H

#include <pthread.h>
#include <signal.h>

// The signals that stop, continue or end a single thread; the process's own termination
// signals stay open. Made once.
const sigset_t &heldSignals();

class HeldLock {
public:
    explicit HeldLock(pthread_mutex_t *lock) : lock_(lock)
    {
        pthread_sigmask(SIG_BLOCK, &heldSignals(), &old_);
        pthread_mutex_lock(lock_);
    }
    ~HeldLock()
    {
        pthread_mutex_unlock(lock_);
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

private:
    pthread_mutex_t *lock_;
    sigset_t old_;
};

#endif
