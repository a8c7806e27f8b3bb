/* The service-wide settings: pending disk commands (9), the status text (11), DiskAutoLock (12),
   FSDB (18), the FIPS 140 mark (22) and the erase abilities (23). */
#include "DiskSecurity.h"

#include "PrebootVars.h"

static const CHAR8 *const gStatusTexts[] = {
    "eSecureDiskLockedPasswordNull: FDE was Locked, Password is Null :disk unusable",
    "eSecureDiskLockedPasswordWrong: FDE was Locked, Password is wrong  :disk unusable",
    "eSecureDiskLockedPasswordCorrect: FDE was Locked, Password is correct ",
    "eSecureDiskUnLockedPasswordPresent: FDE was notLocked, Password present",
    "eSecureDiskUnLockedPasswordNull: FDE was notLocked, Password is Null",
    "eNonSecureDiskPasswordPresent: Disk is NOT FDE, Password present",
    "eNonSecureDiskPasswordNull: Disk is NOT FDE, Password is Null",
    "eDisabledOtherEncryptedDrivePresent: Disk is disabled because another FDE disk is installed \n"
    ">>>>>>>>>>>>>>   Unsupported    <<<<<<<<<<<<<<<<<<<<",
    "eSecureDiskNonQV: Disk is not QV FDE",
    "eNonFunctional: Disk is not Functional",
    "eNonSecureDisk: Disk is USB/CF.  Doesnt' support FDE and is usable",
    "No disk installed, Password present:FAIL",
    " No disk installed, Password is Null:PASS",
    "Expected secure disk missing:       FAIL",
    "Disk has a uncorrectable error, don't boot until overwritten",
};

static EFI_STATUS printStatus(VOID)
{
    UINT32 status = 0;
    EFI_STATUS s = DsGetU32(u"SecureDiskStatus", PvDiskStatusVendor, &status);
    if (EFI_ERROR(s)) {
        PbPrint("Secure Disk Status NVRAM doesn't exist\n");
        return s;
    }
    if (status < sizeof gStatusTexts / sizeof gStatusTexts[0])
        PbPrint("%s\n", gStatusTexts[status]);
    else
        PbPrint("FAIL: Unsupported value found for disk status: %d\n", (int)status);
    return EFI_SUCCESS;
}

static EFI_STATUS setChecked(const CHAR16 *Name, UINTN Vendor, UINT32 Value, const CHAR8 *Who)
{
    EFI_STATUS s = DsSetU32(Name, Vendor, Value);
    if (EFI_ERROR(s))
        PbPrint("Failed to %s NVRAM variable! %s: 0x%X\n", "set", Who, (unsigned)s);
    return s;
}

static EFI_STATUS setDiskCommand(UINT32 Slot, UINT32 Command)
{
    static const CHAR16 *const names[3] = {u"SecureDiskCommand", u"SecondaryDiskCommand", u"TertiaryDiskCommand"};
    if (Slot >= 3 || Command >= 6)
        return EFI_INVALID_PARAMETER;
    return setChecked(names[Slot], PvDiskCommandVendor, Command, "getSetSecureDiskCommand");
}

static EFI_STATUS setFips(UINT32 On)
{
    if (On > 1) {
        PbPrint("Invalid FIPS 140 setting: %d\n", (int)On);
        return EFI_INVALID_PARAMETER;
    }
    UINT32 hints = 0;
    EFI_STATUS s = DsGetU32(u"PrimaryDriveHints", PvDiskStatusVendor, &hints);
    if (EFI_ERROR(s) && s != EFI_NOT_FOUND)
        return s;
    hints = On ? (hints | PV_HINT_FIPS_140) : (hints & ~PV_HINT_FIPS_140);
    return DsSetU32(u"PrimaryDriveHints", PvDiskStatusVendor, hints);
}

static EFI_STATUS printHints(VOID)
{
    static const CHAR8 *const lines[4] = {
        "Device supports Secure file erase",
        "Device supports Hardware assisted disk erase (like ATA Erase)",
        "Device supports crypto erase/unlock",
        "Device has FIPS 140 certification",
    };
    UINT32 hints = 0;
    EFI_STATUS s = DsGetU32(u"PrimaryDriveHints", PvDiskStatusVendor, &hints);
    if (EFI_ERROR(s) && s != EFI_NOT_FOUND)
        return s;
    if (!(hints & 0x0F))
        PbPrint("Device doesn't support any secure erase modes\n");
    for (UINTN i = 0; i < 4; i++)
        if (hints & (1u << i))
            PbPrint("%s\n", lines[i]);
    return EFI_SUCCESS;
}

EFI_STATUS DsSettings(UINT32 Command, const DISK_TEST_ARGS *Args)
{
    UINT32 a1 = Args ? Args->Arg1 : 0, a2 = Args ? Args->Arg2 : 0;
    switch (Command) {
    case DISK_TEST_SET_DISK_COMMAND: return setDiskCommand(a1, a2);
    case DISK_TEST_PRINT_STATUS: return printStatus();
    case DISK_TEST_SET_AUTO_LOCK:
        if (a1 > 1) {
            PbPrint("Invalid autolock setting: %d\n", (int)a1);
            return EFI_INVALID_PARAMETER;
        }
        return setChecked(u"DiskAutoLock", PvDiskAutoLockVendor, a1, "getSetAutoLockValue");
    case DISK_TEST_SET_FSDB:
        if ((INT32)a1 < 0) {
            PbPrint("Invalid FSDB setting: %d\n", (int)a1);
            return EFI_INVALID_PARAMETER;
        }
        return setChecked(u"FSDB", PvDriveLockVendor, a1, "getSetFSDBValue");
    case DISK_TEST_SET_FIPS: return setFips(a1);
    case DISK_TEST_PRINT_HINTS: return printHints();
    default: return EFI_INVALID_PARAMETER;
    }
}
