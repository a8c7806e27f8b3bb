// The kernel's IPsec (XFRM) in the card's namespace. A 32-bit process gets no XFRM netlink
// from a 64-bit kernel without its compat translator, so the batch goes through the system's
// netlink client for XFRM, "ip -batch", started without a shell; every word handed to it is
// printed here from parsed numbers and addresses.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <net/if.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <set>

#include "ipsecInternal.h"
#include "netLib.h"

// Turns the rules in force into XFRM policy and SA lines and moves the kernel from one set of
// lines to the next. kernelPlan expands each rule's selectors into prefixes and upper-layer words
// and adds the SAs of manual-key tunnels; kernelApply compares two such plans and sends the
// difference as one batch, bracketed by the blocking gate policies. The lines are also their own
// index: policyKey and stateKey cut the kernel's identity out of the text, so the word order in
// which lines are built matters to every comparison and deletion. The batches go through runBatch,
// which feeds them to a child process and waits for it.
extern char **environ;

namespace ipsectk {
namespace {

// A policy line here names a single port, so a range costs one policy per port; this bounds the
// expansion of one side.
const size_t kMaxPortsPerSide = 256;
// Bounds source prefixes times destination prefixes times upper-layer words for one rule, summed
// over its address families.
const size_t kMaxPoliciesPerRule = 4096;

std::string addrText(const SshIpAddrStruct &a)
{
    char t[64];
    ssh_ipaddr_print(&a, t, sizeof t);
    return t;
}

// The prefixes that cover start..end exactly.
std::vector<std::string> prefixes(const SshIpAddrStruct &start, const SshIpAddrStruct &end)
{
    std::vector<std::string> out;
    int bytes = start.family == 6 ? 16 : 4, bits = bytes * 8;
    uint8_t cur[16], last[16];
    memcpy(cur, start.bytes, 16);
    memcpy(last, end.bytes, 16);
    // A range of n-bit addresses needs fewer than 2n prefixes, so the guard is not what ends a
    // normal run.
    for (int guard = 0; guard < 2 * bits + 2; guard++) {
        if (memcmp(cur, last, bytes) > 0)
            break;
        // The longest block that starts at cur and stays within last.
        int len = bits;
        while (len > 0) {
            int host = bits - (len - 1);
            bool aligned = true;
            for (int b = 0; b < host && aligned; b++)
                aligned = !(cur[bytes - 1 - b / 8] >> (b % 8) & 1);
            if (!aligned)
                break;
            uint8_t top[16];
            memcpy(top, cur, 16);
            for (int b = 0; b < host; b++)
                top[bytes - 1 - b / 8] |= (uint8_t)(1u << (b % 8));
            if (memcmp(top, last, bytes) > 0)
                break;
            len--;
        }
        SshIpAddrStruct a = start;
        memcpy(a.bytes, cur, 16);
        out.push_back(addrText(a) + "/" + std::to_string(len));
        // cur := end of the block + 1.
        int host = bits - len;
        for (int b = 0; b < host; b++)
            cur[bytes - 1 - b / 8] |= (uint8_t)(1u << (b % 8));
        int i = bytes - 1;
        // Setting the host bits gave the block's last address; adding one carries leftwards
        // through bytes that wrap to zero. If the carry leaves the first byte, the block ended at
        // the highest address, and going on would start again from zero.
        while (i >= 0 && ++cur[i] == 0)
            i--;
        if (i < 0)
            break;
    }
    return out;
}

// One end of a rule's selector. Family 0 with no nets means the rule does not restrict this side;
// kernelPlan then puts in the any-prefix of the family it is working on.
struct Side {
    std::vector<std::string> nets; // "addr/len"
    int family = 0;
};

// Index 0 is the source and 1 the destination. The item handed back points into the rule, so it is
// valid only while the rule's selector is left unchanged; it is null for an unrestricted side.
Side sideOf(const SshPmRuleRec &r, int index, const SshIkev2TsItem **item)
{
    Side s;
    *item = nullptr;
    if (!r.hasTs[index] || r.ts[index].items.empty())
        return s;
    const SshIkev2TsItem &it = r.ts[index].items[0];
    *item = &it;
    s.family = it.start.family;
    static const uint8_t zero[16] = {};
    // The unspecified IPv6 address at both ends stands for every IPv6 address.
    if (it.start.family == 6 && memcmp(it.start.bytes, zero, 16) == 0 && memcmp(it.end.bytes, zero, 16) == 0)
        s.nets.push_back("::/0");
    else
        s.nets = prefixes(it.start, it.end);
    return s;
}

std::string protoWord(uint8_t p)
{
    switch (p) {
    case 1: return "icmp";
    case 6: return "tcp";
    case 17: return "udp";
    case 58: return "ipv6-icmp";
    default: return std::to_string(p);
    }
}

// Upper-layer words for one protocol and the two sides' port ranges; false when too wide.
bool upperSpecs(uint8_t proto, const SshIkev2TsItem *src, const SshIkev2TsItem *dst, std::vector<std::string> &out)
{
    out.clear();
    if (proto == 0) {
        // One empty entry, not an empty list: kernelPlan loops over these words, and an empty list
        // would yield no policy at all.
        out.push_back("");
        return true;
    }
    std::string base = " proto " + protoWord(proto);
    if (proto == 1 || proto == 58) {
        // Ports carry type << 8 | code.
        const SshIkev2TsItem *it = src != nullptr ? src : dst;
        uint16_t lo = it != nullptr ? it->portStart : 0, hi = it != nullptr ? it->portEnd : 0xFFFF;
        if (lo == 0 && hi == 0xFFFF) {
            out.push_back(base);
            return true;
        }
        // Only the type byte reaches the selector: ports 0x0800 to 0x0800 become the single word
        // "type 8". A range whose end type is below its start turns into a huge unsigned number
        // here and is refused as too wide.
        if ((size_t)((hi >> 8) - (lo >> 8)) >= kMaxPortsPerSide)
            return false;
        for (unsigned t = lo >> 8; t <= (unsigned)(hi >> 8); t++)
            out.push_back(base + " type " + std::to_string(t));
        return true;
    }
    // Port words are added only for TCP, UDP and SCTP (132); for other protocols the number alone
    // selects.
    if (proto != 6 && proto != 17 && proto != 132) {
        out.push_back(base);
        return true;
    }
    auto ports = [](const SshIkev2TsItem *it, std::vector<std::string> &words, const char *name) {
        words.clear();
        // The full range needs no port word, and the one empty entry keeps the cross product below
        // from vanishing.
        if (it == nullptr || (it->portStart == 0 && it->portEnd == 0xFFFF)) {
            words.push_back("");
            return true;
        }
        // Ports 1000 to 1255 differ by 255 and pass as 256 words; 1000 to 1256 are refused. A
        // reversed range is negative before the cast and so is refused as well.
        if ((size_t)(it->portEnd - it->portStart) >= kMaxPortsPerSide)
            return false;
        for (unsigned p = it->portStart; p <= it->portEnd; p++)
            words.push_back(std::string(" ") + name + " " + std::to_string(p));
        return true;
    };
    std::vector<std::string> s, d;
    if (!ports(src, s, "sport") || !ports(dst, d, "dport"))
        return false;
    // Every source port meets every destination port: two source and three destination ports give
    // six entries, which count towards the rule's policy limit.
    for (auto &a : s)
        for (auto &b : d)
            out.push_back(base + a + b);
    return true;
}

// The first matching bit in this order decides when several are set. Null means that no cipher bit
// is set.
const char *cipherName(uint32_t alg)
{
    if (alg & 0x20)
        return "cbc(aes)";
    if (alg & 0x40)
        return "rfc3686(ctr(aes))";
    if (alg & 0x10)
        return "cbc(des3_ede)";
    if (alg & 0x8)
        return "cbc(des)";
    if (alg & 0x4)
        return "ecb(cipher_null)";
    return nullptr;
}

size_t cipherKeyBytes(const SshPmTunnelRec &t)
{
    uint32_t a = t.algorithms;
    // Key sizes are configured in bits, and 0 counts as 128. The counter mode cipher takes four
    // more bytes for its nonce, so a 128-bit key there uses 16 + 4 = 20 bytes.
    if (a & 0x60)
        return (t.defaultKey[0] ? t.defaultKey[0] : 128) / 8 + (a & 0x40 ? 4 : 0);
    if (a & 0x10)
        return 24;
    if (a & 0x8)
        return 8;
    return 0;
}

// The name stays null when no integrity bit is set, and the ESP line then carries no
// authentication words. The SHA-2 case is cut to half its size, so 256 bits mean a 32-byte key and
// a 128-bit tag; the others keep 96 bits.
void integrity(const SshPmTunnelRec &t, const char **name, size_t *bytes, unsigned *truncBits)
{
    uint32_t a = t.algorithms;
    *name = nullptr;
    *bytes = 0;
    *truncBits = 96;
    if (a & 0x2000) {
        uint32_t size = t.defaultKey[1] ? t.defaultKey[1] : 256;
        *name = size == 512 ? "hmac(sha512)" : size == 384 ? "hmac(sha384)" : "hmac(sha256)";
        *bytes = size / 8;
        *truncBits = size / 2;
    } else if (a & 0x1000) {
        *name = "xcbc(aes)";
        *bytes = 16;
    } else if (a & 0x800) {
        *name = "hmac(sha1)";
        *bytes = 20;
    } else if (a & 0x400) {
        *name = "hmac(md5)";
        *bytes = 16;
    }
}

std::string hex(const std::string &bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out = "0x";
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    // An empty key is written as a pair of quotes, so that the null cipher still has a key word in
    // its place on the line.
    return bytes.empty() ? std::string("\"\"") : out;
}

// True only for a selector whose first item starts and ends at the same address; otherwise out is
// left as it was.
bool singleAddress(const SshPmRuleRec &r, int index, std::string &out)
{
    if (!r.hasTs[index] || r.ts[index].items.empty())
        return false;
    const SshIkev2TsItem &it = r.ts[index].items[0];
    if (memcmp(&it.start, &it.end, sizeof it.start) != 0)
        return false;
    out = addrText(it.start);
    return true;
}

// The SAs of a manual-key tunnel; false with reason when its addresses are not known.
bool manualStates(SshPmTunnelRec &t, const SshPmRuleRec &r, KernelPlan &plan, std::string &reason)
{
    std::string local = t.local, peer = t.peer;
    // The card is the destination of an inbound rule and the source of an outbound one. The
    // tunnel's own addresses come first, and the selector is consulted only where one is empty.
    int localSide = r.inbound ? 1 : 0, remoteSide = 1 - localSide;
    if (local.empty() && !singleAddress(r, localSide, local)) {
        reason = "manual keys need the card's single address";
        return false;
    }
    if (peer.empty() && !singleAddress(r, remoteSide, peer)) {
        reason = "manual keys need the peer's single address";
        return false;
    }
    size_t encBytes = cipherKeyBytes(t), intBytes = 0;
    const char *intName = nullptr;
    unsigned trunc = 96;
    integrity(t, &intName, &intBytes, &trunc);
    // The key material must cover both directions. AES with 128 bits and HMAC-SHA1 need 16 + 20 =
    // 36 bytes each way, 72 in all; surplus bytes are ignored.
    if (t.keys.size() < 2 * (encBytes + intBytes)) {
        reason = "manual keys shorter than their algorithms";
        return false;
    }
    // The inbound pair comes first, then the outbound one. In the example of 72 bytes the parts
    // start at 0 (cipher in), 16 (integrity in), 36 (cipher out) and 52 (integrity out).
    std::string encIn = t.keys.substr(0, encBytes), intIn = t.keys.substr(encBytes, intBytes);
    std::string encOut = t.keys.substr(encBytes + intBytes, encBytes);
    std::string intOut = t.keys.substr(2 * encBytes + intBytes, intBytes);
    std::string mode = t.algorithms & 0x400000 ? "tunnel" : "transport";
    std::string replay = t.flags & 0x8 ? "" : " replay-window 32";
    // The reqid and mode must agree with those written by templates, because the kernel uses them
    // to match an SA to a policy's template. The reqid also has to follow the SPI directly, since
    // stateKey cuts the line there.
    std::string reqid = " reqid " + std::to_string(t.reqid) + " mode " + mode;
    auto esp = [&](const std::string &src, const std::string &dst, uint32_t spi, const std::string &e,
                   const std::string &i) {
        std::string line = "src " + src + " dst " + dst + " proto esp spi " + std::to_string(spi) + reqid;
        const char *c = cipherName(t.algorithms);
        line += std::string(" enc ") + (c != nullptr ? c : "ecb(cipher_null)") + " " + hex(e);
        if (intName != nullptr)
            line += std::string(" auth-trunc ") + intName + " " + hex(i) + " " + std::to_string(trunc);
        plan.states.push_back(line + replay);
    };
    auto ah = [&](const std::string &src, const std::string &dst, uint32_t spi, const std::string &i) {
        plan.states.push_back("src " + src + " dst " + dst + " proto ah spi " + std::to_string(spi) + reqid +
                              " auth-trunc " + (intName != nullptr ? intName : "hmac(sha1)") + " " + hex(i) + " " +
                              std::to_string(trunc) + replay);
    };
    if (t.algorithms & 0x40000) {
        // The outbound SPI and keys belong to packets from the card to the peer, the inbound ones
        // to the reverse path. Exchanging them would leave both ends unable to match or decrypt
        // the traffic.
        esp(local, peer, t.espSpiOut, encOut, intOut);
        esp(peer, local, t.espSpiIn, encIn, intIn);
        t.kernelStates += 2;
    }
    if (t.algorithms & 0x100000) {
        ah(local, peer, t.ahSpiOut, intOut);
        ah(peer, local, t.ahSpiIn, intIn);
        t.kernelStates += 2;
    }
    return true;
}

std::string templates(const SshPmTunnelRec &t, const SshPmRuleRec &r)
{
    bool tunnelMode = t.algorithms & 0x400000;
    std::string ends;
    // Outer addresses are written only in tunnel mode and only when both are known; they are
    // turned round for inbound rules, where the peer is the sender.
    if (tunnelMode && !t.local.empty() && !t.peer.empty())
        ends = r.inbound ? " src " + t.peer + " dst " + t.local : " src " + t.local + " dst " + t.peer;
    std::string tail = " reqid " + std::to_string(t.reqid) + " mode " + (tunnelMode ? "tunnel" : "transport");
    std::string out;
    if (t.algorithms & 0x40000)
        out += " tmpl" + ends + " proto esp" + tail;
    if (t.algorithms & 0x100000)
        out += " tmpl" + ends + " proto ah" + tail;
    return out;
}

// Runs "ip [-force] -batch -" over the lines: 0 when every line was taken.
int runBatch(const std::string &lines, bool force, bool quiet = false)
{
    int in[2];
    // A socket pair instead of a pipe, because send with MSG_NOSIGNAL works only on sockets. Both
    // ends close on exec; the duplicate on descriptor 0 is the one the child keeps.
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, in) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[1], 0);
    if (quiet)
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    char a0[] = "ip", a1[] = "-force", a2[] = "-batch", a3[] = "-";
    char *argvForce[] = {a0, a1, a2, a3, nullptr};
    char *argvPlain[] = {a0, a2, a3, nullptr};
    pid_t pid = -1;
    // Without the force option the client stops at the first line that fails, and the lines before
    // it stay in the kernel. Callers that need all or nothing must undo those themselves, as
    // kernelApply does.
    int rc = posix_spawnp(&pid, "ip", &fa, nullptr, force ? argvForce : argvPlain, environ);
    posix_spawn_file_actions_destroy(&fa);
    ::syscall(SYS_close, in[1]);
    if (rc != 0) {
        ::syscall(SYS_close, in[0]);
        return -1;
    }
    // SIGPIPE would end the card: a batch cut short shows in the exit status.
    size_t done = 0;
    while (done < lines.size()) {
        ssize_t n = send(in[0], lines.data() + done, lines.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // A send may take only part of the text, so the count moves on by what was accepted; a
        // total short of the full size is reported as failure below.
        done += (size_t)n;
    }
    // The client reads until the end of its input, so this has to precede waitpid; otherwise each
    // process would wait for the other.
    shutdown(in[0], SHUT_WR);
    ::syscall(SYS_close, in[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 && done == lines.size() ? 0 : -1;
}

// Whether the kernel keeps ESP SAs at all (some are built without ESP): asked once.
bool probeEsp()
{
    // -1 means not asked yet. The test SA is added and removed in the same batch, so a positive
    // answer leaves nothing behind, and a negative one also holds for the life of the process.
    static int known = -1;
    if (known < 0)
        known = runBatch(
                    "xfrm state add src 127.0.0.1 dst 127.0.0.2 proto esp spi 1 mode transport enc cbc(aes) "
                    "0x00000000000000000000000000000000\n"
                    "xfrm state delete src 127.0.0.1 dst 127.0.0.2 proto esp spi 1\n",
                    false, true) == 0;
    return known == 1;
}

// The gate: every packet of the device dropped, by selectors no rule of this layer uses as a
// whole (the halves of each family on both sides), at the first priority.
std::vector<std::string> gateKeys(int ifindex)
{
    // Two directions, two families and two halves on each side make 16 keys. Their wording must
    // stay identical to the keys built in kernelPlan, because clashes between a rule and the gate
    // are found by comparing the text. The inbound keys name no device.
    char dev[IF_NAMESIZE] = "";
    if_indextoname((unsigned)ifindex, dev);
    std::vector<std::string> keys;
    static const char *const halves[2][2] = {{"0.0.0.0/1", "128.0.0.0/1"}, {"::/1", "8000::/1"}};
    for (const char *dir : {"in", "out"})
        for (auto &family : halves)
            for (const char *src : family)
                for (const char *dst : family)
                    keys.push_back(
                        std::string("src ") + src + " dst " + dst +
                        (strcmp(dir, "in") == 0 ? std::string(" dir in") : " dev " + std::string(dev) + " dir out"));
    return keys;
}

std::string gateLines(const char *verb, int ifindex)
{
    std::string out;
    bool add = strcmp(verb, "add") == 0;
    // Deletion needs only the selector and direction; priority and action belong to the add form.
    for (auto &k : gateKeys(ifindex))
        out += std::string("xfrm policy ") + verb + " " + k + (add ? " priority 0 action block\n" : "\n");
    return out;
}

// What stands before the priority is the selector and direction, by which the kernel identifies a
// policy. Two lines with equal keys but different priority or action are therefore two versions of
// one policy.
std::string policyKey(const std::string &line)
{
    size_t at = line.find(" priority ");
    return at == std::string::npos ? line : line.substr(0, at);
}

// Leaves source, destination, protocol and SPI, which identify an SA for deletion; keys and mode
// are not part of it.
std::string stateKey(const std::string &line)
{
    size_t at = line.find(" reqid ");
    return at == std::string::npos ? line : line.substr(0, at);
}

// The plan's lines; a policy whose selectors are the gate's waits for the gate's removal.
void appendInstall(std::string &batch, const KernelPlan &p, int ifindex, std::string *afterGate)
{
    std::vector<std::string> gate = gateKeys(ifindex);
    for (auto &s : p.states)
        batch += "xfrm state add " + s + "\n";
    for (auto &l : p.policies) {
        // The kernel holds one policy per selector and direction. Added while the gate is up, a
        // policy with the gate's selectors would be refused as existing, so it goes to afterGate;
        // with a null afterGate everything goes into the one batch.
        bool clash = std::find(gate.begin(), gate.end(), policyKey(l)) != gate.end();
        (clash && afterGate != nullptr ? *afterGate : batch) += "xfrm policy add " + l + "\n";
    }
}

void appendRemove(std::string &batch, const KernelPlan &p)
{
    for (auto &l : p.policies)
        batch += "xfrm policy delete " + policyKey(l) + "\n";
    for (auto &s : p.states)
        batch += "xfrm state delete " + stateKey(s) + "\n";
}

uint64_t nowMicroseconds()
{
    // The monotonic clock, so that setting the system time during an apply cannot distort the
    // measured interval.
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000u + (uint64_t)ts.tv_nsec / 1000u;
}

} // namespace

bool ownNamespace()
{
    // By the namespace files, or where pid 1's cannot be read, by the namespaces' device lists.
    struct stat self, init;
    if (stat("/proc/1/ns/net", &init) == 0) {
        if (stat("/proc/self/ns/net", &self) != 0)
            return false;
    } else if (stat("/proc/1/net/dev", &init) != 0 || stat("/proc/self/net/dev", &self) != 0)
        return false;
    // Inode numbers are unique only within one device, so the namespaces are the same only if both
    // values agree.
    return self.st_ino != init.st_ino || self.st_dev != init.st_dev;
}

bool kernelHasEsp() { return probeEsp(); }

// Outside a namespace of its own this returns -1 without starting anything, so the lines do not
// reach the machine's shared tables.
int kernelRun(const std::string &lines) { return ownNamespace() ? runBatch(lines, false) : -1; }

int kernelDevice(const std::string &ifname)
{
    if (ifname.empty() || !ownNamespace())
        return 0;
    // Rules carry the card's interface name; where there is a host name for it, that one is looked
    // up, otherwise the name is used as it stands.
    const char *host = netDevHostName(ifname.c_str());
    return (int)if_nametoindex(host != nullptr ? host : ifname.c_str());
}

// The rules must come in force order, since the first one to claim a selector keeps it. On -1 the
// plan may already hold lines from earlier rules, so it is not fit to be applied.
int kernelPlan(std::vector<SshPmRuleRec *> &rules, KernelPlan &plan, std::string &reason)
{
    // Several rules can share a tunnel, but its manual SAs may be added only once; the first rule
    // that uses it also supplies any addresses the tunnel lacks.
    std::set<SshPmTunnelRec *> keyed;
    std::map<std::string, int> seen; // selector keys installed
    std::map<std::string, std::string> devices; // rule's interface name -> host device, "" none
    for (SshPmRuleRec *r : rules) {
        r->kernelPolicies = 0;
        auto known = devices.find(r->ifname);
        if (known == devices.end()) {
            int ifindex = kernelDevice(r->ifname);
            char name[IF_NAMESIZE] = "";
            if (ifindex <= 0 || if_indextoname((unsigned)ifindex, name) == nullptr)
                name[0] = '\0';
            known = devices.emplace(r->ifname, name).first;
        }
        // A rule without a usable device is passed over without an error and keeps a policy count
        // of 0.
        if (known->second.empty())
            continue;
        const char *dev = known->second.c_str();
        const SshIkev2TsItem *srcItem, *dstItem;
        Side src = sideOf(*r, 0, &srcItem), dst = sideOf(*r, 1, &dstItem);
        std::vector<int> families;
        if (src.family != 0 && dst.family != 0 && src.family != dst.family)
            continue; // no packet matches both sides
        int family = src.family != 0 ? src.family : dst.family;
        if (family != 0)
            families.push_back(family);
        else
            families = {4, 6};
        // The source item's protocol decides when both sides have one; 0 selects every protocol.
        uint8_t proto = srcItem != nullptr ? srcItem->protocol : dstItem != nullptr ? dstItem->protocol : 0;
        std::vector<std::string> upper;
        if (!upperSpecs(proto, srcItem, dstItem, upper)) {
            reason = "port range too wide for the kernel's selectors";
            return -1;
        }
        SshPmTunnelRec *t = r->tunnel();
        std::string action;
        // Blocking is tested first, so a rule with the reject flag, or without the pass flag,
        // blocks even if it has a tunnel, and no SAs are planned for it.
        if (!(r->flags & SSH_PM_RULE_PASS) || (r->flags & SSH_PM_RULE_REJECT))
            action = " action block";
        else if (t != nullptr) {
            action = " action allow" + templates(*t, *r);
            // Without the kernel's ESP the protected traffic is dropped, never sent in the clear.
            if (t->manual && keyed.insert(t).second && probeEsp() && !manualStates(*t, *r, plan, reason))
                return -1;
        } else
            action = " action allow";
        // The kernel prefers the smaller number, so the order is turned round: precedence 100
        // becomes 4294967194 and precedence 200 the smaller 4294967094. The cap keeps the result
        // at 1 or more, which leaves priority 0 to the gate.
        uint32_t priority = 0xFFFFFFFEu - (r->precedence > 0xFFFFFFFDu ? 0xFFFFFFFDu : r->precedence);
        for (int f : families) {
            // Copies, because the any-prefix filled in below differs between the two families of
            // an unrestricted rule.
            std::vector<std::string> s = src.nets, d = dst.nets;
            const char *any = f == 6 ? "::/0" : "0.0.0.0/0";
            if (s.empty())
                s.push_back(any);
            if (d.empty())
                d.push_back(any);
            // ICMPv4 selectors never match IPv6 packets and the other way round.
            if ((proto == 1 && f == 6) || (proto == 58 && f == 4))
                continue;
            // Counted before duplicates are dropped. With one prefix on each side and one family,
            // 16 source ports and 256 destination ports give exactly 4096 and pass; a seventeenth
            // source port is refused.
            if (s.size() * d.size() * upper.size() + r->kernelPolicies > kMaxPoliciesPerRule) {
                reason = "rule too wide for the kernel's selectors";
                return -1;
            }
            for (auto &a : s)
                for (auto &b : d)
                    for (auto &u : upper) {
                        // Received packets meet the policy with the loopback device as theirs:
                        // inbound policies name no device (the loopback device
                        // itself is never checked).
                        std::string key =
                            "src " + a + " dst " + b + u +
                            (r->inbound ? std::string(" dir in") : " dev " + std::string(dev) + " dir out");
                        // The kernel keeps one policy per selector and direction; a rule of lower
                        // precedence with the same selectors is shadowed by the one before it.
                        if (seen[key]++ != 0)
                            continue;
                        // The priority has to follow the key directly, because policyKey finds the
                        // end of the key by that word.
                        plan.policies.push_back(key + " priority " + std::to_string(priority) + action);
                        // Counts only policies this rule really contributes, so a rule wholly
                        // shadowed by earlier ones ends at 0.
                        r->kernelPolicies++;
                    }
        }
    }
    return 0;
}

int kernelApply(const KernelPlan &before, const KernelPlan &after, int ifindex, bool first, uint64_t *gateMicroseconds)
{
    // Only what changes: policies by their selectors, SAs by their identity.
    std::map<std::string, std::string> was, now, wasSa, nowSa;
    for (auto &l : before.policies)
        was[policyKey(l)] = l;
    for (auto &l : after.policies)
        now[policyKey(l)] = l;
    for (auto &l : before.states)
        wasSa[stateKey(l)] = l;
    for (auto &l : after.states)
        nowSa[stateKey(l)] = l;
    KernelPlan gone, added, changed;
    for (auto &l : before.policies)
        if (now.count(policyKey(l)) == 0)
            gone.policies.push_back(l);
    // A policy with a known key but different text is updated in place, while a new key is added.
    for (auto &l : after.policies) {
        auto at = was.find(policyKey(l));
        if (at == was.end())
            added.policies.push_back(l);
        else if (at->second != l)
            changed.policies.push_back(l);
    }
    // A changed SA, unlike a changed policy, is listed both here as gone and below as added, so it
    // is deleted and created anew under the same identity.
    for (auto &l : before.states) {
        auto at = nowSa.find(stateKey(l));
        if (at == nowSa.end() || at->second != l)
            gone.states.push_back(l);
    }
    for (auto &l : after.states) {
        auto at = wasSa.find(stateKey(l));
        if (at == wasSa.end() || at->second != l)
            added.states.push_back(l);
    }
    if (gateMicroseconds != nullptr)
        *gateMicroseconds = 0;
    // With no difference no process is started and no traffic is dropped, and the reported time
    // stays 0. A first apply goes on even then, because it still has to flush.
    if (!first && gone.policies.empty() && gone.states.empty() && added.policies.empty() && added.states.empty() &&
        changed.policies.empty())
        return 0;
    std::vector<std::string> gate = gateKeys(ifindex);
    auto clashes = [&](const std::string &l) {
        return std::find(gate.begin(), gate.end(), policyKey(l)) != gate.end();
    };
    // The first commit of a manager owns the namespace's IPsec: what an earlier run left goes.
    std::string batch = first ? "xfrm state flush\nxfrm policy flush\n" : "", late;
    // The order carries the guarantee: the gate goes up, old lines leave, new ones arrive, and
    // only then is the gate taken down. Traffic therefore does not meet a half-replaced rule set
    // in between.
    batch += gateLines("add", ifindex);
    appendRemove(batch, gone);
    appendInstall(batch, added, ifindex, &late);
    for (auto &l : changed.policies)
        (clashes(l) ? late : batch) += "xfrm policy update " + l + "\n";
    batch += gateLines("delete", ifindex) + late;
    uint64_t start = nowMicroseconds();
    int rc = runBatch(batch, false);
    if (rc != 0) {
        // Back to what was in force; the gate goes last.
        std::string undo = gateLines("add", ifindex), lateUndo;
        // The new lines leave first, so that a changed SA frees its identity before the old
        // version is added again further down. Policies use update, which works whether or not the
        // failed batch had already touched them.
        appendRemove(undo, added);
        for (auto &l : before.policies)
            (clashes(l) ? lateUndo : undo) += "xfrm policy update " + l + "\n";
        for (auto &l : gone.states)
            undo += "xfrm state add " + l + "\n";
        undo += gateLines("delete", ifindex) + lateUndo;
        // Run with force, because the failed batch may have stopped anywhere and some of these
        // lines then have nothing to delete or find their SA still present. The result is not
        // looked at; the caller gets that of the first batch.
        runBatch(undo, true, true);
    }
    // The time includes starting the client and, after a failure, the undo batch, so it is an
    // upper bound for the drop.
    if (gateMicroseconds != nullptr)
        *gateMicroseconds = nowMicroseconds() - start;
    return rc;
}

void kernelClear(const KernelPlan &plan, int ifindex)
{
    std::string batch;
    appendRemove(batch, plan);
    // Takes down a gate that an interrupted apply may have left. Force lets the remaining lines
    // run when some of the plan, or the gate, is already gone.
    if (ifindex > 0)
        batch += gateLines("delete", ifindex);
    if (!batch.empty())
        runBatch(batch, true, true);
}

} // namespace ipsectk
