// The transport of every cloud request: the default options, the web proxy, the memory and
// print-job callbacks, the debug trace with every credential hidden, and the content types.
#include <ctype.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>

#include "cloudComm.h"
#include "dmKeys30.h"
#include "dmLib.h"
#include "pellorAdapters.h"
#include "pellorLog.h"
#include "qvApi.h"
#include "vslMemLib.h"

namespace {

constexpr LmSource kLog = PELLOR_LOG_SOURCE("qvCurl");

// Indexed by the value of EncodingTypeEnum in both directions, so the order here has to follow the
// enumeration.
const char *const kContentTypes[] = {"none",       "text/plain", "text/html",          "text/xml",
                                     "image/jpeg", "image/png",  "unkown-content-type"};

// The text of [from, end) with each value that follows one of the markers, up to one of the
// stop characters, replaced by "<CENSORED>". A heap text, or null.
char *censor(const char *data, int size, const char *const *markers, int markerCount, const char *stops)
{
    // A size of zero is accepted and gives an empty text.
    if (data == nullptr || size < 0)
        return nullptr;
    // Each replacement adds at most the 10 bytes of "<CENSORED>".
    int room = size + 1;
    // Counts each position where a marker starts, which can be more than are replaced but not
    // fewer. "Proxy-Authorization: Basic x" counts twice, at 0 and at 6, and reserves 20 bytes
    // although one replacement uses 10.
    for (const char *p = data; p < data + size; p++)
        for (int m = 0; m < markerCount; m++) {
            // The data need not be terminated, so a marker is compared only where it fits into
            // what is left.
            size_t n = strlen(markers[m]);
            if ((size_t)(data + size - p) >= n && strncasecmp(p, markers[m], n) == 0) {
                room += 10;
                break;
            }
        }
    char *out = (char *)VANTOR_malloc((uint32_t)room);
    if (out == nullptr)
        return nullptr;
    int o = 0;
    const char *end = data + size;
    const char *p = data;
    while (p < end) {
        int matched = -1;
        // The first marker in the list wins. A longer marker therefore has to stand before a
        // shorter one that begins the same, or the scheme word "Basic" would be replaced along
        // with the value.
        for (int m = 0; m < markerCount && matched < 0; m++) {
            size_t n = strlen(markers[m]);
            if ((size_t)(end - p) >= n && strncasecmp(p, markers[m], n) == 0)
                matched = m;
        }
        if (matched < 0) {
            out[o++] = *p++;
            continue;
        }
        size_t n = strlen(markers[matched]);
        memcpy(out + o, p, n);
        o += (int)n;
        p += n;
        // strchr also finds the terminator of the stop list, so a zero byte in the data ends a
        // value too.
        while (p < end && strchr(stops, *p) == nullptr)
            p++;
        memcpy(out + o, "<CENSORED>", 10);
        o += 10;
    }
    out[o] = 0;
    return out;
}

} // namespace

// Takes the same censored text as the telnet console, as separate calls for the prefix and the
// data when the data is printable. Null turns it off.
void (*qvCurlTraceSink)(const char *text, int length) = nullptr;

// Returns a heap text that the caller releases with VANTOR_free, or null. Two passes are needed
// because header values run to the end of the line while the id in a path ends at the next slash.
char *censorSentHeaders(const char *data, int size)
{
    static const char *const kMarkers[] = {"Authorization: Basic ", "Proxy-Authorization: Basic ",
                                           "Authorization: ", "Proxy-Authorization: "};
    // "GET /offramp/Printers/ID4100/Session" becomes "GET /offramp/Printers/<CENSORED>/Session".
    static const char *const kPath[] = {"/offramp/Printers/"};
    char *headers = censor(data, size, kMarkers, 4, "\r\n");
    if (headers == nullptr)
        return nullptr;
    // The printer id in the resource paths.
    char *shown = censor(headers, (int)strlen(headers), kPath, 1, "/ \r\n\"<");
    // The first text is released whether or not the second pass found memory.
    VANTOR_free(headers);
    return shown;
}

