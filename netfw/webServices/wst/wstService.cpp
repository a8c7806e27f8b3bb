// The task "tWSTransfer": the WS-Transfer Get of the dispatcher's requests on port 3910, its
// header checks and faults, and the printer's facts it reports (read over PML).
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>

#include "dmKeys01.h"
#include "dmKeys30.h"
#include "dmKeys0B.h"
#include "dmKeys5A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "mirlModule.h"
#include "pmlAccess.h"
#include "qvApi.h"
#include "soapH.h"
#include "vslTaskLib.h"
#include "webServicesLib.h"
#include "wsDispatcher.h"
#include "wsTransfer.h"
#include "wsUtil.h"
#include "wsprint.h"

namespace {

const char kWst[] = "http://schemas.xmlsoap.org/ws/2004/09/transfer";
const char kAnonymous[] = "http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous";
constexpr int kTextMax = 255;
constexpr uint32_t kPmlTimeout = 10000000; // microseconds
constexpr uint32_t kAllOnes = 0xFFFFFFFFu;

uint32_t g_logModule;
uint32_t g_mailbox;
char g_bucketUrl[33];
uint32_t g_vendorId = kAllOnes;
uint32_t g_productId = kAllOnes;
WstFacts g_facts;
char g_metadata[4096];
// the request in hand came through the web server's endpoint
bool g_bridged;
// what a bridged request adds, worked out once (the class again while the printer gives none)
char g_deviceClass[16];
bool g_contractRead;
char g_deviceType[5], g_manageability[5], g_contract[5];

struct FaultText {
    const char *subcode; // null: none
    const char *reason;
    const char *detail; // null: none
};
const FaultText kFaults[] = {
    {"wsa:DestinationUnreachable",
     "No route can before determined to reach the destination role defined by the WS-Addressing To", nullptr},
    {"wsa:InvalidMessageInformationHeader",
     " Message information header is not valid and the message cannot before processed", "invalid header"},
    {nullptr, "SOAP header element missing", nullptr},
};

// A header text with the blanks removed, kept up to 255 characters ("" when absent).
void stripped(const char *text, char *out)
{
    char cut[kTextMax + 1];
    snprintf(cut, sizeof cut, "%s", text != nullptr ? text : "");
    _WS_StripWhitespace(cut, out);
}

// A PML text: the value behind its two-byte symbol-set prefix, cut to size - 1 characters;
// false when the read failed.
bool pmlText(const uint32_t *oid, int count, char *out, size_t size)
{
    uint8_t value[256];
    int n = pmlAccessGet(oid, count, 16, value, sizeof value, kPmlTimeout, 0);
    if (n < 2)
        return false;
    size_t length = (size_t)n - 2;
    if (length > size - 1)
        length = size - 1;
    memcpy(out, value + 2, length);
    out[length] = '\0';
    return true;
}

bool pmlWord(const uint32_t *oid, int count, uint32_t *out)
{
    uint32_t v = 0;
    if (pmlAccessGet(oid, count, 8, &v, sizeof v, kPmlTimeout, 0) != (int)sizeof v)
        return false;
    *out = v;
    return true;
}

void readFacts(WstFacts *f)
{
    memset(f, 0, sizeof *f);
    dmGetStringOr(mirlKeyTcpConfigSysName, f->hostName, sizeof f->hostName, nullptr, 0);
    dmGetStringOr(cKeyBpPeripheralModel, f->modelName, sizeof f->modelName, nullptr, 0);
    f->ipv4 = dmGetIpAddrOr(mirlKeyTcpConfigIP, 0, 0);
    static const uint32_t kModel[] = {1, 1, 3, 1}, kFirmware[] = {1, 1, 3, 6}, kSerial[] = {1, 1, 3, 3},
                          kVendor[] = {1, 1, 4, 9, 2, 4}, kProduct[] = {1, 1, 4, 9, 2, 5};
    if (!pmlText(kModel, 4, f->modelNumber, sizeof f->modelNumber))
        snprintf(f->modelNumber, sizeof f->modelNumber, "XXXXXX");
    if (!pmlText(kFirmware, 4, f->firmwareVersion, sizeof f->firmwareVersion))
        snprintf(f->firmwareVersion, sizeof f->firmwareVersion, "X");
    if (!pmlText(kSerial, 4, f->serialNumber, sizeof f->serialNumber))
        snprintf(f->serialNumber, sizeof f->serialNumber, "XXXXXXXXXX");
    // The vendor id is kept once positive (a failed read keeps the default); the product id
    // once it is no longer all ones.
    if (g_vendorId == kAllOnes || (int32_t)g_vendorId <= 0) {
        uint32_t v = 0;
        if (!pmlWord(kVendor, 6, &v))
            g_vendorId = WS_DEFAULT_VENDOR_ID;
        else if ((int32_t)v > 0)
            g_vendorId = v;
    }
    if (g_productId == kAllOnes) {
        uint32_t v = kAllOnes;
        if (pmlWord(kProduct, 6, &v))
            g_productId = v;
    }
    f->vendorId = g_vendorId;
    f->productId = g_productId;
    if (wsprintGetServiceId(f->serviceId, sizeof f->serviceId) != 0)
        f->serviceId[0] = '\0';
    if (!g_bridged)
        return;
    f->bridged = true;
    char deviceId[1024];
    dmGetStringOr(cKeyBpDeviceId, deviceId, sizeof deviceId, nullptr, 0);
    if (g_deviceClass[0] == '\0')
        snprintf(g_deviceClass, sizeof g_deviceClass, "%s",
                 wstDeviceClass(dmGetUint32Or(cKeyBpDeviceClass, 0, 0), deviceId));
    if (!g_contractRead) {
        g_contractRead = true;
        if (!wstContractTexts(deviceId, g_deviceType, g_manageability, g_contract))
            printf("Manageability Contract String is not available\n");
    }
    snprintf(f->deviceClass, sizeof f->deviceClass, "%s", g_deviceClass);
    f->isColor = 0; // the printer's colour test is not on the card yet
    snprintf(f->deviceType, sizeof f->deviceType, "%s", g_deviceType);
    snprintf(f->manageabilityLevel, sizeof f->manageabilityLevel, "%s", g_manageability);
    snprintf(f->contractLevel, sizeof f->contractLevel, "%s", g_contract);
}

const char *replyToAddress(const struct SOAP_ENV__Header *h)
{
    return h->wsa__ReplyTo != nullptr ? h->wsa__ReplyTo->wsa__Address : nullptr;
}

// The bridge of the web server's endpoint: its control descriptor, or -1.
int startBridge()
{
    static bool created;
    if (!created && wstEwsFsCreate() != 0) {
        lmcLog(LM_LEVEL_ERROR, g_logModule, __FILE__, __LINE__, g_logModule, 0, 0, "%s: the pipes failed errno=%d\n",
               "wsTransferTask", errnoGet());
        return -1;
    }
    created = true;
    return wstEwsFsInit();
}

} // namespace

