// The syslog client: the formatter every module reports through, its filters, the UDP and
// TCP transports, the held-back messages and the start-up summary, the task "tSyslog" and the
// rules that run the client from its watched keys.
#include "tcpSyslog.h"

#include <fcntl.h>
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <new>

#include "bpData.h"
#include "dmKeys01.h"
#include "dmKeys34.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "msgQLib.h"
#include "nls.h"
#include "nmLib.h"
#include "pmService.h"
#include "qvApi.h"
#include "securityEventLog.h"
#include "securityLib.h"
#include "sockLib.h"
#include "syslogInternal.h"
#include "syslogLine.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"
#include "zvStop.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys43.h"
#include "dmKeys4F.h"
#include "dmKeys50.h"
#include "dmKeys09.h"

// Builds syslog lines, filters them and sends them to the configured server, and runs the task
// that reacts to changed settings. tcpSyslogFormat refreshes the settings copies under
// semSyslogFormat, builds the line and asks tcpSyslogFilter for a verdict. UDP goes out in the
// caller's task; TCP goes through a pipe to tSyslog, which connects and sends, so that other
// callers do not wait for a connection. syslogInit must create the keys before tcpSyslogInitialize
// makes the lock, starts the task and sets eSyslogState to 1. Messages that come while the stack
// is down are held and sent with the start-up summary.
constexpr LmSource kLog = {LM_MODULE_SYSLOG, LM_LOCATION_SYSLOG, __FILE__, 0};

SEM_ID semSyslogFormat;
// These are copies of the keys, rewritten by tcpSyslogRefreshDmVariables; whoever reads them for a
// decision should hold semSyslogFormat. eSyslogState is 1 while the client runs and 0 otherwise.
uint32_t eSyslogState, uSyslogServerIp, uSyslogServerProtocol = 17, previousSyslogIP, bSyslogMakeup = 1;
uint32_t uSyslogErrCount, isSyslogInit;
uint32_t uSyslogMin, uSyslogMsgMin, uSyslogMsgCount, uSyslogSentCount, uSyslogFilterDisabledCount;
uint32_t uSyslogFilterPriorityCount, uSyslogFilterDupCount, uSyslogFilterLimitCount, uSyslogMonitorEventCount;
uint32_t uSyslogErrLvlCount[8];

