// MIB-II's system group (RFC 1213 1.3.6.1.2.1.1), instance .0: the card's description from its
// system objects, the object id of the peripheral's class, the up-time, and the writable
// contact and location (written at once) and name (in the agent's configuration session).
#include <stdio.h>
#include <string.h>

#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "mib2Internal.h"
#include "snmpEngine.h"
#include "snmpEnt.h"
#include "snmpLeaf.h"
#include "snmpMib2.h"
#include "tmLib.h"
#include "zvStop.h"
#include "dmKeys0B.h"
#include "dmKeys42.h"
#include "dmKeys09.h"

namespace {

constexpr SnmpArc kGroup[] = {1, 3, 6, 1, 2, 1, 1};
constexpr int kGroupLength = 7;
constexpr uint32_t kPeripheralClass = cKeyBpDeviceClass; // cKeyBpDeviceClass (vslPeriph.h)
constexpr uint32_t kBuildDate = cKeySuBuildDate; // cKeySuBuildDate (vslPeriph.h), MM/DD/YYYY
constexpr uint32_t kNameSize = 33, kTextSize = 256;
// The save area of a var-bind: the old name, contact and location.
constexpr uint32_t kSaveName = 0, kSaveContact = kNameSize, kSaveLocation = kNameSize + kTextSize;
constexpr uint32_t kSaveSize = 548;

enum { DESCR = 1, OBJECT_ID, UP_TIME, CONTACT, NAME, LOCATION, SERVICES };

bool instance0(int tcount, const SnmpArc *tlist) { return tcount == 1 && tlist[0] == 0; }

uint32_t valueIndex(const SnmpPkt *pkt) { return pkt->priv != nullptr ? *(const uint8_t *)pkt->priv : 0; }

uint32_t keyOf(SnmpArc arc)
{
    return arc == CONTACT ? mirlKeySysContact : arc == LOCATION ? mirlKeySysLocation : mirlKeyTcpConfigSysName;
}

void answerText(SnmpPkt *pkt, SnmpVb *vb, const char *value)
{
    uint32_t n = (uint32_t)strlen(value);
    getproc_got_string(pkt, vb, n, (uint8_t *)value, 0, SNMP_TAG_OCTET_STRING);
}

void systemGet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!instance0(tcount, tlist)) {
            getproc_nosuchins(pkt, v);
            continue;
        }
        switch (v->lastMatch) {
        case DESCR: {
            char d[160];
            if (snmpMib2Describe(d, sizeof d, 1) < 0)
                snmpSendDmError(pkt, v, SNMP_STEP_GET);
            else
                answerText(pkt, v, d);
            break;
        }
        case OBJECT_ID: {
            uint32_t cls = 0;
            if (dmGetUint32(kPeripheralClass, &cls, valueIndex(pkt)) < 0) {
                snmpSendDmError(pkt, v, SNMP_STEP_GET);
                break;
            }
            SnmpArc id[] = {SNMP_ENT_ARCS, 2, 3, 9, cls};
            getproc_got_object_id(pkt, v, (int)(sizeof id / sizeof id[0]), id, 0);
            break;
        }
        case UP_TIME: {
            uint32_t t = 0;
            if (dmGetUint32(cKeySnmpSysUpTime, &t, 0) < 0)
                snmpSendDmError(pkt, v, SNMP_STEP_GET);
            else
                getproc_got_uint32(pkt, v, t, SNMP_TAG_TIMETICKS);
            break;
        }
        case CONTACT:
        case NAME:
        case LOCATION: {
            char t[kTextSize];
            if (dmGetStringOr(keyOf(v->lastMatch), t, v->lastMatch == NAME ? kNameSize : kTextSize, nullptr, 0) < 0)
                snmpSendDmError(pkt, v, SNMP_STEP_GET);
            else
                answerText(pkt, v, t);
            break;
        }
        case SERVICES: getproc_got_int32(pkt, v, 64); break;
        default:
            errnoSet(S_dm_NO_KEY);
            snmpSendDmError(pkt, v, SNMP_STEP_GET);
            break;
        }
    }
}

