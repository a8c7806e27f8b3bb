// The DHCPv6 client glue: the client's start and stop as the IPv6 manager drives them, its DUID
// and FQDN option, the leased addresses (one in the stack at a time, the others waiting), the
// release and decline questions, the result of the active address's DAD, and the store of
// what a reply brought (host name, IPv6 domain name, name servers, search list) through a
// session.
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "dhcp6cLib.h"
#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys4D.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "iosLib.h"
#include "ipv6Internal.h"
#include "lmLib.h"
#include "netcfgBase.h"
#include "netcfgLib.h"
#include "netsecLib.h"
#include "qvApi.h"
#include "resolvLib.h"
#include "resolverCfg.h"
#include "snmpEnt.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

enum class DH6_CONFIG { Normal = 0, InformationOnly = 1 };
enum class DH6_DAD_RESULT { Passed = 0, Duplicate = 1 };

constexpr eSessionConfigurator kConfigurator = 0x20002u;
constexpr int kOptionsNormal = 0x99, kOptionsInfoOnly = 0x9D;

LmSource g_log = {0, 0x47120000u, __FILE__, 0};

// Touched by the client's task (its hooks) and by the manager's.
std::atomic<int> tcpDhcp6State;
std::atomic<int> tcpDhcp6ActiveAddressIndex{-1};
std::atomic<int> tcpDhcp6CachedAddresses;
SEM_ID tcpDhcp6MSem;
int options = kOptionsNormal;
bool firstSave = true;

// When each slot's lifetimes were last given (the card's ticks).
std::atomic<uint32_t> g_slotSince[kIpv6DhcpEntries];

bool readSlot(int i, qvInaddr6pl_t *e) { return dmGetStruct(kIpv6DhcpAddrs, e, sizeof *e, (uint32_t)i) >= 0; }
int writeSlot(int i, const qvInaddr6pl_t &e)
{
    g_slotSince[i] = tickGet();
    return dmSetStruct(kIpv6DhcpAddrs, &e, sizeof e, (uint32_t)i);
}

// What is left of a lifetime given so many seconds ago (infinite stays infinite).
uint32_t remaining(uint32_t lifetime, uint32_t seconds)
{
    if (lifetime == 0xFFFFFFFFu)
        return lifetime;
    return lifetime > seconds ? lifetime - seconds : 0;
}

qvInaddr6pl_t tcpDhcp6Address(uint32_t preferred, uint32_t valid, const uint8_t *address)
{
    qvInaddr6pl_t e{};
    memcpy(e.addr, address, 16);
    e.prefixLen = 64;
    e.validLifetime = valid;
    e.preferredLifetime = preferred;
    return e;
}

int slotOf(const uint8_t *address)
{
    for (int i = 0; i < kIpv6DhcpEntries; i++) {
        qvInaddr6pl_t e;
        if (!readSlot(i, &e))
            return -1;
        if (memcmp(e.addr, address, 16) == 0)
            return i;
    }
    return -1;
}

int tcpDhcp6ConfigureNextInactiveAddress()
{
    for (int i = 0; i < kIpv6DhcpEntries; i++) {
        qvInaddr6pl_t e;
        if (!readSlot(i, &e))
            return -1;
        static const uint8_t zero[16] = {};
        if (memcmp(e.addr, zero, 16) == 0 || i == tcpDhcp6ActiveAddressIndex)
            continue;
        if (ipv6_stack_program_address(&e) != 0)
            return -1;
        tcpDhcp6ActiveAddressIndex = i;
        return 0;
    }
    return -1;
}

bool lockStart()
{
    if (tcpDhcp6MSem == nullptr) {
        taskLock();
        if (tcpDhcp6MSem == nullptr)
            tcpDhcp6MSem = semMCreate(13);
        taskUnlock();
    }
    return tcpDhcp6MSem != nullptr && semTake(tcpDhcp6MSem, -1) == 0;
}

// ---------------------------------------------------------------- the client's hooks

