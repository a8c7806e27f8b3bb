/* VarStore: the platform's variable services. Non-volatile variables live in the store of
   NvStore.c inside the flash volume with the file system VARSTORE_VOLUME_GUID (reached through
   the volume's block protocol); variables without the non-volatile attribute live in memory for
   the boot. Installs GetVariable, GetNextVariableName, SetVariable and QueryVariableInfo into
   the runtime services table. */
#include <string.h>

#include "NvStore.h"
#include "PbLib.h"
#include "PbRuntime.h"
#include "PrebootVars.h"
#include "UefiPlatform.h"
#include "VarStore.h"

#define ATTR_NV 0x01u
#define ATTR_BS 0x02u
#define ATTR_RT 0x04u
#define VOLATILE_SIGNATURE 0x52564D52u /* "RMVR" */

typedef struct VOLATILE_VAR VOLATILE_VAR;
struct VOLATILE_VAR {
    UINT32 Signature;
    UINT32 TotalSize;
    VOLATILE_VAR *Prev, *Next;
    UINT8 Attributes;
    UINT8 NameSize;
    EFI_GUID Guid;
    UINT32 DataSize;
    UINT8 *Data;
    CHAR16 Name[1]; /* the name, then the data */
};

typedef struct {
    VOLATILE_VAR *Head, *Tail;
} VOLATILE_BUCKET;

typedef struct {
    NV_DEVICE Device; /* first: the engine's device callbacks find the binding from it */
    EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *Fvb;
    UINT8 *VolumeHeader;
    UINT32 VolumeHeaderSize;
    NV_STORE *Store;
    VOLATILE_BUCKET *Buckets;
    UINTN VolatileBytes;
    BOOLEAN Locked;
    EFI_TPL SavedTpl;
} VAR_STORE;

static VAR_STORE *g_vs;
static EFI_GUID g_volumeGuid = VARSTORE_VOLUME_GUID;
static EFI_GUID g_fvbGuid = EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL_GUID;
static const EFI_GUID g_storeVendor = PV_VAR_STORE_VENDOR_GUID;

/* ---- The flash volume as the engine's device ---- */

static EFI_STATUS fvbRead(NV_DEVICE *Device, UINT32 Block, UINT32 Offset, UINT32 Length, VOID *Buffer)
{
    VAR_STORE *vs = (VAR_STORE *)Device;
    UINTN n = Length;
    EFI_STATUS s = vs->Fvb->Read(vs->Fvb, Block, Offset, &n, (UINT8 *)Buffer);
    if (EFI_ERROR(s))
        return s;
    return n == Length ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

static EFI_STATUS fvbWrite(NV_DEVICE *Device, UINT32 Block, UINT32 Offset, UINT32 Length, const VOID *Buffer)
{
    VAR_STORE *vs = (VAR_STORE *)Device;
    UINTN n = Length;
    EFI_STATUS s = vs->Fvb->Write(vs->Fvb, Block, Offset, &n, (UINT8 *)Buffer);
    if (EFI_ERROR(s))
        return s;
    return n == Length ? EFI_SUCCESS : EFI_DEVICE_ERROR;
}

static EFI_STATUS fvbErase(NV_DEVICE *Device, UINT32 Block)
{
    VAR_STORE *vs = (VAR_STORE *)Device;
    return vs->Fvb->EraseBlocks(vs->Fvb, (EFI_LBA)Block, (UINTN)1, EFI_LBA_LIST_TERMINATOR);
}

static EFI_STATUS prepareHeaderBlock(NV_DEVICE *Device)
{
    VAR_STORE *vs = (VAR_STORE *)Device;
    EFI_STATUS s = fvbErase(Device, 0);
    if (!EFI_ERROR(s))
        s = fvbWrite(Device, 0, 0, vs->VolumeHeaderSize, vs->VolumeHeader);
    return s;
}

static VOID lockRelease(VOID);

static VOID resetSystem(VOID)
{
    lockRelease();
    gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL);
}

/* ---- Lock ---- */

static EFI_STATUS lockAcquire(VOID)
{
    if (g_vs->Locked)
        return EFI_ACCESS_DENIED;
    g_vs->Locked = TRUE;
    if (!PbAtRuntime())
        g_vs->SavedTpl = gBS->RaiseTPL(TPL_NOTIFY);
    return EFI_SUCCESS;
}

