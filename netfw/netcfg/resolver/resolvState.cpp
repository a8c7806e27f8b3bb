// The resolver's state: its start from the network's record, the parameter record's get and
// set, and the lock that look-ups copy it under.
#include <arpa/inet.h>
#include <net/if.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmLib.h"
#include "iosLib.h"
#include "resolvInternal.h"
#include "resolvNetdb.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

namespace {

constexpr uint16_t kPort = 53;
constexpr int kEinval = 22;

// Look-ups and setters share this one state. The functions here reach it under Locked, and g_ready
// turns true once resolvInit has filled it.
ResolvState g_res;
bool g_ready;
SEM_ID dnsMutexSem;

// Holds the mutex for the life of the object, waiting without a time limit (-1). Before resolvInit
// has created the mutex, or when the take fails, held stays false and the destructor gives nothing
// back. A caller that must not go on without the lock tests held itself.
struct Locked {
    bool held;
    Locked() : held(dnsMutexSem != nullptr && semTake(dnsMutexSem, -1) == 0) {}
    ~Locked()
    {
        if (held)
            semGive(dnsMutexSem);
    }
};

// An address text as a server on port 53: false when it is neither IPv6 nor IPv4.
bool serverOf(const char *text, sockaddr_storage *out, uint32_t scope)
{
    // Clearing the whole storage first leaves the family 0 when neither parse succeeds, and the
    // fields not set below 0 as well. The scope is used for IPv6 alone.
    memset(out, 0, sizeof *out);
    auto *six = (sockaddr_in6 *)out;
    if (inet_pton(AF_INET6, text, &six->sin6_addr) == 1) {
        six->sin6_family = AF_INET6;
        six->sin6_port = htons(kPort);
        six->sin6_scope_id = scope;
        return true;
    }
    auto *four = (sockaddr_in *)out;
    if (inet_pton(AF_INET, text, &four->sin_addr) == 1) {
        four->sin_family = AF_INET;
        four->sin_port = htons(kPort);
        return true;
    }
    return false;
}

// A storage of neither family gives an empty string. The IPv6 scope is not written, so an
// interface given at start-up does not come back through resolvParamsGet.
void serverText(const sockaddr_storage &s, char *out, size_t size)
{
    out[0] = '\0';
    if (s.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &((const sockaddr_in6 &)s).sin6_addr, out, (socklen_t)size);
    else if (s.ss_family == AF_INET)
        inet_ntop(AF_INET, &((const sockaddr_in &)s).sin_addr, out, (socklen_t)size);
}

// Copies at most size - 1 characters and always terminates, so a 16-byte target takes up to 15.
// The size must be at least 1, because 0 would wrap around in size - 1.
void copyText(char *to, const char *from, size_t size)
{
    size_t n = strnlen(from, size - 1);
    memcpy(to, from, n);
    to[n] = '\0';
}

uint32_t negativeLifetime() { return dmGetUint32Or(mirlKeyTcpConfigDnsCacheTtl, 60, 0); }

void configuredDomain(char *out, size_t size)
{
    if (dmGetString(mirlKeyTcpConfigDomainName, out, (uint32_t)size, 0) < 0 && size > 0)
        out[0] = '\0';
}

WDOG_ID dnsTimer;

// The ageing pass, once a second on the watchdog's task.
void ageCaches(int)
{
    dnsCacheTimer();
    // The watchdog fires once per start, so each pass arms the next one, a second's worth of ticks
    // ahead. Once the cache is disabled the chain ends at the following pass.
    if (dnsCacheIsEnabled())
        wdStart(dnsTimer, sysClkRateGet(), ageCaches, 0);
}

void cachesUp()
{
    dnsCacheSettings settings{negativeLifetime, configuredDomain};
    dnsCacheConnect(&settings);
    // The watchdog is created once and kept for later calls of resolvInit. Without one nothing
    // would age the entries, so the cache is turned off instead.
    if (dnsTimer == nullptr && (dnsTimer = wdCreate()) == nullptr) {
        dnsCacheDisable();
        return;
    }
    dnsCacheInit();
    // This direct call makes the first pass and starts the timer chain.
    ageCaches(0);
}

} // namespace

