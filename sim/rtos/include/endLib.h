/*
 * The network stack's driver model as the card's drivers use it: network buffers (pools of
 * buffer blocks, cluster blocks and clusters; chains of buffer blocks), END objects with
 * their device table, the MUX that binds a protocol to a device, and the network job task.
 *
 * Buffers. A pool (netPoolInit) holds buffer blocks (M_BLK: one segment of a chain), cluster
 * blocks (CL_BLK: the reference count of a cluster) and clusters of one or more sizes, carved
 * from the memory areas the caller hands in (sizes by the formulas below); the pool keeps none
 * of its own and netPoolRelease hands nothing back: the caller frees its areas. Every cluster
 * is led by one word that the pool leaves to the cluster's user (a driver keeps there the
 * buffer block its cluster belongs to). Gets return null when the pool is out of that kind;
 * frees put a block back into the pool it came from. The pool is safe across tasks.
 *
 * END objects and the MUX. A driver's load routine is called twice by muxDevLoad: with an
 * empty string it writes its device name into it and returns null; then with "unit:string"
 * it returns its object (endObjInit filled) or null. The MUX keeps loaded objects in a table
 * by name and unit. muxBind binds one protocol (its receive routine gets every chain the
 * driver passes up through endRcvRtnCall; a receive routine owns the chain). muxSend hands a
 * chain to the driver's send routine: 0 sent, -2 (END_ERR_BLOCK) the driver keeps nothing and
 * the caller keeps the chain to send again once its restart routine runs (muxTxRestart); any
 * other result and the MUX frees the chain and counts an output error: the chain is gone.
 *
 * The network job task ("tNetTask"): netJobAdd queues a routine with five arguments; the task
 * runs them one at a time in order. 0 when queued, -1 when the queue (256 jobs) is full.
 */
#ifndef END_LIB_H
#define END_LIB_H

#include <stdint.h>

#include "m2Lib.h"
#include "netLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- buffers */
typedef struct CL_BLK {
    char *clNode; /* the cluster's data */
    uint32_t clSize;
    int clRefCnt;
    NET_POOL_ID pNetPool;
    struct CL_BLK *next; /* free list */
} CL_BLK;
typedef CL_BLK *CL_BLK_ID;

#define M_PKTHDR 0x02 /* the first block of a packet: pktLen is its length */
#define M_BCAST 0x10
#define M_MCAST 0x20

typedef struct M_BLK {
    struct M_BLK *mNext; /* the next block of this chain */
    struct M_BLK *mNextPkt; /* the next chain of a queue */
    char *mData;
    int mLen;
    int mFlags;
    int pktLen; /* with M_PKTHDR: bytes of the chain */
    void *rcvif;
    CL_BLK *pClBlk; /* the cluster this block's data is in, or null */
    NET_POOL_ID pNetPool;
} M_BLK;
typedef M_BLK *M_BLK_ID;

typedef struct M_CL_CONFIG {
    int mBlkNum;
    int clBlkNum;
    char *memArea;
    int memSize;
} M_CL_CONFIG;
typedef struct CL_DESC {
    int clSize;
    int clNum;
    char *memArea;
    int memSize;
} CL_DESC;

/* The memory a pool needs: for mBlks buffer blocks and clBlks cluster blocks, and for count
 * clusters of size bytes (each led by its user's word). */
#define M_BLK_SZ ((int)sizeof(M_BLK))
#define CL_BLK_SZ ((int)sizeof(CL_BLK))
#define NET_MBLK_CLBLK_MEM_SIZE(mBlks, clBlks) ((mBlks) * (M_BLK_SZ + (int)sizeof(long)) + (clBlks)*CL_BLK_SZ)
#define NET_CL_MEM_SIZE(count, size) ((count) * ((size) + (int)sizeof(long)))

/* 0, or -1 (errno RTOS_EINVAL for a bad table or an area too small; nothing taken). */
int netPoolInit(NET_POOL_ID pool, M_CL_CONFIG *config, CL_DESC *clusters, int clusterKinds, void *functions);
/* Forgets the pool's tables (0); -1 while blocks of it are out. */
int netPoolRelease(NET_POOL_ID pool);
/* Blocks of the pool out now (buffer blocks, cluster blocks, clusters). */
void netPoolOut(NET_POOL_ID pool, int *mBlks, int *clBlks, int *clusters);

