// Shell settings: the registry key with its defaults and the boot variables of the store. The
// first test sees the settings as a fresh process has them.
#include <string.h>

#include <string>

#include "ShellSettings.h"
#include "shellRig.h"

namespace {

const std::u16string kGeneral = std::u16string(rig::kShellSettingsKey) + u"\\General";

class Settings : public cetest::Fixture {
protected:
    void SetUp() override
    {
        Fixture::SetUp();
        rig::resetShell();
    }
    void TearDown() override
    {
        rig::resetShell();
        Fixture::TearDown();
    }
};

TEST_F(Settings, AnEmptyRegistryGetsTheDefaultsWrittenBack)
{
    ShellSettings::Refresh();
    for (auto [name, value] : {std::pair{u"ServiceWaitTime", 0u}, {u"LastGroup", 7u}, {u"FirstGroup", 3u}}) {
        DWORD v = 0, type = 0;
        ASSERT_TRUE(rig::getDword(kGeneral, name, &v, &type)) << CeSimUtf8(name);
        EXPECT_EQ(type, REG_DWORD);
        EXPECT_EQ(v, value) << CeSimUtf8(name);
    }
    EXPECT_EQ(ShellSettings::GetServiceWaitTime(), 0u);
    EXPECT_EQ(ShellSettings::GetLastGroup(), 7u);
    EXPECT_EQ(ShellSettings::GetFirstGroup(), 3u);
    EXPECT_EQ(ShellSettings::GetRunMode(), RunMode(3));
    EXPECT_FALSE(ShellSettings::HotkeysEnabled());
    EXPECT_FALSE(ShellSettings::GetAltBootExeSpecified());
}

TEST_F(Settings, AMistypedValueIsReplacedByTheCurrentSetting)
{
    rig::setString(kGeneral, u"LastGroup", u"9");
    DWORD two = 2;
    rig::setRaw(kGeneral, u"FirstGroup", REG_DWORD, &two, 2); // a DWORD of the wrong size
    rig::setGeneral(u"ServiceWaitTime", 500);
    ShellSettings::Refresh();
    DWORD v = 0, type = 0;
    ASSERT_TRUE(rig::getDword(kGeneral, u"LastGroup", &v, &type));
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(v, 7u) << "the previous setting, 7 since the start";
    ASSERT_TRUE(rig::getDword(kGeneral, u"FirstGroup", &v, &type));
    EXPECT_EQ(v, 3u);
    EXPECT_EQ(ShellSettings::GetServiceWaitTime(), 500u);
    rig::setGeneral(u"LastGroup", 9);
    ShellSettings::Refresh();
    EXPECT_EQ(ShellSettings::GetLastGroup(), 9u);
    rig::setGeneral(u"LastGroup", 7);
    ShellSettings::Refresh();
}

TEST_F(Settings, BootVariablesOfTheStore)
{
    struct Case {
        const char *what;
        std::optional<DWORD> flags;
        std::optional<std::string> exe, args, mode;
        bool hotkeys, skipPreboot, skipBoot, verbose, altSpecified;
        DWORD raw;
        std::string altExe, altArgs;
    } cases[] = {
        // clang-format off
        // what                         BootFlags  BootExe                   BootArgs  ExecutionMode
        //   hotkeys skipPre skipBoot verbose altSpecified raw  AltBootExe AltBootArgs
        {"nothing set",                 {},     {},                        {},     {},
         false, false, false, false, false, 0, "", ""},
        {"BootFlags 5",                 5u,     {},                        {},     {},
         false, true,  false, true,  false, 5, "", ""},
        {"BootFlags 0x12",              0x12u,  {},                        {},     {},
         false, false, true,  false, false, 0x12, "", ""},
        {"development",                 {},     {},                        {},     "development",
         true,  false, false, false, false, 0, "", ""},
        {"DIAGNOSTICS",                 {},     {},                        {},     "DIAGNOSTICS",
         true,  false, false, false, false, 0, "", ""},
        {"Development and its zero",    {},     {},                        {},     std::string("Development\0", 12),
         true,  false, false, false, false, 0, "", ""},
        {"Production",                  {},     {},                        {},     "Production",
         false, false, false, false, false, 0, "", ""},
        {"Developments",                {},     {},                        {},     "Developments",
         false, false, false, false, false, 0, "", ""},
        {"BootArgs without BootExe",    {},     {},                        "-x",   {},
         false, false, false, false, false, 0, "", "-x"},
        {"BootExe without BootArgs",    {},     "\\bin\\alt.exe",          {},     {},
         false, false, false, false, true,  0, "\\bin\\alt.exe", ""},
        {"BootExe and BootArgs",        {},     "\\bin\\alt.exe",          "-a b", {},
         false, false, false, false, true,  0, "\\bin\\alt.exe", "-a b"},
        {"BootExe and its zero byte",   {},     std::string("\\x\0", 3),   {},     {},
         false, false, false, false, true,  0, std::string("\\x\0", 3), ""},
        {"BootExe over 1024 bytes",     {},     std::string(1025, 'x'),    {},     {},
         false, false, false, false, false, 0, "", ""},
        {"BootExe of 1024 bytes",       {},     std::string(1024, 'y'),    {},     {},
         false, false, false, false, true,  0, std::string(1024, 'y'), ""},
        // clang-format on
    };
    for (auto &c : cases) {
        rig::resetShell();
        if (c.flags)
            rig::setNvU32(u"BootFlags", PvBootControlVendor, *c.flags);
        if (c.exe)
            rig::setNvBytes(u"BootExe", PvBootControlVendor, *c.exe);
        if (c.args)
            rig::setNvBytes(u"BootArgs", PvBootControlVendor, *c.args);
        if (c.mode)
            rig::setNvBytes(u"ExecutionMode", PvExecutionModeVendor, *c.mode);
        ShellSettings::Refresh();
        EXPECT_EQ(ShellSettings::HotkeysEnabled(), c.hotkeys) << c.what;
        EXPECT_EQ(ShellSettings::GetDevelopmentMode(), c.hotkeys) << c.what;
        EXPECT_FALSE(ShellSettings::DebugDisplay()) << c.what;
        EXPECT_EQ(ShellSettings::GetSkipPreboot(), c.skipPreboot) << c.what;
        EXPECT_EQ(ShellSettings::GetSkipBoot(), c.skipBoot) << c.what;
        EXPECT_EQ(ShellSettings::GetVerboseDebug(), c.verbose) << c.what;
        EXPECT_EQ(ShellSettings::GetBootSettingsRaw(), c.raw) << c.what;
        EXPECT_EQ(ShellSettings::GetAltBootExeSpecified(), c.altSpecified) << c.what;
        EXPECT_EQ(ShellSettings::GetAltBootExe(), c.altExe) << c.what;
        EXPECT_EQ(ShellSettings::GetAltBootArgs(), c.altArgs) << c.what;
    }
}

TEST_F(Settings, HotkeysFollowTheSetterUntilTheNextRefresh)
{
    ShellSettings::Refresh();
    EXPECT_FALSE(ShellSettings::HotkeysEnabled());
    ShellSettings::HotkeysEnabled(true);
    EXPECT_TRUE(ShellSettings::HotkeysEnabled());
    EXPECT_FALSE(ShellSettings::GetDevelopmentMode()) << "the setter does not open the boot overrides";
    ShellSettings::Refresh();
    EXPECT_FALSE(ShellSettings::HotkeysEnabled());
    ShellSettings::SetRunMode(RunModeService);
    EXPECT_EQ(ShellSettings::GetRunMode(), RunModeService);
    ShellSettings::SetRunMode(RunMode(3));
    ShellSettings::SetExecutionDisabled(true);
    EXPECT_TRUE(ShellSettings::GetExecutionDisabled());
    ShellSettings::SetExecutionDisabled(false);
}

TEST_F(Settings, LogoAndCustomizationAreReadOnEachCall)
{
    EXPECT_EQ(ShellSettings::GetStdCustomLogoSize(), 0u);
    unsigned char buf[64];
    EXPECT_EQ(ShellSettings::GetStdCustomLogoData(sizeof buf, buf), 0);
    std::string bmp = "BM" + std::string(60, '\x11');
    rig::setNvBytes(u"CustomLogoLarge", PvVarStoreVendor, bmp);
    EXPECT_EQ(ShellSettings::GetStdCustomLogoSize(), 62u);
    memset(buf, 0xEE, sizeof buf);
    EXPECT_EQ(ShellSettings::GetStdCustomLogoData(0, buf), 0);
    EXPECT_EQ(buf[0], 0xEE) << "size 0 reads nothing";
    EXPECT_EQ(ShellSettings::GetStdCustomLogoData(sizeof buf, nullptr), 0);
    EXPECT_EQ(ShellSettings::GetStdCustomLogoData(10, buf), 0) << "too small";
    EXPECT_EQ(ShellSettings::GetStdCustomLogoData(sizeof buf, buf), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(buf), 62), bmp);
    EXPECT_EQ(buf[62], 0) << "the rest of the buffer zeroed";
    EXPECT_EQ(ShellSettings::IsCustomizationModeSet(), 0);
    rig::setNvU32(u"OEMCust", PvPlatformVendor, 2);
    EXPECT_EQ(ShellSettings::IsCustomizationModeSet(), 1);
    rig::setNvU32(u"OEMCust", PvPlatformVendor, 0);
    EXPECT_EQ(ShellSettings::IsCustomizationModeSet(), 0);
}

TEST_F(Settings, TheAccessorPassesCallsToTheDevice)
{
    auto *nv = EfiFactory::CreateInstance();
    ASSERT_NE(nv, nullptr);
    EXPECT_EQ(nv->GetKind(), 3);
    GUID g;
    memcpy(&g, &PvVendorGuids[PvPlatformVendor], sizeof g);
    DWORD v = 0x10203, size = 4, attr = 0;
    EXPECT_EQ(nv->SetVariable(u"ShellThreads", &g, PV_ATTR_NV_BS_RT, 4, &v), 0u);
    v = 0;
    EXPECT_EQ(nv->GetVariable(u"ShellThreads", &g, &attr, &size, &v), 0u);
    EXPECT_EQ(v, 0x10203u);
    EXPECT_EQ(nv->SetVariable(u"ShellThreads", &g, 0, 0, nullptr), 0u);
    EXPECT_EQ(nv->GetVariable(u"ShellThreads", &g, &attr, &size, &v), 0x8000000Eu);
    EXPECT_EQ(nv->QueryVariableInfo(7, nullptr, nullptr, nullptr), 0x80000003u);
    delete nv;
}

} // namespace
