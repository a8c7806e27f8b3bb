// The network stack's static host table (netLib.h): nothing is kept.
#include "netLib.h"

extern "C" {

int hostTblInit(void) { return 0; }

int hostAdd(char *, char *) { return -1; }

} // extern "C"
