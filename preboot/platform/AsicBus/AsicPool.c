/* Pages of ASIC memory: a free list in address order and an allocated list of block records.
   All page arithmetic is 64-bit. */
#include "AsicBusInternal.h"

static ASIC_BLOCK *newBlock(UINT32 Signature, UINT64 First, UINT64 Count)
{
    ASIC_BLOCK *b = PbAllocZero(sizeof *b);
    if (b) {
        b->Signature = Signature;
        b->First = First;
        b->Count = Count;
    }
    return b;
}

EFI_STATUS AsicPoolInit(ASIC_POOL *Pool, UINT64 First, UINT64 Count)
{
    Pool->First = First;
    Pool->Count = Count;
    Pool->Allocated = NULL;
    Pool->Free = newBlock(SIGNATURE_FREE, First, Count);
    return Pool->Free ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
}

/* Puts a free block into the free list in address order, merged with its neighbours. */
static VOID insertFree(ASIC_POOL *Pool, ASIC_BLOCK *Block)
{
    Block->Signature = SIGNATURE_FREE;
    ASIC_BLOCK **at = &Pool->Free, *prev = NULL;
    while (*at && (*at)->First < Block->First) {
        prev = *at;
        at = &(*at)->Next;
    }
    Block->Next = *at;
    *at = Block;
    ASIC_BLOCK *next = Block->Next;
    if (next && Block->First + Block->Count == next->First) {
        Block->Count += next->Count;
        Block->Next = next->Next;
        PbFree(next);
    }
    if (prev && prev->First + prev->Count == Block->First) {
        prev->Count += Block->Count;
        prev->Next = Block->Next;
        PbFree(Block);
    }
}

EFI_STATUS AsicPoolTake(ASIC_POOL *Pool, UINT64 Pages, BOOLEAN At, UINT64 Page, ASIC_BLOCK **Block)
{
    if (!Pages || !Block)
        return EFI_INVALID_PARAMETER;
    ASIC_BLOCK **link = &Pool->Free;
    for (; *link; link = &(*link)->Next) {
        ASIC_BLOCK *b = *link;
        if (!At && b->Count >= Pages)
            break;
        if (At && Page >= b->First && Page - b->First <= b->Count && Pages <= b->Count - (Page - b->First))
            break;
    }
    if (!*link)
        return EFI_OUT_OF_RESOURCES;
    ASIC_BLOCK *b = *link;
    UINT64 start = At ? Page : b->First;
    UINT64 front = start - b->First, tail = b->Count - front - Pages;
    ASIC_BLOCK *frontBlock = NULL, *tailBlock = NULL;
    if (front && !(frontBlock = newBlock(SIGNATURE_FREE, b->First, front)))
        return EFI_OUT_OF_RESOURCES;
    if (tail && !(tailBlock = newBlock(SIGNATURE_FREE, start + Pages, tail))) {
        PbFree(frontBlock);
        return EFI_OUT_OF_RESOURCES;
    }
    /* the block itself becomes the allocated part; the pieces stay in its place on the list */
    ASIC_BLOCK *after = b->Next;
    if (tailBlock) {
        tailBlock->Next = after;
        after = tailBlock;
    }
    if (frontBlock) {
        frontBlock->Next = after;
        after = frontBlock;
    }
    *link = after;
    b->Signature = SIGNATURE_ALLOCATED;
    b->First = start;
    b->Count = Pages;
    b->Next = Pool->Allocated;
    Pool->Allocated = b;
    *Block = b;
    return EFI_SUCCESS;
}

BOOLEAN AsicPoolIsAllocated(const ASIC_POOL *Pool, const ASIC_BLOCK *Block)
{
    for (const ASIC_BLOCK *b = Pool->Allocated; b; b = b->Next)
        if (b == Block)
            return b->Signature == SIGNATURE_ALLOCATED;
    return FALSE;
}

ASIC_BLOCK *AsicPoolFindAllocated(const ASIC_POOL *Pool, UINT64 First, UINT64 Count)
{
    for (ASIC_BLOCK *b = Pool->Allocated; b; b = b->Next)
        if (b->First == First && b->Count == Count)
            return b;
    return NULL;
}

EFI_STATUS AsicPoolGive(ASIC_POOL *Pool, ASIC_BLOCK *Block)
{
    ASIC_BLOCK **link = &Pool->Allocated;
    while (*link && *link != Block)
        link = &(*link)->Next;
    if (!*link)
        return EFI_INVALID_PARAMETER;
    *link = Block->Next;
    insertFree(Pool, Block);
    return EFI_SUCCESS;
}

VOID AsicPoolRelease(ASIC_POOL *Pool)
{
    ASIC_BLOCK *lists[2] = {Pool->Free, Pool->Allocated};
    for (UINTN i = 0; i < 2; ++i)
        for (ASIC_BLOCK *b = lists[i], *next; b; b = next) {
            next = b->Next;
            PbFree(b);
        }
    Pool->Free = Pool->Allocated = NULL;
}
