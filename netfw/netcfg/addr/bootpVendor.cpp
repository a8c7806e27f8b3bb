// The BOOTP vendor area and the reply's fields: bounded reads of what the network sent, and
// the wait cycle's arithmetic. No platform calls.
#include <stddef.h>
#include <string.h>

#include "bootpLib.h"

namespace {

// The vendor area must open with these four bytes. bootpTagLookup and bootpZvOptionsParse check
// them through hasCookie and start reading options at offset 4, just behind them.
const uint8_t kCookie[4] = {99, 130, 83, 99};
constexpr uint8_t kPad = 0, kEnd = 255;

enum class Kind { Address, Number, List, Text, Bytes };

// Ties an option tag to a pointer member of BootpParams by that member's byte offset. The kind
// says what the pointer leads to: a uint32_t for Address and Number, otherwise a BootpAddrList,
// BootpText or BootpBytes. bootpParamsFill casts by kind alone, so a row whose kind disagrees with
// its member would write through the wrong type.
struct TagField {
    uint8_t tag;
    Kind kind;
    size_t offset;
};

#define F(tag, kind, field)                           \
    {                                                 \
        tag, Kind::kind, offsetof(BootpParams, field) \
    }
// bootpOptionCheck and bootpParamsFill both walk this table, so one new row serves both. Each row
// is looked up by its own tag, so the order of rows carries no meaning.
const TagField kFields[] = {
    F(1, Address, netmask),
    F(2, Number, timeOffset),
    F(3, List, routers),
    F(4, List, timeServers),
    F(5, List, nameServers),
    F(6, List, dnsServers),
    F(7, List, logServers),
    F(8, List, cookieServers),
    F(9, List, lprServers),
    F(10, List, impressServers),
    F(11, List, rlpServers),
    F(12, Text, hostName),
    F(13, Number, bootSize),
    F(14, Text, mdumpFile),
    F(15, Text, domainName),
    F(16, Address, swapServer),
    F(17, Text, rootPath),
    F(18, Text, extoptPath),
    F(19, Number, ipForward),
    F(20, Number, nonlocalSrcroute),
    F(21, List, policyFilter),
    F(22, Number, maxDgramSize),
    F(23, Number, ipTtl),
    F(24, Number, mtuAgingTimeout),
    F(25, Bytes, mtuPlateauTable),
    F(26, Number, intfMtu),
    F(27, Number, allSubnetsLocal),
    F(28, Address, broadcastAddr),
    F(29, Number, maskDiscover),
    F(30, Number, maskSupplier),
    F(31, Number, routerDiscover),
    F(32, Address, routerSolicit),
    F(33, List, staticRoutes),
    F(34, Number, arpTrailers),
    F(35, Number, arpTimeout),
    F(36, Number, etherPacketType),
    F(37, Number, tcpTtl),
    F(38, Number, tcpInterval),
    F(39, Number, tcpGarbage),
    F(40, Text, nisDomain),
    F(41, List, nisServers),
    F(42, List, ntpServers),
    F(43, Bytes, vendorInfo),
    F(44, List, nbnServers),
    F(45, List, nbddServers),
    F(46, Number, nbNodeType),
    F(47, Text, nbScope),
    F(48, List, xFontServers),
    F(49, List, xDisplayManagers),
    F(64, Text, nispDomain),
    F(65, List, nispServers),
    F(68, List, ipAgents),
    F(69, List, smtpServers),
    F(70, List, pop3Servers),
    F(71, List, nntpServers),
    F(72, List, wwwServers),
    F(73, List, fingerServers),
    F(74, List, ircServers),
    F(75, List, stServers),
    F(76, List, stdaServers),
};
#undef F

// Reads the pointer stored in the member at that offset, not the data it leads to. Copying its
// bytes avoids reading the member through a differently typed lvalue.
template <class T> T *fieldOf(const BootpParams *p, size_t offset)
{
    T *value;
    memcpy(&value, (const char *)p + offset, sizeof value);
    return value;
}

// A text of n bytes from the network into a buffer of size bytes: cut, terminated.
void textCopy(BootpText *t, const void *from, size_t n)
{
    // A size of 0 must leave here, because size - 1 below would wrap to a huge unsigned value.
    if (t == nullptr || t->text == nullptr || t->size == 0)
        return;
    // One byte is kept for the terminator: with size 16 and n 64, 15 bytes are copied and text[15]
    // becomes the zero.
    size_t cut = n < t->size - 1 ? n : t->size - 1;
    memcpy(t->text, from, cut);
    t->text[cut] = '\0';
}

// Reads a big-endian number: the bytes 0x05 0xDC with length 2 give 1500. Lengths other than 1, 2
// and 4 give 0, which the caller can't tell from a sent zero.
uint32_t number(const uint8_t *p, int length)
{
    switch (length) {
    case 1: return p[0];
    case 2: return (uint32_t)(p[0] << 8 | p[1]);
    case 4: return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
    default: return 0;
    }
}

// One walk over options in [at, end): calls take(tag, value, length) for each; false when an
// option has a zero length or runs past end (tag and length of it in *bad).
template <class Take> bool walk(const uint8_t *at, const uint8_t *end, Take take, uint32_t bad[2])
{
    while (at < end) {
        uint8_t tag = *at++;
        if (tag == kPad)
            continue;
        if (tag == kEnd)
            return true;
        // The tag was the last byte, so there is no length byte to read; it is reported with
        // length 0.
        if (at >= end) {
            bad[0] = tag;
            bad[1] = 0;
            return false;
        }
        uint8_t length = *at++;
        // The length is held against the bytes left before any value is handed out: with 3 bytes
        // left, a length of 4 ends the walk. Because zero is refused too, take may read value[0]
        // without a check of its own.
        if (length == 0 || length > end - at) {
            bad[0] = tag;
            bad[1] = length;
            return false;
        }
        take(tag, at, length);
        at += length;
    }
    // Reaching end without an end tag counts as well formed.
    return true;
}

bool hasCookie(const uint8_t *vendor) { return memcmp(vendor, kCookie, 4) == 0; }

} // namespace

