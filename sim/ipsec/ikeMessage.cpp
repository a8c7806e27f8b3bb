// The IKE message parser and writer (ikeMessage.h).
#include "ikeMessage.h"

#include <string.h>

#include "vslBytes.h"

namespace ike {

namespace {

// Every parser here walks untrusted bytes through a bounds-checked Reader, or through the same
// kind of length checks made by hand, and returns views into the caller's buffer. parseMessage()
// splits a datagram into header and payload chain; the body parsers then take a Payload's body and
// decode it further, with subHeader() and attributes() serving the nested SA structures.
// MessageWriter and PayloadChain go the other way: they append payloads and patch each type into
// the next-payload byte of the one before. A result other than Ok can leave the output partly
// filled, so callers use it only after Ok.
constexpr size_t PAYLOAD_HEADER = 4;

// A payload body read from the front, every read checked.
struct Reader {
    // Both fields move together: left is the number of bytes readable at p, and a read that fails
    // changes neither.
    const uint8_t *p;
    size_t left;
    // Hands out a view, not a copy, and with a null out simply skips n bytes. Comparing n with
    // left before moving p keeps a length taken from the wire from carrying the pointer past the
    // end or wrapping left.
    bool take(size_t n, Bytes *out)
    {
        if (n > left)
            return false;
        if (out) {
            out->data = p;
            out->length = n;
        }
        p += n;
        left -= n;
        return true;
    }
    bool u8(uint8_t *v)
    {
        if (left < 1)
            return false;
        *v = p[0];
        p++;
        left--;
        return true;
    }
    bool u16(uint16_t *v)
    {
        if (left < 2)
            return false;
        *v = getBe16(p);
        p += 2;
        left -= 2;
        return true;
    }
    bool u32(uint32_t *v)
    {
        if (left < 4)
            return false;
        *v = getBe32(p);
        p += 4;
        left -= 4;
        return true;
    }
};

// A substructure with its own generic header (proposals, transforms): next word, its length
// (at least headerSize, inside the reader); the body after the generic header goes to out.
ParseResult subHeader(Reader *r, uint8_t *next, size_t headerSize, Reader *out)
{
    // The four bytes of the generic header must be present before the length in bytes 2 and 3 can
    // be read.
    if (r->left < 4)
        return ParseResult::BadBody;
    *next = r->p[0];
    size_t length = getBe16(r->p + 2);
    // Both callers pass a headerSize of 8, so length - 4 below cannot wrap and the inner reader
    // starts with at least four bytes.
    if (length < headerSize || length > r->left)
        return ParseResult::BadBody;
    out->p = r->p + 4;
    out->left = length - 4;
    // The outer reader skips the whole substructure at once, whatever the caller later reads from
    // the inner one. With a length of 40, out gets 36 bytes and r moves on by 40.
    r->p += length;
    r->left -= length;
    return ParseResult::Ok;
}

// Data attributes of a transform: TV when the top bit of the type is
// set, else TLV.
ParseResult attributes(Reader r, Transform *t)
{
    // The reader is passed by value, so the caller's position does not move; the attributes must
    // use up the bytes exactly.
    while (r.left > 0) {
        uint16_t type = 0, word = 0;
        // The second word is the value itself in the short form and a byte count in the long form.
        if (!r.u16(&type) || !r.u16(&word))
            return ParseResult::BadBody;
        Attribute a;
        a.type = (uint16_t)(type & 0x7fff);
        if (type & 0x8000) {
            a.value = word;
        } else {
            if (!r.take(word, &a.longValue))
                return ParseResult::BadBody;
            // Up to four bytes are folded in big-endian order: 00 01 51 80 gives 86400. A longer
            // attribute keeps value 0 and is readable only through longValue.
            if (word <= 4)
                for (size_t k = 0; k < word; k++)
                    a.value = (a.value << 8) | a.longValue.data[k];
        }
        // Quick Mode numbers its key length 6 (P2_KEY_LENGTH in ikev1.cpp), so keyLength stays 0
        // there and the value has to be looked up with Transform::attribute().
        if (a.type == 14) // key length, in both versions
            t->keyLength = (uint16_t)a.value;
        // Tested before the store below, so a seventeenth attribute refuses the whole payload and
        // does not write past the array.
        if (t->attributeCount == sizeof t->attributes / sizeof t->attributes[0])
            return ParseResult::TooMany;
        t->attributes[t->attributeCount++] = a;
    }
    return ParseResult::Ok;
}

} // namespace

const char *parseResultName(ParseResult result)
{
    switch (result) {
    case ParseResult::Ok: return "ok";
    case ParseResult::Short: return "short";
    case ParseResult::BadLength: return "bad length";
    case ParseResult::BadVersion: return "bad version";
    case ParseResult::BadPayload: return "bad payload";
    case ParseResult::TooManyPayloads: return "too many payloads";
    case ParseResult::BadBody: return "bad body";
    case ParseResult::TooMany: return "too many items";
    case ParseResult::Count: break;
    }
    // Reached for Count and for a value outside the enumeration.
    return "?";
}

// Returns the first match at or after index from; a caller after repeated payloads passes the
// index following the last match. The pointer leads into this Message and lasts no longer than it.
const Payload *Message::find(PayloadType type, size_t from) const
{
    for (size_t k = from; k < count; k++)
        if (payloads[k].type == (uint8_t)type)
            return &payloads[k];
    return nullptr;
}

// With duplicates the first one in wire order is returned; null means the transform does not carry
// the type.
const Attribute *Transform::attribute(uint16_t type) const
{
    for (size_t k = 0; k < attributeCount; k++)
        if (attributes[k].type == type)
            return &attributes[k];
    return nullptr;
}

ParseResult parseMessage(const uint8_t *data, size_t length, Message *out)
{
    *out = Message{};
    // The fixed offsets read below all lie inside these 28 bytes.
    if (data == nullptr || length < IKE_HEADER_SIZE)
        return ParseResult::Short;
    Header &h = out->header;
    memcpy(h.spiI, data, 8);
    memcpy(h.spiR, data + 8, 8);
    h.nextPayload = data[16];
    h.majorVersion = (uint8_t)(data[17] >> 4);
    h.minorVersion = (uint8_t)(data[17] & 0x0f);
    h.exchange = data[18];
    h.flags = data[19];
    h.messageId = getBe32(data + 20);
    h.length = getBe32(data + 24);
    if (h.majorVersion != 1 && h.majorVersion != 2)
        return ParseResult::BadVersion;
    // The length field must match the datagram exactly, so from here on length alone bounds every
    // read.
    if (h.length != length || h.length > IKE_MAX_MESSAGE)
        return ParseResult::BadLength;
    size_t at = IKE_HEADER_SIZE;
    // The chain is unreadable until decrypted, so the type of its first payload is kept in
    // innerFirst and the body is handed over unwalked. It may be empty here;
    // Ikev1Initiator::open() refuses that.
    if (h.majorVersion == 1 && (h.flags & FLAG_V1_ENCRYPTED)) {
        out->encrypted = true;
        out->innerFirst = h.nextPayload;
        out->encryptedBody = Bytes{data + at, length - at};
        return ParseResult::Ok;
    }
    // A payload's type sits in the header before it, so the walk carries it along: the first comes
    // from the IKE header, and 0 ends the chain. A bare 28-byte header with next 0 is Ok with no
    // payloads.
    uint8_t next = h.nextPayload;
    while (next != 0) {
        // at never exceeds length, because each step is checked against length - at first; the
        // subtraction therefore cannot wrap.
        if (length - at < PAYLOAD_HEADER)
            return ParseResult::Short;
        size_t payloadLength = getBe16(data + at + 2);
        // A length below 4 would make the body size wrap, and a length of 0 would keep the walk on
        // the same payload.
        if (payloadLength < PAYLOAD_HEADER || payloadLength > length - at)
            return ParseResult::BadPayload;
        // Checked before the slot is taken, so the thirty-third payload is refused without
        // touching the array.
        if (out->count == IKE_MAX_PAYLOADS)
            return ParseResult::TooManyPayloads;
        Payload &p = out->payloads[out->count++];
        p.type = next;
        // The top bit of the second byte has this meaning only in IKEv2; for IKEv1 critical stays
        // false.
        p.critical = h.majorVersion == 2 && (data[at + 1] & 0x80) != 0;
        p.body = Bytes{data + at + PAYLOAD_HEADER, payloadLength - PAYLOAD_HEADER};
        // Read before at moves on, since it belongs to the current payload's header.
        uint8_t following = data[at];
        at += payloadLength;
        if (h.majorVersion == 2 && (p.type == (uint8_t)PayloadType::Sk || p.type == (uint8_t)PayloadType::Skf)) {
            // The encrypted payload is the last one; its next word names the first one inside.
            if (at != length)
                return ParseResult::BadPayload;
            out->encrypted = true;
            out->innerFirst = following;
            out->encryptedBody = p.body;
            return ParseResult::Ok;
        }
        next = following;
    }
    // Bytes after the last payload do not belong to the chain.
    if (at != length)
        return ParseResult::BadPayload;
    return ParseResult::Ok;
}

Udp4500Kind classifyUdp4500(const uint8_t *data, size_t length, size_t *ikeOffset)
{
    *ikeOffset = 0;
    // The length test comes first, so an empty datagram is never read and falls through to
    // Malformed.
    if (length == 1 && data[0] == 0xff)
        return Udp4500Kind::Keepalive;
    if (length < 4)
        return Udp4500Kind::Malformed;
    // The IKE message starts at data + 4. A datagram of only the marker is still classed as Ike,
    // with nothing behind it, and parseMessage() answers Short for that.
    if (getBe32(data) == 0) {
        *ikeOffset = 4;
        return Udp4500Kind::Ike;
    }
    // ESP: SPI and sequence number at least.
    return length >= 8 ? Udp4500Kind::Esp : Udp4500Kind::Malformed;
}

ParseResult parseSaV2(Bytes body, SaPayload *out)
{
    *out = SaPayload{};
    Reader r{body.data, body.length};
    // next holds what the last proposal header announced: 2 for another proposal, 0 for none.
    // Starting at 2 lets the first one in.
    uint8_t next = 2;
    while (r.left > 0) {
        // Bytes remain although the previous proposal said it was the last.
        if (next != 2)
            return ParseResult::BadBody;
        Reader pr{};
        ParseResult res = subHeader(&r, &next, 8, &pr);
        if (res != ParseResult::Ok)
            return res;
        if (next != 0 && next != 2)
            return ParseResult::BadBody;
        if (out->count == IKE_MAX_PROPOSALS)
            return ParseResult::TooMany;
        Proposal &p = out->proposals[out->count++];
        uint8_t spiSize = 0, transforms = 0;
        // These four bytes complete the 8-byte proposal header whose first half subHeader()
        // consumed; the SPI of spiSize bytes follows, and a size of 0 gives an empty view.
        if (!pr.u8(&p.number) || !pr.u8(&p.protocol) || !pr.u8(&spiSize) || !pr.u8(&transforms) ||
            !pr.take(spiSize, &p.spi))
            return ParseResult::BadBody;
        // Bounding the announced number here is what keeps p.count inside the transforms array in
        // the loop below.
        if (transforms > IKE_MAX_TRANSFORMS)
            return ParseResult::TooMany;
        // The same scheme as next, with 3 for another transform. A proposal announcing no
        // transforms leaves tnext at 3 and is refused after the loop.
        uint8_t tnext = 3;
        for (uint8_t k = 0; k < transforms; k++) {
            if (tnext != 3)
                return ParseResult::BadBody;
            Reader tr{};
            res = subHeader(&pr, &tnext, 8, &tr);
            if (res != ParseResult::Ok)
                return res;
            if (tnext != 0 && tnext != 3)
                return ParseResult::BadBody;
            Transform &t = p.transforms[p.count++];
            uint8_t reserved = 0;
            if (!tr.u8(&t.type) || !tr.u8(&reserved) || !tr.u16(&t.id))
                return ParseResult::BadBody;
            // What is left of the transform after its 8 header bytes is attributes; none at all is
            // accepted.
            res = attributes(tr, &t);
            if (res != ParseResult::Ok)
                return res;
        }
        // The last transform says so, and nothing is left over in the proposal.
        if (tnext != 0 || pr.left != 0)
            return ParseResult::BadBody;
    }
    // Catches an empty body, where next is still 2, and a last proposal that announced another
    // one.
    if (next != 0 || out->count == 0)
        return ParseResult::BadBody;
    return ParseResult::Ok;
}

ParseResult parseSaV1(Bytes body, SaPayload *out)
{
    *out = SaPayload{};
    Reader r{body.data, body.length};
    // IKEv1 puts these two words ahead of the proposals; the proposal layout after them is the
    // same as in parseSaV2().
    if (!r.u32(&out->doi) || !r.u32(&out->situation))
        return ParseResult::BadBody;
    uint8_t next = 2;
    while (r.left > 0) {
        if (next != 2)
            return ParseResult::BadBody;
        Reader pr{};
        ParseResult res = subHeader(&r, &next, 8, &pr);
        if (res != ParseResult::Ok)
            return res;
        if (next != 0 && next != 2)
            return ParseResult::BadBody;
        if (out->count == IKE_MAX_PROPOSALS)
            return ParseResult::TooMany;
        Proposal &p = out->proposals[out->count++];
        uint8_t spiSize = 0, transforms = 0;
        if (!pr.u8(&p.number) || !pr.u8(&p.protocol) || !pr.u8(&spiSize) || !pr.u8(&transforms) ||
            !pr.take(spiSize, &p.spi))
            return ParseResult::BadBody;
        if (transforms > IKE_MAX_TRANSFORMS)
            return ParseResult::TooMany;
        uint8_t tnext = 3;
        for (uint8_t k = 0; k < transforms; k++) {
            if (tnext != 3)
                return ParseResult::BadBody;
            Reader tr{};
            res = subHeader(&pr, &tnext, 8, &tr);
            if (res != ParseResult::Ok)
                return res;
            if (tnext != 0 && tnext != 3)
                return ParseResult::BadBody;
            Transform &t = p.transforms[p.count++];
            uint8_t number = 0, id = 0;
            uint16_t reserved = 0;
            // The transform header differs from IKEv2: a number, a one-byte id and two reserved
            // bytes. The number is read only to step over it, and t.type keeps its 0.
            if (!tr.u8(&number) || !tr.u8(&id) || !tr.u16(&reserved))
                return ParseResult::BadBody;
            t.id = id;
            res = attributes(tr, &t);
            if (res != ParseResult::Ok)
                return res;
        }
        if (tnext != 0 || pr.left != 0)
            return ParseResult::BadBody;
    }
    if (next != 0 || out->count == 0)
        return ParseResult::BadBody;
    return ParseResult::Ok;
}

ParseResult parseKeV2(Bytes body, KePayload *out)
{
    *out = KePayload{};
    Reader r{body.data, body.length};
    uint16_t reserved = 0;
    // A group without any key data is refused, so after Ok data holds at least one byte.
    if (!r.u16(&out->group) || !r.u16(&reserved) || r.left == 0)
        return ParseResult::BadBody;
    r.take(r.left, &out->data);
    return ParseResult::Ok;
}

ParseResult parseId(Bytes body, IdPayload *out)
{
    *out = IdPayload{};
    Reader r{body.data, body.length};
    // An identity needs at least one byte of data after the four fixed ones.
    if (!r.u8(&out->type) || !r.u8(&out->protocol) || !r.u16(&out->port) || r.left == 0)
        return ParseResult::BadBody;
    r.take(r.left, &out->data);
    return ParseResult::Ok;
}

ParseResult parseNotifyV2(Bytes body, NotifyPayload *out)
{
    *out = NotifyPayload{};
    Reader r{body.data, body.length};
    uint8_t spiSize = 0;
    if (!r.u8(&out->protocol) || !r.u8(&spiSize) || !r.u16(&out->type) || !r.take(spiSize, &out->spi))
        return ParseResult::BadBody;
    // Unlike a key exchange or identity body, a notify may end after its SPI; data is then empty
    // and the result still Ok.
    r.take(r.left, &out->data);
    return ParseResult::Ok;
}

ParseResult parseNotifyV1(Bytes body, NotifyPayload *out)
{
    *out = NotifyPayload{};
    Reader r{body.data, body.length};
    uint8_t spiSize = 0;
    // The IKEv2 layout with the DOI word in front.
    if (!r.u32(&out->doi) || !r.u8(&out->protocol) || !r.u8(&spiSize) || !r.u16(&out->type) ||
        !r.take(spiSize, &out->spi))
        return ParseResult::BadBody;
    r.take(r.left, &out->data);
    return ParseResult::Ok;
}

ParseResult parseTs(Bytes body, TsPayload *out)
{
    *out = TsPayload{};
    Reader r{body.data, body.length};
    uint8_t count = 0, reserved = 0;
    uint16_t reserved2 = 0;
    if (!r.u8(&count) || !r.u8(&reserved) || !r.u16(&reserved2) || count == 0)
        return ParseResult::BadBody;
    if (count > IKE_MAX_TS)
        return ParseResult::TooMany;
    for (uint8_t k = 0; k < count; k++) {
        // Room is certain since count was bounded above.
        TrafficSelector &ts = out->items[out->count++];
        uint16_t length = 0;
        if (!r.u8(&ts.type) || !r.u8(&ts.protocol) || !r.u16(&length))
            return ParseResult::BadBody;
        if (ts.type == 7)
            ts.addressLength = 4;
        else if (ts.type == 8)
            ts.addressLength = 16;
        else
            return ParseResult::BadBody;
        // The length counts the selector's own 8 fixed bytes and both addresses: 16 for IPv4, 40
        // for IPv6.
        if (length != 8 + 2 * ts.addressLength)
            return ParseResult::BadBody;
        Bytes a, b;
        if (!r.u16(&ts.portStart) || !r.u16(&ts.portEnd) || !r.take(ts.addressLength, &a) ||
            !r.take(ts.addressLength, &b))
            return ParseResult::BadBody;
        // Addresses are copied into the selector, so they outlive the buffer, unlike the views in
        // the other payloads. An IPv4 address fills the first 4 of the 16 bytes.
        memcpy(ts.start, a.data, a.length);
        memcpy(ts.end, b.data, b.length);
    }
    return r.left == 0 ? ParseResult::Ok : ParseResult::BadBody;
}

ParseResult parseAuth(Bytes body, AuthPayload *out)
{
    *out = AuthPayload{};
    Reader r{body.data, body.length};
    uint8_t reserved[3];
    if (!r.u8(&out->method) || !r.u8(&reserved[0]) || !r.u8(&reserved[1]) || !r.u8(&reserved[2]) || r.left == 0)
        return ParseResult::BadBody;
    r.take(r.left, &out->data);
    return ParseResult::Ok;
}

MessageWriter::MessageWriter(const Header &header)
{
    // Zero filling leaves the length word 0 until finish() sets it. The nextPayload and length in
    // the given header are not used.
    out_.assign(IKE_HEADER_SIZE, '\0');
    uint8_t *h = (uint8_t *)&out_[0];
    memcpy(h, header.spiI, 8);
    memcpy(h + 8, header.spiR, 8);
    h[16] = 0;
    h[17] = (uint8_t)((header.majorVersion << 4) | (header.minorVersion & 0x0f));
    h[18] = header.exchange;
    h[19] = header.flags;
    putBe32(h + 20, header.messageId);
}

void MessageWriter::add(uint8_t type, const void *body, size_t length, bool critical)
{
    // The 16-bit length includes the 4-byte header, so a body may hold up to 65531 bytes. Once ok_
    // is false, later calls add nothing.
    if (!ok_ || length > 0xffff - PAYLOAD_HEADER) {
        ok_ = false;
        return;
    }
    // The type goes into the previous next-payload byte: offset 16 of the IKE header for the first
    // payload. lastNext_ then points at the new header's own byte, so it must be set before the
    // append. After the first add it is 28.
    out_[lastNext_] = (char)type;
    lastNext_ = out_.size();
    uint8_t head[PAYLOAD_HEADER] = {0, (uint8_t)(critical ? 0x80 : 0), 0, 0};
    putBe16(head + 2, (uint32_t)(length + PAYLOAD_HEADER));
    out_.append((const char *)head, sizeof head);
    if (length)
        out_.append((const char *)body, length);
}

void MessageWriter::addSk(uint8_t innerFirst, const void *body, size_t length)
{
    // add() leaves lastNext_ on the SK header, whose next byte must name the first inner payload.
    // Another add() after this would overwrite that byte, so SK goes in last.
    add((uint8_t)PayloadType::Sk, body, length);
    if (ok_)
        out_[lastNext_] = (char)innerFirst;
}

const std::string &MessageWriter::finish()
{
    // Counts everything written so far. The returned reference belongs to the writer and ends with
    // it.
    putBe32(&out_[24], (uint32_t)out_.size());
    return out_;
}

void PayloadChain::add(uint8_t type, const std::string &body)
{
    // npos marks a chain with no payload yet: the first type has no header before it to sit in, so
    // it is kept in first for the enclosing header.
    if (lastNext == std::string::npos)
        first = type;
    else
        bytes[lastNext] = (char)type;
    lastNext = bytes.size();
    uint8_t head[PAYLOAD_HEADER] = {0, 0, 0, 0};
    putBe16(head + 2, (uint32_t)(body.size() + PAYLOAD_HEADER));
    bytes.append((const char *)head, sizeof head);
    bytes += body;
}

size_t v1ChainEnd(uint8_t first, const uint8_t *data, size_t length)
{
    size_t at = 0, count = 0;
    // The same walk as parseMessage(), but bytes after the last payload are allowed, because
    // decrypted text ends in padding. A 45-byte chain in 48 bytes of text returns 45. With first 0
    // the loop does not run and the result is 0.
    for (uint8_t next = first; next != 0; count++) {
        if (count == IKE_MAX_PAYLOADS || length - at < PAYLOAD_HEADER)
            return 0;
        size_t payloadLength = getBe16(data + at + 2);
        if (payloadLength < PAYLOAD_HEADER || payloadLength > length - at)
            return 0;
        next = data[at];
        at += payloadLength;
    }
    return at;
}

ParseResult parseDeleteV1(Bytes body, DeletePayload *out)
{
    *out = DeletePayload{};
    Reader r{body.data, body.length};
    if (!r.u32(&out->doi) || !r.u8(&out->protocol) || !r.u8(&out->spiSize) || !r.u16(&out->count))
        return ParseResult::BadBody;
    if (out->count > IKE_MAX_TS)
        return ParseResult::TooMany;
    // Count times size must consume the rest exactly: two 4-byte SPIs need 8 bytes. Callers can
    // therefore index spis by spiSize without another check.
    if (out->count == 0 || out->spiSize == 0 || !r.take((size_t)out->spiSize * out->count, &out->spis) || r.left != 0)
        return ParseResult::BadBody;
    return ParseResult::Ok;
}

} // namespace ike
