/* The preboot variables: vendor GUIDs, names, attributes and the records they hold. Plain C
   with fixed-width types only, so that the OS programs can include it as the preboot modules do. */
#ifndef PREBOOT_VARS_H
#define PREBOOT_VARS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
typedef char16_t PV_CHAR16;
#else
typedef uint16_t PV_CHAR16;
#endif

/* GUIDs in the {u32, u16, u16, u8[8]} layout, as initialisers. */
// clang-format off
#define PV_PLATFORM_VENDOR_GUID {0x845E3285, 0xC67C, 0x4F4B, {0x9A, 0xA4, 0x0A, 0xE9, 0x1B, 0xD3, 0x50, 0x89}}
#define PV_MFG_VARS_VENDOR_GUID {0x845E3285, 0xC67C, 0x4F4B, {0x9A, 0xA4, 0x0A, 0xE9, 0x1B, 0xD3, 0x50, 0x87}}
#define PV_BOOT_CONTROL_VENDOR_GUID {0x21C46DD4, 0x678D, 0x48C6, {0xAA, 0x37, 0x38, 0x7B, 0xFC, 0xFB, 0xD0, 0xFA}}
#define PV_EXECUTION_MODE_VENDOR_GUID {0x0429E79E, 0xD9BA, 0x412E, {0xA2, 0xBC, 0x1F, 0x3D, 0x24, 0x50, 0x41, 0xCE}}
#define PV_PRODUCT_IDENTITY_VENDOR_GUID {0x1429E79E, 0xD9BA, 0x412E, {0xA2, 0xBC, 0x1F, 0x3D, 0x24, 0x50, 0x41, 0xCE}}
#define PV_VAR_STORE_VENDOR_GUID {0x0DA5FBEB, 0xD439, 0x4B33, {0x92, 0x1B, 0x34, 0xB2, 0x44, 0xA1, 0xBC, 0xC5}}
#define PV_DISK_STATUS_VENDOR_GUID {0xE8D56211, 0x1010, 0x4A25, {0xB6, 0xAB, 0xD1, 0xAB, 0x7E, 0x98, 0xA2, 0x17}}
#define PV_DISK_COMMAND_VENDOR_GUID {0x4B31B1F2, 0xA5F6, 0x44A6, {0x9D, 0x43, 0x31, 0x20, 0xEC, 0xBB, 0x5F, 0xAB}}
#define PV_DRIVE_LOCK_VENDOR_GUID {0xEF288383, 0x8630, 0x4953, {0xAD, 0x00, 0xC3, 0x50, 0x8D, 0x8B, 0xEA, 0xF4}}
#define PV_DISK_AUTO_LOCK_VENDOR_GUID {0x7BB0CA8B, 0xD8AE, 0x427A, {0x8D, 0xAA, 0x6A, 0x92, 0xF4, 0xF3, 0x70, 0xAB}}
#define PV_LOG_ROTATION_VENDOR_GUID {0x66505659, 0xA341, 0x4C08, {0x81, 0xF0, 0x7A, 0x50, 0x4B, 0x56, 0x48, 0x9D}}
#define PV_MANUF_DATA_VENDOR_GUID {0xD2B9F4DC, 0xB3BD, 0x47A9, {0x84, 0x44, 0x46, 0xB6, 0xD8, 0x33, 0x87, 0x78}}
#define PV_LOGO_VENDOR_GUID {0x942AB8A2, 0xF9BE, 0x4455, {0xB6, 0x41, 0x11, 0x3B, 0x1F, 0x53, 0x91, 0xF3}}
#define PV_MAC_ADDRESS_VENDOR_GUID {0xAC24E842, 0xAAB9, 0x4F15, {0xB9, 0xFC, 0x18, 0x27, 0xA0, 0x1C, 0x9A, 0xBD}}
#define PV_GLOBAL_VARIABLE_GUID {0x8BE4DF61, 0x93CA, 0x11D2, {0xAA, 0x0D, 0x00, 0xE0, 0x98, 0x03, 0x2B, 0x8C}}
#define PV_SHELL_ENVIRONMENT_GUID {0x47C7B224, 0xC42A, 0x11D2, {0x8E, 0x57, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}}
/* The OS loader's runtime debug table (a configuration table in runtime-services data): u32
   count, then the count u32 image bases; after the switch to virtual addresses the bases are
   virtual (0 where one could not be converted) and the loader's own base is the last. */
