// The interface's identity, state and traffic counters as read-only objects (read from the
// port's device when a key is read), the port registry they read through, and the host
// access list of the IPv4 access check.
#include <stdio.h>
#include <string.h>

#include <mutex>

#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "endLib.h"
#include "fpEnet.h"
#include "fpWord.h"
#include "netcfgLib.h"
#include "tmLib.h"
#include "umacDrv.h"
#include "valLib.h"
#include "vslMfgInfo.h"
#include "vslTaskLib.h"

// Answers reads of the interface's identity, state and counters, keeps the registry of port
// devices, and stores the host access list. A device enters through addFpCookieListObjs, which
// puts it in a linked list and in this array. The array itself is handed to the data manager as
// handler context, so a get handler finds its device by port index at read time and sees a
// replaced device at once. Key tables pair each key with its handlers, and createRow turns a row
// into an object. initFpDm has to run before the first device is added; the access list at the end
// shares no state with the rest.
void *pFpCookieArray[FP_MAX_PORTS];

namespace {

constexpr uint32_t kEthernet = 3;
// Has to cover the whole record the driver writes for UMAC_IOC_STATISTICS: muxIoctl gets the
// buffer's address but no length. The word numbers given to statWord must stay below it.
constexpr int kStatWords = 52;
// The device every port is until its device object is added: the Ethernet driver's, unit 0.
constexpr char kBootDevice[] = "umac";

// One registered device. The node's place in the list and its slot can differ, because the boot
// device is linked in at the head while slots are handed out in order of arrival.
struct CookieNode {
    CookieNode *next;
    void *device;
    int slot; // its slot of the cookie array
};

// Registered devices with the boot device in front. The nodes come from g_nodes, so nothing here
// is allocated or freed.
struct CookieList {
    CookieNode *head, *tail;
    int count;
    int bootDeviceLast; // the device added last was the boot device
} fpCookieListCtrl;

CookieNode g_nodes[FP_MAX_PORTS]; // one per slot: the list never outgrows the slots
int fpNumberOfPorts;
int g_tablePorts = 1; // the device table's rows, as createFpDmObjects was told
bool g_initDone, g_objectsMade;

// Per port: the MAC state, a spare word, the warning code (the driver's own state wins for a
// port whose control block is there).
struct PortWords {
    uint32_t macState, spare, warning;
} g_portWords[FP_MAX_PORTS];

std::mutex g_statsLock; // the driver's statistics record is read one request at a time
uint32_t g_stats[kStatWords];
uint32_t *const pFpStats = g_stats;

// Bounds check shared by the handlers that need a device. The context must be an array of
// FP_MAX_PORTS entries; a null context, an index past the end or an empty slot all give null.
void *cookieOf(void *context, uint32_t index)
{
    if (index >= FP_MAX_PORTS || context == nullptr)
        return nullptr;
    return ((void **)context)[index];
}

// Null means that no device is registered at the port or that the MUX has no END object for it.
// Callers answer a default in both cases.
END_OBJ *deviceOf(void *context, uint32_t index)
{
    void *cookie = cookieOf(context, index);
    return cookie != nullptr ? muxEndObj(cookie) : nullptr;
}

// The device's MIB-II interface record; zeroed when there is none to ask.
M2_INTERFACETBL mib2Of(void *context, uint32_t index)
{
    END_MIB2 record;
    memset(&record, 0, sizeof record);
    void *cookie = cookieOf(context, index);
    // A request that fails may have filled part of the record, so it is cleared again and the
    // counters read 0 rather than a mixture.
    if (cookie == nullptr || muxIoctl(cookie, EIOCGMIB2, (char *)&record) != 0)
        memset(&record, 0, sizeof record);
    return record.table;
}

// On failure just the first word is cleared here. A caller that reads another word has to clear
// the record beforehand, as statWord does.
int getMacStats(void *context, uint32_t index, int request, uint32_t *record)
{
    void *cookie = cookieOf(context, index);
    if (cookie == nullptr || muxIoctl(cookie, request, (char *)record) != 0) {
        record[0] = 0;
        return -1;
    }
    return 0;
}

// The word number is a template argument, so each table row gets a handler of its own with the
// plain DmGetFunc signature and needs no lookup by key.
template <int Word> int statWord(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    // Held from the clearing to the copy into the caller's buffer. Without it a second reader
    // could zero the shared record between this reader's request and its use.
    std::lock_guard<std::mutex> hold(g_statsLock);
    memset(pFpStats, 0, kStatWords * sizeof(uint32_t));
    // The result is not checked: the record was zeroed just before, so a port with no device or a
    // failed request reads as 0.
    getMacStats(context, index, UMAC_IOC_STATISTICS, pFpStats);
    return fpPutWord(buffer, length, pFpStats[Word]);
}

// Fetches the device's full MIB-II record for one field. Two counters read one after the other
// therefore come from different moments.
template <uint32_t M2_INTERFACETBL::*Field>
int counter(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    return fpPutWord(buffer, length, mib2Of(context, index).*Field);
}

template <uint32_t M2_INTERFACETBL::*A, uint32_t M2_INTERFACETBL::*B>
int counterSum(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    // Both fields come from one record, so the sum is consistent: 10 unicast and 3 other packets
    // read as 13. The addition is unsigned and wraps at 32 bits like the counters themselves.
    M2_INTERFACETBL t = mib2Of(context, index);
    return fpPutWord(buffer, length, t.*A + t.*B);
}

} // namespace

