// Inside the RTOS support libraries: a host mutex held as a section in which the calling task is
// never stopped or ended (rtosHeld.h). A stop or an end that reaches the thread inside takes
// effect as it leaves its last section, where the signals held around the lock would have been
// delivered; the section is a thread-local count, so holding a lock costs no host call.
#ifndef HELD_LOCK_H
#define HELD_LOCK_H

#include <pthread.h>
#include <signal.h>

#include <atomic>

// The signals that stop, continue or end a single thread; the process's own termination
// signals stay open. Made once.
const sigset_t &heldSignals();

namespace rtosheld {
extern thread_local volatile int t_depth;
extern thread_local volatile int t_deferred;
void leaveDeferred();

inline void enter()
{
    t_depth = t_depth + 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

inline void leave()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    t_depth = t_depth - 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    if (t_depth == 0 && t_deferred)
        leaveDeferred();
}
} // namespace rtosheld

class HeldLock {
public:
    explicit HeldLock(pthread_mutex_t *lock) : lock_(lock)
    {
        rtosheld::enter();
        pthread_mutex_lock(lock_);
    }
    ~HeldLock()
    {
        pthread_mutex_unlock(lock_);
        rtosheld::leave();
    }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;

private:
    pthread_mutex_t *lock_;
};

#endif
