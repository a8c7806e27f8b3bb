// The LPD server "mirllpd": RFC 1179 on TCP port 515. One task accepts one command connection
// at a time, answers queue-state and remove-jobs commands at once and keeps each receive-a-job
// connection in one of 8 job slots; one slot at a time is the current job, acknowledged, and
// its control and data files go to the printer through a job stream.
#include "lpdServer.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "autoSense.h"
#include "dmLib.h"
#include "iosLib.h"
#include "jobStream.h"
#include "lmLib.h"
#include "lpdCtl.h"
#include "lpdQueue.h"
#include "mirlModule.h"
#include "netsecLib.h"
#include "printListen.h"
#include "qvApi.h"
#include "qvBuf.h"
#include "sockLib.h"
#include "tmLib.h"
#include "valLib.h"
#include "vslPeriph.h"
#include "vslTaskLib.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys4B.h"
#include "dmKeys4D.h"
#include "dmKeys50.h"

namespace {

// Runs the print service as one task that repeats checkTcpStack, mainEnable and serve. In serve it
// blocks on the events, on the listener or command connection, and on the current job's socket and
// stream. A receive-a-job command hands its socket to a slot, startNextJob moves one slot into the
// job port, portPass carries bytes from socket to rx to stream, and finishJob clears up and starts
// the next slot. The task keeps its state in g_s, g_c and g_j without locks, while the connection
// counters go through the data manager. lpd_init has to succeed before lpd_activate spawns the
// task.
const uint32_t kFail = 0x80000000u;
const int kSlots = 8;
const int kRecvMax = 64240;
// The low bit is added to register or to acknowledge a stack that is up, and left out for the
// opposite: 0x701 against 0x700 for IPv4.
const uint32_t kAppId4 = 0x700, kAppId6 = 0x200; // our ids with the TCP/IP and IPv6 managers

enum { kDisabled = 2, kEnabled = 3 };
// kPieces marks a command connection whose line has begun but has not yet shown a line feed.
enum { kIdle = 1, kPieces = 5 };
// Receive states of the job connection.
enum { rsSub = 1, rsDataEnd = 2, rsData = 3, rsCtl = 4, rsCtlEnd = 6 };

// A waiting client. The slot owns the socket while open is set; once the job becomes current the
// socket and the count move to the job port, but inUse stays set so that the slot is not given
// away before finishJob clears it.
struct JobSlot {
    bool open;
    vantor_resource_t *sock;
    int type;
    char name[33];
    int port;
    bool active;
    bool inUse;
    bool counted; // raised 0x84D0026 when it was queued, not lowered yet
    char label[LPD_LABEL_SIZE];
    uint32_t queuedAt;
    rtos_sockaddr_storage peer;
};

// The one job being received, together with the slots that wait behind it. The fields copied from
// a slot are valid while current is set.
struct JobPort {
    lpdJobFields_t f;
    int state;
    int handler;
    bool ctlSeen, dataSeen;
    bool variant; // subcommand 4 or 5 used: one more reply 0 at the connection's end
    int port;
    // Makes finishJob abort the connection instead of closing it in order; set for a refusal
    // without turbo, an idle time-out and a removed job.
    bool resetDue;
    bool current;
    bool counted;
    int type;
    char qname[4];
    char label[LPD_LABEL_SIZE];
    vantor_resource_t *sock;
    vantor_resource_t *stream;
    // Readiness seen by serve is remembered here until portPass uses it up, and a side already
    // known to be ready is not watched again meanwhile.
    bool sockRd, sockWr, strRd, strWr;
    bool needMore; // an incomplete line waits in rx for the rest
    bool untilClose; // the data file runs until the connection closes
    bool firstWrite;
    bool dataStarted;
    bool error;
    // Bytes still to be taken from the announced control or data file, including prefix bytes that
    // dataStep inserts into rx.
    uint32_t remaining;
    uint32_t lastActivity;
    int slot;
    int lastStarted;
    uint32_t writeSize;
    qvBuffer_t rx;
    JobSlot slots[kSlots];
    rtos_sockaddr_storage peer;
};

struct Command {
    int state, prevState;
    bool open;
    vantor_resource_t *sock;
    rtos_sockaddr_storage peer;
    uint32_t closedEmpty;
    uint32_t negatives;
    // The extra byte leaves room for the terminator that commandEvent writes after a line of full
    // length.
    char pieces[LPD_CMD_MAX + 1];
    int held;
    uint32_t lastData;
};

struct Server {
    int mainState;
    bool tmRegistered, tcpRegistered, v6Registered, lastWasV6;
    int taskId;
    uint32_t modId;
    qvHandle_t handle;
    vantor_resource_t *events;
    vantor_resource_t *listen;
    bool listening;
    bool restartIdle; // a stack came up: the listener is opened again once no job is under way
    int family; // of the listener
    uint32_t idle; // seconds; 0 no time-out
    bool suspended;
    uint32_t bpType;
};

Server g_s;
Command g_c;
JobPort g_j;
bool g_initDone;

uint32_t uLpdPkgState, uLpdCtrl, uLpdTurbo, uLpdConfigBanner, uLpdExit;

void setU(uint32_t key, uint32_t value) { dmSetUint32(key, value, 0); }
// In one step under the data manager's lock: the LPD server and the raw ports' tasks count
// the same objects.
void addU(uint32_t key, int32_t amount) { dmIncrement(key, amount, 0); }
uint32_t now() { return tickGet(); }
uint32_t ticksPerSec() { return (uint32_t)sysClkRateGet(); }
bool turbo() { return dmGetUint32Or(mirlKeyLPDTurbo, 1, 0) != 0; }

void activeUp() { addU(mirlKeyTcpStatActiveConns, 1); }
// The test keeps the counter from being lowered when it already reads zero.
void activeDown()
{
    if (dmGetUint32Or(mirlKeyTcpStatActiveConns, 0, 0) > 0)
        addU(mirlKeyTcpStatActiveConns, -1);
}

// ---- sockets
void sendByte(vantor_resource_t *s, uint8_t b)
{
    if (s != nullptr)
        qvNetSend(s, &b, 1, 0);
}

// Linger switched on with a time of zero makes the close abort the connection with a TCP reset.
// The caller's pointer is cleared, so closing the same variable again does nothing.
void closeSock(vantor_resource_t **s, bool reset)
{
    if (*s == nullptr)
        return;
    if (reset) {
        struct rtos_linger l = {1, 0};
        qvNetSetLinger(*s, &l);
    }
    qvNetClose(s);
    *s = nullptr;
}

// The peer as text; an IPv4-mapped peer as its IPv4 address. The IPv4 address (0 for IPv6).
uint32_t peerText(const rtos_sockaddr_storage &peer, char *out, int size, bool *trueV6)
{
    *trueV6 = false;
    // A peer of another address family leaves the text empty, which sameHost treats as no match.
    out[0] = '\0';
    if (peer.ss_family == RTOS_AF_INET) {
        const rtos_sockaddr_in *a = (const rtos_sockaddr_in *)&peer;
        qvBSDInet_ntop(RTOS_AF_INET, &a->sin_addr, out, size);
        return a->sin_addr.s_addr;
    }
    if (peer.ss_family == RTOS_AF_INET6) {
        static const uint8_t mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
        const rtos_sockaddr_in6 *a = (const rtos_sockaddr_in6 *)&peer;
        if (memcmp(a->sin6_addr.s6_bytes, mapped, 12) == 0) {
            uint32_t v4;
            memcpy(&v4, a->sin6_addr.s6_bytes + 12, 4);
            qvBSDInet_ntop(RTOS_AF_INET, &v4, out, size);
            return v4;
        }
        *trueV6 = true;
        qvBSDInet_ntop(RTOS_AF_INET6, &a->sin6_addr, out, size);
    }
    return 0;
}

// The same host: IPv4 and IPv4-mapped peers compare by their IPv4 address.
bool sameHost(const rtos_sockaddr_storage &a, const rtos_sockaddr_storage &b)
{
    char ta[64], tb[64];
    bool va, vb;
    peerText(a, ta, sizeof ta, &va);
    peerText(b, tb, sizeof tb, &vb);
    return ta[0] != '\0' && strcmp(ta, tb) == 0;
}

// ---- job port
void clearFields()
{
    memset(&g_j.f, 0, sizeof g_j.f);
    g_j.ctlSeen = g_j.dataSeen = g_j.variant = false;
    g_j.untilClose = g_j.needMore = false;
    g_j.remaining = 0;
}

// The flag makes the release happen once per job, although both the abort subcommand and finishJob
// call this.
void countDown()
{
    if (g_j.counted) {
        g_j.counted = false;
        activeDown();
    }
}

// A zero is held back while replyDeferred is set. A refusal is a 0xFF byte in turbo mode,
// otherwise a reset that finishJob carries out, so a caller that refuses must also return kFail.
void reply(uint8_t b)
{
    if (b == 0) {
        if (!g_j.f.replyDeferred)
            sendByte(g_j.sock, 0);
        return;
    }
    if (turbo())
        sendByte(g_j.sock, 0xFF);
    else
        g_j.resetDue = true;
}

void closeStream()
{
    if (g_j.stream != nullptr)
        qvJobStreamClose(&g_j.stream);
    g_j.stream = nullptr;
}

// Needs printer link state 4, the same value checkTcpStack waits for. On failure the stream
// pointer stays null; on success the stream flags are cleared, because the old readiness belonged
// to an earlier stream.
int openStream()
{
    if (dmGetUint32Or(cKeyBpState, 0, 0) != 4)
        return (int)kFail;
    if (qvJobStreamOpen(&g_j.stream, QV_JOBSTREAM_KIND_PRINT) != 0) {
        g_j.stream = nullptr;
        return (int)kFail;
    }
    if (qvJobStreamSetWriteSize(g_j.stream, kRecvMax) != 0) {
        closeStream();
        return (int)kFail;
    }
    g_j.writeSize = kRecvMax;
    g_j.firstWrite = true;
    g_j.strRd = g_j.strWr = false;
    return 0;
}

// The stream may take only part of the bytes, so writing resumes at the first one not taken. When
// it takes none, the task sleeps a tick and tries again.
int writeAll(const char *bytes, int length)
{
    int at = 0;
    while (at < length) {
        int n = qvJobStreamWrite(g_j.stream, bytes + at, length - at);
        if (n < 0)
            return n;
        if (n == 0)
            taskDelay(1);
        at += n;
    }
    return 0;
}

// The argument 1 selects the queue's append strings; prefixData passes 0 for the prepend strings.
int appendStrings()
{
    if (g_j.stream == nullptr)
        return 0;
    char bytes[LPD_APPEND_MAX + 1];
    int n = lpdQueueStringBytes(g_j.qname, 1, bytes, sizeof bytes);
    return n > 0 ? writeAll(bytes, n) : 0;
}

void readStreamFlush();

// The slot's client is gone: its connection reset and its count released.
void dropSlot(JobSlot &s)
{
    // A slot whose job is current has open and counted cleared already, so for it only the record
    // is wiped; the job port still holds the connection.
    if (s.open)
        closeSock(&s.sock, true);
    if (s.counted)
        activeDown();
    memset(&s, 0, sizeof s);
    s.type = eQAuto;
}

// Drops waiting clients that have been queued for longer than the idle time. With 270 seconds and
// 100 ticks a second, 27,100 ticks give 271 and the slot goes, while 27,050 give 270 and it stays.
// The unsigned difference also holds when the tick counter wraps.
void expireWaiting()
{
    if (g_s.idle == 0)
        return;
    for (int i = 0; i < kSlots; i++) {
        JobSlot &s = g_j.slots[i];
        if (s.inUse && s.open && (now() - s.queuedAt) / ticksPerSec() > g_s.idle)
            dropSlot(s);
    }
}

void startNextJob();

// Ends the current job however it came to an end. The slot is wiped while its number is still
// known, and startNextJob comes last because it returns at once while current is set and fills the
// fields cleared here.
void finishJob()
{
    if (g_j.resetDue) {
        closeSock(&g_j.sock, true);
        expireWaiting();
    } else {
        closeSock(&g_j.sock, false);
    }
    closeStream();
    countDown();
    clearFields();
    g_j.current = false;
    g_j.resetDue = false;
    if (g_j.slot >= 0)
        memset(&g_j.slots[g_j.slot], 0, sizeof(JobSlot));
    g_j.slot = -1;
    g_j.type = eQAuto;
    g_j.qname[0] = g_j.label[0] = '\0';
    g_j.error = g_j.dataStarted = false;
    g_j.sockRd = g_j.sockWr = g_j.strRd = g_j.strWr = false;
    qvBufDelete(&g_j.rx);
    // periphStatus may have set the idle time to 0 during the job, so the configured value is
    // fetched again.
    g_s.idle = dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 270, 0);
    startNextJob();
}

