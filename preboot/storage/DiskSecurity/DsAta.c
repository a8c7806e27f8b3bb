/* The request frame and the ATA commands of the disk security service. */
#include "DiskSecurity.h"

#include "PrebootVars.h"
#include "PvAccess.h"

static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static EFI_GUID gPassThruGuid = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
static EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

/* PciRoot(0)/Pci(0x1F,0x2) and PciRoot(0)/Pci(0x1E,0x0)/Pci(0x6,0x0) */
static const UINT8 gIchPrefix[] = {ACPI_DEVICE_PATH,     ACPI_DP,   12, 0, 0xD0, 0x41, 0x03, 0x0A, 0, 0, 0, 0,
                                   HARDWARE_DEVICE_PATH, HW_PCI_DP, 6,  0, 0x2,  0x1F};
static const UINT8 gAddInPrefix[] = {ACPI_DEVICE_PATH,
                                     ACPI_DP,
                                     12,
                                     0,
                                     0xD0,
                                     0x41,
                                     0x03,
                                     0x0A,
                                     0,
                                     0,
                                     0,
                                     0,
                                     HARDWARE_DEVICE_PATH,
                                     HW_PCI_DP,
                                     6,
                                     0,
                                     0x0,
                                     0x1E,
                                     HARDWARE_DEVICE_PATH,
                                     HW_PCI_DP,
                                     6,
                                     0,
                                     0x0,
                                     0x6};

/* The Ata(Channel,Device,0) node after Prefix that ends Path. */
static BOOLEAN ataAfter(const UINT8 *Path, UINTN Size, const UINT8 *Prefix, UINTN PrefixSize, UINT8 Channel,
                        UINT8 Device)
{
    const UINT8 *n = Path + PrefixSize;
    return Size == PrefixSize + 8 && memcmp(Path, Prefix, PrefixSize) == 0 && n[0] == MESSAGING_DEVICE_PATH &&
           n[1] == MSG_ATAPI_DP && n[2] == 8 && n[3] == 0 && n[4] == Channel && n[5] == Device && n[6] == 0 &&
           n[7] == 0;
}

DS_PORT DsPortOfPath(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
    if (!Path)
        return DsPortNone;
    const UINT8 *p = (const UINT8 *)Path;
    UINTN size = PbDpSize(Path);
    if (ataAfter(p, size, gIchPrefix, sizeof gIchPrefix, 0, 0))
        return DsPortPrimaryMaster;
    if (ataAfter(p, size, gIchPrefix, sizeof gIchPrefix, 0, 1))
        return DsPortPrimarySlave;
    if (ataAfter(p, size, gIchPrefix, sizeof gIchPrefix, 1, 0))
        return DsPortSecondaryMaster;
    if (ataAfter(p, size, gAddInPrefix, sizeof gAddInPrefix, 0, 0))
        return DsPortAddIn;
    return DsPortNone;
}

EFI_STATUS DsBlockIo(EFI_HANDLE Disk, EFI_BLOCK_IO_PROTOCOL **BlockIo)
{
    VOID *bio = NULL;
    if (!Disk || EFI_ERROR(gBS->HandleProtocol(Disk, &gBlockIoGuid, &bio)) || !bio)
        return EFI_NOT_FOUND;
    *BlockIo = (EFI_BLOCK_IO_PROTOCOL *)bio;
    return EFI_SUCCESS;
}

UINT8 DsDeviceBitOf(EFI_HANDLE Disk)
{
    VOID *dp = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Disk, &gDevicePathGuid, &dp)) || !dp)
        return 0;
    return DsPortOfPath((EFI_DEVICE_PATH_PROTOCOL *)dp) == DsPortPrimarySlave ? 0x10 : 0;
}

EFI_STATUS DsOpen(EFI_HANDLE Disk, EFI_HANDLE PassThru, BOOLEAN RefusePartition, DS_REQUEST *Req)
{
    memset(Req, 0, sizeof *Req);
    Req->Disk = Disk;
    EFI_STATUS s = DsBlockIo(Disk, &Req->BlockIo);
    if (EFI_ERROR(s))
        return s;
    VOID *pt = NULL;
    if (!PassThru || EFI_ERROR(gBS->HandleProtocol(PassThru, &gPassThruGuid, &pt)) || !pt)
        return EFI_NOT_FOUND;
    Req->PassThru = (EFI_ATA_PASS_THRU_PROTOCOL *)pt;
    if (RefusePartition && Req->BlockIo->Media->LogicalPartition)
        return EFI_INVALID_PARAMETER;
    Req->DeviceBit = DsDeviceBitOf(Disk);
    return EFI_SUCCESS;
}

