// The DHCPv4 client: the library, its two tasks ("tDhcpcReadTask" reads the sockets and the
// packet filters, "tDhcpcStateTask" runs every state change), the leases' state machine, the
// timers, the hand-over to the manager and the release.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "bpfDevLib.h"
#include "bpfLib.h"
#include "dhcpcInternal.h"
#include "dmKeys4B.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "iosLib.h"
#include "mirlModule.h"
#include "msgQLib.h"
#include "netcfgBase.h"
#include "printLib.h"
#include "selectLib.h"
#include "sockLib.h"
#include "valLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

namespace {

constexpr int kRing = 10;
constexpr int kBuffers = 10;
// Bounds g_slotDevices and the descriptor arrays in dhcpcRead. dhcpcLibInit refuses a larger
// maxLeases, so a table slot is always below it.
constexpr int kMaxSlots = 4;
constexpr const char *kPipe = "/pipe/dhcpcdown";
// Serves two meanings of all ones: a lease time that never ends, and the broadcast address in a
// message's destination.
constexpr uint32_t kInfinite = 0xFFFFFFFFu;

enum { kSrcAuto = 0, kSrcUser = 1 };
// dhcpcState accepts only message and timer from the automatic source, and bind to shutdown from
// the user source. kEvBound is not queued: dhcpcEventHandle makes it when a lease enters BOUND.
enum { kEvMessage = 0, kEvTimer = 1, kEvBind = 2, kEvVerify = 3, kEvRelease = 4, kEvShutdown = 5, kEvBound = 6 };
// What a state handler returns: kWait ends the handling until another event, kNext runs the
// handler of the lease's new state at once, and kGone says the lease has been freed. A handler may
// also return -1, which parks the lease as failed.
enum { kWait = 0, kGone = 2, kNext = 3 };

// The message is not a copy: it points into g.buffers[slot], which stays taken until the event's
// reference is given back with bufferRelease. From the socket the message starts at the DHCP
// header, from a packet filter at the IP header.
struct Event {
    uint8_t source, type;
    DhcpcLease *lease;
    int slot; // receive buffer, -1 for none
    const uint8_t *message;
    int length;
    int fromSocket;
    uint32_t messageSource;
};

// The tasks change the ring and the buffer counts under intLock, a lease's validLease under
// leaseMutex, and table entries mostly under taskLock. Sockets and descriptors hold -1 while
// closed.
struct Library {
    bool initialised;
    uint16_t serverPort, clientPort;
    int maxLeases;
    uint32_t maxSize, offerWait, minLease;
    SEM_ID leaseMutex, eventSem, shutdownSem;
    Event ring[kRing];
    int head, count;
    uint8_t *buffers[kBuffers];
    int pending[kBuffers]; // events still pointing into the buffer; 0: free
    bool busy[kBuffers];
    uint32_t bufferSize;
    int next;
    // One buffer for whole packets, with room for the IP and UDP headers in front of the DHCP
    // message. A retransmission sends what the last build left in it.
    uint8_t *send;
    int udp, signal, pipe, arp;
    // 29 bytes: a 20-byte IP header, an 8-byte UDP header and one byte of data.
    uint8_t datagram[29];
    DhcpcLease **table;
    DhcpcCacheRtn cache;
    int stateTask, readTask;
};

Library g = {};
// Process-wide: they outlive a shutdown.
int g_declined;
// NAKs to a REQUEST since the last ACK. The fifth raises warning 85 and starts the count again.
int g_naks;
// Says whether g_forceRenewTime holds a time yet; without it a first FORCERENEW early in the clock
// could look too soon.
bool g_forceRenewed;
uint32_t g_forceRenewTime;
// The reason for the verify in progress, moved here from the lease so that it lasts through the
// retransmissions.
int g_verifyReason;
// The pipe device is created once; a later start only opens it again.
bool g_pipeMade;
void *g_slotDevices[kMaxSlots];

uint32_t now() { return dhcpTime(nullptr); }

uint32_t random32()
{
    uint32_t v = 0;
    // RAND_bytes returns 1 on success; otherwise the tick count times an odd constant stands in,
    // so there is always a value.
    if (RAND_bytes((unsigned char *)&v, sizeof v) != 1)
        v = (uint32_t)tick64Get() * 2654435761u;
    return v;
}

void warn(uint32_t code) { statusWarn(cKeyTcpStatWarnIPv4, code, 0); }
void unwarn(uint32_t code) { statusClear(cKeyTcpStatWarnIPv4, code, 0); }

void dotted(uint32_t address, char *text)
{
    const uint8_t *a = (const uint8_t *)&address;
    snprintf(text, 16, "%u.%u.%u.%u", a[0], a[1], a[2], a[3]);
}

// ---- buffers and the event ring

void bufferRelease(int slot)
{
    // Events without a buffer carry slot -1 and pass through here unharmed, so callers needn't
    // test for it.
    if (slot < 0 || slot >= kBuffers)
        return;
    int key = intLock();
    // Several events can point into one buffer; it becomes free for reading only when the last of
    // them is done.
    if (g.pending[slot] > 0 && --g.pending[slot] == 0)
        g.busy[slot] = false;
    intUnlock(key);
}

// Also runs from the timer routine, which must not block, so the ring is guarded by intLock and
// not by a semaphore. On -1 the event was not stored, and a message's buffer reference is still
// the caller's to give back.
int ringPut(const Event &e)
{
    int key = intLock();
    if (g.count == kRing) {
        // Full: a timer or user event takes the place of the oldest message event; a message
        // event is dropped.
        int drop = -1;
        if (!(e.source == kSrcAuto && e.type == kEvMessage))
            for (int i = 0; i < g.count && drop < 0; i++) {
                const Event &o = g.ring[(g.head + i) % kRing];
                if (o.source == kSrcAuto && o.type == kEvMessage)
                    drop = i;
            }
        if (drop < 0) {
            intUnlock(key);
            return -1;
        }
        int slot = g.ring[(g.head + drop) % kRing].slot;
        // Closes the gap by moving the later events down one place, which keeps their order.
        for (int i = drop; i + 1 < g.count; i++)
            g.ring[(g.head + i) % kRing] = g.ring[(g.head + i + 1) % kRing];
        g.count--;
        // The evicted event will never reach dhcpcState, so its buffer reference is given back
        // here.
        if (slot >= 0 && g.pending[slot] > 0 && --g.pending[slot] == 0)
            g.busy[slot] = false;
    }
    g.ring[(g.head + g.count) % kRing] = e;
    g.count++;
    intUnlock(key);
    // One give per stored event. After an eviction the semaphore counts one more than the ring
    // holds; dhcpcState meets that as an empty ring and waits again.
    semGive(g.eventSem);
    return 0;
}

bool ringTake(Event *e)
{
    int key = intLock();
    bool got = g.count > 0;
    if (got) {
        *e = g.ring[g.head];
        g.head = (g.head + 1) % kRing;
        g.count--;
    }
    intUnlock(key);
    return got;
}

// ---- timers

void timerFired(int parameter)
{
    // The watchdog passes a single int, so the lease's address has to fit in one.
    DhcpcLease *lease = (DhcpcLease *)(intptr_t)parameter;
    // Only while the lease is still in the state that armed it.
    if (lease->valid && lease->state == lease->timerState)
        dhcpcEventAdd(kSrcAuto, kEvTimer, lease, 1);
}

void arm(DhcpcLease *lease, uint32_t seconds)
{
    // A lease has one timer, so arming it replaces whatever was still running.
    wdCancel((WDOG_ID)lease->timer);
    // Must follow the change of state: timerFired drops a timer whose recorded state is no longer
    // the lease's.
    lease->timerState = lease->state;
    uint64_t ticks = (uint64_t)seconds * (uint64_t)sysClkRateGet();
    // The delay is an int of ticks. At 100 ticks a second the clamp acts above 21474836 seconds,
    // about 248 days; the state handler then works out what is left when the timer fires.
    if (ticks > 0x7FFFFFFF)
        ticks = 0x7FFFFFFF;
    // At least one tick, so a wait of 0 seconds still fires.
    wdStart((WDOG_ID)lease->timer, (int)(ticks > 0 ? ticks : 1), timerFired, (int)(intptr_t)lease);
}

// A retransmission wait of t seconds: t - 1 + (0 or 1).
void armRetrans(DhcpcLease *lease, uint32_t t) { arm(lease, t - 1 + (random32() & 1)); }

// Half of the time left, but 15 seconds when no more than 15 are left: 100 gives 50, 16 gives 8,
// and 3 gives 15.
uint32_t halfWait(uint32_t x) { return x > 15 ? x / 2 : 15; }

// ---- the packet filter of a lease

int signalWake();

// The interface's stack name: driver name and unit ("umac0").
void ifNameOf(const DhcpcLease *lease, char name[16])
{
    char text[40];
    snprintf(text, sizeof text, "%s%d", lease->ifName, lease->ifUnit);
    // Zero filling and a copy of at most 15 bytes keep the name terminated in its 16 bytes.
    memset(name, 0, 16);
    memcpy(name, text, strnlen(text, 15));
}

// A device request: the length is the packet's, not the request record's.
int requestWrite(int fd, const void *request, size_t length)
{
    const void *volatile p = request;
    return (int)write(fd, p, length);
}

// The filter is built from the client port and the lease's current xid, so it has to be set again
// whenever the xid changes.
int filterSet(DhcpcLease *lease)
{
    BpfInsn insns[32];
    int n = dhcpcFilterBuild(insns, 32, g.clientPort, lease->xid);
    BpfProgram program = {(uint32_t)n, insns};
    return n > 0 && ioctl(lease->bpfFd, (int)BIOCSETF, (int)(intptr_t)&program) == 0 ? 0 : -1;
}

int filterAttach(DhcpcLease *lease)
{
    char name[16];
    ifNameOf(lease, name);
    uint32_t on = 1;
    // The filter is in place before the interface is bound, so capture begins already filtered.
    // Immediate mode lets a read return as soon as a packet arrives instead of when the buffer
    // fills.
    if (filterSet(lease) != 0 || ioctl(lease->bpfFd, (int)BIOCIMMEDIATE, (int)(intptr_t)&on) != 0 ||
        ioctl(lease->bpfFd, (int)BIOCSETIF, (int)(intptr_t)name) != 0)
        return -1;
    // The receive task selects again, now on the unit's new capture.
    signalWake();
    return 0;
}

void newXid(DhcpcLease *lease)
{
    // Must come before build, which puts lease->xid into the message; the filter is renewed in the
    // same step so that it matches the replies.
    lease->xid = random32();
    filterSet(lease);
}

// ---- sending

int dhcpSend(DhcpcLease *lease, uint32_t destination, const uint8_t *packet, int ipLength)
{
    // While the policy side gives no lease, nothing goes out by this path and the caller sees a
    // failed send.
    if (dhcpcPolicyCalls.lease() == nullptr)
        return -1;
    BpfDhcpSend d;
    memset(&d, 0, sizeof d);
    char fp[32];
    memset(fp, 0, sizeof fp);
    // The device named by tcpGetFpDev is used when there is one; the lease's own interface is the
    // fallback.
    if (tcpGetFpDev(fp) == 0)
        memcpy(d.ifName, fp, sizeof d.ifName - 1);
    else
        ifNameOf(lease, d.ifName);
    // The link-layer destination is broadcast in either case; only the flag below depends on the
    // IP destination.
    memset(d.linkDestination, 0xFF, 6);
    d.packet = packet;
    d.broadcast = destination == kInfinite ? 1 : 0;
    // The record holds a pointer to the packet, and the length given to the device is that of the
    // IP packet.
    return requestWrite(lease->bpfFd, &d, (size_t)ipLength) < 0 ? -1 : 0;
}

// The message starts at the DHCP header, because the socket adds IP and UDP itself. The server
// address is in network order, and the send buffer option is set to the message's size before each
// send.
int send_unicast(uint32_t server, const uint8_t *message, int length)
{
    int size = length;
    if (rtosSetsockopt(g.udp, RTOS_SOL_SOCKET, RTOS_SO_SNDBUF, &size, sizeof size) != 0) {
        printf("setsockopt error %d (%x).\n", errnoGet(), errnoGet());
        return -1;
    }
    struct rtos_sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_len = sizeof to;
    to.sin_family = RTOS_AF_INET;
    to.sin_port = htons(g.serverPort);
    to.sin_addr.s_addr = server;
    struct rtos_iovec iov = {(void *)message, (size_t)length};
    struct rtos_msghdr m;
    memset(&m, 0, sizeof m);
    m.msg_name = &to;
    m.msg_namelen = sizeof to;
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    if (rtosSendmsg(g.udp, &m, 0) < 0) {
        printf("sendmsg error %d (0x%x).\n", errnoGet(), errnoGet());
        return -1;
    }
    return 0;
}

enum Form {
    kDiscover = DHCP_FORM_DISCOVER,
    kSelect = DHCP_FORM_SELECT,
    kReboot = DHCP_FORM_REBOOT,
    kVerify = DHCP_FORM_VERIFY,
    kRenew = DHCP_FORM_RENEW,
    kRebind = DHCP_FORM_REBIND
};

// Builds a message of the form into the send buffer: its DHCP length, or -1.
int build(DhcpcLease *lease, Form form)
{
    // The elapsed seconds count from exchangeStart, so a caller starting a new exchange sets that
    // first. The call also fills lastDestination, which transmit uses to choose its path.
    int n = dhcpMakeMessage(lease, form, lease->params, lease->xid, now() - lease->exchangeStart, g.send, g.maxSize,
                            g.clientPort, g.serverPort, &lease->lastDestination);
    // A failed build stores -1 here, so transmit and gen_retransmit refuse to send what is in the
    // buffer.
    lease->lastLength = n;
    return n;
}

// Sends what the send buffer holds: by broadcast on the packet filter, or to the server.
int transmit(DhcpcLease *lease)
{
    if (lease->lastLength <= 0)
        return -1;
    // A broadcast goes out on the packet filter with its IP and UDP headers, so the length
    // includes them; otherwise the headers are skipped and the socket supplies its own.
    if (lease->lastDestination == kInfinite)
        return dhcpSend(lease, kInfinite, g.send, lease->lastLength + DHCP_IPUDP);
    return send_unicast(lease->lastDestination, g.send + DHCP_IPUDP, lease->lastLength);
}

int buildAndSend(DhcpcLease *lease, Form form)
{
    if (build(lease, form) < 0)
        return -1;
    return transmit(lease);
}

// The built message again, its secs field and checksums refreshed.
int gen_retransmit(DhcpcLease *lease)
{
    if (lease->lastLength <= 0)
        return -1;
    // The secs field has 16 bits, so after 65535 seconds it stays at the top instead of wrapping.
    // The xid is kept, so the filter still matches the replies.
    uint32_t secs = now() - lease->exchangeStart;
    dhcpRefreshMessage(g.send, (uint32_t)lease->lastLength, (uint16_t)(secs > 0xFFFF ? 0xFFFF : secs));
    return transmit(lease);
}

int sendDecline(DhcpcLease *lease, const DhcpParam *p, bool conflict)
{
    char address[16];
    dotted(p->yiaddr, address);
    uint32_t destination;
    // A DECLINE stands outside the running exchange: it has its own random xid and 0 elapsed
    // seconds. The form tells an address found in use from an ACK that didn't fit.
    int n = dhcpMakeMessage(lease, conflict ? DHCP_FORM_DECLINE_CONFLICT : DHCP_FORM_DECLINE_MISMATCH, p, random32(), 0,
                            g.send, g.maxSize, g.clientPort, g.serverPort, &destination);
    // The send buffer no longer holds the exchange's message, and 0 stops gen_retransmit from
    // sending it again as if it did.
    lease->lastLength = 0;
    statusWarnX(cKeyTcpStatWarnIPv4, 95, 0, address);
    return n < 0 ? -1 : dhcpSend(lease, destination, g.send, n + DHCP_IPUDP);
}

int sendRelease(DhcpcLease *lease)
{
    uint32_t destination;
    // Takes its details from lease->params, so it has to run before the parameters are dropped.
    int n = dhcpMakeMessage(lease, DHCP_FORM_RELEASE, lease->params, random32(), 0, g.send, g.maxSize, g.clientPort,
                            g.serverPort, &destination);
    lease->lastLength = 0;
    return n < 0 ? -1 : send_unicast(destination, g.send + DHCP_IPUDP, n);
}

} // namespace

