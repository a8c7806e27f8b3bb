// The network stack's interface, address and resolver queries over the host's (getifaddrs,
// netlink, getaddrinfo for address texts and services), in the RTOS layout (sockLib.h).
#include <arpa/inet.h>
#include <errno.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "netDevInternal.h"
#include "netLib.h"
#include "rtosKernel.h"
#include "sockLib.h"

namespace {

const RtosKernel &kernel() { return *rtosKernel(); }

// Returns -1 so that a caller can set the errno and leave in one statement. ifAddrGet also uses it
// to preset its result before a search.
int fail(int rtos)
{
    kernel().errnoSet(rtos);
    return -1;
}

// Writes the stack's layout byte by byte: total length in byte 0, family in byte 1, then port and
// address. Port and address are in network byte order on both sides, so they are copied and not
// swapped. A null address or another family leaves the whole result zero, so a length byte of 0
// means that nothing was converted.
void toRtos(const sockaddr *a, struct rtos_sockaddr_storage *out)
{
    memset(out, 0, sizeof *out);
    if (a == nullptr)
        return;
    uint8_t *b = (uint8_t *)out;
    if (a->sa_family == AF_INET) {
        const sockaddr_in *v4 = (const sockaddr_in *)a;
        // 2 bytes of length and family, 2 of port, 4 of address and 8 that stay zero make 16.
        b[0] = 16;
        b[1] = RTOS_AF_INET;
        memcpy(b + 2, &v4->sin_port, 2);
        memcpy(b + 4, &v4->sin_addr, 4);
    } else if (a->sa_family == AF_INET6) {
        const sockaddr_in6 *v6 = (const sockaddr_in6 *)a;
        // 2 bytes of length and family, 2 of port, 4 of flow information, 16 of address and 4 of
        // scope make 28. It is the longest form written here, and rtosGetaddrinfo reserves that
        // many bytes for an address.
        b[0] = 28;
        b[1] = RTOS_AF_INET6;
        memcpy(b + 2, &v6->sin6_port, 2);
        memcpy(b + 4, &v6->sin6_flowinfo, 4);
        memcpy(b + 8, &v6->sin6_addr, 16);
        memcpy(b + 24, &v6->sin6_scope_id, 4);
    }
}

// Goes bit by bit, so nothing depends on the two sides numbering their flags alike. A host flag
// that is not tested here is dropped.
uint32_t flagsOf(unsigned int hostFlags)
{
    uint32_t f = 0;
    if (hostFlags & IFF_UP)
        f |= RTOS_IFF_UP;
    if (hostFlags & IFF_BROADCAST)
        f |= RTOS_IFF_BROADCAST;
    if (hostFlags & IFF_LOOPBACK)
        f |= RTOS_IFF_LOOPBACK;
    if (hostFlags & IFF_POINTOPOINT)
        f |= RTOS_IFF_POINTOPOINT;
    if (hostFlags & IFF_MULTICAST)
        f |= RTOS_IFF_MULTICAST;
    return f;
}

// IPv6 address flags and lifetimes of the host (netlink address dump).
struct V6Info {
    // Part of the match in rtosGetIfList: the same link-local address may exist on several
    // interfaces, so the address alone does not identify an entry.
    unsigned int index;
    uint8_t address[16];
    // Already RTOS_IN6_IFF_* bits, translated when the entry is read.
    uint32_t flags;
    // Lifetimes in seconds; 0xFFFFFFFF stands for no limit.
    uint32_t valid;
    uint32_t preferred;
};

// Asks the kernel for its IPv6 addresses and stores at most room of them, returning how many were
// stored. getifaddrs does not report these flags and lifetimes, hence the separate query. A
// failure is not reported: the result is 0 or the entries read so far, and rtosGetIfList then
// keeps its defaults for the addresses it can't match.
int v6Infos(V6Info *out, int room)
{
    int s = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (s < 0)
        return 0;
    struct {
        nlmsghdr h;
        ifaddrmsg m;
    } request;
    memset(&request, 0, sizeof request);
    request.h.nlmsg_len = sizeof request;
    request.h.nlmsg_type = RTM_GETADDR;
    // A dump is answered by a series of messages, possibly over several datagrams, with NLMSG_DONE
    // at the end.
    request.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.h.nlmsg_seq = 1;
    request.m.ifa_family = AF_INET6;
    int count = 0;
    if (::send(s, &request, sizeof request, 0) == (ssize_t)sizeof request) {
        // Static, to keep 16 KB off the calling task's stack, and per thread, so that two callers
        // don't overwrite each other's answer. The alignment is what the netlink headers read from
        // it need.
        alignas(4) static thread_local char buffer[16384];
        bool done = false;
        while (!done) {
            ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            // NLMSG_NEXT also takes the message's length off n, so n is what is left of this
            // datagram, and NLMSG_OK stops at a message that would run past it.
            for (nlmsghdr *h = (nlmsghdr *)buffer; NLMSG_OK(h, (unsigned)n); h = NLMSG_NEXT(h, n)) {
                if (h->nlmsg_type == NLMSG_DONE || h->nlmsg_type == NLMSG_ERROR) {
                    done = true;
                    break;
                }
                // With the array full the remaining messages are still read, up to the end mark,
                // but skipped. This test is also what keeps the store at the end of the loop body
                // in bounds.
                if (h->nlmsg_type != RTM_NEWADDR || count >= room)
                    continue;
                ifaddrmsg *m = (ifaddrmsg *)NLMSG_DATA(h);
                V6Info info;
                memset(&info, 0, sizeof info);
                info.index = m->ifa_index;
                // The header has room for eight flag bits only. Where the kernel adds an IFA_FLAGS
                // attribute, its 32-bit value replaces this one in the loop below.
                uint32_t hostFlags = m->ifa_flags;
                // An address that comes without IFA_CACHEINFO counts as unlimited.
                info.valid = info.preferred = 0xFFFFFFFFu;
                bool haveAddress = false;
                int left = (int)IFA_PAYLOAD(h);
                // The attributes may come in any order, so flags, address and lifetimes are
                // collected first and judged after the loop. Each payload is checked for its size
                // before it is copied.
                for (rtattr *a = IFA_RTA(m); RTA_OK(a, left); a = RTA_NEXT(a, left)) {
                    if (a->rta_type == IFA_ADDRESS && RTA_PAYLOAD(a) >= 16) {
                        memcpy(info.address, RTA_DATA(a), 16);
                        haveAddress = true;
                    } else if (a->rta_type == IFA_FLAGS && RTA_PAYLOAD(a) >= 4) {
                        memcpy(&hostFlags, RTA_DATA(a), 4);
                    } else if (a->rta_type == IFA_CACHEINFO && RTA_PAYLOAD(a) >= sizeof(ifa_cacheinfo)) {
                        ifa_cacheinfo c;
                        memcpy(&c, RTA_DATA(a), sizeof c);
                        info.valid = c.ifa_valid;
                        info.preferred = c.ifa_prefered;
                    }
                }
                if (hostFlags & IFA_F_TENTATIVE)
                    info.flags |= RTOS_IN6_IFF_TENTATIVE;
                if (hostFlags & IFA_F_DADFAILED)
                    info.flags |= RTOS_IN6_IFF_DUPLICATED;
                if (hostFlags & IFA_F_DEPRECATED)
                    info.flags |= RTOS_IN6_IFF_DEPRECATED;
                if (hostFlags & IFA_F_TEMPORARY)
                    info.flags |= RTOS_IN6_IFF_TEMPORARY;
                // A message without a 16-byte address could never be matched by rtosGetIfList, so
                // it takes no place in the array.
                if (haveAddress)
                    out[count++] = info;
            }
        }
    }
    // Closes by the system call itself, not through the C library's close.
    syscall(SYS_close, s);
    return count;
}

struct EaiPair {
    int linux_;
    int rtos;
};
// rtosEaiFromLinux takes the first row that matches and answers RTOS_EAI_FAIL for a code that has
// none. EAI_OVERFLOW shares the memory code, which rtosGetnameinfo also returns itself for a name
// too long for its buffer.
const EaiPair kEai[] = {
    {EAI_ADDRFAMILY, RTOS_EAI_ADDRFAMILY}, {EAI_AGAIN, RTOS_EAI_AGAIN},
    {EAI_BADFLAGS, RTOS_EAI_BADFLAGS},     {EAI_FAIL, RTOS_EAI_FAIL},
    {EAI_FAMILY, RTOS_EAI_FAMILY},         {EAI_MEMORY, RTOS_EAI_MEMORY},
    {EAI_NODATA, RTOS_EAI_NODATA},         {EAI_NONAME, RTOS_EAI_NONAME},
    {EAI_SERVICE, RTOS_EAI_SERVICE},       {EAI_SOCKTYPE, RTOS_EAI_SOCKTYPE},
    {EAI_SYSTEM, RTOS_EAI_SYSTEM},         {EAI_OVERFLOW, RTOS_EAI_MEMORY},
};

// An address text (an IPv6 one may carry "%" and a scope): converted without a resolver.
bool numericText(const char *node)
{
    char text[INET6_ADDRSTRLEN];
    // Only the part before "%" is tested: "fe80::1%eth0" gives n = 7 and the text "fe80::1". A
    // part of 46 characters or more does not fit the buffer and can't be an address in text form.
    size_t n = strcspn(node, "%");
    if (n >= sizeof text)
        return false;
    memcpy(text, node, n);
    text[n] = '\0';
    // Large enough for either family; the converted bytes are thrown away, only the success
    // counts.
    uint8_t address[16];
    return ::inet_pton(AF_INET, text, address) == 1 || ::inet_pton(AF_INET6, text, address) == 1;
}

// A host name by the stack's host library (its table, then the firmware's resolver) into the
// dotted text of its address: false when neither knows it.
bool stackLookup(const char *node, char *text, size_t size)
{
    char name[HOST_NAME_SIZE];
    // The terminator must fit too, so a name of HOST_NAME_SIZE characters is already refused. The
    // strcpy below relies on this.
    if (strlen(node) >= sizeof name)
        return false;
    strcpy(name, node);
    int address = hostGetByName(name);
    return address != -1 && ::inet_ntop(AF_INET, &address, text, (socklen_t)size) != nullptr;
}

} // namespace

