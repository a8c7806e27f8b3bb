// The engine's SNMPv3 tables (RFC 3413 target and notify tables, RFC 3414 usmUserTable,
// RFC 3415 VACM), its contexts and identity, and the USM and VACM lookups over them.
#include <string.h>

#include <type_traits>

#include "snmpV3Internal.h"

SnmpV3Stats snmpV3Stats = {};

namespace {
SnmpV3TableChange g_tableChanged;
}

void snmpdV3TableChangeInstall(SnmpV3TableChange changed)
{
    __atomic_store_n(&g_tableChanged, changed, __ATOMIC_RELEASE);
}
SnmpV3TableChange v3TableChangeRoutine(void) { return __atomic_load_n(&g_tableChanged, __ATOMIC_ACQUIRE); }

namespace {
SnmpV3RowFits g_rowFits;
}
void snmpdV3RowFitsInstall(SnmpV3RowFits fits) { __atomic_store_n(&g_rowFits, fits, __ATOMIC_RELEASE); }
SnmpV3RowFits v3RowFitsRoutine(void) { return __atomic_load_n(&g_rowFits, __ATOMIC_ACQUIRE); }

namespace {

// Rows are kept in index order; RFC 2578 orders a variable-length string index by its
// length first.
int cmpBytes(const uint8_t *a, uint32_t an, const uint8_t *b, uint32_t bn)
{
    if (an != bn)
        return an < bn ? -1 : 1;
    int c = an ? memcmp(a, b, an) : 0;
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}
int cmpName(const SnmpV3Name &a, const SnmpV3Name &b) { return cmpBytes(a.text, a.length, b.text, b.length); }
int cmpInt(int a, int b) { return a < b ? -1 : a > b ? 1 : 0; }
int cmpSubtree(const SnmpV3Subtree &a, const SnmpV3Subtree &b)
{
    if (a.count != b.count)
        return a.count < b.count ? -1 : 1;
    return oidcmp2((int)a.count, a.arcs, (int)b.count, b.arcs);
}

bool nameOk(const SnmpV3Name &n) { return n.length <= SNMP_V3_NAME_MAX; }
bool rowFieldsOk(int storage, int status)
{
    return storage >= SNMP_STORAGE_OTHER && storage <= SNMP_STORAGE_READONLY && status >= SNMP_ROW_ACTIVE &&
           status <= 3;
}
bool subtreeOk(const SnmpV3Subtree &s) { return s.count <= SNMP_V3_SUBTREE_MAX && s.maskLength <= 16; }

int cmpRow(const SnmpUsmUser &a, const SnmpUsmUser &b)
{
    int c = cmpBytes(a.engineId, a.engineIdLength, b.engineId, b.engineIdLength);
    return c ? c : cmpName(a.name, b.name);
}
int cmpRow(const SnmpVacmGroup &a, const SnmpVacmGroup &b)
{
    int c = cmpInt(a.model, b.model);
    return c ? c : cmpName(a.securityName, b.securityName);
}
int cmpRow(const SnmpVacmAccess &a, const SnmpVacmAccess &b)
{
    int c = cmpName(a.groupName, b.groupName);
    c = c ? c : cmpName(a.contextPrefix, b.contextPrefix);
    c = c ? c : cmpInt(a.model, b.model);
    return c ? c : cmpInt(a.level, b.level);
}
int cmpRow(const SnmpVacmView &a, const SnmpVacmView &b)
{
    int c = cmpName(a.viewName, b.viewName);
    return c ? c : cmpSubtree(a.subtree, b.subtree);
}
int cmpRow(const SnmpTargetAddr &a, const SnmpTargetAddr &b) { return cmpName(a.name, b.name); }
int cmpRow(const SnmpTargetParams &a, const SnmpTargetParams &b) { return cmpName(a.name, b.name); }
int cmpRow(const SnmpNotify &a, const SnmpNotify &b) { return cmpName(a.name, b.name); }
int cmpRow(const SnmpNotifyFilterProfile &a, const SnmpNotifyFilterProfile &b)
{
    return cmpName(a.paramsName, b.paramsName);
}
int cmpRow(const SnmpNotifyFilter &a, const SnmpNotifyFilter &b)
{
    int c = cmpName(a.profileName, b.profileName);
    return c ? c : cmpSubtree(a.subtree, b.subtree);
}

bool rowOk(const SnmpUsmUser &u)
{
    bool authOk = (u.authProtocol == SNMP_USM_AUTH_NONE && u.authKeyLength == 0) ||
                  (u.authProtocol == SNMP_USM_AUTH_MD5 && u.authKeyLength == 16) ||
                  (u.authProtocol == SNMP_USM_AUTH_SHA && u.authKeyLength == 20);
    bool privOk = (u.privProtocol == SNMP_USM_PRIV_NONE && u.privKeyLength == 0) ||
                  ((u.privProtocol == SNMP_USM_PRIV_DES || u.privProtocol == SNMP_USM_PRIV_AES) &&
                   u.privKeyLength == 16 && u.authProtocol != SNMP_USM_AUTH_NONE);
    return u.engineIdLength >= 5 && u.engineIdLength <= SNMP_V3_ENGINE_ID_MAX && u.name.length >= 1 && nameOk(u.name) &&
           authOk && privOk && rowFieldsOk(u.storage, u.status);
}
bool rowOk(const SnmpVacmGroup &g)
{
    return g.model >= 1 && g.model <= 3 && g.securityName.length >= 1 && nameOk(g.securityName) &&
           g.groupName.length >= 1 && nameOk(g.groupName) && rowFieldsOk(g.storage, g.status);
}
bool rowOk(const SnmpVacmAccess &a)
{
    return a.groupName.length >= 1 && nameOk(a.groupName) && nameOk(a.contextPrefix) && a.model >= 0 && a.model <= 3 &&
           a.level >= 1 && a.level <= 3 && (a.contextMatch == 1 || a.contextMatch == 2) && nameOk(a.readView) &&
           nameOk(a.writeView) && nameOk(a.notifyView) && rowFieldsOk(a.storage, a.status);
}
bool rowOk(const SnmpVacmView &v)
{
    return v.viewName.length >= 1 && nameOk(v.viewName) && subtreeOk(v.subtree) && (v.type == 1 || v.type == 2) &&
           rowFieldsOk(v.storage, v.status);
}
bool rowOk(const SnmpTargetAddr &t)
{
    return t.name.length >= 1 && nameOk(t.name) && nameOk(t.params) && t.addressLength <= sizeof t.address &&
           rowFieldsOk(t.storage, t.status);
}
bool rowOk(const SnmpTargetParams &t)
{
    return t.name.length >= 1 && nameOk(t.name) && nameOk(t.securityName) && t.level >= 1 && t.level <= 3 &&
           rowFieldsOk(t.storage, t.status);
}
bool rowOk(const SnmpNotify &n)
{
    return n.name.length >= 1 && nameOk(n.name) && (n.type == 1 || n.type == 2) && rowFieldsOk(n.storage, n.status);
}
bool rowOk(const SnmpNotifyFilterProfile &p)
{
    return p.paramsName.length >= 1 && nameOk(p.paramsName) && p.profileName.length >= 1 && nameOk(p.profileName) &&
           rowFieldsOk(p.storage, p.status);
}
bool rowOk(const SnmpNotifyFilter &f)
{
    return f.profileName.length >= 1 && nameOk(f.profileName) && subtreeOk(f.subtree) && (f.type == 1 || f.type == 2) &&
           rowFieldsOk(f.storage, f.status);
}

template <typename Row, int N> struct Table {
    Row rows[N];
    int count = 0;

    int add(const Row &row)
    {
        if (!rowOk(row))
            return SNMP_V3_EINVAL;
        int at = 0;
        while (at < count && cmpRow(rows[at], row) < 0)
            at++;
        if (at < count && cmpRow(rows[at], row) == 0)
            return SNMP_V3_EEXIST;
        if (count == N)
            return SNMP_V3_EFULL;
        memmove(&rows[at + 1], &rows[at], (size_t)(count - at) * sizeof(Row));
        rows[at] = row;
        count++;
        return 0;
    }
    int remove(const Row &row)
    {
        for (int i = 0; i < count; i++)
            if (cmpRow(rows[i], row) == 0) {
                memmove(&rows[i], &rows[i + 1], (size_t)(count - i - 1) * sizeof(Row));
                count--;
                memset(&rows[count], 0, sizeof(Row)); // no key stays behind
                return 0;
            }
        return SNMP_V3_ENOENT;
    }
};

constexpr int kUsersNotPermanent = 3;

struct Tables {
    Table<SnmpUsmUser, 16> users;
    Table<SnmpVacmGroup, 32> groups;
    Table<SnmpVacmAccess, 32> access;
    Table<SnmpVacmView, 48> views;
    Table<SnmpTargetAddr, 16> targetAddr;
    Table<SnmpTargetParams, 16> targetParams;
    Table<SnmpNotify, 32> notify;
    Table<SnmpNotifyFilterProfile, 16> profiles;
    Table<SnmpNotifyFilter, 32> filters;
    SnmpV3Name contexts[8];
    int contextCount = 0;
    V3Engine engine = {};
    bool engineSet = false;
    uint32_t timeBase = 0; // snmpdUpTime at the set
};
Tables g_t;

struct Held {
    Held() { snmpLockTake(SNMP_LOCK_V3); }
    ~Held() { snmpLockGive(SNMP_LOCK_V3); }
};

int addUser(const SnmpUsmUser &given)
{
    SnmpUsmUser u = given;
    if (u.storage != SNMP_STORAGE_PERMANENT) {
        u.storage = SNMP_STORAGE_NONVOLATILE;
        int held = 0;
        for (int i = 0; i < g_t.users.count; i++)
            if (g_t.users.rows[i].storage != SNMP_STORAGE_PERMANENT && cmpRow(g_t.users.rows[i], u) != 0)
                held++;
        if (held >= kUsersNotPermanent && rowOk(u))
            return SNMP_V3_EFULL;
    }
    return g_t.users.add(u);
}

template <typename F> auto onTable(int table, F f)
{
    switch (table) {
    case SNMP_V3_USER: return f(g_t.users);
    case SNMP_V3_GROUP: return f(g_t.groups);
    case SNMP_V3_ACCESS: return f(g_t.access);
    case SNMP_V3_VIEW: return f(g_t.views);
    case SNMP_V3_TARGET_ADDR: return f(g_t.targetAddr);
    case SNMP_V3_TARGET_PARAMS: return f(g_t.targetParams);
    case SNMP_V3_NOTIFY: return f(g_t.notify);
    case SNMP_V3_FILTER_PROFILE: return f(g_t.profiles);
    default: return f(g_t.filters);
    }
}

bool sameName(const SnmpV3Name &n, const uint8_t *text, uint32_t length)
{
    return n.length == length && (length == 0 || memcmp(n.text, text, length) == 0);
}

} // namespace

