#include "Mailbox.h"

#include <string.h>

static UINT32 get32(const UINT8 *p)
{
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}

UINT32 MailboxCrc32(const VOID *Data, UINTN Size)
{
    const UINT8 *p = (const UINT8 *)Data;
    UINT32 c = 0xFFFFFFFFu;
    for (UINTN i = 0; i < Size; ++i) {
        c ^= p[i];
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    }
    return c ^ 0xFFFFFFFFu;
}

BOOLEAN MailboxSigned(const UINT8 *First4) { return memcmp(First4, "qvmp", 4) == 0 ? TRUE : FALSE; }

EFI_STATUS MailboxSize(const UINT8 *Header, UINT32 *TotalSize)
{
    UINT32 total = get32(Header + 12);
    if (total > MAILBOX_SECTOR || total < MAILBOX_HEADER)
        return EFI_INVALID_PARAMETER;
    *TotalSize = total;
    return EFI_SUCCESS;
}

EFI_STATUS MailboxCheck(const UINT8 *Record, UINT32 TotalSize)
{
    if (TotalSize < MAILBOX_HEADER || TotalSize > MAILBOX_SECTOR)
        return EFI_INVALID_PARAMETER;
    static const UINT8 zero[4] = {0, 0, 0, 0};
    UINT32 crc = 0xFFFFFFFFu;
    /* the CRC field counts as 0 */
    const UINT8 *parts[3] = {Record, zero, Record + 20};
    UINTN sizes[3] = {16, 4, TotalSize - 20};
    for (int p = 0; p < 3; ++p)
        for (UINTN i = 0; i < sizes[p]; ++i) {
            crc ^= parts[p][i];
            for (int k = 0; k < 8; ++k)
                crc = (crc & 1) ? 0xEDB88320u ^ (crc >> 1) : crc >> 1;
        }
    return (crc ^ 0xFFFFFFFFu) == get32(Record + 16) ? EFI_SUCCESS : EFI_VOLUME_CORRUPTED;
}

UINT32 MailboxFirstEntry(const UINT8 *Record) { return get32(Record + 8); }

BOOLEAN MailboxNext(const UINT8 *Record, UINT32 TotalSize, UINT32 *Offset, MAILBOX_ENTRY *Entry)
{
    UINT64 at = *Offset;
    if (TotalSize > MAILBOX_SECTOR || at + MAILBOX_ENTRY_HEADER > TotalSize)
        return FALSE;
    const UINT8 *e = Record + at;
    UINT64 size = get32(e), nameSize = get32(e + 20), dataSize = get32(e + 24);
    if (size != MAILBOX_ENTRY_HEADER + nameSize + dataSize || at + size > TotalSize)
        return FALSE;
    if (nameSize < 2 || e[MAILBOX_ENTRY_HEADER + nameSize - 2] != 0 || e[MAILBOX_ENTRY_HEADER + nameSize - 1] != 0)
        return FALSE;
    memcpy(&Entry->Guid, e + 4, sizeof Entry->Guid);
    Entry->Name = e + MAILBOX_ENTRY_HEADER;
    Entry->NameSize = (UINT32)nameSize;
    Entry->Data = e + MAILBOX_ENTRY_HEADER + nameSize;
    Entry->DataSize = (UINT32)dataSize;
    *Offset = (UINT32)(at + size);
    return TRUE;
}