// The given text with a terminator: false when it is longer than maximum - 1.
bool given(const SnmpVb *vb, char *out, uint32_t maximum)
{
    uint32_t n = vb->value.v.str.length;
    if (n >= maximum)
        return false;
    memcpy(out, vb->value.v.str.bytes, n);
    out[n] = 0;
    return true;
}

void systemTest(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        if (!instance0(tcount, tlist)) {
            errnoSet(S_dm_NO_KEY);
            snmpSendDmError(pkt, v, SNMP_STEP_TEST);
            continue;
        }
        if (snmpAllocatePrivate(SNMP_STEP_TEST, v, SNMP_KIND_STRUCT, kSaveSize) != 0) {
            testproc_error(pkt, v, SNMP_ERR_GENERR);
            continue;
        }
        char *save = (char *)v->priv;
        char value[kTextSize];
        uint32_t key = keyOf(v->lastMatch);
        if (v->lastMatch == CONTACT || v->lastMatch == LOCATION) {
            char *old = save + (v->lastMatch == CONTACT ? kSaveContact : kSaveLocation);
            if (!given(v, value, kTextSize)) {
                errnoSet(S_dm_BAD_LEN);
                snmpSendDmError(pkt, v, SNMP_STEP_TEST);
                continue;
            }
            // the value is judged here, so that a refused one fails the test, not the set
            if (dmValidateString(key, value) < 0) {
                snmpSendDmError(pkt, v, SNMP_STEP_TEST);
                continue;
            }
            if (dmGetStringOr(key, old, kTextSize, nullptr, 0) < 0) {
                snmpSendDmError(pkt, v, SNMP_STEP_TEST);
                continue;
            }
            testproc_good(pkt, v);
        } else if (v->lastMatch == NAME) {
            if (!given(v, value, kNameSize)) {
                errnoSet(S_dm_BAD_LEN);
                snmpSendDmError(pkt, v, SNMP_STEP_TEST);
                continue;
            }
            dmGetStringOr(key, save + kSaveName, kNameSize, nullptr, 0);
            int error = 0;
            void *session = tmOpenSession(eCfgSnmp | eCfgReadWrite, &error);
            if (session == nullptr) {
                snmpSendTcpTransError(pkt, v, SNMP_STEP_TEST, (uint32_t)error);
                continue;
            }
            tmSessionObject_t o = {key, 1, value, (uint32_t)strlen(value) + 1, 0, 0, 0};
            int r = tmSet(session, &o);
            int a = tmAbort(session);
            if (r != 0 || a != 0)
                snmpSendTcpTransError(pkt, v, SNMP_STEP_TEST, (uint32_t)(r != 0 ? r : a));
            else
                testproc_good(pkt, v);
        } else {
            testproc_error(pkt, v, pkt->version == SNMP_VERSION_1 ? SNMP_ERR_NOSUCHNAME : SNMP_ERR_NOTWRITABLE);
        }
    }
}

void releaseSave(SnmpVb *vb)
{
    if (vb->priv != nullptr && vb->privRelease != nullptr)
        vb->privRelease(vb);
}

void systemUndo(SnmpArc, int, const SnmpArc *, SnmpPkt *pkt, SnmpVb *vb)
{
    if (vb->lastMatch == NAME) {
        snmpAbortTmSession();
        undoproc_good(pkt, vb);
        return;
    }
    const char *save = (const char *)vb->priv;
    if (save == nullptr) {
        undoproc_good(pkt, vb);
        return;
    }
    const char *old = save + (vb->lastMatch == CONTACT ? kSaveContact : kSaveLocation);
    if (dmSetString(keyOf(vb->lastMatch), old, 0) < 0)
        undoproc_error(pkt, vb, SNMP_ERR_UNDOFAILED);
    else
        undoproc_good(pkt, vb);
}

