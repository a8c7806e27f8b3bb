// "Remote Shell": one TCP client on the console port while the IPv4 stack is up. A client
// gives the card's administrator password before it gets the prompt; while no password is set
// every client is refused. Once admitted, what it sends goes into the console input ring and
// the console output of every task goes to it.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include "dmLib.h"
#include "iosLib.h"
#include "qvApi.h"
#include "vslConsole.h"
#include "vslPlatform.h"
#include "vslTaskLib.h"
#include "dmKeys01.h"

namespace {

const int kPasswordMax = VSL_ADMIN_PASSWORD_MAX;

enum { kNm = 0, kListener = 1, kClient = 2 };
enum { kFd = 0, kReady = 1, kWord2 = 2, kWord3 = 3 };

int g_port;
// The client's admission: 0 none, 1 asked for the password, 2 admitted.
int g_admission;
char g_typed[kPasswordMax + 2];
int g_typedLength;

void fatal(const char *text)
{
    printf("%s", text);
    for (;;)
        taskSuspend(0);
}

void sendText(int s, const char *text) { qvBSDSend(s, text, (int)strlen(text), 0); }

void closeClient()
{
    int &s = serviceEvents[kClient][kFd];
    if (s == 0)
        return;
    if (g_admission == 2) {
        ioGlobalStdSet(1, serviceEvents[kClient][kWord2]);
        ioGlobalStdSet(2, serviceEvents[kClient][kWord3]);
    }
    qvBSDClose(s);
    s = 0;
    serviceEvents[kClient][kReady] = 0;
    g_admission = 0;
    g_typedLength = 0;
    memset(g_typed, 0, sizeof g_typed);
}

void admit()
{
    int s = serviceEvents[kClient][kFd];
    serviceEvents[kClient][kWord2] = ioGlobalStdGet(1);
    serviceEvents[kClient][kWord3] = ioGlobalStdGet(2);
    ioGlobalStdSet(1, s);
    ioGlobalStdSet(2, s);
    g_admission = 2;
    sendText(s, "ksh> ");
}

void applyState(uint32_t state)
{
    if ((uint32_t)serviceEvents[kNm][kWord2] == state)
        return;
    serviceEvents[kNm][kWord2] = (int)state;
    if (state != 0) {
        if (serviceEvents[kListener][kFd] != 0)
            return;
        int s = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
        if (s < 0) {
            char text[96];
            snprintf(text, sizeof text, "serviceNotification: socket error %08X errno %08X\n", (unsigned)s,
                     (unsigned)errnoGet());
            fatal(text);
        }
        int one = 1;
        qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &one, sizeof one);
        struct rtos_sockaddr_in a;
        memset(&a, 0, sizeof a);
        a.sin_len = sizeof a;
        a.sin_family = RTOS_AF_INET;
        a.sin_port = htons((uint16_t)g_port);
        qvBSDBind(s, (const struct sockaddr *)&a, sizeof a);
        qvBSDListen(s, 5);
        serviceEvents[kListener][kFd] = s;
    } else {
        if (serviceEvents[kListener][kFd] != 0) {
            qvBSDClose(serviceEvents[kListener][kFd]);
            serviceEvents[kListener][kFd] = 0;
            serviceEvents[kListener][kReady] = 0;
        }
        if (serviceEvents[kClient][kFd] != 0) {
            sendText(serviceEvents[kClient][kFd], "System state change. Closing connection.\n");
            closeClient();
        }
    }
}

