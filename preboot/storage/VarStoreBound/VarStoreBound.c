/* VarStoreBound: the variable store of the board's I2C EEPROM (32 KiB at 0xAC or 0xAE on the
   ASIC's bus), on the engine of NvStore.c. Serves IcbVariable and raw EEPROM_IO_PROTOCOL on the
   ASIC's controller; the store is brought up at the first variable call that needs it.

   EEPROM layout: the 32-byte device header at 0 ("EBKM", format 4, block size, block count;
   bytes 16 to 31 the board record), the store header at 32, data block k at 52 + (k - 1) x B. */
#include <string.h>

#include "NvStore.h"
#include "PbLib.h"
#include "PbRuntime.h"
#include "PrebootVars.h"
#include "Protocol/AsicI2c.h"
#include "Protocol/EepromIo.h"
#include "Protocol/IcbVariable.h"
#include "VarStoreBound.h"

/* Keeps UEFI variables in an I2C EEPROM by giving the store engine a block device made of page
   writes and acknowledge polls. The entry allocates the one binding and fills in its callbacks;
   bindingSupported finds the slave address, and bindingStart only publishes the two protocols. The
   first variable call then runs bringUp, which opens the bus, reads or writes the device header
   and loads the store. Raw EEPROM access and an early SoftBoardID call need the bus only and leave
   the store unloaded. All of them share g_b, whose pointers are converted when the system goes to
   virtual addresses. */
#define ATTR_BS 0x02u
#define ATTR_RT 0x04u
#define HEADER_FORMAT 4u

static EFI_GUID g_i2cGuid = ASIC_I2C_BLOCK_PROTOCOL_GUID;
static EFI_GUID g_icbGuid = ICB_VARIABLE_PROTOCOL_GUID;
static EFI_GUID g_eepromGuid = EEPROM_IO_PROTOCOL_GUID;
static const EFI_GUID g_storeVendor = PV_VAR_STORE_VENDOR_GUID;

/* The state of the single binding. It comes zeroed from the runtime allocator, so at first there
   is no controller, no bus and no loaded store. */
typedef struct {
    NV_DEVICE Device; /* first: the engine's callbacks find the binding from it */
    /* Set once the protocols are installed and cleared when the bring-up fails; openBus refuses to
       work without it. */
    EFI_HANDLE Controller;
    UINT8 Slave;
    ASIC_I2C_BLOCK_PROTOCOL *I2c;
    /* The controller's limits for one transfer. MaxWrite includes the two address bytes, MaxRead
       counts data only. */
    UINT32 MaxWrite, MaxRead;
    /* Transfer buffer for writes: two address bytes, high byte first, then the data. */
    UINT8 *Page;
    /* Store is valid only while this is TRUE; it is set after NvStoreLoad has succeeded. */
    BOOLEAN Loaded;
    NV_STORE *Store;
    EEPROM_IO_PROTOCOL Eeprom;
} BOUND;

static BOUND *g_b;

/* ---- The part ---- */

EFI_STATUS VsbEepromRead(UINT32 Address, UINT32 Length, UINT8 *Buffer)
{
    /* Needs a successful openBus, as a MaxRead of zero would never let the loop advance. A zero
       length succeeds without touching the bus; on an error the buffer may be partly filled. */
    for (UINT32 done = 0; done < Length;) {
        UINT32 piece = Length - done < g_b->MaxRead ? Length - done : g_b->MaxRead;
        EFI_STATUS s = g_b->I2c->Read(g_b->I2c, g_b->Slave, 2, (UINT16)(Address + done), piece, Buffer + done);
        if (EFI_ERROR(s))
            return s;
        done += piece;
    }
    return EFI_SUCCESS;
}

