/* asicload: holds the ASIC in reset, loads an image into its local memory (BAR 1) and releases
   it: a plain image, a "-nbf" image with its moved 4 KiB header, or a "-bbth" kernel and tests
   image. */
#include <string.h>

#include "PbLib.h"
#include "ShellCmdExt.h"
#include "UefiPciIo.h"

#ifndef ASIC_VENDOR_ID
#error "ASIC_VENDOR_ID: the maker's PCI vendor id"
#endif

static EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

#define ASIC_DEVICE 0x1127u
#define RESET_CONTROL 0x30540u
#define RESET_BITS 0x3331u
#define MEMORY_RANK 0x2400u
#define BAR1_SIZE 0x4000000ull /* 64 MiB */
#define NBF_HEADER 0x1000u
#define NBF_GAP 0x10000u
#define BBTH_HEADER 32u
#define BBTH_NO_TESTS_SIZE 256u
#define BBTH_NO_TESTS_AT 0x3FFFF00u

#define APP u"QV QUORL ASIC Load App"

typedef struct {
    UINT32 Destination, Size;
    UINT8 *Data;
} ASIC_PART;

static EFI_STATUS findAsic(EFI_PCI_IO_PROTOCOL **Pci)
{
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gPciIoGuid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    s = EFI_NOT_FOUND;
    for (UINTN i = 0; i < n; ++i) {
        EFI_PCI_IO_PROTOCOL *pci = NULL;
        UINT16 vendor = 0, device = 0;
        EFI_STATUS r = gBS->HandleProtocol(hs[i], &gPciIoGuid, (VOID **)&pci);
        if (!EFI_ERROR(r))
            r = pci->Pci.Read(pci, EfiPciIoWidthUint16, 0, 1, &vendor);
        if (!EFI_ERROR(r))
            r = pci->Pci.Read(pci, EfiPciIoWidthUint16, 2, 1, &device);
        if (EFI_ERROR(r)) {
            s = r;
            break;
        }
        if (vendor == ASIC_VENDOR_ID && device == ASIC_DEVICE) {
            *Pci = pci;
            s = EFI_SUCCESS;
            break;
        }
    }
    gBS->FreePool(hs);
    return s;
}

static EFI_STATUS reg32(EFI_PCI_IO_PROTOCOL *P, UINT8 Bar, UINT32 Offset, UINT32 *Value, BOOLEAN Write)
{
    return Write ? P->Mem.Write(P, EfiPciIoWidthUint32, Bar, Offset, 1, Value)
                 : P->Mem.Read(P, EfiPciIoWidthUint32, Bar, Offset, 1, Value);
}

/* Bytes into BAR 1 in 32-bit accesses: an unaligned head and tail through their aligned word. */
static EFI_STATUS barWrite(EFI_PCI_IO_PROTOCOL *P, UINT32 Offset, const UINT8 *Data, UINT32 Length)
{
    while (Length) {
        UINT32 at = Offset & ~3u, lead = Offset - at;
        UINT32 n = 4 - lead < Length ? 4 - lead : Length;
        UINT32 word = 0;
        EFI_STATUS s;
        if (lead || n < 4) {
            s = reg32(P, 1, at, &word, FALSE);
            if (EFI_ERROR(s))
                return s;
        }
        memcpy((UINT8 *)&word + lead, Data, n);
        s = reg32(P, 1, at, &word, TRUE);
        if (EFI_ERROR(s))
            return s;
        Offset += n;
        Data += n;
        Length -= n;
    }
    return EFI_SUCCESS;
}

static BOOLEAN fits(UINT32 Destination, UINT64 Size) { return (UINT64)Destination + Size <= BAR1_SIZE; }

static EFI_STATUS openFile(const CHAR16 *Name, SHELL_FILE_ARG **List, UINTN *Count, UINT64 *Size)
{
    EFI_STATUS s = ShellFileArgs(Name, List, Count);
    if (EFI_ERROR(s))
        return s;
    if (*Count == 0)
        return EFI_NOT_FOUND;
    if (*Count > 1)
        return EFI_INVALID_PARAMETER;
    SHELL_FILE_ARG *a = &(*List)[0];
    if (!a->Handle || !a->Info)
        return EFI_ERROR(a->Status) ? a->Status : EFI_NOT_FOUND;
    *Size = a->Info->FileSize;
    return EFI_SUCCESS;
}

static EFI_STATUS readAt(EFI_FILE_PROTOCOL *F, UINT64 At, UINT8 *Buf, UINTN Size, UINTN *Got)
{
    EFI_STATUS s = F->SetPosition(F, At);
    UINTN n = Size;
    if (!EFI_ERROR(s))
        s = F->Read(F, &n, Buf);
    *Got = n;
    return s;
}

