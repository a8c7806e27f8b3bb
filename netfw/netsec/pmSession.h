// The netsec operations' access to the policy tables within a session of the transaction
// manager: the caller's session, or a read-only one of the IPsec configurator of its own.
#ifndef PM_SESSION_H
#define PM_SESSION_H

#include <stdint.h>

#include "pmServiceTable.h"

namespace pmsession {

int sessionRead(void *session, uint32_t key, int index, void *buffer, uint32_t size);
int sessionWrite(void *session, uint32_t key, int index, const void *value, uint32_t size);
// A 32-bit setting within the session: 0 or -1.
int sessionReadWord(void *session, uint32_t key, uint32_t *value);
int sessionWriteWord(void *session, uint32_t key, uint32_t value);
inline PmAccess inSession(void *session) { return PmAccess{session, sessionRead, sessionWrite}; }

// The caller's session, or a read-only one of the IPsec configurator of its own. Without one
// (the transaction manager not started) the reads go to the data manager, which holds the
// same committed values.
class Session {
public:
    explicit Session(void *given);
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    PmAccess access;

private:
    bool owned = false;
};

// One element of a table key through the access: 0 or -1.
template <typename T> int get(const PmAccess &a, uint32_t key, int index, T *out)
{
    return a.read(a.session, key, index, out, sizeof *out);
}
template <typename T> int put(const PmAccess &a, uint32_t key, int index, const T &value)
{
    return a.write(a.session, key, index, &value, sizeof value);
}

} // namespace pmsession

#endif
