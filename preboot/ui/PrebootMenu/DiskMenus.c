/* The disk items of the Administrator menu: "2:Format Disk" and "3:Partial Clean" through the
   partitioner, and "6:Manage Disk" (menu 11 with the drive menus 14 to 16) through the platform's
   disk-management protocol. An item whose disks' state does not allow it is greyed and only says
   so; every action needs its confirmation first. */
#include <string.h>

#include "MenuInternal.h"
#include "PbLib.h"
#include "PrebootVars.h"
#include "PvAccess.h"
#include "Protocol/DiskPolicy.h"
#include "Protocol/IcbVariable.h"
#include "Protocol/MbrPartitioner.h"
#include "UefiDiskManagement.h"
#include "UefiProtocols.h"

#define DISK_ITEM_TAG 0xBAD1BAD2u
#define ACTION_NONE 0x7777u
#define DRIVE_ABSENT 11u
#define DRIVE_ABSENT_CLEARED 12u

static EFI_GUID gDiskGuid = DISK_MANAGEMENT_PROTOCOL_GUID;
static EFI_GUID gPolicyGuid = DISK_POLICY_PROTOCOL_GUID;
static EFI_GUID gMbrGuid = MBR_PARTITIONER_PROTOCOL_GUID;
static EFI_GUID gIcbGuid = ICB_VARIABLE_PROTOCOL_GUID;
static EFI_GUID gDevicePathGuid = EFI_DEVICE_PATH_PROTOCOL_GUID;

typedef enum {
    DiskNone,
    DiskClear,
    DiskLock,
    DiskClearPwd,
    DiskErase,
} DISK_ACTION;

typedef struct {
    MENU_CONTEXT Base;
    UINT32 Tag;
    UINT32 Code;
    BOOLEAN Unavailable;
    DISK_ACTION Action;
    UINT32 Drive, Method; /* DiskErase */
} DISK_ITEM;

/* The disks as the tree saw them. */
typedef struct {
    BOOLEAN Present[DISK_DRIVES], SecureErase[DISK_DRIVES], EraseUnlock[DISK_DRIVES], Status[DISK_DRIVES];
    UINT8 S;
} DISK_OVERVIEW;

static DISK_MANAGEMENT_PROTOCOL *diskProtocol(VOID)
{
    DISK_MANAGEMENT_PROTOCOL *d = NULL;
    return EFI_ERROR(gBS->LocateProtocol(&gDiskGuid, NULL, (VOID **)&d)) ? NULL : d;
}

/* The platform's security state X as the menus' S. Platform state 3 (a new secure disk beside the
   one locked to this device) gives S 1, where the lock items are offered. */
static UINT8 securityOf(UINT8 X)
{
    switch (X) {
    case 0:
    case 1: return 2;
    case 3: return 1;
    case 5:
    case 11: return 3;
    case 8: return 4;
    case 15: return 5;
    case 13: return 13;
    default: return 0;
    }
}

static BOOLEAN capIn(UINT32 Cap, const UINT32 *Set, UINTN N)
{
    for (UINTN i = 0; i < N; ++i)
        if (Set[i] == Cap)
            return TRUE;
    return FALSE;
}

static VOID overview(DISK_MANAGEMENT_PROTOCOL *D, DISK_OVERVIEW *O)
{
    static const UINT32 secure[] = {2, 3, 6, 7, 15}, unlock[] = {4, 5, 6, 7, 15};
    memset(O, 0, sizeof *O);
    UINT8 x = 0;
    if (!EFI_ERROR(D->GetSecurityState(&x)))
        O->S = securityOf(x);
    for (UINT32 d = 0; d < DISK_DRIVES; ++d) {
        UINT32 state = DRIVE_ABSENT, cap = 0;
        if (EFI_ERROR(D->GetDriveState(d, &state)))
            state = DRIVE_ABSENT;
        if (EFI_ERROR(D->GetDriveCapability(d, &cap)))
            cap = 0;
        O->Present[d] = state != DRIVE_ABSENT && state != DRIVE_ABSENT_CLEARED;
        O->SecureErase[d] = capIn(cap, secure, 5);
        O->EraseUnlock[d] = capIn(cap, unlock, 5);
    }
}

static VOID clearConsole(VOID)
{
    if (gST->ConOut)
        gST->ConOut->ClearScreen(gST->ConOut);
}

