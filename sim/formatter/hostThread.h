// Helpers of the printer's seams and services that run on host threads (private to sim/formatter).
#ifndef SIM_FORMATTER_HOST_THREAD_H
#define SIM_FORMATTER_HOST_THREAD_H

#include <errno.h>
#include <pthread.h>
#include <stdio.h>

#include <chrono>
#include <thread>

#include "formatter.h"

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

// Retries what the queue to the card has no room for yet for as long as the printer runs: a
// back-channel piece or a print buffer given up would be lost (the card may hold its packets
// while its own peer does not read). A wait past 20 s is said once. False when the printer
// stopped first.
template <typename F> bool untilTaken(Formatter &f, F post, const char *what)
{
    auto tell = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool told = false;
    while (!post()) {
        if (!f.running())
            return false;
        if (!told && std::chrono::steady_clock::now() > tell) {
            printf("formatter: %s has waited 20 s for room in the queue to the card\n", what);
            told = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace formatter

#endif
