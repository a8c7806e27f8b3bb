/* The security event log: audit texts queued by any task, delivered by the syslog task to the
 * printer's event log and to the syslog server; the bridge for events the printer posts. */
#ifndef SECURITY_EVENT_LOG_H
#define SECURITY_EVENT_LOG_H

#include <stdint.h>

#include "securityEventParse.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { SECURITY_EVENT_SLOTS = 15 };

/* Queues one audit text at severity 0..7 while logging is on; -1 when the queued-event key
 * could not be set, else 0 (also when nothing was queued). */
int securityEventLog(int unused, int severity, const char *format, ...) __attribute__((format(printf, 3, 4)));
/* Delivers the queued events; the caller holds the syslog formatter's lock, released here. */
int securityEventLogInSyslogContext(void);
int securityEventLogDuringBootup(void);
int verifySecurityEventPostURL(void);
int postSecurityEvent(int severity, const char *text);
int securityEventPipeCreate(void);
int securityEventQueueInit(void);
int securityEventEwsLog(int unused, int number, const char *text);
void securityEventEwsCallback(int status);

/* Handles a posted body: checks, sends it to the syslog server, and writes the answer
 * document into reply (size bytes). The result is the answer's length, or -1 when the status
 * comes later through the status pipe (TCP). */
int securityEventLogFilePutHandler(const char *body, int count, char *reply, int size);
/* Reads one status word from the status pipe (waiting at most the ticks); -2 when none. */
int securityEventReadStatus(int ticks);

/* The logging flags shared with the audit rules. */
extern uint32_t isPrinterLoggingEnabled, isPrinterLoggingDisabled, cccStatus, isSecondaryAvailableForLogging;

#ifdef __cplusplus
}
#endif
#endif