// XML values end at the next "<" and the user name in curl's message at its closing quote, so one
// stop list serves all four markers. The caller releases the text.
char *censorReceivedBody(const char *data, int size)
{
    static const char *const kMarkers[] = {"<ns1:printerID>", "<ns1:printerKey>", "with user '", "/offramp/Printers/"};
    return censor(data, size, kMarkers, 4, "<'/ \r\n\"");
}

// Looks for the type anywhere in the text, so parameters do not matter: "text/xml; charset=UTF-8"
// gives index 3. The seventh entry is not searched for, as it only names the unknown case.
EncodingTypeEnum mapContentType(const char *text)
{
    if (text == nullptr)
        return eContentNone;
    for (int i = 0; i < 6; i++)
        if (strstr(text, kContentTypes[i]) != nullptr)
            return (EncodingTypeEnum)i;
    return eContentUnknown;
}

const char *getContentTypeString(int value)
{
    return value >= 0 && value <= 6 ? kContentTypes[value] : "unmapped-content-type";
}

void printDebug(const char *prefix, const unsigned char *data, int size, CurlDebugOutputPtrs *cell)
{
    if (data == nullptr || size <= 0)
        return;
    // One unprintable byte makes the whole block binary, and then just its size is shown.
    bool printable = true;
    for (int i = 0; i < size && printable; i++)
        printable = isprint(data[i]) || data[i] == '\t' || data[i] == '\n' || data[i] == '\v' || data[i] == '\f' ||
                    data[i] == '\r';
    TelnetDebug *debug = cell != nullptr ? cell->debug : nullptr;
    char head[64];
    if (printable) {
        if (debug != nullptr) {
            debug->sendData(prefix);
            debug->sendBinaryData(data, size);
        }
        if (qvCurlTraceSink != nullptr) {
            qvCurlTraceSink(prefix, (int)strlen(prefix));
            qvCurlTraceSink((const char *)data, size);
        }
    } else {
        snprintf(head, sizeof head, "%s  ... %d bytes of binary data", prefix, size);
        if (debug != nullptr)
            debug->sendData(head);
        if (qvCurlTraceSink != nullptr)
            qvCurlTraceSink(head, (int)strlen(head));
    }
}

// curl hands over data without a terminator, so the size has to go along. Other kinds of data,
// such as raw TLS records, are not shown. When no censored text could be made the size becomes 0
// and printDebug writes nothing.
int qvCurlDebugCallback(CURL *, curl_infotype type, char *data, size_t size, void *cell)
{
    CurlDebugOutputPtrs *ptrs = (CurlDebugOutputPtrs *)cell;
    char *shown = nullptr;
    switch (type) {
    case CURLINFO_TEXT:
    case CURLINFO_HEADER_IN:
    case CURLINFO_DATA_IN:
        // Received bodies carry the printer's id and key; curl's own texts name the user.
        shown = censorReceivedBody(data, (int)size);
        printDebug(type == CURLINFO_TEXT ? "# " : "> ", (const unsigned char *)shown, shown ? (int)strlen(shown) : 0,
                   ptrs);
        break;
    case CURLINFO_HEADER_OUT:
    case CURLINFO_DATA_OUT:
        shown = censorSentHeaders(data, (int)size);
        printDebug("< ", (const unsigned char *)shown, shown ? (int)strlen(shown) : 0, ptrs);
        break;
    default: break;
    }
    VANTOR_free(shown);
    // curl requires 0 from this callback.
    return 0;
}

