// The engine's SNMPv3 tables and their records: row installers, loaders, store routines,
// built-in rows, resets, row builders and the records' data-manager routines (with the
// older layouts).
#include <stddef.h>
#include <string.h>

#include "dmKeys0A.h"
#include "dmLib.h"
#include "iosLib.h"
#include "lmLib.h"
#include "snmpEngine.h"
#include "snmpV3.h"
#include "snmpV3Card.h"
#include "snmpV3Records.h"
#include "vslBytes.h"

using namespace snmpv3;

namespace {

// Moves SNMPv3 rows between the engine's tables and the fixed-size records the data manager keeps.
// The get and set routines copy records out of and into g_rec; the load routines read a record by
// its key and install its rows in the engine; the sync routines walk an engine table and write its
// nonvolatile rows back. A Kind object per table ties the key, the row count and the two
// converters together for the shared templates. Built-in rows are installed as permanent and so
// stay out of the records. snmpV3DmCreateTables creates the keys, which loads and syncs go
// through.
constexpr LmSource kLog = {LM_MODULE_SNMP, LM_MODULE_SNMP, __FILE__, 0};

// ---- the records' memory (the data manager's context of each record key)
struct Records {
    // This array is also cleared directly by setSnmpV3DefaultsUsmUser; the other arrays change
    // through their set routines.
    UserRow users[kUsers];
    SecToGroupRow groups[kGroups];
    AccessRow access[kAccess];
    ViewRow views[kViews];
    TargetAddrRow targetAddrs[kTargetAddrs];
    TargetParamsRow targetParams[kTargetParams];
    NotifyRow notify[kNotify];
    FilterRow filters[kFilters];
    ProfileRow profiles[kProfiles];
} g_rec;

// ---- texts

void toName(SnmpV3Name *n, const uint8_t *text, uint8_t length)
{
    // A length above 32 is cut to 32, so a length byte of 200 in a record cannot make the copy
    // read past the 32-byte field.
    n->length = length > kText ? (uint8_t)kText : length;
    memcpy(n->text, text, n->length);
}

// The counterpart of toName, but it refuses instead of cutting: a text longer than the field
// returns false before field or length is touched. The field is zeroed first because the record
// layout wants zeros behind a short text.
bool fromName(uint8_t *field, uint8_t *length, int size, const uint8_t *text, uint32_t textLength)
{
    if (textLength > (uint32_t)size)
        return false;
    memset(field, 0, (size_t)size);
    memcpy(field, text, textLength);
    *length = (uint8_t)textLength;
    return true;
}
bool fromName(uint8_t *field, uint8_t *length, const SnmpV3Name &n)
{
    return fromName(field, length, kText, n.text, n.length);
}

// Null counts as the empty text. A text of 33 characters or more returns false and leaves n as it
// was.
bool textName(SnmpV3Name *n, const char *text)
{
    size_t len = text != nullptr ? strlen(text) : 0;
    if (len > (size_t)kText)
        return false;
    n->length = (uint8_t)len;
    memcpy(n->text, text, len);
    return true;
}

// Decodes into a local array first, so a malformed compact form returns false with s unchanged.
// The mask number becomes big-endian bytes without leading zeros: 0xFF80 gives FF 80 and
// maskLength 2.
bool setSubtree(SnmpV3Subtree *s, const uint8_t *compact, int length, uint32_t mask)
{
    // An arc takes at least one byte, so the 32 bytes of a record's subtree field give at most 32
    // arcs.
    uint32_t arcs[33];
    int n = snmpV3OidDecode(compact, length, arcs, 33);
    if (n < 0)
        return false;
    s->count = (uint32_t)n;
    for (int i = 0; i < n; i++)
        s->arcs[i] = arcs[i];
    s->maskLength = (uint8_t)snmpV3MaskToBytes(mask, s->mask);
    return true;
}

// The compact subtree and the mask folded from its bytes: false (length 0) when it does not fit.
bool storeSubtree(const SnmpV3Subtree &s, uint8_t *field, uint8_t *length, uint8_t *mask)
{
    uint8_t room[kText + 3];
    // The encoder keeps three bytes of its buffer free, so the 35-byte room lets a form of exactly
    // 32 bytes through. A subtree of more than 32 arcs does not reach the encoder.
    int n = s.count <= 32 ? snmpV3OidEncode(s.arcs, (int)s.count, room, kText + 3) : -1;
    bool fits = n >= 0 && n <= kText && s.maskLength <= 4;
    memset(field, 0, kText);
    if (fits)
        memcpy(field, room, (size_t)n);
    *length = (uint8_t)(fits ? n : 0);
    // The mask is written even when the subtree does not fit; the caller learns of the misfit from
    // the result.
    putLe32(mask, snmpV3MaskFromBytes(s.mask, s.maskLength));
    return fits;
}

// Storage 0 counts as nonvolatile, which makes storeTable write the row to its record.
int storageOf(int storage) { return storage == 0 ? SNMP_STORAGE_NONVOLATILE : storage; }

// ---- one table's routines

template <typename Row, typename Engine> struct Kind {
    // Selects the engine table in snmpdV3RowGet and names it in the report of a row that does not
    // fit.
    int table; // SNMP_V3_*
    uint32_t key;
    Row *rows;
    int count;
    // Converts a record row and adds it to the engine: 0, or -1 when the row is empty, cannot be
    // converted or is refused by the engine.
    int (*install)(const Row &row, int storage);
    // Converts an engine row into a zeroed record row: false when a text or the subtree is too
    // long for its field.
    bool (*store)(const Engine &e, Row *row);
};

// Reads the record through the data manager into a heap copy and installs its rows from the first
// on. It stops at the first row that install turns down, so rows behind a gap are not loaded: with
// row 0 used, row 1 empty and row 2 used, the engine gets row 0 alone. The result is -1 for a
// failed read and 0 otherwise, however many rows went in.
template <typename Row, typename Engine> int loadRecord(const Kind<Row, Engine> &k)
{
    Row *record = new Row[(size_t)k.count];
    int r = dmGetStruct(k.key, record, (uint32_t)(sizeof(Row) * (size_t)k.count), 0) < 0 ? -1 : 0;
    for (int i = 0; r == 0 && i < k.count; i++)
        if (k.install(record[i], SNMP_STORAGE_NONVOLATILE) != 0)
            break; // an empty row ends the record
    memset(record, 0, sizeof(Row) * (size_t)k.count);
    delete[] record;
    return r;
}

// Writes the engine's nonvolatile rows to the record, packed from row 0, since loadRecord stops at
// an empty row. i counts engine rows and used counts record rows: with a permanent view at index 0
// and a nonvolatile one at index 1, the second goes to record row 0. The whole record is replaced,
// so a row removed from the engine does not survive in it.
template <typename Row, typename Engine> int storeTable(const Kind<Row, Engine> &k)
{
    Row *record = new Row[(size_t)k.count];
    // The store routines copy short keys and addresses without filling up the field, so they count
    // on zeroed rows.
    memset(record, 0, sizeof(Row) * (size_t)k.count);
    int used = 0;
    Engine e;
    // The walk ends at the first index the engine has no row for, or when the record is full.
    for (int i = 0; used < k.count && snmpdV3RowGet(k.table, i, &e) == 0; i++) {
        // Permanent rows need no place in the record, because the init routines install them
        // again.
        if (e.storage != SNMP_STORAGE_NONVOLATILE)
            continue;
        if (k.store(e, &record[used]))
            used++;
        else
            lmcReport(&kLog, 2, __LINE__, "row %d of table %d does not fit its record", i, k.table);
    }
    memset(&e, 0, sizeof e);
    int r = dmSetStruct(k.key, record, (uint32_t)(sizeof(Row) * (size_t)k.count), 0) < 0 ? -1 : 0;
    memset(record, 0, sizeof(Row) * (size_t)k.count);
    delete[] record;
    return r;
}

// Takes row 0 again and again instead of counting up, as the next row is expected to move to the
// front after a removal. It does not look at the storage, so permanent rows go too, and a reset
// has to run the table's init routine afterwards.
template <typename Engine> void clearTable(int table)
{
    Engine e;
    // A refused removal has to end the loop, or it would fetch the same row 0 forever.
    while (snmpdV3RowGet(table, 0, &e) == 0)
        if (snmpdV3RowRemove(table, &e) != 0)
            break;
    memset(&e, 0, sizeof e);
}

// ---- users

int installUser(const UserRow &row, int storage)
{
    // Status 0 marks an unused row; the -1 is what ends the walk in loadRecord.
    if (row.status == 0)
        return -1;
    SnmpUsmUser u;
    memset(&u, 0, sizeof u);
    uint8_t id[SNMP_V3_ENGINE_ID_MAX];
    // The record holds no engine ID, so the user is entered under the local engine's ID as it
    // stands at this moment. While that ID cannot be had, no user is installed.
    int n = getLocalEngineId(id, sizeof id);
    if (n < 0)
        return -1;
    memcpy(u.engineId, id, (size_t)n);
    u.engineIdLength = (uint8_t)n;
    toName(&u.name, row.name, row.nameLength);
    // The record's codes are mapped to the engine's constants: 2 is MD5, 3 is SHA, and other
    // values fall to no authentication. In that case the row's key bytes are not copied.
    u.authProtocol = row.auth == 2 ? SNMP_USM_AUTH_MD5 : row.auth == 3 ? SNMP_USM_AUTH_SHA : SNMP_USM_AUTH_NONE;
    u.privProtocol = row.priv == 2 ? SNMP_USM_PRIV_DES : row.priv == 3 ? SNMP_USM_PRIV_AES : SNMP_USM_PRIV_NONE;
    if (u.authProtocol != SNMP_USM_AUTH_NONE) {
        // storeUser works out the record's code from this length, so 16 has to stay with MD5 and
        // 20 with SHA.
        u.authKeyLength = u.authProtocol == SNMP_USM_AUTH_MD5 ? 16 : 20;
        memcpy(u.authKey, row.authKey, u.authKeyLength);
    }
    if (u.privProtocol != SNMP_USM_PRIV_NONE) {
        // DES and AES users both have 16 key bytes, so the length cannot tell the two ciphers
        // apart; storeUser looks at privProtocol for that.
        u.privKeyLength = 16;
        memcpy(u.privKey, row.privKey, 16);
    }
    u.status = row.status;
    u.storage = storageOf(storage);
    int r = snmpdV3RowAdd(SNMP_V3_USER, &u) == 0 ? 0 : -1;
    memset(&u, 0, sizeof u);
    return r;
}

// The reverse of installUser. The name is tried first, so a user whose name does not fit leaves
// the row untouched.
bool storeUser(const SnmpUsmUser &u, UserRow *row)
{
    if (!fromName(row->name, &row->nameLength, u.name))
        return false;
    // Read from the key length and not from authProtocol: 16 bytes give 2 (MD5), 20 give 3 (SHA),
    // other lengths give 1 (none).
    row->auth = u.authKeyLength == 16 ? 2 : u.authKeyLength == 20 ? 3 : 1;
    // An MD5 key fills 16 of the 20 bytes; the last four keep the zeros of the fresh row.
    memcpy(row->authKey, u.authKey, u.authKeyLength);
    // the user's own cipher: the account's algorithm setting need not be this user's
    row->priv = u.privKeyLength == 16 ? (u.privProtocol == SNMP_USM_PRIV_AES ? 3 : 2) : 1;
    memcpy(row->privKey, u.privKey, u.privKeyLength);
    row->status = (uint8_t)u.status;
    return true;
}

const Kind<UserRow, SnmpUsmUser> kUsersKind = {SNMP_V3_USER, cKeySnmpV3UsmUserTable, g_rec.users, kUsers, installUser,
                                               storeUser};

// ---- security-to-group

int installGroup(const SecToGroupRow &row, int storage)
{
    if (row.status == 0)
        return -1;
    SnmpVacmGroup g = {};
    g.model = row.model;
    // A length over 32 is cut and not refused here; snmpV3ValidateRecord is where such a row gets
    // -1.
    toName(&g.securityName, row.securityName, row.securityNameLength);
    toName(&g.groupName, row.groupName, row.groupNameLength);
    g.status = row.status;
    g.storage = storageOf(storage);
    return snmpdV3RowAdd(SNMP_V3_GROUP, &g) == 0 ? 0 : -1;
}

bool storeGroup(const SnmpVacmGroup &g, SecToGroupRow *row)
{
    row->model = (uint8_t)g.model;
    row->status = (uint8_t)g.status;
    // The group name is tried only if the security name fits; on false the row is not complete and
    // must not be counted as stored.
    return fromName(row->securityName, &row->securityNameLength, g.securityName) &&
           fromName(row->groupName, &row->groupNameLength, g.groupName);
}

const Kind<SecToGroupRow, SnmpVacmGroup> kGroupsKind = {
    SNMP_V3_GROUP, cKeySnmpV3SecToGroupTable, g_rec.groups, kGroups, installGroup, storeGroup};

// ---- access

int installAccess(const AccessRow &row, int storage)
{
    if (row.status == 0)
        return -1;
    SnmpVacmAccess a = {};
    // The lengths follow the order of the texts in AccessRow: group 0, context 1, read 2, write 3,
    // notify 4. storeAccess and snmpV3CreateDmAccess use the same order and have to change along
    // with it.
    toName(&a.groupName, row.group, row.lengths[0]);
    toName(&a.contextPrefix, row.context, row.lengths[1]);
    toName(&a.readView, row.readView, row.lengths[2]);
    toName(&a.writeView, row.writeView, row.lengths[3]);
    toName(&a.notifyView, row.notifyView, row.lengths[4]);
    a.contextMatch = row.contextMatch;
    a.model = row.model;
    a.level = row.level;
    a.status = row.status;
    a.storage = storageOf(storage);
    return snmpdV3RowAdd(SNMP_V3_ACCESS, &a) == 0 ? 0 : -1;
}

bool storeAccess(const SnmpVacmAccess &a, AccessRow *row)
{
    row->contextMatch = (uint8_t)a.contextMatch;
    row->model = (uint8_t)a.model;
    row->level = (uint8_t)a.level;
    row->status = (uint8_t)a.status;
    // An empty view name has length 0 and fits; a single name over 32 bytes makes the whole row
    // unfit.
    return fromName(row->group, &row->lengths[0], a.groupName) &&
           fromName(row->context, &row->lengths[1], a.contextPrefix) &&
           fromName(row->readView, &row->lengths[2], a.readView) &&
           fromName(row->writeView, &row->lengths[3], a.writeView) &&
           fromName(row->notifyView, &row->lengths[4], a.notifyView);
}

const Kind<AccessRow, SnmpVacmAccess> kAccessKind = {SNMP_V3_ACCESS, cKeySnmpV3AccessTable, g_rec.access,
                                                     kAccess,        installAccess,         storeAccess};

// ---- views

int installView(const ViewRow &row, int storage)
{
    if (row.status == 0)
        return -1;
    SnmpVacmView v;
    memset(&v, 0, sizeof v);
    toName(&v.viewName, row.name, row.nameLength);
    // The length is checked before the decoder runs, as a value over 32 would make it read past
    // the subtree into the mask. The mask is a little-endian number in the record: the bytes 80 FF
    // 00 00 are 0xFF80, which becomes the mask bytes FF 80.
    if (row.subtreeLength > kText || !setSubtree(&v.subtree, row.subtree, row.subtreeLength, getLe32(row.mask)))
        return -1;
    v.type = row.type;
    v.status = row.status;
    v.storage = storageOf(storage);
    return snmpdV3RowAdd(SNMP_V3_VIEW, &v) == 0 ? 0 : -1;
}

bool storeView(const SnmpVacmView &v, ViewRow *row)
{
    row->type = (uint8_t)v.type;
    row->status = (uint8_t)v.status;
    // The limit is on compact bytes as well as on arcs. Eleven arcs of 70000 are well under 32
    // arcs, but they take 4 bytes apiece, 44 in all, and do not fit.
    return storeSubtree(v.subtree, row->subtree, &row->subtreeLength, row->mask) &&
           fromName(row->name, &row->nameLength, v.viewName);
}

const Kind<ViewRow, SnmpVacmView> kViewsKind = {
    SNMP_V3_VIEW, cKeySnmpV3ViewTreeFamilyTable, g_rec.views, kViews, installView, storeView};

// ---- target addresses

int installTargetAddr(const TargetAddrRow &row, int storage)
{
    // A domain other than UDP (1) or IPX (5) is turned down like an empty row, so it ends the load
    // of the record too.
    if (row.status == 0 || (row.domain != 1 && row.domain != 5))
        return -1;
    SnmpTargetAddr t;
    memset(&t, 0, sizeof t);
    toName(&t.name, row.name, row.nameLength);
    toName(&t.params, row.params, row.paramsLength);
    t.domain = row.domain;
    // UDP takes 4 address and 2 port bytes; IPX takes 4 network, 6 node and 2 socket bytes. They
    // are copied as they stand, in network order.
    t.addressLength = row.domain == 1 ? 6 : 12;
    memcpy(t.address, row.address, t.addressLength);
    t.timeout = getLe32(row.timeout);
    // The lower 16 bits count: a stored 0x10003 is taken as 3 retries.
    t.retryCount = getLe32(row.retryCount) & 0xFFFFu;
    // The tag list is a bare byte array in the engine's row and not a name, so its length is cut
    // here in the way toName does it.
    t.tagListLength = row.tagListLength > kText ? (uint8_t)kText : row.tagListLength;
    memcpy(t.tagList, row.tagList, t.tagListLength);
    t.status = row.status;
    t.storage = storageOf(storage);
    return snmpdV3RowAdd(SNMP_V3_TARGET_ADDR, &t) == 0 ? 0 : -1;
}

bool storeTargetAddr(const SnmpTargetAddr &t, TargetAddrRow *row)
{
    row->domain = (uint8_t)t.domain;
    // At most the 12 bytes of the field are copied; behind a 6-byte UDP address the rest stays
    // zero.
    memcpy(row->address, t.address, t.addressLength > 12 ? 12 : t.addressLength);
    putLe32(row->timeout, t.timeout);
    putLe32(row->retryCount, t.retryCount);
    row->status = (uint8_t)t.status;
    return fromName(row->name, &row->nameLength, t.name) && fromName(row->params, &row->paramsLength, t.params) &&
           fromName(row->tagList, &row->tagListLength, kText, t.tagList, t.tagListLength);
}

const Kind<TargetAddrRow, SnmpTargetAddr> kTargetAddrKind = {SNMP_V3_TARGET_ADDR, cKeySnmpV3TargetAddrTable,
                                                             g_rec.targetAddrs,   kTargetAddrs,
                                                             installTargetAddr,   storeTargetAddr};

// ---- target parameters

int installTargetParams(const TargetParamsRow &row, int storage)
{
    if (row.status == 0)
        return -1;
    SnmpTargetParams t = {};
    toName(&t.name, row.name, row.nameLength);
    toName(&t.securityName, row.securityName, row.securityNameLength);
    // Models and level pass to the engine as they are, unlike the protocol codes of a user row,
    // which are mapped.
    t.mpModel = row.mpModel;
    t.securityModel = row.securityModel;
    t.level = row.level;
    t.status = row.status;
    t.storage = storageOf(storage);
    return snmpdV3RowAdd(SNMP_V3_TARGET_PARAMS, &t) == 0 ? 0 : -1;
}

bool storeTargetParams(const SnmpTargetParams &t, TargetParamsRow *row)
{
    row->mpModel = (uint8_t)t.mpModel;
    row->securityModel = (uint8_t)t.securityModel;
    row->level = (uint8_t)t.level;
    row->status = (uint8_t)t.status;
    return fromName(row->name, &row->nameLength, t.name) &&
           fromName(row->securityName, &row->securityNameLength, t.securityName);
}

const Kind<TargetParamsRow, SnmpTargetParams> kTargetParamsKind = {SNMP_V3_TARGET_PARAMS, cKeySnmpV3TargetParamsTable,
                                                                   g_rec.targetParams,    kTargetParams,
                                                                   installTargetParams,   storeTargetParams};

// ---- notify

int installNotify(const NotifyRow &row, int storage)
{
    if (row.status == 0)
        return -1;
    SnmpNotify n;
    memset(&n, 0, sizeof n);
    toName(&n.name, row.name, row.nameLength);
    // The record's tag field has 8 bytes, so a larger length is cut to 8 before the copy.
    n.tagLength = row.tagLength > kNotifyTag ? (uint8_t)kNotifyTag : row.tagLength;
    memcpy(n.tag, row.tag, n.tagLength);
    n.type = row.type;
    n.status = row.status;
    n.storage = storageOf(storage);
    return snmpdV3RowAdd(SNMP_V3_NOTIFY, &n) == 0 ? 0 : -1;
}

bool storeNotify(const SnmpNotify &n, NotifyRow *row)
{
    row->type = (uint8_t)n.type;
    row->status = (uint8_t)n.status;
    // Nothing is cut on the way to the record: a tag of more than 8 bytes makes the row unfit.
    return fromName(row->name, &row->nameLength, n.name) &&
           fromName(row->tag, &row->tagLength, kNotifyTag, n.tag, n.tagLength);
}

const Kind<NotifyRow, SnmpNotify> kNotifyKind = {SNMP_V3_NOTIFY, cKeySnmpV3NotifyTable, g_rec.notify,
                                                 kNotify,        installNotify,         storeNotify};

// ---- notify filters

int installFilter(const FilterRow &row, int storage)
{
    if (row.status == 0)
        return -1;
    SnmpNotifyFilter f;
    memset(&f, 0, sizeof f);
    toName(&f.profileName, row.profileName, row.profileNameLength);
    // As for views, the length is checked before decoding, and a subtree that does not decode
    // turns the row down.
    if (row.subtreeLength > kText || !setSubtree(&f.subtree, row.subtree, row.subtreeLength, getLe32(row.mask)))
        return -1;
    f.type = row.type;
    f.status = row.status;
    f.storage = storageOf(storage);
    return snmpdV3RowAdd(SNMP_V3_FILTER, &f) == 0 ? 0 : -1;
}

bool storeFilter(const SnmpNotifyFilter &f, FilterRow *row)
{
    row->type = (uint8_t)f.type;
    row->status = (uint8_t)f.status;
    // Filters share the converter with views and so have the same limits: 32 compact bytes for the
    // subtree and 4 bytes for the mask.
    return storeSubtree(f.subtree, row->subtree, &row->subtreeLength, row->mask) &&
           fromName(row->profileName, &row->profileNameLength, f.profileName);
}

const Kind<FilterRow, SnmpNotifyFilter> kFiltersKind = {
    SNMP_V3_FILTER, cKeySnmpV3NotifyFilterTable, g_rec.filters, kFilters, installFilter, storeFilter};

// ---- notify filter profiles

int installProfile(const ProfileRow &row, int storage)
{
    if (row.status == 0)
        return -1;
    SnmpNotifyFilterProfile p = {};
    // The index of the row: the name of the target parameters this profile belongs to.
    toName(&p.paramsName, row.paramsName, row.paramsNameLength);
    toName(&p.profileName, row.profileName, row.profileNameLength);
    p.status = row.status;
    p.storage = storageOf(storage);
    return snmpdV3RowAdd(SNMP_V3_FILTER_PROFILE, &p) == 0 ? 0 : -1;
}

bool storeProfile(const SnmpNotifyFilterProfile &p, ProfileRow *row)
{
    row->status = (uint8_t)p.status;
    return fromName(row->paramsName, &row->paramsNameLength, p.paramsName) &&
           fromName(row->profileName, &row->profileNameLength, p.profileName);
}

const Kind<ProfileRow, SnmpNotifyFilterProfile> kProfilesKind = {
    SNMP_V3_FILTER_PROFILE, cKeySnmpV3NotifyFilterProfileTable,
    g_rec.profiles,         kProfiles,
    installProfile,         storeProfile};

// ---- whether a manager's row fits its record

template <typename Row, typename Engine> int fitsKind(const Kind<Row, Engine> &k, const void *row)
{
    // Runs the table's own store routine into a scratch row that is then dropped, so this check
    // and storeTable apply the same limits.
    Row stored;
    memset(&stored, 0, sizeof stored);
    // The cast is not checked: row has to point to the engine's row type for this table.
    return k.store(*(const Engine *)row, &stored) ? 1 : 0;
}

} // namespace