namespace {

constexpr uint32_t kPeriphType = cKeyBpDeviceClass; // peripheral type, per port
constexpr uint32_t kIpAddress = mirlKeyTcpConfigIP, kSubnetMask = mirlKeyTcpConfigSubnetMask;
constexpr int kTaskPriority = 70, kTaskStack = 14000;
constexpr int kConnectRounds = 4; // waits of 30 s for one connection

// -1 means that the task has not been started.
int iSyslogTaskId = -1;
WDOG_ID rSyslogWatchDog;
uint32_t uSyslogServerPort = 514, uSyslogEnabled = 1, uSyslogStackEnabled = 1, uSyslogPriority = 8;
uint32_t uSyslogMsgMinMax = 10, uSyslogPorts = 1, bFirst;
// The last line of each port, against which the next one is compared to drop repetitions. Three
// rows, so a port index must stay below 3.
char sSyslogSendStr[3][512];
int pipeFd; // writing end of the data pipe, opened on first use
bool languageStringDone;

// Key storage of the settings.
uint32_t vServer, vEnabled = 1, vFacility = 6, vMax = 10, vPriority = 7, vProtocol = 17, vPort = 514, vEvent, vBusy,
                  vLogging;
char vLatest[255], vClient[46];

// One node of a singly linked list in order of arrival. The node owns its text and is released
// with qvOSFree.
struct HeldMessage {
    char text[516];
    uint32_t valid;
    HeldMessage *next;
};
HeldMessage *stSysLogMsg;
uint32_t heldCount;

// The unit that travels through the data pipe, written and read whole. The routine's address is
// stored in 32 bits, so it must fit there; it is called later in the tSyslog task, not in the
// writer's.
struct PipeRecord {
    char line[SYSLOG_LINE_MAX];
    uint32_t done; // completion routine, 0 for none
};
static_assert(sizeof(PipeRecord) == SYSLOG_PIPE_RECORD, "pipe record");

// The keys whose change records the monitor receives. Those without a case of their own in
// tcpSyslogProcess go to syslogAuditRule, so a newly watched key needs handling in one of the two.
constexpr uint32_t kWatched[] = {mirlKeyTcpPrintBusy,
                                 0x000BFFFFu,
                                 cKeySuTCPState,
                                 mirlKeyTcpConfigTCPIPState,
                                 mirlKeySnmpSetCommunity,
                                 mirlKeySnmpGetCommunity,
                                 cKeyPmIpsecState,
                                 mirlKeySyslogServerId,
                                 mirlKeySyslogPriority,
                                 mirlKeyTcpConfigMethod,
                                 kIpAddress,
                                 kSubnetMask,
                                 mirlKeyTcpConfigDefaultGw,
                                 mirlKeyTcpConfigDNSNameServerId,
                                 mirlKeyTcpConfigDNSNameServerIdSec,
                                 mirlKeySyslogCtrl,
                                 mirlKeySyslogProtocol,
                                 mirlKeySyslogPort,
                                 mirlKeySyslogSecurityEvent,
                                 mirlKeyTcpConfigFirstApplyPending,
                                 cKeyXip2PrinterWebPort,
                                 mirlKeySyslogLoggingStatus,
                                 cKeyPmIdPolicy,
                                 cKeyPmServiceTemplate,
                                 cKeyPmRule,
                                 cKeyPmSyslogDeletedRules,
                                 cKeyPmFailSafe,
                                 cKeyPmPassXcastService,
                                 cKeyPmIkeRetries,
                                 cKeyPmIkeRetryTimer,
                                 cKeyPmIpsecPolicy,
                                 cKeyPmIkeDpdTimer,
                                 mirlKeyTcpConfigTCPIPv6State,
                                 mirlKeyTcpConfigPasswdAdmin,
                                 mirlKeySSLCertificate,
                                 mirlKeyTLSTrustedCACertificate};

// Counts without a lock or a report; tcpSyslogInitialize sets the count back to zero.
void fault() { uSyslogErrCount++; }

// A key that cannot be read counts as a fault and gives the fallback, so a refresh still leaves
// every setting with a usable value.
uint32_t readU32(uint32_t key, uint32_t fallback, uint32_t index = 0)
{
    uint32_t v = 0;
    if (dmGetUint32(key, &v, index) < 0) {
        fault();
        return fallback;
    }
    return v;
}

// Moves the head on before releasing the node, since the link lies inside the memory being freed.
// The caller holds the formatter's lock.
void freeHeld()
{
    while (stSysLogMsg != nullptr) {
        HeldMessage *m = stSysLogMsg;
        stSysLogMsg = m->next;
        qvOSFree(m);
    }
    heldCount = 0;
}

// Keeps a message until the stack is up: once each, at most SYSLOG_HELD_MAX of them.
void holdBack(const char *line)
{
    // Points at the link to fill: the head for an empty list, otherwise the last node's next. The
    // search for a repetition moves it along, so the append needs no second walk.
    HeldMessage **tail = &stSysLogMsg;
    for (HeldMessage *m = stSysLogMsg; m != nullptr; m = m->next) {
        if (m->valid == 1 && strncmp(m->text, line, sizeof m->text - 1) == 0)
            return;
        tail = &m->next;
    }
    if (heldCount >= SYSLOG_HELD_MAX)
        return;
    HeldMessage *m = (HeldMessage *)qvOSMalloc(sizeof(HeldMessage));
    if (m == nullptr)
        return;
    // Copies a fixed 515 bytes whatever the text's length, so the caller must pass a buffer at
    // least that long; tcpSyslogFormat passes its zeroed line buffer.
    memcpy(m->text, line, sizeof m->text - 1);
    m->text[sizeof m->text - 1] = '\0';
    m->valid = 1;
    m->next = nullptr;
    *tail = m;
    heldCount++;
}

// Sends the held-back messages with the configured transport; those that went out go.
void sendHeld()
{
    // Holding the address of the link lets a sent message be unlinked at the head or in the middle
    // in the same way. After a removal the link already points to the next message and must not be
    // moved.
    HeldMessage **link = &stSysLogMsg;
    while (*link != nullptr) {
        HeldMessage *m = *link;
        int r = uSyslogServerProtocol == 6 ? TcpSyslog::tcpSyslogTCP(m->text) : TcpSyslog::tcpSyslogUDP(m->text);
        if (r > 0) {
            *link = m->next;
            qvOSFree(m);
            heldCount--;
        } else {
            // A message that did not go out keeps its place for a later attempt.
            link = &m->next;
        }
    }
}

rtos_sockaddr_in serverAddress()
{
    rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    // The port is converted to network order. The address is copied as it stands, since it is kept
    // in network order already.
    a.sin_port = htons((uint16_t)uSyslogServerPort);
    a.sin_addr.s_addr = uSyslogServerIp;
    return a;
}

// Cuts the text to 254 characters and a terminator, the size of the key's storage.
void latestMessage(int port, const char *body)
{
    char text[255];
    snprintf(text, sizeof text, "%.254s", body);
    dmSetString(mirlKeyTcpConfigSyslogLastMsg, text, (uint32_t)port);
}

// Safe to call again after a stop and restart: tcpSyslogExit leaves the task running, and a task
// that is still alive is kept. A task that has ended is replaced.
int syslogStartTask()
{
    if (iSyslogTaskId != -1 && taskIdVerify(iSyslogTaskId) == 0)
        return 0;
    iSyslogTaskId =
        taskSpawn("tSyslog", kTaskPriority, 0, kTaskStack, TcpSyslog::tcpSyslogMonitor, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return iSyslogTaskId == -1 ? -1 : 0;
}

// The "Syslog" service again for a changed transport or port: out of the IPsec table in a
// session of the printer side, then registered anew.
void reRegisterService()
{
    // The session may be taken by someone else. Each round then aborts what was opened, waits
    // until the session status key reads 0 and tries again. This runs in the tSyslog task, which
    // handles no other event meanwhile.
    int status = 0;
    void *session = tmOpenSession(0x8002, &status);
    while (session == nullptr || status != 0) {
        if (session != nullptr)
            tmAbort(session);
        int channel = qvNgEventOpen();
        if (channel < 0)
            break;
        // Registered before the status is read, so a change between the read and the wait still
        // arrives as an event.
        bool ok = qvNgEventRegister(channel, mirlKeyTmSessionStatus) == 0;
        while (ok && dmGetUint32Or(mirlKeyTmSessionStatus, 0, 0) != 0) {
            qvEvent_t e;
            if (qvNgEventRead(channel, &e) < 0)
                ok = false;
        }
        qvNgEventClose(channel);
        // Without a working event channel there is nothing to wait on: the deletion is skipped and
        // the registration below is still tried.
        if (!ok) {
            session = nullptr;
            break;
        }
        status = 0;
        session = tmOpenSession(0x8002, &status);
    }
    if (session != nullptr && status == 0) {
        // The old entry has to go first, because syslogRegisterService takes "exists already" as
        // success and would leave the former port and protocol in place.
        int r = pmDeleteService(session, "Syslog", PM_SOURCE_FIRMWARE);
        if (r == 0) {
            int error = 0;
            tmCommit(session, &error); // releases the session whatever its result
        } else {
            tmAbort(session);
        }
    }
    syslogRegisterService();
}

// The format must contain exactly one %s, which receives the configuring client's address, or an
// empty text when none is known.
void auditWithSource(int severity, const char *format)
{
    char source[46];
    syslogSourceAddress(source, sizeof source);
    securityEventLog(0, severity, format, source);
}

bool serverSet()
{
    uint32_t address = 0;
    return dmGetIpAddr(mirlKeySyslogServerId, &address, 0) >= 0 && address != 0;
}

void deliverEvents()
{
    semTake(semSyslogFormat, -1);
    securityEventLogInSyslogContext();
}

} // namespace

extern "C" {

// The test against -1 keeps the answer at 0 before the task has been started.
int syslogTaskIsSelf(void) { return iSyslogTaskId != -1 && taskIdSelf() == iSyslogTaskId; }

// The buffer ends up terminated in every case, and empty when the key cannot be read. The size
// must be at least 1, as the last byte is written without a check.
void syslogSourceAddress(char *buffer, uint32_t size)
{
    buffer[0] = '\0';
    if (dmGetString(mirlKeySyslogLastClientIP, buffer, size, 0) < 0)
        buffer[0] = '\0';
    buffer[size - 1] = '\0';
}

// Needs the protocol and port keys, so syslogInit calls it after creating them. An existing entry
// counts as success, which makes repeated calls harmless.
int syslogRegisterService(void)
{
    uint32_t protocol = 0, port = 0;
    if (dmGetUint32(mirlKeySyslogProtocol, &protocol, 0) < 0 || dmGetUint32(mirlKeySyslogPort, &port, 0) < 0)
        return -1;
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, "Syslog", 1, port, port, protocol == 6 ? 6 : 17, PM_SOURCE_FIRMWARE, PM_BIT_ALL);
    int r = pmRegisterService(&service);
    return r == 0 || r == PM_SVC_EXISTS ? 0 : -1;
}

// Creates the keys once. Results are collected with |= so that one failure does not keep the
// remaining keys from being created.
int syslogInit(void)
{
    if (isSyslogInit)
        return 0;
    int r = 0;
    r |= dmCreateIpAddr(mirlKeySyslogServerId, dmGetDefault, dmSetDefault, validateSyslogIpAddr, 0, &vServer, 1);
    r |= dmCreateUint32(mirlKeySyslogCtrl, dmGetDefault, dmSetDefault, validateSyslogCtrl, 1, &vEnabled, 1);
    r |= dmCreateUint32(mirlKeyTcpConfigSyslogFacility, dmGetDefault, dmSetDefault, validateSyslogFacility, 6,
                        &vFacility, 1);
    r |= dmCreateUint32(mirlKeySyslogMax, dmGetDefault, dmSetDefault, validateSyslogMax, 10, &vMax, 1);
    r |= dmCreateUint32(mirlKeySyslogPriority, dmGetDefault, dmSetDefault, validateSyslogPriority, 7, &vPriority, 1);
    r |= dmCreateString(mirlKeyTcpConfigSyslogLastMsg, dmGetDefault, dmSetDefault, nullptr, "", sizeof vLatest, vLatest,
                        1);
    r |= dmCreateUint32(mirlKeySyslogProtocol, dmGetDefault, dmSetDefault, validateSyslogProtocol, 17, &vProtocol, 1);
    r |= dmCreateUint32(mirlKeySyslogPort, dmGetDefault, dmSetDefault, validateSyslogPort, 514, &vPort, 1);
    r |= dmCreateUint32(mirlKeySyslogSecurityEvent, dmGetDefault, dmSetDefault, nullptr, 0, &vEvent, 1);
    r |= dmCreateString(mirlKeySyslogLastClientIP, dmGetDefault, dmSetDefault, nullptr, "", sizeof vClient, vClient, 1);
    r |= dmCreateUint32(mirlKeySyslogBridgeBusy, dmGetDefault, dmSetDefault, nullptr, 0, &vBusy, 1);
    r |= dmCreateUint32(mirlKeySyslogLoggingStatus, dmGetDefault, dmSetDefault, validateSyslogLoggingStatus, 0,
                        &vLogging, 1);
    if (r != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "syslogInit(): key creation failed (%x)", (unsigned)errnoGet());
    // Set even after a failure, so the keys are not created a second time; the failure shows in
    // the log and in the return value.
    isSyslogInit = 1;
    syslogRegisterService();
    return r == 0 ? 0 : -1;
}

// The client object is made once, and its constructor does the start-up. A failed allocation skips
// lmcStartSyslog and is tried again on the next call, while the device and the transaction objects
// are still set up.
int syslogActv(void)
{
    static TcpSyslog *client;
    if (client == nullptr)
        client = new (std::nothrow) TcpSyslog();
    syslogDeviceCreate();
    if (client != nullptr)
        lmcStartSyslog();
    syslogObjectsRegister();
    return 0;
}

// The buffer must hold 20 bytes; the longest name takes 18 characters and a terminator. A kind
// outside 0 to 5 gives an empty text, and the result is 0 either way.
int getIdType(int kind, char *buffer)
{
    static const char *const kNames[] = {"None", "Distinguished_Name", "IP_Address", "FQDN", "E-mail", "Key-ID"};
    buffer[0] = '\0';
    if (kind >= 0 && kind < 6)
        snprintf(buffer, 20, "%s", kNames[kind]);
    return 0;
}

} // extern "C"

