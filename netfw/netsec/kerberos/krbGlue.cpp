// The Kerberos glue: the library's set-up once per start, a memory partition "krbMem" with a
// tracked allocator for this module's own blocks, the random seeding from the host's source,
// and the user callbacks.
#include <stdio.h>
#include <string.h>
#include <sys/random.h>

#include <mutex>

#include "krbContext.h"
#include "krbLib.h"
#include "memLib.h"
#include "vslTaskLib.h"

namespace {

// One tracking record per block (20 bytes on the card).
struct KrbMemRecord {
    KrbMemRecord *next;
    KrbMemRecord *previous;
    int owner;
    void *block;
    uint32_t size;
};

constexpr uint32_t kRecord = 20;

std::mutex g_lock; // the tasks that share the partition are not kept apart by priority here
MemPart g_part;
PART_ID g_partId = nullptr;
void *g_pool = nullptr;
KrbMemRecord *krbMemListHead = nullptr, *krbMemListTail = nullptr;
KrbMemUsage g_usage;
bool g_libDone = false, g_usrDone = false;
KrbUserRoutine g_auth = nullptr, g_cache = nullptr, g_domain = nullptr;

KrbMemRecord *find(void *block)
{
    for (KrbMemRecord *r = krbMemListHead; r != nullptr; r = r->next)
        if (r->block == block)
            return r;
    return nullptr;
}

void unlink(KrbMemRecord *r)
{
    (r->previous != nullptr ? r->previous->next : krbMemListHead) = r->next;
    (r->next != nullptr ? r->next->previous : krbMemListTail) = r->previous;
}

} // namespace

extern "C" {

int krbLibInit(uint32_t size)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_libDone)
        return 0;
    if (size == 0)
        return -1;
    g_pool = memPartAlloc(memSysPartId, size);
    if (g_pool == nullptr || memPartInit(&g_part, (char *)g_pool, size) != 0) {
        printf("krbMemInit: fatal -- failed to create memory parition\n");
        if (g_pool != nullptr)
            memPartFree(memSysPartId, g_pool);
        g_pool = nullptr;
        return -1;
    }
    g_partId = &g_part;
    krbMemListHead = krbMemListTail = nullptr;
    memset(&g_usage, 0, sizeof g_usage);
    g_libDone = true;
    krbRandSeed();
    return 0;
}

int krbLibExit(void) { return 0; }

void *krbMalloc(uint32_t size)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (g_partId == nullptr)
        return nullptr;
    void *block = memPartAlloc(g_partId, size);
    if (block == nullptr)
        return nullptr;
    KrbMemRecord *r = (KrbMemRecord *)memPartAlloc(g_partId, sizeof(KrbMemRecord));
    if (r == nullptr) {
        memPartFree(g_partId, block);
        return nullptr;
    }
    *r = {nullptr, krbMemListTail, taskIdSelf(), block, size};
    (krbMemListTail != nullptr ? krbMemListTail->next : krbMemListHead) = r;
    krbMemListTail = r;
    g_usage.curMemUsage += size + kRecord;
    if (g_usage.curMemUsage > g_usage.maxMemUsage)
        g_usage.maxMemUsage = g_usage.curMemUsage;
    g_usage.memCounter++;
    return block;
}

int krbFree(void *block)
{
    std::lock_guard<std::mutex> hold(g_lock);
    KrbMemRecord *r = block != nullptr ? find(block) : nullptr;
    if (r == nullptr)
        return 0; // not one of ours: nothing freed
    g_usage.curMemUsage -= r->size + kRecord;
    int result = memPartFree(g_partId, block) == 0 ? 0 : -1;
    unlink(r);
    memPartFree(g_partId, r);
    g_usage.memCounter--;
    return result;
}

void *krbRealloc(void *block, uint32_t size)
{
    void *fresh = krbMalloc(size);
    if (fresh == nullptr)
        return nullptr;
    uint32_t old = 0;
    bool known;
    {
        std::lock_guard<std::mutex> hold(g_lock);
        KrbMemRecord *r = block != nullptr ? find(block) : nullptr;
        known = r != nullptr;
        if (known)
            old = r->size;
    }
    if (known) {
        memcpy(fresh, block, old < size ? old : size);
        krbFree(block);
    }
    return fresh;
}

void *krbCalloc(uint32_t count, uint32_t size)
{
    uint64_t total = (uint64_t)count * size;
    if (total > 0xFFFFFFFFu)
        return nullptr;
    void *block = krbMalloc((uint32_t)total);
    if (block != nullptr)
        memset(block, 0, (size_t)total);
    return block;
}

char *krbStrDup(const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text) + 1;
    char *copy = (char *)krbMalloc((uint32_t)n);
    if (copy != nullptr)
        memcpy(copy, text, n);
    return copy;
}

void krbGetMemUsage(KrbMemUsage *out)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (out != nullptr)
        *out = g_usage;
}

void *krbMemPartIdGet(void) { return g_partId; }
void krbMemPartIdSet(void *partition) { g_partId = (PART_ID)partition; }

void krbRandSeed(void)
{
    KrbLibrary lib;
    if (!lib.open())
        return;
    for (int round = 0; round < 2; round++) {
        unsigned char seed[32];
        if (getrandom(seed, sizeof seed, 0) != (ssize_t)sizeof seed)
            return;
        krb5_data d = {0, sizeof seed, (char *)seed};
        krb5_c_random_add_entropy(lib.context, KRB5_C_RANDSOURCE_OSRAND, &d);
    }
}

int krbUsrAuthRtnSet(KrbUserRoutine routine)
{
    g_auth = routine;
    return 0;
}
int krbUsrCacheRtnSet(KrbUserRoutine routine)
{
    g_cache = routine;
    return 0;
}
int krbUsrDomainRtnSet(KrbUserRoutine routine)
{
    g_domain = routine;
    return 0;
}

const char *krbDefaultCache(void)
{
    const char *name = g_cache != nullptr ? g_cache() : nullptr;
    return name != nullptr && name[0] != 0 ? name : KRB_CCACHE;
}

void krbVersionShow(void) { printf("%s Version: %s\n", "RiroZedad Kerberos", "2.0.1"); }

int usrKerberosInit(void)
{
    if (g_usrDone)
        return 0;
    if (krbLibInit(102400) != 0) {
        printf("usrKerberos: fatal -- krbLibInit failed\n");
        return -1;
    }
    g_usrDone = true;
    return 0;
}

} // extern "C"