// Stops at the first option that fails and returns its code. curl keeps the debug pointer as it
// is, so what it points to has to outlive the transfers on this handle.
CURLcode setQVCurlDefaultOptions(CURL *curl, HttpWebProxy proxy, CurlDebugOutputPtrs *debug)
{
    CURLcode rc = curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, qvCurlDebugCallback);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl, CURLOPT_DEBUGDATA, debug);
    // Without the verbose option curl does not call the debug function at all.
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    // Keeps curl from using signals for its timeouts, which would disturb other threads.
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // The user and the password are set only when they are not empty, so a proxy without a login
    // gets neither.
    if (rc == CURLE_OK && proxy.proxy != nullptr && proxy.proxy[0] != 0) {
        rc = curl_easy_setopt(curl, CURLOPT_PROXY, proxy.proxy);
        if (rc == CURLE_OK && proxy.user != nullptr && proxy.user[0] != 0)
            rc = curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.user);
        if (rc == CURLE_OK && proxy.password != nullptr && proxy.password[0] != 0)
            rc = curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password);
    } else if (rc == CURLE_OK) {
        // No proxy: not one from the host's environment either.
        rc = curl_easy_setopt(curl, CURLOPT_PROXY, "");
    }
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 2048L);
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl, CURLOPT_USERAGENT, "qv-printer");
    // HTTP/1.1 as the service speaks it.
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_1_1);
    // Only the schemes of the cloud, also after a redirect.
    if (rc == CURLE_OK)
        rc = curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
    return rc;
}

namespace {

// The proxy server text; false when none is configured.
bool proxyServer(char *buffer, int size)
{
    dmGetStringOr(mirlKeyVoraWebProxyServerId, buffer, (uint32_t)size, "", 0);
    return buffer[0] != 0;
}

// Gives -1 for a null or small buffer, when no proxy server is configured, or when the text does
// not fit. An empty setting is a success with an empty text, which the default options then skip.
int proxyText(uint32_t key, char *buffer, int size)
{
    char server[256];
    if (buffer == nullptr || size < 65 || !proxyServer(server, sizeof server))
        return -1;
    char text[256];
    dmGetStringOr(key, text, sizeof text, "", 0);
    int n = (int)strlen(text);
    if (n >= size) {
        memset(text, 0, sizeof text);
        return -1;
    }
    memcpy(buffer, text, (size_t)n + 1);
    memset(text, 0, sizeof text);
    return 0;
}

} // namespace

int getHttpProxy(char *buffer, int size)
{
    char server[256];
    if (buffer == nullptr || size < 77 || !proxyServer(server, sizeof server))
        return -1;
    uint32_t port = dmGetUint32Or(mirlKeyVoraWebProxyServerPort, 0, 0);
    int n = snprintf(buffer, (size_t)size, "%s:%u", server, (unsigned)port);
    // snprintf returns the length the whole text needs, so a result of size or more means it was
    // cut.
    return n > 0 && n < size ? 0 : -1;
}

int getHttpProxyUsername(char *buffer, int size) { return proxyText(mirlKeyVoraWebProxyUserName, buffer, size); }

int getHttpProxyPassword(char *buffer, int size) { return proxyText(mirlKeyVoraWebProxyUserPasswd, buffer, size); }

// Any return other than the number of bytes offered makes curl end the transfer with a write
// error. Failures return n + 1 because 0 would pass as success for an empty block.
size_t accumulateDataFromPeerCallback(char *data, size_t size, size_t count, void *memory)
{
    HTTPMemory *mem = (HTTPMemory *)memory;
    size_t n = size * count;
    if (mem == nullptr)
        return n + 1;
    if (mem->debug != nullptr)
        mem->debug->sprintfAndSend("accumulateDataFromPeer: size=%d nmemb=%d", (int)size, (int)count);
    // One byte more than the data, for the terminator written below.
    size_t want = (size_t)mem->length + n + 1;
    unsigned char *grown = nullptr;
    if (mem->reallocate != nullptr) {
        grown = (unsigned char *)mem->reallocate(mem->buffer, want);
    } else if (mem->allocate != nullptr && mem->release != nullptr) {
        grown = (unsigned char *)mem->allocate((uint32_t)want);
        // The old buffer is released only once its content is in the new one; if the allocation
        // fails it stays in place with its length.
        if (grown != nullptr && mem->buffer != nullptr) {
            memcpy(grown, mem->buffer, (size_t)mem->length);
            mem->release(mem->buffer);
        }
    } else {
        PELLOR_FATAL(kLog);
        return n + 1;
    }
    if (grown == nullptr)
        return n + 1;
    mem->buffer = grown;
    memcpy(mem->buffer + mem->length, data, n);
    mem->length += (int)n;
    // The terminator is not counted in the length; it lets a text answer be used as a C string.
    mem->buffer[mem->length] = 0;
    // The buffer may have moved, so the caller's pointer is renewed after each block.
    if (mem->resultBuffer != nullptr)
        *mem->resultBuffer = mem->buffer;
    if (mem->resultLength != nullptr)
        *mem->resultLength = mem->length;
    return n;
}

