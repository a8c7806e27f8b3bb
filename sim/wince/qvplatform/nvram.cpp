// The NV device: the preboot firmware's variables through the store.
#include "QvPlatformOS.h"
#include "ceSim.h"
#include "nvStore.h"

namespace {

// A name of 511 characters passes and one of 512 is refused; wcsnlen stops at the limit, so an
// unterminated name is not read past it.
constexpr size_t kNameMax = 512;
constexpr DWORD kInvalidParameter = 0x80000002UL;
constexpr DWORD kBufferTooSmall = 0x80000005UL;
// A fixed token with nothing allocated behind it: each successful open returns the same value, and
// the other calls only compare against it.
HANDLE const kDevice = reinterpret_cast<HANDLE>(0x4E560001);

bool nameOk(LPCWSTR name) { return name && wcsnlen(name, kNameMax) < kNameMax; }

} // namespace

extern "C" {

DWORD GetNVRamDevice(HANDLE *device)
{
    if (!device)
        return kInvalidParameter;
    uint32_t s = nvstore::open(CeSimRunFolder());
    if (s == 0)
        *device = kDevice;
    return s;
}

DWORD GetNVRamVariable(HANDLE device, LPCWSTR name, const GUID *vendor, DWORD *attributes, DWORD *size, void *data)
{
    if (device != kDevice || !nameOk(name) || !vendor || !size)
        return kInvalidParameter;
    // Without a buffer the capacity counts as 0, whatever *size says, so the caller gets "too
    // small" and the size needed.
    uint32_t attr = 0, n = data ? uint32_t(*size) : 0;
    uint32_t s = nvstore::getVariable(name, vendor, &attr, &n, data);
    // On "too small" n is the size needed; on other errors the caller's size stays as it was.
    if (s == 0 || s == kBufferTooSmall)
        *size = n;
    if (s == 0 && attributes)
        *attributes = attr;
    return s;
}

DWORD SetNVRamVariable(HANDLE device, LPCWSTR name, const GUID *vendor, DWORD attributes, DWORD size, const void *data)
{
    // Null data is accepted with size 0, because that pair deletes the variable.
    if (device != kDevice || !nameOk(name) || !vendor || (size && !data))
        return kInvalidParameter;
    return nvstore::setVariable(name, vendor, uint32_t(attributes), uint32_t(size), data);
}

DWORD GetNextNVRamVariableName(HANDLE device, DWORD *nameSize, LPWSTR name, GUID *vendor)
{
    if (device != kDevice || !nameSize || !name || !vendor)
        return kInvalidParameter;
    uint32_t n = uint32_t(*nameSize);
    uint32_t s = nvstore::nextVariableName(&n, name, vendor);
    if (s == 0 || s == kBufferTooSmall)
        *nameSize = n;
    return s;
}

} // extern "C"
