// LLMNR queries checked and answered over bounded buffers.
#include "llmnrPacket.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "vslBytes.h"

namespace {

// Turns one received query into at most one reply. llmnrBuildAnswer drives it: it checks the
// header, decodes the question's name, compares that name with the identity passed in, copies the
// question and appends records behind it. Nothing is kept between calls. A result of 0 means
// silence, which differs from a reply that carries no records.
constexpr size_t kHeader = 12;
constexpr uint16_t kFlagQr = 0x8000, kFlagC = 0x0400, kFlagTc = 0x0200;

// Only the top ten bits count, so addresses from FE80 up to FEBF match.
bool isLinkLocal(const uint8_t *a) { return a[0] == 0xFE && (a[1] & 0xC0) == 0x80; }
bool isZero(const uint8_t *a, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (a[i] != 0)
            return false;
    return true;
}

// One record: a pointer to the question's name, its type and class, TTL, the data.
bool putRecord(uint8_t *out, size_t size, size_t *at, uint16_t type, uint16_t cls, const uint8_t *data, size_t n)
{
    // The 12 fixed bytes are pointer 2, type 2, class 2, TTL 4 and data length 2. When the record
    // does not fit, nothing is written and *at stays put, so the caller can go on with what it
    // has.
    if (*at + 12 + n > size)
        return false;
    uint8_t *p = out + *at;
    // Gives 0xC00C, a pointer to offset 12. It holds only because llmnrBuildAnswer copies the
    // question to the same offset as in the query.
    putBe16(p, 0xC000 | kHeader);
    putBe16(p + 2, type);
    putBe16(p + 4, cls);
    putBe32(p + 6, LLMNR_TTL);
    putBe16(p + 10, (uint32_t)n);
    memcpy(p + 12, data, n);
    *at += 12 + n;
    return true;
}

} // namespace

