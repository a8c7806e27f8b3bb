// Stand-in of the SNMP agent: its start entry and the objects of its own that the line
// commands and the consoles read and write (the communities, the system contact and
// location, the trap destination table and its count, the authentication-trap switch). The
// printer's management protocol is real: this library links the PML access calls.
#include "dmLib.h"
#include "snmpLib.h"
#include "standInSupport.h"

extern "C" int CTM(void)
{
    zvStandInKeyS(0x980A0000u, "", 256); // set community
    zvStandInKeyS(0x980A0001u, "", 256); // get community
    zvStandInKeyS(0x980A0002u, "", 256); // system contact
    zvStandInKeyS(0x980A0003u, "", 256); // system location
    zvStandInKeyB(0x900A0016u, nullptr, 1260, 1); // trap destinations, three of 420 bytes
    zvStandInKeyU(0x880A000Au, 0); // used trap destinations
    zvStandInKeyU(0x880A000Cu, 2); // authentication trap: 1 on, 2 off
    return zvStandInTask("tCTMD", 70, 8000);
}

// No agent: its settings add nothing to the FIPS check.
extern "C" int snmpFipsErrorCheck(int mask, void *) { return mask; }
