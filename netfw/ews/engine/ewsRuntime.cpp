// The web runtime's core: its state, the scheduler that runs request contexts one step at a
// time, suspend and resume (from any task), flow control, the document table with URL
// blocking and page permissions, and the file-system registry.
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "ewsContext.h"
#include "ewaNet.h"

EwsState *ews_state;

namespace {

enum : uint32_t { kListNone = 0, kListWait = 1, kListReady = 2 };

uint32_t loadFlag(const uint32_t *flag) { return __atomic_load_n(flag, __ATOMIC_ACQUIRE); }
void storeFlag(uint32_t *flag, uint32_t value) { __atomic_store_n(flag, value, __ATOMIC_RELEASE); }

EwsContextList *listOf(EwsContext_s *c)
{
    if (c->list == kListWait)
        return &ews_state->wait;
    if (c->list == kListReady)
        return &ews_state->ready;
    return nullptr;
}

void append(EwsContextList *l, EwsContext_s *c, uint32_t id)
{
    c->next = nullptr;
    c->prev = l->last;
    if (l->last != nullptr)
        l->last->next = c;
    else
        l->first = c;
    l->last = c;
    c->list = id;
}

bool isParseState(uint32_t s)
{
    return s == EWS_STATE_REQUEST_LINE || s == EWS_STATE_HEADERS || s == EWS_STATE_FORM_URLENCODED ||
           s == EWS_STATE_MULTIPART || s == EWS_STATE_SKIP_BODY || s == EWS_STATE_FILE_BODY;
}

bool isDocumentState(uint32_t s)
{
    return s == EWS_STATE_FORM_CALLBACK || s == EWS_STATE_STRING_CALLBACK || s == EWS_STATE_INCLUDE_CALLBACK ||
           s == EWS_STATE_DOCUMENT_BODY || s == EWS_STATE_SELECT_CALLBACK;
}

bool stillRunnable(const EwsContext_s *c)
{
    return !(c->flags & EWS_FLAG_ABORT_REQUESTED) && c->schedule != EWS_SCHED_SUSPENDED &&
           c->schedule != EWS_SCHED_WAIT_DATA && c->flowControl == 0;
}

// Runs the step of the context's state; -1 when the state has no step.
int runStep(EwsContext_s *c)
{
    uint32_t s = c->state;
    if (isParseState(s)) {
        int r;
        do
            r = ewsParse(c);
        while (r != 0 && isParseState(c->state) && stillRunnable(c));
        return r;
    }
    switch (s) {
    case EWS_STATE_FIND_DOCUMENT: return ewsServeFindDocument(c);
    case EWS_STATE_SETUP: {
        int r;
        do
            r = ewsServeSetup(c, c->document);
        while (r != 0 && c->state == EWS_STATE_SETUP && stillRunnable(c));
        return r;
    }
    case EWS_STATE_SUBMIT_FORM: return ewsServeSubmitForm(c);
    case EWS_STATE_FORM_CALLBACK:
    case EWS_STATE_STRING_CALLBACK:
    case EWS_STATE_INCLUDE_CALLBACK:
    case EWS_STATE_DOCUMENT_BODY:
    case EWS_STATE_SELECT_CALLBACK: return ewsServeDocument(c);
    case EWS_STATE_CGI_DATA: return ewsServeCGIData(c);
    case EWS_STATE_FORWARDED: return ewsForwardRun(c);
    case EWS_STATE_SWITCHED: return ewsServeStart(c);
    default: return -1;
    }
}

void abortUnlocked(EwsContext_s *c)
{
    ewaTaskUnlock();
    ewsInternalAbort(c, 0);
    ewaTaskLock();
}

void freeDocument(EwsDocument *d)
{
    if (d->flags & (EWS_DOC_URL_OWNED | EWS_DOC_REGISTERED))
        free(d->url);
    free(d->fileParams);
    free(d);
}

} // namespace