// While the printer reports one of these conditions the idle time is 0, which switches the
// time-outs off, so a client is not cut off because the printer is holding things up. Printing
// counts only before this job's own data has started.
void periphStatus()
{
    bool busy = dmGetUint32Or(cKeyBpPeriphStatIntervNeeded, 0, 0) != 0 ||
                dmGetUint32Or(cKeyBpPeriphStatOffline, 0, 0) != 0 ||
                dmGetUint32Or(cKeyBpPeriphStatInitialize, 0, 0) != 0 ||
                (!g_j.dataStarted && dmGetUint32Or(cKeyBpPeriphStatPrinting, 0, 0) != 0);
    g_s.suspended = busy;
    g_s.idle = busy ? 0 : dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 270, 0);
}

void startNextJob()
{
    if (g_j.current)
        return;
    // Slots take turns: after slot 2 the search runs 3, 4, 5, 6, 7, 0, 1, 2. After slot 6 or 7, or
    // before the first job, it begins at 0, and the modulo still brings in all eight.
    int first = g_j.lastStarted < 0 || g_j.lastStarted >= 6 ? 0 : g_j.lastStarted + 1;
    for (int k = 0; k < kSlots; k++) {
        int i = (first + k) % kSlots;
        JobSlot &s = g_j.slots[i];
        if (!s.inUse)
            continue;
        if (openStream() != 0) {
            // The printer is not there: the client is refused rather than left waiting.
            if (s.open) {
                if (turbo())
                    sendByte(s.sock, 0xFF);
                // With turbo the client reads the 0xFF and then an orderly close; without it the
                // reset alone tells of the refusal.
                closeSock(&s.sock, !turbo());
            }
            if (s.counted)
                activeDown();
            memset(&s, 0, sizeof s);
            continue;
        }
        g_j.slot = i;
        g_j.lastStarted = i;
        g_j.type = s.type;
        memcpy(g_j.qname, s.name, 3);
        g_j.qname[3] = '\0';
        g_j.port = s.port;
        memcpy(g_j.label, s.label, sizeof g_j.label);
        g_j.sock = s.sock;
        g_j.peer = s.peer;
        // Count and socket change owner here. Clearing them in the slot keeps dropSlot from
        // releasing either a second time.
        g_j.counted = s.counted;
        s.counted = false;
        s.open = false;
        s.sock = nullptr;
        g_j.f.replyDeferred = 0;
        // The idle clock starts when the job becomes current, so time spent waiting in the slot is
        // not held against it.
        g_j.lastActivity = now();
        periphStatus();
        s.active = true;
        g_j.current = true;
        g_j.state = rsSub;
        // The figures 29200 and 64240 apply only if the window-size key cannot be read.
        int rcv = (int)dmGetUint32Or(mirlKeyTcpConfigWindowSize, g_s.bpType == 6 ? 29200 : 64240, 0);
        qvNetSetRecvBuf(g_j.sock, 1, rcv);
        // This zero answers the receive-a-job command itself. It is sent only now, so a client
        // waiting in a slot has no acknowledgement yet and holds back its subcommands.
        sendByte(g_j.sock, 0);
        return;
    }
}

