// The FTP print server: "tMirlFtpSrvr" listens on TCP port 21 and gives each client (at most
// 4) a task "tFtpSession%d" with a minimal control dialogue; every file stored becomes one print
// job on a job stream. Data connections: active from port 20, passive on ports 5120 to 5122.
#include "ftpPrint.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "autoSense.h"
#include "dmLib.h"
#include "ftpCtl.h"
#include "iosLib.h"
#include "jobStream.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "netsecLib.h"
#include "qvApi.h"
#include "sockLib.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslPeriph.h"
#include "vslTaskLib.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys4B.h"
#include "dmKeys50.h"

namespace {

const uint32_t kFail = 0x80000000u;
const int kClients = 4;
const int kBuffer = 64256;
const int kRecv = 64240;
const int kCmdMax = 80;
const int kReplyMax = 74;
const uint32_t kContinued = 0x1000;

enum : uint8_t { stEnded = 0, stConnected = 1, stLoggedIn = 2, fPassive = 0x04, fAscii = 0x08, fTransfer = 0x10 };

struct Session {
    int taskId;
    uint8_t state;
    int entry;
    bool inUse;
    char dir[11];
    vantor_resource_t *stream;
    vantor_resource_t *control;
    bool dataOpen;
    vantor_resource_t *data; // the data socket or the passive listening socket
    vantor_resource_t *events;
    char *buffer;
    rtos_sockaddr_storage dataAddr;
    rtos_sockaddr_storage peer;
    bool abort; // ABOR during this session's transfer
};

uint32_t g_ftpState;
int g_count;
qvSem_t g_sem;
int g_passive; // the next passive port is 5120 + g_passive
Session g_sessions[kClients];
uint32_t g_modId;
bool g_initDone, g_actvDone;
uint32_t uFtpPkgState, uFtpCtrl;
vantor_resource_t *g_listen;
qvHandle_t g_handle;
vantor_resource_t *g_events;

void setU(uint32_t key, uint32_t value) { dmSetUint32(key, value, 0); }

bool ftpCheckControl()
{
    return (dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0) == 1 ||
            dmGetUint32Or(mirlKeyTcpConfigTCPIPv6State, 0, 0) != 0) &&
           dmGetUint32Or(cKeyTcpAppFTPCtrl, 0, 0) == 1;
}

void lock() { qvOSSemWait(g_sem); }
void unlock() { qvOSSemPost(g_sem); }

int ftp_reply(vantor_resource_t *s, uint32_t code, const char *text)
{
    if (strlen(text) > (size_t)kReplyMax)
        return (int)kFail;
    char line[96];
    int n = snprintf(line, sizeof line, "%u%c%s\r\n", (unsigned)(code & 0xFFF), (code & kContinued) ? '-' : ' ', text);
    return qvNetSend(s, line, n, 0) == n ? 0 : (int)kFail;
}

void ftp_close_connection(vantor_resource_t **s, bool abortive)
{
    if (*s == nullptr)
        return;
    if (abortive) {
        struct rtos_linger l = {1, 0};
        qvNetSetLinger(*s, &l);
    }
    qvNetClose(s);
    *s = nullptr;
}

// The IPv4 address of a peer (also of an IPv4-mapped IPv6 peer); 0 for a true IPv6 peer.
uint32_t ipv4Of(const rtos_sockaddr_storage &a, bool *trueV6)
{
    *trueV6 = false;
    if (a.ss_family == RTOS_AF_INET)
        return ((const rtos_sockaddr_in *)&a)->sin_addr.s_addr;
    if (a.ss_family == RTOS_AF_INET6) {
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        const rtos_sockaddr_in6 *v6 = (const rtos_sockaddr_in6 *)&a;
        if (memcmp(v6->sin6_addr.s6_bytes, mapped, 12) == 0) {
            uint32_t v4;
            memcpy(&v4, v6->sin6_addr.s6_bytes + 12, 4);
            return v4;
        }
        *trueV6 = true;
    }
    return 0;
}

void addressText(const rtos_sockaddr_storage &a, char *out, int size)
{
    bool v6;
    uint32_t v4 = ipv4Of(a, &v6);
    out[0] = '\0';
    if (v6)
        qvBSDInet_ntop(RTOS_AF_INET6, &((const rtos_sockaddr_in6 *)&a)->sin6_addr, out, size);
    else
        qvBSDInet_ntop(RTOS_AF_INET, &v4, out, size);
}

// A data address of the client's family for the IPv4 address and port.
void setDataAddr4(Session &s, uint32_t v4, uint16_t port)
{
    memset(&s.dataAddr, 0, sizeof s.dataAddr);
    if (s.peer.ss_family == RTOS_AF_INET6) {
        rtos_sockaddr_in6 *a = (rtos_sockaddr_in6 *)&s.dataAddr;
        a->sin6_len = sizeof *a;
        a->sin6_family = RTOS_AF_INET6;
        a->sin6_addr.s6_bytes[10] = a->sin6_addr.s6_bytes[11] = 0xFF;
        memcpy(a->sin6_addr.s6_bytes + 12, &v4, 4);
        a->sin6_port = htons(port);
    } else {
        rtos_sockaddr_in *a = (rtos_sockaddr_in *)&s.dataAddr;
        a->sin_len = sizeof *a;
        a->sin_family = RTOS_AF_INET;
        a->sin_addr.s_addr = v4;
        a->sin_port = htons(port);
    }
}

} // namespace

