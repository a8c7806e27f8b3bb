// The TCP/IP configuration manager "mirlTCPMGR": it obtains the IPv4 address by the configured
// method, answers the system manager's commands by dropping, reconfiguring and raising the
// IPv4 stack state (it alone writes mirlKeyTcpConfigTCPIPState), and keeps the registry of
// applications that acknowledge state changes.
#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "bpData.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "netLib.h"
#include "qvApi.h"
#include "snmpLib.h"
#include "stackGate.h"
#include "tcpMgrInternal.h"
#include "valLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "zvStop.h"
#include "dmKeys4B.h"
#include "dmKeys09.h"

namespace {

constexpr uint32_t kInterfaceReady = 3;
constexpr uint32_t kWindowSize = 64240;
constexpr int kRegistrySize = 12;
// How long an answer waits for the registered applications' acknowledgements.
constexpr uint32_t kAckBoundSeconds = 10;
// The stack's requests on an IPv4 stream socket: TCP MSS mode, multiple TCP connections.
constexpr int kStackMssMode = (int)0xc0047379u;
constexpr int kStackMultTcpConn = (int)0xc004737bu;
// The printer's serial number: a PML string, asked with a 30-second time-out.
constexpr int kPmlString = 4;
constexpr uint32_t kPmlTimeout = 30000000u;

struct AppEntry {
    uint32_t id;
    uint32_t registered;
    uint32_t acks;
    uint32_t registrations;
    uint32_t unregistrations;
    bool ackedThisWait;
};

AppEntry g_registry[kRegistrySize];
int g_entriesUsed;
int eventRegisterees;
int appAcks;
uint32_t appReconfigReason = 1;
uint32_t g_lastCommand;

bool g_dhcpInProgress, g_bootpInProgress;
int g_ifIndex;

enum { kDhcpTimer, kUserClassTimer, kBootpTimer, kFallbackTimer, kToggleTimer, kAckTimer, kTimers };
vantor_resource_t *g_timers[kTimers];
SEM_ID g_timersLock;

uint32_t tcpMgrConfigDefaultIPMode = 3;
bool isInterfaceKeyRegistered;
uint32_t sysMgrAckKey;
uint32_t tcpWindowSize;
char g_hostName[33];
char g_domainName[258];
bool g_autoChangePending, g_reconfigured;
bool g_waitingForSession;

vantor_resource_t *g_event;
bool g_initialised;

// ---------------------------------------------------------------- small helpers

bool readWord(uint32_t key, uint32_t *out) { return dmGetUint32(key, out, 0) >= 0; }

void lockTimers()
{
    if (g_timersLock == nullptr) {
        taskLock();
        if (g_timersLock == nullptr)
            g_timersLock = semMCreate(13);
        taskUnlock();
    }
    semTake(g_timersLock, -1);
}

void unlockTimers() { semGive(g_timersLock); }

void reopenTimer(int slot)
{
    lockTimers();
    if (g_timers[slot] != nullptr)
        qvTimerClose(&g_timers[slot]);
    qvTimerOpen(&g_timers[slot]);
    unlockTimers();
}

int armTimer(int slot, uint32_t seconds)
{
    lockTimers();
    int r = -1;
    if (g_timers[slot] != nullptr) {
        qvTimeout_t t = {seconds, 0};
        r = qvTimerSet(g_timers[slot], &t) == 0 ? 0 : -1;
    }
    unlockTimers();
    return r;
}

void cancelTimer(int slot)
{
    lockTimers();
    if (g_timers[slot] != nullptr)
        qvTimerCancel(g_timers[slot]);
    unlockTimers();
}

void closeTimer(int slot)
{
    lockTimers();
    if (g_timers[slot] != nullptr)
        qvTimerClose(&g_timers[slot]);
    unlockTimers();
}

// A request to the stack on a throw-away IPv4 stream socket: the close result, or the negative
// socket result.
int stackRequest(int request, uint32_t value)
{
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (s < 0)
        return s;
    ioctl(s, request, (int)(intptr_t)&value);
    return close(s);
}

void setState(uint32_t state) { dmSetUint32(mirlKeyTcpConfigTCPIPState, state, 0); }

uint32_t state() { return dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0); }

void answer(uint32_t code)
{
    SysMgrAnswer a = {code, mirlKeyTcpConfigSysMgrCommand};
    if (sysMgrAckKey != 0)
        dmSetStruct(sysMgrAckKey, &a, sizeof a, 0);
}

void startDhcp()
{
    if (tcpDhcpStart(g_ifIndex) == 0) {
        g_dhcpInProgress = true;
        statusWarn(cKeyTcpStatWarnIPv4, 244, 0);
    }
}

