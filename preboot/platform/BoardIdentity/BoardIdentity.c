/* BoardIdentity: applies the pending-variables record left in the boot flash once, publishes
   the board id from the straps, derives the product family when none is stored, and installs
   MFG_MODE_PROTOCOL. */
#include <string.h>

#include "Mailbox.h"
#include "PbLib.h"
#include "PrebootVars.h"
#include "Protocol/MfgMode.h"
#include "Protocol/SpiFlash.h"
#include "PvAccess.h"
#include "UefiPlatform.h"

#define ATTR_NV_BS_RT 0x07u
#define ATTR_BS_RT 0x06u

static EFI_GUID g_spiGuid = SPI_FLASH_PROTOCOL_GUID;
static EFI_GUID g_mfgGuid = MFG_MODE_PROTOCOL_GUID;

static EFI_STATUS spiRead(SPI_FLASH_PROTOCOL *spi, UINT32 offset, UINTN size, VOID *buffer)
{
    return spi->Access(spi, SPI_FLASH_READ, offset, &size, buffer);
}

/* The record is read whole and its sector erased before any variable is set: a variable whose
   set resets the machine (NvInit) is then applied once and not at every boot. */
static EFI_STATUS applyPendingVariables(VOID)
{
    SPI_FLASH_PROTOCOL *spi = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&g_spiGuid, NULL, (VOID **)&spi);
    if (EFI_ERROR(s))
        return s;
    UINT8 head[MAILBOX_HEADER];
    s = spiRead(spi, MAILBOX_OFFSET, 4, head);
    if (EFI_ERROR(s))
        return s;
    if (!MailboxSigned(head))
        return EFI_NOT_FOUND;
    UINT8 *record = NULL;
    UINT32 total = 0;
    s = spiRead(spi, MAILBOX_OFFSET, sizeof head, head);
    if (!EFI_ERROR(s))
        s = MailboxSize(head, &total);
    if (!EFI_ERROR(s)) {
        record = (UINT8 *)PbAlloc(total);
        s = record ? spiRead(spi, MAILBOX_OFFSET, total, record) : EFI_OUT_OF_RESOURCES;
    }
    if (!EFI_ERROR(s))
        s = MailboxCheck(record, total);
    UINTN sector = MAILBOX_SECTOR;
    EFI_STATUS erased = spi->Access(spi, SPI_FLASH_ERASE, MAILBOX_OFFSET, &sector, NULL);
    if (EFI_ERROR(erased)) {
        PbPrint("BoardIdentity: pending variables not applied, the record could not be erased: %s\n",
                PbStatusName(erased));
        if (!EFI_ERROR(s))
            s = erased;
    }
    if (!EFI_ERROR(s)) {
        UINT32 at = MailboxFirstEntry(record);
        MAILBOX_ENTRY e;
        CHAR16 *name = (CHAR16 *)PbAlloc(MAILBOX_SECTOR);
        while (name && MailboxNext(record, total, &at, &e)) {
            memcpy(name, e.Name, e.NameSize); /* aligned for the services */
            s = gRT->SetVariable(name, &e.Guid, ATTR_NV_BS_RT, e.DataSize, (VOID *)e.Data);
            if (EFI_ERROR(s))
                break;
        }
        PbFree(name);
    }
    PbFree(record);
    return s;
}

static UINT32 boardStraps(VOID) { return PbBoardId() & 0xFu; }

static const CHAR8 *productFamily(UINT32 straps)
{
    switch (straps) {
    case 0: return "6D6670-0005";
    case 4: return "6D6670-0010";
    case 5: return "647364-0010";
    case 7:
    case 8: return "736664-0005";
    default: return NULL;
    }
}

static EFI_STATUS EFIAPI ConsumeMfgMode(MFG_MODE_PROTOCOL *This, UINT32 *Active)
{
    (void)This;
    if (!Active)
        return EFI_INVALID_PARAMETER;
    *Active = 0;
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    UINT32 value = 0, attributes = 0;
    UINTN size = sizeof value;
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"MfgMode", &g, &attributes, &size, &value)) || size != sizeof value)
        return EFI_SUCCESS;
    if (value > 0) {
        *Active = 1;
        --value;
        gRT->SetVariable((CHAR16 *)u"MfgMode", &g, attributes, sizeof value, &value);
    } else {
        gRT->SetVariable((CHAR16 *)u"MfgMode", &g, ATTR_NV_BS_RT, sizeof value, &value);
        gRT->SetVariable((CHAR16 *)u"MfgMode", &g, 0, 0, NULL);
    }
    return EFI_SUCCESS;
}

static MFG_MODE_PROTOCOL g_mfg = {MFG_MODE_PROTOCOL_REVISION, ConsumeMfgMode};

static EFI_STATUS BoardIdentityEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    EFI_STATUS s = applyPendingVariables();
    if (EFI_ERROR(s) && s != EFI_NOT_FOUND)
        PbPrint("BoardIdentity: pending variables: %s\n", PbStatusName(s));

    UINT32 straps = boardStraps(), id = PV_BOARD_100 | straps;
    EFI_GUID platform, identity;
    PvVendorGuid(PvPlatformVendor, &platform);
    PvVendorGuid(PvProductIdentityVendor, &identity);
    gRT->SetVariable((CHAR16 *)u"BoardId", &platform, ATTR_BS_RT, sizeof id, &id);

    CHAR8 family[256];
    UINTN size = sizeof family;
    const CHAR8 *derived = productFamily(straps);
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"ProductFamily", &identity, NULL, &size, family)) && derived)
        gRT->SetVariable((CHAR16 *)u"ProductFamily", &identity, ATTR_NV_BS_RT, PbAsciiLen(derived), (VOID *)derived);

    EFI_HANDLE h = NULL;
    return gBS->InstallProtocolInterface(&h, &g_mfgGuid, EFI_NATIVE_INTERFACE, &g_mfg);
}

PB_MODULE_ENTRY(BoardIdentityEntry, PB_SUBSYSTEM_BOOT_DRIVER)