// On 0 the socket belongs to the slot and the caller must forget it, even though startNextJob may
// already have closed it. On kFail the caller still owns it.
int addJobToQueue(int port, int type, const char *name, vantor_resource_t *sock, const char *label,
                  const rtos_sockaddr_storage &peer)
{
    int free = -1;
    for (int i = 0; i < kSlots && free < 0; i++)
        if (!g_j.slots[i].inUse)
            free = i;
    if (free < 0)
        return (int)kFail;
    // In single-connection mode a job is turned away while the shared counter shows an active
    // connection, which may also be one on a raw port.
    if (dmGetUint32Or(mirlKeyTcpConfigMultTcpConn, 0, 0) == 1 && dmGetUint32Or(mirlKeyTcpStatActiveConns, 0, 0) != 0)
        return (int)kFail;
    activeUp();
    JobSlot &s = g_j.slots[free];
    memset(&s, 0, sizeof s);
    s.inUse = true;
    s.counted = true;
    s.type = type;
    snprintf(s.name, sizeof s.name, "%s", name);
    s.port = port;
    snprintf(s.label, sizeof s.label, "%s", label);
    s.sock = sock;
    s.open = true;
    s.queuedAt = now();
    s.peer = peer;
    startNextJob();
    return 0;
}

// Ends the connection's job and starts another on the same connection.
int sendLB(bool toggle)
{
    // With toggle clear, the append strings and a normal end of job are written before the stream
    // is closed. With it set, only the stream's return data is read. Either way the result is that
    // of opening the next stream.
    g_j.ctlSeen = g_j.dataSeen = false;
    if (!toggle) {
        appendStrings();
        if (g_j.stream != nullptr)
            qvJobStreamWriteEOJ(g_j.stream, QV_JOBSTREAM_EOJ_NORMAL);
    } else {
        readStreamFlush();
    }
    closeStream();
    return openStream();
}

// The bytes put in front of the first chunk of a data file: text prefix, prepend strings.
int prefixData(const char *head, int headLength)
{
    // Only an automatic queue looks at the data, and only when more than 3 bytes are there; at
    // most 1470 are examined. A text queue is taken as text without looking.
    bool text = g_j.type == eQText;
    if (g_j.type == eQAuto && headLength > 3)
        text = autoSenseTextJob((const unsigned char *)head, headLength > 1470 ? 1470 : headLength) == 0;
    char pre[1200];
    int n = 0;
    if (text)
        n = lpdPortInitPrinterForText((int)g_s.bpType, pre, sizeof pre);
    n += lpdQueueStringBytes(g_j.qname, 0, pre + n, (int)sizeof pre - n);
    // The bytes go in front of the data in rx and so reach the stream first. The caller has to add
    // the returned count to remaining.
    if (n > 0 && qvBufInsertCopy(&g_j.rx, nullptr, 0, pre, n) != 0)
        return (int)kFail;
    return n;
}

// One subcommand line (with its line feed, length bytes). 0 goes on; kFail finishes the job.
int processSubCmd(const char *line, int length)
{
    uint32_t count = 0;
    char c = line[0];
    // One control file and one data file, in either order, make up a job. A further file announced
    // after both therefore begins a new job on the same connection.
    if ((c == 2 || c == 3 || c == 4 || c == 5) && g_j.ctlSeen && g_j.dataSeen) {
        if (sendLB(g_s.bpType == 6) != 0)
            return (int)kFail;
    }
    switch (c) {
    // The client aborts the job: buffered bytes are thrown away, and kFail leads portPass to
    // finishJob.
    case 1:
        qvBufDelete(&g_j.rx);
        countDown();
        return (int)kFail;
    case 2:
    case 4: {
        g_j.f.jobClass[0] = g_j.f.host[0] = g_j.f.jobName[0] = g_j.f.bannerUser[0] = '\0';
        // A control file needs a length that can be read and is above zero, since only the count
        // tells where the file ends.
        if (lpdParseCount(line, length, c == 4, &count) != 0 || count == 0) {
            reply(0xFF);
            return (int)kFail;
        }
        g_j.f.ctlLength = count;
        if (c == 4) {
            g_j.f.variantSeen = 1;
            g_j.variant = true;
        }
        g_j.remaining = count;
        reply(0);
        // The end states also serve as "announced, not begun": with remaining above zero processRx
        // moves on to rsCtl or rsData, and with zero it looks for the terminating byte and the
        // next subcommand.
        g_j.state = rsCtlEnd;
        g_j.ctlSeen = true;
        return 0;
    }
    case 3:
    case 5: {
        bool afterCtl = g_j.ctlSeen;
        // Subcommand 5 skips the parsing and keeps count 0, so it takes the path for data of
        // unknown length.
        if (c == 3 && lpdParseCount(line, length, 0, &count) != 0)
            return (int)kFail;
        // Without a length the data runs until the client closes, so a control file could not
        // follow it. It is accepted only if the control file has come already.
        if (count == 0) {
            if (!afterCtl) {
                reply(0xFF);
                g_j.state = rsSub;
                return (int)kFail;
            }
            g_j.untilClose = true;
        }
        if (c == 5)
            g_j.variant = true;
        g_j.f.dataLength = count;
        g_j.remaining = count;
        g_j.dataStarted = false;
        reply(0);
        g_j.state = rsDataEnd;
        g_j.dataSeen = true;
        return 0;
    }
    default:
        qvBufDelete(&g_j.rx);
        reply(0xFF);
        g_j.state = rsSub;
        return (int)kFail;
    }
}

