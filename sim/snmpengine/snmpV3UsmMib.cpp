// usmUserTable and usmUserSpinLock (RFC 3414 5) over the engine's user table: rows made by
// createAndGo or createAndWait, cloned from another user, keys changed by KeyChange values,
// destroyed; the key columns read zero-length.
#include <string.h>

#include <initializer_list>

#include <openssl/crypto.h>

#include "snmpV3Internal.h"

namespace {

const SnmpArc kEntry[] = {1, 3, 6, 1, 6, 3, 15, 1, 2, 2, 1};
constexpr uint32_t kEntryArcs = sizeof kEntry / sizeof kEntry[0];
const SnmpArc kSpinLock[] = {1, 3, 6, 1, 6, 3, 15, 1, 2, 1};
const SnmpArc kAuthBase[] = {1, 3, 6, 1, 6, 3, 10, 1, 1}; // .1 none, .2 MD5, .3 SHA
const SnmpArc kPrivBase[] = {1, 3, 6, 1, 6, 3, 10, 1, 2}; // .1 none, .2 DES, .4 AES

enum Column : SnmpArc {
    C_SECURITY_NAME = 3,
    C_CLONE_FROM = 4,
    C_AUTH_PROTOCOL = 5,
    C_AUTH_KEY_CHANGE = 6,
    C_OWN_AUTH_KEY_CHANGE = 7,
    C_PRIV_PROTOCOL = 8,
    C_PRIV_KEY_CHANGE = 9,
    C_OWN_PRIV_KEY_CHANGE = 10,
    C_PUBLIC = 11,
    C_STORAGE = 12,
    C_STATUS = 13,
};

enum { RS_ACTIVE = 1, RS_NOT_IN_SERVICE = 2, RS_CREATE_AND_GO = 4, RS_CREATE_AND_WAIT = 5, RS_DESTROY = 6 };

uint32_t g_spinLock;

struct Index {
    uint8_t engineId[SNMP_V3_ENGINE_ID_MAX];
    uint32_t engineIdLength;
    SnmpV3Name name;
};

// engine ID and name, each led by its length
bool parseIndex(int tcount, const SnmpArc *tlist, Index *ix)
{
    if (tcount < 2 || tlist[0] < 5 || tlist[0] > SNMP_V3_ENGINE_ID_MAX || (int)tlist[0] + 2 > tcount)
        return false;
    ix->engineIdLength = tlist[0];
    for (uint32_t i = 0; i < ix->engineIdLength; i++) {
        if (tlist[1 + i] > 255)
            return false;
        ix->engineId[i] = (uint8_t)tlist[1 + i];
    }
    int at = 1 + (int)ix->engineIdLength;
    uint32_t n = tlist[at];
    if (n < 1 || n > SNMP_V3_NAME_MAX || at + 1 + (int)n != tcount)
        return false;
    ix->name.length = (uint8_t)n;
    for (uint32_t i = 0; i < n; i++) {
        if (tlist[at + 1 + i] > 255)
            return false;
        ix->name.text[i] = (uint8_t)tlist[at + 1 + i];
    }
    return true;
}

int indexArcs(const SnmpUsmUser &u, SnmpArc *arcs)
{
    int n = 0;
    arcs[n++] = u.engineIdLength;
    for (uint32_t i = 0; i < u.engineIdLength; i++)
        arcs[n++] = u.engineId[i];
    arcs[n++] = u.name.length;
    for (uint32_t i = 0; i < u.name.length; i++)
        arcs[n++] = u.name.text[i];
    return n;
}

bool findRow(const Index &ix, SnmpUsmUser *u)
{
    return v3FindUserAny(ix.engineId, ix.engineIdLength, ix.name.text, ix.name.length, u);
}

void answerColumn(SnmpPkt *pkt, SnmpVb *vb, const SnmpUsmUser &u)
{
    SnmpArc proto[10];
    switch (vb->lastMatch) {
    case C_SECURITY_NAME:
        getproc_got_string(pkt, vb, u.name.length, (uint8_t *)u.name.text, 0, SNMP_TAG_OCTET_STRING);
        break;
    case C_CLONE_FROM: {
        SnmpArc zero[2] = {0, 0};
        getproc_got_object_id(pkt, vb, 2, zero, 0);
        break;
    }
    case C_AUTH_PROTOCOL:
        memcpy(proto, kAuthBase, sizeof kAuthBase);
        proto[9] = (SnmpArc)u.authProtocol;
        getproc_got_object_id(pkt, vb, 10, proto, 0);
        break;
    case C_PRIV_PROTOCOL:
        memcpy(proto, kPrivBase, sizeof kPrivBase);
        proto[9] = u.privProtocol == SNMP_USM_PRIV_AES ? 4 : (SnmpArc)u.privProtocol;
        getproc_got_object_id(pkt, vb, 10, proto, 0);
        break;
    case C_AUTH_KEY_CHANGE:
    case C_OWN_AUTH_KEY_CHANGE:
    case C_PRIV_KEY_CHANGE:
    case C_OWN_PRIV_KEY_CHANGE:
    case C_PUBLIC: getproc_got_string(pkt, vb, 0, (uint8_t *)"", 0, SNMP_TAG_OCTET_STRING); break;
    case C_STORAGE: getproc_got_int32(pkt, vb, u.storage); break;
    case C_STATUS: getproc_got_int32(pkt, vb, u.status); break;
    default: getproc_nosuchins(pkt, vb); break;
    }
}

bool readable(SnmpArc column) { return column >= C_SECURITY_NAME && column <= C_STATUS; }

void userGet(SnmpArc column, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    Index ix;
    SnmpUsmUser u;
    if (!readable(column) || !parseIndex(tcount, tlist, &ix) || !findRow(ix, &u)) {
        getproc_nosuchins(pkt, vb);
        return;
    }
    answerColumn(pkt, vb, u);
    OPENSSL_cleanse(&u, sizeof u);
}

void userNext(SnmpArc column, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    if (!readable(column)) {
        nextproc_no_next(pkt, vb);
        return;
    }
    SnmpUsmUser u;
    SnmpArc arcs[2 + SNMP_V3_ENGINE_ID_MAX + SNMP_V3_NAME_MAX];
    for (int i = 0; snmpdV3RowGet(SNMP_V3_USER, i, &u) == 0; i++) {
        int n = indexArcs(u, arcs);
        if (oidcmp2(n, arcs, tcount, tlist) > 0) {
            nextproc_next_instance(pkt, vb, n, arcs);
            answerColumn(pkt, vb, u);
            OPENSSL_cleanse(&u, sizeof u);
            return;
        }
    }
    nextproc_no_next(pkt, vb);
}

// The status the request sets for the row, or 0.
int32_t statusInRequest(SnmpPkt *pkt, int tcount, const SnmpArc *tlist)
{
    for (uint32_t i = 0; i < pkt->vbl.count; i++) {
        const SnmpVb &o = pkt->vbl.vbs[i];
        if (o.name.count == kEntryArcs + 1 + (uint32_t)tcount &&
            oidcmp2(kEntryArcs, o.name.arcs, kEntryArcs, kEntry) == 0 && o.name.arcs[kEntryArcs] == C_STATUS &&
            o.value.tag == SNMP_TAG_INTEGER && oidcmp2(tcount, o.name.arcs + kEntryArcs + 1, tcount, tlist) == 0)
            return o.value.v.i32;
    }
    return 0;
}

uint32_t notPermanent()
{
    SnmpUsmUser u;
    uint32_t n = 0;
    for (int i = 0; snmpdV3RowGet(SNMP_V3_USER, i, &u) == 0; i++)
        if (u.storage != SNMP_STORAGE_PERMANENT)
            n++;
    OPENSSL_cleanse(&u, sizeof u);
    return n;
}

bool isOid(const SnmpValue &v, const SnmpArc *base, SnmpArc last)
{
    return v.tag == SNMP_TAG_OBJECT_ID && v.v.oid.count == 10 && oidcmp2(9, v.v.oid.arcs, 9, base) == 0 &&
           v.v.oid.arcs[9] == last;
}

// The clone source named by a usmUserSecurityName instance.
bool cloneSource(const SnmpValue &v, SnmpUsmUser *src)
{
    if (v.tag != SNMP_TAG_OBJECT_ID || v.v.oid.count <= kEntryArcs + 1 ||
        oidcmp2(kEntryArcs, v.v.oid.arcs, kEntryArcs, kEntry) != 0 || v.v.oid.arcs[kEntryArcs] != C_SECURITY_NAME)
        return false;
    Index ix;
    return parseIndex((int)(v.v.oid.count - kEntryArcs - 1), v.v.oid.arcs + kEntryArcs + 1, &ix) && findRow(ix, src) &&
           src->status == SNMP_ROW_ACTIVE;
}

// RFC 3414 5 KeyChange: random || delta; the new key is H(old || random) XOR delta.
bool keyChange(int authProtocol, const uint8_t *old, uint32_t keyLength, const SnmpValue &v, uint8_t *out)
{
    if (v.tag != SNMP_TAG_OCTET_STRING || v.v.str.length != 2 * keyLength)
        return false;
    uint8_t digest[20];
    bool ok = v3Hash(authProtocol, old, keyLength, v.v.str.bytes, keyLength, digest) >= (int)keyLength;
    if (ok)
        for (uint32_t i = 0; i < keyLength; i++)
            out[i] = digest[i] ^ v.v.str.bytes[keyLength + i];
    OPENSSL_cleanse(digest, sizeof digest);
    return ok;
}

bool ownRow(const SnmpPkt *pkt, const SnmpUsmUser &u)
{
    return pkt->v3 != nullptr && pkt->v3->user.name.length == u.name.length &&
           memcmp(pkt->v3->user.name.text, u.name.text, u.name.length) == 0;
}

// Test (apply false) or set (apply true) of one var-bind; the SNMP error status, 0 when good.
int change(SnmpArc column, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb, bool apply)
{
    Index ix;
    if (!parseIndex(tcount, tlist, &ix) || column < C_CLONE_FROM || column > C_STATUS)
        return SNMP_ERR_NOCREATION;
    SnmpUsmUser u;
    bool exists = findRow(ix, &u);
    int32_t status = statusInRequest(pkt, tcount, tlist);
    bool creating = status == RS_CREATE_AND_GO || status == RS_CREATE_AND_WAIT;
    const SnmpValue &v = vb->value;
    if (column == C_STATUS) {
        if (v.tag != SNMP_TAG_INTEGER)
            return SNMP_ERR_WRONGTYPE;
        int32_t s = v.v.i32;
        if (s < 1 || s > 6 || s == 3)
            return SNMP_ERR_WRONGVALUE;
        if (creating && exists && !apply)
            return SNMP_ERR_INCONSISTENTVALUE;
        if (!creating && !exists)
            return SNMP_ERR_NOCREATION;
        if (creating && !exists && !apply && notPermanent() >= 3)
            return SNMP_ERR_RESOURCEUNAVAILABLE; // the table holds three users that are not permanent
        if (exists && u.storage == SNMP_STORAGE_PERMANENT && s == RS_DESTROY)
            return SNMP_ERR_WRONGVALUE;
    } else if (!exists && !creating) {
        return SNMP_ERR_INCONSISTENTNAME;
    }
    if (!exists) {
        memset(&u, 0, sizeof u);
        memcpy(u.engineId, ix.engineId, ix.engineIdLength);
        u.engineIdLength = (uint8_t)ix.engineIdLength;
        u.name = ix.name;
        u.authProtocol = SNMP_USM_AUTH_NONE;
        u.privProtocol = SNMP_USM_PRIV_NONE;
        u.storage = SNMP_STORAGE_NONVOLATILE;
        u.status = status == RS_CREATE_AND_GO ? SNMP_ROW_ACTIVE : SNMP_ROW_NOT_IN_SERVICE;
    }
    SnmpUsmUser next = u;
    SnmpUsmUser src;
    switch (column) {
    case C_CLONE_FROM:
        if (!cloneSource(v, &src))
            return SNMP_ERR_INCONSISTENTNAME;
        next.authProtocol = src.authProtocol;
        next.authKeyLength = src.authKeyLength;
        memcpy(next.authKey, src.authKey, sizeof next.authKey);
        next.privProtocol = src.privProtocol;
        next.privKeyLength = src.privKeyLength;
        memcpy(next.privKey, src.privKey, sizeof next.privKey);
        OPENSSL_cleanse(&src, sizeof src);
        break;
    case C_AUTH_PROTOCOL:
        if (!isOid(v, kAuthBase, (SnmpArc)u.authProtocol) && !isOid(v, kAuthBase, SNMP_USM_AUTH_NONE))
            return SNMP_ERR_WRONGVALUE;
        if (isOid(v, kAuthBase, SNMP_USM_AUTH_NONE)) {
            next.authProtocol = next.privProtocol = 1;
            next.authKeyLength = next.privKeyLength = 0;
        }
        break;
    case C_PRIV_PROTOCOL:
        if (!isOid(v, kPrivBase, u.privProtocol == SNMP_USM_PRIV_AES ? 4 : (SnmpArc)u.privProtocol) &&
            !isOid(v, kPrivBase, SNMP_USM_PRIV_NONE))
            return SNMP_ERR_WRONGVALUE;
        if (isOid(v, kPrivBase, SNMP_USM_PRIV_NONE)) {
            next.privProtocol = 1;
            next.privKeyLength = 0;
        }
        break;
    case C_OWN_AUTH_KEY_CHANGE:
    case C_OWN_PRIV_KEY_CHANGE:
        if (!ownRow(pkt, u))
            return SNMP_ERR_NOACCESS;
        [[fallthrough]];
    case C_AUTH_KEY_CHANGE:
    case C_PRIV_KEY_CHANGE: {
        bool auth = column == C_AUTH_KEY_CHANGE || column == C_OWN_AUTH_KEY_CHANGE;
        uint32_t len = auth ? u.authKeyLength : u.privKeyLength;
        if (len == 0)
            return SNMP_ERR_INCONSISTENTVALUE;
        if (!keyChange(u.authProtocol, auth ? u.authKey : u.privKey, len, v, auth ? next.authKey : next.privKey))
            return SNMP_ERR_WRONGLENGTH;
        break;
    }
    case C_PUBLIC:
        if (v.tag != SNMP_TAG_OCTET_STRING || v.v.str.length > 32)
            return SNMP_ERR_WRONGVALUE;
        break;
    case C_STORAGE:
        if (v.tag != SNMP_TAG_INTEGER || v.v.i32 < 2 || v.v.i32 > 3)
            return SNMP_ERR_WRONGVALUE;
        break;
    case C_STATUS:
        if (v.v.i32 == RS_ACTIVE || v.v.i32 == RS_NOT_IN_SERVICE)
            next.status = v.v.i32;
        break;
    default: return SNMP_ERR_NOTWRITABLE;
    }
    int rc = 0;
    if (apply) {
        if (exists)
            snmpdV3RowRemove(SNMP_V3_USER, &u);
        if (!(column == C_STATUS && v.v.i32 == RS_DESTROY) && snmpdV3RowAdd(SNMP_V3_USER, &next) != 0) {
            if (exists)
                snmpdV3RowAdd(SNMP_V3_USER, &u); // the old row back
            rc = SNMP_ERR_COMMITFAILED;
        }
    }
    OPENSSL_cleanse(&u, sizeof u);
    OPENSSL_cleanse(&next, sizeof next);
    return rc;
}

void userTest(SnmpArc column, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    int rc = change(column, tcount, tlist, pkt, vb, false);
    if (rc != 0)
        testproc_error(pkt, vb, rc);
    else
        testproc_good(pkt, vb);
}

void userSet(SnmpArc column, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    int rc = change(column, tcount, tlist, pkt, vb, true);
    if (rc != 0) {
        setproc_error(pkt, vb, rc);
        return;
    }
    setproc_good(pkt, vb);
    SnmpV3TableChange changed = v3TableChangeRoutine();
    if (changed != nullptr)
        changed(SNMP_V3_USER);
}

void spinGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    if (tcount != 1 || tlist[0] != 0)
        getproc_nosuchins(pkt, vb);
    else
        getproc_got_int32(pkt, vb, (int32_t)__atomic_load_n(&g_spinLock, __ATOMIC_RELAXED));
}
void spinTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    if (tcount != 1 || tlist[0] != 0)
        testproc_error(pkt, vb, SNMP_ERR_NOCREATION);
    else if (vb->value.tag != SNMP_TAG_INTEGER ||
             (uint32_t)vb->value.v.i32 != __atomic_load_n(&g_spinLock, __ATOMIC_RELAXED))
        testproc_error(pkt, vb, SNMP_ERR_INCONSISTENTVALUE);
    else
        testproc_good(pkt, vb);
}
void spinSet(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    uint32_t v = __atomic_add_fetch(&g_spinLock, 1u, __ATOMIC_RELAXED);
    if (v > 0x7FFFFFFFu)
        __atomic_store_n(&g_spinLock, 0u, __ATOMIC_RELAXED);
    setproc_good(pkt, vb);
}

} // namespace

void snmpV3UsmMibRegister(void)
{
    for (SnmpArc c = C_SECURITY_NAME; c <= C_STATUS; c++) {
        SnmpMibLeaf leaf = {};
        leaf.type = SNMP_LEAF | (c == C_SECURITY_NAME ? SNMP_ACCESS_READ_ONLY : SNMP_ACCESS_READ_WRITE) | SNMP_TAG_ANY;
        leaf.get = userGet;
        leaf.next = userNext;
        if (c != C_SECURITY_NAME) {
            leaf.test = userTest;
            leaf.set = userSet;
        }
        SnmpArc oid[kEntryArcs + 1];
        memcpy(oid, kEntry, sizeof kEntry);
        oid[kEntryArcs] = c;
        snmpdLeafAdd((int)kEntryArcs + 1, oid, &leaf);
    }
    SnmpMibLeaf spin = {};
    spin.type = SNMP_LEAF | SNMP_ACCESS_READ_WRITE | SNMP_TAG_INTEGER;
    spin.get = spinGet;
    spin.test = spinTest;
    spin.set = spinSet;
    snmpdLeafAdd((int)(sizeof kSpinLock / sizeof kSpinLock[0]), kSpinLock, &spin);
}