void dhcpcLog(const char *text) { printf("dhcpc: %s\n", text); }

extern "C" {

int dhcpcArpSend(const char *ifName, const uint8_t *payload, int length)
{
    NetIfRecord ifp;
    constexpr int upAndRunning = IFF_UP_FLAG | IFF_RUNNING_FLAG;
    // Both flags must be set: an interface that is up but not running is refused too.
    if (ifName == nullptr || payload == nullptr || ifunit(ifName, &ifp) != 0 ||
        (ifp.flags & upAndRunning) != upAndRunning)
        return -1;
    static const uint8_t broadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    return netIfOutput(ifName, 0x0806, broadcast, payload, (size_t)length);
}

// 0 when nobody else answers for the address, -1 on a conflict.
int arp_check(uint32_t address, DhcpcLease *lease)
{
    // With probing off or no ARP device, the address counts as free.
    if (lease->arpOff || g.arp < 0)
        return 0;
    char name[16];
    ifNameOf(lease, name);
    // An ARP request for Ethernet and IPv4. The sender's hardware address goes in at 8 and the
    // address asked for at 24. The sender's IP address at 14 stays zero, so the probe doesn't
    // claim the address in the neighbours' caches.
    uint8_t request[28];
    memset(request, 0, sizeof request);
    request[0] = 0;
    request[1] = lease->htype;
    request[2] = 0x08;
    request[3] = 0x00;
    request[4] = 6;
    request[5] = 4;
    request[7] = 1;
    memcpy(request + 8, lease->haddr, 6);
    memcpy(request + 24, &address, 4);
    BpfInsn insns[16];
    int n = dhcpcArpFilterBuild(insns, 16, address);
    BpfProgram program = {(uint32_t)n, insns};
    uint32_t on = 1;
    // The filter is set for this address before the interface is bound. If the device can't be
    // prepared there is no probe, and the address counts as free.
    if (ioctl(g.arp, (int)BIOCSETF, (int)(intptr_t)&program) != 0 ||
        ioctl(g.arp, (int)BIOCIMMEDIATE, (int)(intptr_t)&on) != 0 ||
        ioctl(g.arp, (int)BIOCSETIF, (int)(intptr_t)name) != 0)
        return 0;
    BpfArpSend d;
    memset(&d, 0, sizeof d);
    memcpy(d.ifName, name, sizeof d.ifName);
    d.packet = request;
    int conflict = 0;
    if (requestWrite(g.arp, &d, sizeof request) >= 0) {
        // A packet filter expects a read to offer its own buffer size, so that size is asked for
        // first.
        uint32_t size = 0;
        ioctl(g.arp, (int)BIOCGBLEN, (int)(intptr_t)&size);
        uint8_t *buffer = (uint8_t *)malloc(size > 0 ? size : BPF_DEFAULT_BUFFER);
        // Up to six waits of 100 ms, so a silent network costs about 0.6 seconds and a conflicting
        // answer ends it early. If the buffer could not be allocated the loop is skipped and no
        // conflict is reported.
        for (int i = 0; i < 6 && conflict == 0 && buffer != nullptr; i++) {
            fd_set rs;
            FD_ZERO(&rs);
            FD_SET(g.arp, &rs);
            struct timeval tv = {0, 100000};
            if (select(g.arp + 1, &rs, nullptr, nullptr, &tv) <= 0)
                continue;
            int got = read(g.arp, (char *)buffer, size);
            for (int at = 0; got > 0 && at + (int)sizeof(BpfRecordHeader) <= got;) {
                BpfRecordHeader h;
                memcpy(&h, buffer + at, sizeof h);
                // A record that claims more than was read ends the scan, so the frame below lies
                // wholly inside the buffer.
                if (h.headerLength < sizeof h || at + h.headerLength + h.captureLength > (uint32_t)got)
                    break;
                const uint8_t *frame = buffer + at + h.headerLength;
                // 14 bytes of Ethernet header and 28 of ARP; the sender's hardware address is at
                // 14 + 8 = 22. An answer from our own address is no conflict.
                if (h.captureLength >= 14 + 28 && memcmp(frame + 14 + 8, lease->haddr, 6) != 0)
                    conflict = -1;
                // Records in one read are padded to a word boundary, so the next one starts at the
                // aligned offset.
                at += (int)BPF_WORDALIGN(h.headerLength + h.captureLength);
            }
        }
        free(buffer);
    }
    // Detached again, so the device captures nothing between probes.
    ioctl(g.arp, (int)BIOCDETACH, 0);
    return conflict;
}

} // extern "C"