// The first write of a data file's first chunk: the job's client in the status keys.
int firstChunk()
{
    char text[64];
    bool v6;
    uint32_t v4 = peerText(g_j.peer, text, sizeof text, &v6);
    g_j.dataStarted = true;
    // The address key receives 0 for a true IPv6 client; the text key below holds either kind.
    dmSetIpAddr(cKeyTcpStatAddr12, v4, 0);
    // A binary PostScript job is refused unless bit 0x100 is set in the printer's supported
    // languages.
    if (g_j.type == eQBinPs) {
        if ((dmGetUint32Or(mirlKeyPeriphSupportedLang, 0, 0) & 0x100u) == 0) {
            reply(0xFF);
            return (int)kFail;
        }
        if (g_s.bpType == 3 || g_s.bpType == 5)
            qvJobStreamSetJobType(g_j.stream, 1);
    }
    // openStream raises firstWrite, so the client's address is recorded once per stream, whereas
    // dataStarted is cleared for each data file.
    if (g_j.firstWrite) {
        g_j.firstWrite = false;
        dmSetString(mirlKeyTcpLastJobInetAddress, text, 0);
    }
    return 0;
}

// Data-file bytes at the head of rx to the job stream: one write. 1 when the stream must be
// writable again first, 0 to go on, kFail to finish the job.
int dataStep()
{
    int held = qvBufLength(&g_j.rx);
    if (!g_j.dataStarted) {
        // The head is copied without being removed from rx, and is cut at the file's end so that
        // bytes of a following subcommand do not influence the text sensing.
        char head[1470];
        int take = held < (int)sizeof head ? held : (int)sizeof head;
        if (!g_j.untilClose && (uint32_t)take > g_j.remaining)
            take = (int)g_j.remaining;
        qvBufExtractCopy(&g_j.rx, nullptr, 0, head, take);
        if (firstChunk() != 0)
            return (int)kFail;
        int added = prefixData(head, take);
        if (added < 0)
            return (int)kFail;
        // The inserted bytes are written and subtracted like file bytes. A 1000-byte file with a
        // 20-byte prefix counts down from 1020; without this the last 20 bytes would be read as
        // subcommands.
        g_j.remaining += (uint32_t)added;
        held += added;
    }
    int n = held;
    if (!g_j.untilClose && (uint32_t)n > g_j.remaining)
        n = (int)g_j.remaining;
    if ((uint32_t)n > g_j.writeSize)
        n = (int)g_j.writeSize;
    if (n > 0) {
        // The stream may take fewer than n bytes, so remaining falls by what was written and the
        // rest waits for the next pass.
        int w = qvBufJobStreamWrite(g_j.stream, &g_j.rx, n);
        if (w < 0)
            return (int)kFail;
        if (!g_j.untilClose)
            g_j.remaining -= (uint32_t)w;
    }
    if (!g_j.untilClose && g_j.remaining == 0)
        g_j.state = rsDataEnd; // its terminating zero byte is acknowledged next
    // One write uses up one writable notice, so the caller has to wait for the stream again even
    // if rx still holds data.
    return 1;
}

// Control-file bytes at the head of rx: complete lines parsed. 1 when more must arrive first.
int ctlStep()
{
    char copy[LPD_SUBCMD_MAX];
    int held = qvBufLength(&g_j.rx);
    int take = held;
    if ((uint32_t)take > g_j.remaining)
        take = (int)g_j.remaining;
    if (take > LPD_SUBCMD_MAX)
        take = LPD_SUBCMD_MAX;
    // The bytes are copied first and cut from rx only once the parser has told how many belong to
    // complete lines.
    qvBufExtractCopy(&g_j.rx, nullptr, 0, copy, take);
    int consumed = 0;
    if (lpdPortParseLines(&g_j.f, copy, take, &consumed) != 0) {
        reply(0xFF);
        return (int)kFail;
    }
    if (consumed == 0) {
        if ((uint32_t)take == g_j.remaining) {
            consumed = take; // a last line without its line feed
        } else if (take == LPD_SUBCMD_MAX) {
            reply(0xFF); // a line longer than any control-file line
            return (int)kFail;
        } else {
            // Without this flag portPass would parse the same partial line over and over instead
            // of reading from the socket.
            g_j.needMore = true; // the rest of the line is still on the connection
            return 1;
        }
    }
    qvBufCut(&g_j.rx, nullptr, 0, consumed);
    g_j.remaining -= (uint32_t)consumed;
    if (g_j.remaining == 0) {
        g_j.state = rsCtlEnd;
        // The page is written as soon as the control file is complete, so it precedes the data
        // when the control file comes first. It needs the banner key at 1 and a banner user in the
        // file.
        if (dmGetUint32Or(mirlKeyLPDConfigBanner, 0, 0) == 1 && g_j.f.bannerUser[0] != '\0') {
            char page[1024];
            int n = lpdBuildBanner(&g_j.f, (int)g_s.bpType, page, sizeof page);
            if (n > 0 && writeAll(page, n) != 0)
                return (int)kFail;
        }
    }
    return 0;
}

// Works through rx. 1 waits for the stream (or more data), kFail finishes the job.
int processRx()
{
    for (;;) {
        // Each round takes one step from the head of rx: a piece of a file, a run of zero bytes, a
        // change of state or one subcommand line. Several subcommands received together are thus
        // handled in a single call.
        int held = qvBufLength(&g_j.rx);
        if (held == 0)
            return 0;
        if (g_j.state == rsData)
            return dataStep();
        if (g_j.state == rsCtl) {
            int r = ctlStep();
            if (r != 0)
                return r;
            continue;
        }
        // A file without a known length is not done until the connection ends, whatever remaining
        // says.
        bool fileDone = g_j.remaining == 0 && !g_j.untilClose;
        if (g_j.state == rsSub || fileDone) {
            // Leading zero bytes end a file: one acknowledgement for them.
            char z[64];
            int n = qvBufExtractCopy(&g_j.rx, nullptr, 0, z, held < 64 ? held : 64);
            int zeros = 0;
            while (zeros < n && z[zeros] == '\0')
                zeros++;
            if (zeros > 0) {
                qvBufCut(&g_j.rx, nullptr, 0, zeros);
                // The reply is no longer put off once the file's end has been seen. Two zeros
                // followed by subcommand 3 give one acknowledgement, and the next round reads the
                // subcommand.
                g_j.f.replyDeferred = 0;
                reply(0);
                continue;
            }
        }
        if ((g_j.state == rsCtlEnd || g_j.state == rsDataEnd) && !fileDone) {
            g_j.state = g_j.state == rsCtlEnd ? rsCtl : rsData;
            continue;
        }
        // A subcommand line.
        char line[LPD_SUBCMD_MAX];
        int n = qvBufExtractCopy(&g_j.rx, nullptr, 0, line, held < LPD_SUBCMD_MAX ? held : LPD_SUBCMD_MAX);
        const char *lf = (const char *)memchr(line, '\n', (size_t)n);
        if (lf == nullptr) {
            if (n >= LPD_SUBCMD_MAX) {
                qvBufDelete(&g_j.rx);
                reply(0xFF);
                return (int)kFail;
            }
            g_j.needMore = true;
            return 1;
        }
        int length = (int)(lf - line) + 1;
        // The line is cut before it is carried out, so rx then begins with the first byte of the
        // file it announces.
        qvBufCut(&g_j.rx, nullptr, 0, length);
        if (processSubCmd(line, length) != 0)
            return (int)kFail;
    }
}