/* The part acknowledges again once its write cycle is over. */
static EFI_STATUS ackPoll(UINT16 Address)
{
    for (UINT32 i = 0; i < VSB_ACK_POLLS; ++i) {
        gBS->Stall(10);
        UINT8 byte = 0;
        EFI_STATUS s = g_b->I2c->Read(g_b->I2c, g_b->Slave, 2, Address, 1, &byte);
        /* Only a timeout means that the part is still busy. Success and any other error both end
           the polling at once. */
        if (s != EFI_TIMEOUT)
            return s;
    }
    return EFI_TIMEOUT;
}

/* Cuts the range so that no transfer crosses a page, since an EEPROM wraps to the start of the
   page instead of going on to the next. From address 52 with 100 bytes and a large enough MaxWrite
   the pieces are 12, 64 and 24 bytes. An error leaves the earlier pieces written. */
EFI_STATUS VsbEepromWriteOnce(UINT32 Address, UINT32 Length, const UINT8 *Buffer)
{
    /* The two address bytes count against MaxWrite. openBus demands at least 3, so at least one
       data byte fits in each transfer. */
    UINT32 most = g_b->MaxWrite - 2 < VSB_PAGE ? g_b->MaxWrite - 2 : VSB_PAGE;
    for (UINT32 done = 0; done < Length;) {
        UINT32 at = Address + done, piece = Length - done < most ? Length - done : most;
        UINT32 room = VSB_PAGE - at % VSB_PAGE;
        if (piece > room)
            piece = room;
        g_b->Page[0] = (UINT8)(at >> 8);
        g_b->Page[1] = (UINT8)at;
        memcpy(g_b->Page + 2, Buffer + done, piece);
        EFI_STATUS s = g_b->I2c->Write(g_b->I2c, g_b->Slave, piece + 2, g_b->Page);
        /* The next transfer must wait for the write cycle to end, as the part does not answer
           during it. */
        if (!EFI_ERROR(s))
            s = ackPoll((UINT16)at);
        if (EFI_ERROR(s))
            return s;
        done += piece;
    }
    return EFI_SUCCESS;
}

/* Turns block and offset into a part address. Block 0 starts at address 0, data blocks count from
   1. With 8179-byte blocks, block 2 starts at 8179 + 52 = 8231, and block 4 ends at 32768, exactly
   the size of the part. */
static EFI_STATUS devAddress(NV_DEVICE *Device, UINT32 Block, UINT32 Offset, UINT32 Length, UINT32 *Address)
{
    /* The sum is taken in 64 bits so that a large Length cannot wrap around and pass. Block may
       equal BlockCount, because the data blocks count from 1. */
    if (Block > Device->BlockCount || (UINT64)Offset + Length > Device->BlockSize)
        return EFI_INVALID_PARAMETER;
    *Address = (Block == 0 ? Offset : (Block - 1) * Device->BlockSize + Offset + VSB_DATA_START) & 0xFFFF;
    return EFI_SUCCESS;
}

static EFI_STATUS devRead(NV_DEVICE *Device, UINT32 Block, UINT32 Offset, UINT32 Length, VOID *Buffer)
{
    UINT32 a = 0;
    EFI_STATUS s = devAddress(Device, Block, Offset, Length, &a);
    return EFI_ERROR(s) ? s : VsbEepromRead(a, Length, (UINT8 *)Buffer);
}

static EFI_STATUS devWrite(NV_DEVICE *Device, UINT32 Block, UINT32 Offset, UINT32 Length, const VOID *Buffer)
{
    UINT32 a = 0;
    EFI_STATUS s = devAddress(Device, Block, Offset, Length, &a);
    /* An empty write is done once its address has been checked. */
    if (EFI_ERROR(s) || !Length)
        return s;
    /* Each attempt writes the whole range again from its start, which does no harm because the
       bytes are the same. The last error is returned when all attempts fail. */
    for (UINT32 attempt = 0; attempt < VSB_WRITE_ATTEMPTS; ++attempt) {
        s = VsbEepromWriteOnce(a, Length, (const UINT8 *)Buffer);
        if (!EFI_ERROR(s))
            break;
    }
    return s;
}

