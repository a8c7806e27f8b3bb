// Stand-in of the network stack's start calls (a platform library not on this host): nothing
// to bring up, every call succeeds.
#include <arpa/inet.h>
#include <string.h>

#include "zvStandIn.h"

extern "C" {

ZV_STAND_IN int usrNetInit(int) { return 0; }
ZV_STAND_IN int usrFacilitiesInit(void) { return 0; }
ZV_STAND_IN int hostTblInit(void) { return 0; }
ZV_STAND_IN int snmpdInit(int, int, int, int)
{
    zvStandInTask("tSnmpd", 70, 16384);
    zvStandInTask("tSnmpTmr", 70, 8192);
    return 0;
}
ZV_STAND_IN void inet_ntoa_b(struct in_addr address, char *text)
{
    if (inet_ntop(AF_INET, &address, text, INET_ADDRSTRLEN) == nullptr)
        strcpy(text, "0.0.0.0");
}
ZV_STAND_IN int zvStackControl(uint32_t, uint32_t *) { return 0; }

} // extern "C"
