// UEFIlib.dll and its variable driver "EFI1:": the calls travel to the driver as one request
// record each, and the driver does them on the variable store.
#include <string.h>

#include "UEFIlib.h"
#include "ceSim.h"
#include "cedevices.h"
#include "storemgr.h"
#include "nvStore.h"

namespace {

constexpr DWORD kInvalidParameter = 0x80000002UL;
constexpr DWORD kBufferTooSmall = 0x80000005UL;
constexpr size_t kNameMax = 512;

// The driver's private request: one variable call.
constexpr DWORD kIoctlVariable = 0x00224C00UL;
enum class Op : DWORD { Get = 1, Set, Next };

struct Request {
    Op op;
    const WCHAR *name;
    WCHAR *nameOut;
    GUID *vendor;
    DWORD *attributes;
    DWORD attributesIn;
    DWORD *size;
    void *data;
    DWORD status;
};

bool nameOk(const WCHAR *name) { return name && wcsnlen(name, kNameMax) < kNameMax; }

uint32_t get(Request &r)
{
    if (!nameOk(r.name) || !r.vendor || !r.size)
        return kInvalidParameter;
    uint32_t attr = 0, n = r.data ? uint32_t(*r.size) : 0;
    uint32_t s = nvstore::getVariable(r.name, r.vendor, &attr, &n, r.data);
    if (s == 0 || s == kBufferTooSmall)
        *r.size = n;
    if (s == 0 && r.attributes)
        *r.attributes = attr;
    return s;
}

uint32_t set(Request &r)
{
    if (!nameOk(r.name) || !r.vendor || !r.size || (*r.size && !r.data))
        return kInvalidParameter;
    return nvstore::setVariable(r.name, r.vendor, uint32_t(r.attributesIn), uint32_t(*r.size), r.data);
}

uint32_t next(Request &r)
{
    if (!r.nameOut || !r.vendor || !r.size || *r.size < 2)
        return kInvalidParameter;
    // The previous name must end within the buffer.
    if (wcsnlen(r.nameOut, *r.size / 2) >= *r.size / 2)
        return kInvalidParameter;
    uint32_t n = uint32_t(*r.size);
    uint32_t s = nvstore::nextVariableName(&n, r.nameOut, r.vendor);
    if (s == 0 || s == kBufferTooSmall)
        *r.size = n;
    return s;
}

int g_file;

void *openDevice(const WCHAR *rest, DWORD *error)
{
    if (*rest) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    if (nvstore::open(CeSimRunFolder()) != 0) {
        *error = ERROR_NOT_READY;
        return nullptr;
    }
    return &g_file;
}

DWORD control(void *, DWORD code, void *in, DWORD inSize, void *, DWORD, DWORD *returned)
{
    if (code != kIoctlVariable || !in || inSize != sizeof(Request))
        return ERROR_INVALID_PARAMETER;
    Request &r = *static_cast<Request *>(in);
    switch (r.op) {
    case Op::Get: r.status = get(r); break;
    case Op::Set: r.status = set(r); break;
    case Op::Next: r.status = next(r); break;
    default: return ERROR_INVALID_PARAMETER;
    }
    if (returned)
        *returned = 0;
    return ERROR_SUCCESS;
}

void closeDevice(void *) {}

const CeDeviceOps kOps = {openDevice, control, closeDevice};

struct Registration {
    Registration() { CeSimRegisterDevice(u"EFI1:", &kOps); }
} registration;

DWORD send(HANDLE device, Request &r)
{
    r.status = kInvalidParameter;
    if (!DeviceIoControl(device, kIoctlVariable, &r, sizeof r, nullptr, 0, nullptr, nullptr))
        return kInvalidParameter;
    return r.status;
}

} // namespace

extern "C" {

DWORD UEFIGetVariable(HANDLE device, LPCWSTR name, const GUID *vendor, DWORD *attributes, DWORD *size, void *data)
{
    Request r = {Op::Get, name, nullptr, const_cast<GUID *>(vendor), attributes, 0, size, data, 0};
    return send(device, r);
}

DWORD UEFISetVariable(HANDLE device, LPCWSTR name, const GUID *vendor, DWORD attributes, DWORD size, const void *data)
{
    Request r = {
        Op::Set, name, nullptr, const_cast<GUID *>(vendor), nullptr, attributes, &size, const_cast<void *>(data), 0};
    return send(device, r);
}

DWORD UEFIGetNextVariableName(HANDLE device, DWORD *nameSize, LPWSTR name, GUID *vendor)
{
    Request r = {Op::Next, nullptr, name, vendor, nullptr, 0, nameSize, nullptr, 0};
    return send(device, r);
}

} // extern "C"
