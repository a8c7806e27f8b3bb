// The card's subscription to the printer's "languageChange" event: the printer web service's
// subscription list read, a subscription that is not the card's cancelled, and a new one made.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <curl/curl.h>

#include "dmKeys01.h"
#include "dmKeys60.h"
#include "dmLib.h"
#include "iosLib.h"
#include "pellorSubscription.h"
#include "qvApi.h"
#include "vslMemLib.h"
#include "vslTaskLib.h"

#define NS_ENVELOPE "http://www.w3.org/2003/05/soap-envelope"
#define NS_ADDRESSING "http://schemas.xmlsoap.org/ws/2004/08/addressing"
#define NS_EVENTING "http://schemas.xmlsoap.org/ws/2004/08/eventing"
#define NS_TRANSFER "http://schemas.xmlsoap.org/ws/2004/09/transfer"
#define NS_WSMAN "http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd"
#define NS_XSI "http://www.w3.org/2001/XMLSchema-instance"
#define NS_XSD "http://www.w3.org/2001/XMLSchema"
#define ANONYMOUS NS_ADDRESSING "/role/anonymous"
#define PRINTER_SERVICE "127.0.0.1:7628/internetprintingprotocol"

namespace {

constexpr int kAttempts = 5;
constexpr int kRetrySeconds = 20;
constexpr long kTransferSeconds = 10;

const char kListMessage[] =
    "<s:Envelope xmlns:s=\"" NS_ENVELOPE "\" xmlns:a=\"" NS_ADDRESSING
    "\"><s:Header>"
    "<a:Action  s:mustUnderstand=\"1\">" NS_TRANSFER
    "/Get</a:Action>"
    "<h:ResourceURI xmlns:h=\"" NS_WSMAN "\" xmlns=\"" NS_WSMAN "\"  xmlns:xsi=\"" NS_XSI "\" xmlns:xsd=\"" NS_XSD
    "\">urn:qv:imaging:con:service:eventing:SubscriptionList</h:ResourceURI>"
    "<a:MessageID>urn:uuid:7f45785a-fd1b-417a-ae48- 6f2924bbd41d</a:MessageID>"
    "<a:ReplyTo><a:Address>" ANONYMOUS
    "</a:Address></a:ReplyTo>"
    "<a:To s:mustUnderstand=\"1\">http://localhost:7628/internetprintingprotocol</a:To>"
    "</s:Header><s:Body  xmlns:xsi=\"" NS_XSI "\" xmlns:xsd=\"" NS_XSD "\"/></s:Envelope>";

const char kSubscribeFormat[] =
    "<s:Envelope xmlns:s=\"" NS_ENVELOPE "\" xmlns:a=\"" NS_ADDRESSING
    "\"><s:Header>"
    "<a:Action s:mustUnderstand=\"1\">" NS_EVENTING
    "/Subscribe</a:Action>"
    "<h:ResourceURI xmlns:h=\"" NS_WSMAN "\" xmlns=\"" NS_WSMAN "\" xmlns:xsi=\"" NS_XSI "\" xmlns:xsd=\"" NS_XSD
    "\">urn:qv:imaging:con:service:internetprintingprotocol:InternetPrintingProtocolService</h:ResourceURI>"
    "<h:SelectorSet xmlns:h=\"" NS_WSMAN "\" xmlns=\"" NS_WSMAN
    "\"><Selector Name=\"EventID\">languageChange</Selector>"
    "</h:SelectorSet>"
    "<a:MessageID>urn:uuid:0693b4b2-a5ca-4b63-a0e4-15f1be6b18c1</a:MessageID>"
    "<a:ReplyTo><a:Address>" ANONYMOUS
    "</a:Address></a:ReplyTo>"
    "<a:To s:mustUnderstand=\"1\">http://localhost:7628/internetprintingprotocol</a:To>"
    "</s:Header><s:Body xmlns:xsi=\"" NS_XSI "\" xmlns:xsd=\"" NS_XSD "\"><Subscribe xmlns=\"" NS_EVENTING
    "\">"
    "<EndTo><a:Address>http://%s/EventMgmt/EventNotification</a:Address><a:ReferenceParameters/></EndTo>"
    "<Delivery Mode=\"" NS_EVENTING
    "/DeliveryModes/Push\"><NotifyTo xmlns=\"http://%s/EventMgmt/EventNotification\">"
    "<Address xmlns=\"" NS_ADDRESSING
    "\">http://%s/EventMgmt/EventNotification</Address>"
    "<ReferenceParameters xmlns=\"" NS_ADDRESSING "\"/></NotifyTo></Delivery></Subscribe></s:Body></s:Envelope>";

const char kUnsubscribeFormat[] = "<s:Envelope xmlns:s=\"" NS_ENVELOPE "\" xmlns:a=\"" NS_ADDRESSING
                                  "\"><s:Header>"
                                  "<a:Action s:mustUnderstand=\"1\">" NS_EVENTING
                                  "/Unsubscribe</a:Action>"
                                  "<h:Identifier xmlns:h=\"" NS_EVENTING "\" xmlns=\"" NS_EVENTING
                                  "\">%s</h:Identifier>"
                                  "<a:MessageID>urn:uuid:eb77d30d-de83-4502-8b34-09d18d902306</a:MessageID>"
                                  "<a:ReplyTo><a:Address>" ANONYMOUS
                                  "</a:Address></a:ReplyTo>"
                                  "<a:To s:mustUnderstand=\"1\">https://localhost:7628/internetprintingprotocol</a:To>"
                                  "</s:Header><s:Body xmlns:xsi=\"" NS_XSI "\" xmlns:xsd=\"" NS_XSD
                                  "\"><Unsubscribe xmlns=\"" NS_EVENTING "\"/></s:Body></s:Envelope>";

// The texts each request prints; null where it prints none.
struct RequestLines {
    const char *entered, *curlFailed, *success, *otherStatus, *gaveUp;
};
constexpr RequestLines kListLines = {"wsSubscriptionList entered \n", nullptr,
                                     "wsSubscriptionList got a normal result (%d). success \n", nullptr,
                                     "wsSubscriptionList unable to send subscription request to device \n"};
constexpr RequestLines kSubscribeLines = {
    "wsSubscribeReq entered \n", "wsSubscribeReq curl_easy_perform() failed: %s\n",
    "wsSubscribeReq got a normal result (%d). success \n", "wsSubscribeReq _httpResult %d is different \n",
    "wsSubscribeReq unable to send subscription request to device \n"};
constexpr RequestLines kUnsubscribeLines = {"wsUnSubscribeReq entered \n", nullptr,
                                            "wsUnSubscribeReq got a normal result (%d). success \n",
                                            "wsUnSubscribeReq _httpResult %d is different \n",
                                            "wsUnSubscribeReq unable to send subscription request to device \n"};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The request posted with up to five attempts; the answer in devSubRes when it succeeded (the
// caller frees it), else null.
char *postRequest(const char *url, const char *body, const RequestLines &lines)
{
    printf("%s", lines.entered);
    char *devSubRes = (char *)VANTOR_malloc(kPellorSubscriptionAnswerSize);
    if (devSubRes == nullptr) {
        printf("Not able to create Buffer for Hosted Buffer \n");
        return nullptr;
    }
    CURL *curl = curl_easy_init();
    if (curl == nullptr) {
        VANTOR_free(devSubRes);
        return nullptr;
    }
    char credential[160], length[40];
    snprintf(credential, sizeof credential, "Authorization: Basic %s", PELLOR_PRINTER_WS_CREDENTIAL);
    snprintf(length, sizeof length, "Content-Length: %d", (int)strlen(body));
    curl_slist *headers = curl_slist_append(nullptr, "Content-Type: application/soap+xml; charset=utf-8");
    headers = curl_slist_append(headers, credential);
    headers = curl_slist_append(headers, "Host: 127.0.0.1:7628");
    headers = curl_slist_append(headers, length);
    headers = curl_slist_append(headers, "Expect: 100-continue");
    memset(credential, 0, sizeof credential);
    SubscriptionAnswer answer = {devSubRes, 0};
    curl_easy_setopt(curl, CURLOPT_URL, url);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, readSubscriptionListData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTransferSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kTransferSeconds);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    bool done = false;
    for (int attempt = 0; attempt < kAttempts && !done; attempt++) {
        memset(devSubRes, 0, kPellorSubscriptionAnswerSize);
        answer.used = 0;
        CURLcode rc = curl_easy_perform(curl);
        if (rc != CURLE_OK) {
            if (lines.curlFailed != nullptr)
                fprintf(stderr, lines.curlFailed, curl_easy_strerror(rc));
            continue;
        }
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status == 200) {
            printf(lines.success, (int)status);
            done = true;
            break;
        }
        if (lines.otherStatus != nullptr)
            printf(lines.otherStatus, (int)status);
        taskDelay(kRetrySeconds * sysClkRateGet());
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    if (!done) {
        printf("%s", lines.gaveUp);
        VANTOR_free(devSubRes);
        return nullptr;
    }
    return devSubRes;
}

} // namespace

