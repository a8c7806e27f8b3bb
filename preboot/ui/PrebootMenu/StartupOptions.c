/* "8:Startup Options": check boxes for the next start, kept in one-byte variables; and
   "2:Subsystems": the install mode of every package of the current bundle, kept in its
   "installflags" file. */
#include <string.h>

#include "InstallerLib.h"
#include "MenuInternal.h"
#include "MenuRender.h"
#include "PbLib.h"
#include "PrebootVars.h"
#include "UefiProtocols.h"

#define OPTION_TAG 0xAABBCCDDu
#define BOX_EMPTY 1
#define BOX_CHECKED 2
#define LABEL_CHARS 18u

typedef enum { CardNone, CardEmbedded, CardWifi } CARD;

typedef struct {
    MENU_CONTEXT Base;
    UINT32 Tag;
    const CHAR16 *Variable; /* indexes 0 to 6 */
    CARD Card; /* indexes 7 to 10 */
    BOOLEAN Continuation; /* the second row of a card: no box */
    const CHAR8 *Label;
} STARTUP_OPTION;

typedef struct {
    const CHAR8 *Label;
    const CHAR16 *Variable;
    CARD Card;
    const CHAR8 *Help;
} OPTION_ROW;

static const OPTION_ROW gOptions[] = {
    {"1 Show Revision  ", u"ShowRevision", CardNone,
     "Check \"Show Revision\" to allow the device to turn on and show the Firmware Revision when the device reaches "
     "Ready. Once the device is turned on \"Show Revision\" is unchecked so the firmware revision is not shown the "
     "next time."},
    {"2 Cold Reset     ", u"ColdReset", CardNone,
     "Check \"Cold Reset\" to reset configured items.  Items in the Service menu will not be affected."},
    {"3 Skip Disk Load ", u"SkipDiskLoad", CardNone,
     "Select \"Skip Disk Load\" to start the device the next time it is powered on without recognizing the disk.  "
     "This is useful for troubleshooting problems without removing the hard disk."},
    {"4 Skip Cal       ", u"SkipCalibration", CardNone,
     "\"Skip Cal\" to start the device the next time it is powered on without calibrating."},
    {"5 Lock Service   ", u"ServiceMenuLock", CardNone,
     "Select \"Lock Service\" to start the device without showing the Service menu.  The Service menu is not shown "
     "until \"Lock Service\" is unchecked."},
    {"6 Skip FSCK      ", u"SkipFSCK", CardNone,
     "Check \"Skip Disk Scan\" to allow the device to turn on without scanning the disk.  If the device is crashing "
     "on Step 4/8, checking this item may allow the problem to be isolated.  Once the device is turned on \"Skip "
     "Disk Scan\" is unchecked so the disk scan is not skipped the next time."},
    {"7 First Power    ", u"FirstPower", CardNone,
     "Check \"First Power\" to start the device like the first time it is powered on.  Select Date/Time, Select "
     "Setup App, Select Language, etc. will all be shown when the device is powered on.  Once the device is turned "
     "on \"First Power\" is unchecked so that wizards are not shown the next time."},
    {"8 Embedded       ", NULL, CardEmbedded,
     "Check \"Embedded Netvora Off\" to disable the embedded Netvora.  Default is unchecked so that Netvora is always "
     "enabled."},
    {"  Netvora Off  ", NULL, CardEmbedded,
     "Check \"Embedded Netvora Off\" to disable the embedded Netvora.  Default is unchecked so that Netvora is always "
     "enabled."},
    {"9 Wifi Accessory ", NULL, CardWifi,
     "Check \"Wifi Netvora Off\" to disable the wifi Netvora.  Default is unchecked so that Netvora is always "
     "enabled."},
    {"  Netvora Off  ", NULL, CardWifi, "Check \"Wifi Netvora Off\" to disable the wifi Netvora"},
};

/* Where a card's state is kept: a one-byte variable, 1 when the card is disabled. */
static const CHAR16 *cardVariable(CARD Card)
{
    return Card == CardEmbedded ? u"NetvoraEmbeddedOff" : u"NetvoraWifiOff";
}

