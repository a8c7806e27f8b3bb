// Element access within a session of the transaction manager.
#include "pmSession.h"

#include <string.h>

#include "iosLib.h"
#include "pmPolicy.h"
#include "tmLib.h"

namespace pmsession {

// A tmGet result of 0 or more is success; it is folded to the 0 or -1 that users of PmAccess test
// for.
int sessionRead(void *session, uint32_t key, int index, void *buffer, uint32_t size)
{
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, key, buffer, size, 1, (uint32_t)index);
    return tmGet(session, &o) >= 0 ? 0 : -1;
}

int sessionWrite(void *session, uint32_t key, int index, const void *value, uint32_t size)
{
    // The value is const, so the object gets a local copy. The size check must stay ahead of the
    // memcpy, or a larger record would overrun the buffer.
    uint8_t copy[sizeof(PmIpsecPolicy)]; // the largest record
    if (size > sizeof copy)
        return -1;
    memcpy(copy, value, size);
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, key, copy, size, 1, (uint32_t)index);
    return tmSet(session, &o) == 0 ? 0 : -1;
}

int sessionReadWord(void *session, uint32_t key, uint32_t *value)
{
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, key, value, 0, 0);
    return tmGet(session, &o) >= 0 ? 0 : -1;
}

int sessionWriteWord(void *session, uint32_t key, uint32_t value)
{
    tmSessionObject_t o;
    tmFillSessObjUint32(&o, key, &value, 0, 0);
    return tmSet(session, &o) == 0 ? 0 : -1;
}

Session::Session(void *given) : access(given != nullptr ? inSession(given) : pmDirect)
{
    if (given == nullptr) {
        int error = 0;
        // errno is restored so that a failed open, which only means falling back to pmDirect, does
        // not show to the caller.
        int saved = errnoGet();
        void *own = tmOpenSession(eCfgIpsec | eCfgReadOnly, &error);
        errnoSet(saved);
        if (own != nullptr) {
            access = inSession(own);
            owned = true;
        }
    }
}

Session::~Session()
{
    // Only a session opened here is ended; a given one stays open for its caller.
    if (owned)
        tmAbort(access.session);
}

} // namespace pmsession
