#include "PrebootVars.h"

const PV_GUID PvVendorGuids[PvVendorCount - 1] = {
    PV_PLATFORM_VENDOR_GUID,
    PV_MFG_VARS_VENDOR_GUID,
    PV_BOOT_CONTROL_VENDOR_GUID,
    PV_EXECUTION_MODE_VENDOR_GUID,
    PV_PRODUCT_IDENTITY_VENDOR_GUID,
    PV_VAR_STORE_VENDOR_GUID,
    PV_DISK_STATUS_VENDOR_GUID,
    PV_DISK_COMMAND_VENDOR_GUID,
    PV_DRIVE_LOCK_VENDOR_GUID,
    PV_DISK_AUTO_LOCK_VENDOR_GUID,
    PV_LOG_ROTATION_VENDOR_GUID,
    PV_MANUF_DATA_VENDOR_GUID,
    PV_LOGO_VENDOR_GUID,
    PV_MAC_ADDRESS_VENDOR_GUID,
    PV_GLOBAL_VARIABLE_GUID,
    PV_SHELL_ENVIRONMENT_GUID,
    PV_ICB_VARIABLE_GUID,
};

/* The event-log variables "Log00" to "Log31" and the per-disk status variables named by a
   disk's serial number are formed at run time (PvLogName). */
const PV_NET_KIND PvNetKinds[PV_NET_KIND_COUNT] = {
    {{'E', '1', '0', '0'}, 0x8086, 0x27DC},
    {{'B', 'R', 'C', 'M'}, 0x14E4, PV_NET_ANY_DEVICE},
    {{'U', 'M', 'A', 'C'}, 0, 0},
};