int snmpV3RowFits(int table, const void *row)
{
    switch (table) {
    case SNMP_V3_GROUP: return fitsKind(kGroupsKind, row);
    case SNMP_V3_ACCESS: return fitsKind(kAccessKind, row);
    case SNMP_V3_VIEW: return fitsKind(kViewsKind, row);
    case SNMP_V3_TARGET_ADDR: return fitsKind(kTargetAddrKind, row);
    case SNMP_V3_TARGET_PARAMS: return fitsKind(kTargetParamsKind, row);
    case SNMP_V3_NOTIFY: return fitsKind(kNotifyKind, row);
    case SNMP_V3_FILTER: return fitsKind(kFiltersKind, row);
    case SNMP_V3_FILTER_PROFILE: return fitsKind(kProfilesKind, row);
    // A table without a case here, the user table among them, is reported as fitting.
    default: return 1;
    }
}

namespace {

// ---- built-in rows

const uint32_t kRootSubtree[] = {1};

// The factory row of the view record. One arc of value 1 makes the compact subtree the single byte
// 01; the mask has its 32 bits set, and type 1 includes the subtree.
ViewRow v1accessRow()
{
    ViewRow v;
    // The result needs no check, as this name and this one-arc subtree fit their fields.
    snmpV3CreateDmView(&v, "v1access", kRootSubtree, 1, 0xFFFFFFFFu, 1);
    return v;
}

// The name serves as the row's name and as its tag, so it has to stay within the tag's 8 bytes.
struct NotifyEntry {
    const char *name;
    int type;
};
// The names ending in -t are traps (1), those ending in -i informs (2). The longest, such as
// nrdpe-t, have 7 characters.
const NotifyEntry kNotifyEntries[] = {{"all-t", 1},   {"all-i", 2}, {"spm-t", 1}, {"spm-i", 2},  {"nrdpe-t", 1},
                                      {"nrdpe-i", 2}, {"aps-t", 1}, {"aps-i", 2}, {"spml-t", 1}, {"spml-i", 2}};

// ---- records: data-manager routines

template <typename Row> int recordGet(const Row *rows, int count, void *buffer, uint32_t length, bool exact)
{
    uint32_t size = (uint32_t)(sizeof(Row) * (size_t)count);
    // With exact set, a request for more bytes than the record has fails. Without it, the record
    // is copied, the buffer's bytes behind it stay as they were, and the result is 0.
    if (buffer == nullptr || (exact && length > size)) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    // a shorter buffer is the data manager's own look at a record last set in an older layout
    memcpy(buffer, rows, length < size ? length : size);
    return 0;
}

// Takes a value of the current length, or of the older one when the table has one (oldRow above
// 0). For access rows that is 3 x 172 = 516 or 3 x 169 = 507 bytes. Another length, or a null
// value, sets S_dm_BAD_LEN and leaves the rows as they were.
template <typename Row> int recordSet(Row *rows, int count, const void *value, uint32_t length, int oldRow)
{
    uint32_t size = (uint32_t)(sizeof(Row) * (size_t)count);
    if (value != nullptr && length == size) {
        memcpy(rows, value, size);
        return 0;
    }
    // This works because an older row equals the new one without its trailing pad: 172 - 3 for
    // access, 72 - 2 for target parameters, 68 - 1 for profiles. The second older access row is
    // read at byte 169 and lands at byte 172.
    if (value != nullptr && oldRow > 0 && length == (uint32_t)(oldRow * count)) {
        // an older unpadded layout: row i moves to its new place, the padding stays
        for (int i = 0; i < count; i++)
            memcpy(&rows[i], (const uint8_t *)value + i * oldRow, (size_t)oldRow);
        return 0;
    }
    errnoSet(S_dm_BAD_LEN);
    return -1;
}

} // namespace

