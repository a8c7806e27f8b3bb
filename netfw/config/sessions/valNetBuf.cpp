// The tcp family's adapters to the network stack's buffers: allocations from the system pool
// and packet chains from the data pool (netStackPool.h).
#include <errno.h>
#include <string.h>

#include "lmLib.h"
#include "netStackPool.h"
#include "valLib.h"
#include "iosLib.h"

namespace {

// Module 0x47 (the TCP/IP configuration), file 2.
constexpr LmSource kLog = {LM_MODULE_CONFIG, 0x47020000u, __FILE__, 0};
const int kHeader = (int)sizeof(M_BLK_ID);

// The blocks _netMalloc handed out and not yet freed: _netFree takes only these.
void *g_given[NET_STACK_SYS_BLOCKS];

// Replaces the first slot holding from with to; whether one did.
bool swapSlot(void *from, void *to)
{
    bool found = false;
    intLock();
    for (void *&slot : g_given)
        if (slot == from) {
            slot = to;
            found = true;
            break;
        }
    intUnlock(0);
    return found;
}
bool remember(void *data) { return swapSlot(nullptr, data); }
bool forget(void *data) { return swapSlot(data, nullptr); }

} // namespace

extern "C" {

void *_netMalloc(int size, int type, int canWait)
{
    if (size < 0 || size > NET_STACK_DATA_CLUSTER || netStackPoolsInit() != 0)
        return nullptr;
    M_BLK_ID tuple = netTupleGet(_pNetSysPool, size + kHeader, canWait, type & 0xff, 1);
    if (tuple == nullptr)
        return nullptr;
    memcpy(tuple->mData, &tuple, sizeof tuple);
    tuple->mData += kHeader;
    if (!remember(tuple->mData)) {
        m_free(tuple);
        return nullptr;
    }
    return tuple->mData;
}

void _netFree(void *data)
{
    if (data == nullptr)
        return;
    if (!forget(data)) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "_netFree: 0x%x not from _netMalloc", (unsigned)(uintptr_t)data);
        errno = EINVAL;
        return;
    }
    M_BLK_ID tuple;
    memcpy(&tuple, (char *)data - kHeader, sizeof tuple);
    m_free(tuple);
}

M_BLK_ID mHdrClGet(int canWait, int type, int size, int bestFit)
{
    M_BLK_ID block = m_getclrsz(canWait, type & 0xff, size, bestFit);
    if (block != nullptr) {
        block->mFlags |= M_PKTHDR;
        block->pktLen = 0;
    }
    return block;
}

M_BLK_ID bcopy_to_mbufs(const char *buffer, int totalLength, int, void *interface, int)
{
    if (buffer == nullptr || totalLength <= 0)
        return nullptr;
    M_BLK_ID first = nullptr, last = nullptr;
    int copied = 0;
    while (copied < totalLength) {
        int want = totalLength - copied;
        M_BLK_ID block = m_getclrsz(1, 1, want < NET_STACK_DATA_CLUSTER ? want : NET_STACK_DATA_CLUSTER, 1);
        if (block == nullptr) {
            // No room for the rest: no partial packet is handed on.
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "bcopy_to_mbufs: %d of %d bytes, no buffers", copied,
                      totalLength);
            m_freem(first);
            errno = ENOBUFS;
            return nullptr;
        }
        int room = (int)block->pClBlk->clSize;
        int take = want < room ? want : room;
        memcpy(block->mData, buffer + copied, (size_t)take);
        block->mLen = take;
        copied += take;
        if (first == nullptr)
            first = block;
        else
            last->mNext = block;
        last = block;
    }
    first->mFlags |= M_PKTHDR;
    first->pktLen = totalLength;
    first->rcvif = interface;
    return first;
}

} // extern "C"
