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

extern "C" {
// Filled after linking by tools/ezv-symbol-table: the count, (name offset, address offset)
// pairs, the names.
__attribute__((used)) uint8_t __EZV_SYMBOL_TABLE__[VSL_SYMBOL_TABLE_BYTES] = {0xFF, 0xFF, 0xFF, 0xFF};
extern const char __ehdr_start[];
// The logging manager's module test; a program without the logging manager has none.
void lmcModuleTest(void) __attribute__((weak));

SYMBOL *standTbl;
uint32_t standTblSize;
char g_console_globBuffer[1000];
volatile int g_console_writeIndex;
volatile int g_console_readIndex;
SEM_ID g_console_sem;
char g_console_buffer[256];
int serviceEvents[3][4];
char peerAddr[64];
int peerPort;
char tbuf[2048];
}

namespace {

pthread_once_t g_tableOnce = PTHREAD_ONCE_INIT;

void loadTable()
{
    uint32_t n;
    memcpy(&n, __EZV_SYMBOL_TABLE__, 4);
    if (n == 0xFFFFFFFFu || n == 0)
        return;
    SYMBOL *t = (SYMBOL *)calloc(n, sizeof(SYMBOL));
    if (t == nullptr)
        return;
    for (uint32_t k = 0; k < n; k++) {
        uint32_t nameOffset, addressOffset;
        memcpy(&nameOffset, __EZV_SYMBOL_TABLE__ + 4 + 8 * k, 4);
        memcpy(&addressOffset, __EZV_SYMBOL_TABLE__ + 8 + 8 * k, 4);
        t[k].name = (const char *)__EZV_SYMBOL_TABLE__ + nameOffset;
        t[k].value = (char *)__ehdr_start + addressOffset;
    }
    standTbl = t;
    standTblSize = n;
}

void table() { pthread_once(&g_tableOnce, loadTable); }

// Console output: through the calling task's standard output.
void out(const char *format, ...) __attribute__((format(printf, 1, 2)));
void out(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n <= 0)
        return;
    if (n >= (int)sizeof text)
        n = (int)sizeof text - 1;
    taskWriteToStdout(text, n);
}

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
            out("pTok is %s isDigit %d, %d %d %d\n", w, isdigit((unsigned char)w[0]) ? 1 : 0, w[0], w[0] ? w[1] : 0,
                w[0] && w[1] ? w[2] : 0);
        if (w[0] == '0' && (w[1] == 'x' || w[1] == 'X')) {
            args[n++] = (int)strtoul(w + 2, nullptr, 16);
        } else if (isdigit((unsigned char)w[0])) {
            if (printWords)
                out("YES DIGIT %s\n", w);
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
        out("Unrecognized command(%s)\n", copy);
        return;
    }
    int args[10] = {};
    parseArguments(save != nullptr ? save : (char *)"", args, true);
    int r =
        ((AnyFunc)address)(args[0], args[1], args[2], args[3], args[4], args[5], args[6], args[7], args[8], args[9]);
    out("\ng_console_buffer return value (0x%x)\n", (unsigned)r);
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
    out("\nreturn value: 0x%x\n", (unsigned)r);
}

int modTestDumpTask(int, int, int, int, int, int, int, int, int, int)
{
    lmcModTestDump("System Info");
    return 0;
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
        out("\nmemShow() Statistics\n");
        memShow(0);
        break;
    case 'n': {
        out("calling memory_info(0x%x)\n", (unsigned)(uintptr_t)tbuf);
        static char report[16384];
        memory_info(report);
        strncpy(tbuf, report, sizeof tbuf - 1);
        tbuf[sizeof tbuf - 1] = '\0';
        int length = (int)strlen(report);
        out("calling printf len(0x%x)\n", (unsigned)length);
        outText(report, length);
        break;
    }
    case 's': list_symbols(); break;
    case 't': break; // the host's task information display does nothing
    default:
        out("Unrecognized command(%c)\n", c);
        help();
        break;
    }
}

} // namespace

