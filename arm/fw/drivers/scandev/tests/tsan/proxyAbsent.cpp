// The 64-bit race build has no shared-memory channels (their descriptors are 32-bit
// records): the proxy's entry points for module start and exit, serving no remote scanner.
#include "scnr.h"

int proxy_alloc(scnr_t*) { return 1; }
void proxy_free(scnr_t*) {}
int scnr_proxy(void*) { return 0; }
