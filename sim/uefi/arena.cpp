// The board's RAM for the memory test: an arena of host memory in the memory map, and faults
// injected at its addresses through write protection and single-stepping of the writes.
#include <signal.h>
#include <stdio.h>
#include <sys/mman.h>
#include <sys/ucontext.h>
#include <unistd.h>

#include <map>
#include <vector>

#include "arenaInternal.h"
#include "coreInternal.h"
#include "UefiSimMemory.h"

namespace uefisim {
namespace {

struct Used {
    UINT64 pages;
    EFI_MEMORY_TYPE type;
};

// One host mapping stands for the RAM, and a null base means that none was created. The keys of
// used are start addresses, and their ranges do not overlap because arenaAllocate refuses that;
// what lies between them is free.
struct Arena {
    UINT8 *base = nullptr;
    UINT64 size = 0;
    std::map<UINT64, Used> used; // by address
};
Arena g_arena;

// ---- Faults ----

struct Fault {
    UefiSimFault f;
    UINT32 shadow; // the aggressor's word of a coupling fault
    UINT8 before; // a flipped cell's byte before the stepped write (a sentinel stands in it)
};
// Read by the signal handlers: changed only while no handler can run on it (no fault pages).
std::vector<Fault> *g_faults;
// The actions found at installation: signals that are not ours are passed to them, and
// removeHandlers puts them back.
struct sigaction g_oldSegv, g_oldTrap;
bool g_handlers = false;
const uintptr_t kPage = 4096;
// Nonzero from the SIGSEGV of a write to the SIGTRAP after it. It is per thread because both
// signals are delivered to the thread that writes.
__thread uintptr_t t_pending; // the page this thread's write is stepping through
__thread uintptr_t t_access; // the address that write faulted at

uintptr_t pageOf(UINT64 a) { return (uintptr_t)a & ~(kPage - 1); }

bool faultPage(uintptr_t page)
{
    if (!g_faults)
        return false;
    for (const Fault &x : *g_faults)
        if (pageOf(x.f.Address) == page)
            return true;
    return false;
}

// Reading stays allowed, so only writes trap. Reads need no help because the cells themselves hold
// the faulty values.
void protect(uintptr_t page, bool writable)
{
    mprotect((void *)page, kPage, writable ? PROT_READ | PROT_WRITE : PROT_READ);
}

// A victim can lie in a page that is protected for another fault, which has to be opened for the
// write. The page being stepped is left alone: it is already writable, and protecting it here
// would make the remaining cell updates of applyFaults fault.
void setByte(UINT64 address, UINT8 value)
{
    uintptr_t page = pageOf(address);
    bool guarded = faultPage(page) && page != t_pending;
    if (guarded)
        protect(page, true);
    *(volatile UINT8 *)(uintptr_t)address = value;
    if (guarded)
        protect(page, false);
}

// Before a write to a fault page is stepped: each flipped cell holds a sentinel, so that the
// write shows whether it covered the cell.
void markFlipped(uintptr_t page)
{
    for (Fault &x : *g_faults)
        if (x.f.Kind == UefiSimFaultKind::FlippedBit && pageOf(x.f.Address) == page) {
            volatile UINT8 *cell = (volatile UINT8 *)(uintptr_t)x.f.Address;
            // The sentinel is the complement, so 0x5A becomes 0xA5. An uncovered cell still holds
            // it after the step, and applyFaults then puts the old byte back.
            x.before = *cell;
            *cell = (UINT8)~x.before;
        }
}

// After a write to a fault page: what the faulty cells make of it.
void applyFaults(uintptr_t page)
{
    for (Fault &x : *g_faults) {
        if (pageOf(x.f.Address) != page)
            continue;
        volatile UINT8 *cell = (volatile UINT8 *)(uintptr_t)x.f.Address;
        UINT8 m = (UINT8)(1u << x.f.Bit);
        switch (x.f.Kind) {
        // Bit 3 gives the mask 0x08: stuck at 0, a written 0xFF reads back as 0xF7; stuck at 1, a
        // written 0x00 reads back as 0x08.
        case UefiSimFaultKind::StuckBit: *cell = x.f.Value ? (UINT8)(*cell | m) : (UINT8)(*cell & ~m); break;
        case UefiSimFaultKind::FlippedBit: {
            // covered: the access starts at most 15 bytes below the cell (accesses are at most
            // 16 bytes, aligned) and replaced the sentinel, or starts within 4 bytes of it
            uintptr_t a = (uintptr_t)x.f.Address;
            bool near = t_access <= a && a - t_access < 16;
            // A write may by chance store the sentinel's own value, which looks like no write at
            // all; the distance of less than 4 bytes catches that case. The saved byte already
            // carries the flip of its last write, so restoring it must not flip it again.
            bool covered = near && (*cell != (UINT8)~x.before || a - t_access < 4);
            *cell = covered ? (UINT8)(*cell ^ m) : x.before;
            break;
        }
        case UefiSimFaultKind::Coupling: {
            UINT32 now = *(volatile UINT32 *)(uintptr_t)x.f.Address;
            // The victim's bit toggles only when the aggressor's word changes; writing the same
            // value again has no effect. The shadow moves on so that the next write is compared
            // with this one.
            if (now != x.shadow) {
                x.shadow = now;
                UINT8 v = *(volatile UINT8 *)(uintptr_t)x.f.Victim;
                setByte(x.f.Victim, (UINT8)(v ^ (1u << x.f.VictimBit)));
            }
            break;
        }
        }
    }
}

void chain(const struct sigaction &old, int sig, siginfo_t *info, void *ctx)
{
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction)
            old.sa_sigaction(sig, info, ctx);
        return;
    }
    if (old.sa_handler == SIG_IGN)
        return;
    // Restoring the default action and raising the signal again ends the process the way it would
    // have ended without these handlers.
    if (old.sa_handler == SIG_DFL) {
        signal(sig, SIG_DFL);
        raise(sig);
        return;
    }
    old.sa_handler(sig);
}

