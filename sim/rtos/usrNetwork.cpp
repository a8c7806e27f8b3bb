// The network stack's start calls (netLib.h), over the host's own stack: nothing to bring up.
#include "netLib.h"

extern "C" {

int usrNetInit(int) { return 0; }
int usrFacilitiesInit(void) { return 0; }
int zvStackControl(uint32_t, uint32_t *) { return 0; }

} // extern "C"
