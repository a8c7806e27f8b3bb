// Fuzz target: the configuration and TCP groups' text conversions on a manager's bytes. The
// first octet picks the conversion: the precedence text (a text that converts shows the same
// codes again and converts to the same masks), an IPv6 text (an address that converts shows as a
// text that converts to the same address, a mapped one as its IPv4 address), a dotted mask (a prefix length of 0 to 32), an LPD
// table's cell name (arcs taken four octets each, never read beyond their count).
#include <stdint.h>
#include <string.h>

#include <vector>

#include "snmpCfgText.h"
#include "qvApi.h"
#include "sockLib.h"

namespace {

void check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

void precedence(const uint8_t *data, size_t size)
{
    char text[64] = {};
    memcpy(text, data, size < sizeof text - 1 ? size : sizeof text - 1);
    uint32_t table[priv::kPrecedenceCount];
    if (priv::strToPrecedenceTbl(text, table) != 0)
        return;
    for (int i = 0; i < priv::kPrecedenceCount; i++) {
        check(table[i] != 0);
        for (int j = 0; j < i; j++)
            check(table[i] != table[j]);
    }
    char shown[64];
    priv::precedenceText(table, shown, sizeof shown);
    uint32_t again[priv::kPrecedenceCount];
    check(priv::strToPrecedenceTbl(shown, again) == 0);
    check(memcmp(table, again, sizeof table) == 0);
}

void ipv6(const uint8_t *data, size_t size)
{
    uint8_t address[16];
    if (!priv::ipv6FromText(data, (uint32_t)size, address))
        return;
    check(size <= priv::kIpv6TextMax);
    char text[64];
    check(qvInet_ntop(RTOS_AF_INET6, address, text, sizeof text) != nullptr);
    if (strchr(text, ':') == nullptr) {
        // an IPv4-mapped address shows as its IPv4 address
        check(address[10] == 0xff && address[11] == 0xff);
        return;
    }
    uint8_t again[16];
    check(priv::ipv6FromText((const uint8_t *)text, (uint32_t)strlen(text), again));
    check(memcmp(address, again, 16) == 0);
}

void mask(const uint8_t *data, size_t size)
{
    char text[32] = {};
    memcpy(text, data, size < sizeof text - 1 ? size : sizeof text - 1);
    int n = priv::derivePfxLenFromSubnetMask(text);
    check(n >= 0 && n <= 32);
}

void cell(const uint8_t *data, size_t size)
{
    std::vector<SnmpArc> arcs(size / 4 + 1);
    arcs.pop_back();
    if (!arcs.empty())
        memcpy(arcs.data(), data, arcs.size() * 4);
    // a real name's first arcs, so that the table arcs below are reached
    static constexpr SnmpArc kLeaf[] = {1, 3, 6, 1, 4, 1, 32473, 2, 4, 3, 6};
    if (!arcs.empty() && arcs[0] % 2 == 0 && arcs.size() >= 12)
        memcpy(arcs.data(), kLeaf, sizeof kLeaf);
    priv::LpdCell c = priv::lpdCellDecode(arcs.data(), (int)arcs.size());
    if (c.table == priv::LpdTable::None)
        return;
    check(arcs.size() >= (size_t)priv::kLpdLeafArcs);
    check(c.depth >= 0 && c.depth <= 3);
    check(c.depth >= 1 || c.column == 0);
    check(c.depth >= 2 || c.row == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t which = data[0] % 4;
    data++;
    size--;
    switch (which) {
    case 0: precedence(data, size); break;
    case 1: ipv6(data, size); break;
    case 2: mask(data, size); break;
    default: cell(data, size); break;
    }
    return 0;
}
