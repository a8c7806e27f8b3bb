#include <gtest/gtest.h>

#include <string.h>

#include <set>
#include <string>

#include "PbTestEnv.h"
#include "PvAccess.h"

using namespace pbtest;

namespace {

std::string ascii(const PV_CHAR16 *s)
{
    std::string o;
    for (; *s; ++s)
        o += (char)*s;
    return o;
}

TEST(PvCatalogue, Entries)
{
    struct Case {
        const char16_t *name;
        PV_VENDOR vendor;
        uint32_t attributes, size;
        PV_STORE store;
    } cases[] = {
        {u"BootFlags", PvBootControlVendor, 7, 4, PvRuntimeStore},
        {u"SoftBoardID", PvVarStoreVendor, 1, 4, PvBoundStore},
        {u"ServicePwdT_256", PvPlatformVendor, 2, 32, PvRuntimeStore},
        {u"ServicePwd", PvPlatformVendor, 3, 20, PvRuntimeStore},
        {u"NetvoraEmbeddedOff", PvPlatformVendor, 7, 1, PvRuntimeStore},
        {u"umacMac", PvMacAddressVendor, 0x87, 6, PvRuntimeStore},
        {u"LockedDevices", PvDiskStatusVendor, 2, 4, PvRuntimeStore},
        {u"ExecutionMode", PvExecutionModeVendor, PV_ATTR_READ_ONLY, 0, PvRuntimeStore},
        {u"ErrRptConfig", PvPlatformVendor, 7, 20, PvRuntimeStore},
        {u"CoreVoltageSettings", PvPlatformVendor, 7, 12, PvRuntimeStore},
        {u"ICBNVRAMVarName", PvIcbVariable, 7, 4, PvBoundStore},
    };
    for (const auto &c : cases) {
        const PV_VARIABLE *v = PvFind(c.name, c.vendor);
        ASSERT_NE(nullptr, v) << ascii(c.name);
        EXPECT_EQ(c.attributes, v->Attributes) << ascii(c.name);
        EXPECT_EQ(c.size, v->Size) << ascii(c.name);
        EXPECT_EQ(c.store, v->Store) << ascii(c.name);
    }
    // SkipCalibration and ServiceMenuLock live under two vendors, as two variables each
    EXPECT_NE(PvFind(u"SkipCalibration", PvPlatformVendor), PvFind(u"SkipCalibration", PvMfgVarsVendor));
    EXPECT_NE(nullptr, PvFind(u"ServiceMenuLock", PvMfgVarsVendor));
    EXPECT_EQ(nullptr, PvFind(u"BootFlags", PvPlatformVendor));
    // no name is listed twice under one vendor and store
    std::set<std::string> seen;
    for (size_t i = 0; i < PvCatalogueCount; ++i) {
        std::string key = ascii(PvCatalogue[i].Name) + "/" + std::to_string(PvCatalogue[i].Vendor) + "/" +
                          std::to_string(PvCatalogue[i].Store);
        EXPECT_TRUE(seen.insert(key).second) << key;
    }
}

TEST(PvCatalogue, VendorGuids)
{
    struct Case {
        PV_VENDOR vendor;
        uint32_t data1;
        uint8_t last;
    } cases[] = {
        {PvPlatformVendor, 0x845E3285, 0x89},      {PvMfgVarsVendor, 0x845E3285, 0x87},
        {PvExecutionModeVendor, 0x0429E79E, 0xCE}, {PvProductIdentityVendor, 0x1429E79E, 0xCE},
        {PvGlobalVariable, 0x8BE4DF61, 0x8C},      {PvIcbVariable, 0xE3EBF2C6, 0x2D},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.data1, PvVendorGuids[c.vendor].Data1) << c.vendor;
        EXPECT_EQ(c.last, PvVendorGuids[c.vendor].Data4[7]) << c.vendor;
    }
}