int snmpdV3RowAdd(int table, const void *row)
{
    if (table < 0 || table >= SNMP_V3_TABLES || row == nullptr)
        return SNMP_V3_EINVAL;
    Held h;
    if (table == SNMP_V3_USER)
        return addUser(*(const SnmpUsmUser *)row);
    return onTable(table, [row](auto &t) {
        using Row = typename std::remove_reference<decltype(t.rows[0])>::type;
        return t.add(*(const Row *)row);
    });
}

int snmpdV3RowGet(int table, int position, void *row)
{
    if (table < 0 || table >= SNMP_V3_TABLES || row == nullptr || position < 0)
        return SNMP_V3_ENOENT;
    Held h;
    return onTable(table, [position, row](auto &t) {
        if (position >= t.count)
            return SNMP_V3_ENOENT;
        memcpy(row, &t.rows[position], sizeof t.rows[0]);
        return 0;
    });
}

int snmpdV3RowRemove(int table, const void *row)
{
    if (table < 0 || table >= SNMP_V3_TABLES || row == nullptr)
        return SNMP_V3_ENOENT;
    Held h;
    return onTable(table, [row](auto &t) {
        using Row = typename std::remove_reference<decltype(t.rows[0])>::type;
        return t.remove(*(const Row *)row);
    });
}

