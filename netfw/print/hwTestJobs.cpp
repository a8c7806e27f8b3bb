// The data path, HTTP and SNMP embedded tests: tasks that load the printer's network print
// path, the card's web server and the printer's management objects until the diagnostics
// application stops them, with their counters. The data path test's jobs carry their own
// checker: the printer's PostScript interpreter prints a page when a line arrives damaged. An
// HTTP answer that never comes and a failed request both count as failed. The HTTP test runs
// with the web server's HTTPS state at 2 and puts the saved state back at every end; the
// saved state is persistent, so a restart in between puts it back at the next start.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>
#include <unistd.h>

#include <mutex>
#include <string>

#include "diagApp.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmKeys49.h"
#include "dmLib.h"
#include "httpClient.h"
#include "hwTestJobs.h"
#include "iosLib.h"
#include "lmLib.h"
#include "pmlAccess.h"
#include "qvApi.h"
#include "sockLib.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "vude.h"
#include "zbufLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_DIAG, LM_MODULE_DIAG, "hwTestJobs", 10};
constexpr uint32_t kNoSavedState = 0xFFFFFFFFu;
constexpr int kAnswerWaitMs = 30000;
constexpr const char *kNetworkChannel = "/dev/vude/tcpip.0";
constexpr int kBombLinesEx = 690;
constexpr int kBombPiece = 100 * kBombLinesEx;

const char *const httpJobUrl[] = {"/qv/device/InternalPages/Index?id=ConfigurationPage",
                                  "/qv/device/InternalPages/Index?id=SuppliesStatus",
                                  "/qv/device/InternalPages/Index?id=EventLogPage",
                                  "/qv/device/InternalPages/Index?id=UsagePage",
                                  "/qv/device/DeviceInformation/View",
                                  "/qv/device/Print/Index",
                                  "/qv/netvora/all_protocols.html",
                                  "/qv/netvora/application_param.htm",
                                  "/qv/netvora/configpage.htm",
                                  "/qv/netvora/index.html",
                                  "/qv/netvora/index_down.htm",
                                  "/qv/netvora/index_top.htm",
                                  "/qv/netvora/zv_diag.htm",
                                  "/qv/netvora/refresh.htm",
                                  "/qv/netvora/security_status.html"};

struct Task {
    std::atomic<int> state{cDiagTaskIdle};
};
Task g_bomb, g_http, g_snmp;
std::atomic<bombJob *> bombJobPtr{nullptr};
std::atomic<httpJob *> httpJobPtr{nullptr};
std::atomic<snmpJob *> snmpJobPtr{nullptr};

// A wait of low to high ticks.
void randomWait(int low, int high) { taskDelay(low + rand() % (high - low + 1)); }

// A task id is its control block's address: any value but 0 and -1 (it may read negative).
int start(Task &t, const char *name, TASK_ENTRY entry, int word)
{
    int idle = cDiagTaskIdle;
    if (!t.state.compare_exchange_strong(idle, cDiagTaskRunning))
        return -1;
    pDaEmbTestStatus[word] = cDiagTaskRunning;
    int id = taskSpawn(name, 70, 0, 8192, entry, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (id == -1 || id == 0) {
        t.state = cDiagTaskIdle;
        pDaEmbTestStatus[word] = cDiagTaskIdle;
        return -1;
    }
    return id;
}

bool stop(Task &t, int word)
{
    int running = cDiagTaskRunning;
    if (!t.state.compare_exchange_strong(running, cDiagTaskStopping))
        return false;
    pDaEmbTestStatus[word] = cDiagTaskStopping;
    return true;
}

// Called by the task itself as it ends.
void ended(Task &t, int word)
{
    t.state = cDiagTaskIdle;
    pDaEmbTestStatus[word] = cDiagTaskIdle;
}

int bombJobTask(int, int, int, int, int, int, int, int, int, int)
{
    bombJob *job = new bombJob;
    bombJobPtr = job;
    job->bombJobMain();
    bombJobPtr = nullptr;
    delete job;
    ended(g_bomb, cDiagWordDataPath);
    return 0;
}

int httpJobTask(int, int, int, int, int, int, int, int, int, int)
{
    httpJob *job = new httpJob;
    httpJobPtr = job;
    job->httpJobMain();
    lbResult[cLbHttpIssued] = job->httpRequestCount;
    lbResult[cLbHttpFailed] = job->failedHttpRequestCount;
    httpJobPtr = nullptr;
    delete job;
    ended(g_http, cDiagWordHttp);
    return 0;
}

int snmpJobTask(int, int, int, int, int, int, int, int, int, int)
{
    snmpJob *job = new snmpJob;
    snmpJobPtr = job;
    job->snmpJobMain();
    lbResult[cLbSnmpIssued] = job->pmlAccessCount;
    lbResult[cLbSnmpFailed] = job->failedPmlAccessCount;
    lbResult[cLbSnmpRetries] = job->retriesCount;
    snmpJobPtr = nullptr;
    delete job;
    ended(g_snmp, cDiagWordSnmp);
    return 0;
}

} // namespace

