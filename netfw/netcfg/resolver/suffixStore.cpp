// The search-suffix entries and their stored wire form: encoding with one-byte compression
// offsets, decoding within the store, and compaction. No platform calls.
#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "dnsWire.h"
#include "resolvLib.h"

namespace {

constexpr size_t kPointerReach = 256; // offsets are one byte

bool isTag(char c) { return c == '$' || c == '@' || c == '#'; }

// The offsets where the store's names begin, walking the used bytes.
size_t nameStarts(const uint8_t *store, size_t used, size_t *starts, size_t max)
{
    size_t count = 0;
    for (size_t p = 0; p < used && store[p] != 0 && count < max;) {
        starts[count++] = p;
        int taken = dnsw::expandWire(store, used, p, nullptr, 0, nullptr);
        if (taken <= 0)
            break;
        p += (size_t)taken;
    }
    return count;
}

} // namespace

extern "C" {

int resolverEncodeSuffix(const char *name, uint8_t *output)
{
    if (name == nullptr || output == nullptr)
        return -1;
    size_t n = strnlen(name, RESOLV_NAME_LEN + 1);
    if (n == 0 || n > RESOLV_NAME_LEN)
        return -1;
    return dnsw::encodeName(name, output, dnsw::kNameMax);
}

int resolverDnsCompare(const uint8_t *store, int offset, int storeLength, const uint8_t *encoded)
{
    if (store == nullptr || encoded == nullptr || offset < 0 || storeLength <= offset || storeLength > RESOLV_STORE_LEN)
        return -1;
    uint8_t wire[dnsw::kNameMax], mine[dnsw::kNameMax];
    size_t length = 0, own = 0;
    if (dnsw::expandWire(store, (size_t)storeLength, (size_t)offset, wire, sizeof wire, &length) < 0 ||
        dnsw::expandWire(encoded, dnsw::kNameMax, 0, mine, sizeof mine, &own) < 0)
        return -1;
    return length == own && memcmp(wire, mine, length) == 0 ? 0 : 1;
}

int resolverAddSuffix(uint8_t *store, int storeLength, const uint8_t *encoded, int encodedLength)
{
    if (store == nullptr || encoded == nullptr || storeLength < 0 || encodedLength <= 0 ||
        storeLength + encodedLength > RESOLV_STORE_LEN)
        return -1;
    size_t starts[RESOLV_SUFFIX_MAX];
    size_t count = nameStarts(store, (size_t)storeLength, starts, RESOLV_SUFFIX_MAX);
    int end = dnsw::compressWire(encoded, (size_t)encodedLength, store, RESOLV_STORE_LEN, (size_t)storeLength, starts,
                                 count, kPointerReach, false);
    return end < 0 || end > RESOLV_STORE_LEN ? -1 : end;
}

int resolverStoreDecode(const uint8_t *store, size_t n, char (*names)[RESOLV_SUFFIX_LEN], int max)
{
    if (store == nullptr || names == nullptr)
        return 0;
    if (n > RESOLV_STORE_LEN)
        n = RESOLV_STORE_LEN;
    int count = 0;
    for (size_t p = 0; count < max && p < n && store[p] != 0;) {
        int taken = dnsw::expandName(store, n, p, names[count], RESOLV_SUFFIX_LEN);
        if (taken <= 0)
            break;
        count++;
        p += (size_t)taken;
    }
    return count;
}

int resolverStoreEncode(const char (*entries)[RESOLV_SUFFIX_LEN], int count, uint8_t *store, int *failed)
{
    int scratch = 0;
    if (failed == nullptr)
        failed = &scratch;
    *failed = -1;
    if (store == nullptr || entries == nullptr)
        return -1;
    uint8_t next[RESOLV_STORE_LEN] = {};
    int used = 0;
    for (int i = 0; i < count && i < RESOLV_SUFFIX_MAX; i++) {
        if (entries[i][0] == '\0')
            continue;
        uint8_t encoded[dnsw::kNameMax];
        int length = resolverEncodeSuffix(entries[i], encoded);
        int end = length < 0 ? -1 : resolverAddSuffix(next, used, encoded, length);
        if (end < 0) {
            *failed = i;
            return -1;
        }
        used = end;
    }
    memcpy(store, next, sizeof next);
    return used;
}

int resolverCompactEntries(char (*entries)[RESOLV_SUFFIX_LEN], int inTask, int dhcpv4Session)
{
    for (int i = 0; i < RESOLV_SUFFIX_MAX; i++) {
        char *e = entries[i];
        if (e[0] == '\0')
            continue;
        if (inTask) {
            if (e[0] == '#' || (e[0] == '@' && dhcpv4Session)) {
                e[0] = '\0';
                continue;
            }
            if (!isTag(e[0])) {
                char tagged[RESOLV_SUFFIX_LEN];
                snprintf(tagged, 258, "$%s", e); // at most 257 characters
                memcpy(e, tagged, sizeof tagged);
            }
        }
        for (int j = i + 1; j < RESOLV_SUFFIX_MAX; j++)
            if (entries[j][0] != '\0' && strcasecmp(e + 1, entries[j] + 1) == 0) {
                entries[j][0] = '\0';
                break;
            }
    }
    int used = 0;
    for (int i = 0; i < RESOLV_SUFFIX_MAX; i++) {
        if (entries[i][0] == '\0')
            continue;
        if (i != used) {
            memcpy(entries[used], entries[i], RESOLV_SUFFIX_LEN);
            entries[i][0] = '\0';
        }
        used++;
    }
    return used;
}

} // extern "C"