int wsTransferFaultHandle(struct soap *soap, WstFault kind)
{
    if (soap->header != nullptr)
        wsUtilFillWsaSoapHdrResp(soap, wsaFaultAction);
    const FaultText &f = kFaults[(int)kind - 1];
    if (f.subcode == nullptr)
        return soap_sender_fault(soap, f.reason, f.detail);
    return soap_sender_fault_subcode(soap, f.subcode, f.reason, f.detail);
}

int __wst__Get(struct soap *soap, const char **reply)
{
    struct SOAP_ENV__Header *h = soap->header;
    if (!g_bridged && (h == nullptr || h->wsa__To == nullptr || h->wsa__Action == nullptr ||
                       h->wsa__MessageID == nullptr || replyToAddress(h) == nullptr))
        return wsTransferFaultHandle(soap, WstFault::HeaderMissing);
    if (h == nullptr) { // bridged: every header text empty
        soap->header = h = (struct SOAP_ENV__Header *)soap_malloc(soap, sizeof *h);
        if (h == nullptr)
            return soap_receiver_fault(soap, "Internal error", nullptr);
        soap_default_SOAP_ENV__Header(soap, h);
    }
    char to[kTextMax + 1], replyTo[kTextMax + 1], serviceId[64];
    stripped(h->wsa__To, to);
    stripped(replyToAddress(h), replyTo);
    if (wsprintGetServiceId(serviceId, sizeof serviceId) != 0)
        serviceId[0] = '\0';
    if (!g_bridged && to[0] != '0' && (serviceId[0] == '\0' || strstr(to, serviceId) == nullptr))
        return wsTransferFaultHandle(soap, WstFault::DestinationUnreachable);
    if (replyTo[0] != '0' && strcmp(replyTo, kAnonymous) != 0)
        return wsTransferFaultHandle(soap, WstFault::InvalidHeader);
    // The reply goes to the request's ReplyTo; its FaultTo stays as the request had it.
    struct wsa__EndpointReferenceType *faultTo = h->wsa__FaultTo;
    char action[96];
    snprintf(action, sizeof action, "%s/GetResponse", kWst);
    char uuid[WS_UUID_LENGTH + 1];
    char *messageId = (char *)soap_malloc(soap, sizeof uuid + 9);
    if (messageId == nullptr || wsUtilGetUUID(uuid, sizeof uuid) != 0 || wsUtilFillWsaSoapHdrResp(soap, action) != 0)
        return soap_receiver_fault(soap, "Internal error", nullptr);
    snprintf(messageId, sizeof uuid + 9, "urn:uuid:%s", uuid);
    h->wsa__MessageID = messageId;
    h->wsa__FaultTo = faultTo;
    readFacts(&g_facts);
    if (wstFormatMetadata(&g_facts, g_metadata, sizeof g_metadata) < 0)
        return soap_receiver_fault(soap, "Internal error", nullptr);
    *reply = g_metadata;
    return SOAP_OK;
}