int snmpdV3RowCount(int table)
{
    if (table < 0 || table >= SNMP_V3_TABLES)
        return 0;
    Held h;
    return onTable(table, [](auto &t) { return t.count; });
}

int snmpdV3ContextAdd(const char *name)
{
    size_t n = name != nullptr ? strlen(name) : SNMP_V3_NAME_MAX + 1;
    if (n > SNMP_V3_NAME_MAX)
        return SNMP_V3_EINVAL;
    Held h;
    if (v3ContextKnown((const uint8_t *)name, (uint32_t)n))
        return SNMP_V3_EEXIST;
    if (g_t.contextCount == (int)(sizeof g_t.contexts / sizeof g_t.contexts[0]))
        return SNMP_V3_EFULL;
    SnmpV3Name &c = g_t.contexts[g_t.contextCount++];
    c.length = (uint8_t)n;
    memcpy(c.text, name, n);
    return 0;
}

void snmpdV3ContextsClear(void)
{
    Held h;
    g_t.contextCount = 0;
}

int snmpdV3EngineSet(const uint8_t *engineId, int length, uint32_t boots, uint32_t time)
{
    if (engineId == nullptr || length < 5 || length > SNMP_V3_ENGINE_ID_MAX || boots > 0x7FFFFFFFu ||
        time > 0x7FFFFFFFu)
        return -1;
    Held h;
    {
        memcpy(g_t.engine.id, engineId, (size_t)length);
        g_t.engine.idLength = (uint32_t)length;
        g_t.engine.boots = boots;
        g_t.engine.time = time;
        g_t.timeBase = snmpdUpTime();
        g_t.engineSet = true;
    }
    return 0;
}

