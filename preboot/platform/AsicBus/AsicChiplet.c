/* ChipletIo of the ASIC's children: the register window relocated into the child's part of
   BAR 0, made of 32-bit accesses only, and DMA through bounce buffers in ASIC memory (BAR 1). */
#include <string.h>

#include "AsicBusInternal.h"

#define CHILD(p) ((ASIC_CHILD *)((UINT8 *)(p)-offsetof(ASIC_CHILD, Io)))

static EFI_STATUS checkAccess(UINT32 Width, UINT64 Offset, UINTN Count, const VOID *Buffer, UINT64 Bound)
{
    if (Width > CHIPLET_WIDTH_64 || !Buffer)
        return EFI_INVALID_PARAMETER;
    UINT64 size = 1ull << Width, bytes = (UINT64)Count * size;
    if (Offset % size || Offset > Bound || bytes > Bound - Offset)
        return EFI_INVALID_PARAMETER;
    return EFI_SUCCESS;
}

/* Bytes at Base + Offset of a BAR as dword accesses: a partial head and tail through their
   containing dword (read-modify-write when writing), the aligned middle in one multi-count
   access. */
static EFI_STATUS dwordAccess(EFI_PCI_IO_PROTOCOL *PciIo, UINT8 Bar, UINT64 At, UINT64 Bytes, UINT8 *Buffer,
                              BOOLEAN Write)
{
    EFI_PCI_IO_PROTOCOL_IO_MEM rd = PciIo->Mem.Read, wr = PciIo->Mem.Write;
    while (Bytes) {
        UINT32 skip = (UINT32)(At & 3);
        if (skip || Bytes < 4) {
            UINT32 take = 4 - skip, dword = 0;
            if (take > Bytes)
                take = (UINT32)Bytes;
            EFI_STATUS s = rd(PciIo, EfiPciIoWidthUint32, Bar, At - skip, 1, &dword);
            if (EFI_ERROR(s))
                return s;
            if (Write) {
                memcpy((UINT8 *)&dword + skip, Buffer, take);
                s = wr(PciIo, EfiPciIoWidthUint32, Bar, At - skip, 1, &dword);
                if (EFI_ERROR(s))
                    return s;
            } else {
                memcpy(Buffer, (UINT8 *)&dword + skip, take);
            }
            At += take;
            Buffer += take;
            Bytes -= take;
            continue;
        }
        UINT64 dwords = Bytes / 4;
        EFI_STATUS s = (Write ? wr : rd)(PciIo, EfiPciIoWidthUint32, Bar, At, (UINTN)dwords, Buffer);
        if (EFI_ERROR(s))
            return s;
        At += dwords * 4;
        Buffer += dwords * 4;
        Bytes -= dwords * 4;
    }
    return EFI_SUCCESS;
}

EFI_STATUS AsicCopyToDevice(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Device, const VOID *Host, UINT64 Bytes)
{
    return dwordAccess(PciIo, 1, Device, Bytes, (UINT8 *)Host, TRUE);
}

EFI_STATUS AsicCopyFromDevice(EFI_PCI_IO_PROTOCOL *PciIo, UINT64 Device, VOID *Host, UINT64 Bytes)
{
    return dwordAccess(PciIo, 1, Device, Bytes, (UINT8 *)Host, FALSE);
}

static EFI_STATUS windowAccess(CHIPLET_IO_PROTOCOL *This, UINT32 Width, UINT64 Offset, UINTN Count, VOID *Buffer,
                               BOOLEAN Write)
{
    ASIC_CHILD *c = CHILD(This);
    EFI_STATUS s = checkAccess(Width, Offset, Count, Buffer, c->Row->Length);
    if (EFI_ERROR(s))
        return s;
    return dwordAccess(c->PciIo, c->Row->Bar, c->Row->Offset + Offset, (UINT64)Count << Width, Buffer, Write);
}

static EFI_STATUS EFIAPI memRead(CHIPLET_IO_PROTOCOL *This, UINT32 Width, UINT64 Offset, UINTN Count, VOID *Buffer)
{
    return windowAccess(This, Width, Offset, Count, Buffer, FALSE);
}

static EFI_STATUS EFIAPI memWrite(CHIPLET_IO_PROTOCOL *This, UINT32 Width, UINT64 Offset, UINTN Count, VOID *Buffer)
{
    return windowAccess(This, Width, Offset, Count, Buffer, TRUE);
}

static EFI_STATUS EFIAPI pollMem(CHIPLET_IO_PROTOCOL *This, UINT32 Width, UINT64 Offset, UINT64 Mask, UINT64 Value,
                                 UINT64 Delay, UINT64 *Result)
{
    ASIC_CHILD *c = CHILD(This);
    if (Width != CHIPLET_WIDTH_32 || EFI_ERROR(checkAccess(Width, Offset, 1, Result, c->Row->Length)))
        return EFI_INVALID_PARAMETER;
    return c->PciIo->PollMem(c->PciIo, EfiPciIoWidthUint32, c->Row->Bar, c->Row->Offset + Offset, Mask, Value, Delay,
                             Result);
}

static UINT64 pagesFor(UINT64 Bytes) { return (Bytes + ASIC_PAGE - 1) / ASIC_PAGE; }

