// The card's side of the password synchronisation with the printer's web server: the change
// posted as XML, and the request that the printer re-read its password file.
#include <stdio.h>
#include <string.h>

#include "dmKeys34.h"
#include "ewsRuntime.h"
#include "httpClient.h"
#include "iosLib.h"
#include "qvApi.h"

namespace {

constexpr char kSyncPath[] = "/qv/device/synchronize?update=xml";
constexpr char kPostFormat[] =
    "POST %s HTTP/1.1\r\n%sHOST: %s\r\nCONTENT-LENGTH: %d\r\nCONTENT-TYPE:text/xml; "
    "charset=UTF-8\r\nConnection: close\r\n\r\n%s";
constexpr int kWaitMs = 30000;
constexpr int kErrNoXmlSync = 0x327000b;

// Appends the text as an XML attribute value; false when it does not fit.
bool appendAttribute(char *out, size_t size, size_t *used, const char *text)
{
    for (const char *p = text != nullptr ? text : ""; *p != 0; p++) {
        const char *piece;
        char one[2] = {*p, 0};
        switch (*p) {
        case '&': piece = "&amp;"; break;
        case '<': piece = "&lt;"; break;
        case '>': piece = "&gt;"; break;
        case '"': piece = "&quot;"; break;
        case '\'': piece = "&apos;"; break;
        default: piece = one;
        }
        size_t n = strlen(piece);
        if (*used + n >= size)
            return false;
        memcpy(out + *used, piece, n);
        *used += n;
    }
    out[*used] = 0;
    return true;
}

bool append(char *out, size_t size, size_t *used, const char *text)
{
    size_t n = strlen(text);
    if (*used + n >= size)
        return false;
    memcpy(out + *used, text, n + 1);
    *used += n;
    return true;
}

// The value of attribute `name` within the element text [begin, end), as it stands (entities
// kept); false when it is not there or longer than the buffer.
bool valueOf(const char *begin, const char *end, const char *name, char *value, size_t size)
{
    size_t n = strlen(name);
    for (const char *p = begin; p + n + 2 <= end; p++) {
        if ((p == begin || p[-1] == ' ' || p[-1] == '\t' || p[-1] == '\n' || p[-1] == '\r') &&
            strncmp(p, name, n) == 0 && p[n] == '=' && (p[n + 1] == '"' || p[n + 1] == '\'')) {
            const char *v = p + n + 2, *close = (const char *)memchr(v, p[n + 1], (size_t)(end - v));
            if (close == nullptr || (size_t)(close - v) >= size)
                return false;
            memcpy(value, v, (size_t)(close - v));
            value[close - v] = 0;
            return true;
        }
    }
    return false;
}

// Whether the answer's response list holds a "password" entry of the user with status SUCCESS.
bool succeeded(const char *reply, const char *user)
{
    char escaped[256];
    size_t used = 0;
    if (!appendAttribute(escaped, sizeof escaped, &used, user))
        return false;
    const char *p = strstr(reply, "<?xml");
    while (p != nullptr && (p = strstr(p, "<responseinfo")) != nullptr) {
        const char *end = strchr(p, '>');
        if (end == nullptr)
            return false;
        char name[64], key[256], status[64];
        if (valueOf(p, end, "name", name, sizeof name) && valueOf(p, end, "key", key, sizeof key) &&
            valueOf(p, end, "status", status, sizeof status) && strcmp(name, "password") == 0 &&
            strcmp(key, escaped) == 0)
            return strcmp(status, "SUCCESS") == 0;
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
    char body[512];
    size_t used = 0;
    bool built = append(body, sizeof body, &used,
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<synchronize>\r\n<password user=\"") &&
                 appendAttribute(body, sizeof body, &used, user) && append(body, sizeof body, &used, "\" old=\"") &&
                 appendAttribute(body, sizeof body, &used, oldPassword) &&
                 append(body, sizeof body, &used, "\" new=\"") &&
                 appendAttribute(body, sizeof body, &used, newPassword) &&
                 append(body, sizeof body, &used, "\"/>\r\n</synchronize>\r\n");
    HttpClient_s client;
    int r = -1;
    if (built && httpClientConn(&client, "127.0.0.1", (int)port) >= 0) {
        httpClientSetLang(&client, 20);
        char reply[4096];
        if (httpClientPost(&client, kPostFormat, "", kSyncPath, body, "127.0.0.1") >= 0 &&
            httpClientWaitForResponse(&client, kWaitMs, reply) == 200 && succeeded(reply, user))
            r = 0;
        httpClientClose(&client);
    }
    // The body held both passwords.
    volatile char *wipe = body;
    for (size_t i = 0; i < sizeof body; i++)
        wipe[i] = 0;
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