static EFI_STATUS setU32(const CHAR16 *Name, PV_VENDOR Vendor, UINT32 Value)
{
    return MenuSetVar(Name, Vendor, PV_ATTR_NV_BS_RT, &Value, sizeof Value);
}

/* ---- The actions ---- */

static EFI_STATUS eraseDrive(DISK_MANAGEMENT_PROTOCOL *D, UINT32 Drive, UINT32 Method)
{
    UINT8 *key = NULL;
    UINT32 length = 0, info1 = 0, info2 = 0, flag = 0;
    EFI_STATUS s = D->GetDriveKey(&key, &length, &info1, &info2, &flag, Drive);
    if (EFI_ERROR(s))
        return s;
    s = D->EraseDrive(length, info1, info2, key, flag, Method, Drive);
    setU32(u"FSDB", PvDriveLockVendor, 0);
    if (key) {
        memset(key, 0, length);
        gBS->FreePool(key);
    }
    if (!EFI_ERROR(s))
        clearConsole();
    return s;
}

static EFI_STATUS lockExisting(DISK_MANAGEMENT_PROTOCOL *D)
{
    for (UINT32 d = 0; d < DISK_DRIVES; ++d) {
        UINT32 state = 0;
        if (EFI_ERROR(D->GetDriveState(d, &state)) || state != 3)
            continue;
        UINT8 *key = NULL;
        UINT32 length = 0, info1 = 0, info2 = 0, flag = 0;
        EFI_STATUS s = D->GetDriveKey(&key, &length, &info1, &info2, &flag, d);
        if (EFI_ERROR(s)) {
            clearConsole();
            return s;
        }
        s = D->LockDrive(key, length, info1, flag, d);
        if (key) {
            memset(key, 0, length);
            gBS->FreePool(key);
        }
        if (EFI_ERROR(s)) {
            PbPrint("lockDiskExistingPassword: Error: %s\n", PbStatusName(s));
            clearConsole();
            return s;
        }
        D->SetDriveState(d, 2);
    }
    return EFI_SUCCESS;
}

static EFI_STATUS clearDriveLock(DISK_MANAGEMENT_PROTOCOL *D, UINT32 Value)
{
    ICB_VARIABLE_PROTOCOL *icb = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gIcbGuid, NULL, (VOID **)&icb);
    if (EFI_ERROR(s))
        return s;
    EFI_GUID g;
    PvVendorGuid(PvDriveLockVendor, &g);
    /* a lock that is not there is cleared already */
    s = gRT->SetVariable((CHAR16 *)u"DriveLock", &g, 0, 0, NULL);
    if (EFI_ERROR(s) && s != EFI_NOT_FOUND) {
        PbPrint("clearDriveLock: Error clearing SPI: %s \n", PbStatusName(s));
        return s;
    }
    s = icb->SetVariable((CHAR16 *)u"DriveLock", &g, 0, 0, NULL);
    if (EFI_ERROR(s) && s != EFI_NOT_FOUND)
        PbPrint("clearDriveLock: Error clearing ICB: %s \n", PbStatusName(s));
    s = setU32(u"SecureDiskStatus", PvDiskStatusVendor, Value);
    for (UINT32 d = 0; d < DISK_DRIVES; ++d) {
        UINT32 state = 0;
        if (EFI_ERROR(D->GetDriveState(d, &state)))
            continue;
        UINT32 to = state;
        if (state == 1 || state == 2)
            to = 0;
        else if (state == 3)
            to = 4;
        else if (state == 5)
            to = 6;
        else if (state == DRIVE_ABSENT)
            to = DRIVE_ABSENT_CLEARED;
        if (to != state)
            D->SetDriveState(d, to);
    }
    return s;
}

static EFI_STATUS clearDisk(DISK_MANAGEMENT_PROTOCOL *D)
{
    MenuSetVar(u"DiskInUse", PvDiskStatusVendor, PV_ATTR_NV_BS_RT, NULL, 0);
    PV_DRIVE_LOCK lock;
    memset(&lock, 0, sizeof lock);
    if (EFI_ERROR(MenuGetVar(u"DriveLock", PvDriveLockVendor, &lock, sizeof lock)))
        return EFI_SUCCESS;
    BOOLEAN any = FALSE;
    for (UINTN i = 0; i < sizeof lock.Scrambled; ++i)
        any = any || lock.Scrambled[i] != 0;
    memset(&lock, 0, sizeof lock);
    if (!any)
        return EFI_SUCCESS;
    UINT32 states[DISK_DRIVES];
    for (UINT32 d = 0; d < DISK_DRIVES; ++d) {
        if (EFI_ERROR(D->GetDriveState(d, &states[d])))
            states[d] = DRIVE_ABSENT;
        if (states[d] == 2)
            return EFI_SUCCESS;
    }
    return clearDriveLock(D, states[0]);
}

