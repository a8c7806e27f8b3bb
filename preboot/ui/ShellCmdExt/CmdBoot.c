/* Boot control and install mode commands: bootaction, ceboot, tarskboot, coldreset, mfgmode,
   instmode, storageinfo. */
#include <string.h>

#include "PbLib.h"
#include "PrebootVars.h"
#include "Protocol/DiskPolicy.h"
#include "PvAccess.h"
#include "ShellCmdExt.h"

static EFI_GUID gDiskPolicyGuid = DISK_POLICY_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

#define BOOT_ATTRIBUTES 7u

static EFI_GUID vendor(PV_VENDOR V)
{
    EFI_GUID g;
    PvVendorGuid(V, &g);
    return g;
}

/* ---- bootaction ---- */

static EFI_STATUS bootactionUsage(const CHAR16 *Name)
{
    ShellPrint(u"%s <LL | PM> <cmd>\n", Name);
    ShellPrint(u"  LL | PM: specifies which Nvram variable, may be one of the following:\n");
    ShellPrint(u"           LL - Low Level, action taken on boot (%s)\n", u"LLDataStoreBootAction");
    ShellPrint(u"           PM - Partion Manager (%s)\n", u"PMDataStoreBootAction");
    ShellPrint(u"           -? - Displays this help message\n");
    ShellPrint(u"  cmd: specifies command, may be one of the following:\n");
    ShellPrint(u"           -e - enable boot option\n");
    ShellPrint(u"           -d - disable boot option\n");
    return EFI_SUCCESS;
}

SHELL_CMD(CmdBootaction)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc != 3)
        return bootactionUsage(argv[0]);
    UINT32 value;
    if (ShellCmdSame(argv[2], u"-e") || ShellCmdSame(argv[2], u"-E"))
        value = 1;
    else if (ShellCmdSame(argv[2], u"-d") || ShellCmdSame(argv[2], u"-D"))
        value = 0;
    else
        return bootactionUsage(argv[0]);
    const CHAR16 *name;
    if (ShellCmdSame(argv[1], u"LL") || ShellCmdSame(argv[1], u"ll"))
        name = u"LLDataStoreBootAction";
    else if (ShellCmdSame(argv[1], u"PM") || ShellCmdSame(argv[1], u"pm"))
        name = u"PMDataStoreBootAction";
    else
        return bootactionUsage(argv[0]);
    EFI_GUID g = vendor(PvPlatformVendor);
    EFI_STATUS s = gRT->SetVariable((CHAR16 *)name, &g, BOOT_ATTRIBUTES, sizeof value, &value);
    if (EFI_ERROR(s))
        ShellPrint(u"Error: %r\n", s);
    return s;
}

/* ---- ceboot, tarskboot ---- */

typedef struct {
    const CHAR16 *Variable;
    PV_VENDOR Vendor;
    const CHAR16 *Shown, *Cleared, *Set;
    const CHAR16 *const *Usage;
    UINTN UsageLines;
} BOOT_FLAGS;

static const CHAR16 *const gCebootUsage[] = {
    u"Usage: %s [flags]\n",
    u" flags - hexadecimal encoding of ceboot flags:\n",
    u"          0x00000000 - Enable lanuch of all CE drivers\n",
    u"          0xFFFFFFFF - Disable launch of all CE Drives\n",
};
static const CHAR16 *const gTarskUsage[] = {
    u"Usage: %s [flags]\n",
    u" flags - hexadecimal encoding of boot flags:\n",
    u"          0x00000000 - Boot to Tarsk\n",
    u"          0x00000001 - Disable Tarsk preboot processes (halt in BIOS)\n",
    u"          0x00000002 - Disable launch of Tarsk (halt in CEOS)\n",
};

static const BOOT_FLAGS gCeboot = {u"ceboot",
                                   PvPlatformVendor,
                                   u"CE boot mode is 0x%08x\n",
                                   u"CE boot mode cleared\n",
                                   u"CEboot mode set to 0x%08x\n",
                                   gCebootUsage,
                                   4};
static const BOOT_FLAGS gTarsk = {u"BootFlags",
                                  PvBootControlVendor,
                                  u"Tarsk boot mode is 0x%08x\n",
                                  u"Tarsk boot mode cleared\n",
                                  u"Tarsk boot mode set to 0x%08x\n",
                                  gTarskUsage,
                                  5};