#define PV_RUNTIME_DEBUG_TABLE_GUID {0x4C0AE51E, 0x89D4, 0x4643, {0x80, 0xBD, 0xB7, 0xC3, 0xEC, 0xB8, 0x80, 0x3F}}
#define PV_ICB_VARIABLE_GUID {0xE3EBF2C6, 0x1A88, 0x4C80, {0xAD, 0xEF, 0x4F, 0x42, 0xAD, 0x91, 0xA6, 0x2D}}
// clang-format on

typedef enum {
    PvPlatformVendor,
    PvMfgVarsVendor,
    PvBootControlVendor,
    PvExecutionModeVendor,
    PvProductIdentityVendor,
    PvVarStoreVendor,
    PvDiskStatusVendor,
    PvDiskCommandVendor,
    PvDriveLockVendor,
    PvDiskAutoLockVendor,
    PvLogRotationVendor,
    PvManufDataVendor,
    PvLogoVendor,
    PvMacAddressVendor,
    PvGlobalVariable,
    PvShellEnvironment,
    PvIcbVariable,
    PvAnyVendor, /* DIAG_DEBUG: the first variable of its name under any vendor */
    PvVendorCount
} PV_VENDOR;

typedef struct {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
} PV_GUID;

extern const PV_GUID PvVendorGuids[PvVendorCount - 1];

/* Attribute words as the modules pass them. */
#define PV_ATTR_NV 0x01u
#define PV_ATTR_BS 0x02u
#define PV_ATTR_RT 0x04u
#define PV_ATTR_NV_BS_RT 0x07u
#define PV_ATTR_BS_RT 0x06u
#define PV_ATTR_BS_ONLY 0x02u
#define PV_ATTR_NV_BS 0x03u /* kept from the OS: the password digests */
#define PV_ATTR_WRITE_PROTECT 0x80u /* the store's own bit: undeletable until rewritten without it */
#define PV_ATTR_NV_BS_RT_PROTECTED 0x87u
#define PV_ATTR_READ_ONLY 0u /* no module of the preboot writes it */

/* BootFlags */
#define PV_BOOT_FLAG_SKIP_PREBOOT_LIST 0x01u
#define PV_BOOT_FLAG_SKIP_BOOT_LIST 0x02u
#define PV_BOOT_FLAG_VERBOSE 0x04u

/* Board codes (SoftBoardID, BoardId) */
#define PV_BOARD_UNKNOWN 0u
#define PV_BOARD_100 0x100u
#define PV_BOARD_104 0x104u
#define PV_BOARD_105 0x105u
#define PV_BOARD_107 0x107u

/* Drive hints */
#define PV_HINT_SECURE_FILE_ERASE 0x01u
#define PV_HINT_ATA_ERASE 0x02u
#define PV_HINT_CRYPTO_ERASE 0x04u
#define PV_HINT_FIPS_140 0x08u

/* Core voltage modes */
#define PV_VOLTAGE_BOARD 0u
#define PV_VOLTAGE_MANUAL 64u
#define PV_VOLTAGE_ADAPTIVE 128u

#define PV_EXECUTION_MODE_MAX 40u
#define PV_PRODUCT_ANY "000000-0000"
#define PV_NETBOOT_DEFAULT_FILE "BOOTIA32.EFI"
#define PV_TIMEOUT_DEFAULT 4u
#define PV_LOG_SLOTS 32u /* "Log00" to "Log31" */
#define PV_QV_IP_MAX_RECORDS 17u
#define PV_DRIVE_LOCK_SIZE 32u

#pragma pack(push, 1)

/* QvIpAddress: a u32 count, then count of these */
typedef struct {
    char InterfaceKind[4]; /* "E100", "BRCM" or "UMAC" */
    uint32_t Address;
    uint32_t Mask;
    uint32_t Gateway;
} PV_IP_RECORD;

typedef struct {
    uint32_t Count;
    PV_IP_RECORD Records[PV_QV_IP_MAX_RECORDS];
} PV_QV_IP_ADDRESS;

/* NetBootServer and the address of ErrRptConfig */
typedef struct {
    uint8_t Address[16]; /* IPv4 in bytes 0 to 3, the rest 0 */
} PV_IP_ADDRESS;

typedef struct {
    uint32_t On; /* 1 */
    PV_IP_ADDRESS Server;
} PV_ERR_RPT_CONFIG;

typedef struct {
    uint8_t Mode;
    uint8_t Reserved[3];
    uint32_t MinimumMv;
    uint32_t MaximumMv;
} PV_CORE_VOLTAGE_SETTINGS;

