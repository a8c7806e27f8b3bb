/* The rank tables of the boot disk. */
#include <string.h>

#include "DiskRules.h"
#include "UefiAtaPassThru.h"

#define PATH_MAX_BYTES 96u

typedef struct {
    UINT8 Bytes[PATH_MAX_BYTES];
    UINTN Size; /* without the end node */
} PATH;

static VOID add(PATH *P, const VOID *Node, UINTN Size)
{
    if (P->Size + Size <= PATH_MAX_BYTES) {
        memcpy(P->Bytes + P->Size, Node, Size);
        P->Size += Size;
    }
}

static VOID pci(PATH *P, UINT8 Device, UINT8 Function)
{
    PCI_DEVICE_PATH n = {{HARDWARE_DEVICE_PATH, HW_PCI_DP, {sizeof n, 0}}, Function, Device};
    add(P, &n, sizeof n);
}

/* PciRoot(0)/Pci(0x1F,0x2)/Ata(Channel,Device,0) */
static VOID ichAta(PATH *P, UINT8 Channel, UINT8 Device)
{
    ACPI_HID_DEVICE_PATH root = {{ACPI_DEVICE_PATH, ACPI_DP, {sizeof root, 0}}, PCI_ROOT_HID, 0};
    ATAPI_DEVICE_PATH ata = {{MESSAGING_DEVICE_PATH, MSG_ATAPI_DP, {sizeof ata, 0}}, Channel, Device, 0};
    P->Size = 0;
    add(P, &root, sizeof root);
    pci(P, 0x1F, 0x2);
    add(P, &ata, sizeof ata);
}

/* The ASIC's PCI Express side, then the bridges of Nodes (device, function pairs) and Sata(0,0,0). */
static VOID asicSata(PATH *P, const UINT8 *Nodes, UINTN Count)
{
#pragma pack(push, 1)
    struct {
        VENDOR_DEVICE_PATH Vendor;
        CHAR8 Tag[4];
        UINT32 One;
    } v;
#pragma pack(pop)
    static const EFI_GUID chiplet = {0xE55927E8, 0x2170, 0x4CBA, {0x83, 0xE1, 0x71, 0x11, 0xBF, 0x22, 0x3A, 0x10}};
    memset(&v, 0, sizeof v);
    v.Vendor.Header.Type = HARDWARE_DEVICE_PATH;
    v.Vendor.Header.SubType = HW_VENDOR_DP;
    v.Vendor.Header.Length[0] = sizeof v;
    v.Vendor.Guid = chiplet;
    memcpy(v.Tag, "pcie", 4);
    v.One = 1;
    P->Size = 0;
    add(P, &v, sizeof v);
    for (UINTN i = 0; i < Count; i++)
        pci(P, Nodes[2 * i], Nodes[2 * i + 1]);
    SATA_DEVICE_PATH sata = {{MESSAGING_DEVICE_PATH, MSG_SATA_DP, {sizeof sata, 0}}, 0, 0, 0};
    add(P, &sata, sizeof sata);
}

static BOOLEAN matches(const PATH *P, const EFI_DEVICE_PATH_PROTOCOL *Path)
{
    return PbDpSize(Path) == P->Size && memcmp(Path, P->Bytes, P->Size) == 0;
}

UINT32 DiskRulesRank(UINT32 BoardId, const EFI_DEVICE_PATH_PROTOCOL *Path)
{
    static const struct {
        UINT32 Board;
        UINT8 Channel, Device;
        UINT32 Rank;
    } rows[] = {
        {0x100, 0, 0, 1}, {0x107, 0, 1, 2}, {0x107, 0, 0, 1}, {0x104, 0, 1, 3}, {0x104, 0, 0, 2},
        {0x104, 1, 0, 1}, {0x105, 0, 1, 3}, {0x105, 0, 0, 2}, {0x105, 1, 0, 1},
    };
    static const struct {
        UINT8 Nodes[8];
        UINTN Count;
        UINT32 Rank;
    } fallback[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, 4, 5}, {{0, 0, 0, 0, 1, 0, 0, 0}, 4, 4}, {{0, 0, 0, 0, 3, 0, 0, 0}, 4, 3},
        {{0, 0, 0, 0, 2, 0, 0, 0}, 4, 2}, {{0, 0, 0, 0, 0, 0, 0, 0}, 2, 1},
    };
    if (!Path)
        return 0;
    PATH p;
    BOOLEAN boardRows = FALSE;
    for (UINTN i = 0; i < sizeof rows / sizeof rows[0]; i++) {
        if (rows[i].Board != BoardId)
            continue;
        boardRows = TRUE;
        ichAta(&p, rows[i].Channel, rows[i].Device);
        if (matches(&p, Path))
            return rows[i].Rank;
    }
    if (boardRows)
        return 0;
    for (UINTN i = 0; i < sizeof fallback / sizeof fallback[0]; i++) {
        asicSata(&p, fallback[i].Nodes, fallback[i].Count);
        if (matches(&p, Path))
            return fallback[i].Rank;
    }
    return 0;
}