// Gives the caller a private copy, so a look-up can work for long without holding the lock. Before
// resolvInit is done, or without the lock, it returns -1 and leaves the output untouched.
int resolvStateCopy(ResolvState *out)
{
    Locked lock;
    if (!g_ready || !lock.held)
        return -1;
    *out = g_res;
    return 0;
}

int resolvSendStateCopy(ResolvSendState *out)
{
    Locked lock;
    if (!g_ready || !lock.held)
        return -1;
    out->retries = g_res.retries;
    out->options = g_res.options;
    out->serverCount = g_res.serverCount;
    out->minDots = g_res.minDots;
    memcpy(out->servers, g_res.servers, sizeof out->servers);
    out->debug = g_res.debug;
    return 0;
}

char resolvMarkGet(int slot)
{
    Locked lock;
    return slot >= 0 && slot < RESOLV_SERVERS ? g_res.marks[slot] : 0;
}

void resolvMarkPut(int slot, char mark)
{
    Locked lock;
    if (slot >= 0 && slot < RESOLV_SERVERS)
        g_res.marks[slot] = mark;
}

// A table with no marks at all is first seeded in the shared state itself, 'b' in slot 0 and 'f'
// in slot 1, so the copy and the state agree afterwards.
int resolvMarksCopy(char out[RESOLV_SERVERS])
{
    Locked lock;
    if (!lock.held)
        return -1;
    bool none = true;
    for (int i = 0; i < RESOLV_SERVERS; i++)
        none = none && g_res.marks[i] == 0;
    if (none) {
        g_res.marks[0] = 'b';
        g_res.marks[1] = 'f';
    }
    memcpy(out, g_res.marks, RESOLV_SERVERS);
    return 0;
}

// An 'a' in any slot means that the table is already claimed. The search and the write share one
// hold of the lock; split apart, two callers could both find no 'a' and both claim it.
bool resolvMarksClaim()
{
    Locked lock;
    for (char m : g_res.marks)
        if (m == 'a')
            return false;
    g_res.marks[0] = 'a';
    return true;
}

// Takes the result of resolvMarksClaim, so a caller whose claim failed changes nothing. Slot 0
// goes back to 'b' when a server is configured and to 'f' when there is none, the same scheme
// resolvParamsSet uses.
void resolvMarksRelease(bool owner)
{
    if (!owner)
        return;
    Locked lock;
    g_res.marks[0] = g_res.serverCount > 0 ? 'b' : 'f';
}

void resolvLastIdSet(uint16_t id)
{
    Locked lock;
    g_res.lastId = id;
}

