// The card's Ethernet END driver "umac": load and unload, start and stop, control requests,
// send and the multicast list. Register access is by requests on the host's MAC driver.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys0C.h"
#include "dmLib.h"
#include "ezvHost.h"
#include "fpEnet.h"
#include "iosLib.h"
#include "netcfgBase.h"
#include "pcapLib.h"
#include "sockLib.h"
#include "umacDrv.h"
#include "vslMemLib.h"
#include "vslMfgInfo.h"
#include "vslPlatform.h"
#include "vslTaskLib.h"

extern "C" {
char endLoadStrUmac[256] = "";
END_TBL_ENTRY endDevTbl[] = {{0, sysUmacEndLoad, endLoadStrUmac, 1, nullptr, 0}, {-1, nullptr, nullptr, 0, nullptr, 0}};
int umacRsize = 64;
int umacTsize = 64;
int umacDrvrLoaded;
uint32_t linkStatusVal;
uint32_t umacWindow[36];
}

UmacDrvCtrl *pUmacDrvCtrl;
UmacDrvCtrl *pCommonFpDrvCtrl[FP_MAX_PORTS];

namespace {

const char kDescription[] = "QV MAC 96 Enhanced Network Driver";
const int kFields = 14;

NET_FUNCS umacFuncTable = {umacStart,
                           umacStop,
                           umacUnload,
                           umacIoctl,
                           umacSend,
                           umacMCastAddrAdd,
                           umacMCastAddrDel,
                           umacMCastAddrGet,
                           [](END_OBJ *, M_BLK_ID) { return -1; },
                           [](END_OBJ *, M_BLK_ID) { return -1; },
                           endEtherAddressForm,
                           endEtherPacketDataGet,
                           endEtherPacketAddrGet};

UmacDrvCtrl *g_forLoad; // the block sysUmacEndLoad prepared for umacEndLoad
int g_fd = -1; // the host driver of the loaded (or loading) driver
uint32_t roundDownPow2(int n)
{
    uint32_t p = 1;
    while (p * 2 <= (uint32_t)n)
        p *= 2;
    return p;
}

int clampRing(int n) { return (int)roundDownPow2(n < 4 ? 4 : n > 256 ? 256 : n); }

bool parseField(const char *text, bool hex, long *out)
{
    char *end = nullptr;
    if (*text == '\0')
        return false;
    long v = strtol(text, &end, hex ? 16 : 10);
    if (end == nullptr || *end != '\0')
        return false;
    *out = v;
    return true;
}

// The fields of a load string; false when one is missing or not a number.
bool splitFields(const char *text, long values[kFields])
{
    char copy[256];
    if (strlen(text) >= sizeof copy)
        return false;
    strcpy(copy, text);
    char *p = copy;
    for (int k = 0; k < kFields; k++) {
        char *colon = strchr(p, ':');
        if (colon == nullptr && k < kFields - 1)
            return false;
        if (colon != nullptr)
            *colon = '\0';
        bool hex = k == 1 || k == 2;
        // "-1" in a hexadecimal field is the usual "none"
        if (hex && strcmp(p, "-1") == 0)
            values[k] = -1;
        else if (!parseField(p, hex, &values[k]))
            return false;
        p = colon != nullptr ? colon + 1 : p + strlen(p);
    }
    return true;
}

bool allocRing(UmacRing *r, int count, int align)
{
    r->count = count;
    r->blockSize = (uint32_t)(count * 16 + align + 16);
    r->block = (char *)cacheDmaMalloc(r->blockSize);
    if (r->block == nullptr)
        return false;
    memset(r->block, 0, r->blockSize);
    r->base = (UmacDesc *)(((uintptr_t)r->block + (uintptr_t)align - 1) & ~((uintptr_t)align - 1));
    r->next = r->producer = r->consumer = 0;
    return true;
}

bool allocPool(UmacDrvCtrl *d)
{
    int n = 16 * d->rx.count;
    int blocksSize = NET_MBLK_CLBLK_MEM_SIZE(n, n);
    int clSize = NET_CL_MEM_SIZE(n, kClusterSize);
    d->poolMem = (char *)cacheDmaMalloc((uint32_t)blocksSize);
    d->clMem = d->poolMem == nullptr ? nullptr : (char *)cacheDmaMalloc((uint32_t)clSize);
    if (d->clMem == nullptr)
        return false;
    M_CL_CONFIG config = {n, n, d->poolMem, blocksSize};
    CL_DESC cl = {kClusterSize, n, d->clMem, clSize};
    if (netPoolInit(&d->pool, &config, &cl, 1, nullptr) != 0)
        return false;
    d->clPool = netClPoolIdGet(&d->pool, kClusterSize, 0);
    d->end.pNetPool = &d->pool;
    return d->clPool != nullptr;
}

} // namespace