extern "C" {

int ftp_get_printer_state(char *text)
{
    uint32_t busyKey = dmGetUint32Or(cKeyBpType, 0, 0) == 6 ? cKeyBpPeriphStatPrinting : cKeyBpPeriphStatBusy;
    text[0] = '\0';
    if (dmGetUint32Or(busyKey, 0, 0) != 0) {
        strcpy(text, "busy");
        return 0;
    }
    if (dmGetUint32Or(cKeyBpPeriphStatIntervNeeded, 0, 0) == 0 && dmGetUint32Or(cKeyBpPeriphStatNeedPaper, 0, 0) == 0) {
        strcpy(text, "ready");
        return 0;
    }
    static const struct {
        uint32_t key;
        const char *text;
    } kStates[] = {{cKeyBpPeriphStatOffline, "offline"},
                   {cKeyBpPeriphStatNeedPaper, "need paper"},
                   {cKeyBpPeriphStatPaperJam, "paper jam"},
                   {cKeyBpPeriphStatTonerOut, "toner out"},
                   {cKeyBpPeriphStatPrintOverrun, "print overrun"},
                   {cKeyBpPeriphStatMemoryOut, "memory out"},
                   {cKeyBpPeriphStatCoverOpen, "cover open"},
                   {cKeyBpPeriphStatOutputError, "output error"}};
    for (const auto &s : kStates)
        if (dmGetUint32Or(s.key, 0, 0) != 0) {
            strcpy(text, s.text);
            break;
        }
    return 0;
}

int initPrinterForText(char *buffer, int length)
{
    static const char kReset[] =
        "\x1b"
        "E";
    static const char kUel[] = "\x1b%-12345X";
    static const char kText[] = "\x1b&k2G";
    const char *first = dmGetUint32Or(cKeyBpType, 0, 0) == 2 ? kReset : kUel;
    int a = (int)strlen(first), b = (int)strlen(kText);
    memmove(buffer + a + b, buffer, (size_t)length);
    memcpy(buffer, first, (size_t)a);
    memcpy(buffer + a, kText, (size_t)b);
    return length + a + b;
}

} // extern "C"

namespace {

void closeData(Session &s, bool abortive)
{
    ftp_close_connection(&s.data, abortive);
    s.dataOpen = false;
    s.state &= (uint8_t)~fPassive;
}

// Waits until the resource is readable within the seconds (0: no limit). 1 ready, 0 not.
int waitReadable(vantor_resource_t *r, uint32_t seconds)
{
    qvHandle_t h = nullptr;
    if (qvHandleCreate(&h) != 0)
        return 0;
    qvHandleAddResourceMode(h, r, 1);
    qvTimeout_t t = {seconds, 0};
    uint32_t rc = qvBlock(h, seconds != 0 ? &t : nullptr);
    int ready = rc == 0 && qvHandleQueryResource(h, r, 1) == 1;
    qvHandleDestroy(&h);
    return ready;
}

uint32_t interactiveIdle()
{
    uint32_t user = dmGetUint32Or(mirlKeyTcpConfigUserTimeout, 0, 0),
             idle = dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 270, 0);
    return user != 0 && idle != 0 ? user : 0;
}

// Opens the data connection: 0, or kFail after the reply.
int ftp_get_data_connection(Session &s)
{
    if (s.state & fPassive) {
        uint32_t seconds = interactiveIdle();
        vantor_resource_t *c = nullptr;
        if (waitReadable(s.data, seconds != 0 ? seconds : 60) == 1)
            qvNetAccept(s.data, &c, nullptr, nullptr);
        ftp_close_connection(&s.data, false);
        s.state &= (uint8_t)~fPassive;
        if (c == nullptr) {
            s.dataOpen = false;
            ftp_reply(s.control, 425, "Data connection error.");
            return (int)kFail;
        }
        s.data = c;
        s.dataOpen = true;
    } else if (s.dataOpen) {
        ftp_reply(s.control, 125, "Using existing data connection.");
        return 0;
    } else {
        int family = s.dataAddr.ss_family;
        if (qvNetSocket(&s.data, family, RTOS_SOCK_STREAM, 0) != 0) {
            ftp_reply(s.control, 425, "Can't build data connection, error 0 \n");
            return (int)kFail;
        }
        s.dataOpen = true;
        qvNetSetReUseAddr(s.data, 1);
        rtos_sockaddr_storage local;
        int length = sizeof local;
        qvNetGetSockName(s.control, (struct sockaddr *)&local, &length);
        if (local.ss_family == RTOS_AF_INET6)
            ((rtos_sockaddr_in6 *)&local)->sin6_port = htons(20);
        else
            ((rtos_sockaddr_in *)&local)->sin_port = htons(20);
        for (int k = 0; k < 10; k++)
            if (qvNetBind(s.data, (const struct sockaddr *)&local, length) == 0)
                break;
        int addrLength =
            s.dataAddr.ss_family == RTOS_AF_INET6 ? (int)sizeof(rtos_sockaddr_in6) : (int)sizeof(rtos_sockaddr_in);
        uint32_t rc = qvNetConnect(s.data, (const struct sockaddr *)&s.dataAddr, addrLength);
        if (rc != 0) {
            char text[64];
            snprintf(text, sizeof text, "Can't build data connection, error %x \n", (unsigned)rc);
            ftp_reply(s.control, 425, text);
            closeData(s, false);
            return (int)kFail;
        }
    }
    qvNetSetKeepAlive(s.data, 1);
    qvNetSetSendBuf(s.data, 1, kRecv);
    qvNetSetRecvBuf(s.data, 1, kRecv);
    char text[64];
    snprintf(text, sizeof text, "Opening %s mode data connection.", (s.state & fAscii) ? "ASCII" : "BINARY");
    ftp_reply(s.control, 150, text);
    return 0;
}

