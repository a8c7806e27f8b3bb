// The diagnostics application: its keys, the command loop on "/dev/nm", the ping task with its
// printed report, the start and stop of the embedded network tests and their statistics page.
#include <arpa/inet.h>
#include <ctype.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "diagApp.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys49.h"
#include "dmKeys4A.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "hwTestJobs.h"
#include "iosLib.h"
#include "lmLib.h"
#include "netcfgBase.h"
#include "nmLib.h"
#include "pingLib.h"
#include "printLib.h"
#include "qvApi.h"
#include "vslTaskLib.h"

PingResult cPingResults[cPingResultCount];
std::atomic<uint32_t> lbResult[cLbCount];
std::atomic<int> pDaEmbTestStatus[4];
std::atomic<uint32_t> sequence{0};
std::atomic<uint32_t> pktDelayCount{0};
std::atomic<int> uPingTaskId{0};

namespace {

constexpr LmSource kLog = {LM_MODULE_DIAG, LM_MODULE_DIAG, "diagApp", 10};
constexpr const char *kPrintChannel = "/dev/vude/print.0";
constexpr uint32_t kTcpIpOn = 8; // the IPv4 bit of the protocol state
constexpr uint32_t kWarnPing = 133, kWarnTests = 134;

uint32_t uDaExecute = 1, uDaTaskToExecute = 0, uDaTaskState = 0, uPingDestination = 0x7F000001u;
uint32_t uPingPacketSize = 64, uPingTimeout = 1, uPingCount = 4, uPingNoPrint = 1;
uint32_t uDaState = 0, uLoopbackTimeout = 1, uDot1xStatus = 10, uDestinationType = 0;
char uPingDestinationIPv6[48] = "::1";
// The ping's results: written only by the ping task.
std::atomic<uint32_t> uResults[6];

std::atomic<int> uDiagAppTaskId{0};
int fdNm = -1;

struct DiagTime {
    std::atomic<uint32_t> ticks{0}, start{0};
    std::atomic<int> unlimited{0};
} diagTime;

const char *stateName(int state)
{
    static const char *const names[] = {"not started", "idle", "embedded tests running", "ping running"};
    return state >= 0 && state <= 3 ? names[state] : "unknown";
}

// The text between leading and trailing spaces, into out.
void trimmed(const char *text, char *out, size_t size)
{
    while (*text == ' ' || *text == '\t')
        text++;
    size_t n = strnlen(text, size - 1);
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\t'))
        n--;
    memcpy(out, text, n);
    out[n] = '\0';
}

bool validIpv6(const char *text)
{
    char t[48];
    trimmed(text, t, sizeof t);
    struct in6_addr a;
    static const struct in6_addr zero = {};
    return inet_pton(AF_INET6, t, &a) == 1 && memcmp(&a, &zero, sizeof a) != 0;
}

int refuse()
{
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

int diagAppValidate(uint32_t key, const void *value, uint32_t)
{
    if (value == nullptr)
        return refuse();
    if (key == cKeyDaPingDestinationIPv6)
        return validIpv6((const char *)value) ? 0 : refuse();
    uint32_t v = *(const uint32_t *)value;
    bool ok = true;
    switch (key) {
    case cKeyDaExecute:
    case cKeyDaPingNoPrint: ok = v <= 1; break;
    case cKeyDaTaskToExecute:
    case cKeyDaTaskState: ok = (int32_t)v >= 0; break;
    case cKeyDaPingDestinationIP: ok = v != 0 && v != 0xFFFFFFFFu; break;
    case cKeyDaPingPacketSize: {
        uint32_t type = uDestinationType;
        ok = v >= 64 && (type == 0 ? v <= 2048 : type == 1 ? v <= 1460 : true);
        if (!ok)
            uPingPacketSize = 64;
        break;
    }
    case cKeyDaPingTimeout: ok = v >= 1 && v <= 100; break;
    case cKeyDaPingCount: ok = v <= 100; break;
    case cKeyDaPingPacketsSent:
    case cKeyDaPingPacketsReceived: ok = v <= 65535; break;
    case cKeyDaPingPercentLost: ok = v <= 100; break;
    case cKeyDaPingRttMin:
    case cKeyDaPingRttMax:
    case cKeyDaPingRttAverage: ok = v <= 4096; break;
    case cKeyDaState: ok = v <= 3; break;
    case cKeyDaLoopbackTimeout: ok = v <= 24; break;
    default: break;
    }
    return ok ? 0 : refuse();
}

int dmSetDaBits(void *context, const void *value, uint32_t key, uint32_t length, uint32_t)
{
    if (length != 4 || value == nullptr || context == nullptr) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    int32_t v = *(const int32_t *)value;
    if (v < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Invalid set value for diagApp key %s.",
                  key == cKeyDaTaskState ? "cKeyDaTaskState" : "cKeyDaTaskToExecute");
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    uint32_t *set = (uint32_t *)context;
    __atomic_store_n(set, v == 0 ? 0u : (__atomic_load_n(set, __ATOMIC_SEQ_CST) | (uint32_t)v), __ATOMIC_SEQ_CST);
    return 0;
}

int diagGet(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    if (context == nullptr) {
        errnoSet(S_dm_BAD_PARAM);
        return -1;
    }
    if (index != 0 || buffer == nullptr || length < 4) {
        errnoSet(S_dm_BAD_INDEX);
        return -1;
    }
    uint32_t v = ((std::atomic<uint32_t> *)context)->load();
    memcpy(buffer, &v, 4);
    return 0;
}

int diagSet(void *context, const void *value, uint32_t, uint32_t length, uint32_t index)
{
    if (context == nullptr) {
        errnoSet(S_dm_BAD_PARAM);
        return -1;
    }
    if (index != 0 || value == nullptr || length != 4) {
        errnoSet(S_dm_BAD_INDEX);
        return -1;
    }
    if (taskIdSelf() == uPingTaskId.load())
        ((std::atomic<uint32_t> *)context)->store(*(const uint32_t *)value);
    return 0;
}

uint32_t key32(uint32_t key, uint32_t fallback, const char *what)
{
    uint32_t v = fallback;
    if (dmGetUint32(key, &v, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s, error: %x", what, errnoGet());
        return fallback;
    }
    return v;
}

// 802.1X back on when the LAN test turned it off, and nothing left to restore.
void restoreDot1x()
{
    uint32_t status = 0;
    if (dmGetUint32(cKeyDaDot1xMgrStatus, &status, 0) < 0)
        return;
    if (status == 1) {
        for (int tries = 0; tries < 120; tries++) {
            errnoSet(0);
            if (dmSetUint32(cKeyDot1xMgrEnabled, 1, 0) >= 0) {
                lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "802.1X switched on again after the LAN test");
                break;
            }
            if (errnoGet() != S_dm_NO_KEY)
                break;
            taskDelay(sysClkRateGet());
        }
    }
    dmSetUint32(cKeyDaDot1xMgrStatus, 10, 0);
}

} // namespace

uint32_t diagAppLanGroup(void) { return htonl(0xE0000164u); } // 224.0.1.100

int diagAppCreateKeys(void)
{
    int position = 0;
    auto check = [&](int result) {
        position++;
        if (result < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "createDiagAppKeys: key %d: %x, error: %x", position, result,
                      errnoGet());
            return false;
        }
        return true;
    };
    struct Plain {
        uint32_t key;
        uint32_t def;
        uint32_t *storage;
        DmGetFunc get;
        DmSetFunc set;
    };
    const Plain head[] = {{cKeyDaExecute, 1, &uDaExecute, dmGetDefault, dmSetDefault},
                          {cKeyDaTaskToExecute, 0, &uDaTaskToExecute, dmGetDefault, dmSetDaBits},
                          {cKeyDaTaskState, 0, &uDaTaskState, dmGetDefault, dmSetDaBits}};
    for (const Plain &p : head)
        if (!check(dmCreateUint32(p.key, p.get, p.set, diagAppValidate, p.def, p.storage, 1)))
            return -1;
    if (!check(dmCreateIpAddr(cKeyDaPingDestinationIP, dmGetDefault, dmSetDefault, diagAppValidate, 0x7F000001u,
                              &uPingDestination, 1)))
        return -1;
    const Plain ping[] = {{cKeyDaPingPacketSize, 64, &uPingPacketSize, dmGetDefault, dmSetDefault},
                          {cKeyDaPingTimeout, 1, &uPingTimeout, dmGetDefault, dmSetDefault},
                          {cKeyDaPingCount, 4, &uPingCount, dmGetDefault, dmSetDefault},
                          {cKeyDaPingNoPrint, 1, &uPingNoPrint, dmGetDefault, dmSetDefault}};
    for (const Plain &p : ping)
        if (!check(dmCreateUint32(p.key, p.get, p.set, diagAppValidate, p.def, p.storage, 1)))
            return -1;
    const uint32_t results[6] = {cKeyDaPingPacketsSent, cKeyDaPingPacketsReceived, cKeyDaPingPercentLost,
                                 cKeyDaPingRttMin,      cKeyDaPingRttMax,          cKeyDaPingRttAverage};
    for (int i = 0; i < 6; i++)
        if (!check(dmCreateUint32(results[i], diagGet, diagSet, diagAppValidate, 0, &uResults[i], 1)))
            return -1;
    const Plain tail[] = {{cKeyDaState, 0, &uDaState, dmGetDefault, dmSetDefault},
                          {cKeyDaLoopbackTimeout, 1, &uLoopbackTimeout, dmGetDefault, dmSetDefault},
                          {cKeyDaDot1xMgrStatus, 10, &uDot1xStatus, dmGetDefault, dmSetDefault},
                          {cKeyDaPingDestinationType, 0, &uDestinationType, dmGetDefault, dmSetDefault}};
    for (const Plain &p : tail)
        if (!check(dmCreateUint32(p.key, p.get, p.set, diagAppValidate, p.def, p.storage, 1)))
            return -1;
    if (!check(dmCreateString(cKeyDaPingDestinationIPv6, dmGetDefault, dmSetDefault, diagAppValidate, "::1", 47,
                              uPingDestinationIPv6, 1)))
        return -1;
    static uint32_t uHttpsSaved = 0xFFFFFFFFu;
    if (!check(
            dmCreateUint32(cKeyDaHttpsSaved, dmGetDefault, dmSetDefault, dmValDefault, 0xFFFFFFFFu, &uHttpsSaved, 1)))
        return -1;
    return 0;
}

