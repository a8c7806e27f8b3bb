// bench_preboot_memtest: MemTrawl's short test over 1 GiB of the stand-in's RAM (PB_BENCH_MB)
// on one processor and on four, beside "memtester 1G 1" in the same run; the rates and the
// ratios. Given any argument (ctest's brief run) it tests 8 MiB.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "PbTestEnv.h"
#include "Protocol/Udm.h"
#include "UefiSimMemory.h"
#include "UefiSimMp.h"
#include "testOutcome.h"

namespace {

// The monotonic clock is not moved by changes to the time of day; its start is arbitrary, so only
// the difference of two calls means anything.
double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

// The module needs a manager to report to; these four take every report and drop it, so that
// printing is no part of the measured time.
EFI_STATUS EFIAPI progress(UINT32, UINT32, UINT32 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI value(const CHAR16 *, const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI text(const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI formatted(const CHAR8 *, va_list) { return EFI_SUCCESS; }
UDM_MANAGER_PROTOCOL g_manager = {progress, value, text, formatted};

// Seconds of one short test over the arena; 0 when it did not pass.
double shortTest(UINT64 bytes, UINTN processors, const char16_t *options)
{
    EFI_SYSTEM_TABLE *st = UefiSimStart();
    PbLibInit(UefiSimCoreImage(), st);
    double seconds = 0;
    EFI_HANDLE h = nullptr;
    EFI_GUID m = UDM_MANAGER_PROTOCOL_GUID, t = UDM_TEST_MODULE_PROTOCOL_GUID;
    EFI_STATUS entry = EFI_DEVICE_ERROR;
    UDM_TEST_MODULE_PROTOCOL *mod = nullptr;
    UINT32 result = 0, error = 0;
    // The steps run left to right and stop at the first failure, which leaves seconds at 0.
    // Loading has two results: the call's own status and, in entry, what the driver's entry point
    // returned.
    if (!EFI_ERROR(UefiSimCreateArena(bytes)) && !EFI_ERROR(UefiSimInstallMp(processors)) &&
        !EFI_ERROR(gBS->InstallMultipleProtocolInterfaces(&h, &m, &g_manager, nullptr)) &&
        !EFI_ERROR(UefiSimLoadModule(MEMTRAWL_MODULE, TRUE, nullptr, &entry)) && !EFI_ERROR(entry) &&
        !EFI_ERROR(gBS->LocateProtocol(&t, nullptr, (VOID **)&mod))) {
        // Only the test call lies between the two readings; building the arena and loading the
        // module are not counted.
        double t0 = now();
        EFI_STATUS s = mod->UdmExecuteTest(0, (CHAR16 *)options, &result, &error);
        double took = now() - t0;
        if (!EFI_ERROR(s) && result == UDM_RESULT_PASSED)
            seconds = took;
        else
            fprintf(stderr, "bench_preboot_memtest: the test ended with result %u, error 0x%x\n", result, error);
    }
    UefiSimStop();
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    (void)argv;
    // PB_BENCH_MB, when set, overrides both defaults, the brief run's included.
    long mb = argc > 1 ? 8 : 1024;
    if (const char *e = getenv("PB_BENCH_MB"))
        mb = atol(e);
    // 1024 MiB become 1073741824 bytes, which is 1.074 in the decimal GB of the rates.
    UINT64 bytes = (UINT64)mb << 20;
    double gb = (double)bytes / 1e9;
    double one = shortTest(bytes, 1, u"-test=short -p=1");
    double four = shortTest(bytes, 4, u"-test=short");
    std::string cmd = "memtester " + std::to_string(mb) + "M 1 > /dev/null 2>&1";
    double t0 = now();
    int rc = system(cmd.c_str());
    double theirs = now() - t0;
    // A failed run gives 0 seconds, so this check also keeps the divisions below from a zero
    // divisor.
    if (one <= 0 || four <= 0 || rc != 0) {
        fprintf(stderr, "bench_preboot_memtest: a run failed (one %.3f s, four %.3f s, memtester rc %d)\n", one, four,
                rc);
        return 1;
    }
    printf("short test over %ld MiB: %.3f s on one processor, %.3f s on four; memtester: %.3f s\n", mb, one, four,
           theirs);
    char name[96];
    snprintf(name, sizeof name, "short memory test of %ld MiB, one processor / memtester", mb);
    // Both rates divide the same amount of memory, so their ratio is memtester's time over the
    // short test's.
    zvkBenchGoal(name, gb / one, gb / theirs, "GB/s", 0.5, false);
    snprintf(name, sizeof name, "short memory test of %ld MiB, four processors / memtester", mb);
    zvkBenchGoal(name, gb / four, gb / theirs, "GB/s", 0.5, false);
    return 0;
}