void setupEvents()
{
    for (;;) {
        int fd = open("/dev/nm", 0, 0);
        uint32_t state = 0;
        if (fd >= 0 && dmGetUint32(mirlKeyTcpConfigTCPIPState, &state, 0) >= 0) {
            serviceEvents[kNm][kFd] = fd;
            break;
        }
        if (fd >= 0)
            close(fd);
        taskDelay(sysClkRateGet());
    }
    int fd = serviceEvents[kNm][kFd];
    if (ioctl(fd, 120, (int)mirlKeyTcpConfigTCPIPState) != 0)
        fatal("ioctl failed\n");
    int pending = 0;
    if (ioctl(fd, 1, (int)(uintptr_t)&pending) != 0)
        fatal("Bad notification read\n");
    if (pending >= 16) {
        uint32_t record[4];
        if (read(fd, record, sizeof record) != (int)sizeof record)
            fatal("Bad notification read\n");
        uint32_t state = 0;
        dmGetUint32(mirlKeyTcpConfigTCPIPState, &state, 0);
        applyState(state);
    } else {
        uint32_t state = 0;
        if (dmGetUint32(mirlKeyTcpConfigTCPIPState, &state, 0) < 0 && errnoGet() != 0x3130005) {
            char text[48];
            snprintf(text, sizeof text, "dmget error %x\n", (unsigned)errnoGet());
            fatal(text);
        }
        // The listener opens at the next change of the key.
        serviceEvents[kNm][kWord2] = (int)state;
    }
}

void onListener()
{
    struct rtos_sockaddr_storage from;
    memset(&from, 0, sizeof from);
    int length = (int)sizeof from;
    int s = qvBSDAccept(serviceEvents[kListener][kFd], (struct sockaddr *)&from, &length);
    if (s < 0) {
        qvBSDClose(serviceEvents[kListener][kFd]);
        serviceEvents[kListener][kFd] = 0;
        // Opened again at the next change of the state to a non-zero value.
        serviceEvents[kNm][kWord2] = 0;
        return;
    }
    if (s == 0) {
        // Descriptor 0 stands for none in the table; never handed out for a socket in practice.
        qvBSDClose(s);
        return;
    }
    if (serviceEvents[kClient][kFd] != 0) {
        char text[128];
        snprintf(text, sizeof text, "Already in use by addr %s, port %d. Closing...\n", peerAddr, peerPort);
        sendText(s, text);
        qvBSDClose(s);
        return;
    }
    if (!vslAdminPasswordIsSet()) {
        sendText(s, "No administrator password is set: the remote shell is closed.\n");
        qvBSDClose(s);
        return;
    }
    serviceEvents[kClient][kFd] = s;
    peerAddr[0] = '\0';
    peerPort = 0;
    if (from.ss_family == RTOS_AF_INET) {
        const struct rtos_sockaddr_in *a = (const struct rtos_sockaddr_in *)&from;
        qvBSDInet_ntop(RTOS_AF_INET, &a->sin_addr, peerAddr, sizeof peerAddr);
        peerPort = ntohs(a->sin_port);
    }
    g_admission = 1;
    g_typedLength = 0;
    sendText(s, "Password: ");
}

// Bytes from a client that has not given the password yet.
void onPasswordBytes(const char *data, int n)
{
    int s = serviceEvents[kClient][kFd];
    for (int k = 0; k < n; k++) {
        char c = data[k];
        if (c != '\r' && c != '\n') {
            if (g_typedLength <= kPasswordMax)
                g_typed[g_typedLength++] = c;
            continue;
        }
        g_typed[g_typedLength < kPasswordMax + 1 ? g_typedLength : kPasswordMax + 1] = '\0';
        bool ok = g_typedLength <= kPasswordMax && vslAdminPasswordMatches(g_typed);
        memset(g_typed, 0, sizeof g_typed);
        g_typedLength = 0;
        if (!ok) {
            sendText(s, "\r\nWrong password. Closing...\n");
            closeClient();
            return;
        }
        sendText(s, "\r\n");
        admit();
        // What followed the password in the same data is console input.
        int rest = n - k - 1;
        if (rest > 0 && data[k + 1] == '\n' && c == '\r') {
            k++;
            rest--;
        }
        if (rest > 0)
            consoleAddToConsoleBuffer(data + k + 1, rest);
        return;
    }
}

