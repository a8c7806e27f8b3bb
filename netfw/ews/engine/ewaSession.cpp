// Web sessions (ewsSession.h): the cache, the session check, the "sessionId" cookie and its
// adoption from the printer's session service, ids and form tokens.
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys30.h"
#include "dmLib.h"
#include "ewsForm.h"
#include "ewsPage.h"
#include "ewsSession.h"
#include "iosLib.h"

namespace {

EwsSession *g_buckets[EWS_SESSION_BUCKETS];
uint32_t g_sessions;
char g_service[64] = "127.0.0.1:2709";

uint32_t now() { return tickGet(); }

void copyCut(char *dst, size_t size, const char *src)
{
    size_t n = src != nullptr ? strnlen(src, size - 1) : 0;
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = 0;
}

bool printerManagesSessions() { return dmGetUint32Or(cKeyVoraWebPepriperalPrivateWSStatus, 0, 0) == 2; }

// The longest idle session goes to make room for a new one.
void dropLongestIdle()
{
    EwsSession *oldest = nullptr;
    uint32_t t = now(), idle = 0;
    for (EwsSession *head : g_buckets)
        for (EwsSession *s = head; s != nullptr; s = s->next)
            if (oldest == nullptr || t - s->ZVKAccessTime > idle) {
                oldest = s;
                idle = t - s->ZVKAccessTime;
            }
    if (oldest != nullptr)
        ewaSessionCacheHashDelete(oldest);
}

// The printer's Set-Cookie line, captured by the header callback.
struct Capture {
    char *text; // behind its leading "\r\n"
    size_t size;
};

size_t curlHeaderCallback(char *data, size_t size, size_t count, void *user)
{
    Capture *cap = (Capture *)user;
    size_t n = size * count;
    if (n >= 10 && strncmp(data, "Set-Cookie", 10) == 0) {
        size_t line = 0;
        while (line < n && data[line] != '\r' && data[line] != '\n')
            line++; // the line ends at its first CR or LF
        if (line > cap->size - 1)
            line = cap->size - 1;
        memcpy(cap->text, data, line);
        cap->text[line] = 0;
    }
    return n;
}

size_t curlFlushData(char *, size_t size, size_t count, void *) { return size * count; }

// Asks the printer's session service for a session: its Set-Cookie line into cap.
void askPrinterForSession(Capture *cap)
{
    CURL *curl = curl_easy_init();
    if (curl == nullptr)
        return;
    char url[96];
    snprintf(url, sizeof url, "http://%s/", g_service);
    curlOptSetCommon(curl, url);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "");
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, 0L);
    // on the web task: a short bound, then the card makes its own id
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 2000L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, 1000L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, curlFlushData);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, curlHeaderCallback);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, cap);
    CURLcode r = curl_easy_perform(curl);
    if (r != CURLE_OK)
        ewsRuntimeLog("CURL Error = %d\n", (int)r);
    curl_easy_cleanup(curl);
}

} // namespace