extern "C" {

int getFpNumberOfPorts(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    // before a device object is added the ports are the device table's rows
    return fpPutWord(buffer, length, (uint32_t)(fpNumberOfPorts > 0 ? fpNumberOfPorts : g_tablePorts));
}

// Copies at most 7 characters and a terminator, which fits the 8 bytes of the key's table row. A
// shorter buffer gets a cut but terminated name: "umac" into 4 bytes gives "uma".
int getFpDeviceName(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    if (buffer == nullptr || length == 0)
        return 0;
    END_OBJ *obj = deviceOf(context, index);
    const char *name = obj != nullptr ? obj->devName : kBootDevice;
    size_t n = strnlen(name, 7);
    if (n >= length)
        n = length - 1;
    memcpy(buffer, name, n);
    ((char *)buffer)[n] = '\0';
    return 0;
}

int getFpUnitNumber(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    END_OBJ *obj = deviceOf(context, index);
    return fpPutWord(buffer, length, obj != nullptr ? (uint32_t)obj->unit : 0);
}

// The address comes from the board, not from a device, so it can be read before any port is
// registered. The port index plays no part.
int getFpFactoryAddress(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    uint8_t mac[6];
    if (buffer == nullptr || length < 6 || sysGetMacAddr(mac) != 0)
        return -1;
    memcpy(buffer, mac, 6);
    return 0;
}

int getFpDrvCtrl(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    return fpPutWord(buffer, length, (uint32_t)(uintptr_t)deviceOf(context, index));
}

int getFpMacConfigStatus(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    return fpPutWord(buffer, length, 0);
}

// Gives the port's multicast addresses as a fixed 48-byte block, room for eight addresses of 6
// bytes. Unused space is zero, and without a device the whole block is.
int getFpMacMcaTable(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    if (buffer == nullptr)
        return 0;
    char table[48];
    memset(table, 0, sizeof table);
    END_OBJ *obj = deviceOf(context, index);
    if (obj != nullptr) {
        MULTI_TABLE m = {(int)sizeof table, table};
        etherMultiGet(obj, &m);
    }
    // Never copies more than the 48 bytes there are, even when the caller's buffer is larger; the
    // rest of such a buffer is left untouched.
    memcpy(buffer, table, length < sizeof table ? length : sizeof table);
    return 0;
}

int getFpMacNumOfActiveMcas(void *context, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    END_OBJ *obj = deviceOf(context, index);
    return fpPutWord(buffer, length, obj != nullptr ? (uint32_t)endMultiLstCnt(obj) : 0);
}

int getFpNetworkType(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    return fpPutWord(buffer, length, kEthernet);
}

int getFpMacState(void *, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    // the object's own word: the driver changes its state before setting the object, and the
    // change must still be seen (and announced) as one
    return fpPutWord(buffer, length, index < FP_MAX_PORTS ? g_portWords[index].macState : 0);
}

// Stores the state in the object's own word and, when the port has a control block, there too, so
// both agree after a write. A port out of range is ignored and still answers success.
int setFpMacState(void *, const void *value, uint32_t, uint32_t, uint32_t index)
{
    if (index >= FP_MAX_PORTS)
        return 0;
    g_portWords[index].macState = fpWord(value);
    if (pCommonFpDrvCtrl[index] != nullptr)
        pCommonFpDrvCtrl[index]->macState = g_portWords[index].macState;
    return 0;
}

int getFpWarningCode(void *, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    return fpPutWord(buffer, length, index < FP_MAX_PORTS ? g_portWords[index].warning : 0);
}

// Keeps the code for getFpWarningCode and tells the driver nothing. As with the MAC state, an
// index out of range is dropped without an error.
int setFpWarningCode(void *, const void *value, uint32_t, uint32_t, uint32_t index)
{
    if (index < FP_MAX_PORTS)
        g_portWords[index].warning = fpWord(value);
    return 0;
}

// ---- the port registry

void initFpDm(void)
{
    // Makes repeated calls harmless: a second pass would empty the list while fpNumberOfPorts
    // still counted the devices added in between.
    if (g_initDone)
        return;
    g_initDone = true;
    taskLock();
    pFpCookieArray[0] = pFpCookieArray[1] = nullptr;
    memset(&fpCookieListCtrl, 0, sizeof fpCookieListCtrl);
    taskUnlock();
}

// Registers a device in the next free slot. With "umac" as boot device, adding another device
// first and "umac" second gives slots 0 and 1 in that order, but the list then starts with "umac".
// So getFpCookieListObjs(0) and pFpCookieArray[0] can name different devices.
int addFpCookieListObjs(void *device, const char *bootDevice)
{
    if (device == nullptr)
        return -1;
    END_OBJ *obj = muxEndObj(device);
    bool boot = obj != nullptr && bootDevice != nullptr && strcmp(obj->devName, bootDevice) == 0;
    // The full check, the choice of node, the links and the count change as one step, so another
    // task cannot take the same slot or walk a half-linked list.
    taskLock();
    if (fpNumberOfPorts >= FP_MAX_PORTS) {
        taskUnlock();
        printf("addFpCookieListObjs: no room for a port beyond %d\n", FP_MAX_PORTS);
        return -1;
    }
    // The check above keeps this index inside the pool. Node number and slot number are the same,
    // and nodes are never given back.
    CookieNode *node = &g_nodes[fpNumberOfPorts];
    *node = CookieNode{nullptr, device, 0};
    CookieList &l = fpCookieListCtrl;
    if (l.head == nullptr) {
        l.head = l.tail = node;
    } else if (boot) {
        // The tail stays as it is: the list is not empty here, so its last node is still the last.
        node->next = l.head;
        l.head = node;
    } else {
        l.tail->next = node;
        l.tail = node;
    }
    l.count++;
    l.bootDeviceLast = boot ? 1 : 0;
    node->slot = fpNumberOfPorts;
    pFpCookieArray[fpNumberOfPorts++] = device;
    taskUnlock();
    return 0;
}

// Walks the list, so the index counts in list order with the boot device first, not by slot. A
// negative index, or one at or past the count, gives null.
void *getFpCookieListObjs(int index)
{
    void *device = nullptr;
    taskLock();
    CookieNode *n = fpCookieListCtrl.head;
    if (index >= 0 && index < fpCookieListCtrl.count) {
        for (int i = 0; i < index && n != nullptr; i++)
            n = n->next;
        device = n != nullptr ? n->device : nullptr;
    }
    taskUnlock();
    return device;
}

void initCookieArray(void **array)
{
    if (array == nullptr)
        return;
    // Runs one step past the last port, where getFpCookieListObjs answers null, so the array ends
    // with a null entry. Two ports fill three entries: the caller must provide room for the port
    // count plus one.
    for (int i = 0; i <= fpNumberOfPorts && i <= FP_MAX_PORTS; i++)
        array[i] = getFpCookieListObjs(i);
}

// Puts a new binding in place of an old one without changing the order of the list or the port
// count. A slot not yet filled is refused, since adding a port is the work of addFpCookieListObjs.
int fpReplaceCookie(int slot, void *device)
{
    if (slot < 0 || slot >= FP_MAX_PORTS || device == nullptr)
        return -1;
    taskLock();
    bool known = slot < fpNumberOfPorts;
    if (known) {
        // The list is searched by slot because its order may differ. Node and array entry change
        // under one lock so that both views keep naming the same device.
        for (CookieNode *n = fpCookieListCtrl.head; n != nullptr; n = n->next)
            if (n->slot == slot)
                n->device = device;
        pFpCookieArray[slot] = device;
    }
    taskUnlock();
    return known ? 0 : -1;
}

int fpPortCount(void) { return fpNumberOfPorts; }

} // extern "C"