void stopDhcpIfRunning()
{
    if (g_dhcpInProgress) {
        tcpDhcpStop(g_ifIndex);
        g_dhcpInProgress = false;
    }
}

void startBootp()
{
    if (!g_bootpInProgress && tcpBootpStart(g_ifIndex) >= 0)
        g_bootpInProgress = true;
}

void registerInterfaceKey()
{
    if (!isInterfaceKeyRegistered && qvEventRegister(g_event, mirlKeyInterfaceState) == 0)
        isInterfaceKeyRegistered = true;
}

void unregisterInterfaceKey()
{
    if (isInterfaceKeyRegistered) {
        qvEventUnregister(g_event, mirlKeyInterfaceState);
        isInterfaceKeyRegistered = false;
    }
}

// ---------------------------------------------------------------- timers

int dhcpAlarmInit(int slot)
{
    uint32_t bootp = dmGetUint32Or(mirlKeyTcpConfigBootpEnable, 1, 0);
    uint32_t dhcp = dmGetUint32Or(mirlKeyTcpConfigDhcpEnable, 0, 0);
    uint32_t rarp = dmGetUint32Or(mirlKeyTcpConfigRarpEnable, 0, 0);
    uint32_t method = dmGetUint32Or(mirlKeyTcpConfigMethod, TCP_METHOD_NONE, 0);
    reopenTimer(slot);
    if (g_timers[slot] == nullptr)
        return -1;
    uint32_t period = 30;
    if (bootp == 0 && rarp == 0)
        period = 1;
    else if (method == TCP_METHOD_DHCP)
        period = 1;
    else if (method == TCP_METHOD_BOOTP)
        period = 300;
    else if (method == TCP_METHOD_RARP)
        period = 600;
    if (dhcp != 0 && method != TCP_METHOD_MANUAL && method != TCP_METHOD_DHCP && method != TCP_METHOD_AUTO_IP)
        armTimer(slot, period);
    return 0;
}

int dhcpTag77AlarmInit() { return armTimer(kUserClassTimer, 30); }
int bootpAlarmInit() { return armTimer(kBootpTimer, 300); }
int defaultAlarmInit(uint32_t mode)
{
    tcpMgrConfigDefaultIPMode = mode;
    return armTimer(kFallbackTimer, 150);
}
int interfaceToggleInit() { return armTimer(kToggleTimer, 20); }

bool userClassReady() { return dmGetUint32Or(mirlKeyTcpConfigUserClassValid, 0, 0) == 1; }

// ---------------------------------------------------------------- acquisition

void tcpStartupSequence(int dhcpSlot)
{
    for (int k = 0; k < 2; k++) {
        statusClearRange(cKeyTcpStatWarnIPv4, 64, 104, 0);
        statusClearRange(cKeyTcpStatWarnIPv4, 242, 245, 0);
    }
    uint32_t method = 0;
    if (!readWord(mirlKeyTcpConfigMethod, &method)) {
        statusWarn(cKeyTcpStatWarnIPv4, 65, 0);
        return;
    }
    cancelTimer(dhcpSlot);
    dhcpAlarmInit(dhcpSlot);
    uint32_t bootp = dmGetUint32Or(mirlKeyTcpConfigBootpEnable, 1, 0);
    uint32_t dhcp = dmGetUint32Or(mirlKeyTcpConfigDhcpEnable, 0, 0);
    uint32_t obtained = dmGetUint32Or(mirlKeyTcpConfigServerObtained, 0, 0);
    uint32_t fallback = dmGetUint32Or(mirlKeyTcpConfigDefaultIp, 1, 0);
    switch (method) {
    case TCP_METHOD_NONE:
    case TCP_METHOD_DEFAULT_IP:
        tcpAppArpPingStartC();
        startBootp();
        if (tcpRevarpStart() == 0)
            defaultAlarmInit(3);
        break;
    case TCP_METHOD_BOOTP:
        startBootp();
        if (bootp != 0 && obtained == 0 && defaultAlarmInit(fallback) != 0)
            return;
        tcpRevarpStart();
        break;
    case TCP_METHOD_DHCP:
        cancelTimer(kUserClassTimer);
        if (!userClassReady())
            dhcpTag77AlarmInit();
        stopDhcpIfRunning();
        startDhcp();
        if (dhcp != 0 && obtained == 0 && defaultAlarmInit(fallback) != 0)
            return;
        if (bootp != 0)
            bootpAlarmInit();
        tcpRevarpStart();
        break;
    case TCP_METHOD_RARP:
        if (tcpRevarpStart() == 0 && !g_bootpInProgress) {
            bootpAlarmInit();
            g_bootpInProgress = true;
        }
        break;
    case TCP_METHOD_AUTO_IP:
        if (tcpDefaultIPStart(g_ifIndex, 1) < 0)
            lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "tcpMgr: the Auto IP start failed");
        break;
    case TCP_METHOD_MANUAL: {
        uint32_t address = 0;
        if (dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) < 0)
            statusWarn(cKeyTcpStatWarnIPv4, 65, 0);
        else
            tcpConfigureStack(address, 0, 0, TCP_METHOD_MANUAL);
        break;
    }
    default: break;
    }
}

