// The toolkit's objects and its kernel side (ipsecKernel.cpp).
#ifndef IPSEC_INTERNAL_H
#define IPSEC_INTERNAL_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "ipsecToolkit.h"

struct SshIkev2TsItem {
    uint8_t protocol = 0;
    SshIpAddrStruct start{};
    SshIpAddrStruct end{};
    uint16_t portStart = 0;
    uint16_t portEnd = 0xFFFF;
};

struct SshIkev2TsRec {
    std::vector<SshIkev2TsItem> items;
};

struct SshPmServiceRec {
    std::string name;
};

struct SshPmTunnelRec {
    int refs = 1;
    std::string name;
    uint32_t algorithms = 0;
    uint32_t flags = 0;
    uint32_t portMode = 0;
    bool manual = false;
    uint32_t espSpiIn = 0, espSpiOut = 0, ahSpiIn = 0, ahSpiOut = 0;
    std::string keys; // raw key bytes, in the order of ssh_pm_tunnel_set_manual
    uint32_t ikeGroups = 0, pfsGroups = 0, ikeAlgorithms = 0, ikeVersions = 0, ikeLife = 0;
    uint32_t lifeSeconds = 0, lifeKilobytes = 0;
    uint32_t minKey[4] = {}, maxKey[4] = {}, defaultKey[4] = {};
    std::string peer, local;
    bool kerberos = false, psk = false;
    uint32_t localIdType = 0, remoteIdType = 0;
    std::string pskKey; // the pre-shared key's bytes (never shown)
    std::string localId, remoteId; // identity data as the policy gives them
    uint32_t reqid = 0;
    int kernelStates = 0;
};

struct SshPmRuleRec {
    uint32_t id = SSH_IPSEC_INVALID_INDEX;
    uint32_t precedence = 0;
    uint32_t flags = 0;
    SshPmTunnelRec *from = nullptr;
    SshPmTunnelRec *to = nullptr;
    std::string service;
    bool hasTs[2] = {false, false};
    SshIkev2TsRec ts[2];
    std::string ifname;
    int inbound = 0;
    uint32_t kernelPolicies = 0;
    SshPmTunnelRec *tunnel() const { return inbound ? from : to; }
};

namespace ipsectk {

// One XFRM policy or state line set, built from the rules in force.
struct KernelPlan {
    std::vector<std::string> policies; // "ip xfrm policy add ..." arguments, without "add"
    std::vector<std::string> states;
};

// Whether the process has a network namespace of its own (not pid 1's).
bool ownNamespace();
// Whether the rules may reach the kernel: the process has a network namespace of its own
// and the device is there. Its interface index, or 0.
int kernelDevice(const std::string &ifname);
// The lines that put rules (in force order) in the kernel; counts each rule's policies.
// 0, or -1 with reason when a rule cannot be expressed (manual keys without addresses).
int kernelPlan(std::vector<SshPmRuleRec *> &rules, KernelPlan &plan, std::string &reason);
// Replaces what is in force (before) by after, with every packet of the device dropped
// meanwhile; the microseconds the drop lasted. The first apply of a manager removes every
// policy and SA of the namespace first (an earlier run's). 0, or -1 (before is back in force).
int kernelApply(const KernelPlan &before, const KernelPlan &after, int ifindex, bool first, uint64_t *gateMicroseconds);
// Whether the kernel keeps ESP SAs (asked once).
bool kernelHasEsp();
// Removes what plan installed.
void kernelClear(const KernelPlan &plan, int ifindex);

// Runs lines of "ip -batch -" (xfrm commands) in the namespace's kernel: 0 when all were taken.
int kernelRun(const std::string &lines);

// The IKE sessions of the tunnels in force (ipsecIke.cpp), run by a host thread of the toolkit:
// after each commit a session starts for every IKE-keyed tunnel of the rules in force with a
// pre-shared key, a peer and a local address whose versions include IKEv2; the sessions of
// tunnels no longer in force end (their SAs are removed).
void ikeSync(SshPm pm, const std::vector<SshPmTunnelRec *> &tunnels);
// Watches the namespace's ESP and AH packets for SPIs without SA; each is handed to report (in
// the watcher's thread: it posts to the loop). Null stops the watch.
typedef void (*SpiFailureReport)(SshPm pm, uint32_t spi, const uint8_t *packet, size_t length);
void ikeWatchSpis(SshPm pm, SpiFailureReport report);
// Ends every session of the manager (before it is destroyed).
void ikeStop(SshPm pm);
// The IKE block of the global statistics (ipsecToolkit.h) for the manager's sessions.
void ikeCounters(SshPm pm, uint32_t ike[10]);
// The number-th (from 1) IKE SA that is up: 1, or 0.
int ikeSaInfo(SshPm pm, uint32_t number, SshPmIkeSaInfo *out);

// The kernel's IPsec counters of the namespace (/proc/net/xfrm_stat): name to value.
typedef std::map<std::string, uint64_t> XfrmCounters;
// One SA as "ip -s xfrm state" shows it.
struct KernelSa {
    uint8_t protocol = 0; // 50 ESP, 51 AH
    uint32_t spi = 0;
    SshIpAddrStruct src{}, dst{};
    // Its selector (all zero: any).
    uint8_t selProtocol = 0;
    SshIpAddrStruct selSrc{}, selDst{};
    uint16_t selSport = 0, selDport = 0;
    uint64_t bytes = 0, packets = 0;
    uint64_t replay = 0, failed = 0;
};
// Parsers of the two texts: 0, or -1 for a text they cannot read (nothing is kept then).
int parseXfrmCounters(const std::string &text, XfrmCounters *out);
int parseKernelSas(const std::string &text, std::vector<KernelSa> *out);
// Both read from the namespace's kernel: 0, or -1 where the card shares the machine's
// namespace or they cannot be read (out empty).
int readKernelCounters(XfrmCounters *counters, std::vector<KernelSa> *sas);

} // namespace ipsectk

#endif
