// The packet-filter and RARP devices of the address clients (bpfDevLib.h): devices of the
// card's descriptor layer over the stack's packet filter and its interface output.
#include <stdlib.h>
#include <string.h>

#include <new>

#include "bpfDevLib.h"
#include "bpfLib.h"
#include "iosLib.h"
#include "vslSemLib.h"
#include "vxwDevice.h"

namespace {

constexpr int kSemOptions = 0x1 | 0x4 | 0x8; // priority queueing, delete-safe, inversion-safe
constexpr int kForever = -1;
constexpr uint16_t kTypeIp = 0x0800;
constexpr uint16_t kTypeArp = 0x0806;
constexpr uint16_t kTypeRarp = 0x8035;
constexpr uint8_t kBroadcast[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// Devices of the packet filter: the first installs the stack's driver, the last removes it.
int g_instances;

// Made with the first device (the kernel is up by then).
SEM_ID instanceLock()
{
    static SEM_ID lock = semMCreate(kSemOptions);
    return lock;
}
// Held while the stack's RARP input reaches the device, and while the device goes.
SEM_ID rarpPointerLock()
{
    static SEM_ID lock = semMCreate(kSemOptions);
    return lock;
}

struct Held {
    explicit Held(SEM_ID s) : sem(s) { semTake(sem, kForever); }
    ~Held() { semGive(sem); }
    SEM_ID sem;
};

bool interfaceOf(const char *name, size_t size, NetIfRecord *record)
{
    char text[17] = {};
    size_t n = strnlen(name, size < 16 ? size : 16);
    memcpy(text, name, n);
    return ifunit(text, record) == 0;
}

} // namespace

struct ZvBpfRecord {
    SEM_ID lock;
    int units;
    int bufferSize;
    BpfDev *device;
};

extern "C" {

ZvBpfRecord *zvBpfDevCreate(const char *name, int units, int bufferSize)
{
    if (!bpfDrvInstalled()) {
        errnoSet(BPF_ENODRV);
        return nullptr;
    }
    if (units < 1) {
        errnoSet(22);
        return nullptr;
    }
    ZvBpfRecord *r =
        new (std::nothrow) ZvBpfRecord{nullptr, units, bufferSize > 0 ? bufferSize : BPF_DEFAULT_BUFFER, nullptr};
    if (r == nullptr) {
        errnoSet(12);
        return nullptr;
    }
    r->lock = semMCreate(kSemOptions);
    r->device = bpfDevCreate(name, units, r->bufferSize);
    if (r->lock == nullptr || r->device == nullptr) {
        zvBpfDevDelete(r);
        return nullptr;
    }
    return r;
}

void zvBpfDevDelete(ZvBpfRecord *record)
{
    if (record == nullptr)
        return;
    if (record->device != nullptr)
        bpfDevDelete(record->device);
    if (record->lock != nullptr)
        semDelete(record->lock);
    delete record;
}

int zvBpfUnits(const ZvBpfRecord *record) { return record != nullptr ? record->units : -1; }
int zvBpfBufferSize(const ZvBpfRecord *record) { return record != nullptr ? record->bufferSize : -1; }

} // extern "C"

// ---------------------------------------------------------------- packet-filter devices

class vxwBpfContext : public VxwDeviceContext {
public:
    explicit vxwBpfContext(VxwDevice *device) : VxwDeviceContext(device) {}
    BpfUnit *unit = nullptr;
};

class vxwBpfDevice : public VxwDevice {
public:
    vxwBpfDevice(const char *name, int units, int bufferSize) : VxwDevice(copyName(name))
    {
        Held hold(instanceLock());
        if (g_instances++ == 0)
            bpfDrv();
        record = zvBpfDevCreate(this->name, units, bufferSize);
    }
    ~vxwBpfDevice() override
    {
        zvBpfDevDelete(record);
        free((void *)name);
        Held hold(instanceLock());
        if (--g_instances == 0)
            bpfDrvRemove();
    }

