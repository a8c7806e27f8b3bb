/* MAC address programming commands over UEFI variables: bmac (the PCIe NICs) and
   kmac (the ASIC's own MAC). */
#include <string.h>

#include "PbLib.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "ShellCmdExt.h"
#include "UefiPciIo.h"

static EFI_GUID gPciIoGuid = EFI_PCI_IO_PROTOCOL_GUID;

#define MAC_ATTRIBUTES 0x87u
#define MAC_PROTECT 0x80u
#define BRCM_VENDOR 0x14E4u
#define BRCM_DEVICE 0x16B0u
#define BRCM_MAX 16u

typedef struct {
    UINTN Segment, Bus, Device, Function;
} BRCM_CTRL;

static EFI_GUID macVendor(VOID)
{
    EFI_GUID g;
    PvVendorGuid(PvMacAddressVendor, &g);
    return g;
}

static VOID printMac(const UINT8 M[6])
{
    ShellPrint(u"%02x:%02x:%02x:%02x:%02x:%02x\n", M[0], M[1], M[2], M[3], M[4], M[5]);
}

static EFI_STATUS usageOne(const CHAR16 *Name)
{
    ShellPrint(u"Usage:\n%s <r|w> [MAC Addr]\n", Name);
    ShellPrint(u"  r - read MAC address\n  w - write MAC address\n");
    ShellPrint(u"  e - erase (delete) SPI flash variable\n");
    ShellPrint(u"  MAC Addr - MAC ADDRESS is 00:FF:00:FF:00:FF format\n");
    return EFI_SUCCESS;
}

static EFI_STATUS usageMany(const CHAR16 *Name)
{
    ShellPrint(u"Usage:\n%s <l|#> [r|w] [MAC Addr]\n", Name);
    ShellPrint(u"  l - list PCIe NIC controller instances\n  # - optional interface number\n");
    ShellPrint(u"  r - read MAC address\n  w - write MAC address\n");
    ShellPrint(u"  e - erase (delete) SPI flash variable\n");
    ShellPrint(u"  MAC Addr - MAC ADDRESS is 00:FF:00:FF:00:FF format\n");
    return EFI_SUCCESS;
}

/* Read with its attributes, rewrite without the write-protect bit, delete. */
static EFI_STATUS macErase(const CHAR16 *Variable, BOOLEAN ReportEach)
{
    EFI_GUID g = macVendor();
    UINT8 mac[6];
    UINTN size = sizeof mac;
    UINT32 attributes = 0;
    EFI_STATUS s = gRT->GetVariable((CHAR16 *)Variable, &g, &attributes, &size, mac);
    if (!EFI_ERROR(s))
        s = gRT->SetVariable((CHAR16 *)Variable, &g, attributes & ~MAC_PROTECT, size, mac);
    if (EFI_ERROR(s)) {
        if (ReportEach)
            ShellPrint(u"Error deleting MAC address: %r (0x%x)\n", s, s);
        return s;
    }
    s = gRT->SetVariable((CHAR16 *)Variable, &g, 0, 0, NULL);
    if (EFI_ERROR(s))
        ShellPrint(u"Error deleting MAC address: %r (0x%x)\n", s, s);
    else
        ShellPrint(u"MAC address deleted\n");
    return s;
}

static EFI_STATUS macWrite(const CHAR16 *Variable, const CHAR16 *Text, const CHAR16 *Label)
{
    UINT8 mac[6];
    if (EFI_ERROR(ShellCmdMac(Text, mac))) {
        ShellPrint(u"Invalid MAC address: %s\n", Text);
        return EFI_INVALID_PARAMETER;
    }
    ShellPrint(u"Setting %s mac address to ", Label);
    printMac(mac);
    EFI_GUID g = macVendor();
    EFI_STATUS s = gRT->SetVariable((CHAR16 *)Variable, &g, MAC_ATTRIBUTES, sizeof mac, mac);
    if (EFI_ERROR(s))
        ShellPrint(u"Error setting MAC address: %r (0x%x)\n", s, s);
    return s;
}

static EFI_STATUS macRead(const CHAR16 *Variable, const CHAR16 *Label)
{
    EFI_GUID g = macVendor();
    UINT8 mac[6];
    UINTN size = sizeof mac;
    EFI_STATUS s = gRT->GetVariable((CHAR16 *)Variable, &g, NULL, &size, mac);
    if (!EFI_ERROR(s) && size != sizeof mac)
        s = EFI_BAD_BUFFER_SIZE;
    if (EFI_ERROR(s)) {
        ShellPrint(u"Error getting MAC address: %r (0x%x)\n", s, s);
        return s;
    }
    ShellPrint(u"%s mac address is ", Label);
    printMac(mac);
    return EFI_SUCCESS;
}

/* ---- bmac ---- */

