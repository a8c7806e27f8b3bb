// The IPv6 manager's link to the IPv6 side of the stack: IPv6 on the interface, the
// link-local address, address requests, router advertisements and solicitation, the readers
// of the interface's addresses, prefixes and routers, and the stack's hooks, which hand each
// event to the manager's task as one ipv6Message over a loopback TCP connection.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <string.h>

#include <algorithm>

#include "dmKeys09.h"
#include "dmKeys4F.h"
#include "dmKeys50.h"
#include "dmLib.h"
#include "ipv6Internal.h"
#include "iosLib.h"
#include "ipv6Lib.h"
#include "lmLib.h"
#include "netcfgLib.h"
#include "netsecLib.h"
#include "qvApi.h"
#include "sockLib.h"
#include "valLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

namespace {

constexpr uint32_t kNoLink = 0x80000009u;
constexpr int kPendingMax = 32;

LmSource g_log = {0, 0x47100000u, __FILE__, 0};

bool interfaceName(char name[16])
{
    memset(name, 0, 16);
    return tcpGetFpDev(name) == 0;
}

bool linkLocal(const uint8_t *a) { return a[0] == 0xFE && (a[1] & 0xC0) == 0x80; }

// ---------------------------------------------------------------- the link

SEM_ID connMutex;
vantor_resource_t *ipv6_mgr_s_sock; // the manager's end
vantor_resource_t *ipv6_mgr_c_sock; // the hooks' end

// Messages the hooks' end could not take at once; the first may be partly sent.
ipv6Message g_pending[kPendingMax];
int g_pendingCount;
int g_pendingSent; // bytes of the first already sent

void closeResource(vantor_resource_t **r)
{
    if (*r != nullptr)
        qvNetClose(r);
    *r = nullptr;
}

bool sameAddress(const sockaddr_in &a, const sockaddr_in &b)
{
    return a.sin_addr.s_addr == b.sin_addr.s_addr && a.sin_port == b.sin_port;
}

// The two ends; only a connection from the hooks' own end is taken as the manager's end.
bool connectEnds()
{
    vantor_resource_t *listener = nullptr;
    if (qvNetSocket(&ipv6_mgr_c_sock, AF_INET, SOCK_STREAM, 0) != 0 ||
        qvNetSocket(&listener, AF_INET, SOCK_STREAM, 0) != 0) {
        closeResource(&ipv6_mgr_c_sock);
        closeResource(&listener);
        return false;
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = 0; // a free port: two cards on one machine do not meet
    int length = sizeof at;
    bool ok = qvNetBind(listener, (sockaddr *)&at, sizeof at) == 0 &&
              qvNetGetSockName(listener, (sockaddr *)&at, &length) == 0 && qvNetListen(listener, 5) == 0 &&
              qvNetConnect(ipv6_mgr_c_sock, (sockaddr *)&at, sizeof at) == 0;
    sockaddr_in own{};
    length = sizeof own;
    ok = ok && qvNetGetSockName(ipv6_mgr_c_sock, (sockaddr *)&own, &length) == 0;
    for (int attempt = 0; ok && attempt < 4 && ipv6_mgr_s_sock == nullptr; attempt++) {
        sockaddr_in peer{};
        length = sizeof peer;
        vantor_resource_t *accepted = nullptr;
        if (qvNetAccept(listener, &accepted, (sockaddr *)&peer, &length) != 0 || accepted == nullptr) {
            ok = false;
            break;
        }
        if (sameAddress(peer, own))
            ipv6_mgr_s_sock = accepted;
        else
            closeResource(&accepted);
    }
    closeResource(&listener);
    if (ipv6_mgr_s_sock == nullptr) {
        closeResource(&ipv6_mgr_c_sock);
        return false;
    }
    return true;
}

bool lockLink()
{
    if (connMutex == nullptr) {
        taskLock();
        if (connMutex == nullptr)
            connMutex = semMCreate(13);
        taskUnlock();
    }
    return connMutex != nullptr && semTake(connMutex, -1) == 0;
}

// Sends what waits, first to last; the bytes sent, or a negative send result.
int flushPending()
{
    while (g_pendingCount > 0) {
        const char *bytes = (const char *)&g_pending[0] + g_pendingSent;
        int left = (int)sizeof(ipv6Message) - g_pendingSent;
        int n = qvNetSend(ipv6_mgr_c_sock, bytes, left, 0);
        if (n <= 0)
            return n;
        g_pendingSent += n;
        if (g_pendingSent < (int)sizeof(ipv6Message))
            return n;
        memmove(&g_pending[0], &g_pending[1], sizeof(ipv6Message) * (size_t)(g_pendingCount - 1));
        g_pendingCount--;
        g_pendingSent = 0;
    }
    return 0;
}

// A message kept for later: a waiting one of the same kind and address gives way to it; when
// full, the oldest not begun is dropped.
void keep(const ipv6Message &m)
{
    for (int i = g_pendingSent > 0 ? 1 : 0; i < g_pendingCount; i++)
        if (g_pending[i].kind == m.kind && memcmp(g_pending[i].addr, m.addr, 16) == 0 &&
            (m.kind != (uint8_t)Ipv6MsgKind::Dad || g_pending[i].code / 3 == m.code / 3)) {
            memmove(&g_pending[i], &g_pending[i + 1], sizeof(ipv6Message) * (size_t)(g_pendingCount - i - 1));
            g_pendingCount--;
            break;
        }
    if (g_pendingCount == kPendingMax) {
        int drop = g_pendingSent > 0 ? 1 : 0;
        lmcReport(&g_log, LM_LEVEL_ERROR, __LINE__, "ipv6: stack event %u/%u lost", g_pending[drop].kind,
                  g_pending[drop].code);
        memmove(&g_pending[drop], &g_pending[drop + 1], sizeof(ipv6Message) * (size_t)(g_pendingCount - drop - 1));
        g_pendingCount--;
    }
    g_pending[g_pendingCount++] = m;
}

int send(const ipv6Message &m)
{
    if (open_ipv6_mgr_connection() == nullptr)
        return -1;
    return write_ipv6_mgr_message(&m);
}

ipv6Message addressMessage(Ipv6MsgKind kind, int code, const char *address, int prefixLen, int status,
                           const char *ifName)
{
    ipv6Message m;
    memset(&m, 0, sizeof m);
    m.kind = (uint8_t)kind;
    m.code = (uint8_t)code;
    if (address == nullptr || inet_pton(AF_INET6, address, m.addr) != 1)
        memset(m.addr, 0, 16);
    if (linkLocal(m.addr)) // the stack's embedded interface index
        m.addr[2] = m.addr[3] = 0;
    m.prefixLen = (uint16_t)prefixLen;
    m.status = status;
    if (ifName != nullptr)
        memcpy(m.ifName, ifName, strnlen(ifName, sizeof m.ifName - 1));
    return m;
}

bool loopbackInterface(const char *name) { return name != nullptr && strncmp(name, "lo0", 3) == 0; }

int countInUse()
{
    int t = 0;
    for (int i = 0; i < kIpv6TableEntries; i++) {
        qvIPv6AddrInfo_t r;
        if (dmGetStruct(mirlKeyTcpConfigIPv6Addrs, &r, sizeof r, (uint32_t)i) < 0)
            break;
        if (r.kind != QV_IPV6_KIND_FREE && (r.state != 0 || r.kind == QV_IPV6_KIND_MANUAL))
            t++;
    }
    return t;
}

const Ip6StackHooks kHooks = {zv_ipv6_dad_state, zv_ipv6_address_update, zv_ipv6_mo_flag_status, zv_ipv6_rs_finished,
                              0};
Ip6StackHooks g_hooks;

} // namespace

extern "C" {

// ---------------------------------------------------------------- IPv6 on the interface

int zv_ipv6_up(void)
{
    char name[16];
    if (!interfaceName(name))
        return -1;
    taskLock();
    bool first = g_hooks.dadState == nullptr;
    if (first) {
        g_hooks = kHooks;
        g_hooks.ticksPerSecond = sysClkRateGet();
    }
    taskUnlock();
    if (first)
        ip6StackHooksSet(&g_hooks);
    return ip6IfEnable(name, 1) == 0 ? 0 : -1;
}

int zv_ipv6_down(void)
{
    char name[16];
    if (!interfaceName(name))
        return -1;
    int off = ip6IfEnable(name, 0);
    int flushed = ip6IfFlush(name);
    return off == 0 && flushed == 0 ? 0 : -1;
}

int vantor_configure_link_local_address(void)
{
    char name[16];
    if (zv_ipv6_up() != 0 || !interfaceName(name))
        return -1;
    return ip6LinkLocalStart(name) == 0 ? 0 : -1;
}

int ifConfigSetIPv6Proto(uint32_t value)
{
    int r = dmSetUint32(cKeySuIPv6StateProto, value, 0);
    if (value == 1)
        vantor_configure_link_local_address();
    return r;
}

// ---------------------------------------------------------------- address requests

int ipv6_stack_program_address(const qvInaddr6pl_t *entry)
{
    char name[16];
    if (entry == nullptr || !interfaceName(name))
        return -1;
    if (ip6AddrAdd(name, entry->addr, (int)entry->prefixLen, entry->validLifetime, entry->preferredLifetime) == 0)
        return 0;
    return errnoGet() == RTOS_EADDRNOTAVAIL ? 0 : -1;
}

int ipv6_stack_purge_address(const uint8_t address[16])
{
    char name[16];
    if (address == nullptr || !interfaceName(name))
        return -1;
    if (ip6AddrDelete(name, address) == 0)
        return 0;
    return errnoGet() == RTOS_EADDRNOTAVAIL ? 0 : -1;
}

int ipv6_accept_rtadv(int value)
{
    char name[16];
    if (!interfaceName(name))
        return -1;
    return ip6AcceptRaSet(name, value) == 0 ? 0 : -1;
}

int vantor_start_rtsol(void)
{
    static char name[16];
    if (!interfaceName(name))
        return -1;
    return rtsolStart(name);
}

int vantor_stop_rtsol(void) { return rtsolStop(); }

// ---------------------------------------------------------------- readers

int vantor_ipv6GetIPv6Info(qvIPv6Info_t *array, int size)
{
    char name[16];
    if (array == nullptr || !interfaceName(name))
        return -1;
    int count = ip6AddrList(name, nullptr, 0);
    if (count < 0)
        return -1;
    Ip6IfAddr *list = new Ip6IfAddr[(size_t)count + 1];
    count = std::min(count, ip6AddrList(name, list, count));
    int n = 0;
    for (int i = 0; i < count; i++)
        if ((list[i].flags & IP6_ADDR_DUPLICATED) == 0)
            n++;
    int t = countInUse();
    // Addresses of the stack the table does not hold (one dropped from a full table) are left
    // out; the rest is listed.
    if (size < t * (int)sizeof(qvIPv6Info_t)) {
        delete[] list;
        return t * (int)sizeof(qvIPv6Info_t);
    }
    int written = 0, room = size / (int)sizeof(qvIPv6Info_t);
    for (int i = 0; i < count && written < room; i++) {
        if ((list[i].flags & IP6_ADDR_DUPLICATED) != 0)
            continue;
        qvInaddr6p_t a{};
        memcpy(a.addr, list[i].address, 16);
        a.prefixLen = (uint16_t)list[i].prefixLen;
        qvIPv6AddrInfo_t record;
        int index = -1;
        if (ipv6_address_match_by_addr(&a, &record, &index) == 0 || index < 0)
            continue;
        array[written].info = record;
        array[written].preferred = list[i].preferred;
        array[written].valid = list[i].valid;
        written++;
    }
    delete[] list;
    (void)n;
    if (written < t && written < room) {
        qvIPv6AddrInfo_t manual;
        int index = 0;
        if (ipv6_address_match_by_type(QV_IPV6_KIND_MANUAL, &manual, &index) != -1 && index >= 0) {
            bool listed = false;
            for (int i = 0; i < written; i++)
                listed = listed || memcmp(&array[i].info.addr, &manual.addr, sizeof manual.addr) == 0;
            if (!listed) {
                array[written].info = manual;
                array[written].preferred = array[written].valid = -1;
                written++;
            }
        }
    }
    return written * (int)sizeof(qvIPv6Info_t);
}

int vantor_ipv6GetPrefixInfo(qvInaddr6p_t *array, int size)
{
    char name[16];
    if (array == nullptr || !interfaceName(name))
        return -1;
    int count = ip6PrefixList(name, nullptr, 0);
    if (count < 0)
        return -1;
    Ip6Prefix *list = new Ip6Prefix[(size_t)count + 1];
    count = std::min(count, ip6PrefixList(name, list, count));
    int wanted = 0;
    for (int i = 0; i < count; i++)
        if (!linkLocal(list[i].prefix))
            wanted++;
    // Sized by the records written.
    if (size < wanted * (int)sizeof(qvInaddr6p_t)) {
        delete[] list;
        return wanted * (int)sizeof(qvInaddr6p_t);
    }
    memset(array, 0, (size_t)size);
    int written = 0;
    for (int i = 0; i < count; i++)
        if (!linkLocal(list[i].prefix)) {
            memcpy(array[written].addr, list[i].prefix, 16);
            array[written].prefixLen = (uint16_t)list[i].prefixLen;
            written++;
        }
    delete[] list;
    return written * (int)sizeof(qvInaddr6p_t);
}

int vantor_ipv6GetRouterInfo(qvIPv6RouterInfo_t *array, int size)
{
    if (array == nullptr)
        return -1;
    int count = ip6RouterList(nullptr, 0);
    if (count < 0)
        return -1;
    if (size < count * (int)sizeof(qvIPv6RouterInfo_t))
        return count * (int)sizeof(qvIPv6RouterInfo_t);
    Ip6Router *list = new Ip6Router[(size_t)count + 1];
    count = std::min(count, ip6RouterList(list, count));
    memset(array, 0, (size_t)size);
    for (int i = 0; i < count; i++) {
        memcpy(array[i].addr, list[i].address, 16);
        array[i].lifetime = list[i].lifetime == 0 ? -1 : list[i].lifetime;
        memcpy(array[i].ifName, list[i].ifName, strnlen(list[i].ifName, 7));
    }
    delete[] list;
    return count * (int)sizeof(qvIPv6RouterInfo_t);
}

int ipv6GetIPv6Info(qvIPv6Info_t *array, int size) { return vantor_ipv6GetIPv6Info(array, size); }
int ipv6GetIPv6RouterInfo(qvIPv6RouterInfo_t *array, int size) { return vantor_ipv6GetRouterInfo(array, size); }
int ipv6GetIPv6PrefixInfo(qvInaddr6p_t *array, int size) { return vantor_ipv6GetPrefixInfo(array, size); }

// ---------------------------------------------------------------- the link

void *open_ipv6_mgr_connection(void)
{
    if (!lockLink())
        return nullptr;
    if (ipv6_mgr_s_sock == nullptr && !connectEnds()) {
        semGive(connMutex);
        return nullptr;
    }
    void *end = ipv6_mgr_c_sock;
    semGive(connMutex);
    return end;
}

int write_ipv6_mgr_message(const ipv6Message *message)
{
    if (message == nullptr || !lockLink())
        return (int)kNoLink;
    if (ipv6_mgr_c_sock == nullptr) {
        semGive(connMutex);
        return (int)kNoLink;
    }
    uint32_t e = qvNetSetNonBlocking(ipv6_mgr_c_sock, 1);
    if (e != 0) {
        semGive(connMutex);
        return (int)e;
    }
    int r = flushPending();
    if (g_pendingCount == 0) {
        r = qvNetSend(ipv6_mgr_c_sock, message, (int)sizeof *message, 0);
        if (r > 0 && r < (int)sizeof *message) { // the rest follows
            g_pending[0] = *message;
            g_pendingCount = 1;
            g_pendingSent = r;
        } else if (r <= 0) {
            keep(*message);
        }
    } else {
        keep(*message);
    }
    semGive(connMutex);
    return r;
}

int ipv6_mgr_pending_messages(void)
{
    if (!lockLink())
        return -1;
    if (ipv6_mgr_c_sock != nullptr && g_pendingCount > 0 && qvNetSetNonBlocking(ipv6_mgr_c_sock, 1) == 0)
        flushPending();
    int n = g_pendingCount;
    semGive(connMutex);
    return n;
}

void close_ipv6_mgr_connection(void)
{
    if (ipv6_mgr_s_sock == nullptr || !lockLink())
        return;
    closeResource(&ipv6_mgr_s_sock);
    closeResource(&ipv6_mgr_c_sock);
    g_pendingCount = g_pendingSent = 0;
    SEM_ID m = connMutex;
    connMutex = nullptr;
    semGive(m);
    semDelete(m);
}

void *get_ipv6_mgr_s_socket(void) { return ipv6_mgr_s_sock; }
void *get_ipv6_mgr_c_socket(void) { return ipv6_mgr_c_sock; }

// ---------------------------------------------------------------- the stack's hooks

int zv_ipv6_dad_state(const char *ifName, const char *address, int prefixLen, int code)
{
    if (code == 5 || code == 8 || code == 11) {
        taskLock();
        if (dmGetUint32Or(cKeyPmIpsecState, 0, 0) == 1)
            pmUpdatePmAfterIpReconfig();
        taskUnlock();
    }
    if (loopbackInterface(ifName))
        return 0;
    return send(addressMessage(Ipv6MsgKind::Dad, code, address, prefixLen, 0, ifName));
}

int zv_ipv6_address_update(const char *ifName, const char *address, int code, int prefixLen, int status)
{
    if (loopbackInterface(ifName))
        return 0;
    return send(addressMessage(Ipv6MsgKind::AddressChange, code, address, prefixLen, status, ifName));
}

int zv_ipv6_mo_flag_status(int managed, int other)
{
    ipv6Message m;
    memset(&m, 0, sizeof m);
    m.kind = (uint8_t)Ipv6MsgKind::RouterDiscovery;
    m.code = managed ? 2 : other ? 3 : 1;
    return send(m);
}

int zv_ipv6_rs_finished(const char *ifName)
{
    if (loopbackInterface(ifName))
        return 0;
    ipv6Message m;
    memset(&m, 0, sizeof m);
    m.kind = (uint8_t)Ipv6MsgKind::RouterDiscovery;
    m.code = 0;
    if (ifName != nullptr)
        memcpy(m.addr, ifName, strnlen(ifName, 8));
    return send(m);
}

} // extern "C"

Ipv6StackAddress ipv6_stack_address_state(const uint8_t address[16])
{
    char name[16];
    if (address == nullptr || !interfaceName(name))
        return Ipv6StackAddress::Unknown;
    int count = ip6AddrList(name, nullptr, 0);
    if (count < 0)
        return Ipv6StackAddress::Unknown;
    Ip6IfAddr *list = new Ip6IfAddr[(size_t)count + 1];
    count = std::min(count, ip6AddrList(name, list, count));
    Ipv6StackAddress state = count < 0 ? Ipv6StackAddress::Unknown : Ipv6StackAddress::Absent;
    for (int i = 0; i < count; i++)
        if (memcmp(list[i].address, address, 16) == 0) {
            if ((list[i].flags & IP6_ADDR_DUPLICATED) != 0)
                state = Ipv6StackAddress::Duplicated;
            else if ((list[i].flags & IP6_ADDR_TENTATIVE) != 0)
                state = Ipv6StackAddress::Tentative;
            else
                state = Ipv6StackAddress::Valid;
            break;
        }
    delete[] list;
    return state;
}