// The trap flag of the x86 flags register: the processor raises a debug trap after the next
// instruction.
const int kTrapFlag = 0x100;

// A write to a fault page arrives here. The page is opened and the trap flag set in the saved
// context, so returning repeats the write and then enters onTrap. The page must be writable before
// markFlipped stores its sentinels. Other faults, also a second one during a step, go to the
// earlier handler.
void onSegv(int sig, siginfo_t *info, void *ctx)
{
    uintptr_t page = pageOf((uintptr_t)info->si_addr);
    if (arenaContains((UINT64)(uintptr_t)info->si_addr, 1) && faultPage(page) && !t_pending) {
        t_pending = page;
        t_access = (uintptr_t)info->si_addr;
        protect(page, true);
        markFlipped(page);
        static_cast<ucontext_t *>(ctx)->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
        return;
    }
    chain(g_oldSegv, sig, info, ctx);
}

// Second half of the step. The faults are applied while the page is still writable and t_pending
// still names it, since setByte relies on both. Without clearing the trap flag every following
// instruction would trap too.
void onTrap(int sig, siginfo_t *info, void *ctx)
{
    if (t_pending) {
        uintptr_t page = t_pending;
        applyFaults(page);
        protect(page, false);
        t_pending = 0;
        static_cast<ucontext_t *>(ctx)->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
        return;
    }
    chain(g_oldTrap, sig, info, ctx);
}

// Installing twice would save our own handlers as the old ones, and chain would then call itself
// without end.
void installHandlers()
{
    if (g_handlers)
        return;
    struct sigaction sa = {};
    sa.sa_sigaction = onSegv;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGSEGV, &sa, &g_oldSegv);
    sa.sa_sigaction = onTrap;
    sigaction(SIGTRAP, &sa, &g_oldTrap);
    g_handlers = true;
}

void removeHandlers()
{
    if (!g_handlers)
        return;
    sigaction(SIGSEGV, &g_oldSegv, nullptr);
    sigaction(SIGTRAP, &g_oldTrap, nullptr);
    g_handlers = false;
}

// The pages become writable before the handlers go, because a write to a protected page would
// otherwise reach the earlier handler. Cells keep the values that the faults left in them.
void clearFaults()
{
    if (g_faults) {
        for (const Fault &x : *g_faults)
            protect(pageOf(x.f.Address), true);
        delete g_faults;
        g_faults = nullptr;
    }
    removeHandlers();
}

} // namespace

// Compares the offset with size minus bytes, so no sum can overflow. The test of bytes against the
// size must come before that subtraction: with a size of 0x4000 and 0x1000 bytes, the highest
// offset accepted is 0x3000.
bool arenaContains(UINT64 address, UINT64 bytes)
{
    UINT64 b = (UINT64)(uintptr_t)g_arena.base;
    return g_arena.base && address >= b && bytes <= g_arena.size && address - b <= g_arena.size - bytes;
}

// The range must already be known to lie in the arena, as only overlap is tested here. Ranges are
// half open, so one that starts exactly where another ends is accepted. A new map key tells
// holders of an earlier memory map that it is out of date.
EFI_STATUS arenaAllocate(UINT64 address, UINTN pages, EFI_MEMORY_TYPE type)
{
    UINT64 bytes = (UINT64)pages * EFI_PAGE_SIZE;
    for (auto &u : g_arena.used)
        if (address < u.first + u.second.pages * EFI_PAGE_SIZE && u.first < address + bytes)
            return EFI_NOT_FOUND;
    g_arena.used[address] = {pages, type};
    ++g_mapKey;
    return EFI_SUCCESS;
}

