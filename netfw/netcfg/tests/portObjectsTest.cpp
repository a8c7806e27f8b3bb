// The interface objects over devices of the test's own (an END object behind a MUX binding that
// answers the interface record and the driver's statistics), the port registry's order and its
// three slots, and the access list's limits.
#include <gtest/gtest.h>
#include <string.h>

#include <array>
#include <string>

#include "dmKeys01.h"
#include "dmKeys0C.h"
#include "dmLib.h"
#include "endLib.h"
#include "fpEnet.h"
#include "netcfgTestSupport.h"
#include "umacEnd.h"

namespace {

// A device: its END object, the binding the registry keeps, and what its requests answer.
struct Device {
    MUX_BINDING binding{};
    END_OBJ obj{};
    NET_FUNCS functions{};
    uint32_t stats[kStWords]{};

    Device(const char *name, int unit)
    {
        snprintf(obj.devName, sizeof obj.devName, "%s", name);
        obj.unit = unit;
        obj.device = this;
        functions.ioctl = ioctl;
        obj.pFuncTable = &functions;
        binding.end = &obj;
        for (int k = 0; k < kStWords; k++)
            stats[k] = 1000u + (uint32_t)k; // the card's driver fills the first 44 words
    }

    static int ioctl(END_OBJ *o, int code, char *argument)
    {
        Device *d = (Device *)o->device;
        if (code == EIOCGMIB2) {
            memcpy(argument, &o->mib2Tbl, sizeof o->mib2Tbl);
            return 0;
        }
        if (code == UMAC_IOC_STATISTICS) {
            memcpy(argument, d->stats, sizeof d->stats);
            return 0;
        }
        return -1;
    }
};

uint32_t number(uint32_t key, uint32_t index = 0)
{
    uint32_t v = 0xDEADBEEF;
    EXPECT_GE(dmGetUint32(key, &v, index), 0) << std::hex << key;
    return v;
}

std::string name(uint32_t index)
{
    char text[16] = {};
    EXPECT_GE(dmGetString(cKeyFpDeviceName, text, sizeof text, index), 0);
    return text;
}

Device g_other("emacplus10", 4), g_boot("umac", 0), g_third("wlan", 2), g_fourth("usb", 1);

class PortObjects : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        netcfgUp(false);
        initFpDm();
        ASSERT_EQ(createFpDmStartupObjects(1), 0);
        ASSERT_EQ(createFpDmObjects(3), 0);
        ASSERT_EQ(vantorAclInit(), 0);
        // before any device: the device table's ports, the boot device's name
        EXPECT_EQ(number(cKeyFpNumberOfPorts), 3u);
        EXPECT_EQ(name(0), "umac");
        // another device first, then the boot device, then a third: a fourth finds no slot
        ASSERT_EQ(addFpCookieListObjs(&g_other.binding, "umac"), 0);
        ASSERT_EQ(addFpCookieListObjs(&g_boot.binding, "umac"), 0);
        ASSERT_EQ(addFpCookieListObjs(&g_third.binding, "umac"), 0);
    }
};

TEST_F(PortObjects, TheBootDeviceHeadsTheListAndKeepsTheSlotOfItsAddition)
{
    EXPECT_EQ(getFpCookieListObjs(0), &g_boot.binding);
    EXPECT_EQ(getFpCookieListObjs(1), &g_other.binding);
    EXPECT_EQ(getFpCookieListObjs(2), &g_third.binding);
    EXPECT_EQ(getFpCookieListObjs(3), nullptr); // the count itself
    EXPECT_EQ(getFpCookieListObjs(-1), nullptr);
    EXPECT_EQ(pFpCookieArray[1], &g_boot.binding);
    EXPECT_EQ(name(1), "umac");
    EXPECT_EQ(number(cKeyFpUnitNumber, 2), 2u);
    EXPECT_EQ(number(cKeyFpNumberOfPorts), 3u);
    void *array[FP_MAX_PORTS + 1] = {&g_fourth, &g_fourth, &g_fourth, &g_fourth};
    initCookieArray(array);
    EXPECT_EQ(array[0], &g_boot.binding);
    EXPECT_EQ(array[3], nullptr);
}

TEST_F(PortObjects, AFourthDeviceIsRefusedAndChangesNothing)
{
    EXPECT_EQ(addFpCookieListObjs(&g_fourth.binding, "umac"), -1);
    EXPECT_EQ(addFpCookieListObjs(nullptr, "umac"), -1);
    EXPECT_EQ(fpPortCount(), 3);
    EXPECT_EQ(getFpCookieListObjs(3), nullptr);
    EXPECT_EQ(number(cKeyFpNumberOfPorts), 3u);
    for (void *slot : pFpCookieArray)
        EXPECT_NE(slot, &g_fourth.binding);
}

TEST_F(PortObjects, ALongDeviceNameReadsAsItsFirstSevenCharacters) { EXPECT_EQ(name(0), "emacplu"); }

