// The logging manager's entry points of outputs and tests this system does not have: they do
// nothing, the module-test listings say so (lmLib.h).
#include <stdio.h>

#include "lmLib.h"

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
// The module-test listings are not built.
void lmcModTestList(void) { printf("Not available\n"); }
void lmcModTestDump(const char *) { printf("Not available\n"); }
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
