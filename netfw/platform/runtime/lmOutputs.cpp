// The logging manager's entry points of outputs this system does not have (they do nothing),
// and the module tests the manager connects at its construction (lmLib.h).
#include <stdio.h>

#include <atomic>

#include "lmManager.h"

namespace {
std::atomic<const LmModTestCalls *> g_modTests;
}

void lmConnectModTests(const LmModTestCalls *calls) { g_modTests.store(calls); }

extern "C" {

void lmcLogEntry(void) {}
void lmcStartSyslog(void) {}
void lmcDefaultLogging(void) {}
void lmcStartConsole(void) {}
void lmcStartWeb(void) {}
void lmcStop(void) {}
void lmcSetFilter(void) {}
void lmcShowErrors(void) {}
void lmcShowStatus(void) {}
void lmcWebShell(void) {}
void lmcModuleTest(void) {}
// Without the manager there is nothing to list or dump.
int lmcModTestList(void)
{
    const LmModTestCalls *c = g_modTests.load();
    return c != nullptr ? c->list() : 0;
}
int lmcModTestDump(const char *title)
{
    const LmModTestCalls *c = g_modTests.load();
    return c != nullptr ? c->dump(title) : -1;
}
int lmcModTestConsole(const char *name)
{
    const LmModTestCalls *c = g_modTests.load();
    return c != nullptr ? c->console(name) : -1;
}
void lmcGetModInfoDone(void)
{
    const LmModTestCalls *c = g_modTests.load();
    if (c != nullptr)
        c->done();
}
void lmShutdown(void) {}
void tcpStackInfoPage(void) {}
int lmcIsWebLogging(void) { return 0; }
int lmcWriteToNullCheck(void) { return 0; }
int lmcGetModInfo(int, char *buffer)
{
    if (buffer != nullptr)
        buffer[0] = 0;
    return 0;
}
int lmcGetModTestInfo(int, char *buffer)
{
    if (buffer != nullptr)
        buffer[0] = 0;
    return 0;
}

void lmArchLedString(const char *) {}
int lmArchTaskSwitchHookAdd(void) { return 0; }
int lmArchSysPoolCheck(void) { return 0; }
int lmArchDataPoolCheck(void) { return 0; }
int lmArchlmtt(void) { return 0; }
void lmArchShutdownAll(void) {}
int lmArchExcHookAdd(void (*)(int, int)) { return 0; }

} // extern "C"
