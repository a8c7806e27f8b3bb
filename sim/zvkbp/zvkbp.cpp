// The backplane driver "/tmp/zvkbp": the card's control codes on the shared register block,
// the copy engine between card memory and the peripheral's memory, and the backplane
// semaphore that a give or the peripheral's interrupt releases.
//
// Host adaptation: the host interface's control call returns only 0 or -1, so every code
// whose result the card uses also writes that result into the argument word.
#include "zvkbpLink.h"

#include <errno.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include "zvkhost.h"

namespace {

constexpr int kBase = 5678;
// The card's clock ticks 100 times a second (the jiffies of the host memory driver); a take
// that times out fails as the card's semaphore takes do, with their time-out code.
constexpr int64_t kTickNs = 10000000;
constexpr int kTimeoutErrno = 0x3D0004;
constexpr uint32_t kPage = 4096;

struct SetupRecord {
    uint32_t entry, event, peripheral, card, length, kind;
};
static_assert(sizeof(SetupRecord) == 24, "DMA setup record is 24 bytes");

struct AllocRecord {
    uint32_t size, physical, unused, flag;
};
static_assert(sizeof(AllocRecord) == 16, "allocation record is 16 bytes");

struct Driver {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    ZvkbpRegion *region = nullptr;
    int fd = -1;
    uint16_t shadowProducer = 0;
    uint16_t shadowConsumer = 0;
    void (*onOpen)(ZvkbpRegion *, void *) = nullptr;
    void *openContext = nullptr;
    int opens = 0;
};

Driver g_driver;

uint32_t positions(ZvkbpRegion *r)
{
    uint32_t n = r->crb[kCrbQueueSetup] & 0xFF;
    return n == 0 ? 1 : n;
}

// Kinds that move data from the card into the peripheral.
bool cardToPeripheral(uint32_t kind) { return (kind & (0x2 | 0x8 | 0x20 | 0x40 | 0x200 | 0x800)) != 0; }

void drain(sem_t *s)
{
    while (sem_trywait(s) == 0) {}
}

// Binary semaphore: a give while it is already given changes nothing.
void giveBinary(sem_t *s)
{
    int value = 0;
    if (sem_getvalue(s, &value) == 0 && value > 0)
        return;
    sem_post(s);
}

void interruptPeripheral(ZvkbpRegion *r)
{
    r->cardInterrupts = r->cardInterrupts + 1;
    giveBinary(&r->toPeripheral);
}

int doOpen(void *, int)
{
    Driver &d = g_driver;
    if (zvkbpRegion() == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    pthread_mutex_lock(&d.lock);
    d.opens++;
    auto hook = d.onOpen;
    void *context = d.openContext;
    pthread_mutex_unlock(&d.lock);
    if (hook)
        hook(d.region, context);
    return 0;
}

int doClose(void *, int) { return 0; }

int copyEngine(Driver &d, const SetupRecord &rec)
{
    if (rec.length == 0)
        return 0;
    uint8_t *periph = zvkbpPeripheralBytes(d.region, rec.peripheral, rec.length);
    uint8_t *card = (uint8_t *)(uintptr_t)rec.card;
    if (periph == nullptr || card == nullptr)
        return -EFAULT;
    if (cardToPeripheral(rec.kind))
        memcpy(periph, card, rec.length);
    else
        memcpy(card, periph, rec.length);
    return 0;
}

// The backplane semaphore: 1 takes it within the time-out in *arg (ticks of the card's clock,
// all ones: none), 2 gives it. Neither touches the register block, so neither holds the
// driver's lock: a give wakes the backplane task, which preempts the giver on the card's
// processor, and would find the lock held by the task it preempted as its take returned.
// A give made under the task lock (the job streams' writes) is made as the lock is given up,
// when the backplane task can run.
void giveToCard(void *region) { giveBinary(&((ZvkbpRegion *)region)->toCard); }

int semaphore(ZvkbpRegion *r, int which, uint32_t *arg)
{
    if (which == 2) {
        zvkhostWakeWhenRunnable(giveToCard, r);
        return 0;
    }
    uint32_t ticks = *arg;
    zvkhostWaitBegin();
    int rc = zvkhostClockSemWait(&r->toCard, ticks == 0xFFFFFFFFu ? -1 : (int64_t)ticks * kTickNs);
    int e = errno;
    zvkhostWaitEnd();
    *arg = 0;
    if (rc == 0)
        return 0;
    return e == ETIMEDOUT ? -kTimeoutErrno : -e;
}

// One code under the driver's lock; returns 0 or a negative errno value.
int control(Driver &d, int code, uint32_t *arg)
{
    ZvkbpRegion *r = d.region;
    volatile uint32_t *crb = r->crb;
    switch (code - kBase) {
    case 0: // create the pending semaphore
        drain(&r->toCard);
        return 0;
    case 1: // the take and the give: semaphore() (they take no lock)
    case 2: return semaphore(r, code - kBase, arg);
    case 4: // heartbeat
        crb[kCrbHeartBeat] = crb[kCrbHeartBeat] + 1;
        return 0;
    case 5: *arg = crb[kCrbCardTask]; return 0;
    case 6: crb[kCrbCardTask] = *arg & 0xFFFF; return 0;
    case 7: *arg = crb[kCrbCardStatus]; return 0;
    case 8:
        crb[kCrbCardStatus] = *arg & 0xFFFF;
        if (crb[kCrbInterruptPolicy] & 0xFF)
            interruptPeripheral(r);
        return 0;
    case 9: crb[kCrbCardError] = *arg & 0xFFFF; return 0;
    case 10: *arg = crb[kCrbPeripheralError]; return 0;
    case 11: // initialise the block: all 16 words, whatever the flag
        for (int i = 0; i < kCrbWords; i++)
            crb[i] = 0;
        return 0;
    case 12: *arg = crb[kCrbOffsetRegister]; return 0;
    case 13:
        crb[kCrbOffsetRegister] = 0;
        crb[kCrbOffsetRegister] = ZVKBP_OFFSET_SIGNATURE;
        return 0;
    case 14: { // transport initialisation and the identification handshake
        drain(&r->toCard);
        crb[kCrbOffsetRegister] = 0;
        crb[kCrbHeartBeat] = 0;
        crb[kCrbCardProducerIndex] = 0;
        crb[kCrbCardConsumerIndex] = 0;
        crb[kCrbPeripheralConsumerIndex] = 0;
        crb[kCrbPeripheralProducerIndex] = 0;
        crb[kCrbP2CQueueBase] = 0;
        crb[kCrbC2PQueueBase] = 0;
        crb[kCrbQueueSetup] = 32u << 8;
        crb[kCrbCardStatus] = 1;
        d.shadowProducer = 0;
        d.shadowConsumer = 0;
        r->ident[kIdentQueueSetup] = 32u << 8;
        r->ident[kIdentCardType] = 3;
        r->ident[kIdentCardId] = ZVKBP_CARD_ID;
        interruptPeripheral(r);
        pthread_mutex_unlock(&d.lock);
        while (r->ident[kIdentCardId] != 0) {
            struct timespec second = {1, 0};
            nanosleep(&second, nullptr);
        }
        pthread_mutex_lock(&d.lock);
        return 0;
    }
    case 15: { // packets pending
        uint32_t n = positions(r);
        uint32_t p = crb[kCrbPeripheralProducerIndex] % n;
        *arg = (p + n - d.shadowConsumer % n) % n;
        return 0;
    }
    case 16: *arg = crb[kCrbP2CQueueBase]; return 0;
    case 17: *arg = crb[kCrbC2PQueueBase]; return 0;
    case 19: *arg = (crb[kCrbQueueSetup] >> 8) & 0xFF; return 0;
    case 22: // DMA entry active: the copy engine finishes within the set-up call
        *arg = 0;
        return 0;
    case 23: {
        SetupRecord rec;
        memcpy(&rec, arg, sizeof rec);
        return copyEngine(d, rec);
    }
    case 30: d.shadowProducer = (uint16_t)((d.shadowProducer + 1) % positions(r)); return 0;
    case 31: d.shadowConsumer = (uint16_t)((d.shadowConsumer + 1) % positions(r)); return 0;
    case 32: *arg = d.shadowProducer; return 0;
    case 33: *arg = d.shadowConsumer; return 0;
    case 35: { // one page of DMA memory, whatever was asked for
        AllocRecord rec;
        memcpy(&rec, arg, sizeof rec);
        void *page = aligned_alloc(kPage, kPage);
        if (page == nullptr)
            return -ENOMEM;
        memset(page, 0, kPage);
        rec.size = kPage;
        rec.physical = (uint32_t)(uintptr_t)page;
        memcpy(arg, &rec, sizeof rec);
        return 0;
    }
    case 36:
        crb[kCrbCardProducerIndex] = (crb[kCrbCardProducerIndex] + 1) % positions(r);
        interruptPeripheral(r);
        return 0;
    case 37: crb[kCrbCardConsumerIndex] = (crb[kCrbCardConsumerIndex] + 1) % positions(r); return 0;
    case 3:
    case 20:
    case 21:
    case 24:
    case 25:
    case 26:
    case 27:
    case 28:
    case 29: *arg = 0; return 0;
    default: return -EINVAL;
    }
}

int doIoctl(void *, int, int code, int argument)
{
    Driver &d = g_driver;
    uint32_t *arg = (uint32_t *)(uintptr_t)(uint32_t)argument;
    if (arg == nullptr) {
        errno = EFAULT;
        return -1;
    }
    int rc;
    ZvkbpRegion *region = __atomic_load_n(&d.region, __ATOMIC_ACQUIRE); // made once, never taken away
    if ((code == kBase + 1 || code == kBase + 2) && region != nullptr) {
        rc = semaphore(region, code - kBase, arg);
    } else {
        pthread_mutex_lock(&d.lock);
        rc = control(d, code, arg);
        pthread_mutex_unlock(&d.lock);
    }
    if (rc < 0) {
        errno = -rc;
        return -1;
    }
    return 0;
}

// The mapping of an allocated page: its "physical" address is its address here.
void *doMmap(void *, int, void *, size_t, int, int, off_t offset) { return (void *)(uintptr_t)(uint32_t)offset; }

} // namespace

extern "C" {

ZvkbpRegion *zvkbpRegion(void)
{
    Driver &d = g_driver;
    pthread_mutex_lock(&d.lock);
    if (d.region == nullptr) {
        int fd = memfd_create("zvkbp-link", MFD_CLOEXEC);
        if (fd >= 0 && ftruncate(fd, sizeof(ZvkbpRegion)) == 0) {
            void *p = mmap(nullptr, sizeof(ZvkbpRegion), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (p != MAP_FAILED) {
                ZvkbpRegion *made = (ZvkbpRegion *)p;
                d.fd = fd;
                sem_init(&made->toCard, 1, 0);
                sem_init(&made->toPeripheral, 1, 0);
                __atomic_store_n(&d.region, made, __ATOMIC_RELEASE);
            }
        }
        if (d.region == nullptr && fd >= 0)
            close(fd);
    }
    ZvkbpRegion *r = d.region;
    pthread_mutex_unlock(&d.lock);
    return r;
}

int zvkbpRegionFd(void) { return g_driver.fd; }

void zvkbpRegionReset(ZvkbpRegion *r)
{
    Driver &d = g_driver;
    pthread_mutex_lock(&d.lock);
    for (int i = 0; i < kCrbWords; i++)
        r->crb[i] = 0;
    for (int i = 0; i < kIdentWords; i++)
        r->ident[i] = 0;
    drain(&r->toCard);
    drain(&r->toPeripheral);
    r->cardInterrupts = 0;
    r->stopped = 0;
    d.shadowConsumer = 0;
    d.shadowProducer = 0;
    pthread_mutex_unlock(&d.lock);
}

uint8_t *zvkbpPeripheralBytes(ZvkbpRegion *r, uint32_t address, uint32_t length)
{
    if (r == nullptr || address < ZVKBP_PERIPH_BASE)
        return nullptr;
    uint32_t offset = address - ZVKBP_PERIPH_BASE;
    if (offset > ZVKBP_PERIPH_SIZE || length > ZVKBP_PERIPH_SIZE - offset)
        return nullptr;
    return r->memory + offset;
}

void zvkbpInterruptCard(ZvkbpRegion *r) { giveBinary(&r->toCard); }

int zvkbpRegister(void (*onOpen)(ZvkbpRegion *, void *), void *context)
{
    if (zvkbpRegion() == nullptr)
        return -1;
    pthread_mutex_lock(&g_driver.lock);
    g_driver.onOpen = onOpen;
    g_driver.openContext = context;
    pthread_mutex_unlock(&g_driver.lock);
    static const ZvkHostDriver ops = {doOpen, doClose, nullptr, nullptr, doIoctl, doMmap};
    return zvkhostRegisterDriver("/tmp/zvkbp", &ops, nullptr);
}

} // extern "C"
