// The resolver configuration task "mirlResCfg": it follows the name-server, domain and suffix
// keys and rebuilds the resolver's parameters when they change, restoring the stored suffix
// list once after start-up.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>

#include "dmKeys01.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "iosLib.h"
#include "mirlModule.h"
#include "netcfgBase.h"
#include "nmLib.h"
#include "resolvLib.h"
#include "resolverCfg.h"
#include "tmLib.h"
#include "vslTaskLib.h"

namespace {

// Both the filter registration and isResolverEvent walk this table, so a key added here is
// subscribed to and recognised together.
constexpr uint32_t kWatched[] = {
    mirlKeyTcpConfigIPv6DomainName,  mirlKeyTcpConfigIPv6DNSAddrs,       mirlKeyTcpConfigTCPIPv6State,
    mirlKeyTcpConfigDNSNameServerId, mirlKeyTcpConfigDNSNameServerIdSec, mirlKeyTcpConfigDomainName,
    mirlKeyTcpConfigTCPIPState,      cKeyTcpAppDNSSearchListStore,       mirlKeyTcpConfigDnsSuffixList,
};
// The fallback equals the task's own configurator with the restore flags added: 0x24 | 0x40000002
// = 0x40000026.
constexpr uint32_t kResolverConfigurator = 0x24, kRestoreFlags = 0x40000002, kRestoreFallback = 0x40000026;
constexpr uint32_t kMethodDhcp = 16;

uint32_t resLogId;
// True until the first pass has dealt with the stored list. It is atomic because
// resolverStoredListRestored may be asked from another task.
std::atomic<bool> g_firstPass{true};
// Asked at the first pass without a stored list: 1 when a writer waits for the pass (the IPv6
// manager's search list), so that the flag is written for it.
std::atomic<int (*)(void)> g_waiting{nullptr};

// The stored list set again by its last configurator, so that the rules decode it into the
// entries and encode it back.
void restoreStore(const uint8_t *store)
{
    int error = 0;
    uint32_t configurator = kRestoreFallback;
    void *reader = tmOpenSession(kResolverConfigurator, &error);
    if (reader == nullptr) {
        printf(" Retreiving the previous data.. tmOpenSession(1) error 0x%0x\n", (unsigned)error);
    } else {
        // The session object needs a buffer, but only the attribute, the configurator that last
        // set the key, is used from this session. Nothing is changed in it, so it is aborted.
        uint8_t scratch[RESOLV_STORE_LEN];
        tmSessionObject_t o;
        tmFillSessObjVarStruct(&o, cKeyTcpAppDNSSearchListStore, scratch, sizeof scratch, 0, 0);
        configurator = (uint32_t)dataObjAttrLibGet(reader, &o) | kRestoreFlags;
        tmAbort(reader);
    }
    // The second session runs under the configurator just found, with the restore flags added, or
    // under the fallback when the reading session could not be opened.
    void *s = tmOpenSession(configurator, &error);
    if (s == nullptr) {
        printf(" Retreiving the previous data.. tmOpenSession(1) error 0x%0x\n", (unsigned)error);
        return;
    }
    if (resolverSetTmSuffixList(s, store, RESOLV_STORE_LEN) != 0) {
        printf("tmSet for suffix returned error %d\n", -1);
        tmAbort(s);
    } else {
        tmCommit(s, &error);
    }
    // Written after a restore, or for a writer that waits: the key is one of the TCP/IP
    // settings, and a change of it for no one restarts the configuration for nothing.
    dmSetUint32(mirlKeyTcpConfigKept2035, 0, 0);
}

// Runs once, from reconfigResolver. The order matters: the restore is tried first, then the pass
// is declared done, and then the waiting parties are told.
void firstPass()
{
    uint8_t store[RESOLV_STORE_LEN] = {};
    int r = dmGetUniCode(cKeyTcpAppDNSSearchListStore, store, sizeof store, 0);
    if (r < 0)
        printf(" DNS Resolver : qvDataGet error [0x%08x] cKeyTcpAppDNSSearchListStore\n", (unsigned)r);
    else if (store[0] != 0)
        restoreStore(store);
    // Cleared whether or not a list was restored, so a failed read is not tried again and
    // resolverStoredListRestored answers 1 from here on.
    g_firstPass = false;
    int (*waiting)(void) = g_waiting.load();
    if (store[0] == 0 && waiting != nullptr && waiting() == 1)
        dmSetUint32(mirlKeyTcpConfigKept2035, 0, 0);
    // Given even when there was nothing to restore, so that a task pending on it does not stay
    // blocked.
    if (tcpDhcpDNSSuffix != nullptr)
        semGive(tcpDhcpDNSSuffix);
    // With the DHCP method (16) this second semaphore is not given here.
    if (dmGetUint32Or(mirlKeyTcpConfigMethod, 1, 0) != kMethodDhcp && tcpDhcpDNSSuffixv4tov6 != nullptr)
        semGive(tcpDhcpDNSSuffixv4tov6);
}

bool allZero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i] != 0)
            return false;
    return true;
}

