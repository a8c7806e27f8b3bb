// Text conversions of the configuration and TCP groups.
#include "snmpCfgText.h"

#include <stdio.h>
#include <string.h>

#include "privMib.h"
#include "qvApi.h"
#include "sockLib.h"

namespace priv {
namespace {

constexpr uint32_t kPrecedenceMasks[kPrecedenceCount] = {0x8000, 0x100, 0x18, 0x20000, 0x20};

} // namespace

uint32_t precedenceMask(uint32_t code) { return code < kPrecedenceCount ? kPrecedenceMasks[code] : 0; }

int strToPrecedenceTbl(const char *text, uint32_t table[kPrecedenceCount])
{
    if (text == nullptr)
        return -1;
    uint32_t codes[kPrecedenceCount];
    int count = 0;
    const char *p = text;
    while (*p != 0) {
        if (*p == ':') {
            p++;
            continue;
        }
        uint32_t code = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 3) {
            code = code * 10 + (uint32_t)(*p - '0');
            p++;
            digits++;
        }
        if (digits == 0 || (*p != ':' && *p != 0) || count == kPrecedenceCount || code >= kPrecedenceCount)
            return -1;
        for (int i = 0; i < count; i++)
            if (codes[i] == code)
                return -1;
        codes[count++] = code;
    }
    if (count != kPrecedenceCount)
        return -1;
    for (int i = 0; i < kPrecedenceCount; i++)
        table[i] = kPrecedenceMasks[codes[i]];
    return 0;
}

void precedenceText(const uint32_t table[kPrecedenceCount], char *text, size_t size)
{
    int32_t shown[kPrecedenceCount];
    for (int i = 0; i < kPrecedenceCount; i++) {
        shown[i] = (int32_t)table[i];
        for (uint32_t c = 0; c < kPrecedenceCount; c++)
            if (table[i] == kPrecedenceMasks[c])
                shown[i] = (int32_t)c;
    }
    int n = snprintf(text, size, "%d:%d:%d:%d:%d", (int)shown[0], (int)shown[1], (int)shown[2], (int)shown[3],
                     (int)shown[4]);
    if (n < 0 && size > 0)
        text[0] = 0;
}

int countContigOnes(uint8_t octet)
{
    int n = 0;
    for (; octet != 0; octet = (uint8_t)(octet & (octet - 1)))
        n++;
    return n;
}

int derivePfxLenFromSubnetMask(const char *mask)
{
    int length = 0;
    const char *p = mask;
    for (int part = 0; part < 4 && p != nullptr && *p != 0; part++) {
        unsigned value = 0;
        int digits = 0;
        while (*p >= '0' && *p <= '9' && digits < 3) {
            value = value * 10 + (unsigned)(*p - '0');
            p++;
            digits++;
        }
        value &= 0xFFu;
        if (value == 255)
            length += 8;
        else if ((value & 0x80u) != 0)
            length += countContigOnes((uint8_t)value);
        while (*p != 0 && *p != '.')
            p++;
        if (*p == '.')
            p++;
    }
    return length;
}

int prefixOfMask(uint32_t mask)
{
    const uint8_t *b = (const uint8_t *)&mask;
    char text[16];
    snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    return derivePfxLenFromSubnetMask(text);
}

bool ipv6FromText(const uint8_t *bytes, uint32_t length, uint8_t out[16])
{
    if (length > kIpv6TextMax || (length > 0 && memchr(bytes, 0, length) != nullptr))
        return false;
    char text[kIpv6TextMax + 1];
    if (length > 0)
        memcpy(text, bytes, length);
    text[length] = 0;
    return qvInet_pton(RTOS_AF_INET6, text, out) == 0;
}

LpdCell lpdCellDecode(const SnmpArc *oid, int count)
{
    static constexpr SnmpArc kTcp[] = {2, 4, 3, 6};
    LpdCell cell;
    if (oid == nullptr || count < kLpdLeafArcs || memcmp(oid, kEnt, sizeof kEnt) != 0 ||
        memcmp(oid + kEntLength, kTcp, sizeof kTcp) != 0)
        return cell;
    SnmpArc leaf = oid[kLpdLeafArcs - 1];
    if (leaf != 16 && leaf != 17)
        return cell;
    cell.table = leaf == 16 ? LpdTable::Queue : LpdTable::String;
    cell.depth = count - kLpdLeafArcs > 3 ? 3 : count - kLpdLeafArcs;
    if (cell.depth >= 1)
        cell.column = oid[kLpdLeafArcs];
    if (cell.depth >= 2)
        cell.row = oid[kLpdLeafArcs + 1];
    return cell;
}

} // namespace priv