const PV_VARIABLE PvCatalogue[] = {
    {u"BootFlags", PvBootControlVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    /* read by the OS shell: another start program and its arguments (development modes only) */
    {u"BootExe", PvBootControlVendor, PV_ATTR_READ_ONLY, 0, PvRuntimeStore},
    {u"BootArgs", PvBootControlVendor, PV_ATTR_READ_ONLY, 0, PvRuntimeStore},
    {u"DisallowSHA1Validation", PvBootControlVendor, PV_ATTR_READ_ONLY, 1, PvRuntimeStore},
    {u"ExecutionMode", PvExecutionModeVendor, PV_ATTR_READ_ONLY, 0, PvRuntimeStore},
    {u"ProductFamily", PvProductIdentityVendor, PV_ATTR_NV_BS_RT, 0, PvRuntimeStore},
    {u"SoftBoardID", PvVarStoreVendor, PV_ATTR_NV, 4, PvBoundStore},
    {u"MiscInfo", PvVarStoreVendor, PV_ATTR_NV, 4, PvStoreOwn},
    {u"NvCounters", PvVarStoreVendor, PV_ATTR_READ_ONLY, 24, PvStoreOwn},
    {u"NvMaxContigFree", PvVarStoreVendor, PV_ATTR_READ_ONLY, 4, PvStoreOwn},
    {u"NvInject", PvVarStoreVendor, PV_ATTR_NV, 4, PvStoreOwn},
    {u"NvInit", PvVarStoreVendor, PV_ATTR_NV, 0, PvStoreOwn},
    /* the OS shell's customer logo (a bitmap file); the store keeps it as an ordinary variable */
    {u"CustomLogoLarge", PvVarStoreVendor, PV_ATTR_READ_ONLY, 0, PvRuntimeStore},
    {u"manufData", PvManufDataVendor, PV_ATTR_READ_ONLY, 0, PvBoundStore},
    {u"BoardId", PvPlatformVendor, PV_ATTR_BS_RT, 4, PvRuntimeStore},
    {u"BoardMfp", PvPlatformVendor, PV_ATTR_READ_ONLY, 4, PvRuntimeStore},
    {u"MfgMode", PvPlatformVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"BootAppEntries", PvGlobalVariable, PV_ATTR_BS_RT, 1, PvRuntimeStore},
    {u"Timeout", PvGlobalVariable, PV_ATTR_READ_ONLY, 2, PvRuntimeStore},
    {u"ceboot", PvPlatformVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"LLDataStoreBootAction", PvPlatformVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"PMDataStoreBootAction", PvPlatformVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"Preboot", PvPlatformVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"USEEBOOT", PvShellEnvironment, PV_ATTR_READ_ONLY, 0, PvRuntimeStore},
    {u"QvIpAddress", PvPlatformVendor, PV_ATTR_BS_RT, 0, PvRuntimeStore},
    {u"ShowRevision", PvPlatformVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"ColdReset", PvPlatformVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"SkipDiskLoad", PvPlatformVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"SkipCalibration", PvPlatformVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"ServiceMenuLock", PvPlatformVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"SkipFSCK", PvPlatformVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"FirstPower", PvPlatformVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    /* the startup options' network cards: 1 = the card is switched off */
    {u"NetvoraEmbeddedOff", PvPlatformVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"NetvoraWifiOff", PvPlatformVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"SelectDateTime", PvMfgVarsVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"SelectSetupApp", PvMfgVarsVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"SelectLanguage", PvMfgVarsVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"SkipCalibration", PvMfgVarsVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"ServiceMenuLock", PvMfgVarsVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"CREngyLogo", PvLogoVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"CopyLogs", PvPlatformVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"ShellDiagnostics", PvPlatformVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    /* digests only, and none readable once the OS runs */
    {u"AdminPwd", PvPlatformVendor, PV_ATTR_NV_BS, 20, PvRuntimeStore},
    {u"AdminPwd_256", PvPlatformVendor, PV_ATTR_NV_BS, 32, PvRuntimeStore},
    {u"ServicePwd", PvPlatformVendor, PV_ATTR_NV_BS, 20, PvRuntimeStore},
    {u"ServicePwd_256", PvPlatformVendor, PV_ATTR_NV_BS, 32, PvRuntimeStore},
    {u"ServicePwdT_256", PvPlatformVendor, PV_ATTR_BS_ONLY, 32, PvRuntimeStore},
    {u"NetBootServer", PvPlatformVendor, PV_ATTR_NV_BS_RT, 16, PvRuntimeStore},
    {u"NetBootFilename", PvPlatformVendor, PV_ATTR_NV_BS_RT, 0, PvRuntimeStore},
    {u"PrefNet", PvDriveLockVendor, PV_ATTR_NV_BS_RT, 0, PvRuntimeStore},
    {u"LANEnabled", PvDriveLockVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"ErrRptConfig", PvPlatformVendor, PV_ATTR_NV_BS_RT, 20, PvRuntimeStore},
    {u"brcmMac", PvMacAddressVendor, PV_ATTR_NV_BS_RT_PROTECTED, 6, PvRuntimeStore},
    {u"umacMac", PvMacAddressVendor, PV_ATTR_NV_BS_RT_PROTECTED, 6, PvRuntimeStore},
    {u"CoreVoltageSettings", PvPlatformVendor, PV_ATTR_NV_BS_RT, 12, PvRuntimeStore},
    {u"clkditherdisable", PvPlatformVendor, PV_ATTR_READ_ONLY, 4, PvRuntimeStore},
    {u"SysHealth_S5_Flag", PvPlatformVendor, PV_ATTR_BS_RT, 1, PvRuntimeStore},
    {u"SysHealth_S5_Count", PvPlatformVendor, PV_ATTR_BS_RT, 1, PvRuntimeStore},
    {u"Rtc_Alarm_Flag", PvPlatformVendor, PV_ATTR_BS_RT, 1, PvRuntimeStore},
    {u"Rtc_VR_Bat_Flag", PvPlatformVendor, PV_ATTR_BS_RT, 1, PvRuntimeStore},
    {u"Rtc_Ext_Bat_Flag", PvPlatformVendor, PV_ATTR_BS_RT, 1, PvRuntimeStore},
    {u"Rtc_Init_Flag", PvPlatformVendor, PV_ATTR_BS_RT, 1, PvRuntimeStore},
    {u"Rtc_Ext_Halt_Flag", PvPlatformVendor, PV_ATTR_BS_RT, 1, PvRuntimeStore},
    {u"DevMode", PvDriveLockVendor, PV_ATTR_NV_BS_RT, 1, PvRuntimeStore},
    {u"DriveLock", PvDriveLockVendor, PV_ATTR_NV_BS_RT, 32, PvRuntimeStore},
    {u"DriveLock", PvDriveLockVendor, PV_ATTR_NV_BS_RT, 32, PvBoundStore},
    {u"NewDriveLock", PvDriveLockVendor, PV_ATTR_NV_BS_RT, 32, PvRuntimeStore},
    {u"FSDB", PvDriveLockVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"SecureDiskStatus", PvDiskStatusVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"SecondaryDiskStatus", PvDiskStatusVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"TertiaryDiskStatus", PvDiskStatusVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"SecureDiskCommand", PvDiskCommandVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"SecondaryDiskCommand", PvDiskCommandVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"TertiaryDiskCommand", PvDiskCommandVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"PrimaryDriveHints", PvDiskStatusVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"SecondaryDriveHints", PvDiskStatusVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"TertiaryDriveHints", PvDiskStatusVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"PrimaryDiskSerialNumber", PvDiskStatusVendor, PV_ATTR_READ_ONLY, 0, PvRuntimeStore},
    {u"SecondaryDiskSerialNumber", PvDiskStatusVendor, PV_ATTR_READ_ONLY, 0, PvRuntimeStore},
    {u"TertiaryDiskSerialNumber", PvDiskStatusVendor, PV_ATTR_READ_ONLY, 0, PvRuntimeStore},
    {u"DiskInUse", PvDiskStatusVendor, PV_ATTR_NV_BS_RT, 0, PvRuntimeStore},
    {u"DiskAutoLock", PvDiskAutoLockVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"LockedDevices", PvDiskStatusVendor, PV_ATTR_BS_ONLY, 4, PvRuntimeStore},
    {u"SaveRecoverFlags", PvPlatformVendor, PV_ATTR_READ_ONLY, 2, PvRuntimeStore},
    {u"SmartSupport", PvDiskStatusVendor, PV_ATTR_READ_ONLY, 2, PvRuntimeStore},
    {u"NextLog", PvLogRotationVendor, PV_ATTR_NV_BS_RT, 4, PvRuntimeStore},
    {u"DIAG_DEBUG", PvAnyVendor, PV_ATTR_READ_ONLY, 0, PvRuntimeStore},
    {u"ICBNVRAMVarName", PvIcbVariable, PV_ATTR_NV_BS_RT, 4, PvBoundStore},
};

const size_t PvCatalogueCount = sizeof PvCatalogue / sizeof PvCatalogue[0];

static int sameName(const PV_CHAR16 *a, const PV_CHAR16 *b)
{
    while (*a && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

const PV_VARIABLE *PvFind(const PV_CHAR16 *Name, PV_VENDOR Vendor)
{
    for (size_t i = 0; i < PvCatalogueCount; ++i)
        if (PvCatalogue[i].Vendor == Vendor && sameName(PvCatalogue[i].Name, Name))
            return &PvCatalogue[i];
    return NULL;
}

int PvIsStoreOwn(const PV_CHAR16 *Name)
{
    const PV_VARIABLE *v = PvFind(Name, PvVarStoreVendor);
    return v && (v->Store == PvStoreOwn || sameName(v->Name, u"SoftBoardID"));
}

int PvLogName(uint32_t Slot, PV_CHAR16 Out[6])
{
    if (Slot >= PV_LOG_SLOTS)
        return 0;
    Out[0] = 'L';
    Out[1] = 'o';
    Out[2] = 'g';
    Out[3] = (PV_CHAR16)('0' + Slot / 10);
    Out[4] = (PV_CHAR16)('0' + Slot % 10);
    Out[5] = 0;
    return 1;
}

int PvIsProduction(const void *Value, size_t Size)
{
    const char *v = (const char *)Value;
    /* fail closed: only a value read within 40 bytes that does not begin "Pro" means development */
    if (!Value || Size > PV_EXECUTION_MODE_MAX)
        return 1;
    return Size >= 3 && v[0] == 'P' && v[1] == 'r' && v[2] == 'o';
}
