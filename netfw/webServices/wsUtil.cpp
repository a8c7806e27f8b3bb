// The web-services utilities: identifiers in the card's UUID form, message ids, the reply
// header, blank removal, XML escaping and the MAC address as text.
#include "wsUtil.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <openssl/rand.h>

#include "dmLib.h"
#include "iosLib.h"
#include "mirlModule.h"
#include "soapH.h"
#include "dmKeys4B.h"

namespace {

constexpr uint32_t cKeyFpMacAddress = mirlKeyInterfaceDefaultMacAddress; // count, then up to 8 address bytes
constexpr int kMacBytesMax = 8;
constexpr int kRandomTries = 64; // a number with fewer digits than asked is drawn again
uint32_t g_logModule;

// A copy of at most max characters of text in the context's memory.
char *copyInto(struct soap *soap, const char *text, size_t max)
{
    size_t n = strnlen(text, max);
    char *copy = (char *)soap_malloc(soap, n + 1);
    if (copy == nullptr)
        return nullptr;
    memcpy(copy, text, n);
    copy[n] = '\0';
    return copy;
}

const char *addressOf(const struct wsa__EndpointReferenceType *endpoint)
{
    return endpoint != nullptr && endpoint->wsa__Address != nullptr ? endpoint->wsa__Address : "";
}

} // namespace