static VOID lockRelease(VOID)
{
    if (!g_vs->Locked)
        return;
    g_vs->Locked = FALSE;
    if (!PbAtRuntime())
        gBS->RestoreTPL(g_vs->SavedTpl);
}

/* ---- Variables in memory ---- */

static UINT32 bucketOf(const CHAR16 *Name, UINTN NameSize, const EFI_GUID *Guid)
{
    return (UINT32)(UINT8)(NvCrc8(0, Name, NameSize) + NvCrc8(0, Guid, sizeof *Guid));
}

static VOLATILE_VAR *volatileFind(const CHAR16 *Name, UINTN NameSize, const EFI_GUID *Guid)
{
    for (VOLATILE_VAR *v = g_vs->Buckets[bucketOf(Name, NameSize, Guid)].Head; v; v = v->Next)
        if (v->NameSize == NameSize && PbGuidEq(&v->Guid, Guid) && memcmp(v->Name, Name, NameSize) == 0)
            return v;
    return NULL;
}

static BOOLEAN volatileHidden(const VOLATILE_VAR *v) { return PbAtRuntime() && !(v->Attributes & ATTR_RT); }

static VOID volatileUnlink(VOLATILE_VAR *v)
{
    VOLATILE_BUCKET *b = &g_vs->Buckets[bucketOf(v->Name, v->NameSize, &v->Guid)];
    if (v->Prev)
        v->Prev->Next = v->Next;
    else
        b->Head = v->Next;
    if (v->Next)
        v->Next->Prev = v->Prev;
    else
        b->Tail = v->Prev;
    g_vs->VolatileBytes -= v->TotalSize;
    PbRuntimeFree(v);
}

static EFI_STATUS volatileDelete(const CHAR16 *Name, UINTN NameSize, const EFI_GUID *Guid)
{
    if (PbAtRuntime())
        return EFI_WRITE_PROTECTED;
    VOLATILE_VAR *v = volatileFind(Name, NameSize, Guid);
    if (!v)
        return EFI_NOT_FOUND;
    volatileUnlink(v);
    return EFI_SUCCESS;
}

static EFI_STATUS volatileSet(const CHAR16 *Name, UINTN NameSize, const EFI_GUID *Guid, UINT32 Attributes,
                              UINTN DataSize, const VOID *Data)
{
    if (PbAtRuntime())
        return EFI_WRITE_PROTECTED;
    UINTN total = NameSize + DataSize + 46;
    VOLATILE_VAR *v = (VOLATILE_VAR *)PbRuntimeAllocZero(sizeof(VOLATILE_VAR) + NameSize + DataSize);
    if (!v)
        return EFI_OUT_OF_RESOURCES;
    VOLATILE_VAR *old = volatileFind(Name, NameSize, Guid);
    v->Signature = VOLATILE_SIGNATURE;
    v->TotalSize = (UINT32)total;
    v->Attributes = (UINT8)Attributes;
    v->NameSize = (UINT8)NameSize;
    v->Guid = *Guid;
    v->DataSize = (UINT32)DataSize;
    memcpy(v->Name, Name, NameSize);
    v->Data = (UINT8 *)v->Name + NameSize;
    memcpy(v->Data, Data, DataSize);
    VOLATILE_BUCKET *b = &g_vs->Buckets[bucketOf(Name, NameSize, Guid)];
    v->Prev = b->Tail;
    if (b->Tail)
        b->Tail->Next = v;
    else
        b->Head = v;
    b->Tail = v;
    g_vs->VolatileBytes += total;
    if (old)
        volatileUnlink(old);
    return EFI_SUCCESS;
}

/* The visible variable in memory after v in bucket order (v null: the first). */
static VOLATILE_VAR *volatileNext(VOLATILE_VAR *v)
{
    UINT32 bucket = 0;
    if (v) {
        bucket = bucketOf(v->Name, v->NameSize, &v->Guid);
        v = v->Next;
    } else {
        v = g_vs->Buckets[0].Head;
    }
    for (;;) {
        while (!v) {
            if (++bucket >= 256)
                return NULL;
            v = g_vs->Buckets[bucket].Head;
        }
        if (!volatileHidden(v))
            return v;
        v = v->Next;
    }
}

