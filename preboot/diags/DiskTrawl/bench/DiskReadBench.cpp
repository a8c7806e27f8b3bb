// bench_preboot_diskread: DiskTrawl's raw read of a 2 GiB image (PB_BENCH_MB) through the ATA
// drive model, beside "dd if=disk.img bs=128k of=/dev/null" over the same image in the same run;
// the rates and the ratio. Given any argument (ctest's brief run) it reads 16 MiB.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <string>

#include "PbTestEnv.h"
#include "Protocol/Udm.h"
#include "UefiSimAta.h"
#include "testOutcome.h"

namespace {

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

EFI_STATUS EFIAPI progress(UINT32, UINT32, UINT32 *Action)
{
    *Action = UDM_ACTION_CONTINUE;
    return EFI_SUCCESS;
}
EFI_STATUS EFIAPI value(const CHAR16 *, const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI text(const CHAR16 *) { return EFI_SUCCESS; }
EFI_STATUS EFIAPI formatted(const CHAR8 *, va_list) { return EFI_SUCCESS; }
UDM_MANAGER_PROTOCOL g_manager = {progress, value, text, formatted};

// Seconds of one raw read of the image; 0 when it did not pass.
double rawRead(const std::string &image)
{
    EFI_SYSTEM_TABLE *st = UefiSimStart();
    PbLibInit(UefiSimCoreImage(), st);
    double seconds = 0;
    EFI_HANDLE h = nullptr;
    EFI_GUID m = UDM_MANAGER_PROTOCOL_GUID, t = UDM_TEST_MODULE_PROTOCOL_GUID;
    EFI_STATUS entry = EFI_DEVICE_ERROR;
    UDM_TEST_MODULE_PROTOCOL *mod = nullptr;
    UINT32 result = 0, error = 0;
    if (!EFI_ERROR(UefiSimAttachAtaDisk(image, UefiSimAtaPrimaryMaster, UefiSimAtaSetup(), nullptr, nullptr)) &&
        !EFI_ERROR(gBS->InstallMultipleProtocolInterfaces(&h, &m, &g_manager, nullptr)) &&
        !EFI_ERROR(UefiSimLoadModule(DISKTRAWL_MODULE, TRUE, nullptr, &entry)) && !EFI_ERROR(entry) &&
        !EFI_ERROR(gBS->LocateProtocol(&t, nullptr, (VOID **)&mod))) {
        UINT32 s = 0;
        mod->UdmGetTestRunTime(0, (CHAR16 *)u"-test=raw -drives=1", &s); // discovery outside the timing
        double t0 = now();
        EFI_STATUS r = mod->UdmExecuteTest(0, (CHAR16 *)u"-test=raw -drives=1", &result, &error);
        double took = now() - t0;
        if (!EFI_ERROR(r) && result == UDM_RESULT_PASSED)
            seconds = took;
        else
            fprintf(stderr, "bench_preboot_diskread: the read ended with result %u, error 0x%x\n", result, error);
    }
    UefiSimStop();
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    (void)argv;
    long mb = argc > 1 ? 16 : 2048;
    if (const char *e = getenv("PB_BENCH_MB"))
        mb = atol(e);
    pbtest::TempDir dir;
    std::string image = dir.file("disk.img");
    // a written image (not a sparse one), so that both readers move real pages
    std::string make = "dd if=/dev/urandom of=" + image + " bs=1M count=" + std::to_string(mb) + " status=none";
    if (system(make.c_str()) != 0) {
        fprintf(stderr, "bench_preboot_diskread: cannot make the image\n");
        return 1;
    }
    double mine = rawRead(image);
    std::string dd = "dd if=" + image + " bs=128k of=/dev/null status=none";
    double t0 = now();
    int rc = system(dd.c_str());
    double theirs = now() - t0;
    if (mine <= 0 || theirs <= 0 || rc != 0) {
        fprintf(stderr, "bench_preboot_diskread: a run failed (raw read %.3f s, dd %.3f s rc %d)\n", mine, theirs, rc);
        return 1;
    }
    double megabytes = (double)mb * 1048576.0 / 1e6;
    printf("raw read of %ld MiB: %.3f s (%.0f MB/s); dd bs=128k: %.3f s (%.0f MB/s); ratio %.2f\n", mb, mine,
           megabytes / mine, theirs, megabytes / theirs, theirs / mine);
    char name[96];
    snprintf(name, sizeof name, "raw disk read of %ld MiB through the drive model / dd", mb);
    zvkBenchGoal(name, megabytes / mine, megabytes / theirs, "MB/s", 0.5, false);
    return 0;
}
