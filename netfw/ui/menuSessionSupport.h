/* What the flex and the standard menus share of their configuration sessions: opening one
 * (null when it cannot be opened or opening reports an error) and the lock that keeps their
 * commits apart (semStdMenuSession, while it exists). */
#ifndef MENU_SESSION_SUPPORT_H
#define MENU_SESSION_SUPPORT_H

#include <stdint.h>

#include "tmLib.h"
#include "uiLib.h"
#include "vslSemLib.h"

inline void *menuOpenSession(uint32_t configurator)
{
    int error = 0;
    void *s = tmOpenSession(configurator, &error);
    if (s != nullptr && error != 0) {
        tmAbort(s);
        return nullptr;
    }
    return s;
}

struct MenuCommitLock {
    MenuCommitLock()
    {
        if (semStdMenuSession != nullptr)
            semTake(semStdMenuSession, -1);
    }
    ~MenuCommitLock()
    {
        if (semStdMenuSession != nullptr)
            semGive(semStdMenuSession);
    }
    MenuCommitLock(const MenuCommitLock &) = delete;
    MenuCommitLock &operator=(const MenuCommitLock &) = delete;
};

#endif