int ftp_passive(Session &s, bool extended)
{
    closeData(s, false);
    rtos_sockaddr_storage local;
    int length = sizeof local;
    memset(&local, 0, sizeof local);
    if (qvNetGetSockName(s.control, (struct sockaddr *)&local, &length) != 0) {
        ftp_reply(s.control, 426, "Data connection error.");
        return 0;
    }
    bool v6;
    uint32_t v4 = ipv4Of(local, &v6);
    if (!extended && v6)
        return (int)kFail; // no IPv4 address to give
    if (qvNetSocket(&s.data, local.ss_family, RTOS_SOCK_STREAM, 0) != 0) {
        ftp_reply(s.control, 426, "Data connection error.");
        return 0;
    }
    s.dataOpen = true;
    qvNetSetReUseAddr(s.data, 1);
    lock();
    g_passive = (g_passive + 1) % 3;
    uint16_t port = (uint16_t)(5120 + g_passive);
    unlock();
    if (local.ss_family == RTOS_AF_INET6)
        ((rtos_sockaddr_in6 *)&local)->sin6_port = htons(port);
    else
        ((rtos_sockaddr_in *)&local)->sin_port = htons(port);
    if (qvNetBind(s.data, (const struct sockaddr *)&local, length) != 0 || qvNetListen(s.data, 1) != 0) {
        closeData(s, false);
        ftp_reply(s.control, 426, "Data connection error.");
        return 0;
    }
    s.state |= fPassive;
    char text[80];
    const uint8_t *b = (const uint8_t *)&v4;
    if (extended)
        snprintf(text, sizeof text, "Entering Extended Passive Mode (|||%ld|)", (long)port);
    else
        snprintf(text, sizeof text, "Entering Passive Mode (%ld,%ld,%ld,%ld,%ld,%ld)", (long)b[0], (long)b[1],
                 (long)b[2], (long)b[3], (long)(port >> 8), (long)(port & 0xFF));
    ftp_reply(s.control, extended ? 229 : 227, text);
    return 0;
}

void ftp_list_directory(Session &s, const char *arg, bool names)
{
    char path[64];
    ftp_build_path(s.dir, arg, path, sizeof path);
    if (ftp_get_data_connection(s) != 0)
        return;
    const char *text = "";
    static const char *const kPorts[] = {"/PORT", "/PORT/", "/PORT1", "/PORT1/", "/DOWNLOAD", "/DOWNLOAD/"};
    for (const char *p : kPorts)
        if (strcasecmp(path, p) == 0)
            text = "..\r\n.\r\n";
    if (strcmp(path, "/") == 0)
        text = names ? "PORT\r\n" : "d-w--w--w-   2 Netvora  public      512 Dec 2 2003 PORT\r\n";
    if (text[0] != '\0')
        qvNetSend(s.data, text, (int)strlen(text), 0);
    ftp_reply(s.control, 226, "Transfer complete.");
    closeData(s, false);
}

int ftp_process_control(Session &s, char *line);
int readCommand(Session &s, char *line);

