/* Drive discovery: the ATA pass-through handles, their ports and port-multiplier ports, each
   drive's IDENTIFY and SMART data, and the link to the drive's Block I/O. */
#include <string.h>

#include "DiskTrawl.h"
#include "PbLib.h"

static EFI_GUID gAtaGuid = EFI_ATA_PASS_THRU_PROTOCOL_GUID;
static EFI_GUID gBlockGuid = EFI_BLOCK_IO_PROTOCOL_GUID;
static EFI_GUID gPathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

/* The device path of each drive's controller, kept for the Block I/O link. */
static EFI_DEVICE_PATH_PROTOCOL *gControllerPath[DISK_MAX_DRIVES];

static UINTN nodeLength(const EFI_DEVICE_PATH_PROTOCOL *N) { return (UINTN)N->Length[0] | (UINTN)N->Length[1] << 8; }

static BOOLEAN isEnd(const EFI_DEVICE_PATH_PROTOCOL *N) { return N->Type == 0x7F && N->SubType == 0xFF; }

/* Bytes of a path before its end node (0 for a malformed one). */
static UINTN pathBytes(const EFI_DEVICE_PATH_PROTOCOL *P)
{
    UINTN total = 0;
    for (UINT32 nodes = 0; nodes < 64; ++nodes) {
        if (isEnd(P))
            return total;
        UINTN n = nodeLength(P);
        if (n < 4)
            return 0;
        total += n;
        P = (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)P + n);
    }
    return 0;
}

/* TRUE when Disk is Controller followed by the ATA (or SATA) node of Port and Pmp. */
static BOOLEAN pathOfDrive(const EFI_DEVICE_PATH_PROTOCOL *Disk, const EFI_DEVICE_PATH_PROTOCOL *Controller,
                           UINT16 Port, UINT16 Pmp)
{
    UINTN head = pathBytes(Controller), all = pathBytes(Disk);
    if (!head || all <= head || memcmp(Disk, Controller, head))
        return FALSE;
    const EFI_DEVICE_PATH_PROTOCOL *n = (const EFI_DEVICE_PATH_PROTOCOL *)((const UINT8 *)Disk + head);
    if (head + nodeLength(n) != all || n->Type != MESSAGING_DEVICE_PATH)
        return FALSE;
    if (n->SubType == MSG_ATAPI_DP && nodeLength(n) >= sizeof(ATAPI_DEVICE_PATH)) {
        const ATAPI_DEVICE_PATH *a = (const ATAPI_DEVICE_PATH *)n;
        return a->PrimarySecondary == Port && a->SlaveMaster == (Pmp == 0xFFFF ? 0 : Pmp);
    }
    if (n->SubType == MSG_SATA_DP && nodeLength(n) >= sizeof(SATA_DEVICE_PATH)) {
        const SATA_DEVICE_PATH *s = (const SATA_DEVICE_PATH *)n;
        return s->HBAPortNumber == Port && s->PortMultiplierPortNumber == Pmp;
    }
    return FALSE;
}

/* The Block I/O of the drive: the whole-disk interface whose device path is the drive's own
   (its controller's path and its ATA node). Without a controller path, the first of the same
   size that no other drive has. */
static EFI_STATUS getBlockIo(UINT32 Index)
{
    ATA_DRIVE_DATA *d = &gDisk.Drives[Index];
    UINTN count = 0;
    EFI_HANDLE *handles = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gBlockGuid, NULL, &count, &handles);
    if (EFI_ERROR(s)) {
        UdmPrintEngine(
            "AtaPassThruGetBlockIoProtocol(): Failed Locating Handles supporting EFI_BLOCK_IO_PROTOCOL. "
            "(%s)\n",
            PbStatusName(s));
        return s;
    }
    EFI_BLOCK_IO_PROTOCOL *bySize = NULL;
    for (UINTN i = 0; i < count; ++i) {
        EFI_BLOCK_IO_PROTOCOL *bio = NULL;
        s = gBS->HandleProtocol(handles[i], &gBlockGuid, (VOID **)&bio);
        if (EFI_ERROR(s)) {
            UdmPrintEngine(
                "AtaPassThruGetBlockIoProtocol(): HandleProtocol() failed. (HandleIndex-0x%u, "
                "Handle-0x%lx) (%s)\n",
                (UINT32)i, (unsigned long)(UINTN)handles[i], PbStatusName(s));
            gBS->FreePool(handles);
            return s;
        }
        if (!bio->Media || bio->Media->RemovableMedia || bio->Media->LogicalPartition ||
            bio->Media->LastBlock != d->LastLba)
            continue;
        EFI_DEVICE_PATH_PROTOCOL *path = NULL;
        if (gControllerPath[Index]) {
            if (!EFI_ERROR(gBS->HandleProtocol(handles[i], &gPathGuid, (VOID **)&path)) &&
                pathOfDrive(path, gControllerPath[Index], d->Port, d->PortMultiplierPort)) {
                d->BlockIo = bio;
                break;
            }
            continue;
        }
        BOOLEAN taken = FALSE;
        for (UINT32 j = 0; j < Index; ++j)
            taken |= gDisk.Drives[j].BlockIo == bio;
        if (!taken && !bySize)
            bySize = bio;
    }
    gBS->FreePool(handles);
    if (!d->BlockIo)
        d->BlockIo = bySize;
    if (d->BlockIo)
        UdmPrintEngine("Linked Block I/O Protocol (0x%lx) to Drive %u\n", (unsigned long)(UINTN)d->BlockIo, Index);
    return EFI_SUCCESS;
}

