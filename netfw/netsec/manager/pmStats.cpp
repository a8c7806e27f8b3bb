// The IPsec statistics and security-association tables the pages read: the toolkit's global
// counters behind the statistics keys (a cache of 96 words, fetched again when 6 seconds old),
// and the cursors over the IPsec SAs (flows) and the IKE SAs. The page tasks hand each request
// to "tPmIpsec" and wait on pmIpsecStatisticsSem for its callback; a callback carries the
// number of its request, never a pointer to the waiter, so one that comes after its waiter gave
// up writes nothing.
#include <stdio.h>
#include <string.h>

#include "dmLib.h"
#include "iosLib.h"
#include "netsecLib.h"
#include "pmIpsec.h"
#include "pmManagerInternal.h"
#include "securityEventLog.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "dmKeys4F.h"

namespace {

// How long a page task waits for one answer of "tPmIpsec" (ticks: seconds times the rate).
constexpr int WAIT_SECONDS = 2;

struct Stats {
    uint32_t words[PM_STAT_WORDS];
    uint32_t fetched; // toolkit seconds of the last fetch, 0 never
    uint32_t fetches;
};

// One request in flight at a time: its number, whether it was answered, and what came back.
struct Request {
    uint32_t number;
    bool answered;
    uint32_t index;
    bool haveInfo;
    SshPmFlowInfo info;
    uint32_t flowStats[10];
};

SEM_ID g_lock; // the request and the cache, taken briefly by both sides
SEM_ID g_reader; // one reader at a time
Stats g_stats;
Request g_request;
uint32_t g_nextNumber = 1;
uint32_t g_spiFailures = 0; // audit lines made, in "tPmIpsec"
char g_lastSpiFailure[160];

bool ready() { return g_lock != nullptr && g_reader != nullptr && pmIpsecStatisticsSem != nullptr; }

void *contextOf(uint32_t number) { return (void *)(uintptr_t)number; }

// Starts a request: its number (the context of the callback).
uint32_t begin()
{
    while (semTake((SEM_ID)pmIpsecStatisticsSem, 0) == 0) {} // a late answer's give
    semTake(g_lock, 0x7FFFFFFF);
    uint32_t number = g_nextNumber++;
    if (g_nextNumber == 0)
        g_nextNumber = 1;
    g_request = Request{};
    g_request.number = number;
    semGive(g_lock);
    return number;
}

// Waits for the answer of the request: true when it came.
bool wait(uint32_t number)
{
    for (;;) {
        int r = semTake((SEM_ID)pmIpsecStatisticsSem, WAIT_SECONDS * sysClkRateGet());
        semTake(g_lock, 0x7FFFFFFF);
        bool answered = g_request.number == number && g_request.answered;
        if (answered || r != 0)
            g_request.number = 0; // later answers are ignored
        semGive(g_lock);
        if (answered)
            return true;
        if (r != 0)
            return false;
    }
}

// In "tPmIpsec": the request still waited for, with the lock held (release with done()).
bool current(void *context)
{
    semTake(g_lock, 0x7FFFFFFF);
    if (g_request.number != 0 && g_request.number == (uint32_t)(uintptr_t)context)
        return true;
    semGive(g_lock);
    return false;
}

void done()
{
    g_request.answered = true;
    semGive(g_lock);
    semGive((SEM_ID)pmIpsecStatisticsSem);
}

void flowIndexCb(SshPm, uint32_t index, void *context)
{
    if (!current(context))
        return;
    g_request.index = index;
    done();
}

void flowInfoCb(SshPm, const SshPmFlowInfo *info, void *context)
{
    if (!current(context))
        return;
    g_request.haveInfo = info != nullptr;
    if (info != nullptr)
        g_request.info = *info;
    done();
}

void flowStatsCb(SshPm, const uint32_t *stats, void *context)
{
    if (!current(context))
        return;
    memcpy(g_request.flowStats, stats, sizeof g_request.flowStats);
    done();
}

struct KeyWord {
    uint32_t key, word;
};
const KeyWord kKeyWords[] = {
    {cKeyPmStatFirst, 0},        {cKeyPmStatIkeSasMade, 1},
    {cKeyPmStatIke1Attempts, 2}, {cKeyPmStatQuickModeAttempts, 5},
    {cKeyPmStatIke1Failures, 3}, {cKeyPmStatQuickModeFailures, 6},
    {cKeyPmStatKernelSas, 44},   {cKeyPmStatFlows, 46},
    {cKeyPmStatRekeys, 20},      {cKeyPmStatEspRx, 59},
    {cKeyPmStatEspTx, 60},       {cKeyPmStatAhRx, 61},
    {cKeyPmStatAhTx, 62},        {cKeyPmStatSasInForce, 13},
    {cKeyPmStatFragErrors, 78},  {cKeyPmStatEspMacErrors, 74},
    {cKeyPmStatAhMacErrors, 75}, {cKeyPmStatReplayErrors, 76},
    {cKeyPmStatDropRule, 72},    {cKeyPmStatRejectRule, 73},
    {cKeyPmStatNoRule, 81},      {cKeyPmStatLast, 67},
};

void addressText(const SshIpAddrStruct &a, char *out, size_t size)
{
    if (a.family == 0)
        snprintf(out, size, "%s", "0.0.0.0");
    else
        ssh_ipaddr_print(&a, out, size);
}

} // namespace