// One STOR: the file into a job stream. 0 when the session goes on, kFail ends it.
int ftp_print(Session &s)
{
    if (dmGetUint32Or(cKeyBpState, 0, 0) != 4) {
        if (dmGetUint32Or(cKeyBpType, 0, 0) == 6) {
            ftp_reply(s.control, 450, "Printer unavailable.  PrinterError: printer disconnected");
            return 0;
        }
        ftp_reply(s.control, 421, "Data connection time out");
        return (int)0x8000000Cu;
    }
    qvEventRegister(s.events, cKeyBpState);
    uint32_t idle = dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 270, 0);
    uint32_t step = idle == 0 ? 0 : (idle < 5 ? idle : 5);
    if (s.buffer == nullptr)
        s.buffer = (char *)malloc(kBuffer);
    if (s.buffer == nullptr)
        return (int)kFail;
    if (qvJobStreamOpen(&s.stream, QV_JOBSTREAM_KIND_PRINT) != 0) {
        s.stream = nullptr;
        ftp_reply(s.control, 450, "Printer unavailable.");
        return 0;
    }
    if (ftp_get_data_connection(s) != 0) {
        qvJobStreamClose(&s.stream);
        return 0;
    }
    s.state |= fTransfer;
    s.abort = false;
    ftp_reply(s.control, 226 | kContinued, "Ready");
    int held = 0, offset = 0;
    bool ended = false, first = true, firstWrite = true;
    uint32_t total = 0;
    int result = 0;
    bool aborted = false;
    qvHandle_t h = nullptr;
    qvHandleCreate(&h);
    for (;;) {
        qvHandleClearAllResources(h);
        qvHandleAddResourceMode(h, s.control, 1);
        qvHandleAddResourceMode(h, s.events, 1);
        bool wantData = held == 0 && !ended && !s.abort && s.data != nullptr;
        if (wantData)
            qvHandleAddResourceMode(h, s.data, 1);
        qvHandleAddResourceMode(h, s.stream, (held > 0 || ended) ? 3 : 1);
        qvTimeout_t t = {step, 0};
        uint32_t rc = qvBlock(h, step != 0 ? &t : nullptr);
        if (rc == QV_ERR_TIMEOUT) {
            total += step;
            if (total < idle) {
                ftp_reply(s.control, 226 | kContinued, "Processing job.");
            } else {
                char state[32];
                taskDelay(2 * sysClkRateGet());
                ftp_get_printer_state(state);
                taskDelay(2 * sysClkRateGet());
                if (strcmp(state, "ready") != 0)
                    ftp_reply(s.control, 226 | kContinued, "Printer Unavailable.");
                total = 0;
            }
            continue;
        }
        if (rc != 0) {
            aborted = true; // the wait itself fails: the job cannot go on
            result = (int)kFail;
            break;
        }
        total = 0;
        if (qvHandleQueryResource(h, s.events, 1) == 1) {
            qvEvent_t e;
            if (qvEventRead(s.events, &e) != 0 || !ftpCheckControl() || (e.key == cKeyBpState && e.value != 4)) {
                aborted = true;
                result = (int)kFail;
                break;
            }
        }
        if (qvHandleQueryResource(h, s.control, 1) == 1) {
            char line[kCmdMax + 1];
            bool closed = readCommand(s, line) <= 0;
            if (closed || ftp_process_control(s, line) != 0) {
                aborted = true;
                result = (int)kFail;
                break;
            }
            if (s.abort) { // ABOR ended this transfer
                aborted = true;
                break;
            }
        }
        if (wantData && s.data != nullptr && qvHandleQueryResource(h, s.data, 1) == 1) {
            int n = qvNetRecv(s.data, s.buffer + 16, kRecv, 0);
            if (n < 0) {
                ftp_reply(s.control, 426, "Data connection error.");
                aborted = true;
                break;
            }
            if (n == 0)
                ended = true;
            held = n;
            offset = 16;
        }
        if ((held > 0 || ended) && qvHandleQueryResource(h, s.stream, 2) == 1) {
            if (firstWrite) {
                firstWrite = false;
                ftp_reply(s.control, 226 | kContinued, "Processing job.");
                char text[64];
                addressText(s.peer, text, sizeof text);
                dmSetString(mirlKeyTcpLastJobInetAddress, text, 0);
            }
            if (first && held > 0) {
                first = false;
                if (autoSenseTextJob((const unsigned char *)s.buffer + offset, held) == 0) {
                    // The prefix goes into the room kept in front of the data.
                    offset = 2;
                    memmove(s.buffer + offset, s.buffer + 16, (size_t)held);
                    held = initPrinterForText(s.buffer + offset, held);
                }
            }
            if (held > 0) {
                int w = qvJobStreamWrite(s.stream, s.buffer + offset, held);
                if (w > 0) {
                    offset += w;
                    held -= w;
                }
                if (held == 0)
                    offset = 16;
            } else if (ended) {
                qvJobStreamWriteEOJ(s.stream, QV_JOBSTREAM_EOJ_NORMAL);
                s.state &= (uint8_t)~fTransfer;
                ftp_reply(s.control, 226, "Transfer complete.");
                qvJobStreamClose(&s.stream);
                closeData(s, false);
                break;
            }
        }
        if (s.stream != nullptr && qvHandleQueryResource(h, s.stream, 1) == 1) {
            char bc[1460];
            qvJobStreamRead(s.stream, bc, sizeof bc);
        }
    }
    qvHandleDestroy(&h);
    if (aborted) {
        s.state &= (uint8_t)~fTransfer;
        if (s.stream != nullptr) {
            qvJobStreamWriteEOJ(s.stream, QV_JOBSTREAM_EOJ_ABANDONED);
            qvJobStreamClose(&s.stream);
        }
        if (!s.abort)
            closeData(s, true);
    }
    s.stream = nullptr;
    s.abort = false;
    return result;
}

void loginText(Session &s)
{
    char model[41] = "";
    dmGetString(mirlKeyPeriphModel, model, sizeof model, 0);
    if (model[0] == '\0')
        strcpy(model, "Unknown peripheral");
    char text[512];
    int n = snprintf(text, sizeof text,
                     "230-Varnoth FTP Print Server Version 3.0.\r\nDirectory:    Description:\r\n"
                     "--------------------------\r\nPORT          %s\r\n\r\n"
                     "To print a file use the command put <filename> [portx]\r\n"
                     "or 'cd' to a desired port and use put <filename>.\r\n\r\n",
                     model);
    qvNetSend(s.control, text, n, 0);
    ftp_reply(s.control, 230, "User logged in.");
}