static UINTN findNics(BRCM_CTRL *Out)
{
    EFI_HANDLE *hs = NULL;
    UINTN n = 0, found = 0;
    if (EFI_ERROR(gBS->LocateHandleBuffer(ByProtocol, &gPciIoGuid, NULL, &n, &hs)))
        return 0;
    for (UINTN i = 0; i < n && found < BRCM_MAX; ++i) {
        EFI_PCI_IO_PROTOCOL *pci = NULL;
        UINT16 vendor = 0, device = 0;
        if (EFI_ERROR(gBS->HandleProtocol(hs[i], &gPciIoGuid, (VOID **)&pci)) ||
            EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint16, 0, 1, &vendor)) ||
            EFI_ERROR(pci->Pci.Read(pci, EfiPciIoWidthUint16, 2, 1, &device)))
            continue;
        if (vendor != BRCM_VENDOR || device != BRCM_DEVICE)
            continue;
        BRCM_CTRL *c = &Out[found];
        if (EFI_ERROR(pci->GetLocation(pci, &c->Segment, &c->Bus, &c->Device, &c->Function)))
            continue;
        ++found;
    }
    gBS->FreePool(hs);
    return found;
}

static VOID listNics(const BRCM_CTRL *C, UINTN Count)
{
    ShellPrint(u"#     Seg  Bus  Dev  Func\n");
    ShellPrint(u"--    ---  ---  --- -----\n");
    for (UINTN i = 0; i < Count; ++i)
        ShellPrint(u"%2d     %02x   %02x   %02x    %02x\n", i, C[i].Segment, C[i].Bus, C[i].Device, C[i].Function);
}

SHELL_CMD(CmdBmac)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    ShellPrint(u"QV bmac ver 1.0 -- Program the PCIe NIC MAC/PHY MAC address in SPI Flash\n\n");
    BRCM_CTRL ctrl[BRCM_MAX];
    UINTN count = findNics(ctrl);
    if (count == 0) {
        ShellPrint(u"No PCIe NIC MAC/PHY controllers found\n");
        return EFI_NOT_FOUND;
    }
    if (argc < 2)
        return count == 1 ? usageOne(argv[0]) : usageMany(argv[0]);
    CHAR16 name[40];
    UINTN sub = 1;
    if (count == 1) {
        ShellSPrint(name, sizeof name / sizeof name[0], u"brcmMac");
    } else if (argv[1][0] >= u'0' && argv[1][0] <= u'9') {
        UINT32 index = ShellCmdDecimal(argv[1]);
        if (index >= count) {
            ShellPrint(u"Invalid instance: %d, valid instances are:\n", index);
            listNics(ctrl, count);
            return EFI_INVALID_PARAMETER;
        }
        const BRCM_CTRL *c = &ctrl[index];
        ShellPrint(u"PCIe NIC instance %d is at Segment %x Bus %x Dev %x Func %x\n", index, c->Segment, c->Bus,
                   c->Device, c->Function);
        ShellSPrint(name, sizeof name / sizeof name[0], u"%s_%x_%x_%x_%x", u"brcmMac", c->Segment, c->Bus, c->Device,
                    c->Function);
        sub = 2;
    } else if (ShellCmdSame(argv[1], u"l")) {
        listNics(ctrl, count);
        return EFI_SUCCESS;
    } else {
        ShellPrint(u"Multiple PCIe NIC instances found, please specify instance #\n");
        return usageMany(argv[0]);
    }
    if (sub >= argc)
        return count == 1 ? usageOne(argv[0]) : usageMany(argv[0]);
    const CHAR16 *cmd = argv[sub];
    if (ShellCmdSame(cmd, u"w")) {
        if (argc != sub + 2)
            return count == 1 ? usageOne(argv[0]) : usageMany(argv[0]);
        return macWrite(name, argv[sub + 1], u"PCIe NIC");
    }
    if (ShellCmdSame(cmd, u"r")) {
        macRead(name, u"PCIe NIC");
        return EFI_SUCCESS;
    }
    if (ShellCmdSame(cmd, u"e"))
        return macErase(name, FALSE);
    return count == 1 ? usageOne(argv[0]) : usageMany(argv[0]);
}

/* ---- kmac ---- */

SHELL_CMD(CmdKmac)
{
    UINTN argc = 0;
    CHAR16 **argv = NULL;
    if (EFI_ERROR(ShellCmdInit(ImageHandle, SystemTable, &argc, &argv)))
        return EFI_ABORTED;
    ShellPrint(u"QV kmac ver 1.0 -- Program the UMAC MAC address in SPI Flash\n\n");
    if (argc < 2)
        return usageOne(argv[0]);
    if (ShellCmdSame(argv[1], u"w")) {
        if (argc < 3)
            return usageOne(argv[0]);
        return macWrite(u"umacMac", argv[2], u"UMAC");
    }
    if (ShellCmdSame(argv[1], u"r"))
        return macRead(u"umacMac", u"UMAC");
    if (ShellCmdSame(argv[1], u"e"))
        return macErase(u"umacMac", TRUE);
    return usageOne(argv[0]);
}
