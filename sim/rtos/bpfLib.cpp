// The stack's packet filter over packet sockets of the card's device (bpfLib.h): a unit is a
// packet socket bound to the attached device with the unit's program attached, so the host
// kernel runs the program; reads turn the frames into records.
#include <arpa/inet.h>
#include <errno.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <pthread.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <new>

#include "bpfLib.h"
#include "netDevInternal.h"
#include "netLib.h"
#include "rtosKernel.h"
#include "selectLib.h"
#include "sockLib.h"

namespace {

constexpr int kMtu = 1500;
constexpr size_t kLinkHeader = 14;
constexpr uint32_t kMaxBuffer = 1u << 20;

const RtosKernel &kernel() { return *rtosKernel(); }

int fail(int code)
{
    kernel().errnoSet(code);
    return -1;
}

void hostClose(int s) { syscall(SYS_close, s); }

struct Waiting {
    Waiting() { kernel().taskReleaseLock(); }
    ~Waiting() { kernel().taskRelock(); }
};

pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
struct Locked {
    Locked() { pthread_mutex_lock(&g_lock); }
    ~Locked() { pthread_mutex_unlock(&g_lock); }
};

bool g_installed;
int g_devices;

} // namespace

struct BpfUnit {
    BpfDev *device;
    int number;
    bool open;
    int socket; // -1 while not bound
    uint32_t bufferSize;
    bool immediate;
    sock_filter *program;
    uint32_t programLength;
    // A frame read from the socket whose record did not fit the last read.
    bool waiting;
    BpfRecordHeader waitingHeader;
    uint8_t waitingData[kMtu + kLinkHeader];
};

struct BpfDev {
    int units;
    int bufferSize;
    BpfUnit *unit;
};

namespace {

// The unit's program behind a head that refuses the frames the interface sends (the card's
// own probes are not the network's answers); without a program every frame is taken whole.
int attachProgram(BpfUnit *u)
{
    if (u->socket < 0)
        return 0;
    sock_filter all[BPF_PROGRAM_MAX + 3];
    all[0] = sock_filter{BPF_LD | BPF_B | BPF_ABS, 0, 0, (uint32_t)(SKF_AD_OFF + SKF_AD_PKTTYPE)};
    all[1] = sock_filter{BPF_JMP | BPF_JEQ | BPF_K, 0, 1, PACKET_OUTGOING};
    all[2] = sock_filter{BPF_RET | BPF_K, 0, 0, 0};
    uint32_t n = 3;
    if (u->program == nullptr)
        all[n++] = sock_filter{BPF_RET | BPF_K, 0, 0, 0xFFFF};
    else
        for (uint32_t i = 0; i < u->programLength; i++)
            all[n++] = u->program[i];
    sock_fprog p{(unsigned short)n, all};
    return setsockopt(u->socket, SOL_SOCKET, SO_ATTACH_FILTER, &p, sizeof p) == 0 ? 0 : fail(RTOS_EINVAL);
}

void detach(BpfUnit *u)
{
    if (u->socket >= 0)
        hostClose(u->socket);
    u->socket = -1;
    u->waiting = false;
}

int bind(BpfUnit *u, const char *name)
{
    const char *host = netDevHostName(name);
    int index = host != nullptr ? (int)if_nametoindex(host) : 0;
    if (index == 0)
        return fail(RTOS_ENXIO);
    int s = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, htons(ETH_P_ALL));
    if (s < 0)
        return fail(RTOS_ENXIO);
    int one = 1;
    setsockopt(s, SOL_PACKET, PACKET_AUXDATA, &one, sizeof one);
    int size = (int)u->bufferSize * 4;
    setsockopt(s, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_ll a{};
    a.sll_family = AF_PACKET;
    a.sll_protocol = htons(ETH_P_ALL);
    a.sll_ifindex = index;
    if (::bind(s, (sockaddr *)&a, sizeof a) != 0) {
        hostClose(s);
        return fail(RTOS_ENXIO);
    }
    detach(u);
    u->socket = s;
    if (attachProgram(u) != 0) {
        detach(u);
        return -1;
    }
    // Frames that came before the program was in place are not the program's: drop them.
    uint8_t scrap[16];
    while (recv(s, scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) >= 0) {}
    return 0;
}

// The next received frame into the unit's waiting slot: 1, 0 when none is there.
int fetch(BpfUnit *u)
{
    for (;;) {
        sockaddr_ll from{};
        iovec io{u->waitingData, sizeof u->waitingData};
        char control[CMSG_SPACE(sizeof(tpacket_auxdata))];
        msghdr m{};
        m.msg_name = &from;
        m.msg_namelen = sizeof from;
        m.msg_iov = &io;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = recvmsg(u->socket, &m, MSG_DONTWAIT);
        if (n < 0)
            return 0;
        if (from.sll_pkttype == PACKET_OUTGOING)
            continue;
        uint32_t frameLength = (uint32_t)n, snap = (uint32_t)n;
        for (cmsghdr *c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c))
            if (c->cmsg_level == SOL_PACKET && c->cmsg_type == PACKET_AUXDATA) {
                tpacket_auxdata aux;
                memcpy(&aux, CMSG_DATA(c), sizeof aux);
                frameLength = aux.tp_len;
                snap = aux.tp_snaplen;
            }
        if (snap > (uint32_t)n)
            snap = (uint32_t)n;
        timeval now;
        gettimeofday(&now, nullptr);
        BpfRecordHeader &h = u->waitingHeader;
        h.seconds = (uint32_t)now.tv_sec;
        h.microseconds = (uint32_t)now.tv_usec;
        h.captureLength = snap;
        h.frameLength = frameLength;
        h.headerLength = sizeof h;
        h.linkHeaderLength = kLinkHeader;
        h.frameType = snap >= kLinkHeader ? (uint32_t)(u->waitingData[12] << 8 | u->waitingData[13]) : 0;
        u->waiting = true;
        return 1;
    }
}

} // namespace