char *umacTakeBuffer(UmacDrvCtrl *d, M_BLK_ID *block)
{
    M_BLK_ID m = netTupleGet(&d->pool, kClusterSize, 1, 1, 0);
    if (m == nullptr)
        return nullptr;
    memcpy(m->mData - sizeof(long), &m, sizeof m);
    *block = m;
    return m->mData;
}

void umacRxGive(UmacDrvCtrl *d, int index)
{
    UmacDesc &desc = d->rx.base[index];
    desc.buffer = (uint32_t)(uintptr_t)(d->rxBlk[index]->pClBlk->clNode + d->rxOffset);
    desc.physical = uncached_pa(desc.buffer);
    desc.length = kRxBufferSize;
    desc.checksum = 0;
    desc.status = kDescOwned;
}

namespace {

// Everything the load took: the buffers of the receive ring, the pool, both rings.
void releaseMemory(UmacDrvCtrl *d)
{
    for (int k = 0; k < 256; k++) {
        m_freem(d->rxBlk[k]);
        m_freem(d->txBlk[k]);
        d->rxBlk[k] = d->txBlk[k] = nullptr;
    }
    netPoolRelease(&d->pool);
    d->end.pNetPool = nullptr;
    cacheDmaFree(d->clMem);
    cacheDmaFree(d->poolMem);
    cacheDmaFree(d->rx.block);
    cacheDmaFree(d->tx.block);
    d->clMem = d->poolMem = d->rx.block = d->tx.block = nullptr;
    d->rx.base = d->tx.base = nullptr;
}

void forget(UmacDrvCtrl *d)
{
    if (pUmacDrvCtrl == d)
        pUmacDrvCtrl = nullptr;
    if (pCommonFpDrvCtrl[0] == d)
        pCommonFpDrvCtrl[0] = nullptr;
    d->loaded = 0;
}

// Undoes a load that failed after step n (the object initialised when objectUp).
END_OBJ *loadFails(UmacDrvCtrl *d, bool objectUp)
{
    releaseMemory(d);
    if (objectUp)
        endObjectUnload(&d->end);
    forget(d);
    return nullptr;
}

// Ends the worker task: it leaves its wait through 5561 and sees the flag.
void endWorker(UmacDrvCtrl *d)
{
    if (d->worker == 0)
        return;
    d->workerQuit = 1;
    uint32_t zero = 0;
    for (int k = 0; k < 500 && d->workerRunning; k++) {
        umacHost(UMAC_HOST_ISR_REMOVE, &zero);
        taskDelay(1);
    }
    if (d->workerRunning && taskIdVerify(d->worker) == 0)
        taskDelete(d->worker);
    d->worker = 0;
}

void closeHost()
{
    if (g_fd > 0)
        ezvCloseExternal(g_fd);
    g_fd = -1;
}

bool validMulticast(const char *a) { return a != nullptr && (a[0] & 1) != 0; }

} // namespace

// ---------------------------------------------------------------- register access

int umacHost(int code, uint32_t *words)
{
    if (g_fd <= 0)
        return -1;
    return ezvIoctlExternal(g_fd, code, (int)(uintptr_t)words);
}

uint32_t umacRead(UmacDrvCtrl *, int offset)
{
    uint32_t w[2] = {(uint32_t)offset, 0};
    umacHost(UMAC_HOST_REG_READ, w);
    return w[1];
}

void umacWrite(UmacDrvCtrl *, int offset, uint32_t value)
{
    uint32_t w[2] = {(uint32_t)offset, value};
    umacHost(UMAC_HOST_REG_WRITE, w);
}

void umacSetBits(UmacDrvCtrl *d, int offset, uint32_t bits) { umacWrite(d, offset, umacRead(d, offset) | bits); }
void umacClearBits(UmacDrvCtrl *d, int offset, uint32_t bits) { umacWrite(d, offset, umacRead(d, offset) & ~bits); }