static VOID printAtaError(const EFI_ATA_STATUS_BLOCK *Asb)
{
    static const struct {
        UINT8 Bit;
        const CHAR8 *Text;
    } bits[] = {
        {0x80, "Bad Block Detected"}, {0x40, "Uncorrectable Data"},     {0x20, "Media Change"}, {0x04, "Abort"},
        {0x02, "Track 0 Not Found"},  {0x01, "Address Mark Not Found"},
    };
    PbPrint("AtaError=: Status: %02x, ErrorRegister: %02x\n", Asb->AtaStatus, Asb->AtaError);
    if (!(Asb->AtaStatus & ATA_STS_ERR))
        return;
    for (UINTN i = 0; i < sizeof bits / sizeof bits[0]; i++)
        if (Asb->AtaError & bits[i].Bit)
            PbPrint("CheckErrorStatus()-- %02x : Error : %s\n", Asb->AtaError, bits[i].Text);
}

/* One packet through the pass-through; the status block in *Asb. */
static EFI_STATUS send(DS_REQUEST *Req, UINT8 Command, UINT8 Features, UINT8 Protocol, VOID *In, VOID *Out,
                       EFI_ATA_STATUS_BLOCK *Asb)
{
    EFI_ATA_COMMAND_BLOCK acb;
    EFI_ATA_PASS_THRU_COMMAND_PACKET packet;
    memset(&acb, 0, sizeof acb);
    memset(Asb, 0, sizeof *Asb);
    memset(&packet, 0, sizeof packet);
    acb.AtaCommand = Command;
    acb.AtaFeatures = Features;
    acb.AtaDeviceHead = (UINT8)(0xE0 | Req->DeviceBit);
    if (Command == ATA_IDENTIFY_DEVICE || Command == ATA_SMART)
        acb.AtaSectorNumber = 1;
    if (Command == ATA_SMART) {
        acb.AtaCylinderLow = 0x4F;
        acb.AtaCylinderHigh = 0xC2;
    }
    packet.Acb = &acb;
    packet.Asb = Asb;
    packet.Protocol = Protocol;
    packet.Length = (In || Out) ? EFI_ATA_PASS_THRU_LENGTH_BYTES : EFI_ATA_PASS_THRU_LENGTH_NO_DATA_TRANSFER;
    packet.InDataBuffer = In;
    packet.InTransferLength = In ? 512 : 0;
    packet.OutDataBuffer = Out;
    packet.OutTransferLength = Out ? 512 : 0;
    return Req->PassThru->PassThru(Req->PassThru, 0, 0, &packet, NULL);
}

EFI_STATUS DsAta(DS_REQUEST *Req, UINT8 Command, UINT8 Features, UINT8 Protocol, VOID *In, VOID *Out,
                 EFI_ATA_STATUS_BLOCK *AsbOut)
{
    EFI_ATA_STATUS_BLOCK asb;
    EFI_STATUS s = send(Req, Command, Features, Protocol, In, Out, &asb);
    if (EFI_ERROR(s))
        printAtaError(&asb);
    if (AsbOut)
        *AsbOut = asb;
    return s;
}

EFI_STATUS DsIdentify(DS_REQUEST *Req)
{
    return DsAta(Req, ATA_IDENTIFY_DEVICE, 0, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN, Req->Id, NULL, NULL);
}

EFI_STATUS DsDeviceStatus(DS_REQUEST *Req, UINT8 *Status)
{
    EFI_ATA_STATUS_BLOCK asb;
    EFI_STATUS s = send(Req, 0, 0, EFI_ATA_PASS_THRU_PROTOCOL_RETURN_RESPONSE, NULL, NULL, &asb);
    *Status = asb.AtaStatus;
    return s;
}

BOOLEAN DsIsFde(const UINT16 *Id) { return ((Id[150] & 0x0010) && (Id[150] & 0x1000)) || (Id[243] & 0x4000); }

EFI_STATUS DsSecurityCommand(DS_REQUEST *Req, UINT8 Command, UINT16 Control, const UINT8 Password[32], UINT16 MasterId)
{
    UINT8 block[512];
    memset(block, 0, sizeof block);
    block[0] = (UINT8)Control;
    block[1] = (UINT8)(Control >> 8);
    /* words 1 to 16 travel in ATA string order */
    for (UINTN i = 0; i < 16; i++) {
        block[2 + 2 * i] = Password[2 * i + 1];
        block[2 + 2 * i + 1] = Password[2 * i];
    }
    block[34] = (UINT8)(MasterId >> 8);
    block[35] = (UINT8)MasterId;
    EFI_STATUS s = DsAta(Req, Command, 0, EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_OUT, NULL, block, NULL);
    memset(block, 0, sizeof block);
    return s;
}

