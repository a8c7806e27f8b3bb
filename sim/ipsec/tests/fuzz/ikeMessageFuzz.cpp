// Fuzz target: a datagram from UDP 500 (or, with the first byte odd, UDP 4500 with its marker)
// through the IKE message parser and every payload body parser its type and version select.
// Every view handed back must lie inside the input. An IKEv1 encrypted body also goes through
// the walk the initiator makes of a decrypted one.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ikeMessage.h"

using namespace ike;

namespace {

// Bounds of the buffer now being parsed, hi being one past its last byte. They must be set before
// any call to inside() or body().
const uint8_t *lo;
const uint8_t *hi;

// A trap ends the process at once, so the fuzzer records the input as a crash.
void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void inside(Bytes b)
{
    // An empty view may carry any pointer, null included, so only views with bytes are held to the
    // bounds.
    if (b.length == 0)
        return;
    check(b.data >= lo && b.data + b.length <= hi);
}

// Picks the parser by payload type, and by message version where the two versions differ. Output
// structs are read only after ParseResult::Ok.
void body(int version, const Payload &p)
{
    inside(p.body);
    switch (p.type) {
    case (uint8_t)PayloadType::Sa:
    case (uint8_t)PayloadType::V1Sa: {
        SaPayload sa;
        if ((version == 2 ? parseSaV2(p.body, &sa) : parseSaV1(p.body, &sa)) == ParseResult::Ok) {
            // Proposal and transform counts are checked before the loops index by them.
            check(sa.count > 0 && sa.count <= IKE_MAX_PROPOSALS);
            for (size_t k = 0; k < sa.count; k++) {
                inside(sa.proposals[k].spi);
                check(sa.proposals[k].count <= IKE_MAX_TRANSFORMS);
                for (size_t t = 0; t < sa.proposals[k].count; t++)
                    for (size_t a = 0; a < sa.proposals[k].transforms[t].attributeCount; a++)
                        inside(sa.proposals[k].transforms[t].attributes[a].longValue);
            }
        }
        break;
    }
    case (uint8_t)PayloadType::Ke: {
        KePayload ke;
        if (parseKeV2(p.body, &ke) == ParseResult::Ok)
            inside(ke.data);
        break;
    }
    case (uint8_t)PayloadType::IdI:
    case (uint8_t)PayloadType::IdR:
    case (uint8_t)PayloadType::V1Id: {
        IdPayload id;
        if (parseId(p.body, &id) == ParseResult::Ok)
            inside(id.data);
        break;
    }
    case (uint8_t)PayloadType::Notify:
    case (uint8_t)PayloadType::V1Notify: {
        NotifyPayload n;
        if ((version == 2 ? parseNotifyV2(p.body, &n) : parseNotifyV1(p.body, &n)) == ParseResult::Ok) {
            inside(n.spi);
            inside(n.data);
        }
        break;
    }
    case (uint8_t)PayloadType::TsI:
    case (uint8_t)PayloadType::TsR: {
        TsPayload ts;
        if (parseTs(p.body, &ts) == ParseResult::Ok)
            check(ts.count > 0 && ts.count <= IKE_MAX_TS);
        break;
    }
    case (uint8_t)PayloadType::V1Delete: {
        DeletePayload d;
        if (version == 1 && parseDeleteV1(p.body, &d) == ParseResult::Ok) {
            inside(d.spis);
            // The SPI bytes must match the count exactly: spiSize 4 with count 3 needs 12 bytes.
            check(d.count > 0 && d.count <= IKE_MAX_TS && d.spis.length == (size_t)d.spiSize * d.count);
        }
        break;
    }
    case (uint8_t)PayloadType::Auth: {
        AuthPayload auth;
        if (parseAuth(p.body, &auth) == ParseResult::Ok)
            inside(auth.data);
        break;
    }
    default: break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte only selects the port and is dropped; the datagram starts after it.
    bool natT = data[0] & 1;
    data++;
    size--;
    size_t offset = 0;
    // On the 4500 path classifyUdp4500 sets offset to where the IKE message starts; on the 500
    // path it stays 0.
    if (natT && (size == 0 || classifyUdp4500(data, size, &offset) != Udp4500Kind::Ike))
        return 0;
    lo = data + offset;
    hi = data + size;
    Message m;
    if (parseMessage(lo, size - offset, &m) != ParseResult::Ok)
        return 0;
    check(m.count <= IKE_MAX_PAYLOADS);
    // An accepted message fills the datagram exactly, with no bytes left over.
    check(m.header.length == size - offset);
    inside(m.encryptedBody);
    for (size_t k = 0; k < m.count; k++)
        body(m.version(), m.payloads[k]);
    // An IKEv1 encrypted body walked as if it were the decrypted chain, then parsed as the
    // initiator parses it.
    if (m.version() == 1 && m.encrypted) {
        // Nothing is decrypted: the raw body bytes stand in for plaintext. An end of 0 leaves
        // nothing to parse.
        size_t end = v1ChainEnd(m.header.nextPayload, m.encryptedBody.data, m.encryptedBody.length);
        check(end <= m.encryptedBody.length);
        if (end > 0) {
            std::string inner((const char *)lo, IKE_HEADER_SIZE);
            // Byte 19 holds the header flags; zero clears the encryption bit, so the chain is
            // parsed as plain payloads.
            inner[19] = 0;
            inner.append((const char *)m.encryptedBody.data, end);
            uint32_t n = (uint32_t)inner.size();
            // Writes the new total length big-endian into bytes 24 to 27: 300 becomes 00 00 01 2C.
            for (int k = 0; k < 4; k++)
                inner[24 + k] = (char)(n >> (24 - 8 * k));
            Message in;
            // Views from the second parse point into inner, so the bounds move there and are
            // restored before inner is destroyed.
            const uint8_t *saveLo = lo, *saveHi = hi;
            lo = (const uint8_t *)inner.data();
            hi = lo + inner.size();
            // A chain that v1ChainEnd accepts must also parse; any disagreement between the two
            // traps.
            check(parseMessage(lo, inner.size(), &in) == ParseResult::Ok);
            for (size_t k = 0; k < in.count; k++)
                body(1, in.payloads[k]);
            lo = saveLo;
            hi = saveHi;
        }
    }
    return 0;
}