extern "C" {

int wsUtilGetMacAddr(char *out, int size)
{
    if (out == nullptr || size <= 0)
        return -1;
    uint8_t record[12];
    memset(record, 0, sizeof record);
    if (dmGetStruct(cKeyFpMacAddress, record, sizeof record, 0) < 0)
        return -1;
    uint32_t count;
    memcpy(&count, record, 4);
    if (count == 0 || count > (uint32_t)kMacBytesMax)
        return -1;
    char text[2 * kMacBytesMax + 1];
    for (uint32_t i = 0; i < count; i++)
        snprintf(text + 2 * i, 3, "%02X", record[4 + i]);
    // The text always ends within the caller's buffer.
    size_t length = strlen(text);
    if (length >= (size_t)size)
        return -1;
    memcpy(out, text, length + 1);
    return 0;
}

int wsUtilGetRandNumber(char *out, int n)
{
    if (out == nullptr || n <= 0 || n > WS_RAND_MAX_DIGITS)
        return -1;
    out[0] = '\0';
    char digits[WS_RAND_MAX_DIGITS + 1] = "";
    for (int i = 0; i < kRandomTries && (int)strlen(digits) < n; i++) {
        unsigned char bytes[4];
        if (RAND_bytes(bytes, sizeof bytes) != 1) {
            if (wsUtilGetMacAddr(out, n + 1) == 0) {
                out[n] = '\0';
                return 0;
            }
            memset(out, '0', (size_t)n);
            out[n] = '\0';
            return -1;
        }
        uint32_t value;
        memcpy(&value, bytes, 4);
        snprintf(digits, sizeof digits, "%X", value);
    }
    if ((int)strlen(digits) < n)
        return -1;
    memcpy(out, digits, (size_t)n);
    out[n] = '\0';
    return 0;
}

int wsUtilGetUUID(char *out, int size)
{
    if (out == nullptr || size < WS_UUID_LENGTH + 1)
        return -1;
    static const int groups[4] = {8, 4, 4, 4};
    char text[WS_UUID_LENGTH + 1];
    int at = 0;
    for (int length : groups) {
        char scratch[WS_RAND_MAX_DIGITS + 1];
        scratch[0] = '\0';
        if (wsUtilGetRandNumber(scratch, length) != 0)
            return -1;
        memcpy(text + at, scratch, (size_t)length);
        at += length;
        text[at++] = '-';
    }
    if (wsUtilGetMacAddr(text + at, (int)sizeof text - at) != 0)
        return -1;
    if (strlen(text) != WS_UUID_LENGTH)
        return -1;
    memcpy(out, text, sizeof text);
    return 0;
}

int wsUtilGetMessageID(char *out, int size)
{
    if (out == nullptr || size < WS_MESSAGE_ID_SIZE)
        return -1;
    char uuid[WS_UUID_LENGTH + 1];
    if (wsUtilGetUUID(uuid, sizeof uuid) != 0)
        return -1;
    snprintf(out, (size_t)size, "uuid:%s", uuid);
    return 0;
}

void _WS_StripWhitespace(const char *in, char *out)
{
    if (in == nullptr || out == nullptr)
        return;
    char *to = out;
    for (const unsigned char *p = (const unsigned char *)in; *p != 0; p++)
        if (*p >= 0x21 && *p <= 0x7E)
            *to++ = (char)*p;
    *to = '\0';
}

int wsUtilStringOut(const char *in, char *out, int limit)
{
    if (in == nullptr || out == nullptr || limit < 0)
        return -1;
    size_t length = 0;
    out[0] = '\0';
    for (const unsigned char *p = (const unsigned char *)in; *p != 0 && length < (size_t)limit; p++) {
        const char *piece;
        char single[2] = {(char)*p, '\0'};
        switch (*p) {
        case 0x09: piece = "&#x9;"; break;
        case 0x0A: piece = "&#xA;"; break;
        case 0x0D: piece = "&#xD;"; break;
        case '"': piece = "&quot;"; break;
        case '&': piece = "&amp;"; break;
        case '<': piece = "&lt;"; break;
        case '>': piece = "&gt;"; break;
        default: piece = single; break;
        }
        size_t n = strlen(piece);
        memcpy(out + length, piece, n + 1);
        length += n;
    }
    return 0;
}

int wsUtilFillWsaSoapHdrResp(struct soap *soap, const char *action)
{
    if (soap == nullptr || soap->header == nullptr || action == nullptr)
        return -1;
    struct SOAP_ENV__Header *h = soap->header;
    const char *destination = "";
    if (h->wsa__From != nullptr)
        destination = addressOf(h->wsa__From);
    if (h->wsa__ReplyTo != nullptr && *addressOf(h->wsa__ReplyTo) != '\0')
        destination = addressOf(h->wsa__ReplyTo);
    if (strncmp(action, wsaFaultAction, strlen(wsaFaultAction)) == 0 && h->wsa__FaultTo != nullptr &&
        *addressOf(h->wsa__FaultTo) != '\0')
        destination = addressOf(h->wsa__FaultTo);
    // Every copy is made before the header changes: a failure leaves it as it was.
    char *to = copyInto(soap, destination, WS_REPLY_TO_MAX);
    char *replyAction = copyInto(soap, action, strlen(action));
    char *relatesTo = h->wsa__MessageID != nullptr ? copyInto(soap, h->wsa__MessageID, WS_RELATES_TO_MAX) : nullptr;
    char *messageId = (char *)soap_malloc(soap, WS_MESSAGE_ID_SIZE);
    if (to == nullptr || replyAction == nullptr || messageId == nullptr ||
        (h->wsa__MessageID != nullptr && relatesTo == nullptr))
        return -1;
    if (wsUtilGetMessageID(messageId, WS_MESSAGE_ID_SIZE) != 0)
        return -1;
    h->wsa__To = to;
    h->wsa__Action = replyAction;
    if (relatesTo != nullptr)
        h->wsa__RelatesTo = relatesTo;
    h->wsa__MessageID = messageId;
    h->wsa__From = nullptr;
    h->wsa__ReplyTo = nullptr;
    h->wsa__FaultTo = nullptr;
    return 0;
}

int wsUtilSendLiteralReply(struct soap *soap, const char *body)
{
    soap->encodingStyle = nullptr;
    soap_serializeheader(soap);
    if (soap_begin_count(soap))
        return soap->error;
    if ((soap->mode & SOAP_IO_LENGTH) != 0) {
        if (soap_envelope_begin_out(soap) || soap_putheader(soap) || soap_body_begin_out(soap) ||
            soap_send(soap, body) || soap_body_end_out(soap) || soap_envelope_end_out(soap))
            return soap->error;
    }
    if (soap_end_count(soap) || soap_response(soap, SOAP_OK) || soap_envelope_begin_out(soap) || soap_putheader(soap) ||
        soap_body_begin_out(soap) || soap_send(soap, body) || soap_body_end_out(soap) || soap_envelope_end_out(soap) ||
        soap_end_send(soap))
        return soap->error;
    return SOAP_OK;
}

int wsUtilModuleTest(void) { return 0; }

int wsUtilInit(void) { return qvLogModuleRegister(&g_logModule, "WS-Util Lib", wsUtilModuleTest) < 0 ? -1 : 0; }

int wsUtilActv(void) { return 0; }

int vantor_wsUtilInit(void) { return wsUtilInit(); }
int vantor_wsUtilActv(void) { return wsUtilActv(); }

int wsUtilValidateEnable(uint32_t, const void *value, uint32_t length)
{
    uint32_t v = 0;
    memcpy(&v, value, length < sizeof v ? length : sizeof v);
    if (v <= 1)
        return 0;
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

} // extern "C"
