// The disk's power state through the power manager: PowerSave and the spin-down and spin-up cycles.
#include <string>

#include "Diskwarden.h"
#include "pm.h"

namespace {

constexpr int kSpinCycles = 100;
// With 100 cycles the waits alone take 3000 seconds, or 50 minutes.
constexpr DWORD kSpinWaitMs = 30000;
constexpr DWORD kSpinWrite = 512;

// The power name of a disk's block device.
std::u16string powerName(const WCHAR *disk)
{
    return std::u16string(u"{8DD679CE-8AB4-43c8-A14A-EA4963FAA715}\\") + disk;
}

DWORD setPower(const WCHAR *disk, CEDEVICE_POWER_STATE state)
{
    // Held in a local so the buffer lives through the call; the cast is there because the function
    // takes a non-const pointer.
    std::u16string name = powerName(disk);
    return SetDevicePower(const_cast<char16_t *>(name.c_str()), POWER_NAME, state);
}

DWORD getPower(const WCHAR *disk, CEDEVICE_POWER_STATE *state)
{
    std::u16string name = powerName(disk);
    return GetDevicePower(const_cast<char16_t *>(name.c_str()), POWER_FORCE, state);
}

// The state a power-save level asks for: 2 and 3 spin down, 4 switches off, the rest run.
CEDEVICE_POWER_STATE levelState(int level)
{
    if (level == 2 || level == 3)
        return D3;
    if (level == 4)
        return D4;
    return D0;
}

} // namespace

int PowerSave(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 4) {
        DwPrint(u"\r\n%s <dsk name> <get/set> <powersave level>\r\n", word);
        DwPrint(u"\r\n%s DSK1: set 3\r\n", word);
        return 0;
    }
    const WCHAR *disk = argv[2];
    // The comparison ignores case, and a word other than get is treated as a request to set.
    if (!_wcsicmp(argv[3], u"get")) {
        CEDEVICE_POWER_STATE state = PwrDeviceUnspecified;
        DWORD e = getPower(disk, &state);
        if (e != ERROR_SUCCESS) {
            DwPrint(u"PowerSave FAILED: Store: %s\n", disk);
            return int(e);
        }
        switch (state) {
        case D0: DwPrint(u"Disk PowerSave is D0\n"); break;
        case D1: DwPrint(u"Disk PowerSave is D1\n"); break;
        case D2: DwPrint(u"Disk PowerSave is D2\n"); break;
        case D3:
        case D4: DwPrint(u"Disk PowerSave is D4\n"); break;
        default: DwPrint(u"Disk PowerSave is UNKNOWN\n"); break;
        }
        return 0;
    }
    uint32_t typed = 0;
    // The count is tested first because an argc of 4 is enough for get, and argv[4] holds no
    // argument then.
    if (argc < 5 || !DwDecimal(argv[4], &typed)) {
        DwPrint(u" -- Need to specify a power save level\r\n");
        return 0;
    }
    int level = int(typed);
    if (level > 5) {
        DwPrint(u" -- Power save level is 0 - 5: %d\r\n", level);
        return 0;
    }
    // The level is mapped, not passed on: 3 asks for D3, while 0, 1 and 5 ask for D0. The closing
    // line repeats the typed level, not the state.
    DWORD e = setPower(disk, levelState(level));
    if (e != ERROR_SUCCESS) {
        DwPrint(u"PowerSave FAILED: Store: %s\n", disk);
        return int(e);
    }
    DwPrint(u"Set PowerSave is set to: 0x%0x\n", level);
    return 0;
}

int SpinDownUp(const WCHAR *word, int argc, WCHAR **argv)
{
    if (argc < 4) {
        DwPrint(u"\r\n%s <dsk name> <Path name to partition>\r\n", word);
        DwPrint(u"\r\n%s DSK1: \\customer\r\n", word);
        return 15;
    }
    const WCHAR *disk = argv[2];
    std::u16string path = std::u16string(argv[3]) + u"\\DefaultFile";
    // Write-through and unbuffered, so a write goes to the disk and spins it up instead of staying
    // in a cache.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_FLAG_WRITE_THROUGH | FILE_FLAG_NO_BUFFERING, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DwPrint(u"File Open failed for %s, error: %d\r\n", path.c_str(), int(GetLastError()));
        return 0;
    }
    static uint8_t block[kSpinWrite];
    setPower(disk, D3);
    // Stays 1 if all 100 cycles pass; a failed state query replaces it with its error code and a
    // failed or short write with 0.
    int result = 1;
    for (int cycle = 0; cycle < kSpinCycles; ++cycle) {
        DwPrint(u"Loop: %d, waiting for disk to spin-down\r\n", cycle);
        CEDEVICE_POWER_STATE state = PwrDeviceUnspecified;
        DWORD e = getPower(disk, &state);
        if (e != ERROR_SUCCESS) {
            DwPrint(u"PowerSave FAILED: Store: %s, err: %d\n", disk, int(e));
            result = int(e);
            break;
        }
        DwPrint(u"Disk PowerSave is D%d\r\n", int(state));
        // The previous cycle's write may have woken the disk, so the spin-down is requested again
        // unless it already reports D3.
        if (state != D3)
            setPower(disk, D3);
        Sleep(kSpinWaitMs);
        DWORD put = 0;
        // Each write follows the last one, so a full run leaves 100 blocks of 512 zero bytes,
        // 51200 in total, in the file, which is not deleted here.
        if (!WriteFile(file, block, kSpinWrite, &put, nullptr) || put != kSpinWrite) {
            DwPrint(u"Write Failed, error: %d\r\n", int(GetLastError()));
            result = 0;
            break;
        }
    }
    CloseHandle(file);
    DwReportResult(result, disk, u"CmdForceDiskSpinDownUp");
    return result;
}
