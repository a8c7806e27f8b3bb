// Devices served by device libraries of the host (include/cedevices.h).
#include <mutex>

#include "ceInternal.h"
#include "cedevices.h"

namespace cesim {
namespace {

// Keeps a small table of device name prefixes and lets the first registered one that matches a
// name serve the open. CeSimRegisterDevice fills the table, openInstalledDevice searches it and
// wraps the opened file in a DeviceObj handle, and installedDeviceControl passes requests on to
// that file. The table holds bare pointers, so prefix and ops must outlive it.
struct Entry {
    const WCHAR *prefix;
    const CeDeviceOps *ops;
};

std::mutex tableLock;
constexpr int kEntries = 16;
Entry table[kEntries];
int entries = 0;

char16_t lower(char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; }

// A name shorter than the prefix stops at its own terminator, which equals no prefix character.
// With prefix "COM", "com7:" gives "7:".
const WCHAR *afterPrefix(const WCHAR *name, const WCHAR *prefix)
{
    for (; *prefix; ++prefix, ++name)
        if (lower(*name) != lower(*prefix))
            return nullptr;
    return name;
}

struct DeviceObj : Object {
    DeviceObj(const CeDeviceOps *o, void *f) : Object(kInstalledDevice), ops(o), file(f) {}
    ~DeviceObj() override { ops->close(file); }
    const CeDeviceOps *ops;
    void *file;
};

} // namespace

bool openInstalledDevice(const WCHAR *name, HANDLE *h)
{
    if (!name)
        return false;
    const CeDeviceOps *ops = nullptr;
    const WCHAR *rest = nullptr;
    {
        // The lock covers the search alone, so a slow open holds up no other thread.
        std::lock_guard<std::mutex> g(tableLock);
        for (int i = 0; i < entries && !ops; ++i)
            if ((rest = afterPrefix(name, table[i].prefix)))
                ops = table[i].ops;
    }
    if (!ops)
        return false;
    DWORD error = ERROR_FILE_NOT_FOUND;
    void *file = ops->open(rest, &error);
    if (!file) {
        setError(error);
        *h = INVALID_HANDLE_VALUE;
        // True says that the name was claimed, even though the open failed.
        return true;
    }
    *h = addHandle(std::make_shared<DeviceObj>(ops, file));
    if (!*h)
        *h = INVALID_HANDLE_VALUE;
    else
        setError(ERROR_SUCCESS);
    return true;
}

BOOL installedDeviceControl(const std::shared_ptr<Object> &o, DWORD code, LPVOID in, DWORD inSize, LPVOID out,
                            DWORD outSize, LPDWORD returned)
{
    // The cast checks nothing: o must be a kInstalledDevice object. Holding d keeps close from
    // running during the request.
    auto d = std::static_pointer_cast<DeviceObj>(o);
    DWORD got = 0;
    DWORD e = d->ops->control(d->file, code, in, inSize, out, outSize, &got);
    if (returned)
        *returned = got;
    setError(e);
    return e == ERROR_SUCCESS;
}

} // namespace cesim

bool CeSimRegisterDevice(const WCHAR *prefix, const CeDeviceOps *ops)
{
    std::lock_guard<std::mutex> g(cesim::tableLock);
    if (!prefix || !ops || cesim::entries == cesim::kEntries)
        return false;
    cesim::table[cesim::entries++] = {prefix, ops};
    return true;
}
