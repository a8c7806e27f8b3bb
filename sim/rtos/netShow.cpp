// The network stack's displays (netLib.h).
#include <stdio.h>

#include "netLib.h"

extern "C" {

void ifShow(const char *) { printf("Not available\n"); }
void netPoolShow(NET_POOL_ID) {}
void netStackSysPoolShow(void) {}
void netStackDataPoolShow(void) {}

} // extern "C"
