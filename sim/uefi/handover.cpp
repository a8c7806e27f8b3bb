// The board's RAM as the OS image loader sees it (a sparse arena of what was written), the jump
// into the OS image that records the hand-over, and the timer tick's period.
#include <stdio.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include "UefiCpu.h"
#include "UefiLoader.h"
#include "UefiProtocols.h"
#include "UefiSimLoader.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

const UINT64 kArenaSize = 0x20000000ull; // 512 MiB

struct Loader {
    std::string dir; // the run's "preboot" folder
    std::map<UINT64, std::vector<UINT8>> ram; // disjoint, non-adjacent ranges
    bool handedOver = false;
    UINT64 timerPeriod = 100000; // 10 ms
    EFI_HANDLE handle = nullptr;
    bool maskInstalled = false;
    UINTN debugMask = 0;
};

Loader g_ld;
OS_HANDOVER_PROTOCOL g_handover;
EFI_TIMER_ARCH_PROTOCOL g_timer;
DEBUG_MASK_PROTOCOL g_debugMask;

bool inArena(UINT64 a, UINT64 n) { return a <= kArenaSize && n <= kArenaSize - a; }

EFI_STATUS EFIAPI writePhysical(OS_HANDOVER_PROTOCOL *, UINT64 Address, const VOID *Buffer, UINT64 Length)
{
    if ((!Buffer && Length) || !inArena(Address, Length))
        return EFI_INVALID_PARAMETER;
    if (!Length)
        return EFI_SUCCESS;
    UINT64 start = Address, end = Address + Length;
    // merge every range that overlaps or touches the new one
    auto it = g_ld.ram.upper_bound(start);
    if (it != g_ld.ram.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second.size() >= start)
            it = prev;
    }
    std::vector<UINT8> merged;
    UINT64 mstart = start;
    while (it != g_ld.ram.end() && it->first <= end) {
        UINT64 s = it->first, e = s + it->second.size();
        if (merged.empty() && s < mstart)
            mstart = s;
        UINT64 mend = std::max(e, end);
        if (merged.size() < mend - mstart)
            merged.resize(mend - mstart);
        memcpy(merged.data() + (s - mstart), it->second.data(), it->second.size());
        it = g_ld.ram.erase(it);
    }
    if (merged.size() < end - mstart)
        merged.resize(end - mstart);
    memcpy(merged.data() + (start - mstart), Buffer, Length);
    g_ld.ram[mstart] = std::move(merged);
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI readPhysical(OS_HANDOVER_PROTOCOL *, UINT64 Address, VOID *Buffer, UINT64 Length)
{
    if ((!Buffer && Length) || !inArena(Address, Length))
        return EFI_INVALID_PARAMETER;
    UINT8 *out = static_cast<UINT8 *>(Buffer);
    memset(out, 0, Length);
    for (auto &r : g_ld.ram) {
        UINT64 s = std::max(r.first, Address), e = std::min(r.first + r.second.size(), Address + Length);
        if (s < e)
            memcpy(out + (s - Address), r.second.data() + (s - r.first), e - s);
    }
    return EFI_SUCCESS;
}

// The variables the OS still reads through the runtime services and a reset loses (runtime
// access, not non-volatile), in the store's order: each its file header, name, data.
std::vector<UINT8> volatileVariables(UINT32 *count)
{
    std::vector<UINT8> out;
    *count = 0;
    std::vector<CHAR16> name(1, 0);
    EFI_GUID vendor = {};
    for (;;) {
        UINTN size = (UINTN)(name.size() * sizeof(CHAR16));
        EFI_STATUS s = gRT->GetNextVariableName(&size, name.data(), &vendor);
        if (s == EFI_BUFFER_TOO_SMALL) {
            name.resize(size / sizeof(CHAR16) + 1, 0);
            continue;
        }
        if (EFI_ERROR(s))
            return out;
        UINT32 attributes = 0;
        UINTN dataSize = 0;
        std::vector<UINT8> data;
        s = gRT->GetVariable(name.data(), &vendor, &attributes, &dataSize, nullptr);
        if (s == EFI_BUFFER_TOO_SMALL) {
            data.resize(dataSize);
            s = gRT->GetVariable(name.data(), &vendor, &attributes, &dataSize, data.data());
        }
        if (EFI_ERROR(s) || !(attributes & EFI_VARIABLE_RUNTIME_ACCESS) || (attributes & EFI_VARIABLE_NON_VOLATILE))
            continue;
        size_t chars = 0;
        while (chars < name.size() && name[chars])
            ++chars;
        OS_HANDOVER_FILE_VARIABLE v = {vendor, attributes, (UINT32)((chars + 1) * sizeof(CHAR16)), (UINT32)dataSize};
        const UINT8 *hv = reinterpret_cast<const UINT8 *>(&v), *n = reinterpret_cast<const UINT8 *>(name.data());
        out.insert(out.end(), hv, hv + sizeof v);
        out.insert(out.end(), n, n + v.NameSize);
        out.insert(out.end(), data.begin(), data.begin() + (long)dataSize);
        ++*count;
    }
}

