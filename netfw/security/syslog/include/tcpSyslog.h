/* The syslog client: the one entry through which the card's modules report (a message number
 * of the fixed table, a print port, four arguments), its settings, its device "/dev/syslog". */
#ifndef TCP_SYSLOG_H
#define TCP_SYSLOG_H

#include <stdint.h>

#include "syslogLine.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Called at most once with the outcome of a message: 0 sent, 1 held back or not running,
 * 4 below the severity threshold, 5 no connection, 6 send failed, 7 no server. */
typedef void (*TcpSyslogDone)(int status);

enum {
    SYSLOG_PIPE_RECORD = 1028,
    SYSLOG_HELD_MAX = 64 /* messages held back while the stack is down */
};

/* TCP transport failures (also passed to completion routines). */
enum { SYSLOG_E_SOCKET = 1, SYSLOG_E_CONNECT = 5, SYSLOG_E_SEND = 6, SYSLOG_E_NO_SERVER = 7 };

/* Message 0..78 on print port (0-based) with up to four text arguments, no completion, flag 0.
 * A "%d" of the message text takes its argument as a number word. */
int tcpSyslogFormatC(int port, int number, const char *a1, const char *a2, const char *a3, const char *a4);

int syslogInit(void);
int syslogActv(void);
/* Identity kind to its name in a 20-byte buffer ("None", "Distinguished_Name", ...). */
int getIdType(int kind, char *buffer);

/* Validators of the settings (0 accepts, -1 refuses). */
int validateSyslogCtrl(uint32_t key, const void *value, uint32_t length);
int validateSyslogLoggingStatus(uint32_t key, const void *value, uint32_t length);
int validateSyslogProtocol(uint32_t key, const void *value, uint32_t length);
int validateSyslogPort(uint32_t key, const void *value, uint32_t length);
int validateSyslogFacility(uint32_t key, const void *value, uint32_t length);
int validateSyslogMax(uint32_t key, const void *value, uint32_t length);
int validateSyslogPriority(uint32_t key, const void *value, uint32_t length);
int validateSyslogIpAddr(uint32_t key, const void *value, uint32_t length);
/* Refuses (errno 5, -1) switching CCC logging on (status 1) with an empty server text. */
int validateLoggingStatus(const char *server, int status);
/* The syslog configuration manager's commit check and its key set method. */
int syslogMgrCommitValidate(void *session, int *status);

#ifdef __cplusplus
}

class TcpSyslog {
public:
    virtual ~TcpSyslog();
    TcpSyslog();

    /* Formats, filters and sends (or holds back) one message. The result is non-zero when
     * something went out or was handed to the syslog task. flag 1: no repetition check. */
    static int tcpSyslogFormat(int port, int number, const char *a1, const char *a2, const char *a3, const char *a4,
                               TcpSyslogDone done, int flag);
    /* The text as message 35 + severity with flag 1; -1 for bad input, 1 when the formatter
     * failed, else 0. */
    static int postSyslogFromKernel(int severity, const char *text);
    /* Records the peer of the client connection in the last-client key; 0, or -1. */
    static int updateLastClientIPAddress(int socket);
    /* 0 when a server is set and the IPv4 stack is up, else -1. */
    static int isSyslogConfigured();
    /* Re-reads the settings; the device kind of the port's peripheral. */
    static int tcpSyslogRefreshDmVariables(int port);
    static int tcpSyslogDeviceType(uint32_t type);
    static int tcpSyslogInitialize();
    static int tcpSyslogExit();
    static int tcpSyslogMakeupForMissedMessages();
    static int tcpSyslogFilter(int severity);
    static int tcpSyslogUDP(const char *text);
    static int tcpSyslogTCP(const char *text);
    static int tcpSyslogProcess(const void *record);
    static int tcpSyslogMonitor(int, int, int, int, int, int, int, int, int, int);
    static void tcpSyslogStartWatchDog(int argument);
    static int tcpSyslogSelftest();
};
#endif
#endif