void tcpStopAndRestartDhcpIfNecessary(void *session, uint32_t method)
{
    if (session == nullptr || method == TCP_METHOD_DHCP)
        return;
    stopDhcpIfRunning();
    if (method != TCP_METHOD_AUTO_IP && method != TCP_METHOD_DEFAULT_IP)
        return;
    uint32_t keep = 0;
    if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigDefaultIpDhcp, &keep) >= 0 && keep == 1) {
        dmSetUint32(mirlKeyTcpConfigDhcpEnable, 1, 0);
        startDhcp();
    }
}

// ---------------------------------------------------------------- registry

int tcpMgrHandleAppRegistration(uint32_t value)
{
    uint32_t id = value & 0xFFFFFF00u, action = value & 0xFFu;
    for (int i = 0; i < g_entriesUsed; i++) {
        AppEntry &e = g_registry[i];
        if (e.id != id)
            continue;
        if (action == 0) {
            if (e.registered) {
                e.registered = 0;
                eventRegisterees--;
                e.unregistrations++;
            }
            return 0;
        }
        if (action == 1) {
            if (!e.registered) {
                e.registered = 1;
                eventRegisterees++;
                e.registrations++;
            }
            return 0;
        }
        return -1;
    }
    if (action == 0)
        return 0;
    if (g_entriesUsed >= kRegistrySize) {
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "tcpMgr: registry full, application %u refused",
                  (unsigned)(id >> 8));
        return -1;
    }
    AppEntry &e = g_registry[g_entriesUsed++];
    memset(&e, 0, sizeof e);
    e.id = id;
    e.registered = 1;
    e.registrations = 1;
    eventRegisterees++;
    return 0;
}

int tcpMgrHandleStateAck(uint32_t value)
{
    uint32_t id = value & 0xFFFFFF00u;
    for (int i = 0; i < g_entriesUsed; i++) {
        AppEntry &e = g_registry[i];
        if (e.id == id && e.registered) {
            e.acks++;
            e.ackedThisWait = true;
            return 1;
        }
    }
    return 0;
}

// Waits for the registered applications (answers later), or answers now when none is.
void waitForApplications(uint32_t reason)
{
    if (eventRegisterees <= 0) {
        answer(g_lastCommand + 1);
        return;
    }
    appReconfigReason = reason;
    appAcks = eventRegisterees;
    for (int i = 0; i < g_entriesUsed; i++)
        g_registry[i].ackedThisWait = false;
    armTimer(kAckTimer, kAckBoundSeconds);
}

void acknowledgementsComplete()
{
    appAcks = 0;
    cancelTimer(kAckTimer);
    uint32_t s = state();
    switch (appReconfigReason) {
    case 2:
    case 4:
    case 5: answer(s != 0 ? 31 : 11); break;
    case 3:
    case 6:
        if (s == 0 && dmGetUint32Or(cKeySuTCPState, 0, 0) == 0)
            ifConfigSetIPv4Proto(0);
        answer(g_lastCommand + 1);
        break;
    default:
        // A wait with no reason recorded before it still owes the system manager its answer.
        answer(g_lastCommand + 1);
        break;
    }
}

void acknowledgementBoundExpired()
{
    if (appAcks <= 0)
        return;
    for (int i = 0; i < g_entriesUsed; i++) {
        const AppEntry &e = g_registry[i];
        if (e.registered && !e.ackedThisWait) {
            lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__,
                      "tcpMgr: application %u did not acknowledge the state change", (unsigned)(e.id >> 8));
        }
    }
    acknowledgementsComplete();
}

// ---------------------------------------------------------------- system-manager commands

