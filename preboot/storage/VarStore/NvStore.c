#include "NvStore.h"

#include <string.h>

#include "PrebootVars.h"

#define SIG_BLOCK 0x49425256u /* "VRBI" */
#define SIG_ENTRY 0x49524156u /* "VARI" */
#define NONE 0xFFFFFFFFu

#define ST_FF 0xFFu /* erased block, free slot */
#define ST_FE 0xFEu /* active block, record being written */
#define ST_FC 0xFCu /* full block, valid record */
#define ST_F8 0xF8u /* reclaiming block, deleted record */

#define ATTR_NV 0x01u
#define ATTR_BS 0x02u
#define ATTR_RT 0x04u

enum { L_ERASED, L_ACTIVE, L_FULL, L_SPARE, L_COUNT, L_NONE = L_COUNT };

typedef struct {
    UINT32 Head, Tail, Count; /* block numbers, 0 for none */
} NV_LIST;

typedef struct {
    UINT32 Signature;
    UINT32 Number;
    UINT32 List;
    UINT32 Prev, Next; /* neighbours in its list */
    UINT32 RecHead, RecTail; /* its records' entries, in block order */
    UINT8 *Image;
    UINT8 State;
    UINT32 Free, Valid, Deleted, Stranded, WriteOffset;
} NV_BLOCK;

typedef struct {
    UINT32 Signature;
    UINT32 BucketPrev, BucketNext; /* free entries chain through BucketNext */
    UINT32 BlockPrev, BlockNext;
    UINT32 Block; /* 0: on the free list */
    UINT32 Offset;
    UINT32 DataSize;
    UINT32 Bucket;
} NV_ENTRY;

typedef struct {
    UINT32 Head, Tail;
} NV_BUCKET;

struct NV_STORE {
    NV_DEVICE *Device;
    UINT32 N, B, H;
    NV_BLOCK *Blocks;
    NV_ENTRY *Entries;
    UINT32 EntryCount, FreeEntry;
    NV_BUCKET *Buckets;
    NV_LIST Lists[L_COUNT];
    UINT32 Free, Valid, Deleted, Stranded;
    UINT32 LargestRecord, Capacity, SpareCount;
    UINT8 Header[NV_STORE_HEADER];
    BOOLEAN AtRuntime;
};

static const EFI_GUID kStoreVendor = PV_VAR_STORE_VENDOR_GUID;

/* ---- Small helpers ---- */

static UINT16 get16(const UINT8 *p) { return (UINT16)(p[0] | p[1] << 8); }
static UINT32 get32(const UINT8 *p)
{
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}
static VOID put16(UINT8 *p, UINT16 v)
{
    p[0] = (UINT8)v;
    p[1] = (UINT8)(v >> 8);
}
static VOID put32(UINT8 *p, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (UINT8)(v >> (8 * i));
}

static const UINT8 kCrc8[256] = {
    0x00, 0x5E, 0xBC, 0xE2, 0x61, 0x3F, 0xDD, 0x83, 0xC2, 0x9C, 0x7E, 0x20, 0xA3, 0xFD, 0x1F, 0x41, 0x9D, 0xC3, 0x21,
    0x7F, 0xFC, 0xA2, 0x40, 0x1E, 0x5F, 0x01, 0xE3, 0xBD, 0x3E, 0x60, 0x82, 0xDC, 0x23, 0x7D, 0x9F, 0xC1, 0x42, 0x1C,
    0xFE, 0xA0, 0xE1, 0xBF, 0x5D, 0x03, 0x80, 0xDE, 0x3C, 0x62, 0xBE, 0xE0, 0x02, 0x5C, 0xDF, 0x81, 0x63, 0x3D, 0x7C,
    0x22, 0xC0, 0x9E, 0x1D, 0x43, 0xA1, 0xFF, 0x46, 0x18, 0xFA, 0xA4, 0x27, 0x79, 0x9B, 0xC5, 0x84, 0xDA, 0x38, 0x66,
    0xE5, 0xBB, 0x59, 0x07, 0xDB, 0x85, 0x67, 0x39, 0xBA, 0xE4, 0x06, 0x58, 0x19, 0x47, 0xA5, 0xFB, 0x78, 0x26, 0xC4,
    0x9A, 0x65, 0x3B, 0xD9, 0x87, 0x04, 0x5A, 0xB8, 0xE6, 0xA7, 0xF9, 0x1B, 0x45, 0xC6, 0x98, 0x7A, 0x24, 0xF8, 0xA6,
    0x44, 0x1A, 0x99, 0xC7, 0x25, 0x7B, 0x3A, 0x64, 0x86, 0xD8, 0x5B, 0x05, 0xE7, 0xB9, 0x8C, 0xD2, 0x30, 0x6E, 0xED,
    0xB3, 0x51, 0x0F, 0x4E, 0x10, 0xF2, 0xAC, 0x2F, 0x71, 0x93, 0xCD, 0x11, 0x4F, 0xAD, 0xF3, 0x70, 0x2E, 0xCC, 0x92,
    0xD3, 0x8D, 0x6F, 0x31, 0xB2, 0xEC, 0x0E, 0x50, 0xAF, 0xF1, 0x13, 0x4D, 0xCE, 0x90, 0x72, 0x2C, 0x6D, 0x33, 0xD1,
    0x8F, 0x0C, 0x52, 0xB0, 0xEE, 0x32, 0x6C, 0x8E, 0xD0, 0x53, 0x0D, 0xEF, 0xB1, 0xF0, 0xAE, 0x4C, 0x12, 0x91, 0xCF,
    0x2D, 0x73, 0xCA, 0x94, 0x76, 0x28, 0xAB, 0xF5, 0x17, 0x49, 0x08, 0x56, 0xB4, 0xEA, 0x69, 0x37, 0xD5, 0x8B, 0x57,
    0x09, 0xEB, 0xB5, 0x36, 0x68, 0x8A, 0xD4, 0x95, 0xCB, 0x29, 0x77, 0xF4, 0xAA, 0x48, 0x16, 0xE9, 0xB7, 0x55, 0x0B,
    0x88, 0xD6, 0x34, 0x6A, 0x2B, 0x75, 0x97, 0xC9, 0x4A, 0x14, 0xF6, 0xA8, 0x74, 0x2A, 0xC8, 0x96, 0x15, 0x4B, 0xA9,
    0xF7, 0xB6, 0xE8, 0x0A, 0x54, 0xD7, 0x89, 0x6B, 0x35,
};

UINT8 NvCrc8(UINT8 Crc, const VOID *Data, UINTN Size)
{
    const UINT8 *p = (const UINT8 *)Data;
    for (UINTN i = 0; i < Size; ++i)
        Crc = kCrc8[Crc ^ p[i]];
    return Crc;
}

UINTN NvNameSize(const CHAR16 *Name, UINTN MaxBytes)
{
    if (!Name)
        return 0;
    for (UINTN i = 0; (i + 1) * 2 <= MaxBytes; ++i) {
        CHAR16 c;
        memcpy(&c, Name + i, 2);
        if (!c)
            return (i + 1) * 2;
    }
    return 0;
}

static BOOLEAN guidEq(const VOID *a, const VOID *b) { return memcmp(a, b, 16) == 0 ? TRUE : FALSE; }

/* A stored name's characters without its terminator (the store may hold names without one). */
static UINT32 nameChars(const UINT8 *name, UINT32 size)
{
    if (size >= 2 && name[size - 2] == 0 && name[size - 1] == 0)
        return size - 2;
    return size;
}

