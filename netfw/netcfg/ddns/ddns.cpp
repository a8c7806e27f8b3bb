// "tTcpDdns": waits for the IPv4 stack, registers the card's A and PTR records with the DNS
// server in use, repeats them on a 10-second timer until both are answered, and starts again
// on every change of the address, the names, the servers or the enable setting.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "ddnsLib.h"
#include "dmKeys01.h"
#include "dmLib.h"
#include "iosLib.h"
#include "mirlModule.h"
#include "msgQLib.h"
#include "nmLib.h"
#include "qvUtilLib.h"
#include "selectLib.h"
#include "sockLib.h"
#include "valLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

namespace {

// Runs one endless task around a single select loop that multiplexes the configuration
// notifications, a pipe fed by the retransmit watchdog, and the UDP socket. Handlers for these
// three sources share the global state g, and each path that must register again ends in
// DdnsSendUpdateRequest, which picks the server, sends both messages and arms the timer. DdnsMain
// waits for the stack before DdnsMonitorFds opens the descriptors, and comes back to that wait
// when the stack goes down.
uint32_t dmGetIpAddrOr0(uint32_t key) { return dmGetIpAddrOr(key, 0, 0); }

// The state of the one task. The watchdog handler touches only the pipe descriptor, so the rest
// needs no lock.
struct Ddns {
    int sock = -1, pipe = -1, nm = -1;
    int server = 1; // 1 primary, 2 secondary
    // Timer expiries so far: 0 to 2 belong to the primary, 3 to 5 to the secondary, and 6 ends the
    // attempt.
    int counter = 0;
    // Index 0 is the A update and index 1 the PTR update, here and in answered.
    uint16_t ids[2] = {0, 0};
    bool answered[2] = {false, false};
    uint16_t lastFlags = 0;
    uint32_t inUse = 0; // the address the last updates went to
    uint8_t receive[DDNS_RECEIVE_SIZE];
    WDOG_ID timer = nullptr;
    char addressText[16];
    uint32_t logModule = 0;
} g;

const uint32_t kWatched[] = {mirlKeyTcpConfigSysName,
                             mirlKeyTcpConfigDNSNameServerId,
                             mirlKeyTcpConfigDNSNameServerIdSec,
                             mirlKeyTcpConfigTCPIPState,
                             mirlKeyTcpConfigIP,
                             mirlKeyTcpConfigDomainName,
                             mirlKeyTcpConfigDdnsUpdate};

uint32_t random32()
{
    uint32_t v = 0;
    if (RAND_bytes((unsigned char *)&v, sizeof v) != 1)
        v = tickGet() * 2654435761u;
    return v;
}

// Takes the descriptor by reference and leaves it at -1, so closing twice is harmless and the
// tests for >= 0 stay true to the state.
void closeFd(int &fd)
{
    if (fd >= 0)
        close(fd);
    fd = -1;
}

void closeAll()
{
    // The timer goes first, so that no new expiry is started towards a pipe that is being closed.
    wdCancel(g.timer);
    closeFd(g.sock);
    closeFd(g.pipe);
    closeFd(g.nm);
}

void timerStop() { wdCancel(g.timer); }

// Opens the socket on demand. It is closed again after both answers or after two idle minutes, so
// each send calls this first.
bool socketOpen()
{
    if (g.sock >= 0)
        return true;
    g.sock = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    if (g.sock < 0)
        return false;
    struct rtos_sockaddr_in local;
    memset(&local, 0, sizeof local);
    local.sin_len = sizeof local;
    local.sin_family = RTOS_AF_INET;
    local.sin_port = htons(DDNS_PORT);
    int size = 1024;
    if (rtosBind(g.sock, (struct rtos_sockaddr *)&local, sizeof local) != 0 ||
        rtosSetsockopt(g.sock, RTOS_SOL_SOCKET, RTOS_SO_RCVBUF, &size, sizeof size) != 0) {
        // A half-prepared socket is dropped, otherwise the next call would take it for a ready
        // one.
        closeFd(g.sock);
        return false;
    }
    return true;
}

uint16_t newId()
{
    uint8_t mac[6] = {0};
    tcpGetMACAddr(mac);
    // The sum is cut to 16 bits: MAC bytes 00 01 and a random value of 0x1234FFFF give 0x0000.
    return (uint16_t)(((mac[4] << 8) | mac[5]) + random32());
}

int sendTo(uint32_t server, const uint8_t *message, size_t length)
{
    struct rtos_sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_len = sizeof to;
    to.sin_family = RTOS_AF_INET;
    to.sin_port = htons(DDNS_PORT);
    // The address goes in as stored, already in network order; only the port is converted.
    to.sin_addr.s_addr = server;
    // A short send counts as a failure too.
    return rtosSendto(g.sock, message, length, 0, (struct rtos_sockaddr *)&to, sizeof to) == (int)length ? 0 : -1;
}

// Waits until the IPv4 stack is up.
void DdnsCheckTcpStack()
{
    int fd = open(NM_DEVICE_NAME, O_RDWR, 0);
    // The filter is set before the state is first read, so a change between that read and the wait
    // still produces a record.
    if (fd >= 0)
        nmAddFilter(fd, mirlKeyTcpConfigTCPIPState);
    while (dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0) == 0) {
        NmRecord r;
        // Without the device, or after a failed read, the state is polled once a second instead of
        // spinning.
        if (fd < 0 || read(fd, (char *)&r, sizeof r) != (int)sizeof r)
            taskDelay(sysClkRateGet());
    }
    if (fd >= 0)
        close(fd);
}