int diagAppGetState(void)
{
    uint32_t state = 0;
    if (dmGetUint32(cKeyDaState, &state, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppGetState: failed to set state, error: %x", errnoGet());
        return -1;
    }
    return (int)state;
}

void diagAppSetState(int state)
{
    if (dmSetUint32(cKeyDaState, (uint32_t)state, 0) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppSetState: %s, error: %x", stateName(state), errnoGet());
    if (state == cDiagEmbeddedTests) {
        statusClearRange(cKeyTcpStatWarnIPv4, 0, 255, 0);
        statusWarn(cKeyTcpStatWarnIPv4, kWarnTests, 0);
    } else if (state == cDiagPing) {
        statusWarn(cKeyTcpStatWarnIPv4, kWarnPing, 0);
    } else if (state == cDiagIdle) {
        statusClear(cKeyTcpStatWarnIPv4, kWarnPing, 0);
        statusClear(cKeyTcpStatWarnIPv4, kWarnTests, 0);
    }
}

// ---------------------------------------------------------------- ping

void diagAppWritePingResults(int index, int rtt, int size, int ttl, const char *from)
{
    int slot = index % 256;
    if (uPingCount == 0 || slot < 0 || slot >= cPingResultCount) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppWritePingResults: called with index: %d", index);
        return;
    }
    PingResult &r = cPingResults[slot];
    r.rtt = rtt;
    r.size = (uint16_t)size;
    r.ttl = (uint8_t)ttl;
    size_t n = from != nullptr ? strnlen(from, sizeof r.from - 1) : 0;
    memcpy(r.from, from != nullptr ? from : "", n);
    r.from[n] = '\0';
}

void diagAppSetPingResults(int sent, int received, int minMs, int maxMs, int totalMs)
{
    if (received <= 0)
        minMs = maxMs = totalMs = 0;
    uint32_t lost = sent > 0 ? (uint32_t)((sent - received) * 100 / sent) : 0;
    uint32_t average = received > 0 ? (uint32_t)(totalMs / received) : 0;
    const uint32_t values[6] = {(uint32_t)sent, (uint32_t)received, lost, (uint32_t)minMs, (uint32_t)maxMs, average};
    const uint32_t keys[6] = {cKeyDaPingPacketsSent, cKeyDaPingPacketsReceived, cKeyDaPingPercentLost,
                              cKeyDaPingRttMin,      cKeyDaPingRttMax,          cKeyDaPingRttAverage};
    for (int i = 0; i < 6; i++)
        if (dmSetUint32(keys[i], values[i], 0) < 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppSetPingResults: key %x, error: %x", keys[i], errnoGet());
}

void diagAppSetPing6Results(int sent, int received, int minMs, int maxMs, int totalMs)
{
    diagAppSetPingResults(sent, received, minMs, maxMs, totalMs);
}

int diagAppPingReport(char (*slots)[256], int max)
{
    uint32_t type = dmGetUint32Or(cKeyDaPingDestinationType, 0, 0);
    uint32_t count = dmGetUint32Or(cKeyDaPingCount, 0, 0);
    uint32_t size = dmGetUint32Or(cKeyDaPingPacketSize, 64, 0);
    char destination[48] = "";
    if (type == 1) {
        char text[48] = "";
        dmGetStringOr(cKeyDaPingDestinationIPv6, text, sizeof text, "", 0);
        trimmed(text, destination, sizeof destination);
    } else {
        struct in_addr a;
        a.s_addr = htonl(dmGetIpAddrOr(cKeyDaPingDestinationIP, 0, 0));
        inet_ntop(AF_INET, &a, destination, sizeof destination);
    }
    int n = 0;
    auto slot = [&]() -> char * { return n < max ? slots[n++] : nullptr; };
    char *s = slot();
    snprintf(s, 256, "Pinging %s with %u bytes of data:\n\n", destination, (unsigned)size);
    for (uint32_t i = 0; i < count && i < (uint32_t)cPingResultCount && (s = slot()) != nullptr; i++) {
        const PingResult &r = cPingResults[i];
        if (r.rtt >= 0)
            snprintf(s, 256, "Reply from %s: bytes=%u time%s%dms TTL=%u\n", r.from, (unsigned)r.size,
                     r.rtt > 9 ? "=" : "<", r.rtt > 9 ? r.rtt : 10, (unsigned)r.ttl);
        else if (r.rtt == -2)
            snprintf(s, 256, "Packet too short (%u bytes).\n", (unsigned)r.size);
        else if (r.rtt == -3)
            snprintf(s, 256, "Reply with different ICMP type received: %d\n", (int)r.size);
        else
            snprintf(s, 256, "Request timed out.\n");
    }
    uint32_t sent = uResults[0], received = uResults[1];
    if ((s = slot()) != nullptr)
        snprintf(s, 256, "\nPing statistics for %s:\n", destination);
    if ((s = slot()) != nullptr)
        snprintf(s, 256, "    Packets: Sent = %u, Received = %u, Lost = %u (%u percent loss)\n", (unsigned)sent,
                 (unsigned)received, (unsigned)(sent - received), (unsigned)uResults[2].load());
    if ((s = slot()) != nullptr)
        snprintf(s, 256, "Approximate round trip times in milliseconds:\n");
    if ((s = slot()) != nullptr)
        snprintf(s, 256, "    Minimum =  %ums, Maximum = %ums, Average = %ums\n", (unsigned)uResults[3].load(),
                 (unsigned)uResults[4].load(), (unsigned)uResults[5].load());
    return n;
}

static int diagAppPing(int, int, int, int, int, int, int, int, int, int)
{
    uPingTaskId = taskIdSelf();
    bool ok = true;
    uint32_t type = 0, count = 0, size = 64, timeout = 1;
    if (dmGetUint32(cKeyDaPingDestinationType, &type, 0) < 0 || dmGetUint32(cKeyDaPingCount, &count, 0) < 0 ||
        dmGetUint32(cKeyDaPingPacketSize, &size, 0) < 0 || dmGetUint32(cKeyDaPingTimeout, &timeout, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppPing: dmGetUint32 ping count, error: %x", errnoGet());
        ok = false;
    }
    for (PingResult &r : cPingResults)
        r = PingResult{-1, 0, 0, ""};
    const uint32_t keys[6] = {cKeyDaPingPacketsSent, cKeyDaPingPacketsReceived, cKeyDaPingPercentLost,
                              cKeyDaPingRttMin,      cKeyDaPingRttMax,          cKeyDaPingRttAverage};
    for (uint32_t k : keys)
        dmSetUint32(k, 0, 0);
    if (ok && type != 1) {
        _pingTxLen = (int)size;
        _pingTxTmo = (int)timeout;
        static std::atomic<int> initialised{0};
        if (!initialised.exchange(1))
            pingLibInit();
        pingHooksSet(diagAppWritePingResults, diagAppSetPingResults);
        uint32_t address = dmGetIpAddrOr(cKeyDaPingDestinationIP, 0, 0);
        if (address == 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppPing4: IP address is 0, exit");
            ok = false;
        } else {
            struct in_addr a;
            a.s_addr = htonl(address);
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &a, text, sizeof text);
            ping(text, (int)count, 8);
        }
    } else if (ok) {
        _ping6TxLen = (int)size;
        _ping6TxTmo = (int)timeout;
        ping6HooksSet(diagAppWritePingResults, diagAppSetPing6Results);
        char stored[48] = "", text[46] = "";
        dmGetStringOr(cKeyDaPingDestinationIPv6, stored, sizeof stored, "", 0);
        trimmed(stored, text, sizeof text);
        ping6(text, (int)count, 8);
    }
    if (ok && dmGetUint32Or(cKeyDaPingNoPrint, 1, 0) != 1 && count != 0) {
        static char slots[cPingResultCount + 8][256];
        int n = diagAppPingReport(slots, cPingResultCount + 8);
        if (diagAppPrintResults(slots, n, "Ping Test") < 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppPing: print ping results returned ERROR");
    }
    // Idle before the stop command goes out, so that the command does not stop this task.
    diagAppSetState(cDiagIdle);
    uPingTaskId = 0;
    dmSetUint32(cKeyDaExecute, 1, 0);
    return 0;
}

int diagAppStopPing(void)
{
    int id = uPingTaskId.exchange(0);
    int result = 0;
    if (id != 0 && taskDelete(id) != 0)
        result = -1;
    diagAppSetState(cDiagIdle);
    return result;
}

// ---------------------------------------------------------------- reports

static int writeAll(int fd, const char *text, int length)
{
    fd_set writeFds, readFds;
    int done = 0;
    while (done < length) {
        FD_ZERO(&writeFds);
        FD_ZERO(&readFds);
        FD_SET(fd, &writeFds);
        FD_SET(fd, &readFds);
        int n = select(fd + 1, &readFds, &writeFds, nullptr, nullptr);
        if (n < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppPrintResults: select returned: %d, error: %x", n,
                      errnoGet());
            return -1;
        }
        if (FD_ISSET(fd, &readFds)) {
            char drop[1024];
            int r = (int)read(fd, drop, sizeof drop);
            if (r < 0) {
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                          "diagAppPrintResults: BP read result returned error %d, error: %x", r, errnoGet());
                return -1;
            }
        }
        if (FD_ISSET(fd, &writeFds)) {
            int w = (int)write(fd, text + done, (size_t)(length - done));
            if (w <= 0) {
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppPrintResults: write returned: %d, error: %x", w,
                          errnoGet());
                return -1;
            }
            done += w;
        }
    }
    return 0;
}