extern "C" {

int bpfDrv(void)
{
    Locked hold;
    g_installed = true;
    return 0;
}

int bpfDrvRemove(void)
{
    Locked hold;
    if (g_devices > 0)
        return fail(RTOS_EBUSY);
    g_installed = false;
    return 0;
}

int bpfDrvInstalled(void)
{
    Locked hold;
    return g_installed ? 1 : 0;
}

BpfDev *bpfDevCreate(const char *, int units, int bufferSize)
{
    Locked hold;
    if (!g_installed) {
        fail(BPF_ENODRV);
        return nullptr;
    }
    if (units < 1 || units > 64 || bufferSize < 0 || (uint32_t)bufferSize > kMaxBuffer) {
        fail(RTOS_EINVAL);
        return nullptr;
    }
    BpfDev *d = new (std::nothrow) BpfDev{units, bufferSize == 0 ? BPF_DEFAULT_BUFFER : bufferSize, nullptr};
    if (d != nullptr)
        d->unit = new (std::nothrow) BpfUnit[units]();
    if (d == nullptr || d->unit == nullptr) {
        delete d;
        fail(RTOS_ENOMEM);
        return nullptr;
    }
    for (int i = 0; i < units; i++) {
        d->unit[i].device = d;
        d->unit[i].number = i;
        d->unit[i].socket = -1;
    }
    g_devices++;
    return d;
}

int bpfDevDelete(BpfDev *device)
{
    Locked hold;
    if (device == nullptr)
        return fail(RTOS_EINVAL);
    for (int i = 0; i < device->units; i++)
        if (device->unit[i].open)
            return fail(RTOS_EBUSY);
    delete[] device->unit;
    delete device;
    g_devices--;
    return 0;
}

int bpfDevBufferSize(const BpfDev *device) { return device != nullptr ? device->bufferSize : -1; }

BpfUnit *bpfOpen(BpfDev *device, int number)
{
    Locked hold;
    if (device == nullptr || number < 0 || number >= device->units) {
        fail(RTOS_ENXIO);
        return nullptr;
    }
    BpfUnit *u = &device->unit[number];
    if (u->open) {
        fail(RTOS_EBUSY);
        return nullptr;
    }
    u->open = true;
    u->socket = -1;
    u->bufferSize = (uint32_t)device->bufferSize;
    u->immediate = false;
    u->program = nullptr;
    u->programLength = 0;
    u->waiting = false;
    return u;
}

int bpfClose(BpfUnit *u)
{
    Locked hold;
    if (u == nullptr || !u->open)
        return fail(RTOS_EBADF);
    detach(u);
    delete[] u->program;
    u->program = nullptr;
    u->open = false;
    return 0;
}

int bpfRead(BpfUnit *u, void *buffer, size_t length)
{
    if (u == nullptr || !u->open)
        return fail(RTOS_EBADF);
    if (buffer == nullptr || length < u->bufferSize)
        return fail(RTOS_EINVAL);
    int s;
    {
        Locked hold;
        if (u->socket < 0)
            return fail(RTOS_ENXIO);
        s = u->socket;
        if (!u->waiting && fetch(u) == 0) {
            pthread_mutex_unlock(&g_lock);
            {
                Waiting wait;
                pollfd p{s, POLLIN, 0};
                while (poll(&p, 1, -1) < 0 && errno == EINTR) {}
            }
            pthread_mutex_lock(&g_lock);
            if (u->socket != s || !u->open)
                return 0;
            if (fetch(u) == 0)
                return 0;
        }
        uint8_t *out = (uint8_t *)buffer;
        size_t used = 0;
        while (u->waiting) {
            size_t record = sizeof(BpfRecordHeader) + u->waitingHeader.captureLength;
            if (used + record > u->bufferSize) {
                if (used == 0) {
                    // Larger than the whole buffer: only the head fits.
                    u->waitingHeader.captureLength = u->bufferSize - sizeof(BpfRecordHeader);
                    continue;
                }
                break;
            }
            memcpy(out + used, &u->waitingHeader, sizeof u->waitingHeader);
            memcpy(out + used + sizeof u->waitingHeader, u->waitingData, u->waitingHeader.captureLength);
            size_t padded = BPF_WORDALIGN(record);
            if (used + padded > u->bufferSize)
                padded = record;
            memset(out + used + record, 0, padded - record);
            used += padded;
            u->waiting = false;
            if (used >= u->bufferSize || fetch(u) == 0)
                break;
        }
        return (int)used;
    }
}

int bpfWrite(BpfUnit *u, const void *frame, size_t length)
{
    Locked hold;
    if (u == nullptr || !u->open)
        return fail(RTOS_EBADF);
    if (u->socket < 0)
        return fail(RTOS_ENXIO);
    if (frame == nullptr || length < kLinkHeader || length > kMtu + kLinkHeader)
        return fail(RTOS_EMSGSIZE);
    ssize_t n = send(u->socket, frame, length, 0);
    return n == (ssize_t)length ? (int)n : fail(RTOS_EIO);
}

int bpfIoctl(BpfUnit *u, unsigned int code, void *argument)
{
    Locked hold;
    if (u == nullptr || !u->open)
        return fail(RTOS_EBADF);
    switch (code) {
    case SEL_FIOSELECT: {
        SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)argument;
        if (node == nullptr)
            return fail(RTOS_EINVAL);
        if (selWakeupType(node) != SELREAD)
            return 0;
        if (u->waiting) {
            selWakeup(node);
            return 0;
        }
        return u->socket >= 0 ? selHostFdWatch(node, u->socket) : 0;
    }
    case SEL_FIOUNSELECT: return 0;
    case BIOCGBLEN:
        if (argument == nullptr)
            return fail(RTOS_EINVAL);
        *(uint32_t *)argument = u->bufferSize;
        return 0;
    case BIOCSBLEN: {
        if (argument == nullptr || u->socket >= 0)
            return fail(RTOS_EINVAL);
        uint32_t size = *(uint32_t *)argument;
        if (size < sizeof(BpfRecordHeader) + kLinkHeader)
            size = sizeof(BpfRecordHeader) + kLinkHeader;
        if (size > kMaxBuffer)
            size = kMaxBuffer;
        u->bufferSize = size;
        *(uint32_t *)argument = size;
        return 0;
    }
    case BIOCSETF: {
        BpfProgram *p = (BpfProgram *)argument;
        if (p == nullptr || p->length > BPF_PROGRAM_MAX || (p->length > 0 && p->instructions == nullptr))
            return fail(RTOS_EINVAL);
        sock_filter *copy = nullptr;
        if (p->length > 0) {
            copy = new (std::nothrow) sock_filter[p->length];
            if (copy == nullptr)
                return fail(RTOS_ENOMEM);
            for (uint32_t i = 0; i < p->length; i++)
                copy[i] = sock_filter{p->instructions[i].code, p->instructions[i].jt, p->instructions[i].jf,
                                      p->instructions[i].k};
        }
        sock_filter *old = u->program;
        uint32_t oldLength = u->programLength;
        u->program = copy;
        u->programLength = p->length;
        if (u->socket >= 0) {
            if (attachProgram(u) != 0) {
                u->program = old;
                u->programLength = oldLength;
                delete[] copy;
                return -1;
            }
        }
        delete[] old;
        u->waiting = false;
        return 0;
    }
    case BIOCFLUSH:
        if (u->socket >= 0) {
            uint8_t scrap[16];
            while (recv(u->socket, scrap, sizeof scrap, MSG_DONTWAIT | MSG_TRUNC) >= 0) {}
        }
        u->waiting = false;
        return 0;
    case BIOCSETIF: {
        if (argument == nullptr)
            return fail(RTOS_EINVAL);
        char name[17] = {};
        memcpy(name, argument, 16);
        return bind(u, name);
    }
    case BIOCIMMEDIATE:
        if (argument == nullptr)
            return fail(RTOS_EINVAL);
        u->immediate = *(uint32_t *)argument != 0;
        return 0;
    case BIOCDETACH: detach(u); return 0;
    default: return fail(RTOS_EINVAL);
    }
}

} // extern "C"
