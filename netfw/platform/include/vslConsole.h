/* The debug consoles: the console input ring, the line console "DBG Console", the host
 * console reader "tty Console", the TCP "Remote Shell", and the firmware's symbol table. */
#ifndef VSL_CONSOLE_H
#define VSL_CONSOLE_H

#include <stdint.h>

#include "vslSemLib.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VSL_REMOTE_SHELL_PORT 9877
#define VSL_SYMBOL_TABLE_BYTES (3u << 20)
#define VSL_ADMIN_PASSWORD_MAX 16

typedef struct SYMBOL {
    const char *name;
    char *value;
} SYMBOL;
extern SYMBOL *standTbl;
extern uint32_t standTblSize;

extern char g_console_globBuffer[1000];
extern SEM_ID g_console_sem;
extern char g_console_buffer[256];
extern int serviceEvents[3][4];
extern char peerAddr[64];
extern int peerPort;
extern char tbuf[2048];

int vslLaunchConsole(void);
int consoleInit(void);
int consoleAddToConsoleBuffer(const char *bytes, int count);
int consoleInApp(char *destination, int maximum);
void *symbol_to_address(const char *name);
uint32_t address_to_symbol_print(void *address, char *text, int print);
int address_to_symbol(void *address, char *text);
void lkup(const char *text);
void list_symbols(void);
void help(void);
void get_min_max_sym_addr(void **lowest, void **highest);
int isZVKSymbol(void *address);
int tty_console(void);
int dbg_console(void);
/* One line of "DBG Console"; 1 for the line that ends the console. */
int dbg_console_line(char *line);
int remoteShell(int port);
/* The administrator password (mirlKeyTcpConfigPasswdAdmin): whether one is set, and whether a typed text is
 * it (never while none is set). */
int vslAdminPasswordIsSet(void);
int vslAdminPasswordMatches(const char *typed);

/* Neighbours the console calls. */
void ifShow(const char *interfaceName);
void lmcModTestList(void);
void lmcModTestDump(const char *title);
void stack(void);
int taskWriteToStdout(const char *buffer, int length);

#ifdef __cplusplus
}
#endif
#endif
