/* usbdl: what a USB host prints to the device port, into a file. */
#include <string.h>

#include "CmdDownload.h"
#include "PbLib.h"
#include "Protocol/UsbDeviceIoEx.h"

static EFI_GUID gUsbGuid = USB_DEVICE_IO_EX_PROTOCOL_GUID;

#define USBDL_FIRST_TIMEOUT 6000000000ull /* 600 s */

static BOOLEAN same(const CHAR16 *A, const CHAR16 *B)
{
    while (*A && *A == *B) {
        ++A;
        ++B;
    }
    return *A == *B;
}

static EFI_STATUS EFIAPI dot(UINT32 Bytes, VOID *Context)
{
    (void)Bytes;
    (void)Context;
    ShellPrint(u".");
    return EFI_SUCCESS;
}

static EFI_STATUS usage(const CHAR16 *Name)
{
    ShellPrint(u"Usage: %s [-b <buffer_size_bytes>] [-t <timeout_ms>] [-crc] [-time] [-noclean] <filename> \n", Name);
    return EFI_INVALID_PARAMETER;
}

static UINT32 crcUpdate(UINT32 Crc, const UINT8 *P, UINTN N)
{
    Crc = ~Crc;
    while (N--) {
        Crc ^= *P++;
        for (int k = 0; k < 8; ++k)
            Crc = (Crc >> 1) ^ (0xEDB88320u & (0u - (Crc & 1)));
    }
    return ~Crc;
}

static UINT32 secondsOfDay(const EFI_TIME *T) { return T->Hour * 3600u + T->Minute * 60u + T->Second; }

/* The transfer itself: its status (a disconnected cable, a failed receive or write). */
static EFI_STATUS transfer(USB_DEVICE_IO_EX_PROTOCOL *U, DL_DEST *Dest, UINT8 *Buf, UINT32 Size, UINT64 Timeout,
                           BOOLEAN Crc, BOOLEAN Time, BOOLEAN Clean)
{
    EFI_STATUS s;
    if (Clean) {
        ShellPrint(u"Cleaning all stale data on the host usb interface\n");
        do {
            UINT32 n = Size;
            s = U->Receive(U, Timeout, &n, Buf);
        } while (!EFI_ERROR(s));
        if (s == EFI_NO_MEDIA) {
            ShellPrint(u"USB device is disconnected, please check the cable and try again.\n");
            return s;
        }
    }
    EFI_TIME start, end;
    BOOLEAN timed = Time && !EFI_ERROR(gRT->GetTime(&start, NULL));
    if (EFI_ERROR(U->SetProgressCallback(U, dot, NULL)))
        ShellPrint(u"Unable to register the progress callback\n");
    ShellPrint(u"Waiting for data\n");
    UINT64 total = 0;
    UINT32 crc = 0;
    BOOLEAN first = TRUE;
    EFI_INPUT_KEY key;
    while (!(gST->ConIn && gST->ConIn->ReadKeyStroke(gST->ConIn, &key) == EFI_SUCCESS)) {
        UINT32 n = Size;
        s = U->Receive(U, first ? USBDL_FIRST_TIMEOUT : Timeout, &n, Buf);
        first = FALSE;
        if (EFI_ERROR(s) && s != EFI_TIMEOUT) {
            ShellPrint(u"\nError waiting for data\n");
            U->SetProgressCallback(U, NULL, NULL);
            return s;
        }
        if (s == EFI_TIMEOUT && n == 0)
            break;
        if (Crc)
            crc = crcUpdate(crc, Buf, n);
        total += n;
        s = DlWrite(Dest, Buf, n);
        if (EFI_ERROR(s)) {
            ShellPrint(u"\nError writing file\n");
            U->SetProgressCallback(U, NULL, NULL);
            return s;
        }
    }
    ShellPrint(u"\nDownload complete, received %ld bytes\n", total);
    if (timed && !EFI_ERROR(gRT->GetTime(&end, NULL)))
        ShellPrint(u"Download Time: %ld seconds\n", (INT64)secondsOfDay(&end) - (INT64)secondsOfDay(&start));
    if (Crc)
        ShellPrint(u"Crc32: 0x%x\n", crc);
    U->SetProgressCallback(U, NULL, NULL);
    return EFI_SUCCESS;
}

SHELL_CMD(CmdUsbdl)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    ShellPrint(u"QV USB Download App\n");
    UINT32 size = 0x400000;
    UINT64 timeout = 500 * 10000ull;
    BOOLEAN crc = FALSE, time = FALSE, clean = TRUE;
    const CHAR16 *file = NULL;
    for (UINTN i = 1; i < argc; ++i) {
        if (same(argv[i], u"-b") || same(argv[i], u"-t")) {
            if (i + 1 >= argc)
                return usage(argv[0]);
            UINT32 v = ShellCmdDecimal(argv[i + 1]);
            if (argv[i][1] == u'b')
                size = v;
            else
                timeout = (UINT64)v * 10000ull;
            ++i;
        } else if (same(argv[i], u"-crc")) {
            crc = TRUE;
        } else if (same(argv[i], u"-time")) {
            time = TRUE;
        } else if (same(argv[i], u"-noclean")) {
            clean = FALSE;
        } else if (!file) {
            file = argv[i];
        }
    }
    if (!file || !size || !timeout)
        return usage(argv[0]);
    USB_DEVICE_IO_EX_PROTOCOL *u = NULL;
    DL_DEST dest;
    memset(&dest, 0, sizeof dest);
    UINT8 *buf = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gUsbGuid, NULL, (VOID **)&u);
    if (!EFI_ERROR(s) && !u)
        s = EFI_NOT_FOUND;
    if (!EFI_ERROR(s))
        s = DlOpenDest(file, &dest);
    if (!EFI_ERROR(s) && (buf = PbAlloc(size)) == NULL)
        s = EFI_OUT_OF_RESOURCES;
    if (!EFI_ERROR(s))
        s = transfer(u, &dest, buf, size, timeout, crc, time, clean);
    DlCloseDest(&dest);
    PbFree(buf);
    return s;
}
