// Session expiry and refresh (ewsSession.h): the session alarm of the web task and its sweep,
// the refresh task "EwsSessRefresh" and its PUTs to the printer's session service, the role
// fetch's retries, and the session messages of the printer at "/qvproxysession.htm".
#include <curl/curl.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "dmKeys30.h"
#include "dmLib.h"
#include "ewsPage.h"
#include "ewsSession.h"
#include "iosLib.h"
#include "msgQLib.h"
#include "tmAlarmLib.h"
#include "vslTaskLib.h"

namespace {

const char kTimerPipe[] = "/session/timer";
const char kRefreshPipe[] = "/session/refreshreq";
const uint32_t kRoleRetrySeconds = 5;

struct RefreshMessage {
    char id[128];
    uint32_t seconds;
};
static_assert(sizeof(RefreshMessage) == 132, "refresh messages are 132 bytes");

uint32_t g_rate = 100;
int g_timerFd = -1;
int g_refreshFd = -1;
TmAlarm *g_alarm;
EwsFileSystem *g_fs;
bool g_rolesWanted; // a role fetch waits for its next try
uint32_t g_roleRetryAt;
uint32_t g_armedTicks;

uint32_t now() { return tickGet(); }

size_t discard(char *, size_t size, size_t count, void *) { return size * count; }

// ---- the session messages' file system: the posted role table, then an empty answer
struct Message {
    EwsContext_s *request;
    char *text;
    size_t length;
    int replying;
};
const size_t kMessageMax = 16384;

void *messagePut(EwsContext_s *c, EwsFileParams_s *, EwsFileSystem *)
{
    Message *m = (Message *)calloc(1, sizeof(Message));
    if (m != nullptr)
        m->request = c;
    return m;
}

void *messageGet(EwsContext_s *c, EwsFileParams_s *, EwsFileSystem *)
{
    Message *m = (Message *)calloc(1, sizeof(Message));
    if (m != nullptr) {
        m->request = c;
        m->replying = 1;
    }
    return m;
}

int messageWrite(EwsContext_s *, void *handle, const uint8_t *bytes, uint32_t count)
{
    Message *m = (Message *)handle;
    if (m == nullptr || m->length + count > kMessageMax)
        return -1;
    char *grown = (char *)realloc(m->text, m->length + count + 1);
    if (grown == nullptr) {
        free(m->text);
        m->text = nullptr;
        m->length = 0;
        return -1;
    }
    memcpy(grown + m->length, bytes, count);
    m->text = grown;
    m->length += count;
    m->text[m->length] = 0;
    return (int)count;
}

int messageRead(EwsContext_s *, void *, uint8_t *, uint32_t) { return 0; }

int messageClose(void *handle, int status)
{
    Message *m = (Message *)handle;
    if (m == nullptr)
        return -1;
    int r = 0;
    if (!m->replying && status == 0 && m->text != nullptr) {
        // a new role table: the sessions' role indexes name other roles now
        if (parseaccdata(m->text) > 0) {
            ewaSessionCacheShutdown();
            ewaSessionCacheInit();
        }
        EwsFileParams_s p;
        memset(&p, 0, sizeof p);
        snprintf(p.mimeType, sizeof p.mimeType, "text/plain");
        p.flags = 0x1u;
        p.contentLength = 0;
        p.noCache = 1;
        if (ewsContextSetFile(m->request, &p, g_fs) != 0)
            ewsContextSendError(m->request, ews_http_status_500);
        else
            ewsContextSendReply(m->request, nullptr);
    } else if (!m->replying && status != 0) {
        r = -1;
    }
    free(m->text);
    free(m);
    return r;
}

// Fetches the role table when one is wanted and its time has come.
void roleFetch()
{
    int r = getUserRolePermissionFromPeriperalOnce();
    g_rolesWanted = r == 0;
    g_roleRetryAt = now() + kRoleRetrySeconds * g_rate;
}

int refreshSessionMain(int, int, int, int, int, int, int, int, int, int)
{
    int fd = open(kRefreshPipe, O_RDONLY, 0);
    if (fd < 0) {
        ewsRuntimeLog("Could not able to open '/session/refreshreq' pipe, error = %d\n", errnoGet());
        return -1;
    }
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(fd, &reads);
        if (select(fd + 1, &reads, nullptr, nullptr, nullptr) < 0) {
            ewsRuntimeLog("Select error = %d\n", errnoGet());
            continue;
        }
        int count = 0;
        if (ioctl(fd, PIPE_FIONMSGS, (int)(intptr_t)&count) != 0 || count <= 0)
            count = 1;
        CURL *curl = curl_easy_init();
        for (int i = 0; i < count; i++) {
            RefreshMessage m;
            if (read(fd, (char *)&m, sizeof m) != (int)sizeof m) {
                ewsRuntimeLog("Session PIPE read error = %d\n", errnoGet());
                break;
            }
            m.id[sizeof m.id - 1] = 0;
            if (curl == nullptr || refreshSessionExecCURL(curl, m.id, m.seconds) != 0)
                break;
        }
        if (curl != nullptr)
            curl_easy_cleanup(curl);
    }
}

} // namespace

