// The telnet server: the daemon "mirlTD" follows the enable key and the IPv4 stack state and
// listens on TCP port 23; each accepted connection gets a receive task "mirlTIn", a transmit
// task "mirlTOut" and the console task "mirlTelnet", which meet only in the two rings.
#include "tcpTelnet.h"
#include "telnetWire.h"
#include "loginGuard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <initializer_list>

#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "nmLib.h"
#include "tmLib.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "vslPeriph.h"
#include "netsecLib.h"
#include "dmKeys01.h"
#include "dmKeys09.h"

cIOBuffer iBuffer;
TcpTelnet *tcpTelnetObject;
SEM_ID semTelnetExit, semTelnetLogin, semTelnetMenu;

extern "C" {
int tsDown;
int telnetReconfig;
int tsThreadCount;
}

namespace {

constexpr LmSource kLog = {LM_MODULE_TELNET, LM_MODULE_TELNET, __FILE__, 0};

int sdValid; // the listener is open
int listenSocket = -1;
int clientSocket = -1;
int registered;

int sendLimitSeconds = 90; // the idle time-out of the connection; 0: none

void sleepMs(int ms)
{
    int ticks = sysClkRateGet() * ms / 1000;
    taskDelay(ticks > 0 ? ticks : 1);
}

// False when the peer took not all of it: the connection failed, or the peer read nothing for
// the idle time-out (a visitor that reads nothing is gone, as one that types nothing).
bool sendAll(int s, const void *data, int n)
{
    const char *p = (const char *)data;
    int waitedMs = 0;
    while (n > 0) {
        int sent = qvBSDSend(s, p, n, RTOS_MSG_DONTWAIT);
        if (sent > 0) {
            p += sent;
            n -= sent;
            waitedMs = 0;
            continue;
        }
        int error = errnoGet();
        if (sent < 0 && error == RTOS_EINTR)
            continue;
        if (sent == 0 || (error != RTOS_EWOULDBLOCK && error != RTOS_EAGAIN))
            return false;
        if (sendLimitSeconds != 0 && waitedMs >= sendLimitSeconds * 1000)
            return false;
        sleepMs(100);
        waitedMs += 100;
    }
    return true;
}

void setLinger(int s)
{
    struct rtos_linger l = {1, telnetReconfig ? 0 : 1};
    telnetReconfig = 0;
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &l, sizeof l);
}

// Teardown from the protocol side (the caller holds semTelnetExit and tsDown is clear).
void tsClose()
{
    tsDown = 1;
    // No more input comes: the console reads what is there, then the wake-up (it fits, or the
    // closed ring ends the console's wait as well).
    iBuffer.close();
    const char wake[4] = {4, 10, 4, 10};
    iBuffer.queueData(wake, sizeof wake);
    sleepMs(500);
    int s = clientSocket;
    setLinger(s);
    // The receive task may wait in the socket: shutting it down wakes it.
    qvBSDShutdown(s, 2);
    qvBSDClose(s);
    tsActive = 0;
    // Nobody sends any more: the console's output is dropped, it never waits for room.
    oBuffer.close();
}