static BOOLEAN checked(const STARTUP_OPTION *O)
{
    UINT8 v = 0;
    const CHAR16 *name = O->Card == CardNone ? O->Variable : cardVariable(O->Card);
    return !EFI_ERROR(MenuGetVar(name, PvPlatformVendor, &v, sizeof v)) && v != 0;
}

static EFI_STATUS optionItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel;
    STARTUP_OPTION *o = (STARTUP_OPTION *)Context;
    if (!o || o->Tag != OPTION_TAG)
        return EFI_SUCCESS;
    BOOLEAN on = checked(o);
    if ((Event == MEC_STATUS || Event == MEC_INIT) && o->Base.Strings) {
        CHAR8 *t = o->Base.Strings->MenuText;
        PbFormat(t, LABEL_CHARS + 1, "%s", o->Label);
        if (!o->Continuation && t[0] && t[1])
            t[1] = on ? BOX_CHECKED : BOX_EMPTY;
    } else if (Event == MEC_SELECT) {
        /* a card's row sets the card's state; an option's row inverts its variable */
        UINT8 v = on ? 0 : 1;
        const CHAR16 *name = o->Card == CardNone ? o->Variable : cardVariable(o->Card);
        EFI_STATUS s = MenuSetVar(name, PvPlatformVendor, PV_ATTR_NV_BS_RT, &v, sizeof v);
        if (EFI_ERROR(s))
            PbPrint("StartupOptions: %s\n", PbStatusName(s));
    }
    return EFI_SUCCESS;
}

static const CHAR8 gStartupHelp[] =
    "Select \"Startup Options\" to specify options that can be set for the next time the product turns on to ready. "
    "Options include controlling embedded Netvora, Firmware Revision, Cold Reset, loading the disk, calibration, "
    "scanning the disk, and showing the setup wizards like the first time the product is started. Default for all "
    "options is unchecked. The startup options are reset to the default values on the second time the product is "
    "turned on.";

VOID RegisterStartupOptions(VOID)
{
    MENU_NODE *m = RegisterNewMenuItem(1, 2, MENU_SUBMENU, 0);
    if (!m)
        return;
    SetNodeStrings(m, 0, "8:Startup Options", gStartupHelp);
    MENU_NODE *title = RegisterNewMenuItem(2, MENU_MARK_HEADING, SUB_EXE_NODE, 0);
    if (title)
        SetNodeStrings(title, 0, " Startup Options ", gStartupHelp);
    for (UINTN i = 0; i < sizeof gOptions / sizeof gOptions[0]; ++i) {
        MENU_NODE *n = RegisterNewMenuItem(2, MENU_MARK_ACTION, SUB_EXE_NODE, 0);
        STARTUP_OPTION *o = PbAllocZero(sizeof *o);
        if (!n || !o) {
            PbFree(o);
            continue;
        }
        SetNodeStrings(n, 0, gOptions[i].Label, gOptions[i].Help);
        o->Tag = OPTION_TAG;
        o->Variable = gOptions[i].Variable;
        o->Card = gOptions[i].Card;
        o->Continuation = i == 8 || i == 10;
        o->Label = gOptions[i].Label;
        RegisterExeToNode(n, o, MEC_INIT, optionItem);
    }
}

/* ---- Install options ---- */

#define NAME_CHARS 36u

static EFI_GUID gSfsGuid = EFI_SIMPLE_FILE_SYSTEM_PROTOCOL_GUID;
static EFI_GUID gFsInfoGuid = EFI_FILE_SYSTEM_INFO_ID;

typedef struct {
    CHAR8 Settings[256]; /* Repository\<settings directory> */
    CHAR16 Name[NAME_CHARS + 1];
    UINT32 Mode;
} PACKAGE_ROW;