int diagAppPrintResults(char (*slots)[256], int count, const char *jobName)
{
    uint32_t state = dmGetUint32Or(cKeyBpState, 0, 0);
    if (state != 4) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppPrintResults: BP not ready: %x", state);
        return -1;
    }
    bool pcl = dmGetUint32Or(cKeyBpPclSupport, 0, 0) == 1;
    bool pjl = dmGetUint32Or(cKeyBpPjlSupport, 0, 0) == 1;
    int fdBp = open(kPrintChannel, O_RDWR, 0);
    if (fdBp < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppPrintResults: failed to open BP, error: %x", errnoGet());
        return -1;
    }
    char text[320];
    int result = 0;
    if (pjl) {
        int n =
            snprintf(text, sizeof text, "\x1b%%-12345X@PJL USTATUS JOB=ON\r\n@PJL JOB NAME=\"%s\"\r\n%s\x1b&k2G\r\n",
                     jobName, pcl ? "@PJL ENTER LANGUAGE = PCL\r\n" : "");
        result = n > 0 && n < (int)sizeof text ? writeAll(fdBp, text, n) : -1;
    }
    for (int i = 0; i < count && result == 0; i++)
        result = writeAll(fdBp, slots[i], (int)strnlen(slots[i], 255));
    if (pjl && result == 0) {
        int n = snprintf(text, sizeof text, "\x1b%%-12345X@PJL JOB NAME=\"%s\"\r\n\x1b&k2G\r\n", jobName);
        result = n > 0 && n < (int)sizeof text ? writeAll(fdBp, text, n) : -1;
    }
    close(fdBp);
    return result;
}

