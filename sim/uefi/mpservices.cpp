// The Framework MP services on host threads: one thread per dispatched application processor,
// joined at the next dispatch or at the end of the boot.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "UefiMp.h"
#include "UefiSimMp.h"
#include "coreInternal.h"

namespace uefisim {
namespace {

// One processor's thread and its state. The atomics make this type neither copyable nor movable,
// so the vector of them is created at its full size and cannot grow afterwards.
struct Cpu {
    std::thread thread;
    // Set by dispatch before the thread starts and cleared by run as its last change of state, so
    // false means the thread can be joined almost at once.
    std::atomic<bool> busy{false};
    std::atomic<bool> hung{false}; // waiting for the release
    // A request for the next dispatch, which takes it and clears it.
    bool hang = false;
};

struct Mp {
    FRAMEWORK_EFI_MP_SERVICES_PROTOCOL proto;
    EFI_HANDLE handle = nullptr;
    UINTN count = 0;
    std::vector<Cpu> cpus; // index 0 unused: the boot processor
    std::mutex lock;
    std::condition_variable released;
    std::condition_variable finished; // an application processor became idle
    // Stays true once set, until this object is deleted. A processor told to hang after that
    // passes its wait immediately.
    bool release = false;
    EFI_EVENT poll = nullptr; // the tick that signals a wait event
    EFI_EVENT wait = nullptr;
    UINTN dispatches = 0;
};
Mp *g_mp;
const UINTN kTickUs = 10000; // the wait event's poll on the core's clock
// One copy for each host thread. run stores the processor number in its own copy, which is how
// whoAmI and the startup calls know who is calling.
__thread UINTN t_cpu; // 0 on the boot processor

// Joins finished threads and skips busy ones, since joining those would block the boot processor
// until their work ends.
void joinIdle()
{
    for (UINTN i = 1; i < g_mp->count; ++i)
        if (g_mp->cpus[i].thread.joinable() && !g_mp->cpus[i].busy.load())
            g_mp->cpus[i].thread.join();
}

bool anyBusy()
{
    for (UINTN i = 1; i < g_mp->count; ++i)
        if (g_mp->cpus[i].busy.load())
            return true;
    return false;
}

// A hung processor does not count as working. When nothing else is running, pace returns at once
// and a simulated time-out is reached without spending real time.
bool anyWorking()
{
    for (UINTN i = 1; i < g_mp->count; ++i)
        if (g_mp->cpus[i].busy.load() && !g_mp->cpus[i].hung.load())
            return true;
    return false;
}

// The core's clock does not run ahead of the host's while a processor works: the boot
// processor's waits then take real time (at most Microseconds, less when the work ends).
void pace(UINTN Microseconds)
{
    std::unique_lock<std::mutex> l(g_mp->lock);
    // run clears its flags under the same lock, so work that ends between the test and the sleep
    // still wakes this wait.
    g_mp->finished.wait_for(l, std::chrono::microseconds(Microseconds), [] { return !anyWorking(); });
}

// Body of a processor's thread. A hanging processor waits for the release and then goes idle
// without ever calling the procedure.
void run(UINTN cpu, FRAMEWORK_EFI_AP_PROCEDURE procedure, VOID *argument, bool hang)
{
    t_cpu = cpu;
    if (hang) {
        g_mp->cpus[cpu].hung.store(true);
        std::unique_lock<std::mutex> l(g_mp->lock);
        g_mp->released.wait(l, [] { return g_mp->release; });
    } else {
        procedure(argument);
    }
    {
        // Both flags change under the lock, so pace cannot see a processor that is still busy but
        // no longer hung.
        std::lock_guard<std::mutex> l(g_mp->lock);
        g_mp->cpus[cpu].hung.store(false);
        g_mp->cpus[cpu].busy.store(false);
    }
    g_mp->finished.notify_all();
}

void EFIAPI onTick(EFI_EVENT, VOID *)
{
    if (!g_mp->wait)
        return;
    pace(kTickUs);
    if (anyBusy())
        return;
    EFI_EVENT w = g_mp->wait;
    // The pending event is taken and the timer cancelled before the signal. A notification that
    // dispatches again sets both anew, and clearing them afterwards would wipe out that new wait.
    g_mp->wait = nullptr;
    joinIdle(); // every processor's thread ends with its work
    gBS->SetTimer(g_mp->poll, TimerCancel, 0);
    gBS->SignalEvent(w);
}

// Starts the procedure on the listed processors. With an event it returns at once and onTick
// reports the end; otherwise it waits here until all are idle or the time-out passes.
EFI_STATUS dispatch(const std::vector<UINTN> &which, FRAMEWORK_EFI_AP_PROCEDURE procedure, BOOLEAN single,
                    EFI_EVENT event, UINTN timeout, VOID *argument)
{
    if (!procedure)
        return EFI_INVALID_PARAMETER;
    if (which.empty())
        return EFI_NOT_STARTED;
    // All processors are checked before any is started, so a refusal leaves none of them running.
    for (UINTN c : which)
        if (g_mp->cpus[c].busy.load())
            return EFI_NOT_STARTED;
    joinIdle();
    // The time-out is in microseconds and the clock counts 100 ns units: 500 becomes 5000. Zero
    // means no deadline.
    UINT64 deadline = timeout ? UefiSimNow() + (UINT64)timeout * 10 : 0;
    for (UINTN c : which) {
        Cpu &cpu = g_mp->cpus[c];
        // Assigning to a std::thread that is still joinable terminates the program, so the old one
        // must be joined first.
        if (cpu.thread.joinable())
            cpu.thread.join();
        bool hang = cpu.hang;
        cpu.hang = false;
        // Set before the thread exists; otherwise the waits below could find the processor idle
        // before it had begun.
        cpu.busy.store(true);
        ++g_mp->dispatches;
        cpu.thread = std::thread(run, c, procedure, argument, hang);
        // One after the other: each processor must finish before the next starts. The deadline is
        // shared by the whole call and does not restart for each processor.
        if (single && !event) {
            while (cpu.busy.load() && (!deadline || UefiSimNow() < deadline)) {
                pace(100);
                gBS->Stall(100);
            }
            // The thread is left running. Its processor stays busy, and dispatches that include it
            // are refused until it ends.
            if (cpu.busy.load())
                return EFI_TIMEOUT;
        }
    }
    if (event) {
        g_mp->wait = event;
        // Timer periods are in 100 ns units, so this is 100000 for the 10 ms tick.
        return gBS->SetTimer(g_mp->poll, TimerPeriodic, kTickUs * 10);
    }
    for (;;) {
        bool busy = false;
        for (UINTN c : which)
            busy = busy || g_mp->cpus[c].busy.load();
        // Tested before the deadline, so work that is done by the time the deadline passes still
        // counts as a success.
        if (!busy) {
            joinIdle();
            return EFI_SUCCESS;
        }
        if (deadline && UefiSimNow() >= deadline)
            return EFI_TIMEOUT;
        pace(100);
        gBS->Stall(100); // the core's clock moves while the boot processor waits
    }
}

EFI_STATUS EFIAPI getGeneralMpInfo(FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *, UINTN *Number, UINTN *Maximum, UINTN *Enabled,
                                   UINTN *Vector, UINTN *Length)
{
    if (Number)
        *Number = g_mp->count;
    if (Maximum)
        *Maximum = g_mp->count;
    if (Enabled)
        *Enabled = g_mp->count;
    if (Vector)
        *Vector = 0;
    if (Length)
        *Length = 0;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI startupAllAps(FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *, FRAMEWORK_EFI_AP_PROCEDURE Procedure,
                                BOOLEAN SingleThread, EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument, UINTN *Failed)
{
    // Nonzero on an application processor's thread; dispatching is left to the boot processor.
    if (t_cpu)
        return EFI_DEVICE_ERROR;
    if (Failed)
        *Failed = 0;
    std::vector<UINTN> all;
    // Starts at 1 to leave out the boot processor. With a single processor the list is empty and
    // dispatch answers EFI_NOT_STARTED.
    for (UINTN i = 1; i < g_mp->count; ++i)
        all.push_back(i);
    return dispatch(all, Procedure, SingleThread, WaitEvent, Timeout, Argument);
}

EFI_STATUS EFIAPI startupThisAp(FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *, FRAMEWORK_EFI_AP_PROCEDURE Procedure, UINTN Cpu,
                                EFI_EVENT WaitEvent, UINTN Timeout, VOID *Argument)
{
    if (t_cpu)
        return EFI_DEVICE_ERROR;
    if (Cpu == 0 || Cpu >= g_mp->count)
        return EFI_INVALID_PARAMETER;
    return dispatch({Cpu}, Procedure, TRUE, WaitEvent, Timeout, Argument);
}

EFI_STATUS EFIAPI whoAmI(FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *, UINTN *Cpu)
{
    if (!Cpu)
        return EFI_INVALID_PARAMETER;
    *Cpu = t_cpu;
    return EFI_SUCCESS;
}

EFI_STATUS EFIAPI unsupportedContext(FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *, UINTN, UINTN *, VOID *)
{
    return EFI_UNSUPPORTED;
}
EFI_STATUS EFIAPI unsupportedSwitch(FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *, UINTN, BOOLEAN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI unsupportedIpi(FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *, UINTN, UINTN, UINTN) { return EFI_UNSUPPORTED; }
EFI_STATUS EFIAPI unsupportedEnable(FRAMEWORK_EFI_MP_SERVICES_PROTOCOL *, UINTN, BOOLEAN, VOID *)
{
    return EFI_UNSUPPORTED;
}

} // namespace

// The release comes before the joins, because a hung thread would otherwise never end. A procedure
// that is still running is waited for, as its thread uses g_mp until it returns.
void mpReset()
{
    if (!g_mp)
        return;
    {
        // Changing the flag under the lock means a thread about to sleep cannot miss the
        // notification.
        std::lock_guard<std::mutex> l(g_mp->lock);
        g_mp->release = true;
    }
    g_mp->released.notify_all();
    for (UINTN i = 1; i < g_mp->count; ++i)
        if (g_mp->cpus[i].thread.joinable())
            g_mp->cpus[i].thread.join();
    delete g_mp;
    g_mp = nullptr;
}

} // namespace uefisim

using namespace uefisim;

EFI_STATUS UefiSimInstallMp(UINTN Processors)
{
    if (!UefiSimSystemTable())
        return EFI_NOT_READY;
    if (g_mp)
        return EFI_ALREADY_STARTED;
    if (Processors < 1 || Processors > 64)
        return EFI_INVALID_PARAMETER;
    g_mp = new Mp();
    g_mp->count = Processors;
    // Built at full size and moved in as a whole, which does not move the single elements.
    g_mp->cpus = std::vector<Cpu>(Processors);
    FRAMEWORK_EFI_MP_SERVICES_PROTOCOL &p = g_mp->proto;
    p.GetGeneralMPInfo = getGeneralMpInfo;
    p.GetProcessorContext = unsupportedContext;
    p.StartupAllAPs = startupAllAps;
    p.StartupThisAP = startupThisAp;
    p.SwitchBSP = unsupportedSwitch;
    p.SendIPI = unsupportedIpi;
    p.EnableDisableAP = unsupportedEnable;
    p.WhoAmI = whoAmI;
    // Only the event is created here; the timer starts when a dispatch passes a wait event.
    EFI_STATUS s = gBS->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, onTick, nullptr, &g_mp->poll);
    EFI_GUID g = FRAMEWORK_EFI_MP_SERVICES_PROTOCOL_GUID;
    if (!EFI_ERROR(s))
        s = gBS->InstallMultipleProtocolInterfaces(&g_mp->handle, &g, &g_mp->proto, nullptr);
    if (EFI_ERROR(s)) {
        delete g_mp;
        g_mp = nullptr;
    }
    return s;
}

// Affects the next dispatch of this processor, not work already running. Processor 0 and numbers
// out of range are ignored.
void UefiSimMpHang(UINTN Cpu)
{
    if (g_mp && Cpu > 0 && Cpu < g_mp->count)
        g_mp->cpus[Cpu].hang = true;
}

void UefiSimMpRelease()
{
    if (!g_mp)
        return;
    {
        std::lock_guard<std::mutex> l(g_mp->lock);
        g_mp->release = true;
    }
    g_mp->released.notify_all();
}

// Counts processors started, not calls: one StartupAllAPs with four processors adds 3.
UINTN UefiSimMpDispatches() { return g_mp ? g_mp->dispatches : 0; }
