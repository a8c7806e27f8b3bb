// Text conversions of the configuration and TCP groups: the IPv6 configuration precedence
// text, IPv4 mask prefix lengths, IPv6 address texts from a manager and the LPD tables' cell
// names. Pure functions over bounded input, shared with the fuzz target.
#ifndef SNMP_CFG_TEXT_H
#define SNMP_CFG_TEXT_H

#include <stddef.h>
#include <stdint.h>

#include "snmpEngine.h"

namespace priv {

constexpr int kPrecedenceCount = 5;
constexpr uint32_t kPrecedenceTextMax = 9; // "c:c:c:c:c"
constexpr uint32_t kIpv6TextMax = 46;

// Five distinct codes 0 to 4 separated by ":" (empty fields skipped) into their configurator
// masks, first the highest precedence: 0, or -1 for any other text.
int strToPrecedenceTbl(const char *text, uint32_t table[kPrecedenceCount]);
// The masks as "%d:%d:%d:%d:%d" of their codes; a mask without a code shows its own number.
void precedenceText(const uint32_t table[kPrecedenceCount], char *text, size_t size);
// The configurator mask of a code, or 0 for none.
uint32_t precedenceMask(uint32_t code);

// The count of one bits of an octet.
int countContigOnes(uint8_t octet);
// The prefix length of a dotted IPv4 mask text: 8 for each 255, 0 for an octet whose top bit
// is clear, else its one bits.
int derivePfxLenFromSubnetMask(const char *mask);
// The prefix length of a mask word in network order as it lies in memory.
int prefixOfMask(uint32_t mask);

// A manager's IPv6 text (at most kIpv6TextMax bytes, no zero inside) into 16 bytes: true when
// it is one address.
bool ipv6FromText(const uint8_t *bytes, uint32_t length, uint8_t out[16]);

// The LPD tables' cells: the whole OID decoded below ENT.2.4.3.6.16 (queues) or .17 (strings).
enum class LpdTable : uint8_t { None, Queue, String };
struct LpdCell {
    LpdTable table = LpdTable::None;
    int depth = 0; // arcs below the table leaf: 0 the leaf, 1 a column, 2 a cell, 3 longer
    uint32_t column = 0;
    uint32_t row = 0;
};
constexpr int kLpdLeafArcs = 12, kLpdCellArcs = 14;
LpdCell lpdCellDecode(const SnmpArc *oid, int count);

} // namespace priv

#endif