void connectionEnded()
{
    // State rsSub means that no file was accepted on this connection, so there is nothing to
    // append to.
    if (g_j.state != rsSub) {
        g_j.state = rsSub;
        appendStrings();
        if (g_j.variant)
            sendByte(g_j.sock, 0);
    }
    finishJob();
}

void readStreamFlush()
{
    if (g_j.stream == nullptr)
        return;
    char bc[256];
    // The limit of 64 reads keeps a stream that always has something to say from holding the task.
    // An end-of-job acknowledgement finishes the job at once, so a caller must look at g_j again
    // afterwards.
    for (int k = 0; k < 64; k++) {
        int n = qvJobStreamRead(g_j.stream, bc, sizeof bc);
        if ((uint32_t)n == QV_JOBSTREAM_EOJ_ACK) {
            finishJob();
            return;
        }
        if (n <= 0)
            return;
    }
}

void portPass()
{
    if (!g_j.current)
        return;
    if (g_j.stream != nullptr && g_j.strRd) {
        g_j.strRd = false;
        readStreamFlush();
        if (!g_j.current)
            return;
    }
    // Nothing is read from the client until the stream can take more, so a slow printer slows the
    // sender through the TCP window. If the flush above finished one job and started another, the
    // new stream's cleared flag ends the pass here.
    if (!g_j.strWr)
        return;
    bool pending = qvBufLength(&g_j.rx) > 0 && !g_j.needMore;
    if (!pending) {
        // The socket must be writable as well, because the bytes read may call for an immediate
        // reply.
        if (!(g_j.sockRd && g_j.sockWr))
            return;
        g_j.sockRd = g_j.sockWr = false;
        // Reading only fills rx up to kRecvMax: with 100 bytes held, 64140 more are asked for.
        int length = kRecvMax - qvBufLength(&g_j.rx);
        if (qvBufSockRecv(g_j.sock, &g_j.rx, 0, &length) != 0) {
            // A receive error is treated like the client's close, and connectionEnded tidies up in
            // both cases.
            g_j.error = true;
            length = 0;
        }
        if (length == 0) {
            connectionEnded();
            return;
        }
        g_j.needMore = false;
        g_j.lastActivity = now();
    }
    g_j.strWr = false;
    if (processRx() < 0)
        finishJob();
}

// Used when the server goes down. Unlike finishJob it starts no further job; it drops the current
// one and all the waiting ones.
void portReset()
{
    if (g_j.current) {
        closeSock(&g_j.sock, true);
        addU(mirlKeyTcpStatConnsRefused, 1);
        closeStream();
        countDown();
    }
    for (int i = 0; i < kSlots; i++)
        if (g_j.slots[i].inUse)
            dropSlot(g_j.slots[i]);
    clearFields();
    qvBufDelete(&g_j.rx);
    g_j.current = false;
    g_j.slot = -1;
}

// ---- command connection
void closeCommand(bool reset)
{
    closeSock(&g_c.sock, reset);
    g_c.open = false;
    g_c.state = kIdle;
    g_c.held = 0;
}

void queueState(const char *line, int length)
{
    int type, port;
    char name[33];
    lpdTaskDeterminQInfo(line, length, &type, name, &port);
    const char *labels[kSlots];
    for (int i = 0; i < kSlots; i++)
        labels[i] = g_j.slots[i].inUse ? g_j.slots[i].label : nullptr;
    // For the running job the label comes from the job port and not from its slot.
    if (g_j.current && g_j.slot >= 0)
        labels[g_j.slot] = g_j.label;
    char text[LPD_QSTATE_MAX + 1];
    int n = lpdQueueStateText(g_j.current, labels, g_j.slot, type, text, sizeof text);
    if (n > 0)
        qvNetSend(g_c.sock, text, n, 0);
}

void removeJobs(const char *line, int length)
{
    int type, port;
    char name[33];
    lpdTaskDeterminQInfo(line, length, &type, name, &port);
    sendByte(g_c.sock, 0);
    char given[33];
    int rest = 0;
    int n = lpdCmdQueueName(line, length, given, sizeof given, &rest);
    if (n < 0)
        return;
    // The first slot of the named queue; only the job's own host may remove it.
    for (int i = 0; i < kSlots; i++) {
        JobSlot &s = g_j.slots[i];
        // A slot matches on queue type, port, the first n characters of the name in either case,
        // and the client's address. The search stops at the first match, so one command removes at
        // most one job.
        if (!s.inUse || s.type != type || s.port != port || strncasecmp(s.name, given, (size_t)n) != 0 ||
            !sameHost(s.peer, g_c.peer))
            continue;
        if (g_j.current && g_j.slot == i) {
            // The running job is ended through finishJob so that its stream is closed and the next
            // slot gets its turn; a waiting one only needs its slot dropped.
            g_j.resetDue = true;
            finishJob();
        } else {
            dropSlot(s);
        }
        return;
    }
}

void processCommand(char *line, int length)
{
    switch (line[0]) {
    case 1: sendByte(g_c.sock, 0); break;
    case 2: {
        int type, port;
        char name[33];
        lpdTaskDeterminQInfo(line, length, &type, name, &port);
        char text[64], label[LPD_LABEL_SIZE];
        bool v6;
        peerText(g_c.peer, text, sizeof text, &v6);
        lpdMakeLabel(text, label);
        if (addJobToQueue(port, type, name, g_c.sock, label, g_c.peer) == 0) {
            // Returning here skips closeCommand, which would close a connection that the job still
            // needs. The task can now accept the next command connection.
            g_c.sock = nullptr; // the slot's now
            g_c.open = false;
            g_c.state = kIdle;
            return;
        }
        if (turbo())
            sendByte(g_c.sock, 0xFF);
        break;
    }
    case 3:
    case 4: queueState(line, length); break;
    case 5: removeJobs(line, length); break;
    default:
        g_c.negatives++;
        sendByte(g_c.sock, 0xFF);
        break;
    }
    closeCommand(false);
}

void commandEvent()
{
    char buffer[LPD_CMD_MAX + 1];
    int n = qvNetRecv(g_c.sock, buffer, LPD_CMD_MAX, 0);
    // Both an error and a close before the line was complete end up here.
    if (n <= 0) {
        g_c.closedEmpty++;
        if (turbo()) {
            sendByte(g_c.sock, 0xFF);
            closeCommand(false);
        } else {
            closeCommand(true);
        }
        return;
    }
    g_c.lastData = now();
    // The check comes before the copy, as a line may arrive in several pieces that together exceed
    // the buffer.
    if (g_c.held + n > LPD_CMD_MAX) {
        lmcLog(LM_LEVEL_ERROR, 0, __FILE__, __LINE__, g_s.modId, 0, 0, "lpdTaskProcessEvent - Command Too Long \n");
        printf("lpdTaskProcessEvent - Command Too Long \n");
        closeCommand(true);
        return;
    }
    memcpy(g_c.pieces + g_c.held, buffer, (size_t)n);
    g_c.held += n;
    // Only the new piece is searched, since the earlier ones are known to have no line feed.
    if (memchr(buffer, '\n', (size_t)n) == nullptr) {
        // The earlier state is saved with the first piece only; a later piece would otherwise save
        // kPieces over it.
        if (g_c.state != kPieces)
            g_c.prevState = g_c.state;
        g_c.state = kPieces;
        return;
    }
    if (g_c.state == kPieces)
        g_c.state = g_c.prevState;
    int length = g_c.held;
    g_c.pieces[length] = '\0';
    g_c.held = 0;
    processCommand(g_c.pieces, length);
}

