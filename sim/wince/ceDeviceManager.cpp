// The device manager: a registry key loads a driver once per process; its device name opens it.
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "ceInternal.h"
#include "ceStreamDrivers.h"
#include "ceEngineSim.h"
#include "devload.h"

namespace cesim {

namespace {

// Activation opens a registry key, picks a driver by the upper-cased key and records it in two
// maps: one by key, which refuses a second load, and one by device name, which opens and power
// changes look up. A device must therefore be activated before it can be opened. An open wraps the
// shared driver in a handle object, and control requests go through that object to the driver. One
// mutex guards the maps; opens, power changes and control requests call the driver without holding
// it, while activation holds it as the driver is made.
constexpr int kStreamDevice = 0x5D01; // an object kind of this file's own

struct DeviceEntry {
    const char16_t *key;
    const char16_t *device;
    // Runs with g_lock held, and the key is closed as soon as it returns, so a factory must
    // neither keep the HKEY nor call back into functions that take the lock.
    std::shared_ptr<StreamDriver> (*make)(HKEY key);
};
// The layer's drivers: key and device name (upper case).
const DeviceEntry kDevices[] = {
    {u"DRIVERS\\QV\\PRINT\\ENGSERIAL", u"ENG1:", makeEngSerial},
    {u"DRIVERS\\QV\\PRINT\\ENGBUS", u"CED1:", makeEngBus},
    {u"DRIVERS\\QV\\PRINT\\DROVLINK", u"DVC1:", makeDrovlink},
};

// Construction and destruction pair opened() with closed(), and copying is barred, so one object
// can't report its closing twice.
struct StreamObj : Object {
    StreamObj(std::shared_ptr<StreamDriver> d, bool keep) : Object(kStreamDevice), driver(std::move(d)), keepOnce(keep)
    {
        driver->opened();
    }
    ~StreamObj() override { driver->closed(); }
    StreamObj(const StreamObj &) = delete;
    StreamObj &operator=(const StreamObj &) = delete;
    // The exchange clears the flag as it reads it, so at most one close is told to keep the
    // handle.
    bool keepOnClose() override { return std::exchange(keepOnce, false); }
    std::shared_ptr<StreamDriver> driver;
    bool keepOnce; // the first close leaves the handle open
};

std::mutex g_lock;
// Drivers a test hands the layer: key (upper case) -> device name and requests.
struct TestDriver : StreamDriver {
    explicit TestDriver(CeSimStreamRequest r) : request(std::move(r)) {}
    BOOL control(DWORD code, const void *in, DWORD inSize, void *out, DWORD outSize, DWORD *returned) override
    {
        return request(code, in, inSize, out, outSize, returned);
    }
    CeSimStreamRequest request;
};
std::map<std::u16string, std::pair<std::u16string, std::shared_ptr<StreamDriver>>> g_testDrivers;
// A key that has no driver is stored with a null pointer, so its second activation is refused like
// that of any loaded key.
std::map<std::u16string, std::shared_ptr<StreamDriver>> g_byKey; // loaded keys
// A loaded device name: its driver and the key that loaded it.
struct LoadedDevice {
    std::shared_ptr<StreamDriver> driver;
    std::u16string key;
};
std::map<std::u16string, LoadedDevice> g_byDevice;
uintptr_t g_next = 0x4000;

// Changes only a to z, so "eng1:" becomes "ENG1:"; s must not be null.
std::u16string upper(const char16_t *s)
{
    std::u16string out;
    for (; *s; ++s)
        out += (*s >= u'a' && *s <= u'z') ? char16_t(*s - 32) : *s;
    return out;
}

const DeviceEntry *entryOfKey(const std::u16string &key)
{
    for (const DeviceEntry &e : kDevices)
        if (key == e.key)
            return &e;
    return nullptr;
}

// The key's "AllowDoubleClose" (32-bit) counts the device's opens down: the open that finds it 0
// removes it and gets a handle whose first close leaves it open. Absent, every close ends its
// handle.
bool allowsDoubleClose(const std::u16string &key)
{
    HKEY h = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, 0, &h) != ERROR_SUCCESS)
        return false;
    DWORD left = 0, type = 0, size = sizeof left;
    bool keep = false;
    if (RegQueryValueExW(h, u"AllowDoubleClose", nullptr, &type, reinterpret_cast<BYTE *>(&left), &size) ==
            ERROR_SUCCESS &&
        type == REG_DWORD && size == sizeof left) {
        // With a stored 2, the first open writes 1, the second writes 0, and the third finds 0,
        // deletes the value and returns true.
        keep = left == 0;
        if (keep)
            RegDeleteValueW(h, u"AllowDoubleClose");
        else {
            --left;
            RegSetValueExW(h, u"AllowDoubleClose", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&left), sizeof left);
        }
    }
    RegCloseKey(h);
    return keep;
}

} // namespace