namespace {

// ---- parameters

DhcpParam *paramNew()
{
    DhcpParam *p = (DhcpParam *)malloc(sizeof(DhcpParam));
    // Filled with defaults before decoding, so options missing from a message keep them.
    if (p != nullptr)
        dhcpcDefaultsSet(p);
    return p;
}

void paramDrop(DhcpcLease *lease)
{
    // Free and null go together: several handlers take null parameters to mean that no lease is
    // held. Pointers taken from lease->params earlier are dead after this.
    free(lease->params);
    lease->params = nullptr;
}

// The message of the event being handled: the DHCP part and its length; null when none.
const uint8_t *messageOf(DhcpcLease *lease, int *length)
{
    if (lease->message == nullptr)
        return nullptr;
    // A socket message is already the DHCP part and needs only a length check. A captured packet
    // still has its IP and UDP headers, which align_msg gets past.
    if (lease->fromSocket) {
        *length = lease->messageLength;
        return lease->messageLength >= DHCP_OPTIONS ? lease->message : nullptr;
    }
    const uint8_t *m;
    if (align_msg(lease->message, (size_t)lease->messageLength, &m, length) != 0)
        return nullptr;
    return m;
}

// The message type (option 53), 0 when none; the message decoded over the defaults into a
// fresh record when asked.
int typeOf(const uint8_t *m, int length)
{
    // pickup_opt gives the option with its tag at o[0], its length at o[1] and its value from
    // o[2].
    const uint8_t *o = pickup_opt(m, length, 53);
    return o != nullptr && o[1] >= 1 ? o[2] : 0;
}

// The caller owns the record. Null means either no memory or a message that could not be decoded.
DhcpParam *decode(const uint8_t *m, int length)
{
    DhcpParam *p = paramNew();
    if (p != nullptr && dhcp_msgtoparam(m, length, p) != 0) {
        free(p);
        return nullptr;
    }
    return p;
}

void reRegister(DhcpcLease *lease)
{
    dhcpcPolicyCalls.setOptions(lease);
    dhcpcPolicyCalls.updateOptionsField(lease);
}

// Hands the lease to the manager: 0, or -1.
int use_parameter(DhcpcLease *lease)
{
    if (lease->cache == nullptr || lease->params == nullptr)
        return -1;
    // For a captured packet the length is the total length from its IP header: the bytes 0x01 0x48
    // give 328. For a socket message, or without one, it is 0.
    int length = lease->message != nullptr && !lease->fromSocket ? (lease->message[2] << 8 | lease->message[3]) : 0;
    uint32_t start = lease->params->leaseStart;
    return lease->cache(1, &start, &length, lease->message) == 0 ? 0 : -1;
}

// Other tasks read the flag in dhcpcBind and dhcpcVerify, so it changes under the mutex.
void setValid(DhcpcLease *lease, int valid)
{
    semTake(g.leaseMutex, -1);
    lease->validLease = valid;
    semGive(g.leaseMutex);
}

void cleanup(DhcpcLease *lease)
{
    // The timer goes first, so that it can't fire for a lease being taken apart.
    if (lease->timer != nullptr) {
        wdCancel((WDOG_ID)lease->timer);
        wdDelete((WDOG_ID)lease->timer);
        lease->timer = nullptr;
    }
    if (lease->bpfFd >= 0)
        close(lease->bpfFd);
    lease->bpfFd = -1;
    if (lease->leaseSem != nullptr) {
        semGive((SEM_ID)lease->leaseSem);
        semDelete((SEM_ID)lease->leaseSem);
    }
    lease->leaseSem = nullptr;
    if (lease->options != nullptr) {
        dhcpcOptFieldCreate(lease->options, nullptr);
        free(lease->options);
        lease->options = nullptr;
    }
    free(lease->field);
    lease->field = nullptr;
    paramDrop(lease);
    lease->valid = 0;
    // The entry is cleared under the lock before the lease is freed, because dhcpcRead and inTable
    // scan the table under the same lock.
    taskLock();
    if (g.table != nullptr && g.table[lease->slot] == lease)
        g.table[lease->slot] = nullptr;
    taskUnlock();
    free(lease);
}

// Gives the address back if one is in use, then frees the lease. The pointer is dead on return, so
// a handler calling this must return kGone.
void release(DhcpcLease *lease)
{
    semTake(g.leaseMutex, -1);
    // The old value is taken and cleared in one locked step, so another task can't find the lease
    // valid once its release has begun.
    int was = lease->validLease;
    lease->validLease = 0;
    semGive(g.leaseMutex);
    int s = lease->state;
    if (was && lease->params != nullptr &&
        (s == DHCPC_BOUND || s == DHCPC_RENEWING || s == DHCPC_REBINDING || s == DHCPC_VERIFY ||
         s == DHCPC_VERIFYING)) {
        uint32_t toggling = 0;
        dmGetUint32(mirlKeyFpStateToggle, &toggling, 0);
        // A RELEASE is sent only for a DHCP lease and only while the toggle key reads 0. The
        // manager is told in either case.
        if (toggling == 0 && lease->kind == 0)
            sendRelease(lease);
        if (lease->cache != nullptr)
            lease->cache(2, nullptr, nullptr, nullptr);
        paramDrop(lease);
    }
    cleanup(lease);
}

// prevState carries meaning: st_init decides by it whether to reset the address, and
// dhcpcEventHandle recognises the entry into BOUND by it.
void go(DhcpcLease *lease, int state)
{
    lease->prevState = lease->state;
    lease->state = state;
}

bool ended(const DhcpcLease *lease)
{
    const DhcpParam *p = lease->params;
    // The value array is indexed by option number, so 51 is the lease time. All ones never ends,
    // and a lease without parameters counts as ended.
    return p == nullptr || (p->value[51] != kInfinite && now() - p->leaseStart >= p->value[51]);
}

// ---- the states

int st_init(DhcpcLease *lease, Event *)
{
    memset(g.send, 0, g.maxSize);
    dhcpcPolicyCalls.clearNakServers();
    wdCancel((WDOG_ID)lease->timer);
    // After a failure the lease rests here without sending; dhcpcBind sets a new previous state
    // and so starts it again.
    if (lease->prevState == DHCPC_FAILED)
        return kWait;
    int p = lease->prevState;
    // From these states an address may have been in use, so it is reset. The flag left by a
    // DECLINE skips that reset once.
    if ((p == DHCPC_REQUESTING || p == DHCPC_RENEWING || p == DHCPC_REBINDING) && !isDiagLoopBackRunning()) {
        if (g_declined)
            g_declined = 0;
        else
            dhcpcPolicyCalls.resetIP();
    }
    setValid(lease, 0);
    // Dropped before the DISCOVER, so the first offer is judged with no held offer beside it.
    paramDrop(lease);
    newXid(lease);
    lease->exchangeStart = now();
    // A random wait of 1 to 10 seconds before the first DISCOVER: a random value of 37 gives 1 + 7
    // = 8. It blocks the state task, so other events stay in the ring meanwhile. exchangeStart was
    // taken earlier, so the message's elapsed seconds include the wait.
    taskDelay((int)((1 + random32() % 10) * (uint32_t)sysClkRateGet()));
    lease->requestTime = now();
    if (buildAndSend(lease, kDiscover) != 0)
        return -1;
    lease->timeout = 4;
    lease->count = 0;
    lease->prevState = DHCPC_INIT;
    lease->state = DHCPC_WAIT_OFFER;
    // A timeout of 4 waits 3 or 4 seconds. The state is already WAIT_OFFER here, as arm requires.
    armRetrans(lease, lease->timeout);
    return kWait;
}

// An offer in WAIT_OFFER or SELECTING: true when it is held now.
bool takeOffer(DhcpcLease *lease, const uint8_t *m, int length, bool bootp)
{
    DhcpParam *p = decode(m, length);
    if (p == nullptr) {
        reRegister(lease);
        return false;
    }
    // A DHCP offer must name its server in option 54, which a BOOTP reply is excused from. The
    // policy then weighs it against the offer already held, which is null for the first one.
    bool qualifies = (bootp || dhcpParamGot(p, 54)) && dhcpcPolicyCalls.checkOffer(lease->params, p) != 0;
    bool tooShort = p->value[51] < g.minLease;
    if (qualifies && !tooShort) {
        unwarn(88);
        unwarn(87);
        // Time counts from the DISCOVER for now; an ACK brings its own start, while a BOOTP lease
        // keeps this one.
        p->leaseStart = lease->requestTime;
        paramDrop(lease);
        lease->params = p;
        lease->kind = bootp ? 1 : 0;
        return true;
    }
    warn(tooShort ? 88 : 87);
    // A refused offer is freed and the one already held stays as it was.
    free(p);
    return false;
}

int st_wait_offer(DhcpcLease *lease, Event *e)
{
    if (e->type == kEvTimer) {
        lease->count++;
        warn(92);
        // The waits grow 4, 8, 16, 32, 64, 128, 256; the seventh timeout sets 300 and restarts the
        // count, and the following doublings stop at 304. There is no last try. The policy's
        // degraded mode is called at counts 5 and 6.
        if (lease->count == 7) {
            gen_retransmit(lease);
            lease->timeout = 300;
            lease->count = 0;
        } else {
            if (lease->count > 4)
                dhcpcPolicyCalls.degradedMode();
            gen_retransmit(lease);
            lease->timeout = 2 * lease->timeout < 304 ? 2 * lease->timeout : 304;
        }
        armRetrans(lease, lease->timeout);
        return kWait;
    }
    if (e->type != kEvMessage)
        return kWait;
    int length = 0;
    const uint8_t *m = messageOf(lease, &length);
    int type = m != nullptr ? typeOf(m, length) : 0;
    bool bootp = false;
    // A reply without option 53 is taken for BOOTP. It is ignored while the policy's automatic
    // configuration is on, and refused when longer than 300 bytes.
    if (m != nullptr && type == 0) {
        if (dhcpcPolicyCalls.autoConfigEnabled(1) != 0)
            return kWait;
        if (length > 300) {
            warn(87);
            return kWait;
        }
        bootp = true;
    } else if (type != DHCPOFFER) {
        warn(87);
        return kWait;
    }
    if (takeOffer(lease, m, length, bootp)) {
        go(lease, DHCPC_SELECTING);
        // The first usable offer opens a window of offerWait seconds, during which st_selecting
        // may exchange it for another.
        arm(lease, lease->offerWait);
    }
    return kWait;
}

int st_selecting(DhcpcLease *lease, Event *e)
{
    if (e->type == kEvMessage) {
        int length = 0;
        const uint8_t *m = messageOf(lease, &length);
        // In this window only DHCP offers count, so a BOOTP reply can't replace the held one.
        if (m == nullptr || typeOf(m, length) != DHCPOFFER) {
            warn(87);
            return kWait;
        }
        takeOffer(lease, m, length, false);
        return kWait;
    }
    // The timer closes the window; from here on the held offer is used.
    if (e->type != kEvTimer || lease->params == nullptr)
        return kWait;
    if (lease->kind == 1) {
        // BOOTP knows no REQUEST, so the lease is bound at once. The state changes before the
        // hand-over, because dhcpcVerify accepts a lease in BOUND while the manager is still being
        // called.
        go(lease, DHCPC_BOUND);
        setValid(lease, use_parameter(lease) == 0);
        return kNext;
    }
    reRegister(lease);
    lease->requestTime = now();
    if (buildAndSend(lease, kSelect) != 0) {
        go(lease, DHCPC_INIT);
        return kNext;
    }
    lease->timeout = 4;
    lease->count = 0;
    go(lease, DHCPC_REQUESTING);
    armRetrans(lease, lease->timeout);
    return kWait;
}

// An ACK that failed decoding or the probe: DECLINE, warning 95, INIT.
int decline(DhcpcLease *lease, const DhcpParam *p, bool conflict)
{
    // Has to come before paramDrop: some callers pass lease->params itself as p.
    sendDecline(lease, p, conflict);
    paramDrop(lease);
    // Tells st_init to leave out the address reset when it comes here from REQUESTING.
    g_declined = 1;
    go(lease, DHCPC_INIT);
    return kNext;
}

int st_requesting(DhcpcLease *lease, Event *e)
{
    if (e->type == kEvTimer) {
        // Four retransmissions, with waits of 4, 8, 16, 32 and 64 seconds; the fifth timeout gives
        // up and starts over, after about two minutes.
        if (lease->count + 1 < 5) {
            lease->count++;
            gen_retransmit(lease);
            if (lease->timeout < 304)
                lease->timeout *= 2;
            armRetrans(lease, lease->timeout);
            return kWait;
        }
        go(lease, DHCPC_INIT);
        return kNext;
    }
    if (e->type != kEvMessage)
        return kWait;
    int length = 0;
    const uint8_t *m = messageOf(lease, &length);
    int type = m != nullptr ? typeOf(m, length) : 0;
    if (type == DHCPACK) {
        unwarn(85);
        g_naks = 0;
        DhcpParam *p = decode(m, length);
        if (p == nullptr) // what was asked for is the held offer's address
            return lease->params != nullptr ? decline(lease, lease->params, false) : kWait;
        // The address is probed only once the server has granted it; if someone else answers, the
        // ACK is declined as a conflict.
        if (arp_check(p->yiaddr, lease) != 0) {
            int r = decline(lease, p, true);
            free(p);
            return r;
        }
        // The merge needs the offer and the ACK together, so the offer is dropped only afterwards.
        merge_param(lease->params, p);
        p->leaseStart = now();
        paramDrop(lease);
        lease->params = p;
        go(lease, DHCPC_BOUND);
        if (use_parameter(lease) != 0) {
            // validLease is still 0 from st_init, so this frees the lease without sending a
            // RELEASE.
            release(lease);
            return kGone;
        }
        // Set before the return, because dhcpcEventHandle then wakes a waiting dhcpcBind, which
        // reads the flag for its result.
        setValid(lease, 1);
        return kNext;
    }
    if (type == DHCPNAK) {
        paramDrop(lease);
        unwarn(88);
        unwarn(87);
        if (++g_naks >= 5) {
            warn(85);
            g_naks = 0;
        }
        go(lease, DHCPC_INIT);
        return kNext;
    }
    warn(87);
    return kWait;
}

// Timer of BOUND, or its first entry: renew, rebind or end as the lease's times say.
int boundTimer(DhcpcLease *lease)
{
    // The times are tested from the latest to the earliest, since a lease past its end is past its
    // renewal time as well. With a lease of 3600, renewal at 1800 and rebinding at 3150, an
    // elapsed 1800 sends the renewal and waits half of 1350, which is 675 seconds.
    DhcpParam *p = lease->params;
    uint32_t elapsed = now() - p->leaseStart;
    if (elapsed >= p->value[51]) {
        // Entering BOUND detached the packet filter, so each way out that needs replies attaches
        // it again first.
        filterAttach(lease);
        // Set by hand instead of through go, because st_init resets the address after REQUESTING
        // but not after BOUND.
        lease->prevState = DHCPC_REQUESTING;
        lease->state = DHCPC_INIT;
        return kNext;
    }
    if (elapsed >= p->value[59]) {
        filterAttach(lease);
        newXid(lease);
        lease->exchangeStart = lease->requestTime = now();
        if (buildAndSend(lease, kRebind) != 0) {
            go(lease, DHCPC_INIT);
            return kNext;
        }
        go(lease, DHCPC_REBINDING);
        uint32_t left = p->value[51] - elapsed;
        // With less than 122 seconds left it waits them all, otherwise half: 100 stays 100 and 600
        // becomes 300.
        arm(lease, left < 122 ? left : left / 2);
        return kWait;
    }
    if (elapsed >= p->value[58]) {
        filterAttach(lease);
        reRegister(lease);
        newXid(lease);
        lease->exchangeStart = lease->requestTime = now();
        if (buildAndSend(lease, kRenew) != 0) {
            go(lease, DHCPC_INIT);
            return kNext;
        }
        go(lease, DHCPC_RENEWING);
        arm(lease, halfWait(p->value[59] - elapsed));
        return kWait;
    }
    // Nothing is due yet, so the timer is set for the rest. This is the usual path right after
    // binding, and also when a clamped timer fires early.
    arm(lease, p->value[58] - elapsed);
    return kWait;
}

int st_bound(DhcpcLease *lease, Event *e)
{
    DhcpParam *p = lease->params;
    if (p == nullptr)
        return kWait;
    if (e->type == kEvBound) {
        // Without this, dhcpcEventHandle would take each pass through here for a new entry into
        // BOUND and never leave its loop.
        lease->prevState = DHCPC_BOUND;
        // An endless lease and a BOOTP lease have nothing to renew, so no timer is armed.
        if (p->value[51] == kInfinite || lease->kind == 1)
            return kWait;
        return boundTimer(lease);
    }
    if (e->type == kEvVerify) {
        if (lease->kind == 1)
            return kWait;
        go(lease, DHCPC_VERIFY);
        return kNext;
    }
    if (e->type == kEvTimer)
        return p->value[51] == kInfinite ? kWait : boundTimer(lease);
    // The packet filter is detached in BOUND, so only messages from the socket are considered.
    if (e->type != kEvMessage || !lease->fromSocket)
        return kWait;
    // FORCERENEW: from the lease's server (identifier and source), at most once per 28800 s.
    int length = lease->messageLength;
    const uint8_t *m = lease->message;
    if (length < DHCP_OPTIONS || typeOf(m, length) != DHCPFORCERENEW)
        return kWait;
    const uint8_t *sid = pickup_opt(m, length, 54);
    uint32_t server = 0, id = 0;
    if (sid == nullptr || sid[1] != 4 || dhcpcPolicyCalls.serverIP(&server) != 0)
        return kWait;
    memcpy(&id, sid + 2, 4);
    // Both the identifier in the message and the address it came from must be the policy's server.
    // The comparison is in network order.
    if (id != server || lease->messageSource != server)
        return kWait;
    if (g_forceRenewed && now() - g_forceRenewTime < 28800)
        return kWait;
    g_forceRenewed = true;
    g_forceRenewTime = now();
    // The xid is kept here, unlike for a renewal by the timer; attaching sets the filter for that
    // xid.
    filterAttach(lease);
    reRegister(lease);
    lease->exchangeStart = lease->requestTime = now();
    if (buildAndSend(lease, kRenew) != 0) {
        go(lease, DHCPC_INIT);
        return kNext;
    }
    go(lease, DHCPC_RENEWING);
    uint32_t elapsed = now() - p->leaseStart;
    // Waits half of what is left of the lease; if nothing is left, 0 becomes 15 seconds.
    arm(lease, halfWait(p->value[51] > elapsed ? p->value[51] - elapsed : 0));
    return kWait;
}

// RENEWING and REBINDING.
int renewRebind(DhcpcLease *lease, Event *e, bool rebinding)
{
    DhcpParam *p = lease->params;
    if (p == nullptr)
        return kWait;
    if (e->type == kEvVerify) {
        go(lease, DHCPC_VERIFY);
        return kNext;
    }
    if (e->type == kEvTimer) {
        uint32_t elapsed = now() - p->leaseStart;
        if (elapsed >= p->value[51]) {
            // st_init finds RENEWING or REBINDING as the previous state and so resets the address,
            // unless a decline or the diagnostic loopback prevents it.
            go(lease, DHCPC_INIT);
            return kNext;
        }
        // Kept up to date on each resend, because the ACK's lease time is counted from it.
        lease->requestTime = now();
        if (!rebinding && elapsed < p->value[59]) {
            if (gen_retransmit(lease) != 0) {
                go(lease, DHCPC_INIT);
                return kNext;
            }
            arm(lease, halfWait(p->value[59] - elapsed));
            return kWait;
        }
        // The rebinding time has passed while renewing. This begins a new exchange with its own
        // xid and start time, so late answers to the renewal no longer match the filter.
        if (!rebinding) {
            newXid(lease);
            lease->exchangeStart = now();
            if (buildAndSend(lease, kRebind) != 0) {
                go(lease, DHCPC_INIT);
                return kNext;
            }
            go(lease, DHCPC_REBINDING);
        } else if (gen_retransmit(lease) != 0) {
            go(lease, DHCPC_INIT);
            return kNext;
        }
        arm(lease, halfWait(p->value[51] - elapsed));
        return kWait;
    }
    if (e->type != kEvMessage)
        return kWait;
    int length = 0;
    const uint8_t *m = messageOf(lease, &length);
    int type = m != nullptr ? typeOf(m, length) : 0;
    if (type == DHCPNAK) {
        unwarn(87);
        const uint8_t *sid = pickup_opt(m, length, 54);
        if (sid == nullptr || sid[1] != 4) {
            warn(87);
            return kWait;
        }
        uint32_t id;
        memcpy(&id, sid + 2, 4);
        dhcpcPolicyCalls.addNakServer(id);
        // Each server that refuses is noted with the policy, but only a NAK from the lease's own
        // server ends the lease.
        if (id != p->value[54])
            return kWait;
        paramDrop(lease);
        go(lease, DHCPC_INIT);
        return kNext;
    }
    if (type != DHCPACK) {
        warn(87);
        return kWait;
    }
    unwarn(87);
    DhcpParam *fresh = decode(m, length);
    if (fresh == nullptr)
        return kWait; // undecodable: ignored, the timer goes on
    // Counted from the request and not from the reply, so a slow answer can't stretch the lease
    // past the server's own reckoning.
    fresh->leaseStart = lease->requestTime;
    // A renewal shorter than the minimum gives up the lease and starts over; while rebinding, the
    // same answer is accepted.
    if (!rebinding && fresh->value[51] < g.minLease) {
        free(fresh);
        paramDrop(lease);
        go(lease, DHCPC_INIT);
        return kNext;
    }
    // p dies here, so nothing below may use it.
    paramDrop(lease);
    lease->params = fresh;
    go(lease, DHCPC_BOUND);
    // If the manager refuses, the lease stays in BOUND but is marked invalid; here it is not
    // released.
    setValid(lease, use_parameter(lease) == 0);
    return kNext;
}

int st_renewing(DhcpcLease *lease, Event *e) { return renewRebind(lease, e, false); }
int st_rebinding(DhcpcLease *lease, Event *e) { return renewRebind(lease, e, true); }

int st_init_reboot(DhcpcLease *lease, Event *e)
{
    if (e->type != kEvBind)
        return kWait;
    // Both answers lead to INIT. With INIT_REBOOT as the previous state, st_init goes on to its
    // DISCOVER without resetting the address.
    if (lease->cache == nullptr || lease->cache(0, nullptr, nullptr, nullptr) != 0) {
        go(lease, DHCPC_INIT);
        return kNext;
    }
    // The system's manager keeps no cached lease; another cache routine is not supported here.
    go(lease, DHCPC_INIT);
    return kNext;
}

int st_verify(DhcpcLease *lease, Event *)
{
    // Attached again because BOUND had detached the filter. It comes before newXid, which then
    // replaces the filter with one for the new xid.
    if (lease->prevState == DHCPC_BOUND || lease->prevState == DHCPC_RENEWING || lease->prevState == DHCPC_REBINDING)
        filterAttach(lease);
    // A lease that has already run out isn't worth verifying, so a new one is sought.
    if (ended(lease)) {
        go(lease, DHCPC_INIT);
        return kNext;
    }
    reRegister(lease);
    newXid(lease);
    lease->exchangeStart = lease->requestTime = now();
    if (buildAndSend(lease, kVerify) != 0) {
        go(lease, DHCPC_INIT);
        return kNext;
    }
    lease->timeout = 4;
    lease->count = 0;
    go(lease, DHCPC_VERIFYING);
    armRetrans(lease, lease->timeout);
    return kWait;
}

int st_reboot_verify(DhcpcLease *lease, Event *e)
{
    // Moved out of the lease and cleared, so one reason serves one verify; a later event finds 0
    // and leaves the saved one alone.
    if (lease->verifyReason != 0) {
        g_verifyReason = lease->verifyReason;
        lease->verifyReason = 0;
    }
    DhcpParam *p = lease->params;
    if (e->type == kEvTimer) {
        // The same schedule as for a REQUEST: four retransmissions, then the timeout is final.
        if (lease->count + 1 < 5) {
            lease->count++;
            gen_retransmit(lease);
            if (lease->timeout < 304)
                lease->timeout *= 2;
            armRetrans(lease, lease->timeout);
            return kWait;
        }
        if (lease->prevState == DHCPC_INIT_REBOOT) {
            go(lease, DHCPC_INIT);
            return kNext;
        }
        // Silence is no refusal: while the lease time runs, the lease is kept and returns to
        // BOUND, which arms its timer anew. Reason 3 is the exception and gives the address up.
        if (p != nullptr && !ended(lease) && g_verifyReason != 3) {
            go(lease, DHCPC_BOUND);
            return kNext;
        }
        if (g_verifyReason == 3)
            g_verifyReason = 0;
        dhcpcPolicyCalls.resetIP();
        paramDrop(lease);
        go(lease, DHCPC_INIT);
        // With VERIFYING as the previous state, st_init does not repeat the address reset just
        // done.
        lease->prevState = DHCPC_VERIFYING;
        return kNext;
    }
    if (e->type != kEvMessage || p == nullptr)
        return kWait;
    int length = 0;
    const uint8_t *m = messageOf(lease, &length);
    int type = m != nullptr ? typeOf(m, length) : 0;
    if (type == 0) {
        warn(87);
        return kWait;
    }
    const uint8_t *sid = pickup_opt(m, length, 54);
    uint32_t id = 0;
    if (sid != nullptr && sid[1] == 4)
        memcpy(&id, sid + 2, 4);
    // Only the server that gave the lease may confirm or refuse it; replies without a 4-byte
    // identifier, or from another server, are passed over.
    if (id == 0 || id != p->value[54])
        return kWait;
    unwarn(87);
    if (type == DHCPNAK) {
        paramDrop(lease);
        go(lease, DHCPC_INIT);
        return kNext;
    }
    if (type != DHCPACK) {
        warn(87);
        return kWait;
    }
    DhcpParam *fresh = decode(m, length);
    if (fresh == nullptr)
        return decline(lease, p, false);
    // The test stops at a differing address, which is declined as a mismatch without a probe. Only
    // the lease's own address is probed, so equal addresses here mean that the probe found a
    // conflict.
    if (fresh->yiaddr != p->yiaddr || arp_check(fresh->yiaddr, lease) != 0) {
        bool conflict = fresh->yiaddr == p->yiaddr;
        int r = decline(lease, fresh, conflict);
        free(fresh);
        return r;
    }
    fresh->leaseStart = lease->requestTime;
    paramDrop(lease);
    lease->params = fresh;
    go(lease, DHCPC_BOUND);
    if (use_parameter(lease) != 0) {
        // The lease may still be marked valid from before the verify, so this can send a RELEASE
        // and tell the manager as well.
        release(lease);
        return kGone;
    }
    setValid(lease, 1);
    return kNext;
}

typedef int (*Handler)(DhcpcLease *, Event *);
// Indexed by a lease's state and filled by dhcp_client_setup before the tasks start.
Handler g_handlers[DHCPC_STATES];

// Runs one event through the state machine, and goes on through further states as long as handlers
// ask for it. On kGone the lease has been freed and must not be touched.
int dhcpcEventHandle(DhcpcLease *lease, Event *e)
{
    if (e->source == kSrcUser && e->type == kEvRelease) {
        release(lease);
        return kGone;
    }
    // Read once, because the event's source is rewritten below on entry into BOUND; a user event
    // never sets the lease's message fields.
    bool automatic = e->source == kSrcAuto;
    int r;
    for (;;) {
        if (automatic) {
            lease->message = e->message;
            lease->messageLength = e->length;
            lease->fromSocket = e->fromSocket;
            lease->messageSource = e->messageSource;
        }
        r = g_handlers[lease->state](lease, e);
        if (r == kGone)
            return kGone; // the handler freed the lease
        // Cleared after each handler because the buffer is given back soon after. When the loop
        // goes on, the next pass sets it again from the event.
        lease->message = nullptr;
        if (r == -1)
            break;
        // First arrival in BOUND: capture stops, a waiting dhcpcBind is woken, and the event turns
        // into kEvBound so that st_bound runs next and arms the renewal timer.
        if (lease->state == DHCPC_BOUND && lease->prevState != DHCPC_BOUND) {
            ioctl(lease->bpfFd, (int)BIOCDETACH, 0);
            if (lease->wait && lease->leaseSem != nullptr)
                semGive((SEM_ID)lease->leaseSem);
            lease->wait = 0;
            e->type = kEvBound;
            e->source = kSrcAuto;
            e->message = nullptr;
            r = kNext;
        }
        if (r != kNext)
            break;
    }
    // A failed send ends here: the lease rests in INIT until it is bound again, and a waiting
    // dhcpcBind wakes to find the lease invalid.
    if (r == -1) {
        lease->prevState = DHCPC_FAILED;
        lease->state = DHCPC_INIT;
        if (lease->wait && lease->leaseSem != nullptr)
            semGive((SEM_ID)lease->leaseSem);
        lease->wait = 0;
    }
    return r;
}

// ---- the tasks

int dhcpcState(int, int, int, int, int, int, int, int, int, int)
{
    for (;;) {
        if (semTake(g.eventSem, -1) != 0) {
            taskDelay(1);
            continue;
        }
        Event e;
        // An eviction in ringPut leaves one wake-up too many; an empty ring is therefore normal.
        if (!ringTake(&e))
            continue;
        if ((e.source == kSrcAuto && e.type > kEvTimer) ||
            (e.source == kSrcUser && (e.type < kEvBind || e.type > kEvShutdown))) {
            bufferRelease(e.slot);
            continue;
        }
        if (e.source == kSrcUser && e.type == kEvShutdown)
            break;
        DhcpcLease *lease = nullptr;
        // The event's lease is only compared with the table, not read, so an event left over from
        // a freed lease is dropped here.
        for (int i = 0; i < g.maxLeases; i++)
            if (g.table[i] != nullptr && g.table[i] == e.lease)
                lease = e.lease;
        if (lease != nullptr)
            dhcpcEventHandle(lease, &e);
        bufferRelease(e.slot);
    }
    // Shutdown: every lease released, the receive task ended, everything freed.
    for (int i = 0; i < g.maxLeases; i++)
        if (g.table[i] != nullptr) {
            // Handled directly and not queued, because this task has left the loop that would take
            // it from the ring.
            Event r = {kSrcUser, kEvRelease, g.table[i], -1, nullptr, 0, 0, 0};
            dhcpcEventHandle(g.table[i], &r);
            g.table[i] = nullptr;
        }
    char byte = 'x';
    // The byte ends the receive task's select, and the semaphore says that it is leaving. Only
    // after that may the socket, the table and the buffers go, since that task uses them all.
    write(g.pipe, &byte, 1);
    semTake(g.shutdownSem, -1);
    close(g.udp);
    g.udp = -1;
    for (int i = 0; i < g.maxLeases && i < kMaxSlots; i++)
        if (g_slotDevices[i] != nullptr) {
            vxwDeleteDhcpBpfDevice(g_slotDevices[i]);
            g_slotDevices[i] = nullptr;
        }
    taskLock();
    free(g.table);
    g.table = nullptr;
    close(g.pipe);
    g.pipe = -1;
    semDelete(g.shutdownSem);
    semDelete(g.leaseMutex);
    semDelete(g.eventSem);
    for (int i = 0; i < kBuffers; i++) {
        free(g.buffers[i]);
        g.buffers[i] = nullptr;
    }
    if (g.arp >= 0)
        close(g.arp);
    g.arp = -1;
    free(g.send);
    g.send = nullptr;
    // Cleared once everything is freed: dhcpcShutdown waits for this flag, and dhcpcLibInit may
    // build anew as soon as it is false.
    g.initialised = false;
    taskUnlock();
    dhcpcPolicyCalls.shutdownDone();
    return 0;
}

// The last lease of the table.
DhcpcLease *lastLease()
{
    DhcpcLease *last = nullptr;
    for (int i = 0; i < g.maxLeases; i++)
        if (g.table[i] != nullptr)
            last = g.table[i];
    return last;
}

void post(DhcpcLease *lease, int slot, const uint8_t *message, int length, int fromSocket, uint32_t source)
{
    Event e = {kSrcAuto, kEvMessage, lease, slot, message, length, fromSocket, source};
    int key = intLock();
    // The reference is counted before the event is queued; otherwise the state task could finish
    // with it first and release a count not yet made.
    g.pending[slot]++;
    g.busy[slot] = true;
    intUnlock(key);
    if (ringPut(e) != 0)
        bufferRelease(slot);
}

int dhcpcRead(int, int, int, int, int, int, int, int, int, int)
{
    while (g.table != nullptr) {
        fd_set rs;
        FD_ZERO(&rs);
        FD_SET(g.udp, &rs);
        FD_SET(g.pipe, &rs);
        int width = (g.udp > g.pipe ? g.udp : g.pipe) + 1;
        int fds[kMaxSlots];
        DhcpcLease *leases[kMaxSlots];
        int n = 0;
        // The lock keeps cleanup from freeing a lease during the scan. The descriptors are copied
        // out, as select must not run under it.
        taskLock();
        for (int i = 0; i < g.maxLeases && i < kMaxSlots; i++)
            if (g.table[i] != nullptr && g.table[i]->valid && g.table[i]->bpfFd >= 0) {
                leases[n] = g.table[i];
                fds[n] = g.table[i]->bpfFd;
                FD_SET(fds[n], &rs);
                if (fds[n] + 1 > width)
                    width = fds[n] + 1;
                n++;
            }
        taskUnlock();
        // There is no timeout, so a filter attached while this waits is noticed only after a
        // wake-up. signalWake sends its datagram to the client port, which makes g.udp readable
        // and brings the loop round.
        if (select(width, &rs, nullptr, nullptr, nullptr) < 0) {
            taskDelay(1);
            continue;
        }
        if (FD_ISSET(g.pipe, &rs)) {
            char byte;
            read(g.pipe, &byte, 1);
            semGive(g.shutdownSem);
            return 0;
        }
        int slot = g.next;
        // Every buffer up to this one is still in use, so nothing is read for a tick and the data
        // stays with the socket or filter.
        if (g.busy[slot]) {
            taskDelay(1);
            continue;
        }
        g.next = (g.next + 1) % kBuffers;
        uint8_t *buffer = g.buffers[slot];
        if (FD_ISSET(g.udp, &rs)) {
            struct rtos_sockaddr_in from;
            rtos_socklen_t fromLength = sizeof from;
            int got = rtosRecvfrom(g.udp, buffer, g.bufferSize, 0, (struct rtos_sockaddr *)&from, &fromLength);
            taskLock();
            DhcpcLease *last = g.table != nullptr ? lastLease() : nullptr;
            bool bound = last != nullptr && last->state == DHCPC_BOUND;
            taskUnlock();
            // Read in any case, so that select doesn't report the same datagram again, but passed
            // on only to the last lease and only when that is BOUND, where FORCERENEW is handled.
            // The wake-up's single byte is too short for st_bound and is ignored there.
            if (got > 0 && bound)
                post(last, slot, buffer, got, 1, from.sin_addr.s_addr);
            continue;
        }
        for (int i = 0; i < n; i++) {
            if (!FD_ISSET(fds[i], &rs))
                continue;
            int got = read(fds[i], (char *)buffer, g.bufferSize);
            // One event per captured packet, each pointing at its IP header.
            int key = intLock();
            g.pending[slot]++; // held until every packet is posted
            g.busy[slot] = true;
            intUnlock(key);
            for (int at = 0; got > 0 && at + (int)sizeof(BpfRecordHeader) <= got;) {
                BpfRecordHeader h;
                memcpy(&h, buffer + at, sizeof h);
                // Checked before use, so that a posted message stays within what was read.
                if (h.headerLength < sizeof h || at + h.headerLength + h.captureLength > (uint32_t)got)
                    break;
                uint32_t link = h.linkHeaderLength;
                // Skips the link header, whose length comes from the record: 342 captured bytes
                // with a 14-byte header give a message of 328.
                if (h.captureLength > link)
                    post(leases[i], slot, buffer + at + h.headerLength + link, (int)(h.captureLength - link), 0, 0);
                at += (int)BPF_WORDALIGN(h.headerLength + h.captureLength);
            }
            bufferRelease(slot);
            // One descriptor per pass, since the buffer is now taken; the others remain readable
            // for the next select.
            break;
        }
    }
    return 0;
}

// Undoes a partial start, in reverse order.
void undo()
{
    // The tasks go first, so that they don't use what is freed below. 0 and -1 both mean that no
    // task was started.
    if (g.readTask != 0 && g.readTask != -1)
        taskDelete(g.readTask);
    if (g.stateTask != 0 && g.stateTask != -1)
        taskDelete(g.stateTask);
    g.readTask = g.stateTask = 0;
    for (int i = 0; i < kBuffers; i++) {
        free(g.buffers[i]);
        g.buffers[i] = nullptr;
    }
    if (g.eventSem != nullptr)
        semDelete(g.eventSem);
    if (g.leaseMutex != nullptr)
        semDelete(g.leaseMutex);
    free(g.table);
    g.table = nullptr;
    for (int i = kMaxSlots - 1; i >= 0; i--)
        if (g_slotDevices[i] != nullptr) {
            vxwDeleteDhcpBpfDevice(g_slotDevices[i]);
            g_slotDevices[i] = nullptr;
        }
    if (g.udp >= 0)
        close(g.udp);
    if (g.pipe >= 0)
        close(g.pipe);
    if (g.shutdownSem != nullptr)
        semDelete(g.shutdownSem);
    if (g.signal >= 0)
        close(g.signal);
    if (g.arp >= 0)
        close(g.arp);
    free(g.send);
    g = Library{};
    // Descriptor 0 is a valid one, so a zeroed record would look open; -1 is what the later tests
    // expect.
    g.udp = g.signal = g.pipe = g.arp = -1;
}

// The sending side: the state table, "/bpf/arp0", the ports, the send buffer.
int dhcp_client_setup(int serverPort, int clientPort, int maxSize)
{
    g_handlers[DHCPC_INIT] = st_init;
    g_handlers[DHCPC_WAIT_OFFER] = st_wait_offer;
    g_handlers[DHCPC_SELECTING] = st_selecting;
    g_handlers[DHCPC_REQUESTING] = st_requesting;
    g_handlers[DHCPC_BOUND] = st_bound;
    g_handlers[DHCPC_RENEWING] = st_renewing;
    g_handlers[DHCPC_REBINDING] = st_rebinding;
    g_handlers[DHCPC_INIT_REBOOT] = st_init_reboot;
    g_handlers[DHCPC_VERIFY] = st_verify;
    g_handlers[DHCPC_REBOOTING] = st_reboot_verify;
    // Both states await the answer to a request for a known address and share one handler, which
    // tells them apart by prevState.
    g_handlers[DHCPC_VERIFYING] = st_reboot_verify;
    g.arp = open("/bpf/arp0", O_RDONLY, 0);
    uint32_t on = 1;
    BpfInsn insns[16];
    // Address 0 only stands in until arp_check sets the filter for the address it probes.
    int n = dhcpcArpFilterBuild(insns, 16, 0);
    BpfProgram program = {(uint32_t)n, insns};
    if (g.arp < 0 || ioctl(g.arp, (int)BIOCIMMEDIATE, (int)(intptr_t)&on) != 0 ||
        ioctl(g.arp, (int)BIOCSETF, (int)(intptr_t)&program) != 0) {
        if (g.arp >= 0)
            close(g.arp);
        g.arp = -1;
        return -1;
    }
    g.serverPort = (uint16_t)serverPort;
    g.clientPort = (uint16_t)clientPort;
    // Rounded up to a multiple of 4: a maxSize of 577 allocates 580.
    g.send = (uint8_t *)malloc(((size_t)maxSize + 3) & ~(size_t)3);
    if (g.send == nullptr) {
        close(g.arp);
        g.arp = -1;
        return -1;
    }
    memset(g.send, 0, (size_t)maxSize);
    return 0;
}

// Wakes dhcpcRead from its select so that it collects the descriptors again; -1 once the signal
// socket is closed.
int signalWake() { return g.signal >= 0 ? (int)rtosSend(g.signal, g.datagram, sizeof g.datagram, 0) : -1; }

int fail(int error)
{
    errnoSet(error);
    return -1;
}

} // namespace