bool is(const char *line, const char *name)
{
    size_t n = strlen(name);
    return strncasecmp(line, name, n) == 0;
}

// One command line. 0 goes on; kFail ends the client task.
int ftp_process_control(Session &s, char *line)
{
    const char *sp = strchr(line, ' ');
    const char *arg = sp != nullptr ? sp + 1 : "";
    vantor_resource_t *c = s.control;
    if (is(line, "USER"))
        return ftp_reply(c, 331, "Enter password."), 0;
    if (is(line, "PASS")) {
        // Printing has no accounts: the host access list decides who connects.
        s.state = (uint8_t)((s.state & ~0x03) | stLoggedIn);
        loginText(s);
        return 0;
    }
    if (is(line, "QUIT")) {
        ftp_reply(c, 221, "Goodbye.");
        s.state = stEnded;
        return 0;
    }
    if ((s.state & 0x03) < stLoggedIn)
        return ftp_reply(c, 530, "Authentication required."), 0;
    if (is(line, "ABOR")) {
        if (s.dataOpen) {
            bool running = (s.state & fTransfer) != 0;
            s.abort = running;
            closeData(s, true);
            ftp_reply(c, running ? 426 : 226, running ? "Connection closed, transfer aborted." : "Abort successful.");
        } else {
            ftp_reply(c, 226, "Abort successful.");
        }
        return 0;
    }
    if (is(line, "ACCT") || is(line, "ALLO"))
        return ftp_reply(c, 202, "Allocate and Account not required."), 0;
    if (is(line, "CDUP")) {
        strcpy(s.dir, "/");
        return ftp_reply(c, 250, "Changed directory to /"), 0;
    }
    if (is(line, "CWD")) {
        if (strlen(arg) > 10)
            return ftp_reply(c, 550, "Directory path length not supported."), 0;
        if (ftp_set_directory(s.dir, arg) == 0) {
            char text[64];
            snprintf(text, sizeof text, "Changed directory to \"%s\".", s.dir);
            return ftp_reply(c, 250, text), 0;
        }
        return ftp_reply(c, 550, "No such file or directory."), 0;
    }
    if (is(line, "HELP")) {
        ftp_reply(c, 214 | kContinued, "The following commands are recognized:");
        static const char kList[] =
            "\n"
            "    ABOR    ACCT    ALLO    APPE*   CDUP    CWD     DELE*   HELP\n"
            "    LIST    MDTM*   MKD*    MODE    NLST    NOOP    PASS    PASV\n"
            "    PORT    PWD     QUIT    REIN*   REST    RETR*   STAT*   STOR\n"
            "    STRU    SITE*   SIZE*   SYST    TYPE    USER\n"
            "\n";
        qvNetSend(c, kList, (int)sizeof kList - 1, 0);
        return ftp_reply(c, 214, "End of command list."), 0;
    }
    if (is(line, "LIST") || is(line, "NLST")) {
        ftp_list_directory(s, arg, is(line, "NLST"));
        return 0;
    }
    if (is(line, "MODE"))
        return ftp_reply(c, strcasecmp(arg, "s") == 0 ? 200 : 504,
                         strcasecmp(arg, "s") == 0 ? "Stream mode okay." : "Parameter not accepted."),
               0;
    if (is(line, "NOOP"))
        return ftp_reply(c, 200, "NOOP -- received."), 0;
    if (is(line, "PASV"))
        return ftp_passive(s, false);
    if (is(line, "EPSV"))
        return ftp_passive(s, true);
    if (is(line, "PORT")) {
        uint32_t v4 = 0;
        uint16_t port = 0;
        bool v6;
        uint32_t client = ipv4Of(s.peer, &v6);
        if (ftpParsePort(arg, &v4, &port) == 0 && v4 != 0 && !v6 && v4 == client) {
            setDataAddr4(s, v4, port);
            return ftp_reply(c, 200, "Port command successful."), 0;
        }
        return ftp_reply(c, 504, "Only client IP allowed in PORT command."), 0;
    }
    if (is(line, "EPRT")) {
        int proto = 0;
        char addr[64];
        uint16_t portNumber = 0;
        bool v6;
        uint32_t client = ipv4Of(s.peer, &v6);
        if (ftpParseEprt(arg, &proto, addr, sizeof addr, &portNumber) != 0)
            return ftp_reply(c, 504, "Only client IP allowed in EPRT command."), 0;
        if (proto == 1) {
            uint32_t v4 = 0;
            if (qvBSDInet_pton(RTOS_AF_INET, addr, &v4) != 1 || v4 != client || v6) {
                ftp_reply(c, 504, "Only client IP allowed in PORT command.");
                return (int)kFail;
            }
            setDataAddr4(s, v4, portNumber);
            return ftp_reply(c, 200, "EPRT command successful."), 0;
        }
        // The client's own IPv6 address only, as for PORT.
        rtos_sockaddr_in6 a;
        memset(&a, 0, sizeof a);
        if (!v6 || qvBSDInet_pton(RTOS_AF_INET6, addr, &a.sin6_addr) != 1 ||
            memcmp(&a.sin6_addr, &((const rtos_sockaddr_in6 *)&s.peer)->sin6_addr, sizeof a.sin6_addr) != 0) {
            ftp_reply(c, 504, "Only client IP allowed in PORT command.");
            return (int)kFail;
        }
        a.sin6_len = sizeof a;
        a.sin6_family = RTOS_AF_INET6;
        a.sin6_port = htons(portNumber);
        memset(&s.dataAddr, 0, sizeof s.dataAddr);
        memcpy(&s.dataAddr, &a, sizeof a);
        return ftp_reply(c, 200, "EPRT command successful."), 0;
    }
    if (is(line, "PWD") || is(line, "XPWD")) {
        char text[64];
        snprintf(text, sizeof text, "Current directory is \"%s\".", s.dir);
        return ftp_reply(c, 257, text), 0;
    }
    if (is(line, "REST")) {
        if (s.dataOpen)
            closeData(s, false);
        return ftp_reply(c, 226, "Abort Successful."), 0;
    }
    if (is(line, "STOR")) {
        char path[64];
        ftp_build_path(s.dir, arg, path, sizeof path);
        if (dmGetUint32Or(cKeyTcpAppFTPCtrl, 0, 0) != 1)
            return ftp_reply(c, 421, "Print Service not available."), 0;
        return ftp_print(s) == 0 ? 0 : (int)kFail;
    }
    if (is(line, "STRU"))
        return ftp_reply(c, strcasecmp(arg, "F") == 0 ? 200 : 504,
                         strcasecmp(arg, "F") == 0 ? "File structure set to NO RECORD." : "Parameter not accepted."),
               0;
    if (is(line, "SYST"))
        return ftp_reply(c, 215, "UNIX Type: L8."), 0;
    if (is(line, "TYPE")) {
        if (strcasecmp(arg, "A") == 0) {
            s.state |= fAscii;
            return ftp_reply(c, 200, "Type set to A, Using ASCII mode to transfer files."), 0;
        }
        if (strcasecmp(arg, "I") == 0) {
            s.state &= (uint8_t)~fAscii;
            return ftp_reply(c, 200, "Type set to I, Using binary mode to transfer files."), 0;
        }
        return ftp_reply(c, 504, "Parameter not accepted."), 0;
    }
    return ftp_reply(c, 500, "Command unrecognized or unimplemented."), 0;
}

