// The printer of a test whose subject is not its management objects: every object is unknown
// (job status 0, no accounting probe, no PML value in the caches).
#include <errno.h>
#include <stdint.h>

#include "pmlAccess.h"

extern "C" int pmlAccessGet(const uint32_t *, int, int, void *, int, uint32_t, int)
{
    errno = PML_ERR_UNKNOWN_OBJECT;
    return -1;
}
extern "C" int pmlAccessNext(uint32_t *, int *, int *, void *, int, uint32_t, int)
{
    errno = PML_ERR_UNKNOWN_OBJECT;
    return -1;
}
extern "C" int pmlAccessSet(const uint32_t *, int, int, const void *, int, uint32_t, int) { return -1; }