/* Bucket of a name (its characters and a terminator) and a GUID. */
static UINT32 bucketOf(const UINT8 *chars, UINT32 charBytes, const VOID *guid)
{
    static const UINT8 nul[2] = {0, 0};
    UINT8 n = NvCrc8(NvCrc8(0, chars, charBytes), nul, 2);
    return (UINT32)(UINT8)(n + NvCrc8(0, guid, 16));
}

static NV_BLOCK *blk(NV_STORE *s, UINT32 k) { return &s->Blocks[k - 1]; }
static UINT8 *recAt(NV_STORE *s, const NV_ENTRY *e) { return blk(s, e->Block)->Image + e->Offset; }

static BOOLEAN knownState(UINT8 x) { return x == ST_FF || x == ST_FE || x == ST_FC || x == ST_F8; }

/* Flash: every change writes all four bytes and only clears bits, in the order 0xFF, 0xFE, 0xFC,
   0xF8. A change that power cut part-way leaves some bytes at the new state and the others at
   earlier ones (more than one cut may meet in one word): the furthest state shown is the one
   that had begun. */
static UINT8 decodeState(const NV_STORE *s, const UINT8 *p)
{
    if (s->Device->Encoding == NV_ENCODING_EEPROM)
        return (UINT8)(p[0] + p[1] + p[2] + p[3]);
    UINT8 st = ST_FF;
    for (int i = 0; i < 4; ++i) {
        if (!knownState(p[i]))
            return 0;
        if (p[i] < st)
            st = p[i];
    }
    return st;
}

/* ---- Device access; the RAM image follows what reached the device ---- */

static EFI_STATUS devWrite(NV_STORE *s, UINT32 k, UINT32 off, UINT32 len, const VOID *data)
{
    if (k > s->N || (UINT64)off + len > s->B)
        return EFI_INVALID_PARAMETER;
    EFI_STATUS st = s->Device->Write(s->Device, k, off, len, data);
    if (EFI_ERROR(st) || k == 0)
        return st;
    UINT8 *img = blk(s, k)->Image + off;
    const UINT8 *d = (const UINT8 *)data;
    for (UINT32 i = 0; i < len; ++i)
        img[i] = s->Device->Encoding == NV_ENCODING_FLASH ? (UINT8)(img[i] & d[i]) : d[i];
    return EFI_SUCCESS;
}

/* Sets the four-byte state at off of block k. */
static EFI_STATUS writeState(NV_STORE *s, UINT32 k, UINT32 off, UINT8 x)
{
    UINT8 *img = blk(s, k)->Image + off;
    if (s->Device->Encoding == NV_ENCODING_FLASH) {
        if (x == ST_FF)
            return EFI_SUCCESS; /* erased flash reads 0xFF already */
        UINT8 v[4] = {x, x, x, x};
        return devWrite(s, k, off, 4, v);
    }
    UINT32 idx = x == ST_FF ? 0 : x == ST_FE ? 1 : x == ST_FC ? 2 : 3;
    UINT8 sum = 0;
    for (UINT32 i = 0; i < 4; ++i)
        if (i != idx)
            sum = (UINT8)(sum + img[i]);
    UINT8 b = (UINT8)(x - sum);
    return devWrite(s, k, off + idx, 1, &b);
}

/* ---- Lists ---- */

static VOID listRemove(NV_STORE *s, NV_BLOCK *b)
{
    if (b->List >= L_COUNT)
        return;
    NV_LIST *l = &s->Lists[b->List];
    if (b->Prev)
        blk(s, b->Prev)->Next = b->Next;
    else
        l->Head = b->Next;
    if (b->Next)
        blk(s, b->Next)->Prev = b->Prev;
    else
        l->Tail = b->Prev;
    l->Count--;
    b->Prev = b->Next = 0;
    b->List = L_NONE;
}

static VOID listAppend(NV_STORE *s, UINT32 list, NV_BLOCK *b)
{
    listRemove(s, b);
    NV_LIST *l = &s->Lists[list];
    b->List = list;
    b->Prev = l->Tail;
    b->Next = 0;
    if (l->Tail)
        blk(s, l->Tail)->Next = b->Number;
    else
        l->Head = b->Number;
    l->Tail = b->Number;
    l->Count++;
}

static VOID listPrepend(NV_STORE *s, UINT32 list, NV_BLOCK *b)
{
    listRemove(s, b);
    NV_LIST *l = &s->Lists[list];
    b->List = list;
    b->Prev = 0;
    b->Next = l->Head;
    if (l->Head)
        blk(s, l->Head)->Prev = b->Number;
    else
        l->Tail = b->Number;
    l->Head = b->Number;
    l->Count++;
}

/* Store counters from the lists: erased blocks count whole; active free, valid and deleted;
   full valid, deleted and stranded; spares nowhere. */
static VOID recount(NV_STORE *s)
{
    s->Free = s->Valid = s->Deleted = s->Stranded = 0;
    for (UINT32 k = 1; k <= s->N; ++k) {
        NV_BLOCK *b = blk(s, k);
        if (b->List == L_ERASED)
            s->Free += s->B - NV_BLOCK_HEADER;
        else if (b->List == L_ACTIVE || b->List == L_FULL) {
            s->Free += b->Free;
            s->Valid += b->Valid;
            s->Deleted += b->Deleted;
            s->Stranded += b->Stranded;
        }
    }
}

/* ---- Index ---- */

static UINT32 entryAlloc(NV_STORE *s)
{
    UINT32 i = s->FreeEntry;
    if (i == NONE)
        return NONE;
    s->FreeEntry = s->Entries[i].BucketNext;
    memset(&s->Entries[i], 0, sizeof s->Entries[i]);
    s->Entries[i].Signature = SIG_ENTRY;
    return i;
}

static VOID entryRelease(NV_STORE *s, UINT32 i)
{
    NV_ENTRY *e = &s->Entries[i];
    NV_BUCKET *bk = &s->Buckets[e->Bucket];
    if (e->BucketPrev != NONE)
        s->Entries[e->BucketPrev].BucketNext = e->BucketNext;
    else
        bk->Head = e->BucketNext;
    if (e->BucketNext != NONE)
        s->Entries[e->BucketNext].BucketPrev = e->BucketPrev;
    else
        bk->Tail = e->BucketPrev;
    NV_BLOCK *b = blk(s, e->Block);
    if (e->BlockPrev != NONE)
        s->Entries[e->BlockPrev].BlockNext = e->BlockNext;
    else
        b->RecHead = e->BlockNext;
    if (e->BlockNext != NONE)
        s->Entries[e->BlockNext].BlockPrev = e->BlockPrev;
    else
        b->RecTail = e->BlockPrev;
    e->Signature = 0;
    e->Block = 0;
    e->BucketNext = s->FreeEntry;
    s->FreeEntry = i;
}

/* Indexes the record at off of block k (last in its bucket and its block). */
static VOID entryIndex(NV_STORE *s, UINT32 i, UINT32 k, UINT32 off)
{
    NV_ENTRY *e = &s->Entries[i];
    NV_BLOCK *b = blk(s, k);
    UINT8 *r = b->Image + off;
    e->Block = k;
    e->Offset = off;
    e->DataSize = get16(r + 6) - NV_RECORD_HEADER - r[9];
    UINT32 bucket = bucketOf(r + NV_RECORD_HEADER, nameChars(r + NV_RECORD_HEADER, r[9]), r + 10);
    NV_BUCKET *bk = &s->Buckets[bucket];
    e->Bucket = bucket;
    e->BucketNext = NONE;
    e->BucketPrev = bk->Tail;
    if (bk->Tail != NONE)
        s->Entries[bk->Tail].BucketNext = i;
    else
        bk->Head = i;
    bk->Tail = i;
    e->BlockNext = NONE;
    e->BlockPrev = b->RecTail;
    if (b->RecTail != NONE)
        s->Entries[b->RecTail].BlockNext = i;
    else
        b->RecHead = i;
    b->RecTail = i;
}

