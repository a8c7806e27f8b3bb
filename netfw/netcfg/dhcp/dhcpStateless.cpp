// Configuration parameters by DHCPINFORM while the IPv4 address is set by hand (the task
// "statelessv4"), the store of the server's domain search list, and the module entry.
#include <arpa/inet.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>

#include "dhcpPolicy.h"
#include "dhcpPolicyInternal.h"
#include "dhcpVendor.h"
#include "dmKeys01.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "netLib.h"
#include "netcfgLib.h"
#include "netsecLib.h"
#include "qvApi.h"
#include "sockLib.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"

// The search list's semaphores (resolverCfg.h), made at the policy's start.
SEM_ID tcpDhcpDNSSuffix;
// Made empty, unlike the one above, and given at the end of each dhcpStoreSearchList() pass, so a
// task that takes it waits until a pass is over.
SEM_ID tcpDhcpDNSSuffixv4tov6;

namespace {

constexpr uint32_t kBesideSession = eCfgDhcp | eCfgReadWrite | eCfgUpdateOnly;
constexpr int kMessage = 548;
// Data of option 55 in the INFORM. The option's length byte is taken from the size of this array,
// so the two stay in step when an entry is added.
constexpr uint8_t kInformRequests[] = {54, 44, 6, 7, 12, 15, 22, 69, 18, 119, 144};

// Set from the start of a run to its stop, through the first wait as well as the time the socket
// is open; a second start is refused while it is set.
bool statelessDhcpInProgress;
vantor_resource_t *g_socket; // open while INFORMs go out
vantor_resource_t *g_timer; // the wait before the first INFORM, then the back-off
// Drawn anew for each INFORM, so an answer to an earlier one no longer matches.
uint32_t g_xid;
// Seconds to the next INFORM, doubled after each send: 4, 8, 16, 32, 64. When the timer fires at
// 64, which is above 63, the run ends and the value returns to 2. A settings event or a datagram
// on the socket also puts it back to 2.
uint32_t g_backoff = 2;
bool g_waiting; // the socket is to open when the timer fires

uint32_t random32()
{
    uint32_t v = 0;
    if (RAND_bytes((unsigned char *)&v, sizeof v) != 1)
        v = (uint32_t)tick64Get() * 2654435761u;
    return v;
}

// Opens the timer on first need, as a start may come before the task has opened it; without a
// timer the call does nothing.
void armSeconds(uint32_t seconds, uint32_t microseconds)
{
    if (g_timer == nullptr && qvTimerOpen(&g_timer) != 0)
        return;
    qvTimeout_t t = {seconds, microseconds};
    qvTimerSet(g_timer, &t);
}

// Opens the socket on the client port 68 of any local address. On failure g_socket is null again,
// because the other functions read a non-null pointer as an open socket.
int connection()
{
    if (qvNetSocket(&g_socket, RTOS_AF_INET, RTOS_SOCK_DGRAM, 0) != 0 || g_socket == nullptr) {
        g_socket = nullptr;
        return -1;
    }
    int fd = g_socket->descriptor, size = 8192, one = 1;
    struct rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_port = htons(68);
    // The options come before the bind: port sharing has to be set by then for port 68 to be
    // shared with another socket. Broadcast permission is needed because the INFORM goes to the
    // limited broadcast address.
    if (rtosSetsockopt(fd, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &size, sizeof size) != 0 ||
        rtosSetsockopt(fd, RTOS_SOL_SOCKET, RTOS_SO_REUSEPORT, &one, sizeof one) != 0 ||
        rtosSetsockopt(fd, RTOS_SOL_SOCKET, RTOS_SO_BROADCAST, &one, sizeof one) != 0 ||
        qvNetBind(g_socket, (const struct sockaddr *)&a, sizeof a) != 0) {
        qvNetClose(&g_socket);
        g_socket = nullptr;
        return -1;
    }
    return 0;
}

} // namespace

