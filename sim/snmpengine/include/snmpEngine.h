/*
 * The SNMP engine of the card: SNMPv1 and SNMPv2c messages (RFC 3416 operations, RFC 3417
 * transport rules, RFC 2578 types, RFC 3584 coexistence), the MIB tree with its method
 * routines, the answers of those routines, message builders and the SNMPv1 trap sender.
 * The agent reaches the engine only through this header; what the engine calls of the agent
 * (its receive loop and output routine) is the port snmpIo.h.
 *
 * Contract
 * --------
 * Messages in
 *   snmpdPktProcess(length, bytes, sender, local, cookie) takes one received datagram. It
 *   runs the whole request in the calling task: decoding, the community check, the method
 *   routines and the reply, which leaves through snmpIoWrite(cookie, reply, length, sender,
 *   local) before the call returns. Returns 0 when the message was handled (a reply sent
 *   when one was due), -1 when it was dropped: longer than SNMP_MAX_PACKET or malformed
 *   (snmpInASNParseErrs), of another version than 1, 2c or 3 (snmpInBadVersions), refused by
 *   the community check or by SNMPv3's checks (below), or when the reply could not be sent.
 *   Up to four tasks may call it at once: every request has its own memory.
 *   Decoding limits: definite lengths of at most 4 length bytes that stay inside their parent,
 *   OIDs of 1 to 128 sub-identifiers each below 2^32, INTEGER at most 4 content bytes,
 *   Counter32/Gauge32/TimeTicks/UInteger32 at most 5 (not negative), Counter64 at most 9;
 *   a GetBulk PDU in an SNMPv1 message is malformed. Negative GetBulk counts are 0.
 *   Reply limits by the sender's family (byte 1 of the socket address): 1447 bytes for IPv4
 *   (2) and IPv6 (28), 1448 for IPX (23), 586 for AppleTalk (16), 1490 for the link level (11:
 *   an 802.3 frame holds 1500 bytes, less the 3 of its 802.2 header and the 7 of the header
 *   the agent may lead a reply with), 8192 otherwise. A reply
 *   over the limit becomes tooBig (SNMPv2c: no var-binds; SNMPv1: the request's var-binds,
 *   or none when those do not fit either); GetBulk repetitions stop when the reply is full.
 *
 * Requests by PDU type, after the community check admitted the message
 *   Get, GetNext, GetBulk, Set: answered through the MIB tree (below). Response: the request
 *   id goes to the inform-reply routine when one is installed; no reply. Trap, SNMPv2-Trap,
 *   Inform, Report: counted and dropped.
 *   Without an installed community check every message is refused.
 *
 * MIB tree
 *   snmpdLeafAdd registers a leaf at an OID; the leaf stands for every OID below it (its
 *   instances). Leaves do not nest. The leaf is copied; its cookie stays the caller's.
 *   Method routines are called as routine(lastMatch, tcount, tlist, pkt, vb): lastMatch the
 *   last arc of the leaf's OID, tlist the tcount instance arcs below the leaf (for GetNext:
 *   the instance asked for when the asked name lies inside the leaf, else none). A routine
 *   may serve several var-binds at once: group_by_getproc_and_instance links the request's
 *   other var-binds of this phase whose leaf has the same routine and the same instance
 *   behind vb (vb->groupNext); it answers each of them. A routine answers every var-bind it
 *   serves exactly once (the answer calls below); a var-bind left without an answer gets
 *   genErr.
 *   Access: a Get of a leaf without read access answers noSuchName (SNMPv1) or
 *   noSuchObject without calling a routine; GetNext and GetBulk skip such leaves. A Set
 *   needs write access (else notWritable, SNMPv1 noSuchName) and a value of the leaf's tag
 *   (else wrongType, SNMPv1 badValue), except under SNMP_TAG_ANY.
 *   Views: a leaf is seen by a request when (leaf viewMask & pkt->viewMask) is not 0 and may
 *   be written when (leaf writeMask & pkt->viewMask) is not 0 as well; a mask of 0 in a leaf
 *   stands for every view. pkt->viewMask starts with every bit set; the community check may
 *   narrow it. Outside the view a Get answers noSuchObject, a Set noAccess.
 *   GetNext: the next routine answers the first instance above the asked one
 *   (nextproc_next_instance, then a getproc_got_* value) or nextproc_no_next, and the engine
 *   goes on with the next leaf. An answer that does not lie above the asked name is logged
 *   (level 2) and taken as no next, so no walk stops or loops. A leaf without a next routine
 *   has the engine's default: instance 0 of a scalar, through its get routine.
 *   SNMPv1 GetNext passes over Counter64 values (RFC 3584).
 *   Set: the test routines of every var-bind, then the set routines; when a set fails the
 *   undo routines that the set routines stored (vb->undo) run for the var-binds already set,
 *   last first, and the reply carries the failing status (undoFailed, index 0, when an undo
 *   fails). When every set succeeded the post-set hook runs; it may set an error itself.
 *   Error answers set pkt->errorStatus to their status (the first one stays) and
 *   pkt->errorIndex to the var-bind's place. Statuses pass unchanged into SNMPv2c replies;
 *   SNMPv1 replies map the SNMPv2 statuses as RFC 3584 4.4 says. Statuses above 18 (100,
 *   all PML slots taken) pass unchanged into both.
 *   The tree may change while requests run: a request copies each leaf it matched.
 *
 * Memory and ownership
 *   snmpdMemoryAlloc/Free take the card's heap. A string or OID answer with dynamic 1 hands
 *   its buffer (from snmpdMemoryAlloc) to the engine, which frees it; with dynamic 0 the
 *   engine copies it at once. vb->priv with vb->privRelease: released (privRelease(vb)) when
 *   the var-bind ends; snmpVbPrivFree frees priv with snmpdMemoryFree. pkt->priv: the
 *   private-release routine installed by snmpdInitFinish runs at the end of every request.
 *
 * Tasks
 *   snmpdInit starts "tSnmpd" (priority 69, stack 20480), whose snmpdMain calls the agent's
 *   snmpIoMain, and "tSnmpTmr" (priority 70, stack 8192), which runs the engine's timers.
 *   snmpIoClose runs when "tSnmpd" ends or is deleted. snmpdShutdown ends both tasks.
 *
 * Threads
 *   Every call may come from any task. Counters are updated atomically.
 */
