// The service table within sessions of the transaction manager: look-ups, the session
// variant of registration, custom services, the IPsec service table, deletion, the display
// order and the broadcast/multicast switches.
#include <string.h>

#include "dmKeys4F.h"
#include "iosLib.h"
#include "pmKeys.h"
#include "pmService.h"
#include "pmServiceTable.h"
#include "pmSession.h"
#include "tmLib.h"

using namespace pmsession;

namespace {

// Reads one whole PmService element; 0 means success, so the callers below test for a nonzero
// result.
int readService(const PmAccess &a, uint32_t key, int index, PmService *s)
{
    return a.read(a.session, key, index, s, sizeof *s);
}

int writeService(const PmAccess &a, uint32_t key, int index, const PmService *s)
{
    return a.write(a.session, key, index, s, sizeof *s);
}

// A port-range kind of a custom service: any, a range or one port.
uint32_t customKind(uint32_t low, uint32_t high, uint32_t otherLow)
{
    // A low port of 0 counts as any when the other side names a port, and so does 0 or 1 up to
    // 65535. With a low port of 0 on both sides the first test fails, so 0 to 0 ends up as a
    // single port.
    if ((low == 0 && otherLow != 0) || (low <= 1 && high == 65535))
        return PM_RANGE_ANY;
    // A high port at or below the low one also gives a single port: 631 with a high port of 0 is
    // PM_RANGE_SINGLE.
    return low < high ? PM_RANGE_RANGE : PM_RANGE_SINGLE;
}

// Stores the service with status 3 in the first free element of the IPsec service table,
// unless it is there already.
int addToIpsecTable(const PmAccess &a, PmService s)
{
    if (pmFindService(a, cKeyPmIpsecService, &s) >= 0)
        return 0;
    int slot = pmFindByStatus(a, cKeyPmIpsecService, PM_STATUS_FREE, 0);
    if (slot < 0)
        return -1;
    // s is a copy, so the new status goes into the stored element and the caller's record keeps
    // its own.
    s.status = PM_STATUS_IN_POLICY;
    return writeService(a, cKeyPmIpsecService, slot, &s);
}

// Adds every registered service that matches to the IPsec service table: 0, or -1 when none
// matches, the table is full or a read or set fails.
template <typename Match> int addMatching(void *session, Match match)
{
    PmAccess a = inSession(session);
    int found = 0;
    // The search resumes from i, and i++ steps past the last match, so no match is handled twice.
    // A negative index ends the loop.
    for (int i = 0; (i = pmFindIndex(a, mirlKeyPmRegService, i, match)) >= 0; i++) {
        PmService s;
        if (readService(a, mirlKeyPmRegService, i, &s) != 0 || addToIpsecTable(a, s) != 0)
            return -1;
        // A service that is in the IPsec table already counts too, because addToIpsecTable returns
        // 0 for it. Adding the same name twice therefore succeeds.
        found++;
    }
    return found > 0 ? 0 : -1;
}

} // namespace

