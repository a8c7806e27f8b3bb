// The storage manager and the disk driver's requests, as the CE programs call them.
//
// Stores are disk images listed in the run folder's DIR/wince/stores.list, one a line, fields
// separated by tabs:
//   DEVICE  IMAGE  STORE-NAME  DEVICE-TYPE  ATTRIBUTES  MODEL  SERIAL
// e.g. "DSK1:\tdisk.img\tHard Disk\t0x1\t0x0\tTarsk Disk 64\tSN0001". IMAGE is a host path,
// relative to the run folder unless it starts with '/'; DEVICE-TYPE and ATTRIBUTES are numbers
// (0x for hex); MODEL and SERIAL are what the identify request gives (each at most 40 bytes).
// Lines starting with '#' and empty lines are skipped. Sectors are 512 bytes; a store has
// image size / 512 of them.
//
// Partitions are the image's own table: the master boot record at sector 0 and, for an entry of
// type 0x05 or 0x0F, its chain of extended boot records (the first entry of each record is a
// logical partition relative to the record, the second links the next record relative to the
// extended partition's start). The search order is the table's: the MBR entries in order, an
// extended entry replaced by its logical partitions in chain order. A chain ends at an empty
// link, a record without the 0xAA55 signature, a record outside the store, a record seen before,
// or after 128 records. Entries that do not fit in the store are not listed.
// Partition names and mount state live beside the image in IMAGE.parts ("START\tNAME\tMOUNTED"
// lines keyed by the partition's first sector). A partition that has no line there is named
// "PartNN" (NN its place in the search order, made unique) and counts as mounted; the mount
// point (szVolumeName) of a mounted partition is "\" + its name, empty when it is not mounted.
//
// Changes to the table: CreatePartition(Ex) places a partition in the first free area that is
// large enough, 1 MiB aligned (2048 sectors). A plain create makes a primary entry of type 0x0C;
// CreatePartitionEx with type 0x05 makes a logical partition (type 0x0C) in the extended
// partition, making the extended partition over the largest free area first when there is
// none; any other type makes a primary entry of that type. A logical partition's record lies
// 2048 sectors before its data. Each change ends with one sector write that links it in (the
// new record is written before the sector that points to it), so a process cut at any sector
// write leaves the table as it was before or after the change; names are written to IMAGE.parts
// before a create links the partition in and after a delete unlinks it. A store's changes are
// serialised across processes by a lock on the image. Names are at most 31 characters, compared
// without regard to case, unique in a store: ERROR_ALREADY_EXISTS for a second one,
// ERROR_INVALID_NAME for an empty or longer one. No room: ERROR_DISK_FULL. A size of 0 sectors:
// ERROR_INVALID_PARAMETER. A store whose sector 0 carries no table (no 0xAA55): no partitions, and
// creations fail with ERROR_NOT_READY until FormatStore writes an empty table.
//
// Sector requests (DeviceIoControl): IOCTL_DISK_READ and IOCTL_DISK_WRITE take an SG_REQ of one
// buffer as input; sector numbers are relative to the handle (a store's sector 0 is the MBR, a
// partition's sector 0 its boot sector); a request past the handle's end, a buffer shorter than
// count x 512 bytes or a request that is not one buffer gives ERROR_INVALID_PARAMETER, a host
// failure ERROR_READ_FAULT / ERROR_WRITE_FAULT; sr_status is set to the result. They are
// accepted on store handles, partition handles and on CreateFileW("DSK1:") of a store's device.
// IOCTL_DISK_GET_STORAGEID (on a device or store handle) fills a STORAGE_IDENTIFICATION: the
// model and serial text, each zero-terminated, with their bytes swapped in pairs as a drive
// keeps its identify text; ERROR_INSUFFICIENT_BUFFER when the output cannot hold it.
//
// Every call may come from any thread; handles are the process's kernel handles (CloseHandle).
//
// Test hook: WINCE_STORE_CUT=N ends the process (status 137, as killed) in place of its N-th
// sector write to any store, counting from 1: the table's writes, sector requests and the file
// writes on its mounted FAT32 and exFAT partitions alike (a sector is written whole or not).
#pragma once

#include "windows.h"

typedef LONGLONG SECTORNUM;

#define STORAGE_DEVICE_CLASS_BLOCK 0x1UL
#define STORAGE_DEVICE_TYPE_REMOVABLE_DRIVE 0x40000000UL
#define STORAGE_DEVICE_TYPE_USB 0x400UL
#define PARTITION_ATTRIBUTE_MOUNTED 0x10UL

typedef struct _STORAGEDEVICEINFO {
    DWORD cbSize;
    WCHAR szProfile[32];
    DWORD dwDeviceClass;
    DWORD dwDeviceType;
    DWORD dwDeviceFlags;
} STORAGEDEVICEINFO;

#pragma pack(push, 4)
typedef struct _STOREINFO {
    DWORD cbSize; // 240
    WCHAR szDeviceName[8];
    WCHAR szStoreName[32];
    DWORD dwDeviceClass;
    DWORD dwDeviceType;
    STORAGEDEVICEINFO sdi; // the identification block: its first word is its size
    DWORD dwDeviceFlags;
    SECTORNUM snNumSectors;
    DWORD dwBytesPerSector;
    SECTORNUM snFreeSectors;
    SECTORNUM snBiggestPartCreatable;
    FILETIME ftCreated;
    FILETIME ftLastModified;
    DWORD dwAttributes;
    DWORD dwPartitionCount;
    DWORD dwMountCount;
    DWORD dwReserved[2];
} STOREINFO, *PSTOREINFO;

