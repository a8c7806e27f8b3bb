/* SpiFlash: read, program, erase and identify the boot flash through the chipset's SPI host
   controller (registers at 0xFED1F020 in the root-complex window 0xFED1C000), with the
   system-management interrupts held off during each access. A runtime driver: after
   ExitBootServices it still reads and identifies, through the window's virtual address and the
   configuration ports, but refuses to program or erase. */
#include <string.h>

#include "PbLib.h"
#include "PbRuntime.h"
#include "Protocol/SpiFlash.h"
#include "UefiPlatform.h"

#define SIGNATURE_PSPI 0x69707370u /* "pspi" */
#define WINDOW_BASE 0xFED1C000u
#define WINDOW_SIZE 0x4000u
#define SPI_REGS (WINDOW_BASE + 0x3020u)
#define REG_STATUS 0x00u
#define REG_CONTROL 0x02u
#define REG_ADDRESS 0x04u
#define REG_DATA 0x08u
#define REG_50 0x50u
#define REG_PREFIX 0x54u
#define REG_TYPES 0x56u
#define REG_MENU 0x58u
#define ECAM_LPC (0xE0000000u + (31u << 15))

#define CTL_UNPROTECT 0x406Eu
#define CTL_JEDEC20 0x5356u
#define CTL_STATUS 0x4032u
#define CTL_READ64 0x7F16u
#define CTL_READ 0x4016u
#define CTL_PROGRAM 0x4006u
#define CTL_ERASE4K 0x76u
#define CTL_ERASE64K 0x26u
#define CTL_JEDEC5 0x4452u

#define GRANT_POLLS 3000000u
#define READY_LIMIT_US 5000000u /* the slowest erase of the parts is about 3 s */

typedef struct {
    UINT32 Signature;
    EFI_HANDLE Handle;
    EFI_CPU_IO_PROTOCOL *CpuIo;
    SPI_FLASH_PROTOCOL Protocol;
    UINT32 Kind;
    UINTN Delta;
    BOOLEAN Broken; /* the window could not be mapped for the OS */
    UINT8 Reserved[7];
} SPI_DRIVER;

static SPI_DRIVER *g_spi;

/* ---- Registers ---- */

static UINT32 reg(SPI_DRIVER *d, UINT32 off, EFI_CPU_IO_PROTOCOL_WIDTH w)
{
    UINT32 v = 0;
    d->CpuIo->Mem.Read(d->CpuIo, w, (UINT64)(SPI_REGS + off + d->Delta), 1, &v);
    return v;
}

static VOID setReg(SPI_DRIVER *d, UINT32 off, EFI_CPU_IO_PROTOCOL_WIDTH w, UINT32 v)
{
    d->CpuIo->Mem.Write(d->CpuIo, w, (UINT64)(SPI_REGS + off + d->Delta), 1, &v);
}

static UINT32 port(SPI_DRIVER *d, UINT32 p, EFI_CPU_IO_PROTOCOL_WIDTH w)
{
    UINT32 v = 0;
    d->CpuIo->Io.Read(d->CpuIo, w, p, 1, &v);
    return v;
}

static VOID setPort(SPI_DRIVER *d, UINT32 p, EFI_CPU_IO_PROTOCOL_WIDTH w, UINT32 v)
{
    d->CpuIo->Io.Write(d->CpuIo, w, p, 1, &v);
}

/* The LPC bridge's configuration: the memory-mapped window at boot, the ports once the
   addresses are virtual (the window is not mapped for the OS). */
static UINT32 lpcRead(SPI_DRIVER *d, UINT32 r, EFI_CPU_IO_PROTOCOL_WIDTH w)
{
    if (!PbVirtual()) {
        UINT32 v = 0;
        d->CpuIo->Mem.Read(d->CpuIo, w, (UINT64)(ECAM_LPC + r), 1, &v);
        return v;
    }
    setPort(d, 0xCF8, EfiCpuIoWidthUint32, 0x80000000u | (31u << 11) | (r & 0xFC));
    return port(d, 0xCFC + (r & 3), w);
}

