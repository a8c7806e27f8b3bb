// The network interface drivers' buffer pools (netLib.h): the host's drivers keep none.
#include "netLib.h"

extern "C" NET_POOL_ID netDrvPoolGet(int) { return nullptr; }