HANDLE openStreamDevice(const char16_t *name)
{
    std::u16string dev = upper(name);
    LoadedDevice loaded;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_byDevice.find(dev);
        if (it != g_byDevice.end())
            loaded = it->second;
    }
    if (!loaded.driver) {
        // A built-in name that isn't loaded yet is an error, but an unknown name gives a plain
        // null, so the caller can tell the two apart. A test driver's own device name also gives
        // null until its key is activated.
        for (const DeviceEntry &e : kDevices)
            if (dev == e.device) {
                SetLastError(ERROR_DEV_NOT_EXIST);
                return INVALID_HANDLE_VALUE;
            }
        return nullptr;
    }
    // Runs after the lock is released. Each call to allowsDoubleClose uses up one count, so it
    // must be made just once per open.
    return addHandle(std::make_shared<StreamObj>(loaded.driver, allowsDoubleClose(loaded.key)));
}

bool streamDevicePower(const char16_t *name, int state)
{
    std::shared_ptr<StreamDriver> driver;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_byDevice.find(upper(name));
        if (it == g_byDevice.end())
            return false;
        driver = it->second.driver;
    }
    driver->power(state);
    return true;
}

BOOL streamDeviceControl(HANDLE h, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD returned,
                         bool *handled)
{
    auto s = findHandleOf<StreamObj>(h, kStreamDevice);
    *handled = s != nullptr;
    if (!s)
        return FALSE;
    // A local count gives the driver a valid pointer even when the caller passes null for
    // returned.
    DWORD n = 0;
    BOOL ok = s->driver->control(code, in, inSize, out, outSize, &n);
    if (returned)
        *returned = n;
    return ok;
}

} // namespace cesim

using namespace cesim;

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
    std::u16string name = upper(key);
    // Held from the check to the insertions, so two threads can't both load the same key.
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_byKey.count(name)) {
        RegCloseKey(h);
        SetLastError(ERROR_DEVICE_IN_USE);
        return nullptr;
    }
    auto test = g_testDrivers.find(name);
    const DeviceEntry *entry = entryOfKey(name);
    // A test driver wins over a built-in one registered for the same key.
    std::shared_ptr<StreamDriver> driver = test != g_testDrivers.end() ? test->second.second
                                           : entry                     ? entry->make(h)
                                                                       : nullptr;
    RegCloseKey(h);
    g_byKey[name] = driver;
    if (test != g_testDrivers.end())
        g_byDevice[test->second.first] = {driver, name};
    else if (entry && driver)
        g_byDevice[entry->device] = {driver, name};
    return reinterpret_cast<HANDLE>(g_next++);
}

void CeSimAddStreamDriver(const char16_t *key, const char16_t *device, CeSimStreamRequest request)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Replacing the entry of a key that is already loaded doesn't affect its device, because
    // g_byDevice holds its own pointer to the earlier driver.
    g_testDrivers[upper(key)] = {upper(device), std::make_shared<TestDriver>(std::move(request))};
}