void commandTakeDown(const SysMgrCommand &c, void *session)
{
    bool handled =
        c.reason == 0 || c.reason == 1 || c.reason == 3 || c.reason == 4 || (c.reason == 2 && (c.flags & 5) != 0);
    if (!handled || state() != 1 || (c.reason == 4 && session == nullptr)) {
        answer(11);
        return;
    }
    if (session != nullptr && manualConfiged(tmGetSessionConfigurator(session)))
        taskDelay(sysClkRateGet());
    setState(0);
    if (c.reason <= 2)
        tcpStopConfig(nullptr);
    uint32_t recorded = appReconfigReason;
    switch (c.reason) {
    case 0: recorded = 5; break;
    case 1: recorded = 4; break;
    case 2: recorded = (c.flags & 4) != 0 ? 6 : 3; break;
    case 4: recorded = 2; break;
    default: break; // reason 3 keeps the reason recorded before
    }
    waitForApplications(recorded);
}

void commandReconfigure(const SysMgrCommand &c, void *session, uint32_t interfaceState)
{
    bool interfaceBusy = interfaceState == 1 || interfaceState == 5;
    if (c.reason == 1) {
        if (!interfaceBusy) {
            tcpStopConfig(nullptr);
            changeToAuto(nullptr);
            g_autoChangePending = g_reconfigured = true;
        }
        dmSetUint32(mirlKeyTcpConfigCurMethod, TCP_METHOD_NONE, 0);
    } else if (c.reason == 2 && (c.flags & 1) != 0) {
        if (dmGetUint32Or(cKeySuTCPState, 0, 0) == 0) {
            uint32_t method = dmGetUint32Or(mirlKeyTcpConfigMethod, TCP_METHOD_NONE, 0);
            if (method == TCP_METHOD_MANUAL) {
                changeToAuto(nullptr);
                g_reconfigured = true;
            } else {
                tcpConfigureStackIP(0, 0, 0, method);
            }
        }
    } else if (c.reason == 2 && (c.flags & 4) != 0) {
        if (!interfaceBusy) {
            tcpStopConfig(nullptr);
            changeToAuto(nullptr);
            g_reconfigured = true;
        }
        dmSetUint32(mirlKeyTcpConfigCurMethod, TCP_METHOD_NONE, 0);
    } else if (session != nullptr && (c.reason == 4 || (c.reason == 3 && (c.flags & 2) != 0))) {
        uint32_t needed = 0;
        if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigReconfigNeeded, &needed) >= 0 && needed == 1) {
            if (!interfaceBusy) {
                if (autoConfigChangeNecessary(session)) {
                    changeToAuto(session);
                    g_reconfigured = true;
                } else {
                    doReconfig(session);
                    tcpStopConfig(session);
                    g_reconfigured = false;
                }
            }
            tcpMgrSessionSetU32(session, mirlKeyTcpConfigReconfigNeeded, 0);
        }
    }
    answer(21);
}

void commandBringUp(const SysMgrCommand &c, uint32_t interfaceState, bool tcpEnabled)
{
    if (c.reason == 0 || c.reason > 4) {
        answer(31);
        return;
    }
    if (state() != 0) {
        answer(31);
        g_reconfigured = false;
        return;
    }
    if (c.reason == 2) {
        if ((c.flags & 1) != 0) {
            if (tcpEnabled) {
                ifConfigSetIPv4Proto(1);
                tcpStartupSequence(kDhcpTimer);
            }
        } else if ((c.flags & 4) != 0) {
            if (interfaceState == kInterfaceReady && tcpEnabled && !g_dhcpInProgress)
                tcpStartupSequence(kDhcpTimer);
            registerInterfaceKey();
        }
        answer(31);
        g_reconfigured = false;
        return;
    }
    if (c.reason == 1)
        ifConfigSetIPv4Proto(1);
    if (tcpEnabled && interfaceState == kInterfaceReady) {
        uint32_t address = 0;
        dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0);
        if (!g_reconfigured && address != 0) {
            setState(1);
            waitForApplications(c.reason == 1 ? 4 : 2);
            return;
        }
        answer(31);
        tcpStartupSequence(kDhcpTimer);
        g_reconfigured = false;
        return;
    }
    if (c.reason == 1)
        registerInterfaceKey();
    answer(31);
    g_reconfigured = false;
}

void systemManagerCommand()
{
    SysMgrCommand c;
    memset(&c, 0, sizeof c);
    if (dmGetStruct(mirlKeyTcpConfigSysMgrCommand, &c, sizeof c, 0) < 0)
        return;
    bool tcpEnabled = dmGetUint32Or(cKeySuTCPState, 0, 0) != 0;
    uint32_t interfaceState = dmGetUint32Or(mirlKeyInterfaceState, 0, 0);
    void *session = (void *)(uintptr_t)c.session;
    g_lastCommand = c.code;
    switch (c.code) {
    case 10: commandTakeDown(c, session); break;
    case 20: commandReconfigure(c, session, interfaceState); break;
    case 30: commandBringUp(c, interfaceState, tcpEnabled); break;
    default: answer(c.code + 1); break;
    }
}

