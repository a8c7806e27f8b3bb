// Portability API: zero-copy receive on a socket resource (an object of its own, so a test
// may put its own in its place).
#include "qvApi.h"

extern "C" {

int qvNetZbufSockRecv(void *resource, ZBUF_ID *out, int flags, int *length)
{
    vantor_resource_t *r = (vantor_resource_t *)resource;
    if (vantorResourceValidate(r, VANTOR_RESOURCE_SOCKET) != 0 || length == nullptr || *length < 0)
        return (int)QV_ERR_INVALID_RESOURCE;
    if (out != nullptr)
        *out = nullptr;
    ZBUF_ID z = zbufSockRecv(r->descriptor, flags, length);
    if (out != nullptr)
        *out = z;
    if (z != nullptr)
        return 0;
    if (*length >= 0) {
        *length = 0;
        return 0;
    }
    return (int)QV_ERR_LOWER;
}

} // extern "C"