void onClient()
{
    char data[256];
    int n = qvBSDRecv(serviceEvents[kClient][kFd], data, 255, 0);
    if (n <= 0) {
        closeClient();
        return;
    }
    if (g_admission == 1) {
        onPasswordBytes(data, n);
        return;
    }
    data[n] = '\0';
    if (strcmp(data, "q\r\n") == 0 || strcmp(data, "quit\r\n") == 0 || strcmp(data, "exit\r\n") == 0) {
        closeClient();
        return;
    }
    consoleAddToConsoleBuffer(data, n);
}

} // namespace

// The administrator password, or the empty text when none is set or it cannot be read.
static void adminPassword(char *out, size_t size)
{
    memset(out, 0, size);
    if (dmGetString(mirlKeyTcpConfigPasswdAdmin, out, (uint32_t)size, 0) < 0)
        out[0] = '\0';
    out[size - 1] = '\0';
}

extern "C" int vslAdminPasswordIsSet(void)
{
    char password[VSL_ADMIN_PASSWORD_MAX + 2];
    adminPassword(password, sizeof password);
    int set = password[0] != '\0';
    memset(password, 0, sizeof password);
    return set;
}

// Equal texts, compared without an early end; never equal while no password is set.
extern "C" int vslAdminPasswordMatches(const char *typed)
{
    char password[VSL_ADMIN_PASSWORD_MAX + 2];
    adminPassword(password, sizeof password);
    size_t la = strlen(password), lb = typed != nullptr ? strlen(typed) : 0;
    unsigned diff = (unsigned)(la ^ lb) | (la == 0 ? 1u : 0u);
    for (size_t k = 0; k < la && k < lb; k++)
        diff |= (unsigned)(password[k] ^ typed[k]);
    memset(password, 0, sizeof password);
    return diff == 0;
}

extern "C" int remoteShell(int port)
{
    memset(serviceEvents, 0, sizeof serviceEvents);
    if (port == 0)
        return 0;
    g_port = port;
    setupEvents();
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        int width = 0;
        for (auto &e : serviceEvents)
            if (e[kFd] != 0 && !e[kReady]) {
                FD_SET(e[kFd], &reads);
                if (e[kFd] + 1 > width)
                    width = e[kFd] + 1;
            }
        if (qvSelect(width, &reads, nullptr, nullptr, nullptr) < 0) {
            char text[64];
            snprintf(text, sizeof text, "Select returned ERROR, %x %d\n", (unsigned)errnoGet(), (int)errnoGet());
            fatal(text);
        }
        for (auto &e : serviceEvents)
            if (e[kFd] != 0 && FD_ISSET(e[kFd], &reads))
                e[kReady] = 1;
        if (serviceEvents[kNm][kReady]) {
            uint32_t record[4];
            if (read(serviceEvents[kNm][kFd], record, sizeof record) != (int)sizeof record) {
                printf("Hosed line %d\n", 230);
                fatal("");
            }
            serviceEvents[kNm][kReady] = 0;
            applyState(record[3]);
        }
        if (serviceEvents[kClient][kReady]) {
            serviceEvents[kClient][kReady] = 0;
            onClient();
        }
        if (serviceEvents[kListener][kReady]) {
            serviceEvents[kListener][kReady] = 0;
            onListener();
        }
    }
    return 0;
}

namespace {
int ttyEntry(int, int, int, int, int, int, int, int, int, int) { return tty_console(); }
int dbgEntry(int, int, int, int, int, int, int, int, int, int) { return dbg_console(); }
int shellEntry(int port, int, int, int, int, int, int, int, int, int) { return remoteShell(port); }
bool g_launched;
} // namespace

extern "C" int vslLaunchConsole(void)
{
    if (g_launched)
        return 0;
    g_launched = true;
    consoleInit();
    printf("vslLaunch: Initialized console globals\n");
    taskSpawn("tty Console", 1, 0, 8192, ttyEntry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    printf("vslLaunch: Launched tty Console\n");
    taskSpawn("DBG Console", 1, 0, 8192, dbgEntry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    printf("vslLaunch: Launched DBG Console\n");
    taskSpawn("Remote Shell", 60, 0, 8192, shellEntry, VSL_REMOTE_SHELL_PORT, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    printf("vslLaunch: Launched Remote Shell\n");
    return 0;
}