int diagAppPrintMessage(const char *text, uint32_t tests)
{
    static char slot[1][256];
    size_t n = strnlen(text, 255);
    memcpy(slot[0], text, n);
    slot[0][n] = '\0';
    return diagAppPrintResults(slot, 1, tests == cDiagTestPing ? "Ping Test" : "Embedded Network Statistics");
}

int diagAppPrintLBResults(void)
{
    static char slots[16][256];
    uint32_t hours = dmGetUint32Or(cKeyDaLoopbackTimeout, 0, 0);
    uint32_t sent = sequence, late = pktDelayCount;
    snprintf(slots[0], 256, "EMBEDDED NETWORK STATISTICS:\n\n");
    snprintf(slots[1], 256, "EXECUTION TIME(%s): %u\n\n", "Hrs", (unsigned)hours);
    snprintf(slots[2], 256, "LAN HW TEST:\n");
    snprintf(slots[3], 256, "\t Number of Packets sent: %u\n", (unsigned)sent);
    snprintf(slots[4], 256, "\t Number of Packets received with RTT < 1 second: %u\n",
             (unsigned)(sent >= late ? sent - late : 0));
    snprintf(slots[5], 256, "\t Number of Packets received with RTT > 1 second: %u\n", (unsigned)late);
    snprintf(slots[6], 256, "HTTP TEST:\n");
    snprintf(slots[7], 256, "\t Number of GET requests issued: %u\n", (unsigned)lbResult[cLbHttpIssued].load());
    snprintf(slots[8], 256, "\t Number of GET requests failed: %u\n\n", (unsigned)lbResult[cLbHttpFailed].load());
    snprintf(slots[9], 256, "SNMP TEST:\n");
    snprintf(slots[10], 256, "\t Number of GET-NEXT requests issued: %u\n", (unsigned)lbResult[cLbSnmpIssued].load());
    snprintf(slots[11], 256, "\t Number of GET-NEXT requests failed: %u\n", (unsigned)lbResult[cLbSnmpFailed].load());
    snprintf(slots[12], 256, "\t Number of GET-NEXT requests retried: %u\n\n",
             (unsigned)lbResult[cLbSnmpRetries].load());
    snprintf(slots[13], 256, "DATA PATH TEST:\n");
    snprintf(slots[14], 256, "\t Number of Integrity Checks performed: %u\n", (unsigned)lbResult[cLbChecksDone].load());
    snprintf(slots[15], 256, "\t Number of Integrity Checks failed: %u\n", (unsigned)lbResult[cLbChecksFailed].load());
    int result = diagAppPrintResults(slots, 16, "Embedded Network Statistics");
    sequence = 0;
    pktDelayCount = 0;
    for (auto &c : lbResult)
        c = 0;
    return result;
}