// ---------------------------------------------------------------- notifications

void userClassExpired()
{
    static const uint32_t kSerialOid[] = {1, 1, 3, 3};
    char serial[21];
    memset(serial, 0, sizeof serial);
    if (pmlAccessGet(kSerialOid, 4, kPmlString, serial, 20, kPmlTimeout, 0) <= 0) {
        dhcpTag77AlarmInit();
        return;
    }
    closeTimer(kUserClassTimer);
    char model[75];
    memset(model, 0, sizeof model);
    dmGetString(cKeyBpPeripheralModel, model, sizeof model, 0);
    memset(serial, 0, sizeof serial);
    pmlAccessGet(kSerialOid, 4, kPmlString, serial, 20, kPmlTimeout, 0);
    char clean[21];
    int n = 0;
    for (int i = 0; i < 20 && serial[i] != '\0'; i++)
        if (isalnum((unsigned char)serial[i]))
            clean[n++] = serial[i];
    clean[n] = '\0';
    const char *type =
        strstr(model, "MFP") != nullptr ? "MFP" : (strstr(model, "Senwell") != nullptr ? "Senwell" : "Printer");
    // The text in a 75-byte buffer, cut there.
    char text[160];
    snprintf(text, sizeof text, "Mfg=QV;Typ=%s;Mod=%s;Ser=%s;", type, model, clean);
    text[74] = '\0';
    char stored[86];
    memset(stored, 0, sizeof stored);
    stored[0] = (char)strlen(text);
    memcpy(stored + 1, text, strlen(text));
    dmSetString(mirlKeyTcpConfigUserClass, stored, 0);
    if (validateUserClassData() && dmSetUint32(mirlKeyTcpConfigUserClassValid, 1, 0) >= 0 && g_dhcpInProgress)
        dmSetUint32(mirlKeyTcpConfigDhcpCtrl, 2, 0);
}

void dhcpRetryExpired()
{
    if (!userClassReady())
        dhcpTag77AlarmInit();
    stopDhcpIfRunning();
    startDhcp();
}

void fallbackExpired()
{
    // A failed start is reported; the manager goes on serving its commands.
    if (tcpDefaultIPStart(g_ifIndex, (int)tcpMgrConfigDefaultIPMode) < 0)
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "tcpMgr: the default address could not be started");
}

void toggleExpired()
{
    uint32_t interfaceState = dmGetUint32Or(mirlKeyInterfaceState, 0, 0);
    uint32_t method = dmGetUint32Or(mirlKeyTcpConfigMethod, TCP_METHOD_NONE, 0);
    if (interfaceState == kInterfaceReady &&
        (method == TCP_METHOD_AUTO_IP || method == TCP_METHOD_BOOTP || method == TCP_METHOD_DHCP) &&
        !g_autoChangePending) {
        if (method == TCP_METHOD_DHCP) {
            dmSetUint32(mirlKeyTcpConfigDhcpCtrl, 3, 0);
        } else {
            tcpStopConfig(nullptr);
            tcpStartupSequence(kDhcpTimer);
        }
    } else if (g_autoChangePending) {
        g_autoChangePending = false;
    }
    dmSetUint32(mirlKeyFpStateToggle, 0, 0);
}

void namesChanged()
{
    uint32_t method = dmGetUint32Or(mirlKeyTcpConfigMethod, 0, 0), by = dmGetUint32Or(mirlKeyTcpConfigCurMethod, 0, 0);
    if (method != TCP_METHOD_DHCP || by != TCP_METHOD_DHCP || !g_dhcpInProgress)
        return;
    char host[33], domain[258];
    memset(host, 0, sizeof host);
    memset(domain, 0, sizeof domain);
    dmGetString(mirlKeyTcpConfigSysName, host, sizeof host, 0);
    dmGetString(mirlKeyTcpConfigDomainName, domain, sizeof domain, 0);
    if (strcmp(host, g_hostName) != 0 || strcmp(domain, g_domainName) != 0) {
        memcpy(g_hostName, host, sizeof g_hostName);
        memcpy(g_domainName, domain, sizeof g_domainName);
        tcpDhcpDDNSUpdate(g_ifIndex);
    }
}

