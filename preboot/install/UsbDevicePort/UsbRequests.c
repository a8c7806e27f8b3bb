/* Endpoint-0 requests of the printer-class device (see UsbRequests.h). */
#include <string.h>

#include "UsbRequests.h"

#ifndef USB_VENDOR_ID
#error "USB_VENDOR_ID: the maker's USB vendor id"
#endif

#define TYPE_STANDARD 0u
#define TYPE_CLASS 1u

static const char g_deviceId[] =
    "MFG:Varnoth;CMD:PJL,MLC,PCL,1284.4DL:4d,4e,1;MDL:QV Lumivar USB "
    "Upgrade;CLS:PRINTER;DES:Varnoth USB Upgrade";
static const char *const g_strings[3] = {"Varnoth", "QV USB Printer Upgrade", "000009281968"};

VOID UsbSetupParse(const UINT8 Packet[8], USB_SETUP *Setup)
{
    Setup->RequestType = Packet[0];
    Setup->Request = Packet[1];
    Setup->Value = (UINT16)(Packet[2] | Packet[3] << 8);
    Setup->Index = (UINT16)(Packet[4] | Packet[5] << 8);
    Setup->Length = (UINT16)(Packet[6] | Packet[7] << 8);
}

VOID UsbReplyLength(UINT32 Answer, UINT32 Requested, UINT32 *Length, BOOLEAN *ClosingZeroPacket)
{
    *Length = Answer < Requested ? Answer : Requested;
    *ClosingZeroPacket = Answer < Requested && Answer % USB_EP0_MAX_PACKET == 0;
}

UINT32 UsbDeviceIdBlock(UINT8 *Out, UINT32 OutSize)
{
    UINT32 n = (UINT32)(sizeof g_deviceId - 1) + 2;
    if (n > OutSize)
        return 0;
    Out[0] = (UINT8)(n >> 8);
    Out[1] = (UINT8)n;
    memcpy(Out + 2, g_deviceId, n - 2);
    return n;
}

static UINT32 deviceDescriptor(UINT8 *d)
{
    const UINT8 v[18] = {18,
                         1,
                         0x00,
                         0x02,
                         0,
                         0,
                         0,
                         64,
                         (UINT8)USB_VENDOR_ID,
                         (UINT8)(USB_VENDOR_ID >> 8),
                         (UINT8)USB_PRODUCT_ID,
                         (UINT8)(USB_PRODUCT_ID >> 8),
                         0x00,
                         0x01,
                         1,
                         2,
                         3,
                         1};
    memcpy(d, v, sizeof v);
    return sizeof v;
}

static UINT32 qualifier(UINT8 *d)
{
    const UINT8 v[10] = {10, 6, 0x00, 0x02, 0, 0, 0, 64, 1, 0};
    memcpy(d, v, sizeof v);
    return sizeof v;
}

/* The configuration with its interface and bulk OUT endpoint; High: the 512-byte variant. */
static UINT32 configuration(UINT8 *d, BOOLEAN High, UINT8 Type)
{
    UINT16 mps = High ? 512 : 64;
    const UINT8 v[25] = {9, Type, 25,   0, 1,          1,
                         0, 0x00, 0, /* configuration */
                         9, 4,    0,    0, 1,          7,
                         1, 1,    0, /* printer interface */
                         7, 5,    0x01, 2, (UINT8)mps, (UINT8)(mps >> 8),
                         3}; /* bulk OUT 1 */
    memcpy(d, v, sizeof v);
    return sizeof v;
}

/* String index 0 the language list, 1 to 3 the texts with their terminating zero character. */
static EFI_STATUS stringDescriptor(UINT8 *d, UINT32 Index, UINT32 *Length)
{
    if (Index == 0) {
        const UINT8 v[4] = {4, 3, 0x09, 0x04};
        memcpy(d, v, sizeof v);
        *Length = sizeof v;
        return EFI_SUCCESS;
    }
    if (Index > 3)
        return EFI_NOT_FOUND;
    const char *t = g_strings[Index - 1];
    UINT32 chars = (UINT32)strlen(t), n = 2 * (chars + 1) + 2;
    d[0] = (UINT8)n;
    d[1] = 3;
    for (UINT32 i = 0; i <= chars; ++i) {
        d[2 + 2 * i] = (UINT8)t[i];
        d[3 + 2 * i] = 0;
    }
    *Length = n;
    return EFI_SUCCESS;
}

static EFI_STATUS getDescriptor(const USB_SETUP *s, UINT32 Speed, UINT8 *d, UINT32 *Length)
{
    BOOLEAN high = Speed == USB_SPEED_HIGH;
    switch (s->Value >> 8) {
    case 1: *Length = deviceDescriptor(d); return EFI_SUCCESS;
    case 2: *Length = configuration(d, high, 2); return EFI_SUCCESS;
    case 3: return stringDescriptor(d, s->Value & 0xFF, Length);
    case 6: *Length = qualifier(d); return EFI_SUCCESS;
    case 7: *Length = configuration(d, !high, 7); return EFI_SUCCESS;
    default: return EFI_NOT_FOUND;
    }
}

EFI_STATUS UsbHandleRequest(const USB_SETUP *Setup, UINT32 Speed, BOOLEAN Posted, USB_REPLY *Reply)
{
    memset(Reply, 0, sizeof *Reply);
    UINT32 type = (Setup->RequestType >> 5) & 3, answer = 0;
    EFI_STATUS s = EFI_UNSUPPORTED;
    if (type == TYPE_CLASS && Setup->Request == 0) {
        answer = UsbDeviceIdBlock(Reply->Data, sizeof Reply->Data);
        s = answer ? EFI_SUCCESS : EFI_UNSUPPORTED;
    } else if (type == TYPE_CLASS && Setup->Request == 1) {
        Reply->Data[0] = Posted ? 0x18 : 0x08;
        answer = 1;
        s = EFI_SUCCESS;
    } else if (type == TYPE_STANDARD && Setup->Request == 6) {
        s = getDescriptor(Setup, Speed, Reply->Data, &answer);
    } else if (type == TYPE_STANDARD && Setup->Request == 9) {
        Reply->EnableBulk = TRUE;
        Reply->BulkMaxPacket = Speed == USB_SPEED_HIGH ? 512 : 64;
        if (Setup->Value > 1)
            return EFI_UNSUPPORTED;
        Reply->Configured = TRUE;
        return EFI_SUCCESS;
    } else if (type == TYPE_STANDARD && Setup->Request == 11) {
        return EFI_SUCCESS;
    }
    if (EFI_ERROR(s))
        return s;
    Reply->Send = TRUE;
    UsbReplyLength(answer, Setup->Length, &Reply->Length, &Reply->ClosingZeroPacket);
    return EFI_SUCCESS;
}
