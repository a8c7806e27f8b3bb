/* Board support of the card on this host: the persistent sectors kept by the host, cached in
 * memory and written back by the host thread "Flash"; the board's flash calls over them; image
 * writes; the EEPROM of the host; the board queries. */
#ifndef SYS_FLASH_H
#define SYS_FLASH_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { FLASH_SECTOR_SIZE = 0x10000, FLASH_CACHED_SECTORS = 32 };

typedef int (*FlashRoutine)(int sector, int offset, const void *source, int length);

typedef struct FlashOp {
    struct FlashOp *next;
    int (*routine)(int sector, int offset, const void *source, int length);
    int sector;
    int offset;
    const void *source;
    int length;
} FlashOp;

int ezvPersistentStorageRead(int sector, int offset, void *destination, int length);
int ezvPersistentStorageWrite(int sector, int offset, const void *data, int length);
int ezvPersistentStorageErase(int sector);
void ezvFlashOpInit(void);
int FlashSectorsSync(int sector);
void ezvFlashOpPush(FlashOp *operation);
FlashOp *ezvFlashOpPop(void);
void ezvFlashOpWorker(int startSemaphore);

/* Waits until "Flash" has passed every queued operation to the host; returns the number of
 * host write or erase calls that failed since the start. */
int ezvFlashOpDrain(void);
/* Drops the sector cache after a drain, so that the next access reads what the host holds
 * (a restart of the card without restarting the process). */
void ezvFlashOpForget(void);

int sysFLASHWrite(uint32_t address, const void *data, int length);
int sysFLASHRead(uint32_t address, void *destination, int length);
int sysFLASHSectorErase(uint32_t address);
int sysFLASHPageSize(void);
int sysFLASHSectorSize(void);
int sysNOVRAMSectorSize(void);
int sysNOVRAMNumSectors(void);
int sysNOVRAMType(void);
uint32_t sysNOVRAMSectorBase(void);
int sysFLASHInit(void);
int sysFLASHSectorIndex(uint32_t address);
int sysFLASHCIWrite(int offset, const void *data, int length);
int sysFLASHSSWrite(int offset, const void *data, int length);
int sysEEPROMInit(void);
int sysEEPROMRead(int offset, void *data, int length);
int sysEEPROMWrite(int offset, const void *data, int length);
int sysEEPROMSize(void);

int sysBspInit(void);
/* The board's halt register: stops the card for good (the calling task ends). */
void sysBoardHalt(uint16_t value);
int sysBootBlockRev(void);
int sysGetRoHS(void);
int sysGetSerialNum(void);
int sysGetSerialAlgm(void);
int sysPartitionSearch(void);
int sysGetMfgRepairCount(void);
int sysGetMfgRepairDate(void);
int sysGetMfgDate(void);
int sysGetMfgId(void);
int sysGetMfgInfo(void);
int sysGetStartType(void);
void reboot(int startType);
int rebootHookAdd(void (*routine)(int));

enum { BOOT_PARAMS_SIZE = 512 };
char *bootStringToStruct(char *bootLine, void *parameters);
void bootParamsErrorPrint(const char *bootLine, const char *errorPosition);
int updateIPAddressBrume(const char *text);
int ezvOpenPcapFile(void);
int randomDelay(int minimum, int maximum);

#ifdef __cplusplus
}
#endif
#endif