/* The handle of the volume labelled "PREBOOT". */
static EFI_STATUS prebootVolume(EFI_HANDLE *Volume)
{
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gSfsGuid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    s = EFI_NOT_FOUND;
    for (UINTN i = 0; i < n && EFI_ERROR(s); ++i) {
        EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *fs = NULL;
        EFI_FILE_PROTOCOL *root = NULL;
        if (EFI_ERROR(gBS->HandleProtocol(hs[i], &gSfsGuid, (VOID **)&fs)) || EFI_ERROR(fs->OpenVolume(fs, &root)))
            continue;
        UINT8 buf[512];
        UINTN size = sizeof buf;
        if (!EFI_ERROR(root->GetInfo(root, &gFsInfoGuid, &size, buf))) {
            const CHAR16 *label = ((EFI_FILE_SYSTEM_INFO *)buf)->VolumeLabel;
            static const CHAR16 want[] = u"PREBOOT";
            UINTN k = 0;
            while (k < 8 && label[k] == want[k] && want[k])
                ++k;
            if (k == 7 && label[7] == 0) {
                *Volume = hs[i];
                s = EFI_SUCCESS;
            }
        }
        root->Close(root);
    }
    gBS->FreePool(hs);
    return s;
}

/* The mode as stored (values above 2 are shown as they are); a file that cannot be read: 0. */
static UINT32 readMode(EFI_HANDLE Volume, const CHAR8 *Settings)
{
    EFI_FILE_PROTOCOL *f = NULL;
    UINT32 v = 0;
    if (EFI_ERROR(OpenFsPath(Volume, EFI_FILE_MODE_READ, 0, &f, "%s\\installflags", Settings)))
        return 0;
    UINTN n = sizeof v;
    if (EFI_ERROR(f->Read(f, &n, &v)) || n != sizeof v)
        v = 0;
    f->Close(f);
    return v & 0xFFFF;
}

static EFI_STATUS writeMode(EFI_HANDLE Volume, PACKAGE_ROW *Row, UINT32 Mode)
{
    Row->Mode = Mode; /* shown even when the write fails */
    EFI_FILE_PROTOCOL *dir = NULL;
    EFI_STATUS s = OpenFsPath(Volume, EFI_FILE_MODE_READ, EFI_FILE_DIRECTORY, &dir, "%s", Row->Settings);
    if (EFI_ERROR(s)) {
        PbPrint("OptionsMode:: %s: %s\n", Row->Settings, PbStatusName(s));
        return s;
    }
    s = WriteInstallFlags(dir, Mode);
    dir->Close(dir);
    return s;
}

/* The packages of the current bundle; a line without a backslash has no settings directory and
   is left out. */
static EFI_STATUS listPackages(EFI_HANDLE Volume, PACKAGE_ROW **Rows, UINT32 *Count)
{
    *Rows = NULL;
    *Count = 0;
    CHAR8 **names = NULL;
    UINTN n = 0;
    EFI_STATUS s = GetPackagesInCurrentBundle(Volume, &names, &n);
    PbPrint("GetPackagesInCurrentBundle:  PackageCount = %d\n", (int)n);
    if (s == EFI_OUT_OF_RESOURCES)
        return s;
    if (EFI_ERROR(s) || !n)
        return EFI_SUCCESS;
    PACKAGE_ROW *rows = PbAllocZero(n * sizeof *rows);
    if (!rows) {
        FreeNames(names, n);
        return EFI_OUT_OF_RESOURCES;
    }
    PbPrint("Strings:: Start of String\n");
    UINT32 k = 0;
    for (UINTN i = 0; i < n; ++i) {
        const CHAR8 *line = names[i];
        PbPrint("Strings:: (%d) :: %s\n", (int)i, line);
        UINTN len = PbAsciiLen(line), cut = len;
        while (cut > 0 && line[cut - 1] != '\\')
            --cut;
        if (cut < 2 || cut - 1 + sizeof "Repository\\" > sizeof rows[k].Settings)
            continue;
        PbFormat(rows[k].Settings, sizeof rows[k].Settings, "Repository\\%.*s", (int)(cut - 1), line);
        /* the display name: the directory path without its first element */
        UINTN from = 0;
        while (from < cut - 1 && line[from] != '\\')
            ++from;
        if (from < cut - 1)
            ++from;
        else
            from = 0;
        UINTN j = 0;
        for (; from + j < cut - 1 && j < NAME_CHARS; ++j)
            rows[k].Name[j] = (CHAR16)(UINT8)line[from + j];
        rows[k].Name[j] = 0;
        ++k;
    }
    PbPrint("Strings:: END of String\n");
    FreeNames(names, n);
    *Rows = rows;
    *Count = k;
    return EFI_SUCCESS;
}

