/* The card's start: the start task and its sequence, the system objects of group 0x09, the
 * engine-NVRAM mirror of the network identity, the configuration task "zvconf" and the
 * module initialise and activate tables. */
#ifndef ZV_STARTUP_H
#define ZV_STARTUP_H

#include <stdint.h>

/* The keys of the groups the start sequence reads and writes (system objects, TCP/IP, Ethernet
 * port, shutdown, backplane, multifunction features). */
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys0F.h"
#include "dmKeys40.h"
#include "valLib.h"
#include "zvStop.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- system objects (the transport bits and their factory word: valLib.h) */

/* The platform record of the card model. */
typedef struct SuPlatformRecord {
    char partNumber[8];
    char productName[24];
    int32_t cardId;
    uint16_t connBits;
    uint16_t zero;
} SuPlatformRecord;

/* System objects. */
int createSuObjects(uint32_t startType);
int initCardServ(void);
int createSuPersistObjects(void);
int createCfObjects(void);
int createSuNetCfgObjects(void);
void formatMfgInfo(const uint8_t *record, char *buffer, int readStatus);
void formatMfgDate(const uint8_t *record, char *buffer);
uint8_t *resetFpClientId(int regenerate);
void changeSuPartNum(const char *partNumber, const char *productName);
/* The record table walk of createSuObjects, on any table (ended by card id 0). */
void suPlatformLookup(const SuPlatformRecord *table, char *partNumber, char *productName, uint32_t *connBits);

/* Engine NVRAM. */
#define ZVK_NVRAM_RECORD_SIZE 116
int configStart(void);
int doZVKSaveRestore(void);
int doZVKSaveRestoreDeferred(void);
int jsrCheckCertFixup(void);
/* Steps 2 to 5 of the start-up decision for a card of this MAC address: 1 to restore; sets
 * the certificate fix-up and write-all flags. */
int jsrStartupDecision(const uint8_t *mac);
/* Whether all values are to be written once start-up is over. */
int jsrWriteAllPending(void);
int jsrWriteFormattedKeys(uint32_t mask);
int jsrNvramFormatIsValid(void);
uint8_t jsrCheckByte(const uint8_t *bytes, int length);
int ZVKRestore(void);
int ZVKSaveUpdate(void);
int zvConf(void);
/* The write window's end (the watchdog routine of the 900-second window). */
void jsrWriteWindowExpired(int unused);
/* Counters of engine-NVRAM writes: all, and those skipped after the window. */
void jsrWriteCounts(uint32_t *all, uint32_t *blocked);

/* Start sequence. */
enum { eALL = 0, eVUDE = 1, eKC2 = 2, eKC3 = 3, eNETSTACK = 4, eBPFDEVICES = 5, eFACILITIES = 6, eSUOBJECTS = 7 };
int zvStartup(void);
/* The card's orderly stop (the host's Ctrl-C): raises the shutdown notice, waits for the
 * acknowledgement of every watcher (at most 5 s) and stops the persistence writer, which
 * writes what is pending. */
int zvShutdown(void);
int zvStart(void);
int zvStartJr(void);
/* Spawns a task (options 0) running an entry without arguments; the task id or -1. */
int zvSpawn(const char *name, int priority, int stackSize, int (*entry)(void));
int startKernelComponents(uint32_t selector);
int waitBPInit(void);
int waitIPConfig(void);
/* The seven handles made by selector 5. */
extern void *zvBpfDevices[7];

/* Module tables: entries and a terminating null. */
typedef int (*ZvAppEntry)(void);
extern ZvAppEntry zvInitializeAppTable[29];
extern ZvAppEntry zvActivateAppTable[58];
int zvRunAppTable(ZvAppEntry *table);

#ifdef __cplusplus
}
#endif
#endif
