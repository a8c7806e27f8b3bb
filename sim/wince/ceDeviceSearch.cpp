// The device manager's search by legacy name (devmgr.h) over the names that device libraries
// register (cedevices.h).
#include <mutex>

#include "ceInternal.h"
#include "cedevices.h"
#include "devmgr.h"

namespace cesim {
namespace {

// Registration fills a fixed table of 16 entries, and a search takes the first one, in order of
// registration, whose legacy name matches regardless of case and whose presence check succeeds. A
// hit fills the caller's record and returns a handle to a search object that holds no position.
// One mutex guards the table and its count; presence checks run under it, so they must not
// register names or start a search.
struct Legacy {
    const WCHAR *legacy, *device, *library;
    bool (*present)();
};

std::mutex namesLock;
Legacy names[16];
int count = 0;

struct SearchObj : Object {
    SearchObj() : Object(kDeviceSearch) {}
};

// Cuts the text to room - 1 characters and terminates it, so room must be at least 1; with 6, five
// characters survive. A null source gives an empty string.
void copyName(WCHAR *to, size_t room, const WCHAR *from)
{
    size_t i = 0;
    for (; from && from[i] && i + 1 < room; ++i)
        to[i] = from[i];
    to[i] = 0;
}

} // namespace
} // namespace cesim

using namespace cesim;

bool CeSimRegisterLegacyName(const WCHAR *legacy, const WCHAR *device, const WCHAR *library, bool (*present)())
{
    std::lock_guard<std::mutex> g(namesLock);
    if (count == 16 || !legacy || !present)
        return false;
    names[count++] = {legacy, device, library, present};
    return true;
}

extern "C" HANDLE FindFirstDevice(DeviceSearchType type, LPCVOID param, PDEVMGR_DEVICE_INFORMATION info)
{
    if (type != DeviceSearchByLegacyName) {
        setError(ERROR_NOT_SUPPORTED);
        return INVALID_HANDLE_VALUE;
    }
    if (!param || !info || info->dwSize != sizeof(DEVMGR_DEVICE_INFORMATION)) {
        setError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    const auto *name = static_cast<const WCHAR *>(param);
    // A copy, so the record can be filled after unlocking; a null legacy means no match, since
    // registration refuses null names.
    Legacy found = {};
    {
        std::lock_guard<std::mutex> g(namesLock);
        for (int i = 0; i < count && !found.legacy; ++i)
            if (_wcsicmp(names[i].legacy, name) == 0 && names[i].present())
                found = names[i];
    }
    if (!found.legacy) {
        setError(ERROR_NO_MORE_ITEMS);
        return INVALID_HANDLE_VALUE;
    }
    info->hDevice = nullptr;
    info->hParentDevice = nullptr;
    copyName(info->szLegacyName, 6, found.legacy);
    copyName(info->szDeviceKey, DEVMGR_NAME_MAX, u"");
    copyName(info->szDeviceName, DEVMGR_NAME_MAX, found.device);
    copyName(info->szBusName, DEVMGR_NAME_MAX, found.library);
    HANDLE h = addHandle(std::make_shared<SearchObj>());
    if (!h) {
        setError(ERROR_NOT_ENOUGH_MEMORY);
        return INVALID_HANDLE_VALUE;
    }
    setError(ERROR_SUCCESS);
    return h;
}
