// The web-services dispatcher: the listener on TCP port 3910, the pool of five contexts, the
// table of registered actions, dispatch by action and the ActionNotSupported fault.
#include "wsDispatcher.h"
#include "wsDispatcherInternal.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/select.h>

#include "dmKeys01.h"
#include "dmKeys57.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "nmLib.h"
#include "qvApi.h"
#include "soapH.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "webServicesLib.h"
#include "wsNamespaces.h"
#include "wsSoapIo.h"
#include "wsUtil.h"

namespace {

// A request's head and SOAP header must arrive within this time: silent clients cannot hold
// the pool's contexts for the idle time-out.
constexpr int kHeadSeconds = 10;
constexpr uint32_t kDefaultIdleSeconds = 270;

// The context and its I/O state stay paired, so the bare context pointer a service holds can be
// traced back to its entry. inUse is set when a connection takes the entry and cleared in
// ws_dispatch_give_back_soap_object. In between, a service may still hold the context after the
// dispatcher's own call has returned.
struct PoolEntry {
    struct soap *context;
    volatile int inUse;
    WsSoapIo io;
};

// A slot is free when handler is null. Unregistering leaves a hole in the table, which a later
// registration fills again.
struct Slot {
    char action[WS_DISPATCH_ACTION_MAX + 1];
    ws_dispatch_handler_t handler;
};

PoolEntry ws_dispatch_soap_object_repository[WS_DISPATCH_POOL_SIZE];
Slot ws_dispatch_service_registration[WS_DISPATCH_SLOTS];
int ws_dispatch_service_registration_count;
// Guards the registration table and its count, not the pool.
SEM_ID semRegTable;
int ws_dispatch_master_socket = -1;
int dspStarted;
int dspEventFd = -1;
uint32_t g_dspEnable;
uint32_t g_logModule;

void lockFailed(int result)
{
    lmcLog(LM_LEVEL_ERROR, g_logModule, __FILE__, __LINE__, g_logModule, 0, 0, "qvOSMutexLock(semRegTable) error %d",
           result);
}

// Returns false, after logging, when the semaphore is missing or cannot be taken; the caller must
// then neither touch the table nor call unlock. A semaphore not yet created counts as error -1
// without semTake being called.
bool lock()
{
    int r = semRegTable != nullptr ? semTake(semRegTable, -1) : -1;
    if (r != 0) {
        lockFailed(r);
        return false;
    }
    return true;
}

void unlock() { semGive(semRegTable); }

// Compares pointers and never looks behind the argument, so a value that may not be a context at
// all can be tested here. ws_dispatch_IsContextInUse depends on that.
PoolEntry *entryOf(const void *context)
{
    if (context == nullptr)
        return nullptr;
    for (PoolEntry &e : ws_dispatch_soap_object_repository)
        if (e.context == context)
            return &e;
    return nullptr;
}

// Ends a request. Memory taken with soap_malloc, the header included, is gone afterwards, so no
// pointer into it may be kept. inUse is cleared last, because from then on the next connection may
// take the entry. A pointer that is not in the pool is ignored.
void ws_dispatch_give_back_soap_object(struct soap *context)
{
    PoolEntry *e = entryOf(context);
    if (e == nullptr)
        return;
    soap_destroy(context);
    soap_end(context);
    // A context given back without its reply closes its connection here.
    if (soap_valid_socket(context->socket))
        context->fclose(context);
    e->io.bounded = 0;
    e->inUse = 0;
}

// The entry is marked before it is returned, so the caller owns it and has to give it back or pass
// it on. Places whose context was not created are skipped.
PoolEntry *ws_dispatch_find_availiable_soap_object()
{
    for (PoolEntry &e : ws_dispatch_soap_object_repository)
        if (!e.inUse && e.context != nullptr) {
            e.inUse = 1;
            return &e;
        }
    return nullptr;
}

int dispatcherArch_validateBoolean(uint32_t, const void *value, uint32_t length)
{
    // Starts at 2, outside the permitted 0 and 1, so that a null value or one shorter than four
    // bytes is refused by the same test as a number that is too large.
    uint32_t v = 2;
    if (value != nullptr && length >= 4)
        memcpy(&v, value, 4);
    if (v > 1) {
        errnoSet((int)S_dm_BAD_VALUE);
        return -1;
    }
    return 0;
}

int dispatcherArch_createDataObjects()
{
    return dmCreateUint32(dspEnable, dmGetDefault, dmSetDefault, dispatcherArch_validateBoolean, 0, &g_dspEnable, 1);
}

void dispatcherRegistrationInit()
{
    memset(ws_dispatch_service_registration, 0, sizeof ws_dispatch_service_registration);
    ws_dispatch_service_registration_count = 0;
}

int dispatcherModuleTest(void)
{
    if (!lock())
        return -1;
    unlock();
    return 0;
}

// The key is watched before dispatcherAppMain applies its current value; a change made between the
// two steps then still arrives as a notification.
int dispatcherAppInit()
{
    ws_dispatch_master_socket = -1;
    dspStarted = 0;
    dspEventFd = qvNgEventOpen();
    if (dspEventFd < 0 || qvNgEventRegister(dspEventFd, dspEnable) != 0)
        return -1;
    return 0;
}

// Contexts are made once and kept: a second call reuses those that exist and marks them free, so
// it must not run while requests are being served.
int dispatcherSoapInit()
{
    for (PoolEntry &e : ws_dispatch_soap_object_repository) {
        if (e.context == nullptr)
            e.context = soap_new1(SOAP_ENC_MTOM);
        if (e.context == nullptr)
            return -1;
        e.inUse = 0;
    }
    return 0;
}

// The listener, made with the card's calls so that one select covers it and "/dev/nm".
int openListener()
{
    int s = qvBSDSocket(RTOS_AF_INET, RTOS_SOCK_STREAM, 0);
    if (s < 0)
        return -1;
    int on = 1;
    qvBSDSetsockopt(s, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &on, sizeof on);
    struct rtos_sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_len = sizeof a;
    a.sin_family = RTOS_AF_INET;
    a.sin_port = htons(WS_DISPATCH_PORT);
    // A failed bind or listen closes the socket, so no descriptor is left over. The caller keeps
    // -1, and the next notification with value 1 tries again.
    if (qvBSDBind(s, (const struct sockaddr *)&a, sizeof a) < 0 || qvBSDListen(s, 3) < 0) {
        qvBSDClose(s);
        return -1;
    }
    return s;
}

// 1 opens the listener (when it is not open), 0 closes it.
void dispatcherAppApplyEnable(uint32_t value)
{
    if (value == 0) {
        dspStarted = 0;
        if (ws_dispatch_master_socket >= 0)
            qvBSDClose(ws_dispatch_master_socket);
        ws_dispatch_master_socket = -1;
    } else if (value == 1) {
        // A repeated 1 keeps the listener that is already open. Values other than 0 and 1 change
        // nothing.
        if (ws_dispatch_master_socket < 0) {
            ws_dispatch_master_socket = openListener();
            if (ws_dispatch_master_socket < 0)
                return;
        }
        dspStarted = 1;
    }
}

void dispatcherAppHandleNotification()
{
    qvEvent_t change;
    memset(&change, 0, sizeof change);
    if (qvNgEventRead(dspEventFd, &change) <= 0 || change.key != dspEnable)
        return;
    dispatcherAppApplyEnable(change.value);
}

// The reply's addressing header is filled before the fault is built and sent. The message ID is
// replaced only when both the memory and the UUID are there; without them the fault still goes
// out. The context stays with the caller, who gives it back.
void sendActionNotSupported(struct soap *context)
{
    if (wsUtilFillWsaSoapHdrResp(context, wsaFaultAction) == 0) {
        char uuid[WS_UUID_LENGTH + 1];
        char *id = (char *)soap_malloc(context, WS_MESSAGE_ID_SIZE);
        if (id != nullptr && wsUtilGetUUID(uuid, sizeof uuid) == 0) {
            snprintf(id, WS_MESSAGE_ID_SIZE, "uuid:%s", uuid);
            context->header->wsa__MessageID = id;
        }
    }
    soap_sender_fault_subcode(context, "wsa:ActionNotSupported", "The [action] cannot be processed at the receiver",
                              "The invalid operation name");
    wsSoapSendFault(context);
}

// Decides who ends the request. Without a header, without the table lock or without a matching
// action, the context is given back here. Once a handler is called the context belongs to the
// service, which may keep it past the call and ends with ws_dispatch_ReleaseSoapObject.
void ws_dispatch_process_header_and_dispatch(PoolEntry *entry)
{
    struct soap *context = entry->context;
    struct SOAP_ENV__Header *h = context->header;
    if (h == nullptr) {
        ws_dispatch_give_back_soap_object(context);
        return;
    }
    ws_dispatch_handler_t handler = nullptr;
    if (h->wsa__Action != nullptr) {
        size_t n = strlen(h->wsa__Action);
        char *action = (char *)soap_malloc(context, n + 1);
        if (action != nullptr) {
            // Registered actions are compared exactly, so blanks around the action in the XML have
            // to go first. If the buffer could not be had, handler stays null and the client gets
            // the ActionNotSupported fault.
            _WS_StripWhitespace(h->wsa__Action, action);
            if (!lock()) {
                ws_dispatch_give_back_soap_object(context);
                return;
            }
            for (const Slot &slot : ws_dispatch_service_registration)
                if (slot.handler != nullptr && strcmp(slot.action, action) == 0) {
                    handler = slot.handler;
                    break;
                }
            // The handler was copied out of the slot, so it runs without the lock and a slow
            // service does not hold up registrations.
            unlock();
        }
    }
    if (handler != nullptr) {
        // From here the service reads the body within the idle time-out.
        wsSoapIoBound(&entry->io, 0);
        handler(context);
        return;
    }
    sendActionNotSupported(context);
    ws_dispatch_give_back_soap_object(context);
}

// Reads the HTTP head, the start of the envelope and the SOAP header, and stops before the body,
// which ws_dispatch_ServeRequest opens later. On false a fault has been tried where one is due,
// and the caller still has to give the context back.
bool ws_dispatch_serve(PoolEntry *entry)
{
    struct soap *context = entry->context;
    soap_begin(context);
    if (soap_begin_recv(context) != SOAP_OK) {
        // In gSOAP, codes from SOAP_STOP up mean that no further reply is wanted, so no fault
        // follows them.
        if (context->error < SOAP_STOP)
            wsSoapSendFault(context);
        return false;
    }
    if (soap_envelope_begin_in(context) != SOAP_OK || soap_recv_header(context) != SOAP_OK) {
        wsSoapSendFault(context);
        return false;
    }
    return true;
}

uint32_t idleSeconds()
{
    uint32_t idle = kDefaultIdleSeconds;
    if (qvNgDataGet(mirlKeyTcpConfigIdleTimeout, 0, &idle, 4) < 0)
        idle = kDefaultIdleSeconds;
    return idle;
}

// A context for the next connection: the runtime's default modes (one request per
// connection), the namespace table, the card's I/O bounded by the idle time-out.
struct soap *prepare(PoolEntry *entry)
{
    struct soap *context = entry->context;
    soap_done(context);
    soap_init(context);
    // The namespaces and the I/O callbacks have to be set after soap_init, which resets the
    // context to its defaults.
    soap_set_namespaces(context, wsDispatcherNamespaces());
    entry->io.idleSeconds = (int)idleSeconds();
    entry->io.bounded = 0;
    wsSoapIoAttach(context, &entry->io);
    return context;
}

// ---- bytes in place of a connection
struct ByteSource {
    const uint8_t *data;
    size_t size, at;
};
ByteSource g_bytes;
void (*g_answerSink)(const char *, size_t);

// Hands out the smaller of what is left and what is asked. With 10 bytes of which 8 are read, a
// request for 64 gives 2, and the next one gives 0, which gSOAP takes as the end of the input.
size_t bytesRecv(struct soap *, char *buffer, size_t length)
{
    size_t n = g_bytes.size - g_bytes.at < length ? g_bytes.size - g_bytes.at : length;
    memcpy(buffer, g_bytes.data + g_bytes.at, n);
    g_bytes.at += n;
    return n;
}
int bytesSend(struct soap *, const char *data, size_t length)
{
    if (g_answerSink != nullptr)
        g_answerSink(data, length);
    return SOAP_OK;
}
// Marks the socket invalid so that giving the context back does not close it a second time.
int bytesClose(struct soap *soap)
{
    soap->socket = SOAP_INVALID_SOCKET;
    return SOAP_OK;
}

void dispatcherAppHandleConnection()
{
    PoolEntry *entry = ws_dispatch_find_availiable_soap_object();
    if (entry == nullptr) {
        // With every context busy the connection is left unaccepted in the listen queue, and the
        // task waits one second before select reports it again. Notifications wait during that
        // second too.
        taskDelay(sysClkRateGet());
        return;
    }
    struct soap *context = prepare(entry);
    if (wsSoapIoAccept(context, ws_dispatch_master_socket) != 0) {
        ws_dispatch_give_back_soap_object(context);
        return;
    }
    wsSoapIoBound(&entry->io, kHeadSeconds);
    if (!ws_dispatch_serve(entry)) {
        ws_dispatch_give_back_soap_object(context);
        return;
    }
    ws_dispatch_process_header_and_dispatch(entry);
}

int dispatcherAppMain(int, int, int, int, int, int, int, int, int, int)
{
    // If the event descriptor or the pool cannot be set up, the task suspends itself and serves
    // nothing.
    if (dispatcherAppInit() != 0 || dispatcherSoapInit() != 0) {
        taskSuspend(0);
        return -1;
    }
    // A service may have enabled the listener before this task watched the key.
    dispatcherAppApplyEnable(dmGetUint32Or(dspEnable, 0, 0));
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(dspEventFd, &reads);
        int width = dspEventFd + 1;
        bool listening = dspStarted == 1 && ws_dispatch_master_socket >= 0;
        if (listening) {
            FD_SET(ws_dispatch_master_socket, &reads);
            if (ws_dispatch_master_socket + 1 > width)
                width = ws_dispatch_master_socket + 1;
        }
        if (qvSelect(width, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        if (FD_ISSET(dspEventFd, &reads))
            dispatcherAppHandleNotification();
        // The notification handled just above may have closed or reopened the listener, so its
        // state is checked again. listening tells whether a listener was put into the set before
        // select; without it the result for a newly opened socket would mean nothing.
        if (listening && ws_dispatch_master_socket >= 0 && dspStarted == 1 &&
            FD_ISSET(ws_dispatch_master_socket, &reads))
            dispatcherAppHandleConnection();
    }
    return 0;
}

} // namespace

extern "C" {

// Returns -1 for a null argument, a failed lock, an action already registered or a full table. The
// whole table is searched for the action before a slot is chosen, because a hole may lie before
// the slot that already holds it.
int ws_dispatch_RegisterDispatchInterface(ws_dispatch_handler_t handler, const char *action)
{
    if (handler == nullptr || action == nullptr)
        return -1;
    if (!lock())
        return -1;
    int result = -1;
    bool taken = false;
    for (const Slot &slot : ws_dispatch_service_registration)
        if (slot.handler != nullptr && strcmp(slot.action, action) == 0)
            taken = true;
    if (!taken && ws_dispatch_service_registration_count < WS_DISPATCH_SLOTS)
        for (Slot &slot : ws_dispatch_service_registration)
            if (slot.handler == nullptr) {
                snprintf(slot.action, sizeof slot.action, "%s", action);
                slot.handler = handler;
                ws_dispatch_service_registration_count++;
                result = 0;
                break;
            }
    unlock();
    return result;
}

// Frees the slot for reuse and returns -1 when the action is not registered.
int ws_dispatch_UnregisterDispatchInterface(const char *action)
{
    if (action == nullptr)
        return -1;
    if (!lock())
        return -1;
    int result = -1;
    for (Slot &slot : ws_dispatch_service_registration)
        if (slot.handler != nullptr && strcmp(slot.action, action) == 0) {
            slot.handler = nullptr;
            slot.action[0] = '\0';
            ws_dispatch_service_registration_count--;
            result = 0;
            break;
        }
    unlock();
    return result;
}

// A service calls this when it has finished. The context must not be used afterwards, since it may
// already serve another connection; releasing one that is free returns -1.
int ws_dispatch_ReleaseSoapObject(struct soap *context)
{
    PoolEntry *e = entryOf(context);
    if (e == nullptr || !e->inUse)
        return -1;
    ws_dispatch_give_back_soap_object(context);
    return 0;
}

int ws_dispatch_IsContextInUse(const void *context)
{
    PoolEntry *e = entryOf(context);
    return e != nullptr && e->inUse;
}

int ws_dispatch_FreeContexts(void)
{
    int n = 0;
    for (const PoolEntry &e : ws_dispatch_soap_object_repository)
        if (e.context != nullptr && !e.inUse)
            n++;
    return n;
}

int ws_dispatch_SendFault(struct soap *context) { return wsSoapSendFault(context); }

const struct Namespace *ws_dispatch_Namespaces(void) { return wsDispatcherNamespaces(); }

// The usual end of a handler: opens the body, runs the generated request dispatcher, sends a fault
// if either fails, and releases the context in both cases. The caller must not touch the context
// after this.
void ws_dispatch_ServeRequest(struct soap *context, int (*serveRequest)(struct soap *))
{
    if (soap_body_begin_in(context) != SOAP_OK || serveRequest(context) != SOAP_OK) {
        // A service that built its own fault has already set the fault action, and its header is
        // then left as it is.
        if (context->header != nullptr &&
            (context->header->wsa__Action == nullptr || strcmp(context->header->wsa__Action, wsaFaultAction) != 0))
            wsUtilFillWsaSoapHdrResp(context, wsaFaultAction);
        wsSoapSendFault(context);
    }
    ws_dispatch_ReleaseSoapObject(context);
}

int wsDispatchPoolInit(void) { return dispatcherSoapInit(); }

// Takes the same path as an accepted connection, with memory callbacks in place of the socket. The
// result tells only whether a context was free, not whether the request succeeded. host fills
// context->host, which services may compare with addresses in the request.
int wsDispatchServeBytes(const uint8_t *data, size_t size, const char *host)
{
    PoolEntry *entry = ws_dispatch_find_availiable_soap_object();
    if (entry == nullptr)
        return -1;
    struct soap *context = prepare(entry);
    g_bytes = {data, size, 0};
    context->frecv = bytesRecv;
    context->fsend = bytesSend;
    context->fclose = bytesClose;
    context->socket = 1; // no descriptor: the callbacks above never pass it on
    snprintf(context->host, sizeof context->host, "%s", host);
    if (!ws_dispatch_serve(entry))
        ws_dispatch_give_back_soap_object(context);
    else
        ws_dispatch_process_header_and_dispatch(entry);
    return 0;
}

void wsDispatchAnswerSink(void (*sink)(const char *, size_t)) { g_answerSink = sink; }

// Has to run before any service registers, since it empties the table. The semaphore is created
// once and kept on a second call.
int dispatcherInit(void)
{
    if (semRegTable == nullptr)
        semRegTable = semMCreate(0);
    dispatcherRegistrationInit();
    qvLogModuleRegister(&g_logModule, "WS-Dispatcher", dispatcherModuleTest);
    return semRegTable != nullptr ? 0 : -1;
}

int dispatcherActv(void)
{
    return taskSpawn("WS-Dispatcher", 70, 0, 32768, dispatcherAppMain, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

// A failure to create the data object is printed but does not stop the set-up; the result is that
// of dispatcherInit alone.
int vantor_dispatcherInit(void)
{
    if (dispatcherArch_createDataObjects() != 0)
        printf("vantor_dispatcherInit(): Call to dispatcherArch_createDataObjects() failed, errno=0x%08x\n",
               (unsigned)errnoGet());
    return dispatcherInit();
}

int vantor_dispatcherActv(void) { return dispatcherActv(); }

} // extern "C"
