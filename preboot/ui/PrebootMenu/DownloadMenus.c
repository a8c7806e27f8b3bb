/* "1:Download": a bundle from the network, the USB device port or a thumbdrive, handed to the
   install manager's Process. */
#include <string.h>

#include "MenuInternal.h"
#include "MenuRender.h"
#include "NetExec.h"
#include "PbLib.h"
#include "Protocol/DiskPolicy.h"
#include "Protocol/FimDownload.h"

static EFI_GUID gFimGuid = FIM_DOWNLOAD_PROTOCOL_GUID;
static EFI_GUID gPolicyGuid = DISK_POLICY_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;
static EFI_GUID gSfsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;

#define DL_TCP_PORT 8816
#define DL_MAX_BUNDLES 25u
#define DL_NAME_CHARS 200u /* terminator included */
#define STATUS_NO_INSTALL_MANAGER 0x90000001u
#define STATUS_NO_THUMBDRIVE 0x90000002u
#define STATUS_NO_BUNDLES 0x90000003u

typedef struct {
    MENU_CONTEXT Base;
    UINT32 Kind;
} DL_ITEM;

static DL_ITEM gNetwork = {{NULL}, FIM_SOURCE_TCP}, gUsbDevice = {{NULL}, FIM_SOURCE_USB},
               gThumbdrive = {{NULL}, FIM_SOURCE_FILE}, gNetexec = {{NULL}, FIM_SOURCE_TCP};

/* The one disk that carries DISK_POLICY_PROTOCOL, with a device path. */
static EFI_STATUS bootDisk(EFI_HANDLE *Disk)
{
    EFI_HANDLE h = NULL;
    UINTN size = sizeof h;
    VOID *dp = NULL;
    EFI_STATUS s = gBS->LocateHandle(ByProtocol, &gPolicyGuid, NULL, &size, &h);
    if (!EFI_ERROR(s))
        s = gBS->HandleProtocol(h, &gDpGuid, &dp);
    if (!EFI_ERROR(s))
        *Disk = h;
    return s;
}

static UINT32 waitKey(VOID)
{
    for (;;) {
        UINT32 k = GetMenuKey();
        if (k != MK_REDRAW)
            return k;
    }
}

/* One download: the screen, Process, the error screen on failure. */
static EFI_STATUS download(const CHAR8 *Who, UINT32 Kind, VOID *Argument, const CHAR16 *Line2, const CHAR16 *Line3)
{
    PbPrint("%s: Entry point\n", Who);
    FIM_DOWNLOAD_PROTOCOL *fim = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gFimGuid, NULL, (VOID **)&fim);
    if (EFI_ERROR(s) || !fim) {
        ShowDownloadError(STATUS_NO_INSTALL_MANAGER);
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    EFI_HANDLE disk = NULL;
    if (EFI_ERROR(bootDisk(&disk))) {
        PbPrint("%s:  Download error - No Disk found\n", Who);
        ShowDownloadError(EFI_NO_MEDIA);
        return EFI_NO_MEDIA;
    }
    ShowLine(u"Firmware Download", 0, 77);
    ShowLine(Kind == FIM_SOURCE_FILE ? u"  Waiting for    " : u"   Waiting for   ", 1, 68);
    ShowLine(Line2, 2, 68);
    ShowLine(Line3, 3, 70);
    PbPrint("Downloading...\n");
    BOOLEAN mirror = gMirrorEnabled;
    gMirrorEnabled = FALSE;
    s = fim->Process(fim, disk, Kind, Argument);
    gMirrorEnabled = mirror;
    if (EFI_ERROR(s)) {
        PbPrint("%s:  Download error - (0x%08x) %s\n", Who, (unsigned)s, PbStatusName(s));
        ShowDownloadError(s);
        return s;
    }
    PbPrint(Kind == FIM_SOURCE_FILE ? "Enter to Exit\n" : "Download complete. Enter to Exit\n");
    waitKey();
    return EFI_SUCCESS;
}

static EFI_STATUS adminDownload(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (void)Panel;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    DL_ITEM *item = Context;
    UINT16 port = DL_TCP_PORT;
    EFI_STATUS s =
        item->Kind == FIM_SOURCE_TCP
            ? download("AdminFIMDownload", FIM_SOURCE_TCP, &port, u"     Network     ", u"   Connection    ")
            : download("AdminFIMDownload", FIM_SOURCE_USB, &port, u"   USB Device    ", u"  Data To Start  ");
    PbPrint("FimProcessing: Return code - (0x%08x) %s\n", (unsigned)s, PbStatusName(s));
    return s;
}

/* ---- the thumbdrive ---- */

typedef struct {
    CHAR16 Name[DL_NAME_CHARS];
    EFI_FILE_PROTOCOL *File;
} DL_BUNDLE;

