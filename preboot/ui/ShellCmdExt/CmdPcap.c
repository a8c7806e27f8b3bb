/* pcap: the packet capture service's interfaces ("cap0", "cap1", ... in the order of a search by
   protocol): list, start, status, end with an optional capture file, end with a console dump. */
#include <string.h>

#include "CmdDownload.h"
#include "PbLib.h"
#include "Protocol/PacketCapture.h"
#include "ShellCmdExt.h"

static EFI_GUID gCaptureGuid = PACKET_CAPTURE_PROTOCOL_GUID, gPathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

#define PCAP_FILE_HEADER 24u
#define PCAP_RECORD_HEADER 16u

static const CHAR16 *const gUsage[] = {
    u"%s [cmd]\n",
    u"  cmd - one of the following command switches:\n",
    u"   -l - list network capture interfaces\n",
    u"   -c <intf> [trig] - start a capture on the selected interface\n",
    u"        intf - one of the interface values returned by the -l cmd\n",
    u"        trig - optional trigger argument; valid values are:\n",
    u"                  rts - run until stopped by user (default)\n",
    u"                 fill - run until buffer filled (or stopped)\n",
    u"   -s <intf> - display capture status for specified interface\n",
    u"   -e <intf> [dumpfile] - end capture, optionally dumping data to [dumpfile]\n",
    u"   -d <intf> <length> - end capture dumping output to the console\n",
    u"                  length - number of bytes per packet to display\n",
};

static VOID interfaceLine(UINTN Index, EFI_HANDLE H, const CHAR16 *End)
{
    ShellPrint(u"%s%d ", u"cap", (UINT32)Index);
    EFI_DEVICE_PATH_PROTOCOL *p = NULL;
    if (!EFI_ERROR(gBS->HandleProtocol(H, &gPathGuid, (VOID **)&p)) && p)
        ShellCmdPrintPath(p);
    ShellPrint(End);
}

static EFI_STATUS list(VOID)
{
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gCaptureGuid, NULL, &n, &hs);
    if (s == EFI_NOT_FOUND)
        ShellPrint(u"No network capture interfaces found\n");
    for (UINTN i = 0; !EFI_ERROR(s) && i < n; ++i) {
        PACKET_CAPTURE_PROTOCOL *c = NULL;
        if (EFI_ERROR(s = gBS->HandleProtocol(hs[i], &gCaptureGuid, (VOID **)&c)))
            break;
        interfaceLine(i, hs[i], u"\n\n");
    }
    if (hs)
        gBS->FreePool(hs);
    return s;
}

/* "capN": exactly "cap" and decimal digits, an index below the number of capture handles, a
   handle with a device path. The interface line is printed. */
static PACKET_CAPTURE_PROTOCOL *resolve(const CHAR16 *Name)
{
    PACKET_CAPTURE_PROTOCOL *c = NULL;
    BOOLEAN digits = Name[0] == u'c' && Name[1] == u'a' && Name[2] == u'p' && Name[3];
    for (UINTN i = 3; digits && Name[i]; ++i)
        digits = Name[i] >= u'0' && Name[i] <= u'9' && i < 12;
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    if (digits && !EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gCaptureGuid, NULL, &n, &hs))) {
        UINT32 index = ShellCmdDecimal(Name + 3);
        VOID *path = NULL;
        if (index < n && !EFI_ERROR(gBS->HandleProtocol(hs[index], &gPathGuid, &path)) &&
            !EFI_ERROR(gBS->HandleProtocol(hs[index], &gCaptureGuid, (VOID **)&c)))
            interfaceLine(index, hs[index], u"\n");
        else
            c = NULL;
    }
    if (hs)
        gBS->FreePool(hs);
    if (!c)
        ShellPrint(u"Interface %s not found\n", Name);
    return c;
}

static EFI_STATUS status(PACKET_CAPTURE_PROTOCOL *C)
{
    BOOLEAN running = FALSE;
    UINT64 packets = 0, bytes = 0, totalPackets = 0, totalBytes = 0;
    EFI_STATUS s = C->GetStatus(C, &running, &packets, &bytes, &totalPackets, &totalBytes);
    if (EFI_ERROR(s))
        return s;
    ShellPrint(u"State: %s\n", running == 1 ? u"Running" : u"Stopped");
    ShellPrint(u"\n");
    ShellPrint(u"       PacketsCaptured: %ld\n", packets);
    ShellPrint(u"         BytesCaptured: %ld\n", bytes);
    ShellPrint(u" TotalPacketsProcessed: %ld\n", totalPackets);
    ShellPrint(u"   TotalBytesProcessed: %ld\n", totalBytes);
    return s;
}