void systemSet(SnmpArc, int tcount, const SnmpArc *tlist, SnmpPkt *pkt, SnmpVb *vb)
{
    group_by_getproc_and_instance(pkt, vb, tcount, tlist);
    for (SnmpVb *v = vb; v != nullptr; v = v->groupNext) {
        char value[kTextSize];
        uint32_t key = keyOf(v->lastMatch);
        if (v->lastMatch == NAME) {
            given(v, value, kNameSize);
            if (snmpStartTmSession() != 0) {
                setproc_error(pkt, v, SNMP_ERR_GENERR);
                continue;
            }
            tmSessionObject_t o = {key, 1, value, (uint32_t)strlen(value) + 1, 0, 0, 0};
            if (tmSet(pSnmpTmContext, &o) != 0) {
                snmpAbortTmSession();
                releaseSave(v);
                setproc_error(pkt, v, SNMP_ERR_COMMITFAILED);
                continue;
            }
            v->undo = systemUndo;
            setproc_good(pkt, v);
        } else if (v->lastMatch == CONTACT || v->lastMatch == LOCATION) {
            given(v, value, kTextSize);
            v->undo = systemUndo;
            if (dmSetString(key, value, 0) < 0) {
                releaseSave(v);
                setproc_error(pkt, v, SNMP_ERR_COMMITFAILED);
                continue;
            }
            setproc_good(pkt, v);
        } else {
            setproc_error(pkt, v, SNMP_ERR_GENERR);
        }
    }
}

} // namespace

int snmpMib2Describe(char *out, size_t size, int withDate)
{
    char name[32], bios[8], type[16], firmware[12], date[16];
    uint32_t id = 0;
    if (dmGetStringOr(cKeySuCardName, name, sizeof name, nullptr, 0) < 0 ||
        dmGetStringOr(cKeySuBiosRev, bios, sizeof bios, nullptr, 0) < 0 ||
        dmGetStringOr(cKeySuCardType, type, sizeof type, nullptr, 0) < 0 || dmGetUint32(cKeySuCardId, &id, 0) < 0 ||
        dmGetStringOr(mirlKeySuFwRev, firmware, sizeof firmware, nullptr, 0) < 0 ||
        (withDate && dmGetStringOr(kBuildDate, date, sizeof date, nullptr, 0) < 0))
        return -1;
    if (!withDate)
        return snprintf(out, size, "%s,ROM %s,%s,ZV%02d,EEPROM %s", name, bios, type, (int)id, firmware);
    return snprintf(out, size, "%s,ROM %s,%s,ZV%02d,EEPROM %s,CIDATE %s", name, bios, type, (int)id, firmware, date);
}

extern "C" {

int snmpMib2SystemGroupInit(void)
{
    SnmpArc oid[kGroupLength + 1];
    memcpy(oid, kGroup, sizeof kGroup);
    int result = 0;
    for (SnmpArc arc = DESCR; arc <= SERVICES; arc++) {
        oid[kGroupLength] = arc;
        SnmpMibLeaf leaf = {};
        leaf.get = systemGet;
        bool writable = arc == CONTACT || arc == NAME || arc == LOCATION;
        uint8_t tag = arc == OBJECT_ID  ? SNMP_TAG_OBJECT_ID
                      : arc == UP_TIME  ? SNMP_TAG_TIMETICKS
                      : arc == SERVICES ? SNMP_TAG_INTEGER
                                        : SNMP_TAG_OCTET_STRING;
        leaf.type = SNMP_LEAF | (writable ? SNMP_ACCESS_READ_WRITE : SNMP_ACCESS_READ_ONLY) | tag;
        if (writable) {
            leaf.test = systemTest;
            leaf.set = systemSet;
        }
        int r = snmpdLeafAdd(kGroupLength + 1, oid, &leaf);
        if (r != 0 && r != SNMP_TREE_EEXIST)
            result = -1;
    }
    return result;
}

} // extern "C"
