/* The store of non-volatile variables: a log of checked records on a device of equal blocks,
   mirrored in RAM, with a hash index, block rotation through a spare block and the store's own
   variables under VarStoreVendor. The same engine serves the flash volume (VarStore) and the
   board's EEPROM (VarStoreBound); the binding supplies the device operations and its numbers.

   Device layout: block 0 holds the binding's header and, at HeaderOffset, the 20-byte store
   header ("VARS", version 1, largest record, capacity, spare-block count, checksum); data blocks
   1 to BlockCount each begin with a 16-byte block header (state, reclaim target) followed by
   records (state, hash, CRC-8, size, attributes, name size, GUID, UTF-16 name, data).

   States take four bytes. Flash: all four bytes hold the state and every change only clears
   bits (0xFF erased/free, 0xFE active/being written, 0xFC full/valid, 0xF8 reclaiming/deleted); a
   change cut part-way leaves some bytes at the new state: the word reads as the furthest state
   any of its bytes shows.
   EEPROM: the state is the sum of the four bytes and a change writes one byte.

   Not reentrant: the binding serialises its callers. */
#ifndef NV_STORE_H
#define NV_STORE_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define NV_ENCODING_FLASH 0u
#define NV_ENCODING_EEPROM 1u

#define NV_RECORD_HEADER 26u
#define NV_RECORD_MIN 28u
#define NV_BLOCK_HEADER 16u
#define NV_STORE_HEADER 20u
#define NV_NAME_MAX 255u /* name bytes with the terminator: the record's name size is one byte */
#define NV_ATTR_WRITE_PROTECT 0x80u

typedef struct NV_DEVICE NV_DEVICE;
struct NV_DEVICE {
    /* Whole transfers or an error; Block 0 is addressed like the data blocks. */
    EFI_STATUS (*Read)(NV_DEVICE *Device, UINT32 Block, UINT32 Offset, UINT32 Length, VOID *Buffer);
    EFI_STATUS (*Write)(NV_DEVICE *Device, UINT32 Block, UINT32 Offset, UINT32 Length, const VOID *Buffer);
    /* Flash: the block set to 0xFF. Not called for the EEPROM encoding (its erase is logical). */
    EFI_STATUS (*EraseBlock)(NV_DEVICE *Device, UINT32 Block);
    /* After a format, before the store header is written to block 0 (flash: erase block 0 and
       write the volume header back). May be null. */
    EFI_STATUS (*PrepareHeaderBlock)(NV_DEVICE *Device);
    /* Zeroed memory that stays for the life of the system (runtime pool); null on failure. */
    VOID *(*Allocate)(UINTN Size);
    VOID (*Release)(VOID *Buffer);
    /* Cold reset after NvInit (may return, as under a test). */
    VOID (*ResetSystem)(VOID);
    UINT32 Encoding;
    BOOLEAN CheckErased; /* an erased block's payload must read 0xFF */
    /* TRUE: SoftBoardID and MiscInfo are the board record in bytes 16 to 31 of block 0.
       FALSE: they are kept as records of the store under VarStoreVendor. */
    BOOLEAN BoardRecordInBlock0;
    UINT32 BlockCount; /* N data blocks */
    UINT32 BlockSize; /* B */
    UINT32 HeaderOffset; /* H, in block 0 */
};

typedef struct NV_STORE NV_STORE;

typedef struct {
    UINT32 Free, Valid, Deleted, Stranded;
    UINT32 Capacity, LargestRecord, SpareCount;
    UINT32 MaxContiguousFree;
    UINT32 Entries; /* index entries in the pool */
    UINT32 ErasedBlocks, ActiveBlocks, FullBlocks, SpareBlocks;
} NV_COUNTERS;

/* Brings the store up from the device, formatting it when its header is not valid.
   EFI_VOLUME_CORRUPTED when no ring start or no spare block can be found; device errors pass
   through; EFI_INVALID_PARAMETER for a geometry the format cannot hold. */
EFI_STATUS NvStoreLoad(NV_DEVICE *Device, NV_STORE **Store);
VOID NvStoreFree(NV_STORE *Store);

/* After ExitBootServices: records without the runtime attribute are hidden and kept untouched,
   writes need RT and BS, the store's own variables cannot be set. */
VOID NvStoreSetRuntime(NV_STORE *Store, BOOLEAN AtRuntime);

/* The variable operations, with the UEFI conventions. */
EFI_STATUS NvStoreGetVariable(NV_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                              UINTN *DataSize, VOID *Data);
EFI_STATUS NvStoreGetNextVariableName(NV_STORE *Store, UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid);
EFI_STATUS NvStoreSetVariable(NV_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                              UINTN DataSize, const VOID *Data);
EFI_STATUS NvStoreQueryVariableInfo(NV_STORE *Store, UINT64 *MaximumStorage, UINT64 *RemainingStorage,
                                    UINT64 *MaximumVariableSize);

/* SoftBoardID under VarStoreVendor straight from the board record in bytes 16 to 31 of block 0,
   without loading the store (devices with BoardRecordInBlock0; the device's Read and Write
   must accept block 0, offsets 0 to 31). */
EFI_STATUS NvBoardGetSoftId(NV_DEVICE *Device, UINTN *DataSize, VOID *Data);
EFI_STATUS NvBoardSetSoftId(NV_DEVICE *Device, UINTN DataSize, const VOID *Data);

/* The parts of a block-0 window (bytes 0 to 31) whose board records hold: SoftBoardID (bytes 16
   to 25, with its checksum) and MiscInfo (26 to 31, with its mark) are kept, the rest of bytes
   16 to 31 zeroed. */
VOID NvBoardKeepValid(UINT8 *Window);

/* TRUE when a record of the name and GUID is indexed (whatever its attributes). */
BOOLEAN NvStoreHas(NV_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid);

/* Converts every pointer the store holds (RAM images, pools, the device) at the virtual-address
   change; the caller converts its own pointer to the store. */
typedef VOID (*NV_CONVERT)(VOID **Pointer);
VOID NvStoreConvertPointers(NV_STORE *Store, NV_CONVERT Convert);

VOID NvStoreCounters(NV_STORE *Store, NV_COUNTERS *Counters);
/* Recounts every block from its records and the lists; FALSE when the counters disagree or an
   index entry does not point at a valid record (for tests). */
BOOLEAN NvStoreCheck(NV_STORE *Store);

/* Dallas/Maxim CRC-8, initial value 0. */
UINT8 NvCrc8(UINT8 Crc, const VOID *Data, UINTN Size);

/* Bytes of a UTF-16 name with its terminator, or 0 when no terminator comes within the first
   MaxBytes bytes. */
UINTN NvNameSize(const CHAR16 *Name, UINTN MaxBytes);

#ifdef __cplusplus
}
#endif

#endif
