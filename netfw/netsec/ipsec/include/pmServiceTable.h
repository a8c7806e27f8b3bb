// The service table's element access and lookups, which its operations in the data manager
// and in the sessions of the transaction manager (netfw_netsec) share, and the lock of
// registration, unregistration and status updates.
#ifndef PM_SERVICE_TABLE_H
#define PM_SERVICE_TABLE_H

#include <stdint.h>

#include <functional>

#include "pmService.h"

// Created once by pmCreateDmKeys: 0 or -1.
int pmServiceLockCreate(void);
// Taken before pmServiceSortSem (whose holder never waits for this one).
void pmServiceLock(void);
void pmServiceUnlock(void);

// How the elements of a table are read and written: straight in the data manager, or
// recorded in a session of the transaction manager. 0 or -1.
struct PmAccess {
    void *session;
    int (*read)(void *session, uint32_t key, int index, void *buffer, uint32_t size);
    int (*write)(void *session, uint32_t key, int index, const void *value, uint32_t size);
};
extern const PmAccess pmDirect;

// Elements of a table (242 or 64 for the three service keys, -1 for another key).
int pmTableCount(uint32_t key);

// First index from start whose element matches, or -1 (also for a failed read).
template <typename Match> int pmFindIndex(const PmAccess &access, uint32_t key, int start, Match match)
{
    int count = pmTableCount(key);
    if (count < 0 || start < 0)
        return -1;
    for (int i = start; i < count; i++) {
        PmService s;
        if (access.read(access.session, key, i, &s, sizeof s) != 0)
            return -1;
        if (match(s))
            return i;
    }
    return -1;
}
int pmFindService(const PmAccess &access, uint32_t key, const PmService *service);
int pmFindByName(const PmAccess &access, uint32_t key, const char *name, uint32_t source, int start);
int pmFindByStatus(const PmAccess &access, uint32_t key, uint32_t status, int start);

// Registration through the access; the session variant's rules when tm.
int pmRegisterThrough(PmService *service, const PmAccess &access, bool tm);
// Whether a used service template holds the IPsec index (slots checked before use).
struct PmServicePolicy;
bool pmTemplateHolds(const PmServicePolicy &policy, int ipsecIndex);

// Adds every used service of the table key that matches to the template (pmFillTemplateByType).
int pmFillTemplateThrough(const PmAccess &access, PmServicePolicy *policy, uint32_t key,
                          const std::function<bool(const PmService &)> &match);

// Reads elements 0 to count-1 of a service key, the non-empty ones packed in front and sorted.
int pmOrderedList(const PmAccess &access, uint32_t key, PmService *array, int count, int key1, int key2, int key3,
                  int key4);

#endif