void ftp_remove_session(Session &s)
{
    free(s.buffer);
    s.buffer = nullptr;
    closeData(s, true);
    ftp_close_connection(&s.control, false);
    if (s.events != nullptr)
        qvEventClose(&s.events);
    lock();
    memset(&s, 0, sizeof s);
    g_count--;
    unlock();
}

// Reads one command line: 1 a line, 0 the peer closed, -1 a failure or an overlong line.
int readCommand(Session &s, char *line)
{
    int n = 0;
    bool sawCr = false;
    for (;;) {
        char c;
        int got = qvNetRecv(s.control, &c, 1, 0);
        if (got == 0) {
            ftp_reply(s.control, 221, "Dropping connection.");
            return 0;
        }
        if (got < 0)
            return -1;
        if (c == '\r') {
            sawCr = true;
            continue;
        }
        if (c == '\n')
            break;
        line[n++] = c;
        if (n == kCmdMax) {
            if (!sawCr) {
                ftp_reply(s.control, 504, "Comand length not supported.");
                return -1;
            }
            break;
        }
    }
    line[n] = '\0';
    return 1;
}

int ftp_session(int entry, int, int, int, int, int, int, int, int, int)
{
    Session &s = g_sessions[entry];
    int length = sizeof s.peer;
    qvNetGetPeerName(s.control, (struct sockaddr *)&s.peer, &length);
    s.dataAddr = s.peer;
    bool ok = qvEventOpen(&s.events) == 0;
    for (uint32_t k : {mirlKeyTcpConfigTCPIPState, cKeyTcpAppFTPCtrl, cKeyBpState, cKeyBpPeriphStatIntervNeeded,
                       cKeyBpPeriphStatBusy, cKeyBpPeriphStatInitialize})
        ok = ok && qvEventRegister(s.events, k) == 0;
    if (!ok) {
        ftp_remove_session(s);
        return 0;
    }
    strcpy(s.dir, "/");
    ftp_reply(s.control, 220, "FTP Server Ready");
    qvHandle_t h = nullptr;
    qvHandleCreate(&h);
    while (s.state != stEnded) {
        qvHandleClearAllResources(h);
        qvHandleAddResourceMode(h, s.control, 1);
        qvHandleAddResourceMode(h, s.events, 1);
        uint32_t seconds = interactiveIdle();
        qvTimeout_t t = {seconds, 0};
        uint32_t rc = qvBlock(h, seconds != 0 ? &t : nullptr);
        if (rc == QV_ERR_TIMEOUT) {
            ftp_reply(s.control, 421, "Connection timed out.");
            break;
        }
        if (rc != 0)
            break; // the wait itself fails: the session ends
        if (qvHandleQueryResource(h, s.events, 1) == 1) {
            qvEvent_t e;
            if (qvEventRead(s.events, &e) != 0)
                break;
            if (e.key == mirlKeyTcpConfigTCPIPState)
                setU(mirlKeyTcpConfigAppAck, 0x401);
            if ((e.key == mirlKeyTcpConfigTCPIPState || e.key == cKeyTcpAppFTPCtrl) && !ftpCheckControl())
                break;
            continue;
        }
        if (qvHandleQueryResource(h, s.control, 1) == 1) {
            char line[kCmdMax + 1];
            int r = readCommand(s, line);
            if (r <= 0)
                break;
            if (ftp_process_control(s, line) != 0) {
                s.abort = false;
                break;
            }
        }
    }
    qvHandleDestroy(&h);
    ftp_remove_session(s);
    return 0;
}

