// The cloud web service "/pellor": task "wspellor", its enable key, and WS-Transfer Get and Put of
// the opt-in and the cloud e-mail service switches, served from the web server's pipe bridge.
//
// The request's whole text (header and body, up to the member's body limit) is kept while the
// SOAP context reads it; the resource and the values are taken from all of it once the envelope
// has been read. A Put writes only the switches the request names and answers what the keys then
// hold; a refused write is answered with a fault.
#include "pellorWs.h"

#include <string.h>
#include <sys/select.h>

#include <atomic>

#include "dmKeys0F.h"
#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys4B.h"
#include "dmKeys50.h"
#include "dmKeys60.h"
#include "dmKeys61.h"
#include "dmLib.h"
#include "iosLib.h"
#include "mirlModule.h"
#include "pellorLog.h"
#include "pellorMgr.h"
#include "qvApi.h"
#include "soapH.h"
#include "vslTaskLib.h"
#include "wsBridge.h"
#include "wsDispatcher.h"
#include "wsUtil.h"
#include "zvStop.h"

#ifndef PELLOR_VENDOR_NS_BASE
#error "PELLOR_VENDOR_NS_BASE names the vendor namespace base (the build's setting)"
#endif

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("WS-Pellor");

const char kWxf[] = "http://schemas.xmlsoap.org/ws/2004/09/transfer";
const char kEp[] = PELLOR_VENDOR_NS_BASE "/schemas/qvimaging/con/pellor/2010/04/30";

// The request's text as the context read it (the member refuses longer bodies).
constexpr size_t kRequestMax = 16384;

struct Module {
    uint32_t logModule;
    uint32_t state;
    uint32_t enable;
    int nm;
    uint32_t interfaceState;
};
Module g_module = {0, WsePellorState::Disabled, 1, -1, 0};

struct Request {
    size_t (*recv)(struct soap *, char *, size_t);
    char text[kRequestMax];
    size_t length;
};
Request g_request;
std::atomic<bool> g_idle{false}; // the task waits in its select

const struct Namespace kNamespaces[] = {
    {"SOAP-ENV", "http://www.w3.org/2003/05/soap-envelope", "http://www.w3.org/*/soap-envelope", nullptr},
    {"SOAP-ENC", "http://www.w3.org/2003/05/soap-encoding", "http://www.w3.org/*/soap-encoding", nullptr},
    {"xsi", "http://www.w3.org/2001/XMLSchema-instance", "http://www.w3.org/*/XMLSchema-instance", nullptr},
    {"xsd", "http://www.w3.org/2001/XMLSchema", "http://www.w3.org/*/XMLSchema", nullptr},
    {"wxf", kWxf, nullptr, nullptr},
    {"pellor", PELLOR_VENDOR_NS_BASE "/schemas/qvimaging/con/service/pellor/2010/07/15", nullptr, nullptr},
    {"ep", kEp, nullptr, nullptr},
    {"wsa", "http://schemas.xmlsoap.org/ws/2004/08/addressing", nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr},
};

int wseDataGet(void *, void *buffer, uint32_t key, uint32_t length, uint32_t)
{
    if (key != cKeyPellorWsEnable || length < sizeof(uint32_t)) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    memcpy(buffer, &g_module.enable, sizeof g_module.enable);
    return 0;
}

int wseDataSet(void *, const void *value, uint32_t key, uint32_t length, uint32_t)
{
    if (key != cKeyPellorWsEnable || length < sizeof(uint32_t)) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    memcpy(&g_module.enable, value, sizeof g_module.enable);
    return 0;
}

int wseDataValidate(uint32_t key, const void *value, uint32_t length)
{
    if (key != cKeyPellorWsEnable) {
        errnoSet(S_dm_BAD_VALUE);
        return -1;
    }
    return wsUtilValidateEnable(key, value, length);
}

int wseModTest(void) { return 0; }

int wseDataInit(void)
{
    return dmCreateUint32(cKeyPellorWsEnable, wseDataGet, wseDataSet, wseDataValidate, 1, nullptr, 1) < 0 ? -1 : 0;
}

