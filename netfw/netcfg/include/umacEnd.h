/*
 * The card's Ethernet driver: an END driver ("umac", unit 0) over the host's MAC driver
 * "/tmp/zvk_umac", the PHY and link management, and the factory self-test. The entries are
 * plain C names: the debug consoles reach them by name.
 */
#ifndef UMAC_END_H
#define UMAC_END_H

#include <stdint.h>

#include "endLib.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- control requests of the driver (umacIoctl, muxIoctl) */
#define UMAC_IOC_LOAD_FIELD5 ((int)0x40046909u)
#define UMAC_IOC_STATISTICS ((int)0xC004690Du)
#define UMAC_IOC_LINK_CONFIG ((int)0xC0046910u)
#define UMAC_IOC_MASTER_SLAVE ((int)0xC0046920u)
#define UMAC_IOC_PAUSE ((int)0xC0046921u)
#define UMAC_IOC_LOOPBACK ((int)0xC004691Au)
#define UMAC_IOC_LAA_RESTART ((int)0xC0046913u)
#define UMAC_IOC_PORT_CHECK ((int)0xC00469A2u)
#define UMAC_IOC_PORT_CLOSE ((int)0xC00469A6u)

/* Port states (cKeyFpMacState). */
enum { kMacStateLoading = 1, kMacStateLoaded = 2, kMacStateOpen = 6, kMacStateLinkDown = 8, kMacStateHeld = 9 };

/* Words of the statistics record (44 words, request 0xC004690D). */
enum UmacStat {
    kStTxOctets = 0,
    kStRxOctets = 1,
    kStTxFrames = 2,
    kStRxFrames = 3,
    kStRxUnicast = 4,
    kStRxBroadcast = 6,
    kStRxMulticast = 7,
    kStTxUnicast = 8,
    kStTxNonUnicast = 9,
    kStTxAborted = 10,
    kStTxDeferred = 26,
    kStTxOneCollision = 27,
    kStTxMoreCollisions = 28,
    kStTxCollisions = 29,
    kStTxLostCarrier = 31,
    kStTxLateCollisions = 33,
    kStTxRingFull = 34,
    kStTxNoCluster = 35,
    kStTxFlowStops = 36,
    kStRxOverruns = 37,
    kStRxCrcErrors = 39,
    kStRxLengthErrors = 40,
    kStRxAlignmentErrors = 41,
    kStRxNoBuffer = 42,
    kStWords = 44
};

/* ---- the END driver */
extern END_TBL_ENTRY endDevTbl[];
extern char endLoadStrUmac[];
extern int umacRsize, umacTsize;
extern int umacDrvrLoaded;
extern uint32_t linkStatusVal;
/* The register window's base (the driver's and the self-test's window argument). */
extern uint32_t umacWindow[36];

/* The stack's start of the wired port: the device table's row loaded through the MUX,
 * started, and bound to the stack's side (netDevTapBind). 0 or -1. */
int zvEnetStart(void);
/* With an empty string the name query; else opens the host driver and loads. */
END_OBJ *sysUmacEndLoad(char *initString, void *unused);
END_OBJ *umacEndLoad(char *initString, void *unused);
int umacStart(END_OBJ *obj);
int umacStop(END_OBJ *obj);
int umacUnload(END_OBJ *obj);
int umacIoctl(END_OBJ *obj, int code, char *argument);
int umacSend(END_OBJ *obj, M_BLK_ID chain);
int umacMCastAddrAdd(END_OBJ *obj, char *address);
int umacMCastAddrDel(END_OBJ *obj, char *address);
int umacMCastAddrGet(END_OBJ *obj, MULTI_TABLE *table);

uint32_t umac_reg_read(uint32_t address);
void umac_reg_write(uint32_t address, uint32_t value);
int umac_ioctl(int code, void *argument);

/* The stack's receive checksum entries: the software sum of a chain; and the check from the
 * receive trailer (0 with the result when settled, -1 to check in software). */
uint16_t in_rcv_cksum_umac(M_BLK_ID chain, int length);
int flybyInCksum_umac(M_BLK_ID chain, int length, uint16_t *result);
/* Frames that carried a receive trailer. */
extern uint32_t FlyByDetect;

/* ---- PHY and link (window: the register window base) */
extern int g_miiaddr;
extern uint32_t dot1xlinkStatusVal;
uint16_t phyRegRead(uint32_t *window, int reg);
void phyRegWrite(uint32_t *window, int reg, uint16_t value);
void phyReset(uint32_t *window);
uint32_t phyGetId(uint32_t *window);
uint32_t phyGetPart(uint32_t *window);
uint32_t phyGetRev(uint32_t *window);
int phyIsTxPauseResolved(uint32_t *window);
int phyIsRxPauseResolved(uint32_t *window);
void phyGetMauType(uint32_t *window, uint32_t *mauType, uint32_t *portConfig);
void phySetLoopbackMode(uint32_t *window);
void phyTurnLED1On(uint32_t *window);
void phyTurnLED1Off(uint32_t *window);
void phyRegDump(uint32_t *window);

/* ---- the self-test */
int umacPerformSelftest(uint32_t *window);
void stIsr(uint32_t *window);
int stInProgress(void);
void st_dump_statistics(void);
void st_dump_registers(uint32_t *window);

#ifdef __cplusplus
}
#endif
#endif