EFI_STATUS DsSetPassword(DS_REQUEST *Req, const UINT8 Password[32], BOOLEAN Master)
{
    if (DsIsFde(Req->Id)) {
        UINT32 status = 0;
        if (EFI_ERROR(DsGetU32(u"SecureDiskStatus", PvDiskStatusVendor, &status)))
            status = 0;
        if (status == 0 || status == 1 || status == 5 || status == 6)
            return DS_REFUSED;
    }
    /* master: control bit 0 and identifier 0x0608; user: high security (bit 8 clear) */
    EFI_STATUS s =
        DsSecurityCommand(Req, ATA_SECURITY_SET_PASSWORD, Master ? 0x0001 : 0x0000, Password, Master ? 0x0608 : 0);
    if (EFI_ERROR(s))
        PbPrint("ATASecuritySetPassword: [Error][Exit] ATA command failed.\n");
    return s;
}

VOID DsIdText(const UINT16 *Id, UINTN First, UINTN Count, CHAR8 *Out)
{
    UINTN n = 0;
    for (UINTN i = 0; i < Count; i++) {
        Out[n++] = (CHAR8)(Id[First + i] >> 8);
        Out[n++] = (CHAR8)Id[First + i];
    }
    while (n && (Out[n - 1] == ' ' || Out[n - 1] == 0))
        n--;
    Out[n] = 0;
    UINTN lead = 0;
    while (lead < n && Out[lead] == ' ')
        lead++;
    memmove(Out, Out + lead, n - lead + 1);
}

VOID DsPrintSecurity(const UINT16 *Id)
{
    static const CHAR8 *const enabledNames[16] = {
        "smartFeatureSetEnabled",
        "securityFeatureSet",
        "removeableMediaFeatureSet",
        "powerMgr",
        "packetCommand",
        "cacheEnabled",
        "lookAheadEnabled",
        "releaseInterruptEnabled",
        "serviceInterruptEnabled",
        "deviceResetSupported",
        "hostProtectedArea",
        "obsolete",
        "writeBufferCommand",
        "readBufferCommand",
        "nopCommand",
        "obsolete1",
    };
    static const CHAR8 *const securityNames[6] = {
        "securitySupported",  "securityEnabled",      "securityLocked",
        "securityFrozenMode", "securityCountExpired", "securityEnhancedErase",
    };
    UINT16 w85 = Id[ID_ENABLED_1], w128 = Id[ID_SECURITY];
    PbPrint("di->id_info.command_set_enabled_1 is: 0x%02x\n", w85);
    PbPrint("di->id_info.securityInfo is: 0x%02x\n", w128 & 0xFF);
    PbPrint(Id[ID_COMMAND_SET_1] & 0x0002 ? "Security Mode Feature set is SUPPORTED for this device\n"
                                          : "Security Mode Feature set is NOT SUPPORTED for this device\n");
    PbPrint(w85 & 0x0002 ? "passwordSet.e.securityPasswordSet is: TRUE\n"
                         : "passwordSet.e.securityPasswordSet is: FALSE\n");
    PbPrint("passwordSet  ---->\n");
    for (UINTN i = 0; i < 16; i++)
        PbPrint("passwordSet.e.%s is: 0x%02x\n", enabledNames[i], (w85 >> i) & 1);
    PbPrint("di->id_info.securityInfo is: 0x%02x\n", w128 & 0xFF);
    PbPrint("di->id_info.securityLevel is: 0x%02x\n", w128 >> 8);
    for (int i = 5; i >= 0; i--)
        PbPrint("currentSecuritySetting.e.%s is  : 0x%02x\n", securityNames[i], (w128 >> i) & 1);
    if (w128 & ID_SEC_LOCKED)
        PbPrint("driveInfo->securityInfo is  LOCKED\n");
    if (w128 & ID_SEC_ENABLED)
        PbPrint("driveInfo->securityInfo is  securityEnabled\n");
}

EFI_STATUS DsGetU32(const CHAR16 *Name, UINTN Vendor, UINT32 *Value)
{
    EFI_GUID guid;
    PvVendorGuid((PV_VENDOR)Vendor, &guid);
    UINT32 v = 0;
    UINTN size = sizeof v;
    EFI_STATUS s = gRT->GetVariable((CHAR16 *)Name, &guid, NULL, &size, &v);
    if (!EFI_ERROR(s) && size != sizeof v)
        return EFI_VOLUME_CORRUPTED;
    if (!EFI_ERROR(s))
        *Value = v;
    return s;
}

EFI_STATUS DsSetU32(const CHAR16 *Name, UINTN Vendor, UINT32 Value)
{
    EFI_GUID guid;
    PvVendorGuid((PV_VENDOR)Vendor, &guid);
    return gRT->SetVariable((CHAR16 *)Name, &guid, PV_ATTR_NV_BS_RT, sizeof Value, &Value);
}

EFI_STATUS DsDelete(const CHAR16 *Name, UINTN Vendor)
{
    EFI_GUID guid;
    PvVendorGuid((PV_VENDOR)Vendor, &guid);
    EFI_STATUS s = gRT->SetVariable((CHAR16 *)Name, &guid, 0, 0, NULL);
    return s == EFI_NOT_FOUND ? EFI_SUCCESS : s;
}
