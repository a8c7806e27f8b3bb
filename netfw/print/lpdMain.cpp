// The LPD server's module start: its keys, the queue keys and their validation, its records.
#include "lpdQueue.h"
#include "lpdServer.h"
#include "printLib.h"

extern "C" int lpd_init_vantor(void)
{
    if (lpdCreateQueues() != 0)
        return (int)0x80000000u;
    lpdVantorCreateKeys();
    lpdRegisterQueues();
    return lpd_init();
}
