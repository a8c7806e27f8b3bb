/* Who wants which of the printer's PML traps: the trap leaves of the proxy (pmlTrapReg), the
 * pass-through leaf (passthruTrapReg) and the trap manager's applications (trapChangeRequest).
 * A trap is enabled at the printer when its first user asks for it and disabled when no user
 * is left. Registrations of the trap leaves persist in cKeyTrapDestTableWithPml (owner bit 0
 * of a row, ten PML entries of 36 bytes: u32 count, eight u32 components); the pass-through
 * table (four rows in that layout) lives in memory only. One lock covers the record's copy and
 * the pass-through table, so registrations of different tasks lose nothing.
 *
 * Every enable or disable reaches the printer on "/dev/vude/pmlRequest.N" (N the printer port)
 * as two exchanges: a get of the object, then the command. With the backplane not ready
 * (cKeyBpState not 4) nothing is sent and the change counts as done; the trap daemon enables
 * the recorded objects once it is. The exchanges count against the SNMP tasks' limit of three
 * (pmlTaskSlotTake). Every call may come from any task. */
#ifndef SNMP_TRAP_REG_H
#define SNMP_TRAP_REG_H

#include <stdint.h>

#include "pmlCodec.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MAX_PASSTHRU_TRAPDEST_CNT 4
#define TRAP_REG_MAX_ARCS 8
/* ENT.2.3.9.3.1.0, the pass-through object. */
extern const uint32_t passthruOid[13];
#define passthruOidLen 13

struct SnmpVb;

/* One enable or disable to the printer: 0 done (also when nothing was sent), 3 the printer
 * does not know the object, 5 it refused otherwise, -1 a failure of the channel, the codec or
 * the printer. The request's channel field is the printer port. */
int dispatchChangeRequest(int port, PmlRequest *request);
/* For the trap manager: 5 is always sent (-1 when the printer failed or does not know the
 * object, else 0); 6 only when no destination row, pass-through row or trap-manager
 * registration of the port holds the object (-1 when it is not sent). */
int trapChangeRequest(int port, int command, const uint32_t *oid, int count);
/* The var-bind's OBJECT IDENTIFIER (an SNMP name of a proxied object) as a change request: 3
 * outside the proxied subtrees, -1 another failure, else dispatchChangeRequest's answer. */
int pmlTrapStatusChange(int command, struct SnmpVb *vb, const void *address, int port);
/* The trap leaves: command 5 or 6 for the manager at the socket address (IPv4 or IPX). 0 done,
 * 3 an object that is no PML object or that the printer does not know, 5 refused, -1 failed
 * (also a full row or record). version: the request's SNMP version (SNMP_VERSION_*). */
int pmlTrapReg(int command, struct SnmpVb *vb, const void *manager, int port, int version);
/* The bookkeeping of a pass-through enable or disable the printer has accepted. Enable: 0, or
 * -1 (table full, bad arguments). Disable: 1 when the object must stay enabled, else 0. */
int passthruTrapReg(int command, const uint32_t *pmlOid, int count, const void *manager, int port, int version);
/* 0 when a row of the given destination record (or null: none) or of the pass-through table
 * holds the object, else -1. */
int pmlTrapOidInUsed(const uint32_t *oid, int count, const uint8_t *record);
/* The first differing components' difference, else the counts' difference. */
int cmpoid(const uint32_t *a, int na, const uint32_t *b, int nb);
/* The address part of a destination row for a manager's socket address: 0, or -1 for a family
 * other than 2 (IPv4) and 23 (IPX). Sets owner bit 0. */
int extractTrapAddr(uint8_t *row, const void *address);
/* The entry of a pass-through row to fill (the least recently filled when all are used). */
int getPmlEntry(int row);

/* One request and its reply (at most 256 bytes, decoded into reply, whose value buffer is the
 * calling thread's) on an open request channel whose largest datagram is size bytes: 0, or -1.
 * counted: the exchange takes one of the SNMP tasks' three slots (none free: -1). */
int pmlTrapExchange(int fd, int size, const PmlRequest *request, PmlRequest *reply, int counted);
/* The pass-through table: a copy of its four rows (zeros without a table); 1 when it exists. */
int passthruTrapTableCopy(uint8_t *rows);
/* Frees the pass-through table and empties the registrations (tests). */
void trapRegReset(void);

#ifdef __cplusplus
}
#endif
#endif