/* Gives the engine a reset without arguments. */
static VOID resetSystem(VOID) { gRT->ResetSystem(EfiResetCold, EFI_SUCCESS, 0, NULL); }

/* ---- Bring-up ---- */

static EFI_STATUS openBus(VOID)
{
    /* Tested before the cached bus pointer, so a failed bring-up also stops calls that come after
       the bus was opened. */
    if (!g_b->Controller)
        return EFI_DEVICE_ERROR;
    if (g_b->I2c)
        return EFI_SUCCESS;
    ASIC_I2C_BLOCK_PROTOCOL *i2c = NULL;
    EFI_STATUS s = gBS->HandleProtocol(g_b->Controller, &g_i2cGuid, (VOID **)&i2c);
    if (EFI_ERROR(s))
        return s;
    /* Both limits keep the transfer loops moving: a write needs two address bytes and one of data,
       a read at least one byte. */
    if (!i2c->Capability || i2c->Capability->MaxWrite < 3 || !i2c->Capability->MaxRead)
        return EFI_UNSUPPORTED;
    /* The buffer is kept in g_b, so it is allocated only once. */
    if (!g_b->Page) {
        g_b->Page = PbRuntimeAllocZero(i2c->Capability->MaxWrite + 2);
        if (!g_b->Page)
            return EFI_OUT_OF_RESOURCES;
    }
    g_b->MaxWrite = i2c->Capability->MaxWrite;
    g_b->MaxRead = i2c->Capability->MaxRead;
    /* Set last: a non-null I2c tells later calls that the buffer and both limits are ready. */
    g_b->I2c = i2c;
    return EFI_SUCCESS;
}

/* Little-endian by shifts, so the stored header does not depend on the alignment of the buffer: 34
   12 00 00 gives 0x1234. */
static UINT32 get32(const UINT8 *p)
{
    return (UINT32)p[0] | (UINT32)p[1] << 8 | (UINT32)p[2] << 16 | (UINT32)p[3] << 24;
}
static VOID put32(UINT8 *p, UINT32 v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (UINT8)(v >> (8 * i));
}

/* The device header: kept when it is the store's, replaced by a fresh one when it reads back
   with another signature or format (a valid board record in it stays). A failed read ends the
   bring-up and writes nothing. */
static EFI_STATUS deviceHeader(VOID)
{
    NV_DEVICE *d = &g_b->Device;
    /* devAddress checks against the geometry, which is not known yet. One block of 32 bytes lets
       exactly the header through. */
    d->BlockCount = 1;
    d->BlockSize = VSB_HEADER_SIZE;
    UINT8 h[VSB_HEADER_SIZE];
    EFI_STATUS s = devRead(d, 0, 0, sizeof h, h);
    if (EFI_ERROR(s))
        return s;
    if (memcmp(h, "EBKM", 4) == 0 && get32(h + 4) == HEADER_FORMAT) {
        d->BlockSize = get32(h + 8);
        d->BlockCount = get32(h + 12);
        return EFI_SUCCESS;
    }
    /* a board record written before the first load stays */
    NvBoardKeepValid(h);
    /* Only the first 16 bytes are rebuilt; the board record in bytes 16 to 31 goes back with the
       same write. */
    memset(h, 0, 16);
    memcpy(h, "EBKM", 4);
    put32(h + 4, HEADER_FORMAT);
    /* (32768 - 52) / 4 = 8179 bytes for each block, with nothing left over. */
    put32(h + 8, (VSB_DEVICE_SIZE - VSB_DATA_START) / VSB_BLOCKS);
    put32(h + 12, VSB_BLOCKS);
    s = devWrite(d, 0, 0, sizeof h, h);
    if (EFI_ERROR(s))
        return s;
    /* The real geometry is taken over only after the header has been written; until then the
       32-byte one applies. */
    d->BlockSize = get32(h + 8);
    d->BlockCount = VSB_BLOCKS;
    return EFI_SUCCESS;
}

