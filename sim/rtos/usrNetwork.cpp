// The network stack's start calls and the SNMP engine's start (netLib.h), over the host's own
// stack: nothing to bring up.
#include "netLib.h"
#include "rtosKernel.h"

namespace {

int idle(int)
{
    for (;;)
        rtosKernel()->taskDelay(0x7FFFFFFF);
    return 0;
}

} // namespace

extern "C" {

int usrNetInit(int) { return 0; }
int usrFacilitiesInit(void) { return 0; }
int zvStackControl(uint32_t, uint32_t *) { return 0; }

int snmpdInit(int, int, int, int)
{
    rtosKernel()->taskSpawn("tSnmpd", 70, 16384, idle, 0);
    rtosKernel()->taskSpawn("tSnmpTmr", 70, 8192, idle, 0);
    return 0;
}

} // extern "C"
