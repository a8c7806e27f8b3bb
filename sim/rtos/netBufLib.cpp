// Network buffers (endLib.h): pools of buffer blocks, cluster blocks and clusters carved from
// the caller's areas, and the chain calls over them. The host's own stack keeps no pool.
#include <pthread.h>
#include <new>
#include <string.h>

#include "endLib.h"
#include "heldLock.h"
#include "netLib.h"
#include "rtosKernel.h"
#include "sockLib.h"

namespace {

const int kMaxKinds = 8;

struct ClusterKind {
    CL_POOL stats;
    char *base; // the first cluster's user word
    int stride; // user word + cluster
    char *freeList; // data areas, linked through their first word
};

struct Pool {
    pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
    M_BLK *freeMblks = nullptr;
    CL_BLK *freeClBlks = nullptr;
    int mBlkNum = 0, clBlkNum = 0, mBlkFree = 0, clBlkFree = 0;
    ClusterKind kinds[kMaxKinds];
    int kindCount = 0;
};

Pool *poolOf(NET_POOL_ID pool) { return pool == nullptr ? nullptr : (Pool *)pool->pool; }

int fail(int code)
{
    rtosKernel()->errnoSet(code);
    return -1;
}

ClusterKind *kindOfCluster(Pool *p, char *cluster)
{
    for (int k = 0; k < p->kindCount; k++) {
        ClusterKind &kind = p->kinds[k];
        char *first = kind.base + sizeof(long);
        if (cluster >= first && cluster < kind.base + kind.stride * kind.stats.clNum &&
            (cluster - first) % kind.stride == 0)
            return &kind;
    }
    return nullptr;
}

char *takeCluster(Pool *p, ClusterKind *kind)
{
    char *c = kind->freeList;
    if (c == nullptr)
        return nullptr;
    memcpy(&kind->freeList, c, sizeof(char *));
    kind->stats.clNumFree--;
    kind->stats.clUsage++;
    (void)p;
    return c;
}

void putCluster(ClusterKind *kind, char *cluster)
{
    memcpy(cluster, &kind->freeList, sizeof(char *));
    kind->freeList = cluster;
    kind->stats.clNumFree++;
}

ClusterKind *kindForSize(Pool *p, int size, bool bestFit)
{
    ClusterKind *best = nullptr;
    for (int k = 0; k < p->kindCount; k++) {
        ClusterKind &kind = p->kinds[k];
        if (kind.stats.clSize == size)
            return &kind;
        if (bestFit && kind.stats.clSize > size && (best == nullptr || kind.stats.clSize < best->stats.clSize))
            best = &kind;
    }
    return best;
}

} // namespace