// A refused client's 421 goes out in an orderly close: an abortive one would discard the reply
// still in the send buffer, or reset the connection before the client has read it.
void ftp_start_session()
{
    rtos_sockaddr_storage peer;
    memset(&peer, 0, sizeof peer);
    int length = sizeof peer;
    vantor_resource_t *c = nullptr;
    lock();
    if (qvNetAccept(g_listen, &c, (struct sockaddr *)&peer, &length) != 0 || c == nullptr) {
        unlock();
        return;
    }
    bool v6;
    uint32_t v4 = ipv4Of(peer, &v6);
    if (!v6 && tcpValidateHost(v4) == 0) {
        char text[64];
        addressText(peer, text, sizeof text);
        printf("connection from %s denied due to access failure\n", text);
        ftp_reply(c, 421, "Session access restricted, closing control connection.");
        ftp_close_connection(&c, false);
        unlock();
        return;
    }
    int entry = -1;
    for (int i = 0; i < kClients && entry < 0; i++)
        if (!g_sessions[i].inUse)
            entry = i;
    if (entry < 0) {
        qvNetSetKeepAlive(c, 1);
        ftp_reply(c, 421, "Too many users logged in, closing control connection.");
        ftp_close_connection(&c, false);
        unlock();
        return;
    }
    qvNetSetKeepAlive(c, 1);
    Session &s = g_sessions[entry];
    memset(&s, 0, sizeof s);
    s.entry = entry;
    s.control = c;
    s.state = stConnected;
    s.inUse = true;
    g_count++;
    char name[20];
    snprintf(name, sizeof name, "tFtpSession%d", entry);
    s.taskId = taskSpawn(name, 70, 0, 10240, ftp_session, entry, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (s.taskId == -1) {
        ftp_reply(c, 421, "Resource not available, closing control connection.");
        ftp_close_connection(&s.control, false);
        memset(&s, 0, sizeof s);
        g_count--;
    }
    unlock();
}

void ftp_disable()
{
    ftp_close_connection(&g_listen, false);
    lock();
    unlock();
    if (g_ftpState > 2)
        g_ftpState = 2;
}

int ftp_enable()
{
    if (g_ftpState != 2)
        return 0;
    int family = (int)qvNetIPGetPreferredFamily();
    if (family != RTOS_AF_INET && family != RTOS_AF_INET6)
        family = RTOS_AF_INET;
    if (qvNetSocket(&g_listen, family, RTOS_SOCK_STREAM, 0) != 0)
        return (int)kFail;
    g_ftpState = 3;
    qvNetSetReUseAddr(g_listen, 1);
    struct rtos_addrinfo hints, *list = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = RTOS_AI_PASSIVE;
    hints.ai_family = family;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    hints.ai_protocol = 6;
    int rc = (int)kFail;
    if (qvBSDGetaddrinfo(nullptr, "21", &hints, &list) == 0 && list != nullptr && list->ai_next == nullptr &&
        list->ai_family == family &&
        qvNetBind(g_listen, (const struct sockaddr *)list->ai_addr, (int)list->ai_addrlen) == 0) {
        g_ftpState = 4;
        qvNetSetSendBuf(g_listen, 1, 1460);
        qvNetSetRecvBuf(g_listen, 1, 1460);
        if (qvNetListen(g_listen, 5) == 0) {
            g_ftpState = 5;
            rc = 0;
        }
    }
    if (list != nullptr)
        qvBSDFreeaddrinfo(list);
    if (rc != 0)
        ftp_disable();
    return rc;
}

const uint32_t kServerKeys[] = {mirlKeyTcpConfigTCPIPState, mirlKeyTcpConfigTCPIPv6State, cKeyTcpAppFTPCtrl,
                                cKeyBpState};

void ftp_remove_server()
{
    ftp_disable();
    if (g_events != nullptr) {
        for (uint32_t k : kServerKeys)
            qvEventUnregister(g_events, k);
        qvEventClose(&g_events);
    }
    qvHandleDestroy(&g_handle);
    g_ftpState = 1;
}

void ftp_process_notification(const qvEvent_t &e)
{
    if (e.key == mirlKeyTcpConfigTCPIPState) {
        uint32_t v = e.value <= 1 ? 0x400 + e.value : 0x400;
        setU(mirlKeyTcpConfigAppAck, v);
    } else if (e.key == mirlKeyTcpConfigTCPIPv6State) {
        setU(cKeyTcpConfigTCPIPv6StateAck, e.value == 1 ? 0x2001 : 0x2000);
    }
    ftp_disable();
    if (ftpCheckControl())
        ftp_enable();
}

int ftp_server(int, int, int, int, int, int, int, int, int, int)
{
    if (qvHandleCreate(&g_handle) != 0 || qvEventOpen(&g_events) != 0) {
        ftp_remove_server();
        return 0;
    }
    setU(mirlKeyTcpConfigAppRegister, 0x401);
    setU(mirlKeyTcpConfigIPv6AppRegister, 0x2001);
    for (uint32_t k : kServerKeys)
        if (qvEventRegister(g_events, k) != 0) {
            ftp_remove_server();
            return 0;
        }
    // The listener opens at start when the stacks are up and FTP printing is enabled.
    if (ftpCheckControl())
        ftp_enable();
    while (g_ftpState >= 2) {
        qvHandleClearAllResources(g_handle);
        qvHandleAddResourceMode(g_handle, g_events, 1);
        if (g_ftpState == 5 && g_listen != nullptr)
            qvHandleAddResourceMode(g_handle, g_listen, 1);
        if (qvBlock(g_handle, nullptr) != 0)
            break;
        if (qvHandleQueryResource(g_handle, g_events, 1) == 1) {
            qvEvent_t e;
            if (qvEventRead(g_events, &e) != 0)
                break;
            ftp_process_notification(e);
            continue;
        }
        if (g_listen != nullptr && qvHandleQueryResource(g_handle, g_listen, 1) == 1)
            ftp_start_session();
    }
    ftp_remove_server();
    return 0;
}

int ftpPrintMain(int, int, int, int, int, int, int, int, int, int)
{
    ftp_activate();
    return 0;
}

int ftpValidate(uint32_t, const void *value, uint32_t)
{
    uint32_t v;
    memcpy(&v, value, 4);
    return v <= 1 ? 0 : -1;
}

// The transaction manager's check of both keys: 0 or 1.
int ValidateFTPKeys(void *, tmSessionObject_t *object)
{
    uint32_t v = 0;
    if (object == nullptr || object->value == nullptr)
        return (int)0x80000008u;
    memcpy(&v, object->value, 4);
    return v <= 1 ? 0 : (int)0x80000008u;
}

int uGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    return dmGetDefault(context, buffer, key, length, index);
}

} // namespace

