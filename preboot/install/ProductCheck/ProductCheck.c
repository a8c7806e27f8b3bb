/* ProductCheck: on the board with code 0x107, the soft board id of the board's EEPROM store must
   belong to the printer's product family; otherwise the boot applications are switched off and
   the boot error "33.03.03" ("Wrong fmtr type") is posted. A missing soft board id is derived
   from the manufacturing record, else from the printer's family. Installs nothing. */
#include <string.h>

#include "ManufData.h"
#include "PbLib.h"
#include "PrebootVars.h"
#include "ProductCheck.h"
#include "Protocol/BootError.h"
#include "Protocol/IcbVariable.h"
#include "PvAccess.h"
#include "UefiPlatform.h"

#define CHECKED_BOARD 0x107u
#define PCI_GPIO_BASE_WINDOW 0xE00F8048ull /* bus 0, device 31, function 0, offset 0x48 */
#define GPIO_LEVEL 0x0Cu

static EFI_GUID gIcbGuid = ICB_VARIABLE_PROTOCOL_GUID;
static EFI_GUID gBootErrorGuid = BOOT_ERROR_PROTOCOL_GUID;
static EFI_GUID gCpuIoGuid = EFI_CPU_IO_PROTOCOL_GUID;

static UINT32 hardwareBoardCode(VOID)
{
    EFI_CPU_IO_PROTOCOL *io = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gCpuIoGuid, NULL, (VOID **)&io)))
        return 0x100;
    UINT32 base = 0, level = 0;
    io->Mem.Read(io, EfiCpuIoWidthUint32, PCI_GPIO_BASE_WINDOW, 1, &base);
    io->Io.Read(io, EfiCpuIoWidthUint32, (base & ~1u) + GPIO_LEVEL, 1, &level);
    return 0x100 | ((level >> 2) & 0xF);
}

/* The manufacturing record's family id, or empty. */
static VOID manufFamily(ICB_VARIABLE_PROTOCOL *Icb, CHAR8 Family[FAMILY_CHARS + 1])
{
    Family[0] = 0;
    EFI_GUID g;
    PvVendorGuid(PvManufDataVendor, &g);
    UINTN size = 0;
    if (Icb->GetVariable((CHAR16 *)u"manufData", &g, NULL, &size, NULL) != EFI_BUFFER_TOO_SMALL || !size)
        return;
    UINT8 *data = PbAlloc(size);
    if (!data)
        return;
    if (!EFI_ERROR(Icb->GetVariable((CHAR16 *)u"manufData", &g, NULL, &size, data)))
        ManufProductFamily(data, size, Family);
    PbFree(data);
}

EFI_STATUS EFIAPI ProductCheckEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (VOID) ImageHandle, (VOID)SystemTable;
    ICB_VARIABLE_PROTOCOL *icb = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gIcbGuid, NULL, (VOID **)&icb);
    if (EFI_ERROR(s))
        return s;
    EFI_GUID store, identity;
    PvVendorGuid(PvVarStoreVendor, &store);
    PvVendorGuid(PvProductIdentityVendor, &identity);
    UINT32 soft = 0;
    UINTN n = sizeof soft;
    if (EFI_ERROR(icb->GetVariable((CHAR16 *)u"SoftBoardID", &store, NULL, &n, &soft)) || n != sizeof soft)
        soft = 0;
    CHAR8 manuf[FAMILY_CHARS + 1], printer[FAMILY_CHARS + 1];
    memset(manuf, 0, sizeof manuf);
    memset(printer, 0, sizeof printer);
    /* the variable is kept without terminator: at most 49 characters leave one */
    n = FAMILY_CHARS;
    EFI_STATUS result = gRT->GetVariable((CHAR16 *)u"ProductFamily", &identity, NULL, &n, printer);
    if (EFI_ERROR(result))
        memset(printer, 0, sizeof printer);
    if (hardwareBoardCode() != CHECKED_BOARD)
        return result;
    if (soft == 0) {
        manufFamily(icb, manuf);
        if (manuf[0])
            soft = BoardCodeOfFamily(manuf);
        else if (printer[0])
            soft = BoardCodeOfFamily(printer);
        s = icb->SetVariable((CHAR16 *)u"SoftBoardID", &store, PV_ATTR_NV, sizeof soft, &soft);
        if (EFI_ERROR(s))
            return s;
    }
    if (strcmp(BoardFamily(soft), printer) == 0)
        return result;
    PbPrint("ERROR: SoftID and ProductFamily do not match!\n");
    BOOT_ERROR_PROTOCOL *be = NULL;
    s = gBS->LocateProtocol(&gBootErrorGuid, NULL, (VOID **)&be);
    if (EFI_ERROR(s))
        return s;
    EFI_GUID global;
    PvVendorGuid(PvGlobalVariable, &global);
    UINT8 off = 0;
    s = gRT->SetVariable((CHAR16 *)u"BootAppEntries", &global, PV_ATTR_BS_RT, sizeof off, &off);
    if (EFI_ERROR(s))
        return s;
    be->SetBootError(be, (CHAR8 *)"33.03.03", (CHAR8 *)"Wrong fmtr type",
                     (CHAR8 *)"The installed formatter is incompatible with this device. Please replace the formatter "
                              "with the correct type.",
                     0);
    return s;
}
