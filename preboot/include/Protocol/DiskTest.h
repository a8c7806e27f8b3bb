/* DiskTest (DiskSecurity): the security and maintenance operations of the formatter's ATA disks. */
#ifndef PROTOCOL_DISK_TEST_H
#define PROTOCOL_DISK_TEST_H

#include "Uefi.h"

// clang-format off
#define DISK_TEST_PROTOCOL_GUID {0x5603039A, 0x83FA, 0x414B, {0xB5, 0x55, 0x55, 0xD9, 0x10, 0xD8, 0x08, 0xD1}}
// clang-format on
#define DISK_TEST_REVISION 0x10000u

/* The argument block: word 0 its size (8) and padding, words 1 and 2 the arguments. */
typedef struct {
    UINT16 Size;
    UINT16 Padding;
    UINT32 Arg1;
    UINT32 Arg2;
} DISK_TEST_ARGS;

typedef struct _DISK_TEST_PROTOCOL DISK_TEST_PROTOCOL;
/* Disk: the disk's block-device handle; PassThru: the handle with its ATA pass-through (both
   ignored, and may be null, for the service-wide operations). Command is taken modulo 0x10000. */
typedef EFI_STATUS(EFIAPI *DISK_TEST_EXECUTE)(DISK_TEST_PROTOCOL *This, EFI_HANDLE Disk, EFI_HANDLE PassThru,
                                              UINT32 Command, DISK_TEST_ARGS *Args);
struct _DISK_TEST_PROTOCOL {
    UINT32 Revision;
    DISK_TEST_EXECUTE Execute;
};

#define DISK_TEST_SECTOR_DUMP 0u
#define DISK_TEST_SECTOR_WRITE 1u
#define DISK_TEST_ATA_ERASE 2u
#define DISK_TEST_UNLOCK 3u
#define DISK_TEST_DISK_INFO 4u
#define DISK_TEST_CRYPTO_ERASE 7u
#define DISK_TEST_SET_DISK_COMMAND 9u
#define DISK_TEST_PRINT_STATUS 11u
#define DISK_TEST_SET_AUTO_LOCK 12u
#define DISK_TEST_LOCK 14u
#define DISK_TEST_FREEZE 15u
#define DISK_TEST_ERASE_ALL 16u
#define DISK_TEST_DISK_IN_USE 17u
#define DISK_TEST_SET_FSDB 18u
#define DISK_TEST_PARTITION_RESET 20u
#define DISK_TEST_READ_ALL 21u
#define DISK_TEST_SET_FIPS 22u
#define DISK_TEST_PRINT_HINTS 23u
#define DISK_TEST_THROUGHPUT 24u

#endif
