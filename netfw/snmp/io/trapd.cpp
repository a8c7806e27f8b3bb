// The trap daemon "trapd": once the card's start-up has finished it sends the cold-start alert,
// then turns changes of the card's and the printer's status keys on "/dev/nm" into alerts (link
// up, authentication failure, the printer's conditions, the test traps), each sent as an SNMPv1
// trap (sendZvTrap) and in its SNMPv2c form (sendZvAps) to the destinations that asked for it;
// keeps the printer's PML traps enabled and serves its trap datagrams (trapPml.cpp), and owns
// the trap manager "/dev/trapman".
#include "snmpTrapd.h"

#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "nmLib.h"
#include "pmlTrapWalk.h"
#include "selectLib.h"
#include "snmpAgentShared.h"
#include "snmpEngine.h"
#include "snmpEnt.h"
#include "snmpIo.h"
#include "snmpTrapMan.h"
#include "sockLib.h"
#include "trapPml.h"
#include "vslTaskLib.h"

constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

extern "C" {
int trapdTid = -1;
int trapNmFd = -1;
}

namespace {

constexpr int kGenericColdStart = 0, kGenericLinkUp = 3, kGenericAuthFailure = 4, kGenericEnterprise = 6;
constexpr int kInterventionAlert = 40050, kFatalAlert = 40051;
constexpr uint32_t kPortUp = 6;

volatile int g_stop;
int g_nmFlag; // the status-key filters are installed
uint32_t g_previousPeriphState;
uint32_t g_trapRequestId; // trapRequestId

// The printer's conditions: key, bit of g_previousPeriphState, alert number.
struct Condition {
    uint32_t key;
    int bit;
    int alert;
};
const Condition kConditions[] = {
    {cKeyBpPeriphStatCoverOpen, 0, 40021},    {cKeyBpPeriphStatTonerOut, 1, 40038},
    {cKeyBpPeriphStatPaperJam, 2, 44002},     {cKeyBpPeriphStatNeedPaper, 3, 41002},
    {cKeyBpPeriphStatMemoryOut, 4, 35076},    {cKeyBpPeriphStatOffline, 5, 40079},
    {cKeyBpPeriphStatPrintOverrun, 6, 35037}, {cKeyBpPeriphStatOutputError, 7, 40019},
};

struct Watched {
    uint32_t key;
    const char *name;
};
const Watched kStatusKeys[] = {
    {cKeyAuthTrapEvent, "cKeyAuthTrapEvent"},
    {cKeyFpMacState, "cKeyFpMacState"},
    {cKeyBpPeriphStatOffline, "cKeyBpPeriphStatOffline"},
    {cKeyBpPeriphStatNeedPaper, "cKeyBpPeriphStatNeedPaper"},
    {cKeyBpPeriphStatPaperJam, "cKeyBpPeriphStatPaperJam"},
    {cKeyBpPeriphStatTonerOut, "cKeyBpPeriphStatTonerOut"},
    {cKeyBpPeriphStatPrintOverrun, "cKeyBpPeriphStatPrintOverrun"},
    {cKeyBpPeriphStatMemoryOut, "cKeyBpPeriphStatMemoryOut"},
    {cKeyBpPeriphStatCoverOpen, "cKeyBpPeriphStatCoverOpen"},
    {cKeyBpPeriphStatOutputError, "cKeyBpPeriphStatOutputError"},
    {cKeyBpPeriphStatIntervNeeded, "cKeyBpPeriphStatIntervNeeded"},
    {cKeyBpPeriphFatalError, "cKeyBpPeriphFatalError"},
    {cKeyTrapTest, "cKeyTrapTest"},
    {cKeyInetTrapDestTest, "cKeyInetTrapDestTest"},
};

void alert(int specific)
{
    sendZvTrap(kGenericEnterprise, specific, 3);
    sendZvAps(specific, 3);
}

void statusFilters(int request)
{
    for (const Watched &w : kStatusKeys)
        if (ioctl(trapNmFd, request, (int)w.key) != 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "registration failed for %s ", w.name);
}

// An intervention-needed event names the first condition that changed since the last one.
void interventionNeeded()
{
    for (const Condition &c : kConditions) {
        uint32_t v = 0;
        if (dmGetUint32(c.key, &v, 0) < 0)
            continue;
        bool now = v != 0, before = (g_previousPeriphState >> c.bit) & 1u;
        if (now == before)
            continue;
        g_previousPeriphState ^= 1u << c.bit;
        alert(c.alert);
        return;
    }
    alert(kInterventionAlert);
}

void onChange(const NmRecord &change)
{
    uint32_t v = 0;
    for (const Condition &c : kConditions)
        if (change.key == c.key) {
            alert(c.alert);
            return;
        }
    switch (change.key) {
    case cKeyBpPeriphFatalError: alert(kFatalAlert); break;
    case cKeyBpPeriphStatIntervNeeded: interventionNeeded(); break;
    case cKeyAuthTrapEvent:
        if (dmGetUint32(cKeyAuthTrapEvent, &v, 0) >= 0 && v != 0) {
            dmSetUint32(cKeyAuthTrapEvent, 0, 0);
            if (__atomic_load_n(&snmpStats.snmpEnableAuthenTraps, __ATOMIC_RELAXED) == 1) {
                sendZvTrap(kGenericAuthFailure, 0, 3);
                sendZvAps(kGenericAuthFailure, 3);
            }
        }
        break;
    case cKeyFpMacState:
        if (dmGetUint32(cKeyFpMacState, &v, 0) >= 0 && v == kPortUp) {
            sendZvTrap(kGenericLinkUp, 0, 3);
            sendZvAps(kGenericLinkUp, 3);
        }
        break;
    case cKeyTrapTest:
    case cKeyInetTrapDestTest: {
        // the number a manager wrote, to the rows of one record: 1 the IPv4, 2 the InetAddress.
        // It comes with the change, so that a second write before this one is served neither
        // replaces it nor leaves a 0 behind; the variable is cleared for the next write.
        int mask = change.key == cKeyTrapTest ? 1 : 2;
        int specific = (int)change.value;
        snmpTrapTestTake(change.key);
        sendZvTrap(kGenericEnterprise, specific, mask);
        sendZvAps(specific, mask);
        break;
    }
    case cKeyBpState:
    case cKeyTrapSource: trapSrcConfig(); break;
    default: break;
    }
}

void watch(SelFdSet &set, int &width, int fd)
{
    if (fd < 0)
        return;
    set.bits[fd / 32] |= 1u << (fd % 32);
    width = fd >= width ? fd + 1 : width;
}

bool isSet(const SelFdSet &set, int fd) { return fd >= 0 && (set.bits[fd / 32] & (1u << (fd % 32))) != 0; }

// One trap datagram of the printer, answered 0x87 0x00 unless the trap manager's
// applications took it.
void printerTrap()
{
    static uint8_t datagram[PML_TRAP_MAX_DATAGRAM];
    memset(datagram, 0, sizeof datagram);
    int n = (int)read(pmlTrapFd, datagram, sizeof datagram);
    if (n < 0) {
        trapPmlChannelClose();
        return;
    }
    int taken = processPmlTrap(datagram, n, 0, g_trapRequestId++);
    static const uint8_t kReply[2] = {0x87, 0x00};
    if (taken == 0 && write(pmlTrapFd, kReply, sizeof kReply) != (ssize_t)sizeof kReply)
        trapPmlChannelClose();
}

// Waits up to the time for a change on "/dev/nm" and reads it: 1 read, 0 none, -1 failed. On
// the way a trap datagram is served, a due inform resent and a due registration run made.
int nextChange(NmRecord *change, long microseconds)
{
    SelFdSet set = {};
    int width = 0;
    watch(set, width, trapNmFd);
    watch(set, width, pmlTrapFd);
    watch(set, width, informTmFd);
    watch(set, width, trapPmlTmFd);
    uint32_t ready = 0;
    if (dmGetUint32(iTrapReady, &ready, 0) < 0)
        ready = 0;
    struct timeval wait = {microseconds / 1000000, microseconds % 1000000};
    int n = select(width, (fd_set *)&set, nullptr, nullptr, &wait);
    if (n < 0)
        return -1;
    if (ready == 0 && pmlTrapFd >= 0)
        dmSetUint32(iTrapReady, 1, 0);
    int got = 0;
    if (n > 0 && isSet(set, trapNmFd))
        got = read(trapNmFd, change, sizeof *change) == (int)sizeof *change ? 1 : 0;
    if (n > 0 && isSet(set, pmlTrapFd))
        printerTrap();
    char message[260];
    if (n > 0 && isSet(set, informTmFd) && read(informTmFd, message, sizeof message) > 0)
        checkInforms();
    if (n > 0 && isSet(set, trapPmlTmFd) && read(trapPmlTmFd, message, sizeof message) > 0) {
        trapPmlTmFlag = 0;
        trapSrcConfig();
    }
    return got;
}

// The card waits for ever; a failure is logged and the step tried again after a second.
void pause()
{
    for (int k = 0; k < 10 && !g_stop; k++)
        taskDelay(sysClkRateGet() / 10);
}

int trapMainReal()
{
    pStaticTrapMan = new TrapManager();
    while ((trapNmFd = open(NM_DEVICE_NAME, 0, 0)) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "trapNmFd for traps failed to open");
        if (g_stop)
            return -1;
        pause();
    }
    if (ioctl(trapNmFd, FIONMADDFILTER, (int)cKeySuInitComplete) != 0)
        return -1;
    NmRecord change;
    // the tests' stop is looked at ten times a second; the card waits for ever
    for (uint32_t done = 0; dmGetUint32(cKeySuInitComplete, &done, 0) < 0 || done != 1;)
        if (g_stop || nextChange(&change, 100000) < 0)
            return 0;
    if (ioctl(trapNmFd, FIONMDELFILTER, (int)cKeySuInitComplete) != 0 ||
        ioctl(trapNmFd, FIONMADDFILTER, (int)cKeyBpState) != 0 ||
        ioctl(trapNmFd, FIONMADDFILTER, (int)cKeyTrapSource) != 0)
        return -1;
    informInit();
    trapPmlChannelClose();
    trapPmlTimerInit();
    trapSrcConfig();
    uint32_t startType = 0;
    dmGetUint32(cKeySuStartType, &startType, 0);
    for (int k = 0; k < 6 && !g_stop; k++)
        taskDelay(sysClkRateGet() / 2);
    if (startType == 1 || startType == 2 || startType == 4) {
        sendZvTrap(kGenericColdStart, 0, 3);
        sendZvAps(kGenericColdStart, 3);
    }
    // the loop polls ten times a second, for the tests' stop
    while (!g_stop) {
        int r = nextChange(&change, 100000);
        if (r < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "select failed");
            pause();
            continue;
        }
        if (r == 1)
            onChange(change);
    }
    return 0;
}

