/* The card's trap destinations and the repeat filter of its alerts.
 *
 * The IPv4 trap destination record cKeyTrapDestTableWithPml: three rows of 420 bytes, stored in
 * flash as they lie (offsets below). A row is empty while its address kind is 0; a row whose
 * owner flags fall to 0 is cleared. The FQDN record cKeyTrapFQDNTable: three rows of 260 bytes
 * (IPv4 address in network order, 0 = free; a host name of at most 255 characters).
 *
 * The MIB group ENT.2.13.1 (snmpTrapDestMibInit): trapDestNum (1, read-only), trapDestTable (2),
 * trapTest (3, write-only), trapSource (4, 0 to 3), trapFilterDelay (5; a write empties the
 * filter), trapFQDNNum (6, read-only), trapFQDNTable (7). Scalars have the instance 0.
 *   trapDestTable: instance column.row (row 1 to 3; column.row.entry for the PML column). A Set
 *   of the leaf itself asks about the requester (from its source address, UDP port 162 on add):
 *   0 removes it, 1 adds it (or marks its row as its own), any other value asks whether it is
 *   present; the answer's name is trapDestTable.1.<row> (4: none) and the value, for a query,
 *   1 or 0. Errors: noSuchName (2) for a missing or read-only column or no free row, badValue
 *   (3) for a wrong type or a value out of range. Walks go in instance order.
 *   trapFQDNTable: instance column.a.b.c.d; column 2 (the host name) is writable for an address
 *   held by an IPv4 row; an empty name clears the row.
 * Every write stores the whole record and the count of used rows.
 *
 * The filter (trapFilter): an alert id seen within the window (the larger of cKeyTrapFilterDelay
 * and cKeyInetTrapDestFilterDelay, in ticks of 10 ms; either at 0 turns the filter off) is
 * suppressed; ten entries, a full table passes without recording. For the printer-alert object
 * 1.6.2 (and for id 0) the object id must match as well.
 *
 * Every call may come from any task; the filter is the trap daemon's (one task). */
#ifndef SNMP_TRAP_DEST_H
#define SNMP_TRAP_DEST_H

#include <stdint.h>

#include "snmpEngine.h"

/* Row layout of cKeyTrapDestTableWithPml. */
#define TRAP_DEST_ROWS 3
#define TRAP_DEST_ROW_SIZE 420
#define TRAP_DEST_KIND 0 /* 0 empty, 1 IPv4, 2 IPX */
#define TRAP_DEST_ADDRESS 4 /* IPv4 network order; IPX network, high byte first */
#define TRAP_DEST_PORT 8 /* IPv4 UDP port, host order */
#define TRAP_DEST_NODE 8 /* IPX node, 6 bytes */
#define TRAP_DEST_SOCKET 14 /* IPX socket, high byte first */
#define TRAP_DEST_IPX_TYPE 16
#define TRAP_DEST_IPX_SIGNED 17
#define TRAP_DEST_COMMUNITY 20 /* 33 bytes, zero-terminated */
#define TRAP_DEST_VERSION 53 /* 0 SNMPv1 trap, 1 SNMPv2c trap, 2 SNMPv3, 3 SNMPv2c inform */
#define TRAP_DEST_TIMEOUT 54 /* u16 */
#define TRAP_DEST_RETRIES 56
#define TRAP_DEST_OWNER 58 /* u16: bit 0 PML registrations, bit 1 a destination of its own */
#define TRAP_DEST_PML 60 /* ten entries of 36 bytes: u32 count, eight u32 components */
#define TRAP_FQDN_ROWS 3
#define TRAP_FQDN_ROW_SIZE 260

/* Row layout of cKeyInetTrapDestTable (six rows of 556 bytes). */
#define INET_TRAP_ROWS 6
#define INET_TRAP_ROW_SIZE 556
#define INET_TRAP_STATUS 0 /* 1 active, 2 notInService, 3 notReady */
#define INET_TRAP_STYLE 1
#define INET_TRAP_VERSION 2 /* 0, 1 or 3 */
#define INET_TRAP_TYPE 3 /* 1 IPv4, 2 IPv6, 16 DNS name */
#define INET_TRAP_ERROR 4 /* u16 */
#define INET_TRAP_PORT 6 /* u16, host order */
#define INET_TRAP_ADDRESS 8 /* 256 bytes of text */
#define INET_TRAP_COMMUNITY 264 /* 33 bytes */
#define INET_TRAP_PML 297 /* 256 bytes */

#ifdef __cplusplus
extern "C" {
#endif

/* Registers ENT.2.13.1; 0, or -1. */
int snmpTrapDestMibInit(void);
/* Registers ENT.2.4.3.22.1, the InetAddress destinations: inetTrapDestNum (1, read-only),
 * inetTrapTest (3, write-only), the filter delay, base time-out, retry count, resolution order,
 * multiple-address behaviour and cache switch (4 to 9), and the table (2.1.<column>.<row>, rows
 * 1 to 6, every row present): row index, row status (1 active after the row's address, type
 * and port pass the checks; 2 notInService; 6 destroys it), address type (1, 2, 16), address,
 * port, community, version (0, 1, 3), style (1 to 3), PML object list and error value. A refused
 * column answers wrongValue (SNMPv1 badValue) and leaves its reason in the row's error value,
 * which is stored with the rest of the request's changes. PML objects are not registered with
 * the printer here: a non-empty list is answered empty, with error value 17. 0, or -1. */
int snmpInetTrapMibInit(void);

/* 1 when both rows have the same kind and, for IPv4, the same address (ports not compared),
 * for IPX the same node; else 0. Empty rows match nothing. */
int trap_addr_match(const uint8_t *row1, const uint8_t *row2);
/* A new row's settings: community "public" (with ".port+1" on a multi-port card), version
 * code 2 for an SNMPv3 requester (v3 non-zero), else 0, inform time-out 2, retry count 3. */
void trapDestDefaults(uint8_t *row, int port, int v3);

/* 1 send, 0 suppress (above). oid may be null with length 0. */
int trapFilter(uint32_t id, int length, const SnmpArc *oid);
/* Empties the filter at its next call. */
void trapFilterReset(void);

#ifdef __cplusplus
}
#endif
#endif
