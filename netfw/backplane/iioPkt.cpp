// Reading the printer's packets and device ID, bounded by what was received.
#include "iioPkt.h"
#include "vslBytes.h"

#include <ctype.h>
#include <stdlib.h>
#include <string.h>

int iioReadHeader(const uint8_t *b, IioHeaderFields *out)
{
    if (b == nullptr || out == nullptr)
        return -1;
    out->tag = getLe32(b);
    out->type = b[4];
    out->status = b[5];
    out->parameter = b[6];
    out->code = b[7];
    out->address = getLe32(b + 8);
    out->length = getLe32(b + 12);
    out->capacity = getLe32(b + 16);
    out->channel2 = getLe16(b + 20);
    out->channel = getLe16(b + 22);
    out->param1 = getLe32(b + 24);
    out->param2 = getLe32(b + 28);
    return 0;
}

int iioParseRequest(const uint8_t *header, const uint8_t *payload, uint32_t available, IioRequest *out)
{
    if (out == nullptr || iioReadHeader(header, &out->h) != 0)
        return -1;
    out->payload = nullptr;
    out->payloadLength = 0;
    if (out->h.length == 0)
        return 0;
    if (payload == nullptr || out->h.length > available)
        return -1;
    out->payload = payload;
    out->payloadLength = out->h.length;
    return 0;
}

uint32_t iioPayloadU32(const IioRequest &r, uint32_t offset)
{
    if (r.payload == nullptr || r.payloadLength < 4 || offset > r.payloadLength - 4)
        return 0;
    return getLe32(r.payload + offset);
}

uint16_t iioPayloadU16(const IioRequest &r, uint32_t offset)
{
    if (r.payload == nullptr || r.payloadLength < 2 || offset > r.payloadLength - 2)
        return 0;
    return getLe16(r.payload + offset);
}

uint8_t iioPayloadU8(const IioRequest &r, uint32_t offset)
{
    if (r.payload == nullptr || offset >= r.payloadLength)
        return 0;
    return r.payload[offset];
}

int iioParseMapRequest(const IioRequest &r, IioMapRequest *out)
{
    if (out == nullptr || r.payload == nullptr || r.payloadLength < 12)
        return -1;
    out->kind = r.payload[0];
    out->requested = getLe16(r.payload + 4);
    out->minSize = getLe16(r.payload + 8);
    out->maxSize = getLe16(r.payload + 10);
    out->text = r.payloadLength > 12 ? r.payload + 12 : nullptr;
    out->textLength = r.payloadLength > 12 ? r.payloadLength - 12 : 0;
    return 0;
}

uint32_t iioBuildDescriptor(const uint8_t *text, uint32_t length, char *out, uint32_t size)
{
    if (out == nullptr || size == 0)
        return 0;
    uint32_t n = 0;
    if (n + 1 < size)
        out[n++] = ';';
    for (uint32_t i = 0; text != nullptr && i < length && n + 1 < size; i++)
        out[n++] = text[i] == 0 ? ';' : (char)text[i];
    out[n] = 0;
    return n;
}

static void copyCut(char *to, uint32_t size, const uint8_t *from, uint32_t length)
{
    uint32_t n = length < size - 1 ? length : size - 1;
    memcpy(to, from, n);
    to[n] = 0;
}

int iioParseCardConfig(const IioRequest &r, IioCardConfig *out)
{
    if (out == nullptr || r.payload == nullptr)
        return -1;
    const uint8_t *nul = (const uint8_t *)memchr(r.payload, 0, r.payloadLength);
    if (nul == nullptr)
        return -1;
    out->nameLength = (uint32_t)(nul - r.payload);
    const uint8_t *value = nul + 1;
    uint32_t rest = r.payloadLength - out->nameLength - 1;
    const uint8_t *end = (const uint8_t *)memchr(value, 0, rest);
    out->valueLength = end != nullptr ? (uint32_t)(end - value) : rest;
    copyCut(out->name, sizeof out->name, r.payload, out->nameLength);
    copyCut(out->value, sizeof out->value, value, out->valueLength);
    return 0;
}

uint32_t iioPayloadText(const IioRequest &r, char *out, uint32_t size)
{
    if (out == nullptr || size == 0)
        return 0;
    if (r.payload == nullptr) {
        out[0] = 0;
        return 0;
    }
    copyCut(out, size, r.payload, r.payloadLength);
    return (uint32_t)strlen(out);
}

