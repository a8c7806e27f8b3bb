// The timer driver "ZNT1:": a register block whose microsecond counter is read through a trap.
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>

#include <atomic>

#include "ceSim.h"
#include "cedevices.h"
#include "zntTimer.h"

namespace {

constexpr size_t kBlock = 4096;
constexpr DWORD kTrapFlag = 0x100;

std::atomic<uint8_t *> g_block{nullptr};
struct sigaction g_oldSegv, g_oldTrap;

uint32_t counterNow()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    double us = (double(t.tv_sec) * 1e6 + double(t.tv_nsec) / 1e3) * CeSimClockRate();
    return 0xFFFFFFFFu - uint32_t(uint64_t(us));
}

void chain(const struct sigaction &old, int sig, siginfo_t *info, void *context)
{
    if (old.sa_flags & SA_SIGINFO) {
        if (old.sa_sigaction)
            old.sa_sigaction(sig, info, context);
    } else if (old.sa_handler == SIG_DFL || old.sa_handler == SIG_IGN) {
        signal(sig, SIG_DFL);
        raise(sig);
    } else {
        old.sa_handler(sig);
    }
}

// A read of the block: open the page with the current count and step over the one instruction.
void onSegv(int sig, siginfo_t *info, void *context)
{
    uint8_t *b = g_block.load();
    auto *at = static_cast<uint8_t *>(info->si_addr);
    if (!b || at < b || at >= b + kBlock) {
        chain(g_oldSegv, sig, info, context);
        return;
    }
    mprotect(b, kBlock, PROT_READ | PROT_WRITE);
    memset(b, 0, kBlock);
    uint32_t v = counterNow();
    memcpy(b + ZNT_COUNTER_OFFSET, &v, 4);
    mprotect(b, kBlock, PROT_READ);
    static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_EFL] |= kTrapFlag;
}

void onTrap(int sig, siginfo_t *info, void *context)
{
    auto *uc = static_cast<ucontext_t *>(context);
    uint8_t *b = g_block.load();
    if (!b || !(uc->uc_mcontext.gregs[REG_EFL] & kTrapFlag)) {
        chain(g_oldTrap, sig, info, context);
        return;
    }
    mprotect(b, kBlock, PROT_NONE);
    uc->uc_mcontext.gregs[REG_EFL] &= ~kTrapFlag;
}

uint8_t *mapBlock()
{
    static std::atomic<bool> once{false};
    if (!once.exchange(true)) {
        void *p = mmap(nullptr, kBlock, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_flags = SA_SIGINFO | SA_NODEFER;
        sigemptyset(&sa.sa_mask);
        sa.sa_sigaction = onSegv;
        sigaction(SIGSEGV, &sa, &g_oldSegv);
        sa.sa_sigaction = onTrap;
        sigaction(SIGTRAP, &sa, &g_oldTrap);
        g_block.store(static_cast<uint8_t *>(p));
    }
    return g_block.load();
}

void *openDevice(const WCHAR *rest, DWORD *error)
{
    HKEY key = nullptr;
    if (rest[0] || RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Drivers\\BuiltIn\\ZNT", 0, 0, &key) != ERROR_SUCCESS) {
        *error = ERROR_FILE_NOT_FOUND;
        return nullptr;
    }
    RegCloseKey(key);
    static int file;
    return &file;
}

DWORD control(void *, DWORD code, void *in, DWORD inSize, void *, DWORD, DWORD *returned)
{
    if (code != IOCTL_USER_MAP_TIMER)
        return ERROR_NOT_SUPPORTED;
    uint32_t record[4];
    if (!in || inSize < sizeof record)
        return ERROR_INVALID_PARAMETER;
    memcpy(record, in, sizeof record);
    if (record[0] != 2)
        return ERROR_INVALID_PARAMETER;
    uint8_t *b = mapBlock();
    if (!b)
        return ERROR_NOT_ENOUGH_MEMORY;
    record[1] = uint32_t(uintptr_t(b));
    memcpy(in, record, sizeof record);
    if (returned)
        *returned = 0;
    return ERROR_SUCCESS;
}

void closeDevice(void *) {}

const CeDeviceOps kOps = {openDevice, control, closeDevice};

struct Registration {
    Registration() { CeSimRegisterDevice(u"ZNT1:", &kOps); }
} registration;

} // namespace
