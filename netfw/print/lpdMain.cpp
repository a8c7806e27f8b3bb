// The LPD server's module start: its queue keys and their validation.
#include "lpdQueue.h"
#include "printLib.h"

extern "C" int lpd_init_vantor(void)
{
    if (lpdCreateQueues() != 0)
        return (int)0x80000000u;
    lpdRegisterQueues();
    return 0;
}