static VOID refreshVolumes(VOID)
{
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gSfsGuid, NULL, &n, &hs)))
        return;
    for (UINTN i = 0; i < n; ++i) {
        EFI_STATUS s = gBS->DisconnectController(hs[i], NULL, NULL);
        if (EFI_ERROR(s))
            PbPrint("DoSecureErase:DisconnectController: Error %s \n", PbStatusName(s));
    }
    for (UINTN i = 0; i < n; ++i) {
        EFI_STATUS s = gBS->ConnectController(hs[i], NULL, NULL, TRUE);
        if (EFI_ERROR(s))
            PbPrint("DoSecureErase:ConnectController: Error %s \n", PbStatusName(s));
    }
    gBS->FreePool(hs);
}

static BOOLEAN isBundleName(const CHAR16 *Name)
{
    UINTN n = PbStrLen(Name);
    return n >= 4 && Name[n - 4] == u'.' && Name[n - 3] == u'b' && Name[n - 2] == u'd' && Name[n - 1] == u'l';
}

/* The bundles of one volume's root (at most 25, each checked by the install manager). */
static UINTN scanVolume(FIM_DOWNLOAD_PROTOCOL *Fim, EFI_FILE_PROTOCOL *Root, DL_BUNDLE *Out)
{
    UINTN count = 0;
    UINT8 *buf = PbAlloc(SIZE_OF_EFI_FILE_INFO + 1024);
    if (!buf)
        return 0;
    for (;;) {
        UINTN size = SIZE_OF_EFI_FILE_INFO + 1024;
        if (EFI_ERROR(Root->Read(Root, &size, buf)) || size == 0)
            break;
        EFI_FILE_INFO *info = (EFI_FILE_INFO *)buf;
        if ((info->Attribute & EFI_FILE_DIRECTORY) || !isBundleName(info->FileName))
            continue;
        if (PbStrLen(info->FileName) >= DL_NAME_CHARS) {
            PbPrint("Bundle file name too long, skipped\n");
            continue;
        }
        EFI_FILE_PROTOCOL *f = NULL;
        if (EFI_ERROR(Root->Open(Root, &f, info->FileName, EFI_FILE_MODE_READ, 0))) {
            PbPrint("Unable to get bundle file handle\n");
            break;
        }
        EFI_FILE_PROTOCOL *arg = f;
        if (EFI_ERROR(Fim->CheckBundleFile(Fim, FIM_SOURCE_FILE, &arg))) {
            f->Close(f);
            continue;
        }
        memcpy(Out[count].Name, info->FileName, (PbStrLen(info->FileName) + 1) * sizeof(CHAR16));
        Out[count].File = f;
        if (++count == DL_MAX_BUNDLES) {
            PbPrint("Exceeded MAX bundle file handles \n");
            break;
        }
    }
    PbFree(buf);
    return count;
}

static EFI_STATUS findBundles(FIM_DOWNLOAD_PROTOCOL *Fim, DL_BUNDLE *Out, UINTN *Count)
{
    PbPrint("FindBundlesOnDrive: Entry Point\n");
    *Count = 0;
    EFI_HANDLE *hs = NULL;
    UINTN n = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gSfsGuid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    for (UINTN i = 0; i < n && !*Count; ++i) {
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = NULL;
        if (EFI_ERROR(gBS->HandleProtocol(hs[i], &gSfsGuid, (VOID **)&fs))) {
            PbPrint("Cannot find simple file system protocol\n");
            break;
        }
        EFI_FILE_PROTOCOL *root = NULL;
        if (EFI_ERROR(fs->OpenVolume(fs, &root))) {
            PbPrint("Cannot open volume of file system\n");
            continue;
        }
        *Count = scanVolume(Fim, root, Out);
        root->Close(root);
    }
    gBS->FreePool(hs);
    return EFI_SUCCESS;
}

static VOID showBundle(const DL_BUNDLE *B, UINTN At, UINTN Count)
{
    CHAR16 line[32];
    ShowLine(u"USB Thumbdrive", 0, 77);
    ShowLine(u"Select File", 1, 76);
    ShowLine(B[At].Name, 2, 68);
    UINTN a = At + 1;
    memcpy(line, u"File ", 10);
    line[5] = a >= 10 ? (CHAR16)(u'0' + a / 10) : u' ';
    line[6] = (CHAR16)(u'0' + a % 10);
    memcpy(line + 7, u" of ", 8);
    line[11] = Count >= 10 ? (CHAR16)(u'0' + Count / 10) : u' ';
    line[12] = (CHAR16)(u'0' + Count % 10);
    line[13] = 0;
    ShowLine(line, 3, 78);
}