static EFI_STATUS EFIAPI map(CHIPLET_IO_PROTOCOL *This, UINT32 Operation, VOID *HostAddress, UINTN *NumberOfBytes,
                             EFI_PHYSICAL_ADDRESS *DeviceAddress, VOID **Mapping)
{
    ASIC_CHILD *c = CHILD(This);
    ASIC_POOL *pool = &c->Bus->Pool;
    if (Operation > 2 || !HostAddress || !NumberOfBytes || !DeviceAddress || !Mapping)
        return EFI_INVALID_PARAMETER;
    ASIC_MAPPING *m = PbAllocZero(sizeof *m);
    if (!m)
        return EFI_OUT_OF_RESOURCES;
    m->Signature = SIGNATURE_MAPPING;
    m->Operation = Operation;
    m->Host = HostAddress;
    m->Bytes = *NumberOfBytes;
    EFI_STATUS s = EFI_SUCCESS;
    if (Operation == 2) {
        /* a common buffer is a block of AllocateBuffer */
        m->Block = (ASIC_BLOCK *)HostAddress;
        if (!AsicPoolIsAllocated(pool, m->Block))
            s = EFI_INVALID_PARAMETER;
    } else {
        UINT64 pages = pagesFor(*NumberOfBytes);
        s = AsicPoolTake(pool, pages, FALSE, 0, &m->Block);
        if (!EFI_ERROR(s)) {
            *NumberOfBytes = (UINTN)(pages * ASIC_PAGE);
            if (Operation == 0)
                s = AsicCopyToDevice(c->PciIo, m->Block->First * ASIC_PAGE, HostAddress, m->Bytes);
            if (EFI_ERROR(s))
                AsicPoolGive(pool, m->Block);
        }
    }
    if (EFI_ERROR(s)) {
        PbFree(m);
        return s;
    }
    *DeviceAddress = m->Block->First * ASIC_PAGE;
    *Mapping = m;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI unmap(CHIPLET_IO_PROTOCOL *This, VOID *Mapping)
{
    ASIC_CHILD *c = CHILD(This);
    ASIC_MAPPING *m = Mapping;
    if (!m || m->Signature != SIGNATURE_MAPPING)
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s = EFI_SUCCESS;
    if (m->Operation == 1)
        s = AsicCopyFromDevice(c->PciIo, m->Block->First * ASIC_PAGE, m->Host, m->Bytes);
    if (m->Operation != 2)
        AsicPoolGive(&c->Bus->Pool, m->Block);
    m->Signature = 0;
    PbFree(m);
    return s;
}

static EFI_STATUS EFIAPI allocateBuffer(CHIPLET_IO_PROTOCOL *This, UINTN Pages, VOID **Block)
{
    if (!Block)
        return EFI_INVALID_PARAMETER;
    return AsicPoolTake(&CHILD(This)->Bus->Pool, Pages, FALSE, 0, (ASIC_BLOCK **)Block);
}

static EFI_STATUS EFIAPI freeBuffer(CHIPLET_IO_PROTOCOL *This, VOID *Block)
{
    return AsicPoolGive(&CHILD(This)->Bus->Pool, (ASIC_BLOCK *)Block);
}

static EFI_STATUS blockAccess(CHIPLET_IO_PROTOCOL *This, VOID *Block, UINT32 Width, UINT64 Offset, UINTN Count,
                              VOID *Buffer, BOOLEAN Write)
{
    ASIC_CHILD *c = CHILD(This);
    ASIC_BLOCK *b = Block;
    if (!AsicPoolIsAllocated(&c->Bus->Pool, b))
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s = checkAccess(Width, Offset, Count, Buffer, b->Count * ASIC_PAGE);
    if (EFI_ERROR(s))
        return s;
    return dwordAccess(c->PciIo, 1, b->First * ASIC_PAGE + Offset, (UINT64)Count << Width, Buffer, Write);
}

static EFI_STATUS EFIAPI blockRead(CHIPLET_IO_PROTOCOL *This, VOID *Block, UINT32 Width, UINT64 Offset, UINTN Count,
                                   VOID *Buffer)
{
    return blockAccess(This, Block, Width, Offset, Count, Buffer, FALSE);
}

static EFI_STATUS EFIAPI blockWrite(CHIPLET_IO_PROTOCOL *This, VOID *Block, UINT32 Width, UINT64 Offset, UINTN Count,
                                    VOID *Buffer)
{
    return blockAccess(This, Block, Width, Offset, Count, Buffer, TRUE);
}

static EFI_STATUS EFIAPI blockPoll(CHIPLET_IO_PROTOCOL *This, VOID *Block, UINT32 Width, UINT64 Offset, UINT64 Mask,
                                   UINT64 Value, UINT64 Delay, UINT64 *Result)
{
    ASIC_CHILD *c = CHILD(This);
    ASIC_BLOCK *b = Block;
    if (Width != CHIPLET_WIDTH_32 || !AsicPoolIsAllocated(&c->Bus->Pool, b) ||
        EFI_ERROR(checkAccess(Width, Offset, 1, Result, b->Count * ASIC_PAGE)))
        return EFI_INVALID_PARAMETER;
    return c->PciIo->PollMem(c->PciIo, EfiPciIoWidthUint32, 1, b->First * ASIC_PAGE + Offset, Mask, Value, Delay,
                             Result);
}

static EFI_STATUS EFIAPI reserved(CHIPLET_IO_PROTOCOL *This)
{
    (void)This;
    return EFI_UNSUPPORTED;
}

VOID AsicChipletInit(ASIC_CHILD *Child)
{
    CHIPLET_IO_PROTOCOL io = {memRead,    memWrite,  pollMem,    map,       unmap,   allocateBuffer,
                              freeBuffer, blockRead, blockWrite, blockPoll, reserved};
    Child->Io = io;
}
