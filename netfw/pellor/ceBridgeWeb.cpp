// The web server's side of the printer's event notifications: the pipe bridge member "ce" at
// "/EventMgmt/EventNotification", registered with the web server's other members at its start.
#include "pellorEvents.h"
#include "wsBridge.h"

WsBridgeRecord rCeIO;

namespace {

const char *ceHook(EwsContext_s *c, const char *url);
void *cePut(EwsContext_s *c, EwsFileParams_s *, EwsFileSystem *);
void *ceGet(EwsContext_s *c, EwsFileParams_s *, EwsFileSystem *);
void ceSetFds(EwaNetHandle_s *c, fd_set *r, fd_set *w);
void ceCheckFds(EwaNetHandle_s *c, fd_set *r, fd_set *w);

WsBridgeMember g_ce = {"/EventMgmt/EventNotification",
                       "/pipe/ce/ctrloutput",
                       "/pipe/ce/ctrlinput",
                       "/pipe/ce/data",
                       10,
                       "text/xml",
                       nullptr,
                       false,
                       kPellorCENotificationMax,
                       &rCeIO,
                       ceHook,
                       ceGet,
                       cePut,
                       wsBridgeFileRead,
                       wsBridgeFileWrite,
                       wsBridgeFileClose,
                       ceSetFds,
                       ceCheckFds,
                       nullptr,
                       0,
                       false};

const char *ceHook(EwsContext_s *c, const char *url) { return wsBridgeHook(&g_ce, c, url); }
void *cePut(EwsContext_s *c, EwsFileParams_s *, EwsFileSystem *) { return wsBridgeFilePut(&g_ce, c); }
void *ceGet(EwsContext_s *c, EwsFileParams_s *, EwsFileSystem *) { return wsBridgeFileGet(&g_ce, c); }
void ceSetFds(EwaNetHandle_s *c, fd_set *r, fd_set *w) { wsBridgeSetFds(&g_ce, c, r, w); }
void ceCheckFds(EwaNetHandle_s *c, fd_set *r, fd_set *w) { wsBridgeCheckFds(&g_ce, c, r, w); }

} // namespace

int ceEwsFsCreate(void) { return wsBridgeCreate(&g_ce); }
int ceEwsFsInit(void)
{
    wsBridgeHeaderLater(&g_ce); // the notifications' answer is "202 Accepted"
    return wsBridgeInit(&g_ce);
}
void ceEwsFsShutdown(void) { wsBridgeShutdown(&g_ce); }

// The member is the XMPP task's to register wherever the web server is linked in (this object
// with it); elsewhere the task serves no notifications.
namespace {
const PellorCeMember kMember = {ceEwsFsCreate, ceEwsFsInit};
const bool g_offered = (pellorCeMember = &kMember, true);
} // namespace
