// The HTTP and SNMP embedded tests: tasks that load the card's web server and the printer's
// management objects until the diagnostics application stops them, with their counters. An
// HTTP answer that never comes and a failed request both count as failed. The HTTP test runs
// with the web server's HTTPS state at 2 and puts the saved state back at every end; the
// saved state is persistent, so a restart in between puts it back at the next start.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/select.h>
#include <unistd.h>

#include "diagApp.h"
#include "dmKeys30.h"
#include "dmKeys49.h"
#include "dmLib.h"
#include "httpClient.h"
#include "hwTestJobs.h"
#include "iosLib.h"
#include "lmLib.h"
#include "pmlAccess.h"
#include "sockLib.h"
#include "vslTaskLib.h"

namespace {

constexpr LmSource kLog = {LM_MODULE_DIAG, LM_MODULE_DIAG, "hwTestJobs", 10};
constexpr uint32_t kNoSavedState = 0xFFFFFFFFu;
constexpr int kAnswerWaitMs = 30000;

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
Task g_http, g_snmp;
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
