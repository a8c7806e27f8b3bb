// Module framework: log module ids, the self-test registry (registration, runs, output) and
// the UDR objects with their task.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmTestSupport.h"
#include "fwTestEnv.h"
#include "lmManager.h"
#include "mirlModule.h"
#include "bpData.h"
#include "dmKeys4B.h"

namespace {

class ModuleFramework : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        fwStandardDescriptorsUp();
        LoggingManager::construct();
        registerTaskLock();
        ASSERT_TRUE(cardUpTo(CardLevel::Notifications, {.platform = CardPlatform::Given, .store = dmTestStoreClear}));
    }
};

// Runs first: the module count is the program's.
TEST_F(ModuleFramework, LogModuleIds)
{
    EXPECT_EQ(moduleTestRegister("Early", nullptr, 0), 0x80000000u) << "the registry is not alive yet";
    std::vector<uint32_t> ids;
    for (int k = 0; k < 61; k++) {
        uint32_t id = 0xDEADBEEF;
        char name[16];
        snprintf(name, sizeof name, "mod%d", k);
        EXPECT_EQ(qvLogModuleRegister(&id, name, nullptr), 0);
        ids.push_back(id);
    }
    EXPECT_EQ(ids[0], 0xC0000001u);
    EXPECT_EQ(ids[1], 0xC0000002u);
    EXPECT_EQ(ids[27], 0xC8000000u);
    EXPECT_EQ(ids[28], 0xE0000001u) << "the 29th module";
    EXPECT_EQ(ids[29], 0xE0000002u);
    EXPECT_EQ(ids[59], 0xE0000000u + (1u << 31)) << "offset 31";
    EXPECT_EQ(ids[60], 0xDEADBEEFu) << "the 61st registration does nothing";
    EXPECT_EQ(vantorVoredadDebugModuleIdTable[28].moduleId, 0xE0000001u);
    EXPECT_STREQ(vantorVoredadDebugModuleIdTable[28].name, "mod28");
    EXPECT_EQ(qvObjectKeyEqual(5, 5), 1);
    EXPECT_EQ(qvObjectKeyEqual(5, 6), 0);
    qvObjectKey_t k = 0;
    EXPECT_EQ(qvObjectKeyCopy(&k, 0x08090031u), 0);
    EXPECT_EQ(k, 0x08090031u);
}

int g_logs;
int loggingTest(void)
{
    g_logs++;
    moduleTestLog("Printer UI module name that is long", "result %d\n", 42);
    return 0;
}
int quietTest(void) { return 0; }

std::vector<std::string> readAll()
{
    std::vector<std::string> out;
    char buffer[300];
    while (moduleTestRead(buffer, sizeof buffer) > 0)
        out.push_back(buffer);
    return out;
}

TEST_F(ModuleFramework, SelfTestRegistry)
{
    vantor_modtestinit();
    EXPECT_EQ(moduleTestRegister("PRUI - Printer UI Asset", loggingTest, 0), 0u);
    EXPECT_EQ(moduleTestRegister("TM ASSET", quietTest, 0), 0u);
    EXPECT_EQ(moduleTestRegister("TM ASSET", quietTest, 0), 0x80000000u) << "twice";
    EXPECT_EQ(moduleTestRegister(nullptr, quietTest, 0), 0x80000000u);
    EXPECT_EQ(moduleTestRegister("No test", nullptr, 0), 0u);
    std::vector<std::string> names;
    char name[18];
    for (int more = moduleTestInfo(1, name); more; more = moduleTestInfo(0, name))
        names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"PRUI - Printer UI", "TM ASSET"}))
        << "cut to 17 characters; entries without test or key are skipped";

    char small[299];
    EXPECT_EQ(moduleTestRead(small, sizeof small), -1);
    char buffer[300];
    EXPECT_EQ(moduleTestRead(buffer, sizeof buffer), 0) << "nothing queued";
    moduleTestLog("PRUI - Printer UI", "dropped: no test runs\n");
    EXPECT_TRUE(readAll().empty());

    moduleTestStart("PRUI - Printer UI,extra words");
    EXPECT_EQ(g_logs, 1);
    EXPECT_EQ(readAll(), (std::vector<std::string>{"ModuleTest for Printer UI module\n<BR><HR>\n<PRE>", "result 42"}));
    moduleTestStart("PRUI - Printer");
    EXPECT_EQ(g_logs, 1) << "names are matched exactly";
}

