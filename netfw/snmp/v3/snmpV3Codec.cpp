// The compact OID form and the masks of the SNMPv3 records.
#include <string.h>

#include "snmpV3.h"

extern "C" {

// Turns OIDs into the compact byte form the records hold and back, and mask numbers into
// big-endian bytes and back. An arc under 128 is one byte; a larger one is 0x80 plus its byte
// count, then its bytes high first, so 300 becomes 82 01 2C. The routines share no state.
int snmpV3OidEncode(const uint32_t *arcs, int count, uint8_t *buffer, int size)
{
    if (buffer == nullptr || size <= 0)
        return -1;
    memset(buffer, 0, (size_t)size);
    if (count < 0 || count > 32 || (count > 0 && arcs == nullptr))
        return -1;
    int at = 0;
    for (int i = 0; i < count; i++) {
        uint32_t a = arcs[i];
        int n = a < 128 ? 0 : a < 256 ? 1 : a < 65536 ? 2 : a < (1u << 24) ? 3 : 4;
        // Three bytes of the buffer stay free: a 35-byte buffer takes at most 32 bytes of compact
        // form.
        if (at + 1 + (n ? n : 0) > size - 3)
            return -1;
        if (n == 0) {
            buffer[at++] = (uint8_t)a;
            continue;
        }
        buffer[at++] = (uint8_t)(0x80 + n);
        for (int b = n - 1; b >= 0; b--)
            buffer[at++] = (uint8_t)(a >> (8 * b));
    }
    return at;
}

int snmpV3OidDecode(const uint8_t *bytes, int length, uint32_t *arcs, int maxArcs)
{
    if (bytes == nullptr || arcs == nullptr || length < 0)
        return -1;
    int limit = maxArcs < 33 ? maxArcs : 33;
    int count = 0;
    for (int at = 0; at < length;) {
        uint8_t lead = bytes[at++];
        uint32_t a = lead;
        if (lead >= 0x80) {
            int n = lead - 0x80;
            // A lead byte of 0x80 or above 0x84, or bytes running past the end, make the whole
            // form invalid.
            if (n < 1 || n > 4 || at + n > length)
                return -1;
            a = 0;
            for (int b = 0; b < n; b++)
                a = (a << 8) | bytes[at++];
        }
        if (count == limit)
            return -1;
        arcs[count++] = a;
    }
    return count;
}

int snmpV3MaskToBytes(uint32_t mask, uint8_t *bytes)
{
    // No leading zero byte is written: 0 gives no bytes, 0xFF80 gives FF 80.
    int n = mask == 0 ? 0 : mask < 256 ? 1 : mask < 65536 ? 2 : mask < (1u << 24) ? 3 : 4;
    for (int i = 0; i < n; i++)
        bytes[i] = (uint8_t)(mask >> (8 * (n - 1 - i)));
    return n;
}

uint32_t snmpV3MaskFromBytes(const uint8_t *bytes, int length)
{
    uint32_t m = 0;
    for (int i = 0; i < length && i < 4; i++)
        m = (m << 8) | bytes[i];
    return m;
}

} // extern "C"
