/* ShellCmdExt: the formatter's service commands in the EFI 1.1 shell, their registration, the
   protocol names and the frame every command shares. */
#include "ShellCmdExt.h"

#include <string.h>

#include "PbLib.h"
#include "Protocol/PreferredNet.h"

static EFI_GUID gShellEnvGuid = EFI_SHELL_ENVIRONMENT_GUID;
static EFI_GUID gExtensionGuid = SHELL_EXTENSION_PROTOCOL_GUID;
static EFI_GUID gBlockIoGuid = EFI_BLOCK_IO_PROTOCOL_GUID;

typedef struct {
    SHELLENV_INTERNAL_COMMAND Handler;
    const CHAR16 *Name;
    SHELLCMD_GET_LINE_HELP Help;
    const CHAR16 *Summary;
} COMMAND;

/* One line-help function per command: each returns its own summary. */
static EFI_STATUS lineHelp(UINTN Number, CHAR16 **Str);
// clang-format off
#define HELP(n) static EFI_STATUS EFIAPI help##n(CHAR16 **Str) { return lineHelp(n, Str); }
HELP(1) HELP(2) HELP(3) HELP(4) HELP(5) HELP(6) HELP(7) HELP(8) HELP(9) HELP(10) HELP(11) HELP(12)
HELP(13) HELP(14) HELP(15) HELP(16) HELP(17) HELP(18) HELP(19) HELP(20) HELP(21) HELP(22) HELP(23)
HELP(24) HELP(25) HELP(26) HELP(27) HELP(28) HELP(29) HELP(30) HELP(31) HELP(32) HELP(33) HELP(34)
HELP(35) HELP(36) HELP(37) HELP(38) HELP(39) HELP(40) HELP(41) HELP(42) HELP(43) HELP(44) HELP(45)
HELP(46)
    // clang-format on

    static const COMMAND gCommands[SHELL_CMD_COUNT] = {
        {CmdTftp, u"tftp", help1, u"trivial file transfer protocol client"},
        {CmdUsbdl, u"usbdl", help2, u"downloads a file over a USB device interface"},
        {CmdIfconfig, u"ifconfig", help3, u"configure network interfaces"},
        {CmdIfstat, u"ifstat", help4, u"display network interface statistics"},
        {CmdBrk, u"brk", help5, u"Generate a software breakpoint to enter into debugger"},
        {CmdFormat, u"format", help6, u"format - format a block device to a file system"},
        {CmdBpbfix, u"bpbfix", help7, u"bpbfix - change NTFS BPB from CHS to LBA translation mode"},
        {CmdNetdl, u"netdl", help8, u"direct download of disk image from network"},
        {CmdNetul, u"netul", help9, u"upload disk image to network"},
        {CmdPart, u"part", help10, u"manage partitions on a block device"},
        {CmdFimdl, u"fimdl", help11, u"perform Firmware Installation Management download"},
        {CmdPing, u"ping", help12, u"verify IP connectivity to other nodes"},
        {CmdDisktest, u"disktest", help13, u"perform Disk Utilities"},
        {CmdInstmode, u"instmode", help14, u"changes FIM install mode for a subsystem"},
        {CmdAsicload, u"asicload", help15, u"Downloads a file into Quorl RAM and resets the ASIC"},
        {CmdLanenable, u"lanenable", help16, u"enables or disables on-board LAN after BIOS exit"},
        {CmdUdm, u"udm", help17, u"UDM test module helper command"},
        {CmdDiag, u"diag", help18, u"Runs Diagnostic Service which runs diagnostic tests"},
        {CmdDevmode, u"devmode", help19, u"enables or disables developer mode menu"},
        {CmdPcap, u"pcap", help20, u"network packet capture control"},
        {CmdFtp, u"ftp", help21, u"ftp client"},
        {CmdFmac, u"fmac", help22, u"gets or sets ZVK MAC address"},
        {CmdIfsel, u"ifsel", help23, u"select preferred network interface"},
        {CmdNetboot, u"netboot", help24, u"load an efi image from a server and start it"},
        {CmdNbcfg, u"nbcfg", help25, u"configure net boot default parameters"},
        {CmdMfgmode, u"mfgmode", help26, u"manufacturing mode control"},
        {CmdSetvar, u"setvar", help27, u"Set Variable control"},
        {CmdColdreset, u"coldreset", help28, u"Toggle Cold Reset variable"},
        {CmdGcd, u"gcd", help29, u"view and manipulate Global Coherency Domain"},
        {CmdFvb, u"fvb", help30, u"firmware volume block utility"},
        {CmdClkcfg, u"clkcfg", help31, u"clock configuration control"},
        {CmdKmac, u"kmac", help32, u"gets or sets UMAC MAC address (Drevo and later)"},
        {CmdNetexec, u"netexec", help33, u"download an efi app from network and execute it"},
        {CmdBmac, u"bmac", help34, u"gets or sets PCIe NIC MAC/PHY MAC address"},
        {CmdNvmgmt, u"nvmgmt", help35, u"nvram management functions"},
        {CmdPerf, u"perf", help36, u"performance monitor control"},
        {CmdTarskboot, u"tarskboot", help37, u"gets or sets Tarsk boot options"},
        {CmdCeboot, u"ceboot", help38, u"gets or sets CE boot options"},
        {CmdEr, u"er", help39, u"configures error reporting service"},
        {CmdEep, u"eep", help40, u"eeprom raw access"},
        {CmdSuspend, u"suspend", help41, u"immediately perform S3 suspend"},
        {CmdSpi, u"spi", help42, u"spi flash management"},
        {CmdStorageinfo, u"storageinfo", help43, u"StorageInfo command"},
        {CmdTelnet, u"telnet", help44, u"Start a telnet server on the device for remote administration."},
        {CmdVltcfg, u"vltcfg", help45, u"voltage configuration control"},
        {CmdBootaction, u"bootaction", help46, u"Set/Unset BootAction variables"},
};