static const CHAR16 *modeText(UINT32 Mode, CHAR16 *Buf)
{
    switch (Mode) {
    case INSTALL_MODE_AUTO: return u"   <Automatic>   ";
    case INSTALL_MODE_DISABLED: return u"   <Disabled>    ";
    case INSTALL_MODE_FORCE: return u"    <Forced>     ";
    default: {
        CHAR8 t[20];
        PbFormat(t, sizeof t, "Unknown %d", (int)Mode);
        PbAsciiToStr(t, Buf, 20);
        return Buf;
    }
    }
}

static EFI_STATUS subsystemsItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    if (Event != MEC_SELECT)
        return EFI_SUCCESS;
    EFI_HANDLE volume = NULL;
    PACKAGE_ROW *rows = NULL;
    UINT32 count = 0;
    EFI_STATUS s = prebootVolume(&volume);
    PbPrint("OptionsLocateRepPartition:  RepHandle = 0x%08x\n", (unsigned)(UINTN)volume);
    if (!EFI_ERROR(s)) {
        s = listPackages(volume, &rows, &count);
        if (s == EFI_OUT_OF_RESOURCES)
            return s;
    }
    PbPrint("OptionsMode::Start\n");
    for (UINT32 i = 0; i < count; ++i) {
        rows[i].Mode = readMode(volume, rows[i].Settings);
        PbPrint("OptionsMode::(%2d) 0x%04x [%s]\n", (int)i, (unsigned)rows[i].Mode, rows[i].Settings);
    }
    PbPrint("OptionsMode::END\n");
    UINT32 r = 0;
    for (;;) {
        CHAR16 hint[20] = u"  Set(OK)- ?/?  ";
        hint[11] = 6;
        hint[13] = 7;
        CHAR16 unknown[20];
        ShowLine(u" Install Options ", 0, 77);
        if (r < count) {
            ShowLine(rows[r].Name, 1, 68);
            ShowLine(modeText(rows[r].Mode, unknown), 2, 68);
        } else {
            ShowLine(u" Set All Options ", 1, 76);
            ShowLine(modeText(r - count, unknown), 2, 68);
        }
        ShowLine(hint, 3, 78);
        if (count > 2)
            RenderScrollBar((INT32)(100 / (count - 2) * ((INT32)r - 1)));
        FlushCanvas(FALSE);
        UINT32 k = GetMenuKey();
        if (k == MK_UP && r > 0)
            --r;
        else if (k == MK_DOWN && r < count + 2)
            ++r;
        else if (k == MK_SELECT) {
            if (r < count)
                writeMode(volume, &rows[r], rows[r].Mode >= INSTALL_MODE_FORCE ? INSTALL_MODE_AUTO : rows[r].Mode + 1);
            else
                for (UINT32 i = 0; i < count; ++i)
                    writeMode(volume, &rows[i], r - count);
        } else if (k == MK_BACK || k == MK_MENU || k == MK_CANCEL || k == MK_QUIT)
            break;
    }
    PbFree(rows);
    ClearTextArea();
    return EFI_SUCCESS;
}

VOID RegisterSubsystemsItem(VOID)
{
    MENU_NODE *n = RegisterNewMenuItem(10, MENU_MARK_ACTION, SUB_EXE_NODE, 0);
    if (!n)
        return;
    SetNodeStrings(n, 0, "2:Subsystems",
                   "Select \"Subsystems\" to specify installation options. Each subsystem is listed and shown with an "
                   "installation status.");
    RegisterExeToNode(n, NULL, MEC_INIT, subsystemsItem);
}