#ifndef SNMP_ENGINE_H
#define SNMP_ENGINE_H

#include <stdarg.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- versions (message version field) */
#define SNMP_VERSION_1 0
#define SNMP_VERSION_2C 1
#define SNMP_VERSION_3 3

/* ---- PDU types (the low bits of the context tag 0xA0 + n) */
#define SNMP_PDU_GET 0
#define SNMP_PDU_GETNEXT 1
#define SNMP_PDU_RESPONSE 2
#define SNMP_PDU_SET 3
#define SNMP_PDU_TRAP 4
#define SNMP_PDU_GETBULK 5
#define SNMP_PDU_INFORM 6
#define SNMP_PDU_TRAP2 7
#define SNMP_PDU_REPORT 8

/* ---- value tags */
#define SNMP_TAG_INTEGER 0x02
#define SNMP_TAG_OCTET_STRING 0x04
#define SNMP_TAG_NULL 0x05
#define SNMP_TAG_OBJECT_ID 0x06
#define SNMP_TAG_IPADDRESS 0x40
#define SNMP_TAG_COUNTER32 0x41
#define SNMP_TAG_GAUGE32 0x42
#define SNMP_TAG_TIMETICKS 0x43
#define SNMP_TAG_OPAQUE 0x44
#define SNMP_TAG_COUNTER64 0x46
#define SNMP_TAG_UINTEGER32 0x47
#define SNMP_TAG_NO_SUCH_OBJECT 0x80
#define SNMP_TAG_NO_SUCH_INSTANCE 0x81
#define SNMP_TAG_END_OF_MIB_VIEW 0x82
/* leaf type tag only: values of any type (the routines choose the type of each answer) */
#define SNMP_TAG_ANY 0x5b

/* ---- error statuses (RFC 3416) */
#define SNMP_ERR_NOERROR 0
#define SNMP_ERR_TOOBIG 1
#define SNMP_ERR_NOSUCHNAME 2
#define SNMP_ERR_BADVALUE 3
#define SNMP_ERR_READONLY 4
#define SNMP_ERR_GENERR 5
#define SNMP_ERR_NOACCESS 6
#define SNMP_ERR_WRONGTYPE 7
#define SNMP_ERR_WRONGLENGTH 8
#define SNMP_ERR_WRONGENCODING 9
#define SNMP_ERR_WRONGVALUE 10
#define SNMP_ERR_NOCREATION 11
#define SNMP_ERR_INCONSISTENTVALUE 12
#define SNMP_ERR_RESOURCEUNAVAILABLE 13
#define SNMP_ERR_COMMITFAILED 14
#define SNMP_ERR_UNDOFAILED 15
#define SNMP_ERR_AUTHORIZATIONERROR 16
#define SNMP_ERR_NOTWRITABLE 17
#define SNMP_ERR_INCONSISTENTNAME 18

/* ---- limits */
#define SNMP_MAX_PACKET 2048 /* longest message taken in */
#define SNMP_MAX_OID_ARCS 128 /* sub-identifiers of one OID */
#define SNMP_MAX_REPLY 8192 /* largest reply of any transport */

typedef uint32_t SnmpArc;

typedef struct SnmpOid {
    uint32_t count;
    SnmpArc *arcs; /* engine memory */
} SnmpOid;

typedef struct SnmpValue {
    uint8_t tag; /* SNMP_TAG_* */
    union {
        int32_t i32; /* INTEGER */
        uint32_t u32; /* Counter32, Gauge32, TimeTicks, UInteger32 */
        uint64_t u64; /* Counter64 */
        uint8_t ip[4]; /* IpAddress, network order */
        struct {
            uint32_t length;
            uint8_t *bytes; /* engine memory; OCTET STRING and Opaque */
        } str;
        SnmpOid oid; /* OBJECT IDENTIFIER */
    } v;
} SnmpValue;

typedef struct SnmpPkt SnmpPkt;
typedef struct SnmpVb SnmpVb;

/* Method routine: (last arc of the leaf's OID, instance arc count, instance arcs, request,
 * var-bind). */
typedef void (*SnmpLeafRoutine)(SnmpArc lastMatch, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb);
typedef void (*SnmpVbRelease)(SnmpVb *vb);