size_t readSubscriptionListData(char *data, size_t size, size_t count, void *user)
{
    SubscriptionAnswer *a = (SubscriptionAnswer *)user;
    size_t n = size * count;
    size_t room = kPellorSubscriptionAnswerSize - 1 - a->used;
    size_t take = n < room ? n : room;
    memcpy(a->buffer + a->used, data, take);
    a->used += take;
    a->buffer[a->used] = 0;
    return n;
}

int ce_get_ip_address(char *address, void *)
{
    uint32_t ip = 0;
    int rc = qvNgDataGet(mirlKeyTcpConfigIP, 2, &ip, 4);
    struct in_addr a;
    a.s_addr = ip;
    inet_ntop(AF_INET, &a, address, 16);
    return rc;
}

bool pellorFindIdentifier(const char *answer, char *out, size_t size)
{
    const char *at = strstr(answer, "Identifier");
    if (at == nullptr || size == 0)
        return false;
    at = strstr(at, "urn:uuid");
    if (at == nullptr)
        return false;
    size_t n = 0;
    while (at[n] != 0 && at[n] != '<' && n < size - 1)
        n++;
    memcpy(out, at, n);
    out[n] = 0;
    return true;
}

void getIdentifier(const char *answer)
{
    char identifier[100];
    if (pellorFindIdentifier(answer, identifier, sizeof identifier))
        dmSetString(cKeyPellorSubscribeIdentifier, identifier, 0);
}

