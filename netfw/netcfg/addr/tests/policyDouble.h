// The tests' double of the manager's DHCP policy and of the status warning lists: it registers
// options 61 and 55, takes every offer, keeps the accepted record and counts what it is asked.
// Its table is connected to the client as the test program loads.
#ifndef DHCPC_POLICY_DOUBLE_H
#define DHCPC_POLICY_DOUBLE_H

#include <stdint.h>

#include <map>
#include <mutex>
#include <vector>

#include "dhcpcLib.h"

struct PolicyDouble {
    std::mutex lock;
    bool bootpAllowed = true;
    bool refuseSave = false; // the cache routine refuses the accepted record
    bool verifyAtSave = false; // the next save asks for a verify, as a change it causes does
    int verifyAnswer = 1; // what that dhcpcVerify answered
    bool degradedArmed = false; // degraded mode as the manager arms it
    void *lease = nullptr; // what tcpDhcpGetLease answers
    std::map<uint32_t, int> posted; // warning code: posts
    std::vector<uint32_t> journal; // every post in order
    int resets = 0, degraded = 0, saves = 0, refusals = 0, releases = 0, nakServers = 0, vendorReads = 0;
    DhcpParam kept{};
    bool haveKept = false;
    uint32_t server = 0;

    void clear();
    int posts(uint32_t code);
    std::vector<uint32_t> journalCopy();
};
extern PolicyDouble g_policy;

// Registers options 61 and 55 on the lease, as the policy does before a bind.
int policySetOptions(void *lease);

// Hands the double's table to the client (again after a test disconnected it).
void policyDoubleConnect();

// The cache routine of the double: saves the lease's record on 1.
int policyCacheRoutine(int command, uint32_t *leaseStart, int *length, const uint8_t *packet);

#endif
