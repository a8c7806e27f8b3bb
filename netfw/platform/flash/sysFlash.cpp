// Board support on this host: persistent sectors cached in memory and written back by the host
// thread "Flash", the board's flash calls over them, image writes, the host's EEPROM and the
// board queries with their fixed answers.
#include "sysFlash.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ezvHost.h"
#include "vslPlatform.h"
#include "lmLib.h"

namespace {

struct FlashSectors {
    uint32_t loaded;
    unsigned char *buffer[FLASH_CACHED_SECTORS];
};

FlashSectors flashSectors;
FlashOp *g_head, *g_tail;
int g_queueLock, g_wake;
FlashRoutine g_writeRoutine, g_eraseRoutine;
volatile int invokeFtp;
volatile int sector0_dirty = 1, sector1_dirty = 1;
pthread_once_t g_once = PTHREAD_ONCE_INIT;

// Progress of the worker, for drains: operations queued and operations done.
pthread_mutex_t g_progressLock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t g_progressCond = PTHREAD_COND_INITIALIZER;
unsigned g_queued, g_done;
int g_failures;

int hostWrite(int sector, int offset, const void *source, int length)
{
    return ezvPersistentStorageWriteExternal(sector, offset, source, length) == length ? 0 : -1;
}

int hostErase(int sector, int, const void *, int) { return ezvPersistentStorageEraseExternal(sector); }

void startQueue()
{
    memset(&flashSectors, 0, sizeof flashSectors);
    int start = ezvSemCreate(0);
    g_wake = ezvSemCreate(0);
    g_queueLock = ezvSemCreate(1);
    g_writeRoutine = hostWrite;
    g_eraseRoutine = hostErase;
    if (ezvTaskSpawn("Flash", 70, 0, 2048, ezvFlashOpWorker, start) == -1) {
        printf("ezvFlashOpInit: cannot start Flash\n");
        ezvSemDestroy(start);
        return;
    }
    ezvSemTake(start, 0xFFFFFFFFu);
    ezvSemDestroy(start);
}

bool validSector(int sector) { return sector >= 0 && sector < FLASH_CACHED_SECTORS; }

bool validRange(int offset, int length)
{
    return offset >= 0 && length >= 0 && offset <= FLASH_SECTOR_SIZE && length <= FLASH_SECTOR_SIZE - offset;
}

FlashOp *newOp()
{
    FlashOp *op = (FlashOp *)malloc(sizeof(FlashOp));
    if (op != nullptr)
        memset(op, 0, sizeof *op);
    return op;
}

void sectorOf(uint32_t address, int *sector, int *offset)
{
    if (address < 0x10000) {
        *sector = 0;
        *offset = (int)address;
    } else if (address < 0x20000) {
        *sector = 1;
        *offset = (int)(address - 0x10000);
    } else if (address < 0x30000) {
        *sector = 2;
        *offset = (int)(address - 0x20000);
    } else {
        // The secure storage's spare sector and those above it.
        *sector = (int)(address >> 16);
        *offset = (int)(address & 0xFFFFu);
    }
}

} // namespace