char *netClusterGet(NET_POOL_ID pool, CL_POOL_ID clPool);
void netClFree(NET_POOL_ID pool, char *cluster);
M_BLK_ID netMblkGet(NET_POOL_ID pool, int canWait, int type);
CL_BLK_ID netClBlkGet(NET_POOL_ID pool, int canWait);
CL_BLK_ID netClBlkJoin(CL_BLK_ID clBlk, char *cluster, int size, void *freeRtn, int a1, int a2, int a3);
M_BLK_ID netMblkClJoin(M_BLK_ID mBlk, CL_BLK_ID clBlk);
/* A buffer block joined to a new cluster of at least size bytes (null when any is short). */
M_BLK_ID netTupleGet(NET_POOL_ID pool, int size, int canWait, int type, int bestFit);
/* Frees one block (and its cluster when no other block refers to it); returns the next. */
M_BLK_ID netMblkClFree(M_BLK_ID mBlk);
void netMblkClChainFree(M_BLK_ID chain);
void m_freem(M_BLK_ID chain);
/* Copies the chain's data into buffer: the bytes copied. */
int netMblkToBufCopy(M_BLK_ID chain, char *buffer, void *copyRtn);
/* Bytes of the chain. */
int netMblkChainLen(M_BLK_ID chain);
/* A packet of length bytes copied from buffer into a chain of the pool (null when short). */
M_BLK_ID m_devget(NET_POOL_ID pool, char *buffer, int length, int offset, void *copyRtn);
/* Room for length bytes before the chain (a new first block when the first has none): the
 * chain, or null with the chain freed. */
M_BLK_ID m_prepend(M_BLK_ID chain, int length, int canWait);
/* The first length bytes in the first block: the chain, or null with the chain freed. */
M_BLK_ID m_pullup(M_BLK_ID chain, int length);
/* Trims length bytes from the head (length > 0) or the tail (length < 0). */
void m_adj(M_BLK_ID chain, int length);

/* ---- END objects */
#define END_ERR_BLOCK (-2)
#define END_NAME_MAX 16
#define END_DESC_MAX 80

/* END flags. */
#define END_IFF_UP 0x1
#define END_IFF_BROADCAST 0x2
#define END_IFF_RUNNING 0x40
#define END_IFF_PROMISC 0x100
#define END_IFF_MULTICAST 0x8000

/* Control requests of the stack on every driver. */
#define EIOCSFLAGS ((int)0x80046904u)
#define EIOCGFLAGS ((int)0x40046905u)
#define EIOCSADDR ((int)0x80046906u)
#define EIOCGADDR ((int)0x40046907u)
#define EIOCGMIB2 ((int)0x40046910u)

/* The MIB-II interface record of an END object (516 bytes). */
typedef struct END_MIB2 {
    M2_INTERFACETBL table;
    uint8_t spare[516 - sizeof(M2_INTERFACETBL)];
} END_MIB2;

typedef struct ETHER_MULTI {
    struct ETHER_MULTI *next;
    uint8_t addr[6];
    int refcount;
} ETHER_MULTI;

typedef struct MULTI_TABLE {
    int tableLen; /* bytes of pTable */
    char *pTable; /* filled with 6-byte addresses */
} MULTI_TABLE;

struct END_OBJ;
typedef struct NET_FUNCS {
    int (*start)(struct END_OBJ *);
    int (*stop)(struct END_OBJ *);
    int (*unload)(struct END_OBJ *);
    int (*ioctl)(struct END_OBJ *, int code, char *argument);
    int (*send)(struct END_OBJ *, M_BLK_ID);
    int (*mCastAddrAdd)(struct END_OBJ *, char *address);
    int (*mCastAddrDel)(struct END_OBJ *, char *address);
    int (*mCastAddrGet)(struct END_OBJ *, MULTI_TABLE *);
    int (*pollSend)(struct END_OBJ *, M_BLK_ID);
    int (*pollRcv)(struct END_OBJ *, M_BLK_ID);
    M_BLK_ID (*formAddress)(M_BLK_ID packet, M_BLK_ID source, M_BLK_ID destination, int broadcast);
    int (*packetDataGet)(M_BLK_ID packet, void *info);
    int (*addrGet)(M_BLK_ID packet, M_BLK_ID source, M_BLK_ID destination, M_BLK_ID eSource, M_BLK_ID eDest);
} NET_FUNCS;

typedef struct END_OBJ {
    char devName[END_NAME_MAX];
    int unit;
    char description[END_DESC_MAX];
    NET_FUNCS *pFuncTable;
    void *device; /* the driver's own */
    int flags;
    uint8_t address[6];
    END_MIB2 mib2Tbl;
    ETHER_MULTI *multiList;
    int nMulti;
    NET_POOL_ID pNetPool;
    struct MUX_BINDING *binding; /* the protocols bound (the first bound first), or null */
    void *txSem;
    struct END_OBJ *nextObj; /* the MUX's table */
} END_OBJ;

/* A row of the stack's device table: the load routine, its string and buffer loaning. */
typedef struct END_TBL_ENTRY {
    int unit;
    END_OBJ *(*endLoadFunc)(char *initString, void *unused);
    char *endLoadString;
    int endLoan;
    void *pBSP;
    int processed;
} END_TBL_ENTRY;

int endObjInit(END_OBJ *obj, void *device, const char *name, int unit, NET_FUNCS *functions, const char *description);
int mib2Init(END_MIB2 *record, int type, const uint8_t *address, int length, int mtu, uint32_t speed);
int endObjFlagSet(END_OBJ *obj, int flags);
int endFlagsSet(END_OBJ *obj, int flags);
int endFlagsClr(END_OBJ *obj, int flags);
int endFlagsGet(END_OBJ *obj);
/* Forgets the object's multicast list; 0. */
int endObjectUnload(END_OBJ *obj);
/* The loaded object of that name and unit, or null. */
END_OBJ *endFindByName(const char *name, int unit);

