// The network stack's system and data pools (netStackPool.h), carved from static areas.
#include <pthread.h>

#include "netStackPool.h"

namespace {

struct Kind {
    int size;
    int count;
};
constexpr Kind kSysKinds[] = {{64, 128}, {128, 128}, {256, 128}, {512, 128}, {1024, 64}, {2048, 64}};
constexpr Kind kDataKinds[] = {{128, 64}, {512, 64}, {NET_STACK_DATA_CLUSTER, 128}};
const int kDataBlocks = 256;

constexpr int blocks(const Kind *kinds, int n) { return n == 0 ? 0 : kinds[0].count + blocks(kinds + 1, n - 1); }
constexpr int area(const Kind *kinds, int n)
{
    return n == 0 ? 0 : kinds[0].count * (kinds[0].size + (int)sizeof(long)) + area(kinds + 1, n - 1);
}
constexpr int kSysKindCount = (int)(sizeof kSysKinds / sizeof kSysKinds[0]);
constexpr int kDataKindCount = (int)(sizeof kDataKinds / sizeof kDataKinds[0]);
static_assert(blocks(kSysKinds, kSysKindCount) == NET_STACK_SYS_BLOCKS, "one block per system cluster");

NET_POOL sysPool;
NET_POOL dataPool;
alignas(8) char sysBlocks[NET_MBLK_CLBLK_MEM_SIZE(NET_STACK_SYS_BLOCKS, NET_STACK_SYS_BLOCKS)];
alignas(8) char sysClusters[area(kSysKinds, kSysKindCount)];
alignas(8) char dataBlocks[NET_MBLK_CLBLK_MEM_SIZE(kDataBlocks, kDataBlocks)];
alignas(8) char dataClusters[area(kDataKinds, kDataKindCount)];

pthread_once_t once = PTHREAD_ONCE_INIT;
int initResult = -1;

int makePool(NET_POOL_ID pool, char *blockArea, int blockAreaSize, int blockCount, const Kind *kinds, int kindCount,
             char *clusterArea)
{
    M_CL_CONFIG config = {};
    config.mBlkNum = blockCount;
    config.clBlkNum = blockCount;
    config.memArea = blockArea;
    config.memSize = blockAreaSize;
    CL_DESC clusters[8] = {};
    char *at = clusterArea;
    for (int k = 0; k < kindCount; k++) {
        clusters[k].clSize = kinds[k].size;
        clusters[k].clNum = kinds[k].count;
        clusters[k].memArea = at;
        clusters[k].memSize = NET_CL_MEM_SIZE(kinds[k].count, kinds[k].size);
        at += clusters[k].memSize;
    }
    return netPoolInit(pool, &config, clusters, kindCount, nullptr);
}

void makePools()
{
    if (makePool(&sysPool, sysBlocks, (int)sizeof sysBlocks, NET_STACK_SYS_BLOCKS, kSysKinds, kSysKindCount,
                 sysClusters) != 0)
        return;
    if (makePool(&dataPool, dataBlocks, (int)sizeof dataBlocks, kDataBlocks, kDataKinds, kDataKindCount,
                 dataClusters) != 0)
        return;
    initResult = 0;
}

} // namespace

extern "C" {

NET_POOL_ID _pNetSysPool = &sysPool;
NET_POOL_ID _pNetDpool = &dataPool;

int netStackPoolsInit(void)
{
    pthread_once(&once, makePools);
    return initResult;
}

M_BLK_ID m_getclrsz(int canWait, int type, int size, int bestFit)
{
    if (netStackPoolsInit() != 0 || size <= 0)
        return nullptr;
    return netTupleGet(_pNetDpool, size, canWait, type, bestFit);
}

M_BLK_ID m_free(M_BLK_ID block) { return netMblkClFree(block); }

} // extern "C"
