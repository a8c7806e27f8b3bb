// Stand-in of what the SNMP agent still lacks: trap registration (the agent's objects are made
// by the request loop's start in "tSnmpd"). The printer's management protocol is real: this
// library links the PML access calls.
#include "snmpTrapReg.h"

// Trap registration is not built: every registration fails.
extern "C" int pmlTrapReg(int, struct SnmpVb *, const void *, int, int) { return -1; }
extern "C" int passthruTrapReg(int, const uint32_t *, int, const void *, int, int) { return -1; }
