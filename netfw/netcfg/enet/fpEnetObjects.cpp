// The Ethernet port's data-manager objects: link settings sent to the driver through the MUX,
// PHY information and error counters read from the control block, the locally administered
// address and its restart counter; the stack's calls around the device load.
#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include "dmKeys0C.h"
#include "fpEnet.h"
#include "fpWord.h"
#include "iosLib.h"
#include "netLib.h"
#include "netcfgLib.h"
#include "umacDrv.h"
#include "vslMfgInfo.h"

namespace {

// Makes the Ethernet port's objects and carries their writes to the driver. Link settings are kept
// in the variables below, sent through the port's MUX binding and read back from those variables,
// while PHY data and error counters come straight from the driver's control block. This address,
// all ones, stands for "no local address": getMac and setMac then use the board's own. At start-up
// zvCreateFpDMKeys prepares the registry and makes the objects, and zvCreateFpCommonDMKeys
// registers or replaces a loaded device. Handlers cope with a missing binding or control block, so
// objects may exist before the device does.
const uint8_t kNoAddress[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The link-setting components and settings (their get handlers answer these).
uint32_t fpAutoNeg = 1, fp10T100T = 0, fpDuplex = 0, fpJpKey = 1, fp1000TMasterSlave = 0, fpPauseFrame = 0;
// The address set by an administrator, or all ones while there is none. It lives outside the
// control block, so it can be stored before the driver has one.
uint8_t fpMacAddress[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The three components that one link setting stands for, in the form fpLinkConfigWord packs them.
struct LinkSetting {
    uint32_t autoneg, speed, duplex;
};
// By link setting 1 ("AUTO") to 8 ("10AUTO").
const LinkSetting kLinkSettings[9] = {{1, 1, 0}, {1, 1, 0}, {0, 0, 0}, {0, 0, 1}, {0, 1, 0},
                                      {0, 1, 1}, {2, 1, 0}, {0, 2, 0}, {4, 1, 0}};

// One port is served: an index other than 0 gives null. Index 0 can be null as well while the
// driver has no control block, so callers test the result.
UmacDrvCtrl *block(uint32_t index) { return index < 1 ? pCommonFpDrvCtrl[index] : nullptr; }

// The port's MUX binding: the handler context's entry at the port, else the port table's.
void *binding(void *context, uint32_t index)
{
    if (index >= 1)
        return nullptr;
    void **cookies = (void **)context;
    if (cookies != nullptr && cookies[index] != nullptr)
        return cookies[index];
    // Reached when the context is null or has no entry for the port, so a handler called without a
    // context still finds the registered device.
    return pFpCookieArray[index];
}

// Lets a validate handler set the error number and refuse the value in a single expression.
int outOfRange()
{
    errnoSet(S_dm_BAD_VALUE);
    return -1;
}

// Packs the three stored components, so a caller has to update them first. Without a binding
// nothing is sent, but the stored values remain and go out with the next write that finds one.
void sendLinkConfig(void *context, uint32_t index)
{
    void *b = binding(context, index);
    if (b == nullptr)
        return;
    uint32_t w = fpLinkConfigWord(fpAutoNeg, fp10T100T, fpDuplex);
    muxIoctl(b, UMAC_IOC_LINK_CONFIG, (char *)&w);
}

// The driver is given the address of this function's own copy of the value, so it cannot change
// the caller's stored setting.
void sendWord(void *context, uint32_t index, int code, uint32_t value)
{
    void *b = binding(context, index);
    if (b != nullptr)
        muxIoctl(b, code, (char *)&value);
}

// ---- read-only objects of the control block

uint32_t partClass(const UmacDrvCtrl *d) { return d->port.part == 33 ? 1 : d->port.part == 30 ? 2 : 0; }

// Ties a key to the function that reads it from the control block. The functions are called with a
// block that is not null; getReadOnly sees to that.
struct ReadOnly {
    uint32_t key;
    uint32_t (*read)(const UmacDrvCtrl *);
};

// The word is fixed at compile time, which makes each use a plain function that fits the table's
// pointer.
template <int Word> uint32_t stat(const UmacDrvCtrl *d) { return d->stats[Word]; }
uint32_t zero(const UmacDrvCtrl *) { return 0; }

// Each key here also needs a row in fpEnetDmKeyTbl, or no object is made for it. Alignment and
// framing errors read the same driver counter, and keys with no counter behind them use zero.
const ReadOnly kReadOnly[] = {
    {cKeyFpMacMauType, [](const UmacDrvCtrl *d) { return d->port.mauType; }},
    {cKeyFpPhyPartNum, partClass},
    {cKeyFpMacJackType, [](const UmacDrvCtrl *d) { return (uint32_t)d->port.jackType; }},
    {cKeyFpMacPortConfig, [](const UmacDrvCtrl *d) { return d->port.portConfig; }},
    {cKeyFpRxCRCErrors, stat<kStRxCrcErrors>},
    {cKeyFpRxAlignmentErrs, stat<kStRxAlignmentErrors>},
    {cKeyFpRxFramingErrors, stat<kStRxAlignmentErrors>},
    {cKeyFpRxNoHBeatErrors, zero},
    {cKeyFpRxDribbleBits, zero},
    {cKeyFpTxDeferred, stat<kStTxDeferred>},
    {cKeyFpTxCollisions, stat<kStTxCollisions>},
    {cKeyFpTxOneCollision, stat<kStTxOneCollision>},
    {cKeyFpTxMoreCollisions, stat<kStTxMoreCollisions>},
    // frames given up after too many collisions; the MAC counts no infinite deferrals
    {cKeyFpTxMaxCollisions, stat<kStTxAborted>},
    {cKeyFpTxLateCollisions, stat<kStTxLateCollisions>},
    {cKeyFpTxInfDeferrals, zero},
    {cKeyFpTxLostCarrier, stat<kStTxLostCarrier>},
    {cKeyFpAutoNegAdminStatus, [](const UmacDrvCtrl *d) { return (uint32_t)d->port.autoNegStatus; }},
};

// Looks the key up in kReadOnly. Without a control block the answer is 0 with the usual result, so
// a reader cannot tell a missing driver from a counter at zero. A key absent from the table reads
// 0 too.
int getReadOnly(void *, void *buffer, uint32_t key, uint32_t length, uint32_t index)
{
    const UmacDrvCtrl *d = block(index);
    for (const ReadOnly &r : kReadOnly)
        if (r.key == key)
            return fpPutWord(buffer, length, d == nullptr ? 0 : r.read(d));
    return fpPutWord(buffer, length, 0);
}

// ---- link settings

uint32_t *settingOf(uint32_t key)
{
    // The one place that ties a key to its variable. createFpEnetDmObjects uses it as well, to
    // take an object's default from the variable; null marks a key that is not a stored setting.
    switch (key) {
    case cKeyFpJpAutoneg: return &fpAutoNeg;
    case cKeyFpJp10T100T: return &fp10T100T;
    case cKeyFpJpDuplex: return &fpDuplex;
    case cKeyFpJpKey: return &fpJpKey;
    case cKeyFp1000TMasterSlave: return &fp1000TMasterSlave;
    case cKeyFpPauseFrame: return &fpPauseFrame;
    default: return nullptr;
    }
}

// Answers the setting as last stored, not the speed or duplex the link came up with.
int getSetting(void *, void *buffer, uint32_t key, uint32_t length, uint32_t)
{
    uint32_t *v = settingOf(key);
    return fpPutWord(buffer, length, v != nullptr ? *v : 0);
}

// Turns one setting into its three components and sends them together. Setting 5 gives autoneg 0,
// speed 1 and duplex 1, which goes out as 0x0110.
int setJpKey(void *context, const void *value, uint32_t, uint32_t, uint32_t index)
{
    uint32_t v = fpWord(value);
    // Keeps the table index in range even for a value that did not pass validateJpKey: 0 or 9
    // becomes 1.
    if (v < 1 || v > 8)
        v = 1;
    const LinkSetting &s = kLinkSettings[v];
    fpAutoNeg = s.autoneg;
    fp10T100T = s.speed;
    fpDuplex = s.duplex;
    fpJpKey = v;
    sendLinkConfig(context, index);
    return 0;
}

int validateJpKey(uint32_t, const void *value, uint32_t)
{
    uint32_t v = fpWord(value);
    return v >= 1 && v <= 8 ? 0 : outOfRange();
}

// One component of the link setting, corrected to its range, then the word again.
int setComponent(void *context, const void *value, uint32_t key, uint32_t, uint32_t index)
{
    uint32_t v = fpWord(value);
    // Duplex has two values and the other two components three. A value above the limit becomes 1,
    // so a duplex of 2 is stored as 1 and so is a speed of 3.
    uint32_t highest = key == cKeyFpJpDuplex ? 1 : 2;
    if (v > highest)
        v = 1;
    *settingOf(key) = v;
    sendLinkConfig(context, index);
    return 0;
}

int setMasterSlave(void *context, const void *value, uint32_t, uint32_t, uint32_t index)
{
    uint32_t v = fpWord(value);
    // Values 0 to 2 are kept and anything higher becomes 0. The corrected value is the one stored
    // and sent, so a read shows what the driver was given.
    fp1000TMasterSlave = v >= 3 ? 0 : v;
    sendWord(context, index, UMAC_IOC_MASTER_SLAVE, fp1000TMasterSlave);
    return 0;
}

int validateMasterSlave(uint32_t, const void *value, uint32_t) { return fpWord(value) < 3 ? 0 : outOfRange(); }

int setPause(void *context, const void *value, uint32_t, uint32_t, uint32_t index)
{
    uint32_t v = fpWord(value);
    // Accepts 0 to 4, the range validatePause checks; 5 and above turn pause off the list and
    // become 0.
    fpPauseFrame = v >= 5 ? 0 : v;
    sendWord(context, index, UMAC_IOC_PAUSE, fpPauseFrame);
    return 0;
}

int validatePause(uint32_t, const void *value, uint32_t) { return fpWord(value) < 5 ? 0 : outOfRange(); }

// The loopback state is not stored here, so a read gives 0 even after loopback was switched on.
int getLoopback(void *, void *buffer, uint32_t, uint32_t length, uint32_t) { return fpPutWord(buffer, length, 0); }

int setLoopback(void *context, const void *value, uint32_t, uint32_t, uint32_t index)
{
    void *b = binding(context, index);
    if (b != nullptr) {
        // This request takes a single byte, unlike the link, master/slave and pause requests,
        // which pass a 32-bit word. Only the low 8 bits count: 0x100 is sent as 0.
        char on = (char)(fpWord(value) & 0xFF);
        muxIoctl(b, UMAC_IOC_LOOPBACK, &on);
    }
    return 0;
}

// ---- the locally administered address

int validateMac(uint32_t, const void *value, uint32_t length)
{
    const uint8_t *m = (const uint8_t *)value;
    if (length < 6)
        return outOfRange();
    // Besides "no address" this takes a locally administered unicast address: bit 0x02 of the
    // first byte set and bit 0x01 clear. A first byte of 0x02 passes, 0x00 and 0x03 are refused.
    // All ones needs its own test because it has the group bit set.
    if (memcmp(m, kNoAddress, 6) == 0 || ((m[0] & 0x02) != 0 && (m[0] & 0x01) == 0))
        return 0;
    return outOfRange();
}

// Gives the local address when one is set and otherwise the board's. The length must be exactly 6,
// and a board address that cannot be read is reported as an error rather than as all ones.
int getMac(void *, void *buffer, uint32_t, uint32_t length, uint32_t)
{
    if (length != 6) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    if (memcmp(fpMacAddress, kNoAddress, 6) != 0) {
        memcpy(buffer, fpMacAddress, 6);
        return 0;
    }
    if (sysGetMacAddr((unsigned char *)buffer) != 0) {
        errnoSet(S_dm_GET_ERROR);
        return -1;
    }
    return 0;
}

int setMac(void *, const void *value, uint32_t, uint32_t length, uint32_t index)
{
    if (length != 6) {
        errnoSet(S_dm_BAD_LEN);
        return -1;
    }
    // Stored before the control block is looked for, so the address is kept, and read back by
    // getMac, even when the driver is not there yet.
    memcpy(fpMacAddress, value, 6);
    UmacDrvCtrl *d = block(index);
    if (d == nullptr)
        return 0;
    uint8_t address[6];
    // Worked on as a copy: all ones clears the local address, and the driver must then get the
    // board's address instead of the marker. fpMacAddress keeps the marker.
    memcpy(address, value, 6);
    d->addressChanged = 1;
    if (memcmp(address, kNoAddress, 6) == 0 && sysGetMacAddr(address) != 0) {
        errnoSet(S_dm_GET_ERROR);
        return -1;
    }
    // the MAC registers take it at the next link up or driver restart
    memcpy(d->end.address, address, 6);
    // The control block holds the address twice, in its END object and as the station address;
    // both are written so that they stay equal.
    memcpy(d->station, address, 6);
    return 0;
}

int getRestarts(void *, void *buffer, uint32_t, uint32_t length, uint32_t index)
{
    const UmacDrvCtrl *d = block(index);
    return fpPutWord(buffer, length, d == nullptr ? 0 : d->laaRestarts);
}

// 34 is the value the object is made with: writing it counts nothing.
int setRestarts(void *, const void *value, uint32_t, uint32_t, uint32_t index)
{
    UmacDrvCtrl *d = block(index);
    // The value written is not stored; each write other than 34 adds one. Writing 1 and then 5
    // raises the count by two.
    if (d != nullptr && fpWord(value) != 34)
        d->laaRestarts++;
    return 0;
}

// Set at the first call of createFpEnetDmObjects so that the objects are not made twice.
bool g_created;

} // namespace

extern "C" {

// Adds the key's spelling as text to the row, which lets a failure message name the key as well as
// print its number.
#define FP_ROW(key, size, get, set, validate, type) \
    {                                               \
        key, size, get, set, validate, type, #key   \
    }
// A null set handler makes an object read-only, and a null validate handler means that the set
// handler alone deals with odd values, as setComponent does by correcting them.
const FpEnetDmKey fpEnetDmKeyTbl[] = {
    FP_ROW(cKeyFpMacAddress, 6, getMac, setMac, validateMac, DM_TYPE_STRUCT),
    FP_ROW(cKeyFpLAARestart, 4, getRestarts, setRestarts, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpMacMauType, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpPhyPartNum, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpMacJackType, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpMacPortConfig, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpRxCRCErrors, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpRxAlignmentErrs, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpRxFramingErrors, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpRxNoHBeatErrors, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpRxDribbleBits, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpTxDeferred, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpTxCollisions, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpTxOneCollision, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpTxMoreCollisions, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpTxMaxCollisions, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpTxLateCollisions, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpTxInfDeferrals, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpTxLostCarrier, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpAutoNegAdminStatus, 4, getReadOnly, nullptr, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpJpAutoneg, 4, getSetting, setComponent, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpJp10T100T, 4, getSetting, setComponent, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpJpDuplex, 4, getSetting, setComponent, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFpJpKey, 4, getSetting, setJpKey, validateJpKey, DM_TYPE_UINT32),
    FP_ROW(cKeyFpLoopback, 4, getLoopback, setLoopback, nullptr, DM_TYPE_UINT32),
    FP_ROW(cKeyFp1000TMasterSlave, 4, getSetting, setMasterSlave, validateMasterSlave, DM_TYPE_UINT32),
    FP_ROW(cKeyFpPauseFrame, 4, getSetting, setPause, validatePause, DM_TYPE_UINT32),
};
const int fpEnetDmKeyCount = (int)(sizeof fpEnetDmKeyTbl / sizeof fpEnetDmKeyTbl[0]);

// Puts each component in 4 bits of its own: autoneg from bit 12, duplex from bit 8, speed from bit
// 4. Setting 1 (1, 1, 0) gives 0x1010 and setting 8 (4, 1, 0) gives 0x4010. Nothing is masked, so
// a component above 15 would spill into its neighbour; the setters here store at most 4.
uint16_t fpLinkConfigWord(uint32_t autoneg, uint32_t speed, uint32_t duplex)
{
    return (uint16_t)(duplex << 8 | autoneg << 12 | speed << 4);
}

// Makes one instance of each row, with the port table as context so that a device registered later
// is found. A failed row makes the result -1 but does not stop the rest.
int createFpEnetDmObjects(void)
{
    if (g_created)
        return 0;
    g_created = true;
    int rc = 0;
    for (const FpEnetDmKey &row : fpEnetDmKeyTbl) {
        // The restart counter starts from the one value setRestarts does not count, so giving the
        // object its default cannot look like a restart.
        uint32_t def = row.key == cKeyFpLAARestart ? 34 : 0;
        uint32_t *setting = settingOf(row.key);
        // The default comes from the variable itself, so object and variable start with the same
        // value.
        if (setting != nullptr)
            def = *setting;
        int made;
        if (row.type == DM_TYPE_UINT32)
            made = dmCreateUint32(row.key, row.get, row.set, row.validate, def, pFpCookieArray, 1);
        else if (row.type == DM_TYPE_STRUCT)
            made = dmCreateStruct(row.key, row.get, row.set, row.validate, kNoAddress, row.size, pFpCookieArray, 1);
        else {
            printf("createFpEnetDmObjects: Cannot create key %s(0x%x), Unknown Data Type\n", row.name,
                   (unsigned)row.key);
            made = -1;
        }
        if (made < 0)
            rc = -1;
    }
    return rc;
}

} // extern "C"

namespace {

// The data-object functions of each device table row: the port objects, and the port's
// module tests (none registered).
struct DeviceInit {
    // Either pointer may be null, in which case zvCreateFpDMKeys skips that step.
    int (*objects)(void);
    int (*tests)(void);
};
// Indexed by device table row. A further kind of device gets its objects by a row added here; the
// bound in zvCreateFpDMKeys follows the array's size.
const DeviceInit endDevVantorSpecificInitFuncs[] = {{createFpEnetDmObjects, nullptr}};

} // namespace

extern "C" {

// Prepares the registry first, then makes the start-up objects, the common ones and those of the
// device row. Each step runs even if an earlier one failed, and the result is -1 if one did.
int zvCreateFpDMKeys(int ports, int, int deviceIndex)
{
    initFpDm();
    int rc = createFpDmStartupObjects(1);
    if (createFpDmObjects(ports) != 0)
        rc = -1;
    if (pcap_init() != 0)
        rc = -1;
    // A device index without a row still has the common objects; it just gets none of its own,
    // which is not an error.
    if (deviceIndex < 0 || deviceIndex >= (int)(sizeof endDevVantorSpecificInitFuncs / sizeof(DeviceInit)))
        return rc;
    const DeviceInit &f = endDevVantorSpecificInitFuncs[deviceIndex];
    if (f.objects != nullptr && f.objects() != 0)
        rc = -1;
    if (f.tests != nullptr)
        f.tests();
    return rc;
}

// Called with a device's binding once it is loaded. An index other than 0 or 1, or a null binding,
// is passed over with success so that the load goes on.
int zvCreateFpCommonDMKeys(void *binding, int, int, int deviceIndex)
{
    if (deviceIndex < 0 || deviceIndex > 1 || binding == nullptr)
        return 0;
    // a device loaded again keeps its slot with its new binding
    if (deviceIndex < fpPortCount())
        return fpReplaceCookie(deviceIndex, binding);
    // A new device takes the next free slot, whatever its index, so devices have to be loaded in
    // index order for index and slot to agree.
    return addFpCookieListObjs(binding, "umac");
}

int setAllIpParms(int, const char *address, const char *mask)
{
    if (address == nullptr || mask == nullptr)
        return -1;
    struct in_addr m;
    if (inet_pton(AF_INET, mask, &m) != 1)
        return -1;
    return usrNetBootConfig("umac", 0, address, (int)ntohl(m.s_addr), "0.0.0.0");
}

// Gives the board's address even while a local one is set; the address in use is the one getMac
// answers. The buffer must hold 6 bytes.
int getFpEnetMACAddress(int, uint8_t *buffer)
{
    if (buffer == nullptr || sysGetMacAddr(buffer) != 0)
        return -1;
    return 0;
}

} // extern "C"