bool writeHandover(UINT32 entry, UINT32 page)
{
    std::string path = g_ld.dir + "/handover.bin";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    UINT32 variables = 0;
    std::vector<UINT8> vars = volatileVariables(&variables);
    OS_HANDOVER_FILE_HEADER h = {OS_HANDOVER_MAGIC, OS_HANDOVER_VERSION, entry, page, (UINT32)g_ld.ram.size(),
                                 variables};
    std::vector<UINT8> p(OS_HANDOVER_PAGE_SIZE);
    readPhysical(&g_handover, page, p.data(), p.size());
    bool ok = fwrite(&h, sizeof h, 1, f) == 1 && fwrite(p.data(), p.size(), 1, f) == 1;
    for (auto &r : g_ld.ram) {
        OS_HANDOVER_FILE_RECORD rec = {(UINT32)r.first, (UINT32)r.second.size()};
        ok = ok && fwrite(&rec, sizeof rec, 1, f) == 1 && fwrite(r.second.data(), r.second.size(), 1, f) == 1;
    }
    ok = ok && (vars.empty() || fwrite(vars.data(), vars.size(), 1, f) == 1);
    return fclose(f) == 0 && ok;
}

EFI_STATUS EFIAPI jump(OS_HANDOVER_PROTOCOL *, UINT32 EntryPoint, UINT32 PageAddress)
{
    if (AsmGetInterruptState())
        return EFI_ACCESS_DENIED;
    if (!g_ld.dir.empty() && !writeHandover(EntryPoint, PageAddress))
        fprintf(stderr, "uefi: cannot write %s/handover.bin\n", g_ld.dir.c_str());
    g_ld.handedOver = true;
    char line[80];
    snprintf(line, sizeof line, "Jumping to the OS image at 0x%08x\n", (unsigned)EntryPoint);
    CHAR16 wide[80];
    size_t i = 0;
    for (; line[i] && i + 1 < sizeof wide / sizeof wide[0]; ++i)
        wide[i] = (CHAR16)line[i];
    wide[i] = 0;
    EFI_SYSTEM_TABLE *st = UefiSimSystemTable();
    if (st && st->ConOut)
        st->ConOut->OutputString(st->ConOut, wide);
    if (imageRunning())
        imageLongjmpReset();
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI registerHandler(EFI_TIMER_ARCH_PROTOCOL *, VOID *) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI setTimerPeriod(EFI_TIMER_ARCH_PROTOCOL *, UINT64 Period)
{
    g_ld.timerPeriod = Period;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI getTimerPeriod(EFI_TIMER_ARCH_PROTOCOL *, UINT64 *Period)
{
    if (!Period)
        return EFI_INVALID_PARAMETER;
    *Period = g_ld.timerPeriod;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI softInterrupt(EFI_TIMER_ARCH_PROTOCOL *) { return EFI_SUCCESS; }

EFI_STATUS EFIAPI getDebugMask(DEBUG_MASK_PROTOCOL *, UINTN *Mask)
{
    if (!Mask)
        return EFI_INVALID_PARAMETER;
    *Mask = g_ld.debugMask;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI setDebugMask(DEBUG_MASK_PROTOCOL *, UINTN Mask)
{
    g_ld.debugMask = Mask;
    return EFI_SUCCESS;
}

} // namespace

void loaderInit(const std::string &dir)
{
    g_ld = Loader();
    g_ld.dir = dir;
    g_handover.ArenaSize = kArenaSize;
    g_handover.WritePhysical = writePhysical;
    g_handover.ReadPhysical = readPhysical;
    g_handover.Jump = jump;
    g_timer.RegisterHandler = registerHandler;
    g_timer.SetTimerPeriod = setTimerPeriod;
    g_timer.GetTimerPeriod = getTimerPeriod;
    g_timer.GenerateSoftInterrupt = softInterrupt;
    EFI_GUID h = OS_HANDOVER_PROTOCOL_GUID, t = EFI_TIMER_ARCH_PROTOCOL_GUID;
    gBS->InstallProtocolInterface(&g_ld.handle, &h, EFI_NATIVE_INTERFACE, &g_handover);
    gBS->InstallProtocolInterface(&g_ld.handle, &t, EFI_NATIVE_INTERFACE, &g_timer);
}

void loaderReset() { g_ld = Loader(); }

} // namespace uefisim

EFI_STATUS UefiSimSetDebugMask(bool Present, UINTN Mask)
{
    using namespace uefisim;
    if (!g_ld.handle)
        return EFI_NOT_READY;
    EFI_GUID g = DEBUG_MASK_PROTOCOL_GUID;
    g_ld.debugMask = Mask;
    if (Present == g_ld.maskInstalled)
        return EFI_SUCCESS;
    g_debugMask.Revision = 1;
    g_debugMask.GetDebugMask = getDebugMask;
    g_debugMask.SetDebugMask = setDebugMask;
    EFI_STATUS s = Present ? gBS->InstallProtocolInterface(&g_ld.handle, &g, EFI_NATIVE_INTERFACE, &g_debugMask)
                           : gBS->UninstallProtocolInterface(g_ld.handle, &g, &g_debugMask);
    if (!EFI_ERROR(s))
        g_ld.maskInstalled = Present;
    return s;
}

bool UefiSimHandedOver() { return uefisim::g_ld.handedOver; }
UINT64 UefiSimTimerPeriod() { return uefisim::g_ld.timerPeriod; }