static EFI_STATUS diskItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel;
    DISK_ITEM *it = (DISK_ITEM *)Context;
    if (Event != MEC_SELECT || !it || it->Tag != DISK_ITEM_TAG)
        return EFI_SUCCESS;
    if (it->Unavailable) {
        MessageDialog(u"Selection not", u"Available");
    } else if (!EFI_ERROR(ConfirmDialog(u"Proceed With", u"Requested Action", TRUE))) {
        DISK_MANAGEMENT_PROTOCOL *d = diskProtocol();
        EFI_STATUS s = EFI_SUCCESS;
        if (!d)
            s = EFI_NOT_FOUND;
        else if (it->Action == DiskClear)
            s = clearDisk(d);
        else if (it->Action == DiskLock)
            s = lockExisting(d);
        else if (it->Action == DiskClearPwd)
            s = clearDriveLock(d, 6);
        else if (it->Action == DiskErase)
            s = eraseDrive(d, it->Drive, it->Method);
        if (EFI_ERROR(s))
            PbPrint("Manage Disk: action 0x%x: %s\n", (unsigned)it->Code, PbStatusName(s));
    }
    RunDiskActionCallback();
    return EFI_SUCCESS;
}

static MENU_NODE *diskAction(UINT32 Menu, UINT32 Access, const CHAR8 *Text, const CHAR8 *Help, UINT32 Code,
                             BOOLEAN Available, DISK_ACTION Action, UINT32 Drive, UINT32 Method)
{
    MENU_NODE *n = RegisterNewMenuItem(Menu, MENU_MARK_ACTION, SUB_EXE_NODE, Access);
    DISK_ITEM *it = PbAllocZero(sizeof *it);
    if (!n || !it) {
        PbFree(it);
        return n;
    }
    SetNodeStrings(n, 0, Text, Help);
    it->Tag = DISK_ITEM_TAG;
    it->Code = Code;
    it->Unavailable = !Available;
    it->Action = Action;
    it->Drive = Drive;
    it->Method = Method;
    n->Greyed = n->GreyedText = Available ? 0 : 1;
    RegisterExeToNode(n, it, MEC_INIT, diskItem);
    return n;
}

static MENU_NODE *submenu(UINT32 Parent, UINT32 Id, const CHAR8 *Text, const CHAR8 *Help)
{
    MENU_NODE *n = RegisterNewMenuItem(Parent, Id, MENU_SUBMENU, 0);
    if (n)
        SetNodeStrings(n, 0, Text, Help);
    return n;
}

static const CHAR8 gManageHelp[] =
    "Select \"Manage Disk\" to manage all the disks on the product. Managing the disks may include clearing the "
    "disk, locking the disk, or getting status about the device.";

static VOID driveMenu(UINT32 Drive, const DISK_OVERVIEW *O, BOOLEAN AllOff)
{
    static const UINT32 menus[3] = {14, 15, 16};
    static const UINT32 secure[3] = {0x105, 0x107, 0x109}, unlock[3] = {0x106, 0x108, 0x10A},
                        status[3] = {0x10B, 0x10C, 0x10D};
    static const CHAR8 *const eraseHelp[3] = {
        "Select \"Secure Erase\" to erase all of the data on the disk, and unlock it if required.  This may take a "
        "long time. The system will be unusable until system files are reinstalled..",
        "Select \"Manage Disk\" to erase all of the data on the disk, and unlock it if required.  This may take a "
        "long time.",
        "Select \"Manage Disk\" to erase all of the data on the disk, and unlock it if required.  This may take a "
        "long time."};
    static const CHAR8 *const unlockHelp[3] = {
        "Select \"Erase/Unlock\" to cryptographically erase all data on disk and unlock disk to allow access in any "
        "device.  The system will be unusable until system files are reinstalled.",
        "Select \"Erase/Unlock\" to cryptographically erase all data on disk and unlock disk to allow access in any "
        "device. ",
        "\"Erase/Unlock\" to cryptographically erase all data on disk and unlock disk to allow access in any device."};
    static const CHAR8 *const statusHelp[3] = {
        "Select \"Get Status\" to manage all the disks on the product. Managing the disks may include clearing the "
        "disk, locking the disk, or getting status about the device.",
        gManageHelp, gManageHelp};
    UINT32 m = menus[Drive];
    BOOLEAN present = O->Present[Drive] && !AllOff;
    diskAction(m, 0, "1:Secure Erase", eraseHelp[Drive], secure[Drive], present && O->SecureErase[Drive], DiskErase,
               Drive, DISK_ERASE_SECURE);
    diskAction(m, 0, "2:Erase / Unlock", unlockHelp[Drive], unlock[Drive], present && O->EraseUnlock[Drive], DiskErase,
               Drive, DISK_ERASE_CRYPTO);
    diskAction(m, 0, "3:Get Status", statusHelp[Drive], status[Drive], present && O->Status[Drive], DiskNone, Drive, 0);
}