extern "C" {

// Room for "\r\nSet-Cookie: sessionId=" + 127 + "; path=/; secure; HttpOnly", or the printer's line.
char sessionCookie[512];

void ewaSessionServiceSet(const char *hostPort) { copyCut(g_service, sizeof g_service, hostPort); }
const char *ewaSessionService(void) { return g_service; }

void curlOptSetCommon(void *handle, const char *url)
{
    CURL *curl = (CURL *)handle;
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 32767L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 30L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
}

void ewaSessionCacheInit(void)
{
    memset(g_buckets, 0, sizeof g_buckets);
    g_sessions = 0;
}

uint32_t ewaSessionCacheHash(const char *id)
{
    uint32_t sum = 0;
    for (const unsigned char *p = (const unsigned char *)id; p != nullptr && *p != 0; p++)
        sum += *p;
    return sum % EWS_SESSION_BUCKETS;
}

EwsSession *ewaSessionCacheHashLookup(uint32_t bucket, const char *id)
{
    if (bucket >= EWS_SESSION_BUCKETS || id == nullptr)
        return nullptr;
    for (EwsSession *s = g_buckets[bucket]; s != nullptr; s = s->next)
        if (strcmp(s->SessionId, id) == 0)
            return s;
    return nullptr;
}

EwsSession *ewaSessionCacheHashInsert(uint32_t bucket)
{
    if (bucket >= EWS_SESSION_BUCKETS)
        return nullptr;
    if (g_sessions >= EWS_SESSION_MAX)
        dropLongestIdle();
    EwsSession *s = (EwsSession *)calloc(1, sizeof(EwsSession));
    if (s == nullptr)
        return nullptr;
    s->bucket = bucket;
    s->userRolePermissionIndex = -1;
    s->next = g_buckets[bucket];
    if (s->next != nullptr)
        s->next->prev = s;
    g_buckets[bucket] = s;
    g_sessions++;
    return s;
}

void ewaSessionCacheHashDelete(EwsSession *s)
{
    if (s == nullptr)
        return;
    if (s->prev != nullptr)
        s->prev->next = s->next;
    else if (s->bucket < EWS_SESSION_BUCKETS && g_buckets[s->bucket] == s)
        g_buckets[s->bucket] = s->next;
    if (s->next != nullptr)
        s->next->prev = s->prev;
    memset(s->FormValue, 0, sizeof s->FormValue);
    free(s);
    if (g_sessions > 0)
        g_sessions--;
}

uint32_t ewaSessionCount(void) { return g_sessions; }
EwsSession *ewaSessionBucket(uint32_t bucket) { return bucket < EWS_SESSION_BUCKETS ? g_buckets[bucket] : nullptr; }

EwsSession *ewaSessionAdd(EwsContext_s *, const char *id)
{
    char cut[EWS_SESSION_ID_MAX + 1];
    copyCut(cut, sizeof cut, id);
    uint32_t bucket = ewaSessionCacheHash(cut);
    EwsSession *s = ewaSessionCacheHashLookup(bucket, cut);
    if (s != nullptr)
        return s;
    s = ewaSessionCacheHashInsert(bucket);
    if (s == nullptr)
        return nullptr;
    memcpy(s->SessionId, cut, sizeof cut);
    s->ZVKAccessTime = s->TARSKAccessTime = now();
    s->Validity = 300u * (uint32_t)sysClkRateGet();
    ewaGenerateUniqueId(s->FormValue);
    return s;
}

void ewaSessionDelete(const char *id)
{
    if (id == nullptr)
        return;
    ewaSessionCacheHashDelete(ewaSessionCacheHashLookup(ewaSessionCacheHash(id), id));
}

void ewaSessionHandle(EwsContext_s *c, const char *id, EwsProxySession *r)
{
    if (id == nullptr || r == nullptr)
        return;
    if (r->state == EWS_PROXY_DELETED) {
        ewaSessionDelete(id);
        return;
    }
    EwsSession *s = ewaSessionAdd(c, id);
    if (s == nullptr)
        return;
    copyCut(s->userName, sizeof s->userName, r->userName);
    copyCut(s->DisplayName, sizeof s->DisplayName, r->displayName);
    if (r->validity != 0)
        s->Validity = (uint32_t)((uint64_t)sysClkRateGet() * r->validity / 1000u);
    s->userRolePermissionIndex = r->roleIndex;
    s->secure = c != nullptr && c->https ? 1 : 0;
}

void ewaSessionCacheRemoveForUser(const char *user)
{
    if (user == nullptr)
        return;
    for (uint32_t b = 0; b < EWS_SESSION_BUCKETS; b++)
        for (EwsSession *s = g_buckets[b]; s != nullptr;) {
            EwsSession *next = s->next;
            if (strcmp(s->userName, user) == 0)
                ewaSessionCacheHashDelete(s);
            s = next;
        }
}

void ewaSessionCacheShutdown(void)
{
    for (uint32_t b = 0; b < EWS_SESSION_BUCKETS; b++)
        while (g_buckets[b] != nullptr)
            ewaSessionCacheHashDelete(g_buckets[b]);
}

void ewaSessionCacheShow(void)
{
    int count = 0;
    for (uint32_t b = 0; b < EWS_SESSION_BUCKETS; b++)
        for (EwsSession *s = g_buckets[b]; s != nullptr; s = s->next)
            // ids and tokens are secrets: their first four characters only
            printf(
                "ewaSessionCacheShow : Count = %d,  Hash = %u\n\tSessionId = %.4s...\n\tZVKAccessTime = %d\n\t"
                "TARSKAccessTime= %d\n\tFormValue = %.4s...\n\tuserName = %s\n\tuserRolePermissionIndex = %d\n\t"
                "Validity = %d\n\tDisplayName = %s\n",
                ++count, (unsigned)b, s->SessionId, (int)s->ZVKAccessTime, (int)s->TARSKAccessTime, s->FormValue,
                s->userName, (int)s->userRolePermissionIndex, (int)s->Validity, s->DisplayName);
}

void updateSessionValidity(uint32_t minutes)
{
    uint32_t ticks = minutes * 60u * (uint32_t)sysClkRateGet();
    for (EwsSession *head : g_buckets)
        for (EwsSession *s = head; s != nullptr; s = s->next)
            s->Validity = ticks;
}

uint32_t ewaValidateSession(EwsContext_s *c)
{
    c->sessionValid = 0;
    const char *id = ewsContextCookieValue(c, "sessionId");
    if (id == nullptr) {
        c->sessionId = nullptr;
        return c->sessionResult = EWS_SESSION_NO_COOKIE;
    }
    EwsSession *s = ewaSessionCacheHashLookup(ewaSessionCacheHash(id), id);
    if (s == nullptr || s->secure != (c->https ? 1u : 0u)) {
        c->sessionId = nullptr;
        return c->sessionResult = EWS_SESSION_UNKNOWN;
    }
    c->sessionId = id;
    uint32_t t = now();
    if (s->userRolePermissionIndex == -1) {
        s->ZVKAccessTime = t;
        if (c->forwardingSlot != nullptr)
            s->TARSKAccessTime = t;
        return c->sessionResult = EWS_SESSION_NO_ROLE;
    }
    if (t - s->ZVKAccessTime > s->Validity) {
        c->permissionSet = getAccountPermissionSetByIndex(s->userRolePermissionIndex);
        return c->sessionResult = EWS_SESSION_EXPIRED;
    }
    const char *url = c->url != nullptr ? c->url : "";
    if (strstr(url, "/qv/device/MessageCenter/Summary") == nullptr) {
        s->ZVKAccessTime = t;
        if (strstr(url, "/qv/device/") != nullptr)
            s->TARSKAccessTime = s->ZVKAccessTime;
    }
    c->sessionValid = 1;
    c->permissionSet = getAccountPermissionSetByIndex(s->userRolePermissionIndex);
    return c->sessionResult = EWS_SESSION_VALID;
}

int ewaGenerateSessionIdCookie(EwsContext_s *c, int, char *out, uint32_t size)
{
    if (c->newSession && c->sessionCookieLine != nullptr) {
        // made for this request already: the same line
        if (out != nullptr && size > 0)
            copyCut(out, size, c->sessionCookieLine);
        return 0;
    }
    bool secureRequest = c->https != 0;
    const char *httpOnly = dmGetUint32Or(cKeySuDeviceExecutionMode, 0, 0) == 1 ? "HttpOnly" : "";
    if (c->sessionId != nullptr) {
        if (secureRequest)
            snprintf(sessionCookie, sizeof sessionCookie, "\r\nSet-Cookie: sessionId=%s; path=/; secure%s%s",
                     c->sessionId, httpOnly[0] ? "; " : "", httpOnly);
        else
            snprintf(sessionCookie, sizeof sessionCookie, "\r\nSet-Cookie: sessionId=%s; path=/;%s%s", c->sessionId,
                     httpOnly[0] ? " " : "", httpOnly);
    } else {
        memcpy(sessionCookie, "\r\n", 3);
        bool managed = printerManagesSessions();
        if (managed) {
            Capture cap = {sessionCookie + 2, sizeof sessionCookie - 2};
            askPrinterForSession(&cap);
        }
        char id[EWS_SESSION_ID_MAX + 1] = "";
        const char *at = strstr(sessionCookie, "sessionId=");
        if (at != nullptr) {
            at += 10;
            size_t n = strcspn(at, ";");
            if (n > EWS_SESSION_ID_MAX)
                n = EWS_SESSION_ID_MAX;
            memcpy(id, at, n);
            id[n] = 0;
        }
        if (id[0] == 0) {
            ewaGenerateUniqueId(id);
            snprintf(sessionCookie, sizeof sessionCookie, "\r\nSet-Cookie: sessionId=%s; path=/;", id);
        }
        EwsProxySession r;
        memset(&r, 0, sizeof r);
        r.state = EWS_PROXY_NEW;
        // the session time-out as it stands (the key's minutes), else five minutes
        uint32_t minutes = dmGetUint32Or(cKeyBpSessionTimeout, 0, 0);
        r.validity = minutes != 0 && minutes <= 7 * 24 * 60 ? minutes * 60000u : 300000u;
        r.roleIndex = !managed                       ? -1
                      : IsAuthRealmEnabled("Master") ? getAccountPermissionIndexByRole("deviceGuest")
                                                     : getAccountPermissionIndexByRole("deviceAdministrator");
        ewaSessionHandle(c, id, &r);
        if (ewaSessionCacheHashLookup(ewaSessionCacheHash(id), id) == nullptr)
            return -1; // no memory: the request goes on without a session
        if (ewsAddCookie(c, "sessionId", id) != 0)
            return -1;
        for (EwsCookie *k = c->cookies; k != nullptr; k = k->next)
            if (k->next == nullptr)
                c->sessionId = k->value;
        c->permissionSet = getAccountPermissionSetByIndex(r.roleIndex);
        c->sessionValid = 1;
        c->newSession = 1;
        free(c->sessionCookieLine);
        c->sessionCookieLine = strdup(sessionCookie);
        c->sessionResult = EWS_SESSION_VALID;
    }
    if (out != nullptr && size > 0)
        copyCut(out, size, sessionCookie);
    return 0;
}

void ewaGenerateUniqueId(char *buffer)
{
    unsigned char raw[32];
    unsigned char text[48];
    if (RAND_bytes(raw, sizeof raw) != 1) {
        buffer[0] = 0;
        return;
    }
    EVP_EncodeBlock(text, raw, sizeof raw);
    memcpy(buffer, text, 32);
    buffer[32] = 0;
    OPENSSL_cleanse(raw, sizeof raw);
}

void createGUID(char *buffer)
{
    uint32_t t = now();
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 16; i++) {
        uint32_t shift = i < 15 ? 2u * (uint32_t)(i + 1) : 0u;
        uint8_t b = (uint8_t)(t >> shift);
        buffer[2 * i] = kHex[b >> 4];
        buffer[2 * i + 1] = kHex[b & 15];
    }
    buffer[32] = 0;
}

