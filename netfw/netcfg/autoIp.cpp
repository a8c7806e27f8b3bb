// Auto IP and the legacy default address on the card's own interface: the run "tAutoIpCfg"
// paced by one watchdog timer and its semaphore, the ARP watch "tBPFArp" that counts
// conflicts for the claimed address, and the sensing task "tBPFAllIp" that counts the sources
// it hears to choose between the two kinds once. In host mode none of them starts.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "autoIpInternal.h"
#include "bpfDevLib.h"
#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "iosLib.h"
#include "netLib.h"
#include "netcfgLib.h"
#include "selectLib.h"
#include "tcpMgrInternal.h"
#include "valLib.h"
#include "vslMfgInfo.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

namespace {

constexpr const char *kText157 = "<nlsid=157>";
constexpr uint32_t kLegacyMask = 0xFFFFFF00u, kLinkLocalMask = 0xFFFF0000u;
constexpr int kRetrySeconds = 60;

AutoIpRun g_run;
volatile bool g_inProgress, g_legacyInProgress;
volatile unsigned g_generation; // one per run: a task of an ended run never steps a new one
SEM_ID g_sem;
uint8_t g_mac[6];
volatile int g_senseLinkLocal, g_senseRoutable;

// A filter task: its run flag, whether its task lives and whether its unit is bound.
struct FilterTask {
    const char *task;
    const char *device;
    int priority;
    int stack;
    bool sensing;
    volatile bool run;
    volatile bool alive;
    volatile bool bound;
};
FilterTask g_arpFilter = {"tBPFArp", "/bpf/def_arp_only0", 60, 8192, false, false, false, false};
FilterTask g_senseFilter = {"tBPFAllIp", "/bpf/all_ip0", 60, 9216, true, false, false, false};

bool ifName(char name[16])
{
    memset(name, 0, 16);
    return tcpGetFpDev(name) == 0;
}

void warnIPv4(uint32_t code, const char *text)
{
    if (text != nullptr)
        statusWarnX(cKeyTcpStatWarnIPv4, code, 0, text);
    else
        statusWarn(cKeyTcpStatWarnIPv4, code, 0);
}

// ---------------------------------------------------------------- filter tasks

int filterProgram(int fd, bool sensing)
{
    static BpfInsn arpOnly[] = {{0x28, 0, 0, 12}, {0x15, 0, 1, 0x0806}, {0x06, 0, 0, 0xFFFFFFFFu}, {0x06, 0, 0, 0}};
    static BpfInsn ipAndArp[] = {
        {0x28, 0, 0, 12}, {0x15, 1, 0, 0x0800}, {0x15, 0, 1, 0x0806}, {0x06, 0, 0, 0xFFFFFFFFu}, {0x06, 0, 0, 0}};
    BpfProgram p = sensing ? BpfProgram{sizeof ipAndArp / sizeof ipAndArp[0], ipAndArp}
                           : BpfProgram{sizeof arpOnly / sizeof arpOnly[0], arpOnly};
    return ioctl(fd, (int)BIOCSETF, (int)(intptr_t)&p);
}

void takeRecord(const FilterTask &f, const AutoIpRecord &record)
{
    if (f.sensing) {
        SenseSource kind = autoIpSenseSource(record);
        if (kind == SenseSource::LinkLocal)
            g_senseLinkLocal = g_senseLinkLocal + 1;
        else if (kind == SenseSource::Routable)
            g_senseRoutable = g_senseRoutable + 1;
    } else if (record.frameType == 0x0806 && autoIpArpConflict(record.data, record.length, g_run.claim, g_mac)) {
        g_run.conflicts = g_run.conflicts + 1;
    }
}

int filterTask(int argument, int, int, int, int, int, int, int, int, int)
{
    FilterTask &f = *(FilterTask *)(intptr_t)argument;
    char name[16];
    int fd = ifName(name) ? open(f.device, O_RDONLY, 0) : -1;
    uint32_t on = 1, size = 0;
    uint8_t *buffer = nullptr;
    if (fd >= 0 && filterProgram(fd, f.sensing) == 0 && ioctl(fd, (int)BIOCSETIF, (int)(intptr_t)name) == 0 &&
        ioctl(fd, (int)BIOCIMMEDIATE, (int)(intptr_t)&on) == 0 &&
        ioctl(fd, (int)BIOCGBLEN, (int)(intptr_t)&size) == 0 && size > 0)
        buffer = (uint8_t *)malloc(size);
    if (buffer != nullptr) {
        f.bound = true;
        while (f.run) {
            fd_set rs;
            FD_ZERO(&rs);
            FD_SET(fd, &rs);
            struct timeval tv = {1, 0};
            int ready = select(fd + 1, &rs, nullptr, nullptr, &tv);
            if (ready == 0)
                continue;
            if (ready < 0)
                break;
            int got = read(fd, (char *)buffer, size);
            if (got < 4)
                break;
            AutoIpRecord record;
            for (size_t at = 0; autoIpNextRecord(buffer, (size_t)got, &at, &record);)
                takeRecord(f, record);
        }
    }
    free(buffer);
    if (fd >= 0) {
        ioctl(fd, (int)BIOCDETACH, 0);
        close(fd);
    }
    taskLock();
    f.bound = false;
    f.run = false;
    f.alive = false;
    taskUnlock();
    return 0;
}

void filterStart(FilterTask &f)
{
    taskLock();
    f.run = true;
    bool spawn = !f.alive;
    f.alive = true;
    taskUnlock();
    if (spawn &&
        taskSpawn(f.task, f.priority, 0, f.stack, filterTask, (int)(intptr_t)&f, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        taskLock();
        f.run = false;
        f.alive = false;
        taskUnlock();
    }
}

void filterStop(FilterTask &f) { f.run = false; }

// ---------------------------------------------------------------- Auto IP

void configureLegacy()
{
    tcpConfigureStack(htonl(kAutoIpLegacyAddress), htonl(kLegacyMask), htonl(kAutoIpLegacyAddress),
                      TCP_METHOD_DEFAULT_IP);
    g_legacyInProgress = false;
    uint32_t keep = 1;
    if (dmGetUint32(mirlKeyTcpConfigDefaultIpDhcp, &keep, 0) < 0 || keep == 1)
        warnIPv4(90, kText157);
}

void finalConfigure()
{
    if (!g_inProgress)
        return;
    g_inProgress = false;
    filterStop(g_arpFilter);
    statusClear(cKeyTcpStatWarnIPv4, 91, 0);
    uint32_t claim = g_run.claim;
    dmSetIpAddr(mirlKeyTcpConfigAutoIpAddr, claim, 0);
    tcpConfigureStack(claim, htonl(kLinkLocalMask), claim, TCP_METHOD_AUTO_IP);
    if (dmGetUint32Or(mirlKeyTcpConfigDefaultIpDhcp, 0, 0) == 1)
        warnIPv4(89, kText157);
}

void timerGive(int) { semGive(g_sem); }

int cRand() { return rand(); }

void sendArp(bool announce)
{
    char name[16];
    if (!ifName(name))
        return;
    int fd = open("/bpf/autoip-arp0", O_RDWR, 0);
    if (fd < 0)
        return;
    uint8_t packet[kArpPacketSize];
    autoIpArpPacket(packet, g_mac, g_run.claim, announce);
    BpfArpSend send;
    memset(&send, 0, sizeof send);
    memcpy(send.ifName, name, sizeof send.ifName);
    send.packet = packet;
    const void *volatile request = &send; // the length is the packet's, not the record's
    if (write(fd, (char *)request, sizeof packet) < 0)
        lmcReport(&tcpMgrLog, LM_LEVEL_INFO, __LINE__, "autoIp: an ARP %s was not sent",
                  announce ? "announcement" : "probe");
    close(fd);
}

// A timer that cannot be armed ends the run with the legacy address.
void endWithLegacy()
{
    filterStop(g_arpFilter);
    semGive(g_sem);
    g_inProgress = false;
    configureLegacy();
}

bool running(unsigned generation) { return g_inProgress && g_generation == generation; }

// The run's task owns its timer: a stop only clears the flag and wakes it.
int autoIpTask(int generationArgument, int, int, int, int, int, int, int, int, int)
{
    unsigned generation = (unsigned)generationArgument;
    int rate = sysClkRateGet();
    WDOG_ID timer = nullptr;
    while (running(generation)) {
        semTake(g_sem, -1);
        if (!running(generation))
            break;
        if (timer == nullptr && (timer = wdCreate()) == nullptr)
            break;
        if (g_run.state == 0) {
            g_run.stored = 0;
            dmGetIpAddr(mirlKeyTcpConfigAutoIpAddr, &g_run.stored, 0);
        }
        AutoIpStep step = autoIpStep(g_run, rate, cRand);
        if (step.action == AutoIpAction::Configure && !g_arpFilter.bound) {
            lmcReport(&tcpMgrLog, LM_LEVEL_INFO, __LINE__, "autoIp: no ARP watch, the address is probed again");
            step = autoIpUnwatched(g_run, step, rate, kRetrySeconds);
            filterStart(g_arpFilter);
        }
        if (step.ticks >= 0 && wdStart(timer, step.ticks, timerGive, 0) != 0) {
            endWithLegacy();
            break;
        }
        if (step.action == AutoIpAction::Probe || step.action == AutoIpAction::Announce) {
            sendArp(step.action == AutoIpAction::Announce);
        } else if (step.action == AutoIpAction::Configure) {
            finalConfigure();
            break;
        } else if (step.action == AutoIpAction::Legacy) {
            filterStop(g_arpFilter);
            g_inProgress = false;
            configureLegacy();
            break;
        }
    }
    if (timer != nullptr)
        wdDelete(timer);
    if (g_generation != generation)
        semGive(g_sem); // a give meant for the run after this one
    return 0;
}

bool ipReadable()
{
    uint32_t address = 0;
    return dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0) >= 0;
}

int startAutoIp(int source)
{
    if (g_inProgress)
        return -1;
    if (dmGetUint32Or(mirlKeyTcpConfigMethod, TCP_METHOD_AUTO_IP, 0) == TCP_METHOD_MANUAL)
        return -1;
    if (g_sem == nullptr && (g_sem = semBCreate(0, 0)) == nullptr)
        return -1;
    g_inProgress = true;
    warnIPv4(91, nullptr);
    g_run.conflicts = 0;
    g_run.state = 0;
    filterStart(g_arpFilter);
    g_run.source = source;
    if (source == 1)
        tcpConfigureStackIP(0, 0, 0, TCP_METHOD_AUTO_IP);
    unsigned generation = g_generation + 1;
    g_generation = generation;
    int tid = taskSpawn("tAutoIpCfg", 50, 0, 8192, autoIpTask, (int)generation, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (tid == -1) {
        g_inProgress = false;
        filterStop(g_arpFilter);
        return -1;
    }
    semGive(g_sem);
    return 0;
}

void startAutoIpFromDefault()
{
    g_legacyInProgress = false;
    if (startAutoIp(2) != 0)
        lmcReport(&tcpMgrLog, LM_LEVEL_INFO, __LINE__, "autoIp: not started");
}

} // namespace

extern "C" {

int tcpStartAutoIP(int source) { return netcfgHostMode() ? -1 : startAutoIp(source); }

void tcpAutoIPStop(void)
{
    filterStop(g_senseFilter);
    filterStop(g_arpFilter);
    g_inProgress = false;
    if (g_sem != nullptr)
        semGive(g_sem);
}

void autoIPDupDetected(void)
{
    statusClear(cKeyTcpStatWarnIPv4, 64, 0);
    tcpStartAutoIP(1);
}

int tcpDefaultIPStart(int, int mode)
{
    if (netcfgHostMode())
        return -1;
    g_legacyInProgress = true;
    if (mode == 1) {
        if (!ipReadable())
            return -1;
        startAutoIpFromDefault();
        return 0;
    }
    uint32_t sensing = dmGetUint32Or(mirlKeyTcpConfigSenseEnable, 0, 0);
    filterStop(g_senseFilter); // the interface is wired
    if (sensing == 0) {
        if (dmGetUint32Or(mirlKeyTcpConfigDefaultIp, 1, 0) == 1)
            startAutoIpFromDefault();
        else
            configureLegacy();
        return 0;
    }
    if (autoIpSensedKind(g_senseRoutable, g_senseLinkLocal) == 2) {
        dmSetUint32(mirlKeyTcpConfigDefaultIp, 2, 0);
        configureLegacy();
        return 0;
    }
    if (!ipReadable())
        return -1;
    dmSetUint32(mirlKeyTcpConfigDefaultIp, 1, 0);
    startAutoIpFromDefault();
    return 0;
}

void tcpDefaultIPStop(int, int mode)
{
    if (dmGetUint32Or(mirlKeyTcpConfigSenseEnable, 0, 0) != 0)
        dmSetUint32(mirlKeyTcpConfigSenseEnable, 0, 0);
    if (mode == 1)
        tcpAutoIPStop();
    else
        g_legacyInProgress = false;
}

} // extern "C"

namespace {

// The stack's word that another host uses the card's address: warning 64 names that host, and
// on a link-local address Auto IP starts again.
void arpConflict(const uint8_t *mac, uint32_t address)
{
    char text[18];
    snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
    warnIPv4(64, text);
    if (autoIpLinkLocal(address))
        autoIPDupDetected();
}

} // namespace

// The card's own interface: seeds the generator, resets the counters, listens for another host
// on the card's address and starts sensing when it is enabled.
void autoIpStartSense()
{
    uint8_t mac[6];
    if (dmGetStruct(cKeyFpMacAddress, mac, sizeof mac, 0) < 0 && sysGetMacAddr(mac) != 0)
        return;
    memcpy(g_mac, mac, sizeof mac);
    g_run.randState = autoIpSeed(mac);
    g_senseLinkLocal = 0;
    g_senseRoutable = 0;
    if (arpConflictHookSet(arpConflict) != 0)
        lmcReport(&tcpMgrLog, LM_LEVEL_INFO, __LINE__, "autoIp: no ARP input watch");
    if (dmGetUint32Or(mirlKeyTcpConfigSenseEnable, 0, 0) != 0)
        filterStart(g_senseFilter);
}
