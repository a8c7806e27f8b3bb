/* The module's ATA commands through the pass-through: IDENTIFY DEVICE, SMART READ DATA, SMART
   RETURN STATUS and SMART EXECUTE OFF-LINE IMMEDIATE, each with a time-out of 1 second. */
#include <string.h>

#include "DiskTrawl.h"
#include "PbLib.h"

#define ATA_TIMEOUT 10000000ull /* 1 s in units of 100 ns */

typedef struct {
    VOID *Pool;
    EFI_ATA_COMMAND_BLOCK *Acb;
    EFI_ATA_STATUS_BLOCK *Asb;
    UINT8 *Data;
} ATA_BUFFERS;

static UINTN alignUp(UINTN At, UINT32 Align) { return Align > 1 ? (At + Align - 1) / Align * Align : At; }

/* Command block, status block and a 512-byte data buffer from pool, each aligned to IoAlign and
   zeroed. */
static EFI_STATUS initializeAtaDataBuffers(EFI_ATA_PASS_THRU_PROTOCOL *P, ATA_BUFFERS *B)
{
    UINT32 align = P->Mode ? P->Mode->IoAlign : 0;
    UINTN room = alignUp(sizeof(EFI_ATA_COMMAND_BLOCK), align) + alignUp(sizeof(EFI_ATA_STATUS_BLOCK), align) + 512 +
                 3 * (UINTN)(align > 1 ? align : 1);
    EFI_STATUS s = gBS->AllocatePool(EfiBootServicesData, room, &B->Pool);
    if (EFI_ERROR(s))
        return s;
    memset(B->Pool, 0, room);
    UINTN at = alignUp((UINTN)B->Pool, align);
    B->Acb = (EFI_ATA_COMMAND_BLOCK *)at;
    at = alignUp(at + sizeof(EFI_ATA_COMMAND_BLOCK), align);
    B->Asb = (EFI_ATA_STATUS_BLOCK *)at;
    at = alignUp(at + sizeof(EFI_ATA_STATUS_BLOCK), align);
    B->Data = (UINT8 *)at;
    return EFI_SUCCESS;
}

/* One command; Copy (when given) receives a new pool copy of the 512 data bytes. */
static EFI_STATUS run(const CHAR8 *Name, EFI_ATA_PASS_THRU_PROTOCOL *P, UINT16 Port, UINT16 Pmp, UINT8 Command,
                      UINT8 Features, UINT8 LbaLow, BOOLEAN DataIn, UINT8 **Copy, ATA_BUFFERS *Kept)
{
    if (!P)
        return EFI_INVALID_PARAMETER;
    ATA_BUFFERS b;
    EFI_STATUS s = initializeAtaDataBuffers(P, &b);
    if (EFI_ERROR(s)) {
        UdmPrintEngine("%s(): InitializeAtaDataBuffers() failed. (%s)\n", Name, PbStatusName(s));
        return s;
    }
    b.Acb->AtaCommand = Command;
    b.Acb->AtaFeatures = Features;
    b.Acb->AtaSectorNumber = LbaLow;
    if (Command == 0xB0) {
        b.Acb->AtaCylinderLow = 0x4F;
        b.Acb->AtaCylinderHigh = 0xC2;
    }
    EFI_ATA_PASS_THRU_COMMAND_PACKET pkt;
    memset(&pkt, 0, sizeof pkt);
    pkt.Acb = b.Acb;
    pkt.Asb = b.Asb;
    pkt.Timeout = ATA_TIMEOUT;
    pkt.Length = EFI_ATA_PASS_THRU_LENGTH_BYTES;
    if (DataIn) {
        pkt.InDataBuffer = b.Data;
        pkt.InTransferLength = 512;
        pkt.Protocol = EFI_ATA_PASS_THRU_PROTOCOL_PIO_DATA_IN;
    } else {
        pkt.Protocol = EFI_ATA_PASS_THRU_PROTOCOL_ATA_NON_DATA;
        pkt.Length = EFI_ATA_PASS_THRU_LENGTH_NO_DATA_TRANSFER;
    }
    s = P->PassThru(P, Port, Pmp, &pkt, NULL);
    if (EFI_ERROR(s)) {
        UdmPrintEngine("%s(): PassThru() failed. (%s)\n", Name, PbStatusName(s));
        gBS->FreePool(b.Pool);
        return s;
    }
    if (Copy) {
        s = gBS->AllocatePool(EfiBootServicesData, 512, (VOID **)Copy);
        if (EFI_ERROR(s)) {
            UdmPrintEngine("%s(): AllocatePool() failed. (%s)\n", Name, PbStatusName(s));
            gBS->FreePool(b.Pool);
            return s;
        }
        memcpy(*Copy, b.Data, 512);
    }
    if (Kept) {
        *Kept = b;
        return EFI_SUCCESS;
    }
    gBS->FreePool(b.Pool);
    return EFI_SUCCESS;
}

EFI_STATUS DiskAtaGetIdentifyData(EFI_ATA_PASS_THRU_PROTOCOL *P, UINT16 Port, UINT16 Pmp, UINT8 **Data)
{
    ATA_BUFFERS b;
    EFI_STATUS s = run("AtaPassThruGetIdentifyDeviceData", P, Port, Pmp, 0xEC, 0, 0, TRUE, Data, &b);
    if (EFI_ERROR(s))
        return s;
    UdmPrintEngine("AtaPassThruGetIdentifyDeviceData(): ATA Status (%x)\n", b.Asb->AtaStatus);
    UdmPrintEngine("AtaPassThruGetIdentifyDeviceData(): ATA Error (%x)\n", b.Asb->AtaError);
    gBS->FreePool(b.Pool);
    return EFI_SUCCESS;
}

BOOLEAN DiskAtaDeviceIsPresent(EFI_ATA_PASS_THRU_PROTOCOL *P, UINT16 Port, UINT16 Pmp)
{
    if (!P) {
        UdmPrintEngine("AtaPassThruDeviceIsPresent(): pAtaPassThruProtocol == NULL, EFI_INVALID_PARAMETER.\n");
        return FALSE;
    }
    return !EFI_ERROR(run("AtaPassThruDeviceIsPresent", P, Port, Pmp, 0xEC, 0, 0, TRUE, NULL, NULL));
}

EFI_STATUS DiskAtaGetSmartData(EFI_ATA_PASS_THRU_PROTOCOL *P, UINT16 Port, UINT16 Pmp, UINT8 **Data)
{
    return run("AtaPassThruGetSmartData", P, Port, Pmp, 0xB0, 0xD0, 0, TRUE, Data, NULL);
}

EFI_STATUS DiskAtaReadSmartStatus(EFI_ATA_PASS_THRU_PROTOCOL *P, UINT16 Port, UINT16 Pmp, UINT8 *Mid, UINT8 *High)
{
    ATA_BUFFERS b;
    EFI_STATUS s = run("AtaPassThruReadSMARTStatus", P, Port, Pmp, 0xB0, 0xDA, 0, FALSE, NULL, &b);
    if (EFI_ERROR(s))
        return s;
    *Mid = b.Asb->AtaCylinderLow;
    *High = b.Asb->AtaCylinderHigh;
    gBS->FreePool(b.Pool);
    return EFI_SUCCESS;
}

EFI_STATUS DiskAtaExecuteOffline(EFI_ATA_PASS_THRU_PROTOCOL *P, UINT16 Port, UINT16 Pmp, UINT8 SubCommand)
{
    return run("AtaPassThruExecuteOfflineImmediate", P, Port, Pmp, 0xB0, 0xD4, SubCommand, FALSE, NULL, NULL);
}