static EFI_STATUS thumbdrive(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (void)Panel;
    (void)Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    FIM_DOWNLOAD_PROTOCOL *fim = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gFimGuid, NULL, (VOID **)&fim)) || !fim) {
        ShowDownloadError(STATUS_NO_INSTALL_MANAGER);
        return EFI_NOT_FOUND;
    }
    refreshVolumes();
    DL_BUNDLE *b = PbAllocZero(sizeof(DL_BUNDLE) * DL_MAX_BUNDLES);
    if (!b)
        return EFI_OUT_OF_RESOURCES;
    UINTN count = 0;
    EFI_STATUS s = findBundles(fim, b, &count);
    if (EFI_ERROR(s)) {
        PbPrint("Error finding bundles on USB stick\n");
        ShowDownloadError(STATUS_NO_THUMBDRIVE);
    } else if (!count) {
        ShowDownloadError(STATUS_NO_BUNDLES);
        s = EFI_UNSUPPORTED;
    } else {
        UINTN at = 0;
        for (BOOLEAN done = FALSE; !done;) {
            showBundle(b, at, count);
            switch (waitKey()) {
            case MK_UP: at = at ? at - 1 : 0; break;
            case MK_DOWN: at = at + 1 < count ? at + 1 : at; break;
            case MK_SELECT: {
                BOOLEAN mirror = gMirrorEnabled;
                gMirrorEnabled = FALSE;
                EFI_FILE_PROTOCOL *f = b[at].File;
                EFI_STATUS r =
                    download("UsbFIMDownload", FIM_SOURCE_FILE, &f, u"  USB Thumbdrive ", u"  Data To Start  ");
                if (EFI_ERROR(r))
                    PbPrint("FimProcessing: Return code - (0x%08x) %s\n", (unsigned)r, PbStatusName(r));
                b[at].File->SetPosition(b[at].File, 0);
                gMirrorEnabled = mirror;
                break;
            }
            case MK_BACK:
            case MK_MENU:
            case MK_CANCEL:
            case MK_QUIT: done = TRUE; break;
            default: break;
            }
        }
        s = EFI_SUCCESS;
    }
    for (UINTN i = 0; i < count; ++i)
        b[i].File->Close(b[i].File);
    PbFree(b);
    return s;
}

/* ---- "1:Netexec" (Developer Tools) ---- */

static VOID showAddress(const UINT8 A[4])
{
    CHAR16 line[24] = u"IP: ";
    UINTN at = 4;
    for (UINTN i = 0; i < 4; ++i) {
        UINT8 v = A[i];
        if (v >= 100)
            line[at++] = (CHAR16)(u'0' + v / 100);
        if (v >= 10)
            line[at++] = (CHAR16)(u'0' + v / 10 % 10);
        line[at++] = (CHAR16)(u'0' + v % 10);
        if (i < 3)
            line[at++] = u'.';
    }
    line[at] = 0;
    ShowLine(u"Start download", 0, 68);
    ShowLine(line, 1, 68);
    ShowLine(u"", 2, 68);
}

static EFI_STATUS netexecItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (void)Panel;
    (void)Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    ShowLine(u"   Netexec", 0, 77);
    ShowLine(u"Waiting for", 1, 68);
    ShowLine(u"network...", 2, 68);
    ShowLine(u"", 3, 68);
    UINT8 a[4];
    NetGetStationAddress(a);
    if (a[0] | a[1] | a[2] | a[3]) {
        showAddress(a);
    } else {
        ShowLine(u"Unable to connect", 0, 68);
        ShowLine(u"Contact network", 1, 68);
        ShowLine(u"administrator.", 2, 68);
    }
    EFI_STATUS s = NetExecRun(gImageHandle);
    MessageDialog(u"Netexec download", EFI_ERROR(s) ? u"    Failure    " : u"    Success    ");
    return s;
}

VOID RegisterNetexecItem(VOID)
{
    MENU_NODE *n = RegisterNewMenuItem(18, MENU_MARK_ACTION, SUB_EXE_NODE, 0);
    if (!n)
        return;
    SetNodeStrings(n, 0, "1:Netexec", "Select \"Netexec\" to initiate a Netexec download.");
    RegisterExeToNode(n, &gNetexec, 0, netexecItem);
}

VOID RegisterDownloadItems(VOID)
{
    struct {
        const CHAR8 *Text, *Help;
        MENU_ACTION Action;
        VOID *Context;
    } items[] = {
        {"1:Network", "Select \"Download\" to initiate a download over the Network port.", adminDownload, &gNetwork},
        {"2:USB Device", "Select \"Download\" to initiate a download over the USB Device port connected to host.",
         adminDownload, &gUsbDevice},
        {"3:USB Thumbdrive", "Select \"Download\" to initiate a download over the USB Host port connected to host.",
         thumbdrive, &gThumbdrive},
    };
    for (UINTN i = 0; i < sizeof items / sizeof items[0]; ++i) {
        MENU_NODE *n = RegisterNewMenuItem(13, MENU_MARK_ACTION, SUB_EXE_NODE, 0);
        if (!n)
            continue;
        SetNodeStrings(n, 0, items[i].Text, items[i].Help);
        RegisterExeToNode(n, items[i].Context, 0, items[i].Action);
    }
}
