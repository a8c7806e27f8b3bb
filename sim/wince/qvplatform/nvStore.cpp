// The store behind the NV device: the preboot firmware's variable store in
// DIR/preboot/spiflash.bin, reached through the UEFI core's runtime-only start. Each call starts
// the runtime, does its work and stops it again, so the flash file is held only for the call
// and the preboot firmware and other CE processes can take it in between; while another holder
// has it, the call waits (at most 10 s) for its turn.
#include "nvStore.h"

#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <mutex>
#include <string>
#include <vector>

#include "Uefi.h"
#include "UefiSim.h"

#include "UefiSimBoard.h"

namespace nvstore {
namespace {

constexpr int kWaitMs = 10000;
constexpr int kStepMs = 5;

std::mutex g_lock;
std::string g_runFolder;

// Runs f on the runtime services of the store (g_lock held).
template <class F> uint32_t withStore(F f)
{
    const std::vector<std::string> modules = {NV_STORE_MODULES};
    EFI_RUNTIME_SERVICES *rt = nullptr;
    EFI_STATUS s = EFI_ACCESS_DENIED;
    for (int waited = 0;; waited += kStepMs) {
        s = UefiSimRuntimeStart(g_runFolder, modules, &rt);
        if (s != EFI_ACCESS_DENIED || waited >= kWaitMs)
            break;
        struct timespec ts = {0, kStepMs * 1000000L};
        nanosleep(&ts, nullptr);
    }
    if (EFI_ERROR(s) || !rt) {
        UefiSimRuntimeStop();
        return uint32_t(EFI_ERROR(s) ? s : EFI_NOT_READY);
    }
    uint32_t r = f(rt);
    UefiSimRuntimeStop();
    return r;
}

} // namespace

uint32_t open(const std::string &runFolder)
{
    std::lock_guard<std::mutex> l(g_lock);
    g_runFolder = runFolder;
    return withStore([](EFI_RUNTIME_SERVICES *) { return uint32_t(EFI_SUCCESS); });
}

uint32_t getVariable(const char16_t *name, const void *guid, uint32_t *attributes, uint32_t *size, void *data)
{
    std::lock_guard<std::mutex> l(g_lock);
    return withStore([&](EFI_RUNTIME_SERVICES *rt) {
        EFI_GUID g;
        memcpy(&g, guid, sizeof g);
        UINT32 attr = 0;
        UINTN n = *size;
        EFI_STATUS s = rt->GetVariable(const_cast<CHAR16 *>(name), &g, &attr, &n, data);
        if (s == EFI_SUCCESS || s == EFI_BUFFER_TOO_SMALL)
            *size = n;
        if (s == EFI_SUCCESS)
            *attributes = attr;
        return uint32_t(s);
    });
}

uint32_t setVariable(const char16_t *name, const void *guid, uint32_t attributes, uint32_t size, const void *data)
{
    // Test hook: WINCE_NV_CUT=N ends the process (status 137) once N bytes of the flash array
    // have changed in the variable writes of this process.
    static const long cut = [] {
        const char *c = getenv("WINCE_NV_CUT");
        return c && *c ? atol(c) : 0L;
    }();
    static long changed = 0;
    std::lock_guard<std::mutex> l(g_lock);
    return withStore([&](EFI_RUNTIME_SERVICES *rt) {
        EFI_GUID g;
        memcpy(&g, guid, sizeof g);
        if (cut > 0)
            UefiSimFlashCutAfter(cut - changed, 137);
        long before = UefiSimFlashBytesChanged();
        uint32_t s =
            uint32_t(rt->SetVariable(const_cast<CHAR16 *>(name), &g, attributes, size, const_cast<void *>(data)));
        changed += UefiSimFlashBytesChanged() - before;
        return s;
    });
}

uint32_t nextVariableName(uint32_t *nameSize, char16_t *name, void *guid)
{
    std::lock_guard<std::mutex> l(g_lock);
    return withStore([&](EFI_RUNTIME_SERVICES *rt) {
        EFI_GUID g;
        memcpy(&g, guid, sizeof g);
        UINTN n = *nameSize;
        EFI_STATUS s = rt->GetNextVariableName(&n, name, &g);
        if (s == EFI_SUCCESS || s == EFI_BUFFER_TOO_SMALL)
            *nameSize = n;
        if (s == EFI_SUCCESS)
            memcpy(guid, &g, sizeof g);
        return uint32_t(s);
    });
}

} // namespace nvstore
