// Stand-in of the SNMPv3 tables: the engine takes no SNMPv3 message yet, so the start's engine
// ID, contexts and loaders install nothing.
#include "snmpV3.h"

extern "C" {
int snmpV3InitEngineId(void) { return 0; }
int snmpV3InitContextTable(void) { return 0; }
int snmpV3LoadViews(void) { return 0; }
int snmpV3LoadSecToGroup(void) { return 0; }
int snmpV3LoadAccess(void) { return 0; }
int snmpV3LoadUsmUser(void) { return 0; }
int snmpV3LoadTargetAddr(void) { return 0; }
int snmpV3LoadTargetParams(void) { return 0; }
int snmpV3LoadNotify(void) { return 0; }
int snmpV3LoadNotifyFilterProfile(void) { return 0; }
int snmpV3LoadNotifyFilter(void) { return 0; }
}