int ddnsTask(int, int, int, int, int, int, int, int, int, int) { return DdnsInitialize(); }

} // namespace

extern "C" {

int AppDdnsStart(void)
{
    return taskSpawn("tTcpDdns", 70, 0, 8192, ddnsTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

int DdnsModTest(void) { return 0; }

// Runs from the watchdog, so it only queues the event; the task does the sending when select
// reports the pipe.
void DdnsHandleWDExpired(int event)
{
    if (g.pipe >= 0)
        write(g.pipe, (char *)&event, sizeof event);
}

int DdnsInitialize(void)
{
    g.sock = g.pipe = g.nm = -1;
    g.server = 1;
    g.counter = 0;
    g.answered[0] = g.answered[1] = false;
    qvLogModuleRegister(&g.logModule, "Dynamic DNS", nullptr);
    // Ten messages of up to ten bytes, enough for the int that each expiry writes.
    pipeDevCreate(DDNS_PIPE, 10, 10);
    if (g.timer == nullptr)
        g.timer = wdCreate();
    return DdnsMain();
}

int DdnsMain(void)
{
    for (;;) {
        DdnsCheckTcpStack();
        // A failure waits a second before the next try; a return of 0 means the stack went down
        // and leads straight back to waiting for it.
        if (DdnsMonitorFds() < 0)
            taskDelay(sysClkRateGet());
    }
    return 0;
}

int DdnsMonitorFds(void)
{
    g.nm = open(NM_DEVICE_NAME, O_RDWR, 0);
    g.pipe = open(DDNS_PIPE, O_RDWR, 0);
    if (g.nm < 0 || g.pipe < 0) {
        closeAll();
        return -1;
    }
    for (uint32_t key : kWatched)
        nmAddFilter(g.nm, key);
    g.server = 1;
    g.counter = 0;
    DdnsSendUpdateRequest();
    // The sets are rebuilt on each pass, because select overwrites them and the socket comes and
    // goes.
    for (;;) {
        fd_set rs;
        FD_ZERO(&rs);
        FD_SET(g.nm, &rs);
        FD_SET(g.pipe, &rs);
        int width = g.nm > g.pipe ? g.nm : g.pipe;
        if (g.sock >= 0) {
            FD_SET(g.sock, &rs);
            width = width > g.sock ? width : g.sock;
        }
        struct timeval limit = {120, 0};
        // The two-minute limit applies only while a socket is open; without one the task sleeps
        // until a notification or timer event.
        int n = select(width + 1, &rs, nullptr, nullptr, g.sock >= 0 ? &limit : nullptr);
        if (n < 0) {
            closeAll();
            return -1;
        }
        if (n == 0) {
            closeFd(g.sock);
            continue;
        }
        // An error answer from the primary moves on to the secondary at once. Setting the counter
        // to 3 gives the secondary its full three sends.
        if (g.sock >= 0 && FD_ISSET(g.sock, &rs) && DdnsProcessUpdateResponse() == 1 && g.server == 1) {
            g.server = 2;
            timerStop();
            g.counter = 3;
            DdnsSendUpdateRequest();
        }
        if (FD_ISSET(g.pipe, &rs)) {
            int event = 0;
            if (read(g.pipe, (char *)&event, sizeof event) == (int)sizeof event)
                DdnsHandleWDTimers(event);
        }
        if (FD_ISSET(g.nm, &rs)) {
            NmRecord r;
            if (read(g.nm, (char *)&r, sizeof r) == (int)sizeof r && DdnsHandleNotification(&r) == 1) {
                closeAll();
                return 0;
            }
        }
    }
}

// Returns 1 only when the stack is down, which tells the loop to close everything and leave.
int DdnsHandleNotification(const void *record)
{
    if (record == nullptr)
        return 0;
    NmRecord r;
    memcpy(&r, record, sizeof r);
    bool restart = false;
    switch (r.key) {
    case mirlKeyTcpConfigSysName:
    case mirlKeyTcpConfigIP:
    case mirlKeyTcpConfigDomainName:
    case mirlKeyTcpConfigDNSNameServerId:
    case mirlKeyTcpConfigDNSNameServerIdSec: restart = true; break;
    case mirlKeyTcpConfigTCPIPState:
        if (dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0) == 0) {
            timerStop();
            g.counter = 0;
            return 1;
        }
        break;
    // Only switching on starts a new registration. After switching off, the next send returns
    // before arming the timer, so the repeats end by themselves.
    case mirlKeyTcpConfigDdnsUpdate: restart = dmGetUint32Or(mirlKeyTcpConfigDdnsUpdate, 0, 0) != 0; break;
    default: break;
    }
    if (restart) {
        timerStop();
        g.counter = 0;
        g.server = 1;
        DdnsSendUpdateRequest();
    }
    return 0;
}

// Returns 0 both when sent and when there is nothing to register, and -1 when the socket, a
// message or a send fails. The timer is armed only after both messages have gone out.
int DdnsSendUpdateRequest(void)
{
    if (dmGetUint32Or(mirlKeyTcpConfigDdnsUpdate, 0, 0) == 0)
        return 0;
    char by[32];
    memset(by, 0, sizeof by);
    qvUtilTcpConfigBy(by, sizeof by);
    // Addresses obtained in these two ways are not registered.
    if (strcmp(by, "Auto IP") == 0 || strcmp(by, "Default IP") == 0)
        return 0;
    uint32_t address = dmGetIpAddrOr0(mirlKeyTcpConfigIP), mask = dmGetIpAddrOr0(mirlKeyTcpConfigSubnetMask);
    if (address == 0 || mask == 0)
        return 0;
    char host[34], domain[259];
    memset(host, 0, sizeof host);
    memset(domain, 0, sizeof domain);
    if (dmGetString(mirlKeyTcpConfigSysName, host, 33, 0) < 0 ||
        dmGetString(mirlKeyTcpConfigDomainName, domain, 258, 0) < 0)
        return 0;
    if (!ddnsNamesValid(host, domain))
        return 0;
    uint32_t primary = dmGetIpAddrOr0(mirlKeyTcpConfigDNSNameServerId),
             secondary = dmGetIpAddrOr0(mirlKeyTcpConfigDNSNameServerIdSec);
    uint32_t server;
    if (g.server == 1 && primary != 0) {
        server = primary;
    } else {
        // With no primary the count starts at 3, so the secondary gets sends at 3, 4 and 5 and not
        // six of them.
        if (g.counter == 0)
            g.counter = 3;
        if (secondary == 0)
            return 0;
        g.server = 2;
        server = secondary;
    }
    if (!socketOpen())
        return -1;
    uint8_t message[DDNS_MESSAGE_MAX];
    // Each send takes new ids, so a late answer to an earlier send no longer matches.
    g.ids[0] = newId();
    size_t n = ddnsForwardBuild(message, sizeof message, g.ids[0], host, domain, address);
    if (n == 0 || sendTo(server, message, n) != 0)
        return -1;
    g.ids[1] = newId();
    n = ddnsReverseBuild(message, sizeof message, g.ids[1], host, domain, address, mask);
    if (n == 0 || sendTo(server, message, n) != 0)
        return -1;
    g.inUse = server;
    inet_ntop(AF_INET, &address, g.addressText, sizeof g.addressText);
    g.answered[0] = g.answered[1] = false;
    wdStart(g.timer, 10 * sysClkRateGet(), DdnsHandleWDExpired, DDNS_EVENT_RETRANSMIT);
    return 0;
}

// With both servers set and no answer, the primary gets the first send and those at counts 1 and
// 2, the secondary those at 3, 4 and 5. Count 6 resets the state without sending, and nothing more
// happens until a notification.
int DdnsHandleWDTimers(int event)
{
    if (event != DDNS_EVENT_RETRANSMIT)
        return 0;
    g.counter++;
    if (g.counter < 3)
        return DdnsSendUpdateRequest();
    if (dmGetIpAddrOr0(mirlKeyTcpConfigDNSNameServerIdSec) != 0 && g.counter < 6) {
        g.server = 2;
        return DdnsSendUpdateRequest();
    }
    g.server = 1;
    g.counter = 0;
    return 0;
}

// Returns -1 for a datagram that is ignored, 0 for success and 1 when the server reports an error.
int DdnsProcessUpdateResponse(void)
{
    struct rtos_sockaddr_in from;
    memset(&from, 0, sizeof from);
    rtos_socklen_t length = sizeof from;
    int n = rtosRecvfrom(g.sock, g.receive, sizeof g.receive, 0, (struct rtos_sockaddr *)&from, &length);
    uint16_t id = 0, flags = 0;
    if (n < 0 || ddnsResponseRead(g.receive, (size_t)n, &id, &flags) != 0)
        return -1;
    // Only the server in use answers, from its port 53.
    if (g.inUse == 0 || from.sin_addr.s_addr != g.inUse || from.sin_port != htons(DDNS_PORT))
        return -1;
    if ((flags & 0xA800) == 0)
        return -1;
    int which = id == g.ids[0] ? 0 : id == g.ids[1] ? 1 : -1;
    if (which < 0)
        return -1;
    g.lastFlags = flags;
    // An error answer counts as answered too, so two answers of either kind stop the timer and
    // close the socket.
    g.answered[which] = true;
    if (g.answered[0] && g.answered[1]) {
        timerStop();
        g.counter = 0;
        closeFd(g.sock);
    }
    // The low four bits are the DNS response code: flags 0xA805 give 5, refused, and so 1.
    return (flags & 0xF) != 0 ? 1 : 0;
}

} // extern "C"