/* The multicast list: 0 added (or counted again), RTOS_ENETRESET (52) when the list changed;
 * -1 with RTOS_EINVAL for an address without the group bit, RTOS_ENXIO when not listed. */

int etherMultiAdd(END_OBJ *obj, const char *address);
int etherMultiDel(END_OBJ *obj, const char *address);
int etherMultiGet(END_OBJ *obj, MULTI_TABLE *table);
ETHER_MULTI *endMultiLstFirst(END_OBJ *obj);
ETHER_MULTI *endMultiLstNext(ETHER_MULTI *entry);
int endMultiLstCnt(END_OBJ *obj);

/* A received chain to the protocol bound (freed when none is). */
void endRcvRtnCall(END_OBJ *obj, M_BLK_ID chain);
/* The driver's transmit lock: a mutex endObjInit makes; 0 or -1. */
int endTxSemTake(END_OBJ *obj, int ticks);
int endTxSemGive(END_OBJ *obj);

/* ---- the MUX */
typedef struct MUX_BINDING {
    END_OBJ *end;
    int (*receive)(void *callback, long type, M_BLK_ID chain, void *linkInfo, void *argument);
    int (*shutdown)(void *callback, void *argument);
    int (*restart)(void *callback, void *argument);
    void (*error)(END_OBJ *obj, void *error, void *argument);
    long type;
    char name[32];
    void *argument;
    int outErrors; /* chains freed for a send result other than 0 and -2 */
    struct MUX_BINDING *next; /* the device's next binding */
} MUX_BINDING;

/* Loads a device (the row's routine, twice as above) and keeps it: the object or null. */
END_OBJ *muxDevLoad(int unit, END_OBJ *(*load)(char *, void *), char *initString, int loaning, void *bsp);
/* Starts it (the driver's start): 0 or -1. */
int muxDevStart(void *cookie);
int muxDevStop(void *cookie);
/* Stops and unloads it (the driver's unload), unbinding what is bound: 0 or -1. */
int muxDevUnload(const char *name, int unit);
/* A binding (the cookie of every other call), or null: no such device, or one of that type
 * bound (RTOS_EBUSY). A device may have several bindings: a received frame goes to the
 * bindings of its type (the Ethernet type; for an 802.3 frame its DSAP, or for a SNAP frame
 * the SNAP type) until one takes it; a frame none took goes to the device's first binding
 * whatever its type. */
void *muxBind(const char *name, int unit, int (*receive)(void *, long, M_BLK_ID, void *, void *),
              int (*shutdown)(void *, void *), int (*restart)(void *, void *), void (*error)(END_OBJ *, void *, void *),
              long type, const char *protocol, void *argument);
int muxUnbind(void *cookie, long type, void *receive);
int muxSend(void *cookie, M_BLK_ID chain);
/* The driver may send again: the bound protocol's restart routine runs (in the caller). */
int muxTxRestart(END_OBJ *obj);
int muxIoctl(void *cookie, int code, char *argument);
int muxMCastAddrAdd(void *cookie, char *address);
int muxMCastAddrDel(void *cookie, char *address);
int muxMCastAddrGet(void *cookie, MULTI_TABLE *table);
/* Whether a device of that name and unit is loaded. */
int muxDevExists(const char *name, int unit);
/* The binding of that type on the device, or null. */
void *muxFindByType(const char *name, int unit, long type);
/* An Ethernet header (destination, source, type) before the chain: the chain or null. */
M_BLK_ID muxLinkHeaderCreate(void *cookie, M_BLK_ID chain, const uint8_t *destination, const uint8_t *source,
                             uint16_t type);
/* The index-th loaded object (0 the first), or null. */
END_OBJ *endObjByIndex(int index);
/* The END object of a binding. */
END_OBJ *muxEndObj(void *cookie);

/* What packetDataGet tells of a frame: offsets and sizes of its addresses and type, its type
 * and where its data starts. */
typedef struct LL_HDR_INFO {
    int destAddrOffset, destSize, srcAddrOffset, srcSize, ctrlAddrOffset, ctrlSize;
    int pktType;
    int dataOffset;
} LL_HDR_INFO;

/* The stack's Ethernet address-form, packet-data and packet-address routines. */
M_BLK_ID endEtherAddressForm(M_BLK_ID packet, M_BLK_ID source, M_BLK_ID destination, int broadcast);
int endEtherPacketDataGet(M_BLK_ID packet, void *info);
int endEtherPacketAddrGet(M_BLK_ID packet, M_BLK_ID source, M_BLK_ID destination, M_BLK_ID eSource, M_BLK_ID eDest);

/* ---- the network job task */
typedef void (*NET_JOB)(int, int, int, int, int);
int netJobAdd(NET_JOB routine, int a1, int a2, int a3, int a4, int a5);
/* The task's id (0 before the first job), and whether the caller is it. */
int netJobTaskId(void);
/* Waits (real time, at most ms) until the queue is empty and no job runs: 1, else 0. */
int netJobDrain(int ms);

#ifdef __cplusplus
}
#endif
#endif