/* ---- The services ---- */

static BOOLEAN storeVariable(const CHAR16 *Name, const EFI_GUID *Guid)
{
    return PbGuidEq(Guid, &g_storeVendor) && PvIsStoreOwn((const PV_CHAR16 *)Name) ? TRUE : FALSE;
}

static EFI_STATUS EFIAPI VsGetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data)
{
    if (!Name || !Name[0] || !Guid || !DataSize || (*DataSize && !Data))
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s = lockAcquire();
    if (EFI_ERROR(s))
        return s;
    UINTN nameSize = NvNameSize(Name, 4096);
    VOLATILE_VAR *v = nameSize && nameSize <= NV_NAME_MAX ? volatileFind(Name, nameSize, Guid) : NULL;
    if (v && !volatileHidden(v)) {
        if (*DataSize < v->DataSize) {
            *DataSize = v->DataSize;
            s = EFI_BUFFER_TOO_SMALL;
        } else {
            memcpy(Data, v->Data, v->DataSize);
            *DataSize = v->DataSize;
            if (Attributes)
                *Attributes = v->Attributes;
            s = EFI_SUCCESS;
        }
    } else {
        s = NvStoreGetVariable(g_vs->Store, Name, Guid, Attributes, DataSize, Data);
    }
    lockRelease();
    return s;
}

static EFI_STATUS EFIAPI VsGetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid)
{
    if (!NameSize || !Name || !Guid)
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s = lockAcquire();
    if (EFI_ERROR(s))
        return s;
    VOLATILE_VAR *next = NULL;
    BOOLEAN toStore = FALSE;
    if (!Name[0]) {
        next = volatileNext(NULL);
        toStore = next == NULL;
    } else {
        UINTN nameSize = NvNameSize(Name, *NameSize);
        VOLATILE_VAR *v = nameSize && nameSize <= NV_NAME_MAX ? volatileFind(Name, nameSize, Guid) : NULL;
        if (v && !volatileHidden(v)) {
            next = volatileNext(v);
            toStore = next == NULL;
        }
    }
    if (next) {
        if (*NameSize < next->NameSize) {
            *NameSize = next->NameSize;
            s = EFI_BUFFER_TOO_SMALL;
        } else {
            memcpy(Name, next->Name, next->NameSize);
            *Guid = next->Guid;
            s = EFI_SUCCESS;
        }
    } else if (toStore) {
        /* from the last variable in memory on to the first one in the store */
        CHAR16 empty = 0;
        CHAR16 saved = Name[0];
        Name[0] = empty;
        s = NvStoreGetNextVariableName(g_vs->Store, NameSize, Name, Guid);
        if (EFI_ERROR(s))
            Name[0] = saved;
    } else {
        s = NvStoreGetNextVariableName(g_vs->Store, NameSize, Name, Guid);
    }
    lockRelease();
    return s;
}

static EFI_STATUS EFIAPI VsSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data)
{
    if (!Name || !Guid || (DataSize && !Data))
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s = lockAcquire();
    if (EFI_ERROR(s))
        return s;
    UINTN nameSize = NvNameSize(Name, 4096);
    if (!Name[0] || !nameSize) {
        s = EFI_INVALID_PARAMETER;
    } else if (storeVariable(Name, Guid)) {
        s = NvStoreSetVariable(g_vs->Store, Name, Guid, Attributes, DataSize, Data);
    } else if (nameSize > NV_NAME_MAX) {
        s = EFI_INVALID_PARAMETER;
    } else if (Attributes == 0 || DataSize == 0) {
        s = volatileDelete(Name, nameSize, Guid);
        if (EFI_ERROR(s))
            s = NvStoreSetVariable(g_vs->Store, Name, Guid, Attributes, DataSize, Data);
    } else if (!(Attributes & ATTR_NV) && !NvStoreHas(g_vs->Store, Name, Guid)) {
        if ((Attributes & ATTR_RT) && !(Attributes & ATTR_BS))
            s = EFI_INVALID_PARAMETER;
        else
            s = volatileSet(Name, nameSize, Guid, Attributes, DataSize, Data);
    } else {
        VOLATILE_VAR *v = volatileFind(Name, nameSize, Guid);
        if (v && PbAtRuntime()) {
            s = EFI_WRITE_PROTECTED; /* the copy in memory could not go */
        } else {
            if (v)
                volatileUnlink(v);
            s = NvStoreSetVariable(g_vs->Store, Name, Guid, Attributes, DataSize, Data);
        }
    }
    lockRelease();
    return s;
}

