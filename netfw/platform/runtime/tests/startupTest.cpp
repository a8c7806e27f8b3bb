// Library start-up: the constructor list, the launch sequence, stack walks and reports.
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ctorRecorder.h"
#include "ezvHost.h"
#include "vslPlatform.h"

extern "C" const char __ehdr_start[];

namespace {

std::vector<std::string> lines(const std::string &text)
{
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos)
            nl = text.size();
        out.push_back(text.substr(at, nl - at));
        at = nl + 1;
    }
    return out;
}

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// ---- constructor list

std::string g_ran;
void routineA() { g_ran += 'A'; }
void routineB() { g_ran += 'B'; }
void routineC() { g_ran += 'C'; }
uint32_t offsetOf(void (*f)()) { return (uint32_t)((uintptr_t)f - (uintptr_t)__ehdr_start); }

// The constructors run by the time the first test starts: the load's alone, as nothing has run
// the list yet (whatever order the tests run in).
int g_ctorsAtLoad = -1;
class AtLoad : public ::testing::Environment {
    void SetUp() override { g_ctorsAtLoad = ctorCount; }
};
const auto *const g_atLoad = ::testing::AddGlobalTestEnvironment(new AtLoad);

TEST(CtorList, FirmwareUnitsDoNotConstructAtLoad)
{
    EXPECT_EQ(g_ctorsAtLoad, 0) << "a firmware unit constructed at load";
}

TEST(CtorList, RunsLastToFirstInNameOrder)
{
    ctorCount = 0;
    ezv_call_ctors();
    // sorted: alphaMark, Beta_Mark, gammaMark; run last to first
    EXPECT_EQ(std::string(ctorOrder, ctorCount), "gba");
    EXPECT_EQ(__EZV_CTOR_LIST__[0], 3u);
    EXPECT_EQ(__EZV_CTOR_LIST__[4], 0u);
}

TEST(CtorList, Forms)
{
    struct Case {
        const char *name;
        std::vector<uint32_t> list;
        const char *ran;
        int countingLines;
        const char *nptrs;
    };
    uint32_t a = offsetOf(routineA), b = offsetOf(routineB), c = offsetOf(routineC);
    Case cases[] = {
        {"counted", {0xFFFFFFFFu, a, b, c, 0}, "CBA", 3, "nptrs(0x3)"},
        {"counted empty", {0xFFFFFFFFu, 0}, "", 0, "nptrs(0xffffffff)"},
        {"given count", {2, a, b, 0}, "BA", 0, "nptrs(0x2)"},
        {"given zero", {0, 0}, "", 0, "nptrs(0x0)"},
    };
    for (auto &k : cases) {
        g_ran.clear();
        testing::internal::CaptureStdout();
        ezvCallCtorList(k.list.data(), __ehdr_start);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_ran, k.ran) << k.name;
        int counting = 0;
        for (auto &l : lines(out))
            counting += l.rfind("CTORS: Counting  __CTOR_LIST__[nptrs + 1](0x", 0) == 0;
        EXPECT_EQ(counting, k.countingLines) << k.name;
        EXPECT_TRUE(contains(out, std::string(k.nptrs) + ", text_start=")) << k.name << ": " << out;
    }
    // the counting lines give each entry and its index
    g_ran.clear();
    std::vector<uint32_t> list = {0xFFFFFFFFu, a, b, 0};
    testing::internal::CaptureStdout();
    ezvCallCtorList(list.data(), __ehdr_start);
    std::string out = testing::internal::GetCapturedStdout();
    char expect[96];
    snprintf(expect, sizeof expect, "CTORS: Counting  __CTOR_LIST__[nptrs + 1](0x%x), nptrs(0x1)\n", b);
    EXPECT_TRUE(contains(out, expect)) << out;
}

// ---- launch