    VxwDeviceContext *open(const char *unitText, int, int) override
    {
        if (record == nullptr || unitText == nullptr)
            return nullptr;
        // Behind the device name: the unit's number; no number is unit 0.
        char *end = nullptr;
        long number = strtol(unitText, &end, 10);
        if (end == unitText || number < 0 || *end != '\0')
            number = 0;
        if (number >= zvBpfUnits(record)) {
            errnoSet(6);
            return nullptr;
        }
        vxwBpfContext *c = new (std::nothrow) vxwBpfContext(this);
        if (c == nullptr)
            return nullptr;
        c->unit = bpfOpen(record->device, (int)number);
        if (c->unit == nullptr) {
            delete c;
            return nullptr;
        }
        return c;
    }
    int close(VxwDeviceContext *context) override
    {
        BpfUnit *u = unitOf(context);
        if (u == nullptr)
            return -1;
        int result = bpfClose(u);
        delete context;
        return result;
    }
    int read(VxwDeviceContext *context, unsigned char *buffer, unsigned int length) override
    {
        BpfUnit *u = unitOf(context);
        return u != nullptr ? bpfRead(u, buffer, length) : -1;
    }
    int write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length) override
    {
        BpfUnit *u = unitOf(context);
        return u != nullptr ? bpfWrite(u, buffer, length) : -1;
    }
    int ioctl(VxwDeviceContext *context, int code, int argument) override
    {
        BpfUnit *u = unitOf(context);
        if (u == nullptr)
            return -1;
        SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)(intptr_t)argument;
        if (code == SEL_FIOSELECT || code == SEL_FIOUNSELECT) {
            int type = code == SEL_FIOSELECT ? handleSelect(context, node) : handleUnselect(context, node);
            if (type < 0)
                return -1;
            return bpfIoctl(u, (unsigned)code, type == SELREAD ? &context->readNode : &context->writeNode);
        }
        return bpfIoctl(u, (unsigned)code, (void *)(intptr_t)argument);
    }

    ZvBpfRecord *record = nullptr;

protected:
    static BpfUnit *unitOf(VxwDeviceContext *context)
    {
        vxwBpfContext *c = static_cast<vxwBpfContext *>(context);
        if (c == nullptr || c->unit == nullptr) {
            errnoSet(9);
            return nullptr;
        }
        return c->unit;
    }
    // Copies the packet (at most the interface's MTU) to the interface as a frame of type.
    static int send(const char *ifName, uint16_t type, const uint8_t *destination, const uint8_t *packet,
                    unsigned int length)
    {
        NetIfRecord ifp;
        if (packet == nullptr || !interfaceOf(ifName, 16, &ifp))
            return -1;
        if (length == 0 || length > (unsigned)ifp.mtu) {
            errnoSet(36);
            return -1;
        }
        return netIfOutput(ifp.name, type, destination, packet, length) == 0 ? 0 : -1;
    }

private:
    static const char *copyName(const char *name) { return strdup(name != nullptr ? name : ""); }
};

class vxwBpfBootp : public vxwBpfDevice {
public:
    explicit vxwBpfBootp(const char *name) : vxwBpfDevice(name, 1, 0) {}
    int write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length) override
    {
        const BpfBootpSend *d = (const BpfBootpSend *)buffer;
        NetIfRecord ifp;
        if (unitOf(context) == nullptr || d == nullptr || !interfaceOf(d->ifName, sizeof d->ifName, &ifp))
            return -1;
        constexpr int upAndRunning = IFF_UP_FLAG | IFF_RUNNING_FLAG;
        if ((ifp.flags & upAndRunning) != upAndRunning)
            return -1;
        return send(d->ifName, kTypeIp, kBroadcast, d->packet, length);
    }
    int ioctl(VxwDeviceContext *context, int code, int argument) override
    {
        switch ((unsigned)code) {
        case BPF_BOOTP_IS_BROADCAST: {
            const BpfBroadcastQuery *q = (const BpfBroadcastQuery *)(intptr_t)argument;
            NetIfRecord ifp;
            if (q == nullptr || !interfaceOf(q->ifName, sizeof q->ifName, &ifp))
                return -1;
            if (q->address == 0xFFFFFFFFu)
                return 1;
            uint32_t mask = ifp.address != 0 ? netMaskOf(ifp) : 0;
            return mask != 0 && (q->address & ~mask) == ~mask && (q->address & mask) == (ifp.address & mask) ? 1 : 0;
        }
        case BPF_BOOTP_HEADER_BUILD: {
            const BpfHeaderBuild *b = (const BpfHeaderBuild *)(intptr_t)argument;
            if (b == nullptr || b->header == nullptr)
                return -1;
            return ipHeaderBuild(b->header, b->protocol, b->source, b->destination, b->length);
        }
        case BPF_BOOTP_HEADER_CHECK: {
            const BpfHeaderCheck *c = (const BpfHeaderCheck *)(intptr_t)argument;
            if (c == nullptr)
                return -1;
            return ipHeaderCheck(c->header, c->length, c->protocol);
        }
        default: return vxwBpfDevice::ioctl(context, code, argument);
        }
    }