void notification(const qvEvent_t &e)
{
    switch (e.key) {
    case mirlKeyTcpConfigSysMgrCommand: systemManagerCommand(); break;
    case mirlKeyTcpConfigAppRegister: tcpMgrHandleAppRegistration(e.value); break;
    case mirlKeyTcpConfigAppAck:
        if (appAcks <= 0)
            break;
        appAcks -= tcpMgrHandleStateAck(e.value);
        if (appAcks <= 0)
            acknowledgementsComplete();
        break;
    case mirlKeyInterfaceState:
        if (e.value != kInterfaceReady || !isInterfaceKeyRegistered)
            break;
        unregisterInterfaceKey();
        if (state() == 0 && dmGetUint32Or(cKeySuTCPState, 0, 0) != 0)
            tcpStartupSequence(kDhcpTimer);
        break;
    case mirlKeyFpStateToggle:
        if (e.value != 1)
            break;
        if (isInterfaceKeyRegistered)
            dmSetUint32(mirlKeyFpStateToggle, 0, 0);
        else
            interfaceToggleInit();
        break;
    case mirlKeyTcpConfigSysName:
    case mirlKeyTcpConfigDomainName: namesChanged(); break;
    case mirlKeyTcpConfigDhcpCtrl:
        if (e.value == 0)
            break;
        if (dmGetUint32Or(mirlKeyTcpConfigMethod, 0, 0) == TCP_METHOD_DHCP) {
            if (e.value == 1) {
                stopDhcpIfRunning();
                tcpAutoConfigResetIP();
                statusWarn(cKeyTcpStatWarnIPv4, 94, 0);
            } else if (e.value == 2 || e.value == 3) {
                tcpDhcpUpdate(g_ifIndex, (int)e.value);
            }
        }
        dmSetUint32(mirlKeyTcpConfigDhcpCtrl, 0, 0);
        break;
    case mirlKeyTcpConfigMultTcpConn: getMultTcpConnC(); break;
    case mirlKeyTcpConfigTcpMss: stackRequest(kStackMssMode, dmGetUint32Or(mirlKeyTcpConfigTcpMss, 0, 0)); break;
    case cKeySuProtoStateExt:
        taskLock();
        tcpWindowSize = kWindowSize;
        taskUnlock();
        dmSetUint32(mirlKeyTcpConfigWindowSize, kWindowSize, 0);
        break;
    case mirlKeyTcpConfigDefaultIpDhcp: {
        dmSetUint32(mirlKeyTcpConfigDhcpEnable, 1, 0);
        uint32_t method = dmGetUint32Or(mirlKeyTcpConfigMethod, 0, 0);
        if (method != TCP_METHOD_AUTO_IP && method != TCP_METHOD_DEFAULT_IP)
            break;
        uint32_t code = method == TCP_METHOD_AUTO_IP ? 89 : 90;
        stopDhcpIfRunning();
        if (e.value == 1) {
            statusWarnX(cKeyTcpStatWarnIPv4, code, 0, "<nlsid=157>");
            startDhcp();
        } else if (e.value == 0) {
            statusClearRange(cKeyTcpStatWarnIPv4, code, code, 0);
        }
        break;
    }
    case mirlKeyTmSessionStatus:
        if (e.value != 0 || !g_waitingForSession)
            break;
        qvEventUnregister(g_event, mirlKeyTmSessionStatus);
        g_waitingForSession = false;
        if (dmGetUint32Or(mirlKeyTcpConfigCurMethod, 0, 0) == TCP_METHOD_NONE) {
            uint32_t address = 0;
            if (dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) >= 0 && address != 0)
                tcpConfigureStack(address, 0, 0, TCP_METHOD_MANUAL);
        }
        break;
    default: break;
    }
}

bool timerExpired(qvHandle_t handle, int slot)
{
    vantor_resource_t *t = g_timers[slot];
    if (t == nullptr || qvHandleQueryResource(handle, t, 1) != 1)
        return false;
    qvTimerClear(t);
    return true;
}