void umacLinkControl(uint32_t word)
{
    uint32_t w = word;
    umacHost(UMAC_HOST_LINK_CONTROL, &w);
}

int umacMonitoringOff(void)
{
    if ((linkStatusVal & 0x8) == 0)
        return 0;
    linkStatusVal = 0;
    umacLinkControl(linkStatusVal);
    return 1;
}

void umacMonitoringOn(void)
{
    linkStatusVal |= 0x8;
    umacLinkControl(linkStatusVal);
}

void umacWaitMs(int ms)
{
    int ticks = ms * sysClkRateGet() / 1000;
    taskDelay(ticks < 1 ? 1 : ticks);
}

// The state is the driver's before its change is thrown: a watcher woken by it (the port
// check of a held port) may set the next state at once.
void umacMacStateSet(UmacDrvCtrl *d, uint32_t state)
{
    d->macState = state;
    dmSetUint32(cKeyFpMacState, state, 0);
}

extern "C" {

uint32_t umac_reg_read(uint32_t address)
{
    return umacRead(pUmacDrvCtrl, (int)(address - (uint32_t)(uintptr_t)umacWindow));
}

void umac_reg_write(uint32_t address, uint32_t value)
{
    umacWrite(pUmacDrvCtrl, (int)(address - (uint32_t)(uintptr_t)umacWindow), value);
}

int umac_ioctl(int code, void *argument) { return umacHost(code, (uint32_t *)argument); }

} // extern "C"

// ---------------------------------------------------------------- load

namespace {
END_OBJ *loadBlock(UmacDrvCtrl *d, const char *initString);
}

