// The LAN hardware test "tHWJobTask": frames of three sizes sent to a multicast group at TTL
// 10 and received back on the card's own membership, counting the replies later than a
// second. 802.1X is off while it runs and back on at every end (the saved state survives a
// restart: the application's start restores it).
#include <arpa/inet.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include <initializer_list>

#include "diagApp.h"
#include "dmKeys01.h"
#include "dmKeys49.h"
#include "dmKeys4A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "sockLib.h"
#include "vslTaskLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_DIAG, LM_MODULE_DIAG, "diagLoopback", 10};
constexpr uint16_t kPort = 9100;
constexpr int kTtl = 10;
constexpr int kLateWaitSeconds = 300;

std::atomic<int> hwTaskState{cDiagTaskIdle};

struct Frame {
    int length;
    uint8_t fill;
    uint8_t bytes[1460];
};
Frame g_frames[3] = {{512, 0xAA, {}}, {1024, 0x55, {}}, {1460, 0x99, {}}};

void buildFrames()
{
    for (Frame &f : g_frames) {
        memset(f.bytes, f.fill, sizeof f.bytes);
        memset(f.bytes, 0, 8);
        f.bytes[0] = 8;
        f.bytes[4] = (uint8_t)f.length;
        f.bytes[5] = (uint8_t)(f.length >> 8);
    }
}

void dot1xOff()
{
    uint32_t on = 0;
    if (dmGetUint32(cKeyDot1xMgrEnabled, &on, 0) < 0 || on != 1)
        return;
    // The saved state first: a restart in between finds it and switches 802.1X on again.
    dmSetUint32(cKeyDaDot1xMgrStatus, 1, 0);
    dmSetUint32(cKeyDot1xMgrEnabled, 0, 0);
    lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "802.1X switched off for the LAN test");
}

void dot1xBack()
{
    uint32_t status = 0;
    if (dmGetUint32(cKeyDaDot1xMgrStatus, &status, 0) < 0)
        return;
    if (status == 1 && dmSetUint32(cKeyDot1xMgrEnabled, 1, 0) >= 0)
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "802.1X switched on again after the LAN test");
    dmSetUint32(cKeyDaDot1xMgrStatus, 10, 0);
}

// Waits up to seconds for the socket to become readable: 1 readable, 0 not, -1 failed.
int waitReadable(int fd, int seconds)
{
    for (;;) {
        fd_set readFds;
        FD_ZERO(&readFds);
        FD_SET(fd, &readFds);
        struct timeval limit = {seconds, 0};
        errnoSet(0);
        int n = select(fd + 1, &readFds, nullptr, nullptr, &limit);
        if (n >= 0)
            return n > 0 ? 1 : 0;
        if (errnoGet() != RTOS_EINTR)
            return -1;
    }
}

// One frame out and back; false when the test must end.
bool exchange(int fd, Frame &frame, const rtos_sockaddr_in &group)
{
    uint16_t number = (uint16_t)(sequence.fetch_add(1) + 1);
    frame.bytes[6] = (uint8_t)number;
    frame.bytes[7] = (uint8_t)(number >> 8);
    bool failed = false;
    if (rtosSendto(fd, frame.bytes, (size_t)frame.length, 0, (const rtos_sockaddr *)&group, sizeof group) !=
        frame.length) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppLoopbackTx: sendto %d bytes failed, errno: 0x%04x",
                  frame.length, errnoGet());
        failed = true;
    }
    int ready = waitReadable(fd, 1);
    if (ready == 0) {
        pktDelayCount++;
        ready = waitReadable(fd, kLateWaitSeconds);
    }
    if (ready < 0) {
        lmcReport(&kLog, LM_LEVEL_FATAL, __LINE__, "diagAppLoopbackRx: recvfrom failed errno: 0x%04x", errnoGet());
        return false;
    }
    if (failed)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppStartLoopback: diagAppLoopbackRx/Tx failed, errno: %x",
                  errnoGet());
    if (ready > 0) {
        uint8_t back[1460];
        int n = rtosRecvfrom(fd, back, (size_t)frame.length, 0, nullptr, nullptr);
        if (n < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppLoopbackRx: recvfrom failed");
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppStartLoopback: diagAppLoopbackRx/Tx failed, errno: %x",
                      errnoGet());
        } else if (n != frame.length || memcmp(back, frame.bytes, (size_t)n) != 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "RX and TX frames did not match");
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppStartLoopback: diagAppLoopbackRx/Tx failed, errno: %x",
                      errnoGet());
        }
    }
    int rate = sysClkRateGet();
    taskDelay(rate * 25 / 100 + (int)(tickGet() % (uint32_t)(rate / 2 > 0 ? rate / 2 : 1)));
    return true;
}

