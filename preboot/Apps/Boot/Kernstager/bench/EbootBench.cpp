// bench_preboot_eboot: a 64 MiB image (PB_BENCH_MB) put with tftp-hpa from the far side of a veth
// pair to Kernstager's download server, beside the same put to in.tftpd (tftpd-hpa) in the same
// namespace; both rates and the ratio. Given any argument (ctest's brief run) it puts 2 MiB.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "EbootServer.h"
#include "PbBoard.h"
#include "UefiSimNet.h"
#include "testOutcome.h"

namespace {

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

int sh(const std::string &cmd, std::string *out = nullptr)
{
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out)
            out->append(buf, n);
    return pclose(p);
}

// The seconds the far side's put took, from farHost.py's "seconds" line; 0 when it failed.
double loaderPut(const std::string &netnsRun, const std::string &image, UINT64 bytes)
{
    pbtest::BoardBoot board;
    board.boot({});
    UefiSimNic nic = {{10, 77, 0, 1}, {255, 255, 255, 0}, 0};
    if (EFI_ERROR(UefiSimAttachNic(nic, nullptr)))
        return 0;
    std::string cmd = netnsRun + " --far python3 " + SOURCE_DIR "/../tests/farHost.py " + image + " 0";
    FILE *peer = popen(cmd.c_str(), "r");
    char line[256];
    if (!peer || !fgets(line, sizeof line, peer))
        return 0;
    // the 5 s gap between blocks is virtual time; the virtual clock runs at most 100 times the host's
    UefiSimSetClockRate(100.0);
    std::vector<UINT8> buffer(NK_BUFFER_SIZE);
    UINT64 size = buffer.size();
    NK_NET_RECORD net;
    EFI_STATUS s = StartTftpDownloadServer(nullptr, &size, buffer.data(), &net, EBOOT_PORT);
    double seconds = 0;
    while (fgets(line, sizeof line, peer))
        if (!strncmp(line, "seconds ", 8))
            seconds = atof(line + 8);
    pclose(peer);
    UefiSimSetClockRate(0);
    board.stop();
    if (EFI_ERROR(s) || size != bytes) {
        fprintf(stderr, "bench_preboot_eboot: the download ended with 0x%x after %llu bytes\n", (unsigned)s,
                (unsigned long long)size);
        return 0;
    }
    return seconds;
}

} // namespace

int main(int argc, char **argv)
{
    if (!getenv("ZVK_NETNS_FAR_PID")) {
        std::vector<char *> args = {(char *)NETNS_RUN, (char *)"--pair", argv[0]};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(NETNS_RUN, args.data());
        perror("netns-run");
        return 1;
    }
    std::string netnsRun = getenv("ZVK_NETNS_RUN"), card = getenv("ZVK_NETNS_CARD_DEV");
    long mb = argc > 1 ? 2 : 64;
    if (const char *e = getenv("PB_BENCH_MB"))
        mb = atol(e);
    char dir[] = "/tmp/pbeboot-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string d = dir, image = d + "/nk.bin", served = d + "/served";
    sh("ip addr add 10.77.0.1/24 dev " + card + " && ip route add default dev " + card);
    if (sh("head -c " + std::to_string(mb << 20) + " /dev/urandom > " + image) != 0 ||
        sh("mkdir -p " + served + " && chmod 777 " + served + " " + d) != 0)
        return 1;
    double bytes = (double)(mb << 20) / 1e6;
    double ours = loaderPut(netnsRun, image, (UINT64)mb << 20);
    // tftpd-hpa on the same side, the same put
    std::string pidFile = d + "/tftpd.pid";
    sh("in.tftpd -l -c -s " + served + " -a 10.77.0.1:1069 -P " + pidFile + " 2>&1");
    double t0 = now();
    int rc = sh("cd " + d + " && " + netnsRun + " --far tftp -m binary 10.77.0.1 1069 -c put nk.bin 2>&1");
    double theirs = now() - t0;
    sh("kill $(cat " + pidFile + ") 2>/dev/null");
    struct stat st;
    bool whole = stat((served + "/nk.bin").c_str(), &st) == 0 && st.st_size == (off_t)(mb << 20);
    sh("rm -rf " + d);
    if (ours <= 0 || rc != 0 || !whole) {
        fprintf(stderr, "bench_preboot_eboot: a put failed (loader %.3f s, in.tftpd rc %d, file %s)\n", ours, rc,
                whole ? "whole" : "short");
        return 1;
    }
    printf("loader: %.1f MB in %.3f s, in.tftpd: %.3f s\n", bytes, ours, theirs);
    char name[96];
    snprintf(name, sizeof name, "tftp-hpa put of %ld MiB to Kernstager / to in.tftpd", mb);
    zvkBenchGoal(name, bytes / ours, bytes / theirs, "MB/s", 0.5, false);
    return 0;
}
