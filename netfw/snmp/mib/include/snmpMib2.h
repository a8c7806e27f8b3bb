/* MIB-II groups served by the agent. Built so far: the system, interfaces, at, ip, icmp, tcp,
 * udp and snmp groups (without ipRouteTable; no table is writable yet). The snmp group
 * (1.3.6.1.2.1.11), leaves 1 to 6, 8 to 22 and 24 to 30, from the engine's statistics;
 * snmpEnableAuthenTraps (.30, 1 enabled, 2 disabled) is writable and is written into the
 * engine's record directly. */
#ifndef SNMP_MIB2_H
#define SNMP_MIB2_H

#ifdef __cplusplus
extern "C" {
#endif

/* The system group (1.3.6.1.2.1.1), instance .0: sysDescr "%s,ROM %s,%s,ZV%02d,EEPROM %s,CIDATE %s"
 * from the card name, BIOS revision, card type, card id, firmware revision and build date;
 * sysObjectID ENT.2.3.9.<peripheral class>; sysUpTime; sysContact and sysLocation (written at
 * once, checked in the test step); sysName (in the agent's configuration session, tested in a
 * session of its own); sysServices 64. 0, or -1. */
int snmpMib2SystemGroupInit(void);

/* The interfaces group (1.3.6.1.2.1.2): ifNumber and ifTable (columns 1 to 22, indexed by
 * ifIndex) from the network stack's MIB-II library (m2Lib.h), every value the library's except
 * ifDescr, "%s,ROM %s,%s,ZV%02d,EEPROM %s" from the first five sources of sysDescr. Writable:
 * ifPhysAddress on row 1 only (6 bytes; written into cKeySnmpLaaChanging in the set step, which
 * the request loop turns into the card's MAC address), and ifAdminStatus (1 to 3; commitFailed
 * for every interface but the card's own device in its own namespace). 0, or -1. */
int snmpMib2InterfacesGroupInit(void);

/* The scalars of the ip (1 to 19 and 23), icmp (1 to 26), tcp (1 to 12, 14, 15) and udp (1
 * to 4) groups, instance .0, from the network stack's MIB-II library (ipDefaultTTL at most
 * 255). Writable: ipForwarding (1, 2) and ipDefaultTTL (1 to 255), in one library call per
 * request; commitFailed unless the card has its own device. 0, or -1. */
int snmpMib2LayerGroupsInit(void);

/* The tables ipAddrTable (4.20, read-only), ipRouteTable (4.21), ipNetToMediaTable (4.22) and
 * atTable (3.1) over the same rows, tcpConnTable (6.13) and udpTable (7.5, read-only), IPv4
 * rows, from the network stack's MIB-II library; get-next answers in instance order (the
 * library keeps the translation table in the kernel's order). ipAdEntReasmMaxSize is 1500.
 * Writable: ipRouteTable but ipRouteProto and ipRouteInfo (a route made, changed, or removed
 * with type invalid; a new one needs its next hop), ipNetToMediaTable and atTable (a new row
 * needs its physical address; type invalid removes it) and tcpConnState (deleteTCB only). The
 * library changes only the card's own device: else commitFailed. 0, or -1. */
int snmpMib2LayerTablesInit(void);

/* The AppleTalk port table (1.3.6.1.2.1.13.3.1.1): one read-only row, index 1, columns 1, 2,
 * 3, 6, 7, 10 and 11 from the AppleTalk keys at the request's value index; a missing key
 * answers through the data manager's error. 0, or -1. */
int snmpMib2AtportTableInit(void);

/* The supplicant's tables of the IEEE 802.1X PAE MIB (1.0.8802.1.1.1): dot1xPaePortTable,
 * dot1xSuppConfigTable and dot1xSuppStatsTable, one row per network port (1 to the port count),
 * from the supplicant's keys at the port's index. Writable: dot1xPaePortInitialize and the
 * periods and maxStart of the configuration table, in the agent's session. 0, or -1. */
int snmpPaeMibInit(void);

/* Registers the snmp group's leaves; 0, or -1. */
int snmpMib2SnmpGroupInit(void);
int snmpMib2SnmpGroupRemove(void);

#ifdef __cplusplus
}
#endif
#endif
