// What the agent's libraries share (the agent, MIB-II, the transports, the proxy of the
// printer's subtrees) and nobody else reads.
#ifndef SNMP_AGENT_SHARED_H
#define SNMP_AGENT_SHARED_H

#include <stdint.h>

#include "sockLib.h"
#include "dmKeys01.h"

struct SnmpPkt;

// The agent's area of a request (pkt->priv): made by the community check (or by the first
// reader of a request that had none), released by snmpPrivRelease when the request ends, so
// what it holds lives exactly as long as one request. valueIndex stays first: the leaves read
// that byte through pkt->priv.
struct SnmpRequestArea {
    uint8_t valueIndex; // the data-manager value index of the request's leaves (0)
    void *ifTable; // the interfaces table as this request read it (MIB-II's interfaces group)
    void (*ifTableRelease)(void *ifTable);
};
// The request's area, made zeroed when it has none yet; null when out of memory.
extern "C" SnmpRequestArea *snmpRequestArea(SnmpPkt *pkt);

// The configured text of a community key (the set or the get community), for the undo copy
// of a test step only: 0, or -1 for another key.
int snmpCommunityTextGet(uint32_t key, char *buffer, uint32_t size);

// The communities empty and both sources 1, as on a new card (tests).
void snmpCommunityStateReset(void);

// The SNMPv3 algorithm and pass-phrase switches (their keys read these variables).
extern uint32_t snmpV3AuthAlgorithm;
extern uint32_t snmpV3PrivAlgorithm;
extern uint32_t snmpV3PassPhrase;

// The host access list of the platform (vslPeriph.h): its key, entries and checks.
constexpr uint32_t kSnmpHostAccessList = mirlKeyAccessListEntries; // mirlKeyAccessListEntries
struct SnmpAccessEntry {
    uint32_t address; // network order
    uint32_t mask;
};
extern "C" int tcpValidateHost(uint32_t address);
extern "C" int validateIpHost(struct rtos_sockaddr_storage address);

// The value a manager wrote into cKeyTrapTest or cKeyInetTrapDestTest, taken (set to 0) once.
extern "C" uint32_t snmpTrapTestTake(uint32_t key);

#endif
