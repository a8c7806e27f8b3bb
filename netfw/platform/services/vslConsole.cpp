// The debug consoles: "tty Console" feeds the host console's keystrokes into the console
// input ring, "DBG Console" reads lines from the ring and runs them (built-in commands, any
// global function of the firmware by name, host shell command lines), and "Remote Shell"
// serves one TCP client on port 9877 while the IPv4 stack is up.
//
// The remote shell asks for the card's administrator password before its prompt and refuses
// every client while no password is set. Console output is written through the task's
// standard output, which points at the client while one is connected.
#include <ctype.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>

#include "dmLib.h"
#include "ezvHost.h"
#include "iosLib.h"
#include "memLib.h"
#include "qvApi.h"
#include "vslConsole.h"
#include "vslMemLib.h"
#include "vslPeriph.h"
#include "vslPlatform.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "lmLib.h"

extern "C" {
char g_console_buffer[256];
int serviceEvents[3][4];
char peerAddr[64];
int peerPort;
char tbuf[2048];
}

namespace {

void outText(const char *text, int length)
{
    for (int at = 0; at < length; at += 1000)
        taskWriteToStdout(text + at, length - at < 1000 ? length - at : 1000);
}

const char *const kHelp[] = {
    "Commands:\n",
    "  ?      - help\n",
    "  i      - show all taskinfo\n",
    "  e      - simulate an peripheral service error '0xdead'\n",
    "  s      - show all tasks stack information\n",
    "  m      - show image memory usage and heap summary\n",
    "  n      - show network interface configuration\n",
    "  h      - show detailed heap memory information\n",
    "  w      - show hideously formatted display of memory.htm page\n",
    "  b      - show firmware sbuild info\n",
    "  q      - exits ksh> and returns input tty to printer shell\n",
    "  sys    - show system information summary\n",
    "  rsit   - Run sock speed in test\n",
    "  rsot   - Run sock speed out test\n",
    "  rpot   - Run print speed in test\n",
    "  quit   - exits ksh>, returns input tty to printer shell\n",
    "  exit   - exits ksh>, returns input tty to printer shell\n",
    "  help   - help\n",
    "  modtestlist - show all registered modtests\n",
    "  modtest <name> - execute a specified modtest\n",
    "  lkup <symbol> - show symbols that match\n",
    "  lkupaddr <0x<addr>> - shothew symbol for address\n",
    "  lkupallsymbols - show all symbols\n",
    "  tt <tid> - show call stack trace\n",
    "  ttcanon <tid> - show call stack trace ((frame-walk method))\n",
    "  ttall  - show all netVora call stack traces\n",
    "  suspend <tid> - suspend the specified task\n",
    "  <text_label> (arg arg arg arg...)   - Execute!\n",
    "  system <cmd>   - run any standard Linux command\n",
};

typedef int (*AnyFunc)(int, int, int, int, int, int, int, int, int, int);

// The arguments of a call by name; words as the console parses them.
int parseArguments(char *rest, int *args, bool printWords)
{
    int n = 0;
    char *save = nullptr;
    for (char *w = strtok_r(rest, " ", &save); w != nullptr && n < 10; w = strtok_r(nullptr, " ", &save)) {
        if (printWords)
            taskPrintf("pTok is %s isDigit %d, %d %d %d\n", w, isdigit((unsigned char)w[0]) ? 1 : 0, w[0],
                       w[0] ? w[1] : 0, w[0] && w[1] ? w[2] : 0);
        if (w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
            args[n++] = (int)strtoul(w + 2, nullptr, 16);
        } else if (isdigit((unsigned char)w[0])) {
            if (printWords)
                taskPrintf("YES DIGIT %s\n", w);
            args[n++] = (int)strtol(w, nullptr, 10);
        } else if (w[0] == '"') {
            char *end = strchr(w + 1, '"');
            if (end != nullptr)
                *end = '\0';
            args[n++] = (int)(uintptr_t)(w + 1);
        } else {
            args[n++] = (int)(uintptr_t)w;
        }
    }
    return n;
}

void callByName(char *line)
{
    char *save = nullptr;
    char copy[256];
    strncpy(copy, line, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    char *name = strtok_r(line, " ", &save);
    void *address = name != nullptr ? symbol_to_address(name) : nullptr;
    if (address == nullptr) {
        taskPrintf("Unrecognized command(%s)\n", copy);
        return;
    }
    int args[10] = {};
    parseArguments(save != nullptr ? save : (char *)"", args, true);
    int r =
        ((AnyFunc)address)(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9]);
    taskPrintf("\ng_console_buffer return value (0x%x)\n", (unsigned)r);
}

void callAddress(char *line)
{
    char *save = nullptr;
    strtok_r(line, " ", &save); // "xa"
    char *a = strtok_r(nullptr, " ", &save);
    if (a == nullptr || a[0] != '0' || (a[1] != 'x' && a[1] != 'X'))
        return;
    uintptr_t address = (uintptr_t)strtoul(a + 2, nullptr, 16);
    int args[10] = {};
    parseArguments(save != nullptr ? save : (char *)"", args, false);
    if (address == 0)
        return;
    int r =
        ((AnyFunc)address)(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9]);
    taskPrintf("\nreturn value: 0x%x\n", (unsigned)r);
}