size_t keepingRecv(struct soap *soap, char *buffer, size_t length)
{
    size_t n = g_request.recv(soap, buffer, length);
    size_t room = sizeof g_request.text - g_request.length;
    size_t take = n < room ? n : room;
    memcpy(g_request.text + g_request.length, buffer, take);
    g_request.length += take;
    return n;
}

const char *text(char v) { return v == 'e' ? "enabled" : "disabled"; }

// The switches as the keys hold them ('e' or 'd'; another value keeps the given one).
void readDmKeys(char *optIn, char *email)
{
    uint32_t v = 0;
    if (dmGetUint32(cKeyPellorConnectionCtrl, &v, 0) != -1 && v <= 1)
        *email = v == 1 ? 'e' : 'd';
    if (dmGetUint32(cKeyPellorOptInCtrl, &v, 0) != -1 && v <= 1)
        *optIn = v == 1 ? 'e' : 'd';
}

// Writes the switches the request named, then asks the manager to push them: 0, or -1 when the
// data store refused one.
int setDmKeys(const WsePellorScan &s)
{
    int r = 0;
    if (s.emailService != 0 && dmSetUint32(cKeyPellorConnectionCtrl, s.emailService == 'e' ? 1 : 0, 0) < 0)
        r = -1;
    if (s.optIn != 0 && dmSetUint32(cKeyPellorOptInCtrl, s.optIn == 'e' ? 1 : 0, 0) < 0)
        r = -1;
    if (dmSetUint32(cKeyPellorMgrCommand, PellorCmd::UpdateConfig, 0) < 0)
        r = -1;
    if (r != 0)
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : a switch write was refused errno=%#x\n", "setDmKeys",
                  (unsigned)errnoGet());
    return r;
}

char *copyOut(struct soap *soap, const char *in)
{
    if (in == nullptr)
        return nullptr;
    size_t n = strlen(in) + 1;
    char *out = (char *)soap_malloc(soap, n);
    if (out != nullptr)
        _WS_StripWhitespace(in, out);
    return out;
}

// One operation on the resource: Get reads the keys, Put writes them; either answers the keys'
// switches in the resource's body element.
int serveOperation(struct soap *soap, bool base)
{
    struct SOAP_ENV__Header *h = soap->header;
    if (h == nullptr) {
        soap->header = h = (struct SOAP_ENV__Header *)soap_malloc(soap, sizeof *h);
        if (h == nullptr)
            return soap_receiver_fault(soap, "Internal error", nullptr);
        soap_default_SOAP_ENV__Header(soap, h);
    }
    char *action = copyOut(soap, h->wsa__Action);
    h->wsa__MessageID = copyOut(soap, h->wsa__MessageID);
    if (h->wsa__ReplyTo != nullptr)
        h->wsa__ReplyTo->wsa__Address = copyOut(soap, h->wsa__ReplyTo->wsa__Address);
    char get[80], put[80], reply[96];
    snprintf(get, sizeof get, "%s/Get", kWxf);
    snprintf(put, sizeof put, "%s/Put", kWxf);
    bool isGet = action != nullptr && strcmp(action, get) == 0;
    bool isPut = action != nullptr && strcmp(action, put) == 0;
    if (!isGet && !isPut) {
        wsUtilFillWsaSoapHdrResp(soap, wsaFaultAction);
        return soap->error = SOAP_TAG_MISMATCH;
    }
    if (g_module.state != WsePellorState::Enabled) {
        wsUtilFillWsaSoapHdrResp(soap, wsaFaultAction);
        return soap_receiver_fault(soap, "The service is disabled", nullptr);
    }
    WsePellorScan s;
    wsePellorScan(g_request.text, g_request.length, &s);
    if (isPut && setDmKeys(s) != 0) {
        wsUtilFillWsaSoapHdrResp(soap, wsaFaultAction);
        return soap_receiver_fault(soap, "The settings were refused", nullptr);
    }
    char optIn = 'd', email = 'd';
    readDmKeys(&optIn, &email);
    snprintf(reply, sizeof reply, "%s/%s", kWxf, isGet ? "GetResponse" : "PutResponse");
    if (wsUtilFillWsaSoapHdrResp(soap, reply) != 0)
        return soap_receiver_fault(soap, "Internal error", nullptr);
    char body[1024];
    if (base)
        snprintf(body, sizeof body,
                 "<pellor:PellorService><ep:AllowedServices xmlns:ep=\"%s\"><ep:OptIn>%s</ep:OptIn>"
                 "<ep:EmailService>%s</ep:EmailService></ep:AllowedServices></pellor:PellorService>",
                 kEp, text(optIn), text(email));
    else
        snprintf(body, sizeof body,
                 "<ep:AllowedServices><ep:OptIn>%s</ep:OptIn><ep:EmailService>%s</ep:EmailService>"
                 "</ep:AllowedServices>",
                 text(optIn), text(email));
    return wsUtilSendLiteralReply(soap, body);
}

