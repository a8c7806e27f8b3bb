// Waiting in tests for something another thread brings about.
#ifndef EVENTUALLY_H
#define EVENTUALLY_H

#include <unistd.h>

// Waits until cond holds, for at most about ms milliseconds (looking every 5 ms).
template <class F> bool eventually(F cond, int ms = 5000)
{
    for (int k = 0; k < ms / 5; k++) {
        if (cond())
            return true;
        usleep(5000);
    }
    return cond();
}

#endif