extern "C" {

int ftpPrintVantorCreateKeys(void)
{
    dmCreateUint32(cKeySuFtpPkgState, uGet, dmSetDefault, ftpValidate, isPrintCapable() ? 1u : 2u, &uFtpPkgState, 1);
    int rc = dmCreateUint32(cKeyTcpAppFTPCtrl, uGet, dmSetDefault, ftpValidate, 0, &uFtpCtrl, 1);
    if (rc < 0)
        lmcLog(LM_LEVEL_ERROR, 0, __FILE__, __LINE__, g_modId, 0, 0, "Error in qvDataSet(mirlKeyFTPCtrl)");
    dmEnsure(mirlKeyTcpLastJobInetAddress, 47, nullptr);
    return rc < 0 ? rc : 0;
}

int ftpModuleTest(void) { return 0; }

int ftp_init(void)
{
    g_count = 0;
    memset(g_sessions, 0, sizeof g_sessions);
    g_ftpState = 1;
    if (qvOSSemCreate(&g_sem, 1, 1) != 0) { // binary, free
        g_ftpState = 0;
        return (int)QV_ERR_FAILURE;
    }
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, "FTP", 0, 21, 21, 6, 4, 19);
    pmRegisterService(&service);
    pmSetSimpleService(&service, "FTP", 1, 20, 20, 6, 4, 19);
    pmRegisterService(&service);
    pmSetSimpleService(&service, "FTP", 0, 5120, 5122, 6, 4, 19);
    pmRegisterService(&service);
    return 0;
}

int ftp_print_init(void)
{
    qvLogModuleRegister(&g_modId, "FTP PRINT ASSET", ftpModuleTest);
    int rc = ftp_init();
    for (uint32_t key : {cKeySuFtpPkgState, cKeyTcpAppFTPCtrl}) {
        tmObjectRegistration_t r;
        memset(&r, 0, sizeof r);
        r.key = key;
        r.dataType = 0;
        r.setHandler = ValidateFTPKeys;
        int error = 0;
        tmRegisterObject(eCfgMgrGeneral, &r, &error);
    }
    return rc;
}

int ftp_activate(void)
{
    if (g_ftpState != 1)
        return 0;
    g_ftpState = 2; // before the task looks at it
    if (taskSpawn("tMirlFtpSrvr", 70, 0, 8092, ftp_server, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1) {
        g_ftpState = 1;
        return (int)kFail;
    }
    return 0;
}

int ftp_print_actv(void)
{
    return taskSpawn("tMirlFtp", 70, 0, 8092, ftpPrintMain, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? (int)kFail : 0;
}

int vantor_ftpPrintInit(void)
{
    if (g_initDone)
        return 0;
    g_initDone = true;
    ftpPrintVantorCreateKeys();
    return ftp_print_init();
}

int vantor_ftpPrintActv(void)
{
    if (g_actvDone)
        return 0;
    g_actvDone = true;
    return ftp_print_actv();
}

uint32_t ftpServerState(void) { return g_ftpState; }

int ftpClientCount(void)
{
    if (g_sem == nullptr)
        return 0;
    lock();
    int n = g_count;
    unlock();
    return n;
}

} // extern "C"