/* The indexed entry of a name (probe characters, terminator excluded) and GUID, or NONE. */
static UINT32 lookup(NV_STORE *s, const UINT8 *chars, UINT32 charBytes, const VOID *guid)
{
    for (UINT32 i = s->Buckets[bucketOf(chars, charBytes, guid)].Head; i != NONE; i = s->Entries[i].BucketNext) {
        UINT8 *r = recAt(s, &s->Entries[i]);
        if (!guidEq(r + 10, guid))
            continue;
        if (nameChars(r + NV_RECORD_HEADER, r[9]) == charBytes && memcmp(r + NV_RECORD_HEADER, chars, charBytes) == 0)
            return i;
    }
    return NONE;
}

static UINT32 lookupName(NV_STORE *s, const CHAR16 *name, UINTN nameSize, const VOID *guid)
{
    return lookup(s, (const UINT8 *)name, (UINT32)nameSize - 2, guid);
}

/* ---- Records ---- */

/* Deletes an indexed record: state 0xF8 on the device, counters, entry back to the pool. */
static EFI_STATUS deleteEntry(NV_STORE *s, UINT32 i)
{
    NV_ENTRY *e = &s->Entries[i];
    UINT32 k = e->Block, off = e->Offset;
    UINT32 size = get16(recAt(s, e) + 6);
    EFI_STATUS st = writeState(s, k, off, ST_F8);
    if (EFI_ERROR(st))
        return st;
    NV_BLOCK *b = blk(s, k);
    b->Valid -= size;
    b->Deleted += size;
    if (b->List == L_ACTIVE || b->List == L_FULL) {
        s->Valid -= size;
        s->Deleted += size;
    }
    entryRelease(s, i);
    return EFI_SUCCESS;
}

/* The rest of the block is dead: its free tail counts as deleted. */
static VOID deadRest(NV_BLOCK *b)
{
    b->Deleted += b->Free;
    b->Free = 0;
}

static BOOLEAN recordSound(const NV_STORE *s, const UINT8 *r, UINT32 size)
{
    (void)s;
    UINT32 nameSize = r[9];
    if (nameSize < 2 || NV_RECORD_HEADER + nameSize > size)
        return FALSE;
    return NvCrc8(0, r + 6, size - 6) == r[5] ? TRUE : FALSE;
}

/* Parses the records of block k from its header on. */
static EFI_STATUS parseBlock(NV_STORE *s, UINT32 k)
{
    NV_BLOCK *b = blk(s, k);
    b->WriteOffset = NV_BLOCK_HEADER;
    b->Free = s->B - NV_BLOCK_HEADER;
    b->Valid = b->Deleted = b->Stranded = 0;
    UINT32 off = NV_BLOCK_HEADER;
    while (s->B - off >= NV_RECORD_MIN) {
        UINT8 *r = b->Image + off;
        UINT8 st = decodeState(s, r);
        UINT32 size = get16(r + 6);
        EFI_STATUS e;
        if (st == ST_FF) {
            /* the free tail: on flash it must read erased, or nothing can be written there */
            if (s->Device->Encoding == NV_ENCODING_FLASH)
                for (UINT32 i = off; i < s->B; ++i)
                    if (b->Image[i] != 0xFF) {
                        deadRest(b);
                        break;
                    }
            return EFI_SUCCESS;
        }
        if (st == ST_FE) {
            /* a write that power cut: zero its size, mark it deleted, nothing follows it */
            UINT8 zero[2] = {0, 0};
            e = devWrite(s, k, off + 6, 2, zero);
            if (!EFI_ERROR(e))
                e = writeState(s, k, off, ST_F8);
            deadRest(b);
            return e;
        }
        if ((st != ST_FC && st != ST_F8) || size == 0 || size < NV_RECORD_MIN || size > s->B - off) {
            deadRest(b);
            return EFI_SUCCESS;
        }
        if (st == ST_FC && recordSound(s, r, size)) {
            UINT32 old = lookup(s, r + NV_RECORD_HEADER, nameChars(r + NV_RECORD_HEADER, r[9]), r + 10);
            if (old != NONE) {
                e = deleteEntry(s, old);
                if (EFI_ERROR(e))
                    return e;
            }
            UINT32 i = entryAlloc(s);
            if (i == NONE)
                return EFI_OUT_OF_RESOURCES;
            entryIndex(s, i, k, off);
            b->Valid += size;
        } else {
            if (st == ST_FC) {
                e = writeState(s, k, off, ST_F8);
                if (EFI_ERROR(e))
                    return e;
            }
            b->Deleted += size;
        }
        off += size;
        b->WriteOffset = off;
        b->Free = s->B - off;
    }
    return EFI_SUCCESS;
}

static BOOLEAN payloadErased(NV_STORE *s, NV_BLOCK *b)
{
    for (UINT32 i = NV_BLOCK_HEADER; i < s->B; ++i)
        if (b->Image[i] != 0xFF)
            return FALSE;
    return TRUE;
}

/* Erase of a data block: flash erases it; the EEPROM's erase is logical (the first record
   slot's state and the block state set to 0xFF; the RAM image keeps the device's bytes). */
static EFI_STATUS eraseBlock(NV_STORE *s, UINT32 k)
{
    NV_BLOCK *b = blk(s, k);
    EFI_STATUS e;
    while (b->RecHead != NONE)
        entryRelease(s, b->RecHead);
    if (s->Device->Encoding == NV_ENCODING_FLASH) {
        e = s->Device->EraseBlock(s->Device, k);
        if (EFI_ERROR(e))
            return e;
        memset(b->Image, 0xFF, s->B);
    } else {
        e = writeState(s, k, NV_BLOCK_HEADER, ST_FF);
        if (!EFI_ERROR(e))
            e = writeState(s, k, 0, ST_FF);
        if (EFI_ERROR(e))
            return e;
    }
    b->State = ST_FF;
    b->Free = s->B - NV_BLOCK_HEADER;
    b->WriteOffset = NV_BLOCK_HEADER;
    b->Valid = b->Deleted = b->Stranded = 0;
    recount(s);
    return EFI_SUCCESS;
}

static EFI_STATUS setBlockState(NV_STORE *s, UINT32 k, UINT8 x)
{
    EFI_STATUS e = writeState(s, k, 0, x);
    if (!EFI_ERROR(e))
        blk(s, k)->State = x;
    return e;
}