int tcpDhcp6GetDUID(Dhcp6Duid *record)
{
    if (record == nullptr) {
        lmcReport(&g_log, LM_LEVEL_ERROR, __LINE__, "Error in DHCP6_MALLOC, error %x\n", errnoGet());
        return -1;
    }
    uint8_t stored[136] = {};
    int r = dmGetStruct(mirlKeyTcpConfigDuid, stored, sizeof stored, 0);
    if (r < 0)
        return r;
    int length = stored[0];
    if (length > 5 && length - 5 <= (int)sizeof stored - 6) {
        record->length = length - 5;
        record->bytes = (uint8_t *)malloc((size_t)record->length);
        if (record->bytes == nullptr)
            return -1;
        memcpy(record->bytes, stored + 6, (size_t)record->length);
        return 0;
    }
    uint8_t mac[6] = {};
    dmGetStruct(cKeyFpMacAddress, mac, sizeof mac, 0);
    record->length = 12;
    record->bytes = (uint8_t *)malloc(12);
    if (record->bytes == nullptr) {
        lmcReport(&g_log, LM_LEVEL_ERROR, __LINE__, "Error in DHCP6_MALLOC, error %x\n", errnoGet());
        return -1;
    }
    const uint32_t pen = SNMP_ENTERPRISE;
    const uint8_t head[6] = {0, 2, (uint8_t)(pen >> 24), (uint8_t)(pen >> 16), (uint8_t)(pen >> 8), (uint8_t)pen};
    memcpy(record->bytes, head, 6);
    memcpy(record->bytes + 6, mac, 6);
    return 0;
}

int tcpDhcp6AddAddress(uint32_t preferred, uint32_t valid, const uint8_t *address)
{
    if (tcpDhcp6CachedAddresses > kIpv6DhcpEntries || address == nullptr)
        return -1;
    qvInaddr6pl_t e = tcpDhcp6Address(preferred, valid, address);
    int slot = slotOf(address);
    bool known = slot >= 0;
    if (!known) {
        static const uint8_t zero[16] = {};
        slot = tcpDhcp6CachedAddresses == 0 ? 0 : slotOf(zero);
    }
    if (slot < 0)
        return -1;
    int r = writeSlot(slot, e);
    if (r < 0)
        return -1;
    if (tcpDhcp6State == 1 && tcpDhcp6ActiveAddressIndex < 0)
        tcpDhcp6ConfigureNextInactiveAddress();
    if (!known) // an address already held is counted once
        tcpDhcp6CachedAddresses++;
    return r;
}

int tcpDhcp6RenewAddress(uint32_t preferred, uint32_t valid, const uint8_t *address)
{
    if (tcpDhcp6CachedAddresses == 0 || address == nullptr)
        return -1;
    qvInaddr6pl_t e = tcpDhcp6Address(preferred, valid, address);
    int slot = slotOf(address);
    if (slot < 0 || writeSlot(slot, e) < 0)
        return -1;
    if (slot != tcpDhcp6ActiveAddressIndex)
        return 0; // waits, not in the stack
    return ipv6_stack_program_address(&e) == 0 ? 0 : -1;
}

int tcpDhcp6RemoveAddress(uint32_t, uint32_t, const uint8_t *address)
{
    if (tcpDhcp6CachedAddresses == 0 || address == nullptr)
        return -1;
    int slot = slotOf(address);
    qvInaddr6pl_t zero{};
    if (slot < 0)
        return -1;
    int r = writeSlot(slot, zero);
    if (r < 0)
        return -1;
    if (slot == tcpDhcp6ActiveAddressIndex) {
        ipv6_stack_purge_address(address);
        tcpDhcp6ActiveAddressIndex = -1;
        tcpDhcp6State = 1;
    }
    tcpDhcp6CachedAddresses--;
    return r;
}

int tcpDhcp6IsReleaseAddress(const uint8_t *address)
{
    int slot = slotOf(address);
    if (slot < 0)
        return 1;
    if (slot == tcpDhcp6ActiveAddressIndex)
        return 0;
    return tcpDhcp6State == 3 ? 1 : 0;
}

