// The agent's ticket request beside Debian's kinit -k -t with the same key table and KDC
// (krb5kdc on this namespace's loopback, its realm in the run folder): one AS exchange each,
// the agent in process, kinit as the program it is.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <signal.h>
#include <time.h>

#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "commandRunner.h"
#include "dmKeys55.h"
#include "krbTestSupport.h"
#include "testOutcome.h"
#include "vslClock.h"
#include "zvkhost.h"

namespace {

std::string g_dir;
bool g_ready = false;

// The KDC ends with the binary (its run folder is gone by then: the pid is kept).
int g_kdcPid = 0;
struct KdcStop {
    ~KdcStop()
    {
        if (g_kdcPid > 0)
            kill(g_kdcPid, SIGTERM);
    }
} g_kdcStop;

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

bool run(const std::string &command)
{
    CommandOutput o = commandRun(command + " 2>&1");
    if (o.status != 0)
        fprintf(stderr, "%s: %s\n", command.c_str(), o.text.c_str());
    return o.status == 0;
}

// The realm, the KDC and the card's key table, once.
bool setUp()
{
    if (g_ready)
        return true;
    if (!commandRunnerStart())
        return false;
    g_dir = std::string(zvkhostRoot()) + "/kdc";
    std::string env = "KRB5_CONFIG=" + g_dir + "/krb5.conf KRB5_KDC_PROFILE=" + g_dir + "/kdc.conf ";
    run("mkdir -p " + g_dir);
    writeFile(g_dir + "/kdc.conf",
              "[kdcdefaults]\n kdc_ports = 88\n[realms]\n LAB.TEST = {\n  database_name = " + g_dir +
                  "/principal\n  key_stash_file = " + g_dir + "/stash\n  acl_file = " + g_dir +
                  "/kadm5.acl\n }\n[logging]\n kdc = FILE:" + g_dir + "/kdc.log\n");
    writeFile(g_dir + "/krb5.conf",
              "[libdefaults]\n default_realm = LAB.TEST\n[realms]\n LAB.TEST = {\n"
              "  kdc = 127.0.0.1\n }\n");
    writeFile(g_dir + "/kadm5.acl", "");
    if (!run(env + "kdb5_util create -s -r LAB.TEST -P master-pw") ||
        !run(env + "kadmin.local -r LAB.TEST -q 'addprinc -pw card-pw card@LAB.TEST'") ||
        !run(env + "krb5kdc -r LAB.TEST -P " + g_dir + "/kdc.pid"))
        return false;
    std::ifstream pid(g_dir + "/kdc.pid");
    pid >> g_kdcPid;
    krbTestCardUp();
    KrbConfigInfo c = krbRecord("127.0.0.1", "card@LAB.TEST", "card-pw", 18, 1, 300, 4096);
    char text[KRB_FILE_MAX];
    krbConfigText(&c, text, sizeof text);
    auto table = krbKeytabFor("card", "LAB.TEST", "card-pw", 18, 1, 4096);
    if (table.empty() || dmSetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0) < 0 ||
        dmSetString(mirlKeyKrbConfigFile, text, 0) < 0 ||
        dmSetUniCode(mirlKeyKrbKeytabFile, table.data(), (uint32_t)table.size(), 0) < 0)
        return false;
    writeFile(g_dir + "/card.conf", text);
    writeFile(g_dir + "/card.keytab", std::string((const char *)table.data(), table.size()));
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    vslClockSetTime(&now); // as SNTP would
    g_ready = true;
    return true;
}

void BM_agentKinit(benchmark::State &state)
{
    if (!setUp()) {
        state.SkipWithError("no KDC");
        return;
    }
    for (auto _ : state)
        if (krbKinit("card@LAB.TEST") != 0) {
            state.SkipWithError("the agent's ticket request failed");
            return;
        }
}
BENCHMARK(BM_agentKinit)->Unit(benchmark::kMillisecond);

void BM_debianKinit(benchmark::State &state)
{
    if (!setUp()) {
        state.SkipWithError("no KDC");
        return;
    }
    std::string command = "KRB5_CONFIG=" + g_dir + "/card.conf KRB5CCNAME=FILE:" + g_dir + "/cc kinit -k -t " + g_dir +
                          "/card.keytab card@LAB.TEST";
    for (auto _ : state)
        if (!run(command)) {
            state.SkipWithError("kinit failed");
            return;
        }
}
BENCHMARK(BM_debianKinit)->Unit(benchmark::kMillisecond);

// The agent's request (one in-process exchange) at least as fast as kinit's.
[[maybe_unused]] const bool kGoals = (zvkBenchVersus("BM_agentKinit", "BM_debianKinit", 1.0), true);

} // namespace