int wsUnSubscribeReq(const char *identifier)
{
    char *SubMsg = (char *)VANTOR_malloc(kPellorSubscriptionMessageSize);
    if (SubMsg == nullptr)
        return 0;
    int n = snprintf(SubMsg, kPellorSubscriptionMessageSize, kUnsubscribeFormat, identifier);
    if (n > 0 && n < (int)kPellorSubscriptionMessageSize)
        VANTOR_free(postRequest("http://" PRINTER_SERVICE, SubMsg, kUnsubscribeLines));
    VANTOR_free(SubMsg);
    return 0;
}

int wsSubscribeReq(void)
{
    char address[16] = {};
    ce_get_ip_address(address, nullptr);
    char *SubMsg = (char *)VANTOR_malloc(kPellorSubscriptionMessageSize);
    if (SubMsg == nullptr)
        return 0;
    int n = snprintf(SubMsg, kPellorSubscriptionMessageSize, kSubscribeFormat, address, address, address);
    if (n > 0 && n < (int)kPellorSubscriptionMessageSize) {
        char *answer = postRequest("http://" PRINTER_SERVICE, SubMsg, kSubscribeLines);
        if (answer != nullptr)
            getIdentifier(answer);
        VANTOR_free(answer);
    }
    VANTOR_free(SubMsg);
    return 0;
}
#pragma GCC diagnostic pop

int wsSubscriptionList(void)
{
    char *answer = postRequest("http://" PRINTER_SERVICE, kListMessage, kListLines);
    if (answer == nullptr)
        return -1;
    char identifier[256];
    dmGetStringOr(cKeyPellorSubscribeIdentifier, identifier, sizeof identifier, "", 0);
    char address[16] = {}, notifyTo[64];
    ce_get_ip_address(address, nullptr);
    snprintf(notifyTo, sizeof notifyTo, "%s/EventMgmt/EventNotification", address);
    bool ours = strstr(answer, notifyTo) != nullptr && (identifier[0] == 0 || strstr(answer, identifier) != nullptr);
    VANTOR_free(answer);
    if (ours) {
        printf("wsSubscriptionList found URL:/EventMgmt/EventNotification and Subscription Identifier: %s\n",
               identifier);
        return -1;
    }
    printf("wsSubscriptionList not found URL:/EventMgmt/EventNotification and Subscription Identifier: %s\n",
           identifier);
    wsUnSubscribeReq(identifier);
    return 0;
}