extern "C" {

// The attached device answers to the stack's name "umac0" (netLib.h).
unsigned int rtosIf_nametoindex(const char *name)
{
    // The stack's name is translated first. A name without a host counterpart goes to the host as
    // it is, so the host's own interface names work too.
    const char *host = netDevHostName(name);
    if (host != nullptr)
        return ::if_nametoindex(host);
    // "umac0" with no host interface behind it is unknown, even if the host happens to have an
    // interface of that name. 0 is the value for "no such interface", and no errno is set for it.
    if (name == nullptr || strcmp(name, "umac0") == 0)
        return 0;
    return ::if_nametoindex(name);
}

// The name buffer must hold IF_NAMESIZE bytes, because the host's function writes its own name
// there before the stack's name replaces it.
char *rtosIf_indextoname(unsigned int index, char *name)
{
    if (name == nullptr) {
        kernel().errnoSet(RTOS_EINVAL);
        return nullptr;
    }
    char *r = ::if_indextoname(index, name);
    if (r == nullptr)
        kernel().errnoSet(RTOS_EADDRNOTAVAIL);
    else if (const char *stack = netDevStackName(r))
        strcpy(name, stack);
    // On success this is the caller's buffer, so it shows the stack's name where one was copied
    // in.
    return r;
}

int ifAddrGet(const char *interfaceName, char *address)
{
    if (interfaceName == nullptr || address == nullptr)
        return fail(RTOS_EINVAL);
    if (const char *host = netDevHostName(interfaceName))
        interfaceName = host;
    else if (strcmp(interfaceName, "umac0") == 0)
        return fail(RTOS_EADDRNOTAVAIL);
    struct ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return fail(RTOS_ENOBUFS);
    // The search starts out as failed, with the errno already set. A match turns rc to 0, and the
    // errno is then cleared below, so a successful call leaves it at 0 whatever it was before.
    int rc = fail(RTOS_EADDRNOTAVAIL);
    for (struct ifaddrs *i = list; i != nullptr; i = i->ifa_next) {
        // getifaddrs may list an interface without an address, hence the null test before the
        // family is read.
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || strcmp(i->ifa_name, interfaceName) != 0)
            continue;
        ::inet_ntop(AF_INET, &((sockaddr_in *)i->ifa_addr)->sin_addr, address, 16);
        rc = 0;
        break;
    }
    ::freeifaddrs(list);
    if (rc == 0)
        kernel().errnoSet(0);
    return rc;
}

