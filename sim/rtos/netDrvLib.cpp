// The network interface drivers' buffer pools (netLib.h): those of the loaded END objects.
#include "endLib.h"
#include "netLib.h"

extern "C" NET_POOL_ID netDrvPoolGet(int index)
{
    END_OBJ *o = endObjByIndex(index);
    return o == nullptr ? nullptr : o->pNetPool;
}
