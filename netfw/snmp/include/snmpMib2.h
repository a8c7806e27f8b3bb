/* MIB-II groups served by the agent. Built so far: the snmp group (1.3.6.1.2.1.11), leaves 1 to
 * 6, 8 to 22 and 24 to 30, from the engine's statistics; snmpEnableAuthenTraps (.30, 1 enabled,
 * 2 disabled) is writable and is written into the engine's record directly. */
#ifndef SNMP_MIB2_H
#define SNMP_MIB2_H

#ifdef __cplusplus
extern "C" {
#endif

/* Registers the group's leaves; 0, or -1. */
int snmpMib2SnmpGroupInit(void);
int snmpMib2SnmpGroupRemove(void);

#ifdef __cplusplus
}
#endif
#endif