extern "C" {

int llmnrVerifyRequest(const uint8_t *packet, size_t length)
{
    if (packet == nullptr || length < kHeader)
        return 0;
    uint16_t flags = getBe16(packet + 2);
    if ((flags & kFlagQr) != 0 || ((flags >> 11) & 0xF) != 0 || (flags & kFlagC) != 0)
        return 0;
    return getBe16(packet + 4) == 1 && getBe16(packet + 6) == 0 && getBe16(packet + 8) == 0;
}

// Walks the labels from offset 12. Each turn either moves forward or takes the single permitted
// jump, so the loop ends on every input.
int llmnrQuestionName(const uint8_t *packet, size_t length, char *out, size_t *end)
{
    if (packet == nullptr || out == nullptr || length < kHeader)
        return -1;
    size_t at = kHeader, n = 0, after = 0;
    bool jumped = false;
    out[0] = 0;
    for (;;) {
        if (at >= length)
            return -1;
        uint8_t b = packet[at];
        if (b == 0) {
            at++;
            break;
        }
        if ((b & 0xC0) == 0xC0) {
            // A second pointer is refused; without this, two pointers naming each other would loop
            // forever.
            if (jumped || at + 1 >= length)
                return -1;
            // The offset has 14 bits: C0 0C gives 12, the first byte after the header, and a lower
            // target is refused.
            size_t target = (size_t)(b & 0x3F) << 8 | packet[at + 1];
            after = at + 2;
            jumped = true;
            if (target < kHeader || target >= length)
                return -1;
            at = target;
            continue;
        }
        // Top bits 01 and 10 are not a plain label. The label must also lie wholly inside the
        // datagram before it is copied.
        if ((b & 0xC0) != 0 || at + 1 + b > length)
            return -1;
        // The dot is counted from the second label on. The limit of 256 leaves the last of the 257
        // bytes of out for the terminator.
        size_t add = (n > 0 ? 1 : 0) + b;
        if (n + add > LLMNR_MAX_NAME)
            return -1;
        if (n > 0)
            out[n++] = '.';
        memcpy(out + n, packet + at + 1, b);
        n += b;
        at += 1 + b;
    }
    out[n] = 0;
    // A zero byte inside a label would end the C string early and let a longer name compare equal
    // to a shorter one.
    if (n == 0 || memchr(out, 0, n) != nullptr)
        return -1;
    // After a jump the type and class follow the pointer, not the name it led to: with the pointer
    // at offset 20, after is 22 and *end is 26.
    size_t question = jumped ? after : at;
    if (question + 4 > length)
        return -1;
    if (end != nullptr)
        *end = question + 4;
    return 0;
}

int llmnrDnsName(const char *name, uint8_t *out, size_t size)
{
    if (name == nullptr || out == nullptr)
        return -1;
    size_t length = strlen(name);
    if (length == 0)
        return 0;
    size_t at = 0;
    const char *p = name;
    while (*p != 0) {
        const char *dot = strchr(p, '.');
        size_t label = dot != nullptr ? (size_t)(dot - p) : strlen(p);
        // Each label also reserves the closing zero byte, so the write after the loop needs no
        // check. "host.local" takes 1 + 4 + 1 + 5 + 1 = 12 bytes; "host." gives the same form as
        // "host".
        if (label == 0 || label > 63 || at + 1 + label + 1 > size)
            return -1;
        out[at++] = (uint8_t)label;
        memcpy(out + at, p, label);
        at += label;
        p += label;
        if (*p == '.')
            p++;
    }
    out[at++] = 0;
    return (int)at;
}

void llmnrReverseV4(const uint8_t address[4], char *out, size_t size)
{
    snprintf(out, size, "%lu.%lu.%lu.%lu.%s", (unsigned long)address[3], (unsigned long)address[2],
             (unsigned long)address[1], (unsigned long)address[0], "in-addr.arpa");
}

void llmnrReverseV6(const uint8_t address[16], char *out, size_t size)
{
    static const char hex[] = "0123456789ABCDEF";
    // 73 is 32 nibbles with their dots (64), "ip6.arpa" (8) and the terminator. A smaller buffer
    // gets an empty string, which matches no question.
    if (size < 73) {
        if (size > 0)
            out[0] = 0;
        return;
    }
    size_t at = 0;
    for (int i = 15; i >= 0; i--) {
        // The low nibble goes first: a last byte of 0x1A starts the name with "A.1.".
        out[at++] = hex[address[i] & 0xF];
        out[at++] = '.';
        out[at++] = hex[address[i] >> 4];
        out[at++] = '.';
    }
    memcpy(out + at, "ip6.arpa", 9);
}

size_t llmnrBuildAnswer(const uint8_t *packet, size_t length, const LlmnrIdentity *who, const LlmnrSource *from,
                        uint8_t *out, size_t size)
{
    if (who == nullptr || from == nullptr || out == nullptr || size < kHeader || !llmnrVerifyRequest(packet, length))
        return 0;
    char name[LLMNR_MAX_NAME + 1];
    size_t end = 0;
    // The question keeps its offsets in the reply, so end must fit in out as well.
    if (llmnrQuestionName(packet, length, name, &end) != 0 || end > size)
        return 0;
    uint16_t type = getBe16(packet + end - 4), cls = getBe16(packet + end - 2);
    // The empty-name test keeps a card without a host name from claiming a question.
    bool ours = who->hostName[0] != 0 && strcasecmp(name, who->hostName) == 0;

    // The header and the question as asked; the records point at its name.
    memcpy(out, packet, 2);
    putBe16(out + 2, kFlagQr);
    putBe16(out + 4, 1);
    putBe16(out + 6, 0);
    putBe16(out + 8, 0);
    // Additional records of the query are not copied, so their count is zero.
    putBe16(out + 10, 0);
    memcpy(out + kHeader, packet + kHeader, end - kHeader);
    size_t at = end;
    uint16_t records = 0;

    switch (type) {
    case LLMNR_TYPE_PTR: {
        char reverse[80];
        bool match = false;
        if (!isZero(who->ipv4, 4)) {
            llmnrReverseV4(who->ipv4, reverse, sizeof reverse);
            match = strcasecmp(name, reverse) == 0;
        }
        for (int i = 0; !match && i < LLMNR_V6_ENTRIES; i++) {
            if (!who->v6Usable[i])
                continue;
            llmnrReverseV6(who->v6[i], reverse, sizeof reverse);
            match = strcasecmp(name, reverse) == 0;
        }
        if (!match || who->hostName[0] == 0)
            return 0;
        // Each dot turns into a length byte, so the wire form is two bytes longer than the text:
        // 256 characters need 258.
        uint8_t wire[LLMNR_MAX_NAME + 2];
        int n = llmnrDnsName(who->hostName, wire, sizeof wire);
        if (n <= 0 || !putRecord(out, size, &at, type, cls, wire, (size_t)n))
            return 0;
        records = 1;
        break;
    }
    case LLMNR_TYPE_A:
        if (!ours || isZero(who->ipv4, 4) || !putRecord(out, size, &at, type, cls, who->ipv4, 4))
            return 0;
        records = 1;
        break;
    case LLMNR_TYPE_AAAA: {
        if (!ours)
            return 0;
        // An unreadable table still gets a reply, with no records, whereas a readable table
        // without a fitting address gets silence.
        if (!who->v6TableRead)
            break;
        // Over IPv6 the first address has the scope of the asker's source; over IPv4 it is
        // link-local only when the card's own address came from Auto-IP.
        bool wantLinkLocal = (from->overIPv6 && from->linkLocal) || (!from->overIPv6 && who->autoIp);
        int first = -1;
        for (int i = 0; first < 0 && i < LLMNR_V6_ENTRIES; i++)
            if (who->v6Usable[i] && !isZero(who->v6[i], 16) && isLinkLocal(who->v6[i]) == wantLinkLocal)
                first = i;
        if (first < 0)
            return 0;
        putRecord(out, size, &at, type, cls, who->v6[first], 16);
        records = 1;
        // The other usable addresses follow whatever their scope, 28 bytes each, until one does
        // not fit.
        for (int i = 0; i < LLMNR_V6_ENTRIES; i++)
            if (i != first && who->v6Usable[i] && !isZero(who->v6[i], 16) &&
                putRecord(out, size, &at, type, cls, who->v6[i], 16))
                records++;
        break;
    }
    // A type without a case here gets an empty reply for our own name and silence for any other.
    default:
        if (!ours)
            return 0;
        break;
    }
    // The count is known only now, so it overwrites the zero put in the header earlier.
    putBe16(out + 6, records);
    if (at > LLMNR_MAX_REQUEST)
        putBe16(out + 2, kFlagQr | kFlagTc);
    return at;
}

} // extern "C"
