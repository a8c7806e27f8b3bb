// bench_preboot_install: installs a signed bundle of 300 MB (PB_BENCH_MB) the way a user does,
// `preboot-boot --install` from a thumbdrive, and times sha256sum over the same file in the same
// run: the fingerprint's SHA-256 is the install's limit. Given any argument (ctest's brief run) it
// installs 4 MB.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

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

} // namespace

int main(int argc, char **argv)
{
    (void)argv;
    long mb = argc > 1 ? 4 : 300;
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
    sh("rm -rf " + d);
    return 0;
}