extern "C" {

void ezvFlashOpInit(void) { pthread_once(&g_once, startQueue); }

int FlashSectorsSync(int sector)
{
    if (!validSector(sector))
        return -1;
    if (flashSectors.loaded & (1u << sector))
        return 0;
    if (flashSectors.buffer[sector] == nullptr) {
        flashSectors.buffer[sector] = (unsigned char *)malloc(FLASH_SECTOR_SIZE);
        if (flashSectors.buffer[sector] == nullptr)
            return -1;
    }
    if (ezvPersistentStorageReadExternal(sector, 0, flashSectors.buffer[sector], FLASH_SECTOR_SIZE) !=
        FLASH_SECTOR_SIZE)
        return -1;
    flashSectors.loaded |= 1u << sector;
    return 0;
}

int ezvPersistentStorageRead(int sector, int offset, void *destination, int length)
{
    ezvFlashOpInit();
    if (!validSector(sector) || !validRange(offset, length) || destination == nullptr)
        return -1;
    if (FlashSectorsSync(sector) != 0)
        return -1;
    memcpy(destination, flashSectors.buffer[sector] + offset, length);
    return (int)(intptr_t)destination;
}

// A write into a sector that could not be loaded is discarded (it would otherwise reach the
// host beside stale bytes of a fresh buffer); the caller sees -1.
int ezvPersistentStorageWrite(int sector, int offset, const void *data, int length)
{
    ezvFlashOpInit();
    if (!validSector(sector) || !validRange(offset, length) || data == nullptr)
        return -1;
    if (FlashSectorsSync(sector) != 0)
        return -1;
    // The operation carries its own copy of the bytes: a later erase and rewrite of the cache
    // must not change what an earlier queued write puts on the medium.
    FlashOp *op = (FlashOp *)malloc(sizeof(FlashOp) + (length > 0 ? length : 1));
    if (op == nullptr)
        return -1;
    memset(op, 0, sizeof *op);
    unsigned char *copy = (unsigned char *)(op + 1);
    memcpy(flashSectors.buffer[sector] + offset, data, length);
    memcpy(copy, data, length);
    op->routine = g_writeRoutine;
    op->sector = sector;
    op->offset = offset;
    op->source = copy;
    op->length = length;
    ezvFlashOpPush(op);
    return length;
}

int ezvPersistentStorageErase(int sector)
{
    ezvFlashOpInit();
    if (!validSector(sector))
        return -1;
    FlashOp *op = newOp();
    if (op == nullptr)
        return -1;
    if (flashSectors.buffer[sector] != nullptr)
        memset(flashSectors.buffer[sector], 0xFF, FLASH_SECTOR_SIZE);
    op->routine = g_eraseRoutine;
    op->sector = sector;
    ezvFlashOpPush(op);
    return 0;
}

void ezvFlashOpPush(FlashOp *operation)
{
    operation->next = nullptr;
    ezvSemTake(g_queueLock, 0xFFFFFFFFu);
    if (g_tail != nullptr)
        g_tail->next = operation;
    else
        g_head = operation;
    g_tail = operation;
    pthread_mutex_lock(&g_progressLock);
    g_queued++;
    pthread_mutex_unlock(&g_progressLock);
    ezvSemGive(g_queueLock);
    ezvSemGive(g_wake);
}

FlashOp *ezvFlashOpPop(void)
{
    ezvSemTake(g_queueLock, 0xFFFFFFFFu);
    FlashOp *op = g_head;
    if (op != nullptr) {
        g_head = op->next;
        if (g_head == nullptr)
            g_tail = nullptr;
    }
    ezvSemGive(g_queueLock);
    return op;
}

void ezvFlashOpWorker(int startSemaphore)
{
    ezvSemGive(startSemaphore);
    for (;;) {
        ezvSemTake(g_wake, 0xFFFFFFFFu);
        while (FlashOp *op = ezvFlashOpPop()) {
            int rc = op->routine(op->sector, op->offset, op->source, op->length);
            if (rc != 0) {
                // The medium does not hold what the cache does: let the next access read the
                // host's copy again, and count the failure for those who wait on the queue.
                // An error, not a fatal report: that would stop this thread and every later
                // write with it.
                lmcLog(8, (LM_MODULE_FLASH << 16) | 1, __FILE__, __LINE__, LM_MODULE_FLASH, 0, rc,
                       "Flash: host %s of sector %d failed", op->routine == g_eraseRoutine ? "erase" : "write",
                       op->sector);
                flashSectors.loaded &= ~(1u << op->sector);
                pthread_mutex_lock(&g_progressLock);
                g_failures++;
                pthread_mutex_unlock(&g_progressLock);
            }
            invokeFtp = 1;
            free(op);
            pthread_mutex_lock(&g_progressLock);
            g_done++;
            pthread_cond_broadcast(&g_progressCond);
            pthread_mutex_unlock(&g_progressLock);
        }
        if (invokeFtp) {
            ezvStartFTP();
            invokeFtp = 0;
        }
    }
}

int ezvFlashOpDrain(void)
{
    ezvFlashOpInit();
    // A wait on "Flash" like any other of the library (Flash may need to pass the task lock).
    vslWaitBegin();
    pthread_mutex_lock(&g_progressLock);
    while (g_done != g_queued)
        pthread_cond_wait(&g_progressCond, &g_progressLock);
    int failures = g_failures;
    pthread_mutex_unlock(&g_progressLock);
    vslWaitEnd();
    return failures;
}

void ezvFlashOpForget(void)
{
    ezvFlashOpDrain();
    flashSectors.loaded = 0;
    sector0_dirty = 1;
    sector1_dirty = 1;
}

int sysFLASHPageSize(void) { return ezvPersistentStorageGetPageSize(); }

int sysFLASHWrite(uint32_t address, const void *data, int length)
{
    int page = sysFLASHPageSize();
    if (length < 0 || page <= 0)
        return -1;
    unsigned char *buffer = (unsigned char *)malloc((size_t)length + page);
    if (buffer == nullptr)
        return -1;
    memset(buffer, 0, (size_t)length + page);
    memcpy(buffer, data, length);
    int sector, offset;
    sectorOf(address, &sector, &offset);
    if (sector == 0)
        sector0_dirty = 1;
    else if (sector == 1)
        sector1_dirty = 1;
    if (offset % page != 0) {
        free(buffer);
        return -1;
    }
    int rounded = (length + page - 1) / page * page;
    int rc = ezvPersistentStorageWrite(sector, offset, buffer, rounded);
    free(buffer);
    return rc == rounded ? 0 : -1;
}

int sysFLASHRead(uint32_t address, void *destination, int length)
{
    int page = sysFLASHPageSize();
    if (length < 0 || page <= 0)
        return -1;
    unsigned char *buffer = (unsigned char *)malloc((size_t)length + 2 * (size_t)page);
    if (buffer == nullptr)
        return -1;
    int sector, offset;
    sectorOf(address, &sector, &offset);
    int head = offset % page;
    int total = (head + length + page - 1) / page * page;
    // A failed read leaves the caller's buffer alone and reports the failure.
    if (ezvPersistentStorageRead(sector, offset - head, buffer, total) == -1) {
        free(buffer);
        return -1;
    }
    memcpy(destination, buffer + head, length);
    free(buffer);
    return 0;
}

int sysFLASHSectorErase(uint32_t address)
{
    if (address < 0x10000) {
        if (sector0_dirty) {
            sector0_dirty = 0;
            return ezvPersistentStorageErase(0);
        }
        return 0;
    }
    if (address == 0x10000) {
        if (sector1_dirty) {
            sector1_dirty = 0;
            return ezvPersistentStorageErase(1);
        }
        return 0;
    }
    if (address == 0x20000)
        return ezvPersistentStorageErase(2);
    if (address == 0x30000)
        return ezvPersistentStorageErase(3);
    printf("sysFLASHSectorErase: bad sector(0x%x)\n", (unsigned)address);
    return -1;
}

int sysFLASHSectorSize(void) { return sysNOVRAMSectorSize(); }

int sysNOVRAMSectorSize(void)
{
    int size = ezvPersistentStorageGetSectorSize();
    if (size >= 0x10000)
        return 0x10000;
    printf("sysNOVRAMSectorSize: sector size error, sectorsize(0x%x)\n", (unsigned)size);
    return 0;
}

int sysNOVRAMNumSectors(void)
{
    int sectors = ezvPersistentStorageGetNumSectors();
    if (sectors > 1)
        return 2;
    printf("sysNOVRAMSectorSize: sector error, sectors(0x%x)\n", (unsigned)sectors);
    return 0;
}

int sysNOVRAMType(void) { return 1; }
uint32_t sysNOVRAMSectorBase(void) { return 0; }
int sysFLASHInit(void) { return 0; }

int sysFLASHSectorIndex(uint32_t address)
{
    int sector, offset;
    sectorOf(address, &sector, &offset);
    return sector;
}

static int imageWrite(int image, int offset, const void *data, int length)
{
    if (offset == 0 && ezvImageErase(image, const_cast<void *>(data), length) == -1)
        return -1;
    return ezvImageWrite(image, offset, data, length);
}

int sysFLASHCIWrite(int offset, const void *data, int length) { return imageWrite(1, offset, data, length); }
int sysFLASHSSWrite(int offset, const void *data, int length) { return imageWrite(2, offset, data, length); }

// The host offers a small file-backed EEPROM (it has none of its own).
int sysEEPROMInit(void) { return ezvEepromGetSize() > 0 ? 0 : -1; }
int sysEEPROMSize(void) { return ezvEepromGetSize(); }

int sysEEPROMRead(int offset, void *data, int length) { return ezvEepromRead(offset, data, length) == length ? 0 : -1; }

int sysEEPROMWrite(int offset, const void *data, int length)
{
    return ezvEepromWrite(offset, data, length) == length ? 0 : -1;
}

int sysBspInit(void) { return 0; }
int sysBootBlockRev(void) { return -1; }
int sysGetRoHS(void) { return 0; }
int sysGetSerialNum(void) { return 0; }
int sysGetSerialAlgm(void) { return 0; }

// This board has no partition table to search.
int sysPartitionSearch(void) { return 0; }

int sysGetMfgRepairCount(void)
{
    printf("sysGetMfgRepairCount stubbed out!\n");
    return 0;
}

int sysGetMfgRepairDate(void)
{
    printf("sysGetMfgRepairDate stubbed out!\n");
    return 0;
}

int sysGetMfgDate(void)
{
    printf("sysGetMfgDate stubbed out!\n");
    return 0;
}

int sysGetMfgId(void)
{
    printf("sysGetMfgId stubbed out!\n");
    return 0;
}

int sysGetMfgInfo(void)
{
    printf("sysGetMfgInfo: stubbed out!\n");
    return 0;
}

int sysGetStartType(void)
{
    printf("sysGetStartType: always a SYS_COLD_START!\n");
    return 1;
}

void reboot(int startType) { printf("reboot: Can't do this! startType(0x%x)\n", (unsigned)startType); }

int rebootHookAdd(void (*routine)(int))
{
    printf("rebootHookAdd: did not register func(0x%p)\n", (void *)routine);
    return 0;
}

// The boot-parameter record as the boot-line parser fills it.
struct BootParams {
    char bootDev[16];
    char hostName[16];
    char targetName[16];
    char ead[24];
    char bad[24];
    char had[24];
    char gad[24];
    char bootFile[80];
    char startupScript[80];
    char usr[16];
    char passwd[16];
    char other[80];
    int32_t procNum;
    int32_t flags;
    int32_t unitNum;
    char unused[84];
};
static_assert(sizeof(BootParams) == BOOT_PARAMS_SIZE, "boot-parameter record");

char *bootStringToStruct(char *bootLine, void *parameters)
{
    BootParams *p = (BootParams *)parameters;
    memset(p, 0, sizeof *p);
    strcpy(p->bootDev, "rtlcp");
    strcpy(p->hostName, "host");
    strcpy(p->targetName, "vxTarget");
    // Nothing reads the user and password; no password is built in.
    strcpy(p->usr, "target");
    p->procNum = 0;
    p->flags = 0x40;
    p->unitNum = 0;
    return bootLine + strlen(bootLine);
}

void bootParamsErrorPrint(const char *bootLine, const char *errorPosition)
{
    printf("Error in boot line:\n%s\n%*c\n", bootLine, (int)(errorPosition - bootLine + 1), '^');
}

int updateIPAddressBrume(const char *text)
{
    int fd = ezvOpenExternal("/tmp/myipzvk.txt", 0x242, 0644);
    if (fd < 0)
        return -1;
    int n = ezvWriteExternal(fd, text, (int)strlen(text));
    ezvCloseExternal(fd);
    return n < 0 ? -1 : 0;
}

int ezvOpenPcapFile(void) { return ezvOpenExternal("/tmp/zvk_wlan.pcap", 0, 0); }

int randomDelay(int minimum, int maximum)
{
    if (maximum < minimum)
        return minimum;
    return minimum + rand() % (maximum - minimum + 1);
}

} // extern "C"