extern "C" {

int pmRegisterServiceTM(PmService *service, void *session)
{
    if (session == nullptr) {
        errnoSet(PM_SVC_BAD_ARG);
        return -1;
    }
    return pmRegisterThrough(service, inSession(session), true);
}

// Builds the record, registers it, then brings it into the IPsec table by name and source. A
// registration error is returned unchanged. The IPsec step has to come second, because
// pmAddIpsecService finds only registered services.
int pmAddCustomService(void *session, const char *name, uint32_t direction, uint32_t localLow, uint32_t localHigh,
                       uint32_t remoteLow, uint32_t remoteHigh, uint32_t protocol, uint32_t source)
{
    uint32_t localKind = PM_RANGE_NONE, remoteKind = PM_RANGE_NONE;
    // Protocol 2 keeps both kinds at none, 1 and 58 get only a local kind, and the others get
    // both. Protocol 6 with local ports 0 to 0 and remote ports 9100 to 9100 gives any local port
    // and a single remote one.
    if (protocol != 2) {
        localKind = customKind(localLow, localHigh, remoteLow);
        if (protocol != 1 && protocol != 58)
            remoteKind = customKind(remoteLow, remoteHigh, localLow);
    }
    PmService s;
    pmSetService(&s, direction == 1 ? 1 : 0, name, protocol, remoteKind, remoteLow, remoteHigh, localKind, localLow,
                 localHigh, 0, source, PM_BIT_CUSTOM | PM_BIT_ALL);
    int r = pmRegisterService(&s);
    if (r != 0)
        return r;
    return pmAddIpsecService(session, s.name, source);
}

// ---- look-ups

int pmGetServiceIndexByService(void *session, uint32_t key, const PmService *service)
{
    // With a null session this opens a read-only one, which the destructor ends on return.
    Session s(session);
    return pmFindService(s.access, key, service);
}

int pmGetServiceIndexByPolicyMap(void *session, uint32_t key, uint32_t bits, int start)
{
    Session s(session);
    // One shared bit is enough: templateBits 0x13 matches bits 0x30 through 0x10. To list further
    // matches, pass the last index plus one as start.
    return pmFindIndex(s.access, key, start, [&](const PmService &e) { return (e.templateBits & bits) != 0; });
}

int pmGetServiceIndexByStatus(void *session, uint32_t key, uint32_t status, int start)
{
    Session s(session);
    return pmFindByStatus(s.access, key, status, start);
}

int pmGetServiceIndexByNameAndCfg(void *session, uint32_t key, const char *name, uint32_t source, int start)
{
    // Checked before the Session is built, so a null name opens no session.
    if (name == nullptr)
        return -1;
    Session s(session);
    return pmFindByName(s.access, key, name, source, start);
}

// ---- the IPsec service table

int pmAddOneIpsecService(void *session, const PmService *service)
{
    if (session == nullptr || service == nullptr)
        return -1;
    PmAccess a = inSession(session);
    // Only a service found in the registered table may enter the IPsec table; an unknown one gives
    // -1 and changes nothing.
    if (pmFindService(a, mirlKeyPmRegService, service) < 0)
        return -1;
    return addToIpsecTable(a, *service);
}

int pmAddIpsecService(void *session, const char *name, uint32_t source)
{
    if (session == nullptr || name == nullptr || name[0] == 0 || source > PM_SOURCE_DEVICE_MGMT)
        return -1;
    // The comparison stops at the size of the name field, so a stored name that fills the field is
    // not read past its end. The same name from another source does not match.
    return addMatching(
        session, [&](const PmService &e) { return e.source == source && strncmp(e.name, name, sizeof e.name) == 0; });
}

int pmAddIpsecServiceByType(void *session, uint32_t templateBit)
{
    // The mask admits bits 0 to 8, 11 and 29; one bit outside it, such as 0x200, refuses the whole
    // value. Admitted bits may be combined, and a service with at least one of them matches.
    if (session == nullptr || templateBit == 0 || (templateBit & ~0x200009ffu) != 0)
        return -1;
    return addMatching(session, [&](const PmService &e) { return (e.templateBits & templateBit) != 0; });
}

int pmDeleteService(void *session, const char *name, uint32_t source)
{
    if (session == nullptr || name == nullptr || name[0] == 0)
        return -1;
    PmAccess a = inSession(session);
    PmService empty;
    pmGetDefaultService(&empty);
    int result = 0;
    // One name and source may have several entries; the search goes on after the one just cleared.
    // A name that is not registered leaves result at 0.
    for (int i = 0; (i = pmFindByName(a, mirlKeyPmRegService, name, source, i)) >= 0; i++) {
        PmService s;
        if (readService(a, mirlKeyPmRegService, i, &s) != 0)
            return -1;
        if (s.status == PM_STATUS_TEMPLATE || s.status == PM_STATUS_IN_POLICY)
            return PM_SVC_IN_USE;
        int ipsecIndex;
        {
            // The search runs in a read-only session of its own, which ends with this block,
            // before the caller's session is written.
            Session committed(nullptr);
            ipsecIndex = pmFindService(committed.access, cKeyPmIpsecService, &s);
        }
        if (ipsecIndex >= 0) {
            if (writeService(a, cKeyPmIpsecService, ipsecIndex, &empty) != 0)
                return -1;
            for (int t = 0; t < PM_SERVICE_POLICIES; t++) {
                PmServicePolicy policy;
                if (a.read(session, cKeyPmServiceTemplate, t, &policy, sizeof policy) != 0)
                    return -1;
                if (pmTemplateHolds(policy, ipsecIndex))
                    return PM_SVC_IN_USE;
            }
        }
        result = writeService(a, mirlKeyPmRegService, i, &empty);
        if (result != 0)
            return -1;
    }
    return result;
}

// Works in two passes: the first marks the table indices that used templates hold, the second goes
// through the table and releases unmarked elements.
int pmDeleteUnusedIpsecService(void *session)
{
    if (session == nullptr)
        return -1;
    PmAccess a = inSession(session);
    bool held[PM_TABLE_SERVICES] = {};
    bool readFailed = false;
    for (int t = 0; t < PM_SERVICE_POLICIES; t++) {
        PmServicePolicy policy;
        if (a.read(session, cKeyPmServiceTemplate, t, &policy, sizeof policy) != 0) {
            readFailed = true;
            continue;
        }
        if (policy.useMark != PM_TEMPLATE_USED)
            continue;
        // Slots come from flash: only indices of the table count.
        for (int32_t slot : policy.services)
            if (slot >= 0 && slot < PM_TABLE_SERVICES)
                held[slot] = true;
    }
    int result = 0;
    for (int i = 0; i < PM_TABLE_SERVICES; i++) {
        if (held[i])
            continue;
        PmService s;
        if (readService(a, cKeyPmIpsecService, i, &s) != 0)
            return -1;
        // An element without a port kind on either side is left as it is.
        if (s.localKind == PM_RANGE_NONE && s.remoteKind == PM_RANGE_NONE)
            continue;
        // The registration is looked up with the element as it was read, before the element is
        // overwritten.
        int regIndex = pmFindService(a, mirlKeyPmRegService, &s);
        PmService replacement = s;
        // An administrator's service stays in the table with status registered; one from another
        // source gives up its element to the default record.
        if (s.source == PM_SOURCE_ADMIN)
            replacement.status = PM_STATUS_REGISTERED;
        else
            pmGetDefaultService(&replacement);
        result = writeService(a, cKeyPmIpsecService, i, &replacement);
        if (regIndex >= 0) {
            PmService reg;
            if (readService(a, mirlKeyPmRegService, regIndex, &reg) != 0)
                return -1;
            // The status goes back to registered because pmDeleteService refuses an entry that is
            // still PM_STATUS_IN_POLICY.
            reg.status = PM_STATUS_REGISTERED;
            result = writeService(a, mirlKeyPmRegService, regIndex, &reg);
        }
    }
    return readFailed ? -1 : result;
}

// ---- display order

int pmGetServiceOrderedList(void *session, uint32_t key, PmService *array, int count, int key1, int key2, int key3,
                            int key4)
{
    // A negative pmTableCount refuses the key itself; otherwise count may run from 0 to the size
    // of the table.
    if (pmTableCount(key) < 0 || count < 0 || count > pmTableCount(key))
        return -1;
    Session s(session);
    return pmOrderedList(s.access, key, array, count, key1, key2, key3, key4);
}

// ---- broadcast/multicast switches

int pmSetXcastService(void *session, uint32_t index, uint32_t on)
{
    // Bad arguments and a refused set leave the same errno, so a caller cannot tell them apart.
    if (session == nullptr || index >= PM_XCAST_SERVICES) {
        errnoSet(PM_SVC_TABLE);
        return -1;
    }
    uint32_t value = on;
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyPmPassXcastService, &value, sizeof value, 1, index);
    if (tmSet(session, &o) != 0) {
        errnoSet(PM_SVC_TABLE);
        return -1;
    }
    return 0;
}

// A null session, an index out of range and a failed read all come back as off. On success the
// stored word is returned as it is, so test for nonzero and not for 1.
int pmIsXcastServiceEnabled(void *session, uint32_t index)
{
    if (session == nullptr || index >= PM_XCAST_SERVICES)
        return 0;
    uint32_t value = 0;
    tmSessionObject_t o;
    tmFillSessObjStruct(&o, cKeyPmPassXcastService, &value, sizeof value, 1, index);
    return tmGet(session, &o) >= 0 ? (int)value : 0;
}

} // extern "C"
