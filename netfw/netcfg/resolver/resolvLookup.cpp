// Address and service look-up: getaddrinfo and getnameinfo over the stack's host table, the
// caches and DNS, the service table, and the host entries of the resolver's own look-ups.
#include <arpa/inet.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <new>

#include "dnsWire.h"
#include "iosLib.h"
#include "netLib.h"
#include "qvApi.h"
#include "resolvArena.h"
#include "resolvInternal.h"
#include "resolvNetdb.h"

namespace {

// Sizes for one family: dnsLookup allocates two message buffers (8192 bytes in one block) and
// Collected holds two sets of records (180), one set for IPv6 and one for IPv4.
constexpr int kMessage = 4096, kMaxRecords = 90;
constexpr int kFlagsAccepted =
    RTOS_AI_PASSIVE | RTOS_AI_CANONNAME | RTOS_AI_NUMERICHOST | RTOS_AI_ADDRCONFIG | RTOS_AI_V4MAPPED | RTOS_AI_ALL;
// Seconds put into the lifetime field of an entry made from the host table, which has no DNS
// lifetime to give.
constexpr uint32_t kHostTableLifetime = 60;

// How a family's address lies in the stack's socket address. The address starts at offset: 4 for
// IPv4, right after length, family and port, and 8 for IPv6, where the flow label comes in
// between. makeRecord writes by these numbers and getnameinfo reads by them, so both stay in step
// through this table.
struct Family {
    int family, addressLength, socketLength, offset;
    uint8_t any[16], loopback[16];
};
const Family kFamilies[] = {
    {RTOS_AF_INET6, 16, 28, 8, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
    {RTOS_AF_INET, 4, 16, 4, {}, {127, 0, 0, 1}},
};

// Null for a family other than the two in the table. getnameinfo relies on that to refuse an
// address, while makeRecord uses the result unchecked, so a Found must carry one of the two
// families.
const Family *familyOf(int family)
{
    for (const Family &f : kFamilies)
        if (f.family == family)
            return &f;
    return nullptr;
}

struct Explore {
    int family, socktype, protocol;
    const char *protocolName;
    int wild; // 1 family, 2 socket type, 4 protocol may be left 0 in the hints
};
// Row order is result order: getaddrinfo walks the rows and appends each one's records, so IPv6
// comes before IPv4 and datagram before stream. The raw rows have 5 (1 + 4), without the 2, so
// they are used only when the hints name the raw type. Hints that are all 0 match the four udp and
// tcp rows.
const Explore kExplore[] = {
    {RTOS_AF_INET6, RTOS_SOCK_DGRAM, RTOS_IPPROTO_UDP, "udp", 7},
    {RTOS_AF_INET6, RTOS_SOCK_STREAM, RTOS_IPPROTO_TCP, "tcp", 7},
    {RTOS_AF_INET6, RTOS_SOCK_RAW, 0, nullptr, 5},
    {RTOS_AF_INET, RTOS_SOCK_DGRAM, RTOS_IPPROTO_UDP, "udp", 7},
    {RTOS_AF_INET, RTOS_SOCK_STREAM, RTOS_IPPROTO_TCP, "tcp", 7},
    {RTOS_AF_INET, RTOS_SOCK_RAW, 0, nullptr, 5},
};

// A value set in the hints must equal the row's; a value left 0 passes only when the row's wild
// bit for it is set. For example, family 0 with a stream type picks the two tcp rows.
bool rowMatches(const Explore &e, const rtos_addrinfo &h)
{
    if (h.ai_family != RTOS_AF_UNSPEC && h.ai_family != e.family)
        return false;
    if (h.ai_family == RTOS_AF_UNSPEC && (e.wild & 1) == 0)
        return false;
    if (h.ai_socktype != 0 && h.ai_socktype != e.socktype)
        return false;
    if (h.ai_socktype == 0 && (e.wild & 2) == 0)
        return false;
    if (h.ai_protocol != 0 && h.ai_protocol != e.protocol)
        return false;
    if (h.ai_protocol == 0 && (e.wild & 4) == 0)
        return false;
    return true;
}

// Alias lists end with a null pointer, because getservbyname walks them until it meets one; a
// service without aliases still needs this empty list.
const char *const kNoAliases[] = {nullptr};
const char *const kDiscardAliases[] = {"sink", "null", nullptr};
const char *const kNameAliases[] = {"name", nullptr};
const char *const kRouterAliases[] = {"route", "routed", nullptr};
// Constant data (the firmware's static constructors run late): ports in network order.
constexpr int net16(uint16_t p) { return __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? (uint16_t)(p << 8 | p >> 8) : p; }
// Ports are swapped while compiling, so s_port compares directly with the port field of a socket
// address. Port 53 (0x35) is stored as 0x3500, or 13568, on a little-endian machine.
#define SERVICE(name, aliases, port, proto) \
    {                                       \
        name, aliases, net16(port), proto   \
    }
// The first matching row wins, so a search without a protocol finds the tcp row where a service
// has both.
constexpr resolv::servent kServices[] = {
    SERVICE("tcpmux", kNoAliases, 1, "tcp"),        SERVICE("tcpmux", kNoAliases, 1, "udp"),
    SERVICE("discard", kDiscardAliases, 9, "tcp"),  SERVICE("discard", kDiscardAliases, 9, "udp"),
    SERVICE("ftp-data", kNoAliases, 20, "tcp"),     SERVICE("ftp", kNoAliases, 21, "tcp"),
    SERVICE("telnet", kNoAliases, 23, "tcp"),       SERVICE("nameserver", kNameAliases, 42, "tcp"),
    SERVICE("nameserver", kNameAliases, 42, "udp"), SERVICE("domain", kNoAliases, 53, "tcp"),
    SERVICE("domain", kNoAliases, 53, "udp"),       SERVICE("tftp", kNoAliases, 69, "udp"),
    SERVICE("router", kRouterAliases, 520, "udp"),  SERVICE("ripng", kNoAliases, 521, "udp"),
};
#undef SERVICE

// One address of a look-up, before it becomes a record per row.
struct Found {
    int family;
    uint8_t address[16];
    uint32_t scope;
};

// The addresses gathered for one request, whatever their source. It is several kilobytes large, so
// getaddrinfo allocates it instead of placing it on the stack.
struct Collected {
    Found items[2 * kMaxRecords];
    int count = 0;
    char canonical[RESOLV_NAME_LEN] = {};
    void add(int family, const uint8_t *address, uint32_t scope = 0)
    {
        // Addresses beyond the room are dropped silently; the look-up goes on with those already
        // held.
        if (count >= (int)(sizeof items / sizeof items[0]))
            return;
        Found &f = items[count++];
        f.family = family;
        // An IPv4 address fills only the first 4 bytes, so the other 12 are cleared rather than
        // left with old contents.
        memset(f.address, 0, sizeof f.address);
        memcpy(f.address, address, family == RTOS_AF_INET ? 4 : 16);
        f.scope = scope;
    }
    bool has(int family) const
    {
        for (int i = 0; i < count; i++)
            if (items[i].family == family)
                return true;
        return false;
    }
};

// One record: the socket address behind it in the same allocation.
rtos_addrinfo *makeRecord(const Found &f, const Explore &row, int flags, uint16_t port, const char *canonical)
{
    const Family *fam = familyOf(f.family);
    // Room for the larger IPv6 socket address is taken for both families, and calloc leaves the
    // fields not written below (flow label, padding, ai_next) at zero. freeaddrinfo releases
    // record and address with one free.
    auto *r = (rtos_addrinfo *)calloc(1, sizeof(rtos_addrinfo) + sizeof(rtos_sockaddr_in6));
    if (r == nullptr)
        return nullptr;
    auto *sa = (uint8_t *)(r + 1);
    sa[0] = (uint8_t)fam->socketLength;
    sa[1] = (uint8_t)fam->family;
    // The port is already in network order (servicePort put it so), hence the plain byte copy.
    memcpy(sa + 2, &port, 2);
    memcpy(sa + fam->offset, f.address, (size_t)fam->addressLength);
    // The scope follows the IPv6 address: 8 + 16 = 24, the last 4 of the 28 bytes.
    if (f.family == RTOS_AF_INET6)
        memcpy(sa + 24, &f.scope, 4);
    r->ai_flags = flags;
    r->ai_family = fam->family;
    r->ai_socktype = row.socktype;
    r->ai_protocol = row.protocol;
    r->ai_addrlen = (rtos_socklen_t)fam->socketLength;
    r->ai_addr = (rtos_sockaddr *)sa;
    // The name is a separate allocation, freed on its own by freeaddrinfo. If it cannot be had the
    // whole record is given up, so a caller sees either a complete record or null.
    if (canonical != nullptr && canonical[0] != '\0') {
        r->ai_canonname = strdup(canonical);
        if (r->ai_canonname == nullptr) {
            free(r);
            return nullptr;
        }
    }
    return r;
}

// The port of the service for a row's socket type: 0 with *port set, or an error code.
int servicePort(const char *service, int socktype, uint16_t *port, int *chosenType)
{
    *port = 0;
    *chosenType = socktype;
    if (service == nullptr)
        return 0;
    char *end = nullptr;
    long number = strtol(service, &end, 10);
    // A number only if the whole text was used: "80" is a port, while "80x" and an empty text go
    // on to the service table. Text too large for a long is clamped by strtol and then fails the
    // range check below.
    if (service[0] != '\0' && *end == '\0') {
        // A raw socket has no port, so a numeric service is refused for it before its value is
        // looked at.
        if (socktype == RTOS_SOCK_RAW)
            return RTOS_EAI_SERVICE;
        if (socktype != 0 && socktype != RTOS_SOCK_DGRAM && socktype != RTOS_SOCK_STREAM)
            return RTOS_EAI_SOCKTYPE;
        if (number < 0 || number > 65535)
            return RTOS_EAI_SERVICE;
        *port = htons((uint16_t)number);
        return 0;
    }
    if (socktype == RTOS_SOCK_STREAM || socktype == RTOS_SOCK_DGRAM) {
        // The protocol is tied to the socket type, so "tftp" (udp only in the table) is found for
        // a datagram socket and gives RTOS_EAI_SERVICE for a stream socket.
        const resolv::servent *s = resolv::getservbyname(service, socktype == RTOS_SOCK_STREAM ? "tcp" : "udp");
        if (s == nullptr)
            return RTOS_EAI_SERVICE;
        *port = (uint16_t)s->s_port;
        return 0;
    }
    if (socktype != 0)
        return RTOS_EAI_SERVICE;
    const resolv::servent *udp = resolv::getservbyname(service, "udp");
    const resolv::servent *tcp = resolv::getservbyname(service, "tcp");
    if (udp == nullptr && tcp == nullptr)
        return RTOS_EAI_SERVICE;
    *port = (uint16_t)(udp != nullptr ? udp : tcp)->s_port;
    if (udp == nullptr || tcp == nullptr)
        *chosenType = udp != nullptr ? RTOS_SOCK_DGRAM : RTOS_SOCK_STREAM;
    return 0;
}

// A family counts as configured when a datagram socket of it opens.
bool familyConfigured(int family)
{
    int s = rtosSocket(family, RTOS_SOCK_DGRAM, 0);
    // Running out of descriptors says nothing about the family, so that one error still counts as
    // configured; other failures mean the family is not there.
    if (s < 0)
        return errnoGet() == RTOS_EMFILE;
    close(s);
    return true;
}

// A numeric text of family (an IPv6 text may carry "%" and an interface or a number): 1 found,
// 0 not numeric for this family, -1 a bad scope.
int numericHost(const char *host, int family, Collected &out)
{
    uint8_t address[16];
    if (family == RTOS_AF_INET) {
        // inet_pton belongs to the host's C library and takes the host's AF_ constants, whose
        // values may differ from the stack's RTOS_AF_ ones; the two sets must not be mixed.
        if (inet_pton(AF_INET, host, address) != 1)
            return 0;
        out.add(family, address);
        return 1;
    }
    // Work on a copy, since the text is cut at the "%" and host belongs to the caller.
    char text[RESOLV_NAME_LEN];
    snprintf(text, sizeof text, "%s", host);
    char *percent = strchr(text, '%');
    if (percent != nullptr)
        *percent = '\0';
    if (inet_pton(AF_INET6, text, address) != 1)
        return 0;
    uint32_t scope = 0;
    if (percent != nullptr) {
        const char *zone = percent + 1;
        // Link-local is fe80::/10: the first byte is 0xFE and the top two bits of the second are
        // 10. The multicast scopes accepted are 1 (interface) and 2 (link). Only for these
        // addresses is the zone tried as an interface name.
        bool linkLocal = address[0] == 0xFE && (address[1] & 0xC0) == 0x80;
        bool localMulticast = address[0] == 0xFF && ((address[1] & 0xF) == 1 || (address[1] & 0xF) == 2);
        if ((linkLocal || localMulticast) && (scope = if_nametoindex(zone)) != 0) {
        } else {
            // Otherwise the zone must be a whole decimal number. "fe80::1%3" gives scope 3 when no
            // interface is named "3"; "fe80::1%" and an unknown name give -1, which getaddrinfo
            // turns into RTOS_EAI_NONAME without trying the text as a host name.
            char *end = nullptr;
            unsigned long number = strtoul(zone, &end, 10);
            if (zone[0] == '\0' || *end != '\0')
                return -1;
            scope = (uint32_t)number;
        }
    }
    out.add(family, address, scope);
    return 1;
}

// The stack's host table (IPv4).
int filesLookup(const char *name, int family, Collected &out)
{
    // The table has IPv4 addresses only, so an IPv6 request goes on to DNS at once.
    if (family == RTOS_AF_INET6)
        return RTOS_EAI_NONAME;
    int address = hostTblSearchByName(name);
    if (address == -1)
        return RTOS_EAI_NONAME;
    // The int holds the address in network order, so its bytes are taken as they lie in memory.
    out.add(RTOS_AF_INET, (const uint8_t *)&address);
    return 0;
}

// The caches, then DNS, for family (0 both).
int dnsLookup(const char *name, int family, Collected &out)
{
    ResolvSendState st;
    // Only the success of this copy matters here: it fails before resolvInit, and the look-up ends
    // before it touches caches or network.
    if (resolvSendStateCopy(&st) != 0)
        return RTOS_EAI_NONAME;
    // Index 0 is IPv6 and index 1 is IPv4 in all the pairs of arrays below (wanted, answered, ask,
    // got).
    const int families[2] = {RTOS_AF_INET6, RTOS_AF_INET};
    bool wanted[2] = {family == 0 || family == RTOS_AF_INET6, family == 0 || family == RTOS_AF_INET};
    bool answered[2] = {false, false};
    uint8_t(*addresses)[16] = new (std::nothrow) uint8_t[kMaxRecords][16];
    if (addresses == nullptr)
        return RTOS_EAI_MEMORY;
    std::unique_ptr<uint8_t[][16]> hold(addresses);
    for (int i = 0; i < 2; i++) {
        if (!wanted[i])
            continue;
        char canonical[RESOLV_NAME_LEN] = {};
        int n = dnsCacheAddresses(name, families[i], addresses, kMaxRecords, canonical, sizeof canonical);
        // 0 means the cache knows nothing and the family must be asked. A negative count also
        // counts as an answer: the name is known to have no address of this family, so the loop
        // adds nothing and no query is sent.
        if (n == 0)
            continue;
        answered[i] = true;
        for (int k = 0; k < n; k++)
            out.add(families[i], addresses[k]);
        if (n > 0 && out.canonical[0] == '\0')
            snprintf(out.canonical, sizeof out.canonical, "%s", canonical);
    }
    bool ask[2] = {wanted[0] && !answered[0], wanted[1] && !answered[1]};
    if (!ask[0] && !ask[1])
        return out.count > 0 ? 0 : RTOS_EAI_NONAME; // known not to exist: as when it was asked

    // One block for both answers: IPv6 uses the first 4096 bytes, IPv4 the second. The unique_ptr
    // keeps it until the answers have been read.
    std::unique_ptr<uint8_t[]> buffers(new (std::nothrow) uint8_t[2 * kMessage]);
    if (!buffers)
        return RTOS_EAI_MEMORY;
    resolvQueryDesc v4{nullptr, 1, 1, buffers.get() + kMessage, kMessage, 0};
    // Class 1 is Internet; type 1 is A and type 28 is AAAA. The chain holds just the families
    // still open: v6 followed by v4, v6 alone, or v4 alone when the cache has settled IPv6.
    resolvQueryDesc v6{ask[1] ? &v4 : nullptr, 1, 28, buffers.get(), kMessage, 0};
    resolvQueryDesc *chain = ask[0] ? &v6 : &v4;
    bool fromCache = answered[0] || answered[1];
    if (resSearchN(name, chain) < 0) {
        // Only a definite "host not found" is remembered as a missing name. A timeout or server
        // failure must not be, or a passing fault would hide the name until the cache entry ran
        // out.
        if (errnoGet() == RESOLV_HOST_NOT_FOUND)
            for (int i = 0; i < 2; i++)
                if (ask[i])
                    setAddrInfoEntryInDnsCacheNoName(name, families[i]);
        // What the cache gave for the other family is kept even though this query failed.
        return fromCache ? 0 : RTOS_EAI_NONAME;
    }
    int got[2] = {0, 0};
    for (resolvQueryDesc *d = chain; d != nullptr; d = d->next) {
        // This query of the chain brought no answer; the other one may have.
        if (d->answerLength <= 0)
            continue;
        int i = d->type == 28 ? 0 : 1;
        char canonical[RESOLV_NAME_LEN];
        uint32_t ttl = 0;
        // The addresses array is used again here; results from the cache were already copied into
        // out, so nothing is lost.
        int n = dnsAddressAnswer(d->answer, (size_t)d->answerLength, d->type, addresses, kMaxRecords, canonical,
                                 sizeof canonical, &ttl);
        for (int k = 0; k < n; k++) {
            out.add(families[i], addresses[k]);
            // Each address is cached under the name asked for, not the canonical one, so that the
            // next request with the same text finds it.
            setAddrInfoEntryInDnsCache(name, families[i], addresses[k], canonical, ttl);
        }
        if (n > 0) {
            got[i] = n;
            if (out.canonical[0] == '\0')
                snprintf(out.canonical, sizeof out.canonical, "%s", canonical);
        }
    }
    // Answers came but held no usable address. This is a failure when both families were asked or
    // the cache had settled neither; if the cache had already answered one family, its result
    // stands.
    if (got[0] == 0 && got[1] == 0 && ((ask[0] && ask[1]) || !fromCache))
        return RTOS_EAI_FAIL;
    // One family was found and the other was empty in the same exchange, so the empty one is
    // remembered as missing and the next request need not ask again. Both empty has returned
    // above, hence the else.
    if (ask[0] && ask[1]) {
        if (got[1] == 0)
            setAddrInfoEntryInDnsCacheNoName(name, RTOS_AF_INET);
        else if (got[0] == 0)
            setAddrInfoEntryInDnsCacheNoName(name, RTOS_AF_INET6);
    }
    return 0;
}

// The host table wins whatever query order is set; that order is read only by the resolvGetHostBy
// functions. For family 0 a name in the table gives its IPv4 address alone, and DNS is not asked
// for an IPv6 one.
int nameLookup(const char *name, int family, Collected &out)
{
    if (filesLookup(name, family, out) == 0)
        return 0;
    return dnsLookup(name, family, out);
}

} // namespace

namespace resolv {

void freeaddrinfo(struct rtos_addrinfo *list)
{
    while (list != nullptr) {
        // The link lies inside the block about to be freed, so it is read first. A null list is
        // left alone.
        rtos_addrinfo *next = list->ai_next;
        free(list->ai_canonname);
        free(list);
        list = next;
    }
}

const char *gai_strerror(int code)
{
    // The code is the index, so the texts must stay in the order of the RTOS_EAI_ values.
    static const char *const kText[] = {"Success",
                                        "Address family for hostname not supported",
                                        "Temporary failure in name resolution",
                                        "Invalid value for ai_flags",
                                        "Non-recoverable failure in name resolution",
                                        "ai_family not supported",
                                        "Memory allocation failure",
                                        "No address associated with hostname",
                                        "hostname nor servname provided, or not known",
                                        "servname not supported for ai_socktype",
                                        "ai_socktype not supported",
                                        "System error returned in errno",
                                        "Invalid value for hints"};
    if (code < 0 || code >= (int)(sizeof kText / sizeof kText[0]))
        return "Unknown error";
    return kText[code];
}

// Matches the name first, then the aliases, with case counting. A null protocol accepts any:
// "sink" without a protocol gives the tcp row of discard.
const servent *getservbyname(const char *name, const char *protocol)
{
    if (name == nullptr)
        return nullptr;
    for (const servent &s : kServices) {
        if (protocol != nullptr && strcmp(s.s_proto, protocol) != 0)
            continue;
        if (strcmp(s.s_name, name) == 0)
            return &s;
        for (const char *const *a = s.s_aliases; *a != nullptr; a++)
            if (strcmp(*a, name) == 0)
                return &s;
    }
    return nullptr;
}

const servent *getservbyport(int port, const char *protocol)
{
    // The port is compared in network order, as it lies in a socket address; a caller with a plain
    // number must pass it through htons.
    for (const servent &s : kServices)
        if (s.s_port == port && (protocol == nullptr || strcmp(s.s_proto, protocol) == 0))
            return &s;
    return nullptr;
}

int getaddrinfo(const char *host, const char *service, const struct rtos_addrinfo *hints, struct rtos_addrinfo **result)
{
    if (result == nullptr)
        return RTOS_EAI_BADHINTS;
    *result = nullptr;
    // With neither a host nor a service there is nothing to look up.
    if (host == nullptr && service == nullptr)
        return RTOS_EAI_NONAME;
    rtos_addrinfo h;
    memset(&h, 0, sizeof h);
    if (hints != nullptr) {
        // Only flags, family, socket type and protocol may be set in the hints. Anything in the
        // result fields usually means the caller did not clear the structure.
        if (hints->ai_addrlen != 0 || hints->ai_canonname != nullptr || hints->ai_addr != nullptr ||
            hints->ai_next != nullptr)
            return RTOS_EAI_BADHINTS;
        h = *hints;
    }
    if ((h.ai_flags & ~kFlagsAccepted) != 0)
        return RTOS_EAI_BADFLAGS;
    // RTOS_AI_ALL only modifies RTOS_AI_V4MAPPED and is refused without it.
    if ((h.ai_flags & RTOS_AI_ALL) != 0 && (h.ai_flags & RTOS_AI_V4MAPPED) == 0)
        return RTOS_EAI_BADFLAGS;
    // Mapping has a meaning only for an IPv6 request. For others both flags are dropped, which
    // also keeps them out of the ai_flags of the records.
    if ((h.ai_flags & RTOS_AI_V4MAPPED) != 0 && h.ai_family != RTOS_AF_INET6)
        h.ai_flags &= ~(RTOS_AI_V4MAPPED | RTOS_AI_ALL);
    if (h.ai_family != RTOS_AF_UNSPEC && h.ai_family != RTOS_AF_INET && h.ai_family != RTOS_AF_INET6)
        return RTOS_EAI_FAMILY;
    if (h.ai_socktype < 0 || h.ai_socktype > RTOS_SOCK_RAW)
        return RTOS_EAI_SOCKTYPE;
    if (h.ai_socktype != 0 || h.ai_protocol != 0) {
        bool any = false;
        // Refuses combinations that fit no row, such as a stream socket with the udp protocol,
        // before any look-up is made. Raw rows (no 4 in wild would exempt them) are judged by the
        // same three fields.
        for (const Explore &e : kExplore)
            if ((h.ai_family == RTOS_AF_UNSPEC || h.ai_family == e.family) &&
                (h.ai_socktype == 0 || h.ai_socktype == e.socktype) &&
                (h.ai_protocol == 0 || h.ai_protocol == e.protocol || (e.wild & 4) == 0))
                any = true;
        if (!any)
            return RTOS_EAI_BADHINTS;
    }
    std::unique_ptr<Collected> found(new (std::nothrow) Collected);
    if (!found)
        return RTOS_EAI_MEMORY;
    int error = 0;
    if (host == nullptr) {
        for (const Family &f : kFamilies) {
            if (h.ai_family != RTOS_AF_UNSPEC && h.ai_family != f.family)
                continue;
            // Applies to a null host only; a given host is looked up without this test.
            if ((h.ai_flags & RTOS_AI_ADDRCONFIG) != 0 && !familyConfigured(f.family))
                continue;
            // With RTOS_AI_PASSIVE the address is the wildcard, for binding; without it the
            // loopback, for connecting to this machine.
            found->add(f.family, (h.ai_flags & RTOS_AI_PASSIVE) != 0 ? f.any : f.loopback);
        }
    } else {
        int numeric = 0;
        // Each permitted family tries the text as an address. A numeric host is settled here and
        // reaches neither the host table nor DNS.
        for (const Family &f : kFamilies) {
            if (h.ai_family != RTOS_AF_UNSPEC && h.ai_family != f.family)
                continue;
            int r = numericHost(host, f.family, *found);
            if (r < 0)
                return RTOS_EAI_NONAME;
            numeric += r;
        }
        if (numeric == 0) {
            bool otherFamily = false;
            uint8_t scratch[16];
            if (h.ai_family == RTOS_AF_INET6 && inet_pton(AF_INET, host, scratch) == 1)
                otherFamily = true;
            if (h.ai_family == RTOS_AF_INET && strchr(host, ':') != nullptr)
                otherFamily = true;
            if (otherFamily)
                return RTOS_EAI_NONAME;
            if ((h.ai_flags & RTOS_AI_NUMERICHOST) != 0)
                return RTOS_EAI_NONAME;
            error = nameLookup(host, h.ai_family, *found);
            if (error != 0 && (h.ai_flags & RTOS_AI_V4MAPPED) != 0) {
                std::unique_ptr<Collected> mapped(new (std::nothrow) Collected);
                if (!mapped)
                    return RTOS_EAI_MEMORY;
                if (nameLookup(host, RTOS_AF_INET, *mapped) == 0) {
                    error = 0;
                    for (int i = 0; i < mapped->count; i++) {
                        uint8_t six[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
                        memcpy(six + 12, mapped->items[i].address, 4);
                        found->add(RTOS_AF_INET6, six);
                    }
                    memcpy(found->canonical, mapped->canonical, sizeof found->canonical);
                }
            }
            if (error != 0)
                return error;
        }
    }
    // A numeric host, or a name from the host table, brings no canonical name; the text asked for
    // then stands in for it.
    if ((h.ai_flags & RTOS_AI_CANONNAME) != 0 && found->canonical[0] == '\0' && host != nullptr)
        snprintf(found->canonical, sizeof found->canonical, "%s", host);
    // tail points at the link to fill next, so records are appended in row order without a special
    // case for the first.
    rtos_addrinfo *head = nullptr, **tail = &head;
    bool canonicalGiven = false;
    for (const Explore &row : kExplore) {
        if (!rowMatches(row, h))
            continue;
        uint16_t port = 0;
        int socktype = row.socktype;
        if (service != nullptr) {
            int e = servicePort(service, h.ai_socktype != 0 ? h.ai_socktype : row.socktype, &port, &socktype);
            // A service unknown for one row does not end the request. "telnet" with an open socket
            // type skips the udp rows and returns the tcp ones; the error counts only if no row
            // gives a record.
            if (e != 0) {
                error = e;
                continue;
            }
        }
        // Each family's records once, in its own rows.
        for (int i = 0; i < found->count; i++) {
            if (found->items[i].family != row.family)
                continue;
            // Only the first record of the list carries the canonical name.
            const char *canonical =
                (h.ai_flags & RTOS_AI_CANONNAME) != 0 && !canonicalGiven ? found->canonical : nullptr;
            rtos_addrinfo *r = makeRecord(found->items[i], row, h.ai_flags, port, canonical);
            if (r == nullptr) {
                // Records already linked are freed here, and *result is still null, so the caller
                // has nothing to release.
                freeaddrinfo(head);
                return RTOS_EAI_MEMORY;
            }
            canonicalGiven = canonicalGiven || canonical != nullptr;
            *tail = r;
            tail = &r->ai_next;
        }
    }
    // The last service error explains an empty list; without one, no address fitted a matching
    // row.
    if (head == nullptr)
        return error != 0 ? error : RTOS_EAI_FAIL;
    *result = head;
    return 0;
}

int getnameinfo(const struct rtos_sockaddr *address, rtos_socklen_t length, char *host, rtos_socklen_t hostSize,
                char *service, rtos_socklen_t serviceSize, int flags)
{
    if (address == nullptr)
        return RTOS_EAI_FAIL;
    const auto *b = (const uint8_t *)address;
    // The stack's socket address starts with a length byte, then the family byte. A length byte of
    // 0 is accepted as not filled in; any other value must agree with length, which in turn must
    // be exactly 16 or 28.
    const Family *fam = familyOf(b[1]);
    if (fam == nullptr || length != (rtos_socklen_t)fam->socketLength || (b[0] != 0 && b[0] != length))
        return RTOS_EAI_FAMILY;
    uint16_t port;
    memcpy(&port, b + 2, 2);
    if (service != nullptr && serviceSize > 0) {
        // The datagram flag chooses the protocol of the search. A port not in the table is written
        // as a decimal number, so only a buffer that is too small makes this part fail.
        const servent *s =
            (flags & RTOS_NI_NUMERICSERV) != 0 ? nullptr : getservbyport(port, (flags & RTOS_NI_DGRAM) ? "udp" : "tcp");
        int n = s != nullptr ? snprintf(service, serviceSize, "%s", s->s_name)
                             : snprintf(service, serviceSize, "%d", ntohs(port));
        if (n < 0 || (rtos_socklen_t)n >= serviceSize)
            return RTOS_EAI_MEMORY;
    }
    // A caller who wants only the service ends here, before any host look-up.
    if (host == nullptr || hostSize == 0)
        return 0;
    uint8_t a[16];
    memcpy(a, b + fam->offset, (size_t)fam->addressLength);
    bool numeric = (flags & RTOS_NI_NUMERICHOST) != 0;
    int family = fam->family, addressLength = fam->addressLength;
    const uint8_t *lookup = a;
    static const uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    if (family == RTOS_AF_INET) {
        // Addresses starting with 0 and those from 224 up (multicast and reserved) name no single
        // host, so no look-up is spent on them.
        if (a[0] == 0 || (a[0] & 0xE0) == 0xE0)
            numeric = true;
    } else {
        // Mapped is ::ffff:a.b.c.d and compatible is ::a.b.c.d; the prefix's first 10 bytes are
        // zero, so it serves both tests. The loopback ::1 would also look compatible and is
        // excluded, so it is looked up as IPv6.
        bool mapped = memcmp(a, kMappedPrefix, 12) == 0, compatible = memcmp(a, kMappedPrefix, 10) == 0 && a[10] == 0 &&
                                                                      a[11] == 0 && memcmp(a, kLoopback6, 16) != 0;
        if (a[0] == 0xFF || (a[0] == 0 && !mapped && memcmp(a, kLoopback6, 16) != 0 && !compatible))
            numeric = true;
        // Both forms are looked up as the IPv4 address in their last 4 bytes. fam and a stay
        // unchanged, so the numeric text below is still written in IPv6 form.
        if (mapped || compatible) {
            family = RTOS_AF_INET;
            addressLength = 4;
            lookup = a + 12;
        }
    }
    static const uint8_t kZero[16] = {};
    // The wildcard address has no name. For a mapped or compatible address only the 4 IPv4 bytes
    // are tested.
    if (!numeric && memcmp(lookup, kZero, (size_t)addressLength) != 0) {
        std::unique_ptr<char[]> buffer(new (std::nothrow) char[1024]);
        if (!buffer)
            return RTOS_EAI_SYSTEM;
        resolvHostent entry;
        uint32_t v4 = 0;
        if (family == RTOS_AF_INET)
            memcpy(&v4, lookup, 4);
        // The stack's host table first (IPv4), then the reverse look-up.
        if (((family == RTOS_AF_INET && resolvHostGetByAddr(v4, &entry, buffer.get(), 1024) != nullptr) ||
             _gethostbyaddr(lookup, addressLength, family, &entry, buffer.get(), 1024) != nullptr) &&
            entry.h_name != nullptr) {
            // A name that does not fit with its terminator is an error and is not cut short: a
            // name of 20 characters needs a hostSize of 21.
            if (strlen(entry.h_name) >= hostSize)
                return RTOS_EAI_MEMORY;
            strcpy(host, entry.h_name);
            return 0;
        }
    }
    // Reached when no name was found or a look-up was ruled out above, so this flag fails for a
    // numeric-only request too.
    if ((flags & RTOS_NI_NAMEREQD) != 0)
        return RTOS_EAI_NONAME;
    char text[64];
    if (inet_ntop(fam->family == RTOS_AF_INET ? AF_INET : AF_INET6, a, text, sizeof text) == nullptr)
        return RTOS_EAI_SYSTEM;
    if (fam->family == RTOS_AF_INET6 && (flags & 0x20) != 0) {
        uint32_t scope;
        memcpy(&scope, b + 24, 4);
        if (scope != 0) {
            // The interface name is used for link-local unicast and link-scope multicast; other
            // scopes, or an index without an interface, are written as a number, giving for
            // example "fe80::1%3".
            bool linkLocal = (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) || (a[0] == 0xFF && (a[1] & 0xF) == 2);
            char name[IF_NAMESIZE];
            size_t at = strlen(text);
            if (linkLocal && if_indextoname(scope, name) != nullptr)
                snprintf(text + at, sizeof text - at, "%%%s", name);
            else
                snprintf(text + at, sizeof text - at, "%%%u", scope);
        }
    }
    if (strlen(text) >= hostSize)
        return RTOS_EAI_MEMORY;
    strcpy(host, text);
    return 0;
}

// Lays out the entry and two pointer lists at the front of the buffer. Only on success do *buffer
// and *size move past them, so the caller can put strings and addresses into the rest; on failure
// both are as before.
resolvHostent *hostEntFormat(char **buffer, size_t *size, int aliases, int addresses)
{
    if (buffer == nullptr || *buffer == nullptr || size == nullptr || aliases < 0 || addresses < 0 ||
        *size < (size_t)(aliases + addresses) * 4 + 38)
        return nullptr;
    ResolvArena a{*buffer, *size, 0};
    auto *entry = (resolvHostent *)a.take(sizeof(resolvHostent), 4);
    // One slot more than asked for holds the null that ends the list: 20 aliases take 21 pointers.
    auto **aliasList = (char **)a.take(sizeof(char *) * (size_t)(aliases + 1), 4);
    auto **addressList = (char **)a.take(sizeof(char *) * (size_t)(addresses + 1), 4);
    if (entry == nullptr || aliasList == nullptr || addressList == nullptr)
        return nullptr;
    // The buffer holds whatever the caller left there, so entry and lists are cleared; both lists
    // then read as empty until filled.
    memset(entry, 0, sizeof *entry);
    memset(aliasList, 0, sizeof(char *) * (size_t)(aliases + 1));
    memset(addressList, 0, sizeof(char *) * (size_t)(addresses + 1));
    entry->h_aliases = aliasList;
    entry->h_addr_list = addressList;
    *buffer += a.at;
    *size -= a.at;
    return entry;
}

// Each part is a separate allocation, so the entry must go back through hostentFree; freehostent
// would release only the outer structure.
resolvHostent *hostentAlloc()
{
    auto *e = (resolvHostent *)calloc(1, sizeof(resolvHostent));
    if (e == nullptr)
        return nullptr;
    e->h_name = (char *)calloc(1, 1026);
    e->h_aliases = (char **)calloc(1, sizeof(char *));
    // Two slots: the first gets the address buffer, the second stays null and ends the list for
    // hostentFree.
    e->h_addr_list = (char **)calloc(2, sizeof(char *));
    if (e->h_addr_list != nullptr)
        e->h_addr_list[0] = (char *)calloc(1, 35);
    if (e->h_name == nullptr || e->h_aliases == nullptr || e->h_addr_list == nullptr || e->h_addr_list[0] == nullptr) {
        // hostentFree accepts a partly built entry, since calloc left the members not reached as
        // null.
        hostentFree(e);
        return nullptr;
    }
    return e;
}

void hostentFree(resolvHostent *entry)
{
    if (entry == nullptr)
        return;
    free(entry->h_name);
    if (entry->h_aliases != nullptr)
        for (char **p = entry->h_aliases; *p != nullptr; p++)
            free(*p);
    free(entry->h_aliases);
    if (entry->h_addr_list != nullptr)
        for (char **p = entry->h_addr_list; *p != nullptr; p++)
            free(*p);
    free(entry->h_addr_list);
    free(entry);
}

// For an entry that is one single allocation; nothing its pointers lead to is freed separately.
void freehostent(resolvHostent *entry) { free(entry); }

} // namespace resolv

namespace {

// The host-table answer: the name, the address, no aliases, 60 s.
resolvHostent *tableEntry(const char *name, const uint8_t *address, int family, resolvHostent *result, char *buffer,
                          int size)
{
    // These lists live in this frame and the name belongs to the caller, so the entry serves only
    // as the source for dnsCacheCopyEntry, which fills result and buffer.
    char *addresses[2] = {(char *)address, nullptr};
    char *aliases[1] = {nullptr};
    resolvHostent entry{(char *)name, aliases, family, family == 2 ? 4 : 16, addresses, kHostTableLifetime};
    if (dnsCacheCopyEntry(result, &entry, buffer, (size_t)size) != 0) {
        errnoSet(RESOLV_BUFFER_SMALL);
        return nullptr;
    }
    return result;
}

uint8_t queryOrder()
{
    qvRESOLV_PARAMS_S *p = new (std::nothrow) qvRESOLV_PARAMS_S;
    // If the parameters cannot be read, the order falls back to 3, DNS only, and the host table is
    // not used.
    if (p == nullptr)
        return 3;
    uint8_t order = resolvParamsGet(p) == 0 ? p->queryOrder : 3;
    delete p;
    return order;
}

// The entry of a caller's buffer with 20 aliases and 20 addresses, the rest for the strings.
struct Laid {
    resolvHostent *entry = nullptr;
    char *rest = nullptr;
    size_t size = 0;
};

bool layOut(char *buffer, int size, Laid &out)
{
    if (buffer == nullptr || size <= 0) {
        errnoSet(RESOLV_INVALID_PARAMETER);
        return false;
    }
    char *p = buffer;
    size_t n = (size_t)size;
    // Moves p and n past the entry and its lists; what is left becomes rest and size for the
    // strings and addresses.
    out.entry = resolv::hostEntFormat(&p, &n, 20, 20);
    // Room for a name and an IPv6 address at least.
    if (out.entry == nullptr || n < 64) {
        errnoSet(RESOLV_BUFFER_SMALL);
        return false;
    }
    out.rest = p;
    out.size = n;
    return true;
}

// By address, in the query order: the stack's table (IPv4), DNS.
resolvHostent *byAddress(const void *address, int length, int family, char *buffer, int size)
{
    Laid l;
    if (!layOut(buffer, size, l))
        return nullptr;
    // The order is read on each call, so a change of the parameters takes effect at the next
    // look-up.
    uint8_t order = queryOrder();
    uint32_t v4 = 0;
    if (family == 2)
        memcpy(&v4, address, 4);
    // Only IPv4 addresses can be in the host table, so an IPv6 address goes to DNS in every query
    // order.
    if (order == 1 && family == 2 && resolvHostGetByAddr(v4, l.entry, l.rest, (int)l.size) != nullptr)
        return l.entry;
    resolvHostent *r = _gethostbyaddr(address, length, family, l.entry, l.rest, (int)l.size);
    // In order 2 the table is the second choice. It writes into the same room as the failed DNS
    // look-up, which left nothing to keep.
    if (r == nullptr && order == 2 && family == 2)
        r = resolvHostGetByAddr(v4, l.entry, l.rest, (int)l.size);
    return r;
}

// Handed over by address in resolvLookupInstall, so it has static storage and outlives that call.
const QvNetResolver kQvResolver = {
    resolv::getaddrinfo,
    resolv::freeaddrinfo,
    resolv::getnameinfo,
    resolv::gai_strerror,
};

// Adapters to the signatures the host library expects, which passes addresses as int; the bits are
// kept.
int hostLibByName(const char *name) { return resolvHostLibGetByName(name); }
int hostLibByAddr(int address, char *name) { return resolvHostLibGetByAddr((uint32_t)address, name); }

} // namespace

extern "C" {

resolvHostent *resolvHostGetByName(const char *name, resolvHostent *result, char *buffer, int size)
{
    if (name == nullptr || result == nullptr) {
        errnoSet(RESOLV_INVALID_PARAMETER);
        return nullptr;
    }
    int address = hostTblSearchByName(name);
    if (address == -1)
        return nullptr;
    return tableEntry(name, (const uint8_t *)&address, 2, result, buffer, size);
}

resolvHostent *resolvHostGetByAddr(uint32_t address, resolvHostent *result, char *buffer, int size)
{
    if (result == nullptr) {
        errnoSet(RESOLV_INVALID_PARAMETER);
        return nullptr;
    }
    // The table writes the name here and tableEntry passes it on for copying before this frame
    // ends.
    char name[HOST_NAME_SIZE];
    if (hostTblSearchByAddr((int)address, name) != 0)
        return nullptr;
    return tableEntry(name, (const uint8_t *)&address, 2, result, buffer, size);
}

resolvHostent *resolvHostGetByAnyAddr(const char *text, resolvHostent *result, char *buffer, int size)
{
    uint8_t address[16];
    if (text == nullptr) {
        errnoSet(RESOLV_INVALID_PARAMETER);
        return nullptr;
    }
    // An IPv4 text is searched in the table. A valid IPv6 text returns null without setting an
    // error, since it is simply in no entry; only a text that is neither sets one.
    if (inet_pton(AF_INET, text, address) == 1) {
        uint32_t v4;
        memcpy(&v4, address, 4);
        return resolvHostGetByAddr(v4, result, buffer, size);
    }
    if (inet_pton(AF_INET6, text, address) != 1)
        errnoSet(RESOLV_INVALID_PARAMETER);
    return nullptr;
}

resolvHostent *resolvGetHostByName(const char *name, char *buffer, int size)
{
    if (name == nullptr || buffer == nullptr) {
        errnoSet(RESOLV_INVALID_PARAMETER);
        return nullptr;
    }
    // A family put into the entry's place by the caller.
    int asked = 0;
    // The wanted family must be read before layOut, which clears the entry. The size tests keep
    // the read inside the buffer.
    if (size >= (int)sizeof(resolvHostent)) {
        char *aligned = (char *)(((uintptr_t)buffer + 3) & ~(uintptr_t)3);
        if (aligned + sizeof(resolvHostent) <= buffer + size)
            asked = ((resolvHostent *)aligned)->h_addrtype;
    }
    Laid l;
    if (!layOut(buffer, size, l))
        return nullptr;
    uint8_t order = queryOrder();
    // In order 1 a name in the host table ends the search with its IPv4 entry, even if the caller
    // asked for 28.
    if (order == 1 && resolvHostGetByName(name, l.entry, l.rest, (int)l.size) != nullptr)
        return l.entry;
    // Any value other than 2 or 28 is taken as leftover buffer contents and means IPv4.
    int family = asked == 2 || asked == 28 ? asked : 2;
    resolvHostent *r = _gethostbynamewithcache(name, l.entry, l.rest, (int)l.size, family);
    // An IPv6 request without a result is tried again as IPv4, so a caller who asked for 28 must
    // look at h_addrtype before using the address.
    if (r == nullptr && family != 2)
        r = _gethostbynamewithcache(name, l.entry, l.rest, (int)l.size, 2);
    if (r == nullptr && order == 2)
        r = resolvHostGetByName(name, l.entry, l.rest, (int)l.size);
    return r;
}

resolvHostent *resolvGetHostByAddr(uint32_t address, char *buffer, int size)
{
    // The address is in network order and its 4 bytes are passed on as they lie.
    return byAddress(&address, 4, 2, buffer, size);
}

resolvHostent *resolvGetHostByAnyAddr(const char *text, char *buffer, int size)
{
    uint8_t address[16];
    if (text == nullptr) {
        errnoSet(RESOLV_INVALID_PARAMETER);
        return nullptr;
    }
    // No text is valid in both forms, so the order of the two tests does not affect the result.
    if (inet_pton(AF_INET6, text, address) == 1)
        return byAddress(address, 16, 28, buffer, size);
    if (inet_pton(AF_INET, text, address) == 1)
        return byAddress(address, 4, 2, buffer, size);
    errnoSet(RESOLV_INVALID_PARAMETER);
    return nullptr;
}

int resolvHostLibGetByName(const char *name)
{
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[512]);
    if (!buffer || name == nullptr)
        return -1;
    resolvHostent *r = resolvGetHostByName(name, buffer.get(), 512);
    // The result is a plain int, so only an IPv4 entry with at least one address will do. The
    // first address is returned in network order, and -1 stands for every failure.
    if (r == nullptr || r->h_addrtype != 2 || r->h_addr_list == nullptr || r->h_addr_list[0] == nullptr)
        return -1;
    int address;
    memcpy(&address, r->h_addr_list[0], 4);
    return address;
}

int resolvHostLibGetByAddr(uint32_t address, char *name)
{
    std::unique_ptr<char[]> buffer(new (std::nothrow) char[512]);
    if (!buffer || name == nullptr)
        return -1;
    resolvHostent *r = resolvGetHostByAddr(address, buffer.get(), 512);
    if (r == nullptr || r->h_name == nullptr)
        return -1;
    // The bound is RESOLV_NAME_LEN, so name must point to at least that many bytes; a longer name
    // is cut and still ended with a zero.
    snprintf(name, RESOLV_NAME_LEN, "%s", r->h_name);
    return 0;
}

void resolvLookupInstall(void)
{
    hostLibResolverInstall(hostLibByName, hostLibByAddr);
    qvNetResolverConnect(&kQvResolver);
}

} // extern "C"
