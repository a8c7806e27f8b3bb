// The VACM, target and notification tables over SNMP (RFC 3415 4, RFC 3413 4): vacmSecurityToGroupTable,
// vacmAccessTable, vacmViewTreeFamilyTable, snmpTargetAddrTable, snmpTargetParamsTable,
// snmpNotifyTable, snmpNotifyFilterProfileTable and snmpNotifyFilterTable on the
// engine's tables; rows made by createAndGo (all columns in the request) or createAndWait,
// changed while they exist, destroyed.
#include <string.h>

#include "snmpV3Internal.h"

namespace {

// RowStatus values as a manager writes them. Value 3 (notReady) is left out because an agent only
// reports it, and change() refuses it in a SET.
enum { RS_ACTIVE = 1, RS_NOT_IN_SERVICE = 2, RS_CREATE_AND_GO = 4, RS_CREATE_AND_WAIT = 5, RS_DESTROY = 6 };

// Each entry OID is the prefix of every name in its table: entry arcs, then one column arc, then
// the row's index. The view entry has 11 arcs where the others have 10, because its table sits one
// level deeper; entryArcs in kTables must match the array's length.
const SnmpArc kGroupEntry[] = {1, 3, 6, 1, 6, 3, 16, 1, 2, 1};
const SnmpArc kAccessEntry[] = {1, 3, 6, 1, 6, 3, 16, 1, 4, 1};
const SnmpArc kViewEntry[] = {1, 3, 6, 1, 6, 3, 16, 1, 5, 2, 1};

// ---- index pieces: a string led by its length

bool takeName(const SnmpArc *&p, int &left, SnmpV3Name *n, bool allowEmpty)
{
    // The size test comes before the cast, so a huge arc can't turn into a negative int, and the
    // last test makes sure that all the announced characters are present. With left = 3, the arcs
    // 2.97.98 pass (2 + 1 = 3), while 3.97.98 fails.
    if (left < 1 || p[0] > SNMP_V3_NAME_MAX || (!allowEmpty && p[0] == 0) || (int)p[0] + 1 > left)
        return false;
    n->length = (uint8_t)p[0];
    for (uint32_t i = 0; i < n->length; i++) {
        // An arc is 32 bits wide but stands for one octet here; a larger one would be cut down and
        // match another row's name.
        if (p[1 + i] > 255)
            return false;
        n->text[i] = (uint8_t)p[1 + i];
    }
    // The cursor moves only on success, past the length arc and the characters, so that the caller
    // can read the next index piece from p and judge the rest by left. After a failure n may be
    // partly filled and the row must be dropped.
    left -= 1 + n->length;
    p += 1 + n->length;
    return true;
}
int putName(SnmpArc *a, const SnmpV3Name &n)
{
    // Inverse of takeName: "ab" becomes 2.97.98 and the result is 3. An empty name still takes one
    // arc, the 0. The caller provides the room.
    a[0] = n.length;
    for (uint32_t i = 0; i < n.length; i++)
        a[1 + i] = n.text[i];
    return 1 + n.length;
}

// ---- one table's shape

struct Table {
    // Key of the engine's row store, handed to snmpdV3RowGet, snmpdV3RowAdd and snmpdV3RowRemove;
    // shapeOf() switches on it as well.
    int table;
    const SnmpArc *entry;
    uint32_t entryArcs;
    // Registration runs from firstColumn through statusColumn, so the status has to be the table's
    // last column. The storage column lies between them and, like the status, is handled by
    // change() and not by write.
    SnmpArc firstColumn, statusColumn, storageColumn;
    size_t rowSize;
    // Runs on a zeroed row, fills in the index fields and sets the defaults of columns that a
    // creating request may leave out. False means the arcs are no valid index for the table.
    bool (*parse)(int tcount, const SnmpArc *tlist, void *row); // the index into a fresh row
    // Inverse of parse: writes the row's index arcs and returns their count. Lookup and GETNEXT
    // compare these arcs and never the row's fields, so the two must agree exactly.
    int (*index)(const void *row, SnmpArc *arcs);
    void (*answer)(SnmpPkt *pkt, SnmpVb *vb, const void *row);
    // Checks one column's value and stores it in the caller's copy of the row; the engine's table
    // is untouched until change() adds that copy.
    int (*write)(SnmpArc column, const SnmpValue &v, void *row); // 0 or the error status
    // These two point into the table's shape object and not into a live row. Only their distance
    // from the start of that object is used, by statusOf() and storageOf().
    int *status;
    int *storage;
};

// ---- vacmSecurityToGroupTable: index model, security name; 3 group, 4 storage, 5 status

bool groupParse(int tcount, const SnmpArc *tlist, void *r)
{
    SnmpVacmGroup *g = (SnmpVacmGroup *)r;
    // A group row needs a definite security model, 1 to 3; 0 (any model) is refused here, though
    // accessParse() takes it.
    if (tcount < 2 || tlist[0] < 1 || tlist[0] > 3)
        return false;
    g->model = (int)tlist[0];
    const SnmpArc *p = tlist + 1;
    int left = tcount - 1;
    // Arcs left over after the name make the index invalid; otherwise several OIDs would lead to
    // the same row.
    return takeName(p, left, &g->securityName, false) && left == 0;
}
int groupIndex(const void *r, SnmpArc *a)
{
    const SnmpVacmGroup *g = (const SnmpVacmGroup *)r;
    a[0] = (SnmpArc)g->model;
    return 1 + putName(a + 1, g->securityName);
}
void groupAnswer(SnmpPkt *pkt, SnmpVb *vb, const void *r)
{
    const SnmpVacmGroup *g = (const SnmpVacmGroup *)r;
    // The answer functions take the column number from vb->lastMatch, and a column without a case
    // is answered as no such instance.
    switch (vb->lastMatch) {
    case 3:
        getproc_got_string(pkt, vb, g->groupName.length, (uint8_t *)g->groupName.text, 0, SNMP_TAG_OCTET_STRING);
        break;
    case 4: getproc_got_int32(pkt, vb, g->storage); break;
    case 5: getproc_got_int32(pkt, vb, g->status); break;
    default: getproc_nosuchins(pkt, vb); break;
    }
}
bool setText(const SnmpValue &v, SnmpV3Name *n, bool allowEmpty)
{
    // The length is tested before the copy because it bounds the memcpy and must fit the name's
    // length byte. The text is counted, not terminated, so zero octets in it are kept.
    if (v.tag != SNMP_TAG_OCTET_STRING || v.v.str.length > SNMP_V3_NAME_MAX || (!allowEmpty && v.v.str.length == 0))
        return false;
    n->length = (uint8_t)v.v.str.length;
    memcpy(n->text, v.v.str.bytes, n->length);
    return true;
}
int groupWrite(SnmpArc column, const SnmpValue &v, void *r)
{
    SnmpVacmGroup *g = (SnmpVacmGroup *)r;
    if (column == 3)
        return setText(v, &g->groupName, false) ? 0 : SNMP_ERR_WRONGVALUE;
    // Status and storage land here too: change() deals with them itself and must not pass them to
    // a write function.
    return SNMP_ERR_NOTWRITABLE;
}

// ---- vacmAccessTable: index group, context prefix, model, level; 4 match, 5-7 views, 8, 9

bool accessParse(int tcount, const SnmpArc *tlist, void *r)
{
    SnmpVacmAccess *a = (SnmpVacmAccess *)r;
    const SnmpArc *p = tlist;
    int left = tcount;
    // The two names have variable length, so model and level can be checked only once both are
    // taken and exactly two arcs remain. Model 0 is allowed and means any model; the level has no
    // such value and starts at 1. The context prefix may be empty.
    if (!takeName(p, left, &a->groupName, false) || !takeName(p, left, &a->contextPrefix, true) || left != 2 ||
        p[0] > 3 || p[1] < 1 || p[1] > 3)
        return false;
    a->model = (int)p[0];
    a->level = (int)p[1];
    // Exact match is the default, kept unless the request that creates the row writes column 4.
    a->contextMatch = 1;
    return true;
}
int accessIndex(const void *r, SnmpArc *arcs)
{
    const SnmpVacmAccess *a = (const SnmpVacmAccess *)r;
    // Group "ab", an empty prefix, model 3 and level 1 give 2.97.98.0.3.1, so the result is 3 + 1
    // + 2 = 6.
    int n = putName(arcs, a->groupName);
    n += putName(arcs + n, a->contextPrefix);
    arcs[n++] = (SnmpArc)a->model;
    arcs[n++] = (SnmpArc)a->level;
    return n;
}
void accessAnswer(SnmpPkt *pkt, SnmpVb *vb, const void *r)
{
    const SnmpVacmAccess *a = (const SnmpVacmAccess *)r;
    // The order follows columns 5, 6 and 7, so the column less 5 picks the view: column 6 gives
    // entry 1, the write view. accessWrite() relies on the same order.
    const SnmpV3Name *views[] = {&a->readView, &a->writeView, &a->notifyView};
    switch (vb->lastMatch) {
    case 4: getproc_got_int32(pkt, vb, a->contextMatch); break;
    case 5:
    case 6:
    case 7: {
        const SnmpV3Name *v = views[vb->lastMatch - 5];
        getproc_got_string(pkt, vb, v->length, (uint8_t *)v->text, 0, SNMP_TAG_OCTET_STRING);
        break;
    }
    case 8: getproc_got_int32(pkt, vb, a->storage); break;
    case 9: getproc_got_int32(pkt, vb, a->status); break;
    default: getproc_nosuchins(pkt, vb); break;
    }
}
int accessWrite(SnmpArc column, const SnmpValue &v, void *r)
{
    SnmpVacmAccess *a = (SnmpVacmAccess *)r;
    SnmpV3Name *views[] = {&a->readView, &a->writeView, &a->notifyView};
    if (column == 4) {
        if (v.tag != SNMP_TAG_INTEGER || (v.v.i32 != 1 && v.v.i32 != 2))
            return SNMP_ERR_WRONGVALUE;
        a->contextMatch = v.v.i32;
        return 0;
    }
    // An empty view name is accepted, as a row may grant no view for one of the three operations.
    if (column >= 5 && column <= 7)
        return setText(v, views[column - 5], true) ? 0 : SNMP_ERR_WRONGVALUE;
    return SNMP_ERR_NOTWRITABLE;
}

// ---- vacmViewTreeFamilyTable: index view name, subtree (led by its length); 3 mask, 4 type

bool viewParse(int tcount, const SnmpArc *tlist, void *r)
{
    SnmpVacmView *v = (SnmpVacmView *)r;
    const SnmpArc *p = tlist;
    int left = tcount;
    // The subtree's own length must account for all remaining arcs. For view "v" and subtree 1.3.6
    // the index is 1.118.3.1.3.6: after the name left is 4 and p[0] is 3, so 3 + 1 matches. The
    // limit is tested first, which keeps the cast and the copy below in range.
    if (!takeName(p, left, &v->viewName, false) || left < 1 || p[0] > SNMP_V3_SUBTREE_MAX || (int)p[0] + 1 != left)
        return false;
    v->subtree.count = p[0];
    memcpy(v->subtree.arcs, p + 1, p[0] * sizeof(SnmpArc));
    // Included (1) is the default type; the mask length stays 0 from the zeroed row until column 3
    // is written.
    v->type = 1;
    return true;
}
int viewIndex(const void *r, SnmpArc *arcs)
{
    const SnmpVacmView *v = (const SnmpVacmView *)r;
    int n = putName(arcs, v->viewName);
    arcs[n++] = v->subtree.count;
    memcpy(arcs + n, v->subtree.arcs, v->subtree.count * sizeof(SnmpArc));
    return n + (int)v->subtree.count;
}
void viewAnswer(SnmpPkt *pkt, SnmpVb *vb, const void *r)
{
    const SnmpVacmView *v = (const SnmpVacmView *)r;
    switch (vb->lastMatch) {
    case 3:
        getproc_got_string(pkt, vb, v->subtree.maskLength, (uint8_t *)v->subtree.mask, 0, SNMP_TAG_OCTET_STRING);
        break;
    case 4: getproc_got_int32(pkt, vb, v->type); break;
    case 5: getproc_got_int32(pkt, vb, v->storage); break;
    case 6: getproc_got_int32(pkt, vb, v->status); break;
    default: getproc_nosuchins(pkt, vb); break;
    }
}
int viewWrite(SnmpArc column, const SnmpValue &val, void *r)
{
    SnmpVacmView *v = (SnmpVacmView *)r;
    if (column == 3) {
        // An empty mask is valid and, by the VACM rules, counts as all ones, so each arc of the
        // subtree must match.
        if (val.tag != SNMP_TAG_OCTET_STRING || val.v.str.length > 16)
            return SNMP_ERR_WRONGVALUE;
        v->subtree.maskLength = (uint8_t)val.v.str.length;
        memcpy(v->subtree.mask, val.v.str.bytes, val.v.str.length);
        return 0;
    }
    if (column == 4) {
        if (val.tag != SNMP_TAG_INTEGER || (val.v.i32 != 1 && val.v.i32 != 2))
            return SNMP_ERR_WRONGVALUE;
        v->type = val.v.i32;
        return 0;
    }
    return SNMP_ERR_NOTWRITABLE;
}

// ---- snmpTargetAddrTable (RFC 3413 4.1.1): IMPLIED name; 2 domain, 3 address, 4 time-out,
// 5 retries, 6 tag list, 7 parameters, 8 storage, 9 status

const SnmpArc kUdpDomain[] = {1, 3, 6, 1, 6, 1}; // .1 UDP, .5 IPX

bool impliedName(int tcount, const SnmpArc *tlist, SnmpV3Name *n)
{
    // An IMPLIED name has no length arc: the arcs that remain are the name, so "ab" is 97.98 and
    // their count is the length. A name without characters can't be expressed and is refused.
    if (tcount < 1 || tcount > SNMP_V3_NAME_MAX)
        return false;
    n->length = (uint8_t)tcount;
    for (int i = 0; i < tcount; i++) {
        if (tlist[i] > 255)
            return false;
        n->text[i] = (uint8_t)tlist[i];
    }
    return true;
}
int impliedArcs(const SnmpV3Name &n, SnmpArc *a)
{
    // Without the leading length these tables sort differently: "aa" (97.97) comes before "b"
    // (98), whereas in a length-led index "b" (1.98) comes before "aa" (2.97.97).
    for (uint32_t i = 0; i < n.length; i++)
        a[i] = n.text[i];
    return n.length;
}

bool addrParse(int tcount, const SnmpArc *tlist, void *r)
{
    SnmpTargetAddr *t = (SnmpTargetAddr *)r;
    // Defaults for a new row, in hundredths of a second for the time-out. They are set before the
    // request's columns are written, so a value in the request replaces them.
    t->timeout = 1500;
    t->retryCount = 3;
    return impliedName(tcount, tlist, &t->name);
}
int addrIndex(const void *r, SnmpArc *a) { return impliedArcs(((const SnmpTargetAddr *)r)->name, a); }
void addrAnswer(SnmpPkt *pkt, SnmpVb *vb, const void *r)
{
    const SnmpTargetAddr *t = (const SnmpTargetAddr *)r;
    switch (vb->lastMatch) {
    case 2: {
        // The row keeps only the last arc of the domain, and the full OID is rebuilt from the six
        // common arcs plus that one; addrWrite() takes it apart the same way.
        SnmpArc d[7];
        memcpy(d, kUdpDomain, sizeof kUdpDomain);
        d[6] = (SnmpArc)t->domain;
        getproc_got_object_id(pkt, vb, 7, d, 0);
        break;
    }
    case 3: getproc_got_string(pkt, vb, t->addressLength, (uint8_t *)t->address, 0, SNMP_TAG_OCTET_STRING); break;
    case 4: getproc_got_int32(pkt, vb, (int32_t)t->timeout); break;
    case 5: getproc_got_int32(pkt, vb, (int32_t)t->retryCount); break;
    case 6: getproc_got_string(pkt, vb, t->tagListLength, (uint8_t *)t->tagList, 0, SNMP_TAG_OCTET_STRING); break;
    case 7: getproc_got_string(pkt, vb, t->params.length, (uint8_t *)t->params.text, 0, SNMP_TAG_OCTET_STRING); break;
    case 8: getproc_got_int32(pkt, vb, t->storage); break;
    case 9: getproc_got_int32(pkt, vb, t->status); break;
    default: getproc_nosuchins(pkt, vb); break;
    }
}
int addrWrite(SnmpArc column, const SnmpValue &v, void *r)
{
    SnmpTargetAddr *t = (SnmpTargetAddr *)r;
    switch (column) {
    case 2:
        // The count is tested first, so that arcs[6] is read only when the OID really has seven
        // arcs.
        if (v.tag != SNMP_TAG_OBJECT_ID || v.v.oid.count != 7 || oidcmp2(6, v.v.oid.arcs, 6, kUdpDomain) != 0 ||
            (v.v.oid.arcs[6] != 1 && v.v.oid.arcs[6] != 5))
            return SNMP_ERR_WRONGVALUE;
        t->domain = (int)v.v.oid.arcs[6];
        return 0;
    case 3:
        // Six octets are an IPv4 address with its port; twelve are an IPX network, node and
        // socket.
        if (v.tag != SNMP_TAG_OCTET_STRING || (v.v.str.length != 6 && v.v.str.length != 12))
            return SNMP_ERR_WRONGLENGTH;
        t->addressLength = (uint8_t)v.v.str.length;
        memcpy(t->address, v.v.str.bytes, v.v.str.length);
        return 0;
    case 4:
    case 5:
        // Both columns are signed on the wire and unsigned in the row, so negatives are refused
        // before the cast. The upper limit of 255 applies to the retry count alone.
        if (v.tag != SNMP_TAG_INTEGER || v.v.i32 < 0 || (column == 5 && v.v.i32 > 255))
            return SNMP_ERR_WRONGVALUE;
        (column == 4 ? t->timeout : t->retryCount) = (uint32_t)v.v.i32;
        return 0;
    case 6: // the card's record holds a tag list of 32 bytes: a longer one is refused here
        if (v.tag != SNMP_TAG_OCTET_STRING || v.v.str.length > SNMP_V3_NAME_MAX)
            return SNMP_ERR_WRONGLENGTH;
        t->tagListLength = (uint8_t)v.v.str.length;
        memcpy(t->tagList, v.v.str.bytes, v.v.str.length);
        return 0;
    case 7: return setText(v, &t->params, true) ? 0 : SNMP_ERR_WRONGLENGTH;
    default: return SNMP_ERR_NOTWRITABLE;
    }
}

// ---- snmpTargetParamsTable (RFC 3413 4.1.2): IMPLIED name; 2 MP model, 3 security model,
// 4 security name, 5 level, 6 storage, 7 status

bool paramsParse(int tcount, const SnmpArc *tlist, void *r)
{
    SnmpTargetParams *t = (SnmpTargetParams *)r;
    // A new row starts as SNMPv3 with USM at the lowest level, and the columns in the request then
    // override this.
    t->mpModel = 3;
    t->securityModel = SNMP_SEC_MODEL_USM;
    t->level = SNMP_SEC_LEVEL_NOAUTH;
    return impliedName(tcount, tlist, &t->name);
}
int paramsIndex(const void *r, SnmpArc *a) { return impliedArcs(((const SnmpTargetParams *)r)->name, a); }
void paramsAnswer(SnmpPkt *pkt, SnmpVb *vb, const void *r)
{
    const SnmpTargetParams *t = (const SnmpTargetParams *)r;
    switch (vb->lastMatch) {
    case 2: getproc_got_int32(pkt, vb, t->mpModel); break;
    case 3: getproc_got_int32(pkt, vb, t->securityModel); break;
    case 4:
        getproc_got_string(pkt, vb, t->securityName.length, (uint8_t *)t->securityName.text, 0, SNMP_TAG_OCTET_STRING);
        break;
    case 5: getproc_got_int32(pkt, vb, t->level); break;
    case 6: getproc_got_int32(pkt, vb, t->storage); break;
    case 7: getproc_got_int32(pkt, vb, t->status); break;
    default: getproc_nosuchins(pkt, vb); break;
    }
}
int paramsWrite(SnmpArc column, const SnmpValue &v, void *r)
{
    SnmpTargetParams *t = (SnmpTargetParams *)r;
    if (column == 4)
        return setText(v, &t->securityName, true) ? 0 : SNMP_ERR_WRONGLENGTH;
    // Handled after column 4, which is the only string; the columns left, 2, 3 and 5, are integers
    // and share the check below.
    if (column < 2 || column > 5)
        return SNMP_ERR_NOTWRITABLE;
    // The lower bound depends on the column: a level starts at 1, while the two model columns
    // accept 0. Thus 0 is refused for column 5 and stored for column 2.
    if (v.tag != SNMP_TAG_INTEGER || v.v.i32 < (column == 5 ? 1 : 0) || v.v.i32 > 3)
        return SNMP_ERR_WRONGVALUE;
    (column == 2 ? t->mpModel : column == 3 ? t->securityModel : t->level) = v.v.i32;
    return 0;
}

// ---- snmpNotifyTable (RFC 3413 4.2.1): IMPLIED name; 2 tag, 3 type, 4 storage, 5 status

constexpr uint32_t kNotifyTagRecord = 8; // the card's record holds a tag of 8 bytes

bool notifyParse(int tcount, const SnmpArc *tlist, void *r)
{
    SnmpNotify *n = (SnmpNotify *)r;
    // Type 1 is trap, the default; column 3 can change it to 2, inform.
    n->type = 1;
    return impliedName(tcount, tlist, &n->name);
}
int notifyIndex(const void *r, SnmpArc *a) { return impliedArcs(((const SnmpNotify *)r)->name, a); }
void notifyAnswer(SnmpPkt *pkt, SnmpVb *vb, const void *r)
{
    const SnmpNotify *n = (const SnmpNotify *)r;
    switch (vb->lastMatch) {
    case 2: getproc_got_string(pkt, vb, n->tagLength, (uint8_t *)n->tag, 0, SNMP_TAG_OCTET_STRING); break;
    case 3: getproc_got_int32(pkt, vb, n->type); break;
    case 4: getproc_got_int32(pkt, vb, n->storage); break;
    case 5: getproc_got_int32(pkt, vb, n->status); break;
    default: getproc_nosuchins(pkt, vb); break;
    }
}
int notifyWrite(SnmpArc column, const SnmpValue &v, void *r)
{
    SnmpNotify *n = (SnmpNotify *)r;
    if (column == 2) {
        if (v.tag != SNMP_TAG_OCTET_STRING || v.v.str.length > kNotifyTagRecord)
            return SNMP_ERR_WRONGLENGTH;
        // The whole tag is checked before anything is stored, so a refused value leaves the row
        // copy as it was. An empty tag skips the loop and is accepted.
        for (uint32_t i = 0; i < v.v.str.length; i++)
            if (v.v.str.bytes[i] == ' ' || v.v.str.bytes[i] == '\t' || v.v.str.bytes[i] == '\r' ||
                v.v.str.bytes[i] == '\n')
                return SNMP_ERR_WRONGVALUE; // SnmpTagValue: one tag, no delimiters
        n->tagLength = (uint8_t)v.v.str.length;
        memcpy(n->tag, v.v.str.bytes, v.v.str.length);
        return 0;
    }
    if (column == 3) {
        if (v.tag != SNMP_TAG_INTEGER || (v.v.i32 != 1 && v.v.i32 != 2))
            return SNMP_ERR_WRONGVALUE;
        n->type = v.v.i32;
        return 0;
    }
    return SNMP_ERR_NOTWRITABLE;
}

// ---- snmpNotifyFilterProfileTable (RFC 3413 4.2.2): IMPLIED target parameters name;
// 1 profile name, 2 storage, 3 status

bool profileParse(int tcount, const SnmpArc *tlist, void *r)
{
    return impliedName(tcount, tlist, &((SnmpNotifyFilterProfile *)r)->paramsName);
}
int profileIndex(const void *r, SnmpArc *a) { return impliedArcs(((const SnmpNotifyFilterProfile *)r)->paramsName, a); }
void profileAnswer(SnmpPkt *pkt, SnmpVb *vb, const void *r)
{
    const SnmpNotifyFilterProfile *p = (const SnmpNotifyFilterProfile *)r;
    switch (vb->lastMatch) {
    case 1:
        getproc_got_string(pkt, vb, p->profileName.length, (uint8_t *)p->profileName.text, 0, SNMP_TAG_OCTET_STRING);
        break;
    case 2: getproc_got_int32(pkt, vb, p->storage); break;
    case 3: getproc_got_int32(pkt, vb, p->status); break;
    default: getproc_nosuchins(pkt, vb); break;
    }
}
int profileWrite(SnmpArc column, const SnmpValue &v, void *r)
{
    // The profile name can't be empty: it is also the leading index piece of
    // snmpNotifyFilterTable, where filterParse() refuses an empty one.
    if (column == 1)
        return setText(v, &((SnmpNotifyFilterProfile *)r)->profileName, false) ? 0 : SNMP_ERR_WRONGLENGTH;
    return SNMP_ERR_NOTWRITABLE;
}

// ---- snmpNotifyFilterTable (RFC 3413 4.2.3): index profile name (led by its length), IMPLIED
// subtree; 2 mask, 3 type, 4 storage, 5 status

constexpr uint32_t kFilterMaskRecord = 4; // the card's record holds a mask of 32 bits

bool filterParse(int tcount, const SnmpArc *tlist, void *r)
{
    SnmpNotifyFilter *f = (SnmpNotifyFilter *)r;
    const SnmpArc *p = tlist;
    int left = tcount;
    // The subtree is IMPLIED, so whatever follows the name belongs to it, with no length arc as in
    // the view table. Profile "p" and subtree 1.3.6 give 1.112.1.3.6, which leaves 3 arcs here. At
    // least one arc is required.
    if (!takeName(p, left, &f->profileName, false) || left < 1 || left > SNMP_V3_SUBTREE_MAX)
        return false;
    f->subtree.count = (uint32_t)left;
    memcpy(f->subtree.arcs, p, (size_t)left * sizeof(SnmpArc));
    f->type = 1;
    return true;
}
int filterIndex(const void *r, SnmpArc *arcs)
{
    const SnmpNotifyFilter *f = (const SnmpNotifyFilter *)r;
    int n = putName(arcs, f->profileName);
    // No count is written before the subtree, matching filterParse(); adding one would make each
    // stored row unreachable by its own OID.
    memcpy(arcs + n, f->subtree.arcs, f->subtree.count * sizeof(SnmpArc));
    return n + (int)f->subtree.count;
}
void filterAnswer(SnmpPkt *pkt, SnmpVb *vb, const void *r)
{
    const SnmpNotifyFilter *f = (const SnmpNotifyFilter *)r;
    switch (vb->lastMatch) {
    case 2:
        getproc_got_string(pkt, vb, f->subtree.maskLength, (uint8_t *)f->subtree.mask, 0, SNMP_TAG_OCTET_STRING);
        break;
    case 3: getproc_got_int32(pkt, vb, f->type); break;
    case 4: getproc_got_int32(pkt, vb, f->storage); break;
    case 5: getproc_got_int32(pkt, vb, f->status); break;
    default: getproc_nosuchins(pkt, vb); break;
    }
}
int filterWrite(SnmpArc column, const SnmpValue &val, void *r)
{
    SnmpNotifyFilter *f = (SnmpNotifyFilter *)r;
    if (column == 2) {
        if (val.tag != SNMP_TAG_OCTET_STRING || val.v.str.length > kFilterMaskRecord)
            return SNMP_ERR_WRONGLENGTH;
        f->subtree.maskLength = (uint8_t)val.v.str.length;
        memcpy(f->subtree.mask, val.v.str.bytes, val.v.str.length);
        return 0;
    }
    if (column == 3) {
        if (val.tag != SNMP_TAG_INTEGER || (val.v.i32 != 1 && val.v.i32 != 2))
            return SNMP_ERR_WRONGVALUE;
        f->type = val.v.i32;
        return 0;
    }
    return SNMP_ERR_NOTWRITABLE;
}

const SnmpArc kTargetAddrEntry[] = {1, 3, 6, 1, 6, 3, 12, 1, 2, 1};
const SnmpArc kNotifyEntry[] = {1, 3, 6, 1, 6, 3, 13, 1, 1, 1};
const SnmpArc kProfileEntry[] = {1, 3, 6, 1, 6, 3, 13, 1, 2, 1};
const SnmpArc kFilterEntry[] = {1, 3, 6, 1, 6, 3, 13, 1, 3, 1};
const SnmpArc kTargetParamsEntry[] = {1, 3, 6, 1, 6, 3, 12, 1, 3, 1};

// These objects hold no rows. They give the pointers in kTables a real object of each row type,
// from which the offsets of status and storage are measured.
SnmpVacmGroup g_groupShape;
SnmpVacmAccess g_accessShape;
SnmpVacmView g_viewShape;
SnmpTargetAddr g_addrShape;
SnmpTargetParams g_paramsShape;
SnmpNotify g_notifyShape;
SnmpNotifyFilterProfile g_profileShape;
SnmpNotifyFilter g_filterShape;

// After the entry's arc count come the first column, the status column and the storage column, in
// that order and not in numeric order: 3, 5, 4 for the group table. A new table also needs its own
// shape object, a case in shapeOf() and a member in AnyRow.
const Table kTables[] = {
    {SNMP_V3_GROUP, kGroupEntry, 10, 3, 5, 4, sizeof(SnmpVacmGroup), groupParse, groupIndex, groupAnswer, groupWrite,
     &g_groupShape.status, &g_groupShape.storage},
    {SNMP_V3_ACCESS, kAccessEntry, 10, 4, 9, 8, sizeof(SnmpVacmAccess), accessParse, accessIndex, accessAnswer,
     accessWrite, &g_accessShape.status, &g_accessShape.storage},
    {SNMP_V3_VIEW, kViewEntry, 11, 3, 6, 5, sizeof(SnmpVacmView), viewParse, viewIndex, viewAnswer, viewWrite,
     &g_viewShape.status, &g_viewShape.storage},
    {SNMP_V3_TARGET_ADDR, kTargetAddrEntry, 10, 2, 9, 8, sizeof(SnmpTargetAddr), addrParse, addrIndex, addrAnswer,
     addrWrite, &g_addrShape.status, &g_addrShape.storage},
    {SNMP_V3_TARGET_PARAMS, kTargetParamsEntry, 10, 2, 7, 6, sizeof(SnmpTargetParams), paramsParse, paramsIndex,
     paramsAnswer, paramsWrite, &g_paramsShape.status, &g_paramsShape.storage},
    {SNMP_V3_NOTIFY, kNotifyEntry, 10, 2, 5, 4, sizeof(SnmpNotify), notifyParse, notifyIndex, notifyAnswer, notifyWrite,
     &g_notifyShape.status, &g_notifyShape.storage},
    {SNMP_V3_FILTER_PROFILE, kProfileEntry, 10, 1, 3, 2, sizeof(SnmpNotifyFilterProfile), profileParse, profileIndex,
     profileAnswer, profileWrite, &g_profileShape.status, &g_profileShape.storage},
    {SNMP_V3_FILTER, kFilterEntry, 10, 2, 5, 4, sizeof(SnmpNotifyFilter), filterParse, filterIndex, filterAnswer,
     filterWrite, &g_filterShape.status, &g_filterShape.storage},
};

const Table *tableOf(const SnmpVb *vb)
{
    // The name must be longer than the entry, so that a column arc follows it. No entry is a
    // prefix of another, so at most one table matches.
    for (const Table &t : kTables)
        if (vb->name.count > t.entryArcs && oidcmp2((int)t.entryArcs, vb->name.arcs, (int)t.entryArcs, t.entry) == 0)
            return &t;
    return nullptr;
}

// Where the row type keeps its status and storage (the same offsets in every row of the table).
const uint8_t *shapeOf(const Table &t)
{
    switch (t.table) {
    case SNMP_V3_GROUP: return (const uint8_t *)&g_groupShape;
    case SNMP_V3_ACCESS: return (const uint8_t *)&g_accessShape;
    case SNMP_V3_VIEW: return (const uint8_t *)&g_viewShape;
    case SNMP_V3_TARGET_ADDR: return (const uint8_t *)&g_addrShape;
    case SNMP_V3_NOTIFY: return (const uint8_t *)&g_notifyShape;
    case SNMP_V3_FILTER_PROFILE: return (const uint8_t *)&g_profileShape;
    case SNMP_V3_FILTER: return (const uint8_t *)&g_filterShape;
    // The target parameters table has no case of its own and is served here. Another table without
    // a case would end up here too, and its offsets would be measured from the wrong object.
    default: return (const uint8_t *)&g_paramsShape;
    }
}
// The field's offset in the shape object is added to the row's address, which lets change() reach
// the status of a row whose type it doesn't know.
int &statusOf(const Table &t, void *row) { return *(int *)((uint8_t *)row + ((const uint8_t *)t.status - shapeOf(t))); }
int &storageOf(const Table &t, void *row)
{
    return *(int *)((uint8_t *)row + ((const uint8_t *)t.storage - shapeOf(t)));
}

// Storage large and aligned enough for a row of whichever table is being handled. Rows are zeroed
// with memset and copied by assignment, so the member types must stay plain data.
union AnyRow {
    SnmpVacmGroup g;
    SnmpVacmAccess a;
    SnmpVacmView v;
    SnmpTargetAddr ta;
    SnmpTargetParams tp;
    SnmpNotify n;
    SnmpNotifyFilterProfile fp;
    SnmpNotifyFilter f;
};

// The row of the index: its position, or -1.
int find(const Table &t, int tcount, const SnmpArc *tlist, AnyRow *row)
{
    // Twice the longest OID, since a stored row's index can be longer than what a legal name has
    // room for; vacmNext() leaves such rows out.
    SnmpArc arcs[SNMP_MAX_OID_ARCS * 2];
    // A nonzero result from snmpdV3RowGet ends the scan. The row is overwritten at each step, so
    // its contents belong to the index only when a position is returned.
    for (int i = 0; snmpdV3RowGet(t.table, i, row) == 0; i++) {
        int n = t.index(row, arcs);
        if (oidcmp2(n, arcs, tcount, tlist) == 0)
            return i;
    }
    return -1;
}

void vacmGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    const Table *t = tableOf(vb);
    AnyRow row;
    // One handler serves all the tables, so the table is worked out from the name in the binding;
    // an index without a row is answered as no such instance.
    if (t == nullptr || find(*t, tcount, tlist, &row) < 0)
        getproc_nosuchins(pkt, vb);
    else
        t->answer(pkt, vb, &row);
}

