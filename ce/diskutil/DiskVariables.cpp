// The preboot firmware's variables: the disk variable list, the store walk and the writes.
#include <string.h>

#include <vector>

#include "Diskwarden.h"
#include "UEFIlib.h"

namespace {

constexpr DWORD kEfiSuccess = 0;
constexpr DWORD kEfiBufferTooSmall = 0x80000005UL;
constexpr DWORD kEfiNotFound = 0x8000000EUL;
constexpr DWORD kEfiOutOfResources = 0x80000009UL;
constexpr DWORD kSerialBytes = 66;

const GUID kDriveLockVendor = {0xEF288383, 0x8630, 0x4953, {0xAD, 0x00, 0xC3, 0x50, 0x8D, 0x8B, 0xEA, 0xF4}};
const GUID kDiskStatusVendor = {0xE8D56211, 0x1010, 0x4A25, {0xB6, 0xAB, 0xD1, 0xAB, 0x7E, 0x98, 0xA2, 0x17}};
const GUID kDiskCommandVendor = {0x4B31B1F2, 0xA5F6, 0x44A6, {0x9D, 0x43, 0x31, 0x20, 0xEC, 0xBB, 0x5F, 0xAB}};
const GUID kDiskAutoLockVendor = {0x7BB0CA8B, 0xD8AE, 0x427A, {0x8D, 0xAA, 0x6A, 0x92, 0xF4, 0xF3, 0x70, 0xAB}};

struct DiskVariable {
    const WCHAR *name;
    const GUID *vendor;
    DWORD size;
};

const DiskVariable kDiskVariables[] = {
    {u"SecureDiskCommand", &kDiskCommandVendor, 4},
    {u"SecureDiskStatus", &kDiskStatusVendor, 4},
    {u"PrimaryDiskSerialNumber", &kDiskStatusVendor, kSerialBytes},
    {u"PrimaryDriveHints", &kDiskStatusVendor, 4},
    {u"SecondaryDiskCommand", &kDiskCommandVendor, 4},
    {u"SecondaryDiskStatus", &kDiskStatusVendor, 4},
    {u"SecondaryDiskSerialNumber", &kDiskStatusVendor, kSerialBytes},
    {u"SecondaryDriveHints", &kDiskStatusVendor, 4},
    {u"TertiaryDiskCommand", &kDiskCommandVendor, 4},
    {u"TertiaryDiskStatus", &kDiskStatusVendor, 4},
    {u"TertiaryDiskSerialNumber", &kDiskStatusVendor, kSerialBytes},
    {u"TertiaryDriveHints", &kDiskStatusVendor, 4},
    {u"DiskAutoLock", &kDiskAutoLockVendor, 4},
    {u"CDELevel", &kDriveLockVendor, 4},
    {u"CDEcbc", &kDriveLockVendor, 4},
    {u"CDEVolatility", &kDwPlatformVendor, 4},
};

HANDLE openUefi() { return DwOpenDevice(u"EFI1:"); }

// Walks the store; prints each variable (or the one named), or writes `value` into the first
// variable of that name. The last UEFI status.
DWORD walkStore(HANDLE dev, const WCHAR *wanted, const uint32_t *value)
{
    std::vector<WCHAR> name(1, 0);
    DWORD nameSize = 2;
    std::vector<uint8_t> data;
    bool matched = false;
    DWORD status;
    GUID vendor{}; // the previous variable's, as the walk goes on from it
    for (;;) {
        DWORD size = nameSize;
        status = UEFIGetNextVariableName(dev, &size, name.data(), &vendor);
        if (status == kEfiBufferTooSmall) {
            std::vector<WCHAR> bigger((size + 16 + 1) / 2, 0);
            memcpy(bigger.data(), name.data(), name.size() * sizeof(WCHAR));
            name.swap(bigger);
            nameSize = DWORD(name.size() * sizeof(WCHAR));
            size = nameSize;
            status = UEFIGetNextVariableName(dev, &size, name.data(), &vendor);
        }
        if (status != kEfiSuccess) {
            if (status == kEfiNotFound)
                status = kEfiSuccess;
            break;
        }
        name.back() = 0;
        if (wanted && wcscmp(name.data(), wanted))
            continue;
        matched = true;
        DWORD attributes = 0;
        DWORD dataSize = 1;
        uint8_t scratch = 0;
        status =
            UEFIGetVariable(dev, name.data(), &vendor, &attributes, &dataSize, data.empty() ? &scratch : data.data());
        if (status == kEfiBufferTooSmall) {
            data.assign(dataSize + 22, 0);
            status = UEFIGetVariable(dev, name.data(), &vendor, &attributes, &dataSize, data.data());
        } else if (status == kEfiSuccess && data.empty()) {
            data.assign(1 + 22, 0);
            data[0] = scratch;
        }
        if (status == kEfiNotFound) { // gone since the walk named it
            status = kEfiSuccess;
            continue;
        }
        if (status != kEfiSuccess)
            break;
        WCHAR guid[64];
        DwGuidText(vendor, guid, 64);
        if (value) {
            // Only a 32-bit variable takes the 32-bit value.
            if (dataSize != 4) {
                DwPrint(u"Setting %s refused: %s holds %d bytes, not 4\r\n", name.data(), guid, int(dataSize));
            } else {
                status = UEFISetVariable(dev, name.data(), &vendor, attributes, 4, value);
                if (status != kEfiSuccess)
                    DwPrint(u"Setting %s failed: 0x%08x\r\n", name.data(), unsigned(status));
                else
                    DwPrint(u"Variable %s:%s set to %u\r\n", guid, name.data(), unsigned(*value));
            }
            break;
        }
        DwPrint(u"Variable %s '%s:%s' DataSize = %x\r\n", DwAttributeText(attributes), guid, name.data(),
                unsigned(dataSize));
        DwVariableDump(data.data(), dataSize);
    }
    if (!matched && status == kEfiSuccess) {
        if (wanted)
            DwPrint(u"Variable %s not found\r\n", wanted);
        else
            DwPrint(u"Variable Store is empty\r\n");
    }
    return status;
}

} // namespace

