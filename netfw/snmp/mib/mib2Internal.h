// Inside MIB-II: what its groups share.
#ifndef MIB2_INTERNAL_H
#define MIB2_INTERNAL_H

#include <stddef.h>

// The card's description from its system objects, "%s,ROM %s,%s,ZV%02d,EEPROM %s" (the card
// name, BIOS revision, card type, card id and firmware revision) and, withDate, ",CIDATE %s"
// (the build date): its length, or -1 (with the data manager's errno) when one cannot be read.
int snmpMib2Describe(char *out, size_t size, int withDate);

#endif
