// What the engine takes of its surroundings: memory, the log, the counters and the hooks the
// agent installs (the locks are snmpLocks.cpp's).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "snmpInternal.h"

// Gives the engine its allocator, its log, its counters and the hook pointers it calls out
// through. State shared between threads is reached through atomics. The counters, the block count
// and the log level are relaxed because nothing else is ordered by them. Hooks are stored with
// release and loaded with acquire, so a thread that sees a hook also sees what its installer wrote
// before it. Hooks start as null, and callers have to test for that.
SnmpStats snmpStats = {};

namespace {

uint32_t g_blocks;
int g_logLevel = 1;

SnmpCommunityValidate g_community;
SnmpAddressValidate g_address;
SnmpPostSetHook g_postSet;
SnmpInformReply g_informReply;
SnmpPrivRelease g_privRelease;

template <typename T> T loadHook(T *hook) { return __atomic_load_n(hook, __ATOMIC_ACQUIRE); }

} // namespace

void snmpdStatInc(uint32_t *counter) { __atomic_fetch_add(counter, 1u, __ATOMIC_RELAXED); }

void *snmpdMemoryAlloc(uint32_t size)
{
    // A size of 0 still asks for one byte, so a null result means only that memory ran out.
    void *p = malloc(size ? size : 1);
    if (p != nullptr)
        __atomic_fetch_add(&g_blocks, 1u, __ATOMIC_RELAXED);
    return p;
}

// Takes blocks of snmpdMemoryAlloc only, or the count of live blocks goes wrong; null is ignored
// and not counted.
void snmpdMemoryFree(void *block)
{
    if (block == nullptr)
        return;
    free(block);
    __atomic_fetch_sub(&g_blocks, 1u, __ATOMIC_RELAXED);
}

uint32_t snmpdMemoryInUse(void) { return __atomic_load_n(&g_blocks, __ATOMIC_RELAXED); }

void snmpVbPrivFree(SnmpVb *vb)
{
    if (vb == nullptr)
        return;
    snmpdMemoryFree(vb->priv);
    vb->priv = nullptr;
}

void snmpdLogLevelSet(int level) { __atomic_store_n(&g_logLevel, level, __ATOMIC_RELAXED); }

void snmpdLog(int level, const char *format, ...)
{
    if (level > __atomic_load_n(&g_logLevel, __ATOMIC_RELAXED) || format == nullptr)
        return;
    char line[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    // Measured in the buffer, because n is the untruncated length and can exceed the 255
    // characters kept.
    size_t len = strlen(line);
    // one line per call, ended by exactly one line end
    while (len > 0 && line[len - 1] == '\n')
        line[--len] = 0;
    printf("snmpd: %s\n", line);
    fflush(stdout);
}

void snmpdInitFinish(SnmpPrivRelease release) { __atomic_store_n(&g_privRelease, release, __ATOMIC_RELEASE); }

void snmpdValidateInstall(SnmpCommunityValidate community, SnmpAddressValidate address)
{
    __atomic_store_n(&g_community, community, __ATOMIC_RELEASE);
    __atomic_store_n(&g_address, address, __ATOMIC_RELEASE);
}

void snmpdPostSetInstall(SnmpPostSetHook hook) { __atomic_store_n(&g_postSet, hook, __ATOMIC_RELEASE); }
void snmpdInformReplyInstall(SnmpInformReply reply) { __atomic_store_n(&g_informReply, reply, __ATOMIC_RELEASE); }

SnmpCommunityValidate snmpHookCommunity(void) { return loadHook(&g_community); }
SnmpAddressValidate snmpHookAddress(void) { return loadHook(&g_address); }
SnmpPostSetHook snmpHookPostSet(void) { return loadHook(&g_postSet); }
SnmpInformReply snmpHookInformReply(void) { return loadHook(&g_informReply); }
SnmpPrivRelease snmpHookPrivRelease(void) { return loadHook(&g_privRelease); }