// ---- validation of the records (snmpV3DmValidate's share)

int snmpV3ValidateRecord(uint32_t key, const void *value, uint32_t length)
{
    const uint8_t *v = (const uint8_t *)value;
    // Rounds down: bytes behind the last whole row are not looked at, and a value shorter than one
    // row has no rows and passes. The set routines judge the length itself.
    auto rowsOf = [length](uint32_t rowSize) { return (int)(length / rowSize); };
    switch (key) {
    case cKeySnmpV3UsmUserTable: {
        // Both user layouts end in the same four bytes, so one check serves them: the bytes start
        // at 68 in a 72-byte row and at 64 in an older 68-byte one.
        uint32_t rowSize = length == sizeof(OldUserRow) * kUsers ? sizeof(OldUserRow) : sizeof(UserRow);
        for (int i = 0; i < rowsOf(rowSize); i++) {
            const uint8_t *t = v + i * rowSize + rowSize - 4; // name length, protocols, status
            // An empty user row ends the check, just as it ends the load. The other tables checked
            // here pass over an empty row and go on with the next.
            if (t[3] == 0)
                break;
            if (t[0] < 1 || t[0] > kText || t[1] < 1 || t[1] > 3 || t[2] < 1 || t[2] > 3)
                return -1;
        }
        return 0;
    }
    case cKeySnmpV3SecToGroupTable:
        // A value too short for the three rows passes here unread; recordSet then refuses it for
        // its length.
        for (int i = 0; i < kGroups && length >= sizeof(SecToGroupRow) * kGroups; i++) {
            const SecToGroupRow *r = (const SecToGroupRow *)(v + i * sizeof(SecToGroupRow));
            if (r->status != 0 &&
                (r->securityNameLength > kText || r->groupNameLength > kText || r->model < 1 || r->model > 3))
                return -1;
        }
        return 0;
    case cKeySnmpV3AccessTable: {
        // The older access row lacks just the three pad bytes at its end, so the offsets within a
        // row hold for both layouts and the step between rows is what differs.
        uint32_t rowSize = length == (uint32_t)kOldAccessRow * kAccess ? (uint32_t)kOldAccessRow : sizeof(AccessRow);
        for (int i = 0; i < rowsOf(rowSize); i++) {
            const uint8_t *r = v + i * rowSize;
            const uint8_t *l = r + offsetof(AccessRow, lengths);
            if (r[offsetof(AccessRow, status)] == 0)
                continue;
            // The group name is required; the context and the three view names may be empty.
            if (l[0] < 1 || l[0] > kText || l[1] > kText || l[2] > kText || l[3] > kText || l[4] > kText)
                return -1;
            uint8_t match = r[offsetof(AccessRow, contextMatch)], model = r[offsetof(AccessRow, model)],
                    level = r[offsetof(AccessRow, level)];
            if ((match != 1 && match != 2) || model < 1 || model > 3 || level < 1 || level > 3)
                return -1;
        }
        return 0;
    }
    case cKeySnmpV3ViewTreeFamilyTable:
        for (int i = 0; i < rowsOf(sizeof(ViewRow)); i++) {
            const ViewRow *r = (const ViewRow *)(v + i * sizeof(ViewRow));
            // The subtree is checked for its length alone; whether its bytes decode shows in
            // installView.
            if (r->status != 0 && (r->nameLength < 1 || r->nameLength > kText || (r->type != 1 && r->type != 2) ||
                                   r->subtreeLength > kText))
                return -1;
        }
        return 0;
    case cKeySnmpV3TargetAddrTable:
        for (int i = 0; i < rowsOf(sizeof(TargetAddrRow)); i++) {
            const TargetAddrRow *r = (const TargetAddrRow *)(v + i * sizeof(TargetAddrRow));
            // The domain is not looked at here; installTargetAddr turns down values other than 1
            // and 5.
            if (r->status != 0 &&
                (r->nameLength < 1 || r->nameLength > kText || r->paramsLength > kText || r->tagListLength > kText))
                return -1;
        }
        return 0;
    case cKeySnmpV3TargetParamsTable: {
        uint32_t rowSize = length == (uint32_t)kOldTargetParamsRow * kTargetParams ? (uint32_t)kOldTargetParamsRow
                                                                                   : sizeof(TargetParamsRow);
        for (int i = 0; i < rowsOf(rowSize); i++) {
            // TargetParamsRow is made of bytes alone and needs no alignment, so it can be laid
            // over rows 70 bytes apart. The fields read here lie within those 70 bytes.
            const TargetParamsRow *r = (const TargetParamsRow *)(v + i * rowSize);
            // Models and level may be 0 here, while the access record wants them to be 1 or more.
            if (r->status != 0 && (r->nameLength < 1 || r->nameLength > kText || r->securityNameLength > kText ||
                                   r->mpModel > 3 || r->securityModel > 3 || r->level > 3))
                return -1;
        }
        return 0;
    }
    default: return 0; // notify, filter and profile records: as they come
    }
}