const GUID kDwPlatformVendor = {0x845E3285, 0xC67C, 0x4F4B, {0x9A, 0xA4, 0x0A, 0xE9, 0x1B, 0xD3, 0x50, 0x89}};

const WCHAR *DwAttributeText(DWORD attributes)
{
    static const WCHAR *const texts[8] = {u"invalid", u"invalid",  u"BS",    u"NV+BS",
                                          u"RT+BS",   u"NV+RT+BS", u"RT+BS", u"NV+RT+BS"};
    return texts[attributes & 7];
}

void DwGuidText(const GUID &g, WCHAR *text, DWORD length)
{
    _snwprintf(text, length, u"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
               unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
               g.Data4[5], g.Data4[6], g.Data4[7]);
}

void DwVariableDump(const uint8_t *data, DWORD length)
{
    for (DWORD piece = 0; piece < length; piece += 32) {
        DWORD end = length - piece < 32 ? length : piece + 32;
        for (DWORD row = piece; row < end; row += 16) {
            char hex[49] = {}, text[17] = {};
            DWORD n = end - row < 16 ? end - row : 16;
            for (DWORD i = 0; i < n; ++i) {
                uint8_t b = data[row + i];
                snprintf(hex + 3 * i, 4, i == 7 ? "%02X-" : "%02X ", b);
                text[i] = b >= 0x20 && b <= 0x7A ? char(b) : '.';
            }
            DwPrint(u"%*S%08x: %-48S *%S*\r\n", 2, "", unsigned(row), hex, text);
        }
    }
}

int WriteUefiVariable(const WCHAR *name, const GUID *vendor, DWORD attributes, DWORD size, const void *data)
{
    HANDLE dev = openUefi();
    if (dev == INVALID_HANDLE_VALUE) {
        DwPrint(u"QVEF: SetVariable:: Failed to open UEFI driver\r\n");
        return 0;
    }
    DWORD s = UEFISetVariable(dev, name, vendor, attributes, size, data);
    CloseHandle(dev);
    if (s != kEfiSuccess) {
        DwPrint(u"QVEF: SetVariable:: Failed set the %s variable: 0x%08x\r\n", name, unsigned(s));
        return 0;
    }
    return 1;
}

int ReadDiskVariables()
{
    HANDLE dev = openUefi();
    if (dev == INVALID_HANDLE_VALUE) {
        DwPrint(u"GetDiskVariables Failed to open UEFI driver: %d", int(GetLastError()));
        return 0;
    }
    for (const DiskVariable &v : kDiskVariables) {
        // One more character than the variable may hold: the text is always terminated.
        WCHAR buf[kSerialBytes / 2 + 1] = {};
        DWORD size = v.size;
        DWORD s = UEFIGetVariable(dev, v.name, v.vendor, nullptr, &size, buf);
        if (s != kEfiSuccess) {
            DwPrint(u"%s: Variable does not exist\r\n", v.name);
        } else if (v.size <= 4) {
            uint32_t value;
            memcpy(&value, buf, 4);
            DwPrint(u"%s: 0x%x\r\n", v.name, unsigned(value));
        } else {
            DwPrint(u"%s: %s\r\n", v.name, buf);
        }
    }
    CloseHandle(dev);
    return 1;
}

DWORD DumpVariableStore(const WCHAR *name, bool set, const uint32_t *value)
{
    HANDLE dev = openUefi();
    if (dev == INVALID_HANDLE_VALUE) {
        DwPrint(u"DumpVariableStore Failed to open UEFI driver: %d", int(GetLastError()));
        return 0;
    }
    DWORD s = walkStore(dev, name, set ? value : nullptr);
    CloseHandle(dev);
    return s;
}

int DiskVariables(const WCHAR *, int, WCHAR **) { return ReadDiskVariables(); }

int DumpVariables(const WCHAR *, int argc, WCHAR **argv)
{
    DumpVariableStore(argc >= 3 ? argv[2] : nullptr, false, nullptr);
    return 0;
}

int SetVariable(const WCHAR *word, int argc, WCHAR **argv)
{
    uint32_t value = 0;
    if (argc < 4 || !DwDecimal(argv[3], &value)) {
        DwPrint(u"\r\n%s <variable name> <value>\r\n", word);
        DwPrint(u"\t%s CDELevel 2\r\n", word);
        return 0;
    }
    return int(DumpVariableStore(argv[2], true, &value));
}
