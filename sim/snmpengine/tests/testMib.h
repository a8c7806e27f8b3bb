// The engine's test MIB under 1.3.6.1.3.77 (experimental arc):
//   .1.n.0  scalars sharing one set of routines (grouped): 1 descr (OCTET STRING, RO),
//           2 counter (Counter32 0xFFFFFFFF), 3 number (INTEGER, RW), 4 name (OCTET STRING, RW,
//           at most 32 bytes), 5 secret (INTEGER, write-only), 6 failing (INTEGER, RW: test
//           passes, set fails with commitFailed), 7 big (OCTET STRING of bigLength bytes, 1000
//           at start), 8 bigLength (INTEGER, RW, 0 to 8000), 9 address (IpAddress 192.0.2.7),
//           10 oid (OBJECT IDENTIFIER), 11 ticks (TimeTicks 4242), 12 gauge (Gauge32 7),
//           13 c64 (Counter64 2^32+1), 14 unsigned (UInteger32 4000000000),
//           15 hookCalls (Counter32: post-set hook calls)
//   .2.1.c.r table, rows 1, 2 and 5: c 1 index (INTEGER), 2 label (OCTET STRING, RW),
//           3 value (Gauge32)
//   .3      one leaf of any type standing for a subtree (a proxied device): instances 1.0,
//           2.0, 3.1.0 and 4.0, writable with any type; after the last instance its next
//           routine answers the first one again (not above the one asked)
//   .4.0    a scalar after the subtree (INTEGER 4)
//   .5.0    a scalar (INTEGER 0) whose get answers error 100 while it is made busy (all slots
//           of a proxy taken)
#ifndef TEST_MIB_H
#define TEST_MIB_H

#include <stdint.h>

#include <string>

#include "snmpEngine.h"

extern const SnmpArc kTestMibBase[]; // 1.3.6.1.3.77
constexpr int kTestMibBaseCount = 6;

// Registers the leaves, the community check and the post-set hook. 0 or the failing result.
int testMibRegister(void);
void testMibRemove(void);
// Values back to their start.
void testMibReset(void);

int32_t testMibNumber(void);
std::string testMibName(void);
std::string testMibLabel(int row);
int32_t testMibProxyInteger(void); // subtree instance 1.0
uint32_t testMibHookCalls(void);
void testMibSetBigLength(int32_t length);
// Makes the table's next routine answer the instance it was asked (a faulty row walker).
void testMibTableRepeats(bool on);
void testMibSetBusy(bool on);

// The community check: "public" reads (and receives Responses), "private" reads and writes,
// 127.0.0.1 is not special; anything else is refused.
int testCommunityValidate(SnmpPkt *pkt, const void *sender, const void *local);
int testPostSet(SnmpPkt *pkt);

#endif