extern "C" {

namespace {
// Set once, by the first link's registration, before the task serves forwarded requests.
std::atomic<const EwsForwardingOps *> g_forwarding{nullptr};
} // namespace

void ewsForwardingInstall(const EwsForwardingOps *ops) { g_forwarding.store(ops); }

int ewsForwardRun(EwsContext_s *c)
{
    const EwsForwardingOps *f = g_forwarding.load();
    if (f != nullptr)
        return f->run(c);
    c->flags |= EWS_FLAG_ABORT_REQUESTED;
    return 0;
}

int ewsForwardClientAbort(EwsContext_s *c)
{
    const EwsForwardingOps *f = g_forwarding.load();
    return f != nullptr ? f->clientAbort(c) : 0;
}

void ewsForwardFinish(void *slot, int status)
{
    if (const EwsForwardingOps *f = g_forwarding.load())
        f->finish(slot, status);
}

void ewsForwardShutdown(void)
{
    if (const EwsForwardingOps *f = g_forwarding.load())
        f->shutdown();
}

int ewsForwardAnswerHeader(EwsContext_s *c)
{
    const EwsForwardingOps *f = g_forwarding.load();
    if (f != nullptr)
        return f->answerHeader(c);
    c->flags |= EWS_FLAG_ABORT_REQUESTED;
    return 0;
}

int ewsForwardSecondaryData(void *handle, EwsContext_s *c, const uint8_t *bytes, uint32_t count)
{
    const EwsForwardingOps *f = g_forwarding.load();
    return f != nullptr ? f->secondaryData(handle, c, bytes, count) : -1;
}

void ewsRuntimeLog(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vprintf(format, args);
    va_end(args);
}

void ewsContextUnlink(EwsContext_s *c)
{
    EwsContextList *l = listOf(c);
    if (l == nullptr)
        return;
    if (ews_state->scan == c)
        ews_state->scan = c->list == kListReady ? c->next : ews_state->scan;
    if (c->prev != nullptr)
        c->prev->next = c->next;
    else
        l->first = c->next;
    if (c->next != nullptr)
        c->next->prev = c->prev;
    else
        l->last = c->prev;
    c->next = c->prev = nullptr;
    c->list = kListNone;
}

void ewsContextMakeReady(EwsContext_s *c)
{
    ewsContextUnlink(c);
    append(&ews_state->ready, c, kListReady);
}

void ewsContextPark(EwsContext_s *c)
{
    ewsContextUnlink(c);
    append(&ews_state->wait, c, kListWait);
}

int ewsInit(void)
{
    if (ews_state != nullptr)
        return 0;
    EwsState *s = (EwsState *)calloc(1, sizeof(EwsState));
    if (s == nullptr)
        return EWS_STATUS_NO_RESOURCES;
    s->requestHeaderTable = ews_request_header_table;
    ews_state = s;
    return 0;
}

int ewsShutdown(void)
{
    if (ews_state == nullptr)
        return 0;
    ewsForwardShutdown();
    while (ews_state->wait.first != nullptr)
        ewsInternalAbort(ews_state->wait.first, 0);
    while (ews_state->ready.first != nullptr)
        ewsInternalAbort(ews_state->ready.first, 0);
    ewsFileHashShutdown();
    ewsAuthShutdown();
    ewsUrlHookShutdown();
    for (EwsFileSystem *f = ews_state->fileSystems; f != nullptr;) {
        EwsFileSystem *next = f->next;
        free(f);
        f = next;
    }
    free(ews_state->spareDocContext);
    free(ews_state);
    ews_state = nullptr;
    return 0;
}

int ewsRun(void)
{
    EwsState *st = ews_state;
    if (st == nullptr)
        return 0;
    ewaTaskLock();
    for (;;) {
        if (loadFlag(&st->resumePending))
            ewsResumeReadyContexts();
        while (st->ready.first != nullptr) {
            if (st->scan == nullptr)
                st->scan = st->ready.first;
            EwsContext_s *c = st->scan;
            st->current = c;
            if (c->flowControl == 1) {
                st->scan = c->next;
                ewsContextPark(c);
                c->flowControl = 2;
                continue;
            }
            uint32_t stateBefore = c->state;
            ewaTaskUnlock();
            int r = runStep(c);
            ewaTaskLock();
            if (c->state == EWS_STATE_FORWARD_QUEUED || c->state == EWS_STATE_DOCUMENT_WAIT) {
                if (c->state == EWS_STATE_FORWARD_QUEUED)
                    c->state = EWS_STATE_FORWARDED;
                st->scan = nullptr;
                if (c->flags & EWS_FLAG_ABORT_REQUESTED)
                    abortUnlocked(c);
                continue;
            }
            st->scan = c->list == kListReady ? c->next : nullptr;
            uint32_t outcome;
            if (r == EWS_STATUS_ABORT || (c->flags & EWS_FLAG_ABORT_REQUESTED)) {
                abortUnlocked(c);
                outcome = 0;
            } else {
                if (r < 0 && c->schedule != EWS_SCHED_SUSPENDED) // no step: it waits for its callback
                    c->schedule = EWS_SCHED_SUSPENDED;
                uint32_t resume = loadFlag(&c->resumeRequested);
                if (resume && c->schedule != EWS_SCHED_WAIT_DATA) {
                    storeFlag(&c->resumeRequested, 0);
                    c->schedule = EWS_SCHED_RESUMED;
                } else if (c->schedule == EWS_SCHED_WAIT_DATA || c->schedule == EWS_SCHED_SUSPENDED) {
                    ewsContextPark(c);
                    if (c->flowControl == 1)
                        c->flowControl = 2;
                }
                if (isDocumentState(stateBefore))
                    outcome = r > 0 ? (uint32_t)r : c->outputPending;
                else
                    outcome = c->outputPending;
            }
            // A pass yields to the task's transmit only while output waits on the connection: once
            // it left, nothing would wake the task for this context.
            if (outcome == 1 && c->connection != nullptr && c->connection->txChain == nullptr) {
                c->outputPending = 0;
                outcome = 0;
            }
            if (outcome == 1)
                break;
            if (loadFlag(&st->resumePending))
                ewsResumeReadyContexts();
        }
        if (loadFlag(&st->resumePending))
            continue;
        break;
    }
    st->current = nullptr;
    ewaTaskUnlock();
    return 0;
}

int ewsSuspend(EwsContext_s *c)
{
    c->schedule = EWS_SCHED_SUSPENDED;
    storeFlag(&c->resumeRequested, 0);
    return 0;
}

void ewsResume(EwsContext_s *c, int)
{
    if (c == nullptr || ews_state == nullptr)
        return;
    storeFlag(&c->resumeRequested, 1);
    storeFlag(&ews_state->resumePending, 1);
    ewaResumeWakeup();
}

void ewsResumeReadyContexts(void)
{
    storeFlag(&ews_state->resumePending, 0);
    for (EwsContext_s *c = ews_state->wait.first; c != nullptr;) {
        EwsContext_s *next = c->next;
        if (c->schedule == EWS_SCHED_SUSPENDED && loadFlag(&c->resumeRequested) && c->flowControl != 2) {
            ewsContextMakeReady(c);
            storeFlag(&c->resumeRequested, 0);
            c->schedule = EWS_SCHED_RESUMED;
        }
        c = next;
    }
}

void ewsNetFlowControl(EwsContext_s *c)
{
    if (c == nullptr)
        return;
    ewaTaskLock();
    if (c->flowControl == 0)
        c->flowControl = 1;
    ewaTaskUnlock();
}

void ewsNetUnFlowControl(EwsContext_s *c)
{
    if (c == nullptr)
        return;
    ewaTaskLock();
    if (c->flowControl == 2 && c->schedule != EWS_SCHED_SUSPENDED && c->schedule != EWS_SCHED_WAIT_DATA)
        ewsContextMakeReady(c);
    c->flowControl = 0;
    ewaTaskUnlock();
}

uint32_t ewsContextCount(void) { return ews_state != nullptr ? ews_state->contexts : 0; }

// ---- documents

uint32_t ewsFileHash(const char *url)
{
    uint32_t sum = 0;
    for (const char *p = url; *p != 0; p++)
        sum += (uint8_t)*p;
    return sum % EWS_DOCUMENT_BUCKETS;
}

EwsDocument *ewsFileHashLookup(uint32_t bucket, const char *url)
{
    if (ews_state == nullptr || bucket >= EWS_DOCUMENT_BUCKETS)
        return nullptr;
    for (EwsDocument *d = ews_state->documents[bucket]; d != nullptr; d = d->bucketNext)
        if (d->url != nullptr && strcmp(d->url, url) == 0)
            return (d->flags & EWS_DOC_BLOCKED) ? nullptr : d;
    return nullptr;
}

EwsDocument *ewsFileHashInsert(uint32_t bucket)
{
    if (ews_state == nullptr || bucket >= EWS_DOCUMENT_BUCKETS)
        return nullptr;
    EwsDocument *d = (EwsDocument *)calloc(1, sizeof(EwsDocument));
    if (d == nullptr)
        return nullptr;
    d->bucket = bucket;
    d->permissionBits = 1;
    ewaTaskLock();
    d->bucketNext = ews_state->documents[bucket];
    ews_state->documents[bucket] = d;
    ewaTaskUnlock();
    return d;
}

void ewsFileHashDelete(EwsDocument *entry)
{
    if (entry == nullptr || ews_state == nullptr)
        return;
    ewaTaskLock();
    for (EwsDocument **p = &ews_state->documents[entry->bucket]; *p != nullptr; p = &(*p)->bucketNext)
        if (*p == entry) {
            *p = entry->bucketNext;
            break;
        }
    ewaTaskUnlock();
    freeDocument(entry);
}

void ewsFileHashShutdown(void)
{
    for (uint32_t b = 0; b < EWS_DOCUMENT_BUCKETS; b++) {
        while (ews_state->documents[b] != nullptr) {
            EwsDocument *d = ews_state->documents[b];
            while (d->waiting != nullptr) {
                EwsContext_s *c = d->waiting;
                d->waiting = c->next;
                c->next = nullptr;
                c->list = kListNone;
                ewsInternalAbort(c, 0);
            }
            ews_state->documents[b] = d->bucketNext;
            freeDocument(d);
        }
    }
}

namespace {
EwsDocument *findAny(const char *url)
{
    if (ews_state == nullptr || url == nullptr)
        return nullptr;
    for (EwsDocument *d = ews_state->documents[ewsFileHash(url)]; d != nullptr; d = d->bucketNext)
        if (d->url != nullptr && strcmp(d->url, url) == 0)
            return d;
    return nullptr;
}
} // namespace

void ewsBlockUnblockUrl(const char *url, int block)
{
    ewaTaskLock();
    EwsDocument *d = findAny(url);
    if (d != nullptr) {
        if (block)
            d->flags |= EWS_DOC_BLOCKED;
        else
            d->flags &= ~EWS_DOC_BLOCKED;
    }
    ewaTaskUnlock();
}

void ewsUrlTabInfo(const char *url, int replace, uint32_t bits)
{
    ewaTaskLock();
    EwsDocument *d = findAny(url);
    if (d != nullptr)
        d->permissionBits = replace ? bits : d->permissionBits | bits;
    ewaTaskUnlock();
}

EwsDocument *ewsDocumentRegister(const char *url, void *faultHandle)
{
    if (url == nullptr)
        return nullptr;
    char *copy = strdup(url);
    if (copy == nullptr)
        return nullptr;
    EwsDocument *d = ewsFileHashInsert(ewsFileHash(url));
    if (d == nullptr) {
        free(copy);
        return nullptr;
    }
    d->url = copy;
    d->flags = EWS_DOC_REGISTERED;
    d->faultHandle = faultHandle;
    return d;
}

int ewsDocumentDeregister(EwsDocument *entry)
{
    if (entry == nullptr || !(entry->flags & EWS_DOC_REGISTERED) || (entry->flags & EWS_DOC_LOADED))
        return EWS_STATUS_IN_USE;
    ewsFileHashDelete(entry);
    return 0;
}

// ---- file systems

EwsFileSystem *ewsFileSystemRegister(const EwsFileSystemCallbacks *callbacks)
{
    if (ews_state == nullptr || callbacks == nullptr)
        return nullptr;
    EwsFileSystem *f = (EwsFileSystem *)calloc(1, sizeof(EwsFileSystem));
    if (f == nullptr)
        return nullptr;
    f->callbacks = *callbacks;
    ewaTaskLock();
    f->prev = ews_state->fileSystemsLast;
    if (f->prev != nullptr)
        f->prev->next = f;
    else
        ews_state->fileSystems = f;
    ews_state->fileSystemsLast = f;
    ewaTaskUnlock();
    return f;
}

int ewsFileSystemUnregister(EwsFileSystem *handle)
{
    if (ews_state == nullptr) {
        ewsRuntimeLog("ewsFileSystemUnregister: file system not registered\n");
        return EWS_STATUS_NOT_FOUND;
    }
    ewaTaskLock();
    EwsFileSystem *f = ews_state->fileSystems;
    while (f != nullptr && f != handle)
        f = f->next;
    if (handle == nullptr || f == nullptr) {
        ewaTaskUnlock();
        ewsRuntimeLog("ewsFileSystemUnregister: file system not registered\n");
        return EWS_STATUS_NOT_FOUND;
    }
    if (f->useCount != 0) {
        ewaTaskUnlock();
        ewsRuntimeLog("ewsFileSystemUnregister: attempt to unregister file system in use.\n");
        return EWS_STATUS_IN_USE;
    }
    if (f->prev != nullptr)
        f->prev->next = f->next;
    else
        ews_state->fileSystems = f->next;
    if (f->next != nullptr)
        f->next->prev = f->prev;
    else
        ews_state->fileSystemsLast = f->prev;
    ewaTaskUnlock();
    free(f);
    return 0;
}

EwsDocument *ewsFileSetupFilesystemDoc(EwsContext_s *context, const char *url)
{
    if (context == nullptr || url == nullptr || context->boundFileParams == nullptr)
        return nullptr;
    EwsDocument *d = (EwsDocument *)calloc(1, sizeof(EwsDocument));
    char *copy = strdup(url);
    if (d == nullptr || copy == nullptr) {
        free(d);
        free(copy);
        return nullptr;
    }
    static const uint8_t kFileDescriptor[16] = {10};
    d->url = copy;
    d->flags = EWS_DOC_LOADED | EWS_DOC_FILE_SYSTEM | EWS_DOC_URL_OWNED;
    d->permissionBits = 1;
    d->descriptor = kFileDescriptor;
    d->fileParams = context->boundFileParams;
    d->fileSystem = context->boundFileSystem;
    context->boundFileParams = nullptr;
    if (context->tempDocument != nullptr)
        freeDocument(context->tempDocument);
    context->tempDocument = d;
    return d;
}

} // extern "C"