static EFI_STATUS bootFlags(const BOOT_FLAGS *F, UINTN Argc, CHAR16 **Argv)
{
    EFI_GUID g = vendor(F->Vendor);
    if (Argc == 1) {
        UINT32 value = 0;
        UINTN size = sizeof value;
        EFI_STATUS s = gRT->GetVariable((CHAR16 *)F->Variable, &g, NULL, &size, &value);
        if (s == EFI_NOT_FOUND) {
            value = 0;
            s = EFI_SUCCESS;
        }
        if (!EFI_ERROR(s))
            ShellPrint(F->Shown, value);
        return s;
    }
    if (Argc != 2) {
        ShellCmdPrintLines(F->Usage, F->UsageLines, Argv[0]);
        return EFI_INVALID_PARAMETER;
    }
    UINT32 value = ShellCmdHex(Argv[1]);
    if (value == 0) {
        EFI_STATUS s = gRT->SetVariable((CHAR16 *)F->Variable, &g, 0, 0, NULL);
        if (!EFI_ERROR(s))
            ShellPrint(F->Cleared);
        return s;
    }
    EFI_STATUS s = gRT->SetVariable((CHAR16 *)F->Variable, &g, BOOT_ATTRIBUTES, sizeof value, &value);
    if (!EFI_ERROR(s))
        ShellPrint(F->Set, value);
    return s;
}

SHELL_CMD(CmdCeboot)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    return bootFlags(&gCeboot, argc, argv);
}

SHELL_CMD(CmdTarskboot)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    return bootFlags(&gTarsk, argc, argv);
}

/* ---- coldreset ---- */

SHELL_CMD(CmdColdreset)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    EFI_GUID g = vendor(PvPlatformVendor);
    UINT8 value = 0;
    UINTN size = sizeof value;
    if (EFI_ERROR(gRT->GetVariable((CHAR16 *)u"ColdReset", &g, NULL, &size, &value)))
        value = 0;
    value = value == 0 ? 1 : 0;
    EFI_STATUS s = gRT->SetVariable((CHAR16 *)u"ColdReset", &g, BOOT_ATTRIBUTES, sizeof value, &value);
    if (EFI_ERROR(s))
        ShellPrint(u"Error: %r\n", s);
    return s;
}

/* ---- mfgmode ---- */

static EFI_STATUS mfgmodeUsage(const CHAR16 *Name)
{
    ShellPrint(u"%s <-l | -d | -e [count]>\n", Name);
    ShellPrint(u"    -l - list current settings\n");
    ShellPrint(u"    -d - disable mfg mode\n");
    ShellPrint(u"    -e - enable mfg mode\n");
    ShellPrint(u" count - number of boots for mode to remain active (defaults to 1)\n");
    ShellPrint(u"\n");
    return EFI_SUCCESS;
}

static EFI_STATUS mfgmodeList(const EFI_GUID *G)
{
    UINT32 value = 0;
    UINTN size = sizeof value;
    EFI_STATUS s = gRT->GetVariable((CHAR16 *)u"MfgMode", (EFI_GUID *)G, NULL, &size, &value);
    if (!EFI_ERROR(s) && value != 0)
        ShellPrint(u"enabled (%d boots remaining)\n", value);
    else
        ShellPrint(u"disabled\n");
    return EFI_SUCCESS;
}

SHELL_CMD(CmdMfgmode)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc < 2)
        return mfgmodeUsage(argv[0]);
    EFI_GUID g = vendor(PvPlatformVendor);
    if (ShellCmdSame(argv[1], u"-l"))
        return mfgmodeList(&g);
    if (ShellCmdSame(argv[1], u"-d")) {
        gRT->SetVariable((CHAR16 *)u"MfgMode", &g, 0, 0, NULL);
        return mfgmodeList(&g);
    }
    if (!ShellCmdSame(argv[1], u"-e"))
        return mfgmodeUsage(argv[0]);
    UINT32 count = argc > 2 ? ShellCmdDecimal(argv[2]) : 1;
    if (count == 0) {
        ShellPrint(u"Invalid count value\n");
        return mfgmodeUsage(argv[0]);
    }
    EFI_STATUS s = gRT->SetVariable((CHAR16 *)u"MfgMode", &g, BOOT_ATTRIBUTES, sizeof count, &count);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Error setting mode varaible: %r (%x)\n", s, s);
        return s;
    }
    return mfgmodeList(&g);
}

/* ---- instmode ---- */

static const CHAR16 *const gInstmodeUsage[] = {
    u"Usage: %s <mode> \n",
    u" mode - one of 'a', 'f', or 'd'\n",
    u"        a - Automatic install based on version check\n",
    u"        f - Force reinstall at next boot\n",
    u"        d - Disable automatic install\n",
};

static const CHAR16 *const gModeNames[] = {u"AUTOMATIC", u"DISABLE", u"FORCE"};

static EFI_STATUS instmodeShow(SHELL_FILE_ARG *A)
{
    if (!A || !A->Handle) {
        ShellPrint(u"No mode file exists\n");
        return EFI_NOT_FOUND;
    }
    UINT8 *data = NULL;
    UINTN size = 0;
    EFI_STATUS s = ShellCmdFileRead(A->Handle, &data, &size);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Unable to read flags file\n");
        return s;
    }
    if (size < 4) {
        PbFree(data);
        ShellPrint(u"Unrecognized install mode\n");
        return EFI_SUCCESS;
    }
    UINT32 mode = (UINT32)data[0] | (UINT32)data[1] << 8 | (UINT32)data[2] << 16 | (UINT32)data[3] << 24;
    PbFree(data);
    if (mode < 3)
        ShellPrint(u"Install mode for this subsystem is %s\n", gModeNames[mode]);
    else
        ShellPrint(u"Unrecognized install mode\n");
    return EFI_SUCCESS;
}

