// The engine's port for a test that serves no transport: nothing is sent or received.
#include "snmpIo.h"

int snmpIoMain(void) { return 0; }
int snmpIoWrite(void *, const uint8_t *, int, const void *, const void *) { return -1; }
void snmpIoClose(void) {}