int tcpDhcp6IsDeclineAddress(const uint8_t *address)
{
    int slot = slotOf(address);
    return slot >= 0 && slot == tcpDhcp6ActiveAddressIndex ? 1 : 0;
}

// The text rewritten in place as DNS labels (text length + 1 bytes).
void canonicalConversion(char *text)
{
    size_t n = strlen(text);
    memmove(text + 1, text, n + 1);
    size_t lengthAt = 0;
    for (size_t i = 1; i <= n + 1; i++)
        if (text[i] == '.' || text[i] == '\0') {
            text[lengthAt] = (char)(i - lengthAt - 1);
            lengthAt = i;
        }
}

void getFqdndata(char *buffer)
{
    char host[33] = {}, domain[258] = {};
    dmGetString(mirlKeyTcpConfigSysName, host, sizeof host, 0);
    host[32] = '\0';
    dmGetString(mirlKeyTcpConfigIPv6DomainName, domain, sizeof domain, 0);
    if (domain[0] == '\0')
        dmGetString(mirlKeyTcpConfigDomainName, domain, sizeof domain, 0);
    domain[257] = '\0';
    buffer[0] = 1; // the server updates the AAAA record
    char *text = buffer + 1;
    size_t h = strnlen(host, 32), d = strnlen(domain, 257);
    if (h + 1 + d + 2 > 256) // what fits the option: the domain is left out
        d = 0;
    memcpy(text, host, h);
    size_t at = h;
    if (d > 0) {
        text[at++] = '.';
        memcpy(text + at, domain, d);
        at += d;
    }
    text[at] = '\0';
    canonicalConversion(text); // the final zero byte is the root label
}

// The server's FQDN option data (flags, then labels): the first label the host name (at most 32
// characters), the others the domain; false when the name is no name or its first label empty.
bool fqdnNames(const uint8_t fqdn[258], char host[33], char domain[258])
{
    int at = 1, first = fqdn[1];
    if (first == 0 || first > 32)
        return false;
    memcpy(host, fqdn + 2, (size_t)first);
    host[first] = '\0';
    at = 2 + first;
    size_t d = 0;
    while (at < 258 && fqdn[at] != 0) {
        int n = fqdn[at];
        if (n > 63 || at + 1 + n > 257 || d + (size_t)n + 2 > 258)
            return false;
        if (d > 0)
            domain[d++] = '.';
        memcpy(domain + d, fqdn + at + 1, (size_t)n);
        d += (size_t)n;
        at += 1 + n;
    }
    domain[d] = '\0';
    return true;
}

int sessionSet(void *session, uint32_t key, void *value, uint32_t length, bool text, uint32_t index)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    if (text)
        tmFillSessObjString(&o, key, (char *)value, length, 0, 0);
    else
        tmFillSessObjStruct(&o, key, value, length, index > 0 ? 1 : 0, index);
    return tmSet(session, &o);
}

// A read-write session of DHCPv6; another one open meanwhile is waited for a while.
void *openSession()
{
    int error = 0;
    void *session = nullptr;
    for (int attempt = 0; attempt < 10 && session == nullptr; attempt++) {
        if (attempt > 0)
            taskDelay(sysClkRateGet() / 2);
        session = tmOpenSession(kConfigurator | eCfgReadWrite, &error);
    }
    return session;
}

// A reply's search list that came before the resolver restored the stored list: the restore
// would drop its entries (and the list stored meanwhile would lose the restored ones), so it
// waits for the restore.
std::mutex g_pendingLock;
char g_pendingNames[8][258];
int g_pendingCount = -1; // -1: none waits