/* Runs at the start of each variable call and returns at once when the store is loaded. The header
   must come before the load, because it gives the engine its block size and count. */
static EFI_STATUS bringUp(VOID)
{
    if (g_b->Loaded)
        return EFI_SUCCESS;
    EFI_STATUS s = openBus();
    if (!EFI_ERROR(s))
        s = deviceHeader();
    if (!EFI_ERROR(s)) {
        g_b->Device.HeaderOffset = VSB_HEADER_SIZE;
        s = NvStoreLoad(&g_b->Device, &g_b->Store);
    }
    if (EFI_ERROR(s)) {
        PbDebug("VarStoreBound: the EEPROM store does not come up: %s", PbStatusName(s));
        /* A failure is final for this controller: later calls stop in openBus with
           EFI_DEVICE_ERROR and do not try the part again. */
        g_b->Controller = NULL;
        return s;
    }
    g_b->Loaded = TRUE;
    return EFI_SUCCESS;
}

/* ---- IcbVariable ---- */

static BOOLEAN isSoftId(const CHAR16 *Name, const EFI_GUID *Guid)
{
    /* The size includes the terminator: 12 characters x 2 = 24 bytes. It is compared first, so
       memcmp never reads past a shorter name. */
    return Name && Guid && PbGuidEq(Guid, &g_storeVendor) && NvNameSize(Name, 64) == sizeof(u"SoftBoardID") &&
           memcmp(Name, u"SoftBoardID", sizeof(u"SoftBoardID")) == 0;
}

/* The board record alone, before the store is loaded: block 0's first 32 bytes. */
static VOID boardGeometry(VOID)
{
    /* Allowed only before the load, since a loaded store relies on its own geometry. deviceHeader
       sets both values again, so nothing of this remains for the bring-up. */
    g_b->Device.BlockCount = 1;
    g_b->Device.BlockSize = VSB_HEADER_SIZE;
}

static EFI_STATUS EFIAPI icbGetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 *Attributes, UINTN *DataSize, VOID *Data)
{
    /* The board ID can be read without a valid store in the part; once the store is loaded, the
       name goes through the engine like the others. */
    if (!g_b->Loaded && isSoftId(Name, Guid)) {
        EFI_STATUS s = openBus();
        if (EFI_ERROR(s))
            return s;
        boardGeometry();
        return NvBoardGetSoftId(&g_b->Device, DataSize, Data);
    }
    EFI_STATUS s = bringUp();
    return EFI_ERROR(s) ? s : NvStoreGetVariable(g_b->Store, Name, Guid, Attributes, DataSize, Data);
}

static EFI_STATUS EFIAPI icbGetNextVariableName(UINTN *NameSize, CHAR16 *Name, EFI_GUID *Guid)
{
    /* The bring-up comes before the parameter check, so its error wins over EFI_INVALID_PARAMETER. */
    EFI_STATUS s = bringUp();
    if (EFI_ERROR(s))
        return s;
    if (!NameSize || !Name || !Guid)
        return EFI_INVALID_PARAMETER;
    return NvStoreGetNextVariableName(g_b->Store, NameSize, Name, Guid);
}

static EFI_STATUS EFIAPI icbSetVariable(CHAR16 *Name, EFI_GUID *Guid, UINT32 Attributes, UINTN DataSize, VOID *Data)
{
    /* Writes the record without creating a store. If the device header is built later,
       deviceHeader carries a valid record over. */
    if (!g_b->Loaded && isSoftId(Name, Guid)) {
        EFI_STATUS s = openBus();
        if (EFI_ERROR(s))
            return s;
        boardGeometry();
        return NvBoardSetSoftId(&g_b->Device, DataSize, Data);
    }
    EFI_STATUS s = bringUp();
    return EFI_ERROR(s) ? s : NvStoreSetVariable(g_b->Store, Name, Guid, Attributes, DataSize, Data);
}

