// What the manager's files share: element access within a session of the transaction manager
// (the data manager's committed values without one).
#ifndef PM_MANAGER_INTERNAL_H
#define PM_MANAGER_INTERNAL_H

#include <stdint.h>

namespace pmmgr {

int readRecord(void *session, uint32_t key, int index, void *buffer, uint32_t size);
int writeRecord(void *session, uint32_t key, int index, const void *value, uint32_t size);
int readWord(void *session, uint32_t key, uint32_t *value);
int writeWord(void *session, uint32_t key, uint32_t value);
template <typename T> int get(void *session, uint32_t key, int index, T *out)
{
    return readRecord(session, key, index, out, sizeof *out);
}
template <typename T> int put(void *session, uint32_t key, int index, const T &value)
{
    return writeRecord(session, key, index, &value, sizeof value);
}
// A session of the IPsec configurator (read-only or read-write), or null.
void *openSession(uint32_t mode);
void closeSession(void *session);

// Writes the acknowledgement of a system-manager event.
void acknowledge(uint32_t code);
// The configured policy's commit failed: the previous rule ids are back.
void restoreRuleIds();

// The task id of "tPmIpsec" (-1 before it is spawned).
int ipsecTaskId();
// The statistics' locks, made at the manager's start: 0 or -1.
int statsInit();

} // namespace pmmgr

#endif
