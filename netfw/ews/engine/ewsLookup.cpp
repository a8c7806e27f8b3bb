// Document lookup, access and reply set-up: the URL hooks' answer, the document table, the
// session and realm checks, the kinds and methods, conditional requests, OPTIONS, CGI
// documents and file-system documents with their PUT or POST body.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ewaNet.h"
#include "ewsForm.h"
#include "ewsPage.h"
#include "vslBytes.h"

namespace {

// Null for a document without a descriptor, so callers that read bytes through it must have ruled
// that out first.
const uint8_t *descriptorOf(const EwsDocument *d) { return (const uint8_t *)d->descriptor; }

uint32_t kindOf(const EwsDocument *d)
{
    // A document without a descriptor counts as a plain page.
    return d->descriptor != nullptr ? descriptorOf(d)[EWS_OD_KIND] & EWS_KIND_MASK : EWS_DOC_KIND_PAGE;
}

bool isFileDocument(const EwsDocument *d) { return (d->flags & EWS_DOC_FILE_SYSTEM) != 0; }

// A file whose status line waits for its first bytes: the serving sends it (ewsDocument.cpp).
bool headerLater(const EwsDocument *d)
{
    return isFileDocument(d) && d->fileParams != nullptr && d->fileParams->headerLater;
}

// File-system documents are excluded before the descriptor is read; their PUT and POST bodies go
// through setupFileDocument instead.
bool acceptsForms(const EwsDocument *d)
{
    return !isFileDocument(d) && d->descriptor != nullptr && (descriptorOf(d)[EWS_OD_KIND] & EWS_KIND_FORM) != 0;
}

// A query of name=value pairs is a form's data; a bare word ("?Networking") only tells the page
// where it was opened from, and the page is served with it.
bool queryIsFormData(const EwsContext_s *c)
{
    char query[EWS_MAX_URL + 1];
    if (c->query.length == 0)
        return false;
    // A query that does not fit the local buffer is taken as form data without being searched for
    // "=".
    if (c->query.length > EWS_MAX_URL)
        return true;
    ewsStringCopyOut(query, &c->query, sizeof query - 1);
    return strchr(query, '=') != nullptr;
}

const char *targetOf(const EwsDocument *d)
{
    // The body offset is stored big-endian in the descriptor and counts from the start of the
    // archive data. The descriptor must not be null here.
    return (const char *)d->archiveData + getBe32(descriptorOf(d) + EWS_OD_BODY);
}

void answer(EwsContext_s *c, const char *status, const char *body) { ewsSendHeaderAndEnd(c, status, body); }

void notFound(EwsContext_s *c)
{
    // Cleared before the answer goes out, so that the 404 is sent with keep-alive already off.
    c->keepAlive = 0;
    answer(c, ews_http_status_404, ews_http_string_404);
}

// 0 when the header is absent or names this server; else answered (403 or 400).
int originCheck(EwsContext_s *c, uint32_t slot)
{
    // headers[slot] is read only when its bit in headerSeen is set. A result of 1 means the reply
    // has been sent and the caller must stop.
    if (!(c->headerSeen & (1u << slot)))
        return 0;
    int r = ewsCompareHost(c, &c->headers[slot]);
    if (r == 0)
        return 0;
    if (r == EWS_STATUS_MALFORMED)
        answer(c, ews_http_status_400, ews_http_string_400);
    else
        answer(c, ews_http_status_403, ews_http_string_403);
    return 1;
}

bool aborted(const EwsContext_s *c) { return (c->flags & EWS_FLAG_ABORT_REQUESTED) != 0; }
bool suspended(const EwsContext_s *c) { return c->schedule == EWS_SCHED_SUSPENDED; }

// Moves the context from its present list to the end of the document's waiting list, so waiters
// stay in order of arrival. The context is linked through its own next field and can be on one
// list at a time, hence the unlink first. The whole move happens under the task lock.
void parkOnDocument(EwsContext_s *c, EwsDocument *d)
{
    ewaTaskLock();
    ewsContextUnlink(c);
    c->list = 3;
    c->next = nullptr;
    EwsContext_s **p = &d->waiting;
    while (*p != nullptr)
        p = &(*p)->next;
    *p = c;
    c->document = d;
    ewaTaskUnlock();
}

void unparkFromDocument(EwsContext_s *c)
{
    // List 3 is the mark parkOnDocument sets. Without it the call does nothing, which lets
    // ewsServeCleanup call this for a context that was not parked.
    if (c->list != 3 || c->document == nullptr)
        return;
    ewaTaskLock();
    for (EwsContext_s **p = &c->document->waiting; *p != nullptr; p = &(*p)->next)
        if (*p == c) {
            *p = c->next;
            break;
        }
    c->next = nullptr;
    c->list = 0;
    ewaTaskUnlock();
}

// The cut lookup: the document that answers url or one of its parents, with the path info.
EwsDocument *lookup(EwsContext_s *c, const char *url)
{
    // An exact match wins, and pathInfo is then left alone. Otherwise the url is shortened one
    // segment at a time: for "/a/b/c" the names tried are "/a/b" and then "/a". If "/a/b" answers,
    // pathInfo becomes "/c", with its leading slash.
    EwsDocument *d = ewsFileHashLookup(ewsFileHash(url), url);
    if (d != nullptr)
        return d;
    size_t n = strlen(url);
    char *cut = (char *)malloc(n + 1);
    if (cut == nullptr)
        return nullptr;
    memcpy(cut, url, n + 1);
    for (size_t at = n; at > 0;) {
        while (at > 0 && cut[at - 1] != '/')
            at--;
        // Stops at the leading slash, so "/" is not tried as a parent of other urls.
        if (at <= 1)
            break;
        cut[at - 1] = 0;
        at--;
        d = ewsFileHashLookup(ewsFileHash(cut), cut);
        if (d == nullptr)
            continue;
        const uint8_t *od = descriptorOf(d);
        // The nearest parent that exists decides. If it is not loaded or does not take sub-paths,
        // the search ends without trying shorter names.
        if (od != nullptr && (d->flags & EWS_DOC_LOADED) && (od[EWS_OD_FLAGS] & EWS_OD_SUBPATH)) {
            // pathInfo is a heap copy owned by the context, so the previous one is released before
            // it is replaced.
            free(c->pathInfo);
            c->pathInfo = strdup(url + at);
            free(cut);
            return c->pathInfo != nullptr ? d : nullptr;
        }
        break;
    }
    free(cut);
    return nullptr;
}

// Returns -1 when the caller should go on with setupPage, 0 when the request is answered, aborted
// or suspended, and 1 when the body is to be read next. The bits tested in fileParams->flags are
// the ones sendOptions lists: 0x1 for GET and HEAD, 0x2 for POST, 0x20 for PUT.
int setupFileDocument(EwsContext_s *c, EwsDocument *d)
{
    uint32_t bits = d->fileParams != nullptr ? d->fileParams->flags : 0;
    EwsFileSystem *fs = d->fileSystem;
    switch (c->method) {
    case EWS_METHOD_GET:
    case EWS_METHOD_HEAD:
        if (!(bits & 0x1u)) {
            answer(c, ews_http_status_405, ews_http_string_405);
            return 0;
        }
        return -1; // served as a page
    case EWS_METHOD_OPTIONS: return -1;
    case EWS_METHOD_POST:
    case EWS_METHOD_PUT: {
        if (!(bits & (c->method == EWS_METHOD_POST ? 0x2u : 0x20u))) {
            answer(c, ews_http_status_405, ews_http_string_405);
            return 0;
        }
        // subState 1 records that the conditional headers have passed. When setup runs again after
        // filePut suspended the request, the check is skipped and filePut is called directly.
        if (c->subState == 0) {
            if (!ewsServeConditionalCheck(c, d))
                return 0;
            c->subState = 1;
        }
        void *handle = nullptr;
        if (fs == nullptr || fs->callbacks.filePut == nullptr)
            ewsRuntimeLog("ewsServSetup: NULL fs filePut function\n");
        else
            handle = fs->callbacks.filePut(c, d->fileParams, fs);
        // The use count dropped here is the one ewsContextSetFile raised. Clearing boundFileSystem
        // along with it keeps the count from being dropped a second time.
        if (aborted(c)) {
            if (fs != nullptr && fs->useCount > 0)
                fs->useCount--;
            c->boundFileSystem = nullptr;
            return 0;
        }
        // Must come before the null test below: a suspended filePut may not have a handle yet, and
        // that must not be answered with 500.
        if (suspended(c))
            return 0;
        if (handle == nullptr) {
            if (fs != nullptr && fs->useCount > 0)
                fs->useCount--;
            c->boundFileSystem = nullptr;
            answer(c, ews_http_status_500, ews_http_string_500);
            return 0;
        }
        // The handle and file system are stored before the body is asked for, because
        // ewsParseFormBody writes through them.
        c->fileHandle = handle;
        c->boundFileSystem = fs;
        ewsSendContinue(c);
        if (aborted(c))
            return 0;
        c->state = EWS_STATE_FILE_BODY;
        c->subState = 0;
        c->fileStatus = 0;
        return 1;
    }
    default: answer(c, ews_http_status_405, ews_http_string_405); return 0;
    }
}

void sendOptions(EwsContext_s *c, EwsDocument *d)
{
    // The longest list, with all three bits set, takes 40 characters and the NUL. The blank line
    // at its end closes the header, so the reply has no body.
    char allow[96];
    if (isFileDocument(d)) {
        uint32_t bits = d->fileParams != nullptr ? d->fileParams->flags : 0;
        strcpy(allow, "Allow: OPTIONS");
        if (bits & 0x1u)
            strcat(allow, ", HEAD, GET");
        if (bits & 0x2u)
            strcat(allow, ", POST");
        if (bits & 0x20u)
            strcat(allow, ", PUT");
        strcat(allow, "\r\n\r\n");
    } else if (acceptsForms(d)) {
        strcpy(allow, "Allow: HEAD, GET, POST, OPTIONS\r\n\r\n");
    } else {
        strcpy(allow, "Allow: HEAD, GET, OPTIONS\r\n\r\n");
    }
    if (ewsSendHeader(c, nullptr, ews_http_status_200, allow) == 0)
        ewsInternalFinish(c);
}

// The first node of the document holds, 8 bytes in, the index of its row in the archive's CGI
// table; a document without nodes uses row 0. The row's start function yields the handle that is
// later passed to its data function.
int setupCgi(EwsContext_s *c, EwsDocument *d)
{
    const EwsArchive *a = (const EwsArchive *)d->archive;
    const uint8_t *od = descriptorOf(d);
    uint32_t nodes = getBe32(od + EWS_OD_NODES);
    uint32_t count = getBe16(od + EWS_OD_NODE_COUNT);
    uint32_t index = count > 0 ? getBe32((const uint8_t *)d->archiveData + nodes + 8) : 0;
    if (a == nullptr || a->cgiTable == nullptr || a->cgiTable[index].start == nullptr) {
        answer(c, ews_http_status_500, ews_http_string_500);
        return 0;
    }
    c->keepAlive = 0;
    c->cgiIndex = index;
    c->cgiRow = &a->cgiTable[index];
    // Set before start is called, so that a change of state made by the callback can be noticed
    // afterwards. If the state is no longer EWS_STATE_CGI_START, the callback has taken the
    // request elsewhere and the body is not read here.
    c->state = EWS_STATE_CGI_START;
    c->cgiHandle = a->cgiTable[index].start(c, d);
    if (aborted(c) || c->state != EWS_STATE_CGI_START)
        return 0;
    ewsSendContinue(c);
    if (aborted(c))
        return 0;
    c->state = EWS_STATE_CGI_DATA;
    c->subState = 0;
    return ewsServeCGIData(c);
}

int setupPage(EwsContext_s *c, EwsDocument *d)
{
    // Zero means the check has already sent 304 or 412, so nothing more may be sent.
    if (!ewsServeConditionalCheck(c, d))
        return 0;
    // The include is prepared before the status line goes out; on failure the request is aborted
    // with no 200 sent.
    if (ewsServeInclude(c, d) != 0) {
        ewsNetHTTPAbort(c);
        return 0;
    }
    if (c->method == EWS_METHOD_HEAD) {
        if (ewsSendHeader(c, d, ews_http_status_200_head, ews_no_body) == 0) {
            c->chunkMode = EWS_CHUNK_OFF; // the header only: no closing chunk
            ewsInternalFinish(c);
        }
        return 0;
    }
    // With headerLater the header is left to the serving code, but the state still moves on to the
    // body.
    if (!headerLater(d) && ewsSendHeader(c, d, ews_http_status_200, ews_no_body) != 0)
        return 0;
    c->state = EWS_STATE_DOCUMENT_BODY;
    return 1;
}

} // namespace