// clang-format off
static const struct {
    EFI_GUID Guid;
    const CHAR16 *Name;
} gProtocolNames[SHELL_PROT_COUNT] = {
    {{0xE55927E8, 0x2170, 0x4CBA, {0x83, 0xE1, 0x71, 0x11, 0xBF, 0x22, 0x3A, 0x10}}, u"ChipletIo"},
    {{0xE93B698F, 0x1296, 0x4AFA, {0x86, 0xAC, 0x65, 0xFC, 0x88, 0x95, 0xAB, 0x7E}}, u"FimDownload"},
    {{0x072A365C, 0x53C5, 0x4E91, {0xB8, 0xD7, 0x95, 0xD7, 0xCF, 0x21, 0xD8, 0x64}}, u"FsFormat"},
    {{0x06978B21, 0xF1F0, 0x4085, {0x86, 0xB1, 0xCD, 0xE0, 0x66, 0x47, 0x79, 0xD1}}, u"MbrPartitioner"},
    {{0x0821A682, 0xB60D, 0x462E, {0x92, 0xEE, 0xE0, 0x88, 0x69, 0x99, 0x20, 0xE6}}, u"OperationProgress"},
    {{0xD1308B1E, 0xBBAC, 0x48C9, {0xAC, 0x5E, 0x08, 0xDF, 0x21, 0x9D, 0x0E, 0xF8}}, u"PciSubfunctionIo"},
    {{0x59728642, 0xE72C, 0x4E7A, {0x89, 0xBA, 0x37, 0xBE, 0x29, 0xE7, 0xF8, 0xA0}}, u"TcpStream"},
    {{0x5603039A, 0x83FA, 0x414B, {0xB5, 0x55, 0x55, 0xD9, 0x10, 0xD8, 0x08, 0xD1}}, u"DiskTest"},
    {{0x76F8F656, 0x044F, 0x4C3E, {0x80, 0x34, 0x51, 0x75, 0x5C, 0x06, 0xAB, 0x8E}}, u"UsbDeviceIoEx"},
};
// clang-format on

const CHAR16 *ShellCmdSummary(UINTN Number)
{
    return Number >= 1 && Number <= SHELL_CMD_COUNT ? gCommands[Number - 1].Summary : NULL;
}

const CHAR16 *ShellCmdName(UINTN Number)
{
    return Number >= 1 && Number <= SHELL_CMD_COUNT ? gCommands[Number - 1].Name : NULL;
}