typedef struct _PARTINFO {
    DWORD cbSize; // 296
    WCHAR szPartitionName[32];
    WCHAR szFileSys[32];
    WCHAR szVolumeName[64];
    SECTORNUM snNumSectors;
    FILETIME ftCreated;
    FILETIME ftLastModified;
    DWORD dwAttributes;
    BYTE bPartType;
    BYTE bReserved[7];
} PARTINFO, *PPARTINFO;
#pragma pack(pop)

// One sector request: sr_num_sg must be 1.
typedef struct _SG_BUF {
    BYTE *sb_buf;
    DWORD sb_len;
} SG_BUF;
typedef struct _SG_REQ {
    DWORD sr_start;
    DWORD sr_num_sec;
    DWORD sr_num_sg;
    DWORD sr_status;
    void *sr_callback;
    SG_BUF sr_sglist[1];
} SG_REQ;

typedef struct _STORAGE_IDENTIFICATION {
    DWORD dwSize; // bytes written
    DWORD dwFlags;
    DWORD dwManufactureIDOffset;
    DWORD dwSerialNumOffset;
} STORAGE_IDENTIFICATION;

#ifdef __cplusplus
static_assert(sizeof(STOREINFO) == 240, "STOREINFO");
static_assert(sizeof(PARTINFO) == 296, "PARTINFO");
static_assert(sizeof(SG_REQ) == 28, "SG_REQ");
static_assert(sizeof(STORAGE_IDENTIFICATION) == 16, "STORAGE_IDENTIFICATION");
#endif

#define IOCTL_DISK_GET_STORAGEID 0x71C24UL
#define IOCTL_DISK_READ 0x75C08UL
#define IOCTL_DISK_WRITE 0x79C0CUL

#ifdef __cplusplus
extern "C" {
#endif

// Store searches: INVALID_HANDLE_VALUE with ERROR_NO_MORE_ITEMS when no store is listed;
// FindNextStore FALSE with ERROR_NO_MORE_ITEMS after the last. cbSize must be 240
// (ERROR_INVALID_PARAMETER).
HANDLE FindFirstStore(STOREINFO *info);
BOOL FindNextStore(HANDLE search, STOREINFO *info);
BOOL FindCloseStore(HANDLE search);
// By device name ("DSK1:", without regard to case): ERROR_FILE_NOT_FOUND when not listed,
// ERROR_ACCESS_DENIED when its image cannot be opened for reading and writing.
HANDLE OpenStore(LPCWSTR deviceName);
BOOL GetStoreInfo(HANDLE store, STOREINFO *info);
// Dismounts every partition of the store.
BOOL DismountStore(HANDLE store);
// An empty partition table (one sector write); the names are forgotten.
BOOL FormatStore(HANDLE store);

HANDLE FindFirstPartition(HANDLE store, PARTINFO *info);
BOOL FindNextPartition(HANDLE search, PARTINFO *info);
BOOL FindClosePartition(HANDLE search);
// ERROR_FILE_NOT_FOUND for a name the store does not hold.
HANDLE OpenPartition(HANDLE store, LPCWSTR name);
// The state now (a partition deleted since the open: ERROR_FILE_NOT_FOUND).
BOOL GetPartitionInfo(HANDLE partition, PARTINFO *info);
// ERROR_ALREADY_EXISTS when it is mounted already. Dismounting an unmounted partition succeeds.
BOOL MountPartition(HANDLE partition);
BOOL DismountPartition(HANDLE partition);
BOOL RenamePartition(HANDLE partition, LPCWSTR newName);
BOOL CreatePartition(HANDLE store, LPCWSTR name, SECTORNUM sectors);
BOOL CreatePartitionEx(HANDLE store, LPCWSTR name, BYTE partType, SECTORNUM sectors);
BOOL DeletePartition(HANDLE store, LPCWSTR name);

// Sector and identify requests (above). The overlapped argument must be null. On a file
// handle of "/tmp/i2c0" (the I2C bus's EEPROM, an image file DIR/ce/tmp/i2c0 read and written
// at the handle's position): the driver's self-tests 0 to 4, with no data, TRUE when they
// pass, ERROR_GEN_FAILURE when not (ceDevices.cpp tells what each does); any other file
// handle: ERROR_INVALID_HANDLE.
BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                     LPVOID overlapped);

// "\NAME" (or "\NAME\...") of a mounted FAT or exFAT partition: its free bytes (free clusters
// times cluster size; exFAT from its allocation bitmap), the data area as total, free also for
// the caller. A mounted partition of another kind, or one whose FAT or bitmap is over 64 MiB:
// ERROR_UNRECOGNIZED_VOLUME; any other path: ERROR_PATH_NOT_FOUND.
BOOL GetDiskFreeSpaceExW(LPCWSTR directory, ULONGLONG *freeToCaller, ULONGLONG *total, ULONGLONG *totalFree);

#ifdef __cplusplus
}
#endif
