// The telnet console's daemon "mirlTD": listens on TCP port 23 and serves one visitor at a
// time. A visitor from outside the access list is closed at once; while an administrator
// password is set it is asked for (without echo) before the visit. The visit runs in task
// "mirlTC" and reads the visitor's lines; "mirlTD" sends the console's output ring meanwhile.
#include "tcpTelnet.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "dmLib.h"
#include "lmLib.h"
#include "vslConsole.h"
#include "vslPending.h"
#include "vslPeriph.h"
#include "vslTaskLib.h"
#include "zvModuleEntries.h"

namespace {

constexpr uint32_t kLogModule = 0x200B0000;
constexpr unsigned char IAC = 255, WONT = 252, WILL = 251, OPT_ECHO = 1;

int g_listenPort;

struct Visitor {
    int socket;
    TelnetLineReader reader;
    unsigned char input[512];
    int inputLength;
    int inputPosition;
    volatile int done;
};

void sendAll(int s, const void *data, int n)
{
    const char *p = (const char *)data;
    while (n > 0) {
        int sent = qvBSDSend(s, p, n, 0);
        if (sent <= 0)
            return;
        p += sent;
        n -= sent;
    }
}

void sendText(int s, const char *text) { sendAll(s, text, (int)strlen(text)); }

// Console output with the byte 255 doubled, as the protocol wants.
void sendData(int s, const char *data, int n)
{
    char out[2 * 256];
    while (n > 0) {
        int m = 0, used = 0;
        while (used < n && m < (int)sizeof out - 1) {
            out[m++] = data[used];
            if ((unsigned char)data[used++] == IAC)
                out[m++] = (char)IAC;
        }
        sendAll(s, out, m);
        data += used;
        n -= used;
    }
}

// One line from the visitor: its length, or -1 once the connection is gone.
int readVisitorLine(void *context, char *line, int size)
{
    Visitor *v = (Visitor *)context;
    for (;;) {
        while (v->inputPosition < v->inputLength) {
            unsigned char reply[3];
            int replyLength = 0;
            int complete = telnetLineReaderFeed(&v->reader, v->input[v->inputPosition++], reply, &replyLength);
            if (replyLength > 0)
                sendAll(v->socket, reply, replyLength);
            if (complete) {
                int n = v->reader.length;
                if (n > size - 1)
                    n = size - 1;
                memcpy(line, v->reader.line, (size_t)n);
                line[n] = '\0';
                v->reader.length = 0;
                return n;
            }
        }
        int n = qvBSDRecv(v->socket, v->input, sizeof v->input, 0);
        if (n <= 0)
            return -1;
        v->inputLength = n;
        v->inputPosition = 0;
    }
}

// Asks for the administrator password while one is set; true when the visitor may go on.
bool admitted(Visitor *v)
{
    if (!vslAdminPasswordIsSet())
        return true;
    const unsigned char willEcho[] = {IAC, WILL, OPT_ECHO}, wontEcho[] = {IAC, WONT, OPT_ECHO};
    sendAll(v->socket, willEcho, sizeof willEcho);
    sendText(v->socket, "Password: ");
    char typed[QVL_LINE_MAX + 1];
    int n = readVisitorLine(v, typed, sizeof typed);
    bool ok = n >= 0 && n <= VSL_ADMIN_PASSWORD_MAX && vslAdminPasswordMatches(typed);
    memset(typed, 0, sizeof typed);
    memset(v->reader.line, 0, sizeof v->reader.line);
    sendAll(v->socket, wontEcho, sizeof wontEcho);
    sendText(v->socket, "\r\n");
    if (!ok && n >= 0)
        sendText(v->socket, "Wrong password. Closing...\r\n");
    return ok;
}

int visitEntry(int visitor, int, int, int, int, int, int, int, int, int)
{
    Visitor *v = (Visitor *)(uintptr_t)visitor;
    TcpTelnet console(readVisitorLine, v, 1);
    console.tcpTelnetProcess();
    v->done = 1;
    return 0;
}

void serve(int s)
{
    Visitor v;
    memset(&v, 0, sizeof v);
    v.socket = s;
    telnetLineReaderInit(&v.reader);
    if (!admitted(&v))
        return;
    oBuffer.reset();
    tsActive = 1;
    if (taskSpawn("mirlTC", 70, 0, 14336, visitEntry, (int)(uintptr_t)&v, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        lmcLog(LM_LEVEL_ERROR, kLogModule | (uint32_t)__LINE__, __FILE__, __LINE__, kLogModule, 0, 0,
               "error spawning mirlTC\n");
        tsActive = 0;
        return;
    }
    char out[256];
    for (;;) {
        bool finished = v.done != 0;
        qvTimeout_t step = {0, 100000};
        int n = oBuffer.dequeueData(out, sizeof out, &step, 0);
        if (n > 0 && n <= (int)sizeof out)
            sendData(s, out, n);
        else if (finished)
            break;
    }
    tsActive = 0;
}

bool enabled()
{
    uint32_t on = 1;
    return dmGetUint32(TELNET_KEY_ENABLE, &on, 0) < 0 || on != 0;
}

int listenOn(int port)
{
    int s = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    int on = 1;
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &on, sizeof on);
    struct rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_port = htons((uint16_t)port);
    if (qvBSDBind(s, (const struct sockaddr *)&a, sizeof a) < 0 || qvBSDListen(s, 2) < 0) {
        qvBSDClose(s);
        return -1;
    }
    return s;
}

void closeNow(int s)
{
    struct rtos_linger l = {1, 0};
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_LINGER, &l, sizeof l);
    qvBSDClose(s);
}

int daemonEntry(int, int, int, int, int, int, int, int, int, int)
{
    int listener = listenOn(TELNET_PORT);
    if (listener < 0) {
        printf("telnet: cannot listen on port %d, errno 0x%x\n", TELNET_PORT, (unsigned)errnoGet());
        return -1;
    }
    g_listenPort = TELNET_PORT;
    for (;;) {
        struct rtos_sockaddr_storage peer;
        memset(&peer, 0, sizeof peer);
        int length = (int)sizeof peer;
        int s = qvBSDAccept(listener, (struct sockaddr *)&peer, &length);
        if (s < 0) {
            taskDelay(sysClkRateGet() / 10);
            continue;
        }
        if (!enabled() || !validateIpHost(peer)) {
            closeNow(s);
            continue;
        }
        serve(s);
        qvBSDClose(s);
    }
    return 0;
}

}  // namespace

extern "C" int telnetListenPort(void) { return g_listenPort; }

extern "C" int telnetShell_init(void)
{
    tsActive = 0;
    telnetinMenu = 0;
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, "TELNET", 0, TELNET_PORT, TELNET_PORT, 6, 4, 0x25);
    return pmRegisterService(&service);
}

extern "C" int telnetShell_activate(void)
{
    if (taskSpawn("mirlTD", 70, 0, 14336, daemonEntry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        lmcLog(LM_LEVEL_ERROR, kLogModule | (uint32_t)__LINE__, __FILE__, __LINE__, kLogModule, 0, 0,
               "error spawning mirlTC\n");
        return -1;
    }
    return 0;
}
