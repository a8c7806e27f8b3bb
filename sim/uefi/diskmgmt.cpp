// The disk-management stand-in: numbers a test sets, a log of what was asked.
#include <string.h>

#include "UefiSimDiskManagement.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

// Serves the disk-management protocol from a table of per-drive settings that tests edit directly.
// Each call checks its arguments first; locking, key retrieval and erasing then return the status
// the test configured for that drive if it is an error. Successful state changes, locks and erases
// append a line to g_log, which tests read back. diskManagementInit resets all of this and
// publishes the protocol, so tests must configure drives after it.
UINT8 g_security;
UefiSimDiskDrive g_drives[DISK_DRIVES];
std::vector<std::string> g_log;
EFI_HANDLE g_handle;

EFI_STATUS EFIAPI reserved() { return EFI_UNSUPPORTED; }

EFI_STATUS EFIAPI setDriveState(UINT32 drive, UINT32 state)
{
    if (drive >= DISK_DRIVES)
        return EFI_INVALID_PARAMETER;
    g_drives[drive].State = state;
    g_log.push_back("state " + std::to_string(drive) + " " + std::to_string(state));
    return EFI_SUCCESS;
}

// The key is checked only for a null pointer with a nonzero length. It is neither stored nor
// compared, so locking leaves the drive's Key as the test set it.
EFI_STATUS EFIAPI lockDrive(UINT8 *key, UINT32 length, UINT32, UINT32, UINT32 drive)
{
    if (drive >= DISK_DRIVES || (!key && length))
        return EFI_INVALID_PARAMETER;
    // A configured failure returns before the log line, so the log holds successful locks only.
    if (EFI_ERROR(g_drives[drive].LockStatus))
        return g_drives[drive].LockStatus;
    g_log.push_back("lock " + std::to_string(drive));
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getDriveKey(UINT8 **key, UINT32 *length, UINT32 *info1, UINT32 *info2, UINT32 *flag, UINT32 drive)
{
    if (drive >= DISK_DRIVES || !key || !length || !info1 || !info2 || !flag)
        return EFI_INVALID_PARAMETER;
    UefiSimDiskDrive &d = g_drives[drive];
    if (EFI_ERROR(d.KeyStatus))
        return d.KeyStatus;
    VOID *p = nullptr;
    // The caller owns this pool buffer. An empty key still allocates one byte, so success comes
    // with a real buffer while the length reports 0.
    EFI_STATUS s = gBS->AllocatePool(EfiBootServicesData, d.Key.size() ? d.Key.size() : 1, &p);
    if (EFI_ERROR(s))
        return s;
    if (!d.Key.empty())
        memcpy(p, d.Key.data(), d.Key.size());
    *key = (UINT8 *)p;
    *length = (UINT32)d.Key.size();
    *info1 = 1;
    *info2 = 2;
    *flag = 0;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getDriveState(UINT32 drive, UINT32 *state)
{
    if (drive >= DISK_DRIVES || !state)
        return EFI_INVALID_PARAMETER;
    *state = g_drives[drive].State;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getDriveCapability(UINT32 drive, UINT32 *capability)
{
    if (drive >= DISK_DRIVES || !capability)
        return EFI_INVALID_PARAMETER;
    *capability = g_drives[drive].Capability;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI getSecurityState(UINT8 *state)
{
    if (!state)
        return EFI_INVALID_PARAMETER;
    *state = g_security;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI eraseDrive(UINT32 length, UINT32, UINT32, UINT8 *key, UINT32, UINT32 method, UINT32 drive)
{
    if (drive >= DISK_DRIVES || (method != DISK_ERASE_CRYPTO && method != DISK_ERASE_SECURE))
        return EFI_INVALID_PARAMETER;
    UefiSimDiskDrive &d = g_drives[drive];
    // The length must match exactly before any bytes are compared, so memcmp stays within the
    // stored key. A drive with an empty key accepts only length 0, and then the key pointer may be
    // null.
    if (length != d.Key.size() || (length && (!key || memcmp(key, d.Key.data(), length) != 0)))
        return EFI_ACCESS_DENIED;
    // Checked after the key, so a wrong key gives EFI_ACCESS_DENIED even when the test configured
    // another erase failure.
    if (EFI_ERROR(d.EraseStatus))
        return d.EraseStatus;
    // The log line is the only effect of an erase; the drive's State and Key stay as they were.
    g_log.push_back("erase " + std::to_string(drive) + " " + std::to_string(method));
    return EFI_SUCCESS;
}

DISK_MANAGEMENT_PROTOCOL g_protocol = {reserved,      setDriveState,      lockDrive,        getDriveKey,
                                       getDriveState, getDriveCapability, getSecurityState, eraseDrive};
EFI_GUID kGuid = DISK_MANAGEMENT_PROTOCOL_GUID;

} // namespace

void diskManagementInit()
{
    g_security = 0;
    for (UefiSimDiskDrive &d : g_drives)
        d = UefiSimDiskDrive();
    g_log.clear();
    // A null handle makes the install create a new one instead of reusing the handle of an earlier
    // run.
    g_handle = nullptr;
    gBS->InstallProtocolInterface(&g_handle, &kGuid, EFI_NATIVE_INTERFACE, &g_protocol);
}

} // namespace uefisim

void UefiSimDiskSecurityState(UINT8 state) { uefisim::g_security = state; }

// Returns a live reference, so edits take effect on the next protocol call. The index wraps:
// DISK_DRIVES itself selects drive 0.
UefiSimDiskDrive &UefiSimDiskDriveAt(UINT32 drive) { return uefisim::g_drives[drive % DISK_DRIVES]; }

std::vector<std::string> UefiSimDiskLog() { return uefisim::g_log; }

void UefiSimDiskManagementRemove()
{
    if (uefisim::g_handle)
        uefisim::gBS->UninstallProtocolInterface(uefisim::g_handle, &uefisim::kGuid, &uefisim::g_protocol);
    // Clearing the handle turns a second removal into a no-op.
    uefisim::g_handle = nullptr;
}
