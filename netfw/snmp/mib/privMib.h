// The private MIB's scalar groups: each leaf a table row (arc, key, kind, access, size), its
// routines shared by the groups, the group's value routine called with the step.
#ifndef PRIV_MIB_H
#define PRIV_MIB_H

#include <stddef.h>
#include <stdint.h>

#include <initializer_list>

#include "snmpEngine.h"

namespace priv {

constexpr SnmpArc kEnt[] = {1, 3, 6, 1, 4, 1, 32473};
constexpr int kEntLength = 7;

enum class Access : uint8_t { ReadOnly, ReadWrite, WriteOnly };

struct Leaf {
    SnmpArc arc;
    uint32_t key; // 0: no key of its own (the group's value routine answers)
    uint8_t kind; // SNMP_KIND_*
    Access access;
    uint16_t size; // text, structure and Unicode keys: the value's bytes (without terminator)
    uint8_t rule = 0; // the group's own rules for the leaf
};

// A group: its OID below ENT, its leaves, and the value routine the shared routines call for
// each var-bind with the step (get, next, test, set, undo); the routine answers the var-bind.
struct Group {
    const SnmpArc *oid;
    int length;
    const Leaf *leaves;
    size_t count;
    void (*value)(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &leaf);
};

// Registers every leaf of the group at ENT.oid.arc (scalars, instance 0): 0, or -1.
int registerGroup(const Group &group);

// Serves the var-bind from the leaf's key through the configuration-backed leaf routines,
// written straight into the data manager with undo (mode 2), or in the agent's session
// (mode 1). Answers the var-bind.
void serveKey(int step, SnmpPkt *pkt, SnmpVb *vb, const Leaf &leaf, int mode = 2);
// The same for a key of the given kind and size in the given session (null for mode 2), with
// the undo routine the set step stores: 0 with the value answered in get and next (test, set
// and undo leave the good answer to the caller), -1 after the error answer.
// extra: the key's value index.
int serveLeaf(int step, SnmpPkt *pkt, SnmpVb *vb, uint32_t key, uint8_t kind, uint32_t size, void *session, int mode,
              SnmpLeafRoutine undo, uint32_t extra);
// The requester's address as text for IPv4 and IPv6 senders, empty for any other transport.
void requesterText(const SnmpPkt *pkt, char *text, uint32_t size);
// Registers one leaf at ENT.below.arc: 0, or -1.
int addLeaf(const SnmpArc *below, int length, SnmpArc arc, const SnmpMibLeaf &leaf);
// Registers a read-only leaf of the tag with its get and next routines at base.below.arc: 0, or -1.
int addReadOnlyLeaf(const SnmpArc *base, int baseLength, std::initializer_list<SnmpArc> below, SnmpArc arc, uint8_t tag,
                    SnmpLeafRoutine get, SnmpLeafRoutine next);
// Answers a constant integer (get and next).
void serveConst(int step, SnmpPkt *pkt, SnmpVb *vb, int32_t value, int kind = 1);
// The data manager's no-such-key answer for the step.
void noSuchKey(int step, SnmpPkt *pkt, SnmpVb *vb);
// Good answer for test, set (storing the group's undo) and undo; nothing for get and next.
void good(int step, SnmpPkt *pkt, SnmpVb *vb);

// The manager's address as text (dotted IPv4, or the eight groups of IPv6) and its source port.
void managerAddress(const SnmpPkt *pkt, char *text, uint32_t size);
uint32_t managerPort(const SnmpPkt *pkt);
// The integer value of the var-bind.
inline uint32_t vbWord(const SnmpVb *vb) { return vb->value.v.u32; }

// Scalar get and get-next (instance 0 only) over the var-bind's group: the answer routine
// answers each var-bind for the step; other instances answer no such instance or no next.
using StepAnswer = void (*)(int step, SnmpPkt *pkt, SnmpVb *vb);
void scalarGetWith(int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb, StepAnswer answer);
void scalarNextWith(int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb, StepAnswer answer);

// Get and get-next of a table with one row (instance 1), column by column: the answer routine
// answers each var-bind for the step; other instances answer no such instance or no next.
void rowOneGetWith(int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb, StepAnswer answer);
void rowOneNextWith(int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb, StepAnswer answer);

// Routines of leaves that show no instance: every get answers no such instance, every
// get-next no next.
void noInstanceGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
void noInstanceNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);

// The request's value index (the multi-valued keys' index), 0 without one.
uint32_t valueIndex(const SnmpPkt *pkt);

} // namespace priv

#endif
