// Authentication realms (four buckets by the byte sum of the name), their registrations, and
// HTTP Basic authentication of a request against a realm; the card's Basic check (the
// administrator password) and the loopback test of a request.
#include <stdlib.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "ewaNet.h"
#include "ewsPage.h"
#include "iosLib.h"

// Keeps realms in hash buckets, each with a list of fixed credentials and a list of handlers, and
// decides whether a request may pass. A request's Basic token is first compared with the realm's
// stored tokens; failing that, and only if the realm has handlers, it is decoded and put to
// ewaAuthCheckBasic, which compares it with the stored device passwords. The outcome stays in the
// context's authState and authSubState, so a suspended check can be taken up by a later call. The
// task lock guards the lists during lookup and change; realms live until shutdown, so pointers to
// them may be kept.
struct EwsAuthEntry {
    EwsAuthEntry *next;
    // Lets ewsAuthRemove find the list that holds the entry from the entry alone.
    EwsAuthRealm *realm;
    // Handed to the context when this entry lets a request in.
    void *handle;
    // Chooses the realm's list: 0 goes to credentials, 1 to handlers, which carry no credential.
    uint32_t kind;
    char *credential; /* Base64 of "user:password" (kind 0) */
};

struct EwsAuthRealm {
    EwsAuthRealm *next;
    char *name;
    // At 0 the realm asks for nothing and ewsAuthAuthenticate lets requests through.
    uint32_t enabled;
    EwsAuthEntry *handlers;
    EwsAuthEntry *credentials;
};

namespace {

// Result of the latest ewsAuthRegister, null after a failed one or once that entry is removed.
EwsAuthEntry *g_lastEntry;
uint32_t g_realms;

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Gives 0 to 63, or -1 for a byte outside the alphabet: 'a' is 26 and '/' is 63. Zero is kept from
// strchr, which would find the terminator and return 64.
int value64(int ch)
{
    const char *p = ch != 0 ? strchr(kAlphabet, ch) : nullptr;
    return p != nullptr ? (int)(p - kAlphabet) : -1;
}

// Returns a new string the caller frees, or null without memory. "a:b" becomes "YTpi"; an input of
// 5 bytes takes 8 characters, the last one "=", and a terminator.
char *encode64(const uint8_t *in, size_t n)
{
    char *out = (char *)malloc((n + 2) / 3 * 4 + 1);
    if (out == nullptr)
        return nullptr;
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = (uint32_t)in[i] << 16 | (i + 1 < n ? (uint32_t)in[i + 1] << 8 : 0) | (i + 2 < n ? in[i + 2] : 0);
        out[o++] = kAlphabet[v >> 18 & 63];
        out[o++] = kAlphabet[v >> 12 & 63];
        out[o++] = i + 1 < n ? kAlphabet[v >> 6 & 63] : '=';
        out[o++] = i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    out[o] = 0;
    return out;
}

// Decodes a token; null when a byte outside the alphabet (before the "=" padding) comes.
char *decode64(const char *token, size_t *length)
{
    size_t n = strlen(token);
    char *out = (char *)malloc(n / 4 * 3 + 4);
    if (out == nullptr)
        return nullptr;
    uint32_t bits = 0, count = 0;
    size_t o = 0;
    const char *p = token;
    for (; *p != 0 && *p != '='; p++) {
        int v = value64((unsigned char)*p);
        if (v < 0) {
            free(out);
            return nullptr;
        }
        // Six bits come in per character and a byte goes out once eight are there. After two
        // characters 12 bits are held: one byte leaves and 4 stay. Older bits shifted out of the
        // top have been written already.
        bits = bits << 6 | (uint32_t)v;
        count += 6;
        if (count >= 8) {
            count -= 8;
            out[o++] = (char)(bits >> count & 0xFF);
        }
    }
    // Padding may only be followed by the end; "YQ==x" is refused.
    for (; *p == '='; p++) {}
    if (*p != 0) {
        free(out);
        return nullptr;
    }
    out[o] = 0;
    *length = o;
    return out;
}

// Frees the whole chain from e on, not just one entry, and wipes each credential first.
void freeEntries(EwsAuthEntry *e)
{
    while (e != nullptr) {
        EwsAuthEntry *next = e->next;
        if (e->credential != nullptr) {
            memset(e->credential, 0, strlen(e->credential));
            free(e->credential);
        }
        free(e);
        e = next;
    }
}

// The Basic token of the Authorization header: 1 with token set, 0 wrong scheme or no token.
int basicToken(EwsContext_s *c, char *token, size_t size)
{
    char value[EWS_MAX_HEADER_VALUE + 1];
    ewsStringCopyOut(value, &c->headers[EWS_HDR_AUTHORIZATION], EWS_MAX_HEADER_VALUE);
    // The scheme is compared without regard to case, and a blank has to follow it, so "Basicabc"
    // does not pass as Basic.
    if (strncasecmp(value, "basic", 5) != 0)
        return 0;
    const char *p = value + 5;
    if (*p != ' ' && *p != '\t')
        return 0;
    p += strspn(p, " \t");
    size_t n = strcspn(p, " \t\r\n");
    // Leaves room for the terminator in the caller's buffer.
    if (n == 0 || n >= size)
        return 0;
    memcpy(token, p, n);
    token[n] = 0;
    return 1;
}

// Decodes the token into the context's user and password; 0, 9 refused, 4 no memory.
int decodeInto(EwsContext_s *c, const char *token)
{
    size_t n = 0;
    char *plain = decode64(token, &n);
    if (plain == nullptr)
        return EWS_STATUS_REFUSED;
    // The later comparisons stop at a NUL and would see only the part before it, so such a token
    // is refused.
    if (strlen(plain) != n) { // a NUL inside the credentials
        memset(plain, 0, n);
        free(plain);
        return EWS_STATUS_REFUSED;
    }
    char *colon = strchr(plain, ':');
    // authUser owns the one block and authPassword points into it. Only authUser is freed, and
    // both are replaced together.
    free(c->authUser);
    c->authUser = plain;
    c->authPassword = nullptr;
    if (colon != nullptr) {
        *colon = 0;
        // The first colon splits, so a password may hold colons itself: "bob:a:b" gives user bob
        // and password a:b.
        c->authPassword = colon + 1;
    } else {
        // Without a colon the password points at the terminator, and ewaAuthCheckBasic refuses an
        // empty password.
        c->authPassword = plain + n; // empty
    }
    return 0;
}

// Goes through the full length even after a difference, so the time taken does not tell where the
// texts part. Unequal lengths return at once.
bool sameText(const char *a, const char *b)
{
    size_t n = strlen(a);
    if (n != strlen(b))
        return false;
    unsigned char diff = 0;
    for (size_t i = 0; i < n; i++)
        diff |= (unsigned char)(a[i] ^ b[i]);
    return diff == 0;
}

} // namespace