void acceptEvent()
{
    rtos_sockaddr_storage peer;
    memset(&peer, 0, sizeof peer);
    int length = sizeof peer;
    vantor_resource_t *s = nullptr;
    if (qvNetAccept(g_s.listen, &s, (struct sockaddr *)&peer, &length) != 0 || s == nullptr)
        return;
    // A result of 0 means the client's address is not admitted: it is counted as refused and reset
    // before a command is read.
    if (validateIpHost(peer) == 0) {
        addU(mirlKeyTcpStatConnsRefused, 1);
        closeSock(&s, true);
        return;
    }
    addU(mirlKeyTcpStatOptionsSet, 1);
    addU(mirlKeyTcpStatConnsAccepts, 1);
    char text[64];
    bool v6;
    peerText(peer, text, sizeof text, &v6);
    if (v6)
        addU(cKeyTcpStat2A, 1);
    g_c.sock = s;
    g_c.peer = peer;
    g_c.open = true;
    g_c.state = kIdle;
    g_c.held = 0;
    // The clock starts at the accept, so a client that connects and stays silent runs into the
    // idle time-out too.
    g_c.lastData = now();
}

// ---- handlers
const uint32_t kEventKeys[] = {mirlKeyLPDCtrl,
                               mirlKeyLPDExit,
                               mirlKeyTcpConfigTCPIPState,
                               mirlKeyTcpConfigTCPIPv6State,
                               cKeyBpState,
                               cKeyBpPeriphStatIntervNeeded,
                               cKeyBpPeriphStatOffline,
                               cKeyBpPeriphStatInitialize,
                               cKeyBpPeriphStatPrinting,
                               mirlKeyTcpConfigIdleTimeout};

void eventDisable()
{
    if (g_s.events == nullptr)
        return;
    // Goes through the whole list even when eventEnable failed half-way and registered only some
    // of the keys.
    for (uint32_t k : kEventKeys)
        qvEventUnregister(g_s.events, k);
    qvEventClose(&g_s.events);
    g_s.events = nullptr;
}

int eventEnable()
{
    if (qvEventOpen(&g_s.events) != 0)
        return (int)kFail;
    for (uint32_t k : kEventKeys)
        if (qvEventRegister(g_s.events, k) != 0) {
            eventDisable();
            return (int)kFail;
        }
    return 0;
}

void acceptDisable()
{
    closeSock(&g_s.listen, false);
    g_s.listening = false;
}

int acceptEnable()
{
    int family = printListenFamily();
    struct rtos_addrinfo hints, *list = nullptr;
    memset(&hints, 0, sizeof hints);
    hints.ai_flags = RTOS_AI_PASSIVE;
    hints.ai_family = family;
    hints.ai_socktype = RTOS_SOCK_STREAM;
    hints.ai_protocol = 6;
    if (qvBSDGetaddrinfo(nullptr, "515", &hints, &list) != 0 || list == nullptr)
        return (int)kFail;
    // The address is used only if the look-up gave exactly one and it has the family asked for.
    rtos_addrinfo *only = list->ai_next == nullptr && list->ai_family == family ? list : nullptr;
    int rc = (int)kFail;
    if (only != nullptr && qvNetSocket(&g_s.listen, family, RTOS_SOCK_STREAM, 0) == 0) {
        qvNetSetReUseAddr(g_s.listen, 1);
        qvNetIPSetReusePort(g_s.listen, 1);
        if (qvNetBind(g_s.listen, (const struct sockaddr *)only->ai_addr, (int)only->ai_addrlen) == 0) {
            qvNetSetSendBuf(g_s.listen, 3, 1500);
            qvNetSetRecvBuf(g_s.listen, 1, 1460);
            // In single-connection mode the listener is opened with a backlog of 0, otherwise 8.
            int backlog = dmGetUint32Or(mirlKeyTcpConfigMultTcpConn, 0, 0) == 1 ? 0 : 8;
            if (qvNetListen(g_s.listen, backlog) == 0)
                rc = 0;
        }
        if (rc != 0)
            acceptDisable();
    }
    // Freed only after the bind, because only points into this list.
    qvBSDFreeaddrinfo(list);
    g_s.listening = rc == 0;
    g_s.family = family;
    return rc;
}

// Whether a restart would only open the same listener again: it listens with the family a new
// one would take.
bool listenerCurrent() { return g_s.listening && printListenerServes(g_s.family); }

// Whether a client is connected or a job is under way or waits in a job slot.
bool jobsUnderWay()
{
    if (g_c.open || g_j.current)
        return true;
    // A waiting job counts as well, since a restart would reset its connection through portReset.
    for (const JobSlot &s : g_j.slots)
        if (s.inUse)
            return true;
    return false;
}

void registerManagers()
{
    if (!g_s.tcpRegistered)
        setU(mirlKeyTcpConfigAppRegister, kAppId4 | 1);
    if (!g_s.v6Registered)
        setU(mirlKeyTcpConfigIPv6AppRegister, kAppId6 | 1);
    g_s.tcpRegistered = g_s.v6Registered = true;
}

void unregisterManagers()
{
    setU(mirlKeyTcpConfigAppRegister, kAppId4);
    setU(mirlKeyTcpConfigIPv6AppRegister, kAppId6);
    g_s.tcpRegistered = g_s.v6Registered = false;
}

// Takes down jobs, events and listener once, however often it is called. The registrations with
// the stack managers are given up only when IPv4 is down or the latest stack event was for IPv6.
void mainDisable(uint32_t v4State)
{
    if (g_s.mainState != kDisabled) {
        portReset();
        g_j.handler = kDisabled;
        eventDisable();
        acceptDisable();
        g_s.mainState = kDisabled;
    }
    if (v4State == 0 || g_s.lastWasV6)
        unregisterManagers();
}

int mainEnable()
{
    if (g_s.mainState != kEnabled) {
        g_s.bpType = dmGetUint32Or(cKeyBpType, 0, 0);
        g_j.handler = kEnabled;
        if (eventEnable() != 0 || acceptEnable() != 0) {
            // Marked as enabled only so that mainDisable does its work and clears away whatever
            // was opened before the failure.
            g_s.mainState = kEnabled;
            mainDisable(1);
            return (int)kFail;
        }
        g_s.mainState = kEnabled;
    }
    // Also reached when the server was enabled already, to renew registrations that checkTcpStack
    // has given up in the meantime.
    registerManagers();
    return 0;
}

// A restart that waits for the jobs under way, done once none is: 0 when the serving loop ends
// for it, 1 when it goes on.
int restartWhenIdle()
{
    // Called after a stack event and at the top of every serving pass, so a restart put off by a
    // job happens in the first pass after the last client has gone.
    if (!g_s.restartIdle || jobsUnderWay())
        return 1;
    g_s.restartIdle = false;
    mainDisable(dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0));
    closeCommand(false);
    return 0;
}

