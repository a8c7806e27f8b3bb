// What the agent's libraries share (the agent, MIB-II, the transports, the proxy of the
// printer's subtrees) and nobody else reads.
#ifndef SNMP_AGENT_SHARED_H
#define SNMP_AGENT_SHARED_H

#include <stdint.h>

#include "sockLib.h"
#include "dmKeys01.h"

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
