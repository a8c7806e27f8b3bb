/* Where the bundle comes from: a file, the TCP download service or the USB device port. */
#include "FimInternal.h"
#include "PbLib.h"

/* The download services are not part of this build yet: their protocols are only located. */
// clang-format off
static EFI_GUID gTcpStreamGuid = {0x59728642, 0xE72C, 0x4E7A, {0x89, 0xBA, 0x37, 0xBE, 0x29, 0xE7, 0xF8, 0xA0}};
static EFI_GUID gUsbDeviceIoExGuid = {0x76F8F656, 0x044F, 0x4C3E, {0x80, 0x34, 0x51, 0x75, 0x5C, 0x06, 0xAB, 0x8E}};
// clang-format on

static EFI_STATUS endOfSource(FIM_CONTEXT *C)
{
    const BUNDLE_PARSER *p = &C->Parser;
    /* every pak byte arrived, only the fingerprint is missing: the bundle is not proven */
    return p->TableParsed && p->Position >= p->EndOfPaks ? EFI_SECURITY_VIOLATION : EFI_TIMEOUT;
}

EFI_STATUS FimFileSource(FIM_CONTEXT *C, EFI_FILE_PROTOCOL *File)
{
    if (!File)
        return EFI_INVALID_PARAMETER;
    UINT8 *buf = C->Buffers[0];
    UINTN n = FIM_FIRST_READ;
    EFI_STATUS s = File->Read(File, &n, buf);
    if (EFI_ERROR(s)) {
        FimCheckpointStatus(CP_FILE_READ, s);
        return s;
    }
    FimStatus(C, "\x81Transferring...");
    while (C->Parser.Remaining > 0) {
        s = ParserProcessChunk(&C->Parser, buf, n);
        if (EFI_ERROR(s)) {
            FimCheckpointStatus(CP_FILE_CHUNK, s);
            return s;
        }
        if (C->Parser.Remaining == 0) {
            FimStatus(C,
                      "\x80"
                      "FileSystem Idle     ");
            FimStatus(C,
                      "\x81"
                      "FileSystem Complete ");
            break;
        }
        n = FIM_RECEIVE_BUFFER_SIZE;
        s = File->Read(File, &n, buf);
        if (EFI_ERROR(s) || n == 0) {
            FimCheckpointStatus(CP_FILE_READ, s);
            break;
        }
    }
    return C->Parser.Remaining > 0 ? endOfSource(C) : EFI_SUCCESS;
}

EFI_STATUS FimTcpSource(FIM_CONTEXT *C, UINT16 Port)
{
    (void)C;
    (void)Port;
    VOID *tcp = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gTcpStreamGuid, NULL, &tcp);
    FimCheckpointStatus(CP_TCP_LOCATE, s);
    return EFI_ERROR(s) ? s : EFI_UNSUPPORTED;
}

EFI_STATUS FimUsbSource(FIM_CONTEXT *C)
{
    (void)C;
    VOID *usb = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gUsbDeviceIoExGuid, NULL, &usb);
    FimCheckpointStatus(CP_USB_LOCATE, s);
    return EFI_ERROR(s) ? s : EFI_UNSUPPORTED;
}
