/* er: the error reporting service's server (enable, disable) and a debug report sent at once. */
#include <string.h>

#include "PbLib.h"
#include "Protocol/ErrorLog.h"
#include "ShellCmdExt.h"

static EFI_GUID gErrorLogGuid = ERROR_LOG_PROTOCOL_GUID;

static const CHAR16 *const gUsage[] = {
    u"Usage:\n",
    u"%s <cmd> [parms]\n",
    u" cmd is one of the following:\n",
    u"  e <ip> - enable error reporting to server specified by <ip>\n",
    u"       d - disable error reporting\n",
    u"       s - send debug error report now\n",
};

SHELL_CMD(CmdEr)
{
    UINTN argc;
    CHAR16 **argv;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    const CHAR16 *cmd = argc > 1 ? argv[1] : u"";
    BOOLEAN enable = ShellCmdSame(cmd, u"e") && argc == 3, disable = ShellCmdSame(cmd, u"d"),
            send = ShellCmdSame(cmd, u"s");
    if (!enable && !disable && !send) {
        ShellCmdPrintLines(gUsage, sizeof gUsage / sizeof gUsage[0], argv[0]);
        return EFI_SUCCESS;
    }
    ERROR_LOG_PROTOCOL *log = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gErrorLogGuid, NULL, (VOID **)&log);
    if (EFI_ERROR(s) || !log) {
        ShellPrint(u"Error reporting service not found\n");
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    if (enable) {
        UINT8 address[16];
        memset(address, 0, sizeof address);
        s = ShellCmdIpv4(argv[2], address);
        if (EFI_ERROR(s)) {
            ShellPrint(u"Invalid server ip: %s\n", argv[2]);
            return s;
        }
        s = log->SetServer(address);
        if (!EFI_ERROR(s))
            ShellPrint(u"Error reporting configured\n");
        return s;
    }
    if (disable) {
        s = log->SetServer(NULL);
        if (!EFI_ERROR(s))
            ShellPrint(u"Error reporting disabled\n");
        return s;
    }
    if (!log->IsEnabled()) {
        ShellPrint(u"Cannot send report: error reporting disabled\n");
        return EFI_SUCCESS;
    }
    ShellPrint(u"Uploading debug error report...\n");
    s = log->UploadDebugLog((CHAR16 *)u"");
    if (EFI_ERROR(s))
        ShellPrint(u"Error report not sent: %r\n", s);
    else
        ShellPrint(u"Error report sent\n");
    return s;
}