// What a reply brought, in one session of DHCPv6: the name servers (the ones DHCPv6 set
// before cleared first), the host name and the IPv6 domain from the server's FQDN, the search
// list (on the first save after the suffixes DHCPv4 learnt).
int tcpDhcp6SaveConfiguration()
{
    if (firstSave) {
        // Bounded: with no DHCPv4 lease the client's task would wait for ever.
        if (tcpDhcpDNSSuffixv4tov6 != nullptr)
            semTake(tcpDhcpDNSSuffixv4tov6, 10 * sysClkRateGet());
        firstSave = false;
    }
    void *session = openSession();
    if (session == nullptr)
        return -1;
    uint8_t fqdn[258] = {};
    char host[33] = {}, domain[258] = {};
    if (dh6cInfoGet(4, fqdn, 1, 0) == 1 && fqdn[0] != 0 && fqdnNames(fqdn, host, domain)) {
        // A host name DHCPv6 may not set (status 1) is left as it is.
        sessionSet(session, mirlKeyTcpConfigSysName, host, 33, true, 0);
        if (domain[0] != '\0' && tcpMgrValidateDomainName(domain) == 1)
            sessionSet(session, mirlKeyTcpConfigIPv6DomainName, domain, 258, true, 0);
    }
    uint8_t servers[8][16] = {};
    int n = dh6cInfoGet(0, servers, 8, 0);
    uint8_t entries[2][16] = {};
    int kept = 0;
    for (int i = 0; i < n && kept < 2; i++) {
        static const uint8_t zero[16] = {};
        if (memcmp(servers[i], zero, 16) != 0 && ipv6MgrValDNS(mirlKeyTcpConfigIPv6DNSAddrs, servers[i], 16) == 0)
            memcpy(entries[kept++], servers[i], 16);
    }
    for (uint32_t i = 0; i < 2; i++)
        if (sessionSet(session, mirlKeyTcpConfigIPv6DNSAddrs, entries[i], 16, false, i) != 0) {
            tmAbort(session);
            return -1;
        }
    static char names[8][258];
    int count = dh6cInfoGet(2, names, 8, 0);
    if (tcpDhcp6StoreSearchList(session, names, count < 0 ? 0 : count) != 0) {
        tmAbort(session);
        return -1;
    }
    int error = 0;
    int r = tmCommit(session, &error) < 0 ? -1 : 0;
    if (r == 0 && (options & DHCP6C_INFO_ONLY) != 0)
        tcpDhcp6State = 2;
    return r;
}

} // namespace

int tcpDhcp6StoreSearchList(void *session, const char (*names)[258], int count)
{
    {
        std::lock_guard<std::mutex> hold(g_pendingLock);
        if (resolverStoredListRestored() != 1) {
            g_pendingCount = count < 0 ? 0 : count > 8 ? 8 : count;
            memcpy(g_pendingNames, names, sizeof(g_pendingNames[0]) * (size_t)g_pendingCount);
            return 0;
        }
        g_pendingCount = -1; // a newer list than the one waiting
    }
    const uint32_t entries = RESOLV_SUFFIX_MAX;
    // The list as the commit will see it: a name its stored form cannot hold is left out.
    auto list = std::make_unique<char[][RESOLV_SUFFIX_LEN]>(entries);
    for (uint32_t i = 0; i < entries; i++) {
        unsigned char *entry = (unsigned char *)list[i];
        if (dmGetUniCode(mirlKeyTcpConfigDnsSuffixList, entry, RESOLV_SUFFIX_LEN - 1, i) < 0)
            entry[0] = '\0';
        if (entry[0] == '#') {
            const unsigned char empty[1] = {};
            dmSetUniCode(mirlKeyTcpConfigDnsSuffixList, empty, 1, i);
            entry[0] = '\0';
        }
    }
    uint32_t index = 0;
    if (count <= 0 || dmGetUint32(mirlKeyTcpConfigKept2030, &index, 0) < 0)
        return 0;
    for (int i = 0; i < count && index < entries; i++) {
        size_t n = strnlen(names[i], 256);
        if (n > 0 && names[i][n - 1] == '.')
            n--;
        if (n == 0 || n > 255)
            continue;
        char *entry = list[index];
        entry[0] = '#';
        memcpy(entry + 1, names[i], n);
        entry[n + 1] = '\0';
        uint8_t store[RESOLV_STORE_LEN];
        int failed = -1;
        if (tcpMgrValidateDomainName(entry + 1) != 1 ||
            resolverStoreEncode(list.get(), (int)entries, store, &failed) < 0) {
            entry[0] = '\0';
            continue;
        }
        tmSessionObject_t o;
        memset(&o, 0, sizeof o);
        o.key = mirlKeyTcpConfigDnsSuffixList;
        o.type = QV_DATA_UNICODE;
        o.value = entry;
        o.length = (uint32_t)n + 2;
        o.multiBit = index > 0 ? 1 : 0;
        o.index = index;
        if (tmSet(session, &o) != 0)
            return -1;
        index++;
    }
    return 0;
}