// The launch runs the card's start that a firmware unit registered from its initialiser
// (ctorUnitGamma.cpp), after the constructor run.
TEST(Launch, LinesInOrderAndSecondPassSkipsFirstPassSteps)
{
    const std::vector<std::string> firstPass = {
        "vslLaunch: entry",
        "vslLaunch: sem initialized",
        "vslLaunch: mem initialized",
        "vslLaunch: vxwIface initialized",
        "vslLaunch: vxwDriverIfaceInit initialized",
        "Early initialization of VxwDriver",
        "vslLaunch: tasks initialized",
        "vslLaunch: wdog initialized",
        "vslLaunch: mfginfo initialized",
        " ******** set_manager_affinity() :  using CPU-",
        "CTORS: __CTOR_LIST__(",
        "vslLaunch: OS Abstration Layer initialized",
        "Select Library Initialized",
        "vslLaunch: Calling zvStartup()",
        "vslLaunch: Exit",
    };
    for (int pass = 0; pass < 2; pass++) {
        ctorCount = 0;
        testing::internal::CaptureStdout();
        vslLaunch();
        std::vector<std::string> got = lines(testing::internal::GetCapturedStdout());
        size_t at = 0;
        for (auto &want : firstPass) {
            bool firstOnly =
                want.find("initialized") != std::string::npos && want != "vslLaunch: OS Abstration Layer initialized";
            firstOnly = firstOnly || want == "Early initialization of VxwDriver";
            if (pass == 1 && firstOnly)
                continue;
            while (at < got.size() && got[at].rfind(want, 0) != 0)
                at++;
            ASSERT_LT(at, got.size()) << "pass " << pass << ": missing or out of order: " << want;
        }
        if (pass == 1) {
            for (auto &l : got)
                EXPECT_EQ(l.find("vslLaunch: sem initialized"), std::string::npos) << "second pass repeated step";
        }
        EXPECT_EQ(std::string(ctorOrder, ctorCount), "gba") << "pass " << pass;
        EXPECT_EQ(cardStarts, pass + 1) << "the card's start runs once per launch";
        EXPECT_EQ(ctorsBeforeCardStart, 3) << "the card's start runs after the constructors";
    }
}

// ---- stack walk

TEST(StackTrace, FollowsTheChainAndStopsOnDamage)
{
    // A fake stack: frames at words 8, 16, 24 and 32; each frame holds the caller's frame
    // address and a return address.
    alignas(16) static uintptr_t stack[64];
    auto frame = [](int k) { return (uintptr_t)&stack[k]; };
    auto build = [&](uintptr_t f3) {
        memset(stack, 0, sizeof stack);
        stack[8] = frame(16);
        stack[9] = 0x1001;
        stack[16] = frame(24);
        stack[17] = 0x1002;
        stack[24] = f3;
        stack[25] = 0x1003;
        stack[32] = 0;
        stack[33] = 0x1004;
    };
    struct {
        const char *name;
        uintptr_t f3;
        int max;
        int startWord;
        int expect;
    } cases[] = {
        {"whole chain", frame(32), 16, 8, 3}, // the frame at 32 ends the chain (no caller)
        {"max bounds it", frame(32), 2, 8, 2},
        {"chain going down", frame(4), 16, 8, 2},
        {"frame pointing at itself", frame(24), 16, 8, 2},
        {"unreadable caller", 0x10, 16, 8, 2},
        {"no room", frame(32), 0, 8, 0},
    };
    for (auto &c : cases) {
        build(c.f3);
        void *out[16] = {};
        int n = stack_trace(out, c.max, (void *)frame(c.startWord), (void *)frame(0));
        EXPECT_EQ(n, c.expect) << c.name;
        for (int k = 0; k < n; k++)
            EXPECT_EQ((uintptr_t)out[k], (uintptr_t)(0x1001 + k)) << c.name;
    }
    void *out[4];
    build(frame(32));
    EXPECT_EQ(stack_trace(out, 4, nullptr, (void *)frame(0)), 0) << "null frame";
    EXPECT_EQ(stack_trace(out, 4, (void *)frame(8), (void *)frame(10)), 0) << "frame below the stack pointer";
    stack[17] = 0;
    EXPECT_EQ(stack_trace(out, 4, (void *)frame(8), (void *)frame(0)), 1) << "a zero return address ends the walk";
}

