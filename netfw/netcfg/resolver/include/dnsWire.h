/* DNS messages (RFC 1035) read and written within their buffers: names expanded with their
 * limits (255 bytes, 63 a label, compression pointers only backwards and at most 16 of them),
 * names compressed against those already written, the header, and the stream framing of DNS
 * over TCP. No platform calls: the resolver and dynamic DNS share it. */
#ifndef DNS_WIRE_H
#define DNS_WIRE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
namespace dnsw {

constexpr size_t kHeader = 12, kNameMax = 255, kLabelMax = 63, kHopsMax = 16;
constexpr uint16_t kTypeA = 1, kTypeCname = 5, kTypeSoa = 6, kTypePtr = 12, kTypeTxt = 16, kTypeAaaa = 28,
                   kTypeSrv = 33, kClassIn = 1;
constexpr uint16_t kFlagQr = 0x8000, kFlagAa = 0x0400, kFlagTc = 0x0200, kFlagRd = 0x0100;

struct Header {
    uint16_t id, flags, qd, an, ns, ar;
};
inline int rcode(uint16_t flags) { return flags & 0xF; }

/* The name at offset at into its uncompressed wire form (labels and the root's zero byte).
 * Returns the bytes the name takes in place, or -1 when it is malformed or out is too small;
 * *length gets the wire form's length. */
int expandWire(const uint8_t *msg, size_t n, size_t at, uint8_t *out, size_t size, size_t *length);
/* The same as dotted text without a final dot (the root is ""); a label holding "." or a zero
 * byte has no text and is refused. out may be null to skip (no text check then). */
int expandName(const uint8_t *msg, size_t n, size_t at, char *out, size_t size);
/* A dotted name (one final "." allowed) into wire labels with the root: the length, or -1 for
 * an empty or over-long label or a name over 255 bytes. */
int encodeName(const char *name, uint8_t *out, size_t size);
/* Writes the wire name at msg + at, compressed against the label starts of the names that
 * begin at starts[] (all before at): the first tail equal to a name found there becomes a
 * pointer. Pointers only reach offsets below limit (at most 0x4000). Returns the new end,
 * or -1 when it does not fit size. */
int compressWire(const uint8_t *wire, size_t wireLength, uint8_t *msg, size_t size, size_t at, const size_t *starts,
                 size_t count, size_t limit, bool ignoreCase);

/* Reads forward; any read past the end clears ok and yields zeros. */
struct Reader {
    const uint8_t *msg;
    size_t n, at;
    bool ok;
    Reader(const uint8_t *m, size_t length) : msg(m), n(length), at(0), ok(m != nullptr) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    /* Points at k bytes of the message and steps over them, or null. */
    const uint8_t *bytes(size_t k);
    bool header(Header &h);
    /* The name here as text (out may be null), stepping over it. */
    bool name(char *out, size_t size);
};

/* Writes forward; a write that does not fit clears ok. Names are written compressed against
 * the names this writer has written (up to 32 of them). */
struct Writer {
    uint8_t *out;
    size_t size, at;
    bool ok;
    size_t names[32];
    size_t nameCount;
    Writer(uint8_t *o, size_t length) : out(o), size(length), at(0), ok(o != nullptr), names{}, nameCount(0) {}
    void bytes(const void *p, size_t k);
    void u8(uint8_t v);
    void u16(uint32_t v);
    void u32(uint32_t v);
    void label(const char *text, size_t k);
    /* A dotted name's labels without the root (a final "." ignored). */
    void labels(const char *name);
    /* A dotted name with compression. */
    void name(const char *dotted);
    void header(const Header &h);
};

/* DNS over TCP: the two-byte length, then the message. Fed in pieces of any size; keeps what
 * fits the buffer, sets TC in a kept header when the rest was dropped. */
struct TcpReader {
    uint8_t *buffer;
    size_t size;
    size_t length; /* the message's length once its prefix is read */
    size_t seen; /* bytes of the message seen so far */
    int prefix; /* bytes of the length prefix read, 0 to 2 */
    TcpReader(uint8_t *b, size_t s) : buffer(b), size(s), length(0), seen(0), prefix(0) {}
    /* Takes up to k bytes; returns how many it took (it stops at the message's end). */
    size_t feed(const uint8_t *data, size_t k);
    bool done() const { return prefix == 2 && seen == length; }
    /* The bytes kept in the buffer. */
    size_t kept() const { return length < size ? length : size; }
    bool truncated() const { return length > size; }
};

} // namespace dnsw
#endif
#endif