static EFI_STATUS initDriveData(UINT32 Index)
{
    ATA_DRIVE_DATA *d = &gDisk.Drives[Index];
    if (!d->PassThru)
        return EFI_INVALID_PARAMETER;
    d->Present = TRUE;
    UINT8 *id = NULL;
    EFI_STATUS s = DiskAtaGetIdentifyData(d->PassThru, d->Port, d->PortMultiplierPort, &id);
    if (EFI_ERROR(s)) {
        UdmPrintEngine("AtaPassThruInitAtaDriveData(): AtaPassThruGetIdentifyDeviceData() failed. (%s)\n",
                       PbStatusName(s));
        return s;
    }
    DiskParseIdentify(id, d);
    gBS->FreePool(id);
    UdmPrintEngine("Drive %u Model %s\n", Index, d->Model);
    UdmPrintEngine("Drive %u FirmwareRevision %s\n", Index, d->Firmware);
    UdmPrintEngine("Drive %u SerialNumber %s\n", Index, d->Serial);
    UdmPrintEngine("Drive %u Lba48Supported %u\n", Index, (UINT32)d->Lba48);
    UdmPrintEngine("Drive %u LastLBA %llu\n", Index, (unsigned long long)d->LastLba);
    UdmPrintEngine("Drive %u LogicalSectorSize %u\n", Index, d->LogicalSectorSize);
    UdmPrintEngine(d->SmartSupported ? "Drive %u SMART Supported\n" : "Drive %u SMART Not Supported\n", Index);
    d->ShortSeconds = d->ExtendedSeconds = 1;
    if (d->SmartSupported) {
        UINT8 *smart = NULL;
        s = DiskAtaGetSmartData(d->PassThru, d->Port, d->PortMultiplierPort, &smart);
        if (EFI_ERROR(s)) {
            UdmPrintEngine("AtaPassThruInitAtaDriveData(): AtaPassThruGetSmartData failed. (%s)\n", PbStatusName(s));
            UdmPrintEngine("Treating Drive %u as SMART Not Supported\n", Index);
            d->SmartSupported = d->SmartEnabled = FALSE;
        } else {
            DiskParseSmartTimes(smart, d);
            gBS->FreePool(smart);
            if (d->AccessDisabledDuringDst)
                UdmPrintEngine("Drive %u - Disk Access disabled during DST\n", Index);
        }
    }
    s = getBlockIo(Index);
    if (EFI_ERROR(s))
        UdmPrintEngine("AtaPassThruInitAtaDriveData(): AtaPassThruGetBlockIoProtocol() for drive(%u) failed. (%s)\n",
                       Index, PbStatusName(s));
    return s;
}

/* A present device into the next record; FALSE when the table is full. */
static BOOLEAN record(EFI_ATA_PASS_THRU_PROTOCOL *P, EFI_DEVICE_PATH_PROTOCOL *Path, UINT16 Port, UINT16 Pmp)
{
    if (!DiskAtaDeviceIsPresent(P, Port, Pmp))
        return TRUE;
    UdmPrintEngine("ATA device is present at Port %u PortMultiplierPort %u.\n", Port, Pmp);
    if (gDisk.Count >= DISK_MAX_DRIVES) {
        UdmPrintEngine("Drive table full: the drive at Port %u PortMultiplierPort %u is not tested.\n", Port, Pmp);
        return FALSE;
    }
    UINT32 i = gDisk.Count++;
    gDisk.Drives[i].PassThru = P;
    gDisk.Drives[i].Port = Port;
    gDisk.Drives[i].PortMultiplierPort = Pmp;
    gControllerPath[i] = Path;
    EFI_STATUS s = initDriveData(i);
    if (EFI_ERROR(s))
        UdmPrintEngine("AtaPassThruInitializeAtaDiskSupport(): AtaPassThruInitAtaDriveData() failed. (%s)\n",
                       PbStatusName(s));
    return TRUE;
}