static VOID lpcWrite(SPI_DRIVER *d, UINT32 r, EFI_CPU_IO_PROTOCOL_WIDTH w, UINT32 v)
{
    if (!PbVirtual()) {
        d->CpuIo->Mem.Write(d->CpuIo, w, (UINT64)(ECAM_LPC + r), 1, &v);
        return;
    }
    setPort(d, 0xCF8, EfiCpuIoWidthUint32, 0x80000000u | (31u << 11) | (r & 0xFC));
    setPort(d, 0xCFC + (r & 3), w, v);
}

/* ---- Waiting ---- */

/* One pause: 1 us of the boot services' stall at boot; at runtime one pair of toggles of the
   refresh bit (port 0x61 bit 4), about 30 us. Returns the microseconds it stands for. */
static UINT32 pause(SPI_DRIVER *d)
{
    if (!PbAtRuntime()) {
        gBS->Stall(1);
        return 1;
    }
    for (int edge = 0; edge < 2; ++edge) {
        UINT32 was = port(d, 0x61, EfiCpuIoWidthUint8) & 0x10;
        for (int i = 0; i < 1000 && (port(d, 0x61, EfiCpuIoWidthUint8) & 0x10) == was; ++i)
            ;
    }
    return 30;
}

static EFI_STATUS waitCycle(SPI_DRIVER *d)
{
    for (UINT32 waited = 0; reg(d, REG_STATUS, EfiCpuIoWidthUint16) & 0x01;) {
        if (waited >= READY_LIMIT_US)
            return EFI_DEVICE_ERROR;
        waited += pause(d);
    }
    return EFI_SUCCESS;
}

/* One cycle: address, control (the access request kept), then the wait for its end. */
static EFI_STATUS cycle(SPI_DRIVER *d, UINT32 control, UINT32 address)
{
    setReg(d, REG_ADDRESS, EfiCpuIoWidthUint32, address);
    setReg(d, REG_CONTROL, EfiCpuIoWidthUint16, control | 0x01);
    return waitCycle(d);
}

static EFI_STATUS waitFlash(SPI_DRIVER *d)
{
    for (UINT32 waited = 0;;) {
        EFI_STATUS s = cycle(d, CTL_STATUS, 0);
        if (EFI_ERROR(s))
            return s;
        if (!(reg(d, REG_DATA, EfiCpuIoWidthUint8) & 0x01))
            return EFI_SUCCESS;
        if (waited >= READY_LIMIT_US)
            return EFI_DEVICE_ERROR;
        waited += pause(d);
    }
}

/* ---- The access frame ---- */

typedef struct {
    UINT32 SmiPort, SmiEnable;
} ACCESS;

static EFI_STATUS beginAccess(SPI_DRIVER *d, ACCESS *a)
{
    EFI_STATUS s = waitCycle(d);
    if (EFI_ERROR(s))
        return s;
    UINT32 ctl = reg(d, REG_CONTROL, EfiCpuIoWidthUint16);
    setReg(d, REG_CONTROL, EfiCpuIoWidthUint16, (ctl | 0x01) & ~0x02u);
    UINT32 polls = 0;
    while (!(reg(d, REG_STATUS, EfiCpuIoWidthUint16) & 0x02)) {
        if (++polls >= GRANT_POLLS) {
            setReg(d, REG_CONTROL, EfiCpuIoWidthUint16, reg(d, REG_CONTROL, EfiCpuIoWidthUint16) & ~0x03u);
            return EFI_DEVICE_ERROR;
        }
        pause(d);
    }
    a->SmiPort = (lpcRead(d, 0x40, EfiCpuIoWidthUint32) & 0xFF80u) + 0x30;
    a->SmiEnable = port(d, a->SmiPort, EfiCpuIoWidthUint32);
    setPort(d, a->SmiPort, EfiCpuIoWidthUint32, a->SmiEnable & ~1u);
    return EFI_SUCCESS;
}

