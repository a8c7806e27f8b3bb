// The WS-Eventing event source: the event and subscriber tables, the task "tWSEventTimer"
// with its minute tick, the four requests and their faults, and delivery from port 5226.
#include "wsEventing.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include "dmKeys01.h"
#include "dmKeys59.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "qvApi.h"
#include "soapH.h"
#include "vslSemLib.h"
#include "vslTaskLib.h"
#include "webServicesLib.h"
#include "wsDispatcher.h"
#include "wsNamespaces.h"
#include "wsPrintOps.h"
#include "wsSoapIo.h"
#include "wsUtil.h"
#include "wseParse.h"

namespace {

const char kWse[] = "http://schemas.xmlsoap.org/ws/2004/08/eventing";
const char kPushMode[] = "http://schemas.xmlsoap.org/ws/2004/08/eventing/DeliveryModes/Push";
const char kAnonymous[] = "http://schemas.xmlsoap.org/ws/2003/03/addressing/role/anonymous";
constexpr int kDeliverySeconds = 2; // what one subscriber may cost a delivery round

// One subscription, identified to the client by identifier and kept once per host and event name.
// A record is free when inUse is 0, and ending a subscription zeroes the whole record. The fields
// are read and changed under g_tableLock.
struct Subscriber {
    uint32_t inUse;
    uint32_t mode;
    char host[WSE_HOST_MAX + 1];
    char port[WSE_PORT_MAX + 1];
    char path[WSE_PATH_MAX + 1];
    char eventName[WSE_TEXT_MAX + 1];
    // Text from the subscriber's own reference parameters, sent back to it as the wse:Identifier
    // header of its events.
    char sinkParameter[WSE_TEXT_MAX + 1];
    char identifier[WSE_TEXT_MAX + 1];
    // Seconds left. The timer tick lowers it; Renew, or a new Subscribe for the same host and
    // event, sets it.
    uint32_t remaining;
};

// Hands one event from wseventing_Notify to the task. lock admits one notifier at a time, and done
// tells it that the task has copied the text and the packet may be filled again.
struct ReportPacket {
    SEM_ID done;
    SEM_ID lock;
    char name[WSE_EVENT_NAME_MAX + 1];
    char body[WSE_EVENT_BODY_MAX + 1];
};

char g_events[WSE_EVENTS][WSE_EVENT_NAME_MAX + 1];
Subscriber g_subscribers[WSE_SUBSCRIBERS];
ReportPacket g_packet;
SEM_ID g_tableLock; // both tables
// Held for a whole delivery round, as g_sender, g_senderIo and the round's copy of the subscribers
// are shared.
SEM_ID g_deliveryLock;
struct soap *g_sender;
WsSoapIo g_senderIo;
uint32_t g_mailboxes[2];
uint32_t g_logModule;
// The task's own copies, so that the notifier can go on while the delivery is still running.
char g_taskName[WSE_EVENT_NAME_MAX + 1];
char g_taskBody[WSE_EVENT_BODY_MAX + 1];

void lockTables() { semTake(g_tableLock, -1); }
void unlockTables() { semGive(g_tableLock); }

// Copies at most size - 1 characters and ends the text in each case: a size of 128 keeps 127
// characters, and a null source gives an empty string. size must be at least 1.
void copyText(char *to, size_t size, const char *from)
{
    size_t n = from != nullptr ? strnlen(from, size - 1) : 0;
    if (n > 0)
        memcpy(to, from, n);
    to[n] = '\0';
}

// A copy of text without blanks, at most 127 characters, in the context's memory.
char *stripped(struct soap *soap, const char *text)
{
    if (text == nullptr)
        return nullptr;
    size_t n = strlen(text);
    char *all = (char *)soap_malloc(soap, n + 1);
    if (all == nullptr)
        return nullptr;
    _WS_StripWhitespace(text, all);
    if (strlen(all) > WSE_TEXT_MAX)
        all[WSE_TEXT_MAX] = '\0';
    return all;
}

// Turns the request's header into the reply's in place, so a value the caller still needs from the
// request must be read before this call. If there is no header and none can be allocated, the
// reply goes without one.
void replyHeader(struct soap *soap, const char *suffix)
{
    struct SOAP_ENV__Header *h = soap->header;
    if (h == nullptr) {
        h = (struct SOAP_ENV__Header *)soap_malloc(soap, sizeof *h);
        if (h == nullptr)
            return;
        soap_default_SOAP_ENV__Header(soap, h);
        soap->header = h;
    }
    const char *to = h->wsa__ReplyTo != nullptr && h->wsa__ReplyTo->wsa__Address != nullptr
                         ? h->wsa__ReplyTo->wsa__Address
                         : kAnonymous;
    char action[160];
    snprintf(action, sizeof action, "%s%s", kWse, suffix);
    char uuid[WS_UUID_LENGTH + 1] = "";
    wsUtilGetUUID(uuid, sizeof uuid);
    char id[64];
    snprintf(id, sizeof id, "urn:uuid:%s", uuid);
    // Taken before the message ID is overwritten below; the reply has to refer to the request's
    // ID, not to its own.
    char *relatesTo = stripped(soap, h->wsa__MessageID);
    h->wsa__To = stripped(soap, to);
    h->wsa__Action = stripped(soap, action);
    h->wsa__RelatesTo = relatesTo;
    h->wsa__MessageID = stripped(soap, id);
    h->wsa__ReplyTo = nullptr;
    h->wsa__From = nullptr;
    h->wsa__FaultTo = nullptr;
    h->UNS1__ServiceIdentifier = nullptr;
}

// The values index kFaults, so both lists must keep the same order and length. Some entries share
// a reason but differ in subcode: an unknown subscription is EventSourceUnableToProcess in general
// and UnableToRenew for Renew.
enum Fault {
    kFilter,
    kInvalidExpiry,
    kDuration,
    kDeliveryMode,
    kTooMany,
    kSink,
    kUnknownSubscription,
    kUnknownRenew,
    kRenewExpiry,
};

struct FaultText {
    const char *reason;
    const char *subcode;
    // True blames the request (sender fault), false the event source (receiver fault).
    bool sender;
};

const FaultText kFaults[] = {
    {"The requested filter dialect is not supported.", "wse:FilteringRequestedUnavailable", true},
    {"The expiration time requested is invalid.", "wse:InvalidExpirationTime", true},
    {"Only expiration durations are supported", "wse:UnsupportedExpirationType", true},
    {"The requested delivery mode is not supported.", "wse:DeliveryModeRequestedUnavailable", true},
    {"The event source has too many subscribers.", "wse:EventSourceUnableToProcess", false},
    {"The sink Address is Invalid", "wse:EventSourceUnableToProcess", false},
    {"The specified subscriptionID does not exist.", "wse:EventSourceUnableToProcess", false},
    {"The specified subscriptionID does not exist.", "wse:UnableToRenew", false},
    {"The expiration time requested is invalid.", "wse:InvalidExpirationTime", true},
};

// The fault's detail is text: it goes out escaped.
int wseventing_createSoapFault(struct soap *soap, Fault which, const char *detail)
{
    // Setting the fault action here keeps ws_dispatch_ServeRequest from filling the header again
    // when it sends the fault.
    if (soap->header != nullptr)
        wsUtilFillWsaSoapHdrResp(soap, wsaFaultAction);
    char *escaped = nullptr;
    if (detail != nullptr) {
        // Every byte may become a piece of up to six characters.
        size_t limit = strnlen(detail, 1024) * 6;
        // A detail of three characters gives a limit of 18 and a buffer of 25 bytes: the seven
        // spare bytes hold one more piece and the terminator. If the memory is missing, the fault
        // goes out without its detail.
        escaped = (char *)soap_malloc(soap, limit + 7);
        if (escaped != nullptr)
            wsUtilStringOut(detail, escaped, (int)limit);
    }
    // Both calls store the fault in the context and return an error code. The request methods pass
    // that code on, and ws_dispatch_ServeRequest does the sending.
    const FaultText &f = kFaults[which];
    return f.sender ? soap_sender_fault_subcode(soap, f.subcode, f.reason, escaped)
                    : soap_receiver_fault_subcode(soap, f.subcode, f.reason, escaped);
}

const char *identifierOf(struct soap *soap)
{
    return soap->header != nullptr ? soap->header->wse__Identifier : nullptr;
}

// The caller must hold the table lock, and may use the record only until it gives the lock back,
// as the tick or another request can clear it. A null id matches nothing.
Subscriber *findById(const char *id)
{
    if (id == nullptr)
        return nullptr;
    for (Subscriber &s : g_subscribers)
        if (s.inUse && strcmp(s.identifier, id) == 0)
            return &s;
    return nullptr;
}

// Needs the table lock. The whole name must match, including case.
bool eventRegistered(const char *name)
{
    for (const char *e : g_events)
        if (e[0] != '\0' && strcmp(e, name) == 0)
            return true;
    return false;
}

// The text of reference parameters before their first "<".
void sinkParameterOf(const struct wsa__EndpointReferenceType *sink, char *out)
{
    out[0] = '\0';
    if (sink == nullptr || sink->wsa__ReferenceParameters == nullptr ||
        sink->wsa__ReferenceParameters->__any == nullptr)
        return;
    const char *text = sink->wsa__ReferenceParameters->__any;
    // The text "abc<x/>" gives "abc", and a value that begins with an element gives an empty
    // string. Longer text is cut to fit the record.
    size_t n = strcspn(text, "<");
    if (n > WSE_TEXT_MAX)
        n = WSE_TEXT_MAX;
    memcpy(out, text, n);
    out[n] = '\0';
}

void wseventing_TimerTick(uint32_t seconds)
{
    lockTables();
    for (Subscriber &s : g_subscribers)
        if (s.inUse) {
            // With a tick of 60, a record with 61 seconds left goes on with 1, and one with 60 or
            // fewer is cleared. The comparison comes before the subtraction, so the unsigned value
            // cannot wrap below zero. Expiry is therefore as coarse as the tick.
            if (s.remaining > seconds)
                s.remaining -= seconds;
            else
                memset(&s, 0, sizeof s);
        }
    unlockTables();
}

// ---- delivery

int putHeaderAndBody(struct soap *soap, const char *body)
{
    // Runs once to count and once to send, so both passes must write the same bytes. The chain
    // stops at the first step that fails. The body is written as it stands and must already be
    // XML; null leaves the body empty.
    if (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
        (body != nullptr && soap_send(soap, body)) || soap_body_end_out(soap) || soap_envelope_end_out(soap))
        return soap->error;
    return SOAP_OK;
}

// A message of a header and a literal body, counted, then sent (one-way: the answer is not read).
int sendMessage(struct soap *soap, const char *url, const char *action, const char *body)
{
    soap_serializeheader(soap);
    soap_begin_count(soap);
    // The counting pass is needed when the length goes into the HTTP head, which is written at
    // connect time, before the message itself.
    if ((soap->mode & SOAP_IO_LENGTH) && putHeaderAndBody(soap, body) != SOAP_OK)
        return soap->error;
    soap_end_count(soap);
    if (soap_connect_command(soap, SOAP_POST, url, action) != SOAP_OK || putHeaderAndBody(soap, body) != SOAP_OK ||
        soap_end_send(soap) != SOAP_OK)
        return soap->error;
    return SOAP_OK;
}

// Sends one event to its subscribers one after another. The table lock is held just for the copy,
// so a slow peer does not block Subscribe or Renew. The sending context is created on first use
// and kept for later rounds.
void deliver(const char *name, const char *body)
{
    semTake(g_deliveryLock, -1);
    if (g_sender == nullptr)
        g_sender = soap_new();
    if (g_sender == nullptr) {
        semGive(g_deliveryLock);
        return;
    }
    // The round works on a copy: registrations may change the table meanwhile.
    static Subscriber round[WSE_SUBSCRIBERS];
    // Cannot run past the array, which has as many places as the subscriber table.
    int count = 0;
    lockTables();
    for (const Subscriber &s : g_subscribers)
        if (s.inUse && strcmp(s.eventName, name) == 0)
            round[count++] = s;
    unlockTables();
    for (int i = 0; i < count; i++) {
        const Subscriber &s = round[i];
        // The context is set up and torn down for each subscriber, so an error or a setting from
        // one peer does not reach the next.
        soap_init(g_sender);
        soap_set_namespaces(g_sender, wsEventNamespaces());
        g_senderIo.idleSeconds = kDeliverySeconds;
        wsSoapIoAttach(g_sender, &g_senderIo);
        wsSoapIoBound(&g_senderIo, kDeliverySeconds);
        struct SOAP_ENV__Header *h = (struct SOAP_ENV__Header *)soap_malloc(g_sender, sizeof *h);
        char *url = (char *)soap_malloc(g_sender, 300);
        char *id = (char *)soap_malloc(g_sender, WS_MESSAGE_ID_SIZE);
        // If memory or a message ID is missing, this subscriber is passed over for this event; the
        // clean-up below still runs and the round goes on.
        if (h != nullptr && url != nullptr && id != nullptr && wsUtilGetMessageID(id, WS_MESSAGE_ID_SIZE) == 0) {
            soap_default_SOAP_ENV__Header(g_sender, h);
            // The format supplies the slash before the path, so a stored path of a/b is requested
            // as /a/b.
            snprintf(url, 300, "http://%s:%s/%s", s.host, s.port, s.path);
            h->wsa__To = url;
            h->wsa__Action = soap_strdup(g_sender, name);
            h->wsa__MessageID = id;
            h->wse__Identifier = s.sinkParameter[0] != '\0' ? soap_strdup(g_sender, s.sinkParameter) : nullptr;
            g_sender->header = h;
            if (sendMessage(g_sender, url, name, body) == SOAP_OK)
                wsSoapIoAwaitPeer(g_sender);
        }
        soap_closesock(g_sender);
        // Frees the header, URL and ID taken above, after the connection is closed.
        soap_destroy(g_sender);
        soap_end(g_sender);
        soap_done(g_sender);
    }
    semGive(g_deliveryLock);
}

// ---- the task

int dispatcher_notify_wsetask(struct soap *context)
{
    // Called in the dispatcher's task: the context's address is posted as the mailbox value and
    // the call returns at once. The context stays in use until wsEventTask has served and released
    // it.
    if (context != nullptr)
        dmSetUint32(cKeyWseRequestMailbox, (uint32_t)(uintptr_t)context, 0);
    return 0;
}

// One loop handles the tick, the requests and the deliveries in turn, so a long delivery round
// delays the other two. Without a timer the task still runs, but subscriptions do not age; without
// the event descriptor it ends.
int wsEventTask(int, int, int, int, int, int, int, int, int, int)
{
    int timer = qvNgTimerOpen();
    if (timer < 0)
        lmcLog(LM_LEVEL_ERROR, g_logModule, __FILE__, __LINE__, g_logModule, 0, 0, "qvNgTimerOpen() failed");
    int events = qvNgEventOpen();
    if (events < 0 || qvNgEventRegister(events, cKeyWseRequestMailbox) != 0 ||
        qvNgEventRegister(events, cKeyWseEventMailbox) != 0) {
        lmcLog(LM_LEVEL_FATAL, g_logModule, __FILE__, __LINE__, g_logModule, 0, 0,
               "%s: qvNgEventOpen() failed errno=%d\n", "wsEventTask", errnoGet());
        return -1;
    }
    struct timeval minute = {WSE_TICK_SECONDS, 0};
    if (timer >= 0)
        qvNgTimerSet(timer, &minute);
    // The actions are registered after the mailboxes are watched, because a request may be posted
    // as soon as its action is known to the dispatcher.
    static const char *const kActions[] = {"/Subscribe", "/GetStatus", "/Renew", "/Unsubscribe"};
    for (const char *suffix : kActions) {
        char action[128];
        snprintf(action, sizeof action, "%s%s", kWse, suffix);
        ws_dispatch_RegisterDispatchInterface(dispatcher_notify_wsetask, action);
    }
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(events, &reads);
        int width = events + 1;
        if (timer >= 0) {
            FD_SET(timer, &reads);
            if (timer + 1 > width)
                width = timer + 1;
        }
        if (qvSelect(width, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        if (timer >= 0 && FD_ISSET(timer, &reads)) {
            qvNgTimerClear(timer);
            wseventing_TimerTick(WSE_TICK_SECONDS);
            // Set again after the tick has been handled, so the next period counts from here.
            qvNgTimerSet(timer, &minute);
        }
        // The tick and a mailbox change may be ready in the same pass, so the tick does not end
        // the pass.
        if (!FD_ISSET(events, &reads))
            continue;
        qvEvent_t change;
        memset(&change, 0, sizeof change);
        if (qvNgEventRead(events, &change) <= 0)
            continue;
        if (change.key == cKeyWseRequestMailbox) {
            // Only a context a request holds is served: any other value is no request.
            struct soap *context = (struct soap *)(uintptr_t)change.value;
            if (ws_dispatch_IsContextInUse(context))
                ws_dispatch_ServeRequest(context, ws_eventing_serve_request);
        } else if (change.key == cKeyWseEventMailbox && change.value == (uint32_t)(uintptr_t)&g_packet) {
            if (g_packet.name[0] == '\0' || g_packet.body[0] == '\0')
                continue;
            // The copy has to be finished before done is given: the notifier then returns, and the
            // next one may overwrite the packet while deliver is still sending.
            copyText(g_taskName, sizeof g_taskName, g_packet.name);
            copyText(g_taskBody, sizeof g_taskBody, g_packet.body);
            semGive(g_packet.done);
            deliver(g_taskName, g_taskBody);
        }
    }
    return 0;
}

// The test passes once the table lock can be taken and the table walked.
int wseventing_modtest(void)
{
    lockTables();
    int n = 0;
    for (const char *e : g_events)
        n += e[0] != '\0';
    unlockTables();
    return n >= 0 ? 0 : -1;
}

// The sink the events go to: NotifyTo when the client names one, else EndTo.
const struct wsa__EndpointReferenceType *sinkOf(const struct _wse__Subscribe *request)
{
    // A NotifyTo without an address counts as absent. The result may be null, or an EndTo without
    // an address, and the caller checks for both.
    if (request->wse__Delivery != nullptr && request->wse__Delivery->wse__NotifyTo != nullptr &&
        request->wse__Delivery->wse__NotifyTo->wsa__Address != nullptr)
        return request->wse__Delivery->wse__NotifyTo;
    return request->wse__EndTo;
}

} // namespace

// ---- the requests (called by the generated request dispatcher)

int __wse__Subscribe(struct soap *soap, struct _wse__Subscribe *request, struct _wse__SubscribeResponse *response)
{
    // The checks come before any change to the table, so a refused request leaves existing
    // subscriptions as they were. The UUID is also drawn early, so its failure cannot leave a
    // half-filled record.
    const struct wsa__EndpointReferenceType *sinkRef = sinkOf(request);
    if (sinkRef == nullptr || sinkRef->wsa__Address == nullptr || sinkRef->wsa__Address[0] == '\0')
        return wseventing_createSoapFault(soap, kSink, identifierOf(soap));
    char uuid[WS_UUID_LENGTH + 1];
    if (wsUtilGetUUID(uuid, sizeof uuid) != 0)
        return soap_receiver_fault(soap, "Internal error", nullptr);
    const char *filter = request->wse__Filter != nullptr ? request->wse__Filter->__item : nullptr;
    char eventName[WSE_TEXT_MAX + 1];
    copyText(eventName, sizeof eventName, filter);
    lockTables();
    // The length test refuses a filter that eventName holds only in part; the stored name must
    // equal the registered one for deliveries to match it.
    bool known = filter != nullptr && filter[0] != '\0' && strlen(filter) <= WSE_TEXT_MAX && eventRegistered(filter);
    unlockTables();
    if (!known)
        return wseventing_createSoapFault(soap, kFilter, filter != nullptr ? filter : "");
    const char *expires = request->wse__Expires;
    // Without Expires the default applies. Text of the wrong form or a negative result is an
    // invalid time, while exactly 0 gets the fault that only durations are supported.
    int64_t seconds = WSE_DEFAULT_EXPIRY;
    if (expires != nullptr) {
        if (!wseExpiryFormOk(expires))
            return wseventing_createSoapFault(soap, kInvalidExpiry, nullptr);
        seconds = wseDurationSeconds(expires);
        if (seconds < 0)
            return wseventing_createSoapFault(soap, kInvalidExpiry, nullptr);
        if (seconds == 0)
            return wseventing_createSoapFault(soap, kDuration, nullptr);
    }
    if (request->wse__Delivery != nullptr && request->wse__Delivery->Mode != nullptr &&
        strcmp(request->wse__Delivery->Mode, kPushMode) != 0)
        return wseventing_createSoapFault(soap, kDeliveryMode, nullptr);
    // The hosts are compared as text, so the sink must spell the address as soap->host does;
    // another spelling of the same address is refused.
    WseSink sink;
    // Events go only to the subscriber's own address.
    if (!wseSplitSink(sinkRef->wsa__Address, &sink) || strcmp(sink.host, soap->host) != 0)
        return wseventing_createSoapFault(soap, kSink, identifierOf(soap));
    lockTables();
    Subscriber *record = nullptr;
    bool takenOver = false;
    // A host has one subscription per event. Subscribing again takes over its record even when
    // port or path differ, and the identifier issued before stops working.
    for (Subscriber &s : g_subscribers)
        if (s.inUse && strcmp(s.host, sink.host) == 0 && strcmp(s.eventName, eventName) == 0) {
            record = &s;
            takenOver = true;
            break;
        }
    if (record == nullptr)
        for (Subscriber &s : g_subscribers)
            if (!s.inUse) {
                record = &s;
                break;
            }
    if (record == nullptr) {
        unlockTables();
        return wseventing_createSoapFault(soap, kTooMany, identifierOf(soap));
    }
    // Read before the record is wiped. A repeated Subscribe without Expires keeps what is left,
    // say 100 seconds; with PT10M it gets 600, and a new record without Expires gets the default.
    uint32_t remaining = expires == nullptr && takenOver ? record->remaining : (uint32_t)seconds;
    memset(record, 0, sizeof *record);
    record->inUse = 1;
    record->mode = 0;
    copyText(record->eventName, sizeof record->eventName, eventName);
    record->remaining = remaining;
    // The client receives this same text below and must return it unchanged, since findById
    // compares the whole string.
    snprintf(record->identifier, sizeof record->identifier, "urn:uuid:%s", uuid);
    sinkParameterOf(sinkRef, record->sinkParameter);
    copyText(record->host, sizeof record->host, sink.host);
    copyText(record->port, sizeof record->port, sink.port);
    copyText(record->path, sizeof record->path, sink.path);
    // From here the reply uses local copies; the record may change or vanish once the lock is
    // given back.
    unlockTables();

    // Fetched now because replyHeader clears the field.
    const char *serviceId = soap->header != nullptr && soap->header->UNS1__ServiceIdentifier != nullptr
                                ? soap->header->UNS1__ServiceIdentifier
                                : "";
    replyHeader(soap, "/SubscribeResponse");
    uint32_t ip = 0;
    qvNgDataGet(mirlKeyTcpConfigIP, 2, &ip, 4);
    // In host order the shifts below pick the parts from first to last: 0x01020304 prints as
    // 1.2.3.4.
    uint32_t host = ntohl(ip);
    struct wsa__EndpointReferenceType *manager =
        (struct wsa__EndpointReferenceType *)soap_malloc(soap, sizeof(struct wsa__EndpointReferenceType));
    struct wsa__ReferencePropertiesType *properties =
        (struct wsa__ReferencePropertiesType *)soap_malloc(soap, sizeof(struct wsa__ReferencePropertiesType));
    struct wsa__ServiceNameType *service =
        (struct wsa__ServiceNameType *)soap_malloc(soap, sizeof(struct wsa__ServiceNameType));
    char *address = (char *)soap_malloc(soap, 64);
    // Six characters for each byte and seven to spare: an identifier of two characters gives 19
    // bytes here, and 12 is passed to wsUtilStringOut as the limit.
    size_t escapedSize = strlen(serviceId) * 6 + 7;
    char *escapedId = (char *)soap_malloc(soap, escapedSize);
    char *xml = (char *)soap_malloc(soap, escapedSize + 200);
    if (manager == nullptr || properties == nullptr || service == nullptr || address == nullptr ||
        escapedId == nullptr || xml == nullptr)
        return soap_receiver_fault(soap, "Internal error", nullptr);
    soap_default_wsa__EndpointReferenceType(soap, manager);
    soap_default_wsa__ReferencePropertiesType(soap, properties);
    soap_default_wsa__ServiceNameType(soap, service);
    snprintf(address, 64, "http://%u.%u.%u.%u:%d/TestDevice", (host >> 24) & 255, (host >> 16) & 255, (host >> 8) & 255,
             host & 255, WS_DISPATCH_PORT);
    wsUtilStringOut(serviceId, escapedId, (int)(escapedSize - 7));
    // The tags and the prefix take 91 characters, so the extra 200 bytes also hold the UUID and
    // the terminator. The result goes out as raw XML, which is why the client's identifier was
    // escaped first.
    snprintf(xml, escapedSize + 200,
             "<UNS1:ServiceIdentifier>%s</UNS1:ServiceIdentifier><wse:Identifier>urn:uuid:%s</wse:Identifier>",
             escapedId, uuid);
    properties->__any = xml;
    service->__item = soap_strdup(soap, "");
    manager->wsa__Address = address;
    manager->wsa__ReferenceProperties = properties;
    manager->wsa__ServiceName = service;
    response->wse__SubscriptionManager = manager;
    char *granted = (char *)soap_malloc(soap, 24);
    if (granted != nullptr && expires == nullptr)
        snprintf(granted, 24, "PT%uS", (unsigned)remaining);
    // The client's own text is returned when it gave one, otherwise the seconds granted, such as
    // PT100S.
    response->wse__Expires = expires != nullptr ? request->wse__Expires : granted;
    return SOAP_OK;
}

// Sets the time anew instead of adding to it: PT10M leaves 600 seconds whatever was left before.
// Expires is required here, unlike in Subscribe. The lock is held from the lookup to the change,
// so the tick cannot clear the record in between, and each early return gives it back first.
int __wse__Renew(struct soap *soap, struct _wse__Renew *request, struct _wse__RenewResponse *response)
{
    const char *id = identifierOf(soap);
    if (request->wse__Expires == nullptr)
        return wseventing_createSoapFault(soap, kRenewExpiry, id);
    lockTables();
    Subscriber *record = findById(id);
    if (record == nullptr) {
        unlockTables();
        return wseventing_createSoapFault(soap, kUnknownRenew, id);
    }
    int64_t seconds = wseDurationSeconds(request->wse__Expires);
    // Unreadable and zero durations get the same fault here, and the old time stays in force.
    if (seconds <= 0) {
        unlockTables();
        return wseventing_createSoapFault(soap, kRenewExpiry, id);
    }
    record->remaining = (uint32_t)seconds;
    unlockTables();
    replyHeader(soap, "/RenewResponse");
    response->wse__Expires = request->wse__Expires;
    return SOAP_OK;
}

// The time is copied under the lock; afterwards the pointer serves just to tell whether a record
// was found. The answer is the value left by the last tick, so it does not count down between
// ticks.
int __wse__GetStatus(struct soap *soap, struct _wse__GetStatus *, struct _wse__GetStatusResponse *response)
{
    const char *id = identifierOf(soap);
    lockTables();
    Subscriber *record = findById(id);
    uint32_t remaining = record != nullptr ? record->remaining : 0;
    unlockTables();
    if (record == nullptr)
        return wseventing_createSoapFault(soap, kUnknownSubscription, id);
    replyHeader(soap, "/GetStatusResponse");
    char *expires = (char *)soap_malloc(soap, 24);
    if (expires == nullptr)
        return soap_receiver_fault(soap, "Internal error", nullptr);
    snprintf(expires, 24, "PT%uS", (unsigned)remaining);
    response->wse__Expires = expires;
    return SOAP_OK;
}

// Clears the record under the lock, then writes the reply itself, as the response has no body
// element. Returning SOAP_OK afterwards keeps ws_dispatch_ServeRequest from adding a fault, even
// when sending failed.
int __wse__Unsubscribe(struct soap *soap, struct _wse__Unsubscribe *)
{
    const char *id = identifierOf(soap);
    lockTables();
    Subscriber *record = findById(id);
    if (record != nullptr)
        memset(record, 0, sizeof *record);
    unlockTables();
    if (record == nullptr)
        return wseventing_createSoapFault(soap, kUnknownSubscription, id);
    replyHeader(soap, "/UnsubscribeResponse");
    // The reply: the header and an empty body.
    soap->encodingStyle = nullptr;
    soap_serializeheader(soap);
    soap_begin_count(soap);
    if (soap->mode & SOAP_IO_LENGTH)
        putHeaderAndBody(soap, nullptr);
    soap_end_count(soap);
    if (soap_response(soap, SOAP_OK) == SOAP_OK && putHeaderAndBody(soap, nullptr) == SOAP_OK)
        soap_end_send(soap);
    // Closes the connection now, so releasing the context finds no open socket.
    soap_closesock(soap);
    return SOAP_OK;
}

// The message is acknowledged with status 202 and changes nothing here.
int __wse__SubscriptionEnd(struct soap *soap, struct _wse__SubscriptionEnd *)
{
    return soap_send_empty_response(soap, 202);
}

int __wse__SendEvent(struct soap *soap, struct _UNS1__SendEvent *) { return soap_send_empty_response(soap, 202); }

extern "C" {

// Makes an event name available to Subscribe. Returns -1 for a null or empty name, one already
// registered or a full table.
int wseventing_Register(const char *eventName)
{
    if (eventName == nullptr || eventName[0] == '\0')
        return -1;
    lockTables();
    int result = -1;
    bool known = false;
    for (const char *e : g_events)
        if (e[0] != '\0' && strncmp(e, eventName, WSE_EVENT_NAME_MAX + 1) == 0)
            known = true;
    if (!known)
        for (char *e : g_events)
            if (e[0] == '\0') {
                copyText(e, WSE_EVENT_NAME_MAX + 1, eventName);
                result = 0;
                break;
            }
    unlockTables();
    return result;
}

// Drops the event and its subscriptions under one lock, so no request sees one without the other.
// Subscribers are not told. An unknown or null name also returns 0.
int wseventing_Unregister(const char *eventName)
{
    if (eventName == nullptr)
        return 0;
    lockTables();
    for (char *e : g_events)
        if (e[0] != '\0' && strcmp(e, eventName) == 0)
            e[0] = '\0';
    for (Subscriber &s : g_subscribers)
        if (s.inUse && strcmp(s.eventName, eventName) == 0)
            memset(&s, 0, sizeof s);
    unlockTables();
    return 0;
}

// Waits until the task has copied the event, not until it has been delivered, so 0 says nothing
// about the subscribers. It must not be called from wsEventTask, which would then wait for itself.
int wseventing_Notify(const char *eventName, const char *body)
{
    if (eventName == nullptr || eventName[0] == '\0' || body == nullptr || body[0] == '\0')
        return -1;
    semTake(g_packet.lock, -1);
    memset(g_packet.name, 0, sizeof g_packet.name);
    memset(g_packet.body, 0, sizeof g_packet.body);
    copyText(g_packet.name, sizeof g_packet.name, eventName);
    copyText(g_packet.body, sizeof g_packet.body, body);
    // The value is the packet's address, which the task checks before reading the packet. If
    // posting fails, no one will give done, so the wait is skipped.
    int r = dmSetUint32(cKeyWseEventMailbox, (uint32_t)(uintptr_t)&g_packet, 0);
    if (r >= 0)
        semTake(g_packet.done, -1);
    semGive(g_packet.lock);
    return r >= 0 ? 0 : -1;
}

// Must run before events are registered, as it empties both tables. Semaphores that already exist
// are kept.
int wseventing_init(void)
{
    qvLogModuleRegister(&g_logModule, "WS Eventing", wseventing_modtest);
    if (g_tableLock == nullptr)
        g_tableLock = semMCreate(0);
    lockTables();
    memset(g_events, 0, sizeof g_events);
    memset(g_subscribers, 0, sizeof g_subscribers);
    unlockTables();
    // The two locks start available, while done starts empty so that the first notifier really
    // waits for the task.
    if (g_deliveryLock == nullptr)
        g_deliveryLock = semBCreate(0, 1);
    if (g_packet.done == nullptr)
        g_packet.done = semBCreate(0, 0);
    if (g_packet.lock == nullptr)
        g_packet.lock = semBCreate(0, 1);
    return g_tableLock != nullptr && g_deliveryLock != nullptr && g_packet.done != nullptr && g_packet.lock != nullptr
               ? 0
               : -1;
}

// Needs the semaphores and both mailboxes to exist, since the task uses them from its start.
int wseventing_activate(void)
{
    return taskSpawn("tWSEventTimer", 70, 0, 8192, wsEventTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

// All three steps are tried even if an earlier one fails, and the result is 0 only when each
// succeeded.
int wseventing_init_vantor(void)
{
    int r = wseventing_init();
    int a = dmCreateUint32(cKeyWseRequestMailbox, dmGetDefault, dmSetDefault, nullptr, 0, &g_mailboxes[0], 1);
    int b = dmCreateUint32(cKeyWseEventMailbox, dmGetDefault, dmSetDefault, nullptr, 0, &g_mailboxes[1], 1);
    return r == 0 && a == 0 && b == 0 ? 0 : -1;
}

int wseventing_activate_vantor(void) { return wseventing_activate(); }

} // extern "C"