static EFI_STATUS lineHelp(UINTN Number, CHAR16 **Str)
{
    const CHAR16 *s = ShellCmdSummary(Number);
    UINTN bytes = (PbStrLen(s) + 1) * sizeof(CHAR16);
    CHAR16 *copy = PbAlloc(bytes);
    if (!copy)
        return EFI_OUT_OF_RESOURCES;
    memcpy(copy, s, bytes);
    *Str = copy;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI ShellCmdRegister(VOID *Context, EFI_SHELL_ENVIRONMENT *Environment)
{
    (void)Context;
    for (UINTN i = 0; i < SHELL_CMD_COUNT; ++i) {
        EFI_STATUS s = Environment->AddCmd(gCommands[i].Handler, (CHAR16 *)gCommands[i].Name, gCommands[i].Help);
        if (EFI_ERROR(s))
            return s;
    }
    for (UINTN i = 0; i < SHELL_PROT_COUNT; ++i)
        Environment->AddProt((EFI_GUID *)&gProtocolNames[i].Guid, NULL, NULL, (CHAR16 *)gProtocolNames[i].Name);
    return EFI_SUCCESS;
}

EFI_STATUS ShellCmdExtEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable)
{
    (void)ImageHandle;
    (void)SystemTable;
    EFI_SHELL_ENVIRONMENT *env = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&gShellEnvGuid, NULL, (VOID **)&env)) && env)
        return ShellCmdRegister(NULL, env);
    SHELL_EXTENSION_PROTOCOL *x = PbAllocZero(sizeof *x);
    if (!x)
        return EFI_OUT_OF_RESOURCES;
    x->Register = (UINT32)(UINTN)ShellCmdRegister;
    EFI_HANDLE h = NULL;
    EFI_STATUS s = gBS->InstallProtocolInterface(&h, &gExtensionGuid, EFI_NATIVE_INTERFACE, x);
    if (EFI_ERROR(s)) {
        PbFree(x);
        return s;
    }
    x->Handle = (UINT32)(UINTN)h;
    return EFI_SUCCESS;
}

EFI_STATUS ShellCmdInit(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable, UINTN *Argc, CHAR16 ***Argv)
{
    return EFI_ERROR(ShellAppInit(ImageHandle, SystemTable, Argc, Argv)) ? EFI_ABORTED : EFI_SUCCESS;
}

/* ---- Parsers ---- */

static BOOLEAN isHex(CHAR16 c, UINT32 *v)
{
    if (c >= u'0' && c <= u'9')
        *v = (UINT32)(c - u'0');
    else if (c >= u'a' && c <= u'f')
        *v = (UINT32)(c - u'a' + 10);
    else if (c >= u'A' && c <= u'F')
        *v = (UINT32)(c - u'A' + 10);
    else
        return FALSE;
    return TRUE;
}