// Builds one list in which an interface's own entry comes before the entries of its addresses. The
// family narrows the addresses only: with RTOS_AF_INET the interfaces still appear, and their IPv6
// addresses are left out. On success the caller owns the list and gives it back with
// rtosFreeIfList; on failure *result is null.
int rtosGetIfList(int family, RtosIfAddr **result)
{
    if (result == nullptr)
        return fail(RTOS_EINVAL);
    *result = nullptr;
    if (family != RTOS_AF_UNSPEC && family != RTOS_AF_INET && family != RTOS_AF_INET6)
        return fail(RTOS_EAFNOSUPPORT);
    struct ifaddrs *list = nullptr;
    if (::getifaddrs(&list) != 0)
        return fail(RTOS_ENOBUFS);
    static const int kV6Room = 64;
    V6Info *v6 = (V6Info *)kernel().allocZeroed(kV6Room, sizeof(V6Info));
    // The IPv6 details are an extra: without memory for them the list is still built, with flags 0
    // and unlimited lifetimes.
    int v6Count = v6 != nullptr ? v6Infos(v6, kV6Room) : 0;
    // tail points at the link to be filled next, first head itself and then the last entry's next.
    // Entries are thus appended in order, with no special case for the first.
    RtosIfAddr *head = nullptr, **tail = &head;
    bool ok = true;
    // First the interfaces (their link-layer entries), each followed by its addresses.
    for (struct ifaddrs *i = list; i != nullptr && ok; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET)
            continue;
        const sockaddr_ll *ll = (const sockaddr_ll *)i->ifa_addr;
        RtosIfAddr *r = (RtosIfAddr *)kernel().allocZeroed(1, sizeof *r);
        // Running out of memory only ends the loops. The cleanup after them frees the host's list
        // and the entries built so far.
        if (r == nullptr) {
            ok = false;
            break;
        }
        const char *stack = netDevStackName(i->ifa_name);
        // The copy stops one byte short of the field, and the zeroed block supplies the
        // terminator, so a long name is cut but stays a string.
        strncpy(r->name, stack != nullptr ? stack : i->ifa_name, sizeof r->name - 1);
        r->index = (unsigned int)ll->sll_ifindex;
        r->flags = flagsOf(i->ifa_flags);
        // The host's structure carries at most 8 address bytes, although its length field may say
        // more.
        r->hwlen = ll->sll_halen > 8 ? 8 : ll->sll_halen;
        memcpy(r->hwaddr, ll->sll_addr, r->hwlen);
        *tail = r;
        tail = &r->next;
        for (struct ifaddrs *a = list; a != nullptr; a = a->ifa_next) {
            // Matched by the host's names, before any translation. The list is run through once
            // for each interface.
            if (a->ifa_addr == nullptr || strcmp(a->ifa_name, i->ifa_name) != 0)
                continue;
            int f = a->ifa_addr->sa_family;
            // An address passes unless the caller asked for the other family: for RTOS_AF_INET6
            // the first half fails for an AF_INET address, and for RTOS_AF_UNSPEC both kinds pass.
            if (!((f == AF_INET && family != RTOS_AF_INET6) || (f == AF_INET6 && family != RTOS_AF_INET)))
                continue;
            RtosIfAddr *e = (RtosIfAddr *)kernel().allocZeroed(1, sizeof *e);
            if (e == nullptr) {
                ok = false;
                break;
            }
            memcpy(e->name, r->name, sizeof e->name);
            e->index = r->index;
            e->flags = flagsOf(a->ifa_flags);
            e->hwlen = r->hwlen;
            memcpy(e->hwaddr, r->hwaddr, sizeof e->hwaddr);
            toRtos(a->ifa_addr, &e->addr);
            toRtos(a->ifa_netmask, &e->netmask);
            // The host keeps the broadcast address and the peer of a point-to-point link in the
            // same field, which is meaningful only with one of these flags. On a point-to-point
            // link, broadaddr therefore holds the peer's address.
            if ((a->ifa_flags & (IFF_BROADCAST | IFF_POINTOPOINT)) != 0)
                toRtos(a->ifa_broadaddr, &e->broadaddr);
            if (f == AF_INET6) {
                // These values stay if the netlink table has no entry for the address.
                e->validLifetime = e->preferredLifetime = 0xFFFFFFFFu;
                const uint8_t *bytes = ((const sockaddr_in6 *)a->ifa_addr)->sin6_addr.s6_addr;
                for (int k = 0; k < v6Count; k++)
                    if (v6[k].index == e->index && memcmp(v6[k].address, bytes, 16) == 0) {
                        e->in6Flags = v6[k].flags;
                        e->validLifetime = v6[k].valid;
                        e->preferredLifetime = v6[k].preferred;
                    }
            }
            *tail = e;
            tail = &e->next;
        }
    }
    kernel().release(v6);
    ::freeifaddrs(list);
    if (!ok) {
        // A partial list is never handed out; *result is still null from the start of the call.
        rtosFreeIfList(head);
        return fail(RTOS_ENOBUFS);
    }
    *result = head;
    return 0;
}