void vacmNext(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    const Table *t = tableOf(vb);
    AnyRow row, best;
    SnmpArc arcs[SNMP_MAX_OID_ARCS * 2], bestArcs[SNMP_MAX_OID_ARCS * 2];
    int bestCount = -1;
    // the rows' order in the table is not the OIDs' order: take the least index above the asked one
    for (int i = 0; t != nullptr && snmpdV3RowGet(t->table, i, &row) == 0; i++) {
        // Entry arcs, one column arc and the index must fit in one OID; for the group table that
        // leaves SNMP_MAX_OID_ARCS - 11 arcs for the index. Equality is skipped along with lesser
        // indexes, because returning the asked row again would keep a walk from advancing.
        int n = t->index(&row, arcs);
        if (n > SNMP_MAX_OID_ARCS - (int)t->entryArcs - 1 || oidcmp2(n, arcs, tcount, tlist) <= 0)
            continue;
        if (bestCount < 0 || oidcmp2(n, arcs, bestCount, bestArcs) < 0) {
            bestCount = n;
            memcpy(bestArcs, arcs, (size_t)n * sizeof(SnmpArc));
            // The row must be copied, as the next snmpdV3RowGet overwrites it while the search
            // goes on.
            best = row;
        }
    }
    if (bestCount < 0) {
        nextproc_no_next(pkt, vb);
        return;
    }
    // The instance found is set in the binding first, then the same answer function as for GET
    // supplies the value of that row.
    nextproc_next_instance(pkt, vb, bestCount, bestArcs);
    t->answer(pkt, vb, &best);
}