/* ---- leaf type word: SNMP_LEAF | access | value tag */
#define SNMP_LEAF 0x10000u
#define SNMP_ACCESS_READ_ONLY 0x100u
#define SNMP_ACCESS_WRITE_ONLY 0x200u
#define SNMP_ACCESS_READ_WRITE 0x300u
#define SNMP_LEAF_TAG(type) ((type)&0xFFu)
#define SNMP_LEAF_ACCESS(type) (((type) >> 8) & 3u) /* 1 read-only, 2 write-only, 3 read-write */

typedef struct SnmpMibLeaf {
    uint32_t type;
    SnmpLeafRoutine test; /* needed with write access */
    SnmpLeafRoutine get; /* needed with read access */
    SnmpLeafRoutine set; /* needed with write access */
    SnmpLeafRoutine next; /* null: the engine's default (instance 0 through get) */
    void *cookie;
    uint32_t locator; /* the registrant's own word */
    uint32_t viewMask; /* 0: every view */
    uint32_t writeMask; /* 0: every view */
} SnmpMibLeaf;

struct SnmpVb {
    SnmpOid name;
    SnmpValue value;
    SnmpArc lastMatch; /* last arc of the matched leaf's OID */
    SnmpMibLeaf leaf; /* copy of the matched leaf */
    void *priv; /* the routines' private area */
    SnmpVbRelease privRelease; /* releases priv when the var-bind ends (snmpVbPrivFree) */
    SnmpLeafRoutine undo; /* stored by a set routine */
    SnmpVb *groupNext; /* next var-bind of this one's group */
    /* the engine's own */
    uint32_t place; /* 1-based place in the request */
    uint32_t leafLen; /* arcs of the leaf's OID at the start of name */
    uint32_t instCount;
    SnmpArc *inst; /* the instance handed to the routine */
    uint8_t state;
    uint8_t flags;
    uint8_t answer;
    uint8_t claimed;
};

typedef struct SnmpVbList {
    uint32_t count;
    SnmpVb *vbs;
} SnmpVbList;

struct SnmpPkt {
    int version; /* SNMP_VERSION_1, SNMP_VERSION_2C or SNMP_VERSION_3 */
    int pduType; /* SNMP_PDU_* */
    uint32_t communityLength;
    uint8_t *community; /* zero-terminated copy */
    int32_t requestId;
    int32_t errorStatus;
    int32_t errorIndex;
    int32_t nonRepeaters; /* GetBulk, negatives made 0 */
    int32_t maxRepetitions;
    /* SNMPv1 Trap-PDU */
    SnmpOid enterprise;
    uint8_t agentAddress[4];
    int32_t genericTrap;
    int32_t specificTrap;
    uint32_t timeStamp;
    SnmpVbList vbl; /* the var-binds of the phase now running */
    void *priv; /* the agent's per-request area */
    uint8_t sender[28]; /* socket addresses: length byte, family byte, ... */
    uint8_t local[28];
    uint32_t viewMask;
    void *cookie; /* transport cookie of snmpdPktProcess */
    /* the engine's own */
    uint32_t replyLimit;
    int phase;
    int groupingOff;
    struct SnmpV3Msg *v3; /* SNMPv3: the message's security and scope */
};

/* ---- encode buffer: start null makes the encoder allocate (EBufferClean frees it) */
typedef struct SnmpEBuffer {
    uint8_t *start;
    uint32_t size; /* room in start */
    uint32_t length; /* encoded bytes */
    int owned; /* start came from the engine */
} SnmpEBuffer;

/* ---- statistics of MIB-II's snmp group (RFC 1213 1.3.6.1.2.1.11) and the agent's additions */
typedef struct SnmpStats {
    uint32_t snmpInPkts; /* 1 */
    uint32_t snmpOutPkts; /* 2 */
    uint32_t snmpInBadVersions; /* 3 */
    uint32_t snmpInBadCommunityNames; /* 4 */
    uint32_t snmpInBadCommunityUses; /* 5 */
    uint32_t snmpInASNParseErrs; /* 6 */
    uint32_t snmpInTooBigs; /* 8 */
    uint32_t snmpInNoSuchNames; /* 9 */
    uint32_t snmpInBadValues; /* 10 */
    uint32_t snmpInReadOnlys; /* 11 */
    uint32_t snmpInGenErrs; /* 12 */
    uint32_t snmpInTotalReqVars; /* 13 */
    uint32_t snmpInTotalSetVars; /* 14 */
    uint32_t snmpInGetRequests; /* 15 */
    uint32_t snmpInGetNexts; /* 16 */
    uint32_t snmpInSetRequests; /* 17 */
    uint32_t snmpInGetResponses; /* 18 */
    uint32_t snmpInTraps; /* 19 */
    uint32_t snmpOutTooBigs; /* 20 */
    uint32_t snmpOutNoSuchNames; /* 21 */
    uint32_t snmpOutBadValues; /* 22 */
    uint32_t snmpOutGenErrs; /* 24 */
    uint32_t snmpOutGetRequests; /* 25 */
    uint32_t snmpOutGetNexts; /* 26 */
    uint32_t snmpOutSetRequests; /* 27 */
    uint32_t snmpOutGetResponses; /* 28 */
    uint32_t snmpOutTraps; /* 29 */
    uint32_t snmpEnableAuthenTraps; /* 30: 1 enabled, 2 disabled */
    uint32_t snmpSilentDrops; /* RFC 3418: replies that could not be sent even as tooBig */
    uint32_t snmpInvalidMsgs; /* RFC 3412 */
} SnmpStats;