static EwsSession *sessionOf(EwsContext_s *c)
{
    if (c == nullptr || c->sessionId == nullptr || c->sessionResult < 1 || c->sessionResult > 3)
        return nullptr;
    return ewaSessionCacheHashLookup(ewaSessionCacheHash(c->sessionId), c->sessionId);
}

const char *ewaGetUserName(EwsContext_s *c)
{
    EwsSession *s = sessionOf(c);
    return s != nullptr ? s->userName : nullptr;
}

const char *ewaGetDisplayName(EwsContext_s *c)
{
    EwsSession *s = sessionOf(c);
    return s != nullptr ? s->DisplayName : nullptr;
}

const char *ewaGetInterfaceName(EwsContext_s *)
{
    static char name[16] = "Wired";
    return name;
}

// ---- the form token

uint32_t getCSRFStatus(void)
{
    uint32_t v = 1;
    // an unreadable switch leaves checking on
    if (dmGetUint32(cKeyBpFormTokenSwitch, &v, 0) == -1)
        return 1;
    return v;
}

char *ewaGetHiddenFormValue(EwsContext_s *c, char *buffer, uint32_t size)
{
    if (size == 0)
        return buffer;
    buffer[0] = 0;
    if (!getCSRFStatus() || c == nullptr || c->sessionId == nullptr)
        return buffer;
    EwsSession *s = ewaSessionCacheHashLookup(ewaSessionCacheHash(c->sessionId), c->sessionId);
    if (s != nullptr)
        copyCut(buffer, size, s->FormValue);
    return buffer;
}

int ewaValidateHiddenFormValue(EwsContext_s *c, EwsString *value)
{
    if (!getCSRFStatus())
        return 1;
    if (c == nullptr || c->sessionId == nullptr)
        return 0;
    EwsSession *s = ewaSessionCacheHashLookup(ewaSessionCacheHash(c->sessionId), c->sessionId);
    if (s == nullptr || s->FormValue[0] == 0)
        return 0;
    return ewsStringCompare(value, s->FormValue, 0, nullptr);
}

int ewaCompareFormHiddenValue(EwsContext_s *c, const char *text)
{
    if (text == nullptr)
        return 0;
    if (!getCSRFStatus())
        return text[0] == 0 ? 1 : 0;
    if (c == nullptr || c->sessionId == nullptr)
        return 0;
    EwsSession *s = ewaSessionCacheHashLookup(ewaSessionCacheHash(c->sessionId), c->sessionId);
    if (s == nullptr || s->FormValue[0] == 0)
        return 0;
    // the whole value must be the token; compared in constant time
    size_t n = strlen(s->FormValue);
    if (strlen(text) != n)
        return 0;
    return CRYPTO_memcmp(text, s->FormValue, n) == 0 ? 1 : 0;
}

} // extern "C"