namespace {

// One object to make: its key, its handlers and the type that picks the create call. The size
// matters for structs and strings; createRow does not pass it on for 32-bit words.
struct FpDmKey {
    uint32_t key;
    uint32_t size;
    DmGetFunc get;
    DmSetFunc set;
    uint32_t type;
};

using T = M2_INTERFACETBL;

// Rows without a set handler are read-only objects. The numbers given to statWord are positions in
// the driver's statistics record, so they have to follow any change to that record's layout.
const FpDmKey fpDmKeyTbl[] = {
    {cKeyFpNumberOfPorts, 4, getFpNumberOfPorts, nullptr, DM_TYPE_UINT32},
    {cKeyFpDeviceName, 8, getFpDeviceName, nullptr, DM_TYPE_STRING},
    {cKeyFpUnitNumber, 4, getFpUnitNumber, nullptr, DM_TYPE_UINT32},
    {cKeyFpFactoryAddress, 6, getFpFactoryAddress, nullptr, DM_TYPE_STRUCT},
    {cKeyFpDrvCtrl, 4, getFpDrvCtrl, nullptr, DM_TYPE_UINT32},
    {cKeyFpMacConfigStatus, 4, getFpMacConfigStatus, nullptr, DM_TYPE_UINT32},
    {cKeyFpRxOctets, 4, counter<&T::ifInOctets>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter201, 4, counterSum<&T::ifInUcastPkts, &T::ifInNUcastPkts>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter202, 4, counter<&T::ifInUcastPkts>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter203, 4, counter<&T::ifInNUcastPkts>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter204, 4, counter<&T::ifInErrors>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter208, 4, statWord<48>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter207, 4, counter<&T::ifInDiscards>, nullptr, DM_TYPE_UINT32},
    {cKeyFpRxOverrunErrors, 4, statWord<45>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter20D, 4, counter<&T::ifInUnknownProtos>, nullptr, DM_TYPE_UINT32},
    {cKeyFpTxOctets, 4, counter<&T::ifOutOctets>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter301, 4, counterSum<&T::ifOutUcastPkts, &T::ifOutNUcastPkts>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter302, 4, counter<&T::ifOutUcastPkts>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter303, 4, counter<&T::ifOutNUcastPkts>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter304, 4, counter<&T::ifOutErrors>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter30C, 4, statWord<38>, nullptr, DM_TYPE_UINT32},
    {mirlKeyIfCounter30E, 4, statWord<43>, nullptr, DM_TYPE_UINT32},
    {cKeyFpMacMcaTable, 48, getFpMacMcaTable, nullptr, DM_TYPE_STRUCT},
    {cKeyFpMacNumOfActiveMcas, 4, getFpMacNumOfActiveMcas, nullptr, DM_TYPE_UINT32},
};

// Kept apart from the table above because these objects are made first and each one only if its
// key cannot be read yet.
const FpDmKey fpStartupKeyTbl[] = {
    {cKeyFpNetworkType, 4, getFpNetworkType, nullptr, DM_TYPE_UINT32},
    {cKeyFpWarningCode, 4, getFpWarningCode, setFpWarningCode, DM_TYPE_UINT32},
    {cKeyFpMacState, 4, getFpMacState, setFpMacState, DM_TYPE_UINT32},
};

int createRow(const FpDmKey &row, void *context, uint32_t count)
{
    DmSetFunc set = row.set;
    // Initial value for struct objects. It is as long as the largest struct row, the 48-byte
    // multicast table; a longer row needs a longer array here.
    static const uint8_t zero[48] = {};
    switch (row.type) {
    case DM_TYPE_UINT32: return dmCreateUint32(row.key, row.get, set, nullptr, 0, context, count);
    case DM_TYPE_STRUCT: return dmCreateStruct(row.key, row.get, set, nullptr, zero, row.size, context, count);
    case DM_TYPE_STRING: return dmCreateString(row.key, row.get, set, nullptr, "", row.size, context, count);
    default:
        printf("createFpDmObjects: Cannot create key (0x%x), Unknown Data Type 0x%x\n", (unsigned)row.key,
               (unsigned)row.type);
        return -1;
    }
}

} // namespace

