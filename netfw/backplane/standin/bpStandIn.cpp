// Stand-in of the backplane link's exception services that are not built yet: an exception
// page reaches no printer, and mode 1 ("stop the card") parks the calling task for good,
// which is all its caller can observe.
#include "bpLib.h"
#include "vslTaskLib.h"

extern "C" {

int bpPrintException(const char *, int, uint16_t, int) { return 0; }

int bpHandleException(uint32_t, int mode)
{
    if (mode == 1)
        for (;;)
            taskDelay(0x7fffffff);
    return 0;
}

} // extern "C"