extern "C" {

END_OBJ *sysUmacEndLoad(char *initString, void *unused)
{
    if (initString == nullptr)
        return nullptr;
    if (initString[0] == '\0')
        return umacEndLoad(initString, unused);
    // one instance: nothing is opened or spawned for a load that cannot go on
    if (pUmacDrvCtrl != nullptr)
        return nullptr;
    UmacDrvCtrl *d = (UmacDrvCtrl *)calloc(1, sizeof(UmacDrvCtrl));
    if (d == nullptr)
        return nullptr;
    d->regBase = (uint32_t)(uintptr_t)umacWindow;
    d->window = umacWindow;
    int fd = open_zvk_device(UMAC_HOST_PATH);
    if (fd <= 0) {
        printf("/tmp/zvk_umac device not found, cannot initialize umac driver !!!\n");
        free(d);
        return nullptr;
    }
    g_fd = fd;
    d->fd = fd;
    d->workerRunning = 1;
    d->worker = taskSpawn("TUmacWorker", 49, 0, 16384, UmacWorker, (int)(uintptr_t)d, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (d->worker == -1) {
        d->worker = 0;
        d->workerRunning = 0;
        closeHost();
        free(d);
        return nullptr;
    }
    taskDelay(1);
    uint32_t result = 0;
    umacHost(UMAC_HOST_ISR_INSTALL, &result);
    char full[256];
    snprintf(full, sizeof full, "%s0x%x:-1:-1:-1:256:2:1:1:32:32:1:1:0", initString, (unsigned)d->regBase);
    END_OBJ *obj = nullptr;
    if (result != (uint32_t)-1) {
        g_forLoad = d;
        obj = umacEndLoad(full, unused);
        g_forLoad = nullptr;
    }
    if (obj == nullptr) {
        printf("UmacEndLoad: Failed to load driver\n");
        uint32_t zero = 0;
        umacHost(UMAC_HOST_ISR_REMOVE, &zero);
        endWorker(d);
        closeHost();
        free(d);
    }
    return obj;
}

END_OBJ *umacEndLoad(char *initString, void *)
{
    if (initString == nullptr)
        return nullptr;
    if (initString[0] == '\0') {
        strcpy(initString, "umac");
        return nullptr;
    }
    if (pUmacDrvCtrl != nullptr)
        return nullptr;
    // called on its own (not through sysUmacEndLoad) the load has a block of its own
    UmacDrvCtrl *own = g_forLoad == nullptr ? (UmacDrvCtrl *)calloc(1, sizeof(UmacDrvCtrl)) : nullptr;
    UmacDrvCtrl *d = own != nullptr ? own : g_forLoad;
    if (d == nullptr)
        return nullptr;
    if (own != nullptr) {
        own->window = umacWindow;
        own->fd = g_fd;
    }
    END_OBJ *obj = loadBlock(d, initString);
    if (obj == nullptr)
        free(own);
    return obj;
}

} // extern "C"

namespace {

END_OBJ *loadBlock(UmacDrvCtrl *d, const char *initString)
{
    long f[kFields];
    bool parsed = splitFields(initString, f);
    pCommonFpDrvCtrl[0] = d;
    pUmacDrvCtrl = d;
    d->loaded = 1;
    createFpDmStartupObjects(1); // the port state and warning code, where the start made none
    umacMacStateSet(d, kMacStateLoading);
    if (!parsed || (f[6] != 0 && f[6] != 2 && f[6] != 4) || f[5] <= 0 || (f[5] & (f[5] - 1)) != 0)
        return loadFails(d, false);
    d->linkConfig = 0x1000; // autonegotiation of every speed until the port's settings say otherwise
    d->unit = (int)f[0];
    d->regBase = (uint32_t)f[1];
    d->field5 = (int)f[4];
    d->ringAlign = (int)f[5];
    d->rxOffset = (int)f[6];
    d->flags[0] = f[7] != 0;
    d->flags[1] = f[8] != 0;
    for (int k = 0; k < 4; k++)
        d->numbers[k] = (int)f[9 + k];
    uint8_t mac[6];
    static const uint8_t none[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    if (dmGetStruct(cKeyFpMacAddress, mac, 6, 0) != 6 || memcmp(mac, none, 6) == 0) {
        if (sysGetMacAddr(mac) != 0)
            return loadFails(d, false);
    }
    memcpy(d->station, mac, 6);
    if (endObjInit(&d->end, d, "umac", d->unit, &umacFuncTable, kDescription) != 0)
        return loadFails(d, false);
    memcpy(d->end.address, mac, 6);
    mib2Init(&d->end.mib2Tbl, 6, mac, 6, 1500, 10000000);
    umacMacStateSet(d, kMacStateLoaded);
    if (f[2] != -1)
        return loadFails(d, true);
    if (!allocRing(&d->rx, clampRing(umacRsize), d->ringAlign) ||
        !allocRing(&d->tx, clampRing(umacTsize), d->ringAlign) || !allocPool(d))
        return loadFails(d, true);
    // quiesce
    umacReceiveShutdown(d);
    d->started = 0;
    uint32_t off = 0;
    umacHost(UMAC_HOST_INT_ENABLE, &off);
    umacWrite(d, 0, 0x200);
    d->macControl = 0x1A00;
    umacWrite(d, 0, 0x200);
    umacWaitMs(10);
    if (f[13] != 0)
        d->end.flags |= END_IFF_PROMISC;
    if (d->end.flags & END_IFF_PROMISC)
        d->macControl |= 0x8000;
    // program
    umacWrite(d, 76, uncached_pa((uint32_t)(uintptr_t)d->rx.base));
    umacWrite(d, 80, uncached_pa((uint32_t)(uintptr_t)d->tx.base));
    umacWrite(d, 16, 0);
    umacWrite(d, 16, 0x1A);
    umacWrite(d, 16, umacRead(d, 16) | 0x100);
    d->rxCksum = umacRead(d, 16);
    umacWrite(d, 20, (uint32_t)((d->rx.count - 1) / 4) << 16 | (uint32_t)((d->tx.count - 1) / 4) << 24);
    for (int k = 0; k < 3; k++)
        umacWrite(d, 24 + 4 * k, (uint32_t)d->station[2 * k] << 8 | d->station[2 * k + 1]);
    umacWrite(d, 84, 0x602000);
    if (endMultiLstCnt(&d->end) > 0)
        umacHashRebuild(d, false);
    // the receive ring
    taskLock();
    bool filled = true;
    d->rxOwned = 0;
    for (int k = 0; k < d->rx.count && filled; k++) {
        M_BLK_ID m;
        if (umacTakeBuffer(d, &m) == nullptr) {
            filled = false;
            break;
        }
        d->rxBlk[k] = m;
        umacRxGive(d, k);
        d->rxOwned++;
    }
    taskUnlock();
    if (!filled)
        return loadFails(d, true);
    int key = intLock();
    memset(d->tx.base, 0, (size_t)d->tx.count * 16);
    d->tx.producer = d->tx.consumer = 0;
    intUnlock(key);
    d->rx.next = 0;
    printf("umacConfig done\n");
    umacDrvrLoaded = 1;
    endObjFlagSet(&d->end, 0x28043 | (d->end.flags & END_IFF_PROMISC));
    return &d->end;
}

} // namespace

extern "C" {

int zvEnetStart(void)
{
    END_TBL_ENTRY &row = endDevTbl[0];
    END_OBJ *obj = muxDevLoad(row.unit, row.endLoadFunc, row.endLoadString, row.endLoan, row.pBSP);
    if (obj == nullptr)
        return -1;
    row.processed = 1;
    if (muxDevStart(obj) != 0)
        return -1;
    if (netDevTapBind("umac", 0) != 0)
        return -1;
    // the port's binding for the link settings' requests
    return zvCreateFpCommonDMKeys(muxFindByType("umac", 0, 0), 1, 3, 0);
}

// ---------------------------------------------------------------- END entries

int umacStart(END_OBJ *obj)
{
    UmacDrvCtrl *d = (UmacDrvCtrl *)obj->device;
    uint32_t on = 1;
    d->started = 1;
    umacHost(UMAC_HOST_INT_ENABLE, &on);
    umacWrite(d, 48, kInterruptSources);
    umacMonitoringOn();
    umacWrite(d, 0, d->macControl | 0x1800);
    phyConfig(d);
    umacWrite(d, 8, 0);
    return 0;
}

int umacStop(END_OBJ *obj)
{
    UmacDrvCtrl *d = (UmacDrvCtrl *)obj->device;
    uint32_t off = 0;
    d->started = 0;
    umacHost(UMAC_HOST_INT_ENABLE, &off);
    umacWrite(d, 48, 0);
    umacWrite(d, 0, 0x200);
    return 0;
}

int umacUnload(END_OBJ *obj)
{
    UmacDrvCtrl *d = (UmacDrvCtrl *)obj->device;
    if (d == nullptr || d != pUmacDrvCtrl)
        return -1;
    fpLaaStop(d);
    d->started = 0;
    uint32_t zero = 0;
    umacHost(UMAC_HOST_INT_ENABLE, &zero);
    umacWrite(d, 0, 0x200);
    umacHost(UMAC_HOST_ISR_REMOVE, &zero);
    endWorker(d);
    netJobDrain(2000);
    releaseMemory(d);
    endObjectUnload(&d->end);
    forget(d);
    umacDrvrLoaded = 0;
    closeHost();
    free(d);
    return 0;
}

int umacIoctl(END_OBJ *obj, int code, char *argument)
{
    UmacDrvCtrl *d = (UmacDrvCtrl *)obj->device;
    uint32_t value = 0;
    bool needsArgument = code != UMAC_IOC_PORT_CHECK && code != UMAC_IOC_PORT_CLOSE && code != UMAC_IOC_LAA_RESTART;
    if (needsArgument && argument == nullptr)
        return RTOS_EINVAL;
    // Only the setting requests carry a word; the loopback request's argument is one byte and
    // the others are buffers the driver fills.
    bool takesWord =
        code == EIOCSFLAGS || code == UMAC_IOC_LINK_CONFIG || code == UMAC_IOC_MASTER_SLAVE || code == UMAC_IOC_PAUSE;
    if (argument != nullptr && takesWord)
        memcpy(&value, argument, 4);
    switch (code) {
    case EIOCSFLAGS: {
        int v = (int)value;
        if (v < 0)
            d->end.flags &= v; // a negative argument clears the bits of its complement
        else
            d->end.flags |= v;
        d->macControl = (d->end.flags & END_IFF_PROMISC) ? d->macControl | 0x8000 : d->macControl & ~0x8000u;
        if (d->started)
            umacWrite(d, 0, (umacRead(d, 0) & ~0x8000u) | (d->macControl & 0x8000u));
        return 0;
    }
    case EIOCGFLAGS: memcpy(argument, &d->end.flags, 4); return 0;
    case EIOCSADDR: memcpy(d->end.address, argument, 6); return 0;
    case EIOCGADDR: memcpy(argument, d->end.address, 6); return 0;
    case UMAC_IOC_LOAD_FIELD5: memcpy(argument, &d->field5, 4); return 0;
    case EIOCGMIB2: memcpy(argument, &d->end.mib2Tbl, sizeof d->end.mib2Tbl); return 0;
    case (int)0x40046912u:
    case (int)0x40046514u: return -1;
    case UMAC_IOC_STATISTICS: memcpy(argument, d->stats, sizeof d->stats); return 0;
    case UMAC_IOC_LINK_CONFIG:
        d->linkConfig = (uint16_t)value;
        phyConfig(d);
        return 0;
    case UMAC_IOC_MASTER_SLAVE:
        d->masterSlave = (int)value;
        phyConfig(d);
        return 0;
    case UMAC_IOC_PAUSE:
        d->pause = (int)value;
        phyConfig(d);
        return 0;
    case UMAC_IOC_LOOPBACK:
        if ((uint8_t)argument[0] == 0)
            return RTOS_EINVAL;
        phySetLoopbackMode(d->window);
        return 0;
    case UMAC_IOC_LAA_RESTART: return fpProcessLAARestart(d, argument);
    case UMAC_IOC_PORT_CHECK:
        if (d->port.linkState == 0) {
            statusWarn(cKeyFpWarningCode, 14, 0);
            umacMacStateSet(d, kMacStateLinkDown);
            d->port.portConfig = 1;
            d->port.mauType = 0;
        } else {
            umacMacStateSet(d, kMacStateOpen);
        }
        return 0;
    case UMAC_IOC_PORT_CLOSE: umacMacStateSet(d, kMacStateHeld); return 0;
    default: return RTOS_EINVAL;
    }
}

int umacSend(END_OBJ *obj, M_BLK_ID chain)
{
    UmacDrvCtrl *d = (UmacDrvCtrl *)obj->device;
    M2_INTERFACETBL &mib = d->end.mib2Tbl.table;
    if (d->txBlocked) {
        d->txRestart = 1;
        return END_ERR_BLOCK;
    }
    endTxSemTake(&d->end, -1);
    UmacDesc &desc = d->tx.base[d->tx.producer];
    int mask = d->tx.count - 1;
    if ((desc.status & kDescOwned) || ((d->tx.producer + 1) & mask) == d->tx.consumer) {
        mib.ifOutDiscards++;
        d->stats[kStTxRingFull]++;
        d->stats[kStTxFlowStops]++;
        errnoSet(RTOS_ENOBUFS);
        d->txRestart = 1;
        endTxSemGive(&d->end);
        return END_ERR_BLOCK;
    }
    int length = netMblkChainLen(chain);
    if (length > 1514) {
        // the MUX frees and counts the chain
        mib.ifOutErrors++;
        endTxSemGive(&d->end);
        return -1;
    }
    M_BLK_ID m;
    char *data = umacTakeBuffer(d, &m);
    if (data == nullptr) {
        d->stats[kStTxNoCluster]++;
        endTxSemGive(&d->end);
        return RTOS_EAGAIN;
    }
    netMblkToBufCopy(chain, data, nullptr);
    if (length < 60) {
        memset(data + length, 0, (size_t)(60 - length));
        length = 60;
    }
    m->mLen = length;
    m_freem(chain);
    d->txBlk[d->tx.producer] = m;
    desc.buffer = (uint32_t)(uintptr_t)data;
    desc.physical = uncached_pa(desc.buffer);
    desc.length = (uint16_t)length;
    desc.checksum = 0;
    desc.status = kDescOwned;
    pcap_add_pkt(1, data, length);
    d->tx.producer = (d->tx.producer + 1) & mask;
    endTxSemGive(&d->end);
    umacWrite(d, 8, 0);
    return 0;
}

int umacMCastAddrAdd(END_OBJ *obj, char *address)
{
    UmacDrvCtrl *d = (UmacDrvCtrl *)obj->device;
    if (!validMulticast(address))
        return -1;
    int rc = etherMultiAdd(&d->end, address);
    if (rc == RTOS_ENETRESET)
        umacHashRebuild(d, false);
    return rc < 0 ? -1 : 0;
}

int umacMCastAddrDel(END_OBJ *obj, char *address)
{
    UmacDrvCtrl *d = (UmacDrvCtrl *)obj->device;
    int rc = etherMultiDel(&d->end, address);
    if (rc == RTOS_ENETRESET)
        umacHashRebuild(d, true);
    return rc < 0 ? -1 : 0;
}

int umacMCastAddrGet(END_OBJ *obj, MULTI_TABLE *table) { return etherMultiGet(obj, table); }

} // extern "C"