TEST(PvRecords, Layout)
{
    PV_QV_IP_ADDRESS ip;
    memset(&ip, 0, sizeof ip);
    ip.Count = 1;
    memcpy(ip.Records[0].InterfaceKind, "UMAC", 4);
    ip.Records[0].Address = 0x0A01A8C0;
    ip.Records[0].Mask = 0x00FFFFFF;
    ip.Records[0].Gateway = 0x0101A8C0;
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&ip);
    const uint8_t want[] = {1,    0,    0,    0,    'U',  'M',  'A',  'C',  0xC0, 0xA8,
                            0x01, 0x0A, 0xFF, 0xFF, 0xFF, 0x00, 0xC0, 0xA8, 0x01, 0x01};
    EXPECT_EQ(0, memcmp(b, want, sizeof want));
    PV_ERR_RPT_CONFIG e;
    memset(&e, 0, sizeof e);
    e.On = 1;
    e.Server.Address[0] = 10;
    e.Server.Address[3] = 1;
    const uint8_t *eb = reinterpret_cast<const uint8_t *>(&e);
    EXPECT_EQ(1, eb[0]);
    EXPECT_EQ(10, eb[4]);
    EXPECT_EQ(1, eb[7]);
    EXPECT_EQ(offsetof(PV_CORE_VOLTAGE_SETTINGS, MinimumMv), 4u);
    EXPECT_EQ(offsetof(PV_CORE_VOLTAGE_SETTINGS, MaximumMv), 8u);
}

TEST(PvLogNames, Table)
{
    PV_CHAR16 n[6];
    ASSERT_TRUE(PvLogName(0, n));
    EXPECT_EQ("Log00", ascii(n));
    ASSERT_TRUE(PvLogName(31, n));
    EXPECT_EQ("Log31", ascii(n));
    EXPECT_FALSE(PvLogName(32, n));
}

class PvAccessTest : public UefiTest {
protected:
    bool exists(const char16_t *name, PV_VENDOR v)
    {
        EFI_GUID g;
        PvVendorGuid(v, &g);
        UINTN size = 0;
        return gRT->GetVariable(const_cast<CHAR16 *>(name), &g, nullptr, &size, nullptr) == EFI_BUFFER_TOO_SMALL;
    }
    void setRaw(const char16_t *name, PV_VENDOR v, const void *data, UINTN size)
    {
        EFI_GUID g;
        PvVendorGuid(v, &g);
        ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable(const_cast<CHAR16 *>(name), &g, 7, size, const_cast<void *>(data)));
    }
};

TEST_F(PvAccessTest, ProductionMode)
{
    struct Case {
        const char *value; // nullptr: absent
        size_t size;
        bool production;
    } cases[] = {
        {nullptr, 0, true}, // absent: fails closed
        {"Production", 10, true},
        {"Pro", 3, true},
        {"production", 10, false},
        {"Development", 11, false},
        {"Pr", 2, false},
        {"Dev4567890123456789012345678901234567890", 40, false},
        {"Dev45678901234567890123456789012345678901", 41, true}, // too long to read: fails closed
    };
    for (const auto &c : cases) {
        EFI_GUID g;
        PvVendorGuid(PvExecutionModeVendor, &g);
        gRT->SetVariable(const_cast<CHAR16 *>(u"ExecutionMode"), &g, 0, 0, nullptr);
        if (c.value)
            setRaw(u"ExecutionMode", PvExecutionModeVendor, c.value, c.size);
        EXPECT_EQ(c.production, PvProductionMode() == TRUE) << (c.value ? c.value : "(absent)");
    }
}

