// Inside MIB-II: what its groups share.
#ifndef MIB2_INTERNAL_H
#define MIB2_INTERNAL_H

#include <stddef.h>

#include "snmpEngine.h"

// The card's description from its system objects, "%s,ROM %s,%s,ZV%02d,EEPROM %s" (the card
// name, BIOS revision, card type, card id and firmware revision) and, withDate, ",CIDATE %s"
// (the build date): its length, or -1 (with the data manager's errno) when one cannot be read.
int snmpMib2Describe(char *out, size_t size, int withDate);

// The writes of the ip and tcp tables (tableWrites.cpp), in the engine's form; the get and
// next routines are layerTables.cpp's.
void ipRouteEntryTest(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
void ipRouteEntrySet(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
void ipNetToMediaEntryTest(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
void ipNetToMediaEntrySet(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
void tcpConnEntryTest(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
void tcpConnEntrySet(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);

#endif