static EFI_STATUS EFIAPI VsQueryVariableInfo(UINT32 Attributes, UINT64 *MaximumStorage, UINT64 *RemainingStorage,
                                             UINT64 *MaximumVariableSize)
{
    if (!MaximumStorage || !RemainingStorage || !MaximumVariableSize)
        return EFI_INVALID_PARAMETER;
    if (!(Attributes & (ATTR_BS | ATTR_RT)))
        return EFI_UNSUPPORTED;
    if ((Attributes & ATTR_RT) && !(Attributes & ATTR_BS))
        return EFI_INVALID_PARAMETER;
    EFI_STATUS s = lockAcquire();
    if (EFI_ERROR(s))
        return s;
    if (Attributes & ATTR_NV) {
        s = NvStoreQueryVariableInfo(g_vs->Store, MaximumStorage, RemainingStorage, MaximumVariableSize);
    } else {
        *MaximumStorage = g_vs->VolatileBytes + (PbAtRuntime() ? 0 : 0x10000);
        *RemainingStorage = PbAtRuntime() ? 0 : 0x10000;
        *MaximumVariableSize = 1024;
        s = EFI_SUCCESS;
    }
    lockRelease();
    return s;
}

/* ---- Runtime ---- */

static VOID onExit(VOID) { NvStoreSetRuntime(g_vs->Store, TRUE); }

static VOID convert(VOID **p) { PbConvert(p); }

static VOID onVirtual(VOID)
{
    for (UINT32 b = 0; b < 256; ++b) {
        VOLATILE_VAR *v = g_vs->Buckets[b].Head;
        while (v) {
            VOLATILE_VAR *next = v->Next;
            PbConvert((VOID **)&v->Prev);
            PbConvert((VOID **)&v->Next);
            PbConvert((VOID **)&v->Data);
            v = next;
        }
        PbConvert((VOID **)&g_vs->Buckets[b].Head);
        PbConvert((VOID **)&g_vs->Buckets[b].Tail);
    }
    PbConvert((VOID **)&g_vs->Buckets);
    NvStoreConvertPointers(g_vs->Store, convert);
    PbConvert((VOID **)&g_vs->Store);
    PbConvert((VOID **)&g_vs->Fvb);
    PbConvert((VOID **)&g_vs->VolumeHeader);
    PbConvert((VOID **)&g_vs->Device.Read);
    PbConvert((VOID **)&g_vs->Device.Write);
    PbConvert((VOID **)&g_vs->Device.EraseBlock);
    PbConvert((VOID **)&g_vs->Device.PrepareHeaderBlock);
    PbConvert((VOID **)&g_vs->Device.ResetSystem);
    PbConvert((VOID **)&g_vs);
}

/* ---- Entry ---- */