extern "C" {

int bootpReXmitSecs = BOOTP_REXMIT_SECS;

// Returns a pointer into the vendor area itself, at the value of the first option with this tag,
// so it lives as long as that area. A null result with *error 0 means the tag is absent; a null
// result with another *error means the search could not be done or finished.
const uint8_t *bootpTagLookup(const uint8_t *vendor, int tag, int *length, int *error)
{
    int ignored = 0;
    if (error == nullptr)
        error = &ignored;
    *error = 0;
    if (vendor == nullptr || length == nullptr) {
        *error = S_bootpLib_BAD_ARGUMENT;
        return nullptr;
    }
    *length = 0;
    // 0 and 255 are the pad and end markers, which have no length or value, so they can't be
    // looked up.
    if (tag < 1 || tag > 254) {
        *error = S_bootpLib_INVALID_TAG;
        return nullptr;
    }
    if (!hasCookie(vendor)) {
        *error = S_bootpLib_INVALID_COOKIE;
        return nullptr;
    }
    const uint8_t *at = vendor + 4, *end = vendor + BOOTP_VENDOR_SIZE;
    while (at < end) {
        uint8_t t = *at++;
        if (t == kPad)
            continue;
        if (t == kEnd)
            return nullptr;
        // Here at stands on the length byte, so end - at - 1 bytes follow it. If it is the last
        // byte of the area, 0 bytes follow and only a length of 0 passes.
        if (at >= end || *at > end - at - 1) {
            *error = S_bootpLib_OPTION_OVERRUN;
            return nullptr;
        }
        uint8_t n = *at++;
        if (t == tag) {
            *length = n;
            return at;
        }
        at += n;
    }
    return nullptr;
}

// One set pointer among the table's members is enough for 1. The client and server addresses, boot
// file and server name are not in the table and don't count.
int bootpOptionCheck(const BootpParams *params)
{
    if (params == nullptr)
        return 0;
    for (const TagField &f : kFields)
        if (fieldOf<void>(params, f.offset) != nullptr)
            return 1;
    return 0;
}

// A null member means the caller doesn't want that field. A wanted field is always written, with
// zero or empty when its option is absent, so nothing stale stays behind.
void bootpParamsFill(const BootpMsg *m, BootpParams *p)
{
    if (m == nullptr || p == nullptr)
        return;
    if (p->clientAddr != nullptr)
        *p->clientAddr = m->yiaddr;
    if (p->serverAddr != nullptr)
        *p->serverAddr = m->siaddr;
    textCopy(p->bootFile, m->file, sizeof m->file);
    textCopy(p->serverName, m->sname, sizeof m->sname);
    for (const TagField &f : kFields) {
        void *want = fieldOf<void>(p, f.offset);
        if (want == nullptr)
            continue;
        int length = 0, error = 0;
        const uint8_t *v = bootpTagLookup(m->vend, f.tag, &length, &error);
        if (v == nullptr)
            length = 0;
        switch (f.kind) {
        case Kind::Address: {
            uint32_t a = 0;
            // The four bytes are copied as they came, so an address stays in network order, while
            // number() converts to host order.
            if (length == 4)
                memcpy(&a, v, 4);
            *(uint32_t *)want = a;
            break;
        }
        case Kind::Number: *(uint32_t *)want = v != nullptr ? number(v, length) : 0; break;
        case Kind::List: {
            BootpAddrList *l = (BootpAddrList *)want;
            // The count is the list's capacity on entry and the number of addresses stored on
            // return, so it must be set again before the list is reused. Ten bytes hold two whole
            // addresses; with a capacity of 1, one is stored.
            uint32_t n = (uint32_t)length / 4;
            if (l->list == nullptr || n > l->count)
                n = l->list == nullptr ? 0 : l->count;
            if (n > 0)
                memcpy(l->list, v, n * 4);
            l->count = n;
            break;
        }
        case Kind::Text: {
            BootpText *t = (BootpText *)want;
            // Emptied first because textCopy is skipped when the option is absent or has length 0.
            if (t->text != nullptr && t->size > 0)
                t->text[0] = '\0';
            if (length > 0)
                textCopy(t, v, (size_t)length);
            break;
        }
        case Kind::Bytes: {
            BootpBytes *b = (BootpBytes *)want;
            // As with lists, size goes in as capacity and comes out as the bytes stored; a null
            // data pointer gives 0.
            uint32_t n = b->data == nullptr ? 0 : ((uint32_t)length < b->size ? (uint32_t)length : b->size);
            if (n > 0)
                memcpy(b->data, v, n);
            b->size = n;
            break;
        }
        }
    }
}

void bootpZvOptionsClear(BootpZvOptions *o)
{
    if (o == nullptr)
        return;
    memset(o, 0, sizeof *o);
    // Zero can be a received value for these fields, so a separate marker says that the option was
    // not sent.
    o->idleTimeout = o->bufferPacking = o->writeMode = o->gwDisable = BOOTP_UNSET;
    for (uint32_t &v : o->interlock)
        v = BOOTP_UNSET;
    o->bootpMode = 65535;
}

// Clears the options, then fills them while walking. A missing cookie is no error: it gives 0 and
// the cleared options. On a malformed option the result is -1 with its tag and length recorded,
// and options taken before it keep their values.
int bootpZvOptionsParse(const uint8_t vendor[BOOTP_VENDOR_SIZE], uint32_t ports, int haveExtensionsPath,
                        BootpZvOptions *o)
{
    if (vendor == nullptr || o == nullptr)
        return -1;
    bootpZvOptionsClear(o);
    if (!hasCookie(vendor))
        return 0;
    if (ports < 1 || ports > BOOTP_MAX_PORTS)
        ports = 1;
    uint32_t bad[2] = {0, 0};
    auto take = [&](uint8_t tag, const uint8_t *v, uint8_t n) {
        switch (tag) {
        case 144:
            if (!haveExtensionsPath) {
                // At most 64 bytes are taken, so the terminator lands at tftpFile[64] at the
                // furthest.
                size_t cut = n < 64 ? n : 64;
                memcpy(o->tftpFile, v, cut);
                o->tftpFile[cut] = '\0';
            }
            break;
        case 145:
            if (n == 1 || n == 2)
                o->idleTimeout = number(v, n);
            break;
        case 146: o->bufferPacking = v[0]; break;
        case 147: o->writeMode = v[0]; break;
        case 148:
            if (n == 1)
                o->gwDisable = v[0] == 1 ? 1 : 0;
            break;
        case 149:
            // The high four bits are a port number counted from 1, the low four its value: 0x23
            // sets interlock[1] to 3. Requiring at least 16 keeps the port from being 0, which
            // would make port - 1 wrap.
            if (n == 1 && v[0] >= 16) {
                uint32_t port = v[0] >> 4;
                if (port <= ports)
                    o->interlock[port - 1] = v[0] & 0xF;
            }
            break;
        case 150:
            if (n == 4)
                memcpy(&o->tftpServer, v, 4);
            break;
        case 151:
            // Only these lengths are judged; others leave bootpMode at 65535. "bootp" or
            // "Bootp-Only" in any case gives 0, while other text of 5 or 10 bytes, and anything of
            // 7, gives 1.
            if (n == 5 || n == 7 || n == 10) {
                const char *bootp = n == 10 ? "BOOTP-ONLY" : "BOOTP";
                bool same = n != 7;
                for (uint8_t i = 0; same && i < n; i++) {
                    uint8_t c = v[i];
                    if (c >= 'a' && c <= 'z')
                        c = (uint8_t)(c - 'a' + 'A');
                    same = c == (uint8_t)bootp[i];
                }
                o->bootpMode = same ? 0 : 1;
            }
            break;
        default: break;
        }
    };
    const uint8_t *end = vendor + BOOTP_VENDOR_SIZE;
    bool sound = walk(
        vendor + 4, end,
        [&](uint8_t tag, const uint8_t *v, uint8_t n) {
            if (tag != 43) {
                take(tag, v, n);
                return;
            }
            // The encapsulated tags, within 43's own bytes; 43 inside is not entered.
            if (bad[0] == 0)
                walk(v, v + n, take, bad);
        },
        bad);
    if (!sound || bad[0] != 0) {
        o->badTag = bad[0];
        o->badLength = bad[1];
        return -1;
    }
    return 0;
}

int bootpCardOffset(const uint8_t *mac, int length)
{
    if (mac == nullptr || length < 3)
        return 0;
    // Gives 0 to 4 from the last three address bytes: 0x0A, 0x1B and 0x2C add up to 81, so the
    // offset is 1.
    return (mac[length - 3] + mac[length - 2] + mac[length - 1]) % 5;
}

// With rexmit 4 and offset 3 the first cycle has 8 selects and later ones 5.
int bootpCycleSelects(int rexmit, int first, int offset) { return rexmit + (first ? offset : 0) + 1; }

int bootpNextReXmit(int rexmit)
{
    // Doubles up to a ceiling of 300: 149 gives 298, while 150 and more give 300.
    int doubled = rexmit * 2;
    return doubled > 299 ? 300 : doubled;
}

} // extern "C"
