/* fimdl: a bundle download into the install manager from the shell (TCP, USB device port or a
   file), onto a named disk or the default one; and netexec. */
#include "PbLib.h"
#include "Protocol/DiskPolicy.h"
#include "Protocol/FimDownload.h"
#include "NetExec.h"
#include "ShellCmdExt.h"

#define FIMDL_TCP_PORT 8816

static EFI_GUID gFimGuid = FIM_DOWNLOAD_PROTOCOL_GUID;
static EFI_GUID gDiskPolicyGuid = DISK_POLICY_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

static BOOLEAN same(const CHAR16 *A, const CHAR16 *B)
{
    while (*A && *A == *B) {
        ++A;
        ++B;
    }
    return *A == *B;
}

static BOOLEAN isPathWord(const CHAR16 *W)
{
    return same(W, u"tcp") || same(W, u"tftp") || same(W, u"usbd") || same(W, u"fs");
}

static VOID usage(const CHAR16 *Name)
{
    static const CHAR16 *lines[] = {
        u"  blkdev - optional block device to target download (e.g. blk0)",
        u"    path - download path; valid options are:",
        u"           tcp - receive on tcp stream",
        u"           tftp <ip> <file> - retreive from tftp server",
        u"                  ip - server ip address in numeric notation",
        u"                  file - name of bundle file on server",
        u"           usbd - receive on USB device interface",
        u"           fs - <file> receive from location in filesystem",
        u"                  file - full path of bundle file",
        u"    args - path-specific arguments",
    };
    ShellPrint(u"%s [blkdev] <path> [args]\n", Name);
    for (UINTN i = 0; i < sizeof lines / sizeof lines[0]; ++i)
        ShellPrint(u"%s\n", lines[i]);
}

/* The one disk that carries DISK_POLICY_PROTOCOL and a device path. */
static EFI_STATUS defaultDisk(EFI_HANDLE *Disk)
{
    EFI_HANDLE h = NULL;
    UINTN size = sizeof h;
    VOID *dp = NULL;
    EFI_STATUS s = gBS->LocateHandle(ByProtocol, &gDiskPolicyGuid, NULL, &size, &h);
    if (!EFI_ERROR(s))
        s = gBS->HandleProtocol(h, &gDpGuid, &dp);
    if (EFI_ERROR(s)) {
        ShellPrint(u"Error, no drive found\n");
        return s;
    }
    *Disk = h;
    return EFI_SUCCESS;
}

/* The bundle file of "fs": exactly one match of the argument, opened. */
static EFI_STATUS bundleFile(const CHAR16 *Arg, SHELL_FILE_ARG **List, UINTN *Count, EFI_FILE_PROTOCOL **File)
{
    EFI_STATUS s = ShellFileArgs(Arg, List, Count);
    if (EFI_ERROR(s))
        ShellPrint(u"Unable to process file parameter %s, %r\n", Arg, s);
    else if (*Count == 0)
        s = EFI_NOT_FOUND;
    else if (*Count > 1) {
        ShellPrint(u"Unable to uniquely identify file\n");
        s = EFI_INVALID_PARAMETER;
    } else if (EFI_ERROR((*List)[0].Status) || !(*List)[0].Handle)
        s = EFI_ERROR((*List)[0].Status) ? (*List)[0].Status : EFI_NOT_FOUND;
    else
        *File = (*List)[0].Handle;
    if (EFI_ERROR(s))
        ShellPrint(u"Unable to find bundle file %r\n", s);
    return s;
}

SHELL_CMD(CmdFimdl)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    FIM_DOWNLOAD_PROTOCOL *fim = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gFimGuid, NULL, (VOID **)&fim);
    if (EFI_ERROR(s) || !fim) {
        ShellPrint(u"Error: FIM download service not available\n");
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    if (argc < 2) {
        usage(argv[0]);
        return EFI_SUCCESS;
    }
    EFI_HANDLE disk = NULL;
    UINTN word = 1;
    if (!isPathWord(argv[1])) {
        s = ShellCmdBlockDevice(argv[1], &disk);
        if (EFI_ERROR(s))
            return s;
        word = 2;
        if (argc < 3) {
            usage(argv[0]);
            return EFI_SUCCESS;
        }
    } else {
        s = defaultDisk(&disk);
        if (EFI_ERROR(s))
            return s;
    }
    const CHAR16 *path = argv[word];
    UINT32 kind;
    UINT16 port = 0;
    VOID *arg = &port;
    EFI_FILE_PROTOCOL *file = NULL;
    SHELL_FILE_ARG *list = NULL;
    UINTN count = 0;
    const CHAR16 *failure;
    if (same(path, u"tcp")) {
        kind = FIM_SOURCE_TCP;
        port = FIMDL_TCP_PORT;
        failure = u"Error: %r (%x)\n";
        ShellPrint(u"Starting TCP download on port %d\n", FIMDL_TCP_PORT);
    } else if (same(path, u"usbd")) {
        kind = FIM_SOURCE_USB;
        failure = u"Error USB Download: %r (%x)\n";
        ShellPrint(u"Starting USB Device download\n");
    } else if (same(path, u"fs")) {
        kind = FIM_SOURCE_FILE;
        failure = u"Error File System: %r (%x)\n";
        ShellPrint(u"Starting FileSystem download\n");
        if (argc <= word + 1) {
            ShellPrint(u"Error File System:  Please check for all parameters\n");
            return EFI_INVALID_PARAMETER;
        }
        s = bundleFile(argv[word + 1], &list, &count, &file);
        if (EFI_ERROR(s)) {
            if (list)
                ShellFreeFileArgs(list, count);
            return s;
        }
        ShellPrint(u"File Handle found is %r\n", (EFI_STATUS)(UINTN)file);
        ShellPrint(u"Successfully found file. %r\n", (EFI_STATUS)(UINTN)list);
        arg = &file;
    } else if (same(path, u"tftp")) {
        ShellPrint(u"tftp not yet supported\n");
        return EFI_INVALID_PARAMETER;
    } else {
        usage(argv[0]);
        return EFI_SUCCESS;
    }
    s = fim->Process(fim, disk, kind, arg);
    if (list)
        ShellFreeFileArgs(list, count);
    if (EFI_ERROR(s)) {
        ShellPrint(failure, s, s);
        return s;
    }
    ShellExecute(ImageHandle, u"map -r");
    return EFI_SUCCESS;
}

SHELL_CMD(CmdNetexec)
{
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, NULL, NULL)))
        return EFI_ABORTED;
    return NetExecRun(ImageHandle);
}