private:
    // The interface's class mask: the stack keeps no other for the clients' question.
    static uint32_t netMaskOf(const NetIfRecord &ifp)
    {
        uint8_t first = (uint8_t)(ifp.address & 0xFF);
        uint32_t hostOrder = first < 128 ? 0xFF000000u : first < 192 ? 0xFFFF0000u : 0xFFFFFF00u;
        return __builtin_bswap32(hostOrder);
    }
};

class vxwBpfDhcp : public vxwBpfDevice {
public:
    vxwBpfDhcp(const char *name, int units, int bufferSize) : vxwBpfDevice(name, units, bufferSize) {}
    int write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length) override
    {
        const BpfDhcpSend *d = (const BpfDhcpSend *)buffer;
        if (unitOf(context) == nullptr || d == nullptr)
            return -1;
        const uint8_t *destination = d->broadcast != 0 ? kBroadcast : d->linkDestination;
        return send(d->ifName, kTypeIp, destination, d->packet, length);
    }
};

class vxwBpfArp : public vxwBpfDevice {
public:
    vxwBpfArp(const char *name, int bufferSize) : vxwBpfDevice(name, 1, bufferSize) {}
    int write(VxwDeviceContext *context, const unsigned char *buffer, unsigned int length) override
    {
        const BpfArpSend *d = (const BpfArpSend *)buffer;
        if (unitOf(context) == nullptr || d == nullptr)
            return -1;
        return send(d->ifName, kTypeArp, kBroadcast, d->packet, length);
    }
};

// ---------------------------------------------------------------- "/dev/rarp"

class vxwRarpContext : public VxwDeviceContext {
public:
    explicit vxwRarpContext(VxwDevice *device) : VxwDeviceContext(device) {}
    char ifName[9] = {};
    NetBuf *pending = nullptr;
};

class vxwRarpDevice;
vxwRarpDevice *g_rarpDevice;

class vxwRarpDevice : public VxwDevice {
public:
    explicit vxwRarpDevice(const char *name) : VxwDevice(strdup(name)), lock(semMCreate(kSemOptions))
    {
        {
            Held pointer(rarpPointerLock());
            g_rarpDevice = this;
        }
        netRarpInputSet(tcpRevarpRcv);
    }
    ~vxwRarpDevice() override
    {
        netRarpInputSet(nullptr);
        {
            Held pointer(rarpPointerLock());
            Held hold(lock);
            g_rarpDevice = nullptr;
            if (context != nullptr) {
                netBufFree(context->pending);
                context->pending = nullptr;
            }
        }
        semDelete(lock);
        free((void *)name);
    }

    VxwDeviceContext *open(const char *, int, int) override
    {
        Held hold(lock);
        if (context != nullptr)
            return nullptr;
        context = new (std::nothrow) vxwRarpContext(this);
        return context;
    }
    int close(VxwDeviceContext *c) override
    {
        Held hold(lock);
        if (c == nullptr || c != context)
            return -1;
        netBufFree(context->pending);
        delete context;
        context = nullptr;
        return 0;
    }
    int write(VxwDeviceContext *c, const unsigned char *buffer, unsigned int length) override
    {
        Held hold(lock);
        if (c == nullptr || c != context || buffer == nullptr || length > 8)
            return -1;
        char text[9] = {};
        memcpy(text, buffer, strnlen((const char *)buffer, length));
        NetIfRecord ifp;
        if (ifunit(text, &ifp) != 0)
            return -1;
        memcpy(context->ifName, text, sizeof text);
        uint8_t packet[RARP_PACKET_SIZE];
        rarpRequestBuild(packet, ifp.mac, ifp.type);
        return netIfOutput(ifp.name, kTypeRarp, kBroadcast, packet, sizeof packet);
    }
    int read(VxwDeviceContext *c, unsigned char *buffer, unsigned int length) override
    {
        Held hold(lock);
        if (c == nullptr || c != context || buffer == nullptr || length < 8 || context->pending == nullptr)
            return -1;
        NetBuf *frame = context->pending;
        context->pending = nullptr;
        int result = rarpReplyAddresses(frame->data, frame->length, buffer, buffer + 4) == 0 ? (int)length : -1;
        netBufFree(frame);
        return result;
    }
    int ioctl(VxwDeviceContext *c, int code, int argument) override
    {
        Held hold(lock);
        if (c == nullptr || c != context)
            return -1;
        SEL_WAKEUP_NODE *node = (SEL_WAKEUP_NODE *)(intptr_t)argument;
        if (code == SEL_FIOSELECT) {
            int type = handleSelect(c, node);
            if (type == SELREAD && context->pending != nullptr)
                wakeupReader(c);
            return type < 0 ? -1 : 0;
        }
        if (code == SEL_FIOUNSELECT)
            return handleUnselect(c, node) < 0 ? -1 : 0;
        return -1;
    }