void oneLetter(char c)
{
    switch (c) {
    case '?': help(); break;
    case 'b': print_build_info(); break;
    case 'e': break; // the host error hook does nothing
    case 'h': memShow(1); break;
    case 'i': i(); break;
    case 'm':
        zvklibMemShow();
        taskPrintf("\nmemShow() Statistics\n");
        memShow(0);
        break;
    case 'n': {
        taskPrintf("calling memory_info(0x%x)\n", (unsigned)(uintptr_t)tbuf);
        static char report[16384];
        memory_info(report);
        strncpy(tbuf, report, sizeof tbuf - 1);
        tbuf[sizeof tbuf - 1] = '\0';
        int length = (int)strlen(report);
        taskPrintf("calling printf len(0x%x)\n", (unsigned)length);
        outText(report, length);
        break;
    }
    case 's': list_symbols(); break;
    case 't': break; // the host's task information display does nothing
    default:
        taskPrintf("Unrecognized command(%c)\n", c);
        help();
        break;
    }
}

} // namespace

extern "C" {

void help(void)
{
    for (const char *line : kHelp)
        taskPrintf("%s", line);
}

// ---------------------------------------------------------------- the two console tasks

int tty_console(void)
{
    for (;;) {
        char byte;
        if (ezvConsoleIn(&byte, 1) == 1)
            consoleAddToConsoleBuffer(&byte, 1);
        else
            taskDelay(sysClkRateGet());
    }
    return 0;
}

int dbg_console_line(char *line)
{
    size_t length = strlen(line);
    if (strcmp(line, "quit") == 0)
        return 1;
    if (length == 0)
        return 0;
    if (length == 1) {
        oneLetter(line[0]);
        return 0;
    }
    if (strstr(line, "ifShow") != nullptr) {
        ifShow(nullptr);
    } else if (strstr(line, "tasktest") != nullptr) {
        taskPrintf("Not available\n");
    } else if (strstr(line, "help") != nullptr) {
        help();
    } else if (strstr(line, "lkupaddr") != nullptr) {
        uintptr_t a = length > 11 ? (uintptr_t)strtoul(line + 11, nullptr, 16) : 0;
        taskPrintf("addr is %x\n", (unsigned)a);
        char text[300];
        address_to_symbol_print((void *)a, text, 1);
    } else if (strstr(line, "lkupallsymbols") != nullptr) {
        list_symbols();
    } else if (strstr(line, "lkup") != nullptr) {
        lkup(length > 5 ? line + 5 : nullptr);
    } else if (strstr(line, "modtestlist") != nullptr) {
        lmcModTestList();
    } else if (strstr(line, "modtest ") != nullptr) {
        lmcModTestConsole(length > 8 ? line + 8 : "");
    } else if (strstr(line, "stack") != nullptr) {
        stack();
    } else if (strstr(line, "system ") != nullptr) {
        const char *command = length > 7 ? line + 7 : "";
        if (system(command) == -1)
            taskPrintf("%s : returned error\n", line);
    } else if (strstr(line, "sys") != nullptr) {
        lmcModTestConsole("System Info");
    } else if (strstr(line, "suspend ") != nullptr) {
        int handle = length > 8 ? atoi(line + 8) : 0;
        taskPrintf("Suspend task tid(%d), (0x%x)\n", handle, (unsigned)handle);
        ezvTaskSuspend((pthread_t)(uintptr_t)handle);
    } else if (strstr(line, "tt ") != nullptr && strstr(line, "ttall") == nullptr) {
        int handle = length > 3 ? atoi(line + 3) : 0;
        if (handle == 0) {
            const char *hex = strstr(line, "0x");
            handle = hex != nullptr ? (int)strtoul(hex + 2, nullptr, 16) : 0;
        }
        if (handle == 0) {
            taskPrintf("syntax : tt <process id> or tt -<thread id>\n");
        } else {
            throw_sigusr1((pthread_t)(uintptr_t)handle);
            taskDelay(10);
            print_sigusr1();
        }
    } else if (strstr(line, "ttall") != nullptr) {
        tt();
    } else if (strstr(line, "xa ") != nullptr) {
        callAddress(line);
    } else {
        callByName(line);
    }
    return 0;
}

int dbg_console(void)
{
    bool afterCr = false;
    for (;;) {
        taskPrintf("ksh> ");
        int at = 0;
        for (;;) {
            char c;
            if (consoleInApp(&c, 1) != 1)
                continue;
            if (c == '\n' && afterCr && at == 0) {
                afterCr = false;
                continue;
            }
            afterCr = false;
            if (c == '\r' || c == '\n') {
                g_console_buffer[at] = '\0';
                if (c == '\r') {
                    afterCr = true;
                    taskPrintf("\r\n");
                }
                break;
            }
            if (c == 8) {
                if (at > 0) {
                    taskPrintf("%c", c);
                    at--;
                    taskPrintf(" %c", 8);
                }
                continue;
            }
            taskPrintf("%c", c);
            g_console_buffer[at] = c;
            at = (at + 1) % 256;
        }
        if (dbg_console_line(g_console_buffer))
            return 0;
    }
}

} // extern "C"