// ---------------------------------------------------------------- datagram packets

bool iioDgramAccepted(const IioHeaderFields &h)
{
    if (h.parameter != 0)
        return false;
    uint16_t sub = iioDgramSubtype(h);
    if (h.type == 4)
        return h.code == 1 && (sub == 0 || sub == 1 || sub == 3 || sub == 4);
    if (h.type == 5)
        return (h.code == 1 || h.code == 2) && (sub == 0 || sub == 2 || sub == 3 || sub == 4);
    return false;
}

static int slotOfNumber(uint32_t number)
{
    if (number == 10)
        return 0;
    if (number >= 16 && number <= 80)
        return (int)number - 15;
    return -1;
}

int iioDgramSlotOfPacket(const IioHeaderFields &h, uint16_t protocolVersion)
{
    if (h.channel == 128) {
        uint16_t sub = iioDgramSubtype(h);
        bool trap = h.type == 4 && (sub == 1 || (sub == 3 && protocolVersion == 0));
        return trap ? kIioDgramSlotPmlTrap : kIioDgramSlotPmlRequest;
    }
    return slotOfNumber(h.channel);
}

int iioDgramSlotOfId(uint32_t handlerId)
{
    if ((handlerId & 0xF0000000u) != 0x80000000u)
        return -1;
    uint32_t kind = (handlerId >> 24) & 0xF, number = handlerId & 0xFFFF;
    if ((handlerId & 0x00FF0000u) != 0)
        return -1;
    switch (kind) {
    case 1: return number == 10 ? 0 : -1;
    case 2: return number >= 16 && number <= 80 ? slotOfNumber(number) : -1;
    case 3: return number == 128 ? kIioDgramSlotPmlRequest : -1;
    case 4: return number == 128 ? kIioDgramSlotPmlTrap : -1;
    default: return -1;
    }
}

uint32_t iioDgramSlotId(int slot)
{
    if (slot == 0)
        return 0x8100000Au;
    if (slot >= 1 && slot <= 65)
        return 0x82000000u + (uint32_t)(slot + 15);
    if (slot == kIioDgramSlotPmlRequest)
        return 0x83000080u;
    if (slot == kIioDgramSlotPmlTrap)
        return 0x84000080u;
    return 0;
}

uint16_t iioDgramSlotNumber(int slot) { return (uint16_t)(iioDgramSlotId(slot) & 0xFFFF); }

// ---------------------------------------------------------------- menu and configuration pages

int iioMenuRequestBlock(const uint8_t *header, const uint8_t *payload, uint32_t payloadLength, uint8_t *out,
                        uint32_t size)
{
    if (header == nullptr || out == nullptr || payloadLength > kIioMenuPayloadMax || size < 32 + payloadLength ||
        (payload == nullptr && payloadLength != 0))
        return -1;
    memcpy(out, header, 32);
    if (payloadLength > 0)
        memcpy(out + 32, payload, payloadLength);
    return (int)(32 + payloadLength);
}

int iioMenuAnswer(const uint8_t *requestHeader, const uint8_t *answer, uint32_t length, uint32_t maxPayload,
                  uint8_t *out, uint32_t *payloadLength)
{
    if (requestHeader == nullptr || answer == nullptr || out == nullptr || length < 32)
        return -1;
    uint32_t announced = getLe32(answer + 12);
    if (announced > length - 32 || announced > maxPayload)
        return -1;
    memcpy(out, answer, 32);
    memcpy(out, requestHeader, 5); // tag and type
    memcpy(out + 8, requestHeader + 8, 4); // peripheral address
    if (payloadLength != nullptr)
        *payloadLength = announced;
    return 0;
}

// ---------------------------------------------------------------- lookups

int iioLookupNameText(const uint8_t *name, uint32_t length, char *out, uint32_t size)
{
    if (out == nullptr || (name == nullptr && length != 0) || length > 37 || size < length + 3)
        return -1;
    if (length > 0 && memchr(name, 0, length) != nullptr)
        return -1;
    out[0] = ';';
    if (length > 0)
        memcpy(out + 1, name, length);
    out[length + 1] = ';';
    out[length + 2] = 0;
    return (int)length + 2;
}