// A stack came up: the listener is opened again for the family it brings, once the jobs under
// way have ended (a stack coming up takes nothing from their connections).
int stackUp()
{
    if (!listenerCurrent())
        g_s.restartIdle = true;
    return restartWhenIdle();
}

// 1 when the serving loop goes on, 0 when it ends.
int handleEvent(const qvEvent_t &e)
{
    // A return of 0 ends serve and sends the task back to checkTcpStack. For a printer link event
    // nothing is closed first: mainState stays enabled, and mainEnable later goes on with the same
    // listener and jobs.
    switch (e.key) {
    case cKeyBpState: return 0;
    case mirlKeyTcpConfigIdleTimeout: g_s.idle = dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 270, 0); return 1;
    case mirlKeyTcpConfigTCPIPState:
        g_s.lastWasV6 = false;
        // The stack manager gets its acknowledgement before the server acts on the change.
        setU(mirlKeyTcpConfigAppAck, e.value == 1 ? (kAppId4 | 1) : kAppId4);
        if (e.value == 1)
            return stackUp();
        mainDisable(e.value);
        closeCommand(false);
        return 0;
    case mirlKeyTcpConfigTCPIPv6State:
        g_s.lastWasV6 = true;
        setU(cKeyTcpConfigTCPIPv6StateAck, e.value == 1 ? (kAppId6 | 1) : kAppId6);
        if (e.value == 1)
            return stackUp();
        mainDisable(dmGetUint32Or(mirlKeyTcpConfigTCPIPState, 0, 0));
        closeCommand(false);
        return 0;
    case mirlKeyLPDCtrl:
    case mirlKeyLPDExit: {
        uint32_t enable, exitReq, v4, v6;
        if (dmGetUint32(mirlKeyLPDCtrl, &enable, 0) < 0 || dmGetUint32(mirlKeyLPDExit, &exitReq, 0) < 0 ||
            dmGetUint32(mirlKeyTcpConfigTCPIPState, &v4, 0) < 0 ||
            dmGetUint32(mirlKeyTcpConfigTCPIPv6State, &v6, 0) < 0)
            return 1;
        // The server runs only while it is enabled, no exit is requested and IPv4 is up. The loop
        // ends in both cases, and checkTcpStack waits there if need be.
        if (enable != 0 && exitReq == 0 && v4 == 1) {
            mainEnable();
        } else {
            mainDisable(v4);
            closeCommand(false);
        }
        return 0;
    }
    default: periphStatus(); return 1;
    }
}

// Seconds to wait: the job connection's idle time left while job data comes, else the idle
// time-out; 0 waits without limit.
bool waitTime(qvTimeout_t *t)
{
    if (g_s.idle == 0)
        return false;
    uint32_t seconds = g_s.idle;
    // With an idle time of 270 seconds and the last data 100 seconds ago, 170 are left to wait.
    if (g_j.current && g_j.dataStarted) {
        uint32_t idleFor = (now() - g_j.lastActivity) / ticksPerSec();
        seconds = idleFor >= g_s.idle ? 0 : g_s.idle - idleFor;
    }
    t->seconds = seconds;
    // Once the time is used up, a wait of one millisecond lets qvBlock report the time-out, so
    // that timeOuts can act.
    t->microseconds = seconds == 0 ? 1000 : 0;
    return true;
}

void timeOuts()
{
    if (g_s.idle == 0)
        return;
    // Checked in ticks for each connection, because the wait may have run out for only one of
    // them. The job is reset, while a silent command connection is closed in order.
    uint32_t limit = g_s.idle * ticksPerSec();
    if (g_j.current && now() - g_j.lastActivity >= limit) {
        g_j.resetDue = true;
        finishJob();
    }
    if (g_c.open && now() - g_c.lastData >= limit)
        closeCommand(false);
}

void serve()
{
    g_s.idle = dmGetUint32Or(mirlKeyTcpConfigIdleTimeout, 270, 0);
    g_s.restartIdle = false;
    for (;;) {
        if (restartWhenIdle() == 0)
            return;
        // The set of watched resources is built anew in each pass, since sockets and streams come
        // and go between passes.
        qvHandleClearAllResources(g_s.handle);
        if (g_c.open) {
            rtos_sockaddr_storage peer;
            int length = sizeof peer;
            // A connection that can no longer name its peer is given up before it is watched.
            if (qvNetGetPeerName(g_c.sock, (struct sockaddr *)&peer, &length) != 0) {
                closeCommand(false);
                continue;
            }
            qvHandleAddResourceMode(g_s.handle, g_c.sock, 1);
        } else if (g_s.listening && !g_s.restartIdle) {
            // The listener is watched only when no command connection is open, which gives one at
            // a time. It is also left out while a restart is due, so that the jobs under way can
            // run out without new ones joining.
            qvHandleAddResourceMode(g_s.handle, g_s.listen, 1);
        }
        // What is watched in this pass: a job started during the pass is looked at next time.
        vantor_resource_t *sock = nullptr, *stream = nullptr;
        uint32_t sockMode = 0, streamMode = 0;
        if (g_j.current && !g_j.error) {
            sock = g_j.sock;
            // Bit 1 asks for readable and bit 2 for writable; a side already known to be ready is
            // left out, or qvBlock would return at once for it.
            sockMode = (g_j.sockRd ? 0 : 1) | (g_j.sockWr ? 0 : 2);
            if (sockMode != 0 && qvHandleAddResourceMode(g_s.handle, sock, sockMode) != 0)
                return;
        }
        if (g_j.current && g_j.stream != nullptr) {
            stream = g_j.stream;
            streamMode = (g_j.strRd ? 0 : 1) | (g_j.strWr ? 0 : 2);
            if (streamMode != 0 && qvHandleAddResourceMode(g_s.handle, stream, streamMode) != 0)
                return;
        }
        if (g_s.events == nullptr || qvHandleAddResourceMode(g_s.handle, g_s.events, 1) != 0)
            return;
        qvTimeout_t t;
        uint32_t r = qvBlock(g_s.handle, waitTime(&t) ? &t : nullptr);
        if (r == QV_ERR_TIMEOUT) {
            timeOuts();
            continue;
        }
        if (r != 0) {
            taskDelay(sysClkRateGet()); // a failing wait is tried again, not spun on
            continue;
        }
        // Events come first because they may close the connections that the rest of the pass would
        // look at.
        if (qvHandleQueryResource(g_s.handle, g_s.events, 1) == 1) {
            qvEvent_t e;
            if (qvEventRead(g_s.events, &e) != 0) {
                taskDelay(sysClkRateGet());
                continue;
            }
            if (handleEvent(e) == 0)
                return;
        }
        if (g_c.open && qvHandleQueryResource(g_s.handle, g_c.sock, 1) == 1)
            commandEvent();
        else if (!g_c.open && g_s.listening && !g_s.restartIdle &&
                 qvHandleQueryResource(g_s.handle, g_s.listen, 1) == 1)
            acceptEvent();
        if (g_j.current) {
            // A command or event in this pass may have replaced the job. The comparison keeps
            // readiness measured on the old socket from being credited to the new one.
            if (sock != nullptr && sock == g_j.sock) {
                g_j.sockRd = g_j.sockRd || ((sockMode & 1) && qvHandleQueryResource(g_s.handle, sock, 1) == 1);
                g_j.sockWr = g_j.sockWr || ((sockMode & 2) && qvHandleQueryResource(g_s.handle, sock, 2) == 1);
            }
            if (stream != nullptr && stream == g_j.stream) {
                g_j.strRd = g_j.strRd || ((streamMode & 1) && qvHandleQueryResource(g_s.handle, stream, 1) == 1);
                if ((streamMode & 2) && qvHandleQueryResource(g_s.handle, stream, 2) == 1) {
                    uint32_t size = 0;
                    // The stream's current write size limits the next dataStep; if it cannot be
                    // had, the earlier one stays in force.
                    if (qvJobStreamGetWriteSize(g_j.stream, &size) == 0 && size > 0)
                        g_j.writeSize = size;
                    g_j.strWr = true;
                }
            }
            portPass();
        }
    }
}