// An allocation is freed as a whole: the address must be its start and the page count must match,
// so part of it cannot be given back.
EFI_STATUS arenaFree(UINT64 address, UINTN pages)
{
    auto it = g_arena.used.find(address);
    if (it == g_arena.used.end())
        return EFI_NOT_FOUND;
    if (it->second.pages != pages)
        return EFI_INVALID_PARAMETER;
    g_arena.used.erase(it);
    ++g_mapKey;
    return EFI_SUCCESS;
}

void arenaDescriptors(std::vector<EFI_MEMORY_DESCRIPTOR> &out)
{
    if (!g_arena.base)
        return;
    // The cursor at stands behind the last range emitted. With 8 pages of which pages 2 and 3 are
    // used, the result is 2 free, 2 used and 4 free pages; neighbouring allocations produce no
    // empty range between them.
    UINT64 at = (UINT64)(uintptr_t)g_arena.base, end = at + g_arena.size;
    auto add = [&](EFI_MEMORY_TYPE type, UINT64 from, UINT64 pages) {
        EFI_MEMORY_DESCRIPTOR d = {};
        d.Type = type;
        d.PhysicalStart = from;
        d.NumberOfPages = pages;
        d.Attribute = 0x8; // write-back
        out.push_back(d);
    };
    for (auto &u : g_arena.used) {
        if (u.first > at)
            add(EfiConventionalMemory, at, (u.first - at) / EFI_PAGE_SIZE);
        add(u.second.type, u.first, u.second.pages);
        at = u.first + u.second.pages * EFI_PAGE_SIZE;
    }
    if (at < end)
        add(EfiConventionalMemory, at, (end - at) / EFI_PAGE_SIZE);
}

// Faults go first because clearing them changes the protection of pages that must still be mapped.
void arenaReset()
{
    clearFaults();
    if (g_arena.base)
        munmap(g_arena.base, (size_t)g_arena.size);
    g_arena = Arena();
}

} // namespace uefisim

using namespace uefisim;

EFI_STATUS UefiSimCreateArena(UINT64 Bytes)
{
    if (!UefiSimSystemTable())
        return EFI_NOT_READY;
    if (g_arena.base)
        return EFI_ALREADY_STARTED;
    // Whole pages only, and at most 3 GiB.
    if (!Bytes || Bytes % EFI_PAGE_SIZE || Bytes > 0xC0000000ull)
        return EFI_INVALID_PARAMETER;
    void *p = mmap(nullptr, (size_t)Bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return EFI_OUT_OF_RESOURCES;
    g_arena.base = static_cast<UINT8 *>(p);
    g_arena.size = Bytes;
    ++g_mapKey;
    return EFI_SUCCESS;
}

UINT64 UefiSimArenaBase() { return (UINT64)(uintptr_t)g_arena.base; }
UINT64 UefiSimArenaSize() { return g_arena.size; }

// A coupling aggressor is a whole aligned word, so it cannot straddle two pages, and its victim
// must lie in another page. Bad arguments are refused before any handler or page changes.
EFI_STATUS UefiSimInjectFault(const UefiSimFault &F)
{
    if (!arenaContains(F.Address, F.Kind == UefiSimFaultKind::Coupling ? 4 : 1) || F.Bit > 7)
        return EFI_INVALID_PARAMETER;
    if (F.Kind == UefiSimFaultKind::Coupling &&
        (F.Address % 4 || !arenaContains(F.Victim, 1) || F.VictimBit > 7 || pageOf(F.Victim) == pageOf(F.Address)))
        return EFI_INVALID_PARAMETER;
    installHandlers();
    if (!g_faults)
        g_faults = new std::vector<Fault>();
    uintptr_t page = pageOf(F.Address);
    // An earlier fault may have protected this page already, so it is opened before the cell is
    // touched.
    protect(page, true);
    Fault x = {F, 0, 0};
    volatile UINT8 *cell = (volatile UINT8 *)(uintptr_t)F.Address;
    // A stuck bit shows at once, also to a read that comes before the first write.
    if (F.Kind == UefiSimFaultKind::StuckBit)
        *cell = F.Value ? (UINT8)(*cell | (1u << F.Bit)) : (UINT8)(*cell & ~(1u << F.Bit));
    x.shadow = F.Kind == UefiSimFaultKind::Coupling ? *(volatile UINT32 *)(uintptr_t)F.Address : 0;
    // The fault is listed before its page is protected, since onSegv recognises the page by this
    // list.
    g_faults->push_back(x);
    protect(page, false);
    return EFI_SUCCESS;
}

void UefiSimClearFaults() { clearFaults(); }