TcpSyslog::TcpSyslog()
{
    bFirst = 1;
    if (!isSyslogInit)
        syslogInit();
    tcpSyslogInitialize();
}

TcpSyslog::~TcpSyslog() { tcpSyslogExit(); }

// Translates a peripheral type into the index used for the device name and action tables. The two
// orders differ: type 3 becomes 6 and type 5 becomes 4. Type 4 has no entry and, like any unknown
// type, is reported and becomes 1.
int TcpSyslog::tcpSyslogDeviceType(uint32_t type)
{
    switch (type) {
    case 0: return 0;
    case 1: return 2;
    case 2: return 3;
    case 3: return 6;
    case 5: return 4;
    case 6: return 5;
    default:
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "tcpSyslogDeviceType(): uType=%d out of range", (int)type);
        return 1;
    }
}

// Call it with semSyslogFormat held, as it rewrites the shared copies one after the other. Only
// the peripheral type depends on the port; the result is that port's table index.
int TcpSyslog::tcpSyslogRefreshDmVariables(int port)
{
    uint32_t v = 0;
    if (dmGetIpAddr(mirlKeySyslogServerId, &v, 0) < 0) {
        fault();
        // An unreadable address becomes 0, which the filter treats as no server.
        v = 0;
    }
    uSyslogServerIp = v;
    uSyslogStackEnabled = readU32(mirlKeyTcpConfigTCPIPState, 1);
    uSyslogEnabled = readU32(mirlKeySyslogCtrl, 1);
    uSyslogMsgMinMax = readU32(mirlKeySyslogMax, 10);
    // The fallback 8 lies outside the 0 to 7 that the filter lets pass, so an unreadable priority
    // stops sending instead of sending everything.
    uSyslogPriority = readU32(mirlKeySyslogPriority, 8);
    uint32_t type = readU32(kPeriphType, 1, (uint32_t)port);
    uSyslogServerPort = readU32(mirlKeySyslogPort, 514);
    uSyslogServerProtocol = readU32(mirlKeySyslogProtocol, 17);
    return tcpSyslogDeviceType(type);
}