static VOID endAccess(SPI_DRIVER *d, const ACCESS *a)
{
    setPort(d, a->SmiPort, EfiCpuIoWidthUint32, a->SmiEnable);
    setReg(d, REG_CONTROL, EfiCpuIoWidthUint16, reg(d, REG_CONTROL, EfiCpuIoWidthUint16) & ~0x03u);
}

/* ---- Operations ---- */

static EFI_STATUS readBytes(SPI_DRIVER *d, UINT32 address, UINTN size, UINT8 *out)
{
    for (UINTN done = 0; done < size;) {
        UINT32 n = size - done > 64 ? 64 : (UINT32)(size - done);
        EFI_STATUS s = cycle(d, ((n - 1) << 8) | CTL_READ, address + (UINT32)done);
        if (EFI_ERROR(s))
            return s;
        for (UINT32 i = 0; i < n; ++i)
            out[done + i] = (UINT8)reg(d, REG_DATA + i, EfiCpuIoWidthUint8);
        s = waitFlash(d);
        if (EFI_ERROR(s))
            return s;
        done += n;
    }
    return EFI_SUCCESS;
}

static EFI_STATUS enableWrites(SPI_DRIVER *d)
{
    lpcWrite(d, 0xDC, EfiCpuIoWidthUint8, lpcRead(d, 0xDC, EfiCpuIoWidthUint8) | 0x01);
    setReg(d, REG_DATA, EfiCpuIoWidthUint8, 0);
    return cycle(d, CTL_UNPROTECT, 0);
}

static VOID disableWrites(SPI_DRIVER *d)
{
    lpcWrite(d, 0xDC, EfiCpuIoWidthUint8, lpcRead(d, 0xDC, EfiCpuIoWidthUint8) & ~0x01u);
}

static EFI_STATUS program(SPI_DRIVER *d, UINT32 offset, UINTN size, const UINT8 *data)
{
    EFI_STATUS s = enableWrites(d);
    for (UINTN done = 0; !EFI_ERROR(s) && done < size;) {
        UINT32 at = offset + (UINT32)done;
        UINT32 n;
        if (d->Kind == 6) {
            n = 1;
            setReg(d, REG_DATA, EfiCpuIoWidthUint8, data[done]);
            s = cycle(d, CTL_PROGRAM, at + SPI_FLASH_BIOS_BASE);
        } else {
            n = 256 - (at % 256);
            if (n > size - done)
                n = (UINT32)(size - done);
            if (n > 64)
                n = 64;
            for (UINT32 i = 0; i < n; ++i)
                setReg(d, REG_DATA + i, EfiCpuIoWidthUint8, data[done + i]);
            s = cycle(d, ((n - 1) << 8) | CTL_PROGRAM, at + SPI_FLASH_BIOS_BASE);
            if (!EFI_ERROR(s))
                s = waitFlash(d);
        }
        done += n;
    }
    disableWrites(d);
    return s;
}

static EFI_STATUS erase(SPI_DRIVER *d, UINT32 offset, UINTN size)
{
    UINT32 len = size <= 4096 ? 0x1000u : 0x10000u;
    UINT32 start = offset & ~(len - 1);
    BOOLEAN blank = TRUE;
    for (UINT32 at = start; blank && at < start + len; at += 64) {
        EFI_STATUS s = cycle(d, CTL_READ64, at + SPI_FLASH_BIOS_BASE);
        if (EFI_ERROR(s))
            return s;
        for (UINT32 i = 0; i < 64 && blank; ++i)
            blank = reg(d, REG_DATA + i, EfiCpuIoWidthUint8) == 0xFF;
    }
    if (blank)
        return EFI_SUCCESS;
    EFI_STATUS s = enableWrites(d);
    if (!EFI_ERROR(s))
        s = cycle(d, len == 0x1000u ? CTL_ERASE4K : CTL_ERASE64K, offset + SPI_FLASH_BIOS_BASE);
    if (!EFI_ERROR(s))
        s = waitFlash(d);
    disableWrites(d);
    return s;
}