static EFI_STATUS manageDiskMissing(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    if (Event == MEC_SELECT)
        MessageDialog(u"Selection not", u"Available");
    return EFI_SUCCESS;
}

VOID RegisterManageDisk(VOID)
{
    DISK_MANAGEMENT_PROTOCOL *d = NULL;
    EFI_STATUS s = gBS->LocateProtocol(&gDiskGuid, NULL, (VOID **)&d);
    if (EFI_ERROR(s) || !d) {
        PbPrint("Error: Could not find the gDiskManagementProtocolGuid protocol -- %s --\n", PbStatusName(s));
        /* shown unavailable; the rest of the tree is built */
        MENU_NODE *n = RegisterNewMenuItem(1, MENU_MARK_ACTION, SUB_EXE_NODE, 0);
        if (n) {
            SetNodeStrings(n, 0, "6:Manage Disk", gManageHelp);
            n->Greyed = n->GreyedText = 1;
            RegisterExeToNode(n, NULL, MEC_INIT, manageDiskMissing);
        }
        return;
    }
    DISK_OVERVIEW o;
    overview(d, &o);
    BOOLEAN off = o.S == 4;
    if (!submenu(1, 11, "6:Manage Disk", gManageHelp))
        return;
    diskAction(11, 0, "1:Clear Disk", "Select \"Clear Disk\" to clear using the External device for job storage", 0x10F,
               !off && o.S == 13, DiskClear, 0, 0);
    diskAction(11, 0, "2:Lock Disk",
               "Select \"Lock Disk\" to lock the new secure disk to this device, making its data inaccessible in "
               "other devices.  The secure disk already locked to this device will remain accessible to this device.",
               0x101, !off && o.S == 1, DiskLock, 0, 0);
    diskAction(11, MENU_NOT_REMOTE, "3:Leave Unlocked",
               "Select \"Leave Unlocked\" to use this new secure disk in an unlocked mode for this session.  The "
               "secure disk that is already locked to this device will remain accessible to this device.",
               ACTION_NONE, !off && o.S == 1, DiskNone, 0, 0);
    diskAction(11, 0, "4:Clear Disk Pwd",
               "Select \"Clear Disk Pwd\" to continue using this non-secure disk, and clear the password associated "
               "with the expected secure disk.  Warning: Data on the missing secure disk will become permanently "
               "inaccessible.",
               0x103, !off && (o.S == 2 || o.S == 3 || o.S == 5), DiskClearPwd, 0, 0);
    diskAction(11, 0, "5:Retain Password",
               "Select \"Retain Password\" to use this non-secure disk for this session only, and look for missing "
               "secure disk in future sessions.",
               0x104, !off && o.S == 2, DiskNone, 0, 0);
    MENU_NODE *b = submenu(11, 14, "6:Boot Device",
                           "Select \"Boot Device\" to erase the boot device or get status about the boot device.");
    MENU_NODE *i = submenu(11, 15, "7:Internal Device",
                           "Select \"Internal Device\" to erase the internal device or get status about the internal "
                           "device.");
    MENU_NODE *e = submenu(11, 16, "8:External Device",
                           "Select \"External Device\" to erase the external device or get status about the external "
                           "device.");
    MENU_NODE *subs[3] = {b, i, e};
    for (UINT32 k = 0; k < DISK_DRIVES; ++k)
        if (subs[k]) {
            subs[k]->Greyed = off ? 1 : 0;
            driveMenu(k, &o, off);
        }
}

