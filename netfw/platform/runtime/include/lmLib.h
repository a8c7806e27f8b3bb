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

typedef int (*LmModTestRoutine)(int argument);

int lmcLog(int level, uint32_t location, const char *file, int line, uint32_t moduleId, int subModule, int cause,
           const char *format, ...) __attribute__((format(printf, 8, 9)));

/* The card's reporting modules, in one table: the module id each names in its entries (and
 * registers), and the location-code bases of the modules whose files share a module number. */
#define LM_MODULE_LOGGING 0x0004u /* the logging manager */
#define LM_MODULE_EWS 0x0014u /* the web server */
#define LM_MODULE_SYSLOG 0x0023u /* the syslog client */
#define LM_MODULE_IPSEC 0x004Fu /* the IPsec manager and its policy */
#define LM_MODULE_FLASH 0x0106u /* board support: the flash */
#define LM_MODULE_QVUTILS 0x0120u /* the line-command language's values and texts */
#define LM_MODULE_DM 0x0313u /* the data manager */
#define LM_MODULE_NM 0x0316u /* the change-notification device "/dev/nm" */
#define LM_MODULE_SECUTILS 0x0843u /* the security services' data encryption */
#define LM_MODULE_DEVICES 0x2000u /* the device layer and the descriptor table */
#define LM_MODULE_SFS 0x2133u /* the flash file system "/sfs" */
#define LM_MODULE_FD_DEVICES 0x4000u /* the select-loop devices */
#define LM_MODULE_CONTAINERS LM_MODULE_FD_DEVICES /* the container library reports as they do */
#define LM_MODULE_SNMP 0x000A0000u /* the SNMP agent and the PML proxy (also their location base) */
#define LM_MODULE_EIO 0x030B0000u /* the backplane transport and DMA manager */
#define LM_MODULE_IIO 0x030C0000u /* the IIO manager, its streams and the CRC capture */
#define LM_MODULE_DGRAM 0x030D0000u /* the IIO manager's datagram channels */
#define LM_MODULE_CGP 0x030E0000u /* the IIO manager's card requests (CGP) */
#define LM_MODULE_MAPPED 0x030F0000u /* the IIO manager's mapped channels */
#define LM_MODULE_VUDE 0x031F0000u /* the channel device "/dev/vude" */
#define LM_MODULE_PJL 0x033F0000u /* the PJL application */
#define LM_MODULE_CFG_PRINT 0x03410000u /* the configuration page manager */
#define LM_MODULE_DIAG 0x03490000u /* the diagnostics application and its test jobs */
#define LM_MODULE_ALARMS 0x20000200u /* the alarm timers */
#define LM_MODULE_CONFIG 0x20040000u /* the configuration task, system objects, engine NVRAM */
#define LM_MODULE_TELNET 0x200B0000u /* the telnet server and console */
#define LM_MODULE_MDNS 0x200E0000u /* the mDNS advertiser (also its location base) */
#define LM_MODULE_SLP 0x200E1000u /* the SLP responder (location base) */
#define LM_MODULE_WINS 0x200E2000u /* the WINS client (location base) */
#define LM_MODULE_LLMNR 0x200E3000u /* the LLMNR responder (location base) */
#define LM_MODULE_START 0x20100000u /* the card's start sequence */
#define LM_MODULE_IPP 0x40000020u /* the IPP server */
#define LM_MODULE_WEB_SERVICES 0x0857u /* the web services' clients of the printer's own service */
#define LM_MODULE_PELLOR 0x0860u /* the cloud connector */
#define LM_MODULE_QDAP 0x0863u /* the device-announcement agent */
#define LM_MODULE_ALLOC 0x88000000u /* the allocation manager and the JSON reader */
#define LM_MODULE_QV 0xC0000000u /* the portability API */
#define LM_LOCATION_EWS 0x06000000u /* the web server */
#define LM_LOCATION_SYSLOG 0x23010000u /* module 0x23, file 1: the syslog client */
#define LM_LOCATION_START 0x3B010000u /* module 0x3B, file 1: the start sequence */
#define LM_LOCATION_CONFIG_TASK 0x3B020000u /* file 2: the configuration task, engine NVRAM */
#define LM_LOCATION_SYSTEM_OBJECTS 0x3B030000u /* file 3: the system objects */
#define LM_LOCATION_TCP_MGR 0x47010000u /* module 0x47, file 1: the TCP/IP configuration manager */
#define LM_LOCATION_IPP 0x4D000000u /* module 0x4D: the IPP server */
#define LM_LOCATION_PRINTER_WS 0x57010000u /* module 0x57, file 1: the printer web-service client */

/* Where the reports of one source file come from: the module an entry names, the base of the
 * file's location codes (module number in bits 31-24, file number in 23-16), the file name an
 * entry shows (null: "(unk)") and the cause. */
typedef struct LmSource {
    uint32_t moduleId;
    uint32_t location;
    const char *file;
    int cause;
} LmSource;

/* One report of that source at the given level and line: lmcLog with the location code
 * base | line, sub-module 0 and the text formatted as printf does. */
int lmcReport(const LmSource *source, int level, int line, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
int lmcRegister(uint32_t moduleId, const char *name, LmModTestRoutine routine, int argument);

/* Start: the select-loop devices and the manager; the second stage once the configuration and
 * the backplane are up: it connects the modules below (lmConnect), creates the error-behaviour
 * object and builds the default diagnostic page. */
int lmInit(void);
int lmInit2(void);

/* What the fatal reports and the diagnostic pages use of the modules above the platform: the
 * backplane link (the printer's page format, an exception page printed, the card's exception
 * handled), the language support (a text of the default page and its longest length) and the
 * data manager (the card's id and its network type: 0 or more once read, as dmGetUint32).
 * The second stage connects the card's own; a test connects its own. While a call is not
 * connected no page is printed, an exception of mode 1 parks the calling task, format values
 * and numbers read as 0 and the page texts are English. */
typedef struct LmConnections {
    void (*formatValues)(int printer, uint32_t *language, uint32_t *flags, uint32_t *extended);
    int (*printException)(const char *text, int length, uint16_t value, int flag);
    int (*handleException)(uint32_t error, int mode);
    const char *(*text)(int stringId, int language);
    int (*textMaxLength)(int stringId, int language);
    int (*readCardId)(uint32_t *value);
    int (*readNetworkType)(uint32_t *value);
} LmConnections;
/* Copied; null disconnects everything. */
void lmConnect(const LmConnections *connections);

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
/* The module tests of the debug console. The list names every registered module with the
 * number of its error and fatal entries kept; 0. The dump reads "/dev/lm" in pieces of 300
 * bytes onto the task's standard output: the kept entries of the named module, or of every
 * module for "System Info"; an unknown name is answered "Unrecognized command(%s)\n". The
 * console spawns "modTestDump" for "System Info" and dumps other names in the caller. */
int lmcModTestList(void);
int lmcModTestDump(const char *title);
int lmcModTestConsole(const char *name);
/* Ends a walk of the module registry left early. */
void lmcGetModInfoDone(void);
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