/* The capture file of the ring: a pool buffer the caller frees. */
static EFI_STATUS dump(PACKET_CAPTURE_PROTOCOL *C, UINT8 **Data, UINTN *Size)
{
    *Data = NULL;
    *Size = 0;
    EFI_STATUS s = C->Dump(C, Size, NULL);
    if (s != EFI_BUFFER_TOO_SMALL)
        return s;
    if (!(*Data = PbAlloc(*Size ? *Size : 1)))
        return EFI_OUT_OF_RESOURCES;
    s = C->Dump(C, Size, *Data);
    if (EFI_ERROR(s)) {
        PbFree(*Data);
        *Data = NULL;
    }
    return s;
}

static EFI_STATUS endToFile(PACKET_CAPTURE_PROTOCOL *C, const CHAR16 *File)
{
    UINT8 *data;
    UINTN size;
    EFI_STATUS s = dump(C, &data, &size);
    if (EFI_ERROR(s) || !size) {
        PbFree(data);
        return s;
    }
    DL_DEST d;
    s = DlOpenDest(File, &d);
    if (!EFI_ERROR(s)) {
        if (!d.Created)
            ShellPrint(u"Overwriting existing file\n");
        s = DlWrite(&d, data, size);
    }
    DlCloseDest(&d);
    PbFree(data);
    return s;
}

static UINT32 le32(const UINT8 *P) { return P[0] | P[1] << 8 | P[2] << 16 | (UINT32)P[3] << 24; }

/* Each record: the source and destination addresses, then up to Length bytes, 16 a line. The
   file is the service's, its lengths are checked against what is there. */
static VOID printFrames(const UINT8 *Data, UINTN Size, UINT32 Length)
{
    for (UINTN at = PCAP_FILE_HEADER; at + PCAP_RECORD_HEADER <= Size;) {
        UINT32 l = le32(Data + at + 8);
        const UINT8 *f = Data + at + PCAP_RECORD_HEADER;
        UINTN have = Size - at - PCAP_RECORD_HEADER;
        if (have > l)
            have = l;
        UINT8 mac[12];
        memset(mac, 0, sizeof mac);
        memcpy(mac, f, have < 12 ? have : 12);
        ShellPrint(u"\n%02x:%02x:%02x:%02x:%02x:%02x to %02x:%02x:%02x:%02x:%02x:%02x", mac[6], mac[7], mac[8], mac[9],
                   mac[10], mac[11], mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        UINTN shown = have < Length ? have : Length;
        for (UINTN i = 0; i < shown; ++i) {
            if (i % 16 == 0)
                ShellPrint(u"\n%03x  ", (UINT32)i);
            ShellPrint(u"%02x ", f[i]);
        }
        ShellPrint(u"\n");
        at += PCAP_RECORD_HEADER + have;
    }
}

SHELL_CMD(CmdPcap)
{
    UINTN argc;
    CHAR16 **argv;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    const CHAR16 *o = argc > 1 ? argv[1] : u"";
    BOOLEAN l = ShellCmdSame(o, u"-l") && argc == 2;
    BOOLEAN c = ShellCmdSame(o, u"-c") &&
                (argc == 3 || (argc == 4 && (ShellCmdSame(argv[3], u"rts") || ShellCmdSame(argv[3], u"fill"))));
    BOOLEAN st = ShellCmdSame(o, u"-s") && argc == 3;
    BOOLEAN e = ShellCmdSame(o, u"-e") && (argc == 3 || argc == 4);
    BOOLEAN d = ShellCmdSame(o, u"-d") && argc == 4;
    if (!l && !c && !st && !e && !d) {
        ShellCmdPrintLines(gUsage, sizeof gUsage / sizeof gUsage[0], argv[0]);
        return EFI_SUCCESS;
    }
    if (l)
        return list();
    PACKET_CAPTURE_PROTOCOL *cap = resolve(argv[2]);
    if (!cap)
        return EFI_NOT_FOUND;
    EFI_STATUS s;
    if (c) {
        PACKET_CAPTURE_MODE mode;
        memset(&mode, 0, sizeof mode);
        mode.FullMode = argc == 4 && ShellCmdSame(argv[3], u"fill") ? 0 : 1;
        if (EFI_ERROR(s = cap->SetMode(cap, &mode)))
            return s;
        return cap->Start(cap);
    }
    if (st)
        return status(cap);
    if (EFI_ERROR(s = cap->Stop(cap)))
        return s;
    status(cap);
    if (e)
        return argc == 4 ? endToFile(cap, argv[3]) : s;
    UINT32 length = ShellCmdDecimal(argv[3]);
    UINT8 *data;
    UINTN size;
    if (EFI_ERROR(s = dump(cap, &data, &size)))
        return s;
    printFrames(data, size, length);
    PbFree(data);
    return s;
}