// Takes its decision from one refresh under the lock and reports after giving the lock back. Only
// the address and the stack state count here; the on/off setting does not.
int TcpSyslog::isSyslogConfigured()
{
    semTake(semSyslogFormat, -1);
    tcpSyslogRefreshDmVariables(0);
    bool ok = uSyslogServerIp != 0 && uSyslogStackEnabled == 1;
    semGive(semSyslogFormat);
    if (ok)
        return 0;
    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "isSyslogConfigured(): syslog not configured\n");
    return -1;
}

// Gives 0 to send, 5 without a server, 6 when switched off, 7 when the stack is down or the
// priority is 8 or more, 8 when the message is not urgent enough and 9 above the limit per minute.
// tcpSyslogFormat depends on these exact numbers. The order matters too: a missing server hides
// every later reason. It changes counters, so it is called once for a message, under the lock.
int TcpSyslog::tcpSyslogFilter(int severity)
{
    if (uSyslogServerIp == 0) {
        uSyslogFilterDisabledCount++;
        return 5;
    }
    if (uSyslogEnabled == 0) {
        uSyslogFilterDisabledCount++;
        return 6;
    }
    if (uSyslogStackEnabled == 1 && uSyslogPriority < 8) {
        if (severity < 0 || severity > 7) {
            fault();
            severity = 7;
        }
        uSyslogErrLvlCount[severity]++;
        // Smaller numbers are more urgent: with priority 4, severity 4 passes and severity 5 is
        // filtered.
        if ((uint32_t)severity > uSyslogPriority) {
            uSyslogFilterPriorityCount++;
            return 8;
        }
        uSyslogMsgMin++;
        // The message is counted before the comparison. With a limit of 10, the tenth in a minute
        // passes and the eleventh gets 9; a limit of 0 means no limit. The watchdog sets the count
        // back.
        if (uSyslogMsgMinMax == 0 || uSyslogMsgMin <= uSyslogMsgMinMax)
            return 0;
        uSyslogFilterLimitCount++;
        return 9;
    }
    uSyslogFilterDisabledCount++;
    return 7;
}