// ---------------------------------------------------------------- commands

static void startEmbeddedTests(uint32_t tests)
{
    uint32_t protocols = dmGetUint32Or(cKeySuProtoStateExt, 0, 0);
    uint32_t address = dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0);
    if (!(protocols & kTcpIpOn) || address == 0) {
        diagAppPrintMessage(
            "Unable to execute Diagnostics Embedded Tests.\nPlease check the TCP/IP protocol state "
            "and the IP address\n",
            tests);
        // The command back at stop, so that the next start is a change again.
        dmSetUint32(cKeyDaExecute, 1, 0);
        return;
    }
    if (tests & (cDiagTestLan | cDiagTestHttp | cDiagTestSnmp | cDiagTestDataPath)) {
        taskDelay(sysClkRateGet());
        if (dmSetUint32(cKeyFpLoopback, 1, 0) < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                      "diagAppStarpptLoopback: dmSetUint32 loopback key failed, error: %x", errnoGet());
            taskDelay(30 * sysClkRateGet());
            diagTime.start = tickGet();
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                      "diagAppProcessNotifications: diagAppInitEmbTests() Failed, Aborting.");
            diagAppSetState(cDiagIdle);
            dmSetUint32(cKeyDaExecute, 1, 0);
            return;
        }
        taskDelay(30 * sysClkRateGet());
        diagTime.start = tickGet();
        diagAppSetState(cDiagEmbeddedTests);
    }
    if (tests & cDiagTestLan)
        hwTestJobStart();
    if (tests & cDiagTestHttp)
        httpJobStart();
    if (tests & cDiagTestSnmp)
        snmpJobStart();
    if (tests & cDiagTestDataPath)
        bombJobStart();
}