extern "C" {

int snmpV3DmUsmUserGet(void *, void *b, uint32_t, uint32_t n, uint32_t)
{
    return recordGet(g_rec.users, kUsers, b, n, false);
}
int snmpV3DmUsmUserSet(void *, const void *value, uint32_t, uint32_t length, uint32_t)
{
    // The older row's authentication key is 4 bytes shorter and sits in the middle, so what
    // follows it moves to other offsets. The plain row copy in recordSet cannot do that, and the
    // row is taken over field by field.
    if (value != nullptr && length == sizeof(OldUserRow) * kUsers) {
        const OldUserRow *old = (const OldUserRow *)value;
        for (int i = 0; i < kUsers; i++) {
            UserRow &r = g_rec.users[i];
            memcpy(r.name, old[i].name, sizeof r.name);
            // The 20 bytes are cleared first, or the last four would keep key bytes of the user
            // who was in this row before.
            memset(r.authKey, 0, sizeof r.authKey);
            memcpy(r.authKey, old[i].authKey, 16);
            memcpy(r.privKey, old[i].privKey, 16);
            // One copy fills nameLength, auth, priv and status, so these four have to stay
            // together in UserRow and in this order.
            memcpy(&r.nameLength, old[i].trailer, 4);
        }
        return 0;
    }
    // The 0 means no older layout for recordSet to try, as it has been handled above.
    return recordSet(g_rec.users, kUsers, value, length, 0);
}
int snmpV3DmSecToGroupGet(void *, void *b, uint32_t, uint32_t n, uint32_t)
{
    // Here, and for the filters and the profiles, exact is true: a request for more than the
    // record holds is an error.
    return recordGet(g_rec.groups, kGroups, b, n, true);
}
int snmpV3DmSecToGroupSet(void *, const void *v, uint32_t, uint32_t n, uint32_t)
{
    return recordSet(g_rec.groups, kGroups, v, n, 0);
}
int snmpV3DmAccessGet(void *, void *b, uint32_t, uint32_t n, uint32_t)
{
    return recordGet(g_rec.access, kAccess, b, n, false);
}
int snmpV3DmAccessSet(void *, const void *v, uint32_t, uint32_t n, uint32_t)
{
    return recordSet(g_rec.access, kAccess, v, n, kOldAccessRow);
}
int snmpV3DmViewTreeFamilyGet(void *, void *b, uint32_t, uint32_t n, uint32_t)
{
    return recordGet(g_rec.views, kViews, b, n, false);
}
int snmpV3DmViewTreeFamilySet(void *, const void *v, uint32_t, uint32_t n, uint32_t)
{
    return recordSet(g_rec.views, kViews, v, n, 0);
}
int snmpV3DmTargetAddrGet(void *, void *b, uint32_t, uint32_t n, uint32_t)
{
    return recordGet(g_rec.targetAddrs, kTargetAddrs, b, n, false);
}
int snmpV3DmTargetAddrSet(void *, const void *v, uint32_t, uint32_t n, uint32_t)
{
    return recordSet(g_rec.targetAddrs, kTargetAddrs, v, n, 0);
}
int snmpV3DmTargetParamsGet(void *, void *b, uint32_t, uint32_t n, uint32_t)
{
    return recordGet(g_rec.targetParams, kTargetParams, b, n, false);
}
int snmpV3DmTargetParamsSet(void *, const void *v, uint32_t, uint32_t n, uint32_t)
{
    return recordSet(g_rec.targetParams, kTargetParams, v, n, kOldTargetParamsRow);
}
int snmpV3DmNotifyGet(void *, void *b, uint32_t, uint32_t n, uint32_t)
{
    return recordGet(g_rec.notify, kNotify, b, n, false);
}
int snmpV3DmNotifySet(void *, const void *v, uint32_t, uint32_t n, uint32_t)
{
    return recordSet(g_rec.notify, kNotify, v, n, 0);
}
int snmpV3DmNotifyFilterGet(void *, void *b, uint32_t, uint32_t n, uint32_t)
{
    return recordGet(g_rec.filters, kFilters, b, n, true);
}
int snmpV3DmNotifyFilterSet(void *, const void *v, uint32_t, uint32_t n, uint32_t)
{
    return recordSet(g_rec.filters, kFilters, v, n, 0);
}
int snmpV3DmNotifyFilterProfileGet(void *, void *b, uint32_t, uint32_t n, uint32_t)
{
    return recordGet(g_rec.profiles, kProfiles, b, n, true);
}
int snmpV3DmNotifyFilterProfileSet(void *, const void *v, uint32_t, uint32_t n, uint32_t)
{
    // Accepts ten rows of 68 bytes or ten older ones of 67, which make 670 bytes.
    return recordSet(g_rec.profiles, kProfiles, v, n, kOldProfileRow);
}

// ---- row installers, loaders, stores

int snmpV3AddDmUsmUserToTable(const void *row, int storage) { return installUser(*(const UserRow *)row, storage); }
// These routines cast without a check, so row has to be in the record layout of its table, as the
// snmpV3CreateDm routines build it.
int snmpV3AddDmSecToGroupToTable(const void *row, int storage)
{
    return installGroup(*(const SecToGroupRow *)row, storage);
}
int snmpV3AddDmAccessToTable(const void *row, int storage) { return installAccess(*(const AccessRow *)row, storage); }
int snmpV3AddDmViewToTable(const void *row, int storage) { return installView(*(const ViewRow *)row, storage); }
int snmpV3AddDmTargetAddrToTable(const void *row, int storage)
{
    return installTargetAddr(*(const TargetAddrRow *)row, storage);
}
int snmpV3AddDmTargetParamsToTable(const void *row, int storage)
{
    return installTargetParams(*(const TargetParamsRow *)row, storage);
}
int snmpV3AddDmNotifyToTable(const void *row, int storage) { return installNotify(*(const NotifyRow *)row, storage); }
int snmpV3AddDmNotifyFilterToTable(const void *row, int storage)
{
    return installFilter(*(const FilterRow *)row, storage);
}
int snmpV3AddDmNotifyFilterProfileToTable(const void *row, int storage)
{
    return installProfile(*(const ProfileRow *)row, storage);
}

int snmpV3LoadUsmUser(void)
{
    int r = loadRecord(kUsersKind);
    // Called once the users are in the engine, and after a failed read as well; the result stays
    // that of the load.
    snmpV3SyncMinSecurity();
    return r;
}
// A load adds to what the engine holds and clears nothing first, which is why the resets empty the
// table before it.
int snmpV3LoadSecToGroup(void) { return loadRecord(kGroupsKind); }
int snmpV3LoadAccess(void) { return loadRecord(kAccessKind); }
int snmpV3LoadViews(void) { return loadRecord(kViewsKind); }
int snmpV3LoadTargetAddr(void) { return loadRecord(kTargetAddrKind); }
int snmpV3LoadTargetParams(void) { return loadRecord(kTargetParamsKind); }
int snmpV3LoadNotify(void) { return loadRecord(kNotifyKind); }
int snmpV3LoadNotifyFilter(void) { return loadRecord(kFiltersKind); }
int snmpV3LoadNotifyFilterProfile(void) { return loadRecord(kProfilesKind); }

int snmpV3SyncUsmUserTableToDm(void) { return storeTable(kUsersKind); }
// The engine's table is the source here: the record is rewritten from it, so rows set in the
// record but not loaded yet are lost by a sync.
int snmpV3SyncSecToGroupTableToDm(void) { return storeTable(kGroupsKind); }
int snmpV3SyncAccessTableToDm(void) { return storeTable(kAccessKind); }
int snmpV3SyncViewTableToDm(void) { return storeTable(kViewsKind); }
int snmpV3SyncTargetAddrTableToDm(void) { return storeTable(kTargetAddrKind); }
int snmpV3SyncTargetParamsTableToDm(void) { return storeTable(kTargetParamsKind); }
int snmpV3SyncNotifyTableToDm(void) { return storeTable(kNotifyKind); }
int snmpV3SyncNotifyFilterTableToDm(void) { return storeTable(kFiltersKind); }
int snmpV3SyncNotifyFilterProfileTableToDm(void) { return storeTable(kProfilesKind); }

// ---- built-in rows

int snmpV3InitUsmUserTable(void) { return 0; }
// These tables have no built-in rows; the empty routines let their resets run the same steps as
// the others.
int snmpV3InitSecToGroupTable(void) { return 0; }
int snmpV3InitTargetAddrTable(void) { return 0; }
int snmpV3InitTargetParamsTable(void) { return 0; }
int snmpV3InitNotifyFilterTable(void) { return 0; }
int snmpV3InitNotifyFilterProfileTable(void) { return 0; }

int snmpV3InitViewTable(void)
{
    ViewRow v;
    // Goes through the same row layout and installer as a stored view, but as permanent, so
    // storeTable leaves it out of the record.
    snmpV3CreateDmView(&v, "root", kRootSubtree, 1, 0xFFFFFFFFu, 1);
    return installView(v, SNMP_STORAGE_PERMANENT);
}

int snmpV3InitAccessTable(void)
{
    AccessRow a;
    // Exact context match (1), the user-based model with privacy, and one view for reading,
    // writing and notifying. The view is given by name, which has to match the one in
    // snmpV3InitViewTable.
    snmpV3CreateDmAccess(&a, "FullAccess", "Netvora", "root", "root", "root", 1, SNMP_SEC_MODEL_USM,
                         SNMP_SEC_LEVEL_PRIV);
    return installAccess(a, SNMP_STORAGE_PERMANENT);
}

int snmpV3InitNotifyTable(void)
{
    int r = 0;
    for (const NotifyEntry &e : kNotifyEntries) {
        NotifyRow n;
        // The entry's name is passed as the tag too. A row that was not built is not installed; it
        // makes the result -1, and the remaining entries are still tried.
        if (snmpV3CreateDmNotify(&n, e.name, e.name, e.type) != 0 || installNotify(n, SNMP_STORAGE_PERMANENT) != 0)
            r = -1;
    }
    return r;
}

// ---- resets

int setSnmpV3DefaultsUsmUser(void)
{
    // The engine's table is emptied and the record zeroed before the load, which would otherwise
    // bring the old users back.
    clearTable<SnmpUsmUser>(SNMP_V3_USER);
    // Clears the record's memory directly, keys included, before the data manager is asked to
    // write the zeros.
    memset(g_rec.users, 0, sizeof g_rec.users);
    static const UserRow kZeros[kUsers] = {};
    dmSetStruct(cKeySnmpV3UsmUserTable, kZeros, sizeof kZeros, 0);
    snmpV3InitUsmUserTable();
    snmpV3LoadUsmUser();
    // The result is that of this last write; the steps before it do not count towards it.
    return snmpV3SyncUsmUserTableToDm();
}

// The order carries the reset. The init follows clearTable, which would take the permanent rows
// out again, and the zeros are set before the load, which would otherwise install the old rows
// once more. From a zeroed record the load installs nothing, as its first row has status 0. The
// sync then writes the engine's nonvolatile rows and gives the result.
#define SNMP_V3_RESET(name, Engine, table, key, Row, rows, init, load, sync) \
    int name(void)                                                           \
    {                                                                        \
        clearTable<Engine>(table);                                           \
        static const Row kZeros[rows] = {};                                  \
        dmSetStruct(key, kZeros, sizeof kZeros, 0);                          \
        init();                                                              \
        load();                                                              \
        return sync();                                                       \
    }
// Of the tables reset through the macro, access and notify have built-in rows to put back; the
// init routines of the others add nothing.
SNMP_V3_RESET(setSnmpV3DefaultsSecToGroup, SnmpVacmGroup, SNMP_V3_GROUP, cKeySnmpV3SecToGroupTable, SecToGroupRow,
              kGroups, snmpV3InitSecToGroupTable, snmpV3LoadSecToGroup, snmpV3SyncSecToGroupTableToDm)
SNMP_V3_RESET(setSnmpV3DefaultsAccess, SnmpVacmAccess, SNMP_V3_ACCESS, cKeySnmpV3AccessTable, AccessRow, kAccess,
              snmpV3InitAccessTable, snmpV3LoadAccess, snmpV3SyncAccessTableToDm)
SNMP_V3_RESET(setSnmpV3DefaultsTargetAddr, SnmpTargetAddr, SNMP_V3_TARGET_ADDR, cKeySnmpV3TargetAddrTable,
              TargetAddrRow, kTargetAddrs, snmpV3InitTargetAddrTable, snmpV3LoadTargetAddr,
              snmpV3SyncTargetAddrTableToDm)
SNMP_V3_RESET(setSnmpV3DefaultsTargetParam, SnmpTargetParams, SNMP_V3_TARGET_PARAMS, cKeySnmpV3TargetParamsTable,
              TargetParamsRow, kTargetParams, snmpV3InitTargetParamsTable, snmpV3LoadTargetParams,
              snmpV3SyncTargetParamsTableToDm)
SNMP_V3_RESET(setSnmpV3DefaultsNotify, SnmpNotify, SNMP_V3_NOTIFY, cKeySnmpV3NotifyTable, NotifyRow, kNotify,
              snmpV3InitNotifyTable, snmpV3LoadNotify, snmpV3SyncNotifyTableToDm)
SNMP_V3_RESET(setSnmpV3DefaultsNotifyFilter, SnmpNotifyFilter, SNMP_V3_FILTER, cKeySnmpV3NotifyFilterTable, FilterRow,
              kFilters, snmpV3InitNotifyFilterTable, snmpV3LoadNotifyFilter, snmpV3SyncNotifyFilterTableToDm)
SNMP_V3_RESET(setSnmpV3DefaultsNotifyFilterProfile, SnmpNotifyFilterProfile, SNMP_V3_FILTER_PROFILE,
              cKeySnmpV3NotifyFilterProfileTable, ProfileRow, kProfiles, snmpV3InitNotifyFilterProfileTable,
              snmpV3LoadNotifyFilterProfile, snmpV3SyncNotifyFilterProfileTableToDm)

// The views' defaults are their factory record: "v1access" in row 0.
int setSnmpV3DefaultsViewTreeFamily(void)
{
    clearTable<SnmpVacmView>(SNMP_V3_VIEW);
    ViewRow record[kViews] = {};
    // The load installs this row as nonvolatile and the sync writes it out again, while the
    // permanent view from snmpV3InitViewTable stays out of the record.
    record[0] = v1accessRow();
    dmSetStruct(cKeySnmpV3ViewTreeFamilyTable, record, sizeof record, 0);
    snmpV3InitViewTable();
    snmpV3LoadViews();
    return snmpV3SyncViewTableToDm();
}

// ---- row builders

int snmpV3CreateDmUsmUser(void *out, const char *name, const uint8_t *authKey, int authKeyLength,
                          const uint8_t *privKey, int authProtocol, int privProtocol)
{
    UserRow *row = (UserRow *)out;
    // An early -1 leaves the row zeroed, so its status is 0 and installUser takes it for an empty
    // row.
    memset(row, 0, sizeof *row);
    size_t n = name != nullptr ? strlen(name) : 0;
    if (n < 1 || n > (size_t)kText || authKeyLength < 0 || authKeyLength > 20)
        return -1;
    memcpy(row->name, name, n);
    row->nameLength = (uint8_t)n;
    // A null key leaves its field zero, whatever authKeyLength says.
    if (authKey != nullptr)
        memcpy(row->authKey, authKey, (size_t)authKeyLength);
    // This key comes without a length: 16 bytes are read, so the caller has to provide that many.
    if (privKey != nullptr)
        memcpy(row->privKey, privKey, 16);
    // These are the record's codes 1 to 3, which installUser maps, and not the engine's SNMP_USM
    // constants. Their range is left to snmpV3ValidateRecord.
    row->auth = (uint8_t)authProtocol;
    row->priv = (uint8_t)privProtocol;
    row->status = SNMP_ROW_ACTIVE;
    return 0;
}

int snmpV3CreateDmSecToGroup(void *out, const char *securityName, const char *groupName, int model)
{
    SecToGroupRow *row = (SecToGroupRow *)out;
    memset(row, 0, sizeof *row);
    SnmpV3Name s, g;
    // Both texts are checked before either is copied, so a failure leaves an all-zero row, and the
    // results of fromName below need no look.
    if (!textName(&s, securityName) || !textName(&g, groupName))
        return -1;
    fromName(row->securityName, &row->securityNameLength, s);
    fromName(row->groupName, &row->groupNameLength, g);
    row->model = (uint8_t)model;
    row->status = SNMP_ROW_ACTIVE;
    return 0;
}

int snmpV3CreateDmAccess(void *out, const char *group, const char *contextPrefix, const char *readView,
                         const char *writeView, const char *notifyView, int contextMatch, int model, int level)
{
    AccessRow *row = (AccessRow *)out;
    memset(row, 0, sizeof *row);
    SnmpV3Name n[5];
    const char *texts[5] = {group, contextPrefix, readView, writeView, notifyView};
    uint8_t *fields[5] = {row->group, row->context, row->readView, row->writeView, row->notifyView};
    for (int i = 0; i < 5; i++) {
        // A text over 32 characters ends the build. The texts before it are in the row by then,
        // but the status is still 0, so installAccess takes the row for an empty one.
        if (!textName(&n[i], texts[i]))
            return -1;
        fromName(fields[i], &row->lengths[i], n[i]);
    }
    row->contextMatch = (uint8_t)contextMatch;
    row->model = (uint8_t)model;
    row->level = (uint8_t)level;
    row->status = SNMP_ROW_ACTIVE;
    return 0;
}

int snmpV3CreateDmView(void *out, const char *name, const uint32_t *subtree, int arcs, uint32_t mask, int type)
{
    ViewRow *row = (ViewRow *)out;
    memset(row, 0, sizeof *row);
    SnmpV3Name n;
    uint8_t compact[kText + 3];
    // Encodes into local room, so more than 32 arcs, or a form over 32 bytes, gives -1 with the
    // row still zeroed.
    int len = snmpV3OidEncode(subtree, arcs, compact, sizeof compact);
    if (!textName(&n, name) || len < 0 || len > kText)
        return -1;
    fromName(row->name, &row->nameLength, n);
    memcpy(row->subtree, compact, (size_t)len);
    row->subtreeLength = (uint8_t)len;
    // Kept as a little-endian number: 0xFF80 is stored as 80 FF 00 00.
    putLe32(row->mask, mask);
    row->type = (uint8_t)type;
    row->status = SNMP_ROW_ACTIVE;
    return 0;
}

int snmpV3CreateDmNotify(void *out, const char *name, const char *tag, int type)
{
    NotifyRow *row = (NotifyRow *)out;
    memset(row, 0, sizeof *row);
    SnmpV3Name n;
    size_t t = tag != nullptr ? strlen(tag) : 0;
    // The tag has 8 bytes in the record against 32 for the name, so a text used for both is held
    // to 8 characters.
    if (!textName(&n, name) || t > (size_t)kNotifyTag)
        return -1;
    fromName(row->name, &row->nameLength, n);
    memcpy(row->tag, tag, t);
    row->tagLength = (uint8_t)t;
    row->type = (uint8_t)type;
    row->status = SNMP_ROW_ACTIVE;
    return 0;
}

// ---- the record keys

int snmpV3DmCreateTables(void)
{
    // Static, so the default's memory stays valid after this routine returns.
    static ViewRow viewDefault[kViews] = {};
    viewDefault[0] = v1accessRow();
    // One block of zeros is the default of eight records and has the size of the largest, the
    // filters with 10 x 76 = 760 bytes. A larger record with a zero default would need a larger
    // block.
    static const uint8_t kZeros[sizeof(FilterRow) * kFilters] = {};
    struct Record {
        uint32_t key;
        DmGetFunc get;
        DmSetFunc set;
        const void *def;
        // The size of the current layout; the older lengths are known to the set and validate
        // routines.
        uint32_t size;
    } const records[] = {
        {cKeySnmpV3ViewTreeFamilyTable, snmpV3DmViewTreeFamilyGet, snmpV3DmViewTreeFamilySet, viewDefault,
         sizeof viewDefault},
        {cKeySnmpV3AccessTable, snmpV3DmAccessGet, snmpV3DmAccessSet, kZeros, sizeof g_rec.access},
        {cKeySnmpV3SecToGroupTable, snmpV3DmSecToGroupGet, snmpV3DmSecToGroupSet, kZeros, sizeof g_rec.groups},
        {cKeySnmpV3TargetAddrTable, snmpV3DmTargetAddrGet, snmpV3DmTargetAddrSet, kZeros, sizeof g_rec.targetAddrs},
        {cKeySnmpV3TargetParamsTable, snmpV3DmTargetParamsGet, snmpV3DmTargetParamsSet, kZeros,
         sizeof g_rec.targetParams},
        {cKeySnmpV3NotifyTable, snmpV3DmNotifyGet, snmpV3DmNotifySet, kZeros, sizeof g_rec.notify},
        {cKeySnmpV3NotifyFilterTable, snmpV3DmNotifyFilterGet, snmpV3DmNotifyFilterSet, kZeros, sizeof g_rec.filters},
        {cKeySnmpV3NotifyFilterProfileTable, snmpV3DmNotifyFilterProfileGet, snmpV3DmNotifyFilterProfileSet, kZeros,
         sizeof g_rec.profiles},
        {cKeySnmpV3UsmUserTable, snmpV3DmUsmUserGet, snmpV3DmUsmUserSet, kZeros, sizeof g_rec.users},
    };
    int r = 0;
    // A key that cannot be created makes the result -1, and the remaining ones are still tried.
    for (const Record &rec : records)
        if (dmCreateStruct(rec.key, rec.get, rec.set, snmpV3DmValidate, rec.def, rec.size, nullptr, 1) != 0)
            r = -1;
    // the built-in rows are in the engine before any stored row
    snmpV3InitViewTable();
    snmpV3InitAccessTable();
    snmpV3InitNotifyTable();
    // Tells of the record keys alone; the results of the three init routines are not part of it.
    return r;
}

} // extern "C"