// Takes a message number with up to four arguments and carries it from text to transport. The
// result depends on the path: 0 for a filtered message, the send result for UDP, the pipe write's
// result for TCP from other tasks, and a status with 0 for success when tSyslog sends itself. Flag
// 1 switches the repetition check off. The lock is taken inside, also by callers that already hold
// it, so it must allow nesting.
int TcpSyslog::tcpSyslogFormat(int port, int number, const char *a1, const char *a2, const char *a3, const char *a4,
                               TcpSyslogDone done, int flag)
{
    PipeRecord record;
    // The whole record goes into the pipe and the copies below take fixed lengths, so bytes after
    // the text must be zero and not old stack contents.
    memset(&record, 0, sizeof record);
    if (eSyslogState != 1) {
        if (!isSyslogInit)
            syslogInit();
        // A message may come before the client runs, so start-up is tried here. It may call this
        // method again for the summary, which ends because the state is 1 by then.
        tcpSyslogInitialize();
        if (eSyslogState != 1) {
            if (done != nullptr)
                done(1);
            return 0;
        }
    }
    if (port < 0 || (uint32_t)port >= uSyslogPorts || port >= 3) {
        fault();
        port = 0;
    }
    uint32_t facility = 6;
    if (dmGetUint32(mirlKeyTcpConfigSyslogFacility, &facility, 0) < 0) {
        fault();
        facility = 6;
    }
    if (facility > 23)
        facility = 6;
    semTake(semSyslogFormat, -1);
    int kind = tcpSyslogRefreshDmVariables(port);
    uSyslogMsgCount++;
    if (number < 0 || number >= SYSLOG_MESSAGES) {
        fault();
        number = 0;
    }
    char prefix[16] = "";
    // Only devices with several ports name the port, counted from 1: port 1 here gives "Port [2]:
    // ".
    if (uSyslogPorts >= 2)
        snprintf(prefix, sizeof prefix, "Port [%d]: ", port + 1);
    const char *args[4] = {a1, a2, a3, a4};
    char *line = record.line;
    int bodyAt = 0;
    syslogBuildLine(line, facility, prefix, sSyslogDeviceType[kind & 7], number, args, &bodyAt);
    const SyslogEntry &entry = sSyslogMsg[number];
    int result = 0;
    bool released = false;
    // Compares with the last line of the same port only, so two messages that alternate are not
    // repetitions. The line is stored before the filter decides, which means that a filtered line
    // also counts as the last one.
    if (flag != 1 && strncmp(line, sSyslogSendStr[port], sizeof sSyslogSendStr[port]) == 0) {
        // Messages 10 and 55 take neither branch: they are not remembered, filtered or sent,
        // though their text can still reach the last-message key below.
        uSyslogFilterDupCount++;
    } else if (number != 10 && number != 55) {
        // At most 511 characters are kept: a longer line never counts as a repetition.
        memcpy(sSyslogSendStr[port], line, sizeof sSyslogSendStr[port] - 1);
        sSyslogSendStr[port][sizeof sSyslogSendStr[port] - 1] = '\0';
        int verdict = tcpSyslogFilter(entry.severity & 7);
        // The notice that logging stops must get out although that same change may have closed the
        // filter. It passes with the client switched off, and while it is on also above the limit;
        // a missing server and a too low priority still count.
        bool cccStopped = strstr(line, "CCC logging stopped") != nullptr;
        if (verdict == 6 && cccStopped)
            verdict = 0;
        if (uSyslogEnabled && cccStopped && verdict != 5 && verdict != 8)
            verdict = 0;
        if (verdict == 5 && previousSyslogIP != 0 &&
            (strstr(line, "Netvora logging stopped") != nullptr || cccStopped ||
             strstr(line, "syslog ended") != nullptr)) {
            // The address has just been cleared, so the farewell goes to the last server known.
            // The replacement lasts until the next refresh reads the key again.
            uSyslogServerIp = previousSyslogIP;
            verdict = 0;
        }
        if (verdict == 8) {
            if (done != nullptr)
                done(4);
        } else if (verdict == 0) {
            if (uSyslogServerProtocol == 6) {
                record.done = (uint32_t)(uintptr_t)done;
                // tSyslog is the pipe's reader. If it wrote to a full pipe it would wait for
                // itself, so it sends directly.
                if (syslogTaskIsSelf()) {
                    int sent = tcpSyslogTCP(line);
                    int status = 0;
                    if (sent <= 0) {
                        // A failure must give a status other than 0, since 0 tells the completion
                        // routine that the message went out. If errno holds nothing, SYSLOG_E_SEND
                        // stands in.
                        status = errnoGet();
                        errnoSet(0);
                        if (status == 0)
                            status = SYSLOG_E_SEND;
                    }
                    if (done != nullptr)
                        done(status);
                    result = status;
                } else {
                    if (pipeFd <= 0) {
                        int fd = open("/pipe/securityevent/data", O_WRONLY, 0);
                        // 0 stands for not open, so a failed open is tried again with the next TCP
                        // message.
                        pipeFd = fd > 0 ? fd : 0;
                    }
                    if (pipeFd <= 0) {
                        if (done != nullptr)
                            done(1);
                    } else {
                        // Done before the lock is given back, because the common block at the end
                        // is skipped once it is released.
                        if (entry.flags & 0x8000)
                            latestMessage(port, line + bodyAt);
                        int fd = pipeFd;
                        // The write can wait on a full pipe until tSyslog reads, and tSyslog may
                        // need this lock for its own messages before it gets there. The record is
                        // local and the descriptor was copied, so nothing shared is used after
                        // this.
                        semGive(semSyslogFormat);
                        released = true;
                        result = (int)write(fd, &record, sizeof record);
                    }
                }
            } else {
                result = tcpSyslogUDP(line);
            }
        } else {
            if (done != nullptr)
                done(1);
            else if (number != 0 && verdict == 7)
                holdBack(line);
        }
    }
    if (!released) {
        if (entry.flags & 0x8000)
            latestMessage(port, line + bodyAt);
        semGive(semSyslogFormat);
    }
    return result;
}

// Severities 0 to 7 select messages 35 to 42, so severity 4 becomes message 39. Gives -1 for an
// empty text or a bad severity, 1 when formatting reports an error, and 0 otherwise, which
// includes a filtered message.
int TcpSyslog::postSyslogFromKernel(int severity, const char *text)
{
    if (text == nullptr || text[0] == '\0' || severity < 0 || severity > 7)
        return -1;
    return tcpSyslogFormat(0, 35 + severity, text, nullptr, nullptr, nullptr, nullptr, 1) < 0 ? 1 : 0;
}

// Uses the settings as last refreshed. Gives -1 without a server, 0 without a socket and otherwise
// what the send returned, so callers test for more than 0.
int TcpSyslog::tcpSyslogUDP(const char *text)
{
    if (uSyslogServerPort == 0 || uSyslogServerIp == 0) {
        errnoSet(SYSLOG_E_NO_SERVER);
        return -1;
    }
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    if (s < 0) {
        fault();
        return 0;
    }
    rtos_sockaddr_in to = serverAddress();
    int r = rtosSendto(s, text, strlen(text), 0, (const rtos_sockaddr *)&to, sizeof to);
    if (r > 0)
        uSyslogSentCount++;
    else
        fault();
    // The host's stack refuses to shut down an unconnected datagram socket: no fault.
    if (rtosShutdown(s, 0) < 0 && errnoGet() != RTOS_ENOTCONN)
        fault();
    if (close(s) < 0)
        fault();
    return r;
}

