// The URL hook registry: a circular list whose head is the runtime's, and the chain run of a
// request.
#include <stdlib.h>
#include <string.h>

#include "ewaNet.h"
#include "ewsPage.h"

struct EwsUrlHookEntry {
    EwsUrlHookEntry *next;
    EwsUrlHookEntry *prev;
    EwsUrlHook hook;
};

namespace {

EwsUrlHookEntry *find(EwsUrlHook hook)
{
    EwsUrlHookEntry *head = ews_state->urlHooks;
    if (head == nullptr)
        return nullptr;
    EwsUrlHookEntry *e = head;
    do {
        if (e->hook == hook)
            return e;
        e = e->next;
    } while (e != head);
    return nullptr;
}

void insertBefore(EwsUrlHookEntry *e, EwsUrlHookEntry *at)
{
    e->next = at;
    e->prev = at->prev;
    at->prev->next = e;
    at->prev = e;
}

void abortAt(EwsContextList *list, EwsUrlHookEntry *e)
{
    for (EwsContext_s *c = list->first; c != nullptr;) {
        EwsContext_s *next = c->next;
        if (c->state == EWS_STATE_FIND_DOCUMENT && c->hookPosition == e)
            ewsNetHTTPAbort(c);
        c = next;
    }
}

} // namespace

extern "C" {

int ewsUrlHookRegisterPosition(EwsUrlHook hook, int position, EwsUrlHook reference)
{
    if (ews_state == nullptr || hook == nullptr)
        return EWS_STATUS_NOT_FOUND;
    if (position < 0 || position > 3)
        return EWS_STATUS_MALFORMED;
    ewaTaskLock();
    EwsUrlHookEntry *head = ews_state->urlHooks;
    EwsUrlHookEntry *ref = nullptr;
    if (position >= 2) {
        ref = find(reference);
        if (ref == nullptr) {
            ewaTaskUnlock();
            return EWS_STATUS_NOT_FOUND;
        }
    }
    EwsUrlHookEntry *e = (EwsUrlHookEntry *)calloc(1, sizeof(EwsUrlHookEntry));
    if (e == nullptr) {
        ewaTaskUnlock();
        return EWS_STATUS_NO_RESOURCES;
    }
    e->hook = hook;
    if (head == nullptr) {
        e->next = e->prev = e;
        ews_state->urlHooks = e;
    } else if (position == 0) {
        insertBefore(e, head);
        ews_state->urlHooks = e;
    } else if (position == 1) {
        insertBefore(e, head);
    } else if (position == 2) {
        insertBefore(e, ref);
        if (ref == head)
            ews_state->urlHooks = e;
    } else {
        insertBefore(e, ref->next);
    }
    ewaTaskUnlock();
    return 0;
}

int ewsUrlHookUnRegister(EwsUrlHook hook)
{
    if (ews_state == nullptr)
        return EWS_STATUS_NOT_FOUND;
    ewaTaskLock();
    EwsUrlHookEntry *e = find(hook);
    if (e == nullptr) {
        ewaTaskUnlock();
        return EWS_STATUS_NOT_FOUND;
    }
    if (e->next == e) {
        ews_state->urlHooks = nullptr;
    } else {
        e->prev->next = e->next;
        e->next->prev = e->prev;
        if (ews_state->urlHooks == e)
            ews_state->urlHooks = e->next;
    }
    ewaTaskUnlock();
    // the requests that would run it next (the lock is not held: an abort takes it)
    abortAt(&ews_state->wait, e);
    abortAt(&ews_state->ready, e);
    free(e);
    return 0;
}

void ewsUrlHookShutdown(void)
{
    while (ews_state != nullptr && ews_state->urlHooks != nullptr)
        ewsUrlHookUnRegister(ews_state->urlHooks->hook);
}

void ewsUrlHookContinue(EwsContext_s *context)
{
    if (context != nullptr)
        context->hookContinue = 1;
}

const char *ewsUrlHook(EwsContext_s *c, const char *url)
{
    EwsUrlHookEntry *head = ews_state->urlHooks;
    // hookStarted: 0 a new request, 1 the chain is on its way (a hook suspended),
    // 2 it ran
    if (head == nullptr || c->hookStarted == 2)
        return url;
    EwsUrlHookEntry *e = c->hookStarted ? c->hookPosition : head;
    if (e == nullptr)
        return url;
    c->hookStarted = 1;
    const char *current = url;
    for (;;) {
        c->hookContinue = 0;
        c->hookPosition = e; // a suspended hook runs again on resume
        const char *r = e->hook(c, current);
        if (c->schedule == EWS_SCHED_SUSPENDED)
            return r != nullptr ? r : current;
        bool last = e->next == head;
        c->hookPosition = e->next;
        if (last || (r != nullptr && !c->hookContinue) || (c->flags & EWS_FLAG_ABORT_REQUESTED))
            c->hookStarted = 2;
        if (c->flags & EWS_FLAG_ABORT_REQUESTED)
            return r != nullptr ? r : current;
        if (r != nullptr && !c->hookContinue)
            return r;
        if (last)
            return r != nullptr ? r : current;
        if (r != nullptr) {
            current = ewsRelocateURL(c, current, r);
            if (current == nullptr)
                return nullptr;
        }
        e = e->next;
    }
}

} // extern "C"
