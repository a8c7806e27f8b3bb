// Portability API: the peer address of a socket resource (an object of its own, so a test
// may put its own in its place).
#include "qvApi.h"
#include "qvInternal.h"

extern "C" int qvNetGetPeerName(void *r, struct sockaddr *address, int *length)
{
    return (int)qvNetNameOf((vantor_resource_t *)r, address, length, true);
}