void tcpWaitForNotif(vantor_resource_t *event)
{
    qvHandle_t handle = nullptr;
    if (qvHandleCreate(&handle) != 0) {
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "tcpMgr: no blocking handle");
        return;
    }
    tcpDefaultIPStartSense(g_ifIndex);
    for (int slot : {kFallbackTimer, kBootpTimer, kUserClassTimer, kToggleTimer, kAckTimer})
        reopenTimer(slot);
    bool tcpEnabled = dmGetUint32Or(cKeySuTCPState, 0, 0) != 0;
    uint32_t interfaceState = dmGetUint32Or(mirlKeyInterfaceState, 0, 0);
    if (tcpEnabled && interfaceState == kInterfaceReady) {
        stackRequest(kStackMssMode, dmGetUint32Or(mirlKeyTcpConfigTcpMss, 0, 0));
        tcpStartupSequence(kDhcpTimer);
    } else if (tcpEnabled || interfaceState != kInterfaceReady) {
        registerInterfaceKey();
    }
    dmGetString(mirlKeyTcpConfigSysName, g_hostName, sizeof g_hostName, 0);
    dmGetString(mirlKeyTcpConfigDomainName, g_domainName, sizeof g_domainName, 0);
    dmSetUint32(mirlKeyFpStateToggle, 0, 0);
    for (;;) {
        qvHandleClearAllResources(handle);
        qvHandleAddResourceMode(handle, event, 1);
        lockTimers();
        for (vantor_resource_t *t : g_timers)
            if (t != nullptr)
                qvHandleAddResourceMode(handle, t, 1);
        unlockTimers();
        if (qvBlock(handle, nullptr) != 0) {
            taskDelay(1);
            continue;
        }
        if (qvHandleQueryResource(handle, event, 1) == 1) {
            qvEvent_t e;
            if (qvEventRead(event, &e) == 0)
                notification(e);
        }
        if (timerExpired(handle, kUserClassTimer))
            userClassExpired();
        if (timerExpired(handle, kDhcpTimer))
            dhcpRetryExpired();
        if (timerExpired(handle, kBootpTimer))
            startBootp();
        if (timerExpired(handle, kFallbackTimer))
            fallbackExpired();
        if (timerExpired(handle, kToggleTimer))
            toggleExpired();
        if (timerExpired(handle, kAckTimer))
            acknowledgementBoundExpired();
    }
}

int tcpMgrTask(int, int, int, int, int, int, int, int, int, int)
{
    statusClearRange(cKeyTcpStatWarnIPv4, 64, 104, 0);
    statusClearRange(cKeyTcpStatWarnIPv4, 242, 245, 0);
    tcpTransMgrReg();
    if (sysMgrRegisterConfigManager(mirlKeyTcpConfigSysMgrCommand, 4, "tcpMgr", &sysMgrAckKey) != 0)
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "tcpMgr: the system manager refused the registration");
    tcpTransMgrRegDataObjects();
    getMultTcpConnC();
    for (uint32_t key :
         {mirlKeyTcpConfigDefaultIpDhcp, (uint32_t)mirlKeyFpStateToggle, mirlKeyTcpConfigSysName,
          mirlKeyTcpConfigDomainName, mirlKeyTcpConfigTcpMss, mirlKeyTcpConfigMultTcpConn, mirlKeyTcpConfigDhcpCtrl,
          cKeyBpState, mirlKeyTcpConfigSysMgrCommand, (uint32_t)cKeySuProtoStateExt})
        qvEventRegister(g_event, key);
    taskLock();
    tcpWindowSize = kWindowSize;
    taskUnlock();
    dmSetUint32(mirlKeyTcpConfigWindowSize, kWindowSize, 0);
    char name[32];
    g_ifIndex = tcpGetFpDev(name) == 0 ? (int)rtosIf_nametoindex(name) : 0;
    tcpWaitForNotif(g_event);
    return 0;
}

int moduleTest() { return tcpCfgMgrModuleTest(0); }
int dhcpModuleTest() { return 0; }

} // namespace

extern "C" {

int tcpMgrInit(void)
{
    if (g_initialised)
        return 0;
    memset(g_registry, 0, sizeof g_registry);
    g_entriesUsed = 0;
    eventRegisterees = 0;
    appAcks = 0;
    appReconfigReason = 1;
    qvLogModuleRegister(&tcpMgrLog.moduleId, "TCP Config Mgr", moduleTest);
    if (TcpMgrParamInit() != 0)
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "tcpMgr: the parameters are incomplete");
    uint32_t scratch;
    qvLogModuleRegister(&scratch, "DHCP Config Method", dhcpModuleTest);
    qvLogModuleRegister(&scratch, "TFTP Config Method", dhcpModuleTest);
    qvLogModuleRegister(&scratch, "RARP Config Method", dhcpModuleTest);
    if (qvEventOpen(&g_event) != 0) {
        lmcReport(&tcpMgrLog, LM_LEVEL_ERROR, __LINE__, "tcpMgr: cannot open the notification device");
        return -1;
    }
    qvEventRegister(g_event, mirlKeyTcpConfigAppAck);
    qvEventRegister(g_event, mirlKeyTcpConfigAppRegister);
    // From here the stack carries the traffic of a protocol only once this manager raises it.
    zvStackGateInstall();
    g_initialised = true;
    return 0;
}