extern "C" {

CL_POOL_ID netClPoolIdGet(NET_POOL_ID pool, int size, int bestFit)
{
    if (pool == nullptr)
        return nullptr;
    CL_POOL_ID best = nullptr;
    for (CL_POOL *cl : pool->clTbl) {
        if (cl == nullptr)
            continue;
        if (cl->clSize == size)
            return cl;
        if (bestFit && cl->clSize > size && (best == nullptr || cl->clSize < best->clSize))
            best = cl;
    }
    return best;
}

NET_POOL_ID netStackSysPoolGet(void) { return nullptr; }
NET_POOL_ID netStackDataPoolGet(void) { return nullptr; }

int netPoolInit(NET_POOL_ID pool, M_CL_CONFIG *config, CL_DESC *clusters, int clusterKinds, void *)
{
    if (pool == nullptr || config == nullptr || clusterKinds < 0 || clusterKinds > kMaxKinds ||
        (clusterKinds > 0 && clusters == nullptr) || config->mBlkNum < 0 || config->clBlkNum < 0 ||
        config->memArea == nullptr || config->memSize < NET_MBLK_CLBLK_MEM_SIZE(config->mBlkNum, config->clBlkNum))
        return fail(RTOS_EINVAL);
    for (int k = 0; k < clusterKinds; k++)
        if (clusters[k].clSize <= 0 || clusters[k].clNum < 0 || clusters[k].memArea == nullptr ||
            clusters[k].memSize < NET_CL_MEM_SIZE(clusters[k].clNum, clusters[k].clSize))
            return fail(RTOS_EINVAL);
    void *room = rtosKernel()->allocZeroed(1, sizeof(Pool));
    if (room == nullptr)
        return fail(RTOS_ENOMEM);
    Pool *p = new (room) Pool;
    char *m = config->memArea;
    for (int i = 0; i < config->mBlkNum; i++, m += M_BLK_SZ + sizeof(long)) {
        M_BLK *b = (M_BLK *)(m + sizeof(long));
        memset(b, 0, sizeof *b);
        b->pNetPool = pool;
        b->mNext = p->freeMblks;
        p->freeMblks = b;
    }
    for (int i = 0; i < config->clBlkNum; i++, m += CL_BLK_SZ) {
        CL_BLK *c = (CL_BLK *)m;
        memset(c, 0, sizeof *c);
        c->pNetPool = pool;
        c->next = p->freeClBlks;
        p->freeClBlks = c;
    }
    p->mBlkNum = p->mBlkFree = config->mBlkNum;
    p->clBlkNum = p->clBlkFree = config->clBlkNum;
    memset(pool->clTbl, 0, sizeof pool->clTbl);
    for (int k = 0; k < clusterKinds; k++) {
        ClusterKind &kind = p->kinds[k];
        kind.stats = {clusters[k].clSize, clusters[k].clNum, 0, 0};
        kind.base = clusters[k].memArea;
        kind.stride = clusters[k].clSize + (int)sizeof(long);
        for (int i = clusters[k].clNum - 1; i >= 0; i--)
            putCluster(&kind, kind.base + i * kind.stride + sizeof(long));
        pool->clTbl[k] = &kind.stats;
    }
    p->kindCount = clusterKinds;
    pool->pool = p;
    return 0;
}

void netPoolOut(NET_POOL_ID pool, int *mBlks, int *clBlks, int *clustersOut)
{
    Pool *p = poolOf(pool);
    int m = 0, c = 0, cl = 0;
    if (p != nullptr) {
        HeldLock hold(&p->lock);
        m = p->mBlkNum - p->mBlkFree;
        c = p->clBlkNum - p->clBlkFree;
        for (int k = 0; k < p->kindCount; k++)
            cl += p->kinds[k].stats.clNum - p->kinds[k].stats.clNumFree;
    }
    if (mBlks != nullptr)
        *mBlks = m;
    if (clBlks != nullptr)
        *clBlks = c;
    if (clustersOut != nullptr)
        *clustersOut = cl;
}

int netPoolRelease(NET_POOL_ID pool)
{
    Pool *p = poolOf(pool);
    if (p == nullptr)
        return 0;
    int m, c, cl;
    netPoolOut(pool, &m, &c, &cl);
    if (m + c + cl != 0)
        return fail(RTOS_EBUSY);
    memset(pool->clTbl, 0, sizeof pool->clTbl);
    pool->pool = nullptr;
    p->~Pool();
    rtosKernel()->release(p);
    return 0;
}

char *netClusterGet(NET_POOL_ID pool, CL_POOL_ID clPool)
{
    Pool *p = poolOf(pool);
    if (p == nullptr || clPool == nullptr)
        return nullptr;
    HeldLock hold(&p->lock);
    for (int k = 0; k < p->kindCount; k++)
        if (&p->kinds[k].stats == clPool)
            return takeCluster(p, &p->kinds[k]);
    return nullptr;
}

void netClFree(NET_POOL_ID pool, char *cluster)
{
    Pool *p = poolOf(pool);
    if (p == nullptr || cluster == nullptr)
        return;
    HeldLock hold(&p->lock);
    ClusterKind *kind = kindOfCluster(p, cluster);
    if (kind != nullptr)
        putCluster(kind, cluster);
}

M_BLK_ID netMblkGet(NET_POOL_ID pool, int, int)
{
    Pool *p = poolOf(pool);
    if (p == nullptr)
        return nullptr;
    HeldLock hold(&p->lock);
    M_BLK *b = p->freeMblks;
    if (b == nullptr)
        return nullptr;
    p->freeMblks = b->mNext;
    p->mBlkFree--;
    memset(b, 0, sizeof *b);
    b->pNetPool = pool;
    return b;
}

CL_BLK_ID netClBlkGet(NET_POOL_ID pool, int)
{
    Pool *p = poolOf(pool);
    if (p == nullptr)
        return nullptr;
    HeldLock hold(&p->lock);
    CL_BLK *c = p->freeClBlks;
    if (c == nullptr)
        return nullptr;
    p->freeClBlks = c->next;
    p->clBlkFree--;
    memset(c, 0, sizeof *c);
    c->pNetPool = pool;
    return c;
}

CL_BLK_ID netClBlkJoin(CL_BLK_ID clBlk, char *cluster, int size, void *, int, int, int)
{
    if (clBlk == nullptr || cluster == nullptr)
        return nullptr;
    clBlk->clNode = cluster;
    clBlk->clSize = (uint32_t)size;
    clBlk->clRefCnt = 1;
    return clBlk;
}

M_BLK_ID netMblkClJoin(M_BLK_ID mBlk, CL_BLK_ID clBlk)
{
    if (mBlk == nullptr || clBlk == nullptr)
        return nullptr;
    mBlk->pClBlk = clBlk;
    mBlk->mData = clBlk->clNode;
    mBlk->mLen = 0;
    return mBlk;
}

M_BLK_ID netTupleGet(NET_POOL_ID pool, int size, int canWait, int type, int bestFit)
{
    Pool *p = poolOf(pool);
    if (p == nullptr)
        return nullptr;
    ClusterKind *kind = kindForSize(p, size, true);
    if (kind == nullptr || (!bestFit && kind->stats.clSize < size))
        return nullptr;
    char *cluster = netClusterGet(pool, &kind->stats);
    if (cluster == nullptr)
        return nullptr;
    CL_BLK_ID c = netClBlkGet(pool, canWait);
    M_BLK_ID m = c == nullptr ? nullptr : netMblkGet(pool, canWait, type);
    if (m == nullptr) {
        if (c != nullptr) {
            HeldLock hold(&p->lock);
            c->next = p->freeClBlks;
            p->freeClBlks = c;
            p->clBlkFree++;
        }
        netClFree(pool, cluster);
        return nullptr;
    }
    netClBlkJoin(c, cluster, kind->stats.clSize, nullptr, 0, 0, 0);
    return netMblkClJoin(m, c);
}

M_BLK_ID netMblkClFree(M_BLK_ID mBlk)
{
    if (mBlk == nullptr)
        return nullptr;
    M_BLK_ID next = mBlk->mNext;
    CL_BLK *c = mBlk->pClBlk;
    if (c != nullptr) {
        Pool *cp = poolOf(c->pNetPool);
        if (cp != nullptr) {
            char *cluster = nullptr;
            {
                HeldLock hold(&cp->lock);
                if (--c->clRefCnt <= 0) {
                    cluster = c->clNode;
                    c->next = cp->freeClBlks;
                    cp->freeClBlks = c;
                    cp->clBlkFree++;
                }
            }
            if (cluster != nullptr)
                netClFree(c->pNetPool, cluster);
        }
    }
    Pool *p = poolOf(mBlk->pNetPool);
    if (p != nullptr) {
        HeldLock hold(&p->lock);
        mBlk->mNext = p->freeMblks;
        mBlk->pClBlk = nullptr;
        mBlk->mData = nullptr;
        p->freeMblks = mBlk;
        p->mBlkFree++;
    }
    return next;
}

void netMblkClChainFree(M_BLK_ID chain)
{
    while (chain != nullptr)
        chain = netMblkClFree(chain);
}

void m_freem(M_BLK_ID chain) { netMblkClChainFree(chain); }

int netMblkChainLen(M_BLK_ID chain)
{
    int n = 0;
    for (; chain != nullptr; chain = chain->mNext)
        n += chain->mLen > 0 ? chain->mLen : 0;
    return n;
}

int netMblkToBufCopy(M_BLK_ID chain, char *buffer, void *)
{
    int n = 0;
    for (; chain != nullptr; chain = chain->mNext)
        if (chain->mLen > 0) {
            memcpy(buffer + n, chain->mData, (size_t)chain->mLen);
            n += chain->mLen;
        }
    return n;
}

M_BLK_ID m_devget(NET_POOL_ID pool, char *buffer, int length, int offset, void *)
{
    if (length < 0 || offset < 0)
        return nullptr;
    M_BLK_ID m = netTupleGet(pool, length + offset, 1, 1, 1);
    if (m == nullptr)
        return nullptr;
    if ((int)m->pClBlk->clSize < length + offset) {
        m_freem(m);
        return nullptr;
    }
    m->mData += offset;
    memcpy(m->mData, buffer, (size_t)length);
    m->mLen = length;
    m->pktLen = length;
    m->mFlags |= M_PKTHDR;
    return m;
}

M_BLK_ID m_prepend(M_BLK_ID chain, int length, int canWait)
{
    if (chain == nullptr || length < 0)
        return nullptr;
    CL_BLK *c = chain->pClBlk;
    if (c != nullptr && c->clRefCnt == 1 && chain->mData - c->clNode >= length) {
        chain->mData -= length;
        chain->mLen += length;
        if (chain->mFlags & M_PKTHDR)
            chain->pktLen += length;
        return chain;
    }
    M_BLK_ID m = netTupleGet(chain->pNetPool, length, canWait, 1, 1);
    if (m == nullptr || (int)m->pClBlk->clSize < length) {
        m_freem(m);
        m_freem(chain);
        return nullptr;
    }
    m->mData += m->pClBlk->clSize - (uint32_t)length;
    m->mLen = length;
    m->mNext = chain;
    m->mFlags = chain->mFlags & (M_PKTHDR | M_BCAST | M_MCAST);
    m->pktLen = (chain->mFlags & M_PKTHDR) ? chain->pktLen + length : netMblkChainLen(m);
    m->rcvif = chain->rcvif;
    chain->mFlags &= ~M_PKTHDR;
    return m;
}

M_BLK_ID m_pullup(M_BLK_ID chain, int length)
{
    if (chain == nullptr || length < 0)
        return nullptr;
    if (chain->mLen >= length)
        return chain;
    if (netMblkChainLen(chain) < length) {
        m_freem(chain);
        return nullptr;
    }
    M_BLK_ID m = netTupleGet(chain->pNetPool, length, 1, 1, 1);
    if (m == nullptr) {
        m_freem(chain);
        return nullptr;
    }
    int have = 0;
    M_BLK_ID rest = chain;
    while (have < length && rest != nullptr) {
        int take = rest->mLen < length - have ? rest->mLen : length - have;
        memcpy(m->mData + have, rest->mData, (size_t)take);
        have += take;
        rest->mData += take;
        rest->mLen -= take;
        if (rest->mLen == 0 && rest != chain) {
            rest = netMblkClFree(rest);
        } else if (rest->mLen == 0) {
            M_BLK_ID next = rest->mNext;
            rest->mNext = nullptr;
            m->mFlags = rest->mFlags;
            m->pktLen = rest->pktLen;
            m->rcvif = rest->rcvif;
            netMblkClFree(rest);
            rest = next;
            chain = nullptr;
        } else {
            break;
        }
    }
    if (chain != nullptr) {
        m->mFlags = chain->mFlags;
        m->pktLen = chain->pktLen;
        m->rcvif = chain->rcvif;
        chain->mFlags &= ~M_PKTHDR;
    }
    m->mLen = length;
    m->mNext = rest;
    return m;
}

void m_adj(M_BLK_ID chain, int length)
{
    if (chain == nullptr)
        return;
    if (length >= 0) {
        int left = length;
        for (M_BLK_ID m = chain; m != nullptr && left > 0; m = m->mNext) {
            int take = m->mLen < left ? m->mLen : left;
            m->mData += take;
            m->mLen -= take;
            left -= take;
        }
        if (chain->mFlags & M_PKTHDR)
            chain->pktLen -= length - left;
        return;
    }
    int total = netMblkChainLen(chain);
    int keep = total + length < 0 ? 0 : total + length;
    int seen = 0;
    for (M_BLK_ID m = chain; m != nullptr; m = m->mNext) {
        if (seen + m->mLen > keep)
            m->mLen = keep - seen > 0 ? keep - seen : 0;
        seen += m->mLen;
    }
    if (chain->mFlags & M_PKTHDR)
        chain->pktLen = keep;
}

} // extern "C"