static EFI_STATUS instmodeSet(SHELL_FILE_ARG *A, UINT32 Mode)
{
    ShellPrint(u"Changing subsystem install mode to %s\n", gModeNames[Mode]);
    EFI_FILE_PROTOCOL *file = NULL;
    BOOLEAN created = FALSE;
    UINT8 *image = NULL;
    UINTN size = 0;
    EFI_STATUS s;
    if (A && A->Handle && (A->OpenMode & EFI_FILE_MODE_WRITE)) {
        file = A->Handle;
        s = ShellCmdFileRead(file, &image, &size);
        if (EFI_ERROR(s)) {
            ShellPrint(u"Unable to read existing flags file in this directory\n");
            return s;
        }
        if (size < 4) {
            PbFree(image);
            ShellPrint(u"old flags file too small\n");
            return EFI_DEVICE_ERROR;
        }
    } else if (A && !A->Handle && A->Status == EFI_NOT_FOUND && A->Parent && A->FileName) {
        s = A->Parent->Open(A->Parent, &file, A->FileName,
                            EFI_FILE_MODE_READ | EFI_FILE_MODE_WRITE | EFI_FILE_MODE_CREATE, 0);
        if (EFI_ERROR(s)) {
            ShellPrint(u"Unable to create flags file in this directory\n");
            return s;
        }
        created = TRUE;
        size = 4;
        image = PbAllocZero(size);
        if (!image) {
            file->Close(file);
            return EFI_OUT_OF_RESOURCES;
        }
    } else {
        ShellPrint(u"Unable to open/create install flags file in this directory\n");
        return A && A->Handle ? EFI_WRITE_PROTECTED : EFI_NOT_FOUND;
    }
    image[0] = (UINT8)Mode;
    image[1] = image[2] = image[3] = 0;
    s = file->SetPosition(file, 0);
    if (!EFI_ERROR(s)) {
        UINTN n = 4;
        s = file->Write(file, &n, image);
        if (!EFI_ERROR(s) && n != 4)
            s = EFI_VOLUME_FULL;
        if (EFI_ERROR(s))
            ShellPrint(u"Unable to write flags file\n");
    }
    if (!EFI_ERROR(s))
        s = file->Flush(file);
    PbFree(image);
    if (created)
        file->Close(file);
    return s;
}

SHELL_CMD(CmdInstmode)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    ShellPrint(u"QV FIM Install Mode Utility\n");
    UINT32 mode = 0;
    if (argc == 2 && ShellCmdSame(argv[1], u"a"))
        mode = 0;
    else if (argc == 2 && ShellCmdSame(argv[1], u"d"))
        mode = 1;
    else if (argc == 2 && ShellCmdSame(argv[1], u"f"))
        mode = 2;
    else if (argc != 1) {
        ShellCmdPrintLines(gInstmodeUsage, sizeof gInstmodeUsage / sizeof gInstmodeUsage[0], argv[0]);
        return EFI_INVALID_PARAMETER;
    }
    SHELL_FILE_ARG *list = NULL;
    UINTN count = 0;
    EFI_STATUS s = ShellFileArgs(u"installflags", &list, &count);
    if (!EFI_ERROR(s)) {
        SHELL_FILE_ARG *a = count == 1 ? &list[0] : NULL;
        s = argc == 1 ? instmodeShow(a) : instmodeSet(a, mode);
        ShellFreeFileArgs(list, count);
    } else if (argc == 1) {
        ShellPrint(u"No mode file exists\n");
    } else {
        ShellPrint(u"Changing subsystem install mode to %s\n", gModeNames[mode]);
        ShellPrint(u"Unable to open/create install flags file in this directory\n");
    }
    if (EFI_ERROR(s))
        ShellPrint(u"Error: %r\n", s);
    return s;
}

/* ---- storageinfo ---- */

SHELL_CMD(CmdStorageinfo)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    if (argc != 2 || !ShellCmdSame(argv[1], u"bootdev")) {
        ShellPrint(u"StorageInfo <cmd>\n");
        ShellPrint(u"   -?      - display this help message\n");
        ShellPrint(u"   bootdev - return blk name for boot device\n");
        return EFI_SUCCESS;
    }
    EFI_HANDLE handle = NULL;
    UINTN size = sizeof handle;
    EFI_STATUS s = gBS->LocateHandle(ByProtocol, &gDiskPolicyGuid, NULL, &size, &handle);
    if (!EFI_ERROR(s)) {
        VOID *dp = NULL;
        s = gBS->OpenProtocol(handle, &gDpGuid, &dp, ImageHandle, NULL, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL);
    }
    ShellPrint(EFI_ERROR(s) ? u"Unable to get boot device\n" : u"Not supported\n");
    return s;
}
