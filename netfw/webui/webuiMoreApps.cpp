// The more-apps settings of the printer's own web service: one SOAP POST to its private
// service on the loopback, the reply's two settings, and the menu's More Apps predicate.
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>

#include <openssl/crypto.h>

#include "dmKeys01.h"
#include "qvApi.h"
#include "webuiCloud.h"
#include "webuiMoreApps.h"
#include "webuiPage.h"

namespace {

constexpr char kUrl[] = "http://127.0.0.1:7628/moreappsprivateservice";
constexpr char kResourceUri[] = "urn:qv:imaging:con:service:mapriv:MoreAppsPrivateService";
constexpr size_t kReplyLimit = 65536; // a reply past this fails the transfer
constexpr size_t kWriteBodyLimit = 2047;

// A version-4 UUID text (36 characters) into out[37]; false without randomness.
bool messageId(char *out)
{
    uint8_t b[16];
    if (getrandom(b, sizeof b, 0) != (ssize_t)sizeof b)
        return false;
    b[6] = (uint8_t)((b[6] & 0x0F) | 0x40);
    b[8] = (uint8_t)((b[8] & 0x3F) | 0x80);
    snprintf(out, 37, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2], b[3],
             b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return true;
}

// The read request's envelope: a WS-Transfer Get of the service's resource.
int readEnvelope(char *out, size_t size, const char *id)
{
    return snprintf(out, size,
                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                    "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
                    "xmlns:w=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\">"
                    "<s:Header>"
                    "<a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2004/09/transfer/Get</a:Action>"
                    "<w:ResourceURI xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">%s</w:ResourceURI>"
                    "<a:MessageID>urn:uuid:%s</a:MessageID>"
                    "<a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address>"
                    "</a:ReplyTo>"
                    "<a:To s:mustUnderstand=\"1\">%s</a:To>"
                    "</s:Header>"
                    "<s:Body xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
                    "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"></s:Body>"
                    "</s:Envelope>",
                    kResourceUri, id, kUrl);
}

} // namespace

extern "C" {

int moreAppsPutEnvelope(char *out, int size, int enabled, int allowCreate)
{
    char id[37];
    if (out == nullptr || size <= 0 || !messageId(id))
        return -1;
    int n =
        snprintf(out, (size_t)size,
                 "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                 "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
                 "xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\" "
                 "xmlns:w=\"http://schemas.dmtf.org/wbem/wsman/1/wsman.xsd\">"
                 "<s:Header>"
                 "<a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2004/09/transfer/Put</a:Action>"
                 "<w:ResourceURI>%s</w:ResourceURI>"
                 "<a:MessageID>urn:uuid:%s</a:MessageID>"
                 "<a:ReplyTo><a:Address>http://schemas.xmlsoap.org/ws/2004/08/addressing/role/anonymous</a:Address>"
                 "</a:ReplyTo>"
                 "<a:To s:mustUnderstand=\"1\">%s</a:To>"
                 "</s:Header>"
                 "<s:Body>"
                 "<mapriv:MoreAppsPrivateService "
                 "xmlns:mapriv=\"http://www.example.com/schemas/qvimaging/con/service/private/moreapps/2013/11/22\" "
                 "xmlns:dd=\"http://www.example.com/schemas/qvimaging/con/dictionaries/1.0/\">"
                 "<mapriv:ServiceDefaults><mapriv:MoreAppsEnabled>%s</mapriv:MoreAppsEnabled>"
                 "<mapriv:AllowUserCreateAccount>%s</mapriv:AllowUserCreateAccount></mapriv:ServiceDefaults>"
                 "</mapriv:MoreAppsPrivateService>"
                 "</s:Body></s:Envelope>",
                 kResourceUri, id, kUrl, enabled ? "enabled" : "disabled", allowCreate ? "true" : "false");
    return n > 0 && n < size ? n : -1;
}

int init_curlPayload(WebuiPayload *reply)
{
    reply->text = (char *)malloc(1);
    if (reply->text == nullptr)
        return 0;
    reply->text[0] = 0;
    reply->length = 0;
    return 1;
}

void free_curlPayload(WebuiPayload *reply)
{
    free(reply->text);
    reply->text = nullptr;
    reply->length = 0;
}

size_t readPayload(void *data, size_t size, size_t count, void *user)
{
    WebuiPayload *reply = (WebuiPayload *)user;
    if (count != 0 && size > (kReplyLimit + 1) / count)
        return 0;
    size_t n = size * count;
    if (reply->length + n > kReplyLimit)
        return 0;
    char *grown = (char *)realloc(reply->text, reply->length + n + 1);
    if (grown == nullptr)
        return 0;
    reply->text = grown;
    memcpy(reply->text + reply->length, data, n);
    reply->length += n;
    reply->text[reply->length] = 0;
    return n;
}

int moreAppsWebserviceReq(int copyReply, char *buffer, int maxLength, int mode)
{
    char password[17] = "";
    if (qvNgDataGet(mirlKeyTcpConfigPasswdAdmin, QV_DATA_STRING, password, sizeof password) < 0)
        return -1;
    password[sizeof password - 1] = 0;
    char credentials[6 + sizeof password];
    snprintf(credentials, sizeof credentials, "admin:%s", password);
    OPENSSL_cleanse(password, sizeof password);

    char body[2048];
    size_t bodyLength = 0;
    if (mode == 1) {
        const char *given = buffer != nullptr ? buffer : "";
        bodyLength = strnlen(given, kWriteBodyLimit);
        memcpy(body, given, bodyLength);
        body[bodyLength] = 0;
    } else {
        char id[37];
        int n = messageId(id) ? readEnvelope(body, sizeof body, id) : -1;
        if (n < 0 || (size_t)n >= sizeof body) {
            OPENSSL_cleanse(credentials, sizeof credentials);
            return -1;
        }
        bodyLength = (size_t)n;
    }

    int result = -1;
    // once for the process: ending the library's use per request would race the other users
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!ready) {
        OPENSSL_cleanse(credentials, sizeof credentials);
        return -1;
    }
    CURL *curl = curl_easy_init();
    WebuiPayload reply{};
    struct curl_slist *headers = nullptr;
    if (curl != nullptr && init_curlPayload(&reply)) {
        headers = curl_slist_append(headers, "Content-Type: application/soap+xml; charset=utf-8");
        curl_easy_setopt(curl, CURLOPT_URL, kUrl);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, (long)bodyLength);
        curl_easy_setopt(curl, CURLOPT_USERAGENT, "libcurl-agent/1.0");
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 10000L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 270L);
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 50L);
        // Redirects are followed, to web addresses only; the credentials go to this host alone
        // and certificates are checked (libcurl's defaults, kept).
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_UNRESTRICTED_AUTH, 0L);
        curl_easy_setopt(curl, CURLOPT_SSLVERSION, (long)CURL_SSLVERSION_TLSv1_2);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, readPayload);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply);
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, (long)CURLAUTH_BASIC);
        curl_easy_setopt(curl, CURLOPT_USERPWD, credentials);
        CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        // A transfer that did not end well fails, whatever its status line said.
        if (code == CURLE_OK && status == 200) {
            result = 0;
            if (mode != 1 && copyReply == 1 && buffer != nullptr && maxLength >= 0) {
                size_t n = reply.length < (size_t)maxLength ? reply.length : (size_t)maxLength;
                memcpy(buffer, reply.text, n);
                buffer[n] = 0;
            }
        }
    }
    OPENSSL_cleanse(credentials, sizeof credentials);
    free_curlPayload(&reply);
    curl_slist_free_all(headers);
    if (curl != nullptr)
        curl_easy_cleanup(curl);
    return result;
}