extern "C" {

int dhcpcLibInitialised(void) { return g.initialised ? 1 : 0; }

int dhcpcLibInit(int serverPort, int clientPort, int maxLeases, int maxSize, int offerWait, int, int minLease)
{
    // A second call succeeds and changes nothing, even when its arguments differ.
    if (g.initialised)
        return 0;
    if (maxSize < DHCP_MIN_MSG)
        return fail(DHCPC_E_NOMEM);
    if (maxLeases < 1 || maxLeases > kMaxSlots || serverPort <= 0 || clientPort <= 0)
        return fail(DHCPC_E_BADARG);
    // This also clears the cache routine, so dhcpcCacheHookAdd has to be called after this
    // function and before dhcpcInit, which copies the routine into the lease.
    g = Library{};
    g.udp = g.signal = g.pipe = g.arp = -1;
    g.maxLeases = maxLeases;
    g.maxSize = (uint32_t)maxSize;
    g.offerWait = offerWait > 0 ? (uint32_t)offerWait : 5;
    g.minLease = minLease > 0 ? (uint32_t)minLease : 0;
    g.bufferSize = (uint32_t)maxSize + DHCP_IPUDP;

    // The wake-up datagram to the client port on the loopback address.
    g.signal = rtosSocket(RTOS_AF_INET, RTOS_SOCK_RAW, RTOS_IPPROTO_UDP);
    int on = 1;
    struct rtos_sockaddr_in lo;
    memset(&lo, 0, sizeof lo);
    lo.sin_len = sizeof lo;
    lo.sin_family = RTOS_AF_INET;
    lo.sin_addr.s_addr = htonl(0x7F000001u);
    // The raw socket sends the IP header as given, so the datagram below brings its own.
    if (g.signal < 0 || rtosSetsockopt(g.signal, RTOS_IPPROTO_IP, RTOS_IP_HDRINCL, &on, sizeof on) != 0 ||
        rtosConnect(g.signal, (struct rtos_sockaddr *)&lo, sizeof lo) != 0) {
        undo();
        return fail(DHCPC_E_BADIF);
    }
    uint8_t *d = g.datagram;
    // IPv4 with a 20-byte header, 29 bytes in total, a time to live of 32 and protocol 17, which
    // is UDP, from loopback to loopback.
    d[0] = 0x45;
    d[3] = 29;
    d[8] = 32;
    d[9] = 17;
    memcpy(d + 12, &lo.sin_addr.s_addr, 4);
    memcpy(d + 16, &lo.sin_addr.s_addr, 4);
    // Summed while the checksum bytes are still 0, as the header checksum requires, and then
    // stored high byte first.
    uint16_t sum = (uint16_t)~dhcpFold(dhcpSum(d, 20, 0));
    d[10] = (uint8_t)(sum >> 8);
    d[11] = (uint8_t)sum;
    // The client port is both source and destination, so the datagram arrives on g.udp.
    d[20] = (uint8_t)(clientPort >> 8);
    d[21] = (uint8_t)clientPort;
    d[22] = (uint8_t)(clientPort >> 8);
    d[23] = (uint8_t)clientPort;
    // 8 bytes of UDP header and one of data; the UDP checksum stays 0, which in IPv4 means none.
    d[25] = 9;
    d[28] = 'a';

    g.shutdownSem = semBCreate(0, 0);
    // Room for one message of one byte, enough for the shutdown signal.
    if (!g_pipeMade && pipeDevCreate(kPipe, 1, 1) == 0)
        g_pipeMade = true;
    g.pipe = open(kPipe, O_RDWR, 0);
    g.udp = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    struct rtos_sockaddr_in any;
    memset(&any, 0, sizeof any);
    any.sin_len = sizeof any;
    any.sin_family = RTOS_AF_INET;
    any.sin_port = htons((uint16_t)clientPort);
    // The reuse options are set before the bind, since it is the bind that they affect.
    if (g.shutdownSem == nullptr || g.pipe < 0 || g.udp < 0 ||
        rtosSetsockopt(g.udp, RTOS_SOL_SOCKET, RTOS_SO_REUSEPORT, &on, sizeof on) != 0 ||
        rtosSetsockopt(g.udp, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &on, sizeof on) != 0 ||
        rtosBind(g.udp, (struct rtos_sockaddr *)&any, sizeof any) != 0) {
        undo();
        return fail(DHCPC_E_BADIF);
    }
    for (int i = 0; i < maxLeases; i++) {
        if (g_slotDevices[i] != nullptr)
            continue; // left from before: taken again
        char name[32];
        snprintf(name, sizeof name, "%s/%d", "/bpf/dhcpc", i);
        g_slotDevices[i] = vxwCreateDhcpBpfDevice(name);
        if (g_slotDevices[i] == nullptr) {
            undo();
            return fail(DHCPC_E_BADIF);
        }
    }
    g.table = (DhcpcLease **)calloc((size_t)maxLeases, sizeof(DhcpcLease *));
    g.leaseMutex = semBCreate(0, 1);
    // Counts the waiting events, while leaseMutex starts full and shutdownSem starts empty so that
    // the first take of it waits.
    g.eventSem = semCCreate(0, 0);
    bool ok = g.table != nullptr && g.leaseMutex != nullptr && g.eventSem != nullptr;
    for (int i = 0; i < kBuffers && ok; i++) {
        g.buffers[i] = (uint8_t *)malloc((g.bufferSize + 3) & ~3u);
        ok = g.buffers[i] != nullptr;
    }
    if (!ok) {
        undo();
        return fail(DHCPC_E_NOMEM);
    }
    if (dhcp_client_setup(serverPort, clientPort, maxSize) != 0) {
        undo();
        return fail(DHCPC_E_BADIF);
    }
    g.initialised = true;
    g.stateTask = taskSpawn("tDhcpcStateTask", 56, 0, 15360, dhcpcState, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    g.readTask =
        g.stateTask != -1 ? taskSpawn("tDhcpcReadTask", 56, 0, 5000, dhcpcRead, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) : -1;
    // undo resets the whole record, so initialised becomes false again too.
    if (g.stateTask == -1 || g.readTask == -1) {
        undo();
        return fail(DHCPC_E_NOMEM);
    }
    return 0;
}

void *dhcpcInit(const DhcpcIfData *ifData, int)
{
    if (!g.initialised) {
        errnoSet(DHCPC_E_NOTINIT);
        return nullptr;
    }
    char name[20];
    NetIfRecord ifp;
    if (ifData == nullptr || strlen(ifData->name) > 15)
        return errnoSet(DHCPC_E_BADIF), nullptr;
    snprintf(name, sizeof name, "%s%d", ifData->name, ifData->unit);
    if (ifunit(name, &ifp) != 0 || ifp.mtu < DHCP_MIN_MSG)
        return errnoSet(DHCPC_E_BADIF), nullptr;
    int slot = -1;
    for (int i = 0; i < g.maxLeases && slot < 0; i++)
        if (g.table[i] == nullptr)
            slot = i;
    // Slots are reused: a released lease leaves its entry null, and the lowest free one is taken.
    if (slot < 0)
        return errnoSet(DHCPC_E_NOSLOT), nullptr;
    DhcpcLease *lease = (DhcpcLease *)calloc(1, sizeof(DhcpcLease));
    if (lease == nullptr)
        return errnoSet(DHCPC_E_NOMEM), nullptr;
    lease->bpfFd = -1;
    char device[40];
    // The second number is the unit on the slot's own device, always 0: slot 2 opens
    // /bpf/dhcpc/20.
    snprintf(device, sizeof device, "/bpf/dhcpc/%d%d", slot, 0);
    lease->bpfFd = open(device, O_RDWR, 0);
    uint32_t on = 1;
    if (lease->bpfFd < 0 || ioctl(lease->bpfFd, (int)BIOCIMMEDIATE, (int)(intptr_t)&on) != 0) {
        if (lease->bpfFd >= 0)
            close(lease->bpfFd);
        free(lease);
        return errnoSet(DHCPC_E_BADIF), nullptr;
    }
    uint32_t want = (uint32_t)ifp.mtu + 14 + DHCP_IPUDP;
    if ((uint32_t)ifp.mtu + 14 < g.bufferSize)
        ioctl(lease->bpfFd, (int)BIOCSBLEN, (int)(intptr_t)&want);
    lease->bpfBufferSize = g.bufferSize;
    lease->slot = slot;
    lease->mtu = ifp.mtu;
    // The smaller of the interface's MTU and the library's own limit.
    lease->maxMsgSize = (uint32_t)ifp.mtu < g.maxSize ? (uint32_t)ifp.mtu : g.maxSize;
    lease->offerWait = g.offerWait;
    lease->cache = g.cache;
    int htype = dhcpConvert(ifp.type);
    // An interface type without a match counts as 1, which is Ethernet.
    lease->htype = (uint8_t)(htype > 0 ? htype : 1);
    lease->hlen = 6;
    memcpy(lease->haddr, ifp.mac, 6);
    memcpy(lease->ifName, ifData->name, strlen(ifData->name) + 1);
    lease->ifUnit = ifData->unit;
    lease->field = (uint8_t *)calloc(1, lease->maxMsgSize);
    lease->timer = wdCreate();
    lease->leaseSem = semBCreate(0, 0);
    if (lease->field == nullptr || lease->timer == nullptr || lease->leaseSem == nullptr) {
        close(lease->bpfFd);
        if (lease->timer != nullptr)
            wdDelete((WDOG_ID)lease->timer);
        if (lease->leaseSem != nullptr)
            semDelete((SEM_ID)lease->leaseSem);
        free(lease->field);
        free(lease);
        return errnoSet(DHCPC_E_NOMEM), nullptr;
    }
    lease->state = lease->prevState = DHCPC_INIT_REBOOT;
    lease->valid = 1;
    taskLock();
    // Entered only when the lease is complete, because dhcpcRead uses its valid flag and
    // descriptor as soon as it sees it. The wake-up then makes that task select on the new
    // descriptor.
    g.table[slot] = lease;
    taskUnlock();
    signalWake();
    return lease;
}

// Takes effect for leases created afterwards; those already made keep the routine they copied.
int dhcpcCacheHookAdd(DhcpcCacheRtn routine)
{
    g.cache = routine;
    return 0;
}

int dhcpcCacheHookDelete(void)
{
    g.cache = nullptr;
    return 0;
}

// The handle is only compared and not read, so one whose lease has been freed is simply not found.
static bool inTable(DhcpcLease *lease)
{
    if (!g.initialised || lease == nullptr)
        return false;
    bool found = false;
    taskLock();
    for (int i = 0; i < g.maxLeases && !found; i++)
        found = g.table[i] == lease;
    taskUnlock();
    return found;
}

int dhcpcBind(void *handle, int wait)
{
    DhcpcLease *lease = (DhcpcLease *)handle;
    if (!g.initialised)
        return fail(DHCPC_E_NOTINIT);
    if (!inTable(lease))
        return fail(DHCPC_E_NOLEASE);
    if (lease->kind == 1)
        return 0;
    dhcpcLeaseOptionsBuild(lease);
    lease->wait = wait;
    semTake(g.leaseMutex, -1);
    int valid = lease->validLease;
    semGive(g.leaseMutex);
    // A lease in use is confirmed with its server instead of being requested afresh.
    if (valid)
        return dhcpcVerify(lease);
    if (filterAttach(lease) != 0)
        return fail(DHCPC_E_BADIF);
    lease->xid = random32();
    // The filter was attached with the old xid and is set again for the new one before the first
    // message goes out.
    filterSet(lease);
    lease->state = lease->prevState = DHCPC_INIT_REBOOT;
    if (dhcpcEventAdd(kSrcUser, kEvBind, lease, 0) != 0)
        return -1;
    if (wait) {
        // Blocks until the lease is bound or a send fails; timeouts and refusals in between just
        // start another round, so this can last as long as no server answers.
        semTake((SEM_ID)lease->leaseSem, -1);
        return lease->validLease ? 0 : -1;
    }
    return 0;
}

int dhcpcVerify(void *handle)
{
    DhcpcLease *lease = (DhcpcLease *)handle;
    if (!inTable(lease))
        return fail(DHCPC_E_NOTINIT);
    // A lease bound and still being handed to the manager takes the verify too: the state
    // task reads it once the hand-over is done (a change the hand-over itself causes asks for one).
    semTake(g.leaseMutex, -1);
    int valid = lease->validLease || lease->state == DHCPC_BOUND;
    semGive(g.leaseMutex);
    if (!valid)
        return fail(DHCPC_E_NOVALID);
    return dhcpcEventAdd(kSrcUser, kEvVerify, lease, 0);
}

int dhcpcShutdown(void)
{
    if (!g.initialised)
        return fail(DHCPC_E_NOTINIT);
    if (dhcpcEventAdd(kSrcUser, kEvShutdown, nullptr, 0) != 0)
        return -1;
    if (g.signal >= 0)
        close(g.signal);
    g.signal = -1;
    // The state task clears the flag at the very end of its shutdown, so this must not be called
    // from that task: it would wait for itself.
    while (g.initialised)
        taskDelay(1);
    return 0;
}

int dhcpcEventAdd(int source, int type, void *lease, int)
{
    if (g.eventSem == nullptr)
        return -1;
    // Slot -1 and a null message: such an event holds no buffer.
    Event e = {(uint8_t)source, (uint8_t)type, (DhcpcLease *)lease, -1, nullptr, 0, 0, 0};
    return ringPut(e);
}

void dhcpcLeaseVerifyReasonSet(void *lease, int reason)
{
    // Picked up by the verify state at its next event, so it should be set before the verify is
    // asked for.
    if (lease != nullptr)
        ((DhcpcLease *)lease)->verifyReason = reason;
}
void dhcpcLeaseOfferWaitSet(void *lease, uint32_t seconds)
{
    // Values outside 1 to 10 seconds are ignored and the earlier one stays.
    if (lease != nullptr && seconds >= 1 && seconds <= 10)
        ((DhcpcLease *)lease)->offerWait = seconds;
}
int dhcpcLeaseState(void *lease) { return lease != nullptr ? ((DhcpcLease *)lease)->state : -1; }
// Points at the lease's own record, which the state task replaces on each new ACK and frees when
// the lease ends, so it must not be kept.
const DhcpParam *dhcpcLeaseParams(void *lease) { return lease != nullptr ? ((DhcpcLease *)lease)->params : nullptr; }
int dhcpcLeaseValid(void *lease) { return lease != nullptr ? ((DhcpcLease *)lease)->validLease : 0; }
const uint8_t *dhcpcLeaseMac(void *lease) { return lease != nullptr ? ((DhcpcLease *)lease)->haddr : nullptr; }

} // extern "C"