extern SnmpStats snmpStats;
/* Adds 1 to a counter of snmpStats (atomically). */
void snmpdStatInc(uint32_t *counter);

/* ---- hooks installed by the agent */
/* Community check of SNMPv1/v2c messages: 0 admits, non-zero refuses (the message is dropped). */
typedef int (*SnmpCommunityValidate)(SnmpPkt *pkt, const void *sender, const void *local);
/* Sender check of SNMPv3 messages, after USM admitted one: 0 admits, non-zero refuses. */
typedef int (*SnmpAddressValidate)(SnmpPkt *pkt, const void *sender, const void *local);
/* After every set routine of a Set succeeded; may set pkt->errorStatus/errorIndex; non-zero
 * is a failure (genErr when it set no status). */
typedef int (*SnmpPostSetHook)(SnmpPkt *pkt);
typedef void (*SnmpInformReply)(int32_t requestId);
typedef void (*SnmpPrivRelease)(SnmpPkt *pkt);

void snmpdInitFinish(SnmpPrivRelease release);
void snmpdValidateInstall(SnmpCommunityValidate community, SnmpAddressValidate address);
void snmpdPostSetInstall(SnmpPostSetHook hook);
void snmpdInformReplyInstall(SnmpInformReply reply);

/* ---- engine start and end */
/* Starts "tSnmpd" and "tSnmpTmr"; 0, or -1 when a task cannot be created or the engine runs. */
int snmpdInit(void);
/* The body of "tSnmpd": calls snmpIoMain and returns its result. */
int snmpdMain(void);
/* Ends both tasks (snmpIoClose runs); 0. */
int snmpdShutdown(void);
/* Runs routine(arg) in "tSnmpTmr" once, ticks (of sysClkRateGet) from now. An id above 0, or
 * -1 (engine not started, no memory). */
int snmpdTimerStart(uint32_t ticks, void (*routine)(void *arg), void *arg);
/* 0 when the timer was still waiting (it will not run), -1 otherwise. */
int snmpdTimerCancel(int id);
/* Hundredths of a second since snmpdInit (since the clock's start before it). */
uint32_t snmpdUpTime(void);

/* ---- packet processing */
int snmpdPktProcess(int length, const uint8_t *bytes, const void *sender, const void *local, void *cookie);

/* ---- tree */
#define SNMP_TREE_EINVAL (-1) /* bad OID or leaf (routines missing for its access) */
#define SNMP_TREE_EEXIST (-2) /* a leaf is there, above or below */
#define SNMP_TREE_ENOMEM (-3)
#define SNMP_TREE_ENOENT (-4)
int snmpdLeafAdd(int count, const SnmpArc *oid, const SnmpMibLeaf *leaf);
int snmpdLeafRemove(int count, const SnmpArc *oid);

/* Links behind vb the var-binds of this phase still to be served whose leaf has vb's routine
 * for the phase and whose instance equals tlist. */
void group_by_getproc_and_instance(SnmpPkt *pkt, SnmpVb *vb, int tcount, const SnmpArc *tlist);

/* ---- answers of the method routines */
void getproc_got_int32(SnmpPkt *pkt, SnmpVb *vb, int32_t value);
/* tag: Counter32, Gauge32, TimeTicks or UInteger32 */
void getproc_got_uint32(SnmpPkt *pkt, SnmpVb *vb, uint32_t value, uint8_t tag);
void getproc_got_uint64(SnmpPkt *pkt, SnmpVb *vb, uint64_t value); /* Counter64 */
/* tag: OCTET STRING or Opaque (IpAddress with length 4) */
void getproc_got_string(SnmpPkt *pkt, SnmpVb *vb, uint32_t length, uint8_t *buffer, int dynamic, uint8_t tag);
/* the address in network order, as it lies in memory */
void getproc_got_ip_address(SnmpPkt *pkt, SnmpVb *vb, uint32_t address);
void getproc_got_object_id(SnmpPkt *pkt, SnmpVb *vb, int count, SnmpArc *arcs, int dynamic);
void getproc_got_empty(SnmpPkt *pkt, SnmpVb *vb); /* NULL */
void getproc_nosuchins(SnmpPkt *pkt, SnmpVb *vb);
void getproc_error(SnmpPkt *pkt, SnmpVb *vb, int status);
void getproc_good(SnmpPkt *pkt, SnmpVb *vb); /* done, the value left as it is */
/* The answer's name: the leaf's OID followed by count arcs (count 0 leaves the name). */
void nextproc_next_instance(SnmpPkt *pkt, SnmpVb *vb, int count, const SnmpArc *arcs);
void nextproc_no_next(SnmpPkt *pkt, SnmpVb *vb);
void nextproc_good(SnmpPkt *pkt, SnmpVb *vb);
void nextproc_error(SnmpPkt *pkt, SnmpVb *vb, int status);
void testproc_good(SnmpPkt *pkt, SnmpVb *vb);
void testproc_error(SnmpPkt *pkt, SnmpVb *vb, int status);
void setproc_good(SnmpPkt *pkt, SnmpVb *vb);
void setproc_error(SnmpPkt *pkt, SnmpVb *vb, int status);
void undoproc_good(SnmpPkt *pkt, SnmpVb *vb);
void undoproc_error(SnmpPkt *pkt, SnmpVb *vb, int status);

