/*
 * The logging manager "/dev/lm": lmcLog builds one entry per report, keeps the last errors
 * and the first fatal errors, prints fatal errors on the console and hands them to the
 * fatal-error task "tTolmek", which writes the diagnostic pages, prints them on the printer,
 * sends the fatal text as a multicast datagram and, by the configured error behaviour, lets
 * the card go on or stops it. It also keeps the module registry whose names the entries show.
 *
 * Levels: 1 entry, 2 exit, 4 information, 8 error, 16 fatal, 4096 module test.
 * Location code: module number in bits 31-24, file number in 23-16, line number in 15-0.
 */
#ifndef LM_LIB_H
#define LM_LIB_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
    LM_LEVEL_ENTRY = 1,
    LM_LEVEL_EXIT = 2,
    LM_LEVEL_INFO = 4,
    LM_LEVEL_ERROR = 8,
    LM_LEVEL_FATAL = 16,
    LM_LEVEL_MODTEST = 4096,
};

/* The multicast group and port of the fatal-error datagram (administratively scoped). */
#define LM_FATAL_GROUP "239.255.66.66"
#define LM_FATAL_PORT 6666

/* The error-behaviour object and its values 1 to 6 (default 3). */
#define LM_KEY_ERROR_BEHAVIOR 0x89310001u

typedef int (*LmModTestRoutine)(int argument);

int lmcLog(int level, uint32_t location, const char *file, int line, uint32_t moduleId, int subModule, int cause,
           const char *format, ...) __attribute__((format(printf, 8, 9)));
int lmcRegister(uint32_t moduleId, const char *name, LmModTestRoutine routine, int argument);

/* Start: the select-loop devices and the manager; the second stage once the configuration and
 * the backplane are up. */
int lmInit(void);
int lmInit2(void);

/* Entry points of outputs this system does not have: they do nothing. */
void lmcLogEntry(void);
void lmcStartSyslog(void);
void lmcDefaultLogging(void);
void lmcStartConsole(void);
void lmcStartWeb(void);
void lmcStop(void);
void lmcSetFilter(void);
void lmcShowErrors(void);
void lmcShowStatus(void);
void lmcWebShell(void);
void lmcModuleTest(void);
void lmShutdown(void);
void tcpStackInfoPage(void);
int lmcIsWebLogging(void);
int lmcWriteToNullCheck(void);
int lmcGetModInfo(int id, char *buffer);
int lmcGetModTestInfo(int id, char *buffer);
char *lmcWebShellResults(void);

/* Platform hooks with fixed results. */
void lmArchLedString(const char *text);
int lmArchTaskSwitchHookAdd(void);
int lmArchSysPoolCheck(void);
int lmArchDataPoolCheck(void);
int lmArchlmtt(void);
void lmArchShutdownAll(void);
int lmArchExcHookAdd(void (*routine)(int task, int exception));

/* The error number of a report: 4096 plus the row of the location in the fatal code table for
 * fatal reports whose location is there, else ((location >> 24) << 8) + cause, 16 bits. */
uint32_t lmErrorNumber(int level, uint32_t location, int cause);

/* Diagnostic page pieces: each returns its length and writes only when size exceeds it. */
int lmAddDiagPgHeader(char *buffer, int size, int pjl, int extended, int defaultPage);
int lmAddDiagPgTrailer(char *buffer, int size, int pjl, int extended);

#ifdef __cplusplus
}
#endif
#endif