    // The stack's input: keeps a reply for the card as the open context's one pending frame.
    void receive(NetBuf *frame)
    {
        Held hold(lock);
        NetIfRecord ifp;
        if (context == nullptr || context->ifName[0] == '\0' || strncmp(frame->ifName, context->ifName, 9) != 0 ||
            ifunit(context->ifName, &ifp) != 0 || !rarpReplyAccepted(frame->data, frame->length, ifp.mac)) {
            netBufFree(frame);
            return;
        }
        netBufFree(context->pending);
        context->pending = frame;
        if (context->readRegistered == 1)
            wakeupReader(context);
    }

    SEM_ID lock;
    vxwRarpContext *context = nullptr;
};

// ---------------------------------------------------------------- entries

namespace {

void destroy(VxwDevice *d)
{
    if (d != nullptr && VxwDriver::remove(d) != 0)
        delete d;
}

void *made(vxwBpfDevice *d)
{
    if (d != nullptr && d->record == nullptr) {
        destroy(d);
        return nullptr;
    }
    return d;
}

// "/bpf/arp" and the names that begin with it keep the stack's default buffer.
int arpBuffer(const char *name, int asked) { return name != nullptr && strncmp(name, "/bpf/arp", 8) == 0 ? 0 : asked; }

} // namespace

extern "C" {

void tcpRevarpRcv(NetBuf *buffer)
{
    if (buffer == nullptr)
        return;
    Held pointer(rarpPointerLock());
    vxwRarpDevice *d = g_rarpDevice;
    if (d == nullptr) {
        netBufFree(buffer);
        return;
    }
    d->receive(buffer);
}

void *vxwCreateBpfDevice(const char *name, int units, int bufferSize)
{
    if (name == nullptr)
        return nullptr;
    return made(new (std::nothrow)
                    vxwBpfDevice(name, units < 1 ? 1 : units, arpBuffer(name, bufferSize < 0 ? 0 : bufferSize)));
}
void *vxwCreateBootpBpfDevice(const char *name)
{
    return name != nullptr ? made(new (std::nothrow) vxwBpfBootp(name)) : nullptr;
}
void *vxwCreateDhcpBpfDevice(const char *name)
{
    return name != nullptr ? made(new (std::nothrow) vxwBpfDhcp(name, 1, 604)) : nullptr;
}
void *vxwCreateArpBpfDevice(const char *name)
{
    return name != nullptr ? made(new (std::nothrow) vxwBpfArp(name, arpBuffer(name, 48))) : nullptr;
}
void *vxwCreateRarpDevice(const char *name)
{
    if (g_rarpDevice != nullptr)
        return nullptr;
    vxwRarpDevice *d = new (std::nothrow) vxwRarpDevice(name != nullptr ? name : "/dev/rarp");
    if (d != nullptr && d->lock == nullptr) {
        destroy(d);
        return nullptr;
    }
    return d;
}
// The descriptor layer destroys a device it knows as it forgets it.
void vxwDeleteBpfDevice(void *device) { destroy(static_cast<vxwBpfDevice *>(device)); }
void vxwDeleteBootpBpfDevice(void *device) { destroy(static_cast<vxwBpfBootp *>(device)); }
void vxwDeleteDhcpBpfDevice(void *device) { destroy(static_cast<vxwBpfDhcp *>(device)); }
void vxwDeleteArpBpfDevice(void *device) { destroy(static_cast<vxwBpfArp *>(device)); }
void vxwDeleteRarpDevice(void *device) { destroy(static_cast<vxwRarpDevice *>(device)); }

int vxwBpfDeviceCount(void)
{
    Held hold(instanceLock());
    return g_instances;
}

} // extern "C"
