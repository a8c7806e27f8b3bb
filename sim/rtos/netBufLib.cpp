// The network stack's buffer pools (netLib.h): the host's stack keeps none.
#include "netLib.h"

extern "C" {

CL_POOL_ID netClPoolIdGet(NET_POOL_ID pool, int size, int bestFit)
{
    if (pool == nullptr)
        return nullptr;
    CL_POOL_ID best = nullptr;
    for (CL_POOL *cl : pool->clTbl) {
        if (cl == nullptr)
            continue;
        if (cl->clSize == size)
            return cl;
        if (bestFit && cl->clSize > size && (best == nullptr || cl->clSize < best->clSize))
            best = cl;
    }
    return best;
}

NET_POOL_ID netStackSysPoolGet(void) { return nullptr; }
NET_POOL_ID netStackDataPoolGet(void) { return nullptr; }

} // extern "C"
