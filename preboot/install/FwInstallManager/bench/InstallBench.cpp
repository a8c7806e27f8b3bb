// bench_preboot_install: installs a signed bundle of 300 MB (PB_BENCH_MB) the way a user does,
// `preboot-boot --install` from a thumbdrive, and times sha256sum over the same file in the same
// run: the fingerprint's SHA-256 is the install's limit. The TCP road: the same bundle pushed by
// nc to "fimdl blk0 tcp" in the shell of `preboot-boot --nic`, beside sha256sum; then a raw image
// of 1 GiB (PB_BENCH_NETDL_MB) through "netdl blk0" beside nc into dd. The run re-enters itself
// in a network namespace of its own. Given any argument (ctest's brief run) it moves 4 MB.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>
#include <vector>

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

// True once the namespace has a TCP listener on the port.
bool listening(int port)
{
    char want[32];
    snprintf(want, sizeof want, ":%04X 00000000:0000 0A", port);
    std::string t;
    FILE *f = fopen("/proc/net/tcp", "r");
    if (!f)
        return false;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        t.append(buf, n);
    fclose(f);
    return t.find(want) != std::string::npos;
}

// Seconds nc takes to push the file to the port once something listens there (-1: no listener).
double push(const std::string &file, int port)
{
    double until = now() + 120;
    while (!listening(port))
        if (now() > until)
            return -1;
    double t0 = now();
    if (sh("nc -N 127.0.0.1 " + std::to_string(port) + " < " + file + " 2>&1") != 0)
        return -1;
    return now() - t0;
}

// The TCP road: fimdl over TCP and netdl raw, in the shell of preboot-boot --nic 127.0.0.1.
bool tcpRoad(const std::string &d, const std::string &bundle, double size, double shaRate, long netdlMb)
{
    std::string image = d + "/image.bin", script = d + "/tcp.nsh", log = d + "/tcp.log";
    if (sh("head -c " + std::to_string(netdlMb << 20) + " /dev/urandom > " + image) != 0)
        return false;
    FILE *f = fopen(script.c_str(), "w");
    if (!f)
        return false;
    fputs("fimdl blk0 tcp\nnetdl blk0\nexit\n", f);
    fclose(f);
    std::string boot = std::string(PREBOOT_BOOT) + " --root " + d + "/tcproot --nic 127.0.0.1 --shell " + script +
                       " > " + log + " 2>&1 &";
    if (sh(boot) != 0)
        return false;
    double fim = push(bundle, 8816), netdl = push(image, 8816);
    sh("wait");
    std::string out;
    sh("cat " + log, &out);
    if (fim <= 0 || netdl <= 0 || out.find("Error") != std::string::npos) {
        fprintf(stderr, "bench_preboot_install: the TCP road failed:\n%s\n", out.c_str());
        return false;
    }
    char name[96];
    snprintf(name, sizeof name, "fimdl tcp of a %.0f MB signed bundle / sha256sum", size);
    zvkBenchGoal(name, size / fim, shaRate, "MB/s", 0.5, false);
    // nc into dd on the same machine: what the host's own stack and disk give
    std::string copy = d + "/copy.bin";
    std::string recv = "nc -l 127.0.0.1 9000 | dd of=" + copy + " bs=1M status=none &";
    sh(recv);
    double base = push(image, 9000);
    sh("wait");
    double mb = (double)(netdlMb << 20) / 1e6;
    snprintf(name, sizeof name, "netdl of a %.0f MB raw image / nc | dd", mb);
    zvkBenchGoal(name, mb / netdl, base > 0 ? mb / base : 0, "MB/s", 0.5, false);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    if (!getenv("ZVK_IN_NETNS")) {
        std::vector<char *> args = {const_cast<char *>(NETNS_RUN)};
        for (int i = 0; i < argc; ++i)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execv(NETNS_RUN, args.data());
        fprintf(stderr, "bench_preboot_install: no network namespace: the thumbdrive road alone\n");
    }
    long mb = argc > 1 ? 4 : 300, netdlMb = argc > 1 ? 4 : 1024;
    if (const char *e = getenv("PB_BENCH_NETDL_MB"))
        netdlMb = atol(e);
    if (const char *e = getenv("PB_BENCH_MB"))
        mb = atol(e);
    char dir[] = "/tmp/pbbench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    std::string d = dir, payload = d + "/payload.bin", bundle = d + "/bundle.bin";
    // a payload that does not compress: the pseudo-random bytes of openssl's generator
    if (sh("openssl rand -out " + payload + " " + std::to_string(mb << 20) + " 2>&1") != 0 ||
        sh(std::string(MKBUNDLE) + " -o " + bundle + " --sign " + SIGNING_KEY + " --pak 'Bench\\Data\\1' " + payload +
           " >/dev/null 2>&1") != 0) {
        fprintf(stderr, "bench_preboot_install: cannot make the bundle\n");
        return 1;
    }
    struct stat st;
    stat(bundle.c_str(), &st);
    double size = (double)st.st_size / 1e6;
    std::string out;
    int rc = sh(std::string(PREBOOT_BOOT) + " --root " + d + "/root --install " + bundle + " 2>&1", &out);
    size_t at = out.find("install: ");
    std::string line = at == std::string::npos ? "" : out.substr(at, out.find('\n', at) - at);
    double installRate = 0;
    size_t paren = line.find(", ");
    if (paren != std::string::npos)
        installRate = atof(line.c_str() + paren + 2);
    if (rc != 0 || installRate <= 0) {
        fprintf(stderr, "bench_preboot_install: the install failed:\n%s\n", out.c_str());
        sh("rm -rf " + d);
        return 1;
    }
    double t0 = now();
    sh("sha256sum " + bundle + " >/dev/null");
    double shaRate = size / (now() - t0);
    printf("%s\n", line.c_str());
    // Goal: half of sha256sum's rate over the same file (the fingerprint's hash is the limit).
    char name[64];
    snprintf(name, sizeof name, "install of a %.0f MB signed bundle / sha256sum", size);
    zvkBenchGoal(name, installRate, shaRate, "MB/s", 0.5, false);
    bool tcp = !getenv("ZVK_IN_NETNS") || tcpRoad(d, bundle, size, shaRate, netdlMb);
    sh("rm -rf " + d);
    return tcp ? 0 : 1;
}