static EFI_STATUS EFIAPI SpiAccess(SPI_FLASH_PROTOCOL *This, UINT32 Type, UINT32 Offset, UINTN *Size, VOID *Buffer)
{
    if (!This)
        return EFI_INVALID_PARAMETER;
    SPI_DRIVER *d = (SPI_DRIVER *)((UINT8 *)This - offsetof(SPI_DRIVER, Protocol));
    if (d->Signature != SIGNATURE_PSPI)
        return EFI_INVALID_PARAMETER;
    if (Type > SPI_FLASH_IDENTIFY)
        return EFI_UNSUPPORTED;
    if ((Type == SPI_FLASH_PROGRAM || Type == SPI_FLASH_ERASE) && PbAtRuntime())
        return EFI_WRITE_PROTECTED; /* the boot flash is not the OS's to change */
    if (Type != SPI_FLASH_IDENTIFY &&
        (!Size || (Type != SPI_FLASH_ERASE && *Size && !Buffer) ||
         (UINT64)Offset + (Type == SPI_FLASH_ERASE ? 1 : *Size) > 0x1000000u - SPI_FLASH_BIOS_BASE))
        return EFI_INVALID_PARAMETER;
    if (Type == SPI_FLASH_IDENTIFY && !Buffer)
        return EFI_INVALID_PARAMETER;
    if (d->Broken)
        return EFI_DEVICE_ERROR;
    ACCESS a;
    EFI_STATUS s = beginAccess(d, &a);
    if (EFI_ERROR(s))
        return s;
    switch (Type) {
    case SPI_FLASH_READ: s = readBytes(d, Offset + SPI_FLASH_BIOS_BASE, *Size, (UINT8 *)Buffer); break;
    case SPI_FLASH_PROGRAM: s = program(d, Offset, *Size, (const UINT8 *)Buffer); break;
    case SPI_FLASH_ERASE: s = erase(d, Offset, *Size); break;
    default:
        s = cycle(d, CTL_JEDEC5, 0);
        if (!EFI_ERROR(s))
            for (UINT32 i = 0; i < 4; ++i)
                ((UINT8 *)Buffer)[i] = (UINT8)reg(d, REG_DATA + i, EfiCpuIoWidthUint8);
        break;
    }
    endAccess(d, &a);
    return s;
}

/* ---- Entry ---- */

static UINT32 kindOf(const UINT8 id[3])
{
    static const struct {
        UINT8 id[3];
        UINT8 kind;
    } parts[] = {
        {{0x01, 0x02, 0x14}, 4}, {{0xC2, 0x20, 0x15}, 3}, {{0x20, 0x20, 0x15}, 2}, {{0x2C, 0x20, 0x15}, 3},
        {{0xEF, 0x41, 0x15}, 7}, {{0xBF, 0x25, 0x41}, 6}, {{0xBF, 0x26, 0x41}, 6},
    };
    for (UINTN i = 0; i < sizeof parts / sizeof parts[0]; ++i)
        if (memcmp(parts[i].id, id, 3) == 0)
            return parts[i].kind;
    return 0;
}

static VOID onVirtual(VOID)
{
    VOID *window = (VOID *)(UINTN)WINDOW_BASE;
    if (EFI_ERROR(gRT->ConvertPointer(0, &window)))
        g_spi->Broken = TRUE;
    else
        g_spi->Delta = (UINTN)window - WINDOW_BASE;
    PbConvert((VOID **)&g_spi->Protocol.Access);
    PbConvert((VOID **)&g_spi->CpuIo);
    PbConvert((VOID **)&g_spi);
}

