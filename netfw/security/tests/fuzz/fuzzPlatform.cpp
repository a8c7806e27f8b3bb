// What the certificate parsers need of the card, for their fuzz target: FIPS mode off, the
// error number and the work buffers, on the host's own heap.
#include <stdint.h>
#include <stdlib.h>

#include "iosLib.h"
#include "securityLib.h"

namespace {
int g_errno;
}

extern "C" {
int zvSslFipsMode(void) { return 0; }
int errnoSet(int value)
{
    g_errno = value;
    return 0;
}
int errnoGet(void) { return g_errno; }
void *secUtils_getMemory(uint32_t size) { return calloc(1, size); }
void secUtils_freeMemory(void *buffer) { free(buffer); }
}