extern "C" {

int resolvParamsSet(const qvRESOLV_PARAMS_S *record)
{
    if (record == nullptr || record->queryOrder < 1 || record->queryOrder > 3)
        return -1;
    // The addresses are parsed into a local array before the lock is taken, so one bad address
    // rejects the record and leaves the running state as it was.
    sockaddr_storage servers[RESOLV_SERVERS];
    int count = 0;
    for (; count < RESOLV_SERVERS; count++) {
        char text[RESOLV_SERVER_LEN];
        copyText(text, record->nameServers[count], sizeof text);
        // The first empty text ends the list; a server placed after a gap is not read.
        if (text[0] == '\0')
            break;
        if (!serverOf(text, &servers[count], 0))
            return -1;
    }
    Locked lock;
    if (!lock.held)
        return -1;
    g_res.queryOrder = record->queryOrder;
    memset(g_res.servers, 0, sizeof g_res.servers);
    // Each configured slot gets 'b', the first free one 'f' and the rest 0. With one server that
    // is 'b', 'f', then zeros; a full table has no 'f'.
    for (int i = 0; i < RESOLV_SERVERS; i++)
        g_res.marks[i] = i < count ? 'b' : (i == count ? 'f' : 0);
    memcpy(g_res.servers, servers, sizeof(sockaddr_storage) * (size_t)count);
    g_res.serverCount = count;
    for (int i = 0; i < 2; i++)
        copyText(g_res.domains[i], record->domainName[i], RESOLV_NAME_LEN);
    for (int i = 0; i < RESOLV_SUFFIX_MAX; i++)
        copyText(g_res.suffixes[i], record->searchList[i], RESOLV_NAME_LEN);
    return 0;
}

// Also serves as the test for a started resolver: resolverCfgInit takes a failure here as the sign
// that it has to start it.
int resolvParamsGet(qvRESOLV_PARAMS_S *record)
{
    if (record == nullptr || !g_ready)
        return -1;
    Locked lock;
    if (!lock.held)
        return -1;
    memset(record, 0, sizeof *record);
    record->queryOrder = g_res.queryOrder;
    memcpy(record->domainName, g_res.domains, sizeof record->domainName);
    memcpy(record->searchList, g_res.suffixes, sizeof record->searchList);
    for (int i = 0; i < g_res.serverCount && i < RESOLV_SERVERS; i++)
        serverText(g_res.servers[i], record->nameServers[i], RESOLV_SERVER_LEN);
    return 0;
}

int vantor_resolvParamsGet(qvRESOLV_PARAMS_S *record) { return resolvParamsGet(record); }
int vantor_resolvParamsSet(const qvRESOLV_PARAMS_S *record) { return resolvParamsSet(record); }

void resolvInitRecordDefaults(RESOLV_PARAMS_INIT *record)
{
    memset(record, 0, sizeof *record);
    // dnsInstInit refuses a record whose length differs from the structure's size, so this must be
    // set after the clearing above.
    record->length = sizeof *record;
    record->retransmission = 5;
    record->retries = 4;
    record->options = 0x2C0;
    record->serverCount = 4;
}

int dnsInstInit(const RESOLV_PARAMS_INIT *record)
{
    if (record == nullptr || record->length != sizeof(RESOLV_PARAMS_INIT)) {
        logMsg("wrong parameter length for DNS initialization\n", 0, 0, 0, 0, 0, 0);
        errnoSet(kEinval);
        return -1;
    }
    {
        // The braces end the lock's life before resolvInit is called, which takes the same mutex
        // itself.
        Locked lock;
        memset(&g_res, 0, sizeof g_res);
        g_res.retransmission = record->retransmission;
        g_res.retries = record->retries;
        g_res.options = record->options;
    }
    // The record's field may be filled to its last byte without a terminator. The extra zero byte
    // here, and in the domain below, ends the string in that case.
    char server[sizeof record->nameServer + 1] = {};
    memcpy(server, record->nameServer, sizeof record->nameServer);
    char domain[RESOLV_NAME_LEN + 1] = {};
    memcpy(domain, record->defaultDomain, RESOLV_NAME_LEN);
    return resolvInit(server, domain, nullptr);
}

// May be called again: the mutex and the ageing timer are created once and reused. An address that
// is missing or does not parse is no error; the resolver then starts with no servers and gets them
// later through resolvParamsSet.
int resolvInit(const char *nameServer, const char *domainName, resolvDebugHook hook)
{
    if (dnsMutexSem == nullptr && (dnsMutexSem = semMCreate(0)) == nullptr) {
        logMsg("unable to create mutex\n", 0, 0, 0, 0, 0, 0);
        return -1;
    }
    Locked lock;
    if (!lock.held)
        return -1;
    g_res.debug = hook;
    char address[64] = {}, interface[16] = {};
    const char *text = nameServer != nullptr ? nameServer : "";
    const char *percent = strchr(text, '%');
    // A '%' splits the address from an interface name: for "ADDR%eth0" the address is "ADDR", and
    // the index of eth0 becomes the IPv6 scope. Without a '%' the whole text is the address and
    // the scope is 0.
    size_t n = percent != nullptr ? (size_t)(percent - text) : strlen(text);
    memcpy(address, text, n < sizeof address - 1 ? n : sizeof address - 1);
    if (percent != nullptr)
        copyText(interface, percent + 1, sizeof interface);
    uint32_t scope = interface[0] != '\0' ? if_nametoindex(interface) : 0;
    g_res.minDots = 1;
    memset(g_res.marks, 0, sizeof g_res.marks);
    g_res.marks[0] = 'b';
    g_res.serverCount = address[0] != '\0' && serverOf(address, &g_res.servers[0], scope) ? 1 : 0;
    // Added to the options already there: 0x2C0 from the default record becomes 0x2C3.
    g_res.options |= 0x83;
    copyText(g_res.defaultDomain, domainName != nullptr ? domainName : "", RESOLV_NAME_LEN);
    g_res.queryOrder = 3;
    // Set while the lock is still held, so a copy that waited for the lock finds the state filled
    // in.
    g_ready = true;
    cachesUp();
    resolvLookupInstall();
    return 0;
}

} // extern "C"
