// Stand-in of what the SNMP agent still lacks: the task "tCTMD" of its start entry (the agent's
// objects are made by the request loop's start in "tSnmpd") and the FIPS check of its settings.
// The printer's management protocol is real: this library links the PML access calls.
#include "snmpLib.h"
#include "standInSupport.h"

extern "C" int CTM(void) { return zvStandInTask("tCTMD", 70, 8000); }

// The SNMPv3 settings are not built: they add nothing to the FIPS check.
extern "C" int snmpFipsErrorCheck(int mask, void *) { return mask; }
