/* The SNMPv3 tables of the agent: what the request loop's start calls after it has advanced the
 * engine-boots count. snmpV3InitEngineId hands the engine its engine ID with the boot count;
 * snmpV3InitContextTable installs the contexts; each loader installs its stored record's rows
 * into the engine. Every call returns 0, or -1 when it installed nothing it should have.
 *
 * Not built yet: the stand-in library (standin/) installs nothing and returns 0 (the engine
 * takes no SNMPv3 message). */
#ifndef SNMP_V3_H
#define SNMP_V3_H

#ifdef __cplusplus
extern "C" {
#endif

int snmpV3InitEngineId(void);
int snmpV3InitContextTable(void);
int snmpV3LoadViews(void);
int snmpV3LoadSecToGroup(void);
int snmpV3LoadAccess(void);
int snmpV3LoadUsmUser(void);
int snmpV3LoadTargetAddr(void);
int snmpV3LoadTargetParams(void);
int snmpV3LoadNotify(void);
int snmpV3LoadNotifyFilterProfile(void);
int snmpV3LoadNotifyFilter(void);

#ifdef __cplusplus
}
#endif
#endif
