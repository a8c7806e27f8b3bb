// NetBIOS name-service datagrams of the WINS client over bounded buffers.
#include "winsPacket.h"

#include <ctype.h>
#include <string.h>

#include "vslBytes.h"

namespace {

constexpr size_t kHeader = 12;
constexpr uint16_t kFlagR = 0x8000, kFlagB = 0x0010;

void header(uint8_t *out, uint16_t id, uint16_t flags, uint16_t qd, uint16_t an, uint16_t ns, uint16_t ar)
{
    putBe16(out, id);
    putBe16(out + 2, flags);
    putBe16(out + 4, qd);
    putBe16(out + 6, an);
    putBe16(out + 8, ns);
    putBe16(out + 10, ar);
}

// The 16 bytes of an encoded name at p (32 letters 'A' to 'P'); false for another form.
bool decode(const uint8_t *p, uint8_t out[16])
{
    if (p[0] != 32)
        return false;
    for (int i = 0; i < 16; i++) {
        uint8_t hi = p[1 + 2 * i], lo = p[2 + 2 * i];
        if (hi < 'A' || hi > 'P' || lo < 'A' || lo > 'P')
            return false;
        out[i] = (uint8_t)((hi - 'A') << 4 | (lo - 'A'));
    }
    return true;
}

} // namespace

extern "C" {

void winsPlainName(const char *host, uint8_t suffix, uint8_t out[16])
{
    memset(out, ' ', 15);
    for (int i = 0; host != nullptr && i < 15 && host[i] != 0; i++)
        out[i] = (uint8_t)toupper((unsigned char)host[i]);
    out[15] = suffix;
}

void winsEncodeName(const uint8_t plain[16], uint8_t out[WINS_NAME_WIRE])
{
    out[0] = 32;
    for (int i = 0; i < 16; i++) {
        out[1 + 2 * i] = (uint8_t)('A' + (plain[i] >> 4));
        out[2 + 2 * i] = (uint8_t)('A' + (plain[i] & 0xF));
    }
    out[33] = 0;
}

size_t winsBuildRequest(int kind, uint16_t id, const uint8_t wire[WINS_NAME_WIRE], const uint8_t address[4],
                        uint8_t *out)
{
    if (kind != WINS_KIND_REGISTER && kind != WINS_KIND_REFRESH)
        return 0;
    memset(out, 0, WINS_REQUEST_SIZE);
    header(out, id, kind == WINS_KIND_REGISTER ? 0x2900 : 0x4000, 1, 0, 0, 1);
    memcpy(out + 12, wire, WINS_NAME_WIRE);
    putBe16(out + 46, 0x0020);
    putBe16(out + 48, 0x0001);
    putBe16(out + 50, 0xC00C);
    putBe16(out + 52, 0x0020);
    putBe16(out + 54, 0x0001);
    putBe32(out + 56, 0x00FFFF00u);
    putBe16(out + 60, 6);
    putBe16(out + 62, 0x2000);
    memcpy(out + 64, address, 4);
    return WINS_REQUEST_SIZE;
}

int winsParseAnswer(const uint8_t *packet, size_t length, uint16_t expected, WinsAnswer *answer)
{
    if (packet == nullptr || answer == nullptr || length < kHeader)
        return -1;
    uint16_t flags = getBe16(packet + 2);
    if ((flags & kFlagR) == 0 || getBe16(packet) != expected)
        return -1;
    memset(answer, 0, sizeof *answer);
    answer->rcode = flags & 0xF;
    switch (flags & 0x7FF0) {
    case 0x2D80:
        answer->kind = WINS_ANSWER_REGISTRATION;
        if (answer->rcode != 0)
            return 0;
        // A positive answer carries the name, TTL and address.
        if (length < 62 || !decode(packet + 12, answer->name))
            return -1;
        answer->ttl = getBe32(packet + 50);
        memcpy(answer->address, packet + 58, 4);
        return 0;
    case 0x3C00:
        if (length < 51)
            return -1;
        answer->kind = WINS_ANSWER_WACK;
        answer->wackTtl = packet[50];
        return 0;
    default: answer->kind = WINS_ANSWER_OTHER; return 0;
    }
}

int winsParseAsk(const uint8_t *packet, size_t length, int primarySet, WinsAsk *ask)
{
    if (packet == nullptr || ask == nullptr || length < kHeader + WINS_NAME_WIRE)
        return -1;
    uint16_t flags = getBe16(packet + 2);
    if ((flags & kFlagR) != 0)
        return -1;
    memset(ask, 0, sizeof *ask);
    ask->id = getBe16(packet);
    ask->broadcast = (flags & kFlagB) != 0;
    if (!decode(packet + 12, ask->name))
        return -1;
    memcpy(ask->wire, packet + 12, WINS_NAME_WIRE);
    ask->wire[33] = 0;
    uint16_t kind = flags & 0x7FEF;
    if (ask->broadcast && primarySet)
        return 0;
    if (kind == 0)
        ask->kind = WINS_ASK_NODE_STATUS;
    else if (kind == 0x0100)
        ask->kind = WINS_ASK_NAME_QUERY;
    return 0;
}

size_t winsBuildPositive(uint16_t id, const uint8_t wire[WINS_NAME_WIRE], uint32_t ttl, int primarySet,
                         const uint8_t address[4], uint8_t *out)
{
    memset(out, 0, WINS_POSITIVE_SIZE);
    header(out, id, 0x8500, 0, 1, 0, 0);
    memcpy(out + 12, wire, WINS_NAME_WIRE);
    putBe16(out + 46, 0x0020);
    putBe16(out + 48, 0x0001);
    putBe32(out + 50, ttl);
    putBe16(out + 54, 6);
    putBe16(out + 56, primarySet ? 0x2000 : 0x0000);
    memcpy(out + 58, address, 4);
    return WINS_POSITIVE_SIZE;
}

size_t winsBuildNegative(uint16_t id, const uint8_t wire[WINS_NAME_WIRE], uint8_t *out)
{
    memset(out, 0, WINS_NEGATIVE_SIZE);
    header(out, id, 0x8503, 0, 0, 0, 0);
    memcpy(out + 12, wire, WINS_NAME_WIRE);
    putBe16(out + 46, 0x000A);
    putBe16(out + 48, 0x0001);
    return WINS_NEGATIVE_SIZE;
}

size_t winsBuildNodeStatus(uint16_t id, const uint8_t wire[WINS_NAME_WIRE], const char *host, int primarySet,
                           const uint8_t mac[6], uint8_t *out)
{
    memset(out, 0, WINS_STATUS_SIZE);
    header(out, id, 0x8400, 0, 1, 0, 0);
    memcpy(out + 12, wire, WINS_NAME_WIRE);
    putBe16(out + 46, 0x0021);
    putBe16(out + 48, 0x0001);
    putBe16(out + 54, 65);
    out[56] = 1;
    winsPlainName(host, 0x00, out + 57);
    putBe16(out + 73, primarySet ? 0x2400 : 0x0400);
    memcpy(out + 75, mac, 6);
    return WINS_STATUS_SIZE;
}

} // extern "C"