int32_t statusInRequest(const Table &t, SnmpPkt *pkt, int tcount, const SnmpArc *tlist)
{
    for (uint32_t i = 0; i < pkt->vbl.count; i++) {
        const SnmpVb &o = pkt->vbl.vbs[i];
        if (o.name.count == t.entryArcs + 1 + (uint32_t)tcount &&
            oidcmp2((int)t.entryArcs, o.name.arcs, (int)t.entryArcs, t.entry) == 0 &&
            o.name.arcs[t.entryArcs] == t.statusColumn && o.value.tag == SNMP_TAG_INTEGER &&
            oidcmp2(tcount, o.name.arcs + t.entryArcs + 1, tcount, tlist) == 0)
            return o.value.v.i32;
    }
    // No RowStatus has the value 0, so it can mean that the request doesn't set this row's status.
    return 0;
}

int change(SnmpArc column, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb, bool apply)
{
    // Test and set both run through here, once per binding. The result is built in a local copy,
    // and with apply false the function returns before the engine's tables are touched.
    const Table *t = tableOf(vb);
    if (t == nullptr)
        return SNMP_ERR_NOCREATION;
    AnyRow row, old;
    memset(&row, 0, sizeof row);
    bool exists = find(*t, tcount, tlist, &old) >= 0;
    // Read from the whole request and not just this binding: a column that comes before the
    // createAndGo binding must already know that its row is being created.
    int32_t status = statusInRequest(*t, pkt, tcount, tlist);
    bool creating = status == RS_CREATE_AND_GO || status == RS_CREATE_AND_WAIT;
    if (exists) {
        row = old;
    } else {
        if (!creating)
            return column == t->statusColumn ? SNMP_ERR_NOCREATION : SNMP_ERR_INCONSISTENTNAME;
        if (!t->parse(tcount, tlist, &row))
            return SNMP_ERR_NOCREATION;
        // The row starts as nonvolatile, and its status follows from the kind of creation:
        // createAndGo makes it active at once, createAndWait leaves it not in service.
        storageOf(*t, &row) = SNMP_STORAGE_NONVOLATILE;
        statusOf(*t, &row) = status == RS_CREATE_AND_GO ? SNMP_ROW_ACTIVE : SNMP_ROW_NOT_IN_SERVICE;
        // createAndGo brings the row's other columns in the same request
        for (uint32_t i = 0; i < pkt->vbl.count; i++) {
            const SnmpVb &o = pkt->vbl.vbs[i];
            if (o.name.count == t->entryArcs + 1 + (uint32_t)tcount &&
                oidcmp2((int)t->entryArcs, o.name.arcs, (int)t->entryArcs, t->entry) == 0 &&
                oidcmp2(tcount, o.name.arcs + t->entryArcs + 1, tcount, tlist) == 0) {
                SnmpArc c = o.name.arcs[t->entryArcs];
                // Status and storage are passed over because the write functions answer not
                // writable for them, which would make each creation fail.
                if (c != t->statusColumn && c != t->storageColumn && t->write(c, o.value, &row) != 0)
                    return SNMP_ERR_INCONSISTENTVALUE;
            }
        }
    }
    // The stored row decides, and this comes before the column is looked at, so a permanent row
    // can be neither changed nor destroyed.
    if (exists && storageOf(*t, &old) == SNMP_STORAGE_PERMANENT)
        return SNMP_ERR_NOTWRITABLE; // the built-in rows stay
    const SnmpValue &v = vb->value;
    bool destroy = false;
    if (column == t->statusColumn) {
        if (v.tag != SNMP_TAG_INTEGER || v.v.i32 < 1 || v.v.i32 > 6 || v.v.i32 == 3)
            return SNMP_ERR_WRONGVALUE;
        // Refused only while testing. During the set, an earlier binding of the same request may
        // already have added the row, and its createAndGo binding must then pass.
        if (creating && exists && !apply)
            return SNMP_ERR_INCONSISTENTVALUE;
        destroy = v.v.i32 == RS_DESTROY;
        // The create values aren't stored as a status: the row keeps the one given above when it
        // was built.
        if (v.v.i32 == RS_ACTIVE || v.v.i32 == RS_NOT_IN_SERVICE)
            statusOf(*t, &row) = v.v.i32;
    } else if (column == t->storageColumn) {
        if (v.tag != SNMP_TAG_INTEGER || v.v.i32 < 2 || v.v.i32 > 3)
            return SNMP_ERR_WRONGVALUE;
    } else {
        int rc = t->write(column, v, &row);
        if (rc != 0)
            return rc;
    }
    SnmpV3RowFits fits = v3RowFitsRoutine();
    // Asked while testing as well, so a row that doesn't fit is refused before anything is
    // changed. A row about to be destroyed needn't fit, and without a registered routine there is
    // no such limit.
    if (!destroy && fits != nullptr && fits(t->table, &row) == 0)
        return SNMP_ERR_WRONGLENGTH; // the agent could not keep the row as the engine holds it
    if (!apply)
        return 0;
    // A change is a removal followed by an addition, and destroying stops after the removal. If
    // the new row can't be added, the old one is put back so that a failed change doesn't lose it.
    if (exists)
        snmpdV3RowRemove(t->table, &old);
    if (!destroy && snmpdV3RowAdd(t->table, &row) != 0) {
        if (exists)
            snmpdV3RowAdd(t->table, &old);
        return SNMP_ERR_RESOURCEUNAVAILABLE;
    }
    return 0;
}