TEST_F(PortObjects, CountersReadTheDevicesInterfaceRecord)
{
    M2_INTERFACETBL &t = g_boot.obj.mib2Tbl.table;
    t.ifInOctets = 123456;
    t.ifInUcastPkts = 70;
    t.ifInNUcastPkts = 30;
    t.ifInDiscards = 3;
    t.ifInErrors = 4;
    t.ifInUnknownProtos = 5;
    t.ifOutOctets = 654321;
    t.ifOutUcastPkts = 40;
    t.ifOutNUcastPkts = 2;
    t.ifOutErrors = 6;
    const struct {
        uint32_t key, value;
    } cases[] = {
        {cKeyFpRxOctets, 123456},
        {mirlKeyIfCounter201, 100},
        {mirlKeyIfCounter202, 70},
        {mirlKeyIfCounter203, 30},
        {mirlKeyIfCounter204, 4},
        {mirlKeyIfCounter207, 3},
        {mirlKeyIfCounter20D, 5},
        {cKeyFpTxOctets, 654321},
        {mirlKeyIfCounter301, 42},
        {mirlKeyIfCounter302, 40},
        {mirlKeyIfCounter303, 2},
        {mirlKeyIfCounter304, 6},
        // the driver's statistics record: words 38 and 43 filled, 45 and 48 beyond what it fills
        {mirlKeyIfCounter30C, 1038},
        {mirlKeyIfCounter30E, 1043},
        {cKeyFpRxOverrunErrors, 0},
        {mirlKeyIfCounter208, 0},
        {cKeyFpMacConfigStatus, 0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(number(c.key, 1), c.value) << std::hex << c.key;
    EXPECT_EQ(number(cKeyFpNetworkType), 3u);
    // the other port's device has its own record
    EXPECT_EQ(number(cKeyFpRxOctets, 0), 0u);
    EXPECT_EQ(number(cKeyFpDrvCtrl, 1), (uint32_t)(uintptr_t)&g_boot.obj);
}

TEST_F(PortObjects, TheMulticastTableAndItsCountAreTheDevicesList)
{
    const char group[6] = {0x01, 0x00, 0x5E, 0x00, 0x00, 0x7B};
    ASSERT_GE(etherMultiAdd(&g_boot.obj, group), 0);
    uint8_t table[48] = {};
    ASSERT_GE(dmGetStruct(cKeyFpMacMcaTable, table, sizeof table, 1), 0);
    EXPECT_EQ(memcmp(table, group, 6), 0);
    EXPECT_EQ(number(cKeyFpMacNumOfActiveMcas, 1), 1u);
    EXPECT_EQ(number(cKeyFpMacNumOfActiveMcas, 0), 0u);
    ASSERT_GE(etherMultiDel(&g_boot.obj, group), 0);
}

TEST_F(PortObjects, TheMacStateAndWarningCodeAreKeptPerPort)
{
    ASSERT_GE(dmSetUint32(cKeyFpMacState, 6, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyFpWarningCode, 14, 0), 0);
    EXPECT_EQ(number(cKeyFpMacState), 6u);
    EXPECT_EQ(number(cKeyFpWarningCode), 14u);
    ASSERT_GE(dmSetUint32(cKeyFpWarningCode, 0, 0), 0);
}

TEST_F(PortObjects, ASecondCreationOrInitialisationDoesNothing)
{
    initFpDm();
    EXPECT_EQ(createFpDmObjects(1), 0);
    EXPECT_EQ(getFpCookieListObjs(0), &g_boot.binding);
    EXPECT_EQ(number(cKeyFpNumberOfPorts), 3u);
    EXPECT_EQ(name(1), "umac");
}

TEST_F(PortObjects, AReloadedDeviceKeepsItsSlotWithItsNewBinding)
{
    Device again("umac", 0);
    ASSERT_EQ(fpReplaceCookie(1, &again.binding), 0);
    EXPECT_EQ(getFpCookieListObjs(0), &again.binding);
    EXPECT_EQ(pFpCookieArray[1], &again.binding);
    EXPECT_EQ(fpReplaceCookie(3, &again.binding), -1);
    ASSERT_EQ(fpReplaceCookie(1, &g_boot.binding), 0);
}

TEST_F(PortObjects, TheAccessListHoldsTenEntries)
{
    EXPECT_EQ(dmValidateUint32(mirlKeyAccessListNum, 10), 0);
    EXPECT_NE(dmValidateUint32(mirlKeyAccessListNum, 11), 0);
    uint32_t entry[2] = {1, 1};
    for (uint32_t i = 0; i < 10; i++) {
        ASSERT_EQ(dmGetStruct(mirlKeyAccessListEntries, entry, 8, i), 8);
        EXPECT_EQ(entry[0], 0u); // unset: 0.0.0.0 / 255.255.255.255
        EXPECT_EQ(entry[1], 0xFFFFFFFFu);
    }
    EXPECT_LT(dmGetStruct(mirlKeyAccessListEntries, entry, 8, 10), 0);
    const struct {
        const char *address, *mask;
        bool accepted;
    } pairs[] = {
        {"192.168.1.0", "255.255.255.0", true},
        {"10.1.2.3", "255.255.255.255", true},
        {"0.0.0.0", "0.0.0.0", true}, // a cleared entry
        {"127.0.0.1", "255.255.255.255", false},
        {"192.168.1.0", "255.0.255.0", false},
        {"255.255.255.255", "255.255.255.255", false},
    };
    for (const auto &p : pairs) {
        uint32_t pair[2] = {ip(p.address), ip(p.mask)};
        EXPECT_EQ(dmValidateStruct(mirlKeyAccessListEntries, pair) == 0, p.accepted) << p.address << "/" << p.mask;
    }
    uint32_t pair[2] = {ip("192.168.7.0"), ip("255.255.255.0")};
    ASSERT_GE(dmSetStruct(mirlKeyAccessListEntries, pair, 8, 9), 0);
    ASSERT_GE(dmSetUint32(mirlKeyAccessListNum, 10, 0), 0);
    EXPECT_EQ(number(mirlKeyAccessListNum), 10u);
    ASSERT_EQ(dmGetStruct(mirlKeyAccessListEntries, entry, 8, 9), 8);
    EXPECT_EQ(entry[0], pair[0]);
    EXPECT_EQ(entry[1], pair[1]);
}

} // namespace
