// A commit of 4736 toolkit rules (as many as the manager has ids for) into the kernel of a
// namespace of its own: the time the traffic gate stays closed, beside "ip -batch" loading the
// same XFRM policies. The benchmark makes its namespace and device itself (it runs as root).
#include <sched.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "ipsecToolkit.h"
#include "testOutcome.h"

namespace {

const int kRules = 4736;
double g_gateMs = 0, g_sameMs = 0, g_batchMs = 0;

bool namespaceReady()
{
    static int ready = -1;
    if (ready < 0) {
        ready = unshare(CLONE_NEWNET) == 0 &&
                system(
                    "ip link set lo up && ip link add bench0 type veth peer name bench1 && "
                    "ip addr add 10.88.0.1/16 dev bench0 && ip link set bench0 up && ip link set bench1 up") == 0;
    }
    return ready == 1;
}

double nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Rule i: one TCP port of one address, inbound or outbound; base moves every port.
void addRules(SshPm pm, uint32_t *ids, int base = 1000)
{
    for (int i = 0; i < kRules; i++) {
        bool inbound = i % 2;
        SshPmRule r =
            ssh_pm_rule_create(pm, (uint32_t)(100 + i), i % 3 == 0 ? 0 : SSH_PM_RULE_PASS, nullptr, nullptr, nullptr);
        char text[32];
        snprintf(text, sizeof text, "10.88.%d.%d", i / 250 + 1, i % 250 + 1);
        SshIpAddrStruct peer, local;
        ssh_ipaddr_parse(&peer, text);
        ssh_ipaddr_parse(&local, "10.88.0.1");
        SshIkev2Ts a = ssh_ikev2_ts_allocate(pm), b = ssh_ikev2_ts_allocate(pm);
        ssh_ikev2_ts_item_add(a, 6, &local, &local, (uint16_t)(base + i), (uint16_t)(base + i));
        ssh_ikev2_ts_item_add(b, 6, &peer, &peer, 0, 0xFFFF);
        ssh_pm_rule_set_ts(r, inbound ? 1 : 0, a);
        ssh_pm_rule_set_ts(r, inbound ? 0 : 1, b);
        ssh_ikev2_ts_free(pm, a);
        ssh_ikev2_ts_free(pm, b);
        ssh_pm_rule_set_ifname(r, "bench0");
        ssh_pm_rule_set_local_stack(r, inbound ? 1 : 0);
        ids[i] = ssh_pm_rule_add(pm, r);
    }
}

// state.range(0) 1: every policy replaced by another (new ports) at each commit; 0: the same
// set committed again, as the manager does after a change elsewhere.
void ToolkitCommit(benchmark::State &state)
{
    if (!namespaceReady()) {
        state.SkipWithError("no namespace of its own (needs root)");
        return;
    }
    ssh_pm_create("/ipsec", nullptr, nullptr, nullptr);
    SshPm pm = ssh_pm_current();
    static uint32_t ids[kRules];
    addRules(pm, ids);
    ssh_pm_commit(pm, nullptr, nullptr);
    double gate = 0;
    int round = 0;
    for (auto _ : state) {
        // Every rule deleted and made again, as the manager's commit does.
        for (uint32_t id : ids)
            ssh_pm_rule_delete(pm, id);
        addRules(pm, ids, state.range(0) == 1 ? 1000 + 5000 * (++round % 2) : 1000);
        double t0 = nowMs();
        ssh_pm_commit(pm, nullptr, nullptr);
        double wall = nowMs() - t0;
        SshPmInspection i;
        ssh_pm_inspect(pm, &i);
        // Unchanged, the gate never closes: the commit's own time is the figure.
        gate = state.range(0) == 1 ? i.lastCommitMicroseconds / 1e3 : wall;
        state.SetIterationTime(gate / 1e3);
        if (i.failedCommits != 0 || i.kernel != 1) {
            state.SkipWithError("the commit failed");
            break;
        }
    }
    (state.range(0) == 1 ? g_gateMs : g_sameMs) = gate;
    state.counters["gate_ms"] = gate;
    ssh_pm_destroy(pm, nullptr, nullptr);
}
BENCHMARK(ToolkitCommit)->Arg(1)->Arg(0)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

// The peer: the same policies added by "ip -batch" from a file, then removed.
void IpBatch(benchmark::State &state)
{
    if (!namespaceReady()) {
        state.SkipWithError("no namespace of its own (needs root)");
        return;
    }
    std::string add, del;
    for (int i = 0; i < kRules; i++) {
        bool inbound = i % 2;
        char peer[32];
        snprintf(peer, sizeof peer, "10.88.%d.%d/32", i / 250 + 1, i % 250 + 1);
        std::string port = std::to_string(1000 + i);
        std::string key =
            inbound ? std::string("src ") + peer + " dst 10.88.0.1/32 proto tcp dport " + port + " dir in"
                    : std::string("src 10.88.0.1/32 dst ") + peer + " proto tcp sport " + port + " dev bench0 dir out";
        add += "xfrm policy add " + key + " priority " + std::to_string(4294967000u - (unsigned)i) +
               (i % 3 == 0 ? " action block\n" : " action allow\n");
        del += "xfrm policy delete " + key + "\n";
    }
    std::string addFile = "/tmp/ipsec-bench-add.txt", delFile = "/tmp/ipsec-bench-del.txt";
    FILE *f = fopen(addFile.c_str(), "w");
    fputs(add.c_str(), f);
    fclose(f);
    f = fopen(delFile.c_str(), "w");
    fputs(del.c_str(), f);
    fclose(f);
    double ms = 0;
    for (auto _ : state) {
        double t0 = nowMs();
        int rc = system(("ip -batch " + addFile).c_str());
        ms = nowMs() - t0;
        state.SetIterationTime(ms / 1e3);
        if (rc != 0 || system(("ip -batch " + delFile).c_str()) != 0) {
            state.SkipWithError("ip -batch failed");
            break;
        }
    }
    unlink(addFile.c_str());
    unlink(delFile.c_str());
    g_batchMs = ms;
    zvkBenchGoal("4736 rules all replaced, gate closed, vs ip -batch adding them", g_gateMs, g_batchMs, "ms", 0.3,
                 true);
    zvkBenchGoal("4736 rules all replaced, gate closed, vs 100 ms", g_gateMs, 100, "ms", 1.0, true);
    zvkBenchGoal("4736 rules committed again unchanged (gate never closed), commit time vs 100 ms", g_sameMs, 100, "ms",
                 1.0, true);
}
BENCHMARK(IpBatch)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

} // namespace
