// Waiting in tests for something another thread brings about.
#ifndef EVENTUALLY_H
#define EVENTUALLY_H

#include <unistd.h>

// Waits until cond holds, for at most about five seconds.
template <class F> bool eventually(F cond)
{
    for (int k = 0; k < 500; k++) {
        if (cond())
            return true;
        usleep(10000);
    }
    return cond();
}

#endif