/* A plain or "-nbf" image, checked to fit BAR 1. */
static EFI_STATUS readImage(const CHAR16 *Name, BOOLEAN Nbf, ASIC_PART *Image)
{
    SHELL_FILE_ARG *list = NULL;
    UINTN count = 0;
    UINT64 size = 0;
    EFI_STATUS s = openFile(Name, &list, &count, &size);
    if (!EFI_ERROR(s)) {
        UINT64 length = Nbf ? size + NBF_GAP : size;
        if (!fits(0, length)) {
            ShellPrint(APP u": image of %ld bytes does not fit the ASIC memory\n", length);
            s = EFI_BAD_BUFFER_SIZE;
        } else {
            Image->Destination = 0;
            Image->Size = (UINT32)length;
            Image->Data = PbAllocZero((UINTN)length + 1);
            s = Image->Data ? EFI_SUCCESS : EFI_OUT_OF_RESOURCES;
        }
    }
    UINTN got = 0;
    if (!EFI_ERROR(s)) {
        EFI_FILE_PROTOCOL *f = list[0].Handle;
        if (Nbf) {
            s = readAt(f, 0, Image->Data, NBF_HEADER, &got);
            if (!EFI_ERROR(s)) {
                UINT32 first;
                memcpy(&first, Image->Data, 4);
                first += 0x4000;
                memcpy(Image->Data, &first, 4);
            }
            if (!EFI_ERROR(s) && size > NBF_HEADER)
                s = readAt(f, NBF_HEADER, Image->Data + NBF_HEADER + NBF_GAP, (UINTN)(size - NBF_HEADER + 1), &got);
        } else {
            s = readAt(f, 0, Image->Data, (UINTN)size + 1, &got);
        }
    }
    if (!EFI_ERROR(s))
        ShellPrint(APP u": successfully read %d bytes\n", got);
    else if (Image->Data) {
        PbFree(Image->Data);
        Image->Data = NULL;
    }
    if (list)
        ShellFreeFileArgs(list, count);
    return s;
}

/* A "-bbth" image: the header's sizes checked against the file and every destination against
   BAR 1 before anything is read. */
static EFI_STATUS readBbth(const CHAR16 *Name, ASIC_PART *Kernel, ASIC_PART *Tests)
{
    SHELL_FILE_ARG *list = NULL;
    UINTN count = 0;
    UINT64 size = 0;
    EFI_STATUS s = openFile(Name, &list, &count, &size);
    if (EFI_ERROR(s)) {
        if (list)
            ShellFreeFileArgs(list, count);
        return s;
    }
    EFI_FILE_PROTOCOL *f = list[0].Handle;
    UINT32 h[8];
    UINTN got = 0;
    s = readAt(f, 0, (UINT8 *)h, sizeof h, &got);
    if (!EFI_ERROR(s) && got != sizeof h)
        s = EFI_END_OF_FILE;
    if (!EFI_ERROR(s)) {
        ShellPrint(APP u": BBTH successfully read bbth header\n");
        Kernel->Size = h[1];
        Kernel->Destination = h[3];
        Tests->Size = h[4];
        Tests->Destination = h[6];
        if (Tests->Size == 0) {
            Tests->Size = BBTH_NO_TESTS_SIZE;
            Tests->Destination = BBTH_NO_TESTS_AT;
        }
        UINT64 inFile = (UINT64)BBTH_HEADER + Kernel->Size + (h[4] ? (UINT64)h[4] : 0);
        if (inFile > size || !fits(Kernel->Destination, Kernel->Size) || !fits(Tests->Destination, Tests->Size)) {
            ShellPrint(APP u": BBTH header names parts outside the file or the ASIC memory\n");
            s = EFI_BAD_BUFFER_SIZE;
        }
    }
    if (!EFI_ERROR(s)) {
        Kernel->Data = PbAlloc(Kernel->Size ? Kernel->Size : 1);
        s = Kernel->Data ? readAt(f, BBTH_HEADER, Kernel->Data, Kernel->Size, &got) : EFI_OUT_OF_RESOURCES;
        if (!EFI_ERROR(s) && got != Kernel->Size)
            s = EFI_END_OF_FILE;
    }
    if (!EFI_ERROR(s)) {
        ShellPrint(APP u": BBTH successfully read bbth kernel\n");
        Tests->Data = PbAllocZero(Tests->Size);
        s = !Tests->Data ? EFI_OUT_OF_RESOURCES
            : h[4]       ? readAt(f, BBTH_HEADER + (UINT64)Kernel->Size, Tests->Data, Tests->Size, &got)
                         : EFI_SUCCESS;
        if (!EFI_ERROR(s) && h[4] && got != Tests->Size)
            s = EFI_END_OF_FILE;
    }
    if (!EFI_ERROR(s)) {
        ShellPrint(APP u": BBTH successfully read bbth tests\n");
    } else {
        ShellPrint(APP u": BBTH Read Error detected\n");
        PbFree(Kernel->Data);
        PbFree(Tests->Data);
        Kernel->Data = Tests->Data = NULL;
    }
    ShellFreeFileArgs(list, count);
    return s;
}