extern "C" {

// Makes the table's objects once, with one instance per device table row. The flag is set before
// the rows are made, so a later call returns 0 without trying again.
int createFpDmObjects(int ports)
{
    if (g_objectsMade)
        return 0;
    g_objectsMade = true;
    // Settled before the loop because it is the instance count of the rows below. Zero or a
    // negative number keeps the default of 1, and a number above FP_MAX_PORTS is cut to it.
    if (ports > 0)
        g_tablePorts = ports < FP_MAX_PORTS ? ports : FP_MAX_PORTS;
    int rc = 0;
    for (const FpDmKey &row : fpDmKeyTbl) {
        // The number of ports is one value for the whole card, so it gets a single instance and no
        // context.
        bool single = row.key == cKeyFpNumberOfPorts;
        // A row that fails is remembered in rc and the loop goes on, so one bad key does not cost
        // the others.
        if (createRow(row, single ? nullptr : pFpCookieArray, single ? 1 : (uint32_t)g_tablePorts) < 0)
            rc = -1;
    }
    return rc;
}

int createFpDmStartupObjects(int count)
{
    int rc = 0;
    uint32_t v;
    // A key that already answers a read is left alone, so its value and handlers survive another
    // call. A count below 1 is taken as 1.
    for (const FpDmKey &row : fpStartupKeyTbl)
        if (dmGetUint32(row.key, &v, 0) < 0 && createRow(row, pFpCookieArray, count < 1 ? 1 : (uint32_t)count) < 0)
            rc = -1;
    return rc;
}

// ---- the access list

namespace {
// The stored number of entries, separate from the rows: writing it neither clears nor fills any of
// the ten.
uint32_t gAclListIndex;
// Read and written as 8 raw bytes, address first and then mask. The handlers and the create call
// use that size as a literal, so a new member means changing them too.
struct AclEntry {
    uint32_t address, mask;
} gAclListEntry[10];
} // namespace

// Serves both keys of the list. The count ignores the index; an entry needs an index of 0 to 9 and
// a buffer of at least 8 bytes.
int vantorAclGet(void *, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    if (key == mirlKeyAccessListNum)
        return fpPutWord(buffer, length, gAclListIndex);
    if (key != mirlKeyAccessListEntries || index >= 10 || buffer == nullptr || length < 8)
        return -1;
    memcpy(buffer, &gAclListEntry[index], 8);
    return 0;
}

// Stores what it is given: the limit on the count and the check of an address with its mask are
// made in vantorAclValidate, not here.
int vantorAclSet(void *, const void *value, uint32_t key, uint32_t length, uint32_t index)
{
    if (key == mirlKeyAccessListNum) {
        gAclListIndex = fpWord(value);
        return 0;
    }
    if (key != mirlKeyAccessListEntries || index >= 10 || value == nullptr || length < 8)
        return -1;
    memcpy(&gAclListEntry[index], value, 8);
    return 0;
}

int vantorAclValidate(uint32_t key, const void *value, uint32_t length)
{
    // Ten rows exist, so a count of 10 passes and 11 is rejected.
    if (key == mirlKeyAccessListNum)
        return fpWord(value) > 10 ? (int)TM_S_REJECTED : 0;
    if (key != mirlKeyAccessListEntries || length < 8)
        return (int)TM_S_REJECTED;
    AclEntry e;
    // Copied out first because the value arrives as raw bytes that need not be aligned for 32-bit
    // access.
    memcpy(&e, value, 8);
    // an all-zero pair is a cleared entry (the list pages clear rows so)
    if (e.address == 0 && e.mask == 0)
        return 0;
    return tcpValidateIPforAcl(e.address, e.mask) ? 0 : (int)TM_S_REJECTED;
}

// Sets the ten rows to address 0 with a full mask before the objects are made, so a read through a
// new object finds defined values. A failure is noted and the remaining steps still run.
int vantorAclInit(void)
{
    for (AclEntry &e : gAclListEntry)
        e = {0, 0xFFFFFFFFu};
    const AclEntry none = {0, 0xFFFFFFFFu};
    int rc = dmCreateUint32(mirlKeyAccessListNum, vantorAclGet, vantorAclSet, vantorAclValidate, 0, &gAclListIndex, 1);
    if (dmCreateStruct(mirlKeyAccessListEntries, vantorAclGet, vantorAclSet, vantorAclValidate, &none, 8, gAclListEntry,
                       10) < 0)
        rc = -1;
    if (zvStandInAdminPasswordKey() < 0)
        rc = -1;
    return rc < 0 ? -1 : 0;
}

int vantorAclActv(void) { return 0; }

} // extern "C"