// The link is read before its entry is released. An empty list is accepted, as the loop then does
// not run.
void rtosFreeIfList(RtosIfAddr *list)
{
    while (list != nullptr) {
        RtosIfAddr *next = list->next;
        kernel().release(list);
        list = next;
    }
}

// 0 stays 0, so the host's result can be passed through without a test of its own.
int rtosEaiFromLinux(int code)
{
    if (code == 0)
        return 0;
    for (const EaiPair &p : kEai)
        if (p.linux_ == code)
            return p.rtos;
    return RTOS_EAI_FAIL;
}

// Returns an RTOS_EAI_* code and leaves the task's errno alone. The hints are translated, the name
// is turned into an address text if possible, and the host's getaddrinfo then builds the answer,
// which is copied into entries of the stack's layout. The caller frees these with
// rtosFreeaddrinfo.
int rtosGetaddrinfo(const char *node, const char *service, const struct rtos_addrinfo *hints,
                    struct rtos_addrinfo **result)
{
    if (result == nullptr)
        return RTOS_EAI_BADHINTS;
    *result = nullptr;
    if (node == nullptr && service == nullptr)
        return RTOS_EAI_NONAME;
    struct addrinfo h;
    // Without hints this stays all zero: either family, any socket type, no flags.
    memset(&h, 0, sizeof h);
    if (hints != nullptr) {
        if (hints->ai_family == RTOS_AF_INET)
            h.ai_family = AF_INET;
        else if (hints->ai_family == RTOS_AF_INET6)
            h.ai_family = AF_INET6;
        else if (hints->ai_family != RTOS_AF_UNSPEC)
            return RTOS_EAI_FAMILY;
        if (hints->ai_socktype == RTOS_SOCK_STREAM)
            h.ai_socktype = SOCK_STREAM;
        else if (hints->ai_socktype == RTOS_SOCK_DGRAM)
            h.ai_socktype = SOCK_DGRAM;
        else if (hints->ai_socktype == RTOS_SOCK_RAW)
            h.ai_socktype = SOCK_RAW;
        else if (hints->ai_socktype != 0)
            return RTOS_EAI_SOCKTYPE;
        h.ai_protocol = hints->ai_protocol;
        int f = hints->ai_flags;
        // Unknown bits are refused before the translation, which would otherwise drop them without
        // a word.
        if (f & ~(RTOS_AI_PASSIVE | RTOS_AI_CANONNAME | RTOS_AI_NUMERICHOST | RTOS_AI_NUMERICSERV | RTOS_AI_ALL |
                  RTOS_AI_V4MAPPED_CFG | RTOS_AI_ADDRCONFIG | RTOS_AI_V4MAPPED))
            return RTOS_EAI_BADFLAGS;
        if (f & RTOS_AI_PASSIVE)
            h.ai_flags |= AI_PASSIVE;
        if (f & RTOS_AI_CANONNAME)
            h.ai_flags |= AI_CANONNAME;
        if (f & RTOS_AI_NUMERICHOST)
            h.ai_flags |= AI_NUMERICHOST;
        if (f & RTOS_AI_NUMERICSERV)
            h.ai_flags |= AI_NUMERICSERV;
        if (f & RTOS_AI_ALL)
            h.ai_flags |= AI_ALL;
        if (f & RTOS_AI_ADDRCONFIG)
            h.ai_flags |= AI_ADDRCONFIG;
        // The host has one flag for both of the stack's.
        if (f & (RTOS_AI_V4MAPPED | RTOS_AI_V4MAPPED_CFG))
            h.ai_flags |= AI_V4MAPPED;
    }
    // A name goes to the stack's host table, then to the firmware's resolver once it runs, and
    // comes back as an address text; the host's resolver is asked only by programs that run
    // without the firmware's resolver. An address text is converted here, no resolver asked.
    char dotted[INET_ADDRSTRLEN];
    // node may be redirected to the dotted text below, so the name the caller gave is kept for the
    // canonical name.
    const char *asked = node;
    // With AI_NUMERICHOST a name is not looked up at all: it goes on as it is, and getaddrinfo
    // refuses it because it is no address.
    if (node != nullptr && (h.ai_flags & AI_NUMERICHOST) == 0 && !numericText(node)) {
        if (stackLookup(node, dotted, sizeof dotted))
            node = dotted;
        else if (hostLibResolverInstalled())
            return RTOS_EAI_NONAME;
    }
    // The flag keeps getaddrinfo from asking a resolver. It is also set when there is no node,
    // since then only the service has to be converted.
    if (node == nullptr || node == dotted || numericText(node))
        h.ai_flags |= AI_NUMERICHOST;
    struct addrinfo *found = nullptr;
    int rc = ::getaddrinfo(node, service, &h, &found);
    if (rc != 0)
        return rtosEaiFromLinux(rc);
    struct rtos_addrinfo *head = nullptr, **tail = &head;
    for (struct addrinfo *a = found; a != nullptr; a = a->ai_next) {
        // toRtos knows just these two families and would give an entry of length 0 for another.
        if (a->ai_addr == nullptr || (a->ai_family != AF_INET && a->ai_family != AF_INET6))
            continue;
        // The name asked, not the address text it became.
        const char *canonical =
            node == dotted && (h.ai_flags & AI_CANONNAME) != 0 && head == nullptr ? asked : a->ai_canonname;
        // Counts the terminator, so 0 means that there is no name at all. For "host" it is 5, and
        // the block below is the entry's size + 28 + 5 bytes.
        size_t nameLength = canonical != nullptr ? strlen(canonical) + 1 : 0;
        // One block: the entry, its address, its canonical name.
        uint8_t *block = (uint8_t *)kernel().allocZeroed(1, sizeof(struct rtos_addrinfo) + 28 + nameLength);
        if (block == nullptr) {
            rtosFreeaddrinfo(head);
            ::freeaddrinfo(found);
            return RTOS_EAI_MEMORY;
        }
        struct rtos_addrinfo *r = (struct rtos_addrinfo *)block;
        struct rtos_sockaddr_storage s;
        toRtos(a->ai_addr, &s);
        r->ai_flags = hints != nullptr ? hints->ai_flags : 0;
        r->ai_family = a->ai_family == AF_INET ? RTOS_AF_INET : RTOS_AF_INET6;
        // Whatever is neither stream nor datagram is reported as raw.
        r->ai_socktype = a->ai_socktype == SOCK_STREAM  ? RTOS_SOCK_STREAM
                         : a->ai_socktype == SOCK_DGRAM ? RTOS_SOCK_DGRAM
                                                        : RTOS_SOCK_RAW;
        r->ai_protocol = a->ai_protocol;
        // The length byte written by toRtos, 16 or 28, so the copy below fits the 28 bytes
        // reserved for it.
        r->ai_addrlen = s.ss_len;
        r->ai_addr = (struct rtos_sockaddr *)(block + sizeof *r);
        memcpy(r->ai_addr, &s, s.ss_len);
        if (nameLength > 0) {
            // The name starts behind the full 28 bytes, even when an IPv4 address fills only 16 of
            // them.
            r->ai_canonname = (char *)(block + sizeof *r + 28);
            memcpy(r->ai_canonname, canonical, nameLength);
        }
        *tail = r;
        tail = &r->ai_next;
    }
    ::freeaddrinfo(found);
    // The host did answer, but with nothing the stack can carry.
    if (head == nullptr)
        return RTOS_EAI_NODATA;
    *result = head;
    return 0;
}