void lockExit()
{
    if (semTake(semTelnetExit, -1) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvOSMutexLock(semTelnetExit) error %d", (int)errnoGet());
}

void unlockExit()
{
    if (semGive(semTelnetExit) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvOSMutexUnLock(semTelnetExit) error %d", (int)errnoGet());
}

void endTask()
{
    taskLock();
    tsThreadCount--;
    taskUnlock();
}

// The end of a socket task: the session is torn down once, then the task is counted off.
void endSocketTask()
{
    lockExit();
    if (!tsDown)
        tsClose();
    unlockExit();
    endTask();
}

int tsInTask(int s, int, int, int, int, int, int, int, int, int)
{
    while (tsActive && !tsDown)
        if (tsParseCL(s) != 0)
            break;
    endSocketTask();
    return 0;
}

int tsOutTask(int s, int, int, int, int, int, int, int, int, int)
{
    char out[282];
    while (tsActive) {
        qvTimeout_t step = {0, 100000};
        int n = oBuffer.dequeueData(out, sizeof out, &step, 0);
        // A failed send ends the session (a console that writes would wait for ever).
        if (n > 0 && n <= (int)sizeof out && tsActive && !tsDown && !sendAll(s, out, n))
            break;
    }
    // Whatever the console still writes has nowhere to go: it must not wait for this task.
    oBuffer.close();
    endSocketTask();
    return 0;
}

int tsConsoleTask(int s, int, int, int, int, int, int, int, int, int)
{
    if (tcpTelnetObject != nullptr)
        tcpTelnetObject->tcpTelnet(s);
    endTask();
    return 0;
}

bool spawn(const char *name, int stack, int (*entry)(int, int, int, int, int, int, int, int, int, int), int s)
{
    taskLock();
    tsThreadCount++;
    taskUnlock();
    if (taskSpawn(name, 70, 0, stack, entry, s, 0, 0, 0, 0, 0, 0, 0, 0, 0) != -1)
        return true;
    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "error spawning %s\n", name);
    tsActive = 0;
    endTask();
    return false;
}

void tsHandleConnection()
{
    struct rtos_sockaddr_storage peer;
    memset(&peer, 0, sizeof peer);
    int length = (int)sizeof peer;
    int s = qvBSDAccept(listenSocket, (struct sockaddr *)&peer, &length);
    if (s < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Accept on stream socket failed ret=%x\n", (unsigned)s);
        return;
    }
    // A source that failed to log in three times in a row waits before its next try: its
    // connection is refused at once, without a session, so the console stays free for others.
    uint32_t waitMs = consoleLoginGuard().waitMs(tcpClientIpAddress(s), loginGuardNowMs());
    if (waitMs != 0) {
        char text[96];
        int n =
            snprintf(text, sizeof text, "\r\n%s %u s.\r\n", TELNET_MSG_LOGIN_WAIT, (unsigned)((waitMs + 999) / 1000));
        sendAll(s, text, n);
        qvBSDClose(s);
        return;
    }
    if (tsActive || tsThreadCount > 0) {
        sendAll(s, TELNET_MSG_BUSY, (int)strlen(TELNET_MSG_BUSY));
        qvBSDClose(s);
        return;
    }
    int on = 1;
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_KEEPALIVE, &on, sizeof on);
    // The idle time-out bounds the wait for a visitor that reads nothing (as the console's
    // line input does for one that types nothing).
    uint32_t idle = 90;
    if (qvDataGet(mirlKeyTcpConfigUserTimeout, 0, &idle, 4) < 0)
        idle = 90;
    sendLimitSeconds = idle > 3600 ? 3600 : (int)idle;
    clientSocket = s;
    tsActive = 1;
    tsDown = 0;
    telnetReconfig = 0;
    iBuffer.reset();
    oBuffer.reset();
    tsWireStart(s);
    if (!spawn("mirlTOut", 14336, tsOutTask, s)) {
        qvBSDClose(s);
        return;
    }
    if (spawn("mirlTIn", 14336, tsInTask, s))
        spawn("mirlTelnet", 16384, tsConsoleTask, s);
}

uint32_t readWord(uint32_t key, const char *what)
{
    uint32_t v = 1;
    if (qvDataGet(key, 0, &v, 4) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "checkEnabled() - qvDataGet(%s)=ERROR", what);
        v = 1;
    }
    return v;
}

void writeApp(uint32_t key, int flag)
{
    uint32_t v = (TELNET_APP_NUMBER << 8) | (uint32_t)flag;
    if (dmSetUint32(key, v, 0) < 0 && key == mirlKeyTcpConfigAppRegister)
        registered = 0;
}