int wst_serve_request(struct soap *soap)
{
    (void)soap_peek_element(soap);
    if (soap_match_tag(soap, soap->tag, "wst:Get") != 0)
        return soap->error = SOAP_NO_METHOD;
    struct _wst__Get request;
    soap_default__wst__Get(soap, &request);
    if (soap_get__wst__Get(soap, &request, "wst:Get", nullptr) == nullptr)
        return soap->error;
    if (soap_body_end_in(soap) || soap_envelope_end_in(soap) || soap_end_recv(soap))
        return soap->error;
    const char *reply = nullptr;
    soap->error = __wst__Get(soap, &reply);
    if (soap->error != SOAP_OK)
        return soap->error;
    if (wsUtilSendLiteralReply(soap, reply) != SOAP_OK)
        return soap->error;
    return soap_closesock(soap);
}

int wst_serve_bridged(struct soap *soap)
{
    g_bridged = true;
    int status = wst_serve_request(soap);
    g_bridged = false;
    return status;
}

int dispatcher_notify_wsttask(struct soap *soap)
{
    if (soap != nullptr)
        dmSetUint32(cKeyWstRequestMailbox, (uint32_t)(uintptr_t)soap, 0);
    return 0;
}

int wsTransferTask(int, int, int, int, int, int, int, int, int, int)
{
    int events = qvNgEventOpen();
    if (events < 0 || qvNgEventRegister(events, cKeyWstRequestMailbox) != 0 ||
        qvNgEventRegister(events, mirlKeyVoraWebStarted) != 0) {
        lmcLog(LM_LEVEL_FATAL, g_logModule, __FILE__, __LINE__, g_logModule, 0, 0,
               "%s: qvNgEventOpen() failed errno=%d\n", "wsTransferTask", errnoGet());
        return -1;
    }
    char action[96];
    snprintf(action, sizeof action, "%s/Get", kWst);
    ws_dispatch_RegisterDispatchInterface(dispatcher_notify_wsttask, action);
    int bridge = -1;
    if (dmGetUint32Or(mirlKeyVoraWebStarted, 0, 0) != 0)
        bridge = startBridge();
    for (;;) {
        fd_set reads;
        FD_ZERO(&reads);
        FD_SET(events, &reads);
        if (bridge >= 0)
            FD_SET(bridge, &reads);
        int width = (bridge > events ? bridge : events) + 1;
        if (qvSelect(width, &reads, nullptr, nullptr, nullptr) <= 0)
            continue;
        if (bridge >= 0 && FD_ISSET(bridge, &reads))
            handleWstGet(bridge);
        if (!FD_ISSET(events, &reads))
            continue;
        qvEvent_t change;
        memset(&change, 0, sizeof change);
        if (qvNgEventRead(events, &change) <= 0)
            continue;
        if (change.key == mirlKeyVoraWebStarted) {
            if (change.value != 0 && bridge < 0)
                bridge = startBridge();
            continue;
        }
        if (change.key != cKeyWstRequestMailbox)
            continue;
        // Only a context a request holds is served: any other value is no request.
        struct soap *context = (struct soap *)(uintptr_t)change.value;
        if (ws_dispatch_IsContextInUse(context))
            ws_dispatch_ServeRequest(context, wst_serve_request);
    }
    return 0;
}

static int wstransfer_modtest(void) { return 0; }

extern "C" {

int wstransfer_init(void)
{
    qvLogModuleRegister(&g_logModule, "WS Transfer", wstransfer_modtest);
    if (dmCreateUint32(cKeyWstRequestMailbox, dmGetDefault, dmSetDefault, dmValDefault, 0, &g_mailbox, 1) < 0)
        return -1;
    return dmCreateString(cKeyWstBktUrl, dmGetDefault, dmSetDefault, dmValDefault, "/qv/xdm/netvora/wst.qvs", 32,
                          g_bucketUrl, 1) < 0
               ? -1
               : 0;
}

int wstransfer_activate(void)
{
    return taskSpawn("tWSTransfer", 70, 0, 16384, wsTransferTask, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0) == -1 ? -1 : 0;
}

int wstransfer_init_vantor(void) { return wstransfer_init(); }
int wstransfer_activate_vantor(void) { return wstransfer_activate(); }

} // extern "C"
