// Answers into host entries, reply matching, queries and the classic name routines over the
// bounded message code. No platform calls.
#include <ctype.h>
#include <string.h>
#include <strings.h>

#include "dnsWire.h"
#include "resolvArena.h"
#include "resolvLib.h"

namespace {

resolvHostent *fail(int *error, int code)
{
    *error = code;
    return nullptr;
}

// One resource record: its owner into name, the fixed fields, its data within the message.
struct Record {
    uint16_t type, cls;
    uint32_t ttl;
    uint16_t rdLength;
    size_t rdStart;
    const uint8_t *rdata;
};

// The reader moves past the data too, so the next call starts at the next record whatever the
// type. rdStart is kept beside rdata because names in the data may be compressed and refer back
// into the whole message.
bool readRecord(dnsw::Reader &r, char *name, size_t size, Record &rec)
{
    if (!r.name(name, size))
        return false;
    rec.type = r.u16();
    rec.cls = r.u16();
    rec.ttl = r.u32();
    rec.rdLength = r.u16();
    rec.rdStart = r.at;
    rec.rdata = r.bytes(rec.rdLength);
    return rec.rdata != nullptr;
}

} // namespace

extern "C" {

// Each label holds letters, digits, hyphens and underscores, the last two not at its start or end.
// A dot at the end is accepted, as is an empty name; a dot at the start or two in a row are
// refused.
int res_hnok(const char *name)
{
    if (name == nullptr)
        return 0;
    size_t label = 0;
    char previous = '.';
    for (const char *p = name; *p != '\0'; p++) {
        char c = *p;
        if (c == '.') {
            if (label == 0 || previous == '-' || previous == '_')
                return 0;
            label = 0;
        } else if (isalnum((unsigned char)c)) {
            label++;
        } else if (c == '-' || c == '_') {
            if (label == 0) // not at a label's start
                return 0;
            label++;
        } else {
            return 0;
        }
        previous = c;
    }
    return previous != '-' && previous != '_' ? 1 : 0;
}

resolvHostent *dnsParseAnswer(const uint8_t *answer, size_t n, int pointerMode, resolvHostent *result, char *buffer,
                              size_t size, int *error)
{
    int scratch = 0;
    if (error == nullptr)
        error = &scratch;
    if (answer == nullptr || buffer == nullptr || result == nullptr)
        return fail(error, RESOLV_INVALID_PARAMETER);
    dnsw::Reader r(answer, n);
    dnsw::Header h;
    // Every question takes 5 bytes at least and every record 11: counts the message cannot
    // hold are refused.
    if (!r.header(h) || (size_t)h.qd * 5 + (size_t)h.an * 11 > n - dnsw::kHeader)
        return fail(error, RESOLV_NO_RECOVERY);
    // The arena hands out pieces of the caller's buffer, so what result points to lives only as
    // long as that buffer. The two pointer tables are taken first, each with one extra entry for
    // the closing null.
    ResolvArena a{buffer, size, 0};
    auto **aliases = (char **)a.take(sizeof(char *) * (RESOLV_MAX_ALIASES + 1), sizeof(char *));
    auto **addresses = (char **)a.take(sizeof(char *) * (RESOLV_MAX_ADDRESSES + 1), sizeof(char *));
    if (aliases == nullptr || addresses == nullptr)
        return fail(error, RESOLV_BUFFER_SMALL);
    memset(result, 0, sizeof *result);
    char name[dnsw::kNameMax + 1];
    for (unsigned q = 0; q < h.qd; q++) {
        if (!r.name(name, sizeof name) || r.bytes(4) == nullptr)
            return fail(error, RESOLV_NO_RECOVERY);
        // The first question's name stands in as h_name until a PTR record supplies the real one.
        if (pointerMode && q == 0 && (result->h_name = a.text(name)) == nullptr)
            return fail(error, RESOLV_BUFFER_SMALL);
    }
    if (pointerMode && h.qd == 0)
        return fail(error, (h.flags & dnsw::kFlagAa) != 0 ? RESOLV_HOST_NOT_FOUND : RESOLV_TRY_AGAIN);
    uint32_t lifetime = RESOLV_LIFETIME_MAX;
    int aliasCount = 0, addressCount = 0, length = 0, family = 0;
    uint16_t firstClass = 0;
    bool found = false;
    for (unsigned i = 0; i < h.an && r.ok; i++) {
        Record rec;
        // A cut record ends the loop, but what was found before it is still returned.
        if (!readRecord(r, name, sizeof name, rec))
            break;
        uint16_t type = rec.type, cls = rec.cls, rdLength = rec.rdLength;
        uint32_t ttl = rec.ttl;
        size_t rdStart = rec.rdStart;
        const uint8_t *rdata = rec.rdata;
        if (type == dnsw::kTypeCname) {
            // The owner of a CNAME is an alias. One too many, or one for which the buffer has no
            // room, is dropped without an error, but its lifetime still counts: 300 here and 60 on
            // the first address give an h_ttl of 60.
            char *alias = aliasCount < RESOLV_MAX_ALIASES ? a.text(name) : nullptr;
            if (alias != nullptr)
                aliases[aliasCount++] = alias;
            if (ttl < lifetime)
                lifetime = ttl;
        } else if (pointerMode && type == dnsw::kTypePtr) {
            char target[dnsw::kNameMax + 1];
            // The end of this record's data is passed as the message's end, so the name may refer
            // backwards but not run on into the next record. An unusable target is skipped and the
            // next PTR is tried.
            if (dnsw::expandName(answer, rdStart + rdLength, rdStart, target, sizeof target) < 0 || !res_hnok(target))
                continue;
            if ((result->h_name = a.text(target)) == nullptr)
                return fail(error, RESOLV_BUFFER_SMALL);
            if (ttl < lifetime)
                lifetime = ttl;
            found = true;
            break;
        } else if (!pointerMode && (type == dnsw::kTypeA || type == dnsw::kTypeAaaa)) {
            if (rdLength != (type == dnsw::kTypeA ? 4 : 16) || !res_hnok(name))
                continue;
            // The first address fixes length, family and class, and later ones that differ in
            // length or class are passed over: after an A record, an AAAA of 16 bytes is ignored.
            if (addressCount == 0) {
                length = rdLength;
                family = type == dnsw::kTypeA ? 2 : (cls == dnsw::kClassIn ? 28 : 0);
                firstClass = cls;
                if ((result->h_name = a.text(name)) == nullptr)
                    return fail(error, RESOLV_BUFFER_SMALL);
                if (ttl < lifetime)
                    lifetime = ttl;
            } else if (rdLength != length || cls != firstClass) {
                continue;
            }
            if (addressCount >= RESOLV_MAX_ADDRESSES)
                continue;
            char *address = a.take(rdLength, 4);
            if (address == nullptr)
                return fail(error, RESOLV_BUFFER_SMALL);
            memcpy(address, rdata, rdLength);
            addresses[addressCount++] = address;
            found = true;
        }
    }
    if (!found)
        return fail(error, RESOLV_TRY_AGAIN);
    aliases[aliasCount] = nullptr;
    // In pointer mode this leaves an empty address list, and family and length are still 0.
    addresses[addressCount] = nullptr;
    result->h_aliases = aliases;
    result->h_addr_list = addresses;
    result->h_addrtype = family;
    result->h_length = length;
    result->h_ttl = lifetime;
    return result;
}

// Returns 1 at the first question that matches in name, type and class, 0 when none does and -1
// when the message cannot be read that far.
int res_nameinquery(const char *name, int type, int cls, const uint8_t *message, const uint8_t *end)
{
    if (message == nullptr || end < message)
        return -1;
    dnsw::Reader r(message, (size_t)(end - message));
    dnsw::Header h;
    if (!r.header(h))
        return -1;
    for (unsigned q = 0; q < h.qd; q++) {
        char asked[dnsw::kNameMax + 1];
        if (!r.name(asked, sizeof asked))
            return -1;
        int t = r.u16(), c = r.u16();
        if (!r.ok)
            return -1;
        if (t == type && c == cls && strcmp(asked, name) == 0)
            return 1;
    }
    return 0;
}

int res_queriesmatch(const uint8_t *query, const uint8_t *queryEnd, const uint8_t *answer, const uint8_t *answerEnd)
{
    if (query == nullptr || answer == nullptr || queryEnd < query + dnsw::kHeader || answerEnd < answer + dnsw::kHeader)
        return -1;
    dnsw::Reader q(query, (size_t)(queryEnd - query)), r(answer, (size_t)(answerEnd - answer));
    dnsw::Header qh, rh;
    q.header(qh);
    r.header(rh);
    if (qh.qd != rh.qd)
        return 0;
    // The questions may stand in a different order, since each is looked up in the whole query.
    // When both counts are 0 the loop does not run and the result is 1.
    for (unsigned i = 0; i < rh.qd; i++) {
        char name[dnsw::kNameMax + 1];
        if (!r.name(name, sizeof name))
            return -1;
        int type = r.u16(), cls = r.u16();
        if (!r.ok)
            return -1;
        int in = res_nameinquery(name, type, cls, query, queryEnd);
        if (in != 1)
            return in;
    }
    return 1;
}

int resolvDNComp(const char *name, uint8_t *comp, int length, uint8_t **dnptrs, uint8_t **lastdnptr)
{
    uint8_t wire[dnsw::kNameMax];
    int n = dnsw::encodeName(name, wire, sizeof wire);
    if (n < 0 || comp == nullptr || length <= 0)
        return -1;
    // Without a table, or when comp lies before the message start, the name is written whole.
    if (dnptrs == nullptr || dnptrs[0] == nullptr || comp < dnptrs[0]) {
        if (n > length)
            return -1;
        memcpy(comp, wire, (size_t)n);
        return n;
    }
    uint8_t *msg = dnptrs[0];
    size_t at = (size_t)(comp - msg), starts[32], count = 0;
    uint8_t **p = dnptrs + 1;
    // dnptrs[0] is the message start, and the entries after it are earlier names up to a null.
    // Only those in front of comp are offered, because a compression pointer must refer backwards;
    // p ends at the place for a new entry.
    for (; *p != nullptr && (lastdnptr == nullptr || p < lastdnptr); p++)
        if (count < 32 && *p >= msg && *p < comp)
            starts[count++] = (size_t)(*p - msg);
    int end = dnsw::compressWire(wire, (size_t)n, msg, at + (size_t)length, at, starts, count, 0x4000, true);
    if (end < 0)
        return -1;
    // The new name is recorded only if a closing null still fits after it and its offset fits in
    // the 14 bits of a compression pointer.
    if (lastdnptr != nullptr && p + 1 < lastdnptr && at < 0x4000) {
        *p = comp;
        p[1] = nullptr;
    }
    return end - (int)at;
}

int resolvDNExpand(const uint8_t *msg, const uint8_t *eom, const uint8_t *comp, char *name, int length)
{
    if (msg == nullptr || eom < msg || comp < msg || comp >= eom || length <= 0)
        return -1;
    return dnsw::expandName(msg, (size_t)(eom - msg), (size_t)(comp - msg), name, (size_t)length);
}

int dnsMkQuery(const char *name, int cls, int type, uint16_t id, int recurse, uint8_t *buffer, int size)
{
    if (buffer == nullptr || size < (int)dnsw::kHeader)
        return -1;
    dnsw::Writer w(buffer, (size_t)size);
    w.header(dnsw::Header{id, (uint16_t)(recurse ? dnsw::kFlagRd : 0), 1, 0, 0, 0});
    w.name(name);
    w.u16((uint32_t)type);
    w.u16((uint32_t)cls);
    // The writes above are not checked one by one; w.ok is consulted once here, and a failure
    // gives -1 instead of a partial length.
    return w.ok ? (int)w.at : -1;
}

int dnsAddressAnswer(const uint8_t *answer, size_t n, int type, uint8_t (*out)[16], int max, char *canonical,
                     size_t size, uint32_t *ttl)
{
    if (answer == nullptr || out == nullptr || canonical == nullptr || size == 0 || (type != 1 && type != 28))
        return -1;
    dnsw::Reader r(answer, n);
    dnsw::Header h;
    char name[dnsw::kNameMax + 1];
    if (!r.header(h) || h.qd != 1 || !r.name(name, sizeof name) || r.bytes(4) == nullptr || !res_hnok(name))
        return -1;
    if (strlen(name) >= size)
        return -1;
    strcpy(canonical, name);
    size_t want = type == 1 ? 4 : 16;
    int count = 0;
    uint32_t lifetime = 0;
    for (unsigned i = 0; i < h.an; i++) {
        char owner[dnsw::kNameMax + 1];
        Record rec;
        if (!readRecord(r, owner, sizeof owner, rec))
            break;
        uint16_t t = rec.type, rdLength = rec.rdLength;
        size_t rdStart = rec.rdStart;
        const uint8_t *rdata = rec.rdata;
        lifetime = rec.ttl;
        // canonical starts as the question's name and follows each CNAME it owns, so the order of
        // the records matters: with www to host first, an address of host is kept, while one
        // listed before that CNAME is not.
        if (t == dnsw::kTypeCname && strcasecmp(owner, canonical) == 0) {
            char target[dnsw::kNameMax + 1];
            // A target that is unusable or too long for canonical ends the loop with the addresses
            // counted so far.
            if (dnsw::expandName(answer, rdStart + rdLength, rdStart, target, sizeof target) < 0 || !res_hnok(target) ||
                strlen(target) >= size)
                break;
            strcpy(canonical, target);
        } else if (t == type && rdLength == want && strcasecmp(owner, canonical) == 0 && count < max) {
            // Each entry has 16 bytes; an IPv4 address fills the first 4 and the rest stay zero.
            memset(out[count], 0, 16);
            memcpy(out[count++], rdata, want);
        }
    }
    if (ttl != nullptr)
        *ttl = lifetime;
    return count;
}

} // extern "C"