TEST_F(PvAccessTest, ZeroIsStoredByDeleting)
{
    UINT32 v = 99;
    ASSERT_EQ(EFI_SUCCESS, PvGetU32(u"BootFlags", PvBootControlVendor, 0, &v));
    EXPECT_EQ(0u, v) << "absent: the default";
    ASSERT_EQ(EFI_SUCCESS, PvSetU32(u"BootFlags", PvBootControlVendor, PV_BOOT_FLAG_VERBOSE, TRUE));
    ASSERT_EQ(EFI_SUCCESS, PvGetU32(u"BootFlags", PvBootControlVendor, 0, &v));
    EXPECT_EQ(PV_BOOT_FLAG_VERBOSE, v);
    EFI_GUID g;
    PvVendorGuid(PvBootControlVendor, &g);
    UINT32 attrs = 0;
    UINTN size = sizeof v;
    gRT->GetVariable(const_cast<CHAR16 *>(u"BootFlags"), &g, &attrs, &size, &v);
    EXPECT_EQ(7u, attrs);
    ASSERT_EQ(EFI_SUCCESS, PvSetU32(u"BootFlags", PvBootControlVendor, 0, TRUE));
    EXPECT_FALSE(exists(u"BootFlags", PvBootControlVendor));
    EXPECT_EQ(EFI_SUCCESS, PvSetU32(u"BootFlags", PvBootControlVendor, 0, TRUE)) << "already gone";
}

TEST_F(PvAccessTest, TwoVendorsTwoVariables)
{
    UINT8 one = 1;
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable(const_cast<CHAR16 *>(u"SkipCalibration"), &g, 7, 1, &one));
    EXPECT_TRUE(exists(u"SkipCalibration", PvPlatformVendor));
    EXPECT_FALSE(exists(u"SkipCalibration", PvMfgVarsVendor));
}

TEST_F(PvAccessTest, EnsureCreatesOnlyWhenAbsent)
{
    UINT8 one = 1, zero = 0;
    ASSERT_EQ(EFI_SUCCESS, PvEnsure(u"CopyLogs", PvPlatformVendor, &one, 1));
    ASSERT_EQ(EFI_SUCCESS, PvEnsure(u"CopyLogs", PvPlatformVendor, &zero, 1));
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    UINT8 v = 9;
    UINTN size = 1;
    ASSERT_EQ(EFI_SUCCESS, gRT->GetVariable(const_cast<CHAR16 *>(u"CopyLogs"), &g, nullptr, &size, &v));
    EXPECT_EQ(1, v);
}

TEST_F(PvAccessTest, EventLogRotation)
{
    struct Case {
        const char *what;
        INT64 next; // -1: absent
        EFI_STATUS status;
        UINT32 slot;
        UINT32 after;
    } cases[] = {
        {"absent starts at Log00", -1, EFI_SUCCESS, 0, 1},
        {"31 lets exactly one more", 31, EFI_SUCCESS, 31, 32},
        {"32: the log is full", 32, EFI_VOLUME_FULL, 0, 32},
        {"above 31: full", 40, EFI_VOLUME_FULL, 0, 40},
    };
    for (const auto &c : cases) {
        UefiSimStop();
        SetUp();
        if (c.next >= 0) {
            UINT32 n = (UINT32)c.next;
            setRaw(u"NextLog", PvLogRotationVendor, &n, 4);
        }
        UINT8 rec[15] = {0x99, 0x02, 0x28};
        UINT32 slot = 77;
        EXPECT_EQ(c.status, PvLogAppend(rec, sizeof rec, &slot)) << c.what;
        UINT32 after = 0;
        PvGetU32(u"NextLog", PvLogRotationVendor, 0, &after);
        EXPECT_EQ(c.after, after) << c.what;
        PV_CHAR16 name[6];
        if (c.status == EFI_SUCCESS) {
            EXPECT_EQ(c.slot, slot) << c.what;
            PvLogName(c.slot, name);
            EXPECT_TRUE(exists(name, PvLogRotationVendor)) << c.what;
        } else {
            PvLogName(31, name);
            EXPECT_FALSE(exists(name, PvLogRotationVendor)) << c.what;
        }
    }
}

} // namespace