void vacmTest(SnmpArc column, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    // A dry run with the same checks as the set, so the two can't drift apart.
    int rc = change(column, tcount, tlist, pkt, vb, false);
    if (rc != 0)
        testproc_error(pkt, vb, rc);
    else
        testproc_good(pkt, vb);
}

void vacmSet(SnmpArc column, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    // The checks run again here, against tables that earlier bindings of this request may have
    // changed.
    int rc = change(column, tcount, tlist, pkt, vb, true);
    if (rc != 0) {
        setproc_error(pkt, vb, rc);
        return;
    }
    setproc_good(pkt, vb);
    const Table *t = tableOf(vb);
    // Called after each binding that succeeds, so a request that sets three columns of a row
    // reports its table three times. The routine may be absent.
    SnmpV3TableChange changed = v3TableChangeRoutine();
    if (changed != nullptr && t != nullptr)
        changed(t->table);
}

} // namespace

void snmpV3VacmMibRegister(void)
{
    for (const Table &t : kTables)
        for (SnmpArc c = t.firstColumn; c <= t.statusColumn; c++) {
            SnmpMibLeaf leaf = {};
            // The leaf accepts values of any type; the column's write function, or change() for
            // status and storage, checks the tag.
            leaf.type = SNMP_LEAF | SNMP_ACCESS_READ_WRITE | SNMP_TAG_ANY;
            leaf.get = vacmGet;
            leaf.next = vacmNext;
            leaf.test = vacmTest;
            leaf.set = vacmSet;
            // The longest entry has 11 arcs, so with the column 12 are used; a deeper table must
            // still fit in 16.
            SnmpArc oid[16];
            memcpy(oid, t.entry, t.entryArcs * sizeof(SnmpArc));
            oid[t.entryArcs] = c;
            snmpdLeafAdd((int)t.entryArcs + 1, oid, &leaf);
        }
}
