// Shared by the configuration and TCP groups: the IPv6 manager's readers (replaceable by
// tests), the test session of one group, and the requester's record.
#ifndef PRIV_CFG_H
#define PRIV_CFG_H

#include <stddef.h>
#include <stdint.h>

#include "ipv6Info.h"
#include "privMib.h"
#include "snmpEngine.h"

namespace priv {

using Ipv6InfoReader = int (*)(qvIPv6Info_t *records, int size);
using Ipv6RouterReader = int (*)(qvIPv6RouterInfo_t *records, int size);
// Null puts the IPv6 manager's own readers back.
void setIpv6Readers(Ipv6InfoReader info, Ipv6RouterReader routers);
// The records into the caller's bytes: the bytes written, or -1.
int ipv6Info(qvIPv6Info_t *records, int size);
int ipv6Routers(qvIPv6RouterInfo_t *records, int size);

constexpr int kIpv6InfoBytes = 640, kIpv6RouterBytes = 560;

// A read-write session of the SNMP configurator for one group's test; when this task already
// holds the agent's session (an earlier group of the request), that one (*own false). Null
// when neither can be had.
void *openTestSession(bool *own);
// Aborts a session of the test's own: 0, or -1 when the abort failed.
int closeTestSession(void *session, bool own);

// The requester's address text into key 0x185f0004 in the session: 0, or the session's status.
int recordRequester(const SnmpPkt *pkt, void *session);

// A scalar group whose writes a session carries: the value routine answers one var-bind for the
// step in the given session (the test's session in the test step, the agent's in the set
// step; null when the group has no session) and returns 0, or -1 after an error answer.
struct SessionGroup {
    const SnmpArc *oid; // below ENT
    int length;
    const Leaf *leaves;
    size_t count;
    int (*value)(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &leaf, void *session);
    SnmpArc first; // tested and set before the others of the request; 0 for none
    bool sessions; // false: no session in test and set
    int noAgentSession; // the set's answer when the agent's session cannot be had
};
// Registers every leaf (instance 0): get and next, test and set for writable ones. 0, or -1.
int registerSessionGroup(const SessionGroup &group);
// The undo routine: the agent's session aborted, then the value routine with step 5.
void sessionUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb);
// The step's good answer (set: with sessionUndo stored): 0.
int passed(int step, SnmpPkt *pkt, SnmpVb *vb);
// The configuration-status refusal for the step: -1.
int refuse(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t code);
// The step's failure answer with the status: -1.
int fail(int step, SnmpPkt *pkt, SnmpVb *vb, int status);
// Answers a text in get and next: 0, or -1.
int answerText(SnmpPkt *pkt, SnmpVb *vb, const char *text);

// Tables indexed by one row number, each column a leaf. oneRow: the instance is one row other
// than 0; nextRow: the row after the instance in a walk over rows 1 to rows, 0 for none.
bool oneRow(int tcount, const SnmpArc *tlist);
uint32_t nextRow(int tcount, const SnmpArc *tlist, uint32_t rows);
// A column's value routine: answers the var-bind for the step at the row in the session (null
// in get and next): 0, or -1 after the error answer.
using TableValue = int (*)(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t row, void *session);
// A written row's test: every var-bind of the group through the value routine in a test
// session, stopping at the first failure (the rest answered genErr); set: the same in the
// agent's session, commitFailed for the rest after a failure, the session then aborted.
void testTableGroup(SnmpPkt *pkt, SnmpVb *vb, uint32_t row, TableValue value);
void setTableGroup(SnmpPkt *pkt, SnmpVb *vb, uint32_t row, TableValue value);
// The good answer of test or set (with tableUndo stored) after a value routine's result r: 0,
// or -1 when r failed.
int tableSettled(int step, SnmpPkt *pkt, SnmpVb *vb, int r);
// Undo: the agent's session aborted.
void tableUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb);

constexpr uint32_t kErrOutOfRange = 0x8000000bu, kErrParamNotFound = 0x80000005u, kErrInvalidLength = 0x80000015u,
                   kErrAutoConfiged = 0xa000000cu;

// The configuration group's tables: access list, addresses, IPv6 routers, DNS suffixes.
int configTablesInit();
// The TCP group's LPD queue and string tables.
int lpdTablesInit();

} // namespace priv

#endif