extern "C" {

int refreshSessionExecCURL(void *handle, const char *id, uint32_t seconds)
{
    CURL *curl = (CURL *)handle;
    curl_easy_reset(curl);
    char url[96];
    snprintf(url, sizeof url, "http://%s/", ewaSessionService());
    curlOptSetCommon(curl, url);
    char validity[64], cookie[160];
    snprintf(validity, sizeof validity, "QV-Proxy-Session: Validity=%u", (unsigned)seconds);
    snprintf(cookie, sizeof cookie, "Cookie: sessionId=%s", id);
    struct curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/json");
    headers = curl_slist_append(headers, validity);
    headers = curl_slist_append(headers, cookie);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard);
    CURLcode r = curl_easy_perform(curl);
    curl_slist_free_all(headers);
    if (r != CURLE_OK) {
        ewsRuntimeLog("CURL Error = %d\n", (int)r);
        return -1;
    }
    return 0;
}

int refreshSessionThreadInit(void)
{
    return taskSpawn("EwsSessRefresh", 70, 0, 8192, (TASK_ENTRY)refreshSessionMain, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

void accountLockOutInit(void)
{
    int rate = sysClkRateGet();
    g_rate = rate > 0 ? (uint32_t)rate : 100;
    ewaSessionCacheInit();
    pipeDevCreate(kTimerPipe, 1, 8);
    pipeDevCreate(kRefreshPipe, 32, 4224);
    g_timerFd = open(kTimerPipe, O_RDWR, 0);
    if (g_timerFd < 0)
        ewsRuntimeLog("Could not able to open '/session/timer' pipe, error = %d\n", errnoGet());
    g_refreshFd = open(kRefreshPipe, O_WRONLY, 0);
    if (g_refreshFd < 0)
        ewsRuntimeLog("Could not able to open '/session/refreshreq' pipe, error = %d\n", errnoGet());
    g_alarm = tmAlarmCreate();
    if (g_alarm == nullptr) {
        ewsRuntimeLog("tmAlarmCreate() failed, errno = %d\n", errnoGet());
        if (g_timerFd >= 0)
            close(g_timerFd);
        g_timerFd = -1;
    }
    if (g_refreshFd >= 0)
        refreshSessionThreadInit();
}

void getUserRolePermissionFromPeriperal(void)
{
    g_rolesWanted = true;
    roleFetch();
}

void ewaRefreshTARSKSession(const char *id, uint32_t ticks)
{
    if (ticks == 0 || id == nullptr)
        return;
    RefreshMessage m;
    memset(&m, 0, sizeof m);
    snprintf(m.id, sizeof m.id, "%s", id);
    m.seconds = ticks / g_rate;
    if (g_refreshFd < 0 || write(g_refreshFd, (const char *)&m, sizeof m) != (int)sizeof m)
        ewsRuntimeLog("EWS Session PIPE write error = %d\n", errnoGet());
}

uint32_t ewaSessionAlarmTicks(void)
{
    uint32_t t = now(), best = 0;
    uint32_t margin = 60u * g_rate;
    for (uint32_t b = 0; b < EWS_SESSION_BUCKETS; b++)
        for (EwsSession *s = ewaSessionBucket(b); s != nullptr; s = s->next) {
            uint32_t idle = t - s->ZVKAccessTime, printerIdle = t - s->TARSKAccessTime;
            // the card's own expiry: the tick after the validity has passed
            uint32_t wait = idle > s->Validity ? 1u : s->Validity - idle + 1u;
            if (idle < s->Validity && printerIdle < s->Validity) {
                // the printer's copy: refreshed a minute before it would expire
                uint32_t remaining = s->Validity - printerIdle;
                uint32_t refresh = remaining >= margin ? remaining - margin + 1u : remaining;
                if (refresh > 0 && refresh < wait)
                    wait = refresh;
            }
            if (best == 0 || wait < best)
                best = wait;
        }
    if (g_rolesWanted) {
        uint32_t retry = g_roleRetryAt - t;
        if ((int32_t)retry <= 0)
            retry = 1;
        if (best == 0 || retry < best)
            best = retry;
    }
    return best;
}

void ewaAccLockoutFdSet(fd_set *readSet, fd_set *)
{
    if (g_timerFd < 0)
        return;
    uint32_t wait = ewaSessionAlarmTicks();
    if (wait == 0)
        return;
    tmAlarmCancel(g_alarm);
    if (tmAlarmSetTicks(g_alarm, (int)wait, g_timerFd, 0, 0) != 0)
        ewsRuntimeLog("tmAlarmSet() failed, errno = %d\n", errnoGet());
    g_armedTicks = wait;
    FD_SET(g_timerFd, readSet);
}

void ewaSessionSweep(void)
{
    uint32_t t = now();
    uint32_t margin = 60u * g_rate;
restart:
    for (uint32_t b = 0; b < EWS_SESSION_BUCKETS; b++)
        for (EwsSession *s = ewaSessionBucket(b); s != nullptr; s = s->next) {
            if (t - s->ZVKAccessTime > s->Validity) {
                ewaSessionDelete(s->SessionId);
                goto restart;
            }
            if (s->Validity >= margin && t - s->TARSKAccessTime > s->Validity - margin) {
                ewaRefreshTARSKSession(s->SessionId, s->ZVKAccessTime - s->TARSKAccessTime);
                s->TARSKAccessTime = s->ZVKAccessTime;
            }
        }
}

void ewaAccLockoutFdCheck(fd_set *readSet, fd_set *)
{
    if (g_timerFd < 0 || !FD_ISSET(g_timerFd, readSet))
        return;
    uint32_t message[2];
    if (read(g_timerFd, (char *)message, sizeof message) != (int)sizeof message)
        ewsRuntimeLog("Failed to read Timer\n");
    ewaSessionSweep();
    if (g_rolesWanted && (int32_t)(now() - g_roleRetryAt) >= 0)
        roleFetch();
}

const char *accountLockoutUrlHook(EwsContext_s *c, const char *url)
{
    if (url == nullptr || strcmp(url, "/qvproxysession.htm") != 0)
        return nullptr;
    if (c->method != EWS_METHOD_POST) {
        ewsContextSendError(c, ews_http_status_405);
        return url;
    }
    // the printer's web server only: a loopback peer
    if (!isLoopbackRequest(c)) {
        ewsContextSendError(c, ews_http_status_503);
        return url;
    }
    char type[64] = "";
    EwsString v = c->headers[EWS_HDR_CONTENT_TYPE];
    ewsStringCopyOut(type, &v, sizeof type - 1);
    if (strncmp(type, "application/json", 16) == 0) {
        EwsFileParams_s p;
        memset(&p, 0, sizeof p);
        p.flags = 0x2u;
        p.contentLength = -1;
        if (g_fs == nullptr || ewsContextSetFile(c, &p, g_fs) != 0) {
            ewsContextSendError(c, ews_http_status_500);
            return url;
        }
        return url; // the body goes to the message file system
    }
    char session[1024];
    if (ewsContextQVProxySession(c, session, sizeof session) >= 0 && strstr(session, "State=Deleted") != nullptr) {
        const char *id = ewsContextCookieValue(c, "sessionId");
        if (id != nullptr) {
            EwsProxySession r;
            memset(&r, 0, sizeof r);
            r.state = EWS_PROXY_DELETED;
            ewaSessionHandle(c, id, &r);
        }
        ewsSendHeaderAndEnd(c, ews_http_status_200, ews_no_body);
        return url;
    }
    ewsSendHeaderAndEnd(c, ews_http_status_400, ews_http_string_400);
    return url;
}

void accountLockoutUrlHookInit(void)
{
    g_fs = ewaExtAppRegister(accountLockoutUrlHook, messageGet, messagePut, messageRead, messageWrite, messageClose);
}

} // extern "C"
