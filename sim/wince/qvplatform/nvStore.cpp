// The store behind the NV device.
#include "nvStore.h"

#include <string.h>

#include <mutex>

#include "Uefi.h"
#include "UefiSim.h"

namespace nvstore {
namespace {

std::mutex g_lock;
EFI_RUNTIME_SERVICES *g_rt;

// The runtime services of the store (g_lock held).
EFI_RUNTIME_SERVICES *runtime()
{
    if (!g_rt) {
        EFI_SYSTEM_TABLE *st = UefiSimStart();
        g_rt = st ? st->RuntimeServices : nullptr;
    }
    return g_rt;
}

} // namespace

uint32_t open()
{
    std::lock_guard<std::mutex> l(g_lock);
    return runtime() ? 0 : uint32_t(EFI_NOT_READY);
}

uint32_t getVariable(const char16_t *name, const void *guid, uint32_t *attributes, uint32_t *size, void *data)
{
    std::lock_guard<std::mutex> l(g_lock);
    EFI_RUNTIME_SERVICES *rt = runtime();
    if (!rt)
        return EFI_NOT_READY;
    EFI_GUID g;
    memcpy(&g, guid, sizeof g);
    UINT32 attr = 0;
    UINTN n = *size;
    EFI_STATUS s = rt->GetVariable(const_cast<CHAR16 *>(name), &g, &attr, &n, data);
    if (s == EFI_SUCCESS || s == EFI_BUFFER_TOO_SMALL)
        *size = n;
    if (s == EFI_SUCCESS)
        *attributes = attr;
    return s;
}

uint32_t setVariable(const char16_t *name, const void *guid, uint32_t attributes, uint32_t size, const void *data)
{
    std::lock_guard<std::mutex> l(g_lock);
    EFI_RUNTIME_SERVICES *rt = runtime();
    if (!rt)
        return EFI_NOT_READY;
    EFI_GUID g;
    memcpy(&g, guid, sizeof g);
    return rt->SetVariable(const_cast<CHAR16 *>(name), &g, attributes, size, const_cast<void *>(data));
}

uint32_t nextVariableName(uint32_t *nameSize, char16_t *name, void *guid)
{
    std::lock_guard<std::mutex> l(g_lock);
    EFI_RUNTIME_SERVICES *rt = runtime();
    if (!rt)
        return EFI_NOT_READY;
    EFI_GUID g;
    memcpy(&g, guid, sizeof g);
    UINTN n = *nameSize;
    EFI_STATUS s = rt->GetNextVariableName(&n, name, &g);
    if (s == EFI_SUCCESS || s == EFI_BUFFER_TOO_SMALL)
        *nameSize = n;
    if (s == EFI_SUCCESS)
        memcpy(guid, &g, sizeof g);
    return s;
}

} // namespace nvstore