int bombJobStart(void) { return start(g_bomb, "tBombJobTask", bombJobTask, cDiagWordDataPath); }
void bombJobStop(void) { stop(g_bomb, cDiagWordDataPath); }

int httpJobStart(void) { return start(g_http, "tHTTPJobTask", httpJobTask, cDiagWordHttp); }

void httpJobStop(void)
{
    if (!stop(g_http, cDiagWordHttp))
        return;
    if (httpJob *job = httpJobPtr.load()) {
        lbResult[cLbHttpIssued] = job->httpRequestCount;
        lbResult[cLbHttpFailed] = job->failedHttpRequestCount;
    }
}

void httpJobShow(void) {}

int snmpJobStart(void) { return start(g_snmp, "tSNMPJobTask", snmpJobTask, cDiagWordSnmp); }
void snmpJobStop(void) { stop(g_snmp, cDiagWordSnmp); }
void snmpJobShow(void) {}

void httpJobRestoreHttps(void)
{
    uint32_t saved = dmGetUint32Or(cKeyDaHttpsSaved, kNoSavedState, 0);
    if (saved == kNoSavedState)
        return;
    if (dmSetUint32(mirlKeyVoraWebSSLState, saved, 0) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "httpJob: HTTPS state %u not restored, error: %x", saved,
                  errnoGet());
    else
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "httpJob: HTTPS state back at %u", saved);
    dmSetUint32(cKeyDaHttpsSaved, kNoSavedState, 0);
}

int httpGetResponse(int socket, int milliseconds)
{
    if (socket < 0)
        return -1;
    if (milliseconds < 1)
        milliseconds = 1;
    char buffer[1460];
    char status[13] = {};
    int used = 0, total = 0, waited = 0;
    for (;;) {
        fd_set readFds;
        FD_ZERO(&readFds);
        FD_SET(socket, &readFds);
        struct timeval limit = {milliseconds / 1000, (milliseconds % 1000) * 1000};
        waited = select(socket + 1, &readFds, nullptr, nullptr, &limit);
        if (waited <= 0)
            break;
        if (used == (int)sizeof buffer)
            used = 0;
        int n = rtosRecv(socket, buffer + used, sizeof buffer - (size_t)used, 0);
        if (n <= 0)
            break;
        if (total < 12) {
            int take = n < 12 - total ? n : 12 - total;
            memcpy(status + total, buffer + used, (size_t)take);
        }
        used += n;
        total += n;
    }
    if (total == 0)
        return waited < 0 ? -1 : 0;
    char *save = nullptr;
    bool next = false;
    for (char *token = strtok_r(status, " ", &save); token != nullptr; token = strtok_r(nullptr, " ", &save)) {
        if (next)
            return atoi(token);
        next = strcmp(token, "HTTP/1.1") == 0 || strcmp(token, "HTTP/1.0") == 0;
    }
    return -1;
}

int httpJob::httpJobAccess(const char *path)
{
    HttpClient_s client = {-1, 20};
    int ok = 0;
    if (httpClientConn(&client, "127.0.0.1", 80) >= 0) {
        httpClientSetLang(&client, 20);
        if (httpClientPost(&client, "GET %s HTTP/1.0\r\n%sHost: %s\r\nContent-Length: %d\r\n\r\n%s",
                           "Accept-Language: en\r\n", path, "", "127.0.0.1") >= 0)
            ok = httpGetResponse(client.socket, kAnswerWaitMs) == 200;
    }
    httpClientClose(&client);
    return ok;
}