/* Appends a record of size S to block k (active, or full during reclaim). */
static EFI_STATUS appendRecord(NV_STORE *s, UINT32 k, UINT8 attributes, const UINT8 *name, UINT32 nameSize,
                               const UINT8 *guid, const UINT8 *data, UINT32 dataSize)
{
    NV_BLOCK *b = blk(s, k);
    UINT32 size = NV_RECORD_HEADER + nameSize + dataSize;
    UINT32 room = b->List == L_FULL ? b->Stranded : b->Free;
    if (room < size)
        return EFI_OUT_OF_RESOURCES;
    if (s->FreeEntry == NONE)
        return EFI_OUT_OF_RESOURCES; /* before anything reaches the device */
    UINT32 off = b->WriteOffset;
    EFI_STATUS e;
    if (room >= size + 4) {
        e = writeState(s, k, off + size, ST_FF);
        if (EFI_ERROR(e))
            return e;
    }
    e = writeState(s, k, off, ST_FE);
    if (EFI_ERROR(e))
        return e;
    UINT8 rec[NV_RECORD_HEADER + NV_NAME_MAX];
    UINT8 head[NV_RECORD_HEADER];
    memset(head, 0, sizeof head);
    head[4] = (UINT8)bucketOf(name, nameChars(name, nameSize), guid);
    put16(head + 6, (UINT16)size);
    head[8] = attributes;
    head[9] = (UINT8)nameSize;
    memcpy(head + 10, guid, 16);
    UINT8 crc = NvCrc8(0, head + 6, NV_RECORD_HEADER - 6);
    crc = NvCrc8(crc, name, nameSize);
    crc = NvCrc8(crc, data, dataSize);
    head[5] = crc;
    memcpy(rec, head, NV_RECORD_HEADER);
    memcpy(rec + NV_RECORD_HEADER, name, nameSize);
    /* bytes 4 to S-1: the header tail and name, then the data (data may lie in this image) */
    e = devWrite(s, k, off + 4, NV_RECORD_HEADER + nameSize - 4, rec + 4);
    if (!EFI_ERROR(e) && dataSize)
        e = devWrite(s, k, off + NV_RECORD_HEADER + nameSize, dataSize, data);
    if (EFI_ERROR(e))
        return e;
    e = writeState(s, k, off, ST_FC);
    if (EFI_ERROR(e))
        return e;
    UINT32 i = entryAlloc(s);
    entryIndex(s, i, k, off);
    if (b->List == L_FULL) {
        b->Stranded -= size;
        s->Stranded -= size;
    } else {
        b->Free -= size;
        if (b->List == L_ACTIVE)
            s->Free -= size;
    }
    b->WriteOffset += size;
    b->Valid += size;
    if (b->List == L_ACTIVE || b->List == L_FULL)
        s->Valid += size;
    return EFI_SUCCESS;
}

static EFI_STATUS closeActive(NV_STORE *s, UINT32 k)
{
    EFI_STATUS e = setBlockState(s, k, ST_FC);
    if (EFI_ERROR(e))
        return e;
    NV_BLOCK *b = blk(s, k);
    b->Stranded += b->Free;
    b->Free = 0;
    listAppend(s, L_FULL, b);
    recount(s);
    return EFI_SUCCESS;
}

static UINT32 largestContiguousFree(NV_STORE *s)
{
    if (s->Lists[L_ERASED].Count)
        return s->B - NV_BLOCK_HEADER;
    UINT32 best = 0;
    for (UINT32 k = s->Lists[L_ACTIVE].Head; k; k = blk(s, k)->Next)
        if (blk(s, k)->Free > best)
            best = blk(s, k)->Free;
    return best;
}

/* Moves the victim's live records out: into the full block with the least stranded space that
   takes it, or into the spare, which then becomes active; the victim becomes the spare. */
static EFI_STATUS reclaim(NV_STORE *s, UINT32 victim, UINT32 spare)
{
    NV_BLOCK *v = blk(s, victim), *sp = blk(s, spare);
    EFI_STATUS e;
    if (sp->State == ST_FE) {
        /* an earlier reclaim finished its copies */
        listRemove(s, v);
    } else {
        while (s->Lists[L_ACTIVE].Head) {
            e = closeActive(s, s->Lists[L_ACTIVE].Head);
            if (EFI_ERROR(e))
                return e;
        }
        if (sp->State != ST_FF || (s->Device->CheckErased && !payloadErased(s, sp))) {
            e = eraseBlock(s, spare);
            if (EFI_ERROR(e))
                return e;
        }
        listRemove(s, sp);
        listRemove(s, v);
        while (v->RecHead != NONE) {
            UINT32 i = v->RecHead;
            UINT8 *r = recAt(s, &s->Entries[i]);
            UINT32 size = get16(r + 6);
            UINT32 target = 0, best = 0xFFFFFFFFu;
            for (UINT32 k = s->Lists[L_FULL].Head; k; k = blk(s, k)->Next) {
                UINT32 st = blk(s, k)->Stranded;
                if (st >= size + 4 && st < best) {
                    best = st;
                    target = k;
                }
            }
            if (!target)
                target = spare;
            e = appendRecord(s, target, r[8], r + NV_RECORD_HEADER, r[9], r + 10, r + NV_RECORD_HEADER + r[9],
                             size - NV_RECORD_HEADER - r[9]);
            if (EFI_ERROR(e))
                return e;
            entryRelease(s, i);
        }
        e = setBlockState(s, spare, ST_FE);
        if (EFI_ERROR(e))
            return e;
        listAppend(s, L_ACTIVE, sp);
    }
    e = eraseBlock(s, victim);
    if (EFI_ERROR(e))
        return e;
    listAppend(s, L_SPARE, v);
    while (s->Lists[L_SPARE].Count > s->SpareCount)
        listAppend(s, L_ERASED, blk(s, s->Lists[L_SPARE].Head));
    recount(s);
    return EFI_SUCCESS;
}

/* A full block that may be reclaimed now, with its spare. On flash a block already carries a
   reclaim target when a cut came between writing it and the reclaiming state: the target bits
   can only be cleared, so such a block is reclaimed only into that target, and only while the
   target is erased. */
static BOOLEAN pickVictim(NV_STORE *s, UINT32 *victim, UINT32 *spare)
{
    for (UINT32 k = s->Lists[L_FULL].Head; k; k = blk(s, k)->Next) {
        UINT16 t = get16(blk(s, k)->Image + 4);
        if (t == 0xFFFF || s->Device->Encoding != NV_ENCODING_FLASH) {
            if (!s->Lists[L_SPARE].Head)
                return FALSE;
            *victim = k;
            *spare = s->Lists[L_SPARE].Head;
            return TRUE;
        }
        if (t >= 1 && t <= s->N && t != k && (blk(s, t)->List == L_SPARE || blk(s, t)->List == L_ERASED)) {
            NV_BLOCK *tb = blk(s, t);
            if (tb->List == L_ERASED) {
                /* the target takes the spare's place */
                if (s->Lists[L_SPARE].Head)
                    listAppend(s, L_ERASED, blk(s, s->Lists[L_SPARE].Head));
                listPrepend(s, L_SPARE, tb);
            }
            *victim = k;
            *spare = t;
            return TRUE;
        }
    }
    return FALSE;
}