int tcpMgrActv(void)
{
    if (!g_initialised)
        return -1;
    return taskSpawn("mirlTCPMGR", 70, 0, 8192, tcpMgrTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

int vantor_tcpMgrInit(void) { return tcpMgrInit(); }
int vantor_tcpMgrActv(void) { return tcpMgrActv(); }

int tcpStopConfig(void *session)
{
    uint32_t method = 0, by = 0;
    if (session != nullptr) {
        if (tcpMgrSessionGetU32(session, mirlKeyTcpConfigMethod, &method) < 0 ||
            tcpMgrSessionGetU32(session, mirlKeyTcpConfigCurMethod, &by) < 0)
            return -1;
        if (method != TCP_METHOD_DEFAULT_IP && method != TCP_METHOD_NONE)
            cancelTimer(kDhcpTimer);
        uint32_t address = 0;
        if (tcpMgrSessionGetAddr(session, mirlKeyTcpConfigIP, &address) < 0)
            return -1;
        if (by == TCP_METHOD_MANUAL && (ntohl(address) & 0xFFFF0000u) == 0xA9FE0000u)
            dmSetIpAddr(mirlKeyTcpConfigAutoIpAddr, address, 0);
    } else {
        cancelTimer(kDhcpTimer);
    }
    cancelTimer(kBootpTimer);
    tcpBootpStop(g_ifIndex);
    g_bootpInProgress = false;
    tcpRevarpStop();
    if (session == nullptr || (method != TCP_METHOD_AUTO_IP && by != TCP_METHOD_AUTO_IP))
        tcpDefaultIPStop(g_ifIndex, 1);
    tcpDefaultIPStop(g_ifIndex, 2);
    tcpAppArpPingStopC();
    cancelTimer(kFallbackTimer);
    if (session != nullptr)
        tcpStopAndRestartDhcpIfNecessary(session, method);
    else
        stopDhcpIfRunning();
    return 0;
}

int tcpConfigureStack(uint32_t address, uint32_t mask, uint32_t gateway, uint32_t configurator)
{
    void *session = nullptr;
    for (int attempt = 0; attempt < 5 && session == nullptr; attempt++) {
        if (attempt > 0)
            taskDelay(sysClkRateGet());
        int error = 0;
        session = tmOpenSession(configurator, &error);
    }
    if (session == nullptr) {
        // Applied once the session in the way has ended.
        if (g_event != nullptr && !g_waitingForSession && qvEventRegister(g_event, mirlKeyTmSessionStatus) == 0)
            g_waitingForSession = true;
        return -1;
    }
    const uint32_t keys[3] = {mirlKeyTcpConfigIP, mirlKeyTcpConfigSubnetMask, mirlKeyTcpConfigDefaultGw};
    const uint32_t values[3] = {address, mask, gateway};
    for (int k = 0; k < 3; k++)
        if (values[k] != 0 && tcpMgrSessionSetAddr(session, keys[k], values[k]) != 0) {
            tmAbort(session);
            return -1;
        }
    int error = 0;
    return tmCommit(session, &error) < 0 ? -1 : 0;
}

int tcpConfigureStackIP(uint32_t address, uint32_t mask, uint32_t gateway, uint32_t configurator)
{
    int error = 0;
    void *session = tmOpenSession(configurator | eCfgReadWrite, &error);
    if (session == nullptr)
        return -1;
    if (tcpMgrSessionSetAddr(session, mirlKeyTcpConfigIP, address) != 0 ||
        tcpMgrSessionSetAddr(session, mirlKeyTcpConfigSubnetMask, mask) != 0 ||
        tcpMgrSessionSetAddr(session, mirlKeyTcpConfigDefaultGw, gateway) != 0) {
        tmAbort(session);
        return -1;
    }
    return tmCommit(session, &error) < 0 ? -1 : 0;
}

int ifConfigSetIPv4Proto(uint32_t on)
{
    if (on == 0)
        dmSetUint32(mirlKeyTcpConfigCurMethod, TCP_METHOD_NONE, 0);
    return dmSetUint32(cKeySuTCPStateProto, on, 0) < 0 ? -1 : 0;
}

int getMultTcpConnC(void) { return stackRequest(kStackMultTcpConn, dmGetUint32Or(mirlKeyTcpConfigMultTcpConn, 0, 0)); }

int getTcpPrintBusyC(void) { return dmGetUint32Or(mirlKeyTcpPrintBusy, 0, 0) != 0 ? 1 : 0; }

int tcpMgrIsTftpInProgress(void) { return (int)dmGetUint32Or(mirlKeyTcpConfigTFTPInProgress, 0, 0); }

int tcpCfgMgrModuleTest(int)
{
    uint32_t scratch;
    readWord(mirlKeyTcpConfigMethod, &scratch);
    readWord(mirlKeyTcpConfigCurMethod, &scratch);
    readWord(mirlKeyTcpConfigBootpEnable, &scratch);
    readWord(mirlKeyTcpConfigDhcpEnable, &scratch);
    return tcpMgrParamsSelfTest();
}

} // extern "C"
