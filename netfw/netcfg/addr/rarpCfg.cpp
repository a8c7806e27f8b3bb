// RARP configuration: "tRarpCfg" sends a request through "/dev/rarp" on a growing interval,
// "tRarpRd" waits for the reply and saves its address and server through a RARP session.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/rand.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "dmKeys01.h"
#include "dmKeys4D.h"
#include "dmLib.h"
#include "iosLib.h"
#include "netcfgBase.h"
#include "rarpLib.h"
#include "selectLib.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"

uint16_t rarp_tmo_val = 30;

namespace {

constexpr uint32_t kSession = eCfgRarp | eCfgReadWrite; // 66
constexpr uint32_t kMethodNone = 1, kMethodDefault = 32, kMethodRarp = 64;
constexpr uint32_t kNovramError = 65, kInvalidIp = 66, kInvalidServer = 70;
constexpr uint32_t kRefused = 0x90000008u;

SEM_ID g_startStop; // held for a whole run, until both its tasks have ended
SEM_ID g_tick;
SEM_ID g_requestEnded; // given by the request task as it ends
WDOG_ID g_timer;
volatile bool g_inProgress;
int g_fd = -1;
char g_ifName[32];

uint32_t random32()
{
    uint32_t v = 0;
    if (RAND_bytes((unsigned char *)&v, sizeof v) != 1)
        v = tickGet() * 2654435761u;
    return v;
}

void tick(int) { semGive(g_tick); }

void arm(uint32_t seconds, uint32_t extraTicks)
{
    wdStart(g_timer, (int)(seconds * sysClkRateGet() + extraTicks), tick, 0);
}

bool methodRead(uint32_t *method)
{
    if (dmGetUint32(mirlKeyTcpConfigMethod, method, 0) < 0) {
        statusWarn(cKeyTcpStatWarnIPv4, kNovramError, 0);
        return false;
    }
    return true;
}

bool refused(int r) { return r < 0 && ((uint32_t)r == kRefused || (uint32_t)r == TM_S_REJECTED); }

int setAddr(void *s, uint32_t key, uint32_t value) { return tcpTransSetIpAddr(s, key, value, 0); }

void save(uint32_t address, uint32_t server)
{
    int error = 0;
    void *s = tmOpenSession(kSession, &error);
    if (s == nullptr)
        return;
    int r = setAddr(s, mirlKeyTcpConfigIP, address);
    if (r < 0) {
        if (refused(r))
            tcpSetStatusWarnX(cKeyTcpStatWarnIPv4, kInvalidIp, address);
        tmAbort(s);
        return;
    }
    if (refused(setAddr(s, mirlKeyTcpConfigServerId, server)))
        tcpSetStatusWarnX(cKeyTcpStatWarnIPv4, kInvalidServer, server);
    if (tmCommit(s, &error) < 0)
        return; // the commit ends the session either way
}

void closeDevice()
{
    if (g_fd >= 0)
        close(g_fd);
    g_fd = -1;
}

int requestTask(int, int, int, int, int, int, int, int, int, int) { return tcpRevarpTmo(); }
int readerTask(int, int, int, int, int, int, int, int, int, int) { return tcpRevarpReader(); }

} // namespace

extern "C" {

int tcpRevarpStart(void)
{
    taskLock();
    if (g_startStop == nullptr)
        g_startStop = semBCreate(0, 1);
    taskUnlock();
    // A run in progress answers at once: the manager that asks must not wait for a run that
    // may never end. A stopped run still ending releases the lock within about a second.
    if (g_inProgress || g_startStop == nullptr || semTake(g_startStop, -1) != 0)
        return -1;
    uint32_t allowed = 0, method = 0;
    if (dmGetUint32(mirlKeyTcpConfigRarpEnable, &allowed, 0) < 0) {
        semGive(g_startStop);
        return -1;
    }
    if (allowed == 0) {
        semGive(g_startStop);
        return 0;
    }
    if (!methodRead(&method) || g_inProgress) {
        semGive(g_startStop);
        return -1;
    }
    memset(g_ifName, 0, sizeof g_ifName);
    if (tcpGetFpDev(g_ifName) != 0)
        goto fail;
    if (g_timer == nullptr)
        g_timer = wdCreate();
    if (g_tick == nullptr)
        g_tick = semBCreate(0, 0);
    if (g_requestEnded == nullptr)
        g_requestEnded = semBCreate(0, 0);
    if (g_timer == nullptr || g_tick == nullptr || g_requestEnded == nullptr)
        goto fail;
    while (semTake(g_tick, 0) == 0) {} // nothing left of an earlier run
    g_fd = open("/dev/rarp", O_RDWR, 0);
    if (g_fd < 0)
        goto fail;
    g_inProgress = true;
    {
        int a = taskSpawn("tRarpCfg", 70, 0, 8192, requestTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        if (a == -1)
            goto fail;
        int b = taskSpawn("tRarpRd", 70, 0, 8192, readerTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        if (b == -1) {
            // The request task ends on the tick once the run is off.
            g_inProgress = false;
            semGive(g_tick);
            semTake(g_requestEnded, -1);
            goto fail;
        }
    }
    if (method == kMethodNone || method == kMethodDefault) {
        rarp_tmo_val = 30;
        arm(30, 0);
    } else if (method == kMethodRarp) {
        rarp_tmo_val = 1;
        arm(2, 0);
    } else {
        rarp_tmo_val = 1;
        arm(600, 0);
    }
    return 0;
fail:
    g_inProgress = false;
    closeDevice();
    semGive(g_startStop);
    return -1;
}

int tcpRevarpStop(void)
{
    if (g_inProgress || g_timer != nullptr) {
        if (g_timer != nullptr)
            wdCancel(g_timer);
    }
    if (g_inProgress) {
        g_inProgress = false;
        semGive(g_tick);
    }
    return 0;
}

int tcpRevarpTmo(void)
{
    while (g_inProgress) {
        semTake(g_tick, -1);
        uint32_t method = 0;
        if (!g_inProgress || dmGetUint32Or(mirlKeyTcpConfigRarpEnable, 0, 0) == 0 || !methodRead(&method))
            break;
        write(g_fd, g_ifName, strnlen(g_ifName, 8));
        rarp_tmo_val = rarpNextInterval(rarp_tmo_val, method, random32());
        if (g_inProgress)
            arm(rarp_tmo_val, rarpExtraTicks(random32()));
    }
    tcpRevarpStop();
    semGive(g_requestEnded);
    return 0;
}

int tcpRevarpReader(void)
{
    int fd = g_fd;
    while (g_inProgress) {
        fd_set rs;
        FD_ZERO(&rs);
        FD_SET(fd, &rs);
        struct timeval t = {1, 0};
        int n = select(fd + 1, &rs, nullptr, nullptr, &t);
        if (n < 0) {
            tcpRevarpStop();
            break;
        }
        if (n == 0 || !FD_ISSET(fd, &rs))
            continue;
        uint32_t reply[2];
        if (read(fd, (char *)reply, sizeof reply) != (int)sizeof reply) {
            tcpRevarpStop();
            break;
        }
        closeDevice();
        if (g_inProgress) {
            tcpRevarpStop();
            save(reply[0], reply[1]);
        }
        break;
    }
    closeDevice();
    // The next run starts only once this run's request task is gone: one that had not yet
    // seen the stop would otherwise arm its timer again inside the next run.
    semTake(g_requestEnded, -1);
    semGive(g_startStop);
    return 0;
}

int rarpModuleTest(void) { return 0; }

} // extern "C"