int diagAppStartLoopback(int, int, int, int, int, int, int, int, int, int)
{
    dot1xOff();
    buildFrames();
    int fd = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0);
    bool ready = fd >= 0;
    rtos_ip_mreq member = {};
    bool joined = false;
    if (!ready)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppStartLoopback: socket failed, error: %x", errnoGet());
    int one = 1, ttl = kTtl;
    for (int option : {RTOS_SO_REUSEPORT, RTOS_SO_REUSEADDR})
        if (ready && rtosSetsockopt(fd, RTOS_SOL_SOCKET, option, &one, sizeof one) < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppStartLoopback: setsockopt failed, error: %x",
                      errnoGet());
            ready = false;
        }
    if (ready && rtosSetsockopt(fd, RTOS_IPPROTO_IP, RTOS_IP_MULTICAST_TTL, &ttl, sizeof ttl) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppStartLoopback: multicast TTL failed, error: %x", errnoGet());
        ready = false;
    }
    rtos_sockaddr_in any = {};
    any.sin_len = sizeof any;
    any.sin_family = RTOS_AF_INET;
    any.sin_port = htons(kPort);
    if (ready && rtosBind(fd, (const rtos_sockaddr *)&any, sizeof any) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppStartLoopback: bind failed, error: %x", errnoGet());
        ready = false;
    }
    uint32_t own = 0;
    if (ready && dmGetIpAddr(mirlKeyTcpConfigIP, &own, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppStartLoopback: IP address read failed, error: %x",
                  errnoGet());
        ready = false;
    }
    member.imr_multiaddr.s_addr = diagAppLanGroup();
    member.imr_interface.s_addr = own; // the key holds it in network order
    if (ready) {
        rtosSetsockopt(fd, RTOS_IPPROTO_IP, RTOS_IP_MULTICAST_IF, &member.imr_interface, sizeof member.imr_interface);
        if (rtosSetsockopt(fd, RTOS_IPPROTO_IP, RTOS_IP_ADD_MEMBERSHIP, &member, sizeof member) < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "diagAppStartLoopback: group join failed, error: %x",
                      errnoGet());
            ready = false;
        } else {
            joined = true;
        }
    }
    rtos_sockaddr_in group = any;
    group.sin_addr.s_addr = diagAppLanGroup();
    for (int k = 0; ready && hwTaskState == cDiagTaskRunning; k = (k + 1) % 3)
        if (!exchange(fd, g_frames[k], group))
            break;
    if (diagAppGetState() == cDiagIdle)
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "diagAppStopLoopback: loopback test is not running");
    if (joined)
        rtosSetsockopt(fd, RTOS_IPPROTO_IP, RTOS_IP_DROP_MEMBERSHIP, &member, sizeof member);
    if (fd >= 0)
        close(fd);
    dot1xBack();
    hwTaskState = cDiagTaskIdle;
    pDaEmbTestStatus[cDiagWordLan] = cDiagTaskIdle;
    return 0;
}

} // namespace

int hwTestJobStart(void)
{
    int idle = cDiagTaskIdle;
    if (!hwTaskState.compare_exchange_strong(idle, cDiagTaskRunning))
        return -1;
    int id = taskSpawn("tHWJobTask", 70, 0, 8192, diagAppStartLoopback, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (id == -1 || id == 0) {
        hwTaskState = cDiagTaskIdle;
        return -1;
    }
    pDaEmbTestStatus[cDiagWordLan] = cDiagTaskRunning;
    return id;
}

void hwTestJobStop(void)
{
    int running = cDiagTaskRunning;
    if (hwTaskState.compare_exchange_strong(running, cDiagTaskStopping))
        pDaEmbTestStatus[cDiagWordLan] = cDiagTaskStopping;
}
