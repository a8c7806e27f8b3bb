// The agent's in-process tests: the card brought up as far as the agent needs (platform, data
// manager over the test store, notification, transactions), the agent's objects and checks
// installed in the engine, requests encoded with the engine's builders and passed to
// snmpdPktProcess, replies caught at snmpIoWrite and decoded here.
#ifndef AGENT_TEST_SUPPORT_H
#define AGENT_TEST_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "snmpEngine.h"

// The card's platform, data manager, notification, transactions and an empty host access list.
void agentPlatformUp();
// agentPlatformUp and the agent's objects, checks and community group installed in the engine.
void agentUp();
// The test MIB under ENT.99 (leafTest.cpp); ENT.99.20 fails its set while g_failSet holds.
void testMibUp();
extern bool g_failSet;

// One var-bind of a request or a reply; tag as in the message (exceptions 0x80 to 0x82).
struct Vb {
    std::string name; // dotted; "E" stands for the card's ENT
    uint8_t tag = SNMP_TAG_NULL;
    int64_t number = 0; // integers, unsigned types, IpAddress (network order word)
    std::string text; // OCTET STRING
};
Vb nul(const std::string &name);
Vb integer(const std::string &name, int32_t v);
Vb unsig(const std::string &name, uint8_t tag, uint32_t v);
Vb octets(const std::string &name, const std::string &v);
Vb ipaddr(const std::string &name, const char *dotted);

struct Reply {
    bool answered = false;
    int32_t status = -1;
    int32_t index = -1;
    std::vector<Vb> vbs;
    // "name = tag:value" of var-bind i, for messages
    std::string show(size_t i) const;
};

// A sender of the requests (IPv4 dotted, or an IPv6 text when it has a colon) and the local
// port it arrives on.
struct From {
    std::string address = "192.0.2.10";
    uint16_t port = 40000;
    uint16_t localPort = 161;
};

Reply ask(int version, int pdu, const char *community, const std::vector<Vb> &vbs, const From &from = From());
// A SNMPv3 request of a noAuthNoPriv user that reads and writes the whole tree (made here).
Reply askV3(int pdu, const std::vector<Vb> &vbs, const From &from = From());
// A SNMPv2c GetBulk with "public".
Reply bulk(int32_t nonRepeaters, int32_t maxRepetitions, const std::vector<Vb> &vbs);
// An encoded message passed to the engine as one from the sender.
Reply deliver(const std::vector<uint8_t> &bytes, const From &from);
inline Reply get(int version, const char *community, const std::vector<Vb> &vbs, const From &from = From())
{
    return ask(version, SNMP_PDU_GET, community, vbs, from);
}
inline Reply set(int version, const char *community, const std::vector<Vb> &vbs, const From &from = From())
{
    return ask(version, SNMP_PDU_SET, community, vbs, from);
}

// The cells of a SNMPv2c walk (get-next with "public") from the name on, as long as they lie
// below stop (the name itself when stop is empty); at most 400.
std::vector<Vb> walkBelow(const std::string &from, const std::string &stop = "");

// Socket addresses of the card's layout (length, family, port, address).
std::vector<uint8_t> sockaddrOf(const std::string &address, uint16_t port);

uint32_t ipWord(const char *dotted); // network order as it lies in memory
uint32_t u32(uint32_t key, uint32_t index = 0);
std::string str(uint32_t key, uint32_t index = 0);

// While set, every snmpIoWrite goes here instead (the card's own sends: informs, traps).
extern int (*g_ioWriteTap)(void *cookie, const uint8_t *bytes, int length, const void *destination);

// Restores the agent's objects to their defaults between tests.
void agentReset();

#endif