// The data path test is asked to stop through cKeyDaTaskState and clears its bit itself. A
// test that has ended already (a printer without PostScript) never will: the bit is cleared
// here then.
static void stopDataPathTest(uint32_t tests)
{
    int fd = qvNgEventOpen();
    if (fd < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppProcessNotifications(): Error in qvNgEventOpen() errno=0x%x",
                  errnoGet());
    else if (qvNgEventRegister(fd, cKeyDaTaskState) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "diagAppProcessNotifications(): Error in qvNgEventRegister(%d,cKeyDaTaskState) errno=0x%x", fd,
                  errnoGet());
    dmSetUint32(cKeyDaTaskState, tests, 0);
    while (dmGetUint32Or(cKeyDaTaskState, 0, 0) & cDiagTestDataPath) {
        if (pDaEmbTestStatus[cDiagWordDataPath] == cDiagTaskIdle) {
            dmSetUint32(cKeyDaTaskState, 0, 0);
            break;
        }
        fd_set readFds;
        FD_ZERO(&readFds);
        if (fd >= 0)
            FD_SET(fd, &readFds);
        struct timeval second = {1, 0};
        int n = select(fd + 1, &readFds, nullptr, nullptr, &second);
        if (n < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppProcessNotifications():  qvSelect(readFds) failed!!!");
            taskDelay(sysClkRateGet());
            continue;
        }
        qvEvent_t event;
        if (n > 0 && qvNgEventRead(fd, &event) > 0 && event.key != cKeyDaTaskState)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                      "diagAppProcessNotifications(): object=0x%08x unknown notification", event.key);
    }
    if (fd >= 0)
        qvNgEventClose(fd);
}