void httpJob::httpJobMain()
{
    httpRequestCount = failedHttpRequestCount = 0;
    uint32_t https = 0;
    bool saved = dmGetUint32(mirlKeyVoraWebSSLState, &https, 0) >= 0 && dmSetUint32(cKeyDaHttpsSaved, https, 0) >= 0 &&
                 dmSetUint32(mirlKeyVoraWebSSLState, 2, 0) >= 0;
    if (saved)
        lmcReport(&kLog, LM_LEVEL_INFO, __LINE__, "httpJob: HTTPS state %u set to 2 for the test", https);
    taskDelay(sysClkRateGet());
    while (g_http.state == cDiagTaskRunning) {
        for (const char *path : httpJobUrl) {
            if (g_http.state != cDiagTaskRunning)
                break;
            randomWait(50, 150);
            httpRequestCount++;
            if (!httpJobAccess(path))
                failedHttpRequestCount++;
        }
    }
    httpJobRestoreHttps();
}

void snmpJob::initPmlParams(uint32_t root)
{
    memset(oid, 0, sizeof oid);
    oid[0] = root;
    oidLength = 1;
}

void snmpJob::snmpJobMain()
{
    pmlAccessCount = failedPmlAccessCount = retriesCount = 0;
    taskDelay(2 * sysClkRateGet());
    uint32_t root = 1;
    initPmlParams(root);
    timeout = 2000000;
    int retries = 0;
    uint8_t value[1500];
    while (g_snmp.state == cDiagTaskRunning) {
        randomWait(25, 75);
        uint32_t at[64];
        memcpy(at, oid, sizeof at);
        int length = oidLength, type = 8;
        int r = pmlAccessNext(at, &length, &type, value, (int)sizeof value, timeout, 0);
        pmlAccessCount++;
        if (r >= 0) {
            memcpy(oid, at, sizeof oid);
            oidLength = length;
            retries = 0;
            continue;
        }
        failedPmlAccessCount++;
        // The end of a subtree goes on with the next root; another failure is tried again.
        int error = r == -1 ? errnoGet() : r;
        if (error == -3 || retries >= 4) {
            root = root % 3 + 1;
            initPmlParams(root);
            retries = 0;
        } else {
            retries++;
            retriesCount++;
        }
    }
}

// ---------------------------------------------------------------- data path test

const char BombJobLine[] = " ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789<>?#@\n";