typedef struct {
    uint8_t MirrorDriveLock; /* 1: mirror DriveLock between the stores */
    uint8_t UnlockWithBound; /* 1: unlock with the bound store's copy when the runtime one fails */
} PV_SAVE_RECOVER_FLAGS;

typedef struct {
    uint8_t Scrambled[PV_DRIVE_LOCK_SIZE]; /* all zero: no password */
} PV_DRIVE_LOCK;

/* The kinds of network interface in QvIpAddress, one row each: how the OS image loader
   recognises the interface (PCI vendor and device, device 0xFFFF for any; the ASIC's MAC has no
   PCI function of its own and is told by its "umac" device path). */
typedef struct {
    char Kind[4];
    uint16_t PciVendor; /* 0: not a PCI function */
    uint16_t PciDevice; /* PV_NET_ANY_DEVICE: any device of the vendor */
} PV_NET_KIND;
#define PV_NET_ANY_DEVICE 0xFFFFu
#define PV_NET_KIND_COUNT 3u
#define PV_NET_KIND_UMAC 2u /* the row of the ASIC's MAC */

/* BootArgPage: the page that the OS image loader leaves at the end of the image's RAM area
   (RAM end - ROM offset) for the OS. The fixed part is followed by one runtime entry per runtime
   memory region. */
#define PV_BOOT_ARG_PAGE_SIZE 0x1000u
#define PV_BOOT_ARG_SIGNATURE 0x55454649u /* "IFEU" */
#define PV_BOOT_ARG_BOOT_SIGNATURE 0x544F4F42u /* "BOOT", network download only */
#define PV_BOOT_ARG_MAGIC 0x12345678u
#define PV_BOOT_ARG_PLATFORM "KELMO"
#define PV_BOOT_ARG_RUNTIME_CACHED 0x01u
#define PV_BOOT_ARG_RUNTIME_MMIO 0x04u
#define PV_BOOT_ARG_DEBUG_MESSAGES 0x01u
#define PV_BOOT_ARG_DEBUG_CESH 0x02u
#define PV_BOOT_ARG_DEBUG_KDBG 0x04u

typedef struct {
    uint32_t Address;
    uint8_t Mac[6]; /* the device's own MAC address */
    uint16_t Port;
} PV_BOOT_ARG_HOST;

typedef struct {
    uint32_t Zero00;
    uint32_t Signature;
    uint32_t Length; /* (runtime entries - 1) x 20; 0 with no runtime entries */
    uint8_t Zero0C;
    uint8_t DebugFlags;
    uint8_t Reserved0E[0x16];
    uint32_t DeviceAddress;
    uint8_t DeviceMac[6];
    uint8_t Reserved2E[2];
    PV_BOOT_ARG_HOST DebugHost;
    PV_BOOT_ARG_HOST CeshHost;
    PV_BOOT_ARG_HOST KdbgHost;
    uint8_t Reserved54[6];
    uint16_t KitlTransport;
    uint32_t BootSignature;
    uint8_t Reserved60[0x20];
    uint32_t Magic;
    uint8_t Reserved84[0x0C];
    char Platform[8]; /* "KELMO" and three zero bytes */
    uint32_t Zero98;
    uint32_t Zero9C;
    uint8_t ReservedA0[0x14];
    uint32_t ZeroB4[5];
    uint32_t RuntimeVirtualBase; /* 0x80000000 - RuntimeTotal */
    uint32_t PageSize;
    uint32_t SystemTable; /* 0 when the switch to virtual addresses failed */
    uint32_t RuntimeTotal;
    uint32_t RuntimeCount;
} PV_BOOT_ARGS;