UINT32 ShellCmdHex(const CHAR16 *Text)
{
    if (!Text)
        return 0;
    while (*Text == u' ' || *Text == u'\t')
        ++Text;
    while (*Text == u'0')
        ++Text;
    if (*Text == u'x' || *Text == u'X')
        ++Text;
    UINT64 v = 0;
    UINT32 d;
    for (; isHex(*Text, &d); ++Text) {
        v = v * 16 + d;
        if (v > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return (UINT32)v;
}

UINT32 ShellCmdDecimal(const CHAR16 *Text)
{
    if (!Text)
        return 0;
    while (*Text == u' ' || *Text == u'\t')
        ++Text;
    UINT64 v = 0;
    for (; *Text >= u'0' && *Text <= u'9'; ++Text) {
        v = v * 10 + (UINT64)(*Text - u'0');
        if (v > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return (UINT32)v;
}

UINT32 ShellCmdPercent(const CHAR16 *Text)
{
    if (!Text)
        return 0;
    while (*Text == u' ' || *Text == u'\t')
        ++Text;
    UINT64 whole = 0, frac = 0;
    UINTN decimals = 0;
    BOOLEAN dot = FALSE;
    for (; (*Text >= u'0' && *Text <= u'9') || (*Text == u'.' && !dot); ++Text) {
        if (*Text == u'.') {
            dot = TRUE;
            continue;
        }
        if (!dot) {
            whole = whole * 10 + (UINT64)(*Text - u'0');
            if (whole > 0xFFFFFFFFull)
                return 0xFFFFFFFFu;
        } else if (decimals < 2) {
            frac = frac * 10 + (UINT64)(*Text - u'0');
            ++decimals;
        }
    }
    for (; decimals < 2; ++decimals)
        frac *= 10;
    UINT64 v = whole * 100 + frac;
    return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : (UINT32)v;
}

EFI_STATUS ShellCmdIpv4(const CHAR16 *Text, UINT8 Address[4])
{
    if (!Text || !(*Text >= u'0' && *Text <= u'9'))
        return EFI_INVALID_PARAMETER;
    for (UINTN i = 0; i < 4; ++i) {
        if (!(*Text >= u'0' && *Text <= u'9'))
            return EFI_INVALID_PARAMETER;
        UINT32 v = 0;
        for (; *Text >= u'0' && *Text <= u'9'; ++Text) {
            v = v * 10 + (UINT32)(*Text - u'0');
            if (v > 255)
                return EFI_INVALID_PARAMETER;
        }
        Address[i] = (UINT8)v;
        if (i < 3) {
            if (*Text != u'.')
                return EFI_INVALID_PARAMETER;
            ++Text;
        }
    }
    if (Text[0] == u'.' && Text[1] >= u'0' && Text[1] <= u'9')
        return EFI_INVALID_PARAMETER; /* a fifth number */
    return EFI_SUCCESS;
}

EFI_STATUS ShellCmdMac(const CHAR16 *Text, UINT8 Mac[6])
{
    if (!Text || PbStrLen(Text) != 17)
        return EFI_INVALID_PARAMETER;
    for (UINTN i = 0; i < 6; ++i)
        if (i < 5 && Text[i * 3 + 2] != u':')
            return EFI_INVALID_PARAMETER;
    for (UINTN i = 0; i < 6; ++i) {
        CHAR16 group[3] = {Text[i * 3], Text[i * 3 + 1], 0};
        if (group[0] == u':' || group[1] == u':')
            return EFI_INVALID_PARAMETER;
        Mac[i] = (UINT8)ShellCmdHex(group);
    }
    return EFI_SUCCESS;
}

/* ---- Board table ---- */

static const struct {
    UINT32 Id;
    const CHAR8 *Board;
    const CHAR8 *Product;
    UINT32 Flag;
} gBoards[] = {
    {0, "UNKNOWN", "000000-0000", 0},   {0x100, "Brume", "6D6670-0005", 1}, {0x107, "Feldo", "736664-0005", 0},
    {0x104, "Ossel", "6D6670-0010", 1}, {0x105, "Tresk", "647364-0010", 0},
};

const CHAR8 *ShellCmdBoardName(UINT32 SoftBoardId)
{
    for (UINTN i = 0; i < sizeof gBoards / sizeof gBoards[0]; ++i)
        if (gBoards[i].Id == SoftBoardId)
            return gBoards[i].Board;
    return gBoards[0].Board;
}

UINT32 ShellCmdBoardId(const CHAR8 *BoardName)
{
    for (UINTN i = 0; BoardName && i < sizeof gBoards / sizeof gBoards[0]; ++i)
        if (strcmp(gBoards[i].Board, BoardName) == 0)
            return gBoards[i].Id;
    return 0;
}

EFI_STATUS ShellCmdBlockDevice(const CHAR16 *Name, EFI_HANDLE *Handle)
{
    EFI_DEVICE_PATH_PROTOCOL *dp = ShellNameToPath(Name);
    if (!dp) {
        ShellPrint(u"Error, no mapping for %s\n", Name);
        return EFI_NO_MAPPING;
    }
    EFI_DEVICE_PATH_PROTOCOL *rest = dp;
    if (EFI_ERROR(gBS->LocateDevicePath(&gBlockIoGuid, &rest, Handle)) || !PbDpIsEnd(rest)) {
        ShellPrint(u"Error getting device path block device\n");
        return EFI_NO_MAPPING;
    }
    return EFI_SUCCESS;
}

BOOLEAN ShellCmdSame(const CHAR16 *A, const CHAR16 *B)
{
    if (!A || !B)
        return FALSE;
    while (*A && *A == *B) {
        ++A;
        ++B;
    }
    return *A == *B;
}

/* ---- Files ---- */

static EFI_GUID gFileInfoGuid = EFI_FILE_INFO_ID;

EFI_STATUS ShellCmdFileRead(EFI_FILE_PROTOCOL *File, UINT8 **Data, UINTN *Size)
{
    *Data = NULL;
    *Size = 0;
    UINTN infoSize = 0;
    EFI_STATUS s = File->GetInfo(File, &gFileInfoGuid, &infoSize, NULL);
    if (s != EFI_BUFFER_TOO_SMALL)
        return EFI_ERROR(s) ? s : EFI_DEVICE_ERROR;
    EFI_FILE_INFO *info = PbAllocZero(infoSize);
    if (!info)
        return EFI_OUT_OF_RESOURCES;
    s = File->GetInfo(File, &gFileInfoGuid, &infoSize, info);
    UINT64 fileSize = info->FileSize;
    PbFree(info);
    if (EFI_ERROR(s))
        return s;
    if (fileSize >= (UINT64)(UINTN)-1)
        return EFI_OUT_OF_RESOURCES;
    UINT8 *buf = PbAllocZero((UINTN)fileSize + 1);
    if (!buf)
        return EFI_OUT_OF_RESOURCES;
    UINTN n = (UINTN)fileSize;
    s = File->SetPosition(File, 0);
    if (!EFI_ERROR(s))
        s = File->Read(File, &n, buf);
    if (!EFI_ERROR(s) && n != (UINTN)fileSize)
        s = EFI_DEVICE_ERROR;
    if (EFI_ERROR(s)) {
        PbFree(buf);
        return s;
    }
    *Data = buf;
    *Size = n;
    return EFI_SUCCESS;
}

EFI_STATUS ShellCmdReadFile(const CHAR16 *Name, UINT8 **Data, UINTN *Size)
{
    *Data = NULL;
    *Size = 0;
    SHELL_FILE_ARG *list = NULL;
    UINTN count = 0;
    EFI_STATUS s = ShellFileArgs(Name, &list, &count);
    if (EFI_ERROR(s))
        return s;
    if (count == 0 || !list[0].Handle)
        s = EFI_NOT_FOUND;
    else if (count > 1)
        s = EFI_INVALID_PARAMETER;
    else
        s = ShellCmdFileRead(list[0].Handle, Data, Size);
    ShellFreeFileArgs(list, count);
    return s;
}

VOID ShellCmdPrintPath(const EFI_DEVICE_PATH_PROTOCOL *Path)
{
    if (!Path) {
        ShellPrint(u"<no path>");
        return;
    }
    for (BOOLEAN first = TRUE; !PbDpIsEnd(Path); Path = PbDpNext(Path), first = FALSE)
        ShellPrint(u"%s%02x.%02x", first ? u"" : u"/", Path->Type, Path->SubType);
}

VOID ShellCmdPrintLines(const CHAR16 *const *Lines, UINTN Count, const CHAR16 *Name)
{
    for (UINTN i = 0; i < Count; ++i)
        ShellPrint(Lines[i], Name);
}

VOID ShellCmdReadLine(const CHAR16 *Prompt, CHAR16 *Line, UINTN Chars)
{
    UINTN n = 0;
    ShellPrint(u"%s", Prompt);
    for (;;) {
        EFI_INPUT_KEY key;
        UINTN index = 0;
        if (EFI_ERROR(gBS->WaitForEvent(1, &gST->ConIn->WaitForKey, &index)))
            break;
        if (EFI_ERROR(gST->ConIn->ReadKeyStroke(gST->ConIn, &key)))
            continue;
        if (key.UnicodeChar == u'\r' || key.UnicodeChar == u'\n')
            break;
        if (key.UnicodeChar == 8) {
            if (n) {
                --n;
                ShellPrint(u"%c", (CHAR16)8);
            }
        } else if (key.UnicodeChar >= 0x20 && key.UnicodeChar <= 0x7E && n + 1 < Chars) {
            Line[n++] = key.UnicodeChar;
            ShellPrint(u"%c", key.UnicodeChar);
        }
    }
    Line[n] = 0;
}

EFI_STATUS ShellCmdNetInterface(EFI_GUID *Binding, EFI_HANDLE *Nic)
{
    static EFI_GUID preferredGuid = PREFERRED_NET_PROTOCOL_GUID;
    EFI_HANDLE *all = NULL;
    UINTN count = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, Binding, NULL, &count, &all);
    if (EFI_ERROR(s) || !count) {
        if (all)
            gBS->FreePool(all);
        return EFI_NOT_FOUND;
    }
    *Nic = all[0];
    PREFERRED_NET_PROTOCOL *pref = NULL;
    EFI_HANDLE h = NULL;
    VOID *sb = NULL;
    if (!EFI_ERROR(gBS->LocateProtocol(&preferredGuid, NULL, (VOID **)&pref)) && pref &&
        !EFI_ERROR(pref->GetPreferred(pref, &h)) && h && !EFI_ERROR(gBS->HandleProtocol(h, Binding, &sb)))
        *Nic = h;
    else if (count > 1)
        ShellPrint(u"Warning: multiple net handles found, using the first one\n");
    gBS->FreePool(all);
    return EFI_SUCCESS;
}