int iioLookupNumber(const uint8_t *text, uint32_t length, uint32_t *out)
{
    if (out == nullptr || (text == nullptr && length != 0) || length > 39)
        return -1;
    char buffer[40];
    if (length > 0)
        memcpy(buffer, text, length);
    buffer[length] = 0;
    *out = (uint32_t)strtoul(buffer, nullptr, 0);
    return 0;
}

// ---------------------------------------------------------------- device ID

static bool blank(char c) { return isspace((unsigned char)c) != 0; }

int deviceIdFieldIn(const char *id, const char *key, char *buffer, int size)
{
    if (size < 1)
        return 0;
    if (id == nullptr || key == nullptr || buffer == nullptr)
        return -1;
    size_t keyLength = strlen(key);
    const char *p = id;
    while (*p != 0) {
        const char *end = strchr(p, ';');
        if (end == nullptr)
            end = p + strlen(p);
        const char *s = p;
        while (s < end && blank(*s))
            s++;
        const char *colon = (const char *)memchr(s, ':', (size_t)(end - s));
        if (colon != nullptr) {
            const char *nameEnd = colon;
            while (nameEnd > s && blank(nameEnd[-1]))
                nameEnd--;
            if ((size_t)(nameEnd - s) == keyLength && memcmp(s, key, keyLength) == 0) {
                size_t n = (size_t)(end - colon - 1);
                if (n > (size_t)size - 1)
                    n = (size_t)size - 1;
                memcpy(buffer, colon + 1, n);
                buffer[n] = 0;
                return 0;
            }
        }
        p = *end == ';' ? end + 1 : end;
    }
    return -1;
}

// Calls back with a terminated copy of [s, e) after leading white space, when not empty.
static int visit(const char *s, const char *e, int port, DeviceIdCallback callback, void *argument)
{
    while (s < e && blank(*s))
        s++;
    if (s >= e)
        return 0;
    if (callback == nullptr)
        return 1;
    char token[1025];
    size_t n = (size_t)(e - s) < sizeof token - 1 ? (size_t)(e - s) : sizeof token - 1;
    memcpy(token, s, n);
    token[n] = 0;
    return callback(port, token, argument);
}

int deviceIdKeysIn(const char *id, int port, DeviceIdCallback callback, void *argument)
{
    if (id == nullptr)
        return 0;
    int sum = 0;
    const char *p = id;
    while (*p != 0) {
        const char *end = strchr(p, ';');
        if (end == nullptr)
            end = p + strlen(p);
        const char *colon = (const char *)memchr(p, ':', (size_t)(end - p));
        if (colon != nullptr)
            sum += visit(p, colon, port, callback, argument);
        p = *end == ';' ? end + 1 : end;
    }
    return sum;
}

int deviceIdTokensIn(const char *id, int port, DeviceIdCallback callback, void *argument)
{
    if (id == nullptr)
        return 0;
    int sum = 0;
    const char *p = id;
    while (*p != 0) {
        size_t n = strcspn(p, ":,;");
        sum += visit(p, p + n, port, callback, argument);
        p += n;
        if (*p != 0)
            p++;
    }
    return sum;
}

extern "C" int deviceIdWildcardStrcmp(const char *a, const char *b, int n)
{
    if (a == nullptr || b == nullptr)
        return 1;
    size_t bLength = n <= 0 ? strlen(b) : strnlen(b, (size_t)n);
    size_t aLength = strlen(a);
    if (aLength > 0 && a[aLength - 1] == '*') {
        size_t prefix = aLength - 1;
        return bLength >= prefix && memcmp(a, b, prefix) == 0 ? 0 : 1;
    }
    return aLength == bLength && memcmp(a, b, aLength) == 0 ? 0 : 1;
}

extern "C" int deviceIdParseHex(const char **text, uint32_t *out)
{
    if (text == nullptr || *text == nullptr)
        return -1;
    const char *p = *text;
    uint32_t value = 0;
    int digits = 0;
    while (isxdigit((unsigned char)*p)) {
        char c = *p++;
        uint32_t d = (uint32_t)(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        value = value << 4 | d;
        digits++;
    }
    if (digits == 0)
        return -1;
    *text = p;
    if (out != nullptr)
        *out = value;
    return 0;
}