// The header is read by the SOAP library; the rest of the body is read whole (whatever it holds),
// then the resource the header names is served; a header that names neither gets no reply.
int wxf_serve_request(struct soap *soap)
{
    char rest[kWsBridgeMessage]; // a pipe message is read whole
    while (keepingRecv(soap, rest, sizeof rest) > 0)
        ;
    WsePellorScan s;
    wsePellorScan(g_request.text, g_request.length, &s);
    if (s.allowedServices)
        return __wxf__AllowedService(soap);
    if (s.base)
        return __wxf__BaseService(soap);
    return SOAP_OK;
}

// A fresh context over the request's data pipe that keeps what it reads.
struct soap *wseSoapSetupHttp(WsBridgeRequest *request)
{
    struct soap *soap = wsBridgeSoapSetup(request, kNamespaces);
    if (soap == nullptr)
        return nullptr;
    soap_clr_imode(soap, SOAP_XML_STRICT); // the body's elements are skipped, whatever they are
    g_request.recv = soap->frecv;
    g_request.length = 0;
    soap->frecv = keepingRecv;
    return soap;
}

void wseSoapServe(struct soap *soap, WsBridgeRequest *q)
{
    if ((soap_begin_serve(soap) != SOAP_OK || wxf_serve_request(soap) != SOAP_OK) && !q->aborted) {
        if (soap->header != nullptr &&
            (soap->header->wsa__Action == nullptr || strcmp(soap->header->wsa__Action, wsaFaultAction) != 0))
            wsUtilFillWsaSoapHdrResp(soap, wsaFaultAction);
        ws_dispatch_SendFault(soap);
    }
    // A request served without a reply still ends its exchange: an empty reply.
    if (!q->aborted && !q->replyStarted)
        soap->fsend(soap, "", 0);
}

void wseSoapDestroy(struct soap *soap)
{
    wsBridgeSoapDestroy(soap);
    memset(g_request.text, 0, g_request.length);
    g_request.length = 0;
}

int refuse(struct soap *soap) { return soap->error = SOAP_EOM; }

bool changed(qvEvent_t *change)
{
    memset(change, 0, sizeof *change);
    return qvNgEventRead(g_module.nm, change) > 0;
}

int startBridge()
{
    static bool created;
    if (!created && wseEwsFsCreate() != 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : the pipes failed errno=%#x\n", "wsPellorMain",
                  (unsigned)errnoGet());
        return -1;
    }
    created = true;
    return wseEwsFsInit();
}

} // namespace

uint32_t wsePellorModuleState(void) { return g_module.state; }
bool wsePellorIdle(void) { return g_idle.load(); }