static EFI_STATUS EFIAPI icbQueryVariableInfo(UINT32 Attributes, UINT64 *MaximumStorage, UINT64 *RemainingStorage,
                                              UINT64 *MaximumVariableSize)
{
    EFI_STATUS s = bringUp();
    if (EFI_ERROR(s))
        return s;
    /* Attributes 0x01 name no access and are unsupported; 0x05 has runtime without boot service
       access and is invalid; 0x07 passes. */
    if (!(Attributes & (ATTR_BS | ATTR_RT)))
        return EFI_UNSUPPORTED;
    if ((Attributes & ATTR_RT) && !(Attributes & ATTR_BS))
        return EFI_INVALID_PARAMETER;
    return NvStoreQueryVariableInfo(g_b->Store, MaximumStorage, RemainingStorage, MaximumVariableSize);
}

static ICB_VARIABLE_PROTOCOL g_icb = {icbGetVariable, icbGetNextVariableName, icbSetVariable, icbQueryVariableInfo};

/* ---- EEPROM_IO_PROTOCOL ---- */

static EFI_STATUS rawCheck(UINT32 Offset, UINT32 Length, VOID *Buffer)
{
    /* The 64-bit sum keeps a huge Length from wrapping around. A null buffer is accepted only with
       a zero length. */
    if (Offset > 0xFFFF || (UINT64)Offset + Length > VSB_DEVICE_SIZE || (Length && !Buffer))
        return EFI_INVALID_PARAMETER;
    return openBus();
}

static EFI_STATUS EFIAPI eepromRead(EEPROM_IO_PROTOCOL *This, UINT32 Offset, UINT32 Length, VOID *Buffer)
{
    (void)This;
    EFI_STATUS s = rawCheck(Offset, Length, Buffer);
    return EFI_ERROR(s) ? s : VsbEepromRead(Offset, Length, (UINT8 *)Buffer);
}

static EFI_STATUS EFIAPI eepromWrite(EEPROM_IO_PROTOCOL *This, UINT32 Offset, UINT32 Length, VOID *Buffer)
{
    (void)This;
    EFI_STATUS s = rawCheck(Offset, Length, Buffer);
    /* One attempt only, unlike devWrite: the caller sees the first error and decides whether to
       repeat. */
    return EFI_ERROR(s) ? s : VsbEepromWriteOnce(Offset, Length, (const UINT8 *)Buffer);
}

static EFI_STATUS EFIAPI eepromGetInfo(EEPROM_IO_PROTOCOL *This, UINT32 *Address, UINT32 *Size)
{
    (void)This;
    if (!Address || !Size)
        return EFI_INVALID_PARAMETER;
    *Address = g_b->Slave;
    *Size = VSB_DEVICE_SIZE;
    return EFI_SUCCESS;
}

/* ---- Driver binding ---- */

static EFI_STATUS probe(ASIC_I2C_BLOCK_PROTOCOL *I2c, UINT8 Slave)
{
    /* The four bytes are thrown away; only the status tells whether a part answers at this
       address. */
    UINT8 id[4];
    return I2c->Read(I2c, Slave, 2, 0, 4, id);
}

static EFI_STATUS EFIAPI bindingSupported(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                          EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)This;
    (void)Remaining;
    VOID *p = NULL;
    /* Either protocol on the controller means that the binding already serves it. */
    if (!EFI_ERROR(gBS->HandleProtocol(Controller, &g_icbGuid, &p)) ||
        !EFI_ERROR(gBS->HandleProtocol(Controller, &g_eepromGuid, &p)))
        return EFI_ALREADY_STARTED;
    ASIC_I2C_BLOCK_PROTOCOL *i2c = NULL;
    EFI_STATUS s = gBS->HandleProtocol(Controller, &g_i2cGuid, (VOID **)&i2c);
    if (EFI_ERROR(s))
        return s;
    /* The address found is kept in g_b, where the later transfers take it from. Only a timeout
       leads on to the second address; success or another error at the first one is the final
       answer. */
    g_b->Slave = VSB_SLAVE_FIRST;
    s = probe(i2c, VSB_SLAVE_FIRST);
    if (s != EFI_TIMEOUT)
        return s;
    s = probe(i2c, VSB_SLAVE_SECOND);
    if (EFI_ERROR(s))
        return s;
    g_b->Slave = VSB_SLAVE_SECOND;
    return EFI_SUCCESS;
}