int trapMain(int, int, int, int, int, int, int, int, int, int)
{
    trapMainReal();
    if (trapNmFd >= 0)
        close(trapNmFd);
    trapNmFd = -1;
    trapPmlChannelClose();
    dmSetUint32(iTrapReady, 0, 0);
    TrapManager *device = pStaticTrapMan;
    pStaticTrapMan = nullptr;
    if (device != nullptr)
        VxwDriver::remove(device); // deletes it
    return 0;
}

} // namespace

extern "C" {

void trapSrcConfig(void)
{
    uint32_t source = 0;
    if (dmGetUint32(cKeyTrapSource, &source, 0) < 0)
        source = 0;
    if (source <= 1) {
        if (!g_nmFlag)
            statusFilters(FIONMADDFILTER);
        g_nmFlag = 1;
        pmlTrapInit(0, source == 0 ? 1 : 0);
    } else if (source <= 3) {
        if (g_nmFlag)
            statusFilters(FIONMDELFILTER);
        g_nmFlag = 0;
        pmlTrapInit(0, 1);
    } else {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "bad trapSource");
    }
}

int trapdInit(void)
{
    static const InformConnections kTransports = {snmpIoWrite};
    informConnect(&kTransports);
    g_stop = 0;
    g_nmFlag = 0;
    g_previousPeriphState = 0;
    g_trapRequestId = 0;
    trapdTid = taskSpawn("trapd", 70, 0, 15360, trapMain, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (trapdTid == -1) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "trapd task spawn failed\n");
        return -1;
    }
    return 0;
}

void trapdStop(void) { g_stop = 1; }

void trapdShutdown(void)
{
    if (trapNmFd >= 0)
        close(trapNmFd);
    trapNmFd = -1;
    trapPmlChannelClose();
    if (trapdTid != -1)
        taskDelete(trapdTid);
    trapdTid = -1;
}

} // extern "C"
