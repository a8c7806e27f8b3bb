// Stand-in of the SNMP agent: its start entry and the objects of its own that the line
// commands and the consoles read and write (the communities, the system contact and
// location, the trap destination table and its count, the authentication-trap switch). The
// printer's management protocol is real: this library links the PML access calls.
#include "dmLib.h"
#include "snmpLib.h"
#include "standInSupport.h"
#include "dmKeys0A.h"

extern "C" int CTM(void)
{
    zvStandInKeyS(mirlKeySnmpSetCommunity, "", 256); // set community
    zvStandInKeyS(mirlKeySnmpGetCommunity, "", 256); // get community
    zvStandInKeyS(mirlKeySysContact, "", 256); // system contact
    zvStandInKeyS(mirlKeySysLocation, "", 256); // system location
    zvStandInKeyB(cKeyTrapDestTableWithPml, nullptr, 1260, 1); // trap destinations, three of 420 bytes
    zvStandInKeyU(cKeyTrapDestNum, 0); // used trap destinations
    zvStandInKeyU(cKeySnmpEnableAuthenTraps, 2); // authentication trap: 1 on, 2 off
    return zvStandInTask("tCTMD", 70, 8000);
}

// No agent: its settings add nothing to the FIPS check.
extern "C" int snmpFipsErrorCheck(int mask, void *) { return mask; }