int tcpDhcp6SearchListWaiting(void)
{
    std::lock_guard<std::mutex> hold(g_pendingLock);
    return g_pendingCount >= 0 ? 1 : 0;
}

int tcpDhcp6StorePendingSearchList(void)
{
    static char names[8][258];
    int count;
    {
        std::lock_guard<std::mutex> hold(g_pendingLock);
        if (g_pendingCount < 0 || resolverStoredListRestored() != 1)
            return 0;
        count = g_pendingCount;
        memcpy(names, g_pendingNames, sizeof(names[0]) * (size_t)count);
        g_pendingCount = -1;
    }
    void *session = openSession();
    if (session == nullptr)
        return -1;
    int error = 0;
    if (tcpDhcp6StoreSearchList(session, names, count) != 0) {
        tmAbort(session);
        return -1;
    }
    return tmCommit(session, &error) < 0 ? -1 : 0;
}

namespace {

Dhcp6cHooks g_hooks = {tcpDhcp6GetDUID,
                       getFqdndata,
                       tcpDhcp6AddAddress,
                       tcpDhcp6RenewAddress,
                       tcpDhcp6RemoveAddress,
                       tcpDhcp6IsReleaseAddress,
                       tcpDhcp6IsDeclineAddress,
                       tcpDhcp6SaveConfiguration,
                       0};

// ---------------------------------------------------------------- start, stop, DAD

int tcpDhcp6Start(DH6_CONFIG mode)
{
    if (!lockStart())
        return -1;
    if (tcpDhcp6State != 0) {
        semGive(tcpDhcp6MSem);
        return -1;
    }
    dmSetUint32(cKeyTcpStat29, 1, 0);
    char name[16] = {};
    int r = tcpGetFpDev(name);
    if (r != 0) {
        semGive(tcpDhcp6MSem);
        return r;
    }
    g_hooks.ticksPerSecond = sysClkRateGet();
    dhcp6cHooksSet(&g_hooks);
    dhcp6cLibInit(name, name, 0, 0, 56, 0);
    options = mode == DH6_CONFIG::InformationOnly ? kOptionsInfoOnly : kOptionsNormal;
    if (dhcp6c(name, options, 2) == -1) {
        semGive(tcpDhcp6MSem);
        return -1;
    }
    tcpDhcp6State = 1;
    semGive(tcpDhcp6MSem);
    return 0;
}

int tcpDhcp6Stop()
{
    if (tcpDhcp6MSem != nullptr && semTake(tcpDhcp6MSem, -1) != 0)
        return -1;
    if (tcpDhcp6State == 0) {
        if (tcpDhcp6MSem != nullptr)
            semGive(tcpDhcp6MSem);
        return -1;
    }
    qvInaddr6pl_t zero{};
    for (int i = 0; i < kIpv6DhcpEntries; i++)
        writeSlot(i, zero);
    dhcp6cStackNum = -1;
    tcpDhcp6ActiveAddressIndex = -1;
    tcpDhcp6CachedAddresses = 0;
    int r = dhcp6cStop();
    tcpDhcp6State = 0;
    if (tcpDhcp6MSem != nullptr)
        semGive(tcpDhcp6MSem);
    return r;
}

int tcpDhcp6DeclineAddressBeingChecked()
{
    qvInaddr6pl_t e;
    if (tcpDhcp6ActiveAddressIndex < 0 || !readSlot(tcpDhcp6ActiveAddressIndex, &e))
        return -1;
    if (ipv6_stack_purge_address(e.addr) != 0)
        return -1;
    decline_ia_by_id(DHCP6C_IA_ID);
    // The declined address leaves the table; the next one is programmed.
    qvInaddr6pl_t zero{};
    writeSlot(tcpDhcp6ActiveAddressIndex, zero);
    tcpDhcp6ActiveAddressIndex = -1;
    if (tcpDhcp6CachedAddresses > 0)
        tcpDhcp6CachedAddresses--;
    return 0;
}

int tcpDhcp6HandleDAD(DH6_DAD_RESULT result)
{
    int r = 0;
    if (result == DH6_DAD_RESULT::Duplicate) {
        tcpDhcp6State = 1;
        r = tcpDhcp6DeclineAddressBeingChecked();
        if (r == 0)
            r = tcpDhcp6ConfigureNextInactiveAddress();
    } else {
        tcpDhcp6State = 3;
        qvInaddr6pl_t e;
        if (tcpDhcp6ActiveAddressIndex < 0 || !readSlot(tcpDhcp6ActiveAddressIndex, &e))
            return -1;
        qvIPv6AddrInfo_t report{};
        memcpy(report.addr.addr, e.addr, 16);
        report.addr.prefixLen = (uint16_t)e.prefixLen;
        report.kind = QV_IPV6_KIND_DHCPV6;
        if (dmSetStruct(mirlKeyTcpConfigIPv6MSAddrs, &report, sizeof report, 0) < 0)
            return -1;
        release_ia_by_id(DHCP6C_IA_ID);
    }
    if (tcpDhcp6CachedAddresses == 0) {
        tcpDhcp6Stop();
        return tcpDhcp6Start(DH6_CONFIG::InformationOnly);
    }
    return r;
}

} // namespace