int parseXMLbuffer(const char *text, const char *openTag, const char *closeTag, char *out, size_t size)
{
    if (text == nullptr || openTag == nullptr || closeTag == nullptr || out == nullptr || size == 0)
        return -1;
    const char *start = strstr(text, openTag);
    if (start == nullptr)
        return -1;
    start += strlen(openTag);
    const char *end = strstr(start, closeTag);
    if (end == nullptr)
        return -1;
    size_t n = (size_t)(end - start);
    if (n >= size)
        n = size - 1;
    memcpy(out, start, n);
    out[n] = 0;
    return 0;
}

int ParseWebservice(const char *reply, int which, char *out, size_t size)
{
    if (which == 1)
        return parseXMLbuffer(reply, "<mapriv:MoreAppsEnabled>", "</mapriv:MoreAppsEnabled>", out, size) == 0;
    if (which == 2)
        return parseXMLbuffer(reply, "<mapriv:AllowUserCreateAccount>", "</mapriv:AllowUserCreateAccount>", out,
                              size) == 0;
    return 0;
}

int MoreAppsTabSupported(void) { return moreAppsWebserviceReq(0, nullptr, 0, 2) == 0 ? 1 : 0; }

char *constructMoreAppsDescription(EwsContext_s *context)
{
    static char out[512];
    char format[ZVWEB_NLS_TEXT] = "";
    zvwebGetNlsStrBuf(context, 6695, format);
    // the template's two places: the maker's application hosts and the security page
    const char *hosts = "*.apps.example.com", *path = "/qv/device/WebServicesSecurity/Index";
    size_t used = 0;
    out[0] = 0;
    for (const char *p = format; *p != 0 && used + 1 < sizeof out; p++) {
        const char *piece = nullptr;
        if (p[0] == '%' && p[1] == 's')
            piece = hosts, hosts = path, path = "";
        if (piece == nullptr) {
            out[used++] = *p;
            continue;
        }
        size_t n = strnlen(piece, sizeof out - 1 - used);
        memcpy(out + used, piece, n);
        used += n;
        p++;
    }
    out[used] = 0;
    return out;
}

} // extern "C"