bool v3Engine(V3Engine *engine)
{
    Held h;
    if (!g_t.engineSet)
        return false;
    *engine = g_t.engine;
    uint32_t t = engine->time + (snmpdUpTime() - g_t.timeBase) / 100;
    engine->time = t > 0x7FFFFFFFu ? 0x7FFFFFFFu : t;
    return true;
}

int snmpdV3EngineIdGet(uint8_t *buffer, int size)
{
    V3Engine e;
    if (buffer == nullptr || !v3Engine(&e) || size < (int)e.idLength)
        return -1;
    memcpy(buffer, e.id, e.idLength);
    return (int)e.idLength;
}

uint32_t snmpdV3EngineBoots(void)
{
    V3Engine e;
    return v3Engine(&e) ? e.boots : 0;
}

uint32_t snmpdV3EngineTime(void)
{
    V3Engine e;
    return v3Engine(&e) ? e.time : 0;
}

// ---- USM and VACM lookups

bool v3FindUser(const uint8_t *engineId, uint32_t engineIdLength, const uint8_t *name, uint32_t nameLength,
                SnmpUsmUser *user)
{
    Held h;
    for (int i = 0; i < g_t.users.count; i++) {
        const SnmpUsmUser &u = g_t.users.rows[i];
        if (u.status == SNMP_ROW_ACTIVE && sameName(u.name, name, nameLength) &&
            cmpBytes(u.engineId, u.engineIdLength, engineId, engineIdLength) == 0) {
            *user = u;
            return true;
        }
    }
    return false;
}

bool v3FindUserAny(const uint8_t *engineId, uint32_t engineIdLength, const uint8_t *name, uint32_t nameLength,
                   SnmpUsmUser *user)
{
    Held h;
    for (int i = 0; i < g_t.users.count; i++) {
        const SnmpUsmUser &u = g_t.users.rows[i];
        if (sameName(u.name, name, nameLength) &&
            cmpBytes(u.engineId, u.engineIdLength, engineId, engineIdLength) == 0) {
            *user = u;
            return true;
        }
    }
    return false;
}

bool v3ContextKnown(const uint8_t *name, uint32_t length)
{
    // called with the lock held or not: the list only grows under the lock
    for (int i = 0; i < g_t.contextCount; i++)
        if (sameName(g_t.contexts[i], name, length))
            return true;
    return false;
}