static EFI_STATUS findVolume(VAR_STORE *vs)
{
    UINTN count = 0;
    EFI_HANDLE *handles = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &g_fvbGuid, NULL, &count, &handles);
    if (EFI_ERROR(s))
        return EFI_NOT_FOUND;
    s = EFI_NOT_FOUND;
    for (UINTN i = 0; i < count; ++i) {
        EFI_FIRMWARE_VOLUME_BLOCK_PROTOCOL *fvb = NULL;
        if (EFI_ERROR(gBS->HandleProtocol(handles[i], &g_fvbGuid, (VOID **)&fvb)))
            continue;
        UINT8 head[64];
        UINTN n = sizeof head;
        if (EFI_ERROR(fvb->Read(fvb, 0, 0, &n, head)) || n != sizeof head)
            continue;
        if (memcmp(head + 16, &g_volumeGuid, sizeof g_volumeGuid) != 0)
            continue;
        UINT32 hlen = (UINT32)head[48] | (UINT32)head[49] << 8;
        UINT32 blocks, length;
        memcpy(&blocks, head + 56, 4);
        memcpy(&length, head + 60, 4);
        if (hlen < 64 || blocks < 3 || (UINT64)hlen + NV_STORE_HEADER > length) {
            s = EFI_VOLUME_CORRUPTED;
            break;
        }
        vs->VolumeHeader = (UINT8 *)PbRuntimeAllocZero(hlen);
        if (!vs->VolumeHeader) {
            s = EFI_OUT_OF_RESOURCES;
            break;
        }
        vs->VolumeHeaderSize = hlen;
        vs->Fvb = fvb;
        n = hlen;
        s = fvb->Read(fvb, 0, 0, &n, vs->VolumeHeader);
        if (!EFI_ERROR(s) && n != hlen)
            s = EFI_DEVICE_ERROR;
        vs->Device.BlockCount = blocks - 1;
        vs->Device.BlockSize = length;
        vs->Device.HeaderOffset = hlen;
        break;
    }
    gBS->FreePool(handles);
    return s;
}

static VOID teardown(VAR_STORE *vs)
{
    PbRuntimeClose();
    if (!vs)
        return;
    if (vs->Store)
        NvStoreFree(vs->Store);
    PbRuntimeFree(vs->VolumeHeader);
    PbRuntimeFree(vs->Buckets);
    PbRuntimeFree(vs);
    g_vs = NULL;
}

static EFI_STATUS VarStoreEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    VAR_STORE *vs = (VAR_STORE *)PbRuntimeAllocZero(sizeof *vs);
    if (!vs)
        return EFI_OUT_OF_RESOURCES;
    g_vs = vs;
    EFI_STATUS s = PbRuntimeInit(onExit, onVirtual);
    if (!EFI_ERROR(s)) {
        vs->Buckets = (VOLATILE_BUCKET *)PbRuntimeAllocZero(256 * sizeof(VOLATILE_BUCKET));
        if (!vs->Buckets)
            s = EFI_OUT_OF_RESOURCES;
    }
    if (!EFI_ERROR(s)) {
        vs->Device.Read = fvbRead;
        vs->Device.Write = fvbWrite;
        vs->Device.EraseBlock = fvbErase;
        vs->Device.PrepareHeaderBlock = prepareHeaderBlock;
        vs->Device.Allocate = PbRuntimeAllocZero;
        vs->Device.Release = PbRuntimeFree;
        vs->Device.ResetSystem = resetSystem;
        vs->Device.Encoding = NV_ENCODING_FLASH;
        vs->Device.CheckErased = TRUE;
        vs->Device.BoardRecordInBlock0 = FALSE; /* block 0's first bytes are the volume header's */
        s = findVolume(vs);
    }
    if (!EFI_ERROR(s))
        s = NvStoreLoad(&vs->Device, &vs->Store);
    if (!EFI_ERROR(s)) {
        EFI_GUID arch = EFI_VARIABLE_ARCH_PROTOCOL_GUID, write = EFI_VARIABLE_WRITE_ARCH_PROTOCOL_GUID;
        EFI_HANDLE h = NULL;
        s = gBS->InstallMultipleProtocolInterfaces(&h, &arch, NULL, &write, NULL, NULL);
    }
    if (EFI_ERROR(s)) {
        PbPrint("VarStore: variable services not installed: %s\n", PbStatusName(s));
        teardown(vs);
        return s;
    }
    gRT->GetVariable = VsGetVariable;
    gRT->GetNextVariableName = VsGetNextVariableName;
    gRT->SetVariable = VsSetVariable;
    gRT->QueryVariableInfo = VsQueryVariableInfo;
    gRT->Hdr.CRC32 = 0;
    UINT32 crc = 0;
    gBS->CalculateCrc32(gRT, gRT->Hdr.HeaderSize, &crc);
    gRT->Hdr.CRC32 = crc;
    return EFI_SUCCESS;
}

PB_MODULE_ENTRY(VarStoreEntry, PB_SUBSYSTEM_RUNTIME_DRIVER)