// Returning 0 tells curl that the body is complete. With 40 bytes to send and room for 16, the
// calls give 16, 16, 8 and then 0.
size_t gatherDataForPeerCallback(char *data, size_t size, size_t count, void *memory)
{
    HTTPMemory *mem = (HTTPMemory *)memory;
    if (mem == nullptr || mem->cursor == nullptr || mem->cursor >= mem->end)
        return 0;
    size_t left = (size_t)(mem->end - mem->cursor);
    size_t n = size * count < left ? size * count : left;
    if (mem->debug != nullptr)
        mem->debug->sprintfAndSend("gatherDataForPeerCallback: bufSize=%d lenToSend=%d", (int)(size * count),
                                   (int)left);
    memcpy(data, mem->cursor, n);
    mem->cursor += n;
    return n;
}

// Makes a single send. A count below the one offered, like the 0 returned on an error, makes curl
// end the transfer.
size_t printJobCallback(char *data, size_t size, size_t count, void *socket)
{
    if (socket == nullptr)
        return 0;
    ssize_t sent = send(*(int *)socket, data, size * count, 0);
    return sent < 0 ? 0 : (size_t)sent;
}

// Sends on until the whole block is out, since the socket may take it in parts; an error or a
// closed connection ends the transfer.
size_t cardPrintJobCallback(char *data, size_t size, size_t count, void *socket)
{
    if (socket == nullptr)
        return 0;
    size_t n = size * count, sent = 0;
    while (sent < n) {
        int k = qvBSDSend(*(int *)socket, data + sent, (int)(n - sent), 0);
        if (k <= 0)
            return 0;
        sent += (size_t)k;
    }
    return n;
}

// Returns 87 for arguments that do not go together, otherwise curl's code. The output pointers
// come as a pair or not at all, and mem needs either reallocate or both allocate and release. curl
// holds mem itself, so it has to live until the transfer ends.
int useDefaultMemoryCallbacks(CURL *curl, HTTPMemory *mem, const unsigned char *in, int inLen, unsigned char **out,
                              int *outLen, TelnetDebug *debug)
{
    bool output = out != nullptr && outLen != nullptr;
    bool input = in != nullptr && inLen > 0;
    if (mem == nullptr || (!output && !input) || ((out == nullptr) != (outLen == nullptr)) ||
        (mem->reallocate == nullptr && (mem->allocate == nullptr || mem->release == nullptr)))
        return 87;
    mem->debug = debug;
    CURLcode rc = CURLE_OK;
    // Cleared first, so an answer without a body leaves null and 0.
    if (output) {
        *out = nullptr;
        *outLen = 0;
        mem->resultBuffer = out;
        mem->resultLength = outLen;
        rc = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, accumulateDataFromPeerCallback);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_WRITEDATA, mem);
    }
    if (rc == CURLE_OK && input) {
        // The body is read from the caller's memory without a copy, so it has to stay unchanged
        // until the transfer ends.
        mem->cursor = in;
        mem->end = in + inLen;
        rc = curl_easy_setopt(curl, CURLOPT_READFUNCTION, gatherDataForPeerCallback);
        if (rc == CURLE_OK)
            rc = curl_easy_setopt(curl, CURLOPT_READDATA, mem);
    }
    return (int)rc;
}