static VOID registerWindow(VOID)
{
    static EFI_GUID dxeGuid = DXE_SERVICES_TABLE_GUID;
    DXE_SERVICES *dxe = NULL;
    for (UINTN i = 0; i < gST->NumberOfTableEntries; ++i)
        if (PbGuidEq(&gST->ConfigurationTable[i].VendorGuid, &dxeGuid))
            dxe = (DXE_SERVICES *)gST->ConfigurationTable[i].VendorTable;
    if (!dxe) {
        PbPrint("SpiFlash: no memory-space map, the flash is not reachable at runtime\n");
        return;
    }
    EFI_STATUS s = dxe->AddMemorySpace(EfiGcdMemoryTypeMemoryMappedIo, WINDOW_BASE, WINDOW_SIZE,
                                       EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
    if (!EFI_ERROR(s) || s == EFI_ACCESS_DENIED)
        s = dxe->SetMemorySpaceAttributes(WINDOW_BASE, WINDOW_SIZE, EFI_MEMORY_UC | EFI_MEMORY_RUNTIME);
    if (EFI_ERROR(s))
        PbPrint("SpiFlash: the register window is not mapped for runtime: %s\n", PbStatusName(s));
}

static EFI_STATUS SpiFlashEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    static EFI_GUID cpuIoGuid = EFI_CPU_IO_PROTOCOL_GUID, spiGuid = SPI_FLASH_PROTOCOL_GUID;
    SPI_DRIVER *d = (SPI_DRIVER *)PbRuntimeAllocZero(sizeof *d);
    if (!d)
        return EFI_OUT_OF_RESOURCES;
    EFI_STATUS s = gBS->LocateProtocol(&cpuIoGuid, NULL, (VOID **)&d->CpuIo);
    if (!EFI_ERROR(s))
        s = PbRuntimeInit(NULL, onVirtual);
    if (EFI_ERROR(s)) {
        PbRuntimeFree(d);
        return s;
    }
    g_spi = d;
    d->Signature = SIGNATURE_PSPI;
    setReg(d, REG_PREFIX, EfiCpuIoWidthUint16, 0x5006);
    setReg(d, REG_TYPES, EfiCpuIoWidthUint16, 0xD23B);
    setReg(d, REG_MENU, EfiCpuIoWidthUint32, 0x05D80302);
    setReg(d, REG_MENU + 4, EfiCpuIoWidthUint32, 0x20019F9F);
    ACCESS a;
    if (!EFI_ERROR(beginAccess(d, &a))) {
        UINT8 id[3] = {0, 0, 0};
        if (!EFI_ERROR(cycle(d, CTL_JEDEC20, 0))) {
            for (UINT32 i = 0; i < 3; ++i)
                id[i] = (UINT8)reg(d, REG_DATA + i, EfiCpuIoWidthUint8);
            waitFlash(d);
        }
        d->Kind = kindOf(id);
        if (d->Kind >= 2 && d->Kind <= 6) {
            setReg(d, REG_DATA, EfiCpuIoWidthUint8, 0);
            cycle(d, CTL_UNPROTECT, 0);
        }
        endAccess(d, &a);
    }
    d->Protocol.Access = SpiAccess;
    setReg(d, REG_50, EfiCpuIoWidthUint32, reg(d, REG_50, EfiCpuIoWidthUint32) & ~1u);
    s = gBS->InstallProtocolInterface(&d->Handle, &spiGuid, EFI_NATIVE_INTERFACE, &d->Protocol);
    if (EFI_ERROR(s)) {
        PbRuntimeClose();
        PbRuntimeFree(d);
        g_spi = NULL;
        return s;
    }
    registerWindow();
    return EFI_SUCCESS;
}

PB_MODULE_ENTRY(SpiFlashEntry, PB_SUBSYSTEM_RUNTIME_DRIVER)