static EFI_STATUS EFIAPI bindingStart(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller,
                                      EFI_DEVICE_PATH_PROTOCOL *Remaining)
{
    (void)This;
    (void)Remaining;
    /* No bus traffic here. Controller is recorded only after a successful installation, which is
       what lets openBus proceed. */
    EFI_STATUS s =
        gBS->InstallMultipleProtocolInterfaces(&Controller, &g_icbGuid, &g_icb, &g_eepromGuid, &g_b->Eeprom, NULL);
    if (!EFI_ERROR(s))
        g_b->Controller = Controller;
    return s;
}

static EFI_STATUS EFIAPI bindingStop(EFI_DRIVER_BINDING_PROTOCOL *This, EFI_HANDLE Controller, UINTN Children,
                                     EFI_HANDLE *ChildHandles)
{
    (void)This, (void)Controller, (void)Children, (void)ChildHandles;
    /* Always refused, so the binding never takes its protocols off the controller. */
    return EFI_UNSUPPORTED;
}

static EFI_DRIVER_BINDING_PROTOCOL g_binding = {bindingSupported, bindingStart, bindingStop, 0x10, NULL, NULL};

/* ---- Runtime ---- */

static VOID convert(VOID **Pointer) { PbConvert(Pointer); }

static VOID onVirtual(VOID)
{
    /* The engine converts the pointers inside the store while Store still holds a usable address;
       only then is Store itself converted. */
    if (g_b->Loaded) {
        NvStoreConvertPointers(g_b->Store, convert);
        PbConvert((VOID **)&g_b->Store);
    }
    PbConvert((VOID **)&g_b->Page);
    PbConvert((VOID **)&g_b->I2c);
    PbConvert((VOID **)&g_b->Device.Read);
    PbConvert((VOID **)&g_b->Device.Write);
    PbConvert((VOID **)&g_b->Device.ResetSystem);
    /* Last, because the lines above still reach the fields through the old address. */
    PbConvert((VOID **)&g_b);
}

EFI_STATUS VarStoreBoundEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)SystemTable;
    /* Runtime memory, because the variable calls and onVirtual use the binding after boot services
       have ended. */
    g_b = PbRuntimeAllocZero(sizeof *g_b);
    if (!g_b)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = PbRuntimeInit(NULL, onVirtual);
    if (EFI_ERROR(s)) {
        PbRuntimeFree(g_b);
        g_b = NULL;
        return s;
    }
    g_b->Slave = VSB_SLAVE_FIRST;
    g_b->Device.Read = devRead;
    g_b->Device.Write = devWrite;
    g_b->Device.Allocate = PbRuntimeAllocZero;
    g_b->Device.Release = PbRuntimeFree;
    g_b->Device.ResetSystem = resetSystem;
    g_b->Device.Encoding = NV_ENCODING_EEPROM;
    g_b->Device.CheckErased = FALSE;
    g_b->Device.BoardRecordInBlock0 = TRUE;
    g_b->Eeprom.Revision = 1;
    g_b->Eeprom.Read = eepromRead;
    g_b->Eeprom.Write = eepromWrite;
    g_b->Eeprom.GetInfo = eepromGetInfo;
    s = PbInstallDriver(ImageHandle, &g_binding, NULL);
    if (EFI_ERROR(s)) {
        /* The runtime hooks are closed before g_b is freed, since onVirtual goes through that
           pointer. */
        PbRuntimeClose();
        PbRuntimeFree(g_b);
        g_b = NULL;
    }
    return s;
}