// ---- SIGUSR1 capture

std::atomic<int> g_complCount{0};
void onCapture(void **, int count, int *countOut)
{
    g_complCount++;
    EXPECT_EQ(count, *countOut);
}

TEST(Sigusr1, ThrowOfZeroDoesNothingButTraceOfZeroTracesTheCaller)
{
    vslInstallSignalHandlers();
    sigusr1_pid = 0;
    EXPECT_EQ(ezvThrowSigusr1(0), 0);
    EXPECT_EQ(sigusr1_pid, 0) << "ezvThrowSigusr1(0) traced something";

    g_complCount = 0;
    setSigUsr1ComplHandler(onCapture);
    EXPECT_EQ(throw_sigusr1(0), 0);
    EXPECT_EQ(sigusr1_pid, (int)syscall(SYS_gettid));
    EXPECT_NE(sigusr1_pc, nullptr);
    EXPECT_GE(sigusr1_count, 1) << "the walk found no caller of the interrupted frame";
    EXPECT_EQ(g_complCount.load(), 1);
    throw_sigusr1(0);
    EXPECT_EQ(g_complCount.load(), 1) << "the completion routine is one-shot";

    testing::internal::CaptureStdout();
    print_sigusr1();
    std::string out = testing::internal::GetCapturedStdout();
    char head[64];
    snprintf(head, sizeof head, "stack trace of pid = 0x%x at ticks = ", (unsigned)sigusr1_pid);
    EXPECT_EQ(out.rfind(head, 0), 0u) << out;
    EXPECT_TRUE(contains(out, "Current Frame  :  0x"));
    EXPECT_TRUE(contains(out, "Previous Frame  :  0x"));
}

// ---- fault report

std::atomic<int> g_afterFault{0};
void faultingTask(int)
{
    throw_sigsegv(0);
    g_afterFault = 1; // never reached: the report ends the task
}

TEST(FaultReport, EndsOnlyTheFaultingTaskAndPrintsTheTaskListOnce)
{
    vslInstallSignalHandlers(); // as the card's start does: the report ends the task through them
    struct sigaction sa, old;
    memset(&sa, 0, sizeof sa);
    sa.sa_sigaction = catch_segfault;
    sa.sa_flags = SA_SIGINFO;
    sigaction(SIGSEGV, &sa, &old);
    for (int round = 0; round < 2; round++) {
        g_afterFault = 0;
        testing::internal::CaptureStdout();
        int t = ezvTaskSpawn("tFault", 100, 0, 8192, faultingTask, 0);
        ASSERT_NE(t, -1);
        pthread_join((pthread_t)t, nullptr);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(g_afterFault.load(), 0);
        EXPECT_TRUE(contains(out, "*************************************************************************\n"));
        EXPECT_TRUE(contains(out, "caught signal(11) \n")) << out;
        EXPECT_TRUE(contains(out, "ARM regs : program counter         0x"));
        EXPECT_TRUE(contains(out, "Tasklock information: BEGIN\n"));
        EXPECT_TRUE(contains(out, "Tasklock information: END\n"));
        EXPECT_EQ(contains(out, "***** i() *****\n"), round == 0) << "round " << round;
    }
    sigaction(SIGSEGV, &old, nullptr);
}

TEST(HostSubstitutes, FixedAnswers)
{
    EXPECT_EQ(VANTOR_getuid(), 0);
    EXPECT_EQ(taskVarInit(), 0);
    char line[8] = "xyz";
    EXPECT_EQ(sysNvRamGet(line, 8, 0), 0);
    EXPECT_EQ(line[0], 0);
}

} // namespace