bool stackEnabled(uint32_t *tcpIpState)
{
    uint32_t telnet = readWord(mirlKeyTelnetCtrl, "mirlKeyTelnetCtrl");
    uint32_t state = readWord(mirlKeyTcpConfigTCPIPState, "mirlKeyTcpConfigTCPIPState");
    uint32_t sys = readWord(cKeySuTCPState, "mirlKeySysTcpState");
    if (tcpIpState != nullptr)
        *tcpIpState = state;
    if (!registered && telnet != 0) {
        registered = 1;
        writeApp(mirlKeyTcpConfigAppRegister, 1);
    } else if (registered && telnet == 0) {
        registered = 0;
        writeApp(mirlKeyTcpConfigAppRegister, 0);
    }
    return sys != 0 && state == 1 && telnet != 0;
}

void tsListen()
{
    int s = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (s < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Creation of stream socket failed ret=%x\n", (unsigned)s);
        return;
    }
    int on = 1;
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &on, sizeof on);
    struct rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_port = htons(TELNET_PORT);
    int r = qvBSDBind(s, (const struct sockaddr *)&a, sizeof a);
    if (r < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Binding of stream socket failed ret=%x\n", (unsigned)r);
        printf("telnet: cannot listen on port %d, errno 0x%x\n", TELNET_PORT, (unsigned)errnoGet());
        qvBSDClose(s);
        return;
    }
    r = qvBSDListen(s, 1);
    if (r < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Listen on stream socket failed ret=%x\n", (unsigned)r);
        qvBSDClose(s);
        return;
    }
    listenSocket = s;
    sdValid = 1;
}

void closeListener()
{
    if (sdValid) {
        qvBSDClose(listenSocket);
        listenSocket = -1;
        sdValid = 0;
    }
}

int tsDaemon(int, int, int, int, int, int, int, int, int, int)
{
    int events = open(NM_DEVICE_NAME, 0, 0);
    if (events < 0 || ioctl(events, FIONMADDFILTER, (int)mirlKeyTelnetCtrl) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Notification Manager error filtering mirlKeyTelnetCtrl");
    if (events < 0 || ioctl(events, FIONMADDFILTER, (int)mirlKeyTcpConfigTCPIPState) != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Notification Manager error filtering mirlKeyTcpConfigTCPIPState");
    if (stackEnabled(nullptr))
        tsListen();
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        int width = 0;
        if (events >= 0) {
            FD_SET(events, &reads);
            width = events + 1;
        }
        if (sdValid) {
            FD_SET(listenSocket, &reads);
            if (listenSocket + 1 > width)
                width = listenSocket + 1;
        }
        if (width == 0) {
            taskDelay(sysClkRateGet());
            continue;
        }
        if (qvSelect(width, &reads, nullptr, nullptr, nullptr) < 0)
            continue;
        if (sdValid && FD_ISSET(listenSocket, &reads)) {
            if (semTake(semTelnetExit, -1) != 0) {
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvOSMutexLock(semTelnetExit) error %d", (int)errnoGet());
                return -1;
            }
            tsHandleConnection();
            if (semGive(semTelnetExit) != 0) {
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "qvOSMutexUnLock(semTelnetExit) error %d", (int)errnoGet());
                return -1;
            }
        }
        if (events < 0 || !FD_ISSET(events, &reads))
            continue;
        NmRecord change;
        if (read(events, (char *)&change, sizeof change) != (int)sizeof change) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "telnetdZV - error reading Event=%x", (unsigned)errnoGet());
            continue;
        }
        if (change.key != mirlKeyTelnetCtrl && change.key != mirlKeyTcpConfigTCPIPState)
            continue;
        uint32_t state = 0;
        if (!stackEnabled(&state)) {
            if (sdValid) {
                if (tsActive) {
                    lockExit();
                    if (!tsDown)
                        tsClose();
                    unlockExit();
                }
                closeListener();
            }
            if (change.key == mirlKeyTcpConfigTCPIPState && state != 1 && registered)
                writeApp(mirlKeyTcpConfigAppAck, 0);
        } else {
            if (change.key == mirlKeyTcpConfigTCPIPState && state == 1 && registered)
                writeApp(mirlKeyTcpConfigAppAck, 1);
            if (!sdValid)
                tsListen();
        }
    }
    return 0;
}

