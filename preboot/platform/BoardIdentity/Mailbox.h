/* The pending-variables record at boot-flash offset 0x150000 (one 4 KiB sector): a header
   ("qvmp", a word not checked, the first entry's offset, the record's size, its CRC-32 taken
   with that field 0) and entries (size = 28 + name size + data size, vendor GUID, name size,
   data size, UTF-16 name with its terminator, data). The readers check every offset and size
   against the record, in 64 bits, and read nothing outside it. */
#ifndef MAILBOX_H
#define MAILBOX_H

#include "Uefi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAILBOX_OFFSET 0x150000u
#define MAILBOX_SECTOR 0x1000u
#define MAILBOX_HEADER 20u
#define MAILBOX_ENTRY_HEADER 28u

typedef struct {
    EFI_GUID Guid;
    const UINT8 *Name; /* NameSize bytes, not aligned */
    UINT32 NameSize;
    const UINT8 *Data;
    UINT32 DataSize;
} MAILBOX_ENTRY;

/* TRUE when the four bytes are the signature "qvmp". */
BOOLEAN MailboxSigned(const UINT8 *First4);
/* The record's size from its 20-byte header: EFI_INVALID_PARAMETER when above the sector or
   below the header. */
EFI_STATUS MailboxSize(const UINT8 *Header, UINT32 *TotalSize);
/* EFI_VOLUME_CORRUPTED when the CRC-32 of the record (TotalSize bytes) does not match. */
EFI_STATUS MailboxCheck(const UINT8 *Record, UINT32 TotalSize);
/* The entry at *Offset (the header's first-entry offset to begin with) when it lies inside the
   record, its size field agrees and its name ends with a null character; *Offset then moves
   past it. FALSE ends the walk. */
BOOLEAN MailboxNext(const UINT8 *Record, UINT32 TotalSize, UINT32 *Offset, MAILBOX_ENTRY *Entry);
UINT32 MailboxFirstEntry(const UINT8 *Record);
UINT32 MailboxCrc32(const VOID *Data, UINTN Size);

#ifdef __cplusplus
}
#endif

#endif
