/* DiskTest Execute: the operation of a command code. */
#include "DiskSecurity.h"

#include "DiskReports.h"

static EFI_STATUS EFIAPI diskTestExecute(DISK_TEST_PROTOCOL *This, EFI_HANDLE Disk, EFI_HANDLE PassThru, UINT32 Command,
                                         DISK_TEST_ARGS *Args)
{
    (void)This;
    UINT32 a1 = Args ? Args->Arg1 : 0, a2 = Args ? Args->Arg2 : 0;
    switch (Command % 0x10000u) {
    case DISK_TEST_SECTOR_DUMP: return DrSectorDump(Disk, a1, a2);
    case DISK_TEST_SECTOR_WRITE: return DrSectorWrite(Disk, a1, a2);
    case DISK_TEST_ATA_ERASE: return DsSecureErase(Disk, PassThru, FALSE);
    case DISK_TEST_UNLOCK: return DsUnlock(Disk, PassThru);
    case DISK_TEST_DISK_INFO: return DrDiskInfo(Disk, PassThru);
    case DISK_TEST_CRYPTO_ERASE: return DsSecureErase(Disk, PassThru, TRUE);
    case DISK_TEST_LOCK: return DsLock(Disk, PassThru);
    case DISK_TEST_FREEZE: return DsFreeze(Disk, PassThru);
    case DISK_TEST_ERASE_ALL: return DsEraseAll();
    case DISK_TEST_DISK_IN_USE: return DsDiskInUse(Disk, PassThru);
    case DISK_TEST_PARTITION_RESET: return DsPartitionReset(a1);
    case DISK_TEST_READ_ALL: return DrReadAll(Disk);
    case DISK_TEST_THROUGHPUT: return DrThroughput(Disk);
    case DISK_TEST_SET_DISK_COMMAND:
    case DISK_TEST_PRINT_STATUS:
    case DISK_TEST_SET_AUTO_LOCK:
    case DISK_TEST_SET_FSDB:
    case DISK_TEST_SET_FIPS:
    case DISK_TEST_PRINT_HINTS: return DsSettings(Command % 0x10000u, Args);
    default: (void)a2; return EFI_INVALID_PARAMETER;
    }
}

DISK_TEST_PROTOCOL gDiskTest = {DISK_TEST_REVISION, diskTestExecute};