static EFI_STATUS reclaimFor(NV_STORE *s, UINT32 size)
{
    for (int pass = 0; pass < 4 && largestContiguousFree(s) < size; ++pass) {
        UINT32 victim = 0, spare = 0;
        if (!pickVictim(s, &victim, &spare))
            break;
        NV_BLOCK *v = blk(s, victim);
        EFI_STATUS e = EFI_SUCCESS;
        if (get16(v->Image + 4) != spare || s->Device->Encoding != NV_ENCODING_FLASH) {
            UINT8 t[2];
            put16(t, (UINT16)spare);
            e = devWrite(s, victim, 4, 2, t);
        }
        if (!EFI_ERROR(e))
            e = setBlockState(s, victim, ST_F8);
        if (!EFI_ERROR(e))
            e = reclaim(s, victim, spare);
        if (EFI_ERROR(e))
            return e;
    }
    return s->Free < size ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

/* ---- Header ---- */

static VOID buildHeader(NV_STORE *s)
{
    UINT8 *h = s->Header;
    memset(h, 0xFF, NV_STORE_HEADER);
    memcpy(h, "VARS", 4);
    put32(h + 4, 1);
    put32(h + 8, (s->B - NV_BLOCK_HEADER) / 2);
    put32(h + 12, (UINT32)(((s->B - NV_BLOCK_HEADER) * (s->N - 1) * 70u) / 100u));
    put16(h + 16, 1);
    put16(h + 18, 0);
    UINT16 sum = 0;
    for (int i = 0; i < 9; ++i)
        sum = (UINT16)(sum + get16(h + 2 * i));
    put16(h + 18, (UINT16)(0 - sum));
}

static BOOLEAN headerValid(const UINT8 *h)
{
    if (memcmp(h, "VARS", 4) != 0 || get32(h + 4) != 1)
        return FALSE;
    UINT16 sum = 0;
    for (int i = 0; i < 10; ++i)
        sum = (UINT16)(sum + get16(h + 2 * i));
    return sum == 0 ? TRUE : FALSE;
}

/* ---- Load ---- */

VOID NvStoreFree(NV_STORE *s)
{
    if (!s)
        return;
    NV_DEVICE *d = s->Device;
    if (s->Blocks)
        for (UINT32 k = 0; k < s->N; ++k)
            if (s->Blocks[k].Image)
                d->Release(s->Blocks[k].Image);
    if (s->Blocks)
        d->Release(s->Blocks);
    if (s->Entries)
        d->Release(s->Entries);
    if (s->Buckets)
        d->Release(s->Buckets);
    d->Release(s);
}

static EFI_STATUS loadBlocks(NV_STORE *s, BOOLEAN format)
{
    EFI_STATUS e;
    /* 2: read every block; erase those of an unknown state (and all when formatting) */
    for (UINT32 k = 1; k <= s->N; ++k) {
        NV_BLOCK *b = blk(s, k);
        e = s->Device->Read(s->Device, k, 0, s->B, b->Image);
        if (EFI_ERROR(e))
            return e;
        UINT8 st = decodeState(s, b->Image);
        if (format || (st != ST_FF && st != ST_FE && st != ST_FC && st != ST_F8)) {
            e = eraseBlock(s, k);
            if (EFI_ERROR(e))
                return e;
            st = ST_FF;
        }
        b->State = st;
    }
    /* 3: the ring start */
    UINT32 start = 0;
    for (UINT32 k = 1; k <= s->N && !start; ++k) {
        if (blk(s, k)->State == ST_FF)
            break;
        if (blk(s, k)->State == ST_F8)
            start = k;
    }
    if (!start) {
        UINT32 first = 0;
        for (UINT32 k = 1; k <= s->N && !first; ++k)
            if (blk(s, k)->State == ST_FF)
                first = k;
        if (!first)
            return EFI_VOLUME_CORRUPTED;
        UINT32 last = first;
        for (UINT32 n = 1; n < s->N; ++n) {
            UINT32 k = last % s->N + 1;
            if (blk(s, k)->State != ST_FF)
                break;
            last = k;
        }
        start = last % s->N + 1;
    }
    /* 4: every block once, in ring order; blocks being reclaimed first, so that the copies of
       their records, wherever they lie, are the ones parsed later */
    for (UINT32 n = 0, k = start; n < s->N; ++n, k = k % s->N + 1) {
        NV_BLOCK *b = blk(s, k);
        if (b->State != ST_F8)
            continue;
        e = parseBlock(s, k);
        if (EFI_ERROR(e))
            return e;
        b->Stranded = b->Free;
        b->Free = 0;
        listAppend(s, L_FULL, b);
    }
    for (UINT32 n = 0, k = start; n < s->N; ++n, k = k % s->N + 1) {
        NV_BLOCK *b = blk(s, k);
        if (b->State == ST_F8)
            continue;
        if (b->State == ST_FC) {
            e = parseBlock(s, k);
            if (EFI_ERROR(e))
                return e;
            b->Stranded = b->Free;
            b->Free = 0;
            listAppend(s, L_FULL, b);
        } else if (b->State == ST_FE) {
            e = parseBlock(s, k);
            if (EFI_ERROR(e))
                return e;
            listAppend(s, L_ACTIVE, b);
        } else {
            if (s->Device->CheckErased && !payloadErased(s, b)) {
                e = eraseBlock(s, k);
                if (EFI_ERROR(e))
                    return e;
            } else {
                b->Free = s->B - NV_BLOCK_HEADER;
                b->WriteOffset = NV_BLOCK_HEADER;
            }
            listAppend(s, L_ERASED, b);
        }
    }
    /* 5: spares, first first */
    while (s->Lists[L_SPARE].Count < s->SpareCount && s->Lists[L_ERASED].Head) {
        NV_BLOCK *b = blk(s, s->Lists[L_ERASED].Head);
        listAppend(s, L_SPARE, b);
    }
    recount(s);
    /* 6: finish interrupted reclaims */
    for (UINT32 k = s->Lists[L_FULL].Head; k;) {
        NV_BLOCK *b = blk(s, k);
        UINT32 next = b->Next;
        if (b->State == ST_F8) {
            UINT16 t = get16(b->Image + 4);
            if (t < 1 || t > s->N || t == k || blk(s, t)->List == L_FULL)
                return EFI_VOLUME_CORRUPTED;
            e = reclaim(s, k, t);
            if (EFI_ERROR(e))
                return e;
            next = s->Lists[L_FULL].Head; /* the lists changed: start over */
        }
        k = next;
    }
    /* 7 */
    if (s->Lists[L_SPARE].Count < s->SpareCount)
        return EFI_VOLUME_CORRUPTED;
    recount(s);
    return EFI_SUCCESS;
}

EFI_STATUS NvStoreLoad(NV_DEVICE *Device, NV_STORE **Store)
{
    if (!Device || !Store || !Device->Read || !Device->Write || !Device->Allocate || !Device->Release)
        return EFI_INVALID_PARAMETER;
    *Store = NULL;
    UINT32 n = Device->BlockCount, b = Device->BlockSize;
    if (n < 2 || n > 0xFFFF || b < 2 * (NV_BLOCK_HEADER + NV_RECORD_HEADER + NV_NAME_MAX) || b > 0x10000 ||
        (Device->Encoding == NV_ENCODING_FLASH && !Device->EraseBlock))
        return EFI_INVALID_PARAMETER;
    NV_STORE *s = (NV_STORE *)Device->Allocate(sizeof *s);
    if (!s)
        return EFI_OUT_OF_RESOURCES;
    s->Device = Device;
    s->N = n;
    s->B = b;
    s->H = Device->HeaderOffset;
    s->EntryCount = (b / NV_RECORD_MIN + 1) * n;
    s->Blocks = (NV_BLOCK *)Device->Allocate(sizeof(NV_BLOCK) * n);
    s->Entries = (NV_ENTRY *)Device->Allocate(sizeof(NV_ENTRY) * s->EntryCount);
    s->Buckets = (NV_BUCKET *)Device->Allocate(sizeof(NV_BUCKET) * 256);
    if (!s->Blocks || !s->Entries || !s->Buckets) {
        NvStoreFree(s);
        return EFI_OUT_OF_RESOURCES;
    }
    for (UINT32 k = 1; k <= n; ++k) {
        NV_BLOCK *bl = blk(s, k);
        bl->Signature = SIG_BLOCK;
        bl->Number = k;
        bl->List = L_NONE;
        bl->RecHead = bl->RecTail = NONE;
        bl->Image = (UINT8 *)Device->Allocate(b);
        if (!bl->Image) {
            NvStoreFree(s);
            return EFI_OUT_OF_RESOURCES;
        }
    }
    for (UINT32 i = 0; i < s->EntryCount; ++i)
        s->Entries[i].BucketNext = i + 1 < s->EntryCount ? i + 1 : NONE;
    s->FreeEntry = 0;
    for (UINT32 i = 0; i < 256; ++i)
        s->Buckets[i].Head = s->Buckets[i].Tail = NONE;

    /* 1: the header */
    BOOLEAN format = FALSE;
    EFI_STATUS e = Device->Read(Device, 0, s->H, NV_STORE_HEADER, s->Header);
    if (EFI_ERROR(e)) {
        NvStoreFree(s);
        return e;
    }
    if (!headerValid(s->Header)) {
        format = TRUE;
        buildHeader(s);
    }
    s->LargestRecord = get32(s->Header + 8);
    s->Capacity = get32(s->Header + 12);
    s->SpareCount = get16(s->Header + 16);
    if (s->SpareCount < 1 || s->SpareCount >= n) {
        NvStoreFree(s);
        return EFI_VOLUME_CORRUPTED;
    }
    e = loadBlocks(s, format);
    /* 8: a formatted store gets its header last */
    if (!EFI_ERROR(e) && format) {
        if (Device->PrepareHeaderBlock)
            e = Device->PrepareHeaderBlock(Device);
        if (!EFI_ERROR(e))
            e = devWrite(s, 0, s->H, NV_STORE_HEADER, s->Header);
    }
    if (EFI_ERROR(e)) {
        NvStoreFree(s);
        return e;
    }
    *Store = s;
    return EFI_SUCCESS;
}

VOID NvStoreSetRuntime(NV_STORE *Store, BOOLEAN AtRuntime)
{
    if (Store)
        Store->AtRuntime = AtRuntime;
}

/* ---- The store's own variables ---- */

typedef enum { SV_NONE, SV_INJECT, SV_COUNTERS, SV_CONTIG, SV_SOFTID, SV_MISC, SV_INIT } STORE_VAR;

static BOOLEAN nameIs(const CHAR16 *name, const CHAR16 *want)
{
    for (UINTN i = 0;; ++i) {
        CHAR16 a, b = want[i];
        memcpy(&a, name + i, 2);
        if (a != b)
            return FALSE;
        if (!a)
            return TRUE;
    }
}

static STORE_VAR storeVar(const CHAR16 *name)
{
    static const struct {
        const CHAR16 *name;
        STORE_VAR v;
    } names[] = {
        {(const CHAR16 *)u"NvInject", SV_INJECT},        {(const CHAR16 *)u"NvCounters", SV_COUNTERS},
        {(const CHAR16 *)u"NvMaxContigFree", SV_CONTIG}, {(const CHAR16 *)u"SoftBoardID", SV_SOFTID},
        {(const CHAR16 *)u"MiscInfo", SV_MISC},          {(const CHAR16 *)u"NvInit", SV_INIT},
    };
    for (UINTN i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (nameIs(name, names[i].name))
            return names[i].v;
    return SV_NONE;
}

/* Names under VarStoreVendor that the catalogue keeps as ordinary variables. */
static BOOLEAN ordinaryStoreName(const CHAR16 *name)
{
    return storeVar(name) == SV_NONE && PvFind((const PV_CHAR16 *)name, PvVarStoreVendor) ? TRUE : FALSE;
}

static EFI_STATUS readBoardWindow(NV_STORE *s, UINT8 w[32]) { return s->Device->Read(s->Device, 0, 0, 32, w); }

static BOOLEAN softIdValid(const UINT8 *w)
{
    if (memcmp(w + 16, "SBID", 4) != 0)
        return FALSE;
    UINT16 sum = 0;
    for (int i = 0; i < 5; ++i)
        sum = (UINT16)(sum + get16(w + 16 + 2 * i));
    return sum == 0 ? TRUE : FALSE;
}

static EFI_STATUS setRecord(NV_STORE *s, const CHAR16 *name, UINTN nameSize, const EFI_GUID *guid, UINT32 attributes,
                            UINTN dataSize, const VOID *data);
static EFI_STATUS deleteRecord(NV_STORE *s, const CHAR16 *name, UINTN nameSize, const EFI_GUID *guid);

static EFI_STATUS storeGet(NV_STORE *s, STORE_VAR v, const CHAR16 *name, UINTN nameSize, UINTN *DataSize, VOID *Data)
{
    UINT8 w[32];
    EFI_STATUS e;
    switch (v) {
    case SV_COUNTERS: {
        if (*DataSize != 24) {
            *DataSize = 24;
            return EFI_BUFFER_TOO_SMALL;
        }
        UINT8 *out = (UINT8 *)Data;
        put32(out, NV_RECORD_HEADER);
        put32(out + 4, s->Free);
        put32(out + 8, s->Valid);
        put32(out + 12, s->Deleted);
        put32(out + 16, s->Stranded);
        put32(out + 20, s->Capacity);
        return EFI_SUCCESS;
    }
    case SV_CONTIG:
        if (*DataSize != 4) {
            *DataSize = 4;
            return EFI_BUFFER_TOO_SMALL;
        }
        put32((UINT8 *)Data, largestContiguousFree(s));
        return EFI_SUCCESS;
    case SV_SOFTID:
        if (*DataSize != 4) {
            *DataSize = 4;
            return EFI_BUFFER_TOO_SMALL;
        }
        if (!s->Device->BoardRecordInBlock0) {
            UINT32 i = lookupName(s, name, nameSize, &kStoreVendor);
            if (i == NONE || s->Entries[i].DataSize != 4)
                return EFI_NOT_FOUND;
            memcpy(Data, recAt(s, &s->Entries[i]) + NV_RECORD_HEADER + nameSize, 4);
            return EFI_SUCCESS;
        }
        e = readBoardWindow(s, w);
        if (EFI_ERROR(e))
            return e;
        if (!softIdValid(w))
            return EFI_NOT_FOUND;
        memcpy(Data, w + 20, 4);
        return EFI_SUCCESS;
    case SV_MISC:
        if (*DataSize < 4) {
            *DataSize = 4;
            return EFI_BUFFER_TOO_SMALL;
        }
        if (!s->Device->BoardRecordInBlock0) {
            UINT32 i = lookupName(s, name, nameSize, &kStoreVendor);
            if (i == NONE || s->Entries[i].DataSize != 4)
                return EFI_NOT_FOUND;
            memcpy(Data, recAt(s, &s->Entries[i]) + NV_RECORD_HEADER + nameSize, 4);
            return EFI_SUCCESS;
        }
        e = readBoardWindow(s, w);
        if (EFI_ERROR(e))
            return e;
        if (get16(w + 26) != 0x494D)
            return EFI_NOT_FOUND;
        memcpy(Data, w + 28, 4);
        return EFI_SUCCESS;
    default: return EFI_UNSUPPORTED;
    }
}

static EFI_STATUS storeSet(NV_STORE *s, STORE_VAR v, const CHAR16 *name, UINTN nameSize, UINTN DataSize,
                           const VOID *Data)
{
    if (v == SV_NONE || v == SV_INJECT || v == SV_COUNTERS || v == SV_CONTIG)
        return EFI_UNSUPPORTED;
    if (s->AtRuntime)
        return EFI_WRITE_PROTECTED; /* the OS neither wipes the store nor changes the board */
    UINT8 w[32], was[32];
    EFI_STATUS e;
    if (v == SV_INIT) {
        UINT8 h[NV_STORE_HEADER];
        memcpy(h, s->Header, sizeof h);
        memset(h, 0, 4);
        e = devWrite(s, 0, s->H, NV_STORE_HEADER, h);
        if (EFI_ERROR(e))
            return e;
        memcpy(s->Header, h, sizeof h);
        if (s->Device->ResetSystem)
            s->Device->ResetSystem();
        return EFI_SUCCESS;
    }
    if (v == SV_SOFTID && DataSize != 4)
        return EFI_INVALID_PARAMETER;
    if (v == SV_MISC && DataSize != 0 && DataSize != 4)
        return EFI_INVALID_PARAMETER;
    UINT32 value = 0;
    if (DataSize == 4)
        value = get32((const UINT8 *)Data);
    if (!s->Device->BoardRecordInBlock0) {
        BOOLEAN clear = v == SV_SOFTID ? value == 0 : DataSize == 0;
        if (clear) {
            e = deleteRecord(s, name, nameSize, &kStoreVendor);
            return e == EFI_NOT_FOUND ? EFI_SUCCESS : e;
        }
        return setRecord(s, name, nameSize, &kStoreVendor, ATTR_NV | ATTR_BS | ATTR_RT, 4, Data);
    }
    e = readBoardWindow(s, w);
    if (EFI_ERROR(e))
        return e;
    memcpy(was, w, sizeof w);
    if (v == SV_SOFTID) {
        if (value == 0) {
            memset(w + 16, 0, 10);
        } else {
            memcpy(w + 16, "SBID", 4);
            put32(w + 20, value);
            put16(w + 24, 0);
            UINT16 sum = 0;
            for (int i = 0; i < 4; ++i)
                sum = (UINT16)(sum + get16(w + 16 + 2 * i));
            put16(w + 24, (UINT16)(0 - sum));
        }
    } else if (DataSize == 0) {
        memset(w + 26, 0, 6);
    } else {
        put16(w + 26, 0x494D);
        put32(w + 28, value);
    }
    if (memcmp(w, was, sizeof w) == 0)
        return EFI_SUCCESS;
    return devWrite(s, 0, 0, 32, w);
}

/* The board record alone: a store that knows only its device and block 0. */
static NV_STORE boardOnly(NV_DEVICE *Device)
{
    NV_STORE s;
    memset(&s, 0, sizeof s);
    s.Device = Device;
    s.N = 1;
    s.B = 32;
    s.H = Device->HeaderOffset;
    return s;
}

VOID NvBoardKeepValid(UINT8 *Window)
{
    if (!softIdValid(Window))
        memset(Window + 16, 0, 10);
    if (get16(Window + 26) != 0x494D)
        memset(Window + 26, 0, 6);
}

EFI_STATUS NvBoardGetSoftId(NV_DEVICE *Device, UINTN *DataSize, VOID *Data)
{
    if (!Device || !Device->BoardRecordInBlock0 || !DataSize || (*DataSize && !Data))
        return EFI_INVALID_PARAMETER;
    NV_STORE s = boardOnly(Device);
    return storeGet(&s, SV_SOFTID, (const CHAR16 *)u"SoftBoardID", sizeof(u"SoftBoardID"), DataSize, Data);
}

EFI_STATUS NvBoardSetSoftId(NV_DEVICE *Device, UINTN DataSize, const VOID *Data)
{
    if (!Device || !Device->BoardRecordInBlock0 || (DataSize && !Data))
        return EFI_INVALID_PARAMETER;
    NV_STORE s = boardOnly(Device);
    return storeSet(&s, SV_SOFTID, (const CHAR16 *)u"SoftBoardID", sizeof(u"SoftBoardID"), DataSize, Data);
}

/* ---- The variable operations ---- */

static BOOLEAN hidden(NV_STORE *s, UINT32 i)
{
    return s->AtRuntime && !(recAt(s, &s->Entries[i])[8] & ATTR_RT) ? TRUE : FALSE;
}

EFI_STATUS NvStoreGetVariable(NV_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid, UINT32 *Attributes,
                              UINTN *DataSize, VOID *Data)
{
    if (!Store || !Name || !Guid || !DataSize || (*DataSize && !Data))
        return EFI_INVALID_PARAMETER;
    UINTN nameSize = NvNameSize(Name, 4096);
    if (nameSize < 4)
        return EFI_INVALID_PARAMETER;
    if (guidEq(Guid, &kStoreVendor) && !ordinaryStoreName(Name))
        return storeGet(Store, storeVar(Name), Name, nameSize, DataSize, Data);
    if (nameSize > NV_NAME_MAX)
        return EFI_NOT_FOUND;
    UINT32 i = lookupName(Store, Name, nameSize, Guid);
    if (i == NONE || hidden(Store, i))
        return EFI_NOT_FOUND;
    NV_ENTRY *e = &Store->Entries[i];
    if (*DataSize < e->DataSize) {
        *DataSize = e->DataSize;
        return EFI_BUFFER_TOO_SMALL;
    }
    UINT8 *r = recAt(Store, e);
    if (e->DataSize)
        memcpy(Data, r + NV_RECORD_HEADER + r[9], e->DataSize);
    *DataSize = e->DataSize;
    if (Attributes)
        *Attributes = (UINT32)r[8] | ATTR_NV;
    return EFI_SUCCESS;
}

/* The entry after i in bucket order (i == NONE: the first), skipping hidden ones. */
static UINT32 nextEntry(NV_STORE *s, UINT32 i)
{
    UINT32 bucket = 0;
    if (i != NONE) {
        bucket = s->Entries[i].Bucket;
        i = s->Entries[i].BucketNext;
    } else {
        i = s->Buckets[0].Head;
    }
    for (;;) {
        while (i == NONE) {
            if (++bucket >= 256)
                return NONE;
            i = s->Buckets[bucket].Head;
        }
        if (!hidden(s, i))
            return i;
        i = s->Entries[i].BucketNext;
    }
}

EFI_STATUS NvStoreGetNextVariableName(NV_STORE *Store, UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid)
{
    if (!Store || !NameSize || !Name || !Guid)
        return EFI_INVALID_PARAMETER;
    CHAR16 first;
    memcpy(&first, Name, 2);
    UINT32 i = NONE;
    if (first) {
        UINTN nameSize = NvNameSize(Name, *NameSize);
        if (!nameSize)
            return EFI_INVALID_PARAMETER;
        if (nameSize > NV_NAME_MAX)
            return EFI_NOT_FOUND;
        i = lookupName(Store, Name, nameSize, Guid);
        if (i == NONE || hidden(Store, i))
            return EFI_NOT_FOUND;
    }
    i = nextEntry(Store, i);
    if (i == NONE)
        return EFI_NOT_FOUND;
    UINT8 *r = recAt(Store, &Store->Entries[i]);
    UINT32 stored = r[9];
    BOOLEAN terminated = nameChars(r + NV_RECORD_HEADER, stored) != stored;
    UINTN need = stored + (terminated ? 0 : 2);
    if (*NameSize < need) {
        *NameSize = need;
        return EFI_BUFFER_TOO_SMALL;
    }
    memcpy(Name, r + NV_RECORD_HEADER, stored);
    if (!terminated)
        memset((UINT8 *)Name + stored, 0, 2);
    memcpy(Guid, r + 10, 16);
    return EFI_SUCCESS;
}

static EFI_STATUS deleteRecord(NV_STORE *s, const CHAR16 *name, UINTN nameSize, const EFI_GUID *guid)
{
    UINT32 i = lookupName(s, name, nameSize, guid);
    if (i == NONE || hidden(s, i))
        return EFI_NOT_FOUND;
    if (recAt(s, &s->Entries[i])[8] & NV_ATTR_WRITE_PROTECT)
        return EFI_WRITE_PROTECTED;
    return deleteEntry(s, i);
}

static EFI_STATUS setRecord(NV_STORE *s, const CHAR16 *name, UINTN nameSize, const EFI_GUID *guid, UINT32 attributes,
                            UINTN dataSize, const VOID *data)
{
    UINT32 old = lookupName(s, name, nameSize, guid);
    UINT8 attr = (UINT8)attributes;
    if (old != NONE && hidden(s, old))
        return EFI_WRITE_PROTECTED; /* a boot-time variable is not the OS's to replace */
    if (old != NONE) {
        UINT8 *r = recAt(s, &s->Entries[old]);
        if (r[8] == attr && s->Entries[old].DataSize == dataSize &&
            memcmp(r + NV_RECORD_HEADER + r[9], data, dataSize) == 0)
            return EFI_SUCCESS;
    }
    UINT64 size64 = (UINT64)NV_RECORD_HEADER + nameSize + dataSize;
    if (size64 > s->LargestRecord || size64 > s->B - NV_BLOCK_HEADER)
        return EFI_INVALID_PARAMETER;
    UINT32 size = (UINT32)size64;
    UINT32 oldSize = old != NONE ? get16(recAt(s, &s->Entries[old]) + 6) : 0;
    UINT32 growth = size > oldSize ? size - oldSize : 0;
    if ((UINT64)s->Valid + growth > s->Capacity)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS e;
    if (s->Free < size) {
        if ((UINT64)size >= (UINT64)s->Deleted + s->Stranded + s->Free)
            return EFI_OUT_OF_RESOURCES;
        e = reclaimFor(s, size);
        if (EFI_ERROR(e))
            return e;
        old = lookupName(s, name, nameSize, guid);
    }
    UINT32 k;
    for (;;) {
        k = s->Lists[L_ACTIVE].Head;
        if (!k) {
            k = s->Lists[L_ERASED].Head;
            if (!k)
                return EFI_OUT_OF_RESOURCES;
            e = setBlockState(s, k, ST_FE);
            if (EFI_ERROR(e))
                return e;
            listAppend(s, L_ACTIVE, blk(s, k));
            recount(s);
            break;
        }
        if (blk(s, k)->Free >= size)
            break;
        e = closeActive(s, k);
        if (EFI_ERROR(e))
            return e;
    }
    e = appendRecord(s, k, attr, (const UINT8 *)name, (UINT32)nameSize, (const UINT8 *)guid, (const UINT8 *)data,
                     (UINT32)dataSize);
    if (EFI_ERROR(e))
        return e;
    if (old != NONE)
        return deleteEntry(s, old);
    return EFI_SUCCESS;
}

EFI_STATUS NvStoreSetVariable(NV_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid, UINT32 Attributes,
                              UINTN DataSize, const VOID *Data)
{
    if (!Store || !Name || !Guid || (DataSize && !Data))
        return EFI_INVALID_PARAMETER;
    CHAR16 first;
    memcpy(&first, Name, 2);
    if (!first)
        return EFI_INVALID_PARAMETER;
    UINTN nameSize = NvNameSize(Name, 4096);
    if (!nameSize)
        return EFI_INVALID_PARAMETER;
    if (guidEq(Guid, &kStoreVendor) && !ordinaryStoreName(Name))
        return storeSet(Store, storeVar(Name), Name, nameSize, DataSize, Data);
    if (nameSize > NV_NAME_MAX)
        return EFI_INVALID_PARAMETER;
    if ((Attributes & ATTR_RT) && !(Attributes & ATTR_BS))
        return EFI_INVALID_PARAMETER;
    BOOLEAN write = DataSize != 0 && Attributes != 0;
    if (Store->AtRuntime && write && (Attributes & (ATTR_RT | ATTR_BS)) != (ATTR_RT | ATTR_BS))
        return EFI_INVALID_PARAMETER;
    if (!write)
        return deleteRecord(Store, Name, nameSize, Guid);
    return setRecord(Store, Name, nameSize, Guid, Attributes, DataSize, Data);
}

EFI_STATUS NvStoreQueryVariableInfo(NV_STORE *Store, UINT64 *MaximumStorage, UINT64 *RemainingStorage,
                                    UINT64 *MaximumVariableSize)
{
    if (!Store || !MaximumStorage || !RemainingStorage || !MaximumVariableSize)
        return EFI_INVALID_PARAMETER;
    *MaximumStorage = Store->Capacity;
    *RemainingStorage = Store->Valid < Store->Capacity ? Store->Capacity - Store->Valid : 0;
    UINT32 half = (Store->B - NV_BLOCK_HEADER) / 2;
    *MaximumVariableSize = half < Store->LargestRecord ? half : Store->LargestRecord;
    return EFI_SUCCESS;
}

BOOLEAN NvStoreHas(NV_STORE *Store, const CHAR16 *Name, const EFI_GUID *Guid)
{
    if (!Store || !Name || !Guid)
        return FALSE;
    UINTN nameSize = NvNameSize(Name, 4096);
    if (nameSize < 4 || nameSize > NV_NAME_MAX)
        return FALSE;
    return lookupName(Store, Name, nameSize, Guid) != NONE ? TRUE : FALSE;
}

VOID NvStoreConvertPointers(NV_STORE *Store, NV_CONVERT Convert)
{
    if (!Store || !Convert)
        return;
    for (UINT32 k = 0; k < Store->N; ++k)
        Convert((VOID **)&Store->Blocks[k].Image);
    Convert((VOID **)&Store->Blocks);
    Convert((VOID **)&Store->Entries);
    Convert((VOID **)&Store->Buckets);
    Convert((VOID **)&Store->Device);
}

VOID NvStoreCounters(NV_STORE *Store, NV_COUNTERS *c)
{
    memset(c, 0, sizeof *c);
    if (!Store)
        return;
    c->Free = Store->Free;
    c->Valid = Store->Valid;
    c->Deleted = Store->Deleted;
    c->Stranded = Store->Stranded;
    c->Capacity = Store->Capacity;
    c->LargestRecord = Store->LargestRecord;
    c->SpareCount = Store->SpareCount;
    c->MaxContiguousFree = largestContiguousFree(Store);
    c->Entries = Store->EntryCount;
    c->ErasedBlocks = Store->Lists[L_ERASED].Count;
    c->ActiveBlocks = Store->Lists[L_ACTIVE].Count;
    c->FullBlocks = Store->Lists[L_FULL].Count;
    c->SpareBlocks = Store->Lists[L_SPARE].Count;
}

BOOLEAN NvStoreCheck(NV_STORE *s)
{
    UINT32 free = s->Free, valid = s->Valid, deleted = s->Deleted, stranded = s->Stranded;
    recount(s);
    if (free != s->Free || valid != s->Valid || deleted != s->Deleted || stranded != s->Stranded)
        return FALSE;
    UINT32 lists = 0;
    for (UINT32 l = 0; l < L_COUNT; ++l)
        lists += s->Lists[l].Count;
    if (lists != s->N)
        return FALSE;
    for (UINT32 k = 1; k <= s->N; ++k) {
        NV_BLOCK *b = blk(s, k);
        UINT32 v = 0;
        for (UINT32 i = b->RecHead; i != NONE; i = s->Entries[i].BlockNext) {
            UINT8 *r = recAt(s, &s->Entries[i]);
            UINT32 size = get16(r + 6);
            if (decodeState(s, r) != ST_FC || !recordSound(s, r, size))
                return FALSE;
            v += size;
        }
        if (v != b->Valid)
            return FALSE;
        if (NV_BLOCK_HEADER + b->Valid + b->Deleted + b->Free + b->Stranded != s->B)
            return FALSE;
    }
    return TRUE;
}