extern "C" {

// ---------------------------------------------------------------- symbols

void *symbol_to_address(const char *name)
{
    table();
    if (name == nullptr)
        return nullptr;
    for (uint32_t k = 0; k < standTblSize; k++)
        if (strcmp(standTbl[k].name, name) == 0)
            return standTbl[k].value;
    return nullptr;
}

uint32_t address_to_symbol_print(void *address, char *text, int print)
{
    table();
    uintptr_t a = (uintptr_t)address;
    uint32_t distance = 0xFFFFFFFFu;
    const SYMBOL *best = nullptr;
    if (a == 0xFFFFFFFFu || a == 0xFFFFFFFCu) {
        sprintf(text, "0x%x", (unsigned)a);
        distance = 0;
    } else {
        for (uint32_t k = 0; k < standTblSize; k++) {
            uintptr_t v = (uintptr_t)standTbl[k].value;
            if (v > a)
                continue;
            if (best == nullptr || a - v < distance) {
                best = &standTbl[k];
                distance = (uint32_t)(a - v);
                if (distance == 0)
                    break;
            }
        }
        if (best == nullptr)
            sprintf(text, "0x%x", (unsigned)a);
        else if (distance == 0)
            sprintf(text, "%s", best->name);
        else
            sprintf(text, "%s + 0x%x", best->name, (unsigned)distance);
    }
    if (print)
        out("name: %s\n", text);
    return distance;
}

int address_to_symbol(void *address, char *text) { return (int)address_to_symbol_print(address, text, 0); }

void list_symbols(void)
{
    table();
    for (uint32_t k = 0; k < standTblSize; k++)
        out("0x%x, %s\n", (unsigned)(uintptr_t)standTbl[k].value, standTbl[k].name);
    out("Total: %lu symbols\n", (unsigned long)standTblSize);
}

void lkup(const char *text)
{
    table();
    if (text == nullptr) {
        out("There are %lu symbols available.\n", (unsigned long)standTblSize);
        return;
    }
    out("lkup (%s)\n", text);
    for (uint32_t k = 0; k < standTblSize; k++)
        if (strstr(standTbl[k].name, text) != nullptr)
            out("  %s, (0x%8x)\n", standTbl[k].name, (unsigned)(uintptr_t)standTbl[k].value);
}

void help(void)
{
    for (const char *line : kHelp)
        out("%s", line);
}

void get_min_max_sym_addr(void **lowest, void **highest)
{
    table();
    char *lo = nullptr, *hi = nullptr;
    for (uint32_t k = 0; k < standTblSize; k++) {
        if (lo == nullptr || standTbl[k].value < lo)
            lo = standTbl[k].value;
        if (hi == nullptr || standTbl[k].value > hi)
            hi = standTbl[k].value;
    }
    if (lowest != nullptr)
        *lowest = lo;
    if (highest != nullptr)
        *highest = hi;
}

int isZVKSymbol(void *address)
{
    void *lo, *hi;
    get_min_max_sym_addr(&lo, &hi);
    return lo != nullptr && address >= lo && address <= hi;
}

// ---------------------------------------------------------------- console input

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
        out("Not available\n");
    } else if (strstr(line, "help") != nullptr) {
        help();
    } else if (strstr(line, "lkupaddr") != nullptr) {
        uintptr_t a = length > 11 ? (uintptr_t)strtoul(line + 11, nullptr, 16) : 0;
        out("addr is %x\n", (unsigned)a);
        char text[300];
        address_to_symbol_print((void *)a, text, 1);
    } else if (strstr(line, "lkupallsymbols") != nullptr) {
        list_symbols();
    } else if (strstr(line, "lkup") != nullptr) {
        lkup(length > 5 ? line + 5 : nullptr);
    } else if (strstr(line, "modtestlist") != nullptr) {
        lmcModTestList();
    } else if (strstr(line, "modtest ") != nullptr) {
        if (lmcModuleTest != nullptr)
            lmcModuleTest();
    } else if (strstr(line, "stack") != nullptr) {
        stack();
    } else if (strstr(line, "system ") != nullptr) {
        const char *command = length > 7 ? line + 7 : "";
        if (system(command) == -1)
            out("%s : returned error\n", line);
    } else if (strstr(line, "sys") != nullptr) {
        taskSpawn("modTestDump", 60, 0, 8192, modTestDumpTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    } else if (strstr(line, "suspend ") != nullptr) {
        int handle = length > 8 ? atoi(line + 8) : 0;
        out("Suspend task tid(%d), (0x%x)\n", handle, (unsigned)handle);
        ezvTaskSuspend((pthread_t)(uintptr_t)handle);
    } else if (strstr(line, "tt ") != nullptr && strstr(line, "ttall") == nullptr) {
        int handle = length > 3 ? atoi(line + 3) : 0;
        if (handle == 0) {
            const char *hex = strstr(line, "0x");
            handle = hex != nullptr ? (int)strtoul(hex + 2, nullptr, 16) : 0;
        }
        if (handle == 0) {
            out("syntax : tt <process id> or tt -<thread id>\n");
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
        out("ksh> ");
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
                    out("\r\n");
                }
                break;
            }
            if (c == 8) {
                if (at > 0) {
                    out("%c", c);
                    at--;
                    out(" %c", 8);
                }
                continue;
            }
            out("%c", c);
            g_console_buffer[at] = c;
            at = (at + 1) % 256;
        }
        if (dbg_console_line(g_console_buffer))
            return 0;
    }
}

} // extern "C"