// Makes one connection for each message and may block for about two minutes while it waits. More
// than 0 means sent; -1 is a failed connection and 0 any other failure, with the reason in errno.
int TcpSyslog::tcpSyslogTCP(const char *text)
{
    if (uSyslogServerPort == 0 || uSyslogServerIp == 0) {
        errnoSet(SYSLOG_E_NO_SERVER);
        return 0;
    }
    errnoSet(0);
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (s < 0) {
        fault();
        errnoSet(SYSLOG_E_SOCKET);
        return 0;
    }
    int on = 1, off = 0;
    // Non-blocking for the connect alone, so that the wait is bounded by the select below and not
    // by the stack's own time limit.
    ioctl(s, RTOS_FIONBIO, (int)(intptr_t)&on);
    rtos_sockaddr_in to = serverAddress();
    bool connected = false;
    if (rtosConnect(s, (const rtos_sockaddr *)&to, sizeof to) == 0) {
        connected = true;
    } else if (errnoGet() == RTOS_EINPROGRESS) {
        // Errors of the select do not use up a round, so they have a limit of their own: the fifth
        // ends the wait.
        int failures = 0;
        for (int round = 0; round < kConnectRounds && !connected;) {
            fd_set writes;
            // Built again on every pass, because select changes the set it is given.
            FD_ZERO(&writes);
            FD_SET(s, &writes);
            struct timeval limit = {30, 0};
            int n = qvSelect(s + 1, nullptr, &writes, nullptr, &limit);
            if (n > 0) {
                // Writable: the connection ended, well or not.
                int error = 0;
                rtos_socklen_t length = sizeof error;
                if (rtosGetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_ERROR, &error, &length) == 0 && error == 0)
                    connected = true;
                break;
            }
            // A timeout is one round: four of 30 s give 120 s in all.
            if (n == 0) {
                round++;
                continue;
            }
            int e = errnoGet();
            if (e != RTOS_EINPROGRESS && e != RTOS_EALREADY && e != RTOS_EINTR)
                break;
            if (++failures >= 5)
                break;
        }
    }
    // Back to blocking, so that the send waits for buffer space instead of failing at once.
    ioctl(s, RTOS_FIONBIO, (int)(intptr_t)&off);
    if (!connected) {
        close(s);
        // Set after close, which may change errno itself.
        errnoSet(SYSLOG_E_CONNECT);
        return -1;
    }
    int r = rtosSend(s, text, strlen(text), 0);
    close(s);
    if (r < 0) {
        fault();
        errnoSet(SYSLOG_E_SEND);
        return 0;
    }
    errnoSet(0);
    return r;
}

// Runs once a minute and starts itself again, since a watchdog fires once for each start. It runs
// in the timer's context, where waiting for a lock is not allowed, so it changes the counters
// without one. After tcpSyslogExit has deleted the timer, the null test ends the chain.
void TcpSyslog::tcpSyslogStartWatchDog(int)
{
    uSyslogMin++;
    uSyslogMsgMin = 0;
    if (rSyslogWatchDog != nullptr)
        wdStart(rSyslogWatchDog, 60 * sysClkRateGet(), tcpSyslogStartWatchDog, 0);
}

// Starts the client if the TCP state key is readable and not 0; otherwise the state becomes 0 and
// the result is -1. When the client already runs it reports that, changes nothing and gives 0.
int TcpSyslog::tcpSyslogInitialize()
{
    uint32_t tcp = 0;
    if (dmGetUint32(cKeySuTCPState, &tcp, 0) < 0) {
        fault();
        eSyslogState = 0;
        return -1;
    }
    if (tcp == 0) {
        eSyslogState = 0;
        return -1;
    }
    if (eSyslogState == 1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "tcpSyslogInitialize(): Invalid Syslog state (%d), expecting (%d)",
                  (int)eSyslogState, 0);
        return 0;
    }
    if (semSyslogFormat == nullptr) {
        // One lock for the firmware's life: other tasks may hold it while the client stops.
        semSyslogFormat = semMCreate(13);
        // Comes before syslogStartTask, because the new task opens the data pipe at once and ends
        // if it cannot.
        securityEventPipeCreate();
        securityEventQueueInit();
    }
    semTake(semSyslogFormat, -1);
    // Set before any message is formatted: with another state tcpSyslogFormat would call this
    // method again.
    eSyslogState = 1;
    if (rSyslogWatchDog == nullptr)
        rSyslogWatchDog = wdCreate();
    uSyslogMin = 0;
    uSyslogMsgMin = 0;
    if (rSyslogWatchDog != nullptr)
        wdStart(rSyslogWatchDog, 60 * sysClkRateGet(), tcpSyslogStartWatchDog, 0);
    syslogStartTask();
    tcpSyslogRefreshDmVariables(0);
    // Start values that replace some of what the refresh just read. They last until the next
    // refresh, which tcpSyslogFormat makes before it filters.
    uSyslogEnabled = 1;
    uSyslogPorts = (uint32_t)tcpGetPorts();
    if (uSyslogPorts < 1 || uSyslogPorts > 3)
        uSyslogPorts = 1;
    uSyslogMsgMinMax = 10;
    uSyslogPriority = 8;
    bSyslogMakeup = 1;
    uSyslogMsgCount = uSyslogSentCount = uSyslogErrCount = 0;
    uSyslogFilterDisabledCount = uSyslogFilterPriorityCount = uSyslogFilterDupCount = uSyslogFilterLimitCount = 0;
    uSyslogMonitorEventCount = 0;
    memset(uSyslogErrLvlCount, 0, sizeof uSyslogErrLvlCount);
    memset(sSyslogSendStr, 0, sizeof sSyslogSendStr);
    // Remembers the last address that was not 0, for the messages that follow its removal.
    if (uSyslogServerIp != 0)
        previousSyslogIP = uSyslogServerIp;
    // Copied while the lock is held, as another task may refresh the setting once it is given
    // back.
    bool stackUp = uSyslogStackEnabled == 1;
    semGive(semSyslogFormat);
    if (stackUp)
        tcpSyslogMakeupForMissedMessages();
    return 0;
}