extern "C" {

// Only arms the first wait; the task opens the socket when the timer fires. The wait is 10 to 59
// seconds, for example 10 + 123 % 50 = 33, which spreads the requests of devices switched on
// together. A run already in progress is left alone and reported as an error.
int tcpDhcpStatelessStart(void)
{
    if (statelessDhcpInProgress)
        return (int)0x80000000;
    statelessDhcpInProgress = true;
    g_waiting = true;
    armSeconds(10 + random32() % 50, 0);
    return 0;
}

// Works in each state of a run, waiting or with the socket open, and does no harm when nothing
// runs. The pointer is cleared after the close so that the task drops the socket from its next
// wait.
int tcpDhcpStatelessStop(void)
{
    statelessDhcpInProgress = false;
    g_waiting = false;
    if (g_timer != nullptr)
        qvTimerCancel(g_timer);
    if (g_socket != nullptr)
        qvNetClose(&g_socket);
    g_socket = nullptr;
    return 0;
}

int tcpDhcpStatelessOpen(void) { return g_socket != nullptr ? 1 : 0; }
uint32_t tcpDhcpStatelessXid(void) { return g_xid; }

// Builds and broadcasts one INFORM. It needs the open socket, the interface data, the MAC address
// and a readable current address; if one is lacking it fails before a new id is drawn. The task
// ignores the result, so a failed attempt uses up a back-off step like a sent one.
int tcpDhcpProcessRequest(void)
{
    DhcpcIfData *ifData = nullptr;
    if (g_socket == nullptr || tcpDhcpGetIfData(&ifData) != 0)
        return (int)0x80000000;
    uint8_t mac[6] = {};
    if (tcpGetMACAddr(mac) != 0)
        return (int)0x80000000;
    uint32_t current = 0;
    if (dmGetIpAddr(mirlKeyTcpConfigIP, &current, 0) < 0)
        return (int)0x80000000;
    uint8_t m[kMessage];
    memset(m, 0, sizeof m);
    m[0] = 1;
    m[1] = (uint8_t)dhcpConvert(6);
    m[2] = 6;
    g_xid = random32(); // the id matches answers: it must not be guessable
    // Copied without a byte order change; the reply handler reads it back in the same way, so the
    // comparison holds on either kind of machine.
    memcpy(m + 4, &g_xid, 4);
    // Uptime in seconds, cut to the 16 bits of the field: after 65536 seconds it starts again at
    // 0.
    uint16_t secs = htons((uint16_t)((tickGet() / (uint32_t)sysClkRateGet()) & 0xFFFF));
    memcpy(m + 8, &secs, 2);
    // An INFORM states the address the client already has, and the server answers to it without
    // leasing one.
    memcpy(m + 12, &current, 4);
    memcpy(m + 28, mac, 6);
    const uint8_t cookie[4] = {99, 130, 83, 99};
    memcpy(m + 236, cookie, 4);
    int at = 240;
    m[at++] = 53;
    m[at++] = 1;
    m[at++] = DHCPINFORM;
    m[at++] = 55;
    m[at++] = sizeof kInformRequests;
    memcpy(m + at, kInformRequests, sizeof kInformRequests);
    at += sizeof kInformRequests;
    // With the eleven requests the end mark falls on offset 256: 240 + 3 + 2 + 11. The zeroed rest
    // is sent along as padding.
    m[at] = 255;
    struct rtos_sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_len = sizeof to;
    to.sin_family = RTOS_AF_INET;
    to.sin_port = htons(67);
    to.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (qvNetSendTo(g_socket, m, sizeof m, 0, (const struct sockaddr *)&to, sizeof to) < 0) {
        taskDelay(sysClkRateGet());
        return (int)0x80000000;
    }
    return 0;
}

// Takes one datagram and returns 0 only when it was the matching ACK and its parameters were
// saved. Each other outcome leaves the run as it is, so a stray datagram does not end it and the
// next INFORM follows on the timer.
int tcpDhcpProcessReply(void)
{
    uint8_t m[kMessage + 64];
    struct rtos_sockaddr_in from;
    int fromLength = sizeof from;
    memset(&from, 0, sizeof from);
    int n = qvNetRecvFrom(g_socket, m, kMessage, 0, (struct sockaddr *)&from, &fromLength);
    if (n < 0)
        return (int)0x80000000;
    // Answers come from a server's port.
    if (ntohs(from.sin_port) != 67)
        return (int)0x80000000;
    const uint8_t *type = pickup_opt(m, n, 53);
    uint32_t xid = 0;
    if (n >= 8)
        memcpy(&xid, m + 4, 4);
    if (type == nullptr || type[1] < 1 || type[2] != DHCPACK || xid != g_xid)
        return (int)0x80000000;
    static DhcpParam param;
    // The block is static and keeps the last answer's values; without this reset they would show
    // through where the new answer lacks an option.
    dhcpcDefaultsSet(&param);
    if (dhcp_msgtoparam(m, n, &param) != 0)
        return (int)0x80000000;
    // The decoder has read the vendor options into the block too.
    return tcpDhcpSaveParamsMode(&param, 1) != 0 ? (int)0x80000000 : 0;
}

// The server's search list (or none) into the resolver's keys, serialised with the resolver.
void dhcpStoreSearchList(void)
{
    // Remembers whether the semaphore was really taken, so that it is given back only then. The
    // store goes on without it when it is missing or the take fails.
    bool held = tcpDhcpDNSSuffix != nullptr;
    if (held && semTake(tcpDhcpDNSSuffix, -1) != 0) {
        printf(" DHCP : semTake(tcpDhcpDNSSuffix) failed. \n");
        held = false;
    }
    // No list came with the answer: only entries that begin with the @ tag of zvSearchListStore()
    // are emptied, so suffixes from elsewhere stay.
    if (dhcpZVParams.searchList[0] == 0) {
        for (uint32_t i = 0; i < 32; i++) {
            unsigned char entry[ZV_SEARCH_LIST_LEN] = {};
            if (dmGetUniCode(mirlKeyTcpConfigDnsSuffixList, entry, sizeof entry, i) >= 0 && entry[0] == '@') {
                unsigned char empty[4] = {};
                dmSetUniCode(mirlKeyTcpConfigDnsSuffixList, empty, 1, i);
            }
        }
    } else {
        void *s = nullptr;
        // A session is opened only while none is reported open. Up to 14 tries with 3 seconds
        // after each failed one make 42 seconds at most, and tcpDhcpDNSSuffix stays held
        // meanwhile.
        for (int wait = 0; wait < 14 && s == nullptr; wait++) {
            uint32_t open = 0;
            if (dmGetUint32(mirlKeyTmSessionStatus, &open, 0) >= 0 && open == 0) {
                int error = 0;
                s = tmOpenSession(kBesideSession, &error);
                if (s == nullptr)
                    printf(" DHCP : tcpDhcpSaveParams: TcpParamsTransaction::create error %d", error);
            }
            if (s == nullptr)
                taskDelay(3 * sysClkRateGet());
        }
        if (s != nullptr) {
            tmSessionObject_t o;
            tmFillSessObjVarStruct(&o, cKeyTcpAppDNSSearchListStore, dhcpZVParams.searchList,
                                   sizeof dhcpZVParams.searchList, 0, 0);
            int error = 0;
            if (tmSet(s, &o) < 0) {
                printf(
                    "tcpAutoConfigSaveZVOptions: TM::tmSet(server suffix) error for "
                    "cKeyTcpAppDNSSearchListStore\n");
                tmAbort(s);
            } else {
                tmCommit(s, &error);
            }
        } else {
            printf(" DHCP : pTransaction = NULL \n");
        }
    }
    // Given on the failure paths too, so that a waiting task is not left hanging when nothing
    // could be stored.
    if (tcpDhcpDNSSuffixv4tov6 != nullptr)
        semGive(tcpDhcpDNSSuffixv4tov6);
    if (held)
        semGive(tcpDhcpDNSSuffix);
}

namespace {

// The variables start at 0, so a key whose read leaves its variable untouched counts as not
// wanted.
bool wanted()
{
    uint32_t state = 0, on = 0, method = 0;
    dmGetUint32(mirlKeyTcpConfigTCPIPState, &state, 0);
    dmGetUint32(mirlKeyTcpConfigStatelessDhcpv4, &on, 0);
    dmGetUint32(mirlKeyTcpConfigMethod, &method, 0);
    return state == 1 && on != 0 && method == TCP_METHOD_MANUAL;
}

// Acts only when the wish and the running state differ, so it may be called on each event without
// restarting a run.
void follow()
{
    if (wanted() && !statelessDhcpInProgress) {
        if (tcpDhcpStatelessStart() != 0)
            lmcLog(LM_LEVEL_ERROR, 0, __FILE__, __LINE__, 0, 0, 0, "%s", "failed to start stateless DHCPv4");
    } else if (!wanted() && statelessDhcpInProgress) {
        tcpDhcpStatelessStop();
    }
}

int statelessTask(int, int, int, int, int, int, int, int, int, int)
{
    vantor_resource_t *event = nullptr;
    qvHandle_t handle = nullptr;
    if (qvEventOpen(&event) != 0 || qvHandleCreate(&handle) != 0)
        return -1;
    qvEventRegister(event, mirlKeyTcpConfigTCPIPState);
    qvEventRegister(event, mirlKeyTcpConfigStatelessDhcpv4);
    if (g_timer == nullptr)
        qvTimerOpen(&g_timer);
    // The settings may already ask for a run before the first event arrives.
    follow();
    for (;;) {
        // The set is rebuilt on each pass because the socket comes and goes with the runs and the
        // timer may be opened late.
        qvHandleClearAllResources(handle);
        qvHandleAddResourceMode(handle, event, 1);
        if (g_timer != nullptr)
            qvHandleAddResourceMode(handle, g_timer, 1);
        // The copy records which socket was waited on, for the check after the events.
        vantor_resource_t *socket = g_socket;
        if (socket != nullptr)
            qvHandleAddResourceMode(handle, socket, 1);
        if (qvBlock(handle, nullptr) != 0) {
            // Keeps a failing wait from turning into a busy loop.
            taskDelay(1);
            continue;
        }
        if (qvHandleQueryResource(handle, event, 1) == 1) {
            qvEvent_t e;
            qvEventRead(event, &e);
            follow();
            g_backoff = 2;
        }
        // follow() may have closed the socket just above; the handle then still knows the old one,
        // which must not be read.
        if (socket != nullptr && socket == g_socket && qvHandleQueryResource(handle, socket, 1) == 1) {
            g_backoff = 2;
            if (tcpDhcpProcessReply() == 0)
                tcpDhcpStatelessStop();
        }
        if (g_timer != nullptr && qvHandleQueryResource(handle, g_timer, 1) == 1) {
            qvTimerClear(g_timer);
            // First firing of a run: the socket is opened and the same pass goes on to send the
            // first INFORM. If opening fails the run is given up, and a later settings event can
            // start a new one.
            if (g_waiting && statelessDhcpInProgress) {
                g_waiting = false;
                if (connection() != 0) {
                    lmcLog(LM_LEVEL_ERROR, 0, __FILE__, __LINE__, 0, 0, 0, "%s", "failed to start stateless DHCPv4");
                    statelessDhcpInProgress = false;
                    continue;
                }
            }
            if (g_socket == nullptr)
                continue;
            tcpDhcpProcessRequest();
            if (g_backoff <= 63) {
                g_backoff *= 2;
                // The random part stays at least one tick below a full second: at 100 ticks per
                // second it is 0 to 989999 microseconds, so a wait of 4 seconds stays under 5.
                uint32_t tick = 1000000u / (uint32_t)sysClkRateGet();
                armSeconds(g_backoff, random32() % (1000000u - tick));
            } else {
                g_backoff = 2;
                tcpDhcpStatelessStop();
            }
        }
    }
}

} // namespace

int vantor_dhcpv4Init(void)
{
    tcpDhcpConnect();
    // Both semaphores are made before the task is spawned, and existing ones are kept.
    if (tcpDhcpDNSSuffix == nullptr)
        tcpDhcpDNSSuffix = semBCreate(0, 1);
    if (tcpDhcpDNSSuffixv4tov6 == nullptr)
        tcpDhcpDNSSuffixv4tov6 = semBCreate(0, 0);
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, "DHCPv4/BOOTP", 1, 67, 67, 17, 4, 1);
    int r = pmRegisterService(&service);
    taskSpawn("statelessv4", 70, 0, 32768, statelessTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return r;
}

} // extern "C"
