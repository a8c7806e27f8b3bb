/* The ASIC bus driver's parts: the bus context with its memory pool, the children's ChipletIo,
   the bring-up and the I2C controller. */
#ifndef ASIC_BUS_INTERNAL_H
#define ASIC_BUS_INTERNAL_H

#include "PbLib.h"
#include "Protocol/AsicI2c.h"
#include "Protocol/AsicMemory.h"
#include "Protocol/ChipletIo.h"
#include "UefiPciIo.h"

#ifdef __cplusplus
extern "C" {
#endif

#define ASIC_SIG(a, b, c, d) ((UINT32)(a) | (UINT32)(b) << 8 | (UINT32)(c) << 16 | (UINT32)(d) << 24)
#define SIGNATURE_BUS ASIC_SIG('f', 'b', 'd', 'c')
#define SIGNATURE_CHILD ASIC_SIG('f', 'b', 'c', 'c')
#define SIGNATURE_FREE ASIC_SIG('f', 'm', 'f', 'r')
#define SIGNATURE_ALLOCATED ASIC_SIG('f', 'm', 'a', 'l')
#define SIGNATURE_MAPPING ASIC_SIG('f', 'b', 'd', 'm')

#define ASIC_PAGE 4096ull
#define ASIC_POOL_FIRST 1ull
#define ASIC_POOL_PAGES 0x3FFFull
#define ASIC_DEVICE_FIRST 0x1127u
#define ASIC_DEVICE_SECOND 0x1128u
#define ASIC_I2C_BASE 0x171000u

/* A run of pages, on the free list (address order) or the allocated list. */
typedef struct ASIC_BLOCK {
    UINT32 Signature;
    struct ASIC_BLOCK *Next;
    UINT64 First, Count;
} ASIC_BLOCK;

typedef struct {
    UINT64 First, Count;
    ASIC_BLOCK *Free, *Allocated;
} ASIC_POOL;

EFI_STATUS AsicPoolInit(ASIC_POOL *Pool, UINT64 First, UINT64 Count);
/* First fit (At FALSE) or the free block holding [Page, Page + Pages) (At TRUE). */
EFI_STATUS AsicPoolTake(ASIC_POOL *Pool, UINT64 Pages, BOOLEAN At, UINT64 Page, ASIC_BLOCK **Block);
/* Only a block on the allocated list goes back (EFI_INVALID_PARAMETER otherwise). */
EFI_STATUS AsicPoolGive(ASIC_POOL *Pool, ASIC_BLOCK *Block);
BOOLEAN AsicPoolIsAllocated(const ASIC_POOL *Pool, const ASIC_BLOCK *Block);
ASIC_BLOCK *AsicPoolFindAllocated(const ASIC_POOL *Pool, UINT64 First, UINT64 Count);
VOID AsicPoolRelease(ASIC_POOL *Pool);

typedef struct ASIC_CHILD_ROW {
    CHAR8 Tag[4];
    UINT8 Bar;
    UINT32 Offset, Length;
} ASIC_CHILD_ROW;

typedef struct ASIC_BUS ASIC_BUS;

typedef struct ASIC_CHILD {
    UINT32 Signature;
    EFI_HANDLE Handle;
    CHIPLET_IO_PROTOCOL Io;
    EFI_DEVICE_PATH_PROTOCOL *Path;
    struct ASIC_CHILD *Next;
    const ASIC_CHILD_ROW *Row;
    EFI_PCI_IO_PROTOCOL *PciIo;
    ASIC_BUS *Bus;
} ASIC_CHILD;

struct ASIC_BUS {
    UINT32 Signature;
    EFI_HANDLE Controller;
    EFI_PCI_IO_PROTOCOL *PciIo;
    ASIC_CHILD *Children;
    ASIC_POOL Pool;
    ASIC_MEMORY_PROTOCOL Memory;
    ASIC_I2C_PROTOCOL I2c;
    ASIC_I2C_BLOCK_PROTOCOL I2cBlock;
};

typedef struct {
    UINT32 Signature;
    UINT32 Operation;
    ASIC_BLOCK *Block;
    VOID *Host;
    UINTN Bytes;
} ASIC_MAPPING;

/* One 32-bit register of BAR 0. */
static inline EFI_STATUS AsicRead32(EFI_PCI_IO_PROTOCOL *Io, UINT32 Reg, UINT32 *Value)
{
    return Io->Mem.Read(Io, EfiPciIoWidthUint32, 0, Reg, 1, Value);
}
static inline EFI_STATUS AsicWrite32(EFI_PCI_IO_PROTOCOL *Io, UINT32 Reg, UINT32 Value)
{
    return Io->Mem.Write(Io, EfiPciIoWidthUint32, 0, Reg, 1, &Value);
}
/* Returns a failing status from the enclosing function. */
#define ASIC_TRY(x)          \
    do {                     \
        EFI_STATUS s_ = (x); \
        if (EFI_ERROR(s_))   \
            return s_;       \
    } while (0)

/* ChipletIo of a child over its window. */
VOID AsicChipletInit(ASIC_CHILD *Child);
/* Bytes between host memory and ASIC memory at a device address, through BAR 1. */
EFI_STATUS AsicCopyToDevice(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Device, const VOID *Host, UINT64 Bytes);
EFI_STATUS AsicCopyFromDevice(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Device, VOID *Host, UINT64 Bytes);

/* The bring-up by device id; *Children tells whether the children are to be made. */
EFI_STATUS AsicBringUp(EFI_PCI_IO_PROTOCOL *PciIo, UINT16 DeviceId, ASIC_I2C_PROTOCOL *I2c, BOOLEAN *Children);

/* The I2C interfaces of a bus context. */
VOID AsicI2cInit(ASIC_BUS *Bus);
extern const ASIC_I2C_CAPABILITY gAsicI2cCapability;

#ifdef __cplusplus
}
#endif

#endif
