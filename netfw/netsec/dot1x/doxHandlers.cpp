// The method handlers: a list, newest first, walked for the frames of a packet type and a type.
#include <stdlib.h>

#include "dot1xSupp.h"
#include "vslSemLib.h"

struct DoxHandler {
    DoxHandler *next;
    int packetType;
    int type;
    DoxRecv receive;
    DoxHook hook;
    DoxActivate activate;
    DoxReset reset;
};

namespace {
DoxHandler *g_handlers = nullptr;
// The port count the methods were activated with; -1 before. The card's start registers the
// methods after it spawned the task that activates them, so one registered later is activated
// at once.
int g_activated = -1;

// Registration and activation, from the start's task and the supplicant's.
struct Locked {
    Locked()
    {
        static SEM_ID lock = semMCreate(0);
        sem_ = lock;
        if (sem_ != nullptr)
            semTake(sem_, -1);
    }
    ~Locked()
    {
        if (sem_ != nullptr)
            semGive(sem_);
    }
    SEM_ID sem_;
};
} // namespace

extern "C" {

DoxHandler *dox_handler_add(int packetType, int type, DoxRecv receive, DoxHook hook, DoxActivate activate,
                            DoxReset reset)
{
    DoxHandler *h = static_cast<DoxHandler *>(calloc(1, sizeof(DoxHandler)));
    if (h == nullptr)
        return nullptr;
    h->packetType = packetType;
    h->type = type;
    h->receive = receive;
    h->hook = hook;
    h->activate = activate;
    h->reset = reset;
    Locked hold;
    h->next = g_handlers;
    g_handlers = h;
    if (g_activated >= 0 && activate != nullptr)
        activate(g_activated);
    return h;
}

void dox_handler_clear(void)
{
    Locked hold;
    g_activated = -1;
    while (g_handlers != nullptr) {
        DoxHandler *next = g_handlers->next;
        free(g_handlers);
        g_handlers = next;
    }
}

void dox_handler_activate(int portCount)
{
    Locked hold;
    g_activated = portCount;
    for (DoxHandler *h = g_handlers; h != nullptr; h = h->next)
        if (h->activate != nullptr)
            h->activate(portCount);
}

void dox_handler_reset(int port)
{
    for (DoxHandler *h = g_handlers; h != nullptr; h = h->next)
        if (h->reset != nullptr)
            h->reset(port);
}

void dox_handler_hook(int port, const DoxFrame *frame)
{
    for (DoxHandler *h = g_handlers; h != nullptr; h = h->next)
        if (h->hook != nullptr)
            h->hook(port, frame);
}

// EAP requests pass the method mask; EAPOL-Key frames go to their descriptor's handler
// directly (the mask knows only EAP methods).
int dox_handler_recv(int packetType, int type, int port, const DoxFrame *frame)
{
    for (DoxHandler *h = g_handlers; h != nullptr; h = h->next) {
        if (h->packetType != packetType || h->type != type || h->receive == nullptr)
            continue;
        if (packetType == DOX_EAPOL_EAP) {
            if (!dox_verify_req_type_allowed(port, type)) {
                dox_error(159, "request type not allowed by the method mask");
                continue;
            }
            doxPort(port)->eapMethod = (uint32_t)type;
        }
        if (h->receive(port, frame) != 0)
            return 1;
    }
    return 0;
}

} // extern "C"