int pmmgr::statsInit()
{
    if (g_lock == nullptr)
        g_lock = semMCreate(0);
    if (g_reader == nullptr)
        g_reader = semMCreate(0);
    return g_lock != nullptr && g_reader != nullptr ? 0 : -1;
}

extern "C" {

void pmGetStatsCb(SshPm, const uint32_t *ike, const uint32_t *pmStats, const uint32_t *engine, void *context)
{
    if (!current(context))
        return;
    memcpy(g_stats.words, ike, 10 * sizeof(uint32_t));
    memcpy(g_stats.words + 10, pmStats, 22 * sizeof(uint32_t));
    memcpy(g_stats.words + 32, engine, 64 * sizeof(uint32_t));
    g_stats.fetched = ssh_time();
    if (g_stats.fetched == 0)
        g_stats.fetched = 1;
    g_stats.fetches++;
    done();
}

int pmReadStat(uint32_t key, uint32_t *value)
{
    *value = 0;
    // Switched off, "tPmIpsec" waits for the policy in a loop of its own: nothing is protected or
    // filtered, and the toolkit's loop would not answer.
    if (pm == nullptr || !ready() || muxDisabledFlag != 0)
        return 0;
    const KeyWord *kw = nullptr;
    for (const KeyWord &k : kKeyWords)
        if (k.key == key)
            kw = &k;
    if (kw == nullptr)
        return 0;
    semTake(g_reader, 0x7FFFFFFF);
    uint32_t now = ssh_time();
    semTake(g_lock, 0x7FFFFFFF);
    bool stale = g_stats.fetched == 0 || now >= g_stats.fetched + 6;
    semGive(g_lock);
    // "tPmIpsec" itself cannot wait for its own loop: it reads the cache as it is.
    if (stale && taskIdSelf() != pmmgr::ipsecTaskId()) {
        uint32_t number = begin();
        ssh_pm_get_global_stats(pm, pmGetStatsCb, contextOf(number));
        (void)wait(number);
    }
    semTake(g_lock, 0x7FFFFFFF);
    *value = g_stats.words[kw->word];
    semGive(g_lock);
    semGive(g_reader);
    return 0;
}

uint32_t pmStatFetches(void) { return g_stats.fetches; }

uint32_t pmGetSaInfo(uint32_t cursor, PmSaInfo *out)
{
    if (dmGetUint32Or(cKeyPmIpsecState, 0, 0) == 0)
        return 0;
    if (out == nullptr)
        return SSH_IPSEC_INVALID_INDEX;
    if (pm == nullptr || !ready() || muxDisabledFlag != 0 || taskIdSelf() == pmmgr::ipsecTaskId())
        return 0;
    semTake(g_reader, 0x7FFFFFFF);
    uint32_t result = 0;
    uint32_t index = cursor;
    if (cursor == SSH_IPSEC_INVALID_INDEX) {
        uint32_t n = begin();
        ssh_pm_get_next_flow_index(pm, SSH_IPSEC_INVALID_INDEX, flowIndexCb, contextOf(n));
        index = wait(n) ? g_request.index : SSH_IPSEC_INVALID_INDEX;
    }
    // At most as many steps as there can be flows: a cursor never runs forever.
    for (int guard = 0; index != SSH_IPSEC_INVALID_INDEX && guard < 65536; guard++) {
        uint32_t n = begin();
        ssh_pm_get_flow_info(pm, index, flowInfoCb, contextOf(n));
        if (!wait(n))
            break;
        bool haveInfo = g_request.haveInfo;
        SshPmFlowInfo info = g_request.info;
        n = begin();
        ssh_pm_get_flow_stats(pm, index, flowStatsCb, contextOf(n));
        if (!wait(n))
            break;
        uint32_t stats[10];
        memcpy(stats, g_request.flowStats, sizeof stats);
        n = begin();
        ssh_pm_get_next_flow_index(pm, index, flowIndexCb, contextOf(n));
        uint32_t next = wait(n) ? g_request.index : SSH_IPSEC_INVALID_INDEX;
        bool shown =
            haveInfo &&
            !(info.forwardTransform == SSH_IPSEC_INVALID_INDEX && info.reverseTransform == SSH_IPSEC_INVALID_INDEX) &&
            info.protocol != 50 && info.protocol != 51;
        if (shown) {
            memset(out, 0, sizeof *out);
            out->protocol = info.protocol;
            addressText(info.src, out->source, sizeof out->source);
            addressText(info.dst, out->destination, sizeof out->destination);
            bool portless = info.protocol == 1 || info.protocol == 58;
            out->sourcePort = portless ? 0 : info.srcPort;
            out->destinationPort = portless ? 0 : info.dstPort;
            out->packetsIn = stats[6];
            out->packetsOut = stats[4];
            out->packetsDropped = stats[8];
            result = next;
            break;
        }
        index = next;
    }
    semGive(g_reader);
    return result;
}

uint32_t pmGetIsakmpSaInfo(uint32_t cursor, PmIsakmpSaInfo *out)
{
    if (out == nullptr)
        return SSH_IPSEC_INVALID_INDEX;
    if (pm == nullptr)
        return 0;
    uint32_t number = cursor == SSH_IPSEC_INVALID_INDEX ? 1 : cursor;
    SshPmIkeSaInfo sa;
    if (number == 0 || ssh_pm_get_ike_sa(pm, number, &sa) != 1)
        return 0;
    memset(out, 0, sizeof *out);
    addressText(sa.local, out->local, sizeof out->local);
    addressText(sa.remote, out->peer, sizeof out->peer);
    memcpy(out->initiatorCookie, sa.initiatorCookie, 8);
    memcpy(out->responderCookie, sa.responderCookie, 8);
    return number + 1;
}

namespace {

// The upper-layer protocol of an IPv6 packet and where its header starts, past the hop-by-hop,
// routing, fragment and destination-options headers: false when they run past the packet.
bool ip6Payload(const unsigned char *packet, size_t length, uint8_t *protocol, size_t *offset)
{
    uint8_t next = packet[6];
    size_t at = 40;
    for (int k = 0; k < 8; k++) {
        if (next != 0 && next != 43 && next != 44 && next != 60) {
            *protocol = next;
            *offset = at;
            return true;
        }
        if (length < at + 8)
            return false;
        size_t size = next == 44 ? 8 : ((size_t)packet[at + 1] + 1) * 8;
        next = packet[at];
        at += size;
    }
    return false;
}

} // namespace

int pmSpiFailureText(uint32_t auditFlags, const SshEngineAuditEvent *event, const unsigned char *packet, size_t length,
                     char *text, size_t size)
{
    if (event == nullptr || packet == nullptr || text == nullptr || size == 0 || (auditFlags & 2) ||
        event->type != SSH_AUDIT_SPI_FAILURE || !(event->flags & SSH_AUDIT_FLAG_LOG))
        return 0;
    SshIpAddrStruct src{}, dst{};
    uint8_t protocol = 0;
    size_t header = 0;
    if ((event->version & 15) == 4) {
        if (length < 20)
            return 0;
        src.family = dst.family = 4;
        memcpy(src.bytes, packet + 12, 4);
        memcpy(dst.bytes, packet + 16, 4);
        header = (size_t)(packet[0] & 15) * 4;
        protocol = packet[9];
    } else if ((event->version & 15) == 6) {
        if (length < 40 || !ip6Payload(packet, length, &protocol, &header))
            return 0;
        src.family = dst.family = 6;
        memcpy(src.bytes, packet + 8, 16);
        memcpy(dst.bytes, packet + 24, 16);
    } else {
        return 0;
    }
    if (!((protocol == 51 && length >= header + 8) || (protocol == 50 && length >= header + 4)))
        return 0;
    char from[46], to[46];
    ssh_ipaddr_print(&src, from, sizeof from);
    ssh_ipaddr_print(&dst, to, sizeof to);
    snprintf(text, size, "IPsec using %s failed; source_IP=\"%s\" destination_IP=\"%s\" outcome=failure",
             protocol == 51 ? "AH" : "ESP", from, to);
    return 1;
}

void ssh_engine_esp_ah_spi_failure_log(uint32_t auditFlags, const SshEngineAuditEvent *event,
                                       const unsigned char *packet, size_t length)
{
    char text[sizeof g_lastSpiFailure];
    if (!pmSpiFailureText(auditFlags, event, packet, length, text, sizeof text))
        return;
    securityEventLog(0, 4, "%s", text);
    memcpy(g_lastSpiFailure, text, sizeof text);
    g_spiFailures++;
}

void ssh_engine_trigger_esp_ah_spi_failure_log(SshPm, uint32_t auditFlags, const SshEngineAuditEvent *event,
                                               const unsigned char *packet, size_t length, void *)
{
    ssh_engine_esp_ah_spi_failure_log(auditFlags, event, packet, length);
}

uint32_t pmSpiFailuresLogged(char *last, size_t size)
{
    if (last != nullptr && size > 0)
        snprintf(last, size, "%s", g_lastSpiFailure);
    return g_spiFailures;
}

} // extern "C"