// Waits until the server is enabled, IPv4 is up and the printer link is ready.
void checkTcpStack()
{
    vantor_resource_t *ev = nullptr;
    while (qvEventOpen(&ev) != 0)
        taskDelay(sysClkRateGet());
    bool base = qvEventRegister(ev, mirlKeyLPDCtrl) == 0 && qvEventRegister(ev, cKeyBpState) == 0 &&
                qvEventRegister(ev, mirlKeyTcpConfigTCPIPState) == 0;
    if (base)
        setU(mirlKeyTcpConfigAppRegister, kAppId4 | 1);
    if (qvEventRegister(ev, mirlKeyTcpConfigTCPIPv6State) == 0 && base)
        setU(mirlKeyTcpConfigIPv6AppRegister, kAppId6 | 1);
    uint32_t enable, v4, v6, bp;
    if (dmGetUint32(mirlKeyLPDCtrl, &enable, 0) >= 0 && dmGetUint32(mirlKeyTcpConfigTCPIPState, &v4, 0) >= 0 &&
        dmGetUint32(mirlKeyTcpConfigTCPIPv6State, &v6, 0) >= 0 && dmGetUint32(cKeyBpState, &bp, 0) >= 0) {
        // Once IPv4 has been seen up it stays noted for this wait, even if a later event reports
        // it down.
        bool v4Seen = v4 == 1;
        while (!(enable != 0 && v4Seen && bp == 4)) {
            qvHandleClearAllResources(g_s.handle);
            qvHandleAddResourceMode(g_s.handle, ev, 1);
            qvEvent_t e;
            if (qvBlock(g_s.handle, nullptr) != 0 || qvEventRead(ev, &e) != 0) {
                taskDelay(sysClkRateGet()); // a failing wait is tried again, not spun on
                continue;
            }
            if (e.key == mirlKeyLPDCtrl) {
                enable = e.value;
            } else if (e.key == cKeyBpState) {
                bp = e.value;
            } else if (e.key == mirlKeyTcpConfigTCPIPState) {
                v4Seen = v4Seen || e.value == 1;
                setU(mirlKeyTcpConfigAppAck, e.value == 1 ? (kAppId4 | 1) : kAppId4);
            } else if (e.key == mirlKeyTcpConfigTCPIPv6State) {
                setU(cKeyTcpConfigTCPIPv6StateAck, e.value == 1 ? (kAppId6 | 1) : kAppId6);
            }
        }
    }
    // These registrations served only the wait. Clearing the flags lets mainEnable register again
    // for the time of service.
    unregisterManagers();
    for (uint32_t k : {mirlKeyLPDCtrl, cKeyBpState, mirlKeyTcpConfigTCPIPState, mirlKeyTcpConfigTCPIPv6State})
        qvEventUnregister(ev, k);
    qvEventClose(&ev);
}

int entryPoint(int, int, int, int, int, int, int, int, int, int)
{
    PmService service;
    memset(&service, 0, sizeof service);
    pmSetSimpleService(&service, "LPD", 0, 515, 515, 6, 4, 19);
    pmRegisterService(&service);
    // The task does not end: after a failed start or a finished serving loop it waits for its
    // conditions again.
    for (;;) {
        checkTcpStack();
        if (mainEnable() == 0)
            serve();
    }
}

int uGet(void *context, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    return dmGetDefault(context, buffer, key, length, index);
}

} // namespace

extern "C" {

int lpdVantorCreateKeys(void)
{
    // On a device that cannot print, the keys still exist but control, turbo and banner default to
    // 0, so checkTcpStack keeps the server waiting.
    bool capable = isPrintCapable() != 0;
    struct Row {
        uint32_t key;
        uint32_t *var;
        uint32_t def;
    } rows[] = {
        {cKeySuLpdPkgState, &uLpdPkgState, capable ? 1u : 2u},
        {mirlKeyLPDCtrl, &uLpdCtrl, capable ? 1u : 0u},
        {mirlKeyLPDTurbo, &uLpdTurbo, capable ? 1u : 0u},
        {mirlKeyLPDConfigBanner, &uLpdConfigBanner, capable ? 1u : 0u},
        {mirlKeyLPDExit, &uLpdExit, 0},
    };
    int rc = 0;
    for (const Row &r : rows) {
        // A key that cannot be created does not stop the others; the last error is the one
        // returned.
        int c = dmCreateUint32(r.key, uGet, dmSetDefault, nullptr, r.def, r.var, 1);
        if (c < 0)
            rc = c;
    }
    for (uint32_t key : {mirlKeyTcpStatConnsRefused, mirlKeyTcpStatConnsAccepts, mirlKeyTcpStatOptionsSet,
                         cKeyTcpStat2A, mirlKeyTcpStatActiveConns, cKeyTcpStatAddr12})
        dmEnsure(key, 4, nullptr);
    dmEnsure(mirlKeyTcpLastJobInetAddress, 47, nullptr);
    return rc;
}

int lpdMainModTest(void) { return 0; }

int lpd_init(void)
{
    memset(&g_s, 0, sizeof g_s);
    memset(&g_c, 0, sizeof g_c);
    memset(&g_j, 0, sizeof g_j);
    g_s.mainState = kDisabled;
    g_j.handler = kDisabled;
    g_c.state = kIdle;
    g_j.state = rsSub;
    // 0 is a valid slot number, so -1 stands for no slot; in lastStarted it makes the first search
    // begin at slot 0.
    g_j.slot = -1;
    g_j.lastStarted = -1;
    g_j.writeSize = kRecvMax;
    if (qvLogModuleRegister(&g_s.modId, "Voredad LPD", lpdMainModTest) != 0 || qvHandleCreate(&g_s.handle) != 0)
        return (int)kFail;
    // Set only after the log module and the handle exist, since the task cannot block without the
    // handle; lpd_activate refuses to start before that.
    g_initDone = true;
    return 0;
}

int lpdMainGetModId(void) { return (int)g_s.modId; }

int lpd_activate(void)
{
    if (!g_initDone)
        return (int)kFail;
    int id = taskSpawn("mirllpd", 70, 0, 8192, entryPoint, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (id == -1)
        return (int)kFail;
    g_s.taskId = id;
    return 0;
}

int lpd_activate_vantor(void) { return lpd_activate(); }

} // extern "C"