static EFI_STATUS initializeAtaDiskSupport(VOID)
{
    UINTN count = 0;
    EFI_HANDLE *handles = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gAtaGuid, NULL, &count, &handles);
    if (s == EFI_NOT_FOUND) {
        UdmPrintEngine("No handle found which supports EFI_ATA_PASS_THRU_PROTOCOL.\n");
        return s;
    }
    if (EFI_ERROR(s)) {
        UdmPrintEngine("AtaPassThruInitializeAtaDiskSupport(): LocateHandleBuffer() Failed. (%s)\n", PbStatusName(s));
        return s;
    }
    UdmPrintEngine("Found %u handles supporting EFI_ATA_PASS_THRU_PROTOCOL.\n", (UINT32)count);
    s = EFI_SUCCESS;
    BOOLEAN room = TRUE;
    for (UINTN h = 0; h < count && room && !EFI_ERROR(s); ++h) {
        UdmPrintEngine("AtaPassThruInitializeAtaDiskSupport(): Using Handle %u.\n", (UINT32)h);
        EFI_ATA_PASS_THRU_PROTOCOL *p = NULL;
        s = gBS->HandleProtocol(handles[h], &gAtaGuid, (VOID **)&p);
        if (EFI_ERROR(s)) {
            UdmPrintEngine(
                "AtaPassThruInitializeAtaDiskSupport(): HandleProtocol() failed. (HandleIndex-%u, "
                "Handle-0x%04lx, %s)\n",
                (UINT32)h, (unsigned long)(UINTN)handles[h], PbStatusName(s));
            break;
        }
        EFI_DEVICE_PATH_PROTOCOL *path = NULL;
        if (EFI_ERROR(gBS->HandleProtocol(handles[h], &gPathGuid, (VOID **)&path)))
            path = NULL;
        UINT16 port = 0xFFFF;
        for (UINT32 ports = 0; room && ports < 0x10000; ++ports) {
            s = p->GetNextPort(p, &port);
            if (s == EFI_NOT_FOUND) {
                UdmPrintEngine("AtaPassThruInitializeAtaDiskSupport(): GetNextPort() EFI_NOT_FOUND.\n");
                s = EFI_SUCCESS;
                break;
            }
            if (EFI_ERROR(s)) {
                UdmPrintEngine("AtaPassThruInitializeAtaDiskSupport(): GetNextPort() failed. (%s)\n", PbStatusName(s));
                break;
            }
            UdmPrintEngine("Found ATA Port %u.\n", port);
            UINT16 pmp = 0xFFFF;
            for (UINT32 devices = 0; room && devices < 0x10000; ++devices) {
                s = p->GetNextDevice(p, port, &pmp);
                if (s == EFI_NOT_FOUND) {
                    UdmPrintEngine("AtaPassThruInitializeAtaDiskSupport(): GetNextDevice() EFI_NOT_FOUND.\n");
                    s = EFI_SUCCESS;
                    break;
                }
                if (EFI_ERROR(s)) {
                    UdmPrintEngine("AtaPassThruInitializeAtaDiskSupport(): GetNextDevice() failed. (%s)\n",
                                   PbStatusName(s));
                    break;
                }
                UdmPrintEngine("Found ATA PortMultiplierPort %u.\n", pmp);
                room = record(p, path, port, pmp);
            }
            if (EFI_ERROR(s))
                break;
        }
    }
    gBS->FreePool(handles);
    return s;
}

VOID DiskDiscover(VOID)
{
    if (gDisk.Discovered)
        return;
    memset(gDisk.Drives, 0, sizeof gDisk.Drives);
    memset(gControllerPath, 0, sizeof gControllerPath);
    gDisk.Count = 0;
    EFI_STATUS s = initializeAtaDiskSupport();
    if (EFI_ERROR(s) && s != EFI_NOT_FOUND)
        UdmPrintEngine("Init of ATA Pass Thru Protocol failed. (%s)\n", PbStatusName(s));
    for (UINT32 i = 0; i < gDisk.Count; ++i) {
        s = DiskInitOptimizedInfo(i);
        if (EFI_ERROR(s))
            UdmPrintEngine("Init of Disk Partition Info failed. (%s)\n", PbStatusName(s));
    }
    gDisk.Discovered = TRUE;
}