// Reads the lines after it and compares each with the expected one; a short job, a damaged line,
// a line too long for the buffer or a time-out prints a page with the printer's status, the
// line's number and both lines character by character, and says "DATA PATH TEST: " and why on
// the back channel. Its last line is the first expected one.
const char postScriptBombPGM[] = R"BOMB(%!PS
% Data path test: every line after this program must be the line below.
/bombLine ( ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789<>?#@) def
/bombCount 100000 def
/bombBuf 32095 string def
/bombAt 0 def
/bombGot () def
/bombFailing false def
errordict /handleerror {
  /Courier findfont 10 scalefont setfont
  36 756 moveto (PostScript error: ) show $error /errorname get 64 string cvs show
  36 744 moveto (Offending command: ) show $error /command get 64 string cvs show
  showpage
} put
/bombText { dup type /stringtype ne { 128 string cvs } if } def
/bombNext { /bombY bombY 11 sub def 36 bombY moveto } def
/bombItem { exch show 200 bombY moveto bombText show bombNext } def
/bombValue {
  mark exch stopped { cleartomark (n/a) }
  { counttomark 0 eq { pop (n/a) } { /bombV exch def cleartomark bombV } ifelse } ifelse
} def
/bombItems [
  (Printer name:) { 64 string statusdict /printername get exec }
  (Page count:) { statusdict /pagecount get exec }
  (Memory:) { vmstatus exch pop exch pop }
  (Product:) { product }
  (Revision:) { revision }
  (Serial number:) { serialnumber }
  (PostScript version:) { version }
  (Language level:) { languagelevel }
  (Job time-out:) { statusdict /jobtimeout get exec }
  (Wait time-out:) { statusdict /waittimeout get exec }
  (Jam recovery:) { statusdict /jamrecovery get exec }
] def
/bombChar {
  2 copy exch length lt {
    get /bombC exch def
    1 string dup 0 bombC put show ( ) show bombC 16 2 string cvrs show (   ) show
  } { pop pop (- --   ) show } ifelse
} def
/bombFail {
  /bombWhy exch def
  /bombFailing true def
  /Courier findfont 9 scalefont setfont
  /bombY 767 def bombNext
  (DATA PATH TEST:) bombWhy bombItem
  (Line:) show 200 bombY moveto bombAt 16 string cvs show ( of 100000) show bombNext
  bombNext
  0 2 bombItems length 2 sub {
    dup bombItems exch get exch 1 add bombItems exch get bombValue bombItem
  } for
  bombNext
  (Expected:) bombLine bombItem
  (Received:) bombGot dup length 68 gt { 0 68 getinterval } if bombItem
  (Length:) bombGot length bombItem
  bombNext
  /bombTop bombY def
  0 1 71 {
    /bombI exch def
    36 bombI 36 idiv 270 mul add bombTop bombI 36 mod 9 mul sub moveto
    bombI 3 string cvs show (   ) show
    bombLine bombI bombChar bombGot bombI bombChar
  } for
  showpage
  (DATA PATH TEST: ) print bombWhy print ( at line ) print bombAt 16 string cvs print (\n) print flush
  bombWhy (data corruption) eq bombWhy (range check) eq or { currentfile flushfile } if
  quit
} def
errordict /rangecheck { bombFailing { stop } { clear (range check) bombFail } ifelse } put
errordict /timeout { bombFailing { stop } { clear (time-out) bombFail } ifelse } put
/bombCheck {
  0 1 bombCount {
    /bombAt exch def
    currentfile bombBuf readline
    not { /bombGot exch def (End of file) bombFail } if
    dup bombLine ne { /bombGot exch def (data corruption) bombFail } if
    pop
  } for
} def
bombCheck
 ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789<>?#@)BOMB";

const char *bombJobLineEx(void)
{
    static char lines[10 * (sizeof BombJobLine - 1) + 1];
    static std::once_flag built;
    std::call_once(built, [] {
        for (int i = 0; i < 10; i++)
            memcpy(lines + i * (sizeof BombJobLine - 1), BombJobLine, sizeof BombJobLine - 1);
    });
    return lines;
}

bombJob::bombJob() { postScript = dmGetUint32Or(cKeyBpPsSupport, 0, 0) != 0; }

bombJob::~bombJob() { free(buffer); }

namespace {

// Bit 1: the channel is writable, bit 2: the event channel is readable; -1 when select fails.
int waitChannel(int fd, int fdEvent)
{
    fd_set readFds, writeFds;
    FD_ZERO(&readFds);
    FD_ZERO(&writeFds);
    FD_SET(fd, &writeFds);
    if (fdEvent >= 0)
        FD_SET(fdEvent, &readFds);
    int n = select((fd > fdEvent ? fd : fdEvent) + 1, &readFds, &writeFds, nullptr, nullptr);
    if (n < 0)
        return -1;
    return (FD_ISSET(fd, &writeFds) ? 1 : 0) | (fdEvent >= 0 && FD_ISSET(fdEvent, &readFds) ? 2 : 0);
}

// One zero-copy send of a copy of the bytes (and an LF after them); a chain the channel
// refused is deleted here.
bool sendCopy(int fd, const char *data, int length, bool lineEnd = false)
{
    ZBUF_ID chain = zbufCreate();
    if (chain == nullptr)
        return false;
    if (zbufInsertCopy(chain, nullptr, 0, data, length) == nullptr ||
        (lineEnd && zbufInsertCopy(chain, nullptr, length, "\n", 1) == nullptr)) {
        zbufDelete(chain);
        return false;
    }
    if (lineEnd)
        length++;
    uint32_t send[2] = {(uint32_t)(uintptr_t)chain, (uint32_t)length};
    if (ioctl(fd, cVudeZbufSend, (int)(intptr_t)send) == length)
        return true;
    uint32_t e = (uint32_t)errnoGet();
    // Refused before the channel took it: the chain is still ours.
    if (e == S_vude_ZSEND_NOT_OPEN || e == S_vude_TOO_MANY_WRITES || e == S_vude_ZSEND_NULL_ARG ||
        e == S_vude_ZSEND_TOO_LONG || e == ENOMEM)
        zbufDelete(chain);
    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "bombJobSendBombJob: send of %d bytes failed, error: %x", length, e);
    return false;
}

// The printer's replies to the job until it acknowledges its end, which comes once its
// interpreter has read the whole job (ten minutes without any end the wait): true when its
// checker reported a failure.
bool checkFailed(int fd)
{
    static const char kFailure[] = "DATA PATH TEST: ";
    std::string replies;
    for (;;) {
        fd_set readFds;
        FD_ZERO(&readFds);
        FD_SET(fd, &readFds);
        struct timeval limit = {600, 0};
        if (select(fd + 1, &readFds, nullptr, nullptr, &limit) <= 0)
            break;
        uint32_t length = 0;
        ZBUF_ID chain = (ZBUF_ID)(intptr_t)ioctl(fd, cVudeZbufRecv, (int)(intptr_t)&length);
        if (chain == nullptr || length == 0xFFFFFFFFu)
            break; // the end acknowledged, or the channel failed
        char text[512];
        int n = zbufExtractCopy(chain, nullptr, 0, text, (int)sizeof text);
        zbufDelete(chain);
        if (n > 0 && replies.size() < 4096)
            replies.append(text, (size_t)n);
    }
    return replies.find(kFailure) != std::string::npos;
}

} // namespace

