// Whether the console's next read would return at once (ceconsole.h).
#include <errno.h>
#include <poll.h>

#include "ceconsole.h"

extern "C" BOOL CeConsoleInputReady(void)
{
    struct pollfd p = {0, POLLIN, 0};
    int n;
    do
        n = poll(&p, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 ? TRUE : FALSE;
}