static void stopEmbeddedTests(uint32_t tests)
{
    if (tests & cDiagTestLan)
        hwTestJobStop();
    if (tests & cDiagTestHttp)
        httpJobStop();
    if (tests & cDiagTestSnmp)
        snmpJobStop();
    if (tests & cDiagTestDataPath)
        stopDataPathTest(tests);
    // The tasks end at their next pass.
    for (int i = 0; i < 600; i++) {
        bool running = false;
        for (auto &w : pDaEmbTestStatus)
            running = running || w.load() != cDiagTaskIdle;
        if (!running)
            break;
        taskDelay(sysClkRateGet());
    }
    diagTime.ticks = 0;
    diagTime.start = 0;
    diagTime.unlimited = 0;
    taskDelay(30 * sysClkRateGet());
    uint32_t protocols = dmGetUint32Or(cKeySuProtoStateExt, 0, 0);
    if (protocols & kTcpIpOn) {
        dmSetUint32(cKeySuProtoStateExt, protocols & ~kTcpIpOn, 0);
        taskDelay(60 * sysClkRateGet());
        dmSetUint32(cKeySuProtoStateExt, protocols, 0);
    }
    dmSetUint32(cKeyFpLoopback, 0, 0);
    diagAppPrintLBResults();
    diagAppSetState(cDiagIdle);
}

