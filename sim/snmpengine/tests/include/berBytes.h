// Messages built byte by byte in tests: a TLV with a one- or two-byte length, parts joined; the
// names of the engine's SNMPv3 rows.
#ifndef BER_BYTES_H
#define BER_BYTES_H

#include <stdint.h>
#include <string.h>

#include <initializer_list>
#include <vector>

#include "snmpEngine.h"

namespace berBytes {

using Bytes = std::vector<uint8_t>;

inline Bytes tlv(uint8_t tag, const Bytes &content)
{
    Bytes b = {tag};
    size_t n = content.size();
    if (n < 128) {
        b.push_back((uint8_t)n);
    } else {
        b.push_back(0x82);
        b.push_back((uint8_t)(n >> 8));
        b.push_back((uint8_t)n);
    }
    b.insert(b.end(), content.begin(), content.end());
    return b;
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes b;
    for (const Bytes &p : parts)
        b.insert(b.end(), p.begin(), p.end());
    return b;
}

inline SnmpV3Name v3Name(const char *text)
{
    SnmpV3Name n = {};
    n.length = (uint8_t)strlen(text);
    memcpy(n.text, text, n.length);
    return n;
}

} // namespace berBytes

#endif