/* ---- Format Disk and Partial Clean ---- */

/* The boot disk: the handle with the disk-policy marker whose device path opens. */
static EFI_STATUS bootDisk(EFI_HANDLE *Disk)
{
    UINTN n = 0;
    EFI_HANDLE *hs = NULL;
    EFI_STATUS s = gBS->LocateHandleBuffer(ByProtocol, &gPolicyGuid, NULL, &n, &hs);
    if (EFI_ERROR(s))
        return s;
    s = EFI_NOT_FOUND;
    for (UINTN i = 0; i < n && EFI_ERROR(s); ++i) {
        VOID *path = NULL;
        if (!EFI_ERROR(gBS->HandleProtocol(hs[i], &gDevicePathGuid, &path)) && path) {
            *Disk = hs[i];
            s = EFI_SUCCESS;
        }
    }
    gBS->FreePool(hs);
    return s;
}

typedef enum { CleanFormat, CleanPartial } CLEAN;

static EFI_STATUS clean(CLEAN Kind)
{
    if (EFI_ERROR(Kind == CleanFormat ? ConfirmDialog(u"Will require new", u"firmware install", TRUE)
                                      : ConfirmDialog(u"Proceed with", u"Partial Clean", TRUE)))
        return EFI_SUCCESS;
    EFI_HANDLE disk = NULL;
    if (EFI_ERROR(bootDisk(&disk))) {
        clearConsole();
        MessageDialog(u"ERROR: No Disk  ", u"Found ");
        return EFI_SUCCESS;
    }
    MBR_PARTITIONER_PROTOCOL *mbr = NULL;
    if (EFI_ERROR(gBS->LocateProtocol(&gMbrGuid, NULL, (VOID **)&mbr))) {
        clearConsole();
        MessageDialog(u" No repository ", u"    Found  ");
        return EFI_SUCCESS;
    }
    if (Kind == CleanFormat) {
        EFI_STATUS s = mbr->InitializeDisk(mbr, disk);
        if (EFI_ERROR(s)) {
            clearConsole();
            MessageDialog(u" Disk Partition ", u"Clean Error");
        }
        return EFI_SUCCESS;
    }
    UINT32 count = 0;
    EFI_HANDLE *parts = NULL;
    EFI_STATUS s = mbr->ListPartitions(mbr, disk, &count, &parts);
    if (EFI_ERROR(s)) {
        PbPrint("PartClean: ListPartitions: %s\n", PbStatusName(s));
        return EFI_SUCCESS;
    }
    /* the first partition (the boot code's) stays */
    for (UINT32 k = count; k > 1; --k) {
        s = mbr->DeletePartition(mbr, parts[k - 1]);
        if (EFI_ERROR(s))
            PbPrint("PartClean: DeletePartition %d: %s\n", (int)k, PbStatusName(s));
    }
    PbFree(parts);
    return EFI_SUCCESS;
}

static EFI_STATUS formatItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    return Event == MEC_SELECT ? clean(CleanFormat) : EFI_SUCCESS;
}

static EFI_STATUS partialItem(const PANEL_API *Panel, VOID *Context, UINT32 Event)
{
    (VOID) Panel, (VOID)Context;
    return Event == MEC_SELECT ? clean(CleanPartial) : EFI_SUCCESS;
}

VOID RegisterDiskItems(VOID)
{
    MENU_NODE *f = RegisterNewMenuItem(1, MENU_MARK_ACTION, SUB_EXE_NODE, 0);
    if (f) {
        SetNodeStrings(f, 0, "2:Format Disk",
                       "Select \"Format Disk\" to reinitialize disk and clean disk partitions, removing ALL data.");
        RegisterExeToNode(f, NULL, MEC_INIT, formatItem);
    }
    MENU_NODE *p = RegisterNewMenuItem(1, MENU_MARK_ACTION, SUB_EXE_NODE, 0);
    if (p) {
        SetNodeStrings(p, 0, "3:Partial Clean",
                       "Select \"Partial Clean\" to reinitialize disk and remove ALL data and installed solutions "
                       "except boot code.");
        RegisterExeToNode(p, NULL, MEC_INIT, partialItem);
    }
}