typedef struct {
    uint32_t Physical;
    uint32_t Virtual;
    uint32_t Size; /* whole 64 KiB units */
    uint32_t Zero;
    uint32_t Flags;
} PV_BOOT_ARG_RUNTIME;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(PV_GUID) == 16, "guid");
static_assert(sizeof(PV_IP_RECORD) == 16, "ip record");
static_assert(sizeof(PV_QV_IP_ADDRESS) == 4 + 17 * 16, "QvIpAddress");
static_assert(sizeof(PV_IP_ADDRESS) == 16, "ip address");
static_assert(sizeof(PV_ERR_RPT_CONFIG) == 20, "ErrRptConfig");
static_assert(sizeof(PV_CORE_VOLTAGE_SETTINGS) == 12, "CoreVoltageSettings");
static_assert(sizeof(PV_SAVE_RECOVER_FLAGS) == 2, "SaveRecoverFlags");
static_assert(sizeof(PV_DRIVE_LOCK) == 32, "DriveLock");
static_assert(sizeof(PV_NET_KIND) == 8, "net kind");
static_assert(sizeof(PV_BOOT_ARG_HOST) == 12, "boot arg host");
static_assert(offsetof(PV_BOOT_ARGS, DeviceAddress) == 0x24, "boot args");
static_assert(offsetof(PV_BOOT_ARGS, DebugHost) == 0x30, "boot args");
static_assert(offsetof(PV_BOOT_ARGS, KitlTransport) == 0x5A, "boot args");
static_assert(offsetof(PV_BOOT_ARGS, Magic) == 0x80, "boot args");
static_assert(offsetof(PV_BOOT_ARGS, Platform) == 0x90, "boot args");
static_assert(offsetof(PV_BOOT_ARGS, ZeroB4) == 0xB4, "boot args");
static_assert(sizeof(PV_BOOT_ARGS) == 0xDC, "boot args");
static_assert(sizeof(PV_BOOT_ARG_RUNTIME) == 20, "runtime entry");
#else
_Static_assert(sizeof(PV_GUID) == 16, "guid");
_Static_assert(sizeof(PV_IP_RECORD) == 16, "ip record");
_Static_assert(sizeof(PV_QV_IP_ADDRESS) == 4 + 17 * 16, "QvIpAddress");
_Static_assert(sizeof(PV_IP_ADDRESS) == 16, "ip address");
_Static_assert(sizeof(PV_ERR_RPT_CONFIG) == 20, "ErrRptConfig");
_Static_assert(sizeof(PV_CORE_VOLTAGE_SETTINGS) == 12, "CoreVoltageSettings");
_Static_assert(sizeof(PV_SAVE_RECOVER_FLAGS) == 2, "SaveRecoverFlags");
_Static_assert(sizeof(PV_DRIVE_LOCK) == 32, "DriveLock");
_Static_assert(sizeof(PV_NET_KIND) == 8, "net kind");
_Static_assert(sizeof(PV_BOOT_ARG_HOST) == 12, "boot arg host");
_Static_assert(offsetof(PV_BOOT_ARGS, DeviceAddress) == 0x24, "boot args");
_Static_assert(offsetof(PV_BOOT_ARGS, DebugHost) == 0x30, "boot args");
_Static_assert(offsetof(PV_BOOT_ARGS, KitlTransport) == 0x5A, "boot args");
_Static_assert(offsetof(PV_BOOT_ARGS, Magic) == 0x80, "boot args");
_Static_assert(offsetof(PV_BOOT_ARGS, Platform) == 0x90, "boot args");
_Static_assert(offsetof(PV_BOOT_ARGS, ZeroB4) == 0xB4, "boot args");
_Static_assert(sizeof(PV_BOOT_ARGS) == 0xDC, "boot args");
_Static_assert(sizeof(PV_BOOT_ARG_RUNTIME) == 20, "runtime entry");
#endif

/* PvStoreOwn: a name the store answers itself under VarStoreVendor (counters, error injection,
   reinitialisation, the board record); nothing of that name is kept as a variable. */
typedef enum { PvRuntimeStore, PvBoundStore, PvStoreOwn } PV_STORE;

/* One variable of the catalogue. Size 0: of varying size. */
typedef struct {
    const PV_CHAR16 *Name;
    PV_VENDOR Vendor;
    uint32_t Attributes; /* as written; PV_ATTR_READ_ONLY when no preboot module writes it */
    uint32_t Size;
    PV_STORE Store;
} PV_VARIABLE;

extern const PV_VARIABLE PvCatalogue[];
extern const PV_NET_KIND PvNetKinds[PV_NET_KIND_COUNT];
extern const size_t PvCatalogueCount;

/* The catalogue's entry of a name under a vendor, or null. */
const PV_VARIABLE *PvFind(const PV_CHAR16 *Name, PV_VENDOR Vendor);

/* Name of the event-log variable of a slot ("Log" and two digits) into Out (6 characters). */
/* TRUE when Name is one that the store answers itself (SoftBoardID among them). */
int PvIsStoreOwn(const PV_CHAR16 *Name);

int PvLogName(uint32_t Slot, PV_CHAR16 Out[6]);

/* TRUE when an ExecutionMode value of Size bytes means production mode. Fails closed: a value
   that could not be read (null) or is longer than 40 bytes counts as production; only a value read
   within 40 bytes that does not begin "Pro" means development. */
int PvIsProduction(const void *Value, size_t Size);

#ifdef __cplusplus
}
#endif

#endif