extern "C" {

int ewsAuthInit(void)
{
    for (auto &b : ews_state->realms)
        b = nullptr;
    return 1;
}

// "ab" sums to 97 + 98 = 195, which falls in bucket 3 of four. The cast keeps bytes above 127
// positive where char is signed.
uint32_t ewsAuthRealmHash(const char *name)
{
    uint32_t sum = 0;
    for (const char *p = name; *p != 0; p++)
        sum += (uint8_t)*p;
    return sum % EWS_REALM_BUCKETS;
}

// Takes no lock itself; the callers here hold it.
EwsAuthRealm *ewsAuthRealmLookup(uint32_t bucket, const char *name)
{
    if (ews_state == nullptr || name == nullptr || bucket >= EWS_REALM_BUCKETS)
        return nullptr;
    for (EwsAuthRealm *r = ews_state->realms[bucket]; r != nullptr; r = r->next)
        if (strcmp(r->name, name) == 0)
            return r;
    return nullptr;
}

// Finds the realm or makes it, enabled. Search and insertion share one hold of the lock, so two
// tasks asking for a new name cannot both add it.
EwsAuthRealm *ewsAuthRealmGet(const char *name)
{
    if (ews_state == nullptr || name == nullptr)
        return nullptr;
    uint32_t bucket = ewsAuthRealmHash(name);
    ewaTaskLock();
    EwsAuthRealm *r = ewsAuthRealmLookup(bucket, name);
    if (r == nullptr) {
        r = (EwsAuthRealm *)calloc(1, sizeof(EwsAuthRealm));
        char *copy = strdup(name);
        if (r == nullptr || copy == nullptr) {
            free(r);
            free(copy);
            ewaTaskUnlock();
            ewsRuntimeLog("ewsAuthRealmGet: no resources\n");
            return nullptr;
        }
        r->name = copy;
        r->enabled = 1;
        r->next = ews_state->realms[bucket];
        ews_state->realms[bucket] = r;
        g_realms++;
    }
    ewaTaskUnlock();
    return r;
}

const char *ewsAuthRealmName(const EwsAuthRealm *realm) { return realm != nullptr ? realm->name : nullptr; }
uint32_t ewsAuthRealmCount(void) { return g_realms; }

// Asks through ewsAuthRealmGet, so an unknown name is created enabled and answers 1.
int IsAuthRealmEnabled(const char *name)
{
    EwsAuthRealm *r = ewsAuthRealmGet(name);
    return r != nullptr && r->enabled ? 1 : 0;
}

// Only looks the realm up, unlike ewsAuthRealmGet: an unknown name is reported, not created.
int ewsAuthRealmEnable(const char *name)
{
    ewaTaskLock();
    EwsAuthRealm *r = name != nullptr ? ewsAuthRealmLookup(ewsAuthRealmHash(name), name) : nullptr;
    if (r != nullptr)
        r->enabled = 1;
    ewaTaskUnlock();
    return r != nullptr ? 0 : EWS_STATUS_NO_REALM;
}

int ewsAuthRealmDisable(const char *name)
{
    ewaTaskLock();
    EwsAuthRealm *r = name != nullptr ? ewsAuthRealmLookup(ewsAuthRealmHash(name), name) : nullptr;
    if (r != nullptr)
        r->enabled = 0;
    ewaTaskUnlock();
    return r != nullptr ? 0 : EWS_STATUS_NO_REALM;
}

int ewsAuthRegister(const char *realmName, const EwsAuthRealmParams *p)
{
    // Cleared first, so ewsAuthLastEntry gives null after a failure.
    g_lastEntry = nullptr;
    if (p == nullptr || p->words[0] > 1)
        return EWS_STATUS_MALFORMED;
    EwsAuthRealm *r = ewsAuthRealmGet(realmName);
    if (r == nullptr)
        return EWS_STATUS_NO_RESOURCES;
    EwsAuthEntry *e = (EwsAuthEntry *)calloc(1, sizeof(EwsAuthEntry));
    if (e == nullptr)
        return EWS_STATUS_NO_RESOURCES;
    e->kind = p->words[0];
    e->realm = r;
    e->handle = (void *)(uintptr_t)p->words[3];
    if (e->kind == 0) {
        const char *user = (const char *)(uintptr_t)p->words[1];
        const char *password = (const char *)(uintptr_t)p->words[2];
        if (user == nullptr || password == nullptr) {
            free(e);
            return EWS_STATUS_MALFORMED;
        }
        size_t nu = strlen(user), np = strlen(password);
        // Room for the colon and the terminator. The encoding below leaves the terminator out: bob
        // and pw make 6 bytes.
        char *plain = (char *)malloc(nu + np + 2);
        if (plain == nullptr) {
            free(e);
            return EWS_STATUS_NO_RESOURCES;
        }
        memcpy(plain, user, nu);
        plain[nu] = ':';
        memcpy(plain + nu + 1, password, np + 1);
        // Stored in the form a client sends it, so a request's token can be compared without
        // decoding.
        e->credential = encode64((const uint8_t *)plain, nu + np + 1);
        memset(plain, 0, nu + np + 1);
        free(plain);
        if (e->credential == nullptr) {
            free(e);
            return EWS_STATUS_NO_RESOURCES;
        }
    }
    ewaTaskLock();
    // Appended at the end, so entries are searched in order of registration and the first handler
    // stays first.
    EwsAuthEntry **list = e->kind == 0 ? &r->credentials : &r->handlers;
    while (*list != nullptr)
        list = &(*list)->next;
    *list = e;
    ewaTaskUnlock();
    g_lastEntry = e;
    return 0;
}

EwsAuthEntry *ewsAuthLastEntry(void) { return g_lastEntry; }

int ewsAuthRemove(EwsAuthEntry *e)
{
    if (e == nullptr)
        return EWS_STATUS_NOT_FOUND;
    ewaTaskLock();
    EwsAuthEntry **list = e->kind == 0 ? &e->realm->credentials : &e->realm->handlers;
    for (; *list != nullptr; list = &(*list)->next)
        if (*list == e) {
            *list = e->next;
            break;
        }
    ewaTaskUnlock();
    // Cut off from its neighbours, because freeEntries would free the rest of the chain as well.
    e->next = nullptr;
    if (g_lastEntry == e)
        g_lastEntry = nullptr;
    freeEntries(e);
    return 0;
}

void ewsAuthShutdown(void)
{
    if (ews_state == nullptr)
        return;
    // The loop variable is a reference to the bucket itself, so each head ends up null.
    for (auto &bucket : ews_state->realms)
        while (bucket != nullptr) {
            EwsAuthRealm *r = bucket;
            bucket = r->next;
            freeEntries(r->handlers);
            freeEntries(r->credentials);
            free(r->name);
            free(r);
            g_realms--;
        }
    g_lastEntry = nullptr;
}

// A realm without any entries sends no challenge. The name goes between the quotes as it stands.
int ewsAuthChallenge(EwsAuthRealm *realm, EwsContext_s *c)
{
    if (realm == nullptr || (realm->handlers == nullptr && realm->credentials == nullptr))
        return 0;
    ewsOutputAppend(c, "WWW-Authenticate: Basic realm=\"", 31);
    ewsOutputAppend(c, realm->name, (uint32_t)strlen(realm->name));
    ewsOutputAppend(c, "\"\r\n", 3);
    return 0;
}

// Can be called again for the same request: authSubState 0 starts, 1 waits for the check, 8 is
// settled and 9 refused. A return of 0 also covers a suspended check, so authState tells whether
// the request was let in.
int ewsAuthAuthenticate(EwsContext_s *c, EwsAuthRealm *realm)
{
    if (c == nullptr)
        return EWS_STATUS_NULL_CONTEXT;
    if (!realm->enabled || c->sessionValid) {
        c->authState = 0;
        c->authSubState = 8;
        return 0;
    }
    if (c->authSubState == 0) {
        if (!(c->headerSeen & (1u << EWS_HDR_AUTHORIZATION)))
            return EWS_STATUS_NO_AUTHORIZATION;
        char token[EWS_MAX_HEADER_VALUE + 1];
        if (!basicToken(c, token, sizeof token))
            return EWS_STATUS_REFUSED;
        // Held while the list is walked, since entries may be added or removed by other tasks.
        ewaTaskLock();
        for (EwsAuthEntry *e = realm->credentials; e != nullptr; e = e->next)
            if (sameText(e->credential, token)) {
                c->authHandle = e->handle;
                c->authState = 6;
                c->authSubState = 8;
                ewaTaskUnlock();
                return 0;
            }
        bool handlers = realm->handlers != nullptr;
        ewaTaskUnlock();
        if (!handlers)
            return EWS_STATUS_REFUSED;
        int r = decodeInto(c, token);
        if (r != 0) {
            c->authState = 8;
            return r;
        }
        free(c->authToken);
        // A copy on the heap, because the local token is gone when a suspended check is resumed.
        c->authToken = strdup(token);
        if (c->authToken == nullptr)
            return EWS_STATUS_NO_RESOURCES;
        // Set before the check, so that a resumed call goes straight to it without reading the
        // header again.
        c->authState = 3;
        c->authSubState = 1;
    }
    if (c->authSubState == 1) {
        int ok = ewaAuthCheckBasic(c, realm->name, c->authToken, c->authUser, c->authPassword);
        if (c->flags & EWS_FLAG_ABORT_REQUESTED)
            return EWS_STATUS_NULL_CONTEXT;
        // The token and sub-state 1 are kept, and the next call asks again.
        if (c->schedule == EWS_SCHED_SUSPENDED)
            return 0;
        memset(c->authToken, 0, strlen(c->authToken));
        free(c->authToken);
        c->authToken = nullptr;
        if (ok) {
            // The check does not tell which handler accepted, so the first one's handle is taken.
            c->authHandle = realm->handlers != nullptr ? realm->handlers->handle : nullptr;
            c->authState = 7;
            c->authSubState = 8;
            return 0;
        }
        c->authState = 8;
        // Later calls skip both steps and end at the last line, which refuses again.
        c->authSubState = 9;
        return EWS_STATUS_REFUSED;
    }
    return c->authState == 8 ? EWS_STATUS_REFUSED : 0;
}

// Checks a request without a realm and leaves authState alone. A missing header, a bad token and a
// wrong password all give 0.
int ewsAuthManual(EwsContext_s *c)
{
    if (!(c->headerSeen & (1u << EWS_HDR_AUTHORIZATION)))
        return 0;
    char token[EWS_MAX_HEADER_VALUE + 1];
    if (!basicToken(c, token, sizeof token) || decodeInto(c, token) != 0)
        return 0;
    return ewaAuthCheckBasic(c, nullptr, token, c->authUser, c->authPassword);
}

// Basic credentials. The IPP print and fax pages and scanning take the IPP credentials (user
// and password) and mark the connection IPP-authenticated; every other page the administrator
// password (the user is not compared); no password, or a stored one longer than 16
// characters, refuses.
int ewaAuthCheckBasic(EwsContext_s *c, const char *, const char *, const char *user, const char *password)
{
    if (password == nullptr || password[0] == 0)
        return 0;
    const char *url = c != nullptr && c->url != nullptr ? c->url : "";
    // The print and fax URLs have to match whole, the scan ones by prefix: "/eSCL/x" takes the IPP
    // credentials, while "/ipp/print/x" falls to the administrator password.
    if (strcmp(url, "/ipp/print") == 0 || strcmp(url, "/ipp/faxout") == 0 || strncmp(url, "/eSCL/", 6) == 0 ||
        strncmp(url, "/qv/device/eSCL/", 16) == 0) {
        char storedUser[33] = "", storedPassword[33] = "";
        if (dmGetString(cKeyIppAuthUsername, storedUser, sizeof storedUser, 0) < 0)
            ewsRuntimeLog("Error qvNgDataGet(cKeyIppAuthUsername), errno=%d", errnoGet());
        if (dmGetString(cKeyIppAuthPassword, storedPassword, sizeof storedPassword, 0) < 0)
            ewsRuntimeLog("Error qvNgDataGet(cKeyIppAuthPassword), errno=%d", errnoGet());
        bool ok = user != nullptr && strcmp(storedUser, user) == 0 && sameText(storedPassword, password);
        memset(storedPassword, 0, sizeof storedPassword);
        if (!ok)
            return 0;
        // Marked on the connection, not on the request's context.
        if (c->connection != nullptr)
            c->connection->ippAuthenticated = 1;
        return 1;
    }
    // Larger than the 16 characters allowed, so a longer stored password is seen as too long and
    // refused instead of being cut to fit.
    char stored[64] = "";
    if (dmGetString(mirlKeyTcpConfigPasswdAdmin, stored, sizeof stored, 0) < 0)
        return 0;
    size_t n = strlen(stored);
    int ok = n > 0 && n <= 16 && sameText(stored, password);
    memset(stored, 0, sizeof stored);
    return ok ? 1 : 0;
}

// The peer address only: a request header never makes a request local.
int isLoopbackRequest(EwsContext_s *c)
{
    return c != nullptr && c->connection != nullptr &&
           ewaIsPeerLoopBack((const struct rtos_sockaddr *)&c->connection->peer);
}

uint32_t ewsContextAuthState(EwsContext_s *c) { return c != nullptr ? c->authState : 0; }
void *ewsContextAuthHandle(EwsContext_s *c) { return c != nullptr ? c->authHandle : nullptr; }
// A request let through by a disabled realm has state 0 and does not count as authenticated unless
// its session is valid.
int ewsContextIsAuthenticated(EwsContext_s *c)
{
    return c != nullptr && (c->sessionValid || c->authState == 6 || c->authState == 7) ? 1 : 0;
}

int ewsContextAuthUsername(EwsContext_s *c, char *buffer, int size)
{
    if (buffer != nullptr && size > 0)
        buffer[0] = 0;
    // State 6 is left out: a match with a stored token never decodes it, so no user name is set on
    // that path.
    if (c == nullptr || (c->authState != 3 && c->authState != 7) || c->authUser == nullptr)
        return EWS_STATUS_BAD_STATE;
    // The size includes the terminator: "bob" needs 4.
    if (buffer == nullptr || (int)strlen(c->authUser) >= size)
        return EWS_STATUS_NO_RESOURCES;
    strcpy(buffer, c->authUser);
    // 17 goes with state 3, where the name is filled in but its password has not been accepted
    // yet.
    return c->authState == 7 ? 0 : 17;
}

} // extern "C"