static EFI_STATUS holdReset(EFI_PCI_IO_PROTOCOL *P)
{
    UINT32 v = 0;
    EFI_STATUS s = reg32(P, 0, RESET_CONTROL, &v, FALSE);
    if (EFI_ERROR(s))
        return s;
    v &= ~RESET_BITS;
    s = reg32(P, 0, RESET_CONTROL, &v, TRUE);
    if (!EFI_ERROR(s))
        ShellPrint(APP u": asic put into reset\n");
    return s;
}

static EFI_STATUS release(EFI_PCI_IO_PROTOCOL *P)
{
    static const UINT32 steps[] = {0x1, 0x30, 0x300, 0x3000};
    UINT32 v = 0;
    EFI_STATUS s = reg32(P, 0, RESET_CONTROL, &v, FALSE);
    for (UINTN i = 0; i < 4 && !EFI_ERROR(s); ++i) {
        v |= steps[i];
        s = reg32(P, 0, RESET_CONTROL, &v, TRUE);
    }
    if (!EFI_ERROR(s))
        ShellPrint(APP u": asic released\n");
    return s;
}

static EFI_STATUS usage(const CHAR16 *Name)
{
    ShellPrint(u"Usage: %s [-crc] [-nbf] [-bbth] <filename> \n", Name);
    return EFI_INVALID_PARAMETER;
}

SHELL_CMD(CmdAsicload)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    ShellPrint(APP u"\n");
    EFI_PCI_IO_PROTOCOL *pci = NULL;
    if (EFI_ERROR(findAsic(&pci)))
        return EFI_SUCCESS;
    BOOLEAN nbf = FALSE, bbth = FALSE;
    const CHAR16 *file = NULL;
    for (UINTN i = 1; i < argc; ++i) {
        BOOLEAN option = TRUE;
        if (ShellCmdSame(argv[i], u"-nbf"))
            nbf = TRUE;
        else if (ShellCmdSame(argv[i], u"-bbth"))
            bbth = TRUE;
        else if (!ShellCmdSame(argv[i], u"-crc"))
            option = FALSE;
        if (option && i == argc - 1)
            return usage(argv[0]);
        if (!option && !file)
            file = argv[i];
    }
    if (!file)
        return usage(argv[0]);
    /* the image is read and checked before the ASIC is touched */
    ASIC_PART image = {0, 0, NULL}, kernel = {0, 0, NULL}, tests = {0, 0, NULL};
    EFI_STATUS s = bbth ? readBbth(file, &kernel, &tests) : readImage(file, nbf, &image);
    if (EFI_ERROR(s))
        return s;
    s = holdReset(pci);
    if (!EFI_ERROR(s) && !bbth) {
        ShellPrint(APP u": image read done\n");
        s = barWrite(pci, 0, image.Data, image.Size);
        if (!EFI_ERROR(s))
            ShellPrint(APP u": asic memory loaded\n");
    } else if (!EFI_ERROR(s)) {
        ShellPrint(APP u": BBTH image read done\n");
        s = barWrite(pci, kernel.Destination, kernel.Data, kernel.Size);
        ShellPrint(APP u": Kernel Size %d bytes\n", kernel.Size);
        ShellPrint(APP u": Kernel Destination %d bytes\n", kernel.Destination);
        if (EFI_ERROR(s)) {
            ShellPrint(APP u": BBTH Kernel load error\n");
        } else {
            ShellPrint(APP u": BBTH Kernel loaded to asic memory\n");
            s = barWrite(pci, tests.Destination, tests.Data, tests.Size);
            ShellPrint(EFI_ERROR(s) ? APP u": BBTH Test load error\n" : APP u": BBTH Tests loaded to asic memory\n");
        }
        if (!EFI_ERROR(s)) {
            UINT32 rank = 0x20000000;
            reg32(pci, 0, MEMORY_RANK, &rank, TRUE);
        }
    }
    if (!EFI_ERROR(s))
        s = release(pci);
    if (EFI_ERROR(s))
        ShellPrint(APP u": load failed (%r), asic left in reset\n", s);
    PbFree(image.Data);
    PbFree(kernel.Data);
    PbFree(tests.Data);
    return s;
}