// A key-triggered test: the owner of the key runs its test when it sees the write.
constexpr uint32_t kTestKey = 0x08770201;
int keyTestSet(void *context, const void *value, uint32_t, uint32_t, uint32_t)
{
    memcpy(context, value, 4);
    moduleTestLog("Key module", "ran at once\n");
    return 0;
}

TEST_F(ModuleFramework, KeyTriggeredTestAndLateOutput)
{
    vantor_modtestinit();
    static uint32_t value;
    ASSERT_EQ(dmCreateUint32(kTestKey, dmGetDefault, keyTestSet, nullptr, 0, &value, 1), 0);
    readAll();
    ASSERT_EQ(moduleTestRegister("Key module", nullptr, kTestKey), 0u);
    moduleTestStart("Key module");
    EXPECT_EQ(value, 1u);
    EXPECT_EQ(readAll(), (std::vector<std::string>{"ModuleTest for Key module\n<BR><HR>\n<PRE>", "ran at once"}));
    // Output that comes after the run's 2 ticks finds no test running.
    value = 0;
    moduleTestStart("Key module");
    moduleTestLog("Key module", "too late\n");
    std::vector<std::string> got = readAll();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1], "ran at once") << "the late text was dropped";
}

// ---------------------------------------------------------------- UDR

struct Source {
    uint32_t key;
    uint32_t value;
};

TEST_F(ModuleFramework, UdrObjectsFollowTheirSources)
{
    static uint32_t words[12];
    static const Source sources[] = {{0x080C0004u, 1}, {0x080C0001u, 3},   {0x080C0102u, 13}, {0x880C0A05u, 1},
                                     {0x080B0024u, 0}, {0x080B005Eu, 1},   {0x080B0068u, 0},  {0x080B0023u, 1},
                                     {0x080B0003u, 0}, {0x08340150u, 8080}};
    for (size_t k = 0; k < sizeof sources / sizeof sources[0]; k++)
        ASSERT_EQ(dmCreateUint32(sources[k].key, dmGetDefault, dmSetDefault, nullptr, sources[k].value, &words[k], 1),
                  0);
    static Var deviceId, mac, factory;
    ASSERT_EQ(dmCreateString(0x180B001Au, varGet, varSet, nullptr, "", 60, &deviceId, 1), 0);
    const uint8_t interfaceMac[6] = {0x02, 0, 0, 0, 0, 1}, factoryMac[6] = {0x00, 0x11, 0x22, 0, 0, 9};
    ASSERT_EQ(dmCreateStruct(0x900C0000u, varGet, varSet, nullptr, interfaceMac, 6, &mac, 1), 0);
    ASSERT_EQ(dmCreateStruct(0x100C0007u, varGet, varSet, nullptr, factoryMac, 6, &factory, 1), 0);

    ASSERT_EQ(voredadUdrInit(), 0);
    auto udr = [](uint32_t key) {
        uint32_t v = 0xFFFFFFFF;
        dmGetUint32(key, &v, 0);
        return v;
    };
    EXPECT_TRUE(eventually([&] { return udr(mirlKeyPeriphSupportedLang) == (UDR_LANG_PJL | UDR_LANG_PCL); }))
        << std::hex << udr(mirlKeyPeriphSupportedLang);
    EXPECT_EQ(udr(mirlKeyInterfaceState), 1u);
    EXPECT_EQ(udr(mirlKeyInterfaceModeCurrent), 3u) << "13: 100 Mbit/s full duplex";
    EXPECT_EQ(udr(mirlKeySysEWSProxyPort), 8080u);
    UdrMacAddress m;
    ASSERT_GE(dmGetStruct(mirlKeyInterfaceDefaultMacAddress, &m, sizeof m, 0), 0);
    EXPECT_EQ(m.length, 6u);
    EXPECT_EQ(memcmp(m.address, factoryMac, 6), 0);

    // MAC state 7 on Ethernet: interface state 4 and the toggle.
    dmSetUint32(0x080C0004u, 7, 0);
    EXPECT_TRUE(eventually([&] { return udr(mirlKeyInterfaceState) == 4; }));
    EXPECT_EQ(udr(mirlKeyFpStateToggle), 1u);

    // Writes of the interface MAC address are checked, then passed to the interface.
    struct {
        uint8_t first;
        bool accepted;
    } macs[] = {{0x00, false}, {0x02, true}, {0x03, false}};
    for (auto &c : macs) {
        UdrMacAddress w = {6, {c.first, 0x11, 0x22, 0x33, 0x44, 0x55}, {0, 0}};
        EXPECT_EQ(dmSetStruct(mirlKeyInterfaceMacAddress, &w, sizeof w, 0) >= 0, c.accepted) << (int)c.first;
        if (c.accepted) {
            EXPECT_EQ(memcmp(mac.bytes[0], w.address, 6), 0) << "written to the interface";
        }
    }

    // Configured link mode: 8 refused, 5 sets the link setting to 7.
    EXPECT_LT(dmSetUint32(mirlKeyInterfaceModeConfigured, 8, 0), 0);
    EXPECT_GE(dmSetUint32(mirlKeyInterfaceModeConfigured, 5, 0), 0);
    EXPECT_EQ(udr(0x880C0A05u), 7u);

    // The device id gives manufacturer, model and PCL XL.
    ASSERT_GE(dmSetString(0x180B001Au, "MFG:Acme;MDL:Laser 1;CMD:PCLXL,PJL;", 0), 0);
    char text[40] = "";
    EXPECT_TRUE(eventually([&] {
        return dmGetString(mirlKeyPeriphModel, text, sizeof text, 0) >= 0 && strcmp(text, "Laser 1") == 0;
    })) << text;
    dmGetString(mirlKeyPeriphManufacturer, text, sizeof text, 0);
    EXPECT_STREQ(text, "Acme");
    EXPECT_TRUE(eventually([&] { return (udr(mirlKeyPeriphSupportedLang) & UDR_LANG_PCLXL) != 0; }));
    dmSetUint32(0x080B0024u, 1, 0);
    EXPECT_TRUE(eventually([&] { return (udr(mirlKeyPeriphSupportedLang) & UDR_LANG_POSTSCRIPT) != 0; }));
}

