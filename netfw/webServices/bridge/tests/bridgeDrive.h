// The web server's side of a bridged request on the fake connection layer, run as the web
// server's task loop runs it: the engine, then the member's select hooks on the connection.
#ifndef BRIDGE_DRIVE_H
#define BRIDGE_DRIVE_H

#include <sys/select.h>

#include <functional>

#include "ewsPage.h"
#include "fakeNet.h"
#include "qvApi.h"
#include "wsBridge.h"

// Runs until the predicate holds; false when the member waits on nothing (or its service
// stays silent for a minute).
inline bool bridgeDrive(FakeConnection &c, EwaFdSetFn setFds, EwaFdSetFn checkFds, const std::function<bool()> &until)
{
    for (int round = 0; round < 20000; round++) {
        ewsRun();
        if (until())
            return true;
        fd_set reads, writes;
        FD_ZERO(&reads);
        FD_ZERO(&writes);
        setFds(&c.handle, &reads, &writes);
        int width = 0;
        for (int fd = 0; fd < FD_SETSIZE; fd++)
            if (FD_ISSET(fd, &reads) || FD_ISSET(fd, &writes))
                width = fd + 1;
        if (width == 0)
            return until();
        struct timeval wait = {60, 0}; // a deadline for the service, not a pause
        if (qvSelect(width, &reads, &writes, nullptr, &wait) <= 0)
            return false;
        checkFds(&c.handle, &reads, &writes);
    }
    return until();
}

#endif
