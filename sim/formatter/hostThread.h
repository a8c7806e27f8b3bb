// Helpers of the printer's seams and services that run on host threads (private to sim/formatter).
#ifndef SIM_FORMATTER_HOST_THREAD_H
#define SIM_FORMATTER_HOST_THREAD_H

#include <errno.h>
#include <pthread.h>

#include <chrono>
#include <thread>

namespace formatter {

// Starts a detached thread: 0, or -1 with errno.
inline int startDetached(void *(*run)(void *), void *arg)
{
    pthread_t thread;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    int rc = pthread_create(&thread, &attr, run, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return 0;
}

// Retries what the queue to the card has no room for yet (20 s at most); false on time-out.
template <typename F> bool patiently(F post)
{
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!post()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace formatter

#endif
