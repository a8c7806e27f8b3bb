/* The card's line-command language: word splitting, parsing against the command table,
 * capability checks and applying a line inside the caller's transaction session; the list
 * commands (trap destinations, access list, raw ports, LPD queues, upgrades); the console's
 * output ring and sdprintf. */
#ifndef QV_UTIL_LINE_H
#define QV_UTIL_LINE_H

#include <stdint.h>

#include "qvApi.h"
#include "qvUtilLib.h"
#include "vslSemLib.h"

/* Command codes of the table rows and parse results. */
enum {
    QVL_HELP = 103,
    QVL_EXIT = 153,
    QVL_MENU = 157,
    QVL_QUIT = 158,
    QVL_SET = 159,
    QVL_SHOW = 160,
    QVL_EXPORT = 161,
    QVL_NOTHING = 163,
    QVL_UNKNOWN = 164,
    QVL_ADVANCED = 165,
    QVL_GENERAL = 166,
    QVL_SAVE = 167,
    QVL_END = 255
};

/* Interface selectors. */
enum { QVL_IF_TELNET = 16, QVL_IF_TFTP = 256 };

#define QVL_LINE_MAX 280
#define QVL_WORDS 5

/* Statuses of the set operation and the list commands. */
#define QVL_NO_COMMAND (-51)
#define QVL_TRAP_FAILED (-50)
#define QVL_TRAP_FULL (-55)
#define QVL_RO ((int)0xA000000Cu)
#define QVL_LIST_FULL ((int)0xA0000012u)
#define QVL_LIST_DUP ((int)0xA0000014u)
#define QVL_LIST_BADARG ((int)0xA000000Du)
#define QVL_LIST_BADINDEX ((int)0xA0000010u)
#define QVL_UPGRADE_UNCHECKED ((int)0x8000000Eu)

#define QVL_MSG_INVALID_COMMAND "Invalid command, please try again"
#define QVL_MSG_INVALID_VALUE "Invalid value, please try again"
#define QVL_MSG_READ_ONLY "(Read-Only) value"
#define QVL_MSG_HINT "Type \"?\" for HELP, \"/\" for current settings or \"exit\" to exit."
#define QVL_PASSWORD_MAX 16 // characters of the administrator password
#define QVL_MSG_PASSWORD_LONG "Password too long: 16 characters at most"
#define QVL_MSG_UPGRADE_UNCHECKED "Upgrade refused: the firmware image signature check is not available"

#ifdef __cplusplus
/* Locked byte ring between a console's writer and its output task. */
class cIOBuffer {
public:
    enum { SIZE = 281 };
    cIOBuffer();
    ~cIOBuffer();
    int queueData(const char *data, int n);
    int dequeueData(char *buffer, int n, const qvTimeout_t *timeout, int minimum);
    int count() const;
    /* Empties the ring with new semaphores (a console starting a visit, or a restarted
     * semaphore library); an open ring. */
    void reset();
    /* The other side has gone: until the next reset, writers keep what fits and never wait,
     * readers take what is there and never wait for more; a writer or reader waiting now
     * returns. */
    void close();
    /* Test hook: the 100 ms sleep of a timed read. */
    void (*sleepStep)(void);

private:
    bool ready();
    char ring[SIZE];
    int writeIndex;
    int readIndex;
    volatile int closed;
    SEM_ID sem;
    SEM_ID mutex;
};

/* The console's output ring (qvUtilIoBuf.cpp) and the flags the console shares with the
 * language (qvUtilConsole.cpp). */
extern cIOBuffer oBuffer;
extern "C" {
#endif

extern int tsActive;
extern int telnetinMenu;
extern int telSyslogSec;
extern int telMDNSNameConfigured;
extern int telMDNSHPSConfigured;
extern int bTelnetNovellConfigured;

extern const CommandLineEntry mirl_command_line_table[];

/* Formatted text on the active console's output ring (the first argument is not used); the
 * characters queued. */
int sdprintf(void *console, const char *format, ...) __attribute__((format(printf, 2, 3)));

int qvUtil_get_words(char *text, char **words, int maxWords, int *restOffset);
int qvUtilTcpLineInterfaceParse(char *line, char *copy, CommandLineEntry *entryOut, char **words, int *countOut,
                                int interfaceSelector);
int qvUtilTcpLineInterfaceSet(void *out, void *session, CommandLineEntry *entry, char **words, int count,
                              int interfaceSelector, int admin, TcpTrapWork *trapWork);
int qvUtilTcpPackageKeyCheck(const CommandLineEntry *entry);
/* 1 when a row of the key takes the whole rest of its line as its value (possibly empty). */
int qvUtilTcpRestOfLineKey(uint32_t key);

void qvUtilTcpInitTrapStruct(TcpTrapWork *work);
int qvUtilTcpTrapHandler(const CommandLineEntry *entry, char **words, TcpTrapWork *work, void *session);
int qvUtilProcessAccessList(void *session, uint32_t key, const void *entry, int size, int count);
int qvUtilProcess9100RawPortList(void *session, uint32_t key, const char *text, int length, int index);

/* Neighbours (LPD server, security services, firmware image check). */
int mirl_printFindQueue(void *session, const char *name, void *record, int *port);
int mirl_printFindQString(void *session, const char *name, void *entry);
int secUtils_securityReset(void *session);
int fwImageSignatureCheckAvailable(void);

#ifdef __cplusplus
}
#endif

#endif
