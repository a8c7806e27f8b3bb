// The device manager's driver loading: a key names a driver; one instance per key and process.
#include <mutex>
#include <set>
#include <string>

#include "devload.h"

namespace {
std::mutex g_lock;
std::set<std::u16string> g_loaded;
uintptr_t g_next = 0x4000;
} // namespace

extern "C" HANDLE ActivateDeviceEx(LPCWSTR key, const REGINI *regValues, DWORD count, LPVOID context)
{
    (void)context;
    if (!key || (count && !regValues)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, 0, &h) != ERROR_SUCCESS) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    RegCloseKey(h);
    std::u16string name;
    for (const WCHAR *p = key; *p; ++p)
        name += (*p >= u'a' && *p <= u'z') ? char16_t(*p - 32) : char16_t(*p);
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_loaded.insert(name).second) {
        SetLastError(ERROR_DEVICE_IN_USE);
        return nullptr;
    }
    return reinterpret_cast<HANDLE>(g_next++);
}