namespace {

bool viewExists(const SnmpV3Name &view)
{
    for (int i = 0; i < g_t.views.count; i++)
        if (g_t.views.rows[i].status == SNMP_ROW_ACTIVE && cmpName(g_t.views.rows[i].viewName, view) == 0)
            return true;
    return false;
}

// RFC 3415 4: the better of two matching access entries.
bool better(const SnmpVacmAccess &a, const SnmpVacmAccess &b)
{
    if ((a.model == SNMP_SEC_MODEL_USM) != (b.model == SNMP_SEC_MODEL_USM))
        return a.model == SNMP_SEC_MODEL_USM;
    if ((a.contextMatch == 1) != (b.contextMatch == 1))
        return a.contextMatch == 1;
    if (a.contextPrefix.length != b.contextPrefix.length)
        return a.contextPrefix.length > b.contextPrefix.length;
    return a.level > b.level;
}

bool familyMatches(const SnmpV3Subtree &s, uint32_t count, const SnmpArc *arcs)
{
    if (count < s.count)
        return false;
    for (uint32_t i = 0; i < s.count; i++) {
        bool counts = i / 8 >= s.maskLength || (s.mask[i / 8] & (0x80u >> (i % 8))) != 0;
        if (counts && s.arcs[i] != arcs[i])
            return false;
    }
    return true;
}

// Whether the families of that name (view tree families, notify filters) include the OID: the
// longest matching subtree decides, among equals the one that sorts last; none excludes.
template <typename Rows, typename NameOf>
bool familyIncludes(const Rows &rows, const SnmpV3Name &name, uint32_t count, const SnmpArc *arcs, NameOf nameOf)
{
    const auto *best = (decltype(&rows.rows[0]))nullptr;
    for (int i = 0; i < rows.count; i++) {
        const auto &f = rows.rows[i];
        if (f.status != SNMP_ROW_ACTIVE || cmpName(nameOf(f), name) != 0 || !familyMatches(f.subtree, count, arcs))
            continue;
        if (best == nullptr || f.subtree.count > best->subtree.count ||
            (f.subtree.count == best->subtree.count &&
             oidcmp2((int)f.subtree.count, f.subtree.arcs, (int)best->subtree.count, best->subtree.arcs) > 0))
            best = &f;
    }
    return best != nullptr && best->type == 1;
}

} // namespace

V3Access v3ViewFor(const SnmpV3Name &securityName, int level, const uint8_t *context, uint32_t contextLength,
                   bool write, SnmpV3Name *view)
{
    Held h;
    const SnmpVacmGroup *group = nullptr;
    for (int i = 0; i < g_t.groups.count && group == nullptr; i++) {
        const SnmpVacmGroup &g = g_t.groups.rows[i];
        if (g.status == SNMP_ROW_ACTIVE && g.model == SNMP_SEC_MODEL_USM && cmpName(g.securityName, securityName) == 0)
            group = &g;
    }
    if (group == nullptr)
        return V3_NO_GROUP;
    const SnmpVacmAccess *best = nullptr;
    for (int i = 0; i < g_t.access.count; i++) {
        const SnmpVacmAccess &a = g_t.access.rows[i];
        if (a.status != SNMP_ROW_ACTIVE || cmpName(a.groupName, group->groupName) != 0 || a.level > level ||
            (a.model != SNMP_SEC_MODEL_USM && a.model != SNMP_SEC_MODEL_ANY))
            continue;
        bool ctx = a.contextMatch == 1 ? sameName(a.contextPrefix, context, contextLength)
                                       : a.contextPrefix.length <= contextLength &&
                                             memcmp(a.contextPrefix.text, context, a.contextPrefix.length) == 0;
        if (ctx && (best == nullptr || better(a, *best)))
            best = &a;
    }
    if (best == nullptr)
        return V3_NO_ACCESS_ENTRY;
    *view = write ? best->writeView : best->readView;
    if (view->length == 0 || !viewExists(*view))
        return V3_NO_VIEW;
    return V3_ACCESS_OK;
}

bool v3InView(const SnmpV3Name &view, uint32_t count, const SnmpArc *arcs)
{
    Held h;
    return familyIncludes(g_t.views, view, count, arcs,
                          [](const SnmpVacmView &v) -> const SnmpV3Name & { return v.viewName; });
}

bool v3NotifyPasses(const SnmpV3Name &params, uint32_t count, const SnmpArc *arcs)
{
    Held h;
    const SnmpNotifyFilterProfile *profile = nullptr;
    for (int i = 0; i < g_t.profiles.count && profile == nullptr; i++) {
        const SnmpNotifyFilterProfile &p = g_t.profiles.rows[i];
        if (p.status == SNMP_ROW_ACTIVE && cmpName(p.paramsName, params) == 0)
            profile = &p;
    }
    if (profile == nullptr)
        return true; // no profile: nothing is filtered
    return familyIncludes(g_t.filters, profile->profileName, count, arcs,
                          [](const SnmpNotifyFilter &f) -> const SnmpV3Name & { return f.profileName; });
}
