/* The boot-error items of the root menu ("0 Error", "1:Continue") and the firmware-download
   items' error screen. */
#include "MenuInternal.h"
#include "PbLib.h"

/* ---- The root menu's items ---- */

static VOID errorHelp(MENU_STRINGS *S, BOOLEAN Rebuilt)
{
    const BOOT_ERROR_REPORT *e = BootErrorReport();
    if (!S)
        return;
    if (e->Valid)
        PbFormat(S->HelpText, sizeof S->HelpText,
                 Rebuilt ? " \"Error\"\xA0\xA0\xA0\xA0 Error: %s %s" : "    \"Error\"     Error: %s %s", e->Code,
                 e->Text);
    else {
        PbFormat(S->HelpText, sizeof S->HelpText, " \"Information\"\xA0 %s",
                 "The Boot Error has been cleared. Select Continue or Power cycle to continue booting");
        PbFormat(S->MenuText, sizeof S->MenuText, "%s", "0 Status");
    }
}

static EFI_STATUS errorItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel;
    MENU_STRINGS *s = ((MENU_CONTEXT *)Context)->Strings;
    if (Event == MEC_INIT)
        errorHelp(s, FALSE);
    else if (Event == MEC_BACK_LATE)
        errorHelp(s, TRUE);
    else if (Event == MEC_SELECT && BootErrorReport()->Valid)
        Message3Dialog(u"Press HELP for", u"more information", u"on this error");
    return EFI_SUCCESS;
}

/* Leaves the menus unless a blocking error is pending. */
static EFI_STATUS continueItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    UINT32 flags = 0;
    BootErrorPending(&flags);
    if (flags & BOOT_ERROR_DISK) {
        Message3Dialog(u"A disk or boot   ", u"error occurred  ", u"Clear Error ");
        return EFI_SUCCESS;
    }
    if (flags & BOOT_ERROR_FATAL) {
        Message3Dialog(u"A fatal error ", u"has occurred  ", u"Clear Error ");
        return EFI_SUCCESS;
    }
    return EFI_MEDIA_CHANGED;
}

static MENU_NODE *rootItem(const CHAR8 *Text, const CHAR8 *Help)
{
    MENU_NODE *n = RegisterNewMenuItem(0, MENU_MARK_ACTION, SUB_EXE_NODE, 0);
    if (n)
        SetNodeStrings(n, 0, Text, Help);
    return n;
}

VOID RegisterBootErrorItems(VOID)
{
    UINT32 flags = 0;
    if (BootErrorPending(&flags)) {
        MENU_NODE *n = rootItem("0 Error     ", "");
        if (n)
            RegisterExeToNode(n, NULL, MEC_INIT, errorItem);
    }
    MENU_NODE *c =
        rootItem("1:Continue", "Select \"Continue\" to exit this menu and continue the normal power up process.");
    if (c)
        RegisterExeToNode(c, NULL, MEC_INIT, continueItem);
}

/* ---- The download error screen ---- */

#define STATUS_NO_INSTALL_MANAGER 0x90000001u
#define STATUS_NO_THUMBDRIVE 0x90000002u
#define STATUS_NO_BUNDLES 0x90000003u

typedef struct {
    EFI_STATUS Status; /* 0: any other */
    UINT8 Code;
    const CHAR16 *Title;
    const CHAR16 *CodeLine;
    const CHAR8 *Help;
} DOWNLOAD_ERROR;

static const DOWNLOAD_ERROR gDownloadErrors[] = {
    {EFI_UNSUPPORTED, 0x28, u"Unsupported Bundle", u"Error: 99.02.28   ",
     "Please install the correct upgrade for this product"},
    {EFI_DEVICE_ERROR, 0x24, u"Device Error      ", u"Error: 99.02.24   ", "Please restart the device"},
    {EFI_OUT_OF_RESOURCES, 0x23, u"Out of Resources  ", u"Error: 99.02.23   ", "Please restart the device"},
    {EFI_VOLUME_CORRUPTED, 0x22, u"Disk Reformatted ", u"Error: 99.02.22   ",
     "Resend FW or reboot to continue without any changes"},
    {EFI_VOLUME_FULL, 0x25, u"Disk Full         ", u"Error: 99.02.25   ", "Please format disk and resend upgrade"},
    {EFI_NO_MEDIA, 0x66, u"No Boot Disk      ", u"Error: 99.02.66   ", "Missing boot disk, check the disk."},
    {EFI_NO_MAPPING, 0x27, u"Network Error     ", u"Error: 99.02.27   ", "Check network connection and resend upgrade"},
    {EFI_TIMEOUT, 0x26, u"Upgrade timed out ", u"Error: 99.02.26   ", "Incomplete download. Please resend FW."},
    {EFI_ABORTED, 0x09, u"Download Aborted  ", u"Error: 99.02.09   ", "Download aborted by user."},
    {EFI_SECURITY_VIOLATION, 0x21, u"No Valid Signature", u"Error: 99.02.21   ",
     "Resend upgrade with valid signature."},
    {STATUS_NO_INSTALL_MANAGER, 0x29, u"Service not found", u"Error: 99.02.29   ",
     "Resend FW. If problem persists, contact QV support"},
    {STATUS_NO_THUMBDRIVE, 0x30, u"or Files found", u"Error: 99.02.30   ",
     "Please check if USB thumbdrive is properly inserted"},
    {STATUS_NO_BUNDLES, 0x31, u"No Bundles found", u"Error: 99.02.31   ",
     "Please check if USB thumbdrive is properly inserted"},
    {0, 0x20, u"Unknown Error     ", u"Error: 99.02.20   ", "Check network. Restart device if problem persists"},
};

#define DOWNLOAD_ERROR_AREA 0x99u
#define DOWNLOAD_ERROR_SUB 0x02u

VOID ShowDownloadError(EFI_STATUS Status)
{
    UINTN n = sizeof gDownloadErrors / sizeof gDownloadErrors[0];
    const DOWNLOAD_ERROR *e = &gDownloadErrors[n - 1];
    for (UINTN i = 0; i + 1 < n; ++i)
        if (gDownloadErrors[i].Status == Status) {
            e = &gDownloadErrors[i];
            break;
        }
    WriteEventLog(DOWNLOAD_ERROR_AREA, DOWNLOAD_ERROR_SUB, e->Code, 0, NULL);
    ErrorDialog(Status == STATUS_NO_THUMBDRIVE ? u"No USB Thumbdrive " : u"  Download Error  ", e->Title, e->CodeLine,
                e->Help);
}