int cfgTask(int, int, int, int, int, int, int, int, int, int)
{
    dnsResolverCfgTask();
    return 0;
}

} // namespace

extern "C" {

// Starts the resolver if nothing has done so yet, then spawns the task; returns -1 only when the
// spawn fails.
int resolverCfgInit(void)
{
    qvLogModuleRegister(&resLogId, "Resolver Config Util", nullptr);
    // The stack's own start would hand the resolver its record; here it starts with the
    // stack's defaults unless something started it before.
    qvRESOLV_PARAMS_S current;
    if (resolvParamsGet(&current) != 0) {
        static RESOLV_PARAMS_INIT record;
        resolvInitRecordDefaults(&record);
        dnsInstInit(&record);
    }
    // The task name must stay equal to kTask in resolverSuffix.cpp, where inConfigTask recognises
    // this task by it.
    return taskSpawn("mirlResCfg", 70, 0, 98304, cfgTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

int resolverStoredListRestored(void) { return g_firstPass ? 0 : 1; }

// Must be called before the first pass, because the function is fetched once, there; one set later
// is not asked.
void resolverOnStoredListRestored(int (*waiting)(void)) { g_waiting = waiting; }

int isResolverEvent(const void *changeRecord)
{
    if (changeRecord == nullptr)
        return 0;
    // Copied out rather than cast, so the caller's buffer needs no particular alignment.
    NmRecord r;
    memcpy(&r, changeRecord, sizeof r);
    for (uint32_t key : kWatched)
        if (r.key == key)
            return 1;
    return 0;
}

// Stops at the first filter that fails and returns its code. The filters added before it stay on
// the handle, which the task then closes.
int resolverEventRegister(int eventHandle)
{
    for (uint32_t key : kWatched) {
        int r = nmAddFilter(eventHandle, key);
        if (r != 0)
            return r;
    }
    return 0;
}

void dnsResolverCfgTask(void)
{
    // One pass before waiting for changes, so the settings present at start-up are applied without
    // an event.
    reconfigResolver();
    for (;;) {
        int nm = open(NM_DEVICE_NAME, O_RDWR, 0);
        if (nm < 0 || resolverEventRegister(nm) != 0) {
            if (nm >= 0)
                close(nm);
            // After a failed open or registration the task waits one second and starts over with a
            // new handle.
            taskDelay(sysClkRateGet());
            continue;
        }
        for (;;) {
            // select overwrites the set, so it is built anew in every round.
            fd_set rs;
            FD_ZERO(&rs);
            FD_SET(nm, &rs);
            if (select(nm + 1, &rs, nullptr, nullptr, nullptr) <= 0)
                continue;
            NmRecord r;
            // A short read or a record for another key is dropped. The record's content is not
            // used beyond its key, since the rebuild reads all the settings again.
            if (read(nm, (char *)&r, sizeof r) == (int)sizeof r && isResolverEvent(&r))
                reconfigResolver();
        }
    }
}

// Builds the whole parameter record from the keys and hands it to the resolver only if it differs.
// Returns 0 when it was set or unchanged, and -1 when a needed key or the current record cannot be
// read.
int reconfigResolver(void)
{
    // Both semaphores are created before firstPass can run, since that is where they are given.
    // Failing to create one is logged and does not stop the pass.
    if (tcpDhcpDNSSuffix == nullptr && (tcpDhcpDNSSuffix = semBCreate(0, 0)) == nullptr)
        logMsg("tcpDhcpStop: tcpDhcpDNSSuffix NULL\n", 0, 0, 0, 0, 0, 0);
    if (tcpDhcpDNSSuffixv4tov6 == nullptr && (tcpDhcpDNSSuffixv4tov6 = semBCreate(0, 0)) == nullptr)
        logMsg("tcpDhcpStop: tcpDhcpDNSSuffixv4tov6 NULL\n", 0, 0, 0, 0, 0, 0);
    uint32_t v4[2] = {}, v4State = 0, v6State = 0;
    char v4Domain[RESOLV_NAME_LEN] = {}, v6Domain[RESOLV_NAME_LEN] = {};
    uint8_t v6[2][16] = {};
    int r = dmGetIpAddr(mirlKeyTcpConfigDNSNameServerId, &v4[0], 0);
    if (r < 0) {
        printf("reconfigResolver: : qvDataGet error %08x mirlKeyTcpConfigDNSNameServerId", (unsigned)r);
        return -1;
    }
    if (dmGetIpAddr(mirlKeyTcpConfigDNSNameServerIdSec, &v4[1], 0) < 0 ||
        dmGetString(mirlKeyTcpConfigDomainName, v4Domain, sizeof v4Domain, 0) < 0 ||
        dmGetUint32(mirlKeyTcpConfigTCPIPState, &v4State, 0) < 0)
        return -1;
    // The IPv6 values count only while IPv6 is configured (their keys exist with the IPv6
    // manager).
    v6State = dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0) == 1 ? 1 : 0;
    if (v6State == 1 && (dmGetString(mirlKeyTcpConfigIPv6DomainName, v6Domain, sizeof v6Domain, 0) < 0 ||
                         dmGetStruct(mirlKeyTcpConfigIPv6DNSAddrs, v6[0], 16, 0) < 0 ||
                         dmGetStruct(mirlKeyTcpConfigIPv6DNSAddrs, v6[1], 16, 1) < 0))
        return -1;
    v4Domain[RESOLV_NAME_LEN - 1] = v6Domain[RESOLV_NAME_LEN - 1] = '\0';
    uint32_t restore = dmGetUint32Or(mirlKeyTcpConfigKept2035, 0, 0);
    // Has to come before the suffix entries are read below, because the restored list is decoded
    // into those entries. It waits for the flag key and for IPv4 to be configured.
    if (restore == 1 && v4State == 1 && g_firstPass)
        firstPass();

    // Static storage keeps these large buffers off the task's stack. It is shared between calls,
    // so two tasks must not run this function at the same time.
    static qvRESOLV_PARAMS_S record, kept;
    static char entries[RESOLV_SUFFIX_MAX][RESOLV_SUFFIX_LEN];
    for (uint32_t i = 0; i < RESOLV_SUFFIX_MAX; i++) {
        memset(entries[i], 0, RESOLV_SUFFIX_LEN);
        // One byte less than the buffer is offered, so the zero written above always remains as
        // the terminator.
        dmGetUniCode(mirlKeyTcpConfigDnsSuffixList, (unsigned char *)entries[i], RESOLV_SUFFIX_LEN - 1, i);
    }
    if (vantor_resolvParamsGet(&record) != 0)
        return -1;
    // The current record is the base: queryOrder is carried over unchanged, while the names and
    // servers are cleared and built again.
    kept = record;
    memset(record.domainName, 0, sizeof record.domainName);
    memset(record.searchList, 0, sizeof record.searchList);
    memset(record.nameServers, 0, sizeof record.nameServers);
    int d = 0;
    // The IPv6 domain goes first, and the index moves only when a name is stored. With IPv4 alone,
    // its domain lands in slot 0.
    if (v6State == 1 && v6Domain[0] != '\0')
        snprintf(record.domainName[d++], RESOLV_NAME_LEN, "%s", v6Domain);
    if (v4State == 1 && v4Domain[0] != '\0')
        snprintf(record.domainName[d++], RESOLV_NAME_LEN, "%s", v4Domain);
    int s = 0;
    auto add6 = [&](const uint8_t *a) {
        if (v6State == 1 && !allZero(a, 16))
            inet_ntop(AF_INET6, a, record.nameServers[s++], RESOLV_SERVER_LEN);
    };
    auto add4 = [&](uint32_t a) {
        if (v4State == 1 && a != 0)
            inet_ntop(AF_INET, &a, record.nameServers[s++], RESOLV_SERVER_LEN);
    };
    // Primary servers come before secondary ones, IPv6 before IPv4 in each pair. An absent address
    // takes no slot, which matters because resolvParamsSet stops at the first empty one: with IPv6
    // off, the two IPv4 servers fill slots 0 and 1.
    add6(v6[0]);
    add4(v4[0]);
    add6(v6[1]);
    add4(v4[1]);
    // The entry's leading character is a marker and is left out: "@lab.example" becomes
    // "lab.example". Unlike the servers, suffixes keep their index, so an empty entry leaves a
    // gap.
    for (int i = 0; i < RESOLV_SUFFIX_MAX; i++)
        if (entries[i][0] != '\0')
            snprintf(record.searchList[i], RESOLV_NAME_LEN, "%s", entries[i] + 1);
    // Setting an equal record would be more than wasted work, since resolvParamsSet resets all the
    // server marks.
    if (memcmp(&record, &kept, sizeof record) == 0)
        return 0;
    return vantor_resolvParamsSet(&record) != 0 ? -1 : 0;
}

// Prints the entries as stored, with the leading marker that reconfigResolver strips.
int dnsSuffixShowList(void)
{
    char entry[RESOLV_SUFFIX_LEN];
    for (uint32_t i = 0; i < RESOLV_SUFFIX_MAX; i++) {
        memset(entry, 0, sizeof entry);
        if (dmGetUniCode(mirlKeyTcpConfigDnsSuffixList, (unsigned char *)entry, sizeof entry - 1, i) >= 0 &&
            entry[0] != '\0')
            printf("suffix[%u] = %s\n", i, entry);
    }
    return 0;
}

int displayListStore(void)
{
    uint8_t store[RESOLV_STORE_LEN] = {};
    if (dmGetUniCode(cKeyTcpAppDNSSearchListStore, store, sizeof store, 0) < 0)
        return -1;
    // Sixteen bytes to a row: the 258 bytes make 16 full rows and a last one of two.
    for (size_t i = 0; i < sizeof store; i++)
        printf("%02x%s", store[i], i % 16 == 15 ? "\n" : " ");
    printf("\n");
    return 0;
}

} // extern "C"
