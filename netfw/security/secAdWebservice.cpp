// A user name and password checked against the printer's own security web service: the
// service's acceptance of the Basic credentials for a Get of its secure-features resource is
// the whole answer.
#include <stdio.h>
#include <string.h>

#include <curl/curl.h>

#include <openssl/crypto.h>

#include "iosLib.h"
#include "securityLib.h"

namespace {

constexpr char kUrl[] = "http://127.0.0.1:57628/security";
constexpr char kBody[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
    "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
    "xmlns:w=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\">"
    "<s:Header>"
    "<a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</a:Action>"
    "<w:Locale xml:lang=\"en-US\" s:mustUnderstand=\"false\"/>"
    "<w:ResourceURI>urn:qv:imaging:con:service:security:SecurityService:SecureFeatures</w:ResourceURI>"
    "<a:MessageID>urn:uuid:56e75d8c-11dd-4085-8a2d-74a23524e455</a:MessageID>"
    "<a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address></a:ReplyTo>"
    "<a:To s:mustUnderstand=\"1\">http://127.0.0.1:57628/security</a:To>"
    "</s:Header>"
    "<s:Body/>"
    "</s:Envelope>";
constexpr size_t kCredentials = 384;
// Fewer than one byte a second for this long ends the exchange.
constexpr uint32_t kLowSpeedSeconds = 270;

// The low-speed window on the card's clock: it starts again with each byte that moves.
struct Window {
    curl_off_t moved = -1;
    uint32_t since = 0;
};

int lowSpeed(void *context, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent)
{
    Window *w = (Window *)context;
    uint32_t now = tickGet();
    if (received + sent != w->moved) {
        w->moved = received + sent;
        w->since = now;
        return 0;
    }
    uint32_t rate = (uint32_t)sysClkRateGet();
    return now - w->since >= kLowSpeedSeconds * (rate != 0 ? rate : 100) ? 1 : 0;
}

} // namespace

extern "C" {

size_t activeDirectory_readPayload(void *, size_t size, size_t count, void *) { return size * count; }

int ADWebserviceReq(const char *user, const char *password)
{
    char credentials[kCredentials];
    snprintf(credentials, sizeof credentials, "%s:%s", user != nullptr ? user : "",
             password != nullptr ? password : "");
    int result = -1;
    curl_global_init(CURL_GLOBAL_ALL);
    CURL *curl = curl_easy_init();
    struct curl_slist *headers = nullptr;
    Window window;
    if (curl != nullptr) {
        headers = curl_slist_append(headers, "Content-Type: application/soap+xml; charset=utf-8");
        curl_easy_setopt(curl, CURLOPT_URL, kUrl);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, kBody);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)(sizeof kBody - 1));
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 10000L);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
        // curl's own window runs on the host's clock; the card's clock ends the exchange too.
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (long)kLowSpeedSeconds);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, lowSpeed);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &window);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 50L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        // A redirection stays on the loopback service: the credentials go nowhere else.
        curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http");
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, activeDirectory_readPayload);
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERPWD, credentials);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        CURLcode r = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (r != CURLE_COULDNT_CONNECT && r != CURLE_SSL_CONNECT_ERROR && status == 200)
            result = 0;
    }
    curl_slist_free_all(headers);
    if (curl != nullptr)
        curl_easy_cleanup(curl);
    curl_global_cleanup();
    OPENSSL_cleanse(credentials, sizeof credentials);
    return result;
}

} // extern "C"