int TcpSyslog::tcpSyslogExit()
{
    // The lock is missing if the client was never started, so taking and giving it both depend on
    // the pointer.
    if (semSyslogFormat != nullptr)
        semTake(semSyslogFormat, -1);
    freeHeld();
    if (eSyslogState == 1) {
        // Sent while the state is still 1; after the change to 0 the formatter would start the
        // client again. The formatter takes the lock a second time in this task.
        tcpSyslogFormat(0, 34, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        if (rSyslogWatchDog != nullptr) {
            wdDelete(rSyslogWatchDog);
            rSyslogWatchDog = nullptr;
        }
    } else {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "tcpSyslogExit(): Invalid state (%d) expecting (%d)",
                  (int)eSyslogState, 1);
    }
    eSyslogState = 0;
    if (semSyslogFormat != nullptr)
        semGive(semSyslogFormat);
    return 0;
}

// Reports the state of the ports once the stack is up and sends what was held back. bSyslogMakeup
// makes this happen once until the stack goes down again. The lock is held across the whole
// summary and taken again inside, so other tasks' messages do not fall in between.
int TcpSyslog::tcpSyslogMakeupForMissedMessages()
{
    semTake(semSyslogFormat, -1);
    tcpSyslogRefreshDmVariables(0);
    if (!bSyslogMakeup) {
        semGive(semSyslogFormat);
        return 0;
    }
    int total = tcpSyslogFormat(0, 33, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
    for (uint32_t p = 0; p < uSyslogPorts; p++) {
        total += tcpSyslogFormat(0, 2, "", nullptr, nullptr, nullptr, nullptr, 0);
        semTake(semSyslogFormat, -1);
        int kind = tcpSyslogRefreshDmVariables((int)p) & 7;
        semGive(semSyslogFormat);
        if (dmGetUint32Or(cKeyBpPeriphStatTonerOut, 0, p) != 0)
            total += tcpSyslogFormat((int)p, 17, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        if (dmGetUint32Or(cKeyBpPeriphStatIntervNeeded, 0, p) == 0) {
            // A port that needs no intervention reports message 9 with its device's action text,
            // and the held messages follow; a port that needs one reports message 13 instead.
            total += tcpSyslogFormat((int)p, 9, sSyslogDeviceAction[kind], nullptr, nullptr, nullptr, nullptr, 0);
            semTake(semSyslogFormat, -1);
            // sendHeld and the transports use the shared copies directly, so these are read afresh
            // first.
            tcpSyslogRefreshDmVariables(0);
            sendHeld();
            semGive(semSyslogFormat);
        } else {
            total += tcpSyslogFormat((int)p, 13, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        }
    }
    // If no call gave a result the flag stays set, and the next call tries the whole summary
    // again.
    if (total != 0)
        bSyslogMakeup = 0;
    semGive(semSyslogFormat);
    if (!languageStringDone) {
        // Set before the text is fetched, so this is tried once whatever the outcome.
        languageStringDone = true;
        if (nlsFullLanguageSupport() == 0) {
            char text[129] = "";
            if (nlsGetString(8281, text, 0, 128) > 0)
                tcpSyslogFormat(0, 39, text, nullptr, nullptr, nullptr, nullptr, 0);
        }
    }
    return total;
}

int TcpSyslog::tcpSyslogSelftest()
{
    semTake(semSyslogFormat, -1);
    tcpSyslogRefreshDmVariables(0);
    semGive(semSyslogFormat);
    char text[16];
    uint8_t b[4];
    memcpy(b, &uSyslogServerIp, 4);
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return 0;
}

// The body of tSyslog: it waits on the change records and on the data pipe, and serves whichever
// is ready. It returns only if one of the two cannot be opened, and syslogStartTask can then start
// it anew.
int TcpSyslog::tcpSyslogMonitor(int, int, int, int, int, int, int, int, int, int)
{
    syslogTransMgrReg();
    int events = open(NM_DEVICE_NAME, O_RDONLY, 0);
    int data = open("/pipe/securityevent/data", O_RDONLY, 0);
    if (events < 0 || data < 0) {
        if (events >= 0)
            close(events);
        if (data >= 0)
            close(data);
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "tcpSyslogMonitor(): open failed");
        return -1;
    }
    // Drops records written before this task began to listen, so neither they nor their completion
    // routines are run.
    ioctl(data, PIPE_FIOFLUSH, 0);
    for (uint32_t key : kWatched)
        if (nmAddFilter(events, key) != 0)
            fault();
    // The link to the printer is often ready before the monitor listens (at every start of a
    // card that keeps the security audit on): its state is taken as its change record would be.
    uint32_t link = 0;
    if (dmGetUint32(cKeyBpState, &link, 0) >= 0 && link == 4) {
        NmRecord ready = {cKeyBpState, 0, 0, link};
        syslogAuditRule(ready);
    }
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(events, &reads);
        FD_SET(data, &reads);
        int width = (events > data ? events : data) + 1;
        if (qvSelect(width, &reads, nullptr, nullptr, nullptr) < 0)
            continue;
        if (FD_ISSET(data, &reads)) {
            int waiting = 0;
            // Takes the number waiting once, so that messages added during the sending are left
            // for the next pass and the change records get their turn.
            ioctl(data, PIPE_FIONMSGS, (int)(intptr_t)&waiting);
            for (int i = 0; i < waiting; i++) {
                PipeRecord record;
                memset(&record, 0, sizeof record);
                int n = (int)read(data, &record, sizeof record);
                if (n <= 0)
                    break;
                // The text is treated as unterminated, since it came through a pipe and strlen
                // runs over it next.
                record.line[SYSLOG_LINE_MAX - 1] = '\0';
                // The server the writer's formatting read: a writer may hold the formatter's
                // lock while the pipe is full, so the lock is not taken here.
                int sent = tcpSyslogTCP(record.line);
                int status = 0;
                if (sent <= 0) {
                    status = errnoGet();
                    errnoSet(0);
                    if (status == 0)
                        status = SYSLOG_E_SEND;
                }
                // Called here in tSyslog with 0 for sent or an error number, so the routine delays
                // all later messages while it runs.
                TcpSyslogDone done = (TcpSyslogDone)(uintptr_t)record.done;
                if (done != nullptr)
                    done(status);
            }
        }
        if (FD_ISSET(events, &reads)) {
            NmRecord r;
            int n = (int)read(events, &r, sizeof r);
            // Only a complete record is processed; a short or failed read is counted as a fault.
            if (n == (int)sizeof r) {
                uSyslogMonitorEventCount++;
                tcpSyslogProcess(&r);
            } else {
                fault();
            }
        }
    }
    return 0;
}

// Handles one change record, in the tSyslog task. For most keys the record is only the signal and
// the current value is read from the key, so several quick changes end in the latest state.
int TcpSyslog::tcpSyslogProcess(const void *recordPointer)
{
    NmRecord r;
    memcpy(&r, recordPointer, sizeof r);
    uint32_t key = r.key;
    switch (key) {
    case cKeySuTCPState: {
        uint32_t v = 0;
        if (dmGetUint32(cKeySuTCPState, &v, 0) < 0)
            fault();
        else if (v == 0)
            tcpSyslogExit();
        else if (v == 1) {
            if (!isSyslogInit)
                syslogInit();
            tcpSyslogInitialize();
        }
        // Counted up whatever happened above, even when the key could not be read, so the
        // acknowledgement does not depend on the outcome.
        dmIncrement(cKeySuTCPStateAck, 1, 0);
        break;
    }
    case mirlKeyTcpConfigTCPIPState: {
        uint32_t v = 0;
        if (dmGetUint32(key, &v, 0) < 0)
            fault();
        else if (v == 0)
            bSyslogMakeup = 1;
        else if (v == 1)
            tcpSyslogMakeupForMissedMessages();
        break;
    }
    case mirlKeySyslogServerId: {
        uint32_t address = 0;
        if (dmGetIpAddr(key, &address, 0) < 0) {
            fault();
            break;
        }
        if (address == 0) {
            // The address is already 0 here, so the formatter relies on previousSyslogIP for lines
            // that announce the end of logging.
            tcpSyslogFormat(0, 34, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
            auditWithSource(4, "Netvora logging stopped; source_IP=\"%s\" outcome=success");
            cccStatus = 0;
        } else {
            // Stored before the start message, so that a later removal of the address knows this
            // server.
            previousSyslogIP = address;
            tcpSyslogFormat(0, 33, nullptr, nullptr, nullptr, nullptr, nullptr, 0);
            if (cccStatus == 0)
                auditWithSource(5, "Netvora logging started; source_IP=\"%s\" outcome=success");
        }
        break;
    }
    case mirlKeySyslogProtocol:
    case mirlKeySyslogPort: reRegisterService(); break;
    case mirlKeySyslogLoggingStatus: {
        // Uses the value from the record itself, not the key, so each change is handled with the
        // value it carried.
        uint32_t value = r.value;
        if (value == 1 && !isPrinterLoggingDisabled) {
            isPrinterLoggingEnabled = 1;
            // A start is audited only with a server address set; the enabled flag is set in either
            // case.
            if (serverSet()) {
                auditWithSource(5, "CCC logging started; source_IP=\"%s\" outcome=success");
                if (cccStatus == 0) {
                    auditWithSource(5, "Netvora logging started; source_IP=\"%s\" outcome=success");
                    cccStatus = 1;
                }
            }
        } else if (value == 1) {
            isPrinterLoggingEnabled = 1;
            auditWithSource(4, "CCC logging stopped; source_IP=\"%s\" outcome=success");
        } else {
            isPrinterLoggingDisabled = 1;
            auditWithSource(4, "CCC logging stopped; source_IP=\"%s\" outcome=success");
        }
        break;
    }
    case mirlKeySyslogSecurityEvent:
        // Also while the printer's web port cannot be read: the events go to the syslog
        // server whatever becomes of the printer's event log.
        deliverEvents();
        break;
    case cKeyXip2PrinterWebPort: {
        uint32_t port = 0;
        // The events are delivered only with the stack up and the port value readable.
        if (dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0) == 1 &&
            qvDataGet(cKeyXip2PrinterWebPort, QV_DATA_UINT32, &port, 4) >= 0)
            deliverEvents();
        break;
    }
    default: syslogAuditRule(r); break;
    }
    return 0;
}
