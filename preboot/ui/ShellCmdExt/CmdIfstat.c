/* ifstat: every Simple Network interface with its receive filters, media state and counters, or
   "-r" to reset the counters of all of them. */
#include "PbLib.h"
#include "ShellCmdExt.h"
#include "UefiSnp.h"

static EFI_GUID gSnpGuid = EFI_SIMPLE_NETWORK_PROTOCOL_GUID;
static EFI_GUID gDpGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

/* The receive filters in the order they are listed. */
static const struct {
    UINT32 Bit;
    const CHAR16 *Format;
} gFilters[] = {
    {EFI_SIMPLE_NETWORK_RECEIVE_UNICAST, u"Unicast %s  "},
    {EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST, u"Mcast %s  "},
    {EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, u"Bcast %s  "},
    {EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS, u"Promisc %s  "},
    {EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST, u"PromiscMcast %s  "},
};

/* The counters' names in the table's order. */
static const CHAR16 *const gCounters[] = {
    u"RxTotalFrames",   u"RxGoodFrames",        u"RxUndersizeFrames", u"RxOversizeFrames", u"RxDroppedFrames",
    u"RxUnicastFrames", u"RxBroadcastFrames",   u"RxMulticastFrames", u"RxCrcErrorFrames", u"RxTotalBytes",
    u"TxTotalFrames",   u"TxGoodFrames",        u"TxUndersizeFrames", u"TxOversizeFrames", u"TxDroppedFrames",
    u"TxUnicastFrames", u"TxBroadcastFrames",   u"TxMulticastFrames", u"TxCrcErrorFrames", u"TxTotalBytes",
    u"Collisions",      u"UnsupportedProtocol",
};

static VOID ifstatShow(UINTN Index, EFI_HANDLE Handle, EFI_SIMPLE_NETWORK_PROTOCOL *Snp)
{
    EFI_DEVICE_PATH_PROTOCOL *dp = NULL;
    if (EFI_ERROR(gBS->HandleProtocol(Handle, &gDpGuid, (VOID **)&dp)))
        dp = NULL;
    ShellPrint(u"eth%d ", (UINT32)Index);
    ShellCmdPrintPath(dp);
    ShellPrint(u"\nFilters: ");
    const EFI_SIMPLE_NETWORK_MODE *m = Snp->Mode;
    for (UINTN f = 0; f < sizeof gFilters / sizeof gFilters[0]; ++f)
        if (m->ReceiveFilterMask & gFilters[f].Bit)
            ShellPrint(gFilters[f].Format, (m->ReceiveFilterSetting & gFilters[f].Bit) ? u"Enabled" : u"Disabled");
    ShellPrint(u"MediaPresentSupported %s   ", m->MediaPresentSupported ? u"TRUE" : u"FALSE");
    ShellPrint(u"MediaPresent %s  \n", m->MediaPresent ? u"TRUE" : u"FALSE");

    EFI_NETWORK_STATISTICS stats;
    UINTN size = sizeof stats;
    if (EFI_ERROR(Snp->Statistics(Snp, FALSE, &size, &stats))) {
        ShellPrint(u"  <error reading stats>\n");
    } else {
        const UINT64 *counter = &stats.RxTotalFrames;
        for (UINTN c = 0; c < sizeof gCounters / sizeof gCounters[0]; ++c)
            if (counter[c] != ~(UINT64)0)
                ShellPrint(u"  %20s %10d\n", gCounters[c], (UINT32)counter[c]);
    }
    ShellPrint(u"\n");
}

SHELL_CMD(CmdIfstat)
{
    UINTN argc;
    CHAR16 **argv;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    BOOLEAN reset = FALSE;
    if (argc > 1) {
        if (argc != 2 || !ShellCmdSame(argv[1], u"-r")) {
            ShellPrint(u"%s [-r]\n", argv[0]);
            ShellPrint(u"  -r  - reset statistics for all interfaces\n");
            return EFI_SUCCESS;
        }
        reset = TRUE;
    }

    EFI_HANDLE *all = NULL;
    UINTN count = 0;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gSnpGuid, NULL, &count, &all);
    if (EFI_ERROR(s) || count == 0) {
        ShellPrint(u"No network handles found\n");
        if (all)
            gBS->FreePool(all);
        return EFI_ERROR(s) ? s : EFI_NOT_FOUND;
    }
    for (UINTN i = 0; i < count; ++i) {
        EFI_SIMPLE_NETWORK_PROTOCOL *snp = NULL;
        s = gBS->HandleProtocol(all[i], &gSnpGuid, (VOID **)&snp);
        if (EFI_ERROR(s))
            break;
        if (reset)
            snp->Statistics(snp, TRUE, NULL, NULL);
        else
            ifstatShow(i, all[i], snp);
    }
    gBS->FreePool(all);
    return s;
}
