// The card's side of the password synchronisation with the printer's web server: the change
// posted as XML, and the request that the printer re-read its password file.
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "dmKeys34.h"
#include "ewsRuntime.h"
#include "httpClient.h"
#include "iosLib.h"
#include "qvApi.h"

namespace {

constexpr char kSyncPath[] = "/qv/device/synchronize?update=xml";
constexpr char kPostFormat[] = "POST %s HTTP/1.1\r\n%sHOST: %s\r\nCONTENT-LENGTH: %d\r\nCONTENT-TYPE:text/xml; "
                               "charset=UTF-8\r\nConnection: close\r\n\r\n%s";
constexpr int kWaitMs = 30000;
constexpr int kErrNoXmlSync = 0x327000b;

// The text as an XML attribute value.
std::string attribute(const char *text)
{
    std::string out;
    for (const char *p = text != nullptr ? text : ""; *p != 0; p++) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *p;
        }
    }
    return out;
}

// The value of attribute `name` within the element text [begin, end), unescaped; false when
// it is not there.
bool valueOf(const char *begin, const char *end, const char *name, std::string *value)
{
    size_t n = strlen(name);
    for (const char *p = begin; p + n + 2 <= end; p++) {
        if ((p == begin || p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\n' || p[-1] == '\r') &&
            strncmp(p, name, n) == 0 && p[n] == '=' && (p[n + 1] == '"' || p[n + 1] == '\'')) {
            char quote = p[n + 1];
            const char *v = p + n + 2, *close = (const char *)memchr(v, quote, (size_t)(end - v));
            if (close == nullptr)
                return false;
            value->clear();
            for (const char *c = v; c < close; c++) {
                static const struct {
                    const char *entity;
                    char c;
                } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
                bool done = false;
                for (const auto &e : kEntities) {
                    size_t l = strlen(e.entity);
                    if (*c == '&' && (size_t)(close - c) >= l && strncmp(c, e.entity, l) == 0) {
                        *value += e.c;
                        c += l - 1;
                        done = true;
                        break;
                    }
                }
                if (!done)
                    *value += *c;
            }
            return true;
        }
    }
    return false;
}

// Whether the answer's response list holds a "password" entry of the user with status SUCCESS.
bool succeeded(const char *reply, const char *user)
{
    const char *p = strstr(reply, "<?xml");
    while (p != nullptr && (p = strstr(p, "<responseinfo")) != nullptr) {
        const char *end = strchr(p, '>');
        if (end == nullptr)
            return false;
        std::string name, key, status;
        if (valueOf(p, end, "name", &name) && valueOf(p, end, "key", &key) && valueOf(p, end, "status", &status) &&
            name == "password" && key == user)
            return status == "SUCCESS";
        p = end;
    }
    return false;
}

bool printerPort(uint32_t *port) { return qvNgDataGet(cKeyXip2PrinterWebPort, QV_DATA_UINT32, port, 4) == 4; }

} // namespace

extern "C" {

int postXmlPwd(const char *user, const char *oldPassword, const char *newPassword)
{
    uint32_t port = 0;
    if (user == nullptr || !printerPort(&port))
        return -1;
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<synchronize>\r\n<password user=\"" +
                       attribute(user) + "\" old=\"" + attribute(oldPassword) + "\" new=\"" +
                       attribute(newPassword) + "\"/>\r\n</synchronize>\r\n";
    HttpClient_s client;
    int r = -1;
    if (httpClientConn(&client, "127.0.0.1", (int)port) >= 0) {
        httpClientSetLang(&client, 20);
        char reply[4096];
        if (httpClientPost(&client, kPostFormat, "", kSyncPath, body.c_str(), "127.0.0.1") >= 0 &&
            httpClientWaitForResponse(&client, kWaitMs, reply) == 200 && succeeded(reply, user))
            r = 0;
        httpClientClose(&client);
    }
    // The body held both passwords.
    std::fill(body.begin(), body.end(), '\0');
    return r;
}

int verifyXmlPwd(void)
{
    uint32_t port = 0;
    if (!printerPort(&port))
        return -1;
    HttpClient_s client;
    if (httpClientConn(&client, "127.0.0.1", (int)port) < 0)
        return -1;
    httpClientSetLang(&client, 20);
    int r = -1;
    if (httpClientGet(&client, kSyncPath) >= 0) {
        char reply[4096];
        int status = httpClientWaitForResponse(&client, kWaitMs, reply);
        // No answer at all counts as taken.
        if (status == 200 || (status == -1 && reply[0] == 0))
            r = 0;
        else if (status == 404)
            errnoSet(kErrNoXmlSync);
    }
    httpClientClose(&client);
    return r;
}

} // extern "C"