extern "C" {

int __wxf__AllowedService(struct soap *soap) { return serveOperation(soap, false); }
int __wxf__BaseService(struct soap *soap) { return serveOperation(soap, true); }

int handlePellorDataIn(int ctrlOut)
{
    WsBridgeRecord record;
    if (wsBridgeReadRecord(ctrlOut, &record) != 0)
        return -1;
    if (record.state != WsBridgeState::Body) {
        wsBridgeServeRecord(ctrlOut, record, kNamespaces, refuse);
        return 0;
    }
    WsBridgeRequest q;
    memset(&q, 0, sizeof q);
    q.ctrlOut = ctrlOut;
    q.record = record;
    struct soap *soap = wseSoapSetupHttp(&q);
    if (soap == nullptr) {
        // the bridge's own path answers it with what it can make
        wsBridgeServeRecord(ctrlOut, record, kNamespaces, refuse);
        return 0;
    }
    wseSoapServe(soap, &q);
    wseSoapDestroy(soap);
    if (!q.aborted)
        wsBridgeAnswer(&q.record, WsBridgeState::ReplyComplete);
    return 0;
}

int wsPellorMain(int, int, int, int, int, int, int, int, int, int)
{
    g_module.nm = qvNgEventOpen();
    const uint32_t watched[] = {cKeySdShutdownNotice,         mirlKeyInterfaceState, cKeyPellorWsEnable,
                                mirlKeyInterfaceMacAddress,   mirlKeyTcpConfigIP,    mirlKeyTcpConfigSysName,
                                mirlKeyTcpConfigTCPIPv6State, mirlKeyVoraWebStarted};
    if (g_module.nm < 0) {
        lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : qvNgEventOpen failed errno=%#x\n", "wsPellorMain",
                  (unsigned)errnoGet());
        return -1;
    }
    bool watching = false;
    for (uint32_t key : watched) {
        if (qvNgEventRegister(g_module.nm, key) != 0)
            lmcReport(&kLog, LM_LEVEL_ERROR, __LINE__, "%s : filter %#x failed\n", "wsPellorMain", (unsigned)key);
        else if (key == cKeySdShutdownNotice)
            watching = true;
    }
    // The card's stop waits for as many acknowledgements as there are watchers: a task that
    // acknowledges counts itself first, or its acknowledgement would stand in for another
    // task's (the configuration task's, whose writer saves the settings).
    if (watching)
        zvShutdownWatch();
    g_module.state = g_module.enable != 0 ? WsePellorState::Enabled : WsePellorState::Disabled;
    // The bridge is registered once the web server runs (its started flag, read now and then
    // followed by notification).
    int bridge = dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0) != 0 ? startBridge() : -1;
    while (g_module.state != WsePellorState::ShutDown) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(g_module.nm, &reads);
        if (bridge >= 0)
            FD_SET(bridge, &reads);
        int width = (bridge > g_module.nm ? bridge : g_module.nm) + 1;
        g_idle = true;
        int ready = qvSelect(width, &reads, nullptr, nullptr, nullptr);
        g_idle = false;
        if (ready <= 0)
            continue;
        if (bridge >= 0 && FD_ISSET(bridge, &reads))
            handlePellorDataIn(bridge);
        qvEvent_t change;
        if (!FD_ISSET(g_module.nm, &reads) || !changed(&change))
            continue;
        if (change.key == cKeyPellorWsEnable) {
            g_module.enable = change.value;
            g_module.state = change.value != 0 ? WsePellorState::Enabled : WsePellorState::Disabled;
        } else if (change.key == mirlKeyInterfaceState) {
            g_module.interfaceState = change.value;
        } else if (change.key == mirlKeyVoraWebStarted) {
            if (change.value != 0 && bridge < 0)
                bridge = startBridge();
        } else if (change.key == cKeySdShutdownNotice) {
            g_module.state = WsePellorState::ShutDown;
            if (bridge >= 0)
                wseEwsFsShutdown();
            dmIncrement(cKeySdShutdownAckCount, 1, 0);
        }
    }
    qvNgEventClose(g_module.nm);
    g_module.nm = -1;
    return 0;
}

int wseInit(void)
{
    qvLogModuleRegister(&g_module.logModule, "WS-Pellor", wseModTest);
    g_module.state = WsePellorState::Disabled;
    g_module.enable = 1;
    return wseDataInit();
}

int wseActv(void)
{
    return taskSpawn("wspellor", 70, 0, 131072, wsPellorMain, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

// The member registers its hook and file system itself once the task has made its pipes
// (wseEwsFsInit), so the endpoint is never claimed without its service behind it.
int wseEwsFsRegister(void) { return 0; }

} // extern "C"