int diagAppProcessNotifications(void)
{
    NmRecord record;
    if (read(fdNm, (char *)&record, sizeof record) != (int)sizeof record)
        return -1;
    if (record.key != cKeyDaExecute)
        return 0;
    int state = diagAppGetState();
    uint32_t command = key32(cKeyDaExecute, 1, "diagAppProcessNotifications: dmGetUint32 cKeyDaExecute");
    uint32_t tests = key32(cKeyDaTaskToExecute, 0, "diagAppProcessNotifications: dmGetUint32 cKeyDaTaskToExecute");
    if (command == 0) {
        if (state != cDiagIdle && state != cDiagPing) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                      "diagAppProcessNotifications: operation not done in this state: %s", stateName(state));
            return 0;
        }
        if (tests == cDiagTestPing) {
            if (uPingTaskId != 0)
                diagAppStopPing();
            int id = taskSpawn("tDiagAppPing", 70, 0, 8192, diagAppPing, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
            if (id == -1 || id == 0) {
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppStartUp: ping task ID: %x", id);
                return 0;
            }
            uPingTaskId = id;
            diagAppSetState(cDiagPing);
            return 0;
        }
        startEmbeddedTests(tests);
        return 0;
    }
    if (command == 1) {
        if (state == cDiagEmbeddedTests)
            stopEmbeddedTests(tests);
        else if (state == cDiagPing)
            diagAppStopPing();
        else
            lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "diagAppProcessNotifications: state: %s", stateName(state));
        dmSetUint32(cKeyDaTaskToExecute, 0, 0);
        return 0;
    }
    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppProcessNotifications: mode not supported: %x", command);
    return 0;
}

int diagAppModTest(void)
{
    const uint32_t keys[] = {cKeyDaPingDestinationType, cKeyDaPingPacketSize,  cKeyDaPingTimeout,
                             cKeyDaPingCount,           cKeyDaPingNoPrint,     cKeyDaPingPacketsSent,
                             cKeyDaPingPacketsReceived, cKeyDaPingPercentLost, cKeyDaPingRttMin,
                             cKeyDaPingRttMax,          cKeyDaPingRttAverage};
    for (uint32_t k : keys) {
        uint32_t v;
        if (dmGetUint32(k, &v, 0) < 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppModTest: key %x, error: %x", k, errnoGet());
    }
    return diagAppGetState();
}

static int diagApp(int, int, int, int, int, int, int, int, int, int)
{
    if (diagAppCreateKeys() < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagApp: createDiagAppKeys failed, exit task");
        return -1;
    }
    fdNm = open(NM_DEVICE_NAME, O_RDONLY, 0);
    if (fdNm < 0 || nmAddFilter(fdNm, cKeyDaExecute) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "registerKeys: result: %d, error: %x", fdNm, errnoGet());
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagApp: registerKeys failed, exit task");
        return -1;
    }
    restoreDot1x();
    httpJobRestoreHttps();
    for (auto &c : lbResult)
        c = 0;
    for (auto &w : pDaEmbTestStatus)
        w = cDiagTaskIdle;
    diagAppSetState(cDiagIdle);
    for (;;) {
        struct timeval limit = {0, 0};
        struct timeval *wait = nullptr;
        if (diagAppGetState() == cDiagEmbeddedTests) {
            uint32_t hours = dmGetUint32Or(cKeyDaLoopbackTimeout, 0, 0);
            diagTime.unlimited = hours == 0;
            diagTime.ticks = hours * 3600u * (uint32_t)sysClkRateGet();
            if (hours != 0) {
                uint32_t elapsed = (tickGet() - diagTime.start) / (uint32_t)sysClkRateGet();
                uint32_t total = hours * 3600u;
                limit.tv_sec = elapsed < total ? (long)(total - elapsed) : 0;
                wait = &limit;
            }
        }
        fd_set readFds;
        FD_ZERO(&readFds);
        FD_SET(fdNm, &readFds);
        int n = select(fdNm + 1, &readFds, nullptr, nullptr, wait);
        if (n < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagApp: select result: %d", n);
            taskDelay(sysClkRateGet());
            continue;
        }
        if (n == 0) {
            // The tests have run their time.
            dmSetUint32(cKeyDaExecute, 1, 0);
            continue;
        }
        diagAppProcessNotifications();
    }
    return 0;
}

extern "C" int diagAppStartUp(void)
{
    int id = taskSpawn("tDiagApp", 70, 0, 8192, diagApp, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    uDiagAppTaskId = id;
    if (id == -1 || id == 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppStartUp: diagnostic application task ID: %x", id);
    return id;
}

extern "C" int isDiagLoopBackRunning(void)
{
    uint32_t tests = 0;
    if (dmGetUint32(cKeyDaTaskToExecute, &tests, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "isDiagLoopBackRunning: dmGetUint32 error for cKeyDaTaskToExecute key ");
        return 0;
    }
    return (tests & cDiagTestLan) != 0;
}