// One release for an entry is enough, as its address and name lie in the same block.
void rtosFreeaddrinfo(struct rtos_addrinfo *list)
{
    while (list != nullptr) {
        struct rtos_addrinfo *next = list->ai_next;
        kernel().release(list);
        list = next;
    }
}

// Turns the address into the host's form, looks for the name in the stack's host library, and
// leaves what remains, the service or a numeric text, to the host's getnameinfo. The result is an
// RTOS_EAI_* code.
int rtosGetnameinfo(const struct rtos_sockaddr *address, rtos_socklen_t length, char *host, rtos_socklen_t hostLength,
                    char *service, rtos_socklen_t serviceLength, int flags)
{
    if (address == nullptr || length < 2)
        return RTOS_EAI_FAIL;
    sockaddr_storage a;
    memset(&a, 0, sizeof a);
    socklen_t n;
    const uint8_t *b = (const uint8_t *)address;
    // The 8 bytes up to the end of the address suffice; the zero padding need not be there. An
    // IPv6 address needs 24, and its scope is read only when 28 are given.
    if (address->sa_family == RTOS_AF_INET && length >= 8) {
        sockaddr_in *v4 = (sockaddr_in *)&a;
        v4->sin_family = AF_INET;
        memcpy(&v4->sin_port, b + 2, 2);
        memcpy(&v4->sin_addr, b + 4, 4);
        n = sizeof *v4;
    } else if (address->sa_family == RTOS_AF_INET6 && length >= 24) {
        sockaddr_in6 *v6 = (sockaddr_in6 *)&a;
        v6->sin6_family = AF_INET6;
        memcpy(&v6->sin6_port, b + 2, 2);
        memcpy(&v6->sin6_flowinfo, b + 4, 4);
        memcpy(&v6->sin6_addr, b + 8, 16);
        if (length >= 28)
            memcpy(&v6->sin6_scope_id, b + 24, 4);
        n = sizeof *v6;
    } else {
        return RTOS_EAI_FAMILY;
    }
    int f = 0;
    if (flags & RTOS_NI_NOFQDN)
        f |= NI_NOFQDN;
    if (flags & RTOS_NI_NUMERICHOST)
        f |= NI_NUMERICHOST;
    if (flags & RTOS_NI_NAMEREQD)
        f |= NI_NAMEREQD;
    if (flags & RTOS_NI_NUMERICSERV)
        f |= NI_NUMERICSERV;
    if (flags & RTOS_NI_DGRAM)
        f |= NI_DGRAM;
    // The name of an IPv4 address from the stack's host library (its table, then the firmware's
    // resolver); the host's resolver only in programs that run without the firmware's resolver.
    bool named = false;
    // Skipped when the caller wants no host text or wants digits.
    if (host != nullptr && hostLength > 0 && (f & NI_NUMERICHOST) == 0) {
        char name[HOST_NAME_SIZE];
        int v4 = 0;
        if (a.ss_family == AF_INET) {
            memcpy(&v4, &((sockaddr_in *)&a)->sin_addr, 4);
            if (hostGetByAddr(v4, name) == 0) {
                // The terminator needs a byte as well, so a name of exactly hostLength characters
                // is refused.
                if (strlen(name) >= hostLength)
                    return RTOS_EAI_MEMORY;
                strcpy(host, name);
                named = true;
            }
        }
        // The firmware's resolver does not know the address. A caller that insists on a name gets
        // an error; another gets the address in digits, which getnameinfo writes without asking
        // the host's resolver.
        if (!named && hostLibResolverInstalled()) {
            if (f & NI_NAMEREQD)
                return RTOS_EAI_NONAME;
            f |= NI_NUMERICHOST;
        }
    }
    if (named && service == nullptr)
        return 0;
    // If the name has been found, the host buffer is withheld from getnameinfo. It then fills in
    // the service only and can't overwrite the name.
    return rtosEaiFromLinux(::getnameinfo((sockaddr *)&a, n, named ? nullptr : host,
                                          named || host == nullptr ? 0 : hostLength, service,
                                          service != nullptr ? serviceLength : 0, f));
}

// The code is the index, so the texts must stay in the order of the codes. There are 14 of them:
// 13 gives the last, and 14 or a negative code gives "unknown error". The strings are static and
// not to be freed.
const char *rtosGai_strerror(int code)
{
    static const char *const kText[] = {"success",
                                        "address family for hostname not supported",
                                        "temporary failure in name resolution",
                                        "invalid value for ai_flags",
                                        "non-recoverable failure in name resolution",
                                        "ai_family not supported",
                                        "memory allocation failure",
                                        "no address associated with hostname",
                                        "hostname nor servname provided, or not known",
                                        "servname not supported for ai_socktype",
                                        "ai_socktype not supported",
                                        "system error returned in errno",
                                        "invalid value for hints",
                                        "resolved protocol is unknown"};
    if (code < 0 || code >= (int)(sizeof kText / sizeof kText[0]))
        return "unknown error";
    return kText[code];
}

} // extern "C"
