// Inside the Ethernet driver: the control block, the descriptor, and the calls its files
// share.
#ifndef UMAC_DRV_H
#define UMAC_DRV_H

#include <stdint.h>

#include "fpEnet.h"
#include "umacEnd.h"
#include "vslSemLib.h"

// The host's MAC driver and its control requests.
#define UMAC_HOST_PATH "/tmp/zvk_umac"
enum {
    UMAC_HOST_REG_WRITE = 5558,
    UMAC_HOST_REG_READ = 5559,
    UMAC_HOST_ISR_INSTALL = 5560,
    UMAC_HOST_ISR_REMOVE = 5561,
    UMAC_HOST_INT_ENABLE = 5566,
    UMAC_HOST_INT_WAIT = 5567,
    UMAC_HOST_LINK_CONTROL = 5569,
    UMAC_HOST_RX_BEGIN = 5578,
    UMAC_HOST_RX_END = 5579,
    UMAC_HOST_LINK_DONE = 5583
};

// Descriptor bits.
constexpr uint16_t kDescOwned = 0x8000;
constexpr uint16_t kRxErrorBits = 0x3880;
constexpr uint16_t kRxCrcError = 0x2000;
constexpr uint16_t kRxLengthError = 0x1000;
constexpr uint16_t kRxOverrun = 0x0800;
constexpr uint16_t kTxErrorBits = 0x4600;
constexpr int kRxBufferSize = 1536;
constexpr int kClusterSize = 1596;
constexpr int kInterruptSources = 0x202A;

struct UmacDesc {
    uint32_t physical;
    uint16_t status;
    uint16_t length;
    uint32_t checksum;
    uint32_t buffer; // the firmware's address of the buffer
};
static_assert(sizeof(UmacDesc) == 16, "descriptor layout");

struct UmacRing {
    char *block;
    UmacDesc *base;
    uint32_t blockSize;
    int count;
    int next; // receive: the next descriptor
    int producer, consumer; // transmit
};

struct UmacPort {
    uint32_t phyId, part, rev;
    int linkState; // 1 up, 0 down
    uint32_t portConfig;
    int autoNegStatus; // 1 enabled, 2 disabled
    uint32_t mauType;
    int jackType;
    uint16_t idReg2, idReg3;
};

struct UmacDrvCtrl {
    END_OBJ end;
    int unit;
    uint32_t regBase;
    uint32_t *window;
    UmacRing rx, tx;
    // The buffer block of each descriptor's buffer: the driver's own record, so that a buffer
    // is never lost whatever the MAC leaves in a descriptor.
    M_BLK_ID rxBlk[256], txBlk[256];
    int ringAlign;
    int rxOffset;
    int field5;
    int flags[2];
    int numbers[4];
    uint8_t station[6];
    NET_POOL pool;
    char *poolMem; // buffer and cluster blocks
    char *clMem; // clusters
    CL_POOL_ID clPool;
    int started;
    uint32_t macControl;
    uint16_t linkConfig;
    int masterSlave;
    int pause;
    volatile int txBlocked, txRestart, rxPending, reclaimPending;
    uint32_t rxCksum;
    volatile uint32_t macState;
    int rxOwned;
    uint32_t rxRestarts, rxDrops;
    uint32_t savedRxStatus;
    UmacPort port;
    uint32_t stats[kStWords];
    int fd; // the host driver's descriptor
    int worker; // the worker task, 0 when none
    volatile int workerQuit;
    volatile int workerRunning;
    int loaded; // entered in the port table
    // the locally administered address: its restart counter, the restart pending (with its
    // requests counted and its countdown task), and whether the address changed
    uint32_t laaRestarts;
    volatile int laaPending;
    uint8_t laaRequests;
    uint32_t laaTime;
    int laaTask;
    struct LaaCountdown *laaCountdown;
    struct LaaCountdown *laaRunning; // the restart the countdown runs
    int addressChanged;
};

extern UmacDrvCtrl *pUmacDrvCtrl;
extern UmacDrvCtrl *pCommonFpDrvCtrl[FP_MAX_PORTS];

// One host request (the descriptor of the loaded driver).
int umacHost(int code, uint32_t *words);
uint32_t umacRead(UmacDrvCtrl *d, int offset);
void umacWrite(UmacDrvCtrl *d, int offset, uint32_t value);
void umacSetBits(UmacDrvCtrl *d, int offset, uint32_t bits);
void umacClearBits(UmacDrvCtrl *d, int offset, uint32_t bits);
// The link-control word to the host; monitoring off (remembering whether it was on) and on.
void umacLinkControl(uint32_t word);
int umacMonitoringOff(void);
void umacMonitoringOn(void);
// Waits on the card's clock.
void umacWaitMs(int ms);
// The port state key (and the driver's copy of it).
void umacMacStateSet(UmacDrvCtrl *d, uint32_t state);

// Jobs and passes of the network job task.
void umacReceive(UmacDrvCtrl *d);
void umacReclaim(UmacDrvCtrl *d);
void umacReceiveShutdown(UmacDrvCtrl *d);
void umacHashRebuild(UmacDrvCtrl *d, bool cleared);
int umacMulticastHash(const uint8_t *address);
int UmacWorker(int control, int, int, int, int, int, int, int, int, int);
// A buffer of the pool with its block recorded before the data area: the data area.
char *umacTakeBuffer(UmacDrvCtrl *d, M_BLK_ID *block);
// Gives a receive descriptor its buffer back, owned by the MAC.
void umacRxGive(UmacDrvCtrl *d, int index);

// The address restart request (0xC0046913) and the driver restart it leads to.
int fpProcessLAARestart(UmacDrvCtrl *d, char *argument);
void fpDriverRestartUmac(UmacDrvCtrl *d);
// A countdown still running is ended, a restart running waited for (the driver's unload).
void fpLaaStop(UmacDrvCtrl *d);

// PHY set-up (start, link requests): phyConfig; the link-change job.
void phyConfig(UmacDrvCtrl *d);
void umacLinkDetect(UmacDrvCtrl *d);

#endif
