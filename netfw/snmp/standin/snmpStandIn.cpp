// Stand-in of what the SNMP agent still lacks: the FIPS check of its settings and trap
// registration (the agent's objects are made by the request loop's start in "tSnmpd").
// The printer's management protocol is real: this library links the PML access calls.
#include "snmpTrapReg.h"
#include "snmpLib.h"

// The SNMPv3 settings are not built: they add nothing to the FIPS check.
extern "C" int snmpFipsErrorCheck(int mask, void *) { return mask; }

// Trap registration is not built: every registration fails.
extern "C" int pmlTrapReg(int, struct SnmpVb *, const void *, int, int) { return -1; }
extern "C" int passthruTrapReg(int, const uint32_t *, int, const void *, int, int) { return -1; }
