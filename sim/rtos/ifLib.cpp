// The network stack's interface settings (netLib.h): the host's interfaces are not changed.
#include <net/if.h>

#include "netLib.h"

extern "C" {

int ifAddrSet(char *, char *) { return -1; }
int ifMaskSet(char *, int) { return -1; }
int netIfInfoRequest(const char *name) { return name != nullptr && if_nametoindex(name) != 0 ? 1 : 0; }

} // extern "C"
