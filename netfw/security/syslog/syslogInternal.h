// What the syslog client's files share: the formatter's lock, the settings copies the rules
// read, the fault counter, the service registration.
#ifndef SYSLOG_INTERNAL_H
#define SYSLOG_INTERNAL_H

#include <stdint.h>

#include "vslSemLib.h"

extern SEM_ID semSyslogFormat;
extern uint32_t eSyslogState, uSyslogServerIp, uSyslogServerProtocol, previousSyslogIP, bSyslogMakeup;
extern uint32_t uSyslogErrCount, isSyslogInit;
// Statistics (plain words).
extern uint32_t uSyslogMin, uSyslogMsgMin, uSyslogMsgCount, uSyslogSentCount, uSyslogFilterDisabledCount;
extern uint32_t uSyslogFilterPriorityCount, uSyslogFilterDupCount, uSyslogFilterLimitCount, uSyslogMonitorEventCount;
extern uint32_t uSyslogErrLvlCount[8];

struct NmRecord;
// The rules of the reported changes (certificates, password, SNMP names, the printer's status,
// the IPsec and firewall policy): true when the record's key is one of theirs.
bool syslogAuditRule(const NmRecord &record);
// The audit texts of an IPsec policy element's change.
void syslogAuditIpsecPolicy(uint32_t index);

extern "C" {

// 1 when the calling task is "tSyslog".
int syslogTaskIsSelf(void);
// Registers "Syslog" for the configured transport and port; 0, or -1.
int syslogRegisterService(void);
// The transaction registrations of the settings.
int syslogTransMgrReg(void);
int syslogObjectsRegister(void);
// Makes "/dev/syslog" once.
int syslogDeviceCreate(void);
// The last configuring client's address text (empty when none).
void syslogSourceAddress(char *buffer, uint32_t size);

// The web bridge's side of "/pipe/securityevent/resp": its read descriptor (-1 before it is
// made); 1 when a status word waits there; the answer document of the status word waiting there (read at once: the caller saw
// the descriptor readable), its length; every word left from an abandoned request dropped.
int securityEventRespDescriptor(void);
int securityEventStatusWaiting(void);
int securityEventPipeAnswer(char *reply, int size);
void securityEventDrainStatus(void);

} // extern "C"

#endif