TEST_F(ModuleFramework, DeviceIdFields)
{
    // The field reader of the backplane, over a device id in the data manager.
    struct {
        const char *id;
        int rcModel;
        const char *model;
        const char *maker;
    } cases[] = {
        {"MFG:Acme;MDL:Laser 1;", 0, "Laser 1", "Acme"},
        {" MANUFACTURER : Big Co;MODEL: X 2", 0, " X 2", " Big Co"},
        {"mdl:lower;", -1, "", ""},
        {"CMD:PCL;", -1, "", ""},
    };
    static Var id;
    static bool made;
    // The UDR test made the object when it ran first; otherwise it is made here.
    if (!made) {
        int rc = dmCreateString(0x180B001Au, varGet, varSet, nullptr, "", 60, &id, 1);
        if (rc != 0) {
            ASSERT_EQ((uint32_t)errnoGet(), (uint32_t)S_dm_KEY_EXISTS) << "the device id object could not be made";
        }
        made = true;
    }
    for (auto &c : cases) {
        dmSetString(0x180B001Au, c.id, 0);
        char model[32] = "", maker[32] = "";
        EXPECT_EQ(deviceIdGetModel(0, model, sizeof model), c.rcModel) << c.id;
        EXPECT_STREQ(model, c.model) << c.id;
        deviceIdGetManufacturer(0, maker, sizeof maker);
        EXPECT_STREQ(maker, c.maker) << c.id;
    }
    char tiny[4];
    dmSetString(0x180B001Au, "MDL:Longer name", 0);
    EXPECT_EQ(deviceIdGetModel(0, tiny, sizeof tiny), 0);
    EXPECT_STREQ(tiny, "Lon");
}

} // namespace