void bombJob::bombJobSendBombJob()
{
    fdBp = open(kNetworkChannel, O_RDWR | cVudeOpenZbufReads, 0);
    if (fdBp < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "Error encountered in select - errno: %x", errnoGet());
        return;
    }
    int ready = waitChannel(fdBp, fdEvent);
    if (ready >= 0)
        lbResult[cLbChecksDone]++;
    if (ready > 0 && (ready & 1)) {
        static const size_t checker = strlen(postScriptBombPGM);
        if (buffer == nullptr && (buffer = (char *)malloc(kBombPiece)) != nullptr)
            for (int k = 0; k < 100; k++)
                memcpy(buffer + k * kBombLinesEx, bombJobLineEx(), kBombLinesEx);
        bool ok = buffer != nullptr && sendCopy(fdBp, postScriptBombPGM, (int)checker, true);
        for (int i = 0; ok && i < 100; i++)
            ok = (waitChannel(fdBp, -1) & 1) != 0 && sendCopy(fdBp, buffer, kBombPiece);
    }
    if (ready > 0 && (ready & 2)) {
        qvEvent_t event;
        qvNgEventRead(fdEvent, &event);
        uint32_t state = 0;
        if (dmGetUint32(cKeyDaTaskState, &state, 0) < 0) {
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "bombJobSendBombJob: dmGet on cKeyDaTaskState Failed");
        } else if (state & cDiagTestDataPath) {
            // The diagnostics ask this test to stop and wait until the bit is cleared.
            bombJobStop();
            int error = 0;
            void *session = tmOpenSession(eCfgPrintApp | eCfgReadWrite, &error);
            uint32_t zero = 0;
            tmSessionObject_t o = {cKeyDaTaskState, 0, &zero, 4, 0, 0, 0};
            if (session == nullptr || tmSet(session, &o) != 0) {
                lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "bombJobSendBombJob: ERROR in Aborting tmSession");
                tmAbort(session);
            } else {
                int r = tmCommit(session, &error);
                if (r != 0) {
                    lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                              "bombJobSendBombJob: tmCommit FAILED, retVal=%x, retStatus=%x", r, error);
                } else {
                    qvNgEventUnregister(fdEvent, cKeyDaTaskState);
                    qvNgEventClose(fdEvent);
                    fdEvent = -1;
                }
            }
        }
    }
    if (ioctl(fdBp, cVudeEoj, 0) == 0 && ready > 0 && (ready & 1) && checkFailed(fdBp))
        lbResult[cLbChecksFailed]++;
    close(fdBp);
    fdBp = -1;
}

void bombJob::bombJobMain()
{
    bombJobLineEx();
    fdEvent = qvNgEventOpen();
    if (fdEvent < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "bombJob::bombJobMain():  Error in qvNgEventOpen() errno=0x%x",
                  errnoGet());
    else if (qvNgEventRegister(fdEvent, cKeyDaTaskState) < 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "bombJob::bombJobMain(): Error in qvNgEventRegister(%d,cKeyDaTaskState) errno=0x%x", fdEvent,
                  errnoGet());
    if (!postScript) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__,
                  "Aborting the Bomb Job Application, printer does not support Postscript.");
    } else {
        while (g_bomb.state == cDiagTaskRunning) {
            randomWait(100, 200);
            bombJobSendBombJob();
        }
    }
    if (fdEvent >= 0) {
        qvNgEventClose(fdEvent);
        fdEvent = -1;
    }
}