extern "C" {

int tcpDHCPv6GetState(void) { return tcpDhcp6State; }

int tcpDHCPv6SetStatus(int code)
{
    switch (code) {
    case 1: return tcpDhcp6Stop();
    case 2: return tcpDhcp6Start(DH6_CONFIG::Normal);
    case 3: return tcpDhcp6Start(DH6_CONFIG::InformationOnly);
    case 4: return tcpDhcp6HandleDAD(DH6_DAD_RESULT::Passed);
    case 5: return tcpDhcp6HandleDAD(DH6_DAD_RESULT::Duplicate);
    default: return 0;
    }
}

int tcpDHCPv6ProgramActiveAgain(void)
{
    int slot = tcpDhcp6ActiveAddressIndex;
    qvInaddr6pl_t e;
    static const uint8_t zero[16] = {};
    if (tcpDhcp6State == 0 || slot < 0 || !readSlot(slot, &e) || memcmp(e.addr, zero, 16) == 0 ||
        ipv6_stack_address_state(e.addr) != Ipv6StackAddress::Absent)
        return 0;
    uint32_t seconds = (tickGet() - g_slotSince[slot]) / (uint32_t)sysClkRateGet();
    e.validLifetime = remaining(e.validLifetime, seconds);
    e.preferredLifetime = remaining(e.preferredLifetime, seconds);
    if (e.validLifetime == 0)
        return 0; // the client removes it
    if (ipv6_stack_program_address(&e) != 0)
        return -1;
    if (tcpDhcp6State == 3)
        tcpDhcp6State = 1; // its DAD again, whose result comes as at the lease
    return 0;
}

const Dhcp6cHooks *tcpDhcp6ClientHooks(void) { return &g_hooks; }

int tcpDHCPv6GetAddressIndex(const uint8_t address[16])
{
    if (tcpDhcp6CachedAddresses == 0 || address == nullptr)
        return -1;
    return slotOf(address);
}

int vantor_dhcpv6Init(void)
{
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, "DHCPv6", 1, 547, 547, 17, PM_SOURCE_FIRMWARE, 1);
    int r = pmRegisterService(&service);
    return r == PM_SVC_EXISTS ? 0 : r;
}

} // extern "C"
