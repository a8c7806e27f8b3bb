/* The debug consoles: the line console "DBG Console", the host console reader "tty Console"
 * and the TCP "Remote Shell", over the symbol table and the console input ring. */
#ifndef VSL_CONSOLE_H
#define VSL_CONSOLE_H

#include <stdint.h>

#include "vslSymbols.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VSL_REMOTE_SHELL_PORT 9877
#define VSL_ADMIN_PASSWORD_MAX 16

extern char g_console_buffer[256];
extern int serviceEvents[3][4];
extern char peerAddr[64];
extern int peerPort;
extern char tbuf[2048];

int vslLaunchConsole(void);
void help(void);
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
void stack(void);
int taskWriteToStdout(const char *buffer, int length);

#ifdef __cplusplus
}
#endif
#endif