extern "C" {

// When url points into c->url, the part before it is kept: with "/a/b.htm", url at offset 3 and
// replacement "c.htm", the result is "/a/c.htm". Any other url, null included, replaces the whole.
// A null replacement returns null and changes nothing; a failed allocation also aborts the
// request.
char *ewsRelocateURL(EwsContext_s *c, const char *url, const char *replacement)
{
    if (replacement == nullptr)
        return nullptr;
    char *copy;
    if (c->url != nullptr && url != nullptr && url >= c->url && url <= c->url + strlen(c->url)) {
        size_t keep = (size_t)(url - c->url);
        size_t n = strlen(replacement);
        copy = (char *)malloc(keep + n + 1);
        if (copy != nullptr) {
            memcpy(copy, c->url, keep);
            memcpy(copy + keep, replacement, n + 1);
        }
    } else {
        copy = strdup(replacement);
    }
    if (copy == nullptr) {
        ewsRuntimeLog("ewsServeFindDocument: no resources for url\n");
        ewsNetHTTPAbort(c);
        return nullptr;
    }
    // The old string is freed only after the copy is made, since both url and replacement may
    // point into it. urlOwned tells whether it came from the heap.
    if (c->urlOwned)
        free(c->url);
    c->url = copy;
    c->urlOwned = 1;
    return copy;
}

int ewsServeFindDocument(EwsContext_s *c)
{
    // A further round is taken only when session result 3 swaps the url for the login page. The
    // bound ends a request whose url keeps being swapped, which then gets a 404.
    for (int round = 0; round < 4; round++) {
        c->serveFlags |= EWS_SERVE_UPLOAD;
        const char *u = ewsUrlHook(c, c->url);
        // Any of these means that the hook has answered the request or is still waiting, so its
        // returned url is not used.
        if (suspended(c) || aborted(c) || c->state == EWS_STATE_SKIP_BODY || c->headerSent)
            return 0;
        if (u == nullptr) {
            ewsNetHTTPAbort(c);
            return 0;
        }
        if (u != c->url && ewsRelocateURL(c, nullptr, u) == nullptr)
            return 0;
        if (c->method == EWS_METHOD_PROPFIND) {
            answer(c, ews_http_status_405, ews_http_string_405);
            ewsNetHTTPAbort(c);
            return 0;
        }
        // A forwarded request is handed on before any document is looked up.
        if (c->forwardingSlot != nullptr) {
            c->forwardedCount++;
            c->state = EWS_STATE_FORWARDED;
            c->subState = 0;
            return 1;
        }
        // "/a/" becomes "/a" so that it matches the table, while "/" stays as it is. A url without
        // a final slash gets flag 0x80, which makes ewsServeSetup answer an alias with a redirect
        // instead of serving its target in place.
        size_t n = strlen(c->url);
        if (n > 2 && c->url[n - 1] == '/')
            c->url[n - 1] = 0;
        else if (n > 0 && c->url[n - 1] != '/')
            c->serveFlags |= 0x80u;
        // Only methods that carry a change are checked. If the Origin check has answered, the
        // Referer check is not run, so one reply is sent at most.
        if ((c->method == EWS_METHOD_POST || c->method == EWS_METHOD_PUT) &&
            (originCheck(c, EWS_HDR_ORIGIN) || originCheck(c, EWS_HDR_REFERER)))
            return 0;
        // Parameters bound through ewsContextSetFile take the place of the table lookup. The
        // document is built for this request and goes straight to setup, where the realm named in
        // its parameters is applied.
        if (c->boundFileParams != nullptr) {
            EwsDocument *t = ewsFileSetupFilesystemDoc(c, c->url);
            if (t == nullptr) {
                ewsRuntimeLog("ewsServeFindDocument: unable to create document\n");
                ewsNetHTTPAbort(c);
                return EWS_STATUS_ABORT;
            }
            c->state = EWS_STATE_SETUP;
            c->subState = 0;
            c->document = t;
            return ewsServeSetup(c, t);
        }
        EwsDocument *d = lookup(c, c->url);
        if (d == nullptr) {
            if (!aborted(c))
                notFound(c);
            return 0;
        }
        if (!(d->flags & EWS_DOC_LOADED)) {
            // The context is parked and its state set before the load is requested, so that a load
            // which completes at once already finds it waiting. If the request for the load fails,
            // the parking is undone and 503 is sent.
            parkOnDocument(c, d);
            c->state = EWS_STATE_DOCUMENT_WAIT;
            if (ewaDocumentFault(c, d->faultHandle) != 0) {
                unparkFromDocument(c);
                c->keepAlive = 0;
                answer(c, ews_http_status_503, ews_http_string_503);
            }
            return 0;
        }
        // A hidden document gets the same answer as one that does not exist.
        if (d->descriptor != nullptr && !isFileDocument(d) && (descriptorOf(d)[EWS_OD_KIND] & EWS_KIND_HIDDEN)) {
            notFound(c);
            return 0;
        }
        c->sessionResult = ewaValidateSession(c);
        // The order of the branches matters. Result 4 first gets the chance of a guest session,
        // and only when the page does not admit guests does it reach the redirect to the login
        // page.
        if (d->realm != nullptr && IsAuthRealmEnabled(ewsAuthRealmName(d->realm))) {
            uint32_t r = c->sessionResult;
            if (allowURLThroughBasicAuthentication(c, r)) {
                // served; the realm's Basic authentication applies
            } else if (redirectToZVKLandingPage(c)) {
                ewsSendRedirect(c, "/", 1);
                return 0;
            } else if (r == 4 && (d->permissionBits & getAccountPermissionSet("deviceGuest")) != 0) {
                // a guest session, made now: it admits the request to the page
                ewaGenerateSessionIdCookie(c, 1, nullptr, 0);
                c->setSessionCookie = 1;
            } else if (r == 2 || r == 4 || r == 5) {
                c->document = d;
                ewsSendRedirect(c, ews_device_login_page, 1);
                return 0;
            } else if (r == 1) {
                // One common bit is enough: account bits 0x3 open a page with 0x2, but not one
                // with 0x4.
                if (!(getPermissionByContext(c) & d->permissionBits)) {
                    c->document = d;
                    ewsSendRedirect(c, ews_device_login_page, 1);
                    return 0;
                }
            } else if (r == 3) {
                // The 6 covers the five characters of "?url=" and the NUL.
                char *raw = (char *)malloc(strlen(ews_device_login_page) + 6 + (c->rawUrl ? strlen(c->rawUrl) : 0));
                if (raw == nullptr) {
                    ewsNetHTTPAbort(c);
                    return 0;
                }
                strcpy(raw, ews_device_login_page);
                strcat(raw, "?url=");
                strcat(raw, c->rawUrl != nullptr ? c->rawUrl : "");
                // rawUrl may point at the buffer inside the context, which must not be freed. The
                // old text has been copied into raw by now.
                if (c->rawUrl != c->rawUrlSpace)
                    free(c->rawUrl);
                c->rawUrl = raw;
                if (ewsRelocateURL(c, nullptr, ews_device_login_page) == nullptr)
                    return 0;
                // The hooks start from the beginning for the new url; the next round then looks up
                // the login page.
                c->hookStarted = 0;
                c->hookPosition = nullptr;
                continue;
            }
        } else if (c->sessionResult == 4 || c->sessionResult == 5) {
            ewaGenerateSessionIdCookie(c, 0, nullptr, 0);
            c->setSessionCookie = 1;
        }
        c->state = EWS_STATE_SETUP;
        c->subState = 0;
        c->document = d;
        return ewsServeSetup(c, d);
    }
    notFound(c);
    return 0;
}

// Can run several times for one request, because a login delay or a file system's filePut may
// suspend it. loginStep and subState record what is already done. The order is alias,
// authentication, OPTIONS, file documents, then the document's kind.
int ewsServeSetup(EwsContext_s *c, EwsDocument *d)
{
    c->serveFlags |= EWS_SERVE_UPLOAD;
    if (d == nullptr) {
        notFound(c);
        return 0;
    }
    if (!isFileDocument(d) && kindOf(d) == EWS_DOC_KIND_ALIAS) {
        const char *target = targetOf(d);
        if (c->serveFlags & 0x80u) {
            ewsSendRedirect(c, target, 1);
            return 0;
        }
        // One step is followed, and a target that is missing, not loaded or the alias itself gives
        // 404. From here on d is the target, so the target's realm and kind apply.
        EwsDocument *t = ewsFileHashLookup(ewsFileHash(target), target);
        if (t == nullptr || !(t->flags & EWS_DOC_LOADED) || t == d) {
            notFound(c);
            return 0;
        }
        c->document = d = t;
    }
    EwsAuthRealm *realm = d->realm;
    // A realm named in the file parameters takes precedence over the document's own.
    if (isFileDocument(d) && d->fileParams != nullptr && d->fileParams->realm != nullptr)
        realm = ewsAuthRealmGet(d->fileParams->realm);
    if (realm != nullptr && c->authState != 6 && c->authState != 7 && !(c->authSubState == 8)) {
        // A source that guesses waits before its next credentials are checked.
        if (c->loginStep == 0 && c->authSubState == 0 && (c->headerSeen & (1u << EWS_HDR_AUTHORIZATION)) &&
            IsAuthRealmEnabled(ewsAuthRealmName(realm)) && !c->sessionValid) {
            if (ewaNetLoginWait(c->connection, c)) {
                ewsSuspend(c);
                return 0;
            }
            // Reached only when no wait is due. A request suspended above keeps step 0, so the
            // wait is asked for again when it resumes.
            c->loginStep = 1;
        }
        int r = ewsAuthAuthenticate(c, realm);
        if (suspended(c) || aborted(c) || r == EWS_STATUS_NULL_CONTEXT)
            return 0;
        if (r == EWS_STATUS_MALFORMED) {
            answer(c, ews_http_status_400, ews_http_string_400);
            return 0;
        }
        if (r == EWS_STATUS_NO_RESOURCES) {
            ewsRuntimeLog("ewsServeSetup: unable to authenticate\n");
            ewsNetHTTPAbort(c);
            return 0;
        }
        // Step 2 is set before a possible suspension. The resumed request authenticates again and
        // is refused again, but the failure is counted once and the 401 follows.
        if (r == EWS_STATUS_REFUSED && c->loginStep < 2) {
            c->loginStep = 2;
            if (ewaNetLoginFailed(c->connection, c)) {
                ewsSuspend(c);
                return 0;
            }
        }
        if (r == EWS_STATUS_REFUSED || r == EWS_STATUS_NO_AUTHORIZATION) {
            if (ewsSendHeader(c, nullptr, ews_http_status_401, ews_http_string_401) != 0)
                return 0;
            // The challenge for this realm goes out between the header and the status text; if the
            // header could not be sent, neither follows.
            ewsAuthChallenge(realm, c);
            ewsSendStatusString(c, ews_http_string_401, nullptr);
            return 0;
        }
    }
    // Comes after authentication, so the list of methods is given under the same conditions as the
    // document.
    if (c->method == EWS_METHOD_OPTIONS) {
        sendOptions(c, d);
        return 0;
    }
    if (isFileDocument(d)) {
        int r = setupFileDocument(c, d);
        if (r >= 0)
            return r;
        return setupPage(c, d);
    }
    uint32_t kind = kindOf(d);
    // Cleared for each document and set again below for a form target only; ewsContextSendReply
    // uses it to resolve relative urls.
    c->serveFlags &= ~EWS_SERVE_FORM_TARGET;
    bool getOrHead = c->method == EWS_METHOD_GET || c->method == EWS_METHOD_HEAD;
    switch (kind) {
    case EWS_DOC_KIND_REDIRECT: ewsSendRedirect(c, targetOf(d), 1); return 0;
    case EWS_DOC_KIND_CGI: return setupCgi(c, d);
    case EWS_DOC_KIND_FORM_TARGET:
        // HEAD has no form data to process, so it leaves the switch and gets the page's header
        // from setupPage.
        if (c->method != EWS_METHOD_HEAD) {
            c->serveFlags |= EWS_SERVE_FORM_TARGET;
            return ewsServeSetupForm(c, d);
        }
        break;
    case EWS_DOC_KIND_PAGE:
        // A GET for "?a=b" is handled as a form, while a GET for "?Networking" is served as a
        // page.
        if (acceptsForms(d) && c->method != EWS_METHOD_HEAD && (c->method != EWS_METHOD_GET || queryIsFormData(c)))
            return ewsServeSetupForm(c, d);
        break;
    default: break;
    }
    if (c->method == EWS_METHOD_UNKNOWN || !getOrHead) {
        answer(c, ews_http_status_405, ews_http_string_405);
        return 0;
    }
    return setupPage(c, d);
}

// Returns 1 to go on and 0 when the reply has been sent. The first header present, in the order
// If-Match, If-None-Match, If-Modified-Since, decides alone.
int ewsServeConditionalCheck(EwsContext_s *c, EwsDocument *d)
{
    if (c->headerSeen & (1u << EWS_HDR_IF_MATCH))
        return ewsHandleMatchHdr(c, d, 0);
    if (c->headerSeen & (1u << EWS_HDR_IF_NONE_MATCH))
        return ewsHandleMatchHdr(c, d, 1);
    if (!(c->headerSeen & (1u << EWS_HDR_IF_MODIFIED_SINCE)))
        return 1;
    // Up to two stored texts of the modification date are tried. The header is compared with them
    // as text and no date is calculated, so a later date that differs from both does not give 304.
    const char *dates[2] = {nullptr, nullptr};
    if (isFileDocument(d)) {
        if (d->fileParams != nullptr) {
            dates[0] = d->fileParams->lastModified;
            dates[1] = d->fileParams->secondDate;
        }
    } else if (!ewsDocumentIsDynamic(d) && d->archiveData != nullptr) {
        dates[0] = ewsDocumentArchiveDate((const uint8_t *)d->archiveData);
        dates[1] = ewsDocumentArchiveDate1036((const uint8_t *)d->archiveData);
    }
    for (const char *date : dates) {
        if (date == nullptr || date[0] == 0)
            continue;
        EwsString v = c->headers[EWS_HDR_IF_MODIFIED_SINCE];
        if (ewsStringCompare(&v, date, 1, nullptr)) {
            answer(c, ews_http_status_304, ews_no_body);
            return 0;
        }
    }
    return 1;
}

// which is 0 for If-Match and 1 for If-None-Match. The value is read as a list of tags, compared
// without their quotes and without a "W/" prefix: for the tag b, the list "a", W/"b" matches at
// its second element.
int ewsHandleMatchHdr(EwsContext_s *c, EwsDocument *d, int which)
{
    const char *etag = ewsRetrieveEtag(c, d);
    size_t n = etag != nullptr ? strlen(etag) : 0;
    char value[EWS_MAX_HEADER_VALUE + 1];
    ewsStringCopyOut(value, &c->headers[which ? EWS_HDR_IF_NONE_MATCH : EWS_HDR_IF_MATCH], EWS_MAX_HEADER_VALUE);
    bool star = false, matched = false;
    const char *sep = " \t\r\n,";
    for (char *p = value; *p != 0 && !matched;) {
        p += strspn(p, sep);
        if (*p == 0)
            break;
        const char *tag = p;
        size_t len;
        bool quoted = false;
        if (p[0] == 'W' && p[1] == '/')
            tag = p += 2;
        if (*p == '"') {
            const char *end = strchr(p + 1, '"');
            // A tag without its closing quote ends the reading; the elements before it still
            // count.
            if (end == nullptr)
                break;
            tag = p + 1;
            len = (size_t)(end - tag);
            p = (char *)end + 1;
            quoted = true;
        } else {
            len = strcspn(p, sep);
            p += len;
        }
        // Only a bare * is the wildcard; a quoted one is compared as an ordinary tag.
        if (len == 1 && tag[0] == '*' && !quoted)
            star = true;
        else if (n > 0 && len == n && memcmp(tag, etag, n) == 0)
            matched = true;
    }
    // For a file without a tag the wildcard does not count: If-Match: * then gives 412, and
    // If-None-Match: * lets the request go on.
    bool fileNoTag = isFileDocument(d) && n == 0;
    if (which == 0) {
        if (matched || (star && !fileNoTag))
            return 1;
        answer(c, ews_http_status_412, ews_http_string_412);
        return 0;
    }
    if (matched || (star && !fileNoTag)) {
        // For a read, a match means the client's copy is current, hence 304. For other methods it
        // means the condition failed, hence 412.
        if (c->method == EWS_METHOD_GET || c->method == EWS_METHOD_HEAD)
            answer(c, ews_http_status_304, ews_no_body);
        else
            answer(c, ews_http_status_412, ews_http_string_412);
        return 0;
    }
    return 1;
}

// Body state 16 (a PUT or POST body into a file system); 4 and 7 are the form data's.
int ewsParseFormBody(EwsContext_s *c)
{
    if (c->state != EWS_STATE_FILE_BODY)
        return ewsParseFormData(c);
    EwsFileSystem *fs = c->boundFileSystem;
    if (fs == nullptr || fs->callbacks.fileWrite == nullptr) {
        ewsRuntimeLog("ewsParse: NULL fs fileWrite function\n");
        answer(c, ews_http_status_500, ews_http_string_500);
        return 0;
    }
    // Each round looks at up to 4096 bytes and removes only what fileWrite took. If it takes 1000
    // of 4096, the next round starts with the remaining 3096. If it suspends, nothing is removed
    // and the same bytes are offered again.
    for (;;) {
        EwsString span;
        int r = ewsParseBodyPeek(c, &span, 4096);
        if (r <= 0)
            return 0;
        if (r == 2)
            break;
        uint8_t bytes[4096 + 1]; // the copy ends with a NUL
        uint32_t got = ewsStringCopyOut((char *)bytes, &span, span.length);
        // After a failed write the callback is not called again; the bytes are counted as taken so
        // that the body can be read to its end before the 500 is sent.
        int w = c->fileStatus ? (int)got : fs->callbacks.fileWrite(c, c->fileHandle, bytes, got);
        if (aborted(c) || suspended(c))
            return 0;
        if (w < 0) {
            c->fileStatus = 1; // the rest of the body is read and dropped
            w = (int)got;
        }
        // Nothing was taken, so the loop is left with the bytes still in place instead of spinning
        // on them.
        if (w == 0)
            return 1;
        ewsParseBodyConsume(c, (uint32_t)w > got ? got : (uint32_t)w);
    }
    void *handle = c->fileHandle;
    c->fileHandle = nullptr;
    // unbound before the close, which may bind the reply to a file system of its own
    if (fs->useCount > 0)
        fs->useCount--;
    c->boundFileSystem = nullptr;
    // Stays -1 when there is no close function, which leads to the 500 below.
    int closed = -1;
    if (fs->callbacks.fileClose == nullptr)
        ewsRuntimeLog("ewsParse: NULL fs fileClose function\n");
    else
        closed = fs->callbacks.fileClose(handle, c->fileStatus ? EWS_STATUS_ABORTED : 0);
    if (c->state != EWS_STATE_FILE_BODY || c->headerSent || aborted(c))
        return 0; // the file system answered
    // A close result of 1 gives 201, 0 gives 204, and anything else or an earlier write failure
    // gives 500.
    if (c->fileStatus || (closed != 0 && closed != 1))
        answer(c, ews_http_status_500, ews_http_string_500);
    else if (closed == 1)
        answer(c, ews_http_status_201, ews_http_string_201);
    else
        answer(c, ews_http_status_204, ews_no_body);
    return 0;
}

int ewsServeCGIData(EwsContext_s *c)
{
    const EwsCgiRow *row = (const EwsCgiRow *)c->cgiRow;
    if (row == nullptr || row->data == nullptr) {
        ewsNetHTTPAbort(c);
        return 0;
    }
    for (;;) {
        EwsString span;
        int r = ewsParseBodyPeek(c, &span, 0xFFFFFFFFu);
        if (r < 0 || r == 0)
            return 0;
        if (r == 2) {
            // A null buffer tells the data function that the body is complete. subState keeps this
            // from being sent twice when the function is entered again.
            if (c->subState == 0) { // the end of the body, once
                c->subState = 1;
                row->data(c->cgiHandle, nullptr);
            }
            return 0;
        }
        EwaNetBuffer_s *b = ewaNetBufferAlloc();
        if (b == nullptr) {
            ewsNetHTTPAbort(c);
            return 0;
        }
        // The copy ends with a NUL: it stays inside the buffer.
        uint32_t room = ewaNetBufferCapacity(b) - 1;
        uint32_t take = span.length < room ? span.length : room;
        span.length = take;
        b->length = ewsStringCopyOut((char *)b->data, &span, take);
        // Consumed before the callback runs, because the callback may finish the request or change
        // its state. The buffer is not freed here after it has been passed on.
        ewsParseBodyConsume(c, take);
        row->data(c->cgiHandle, b);
        if (c->state != EWS_STATE_CGI_DATA || aborted(c) || suspended(c))
            return 0;
    }
}

// ---- request control

int ewsContextSetFile(EwsContext_s *c, EwsFileParams_s *parameters, EwsFileSystem *fs)
{
    // The handle is searched for in the list of registered file systems before anything is read
    // through it.
    bool known = false;
    for (EwsFileSystem *f = ews_state->fileSystems; f != nullptr; f = f->next)
        known = known || f == fs;
    if (!known || parameters == nullptr) {
        ewsRuntimeLog("ewsContextSetFile: unregistered file system handle\n");
        ewsNetHTTPAbort(c);
        return EWS_STATUS_BAD_STATE;
    }
    EwsFileParams_s *copy = (EwsFileParams_s *)malloc(sizeof *copy);
    if (copy == nullptr) {
        ewsNetHTTPAbort(c);
        return EWS_STATUS_NO_RESOURCES;
    }
    *copy = *parameters;
    // The old parameters are released only after the copy exists, so the caller may pass the bound
    // ones again. The copy is shallow: strings inside it must stay valid as long as the request
    // uses them.
    free(c->boundFileParams);
    c->boundFileParams = copy;
    // Drops the count of the previous binding before raising the new one; binding the same file
    // system twice leaves its count unchanged.
    if (c->boundFileSystem != nullptr && c->boundFileSystem->useCount > 0)
        c->boundFileSystem->useCount--;
    c->boundFileSystem = fs;
    fs->useCount++;
    return 0;
}

int ewsContextSendRedirect(EwsContext_s *c, const char *url)
{
    // A redirect is accepted only while the document is still being looked for and no header has
    // gone out.
    if (c == nullptr || c->state != EWS_STATE_FIND_DOCUMENT || c->headerSent)
        return EWS_STATUS_BAD_STATE;
    ewsSendRedirect(c, url, 1);
    return 0;
}

int ewsContextSendError(EwsContext_s *c, const char *status)
{
    if (c->headerSent) {
        ewsNetHTTPAbort(c);
        return EWS_STATUS_BAD_STATE;
    }
    c->keepAlive = 0;
    // The status is flushed before the abort below, which ends the request even when the reply
    // went out well.
    if (ewsSendHeader(c, nullptr, status, ews_no_body) == 0)
        ewsFlushAll(c);
    ewsNetHTTPAbort(c);
    return 0;
}

void ewsServeForceCloseLength(EwsContext_s *c)
{
    // Makes the reply count as HTTP/1.0 without keep-alive. That version has no chunked coding, so
    // the end of the connection marks the end of the body.
    c->keepAlive = 0;
    c->major = 1;
    c->minor = 0;
}

int ewsContextSendReply(EwsContext_s *c, const char *url)
{
    char resolved[2 * EWS_MAX_URL + 2];
    if (url == nullptr)
        url = "";
    if (url[0] == '/') {
        snprintf(resolved, sizeof resolved, "%s", url);
    } else {
        snprintf(resolved, sizeof resolved, "%s", c->url != nullptr ? c->url : "/");
        char *slash = strrchr(resolved, '/');
        // A form target counts as one level of the path. With c->url "/a/form" and url "ok.htm"
        // the result is "/ok.htm" for a form target and "/a/ok.htm" otherwise.
        if (slash != nullptr && (c->serveFlags & EWS_SERVE_FORM_TARGET) && slash != resolved) {
            *slash = 0;
            slash = strrchr(resolved, '/');
        }
        if (slash != nullptr)
            slash[1] = 0;
        strncat(resolved, url, sizeof resolved - strlen(resolved) - 1);
    }
    EwsDocument *d;
    if (c->boundFileParams != nullptr)
        d = ewsFileSetupFilesystemDoc(c, resolved);
    else
        d = ewsFileHashLookup(ewsFileHash(resolved), resolved);
    // A document that is not loaded is not waited for here; it is treated like a missing one and
    // the request is aborted.
    if (d == nullptr || !(d->flags & EWS_DOC_LOADED) || ewsServeInclude(c, d) != 0) {
        ewsRuntimeLog("ewsContextSendReply: document not found\n");
        ewsNetHTTPAbort(c);
        return EWS_STATUS_NOT_FOUND;
    }
    if (!headerLater(d) && ewsSendHeader(c, d, ews_http_status_200, ews_no_body) != 0)
        return EWS_STATUS_NO_RESOURCES;
    c->state = EWS_STATE_DOCUMENT_BODY;
    // The ready list is changed under the task lock, after the state has been set, so the context
    // is picked up with the body as its next step.
    ewaTaskLock();
    ewsContextMakeReady(c);
    ewaTaskUnlock();
    return 0;
}

// ---- CGI interface

uint32_t ewsCGIContentLength(EwsContext_s *c) { return c->chunked ? 0xFFFFFFFFu : c->contentLength; }
const char *ewsCGIPathInfo(EwsContext_s *c) { return c->pathInfo; }
int ewsCGIRedirect(EwsContext_s *c, const char *url)
{
    ewsSendRedirect(c, url, 2);
    return 0;
}

// Sends the header and flushes it at once; if either step fails the request is aborted.
int ewsCGISendStatus(EwsContext_s *c, const char *status, const char *headerText)
{
    if (ewsSendHeader(c, nullptr, status, headerText) != 0 || ewsFlushAll(c) == EWS_STATUS_ABORT) {
        ewsNetHTTPAbort(c);
        return EWS_STATUS_ABORTED;
    }
    return 0;
}

// Takes over the chain: it is freed on success and on each failure, so the caller must not use it
// afterwards. A null chain ends the reply.
int ewsCGIData(EwsContext_s *c, EwaNetBuffer_s *chain)
{
    if (aborted(c)) {
        ewaNetBufferFree(chain);
        return EWS_STATUS_BAD_STATE;
    }
    if (chain == nullptr) {
        ewsFlushAll(c);
        c->keepAlive = 0;
        ewsInternalFinish(c);
        return 0;
    }
    for (EwaNetBuffer_s *b = chain; b != nullptr; b = b->next)
        if (ewsOutputAppend(c, b->data, b->length) != 0) {
            ewaNetBufferFree(chain);
            return EWS_STATUS_ABORTED;
        }
    ewaNetBufferFree(chain);
    if (ewsFlushAll(c) == EWS_STATUS_ABORT) {
        ewsNetHTTPAbort(c);
        return EWS_STATUS_ABORTED;
    }
    return 0;
}

// ---- per-request state

void ewsServeCleanup(EwsContext_s *c)
{
    // Comes first because it needs c->list and c->document as they were; a context left on a
    // document's waiting list would still be reachable from there. The resets below bring hooks,
    // CGI, login and authentication back to their starting values for the next request.
    unparkFromDocument(c);
    ewsFreeDocContexts(c);
    ewsFormCleanup(c);
    free(c->sessionCookieLine);
    c->sessionCookieLine = nullptr;
    free(c->keptHost);
    free(c->keptOrigin);
    c->keptHost = c->keptOrigin = nullptr;
    c->hookStarted = 0;
    c->hookPosition = nullptr;
    c->hookContinue = 0;
    c->cgiIndex = 0;
    c->cgiHandle = nullptr;
    c->cgiRow = nullptr;
    c->authState = 0;
    c->authSubState = 0;
    c->loginStep = 0;
    c->authHandle = nullptr;
    free(c->authToken);
    c->authToken = nullptr;
    // User and password lie in one block, the password after the user's NUL. For "ab" and "cd" the
    // length is 2 + 2 + 1 = 5, which covers both texts and the NUL between them. This is also why
    // only authUser is freed.
    if (c->authUser != nullptr)
        memset(c->authUser, 0, strlen(c->authUser) + (c->authPassword ? strlen(c->authPassword) + 1 : 0));
    free(c->authUser);
    c->authUser = c->authPassword = nullptr;
    c->sessionValid = 0;
    c->fileStatus = 0;
    c->enumTable = nullptr;
    c->enums = 0;
    c->forwardedCount = 0;
}

} // extern "C"
