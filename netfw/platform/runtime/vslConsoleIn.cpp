// The console input ring (vslConsole.h): what the host console's reader feeds and the line
// console and the standard input of tasks read.
#include "vslSymbols.h"
#include "vslSemLib.h"

extern "C" {

char g_console_globBuffer[1000];
volatile int g_console_writeIndex;
volatile int g_console_readIndex;
SEM_ID g_console_sem;

int consoleInit(void)
{
    if (g_console_sem == nullptr)
        g_console_sem = semBCreate(0, 0);
    return g_console_sem != nullptr ? 0 : -1;
}

int consoleAddToConsoleBuffer(const char *bytes, int count)
{
    if (count < 1 || bytes == nullptr)
        return 0;
    for (int k = 0; k < count; k++) {
        g_console_globBuffer[g_console_writeIndex] = bytes[k];
        g_console_writeIndex = g_console_writeIndex == 999 ? 0 : g_console_writeIndex + 1;
    }
    if (g_console_sem != nullptr)
        semGive(g_console_sem);
    return count;
}

int consoleInApp(char *destination, int maximum)
{
    if (maximum < 1 || destination == nullptr)
        return 0;
    if (consoleInit() != 0)
        return 0;
    while (g_console_readIndex == g_console_writeIndex)
        semTake(g_console_sem, -1);
    int n = 0;
    while (n < maximum && g_console_readIndex != g_console_writeIndex) {
        destination[n++] = g_console_globBuffer[g_console_readIndex];
        g_console_readIndex = g_console_readIndex == 999 ? 0 : g_console_readIndex + 1;
    }
    // More left for the next reader.
    if (g_console_readIndex != g_console_writeIndex)
        semGive(g_console_sem);
    return n;
}

} // extern "C"