/* ---- memory */
void *snmpdMemoryAlloc(uint32_t size); /* null when there is no memory */
void snmpdMemoryFree(void *block); /* null: nothing */
/* Blocks of snmpdMemoryAlloc not yet freed (teardown checks). */
uint32_t snmpdMemoryInUse(void);
/* Release routine for vb->privRelease: frees vb->priv and clears it. */
void snmpVbPrivFree(SnmpVb *vb);

/* ---- log: 1 failures, 2 lesser failures, 3 traffic. Lines at or below the level set
 * (default 1) go to the console prefixed "snmpd: ". */
void snmpdLog(int level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void snmpdLogLevelSet(int level);

/* ---- OIDs and instances */
/* -1, 0 or 1 as the first OID sorts before, equal to or after the second. */
int oidcmp2(int count1, const SnmpArc *arcs1, int count2, const SnmpArc *arcs2);
/* "1.3.6.1" (a leading dot allowed) into at most maxArcs arcs: the count, or -1 for an empty
 * text, a character other than digits and dots, an empty arc, an arc of 2^32 or more, or more
 * than maxArcs arcs. */
int snmpOidStrToArray(const char *text, SnmpArc *arcs, int maxArcs);
/* The IPv4 address of the first four arcs, host order: 0, or -1 when there are fewer than
 * four or one is above 255. */
int snmpOidToIpHostOrder(int count, const SnmpArc *arcs, uint32_t *address);
/* The four arcs of an address given in host order (a number) ... */
void ip_to_rlist(uint32_t addressHostOrder, SnmpArc *arcs);
/* ... and of an address given as its four bytes in network order. */
void ip_to_llist(const uint8_t *address, SnmpArc *arcs);
/* Table get-next: the n-arc index from which a table's rows answer the asked instance (every
 * row at or above it): the instance padded with zeros when it is shorter than n, else its first
 * n arcs advanced by one (an arc at maxArc carries into the one before; arcs above maxArc
 * carry too). 0, or -1 when no index lies above the instance. */
int snmpNextIndex(int tcount, const SnmpArc *tlist, SnmpArc *index, int n, SnmpArc maxArc);
/* No next instance for vb and every var-bind of its group. */
void snmpNextError(SnmpPkt *pkt, SnmpVb *vb);

/* ---- builders (requests, traps and informs the agent sends itself) */
/* A packet of the given PDU type and version with vbCount empty var-binds. For GetBulk the
 * last two are non-repeaters and max-repetitions, else error status and index. Null when
 * there is no memory or a value is out of range. */
SnmpPkt *SNMP_Create_Request2(int pduType, int version, int communityLength, const uint8_t *community,
                              int32_t requestId, int vbCount, int32_t nonRepOrStatus, int32_t maxRepOrIndex);
/* Binds var-bind index of a packet: 0, or -1 (index out of range, bad OID or tag, no memory). */
int SNMP_Bind_Integer(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, int32_t value);
int SNMP_Bind_Unsigned_Integer(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, uint8_t tag,
                               uint32_t value);
int SNMP_Bind_Unsigned_Integer64(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, uint64_t value);
int SNMP_Bind_String(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, uint8_t tag, uint32_t length,
                     const uint8_t *bytes);
int SNMP_Bind_Object_ID(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, int valueCount,
                        const SnmpArc *value);
int SNMP_Bind_IP_Address(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name, const uint8_t *address);
int SNMP_Bind_Null(SnmpPkt *pkt, int index, int nameCount, const SnmpArc *name);
/* Encodes the packet into the buffer (allocated when start is null): 0, or -1 (unbound
 * var-bind, no room, no memory). */
int SNMP_Encode_Packet(SnmpPkt *pkt, SnmpEBuffer *buffer);
void EBufferClean(SnmpEBuffer *buffer);
void SNMP_Free(SnmpPkt *pkt);

/* Var-bind lists (notifications): the same binds on a list. */
SnmpVbList *VBList_Allocate(int count);
int VBL_Bind_Integer(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, int32_t value);
int VBL_Bind_Unsigned_Integer(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, uint8_t tag,
                              uint32_t value);
int VBL_Bind_Unsigned_Integer64(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, uint64_t value);
int VBL_Bind_String(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, uint8_t tag, uint32_t length,
                    const uint8_t *bytes);
int VBL_Bind_Object_ID(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, int valueCount,
                       const SnmpArc *value);
int VBL_Bind_IP_Address(SnmpVbList *list, int index, int nameCount, const SnmpArc *name, const uint8_t *address);
int VBL_Bind_Null(SnmpVbList *list, int index, int nameCount, const SnmpArc *name);
void VBList_Free(SnmpVbList *list);

/* Trap sender. version 0: an SNMPv1 Trap-PDU (enterprise, agent address, generic and
 * specific trap, time stamp snmpdUpTime, vbCount var-binds filled by
 * bind(pkt, cookie), which returns 0 or the failing bind's result); 1 and 3: an SNMPv2-Trap or
 * InformRequest of the same trap (RFC 3584 3.1: sysUpTime.0, snmpTrapOID.0, the var-binds,
 * snmpTrapEnterprise.0), request id 0 ... counting. Each destination (a socket address) gets it
 * through snmpIoWrite(&kind, ..., destination, local); every send counts snmpOutTraps and
 * snmpOutPkts. buffer: the encode buffer, or null for one of the engine's. Returns the number
 * of destinations reached (at least 1), or -1 when none was reached, the trap could not be
 * built, or the version is another ("Invalid SNMP version for trap creation\n" logged). */
typedef int (*SnmpTrapBind)(SnmpPkt *pkt, void *cookie);
int snmpdTrapSend(int kind, int destinationCount, const void *const *destinations, const void *local, int version,
                  int communityLength, const uint8_t *community, const SnmpArc *enterprise, int enterpriseCount,
                  const uint8_t *agentAddress, int generic, int specific, int vbCount, SnmpTrapBind bind, void *cookie,
                  SnmpEBuffer *buffer);

/* ---- SNMPv3 (RFC 3411 to 3415, RFC 3826)
 *
 * Messages: snmpdPktProcess takes SNMPv3 messages too. The engine is authoritative for the
 * requests it receives: the header (msgID, msgMaxSize of at least 484, flags, security model
 * 3), the USM parameters (engine ID empty or of 5 to 32 bytes, user name at most 32, the
 * authentication parameters exactly 12 bytes and the privacy parameters 8 when the flags ask
 * for them), the user (HMAC-MD5-96 or HMAC-SHA-96; CBC-DES or CFB128-AES-128), the digest
 * (compared in constant time), the 150 s time window, the decryption, the context engine ID
 * and the context name are checked in that order. A failure counts in snmpV3Stats and, when
 * the message is reportable, answers the Report RFC 3412 and RFC 3414 prescribe (discovery:
 * usmStatsUnknownEngineIDs with the engine ID, boots and time); the message is dropped.
 * An admitted request passes the sender check (snmpIoAddressValidate) and VACM: the
 * user's group (security model USM), the best access entry for the group, context, model and
 * level, and its read view (Get, GetNext, GetBulk) or write view (Set). No group or entry, an
 * empty or unknown view: authorizationError. Each var-bind is checked against the view: a Get
 * outside it answers noSuchObject, GetNext and GetBulk pass over it, a Set answers noAccess.
 * The reply has the request's msgID, level and user, a fresh salt, and fits the smaller of
 * msgMaxSize and the sender's limit. The community check is not called for SNMPv3.
 *
 * Tables: the engine keeps its SNMPv3 tables in its own memory, guarded by one lock. Rows are
 * copied in and out whole; every row carries its storage type and row status (RFC 2579).
 * A row's index is its leading name fields (per table below). The user table holds at most
 * three users whose storage is not permanent: those are kept nonVolatile, a fourth is refused.
 */
#define SNMP_SEC_MODEL_ANY 0
#define SNMP_SEC_MODEL_V1 1
#define SNMP_SEC_MODEL_V2C 2
#define SNMP_SEC_MODEL_USM 3
#define SNMP_SEC_LEVEL_NOAUTH 1
#define SNMP_SEC_LEVEL_AUTH 2
#define SNMP_SEC_LEVEL_PRIV 3
#define SNMP_USM_AUTH_NONE 1
#define SNMP_USM_AUTH_MD5 2 /* usmHMACMD5AuthProtocol, 16-byte key */
#define SNMP_USM_AUTH_SHA 3 /* usmHMACSHAAuthProtocol, 20-byte key */
#define SNMP_USM_PRIV_NONE 1
#define SNMP_USM_PRIV_DES 2 /* usmDESPrivProtocol, 16-byte key */
#define SNMP_USM_PRIV_AES 3 /* usmAesCfb128Protocol, 16-byte key */
#define SNMP_STORAGE_OTHER 1
#define SNMP_STORAGE_VOLATILE 2
#define SNMP_STORAGE_NONVOLATILE 3
#define SNMP_STORAGE_PERMANENT 4
#define SNMP_STORAGE_READONLY 5
#define SNMP_ROW_ACTIVE 1
#define SNMP_ROW_NOT_IN_SERVICE 2
#define SNMP_V3_NAME_MAX 32 /* names, view and context names */
#define SNMP_V3_ENGINE_ID_MAX 32
#define SNMP_V3_TAGS_MAX 255 /* tag lists and tags */
#define SNMP_V3_SUBTREE_MAX 128

typedef struct SnmpV3Name {
    uint8_t length;
    uint8_t text[SNMP_V3_NAME_MAX];
} SnmpV3Name;

typedef struct SnmpV3Subtree {
    uint32_t count;
    SnmpArc arcs[SNMP_V3_SUBTREE_MAX];
    uint8_t maskLength; /* 0: every arc counts */
    uint8_t mask[16];
} SnmpV3Subtree;

/* index: engine ID, name */
typedef struct SnmpUsmUser {
    uint8_t engineIdLength;
    uint8_t engineId[SNMP_V3_ENGINE_ID_MAX];
    SnmpV3Name name;
    int authProtocol; /* SNMP_USM_AUTH_* */
    int privProtocol; /* SNMP_USM_PRIV_* */
    uint8_t authKeyLength;
    uint8_t authKey[20]; /* localized */
    uint8_t privKeyLength;
    uint8_t privKey[16];
    int storage;
    int status;
} SnmpUsmUser;

/* index: security model, security name */
typedef struct SnmpVacmGroup {
    int model;
    SnmpV3Name securityName;
    SnmpV3Name groupName;
    int storage;
    int status;
} SnmpVacmGroup;

/* index: group name, context prefix, security model, security level */
typedef struct SnmpVacmAccess {
    SnmpV3Name groupName;
    SnmpV3Name contextPrefix;
    int model;
    int level;
    int contextMatch; /* 1 exact, 2 prefix */
    SnmpV3Name readView;
    SnmpV3Name writeView;
    SnmpV3Name notifyView;
    int storage;
    int status;
} SnmpVacmAccess;

/* index: view name, subtree */
typedef struct SnmpVacmView {
    SnmpV3Name viewName;
    SnmpV3Subtree subtree;
    int type; /* 1 included, 2 excluded */
    int storage;
    int status;
} SnmpVacmView;

/* index: name */
typedef struct SnmpTargetAddr {
    SnmpV3Name name;
    int domain; /* last arc of snmpUDPDomain 1.3.6.1.6.1.1 or snmpIPXDomain 1.3.6.1.6.1.5 */
    uint8_t addressLength; /* 6 (UDP: address, port) or 12 (IPX) */
    uint8_t address[12];
    uint32_t timeout; /* hundredths of a second */
    uint32_t retryCount;
    uint8_t tagListLength;
    uint8_t tagList[SNMP_V3_TAGS_MAX];
    SnmpV3Name params;
    int storage;
    int status;
} SnmpTargetAddr;

/* index: name */
typedef struct SnmpTargetParams {
    SnmpV3Name name;
    int mpModel; /* 3 SNMPv3 */
    int securityModel;
    SnmpV3Name securityName;
    int level;
    int storage;
    int status;
} SnmpTargetParams;

/* index: name */
typedef struct SnmpNotify {
    SnmpV3Name name;
    uint8_t tagLength;
    uint8_t tag[SNMP_V3_TAGS_MAX];
    int type; /* 1 trap, 2 inform */
    int storage;
    int status;
} SnmpNotify;

/* index: target parameters name */
typedef struct SnmpNotifyFilterProfile {
    SnmpV3Name paramsName;
    SnmpV3Name profileName;
    int storage;
    int status;
} SnmpNotifyFilterProfile;

/* index: profile name, subtree */
typedef struct SnmpNotifyFilter {
    SnmpV3Name profileName;
    SnmpV3Subtree subtree;
    int type; /* 1 included, 2 excluded */
    int storage;
    int status;
} SnmpNotifyFilter;

typedef enum SnmpV3Table {
    SNMP_V3_USER = 0, /* SnmpUsmUser */
    SNMP_V3_GROUP, /* SnmpVacmGroup */
    SNMP_V3_ACCESS, /* SnmpVacmAccess */
    SNMP_V3_VIEW, /* SnmpVacmView */
    SNMP_V3_TARGET_ADDR, /* SnmpTargetAddr */
    SNMP_V3_TARGET_PARAMS, /* SnmpTargetParams */
    SNMP_V3_NOTIFY, /* SnmpNotify */
    SNMP_V3_FILTER_PROFILE, /* SnmpNotifyFilterProfile */
    SNMP_V3_FILTER, /* SnmpNotifyFilter */
    SNMP_V3_TABLES
} SnmpV3Table;

#define SNMP_V3_EINVAL (-1) /* a field out of its range */
#define SNMP_V3_EEXIST (-2) /* a row with that index is there */
#define SNMP_V3_EFULL (-3) /* no room (a fourth user that is not permanent) */
#define SNMP_V3_ENOENT (-4)

/* Adds a copy of the row (the table's row type): 0 or SNMP_V3_E*. */
int snmpdV3RowAdd(int table, const void *row);
/* Copies the row at position (0, 1, ... in the table's index order): 0, or SNMP_V3_ENOENT past the end. */
int snmpdV3RowGet(int table, int position, void *row);
/* Removes the row with the index of the given row: 0 or SNMP_V3_ENOENT. */
int snmpdV3RowRemove(int table, const void *row);
/* Rows in the table. */
int snmpdV3RowCount(int table);
/* Contexts (at most 8, names of at most 32 bytes): 0, or SNMP_V3_E*. */
int snmpdV3ContextAdd(const char *name);
void snmpdV3ContextsClear(void);

/* The engine ID (5 to 32 bytes), snmpEngineBoots and the snmpEngineTime to count on from:
 * 0 or -1. Until it is set the engine drops every SNMPv3 message. */
int snmpdV3EngineSet(const uint8_t *engineId, int length, uint32_t boots, uint32_t time);
/* The engine ID into the buffer: its length, or -1 (not set, buffer too small). */
int snmpdV3EngineIdGet(uint8_t *buffer, int size);
uint32_t snmpdV3EngineBoots(void);
/* Registers the engine's own SNMPv3 scalars in the tree (once): snmpEngineID, snmpEngineBoots,
 * snmpEngineTime, snmpEngineMaxMessageSize, snmpMPDStats, snmpUnavailableContexts,
 * snmpUnknownContexts and usmStats, read-only. */
void snmpdV3MibRegister(void);
/* usmUserTable (RFC 3414 5, registered with the scalars): rows made by createAndGo or
 * createAndWait (a fourth user that is not permanent: resourceUnavailable), cloned from another
 * user, keys changed by KeyChange values (the Own columns by the user itself only), destroyed;
 * the key columns read zero-length. vacmSecurityToGroupTable, vacmAccessTable and
 * vacmViewTreeFamilyTable (RFC 3415) likewise, rows made by createAndGo and destroyed. The
 * routine installed here runs after each set of a row, with its table (SNMP_V3_*). */
typedef void (*SnmpV3TableChange)(int table);
void snmpdV3TableChangeInstall(SnmpV3TableChange changed);
/* The check installed here runs before a manager's set makes or changes a row of the VACM,
 * target or notification tables (its table, the row as it would be): 0 refuses the set with
 * wrongLength (the row would not fit where the agent keeps it), else it goes on. */
typedef int (*SnmpV3RowFits)(int table, const void *row);
void snmpdV3RowFitsInstall(SnmpV3RowFits fits);
uint32_t snmpdV3EngineTime(void); /* seconds */

/* SNMPv3 notifications (RFC 3413 3.3). SNMP_Send_Notify sends an SNMPv2-Trap or an
 * InformRequest of trapOid (sysUpTime.0, snmpTrapOID.0, then vbCount var-binds that
 * bind(pkt, bindCookie) fills at 0 ... vbCount-1) to every active target address whose tag list
 * holds the tag of an active notify entry named notifyName (null: every entry), the entry's
 * type choosing trap (1) or inform (2), under the target parameters it names (SNMPv3, USM, its
 * security name and level) and the path's context name.
 *
 * Each message to a target leaves through path->complete(target, path->local, pkt, cookie):
 * target a 16-byte IPv4 socket address (length 16, family 2, port and address in network
 * order), pkt the built message, which the routine encodes with SNMP_Encode_Packet and sends;
 * it answers the sent byte count, or -1 when it did not send (the cookie it was given does not
 * match the target, no open path). The cookie is path->cookie for a target's first message
 * and null for the engine's later ones. A null complete sends through snmpIoWrite on
 * transport kind 1. Every message sent counts snmpOutTraps and snmpOutPkts.
 *
 * Traps are sent under this engine's ID (the user with this engine's ID). Informs belong to
 * the receiver's engine (RFC 3414 4): the engine first discovers it (a reportable
 * noAuthNoPriv Get without var-binds, whose Report carries the receiver's engine ID, boots
 * and time; known receivers are remembered), then sends the inform under the user of the
 * parameters' security name with the receiver's engine ID, and keeps it until the Response
 * with its msgID and request id comes back from the target's address and port. An
 * authenticated Report usmStatsNotInTimeWindows sets the receiver's clock and the inform is
 * sent again at once (once). Without an answer the last message is sent again after the
 * target's time-out, at most its retry count times (the stepped card clock, "tSnmpTmr"); then,
 * or when the receiver has no user in the table, path->error(target, local, pkt, null) runs
 * (when given). At most 16 informs are pending; more are refused (error routine).
 *
 * SNMP_Send_Notify returns the targets reached (their first message sent; at least 1), or -1
 * when none. SNMP_Send_All sends through the entries "all-t" and "all-i". SNMP_Notify_Lookup:
 * the active entry of that name, 0 or -1. SNMP_Inform_Pending: the informs waiting for an
 * answer. */
typedef int (*SnmpNotifyComplete)(const void *target, const void *local, SnmpPkt *pkt, void *cookie);
typedef struct SnmpNotifyPath {
    const void *local; /* the local address handed to the routines, or null */
    const char *context; /* context name (null: the empty one) */
    SnmpNotifyComplete complete; /* null: snmpIoWrite on kind 1 */
    SnmpNotifyComplete error; /* a target not served; may be null */
    void *cookie;
} SnmpNotifyPath;
int SNMP_Notify_Lookup(const char *notifyName, SnmpNotify *entry);
int SNMP_Send_Notify(const char *notifyName, const SnmpArc *trapOid, int trapOidCount, int vbCount, SnmpTrapBind bind,
                     void *bindCookie, const SnmpNotifyPath *path);
int SNMP_Send_All(const SnmpArc *trapOid, int trapOidCount, int vbCount, SnmpTrapBind bind, void *bindCookie,
                  const SnmpNotifyPath *path);
int SNMP_Inform_Pending(void);

/* RFC 3414 A.2 key localization: 16 (MD5) or 20 (SHA-1) bytes into key; the length, or -1
 * (empty pass phrase, other protocol). */
int snmpdV3PasswordToKey(int authProtocol, const uint8_t *password, uint32_t passwordLength, const uint8_t *engineId,
                         uint32_t engineIdLength, uint8_t *key);

/* Counters of RFC 3412 (snmpMPDStats), RFC 3414 (usmStats) and RFC 3413's context counters. */
typedef struct SnmpV3Stats {
    uint32_t snmpUnknownSecurityModels;
    uint32_t snmpUnknownPDUHandlers;
    uint32_t snmpUnavailableContexts;
    uint32_t snmpUnknownContexts;
    uint32_t usmStatsUnsupportedSecLevels;
    uint32_t usmStatsNotInTimeWindows;
    uint32_t usmStatsUnknownUserNames;
    uint32_t usmStatsUnknownEngineIDs;
    uint32_t usmStatsWrongDigests;
    uint32_t usmStatsDecryptionErrors;
} SnmpV3Stats;
extern SnmpV3Stats snmpV3Stats;

#ifdef __cplusplus
}
#endif
#endif