// The telnet package state of this product: telnet is part of the virtual printer.
constexpr uint32_t kTelnetPackageState = 1;
uint32_t g_telnetCtrl;

} // namespace

int tsWireReceive(int s, unsigned char *buffer, int size) { return qvBSDRecv(s, buffer, size, 0); }
void tsWireSend(int s, const void *data, int n) { sendAll(s, data, n); }
// Waits for room while the console reads; once the session ends the ring is closed and the
// byte is dropped.
void tsWireInput(unsigned char c) { iBuffer.queueData((const char *)&c, 1); }

extern "C" void tsClose2(void)
{
    if (tsDown)
        return;
    tsDown = 1;
    // The console has ended: a receive task waiting for room in its input ring returns, and
    // drops what the peer still sends.
    iBuffer.close();
    int s = clientSocket;
    setLinger(s);
    qvBSDShutdown(s, 2);
    qvBSDClose(s);
    tsActive = 0;
    oBuffer.close();
}

extern "C" int tsValidate(void *, tmSessionObject_t *object)
{
    if (object == nullptr || object->key != mirlKeyTelnetCtrl)
        return (int)0x800e0000u;
    uint32_t v = 0;
    if (object->value != nullptr)
        memcpy(&v, object->value, 4);
    return v < 2 ? 0 : (int)0x80000008u;
}

extern "C" int tsInit(void)
{
    iBuffer.reset();
    oBuffer.reset();
    if (semTelnetExit == nullptr)
        semTelnetExit = semMCreate(0);
    if (semTelnetLogin == nullptr)
        semTelnetLogin = semMCreate(0);
    if (semTelnetMenu == nullptr)
        semTelnetMenu = semMCreate(0);
    dmCreateUint32(mirlKeyTelnetCtrl, dmGetDefault, dmSetDefault, nullptr, kTelnetPackageState, &g_telnetCtrl, 1);
    tmObjectRegistration_t r;
    memset(&r, 0, sizeof r);
    r.key = mirlKeyTelnetCtrl;
    r.dataType = 0;
    r.setHandler = tsValidate;
    int error = 0;
    tmRegisterObject(eCfgMgrGeneral, &r, &error);
    return 0;
}

extern "C" int telnetShell_init(void)
{
    int r = tsInit();
    if (tcpTelnetObject == nullptr)
        tcpTelnetObject = new TcpTelnet();
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, "TELNET", 0, TELNET_PORT, TELNET_PORT, 6, 4, 37);
    pmRegisterService(&service);
    return r;
}

extern "C" int tsActivate(void)
{
    int r = taskSpawn("mirlTD", 70, 0, 14336, tsDaemon, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (r == -1) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "error spawning mirlTC\n");
        return -1;
    }
    return 0;
}

extern "C" int telnetShell_activate(void) { return tsActivate(); }

extern "C" int tsDeactivate(void)
{
    if (registered) {
        registered = 0;
        writeApp(mirlKeyTcpConfigAppRegister, 0);
    }
    return 0;
}

extern "C" int telnetShell_deactivate(void) { return tsDeactivate(); }

extern "C" int tsDestroy(void)
{
    dmDestroy(mirlKeyTelnetCtrl);
    return 0;
}

extern "C" int telnetShell_destroy(void)
{
    tsDestroy();
    delete tcpTelnetObject;
    tcpTelnetObject = nullptr;
    return 0;
}

extern "C" int telnetShell_enable(void)
{
    if (dmSetUint32(mirlKeyTelnetCtrl, 1, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "failed to enable telnetShell\n");
        return -1;
    }
    return 8;
}

extern "C" int telnetShell_disable(void)
{
    if (dmSetUint32(mirlKeyTelnetCtrl, 0, 0) < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "failed to disable telnetShell\n");
        return -1;
    }
    return 8;
}
