// bootaction, ceboot, tarskboot, coldreset, mfgmode, instmode and storageinfo in the stand-in's
// shell: printed lines, statuses and the variables or the flags file they leave.
#include <gtest/gtest.h>

#include "PbTestEnv.h"
#include "PvAccess.h"
#include "ShellCmdExt.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

const std::string kNone = "<none>";

class BootCmd : public UefiTest {
protected:
    void start()
    {
        ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
    }
    EFI_STATUS sh(const std::string &line, std::string *out)
    {
        UefiSimTakeConsole();
        EFI_STATUS s = UefiSimShellLine(line);
        *out = UefiSimTakeConsole();
        return s;
    }
    std::string var(const char16_t *name, PV_VENDOR vendor, UINT32 *attributes = nullptr)
    {
        EFI_GUID g;
        PvVendorGuid(vendor, &g);
        char buf[64];
        UINTN size = sizeof buf;
        if (EFI_ERROR(gRT->GetVariable((CHAR16 *)name, &g, attributes, &size, buf)))
            return kNone;
        return std::string(buf, size);
    }
    void setVar(const char16_t *name, PV_VENDOR vendor, const std::string &v)
    {
        EFI_GUID g;
        PvVendorGuid(vendor, &g);
        ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable((CHAR16 *)name, &g, 7, v.size(), (VOID *)v.data()));
    }
};

std::string le32(UINT32 v) { return std::string((const char *)&v, 4); }

struct Step {
    const char *line;
    EFI_STATUS want;
    const char *text; // printed, "" for nothing at all
    const char16_t *name;
    PV_VENDOR vendor;
    std::string after; // the variable afterwards
};

TEST_F(BootCmd, VariableCommandsTable)
{
    start();
    const std::string one = le32(1), zero = le32(0);
    std::vector<Step> steps = {
        {"bootaction PM -E", EFI_SUCCESS, "", u"PMDataStoreBootAction", PvPlatformVendor, one},
        {"bootaction pm -d", EFI_SUCCESS, "", u"PMDataStoreBootAction", PvPlatformVendor, zero},
        {"bootaction ll -e", EFI_SUCCESS, "", u"LLDataStoreBootAction", PvPlatformVendor, one},
        {"bootaction XX -e", EFI_SUCCESS, "LL - Low Level, action taken on boot (LLDataStoreBootAction)\n",
         u"PMDataStoreBootAction", PvPlatformVendor, zero},
        {"bootaction LL -x", EFI_SUCCESS, "PM - Partion Manager (PMDataStoreBootAction)\n", u"LLDataStoreBootAction",
         PvPlatformVendor, one},
        {"bootaction LL", EFI_SUCCESS, "bootaction <LL | PM> <cmd>\n", u"LLDataStoreBootAction", PvPlatformVendor, one},
        {"ceboot", EFI_SUCCESS, "CE boot mode is 0x00000000\n", u"ceboot", PvPlatformVendor, kNone},
        {"ceboot ffffffff", EFI_SUCCESS, "CEboot mode set to 0xffffffff\n", u"ceboot", PvPlatformVendor,
         le32(0xFFFFFFFF)},
        {"ceboot", EFI_SUCCESS, "CE boot mode is 0xffffffff\n", u"ceboot", PvPlatformVendor, le32(0xFFFFFFFF)},
        {"ceboot 0", EFI_SUCCESS, "CE boot mode cleared\n", u"ceboot", PvPlatformVendor, kNone},
        {"ceboot 1 2", EFI_INVALID_PARAMETER, "0xFFFFFFFF - Disable launch of all CE Drives\n", u"ceboot",
         PvPlatformVendor, kNone},
        {"tarskboot 0", EFI_NOT_FOUND, "", u"BootFlags", PvBootControlVendor, kNone},
        {"tarskboot 2", EFI_SUCCESS, "Tarsk boot mode set to 0x00000002\n", u"BootFlags", PvBootControlVendor, le32(2)},
        {"tarskboot x3", EFI_SUCCESS, "Tarsk boot mode set to 0x00000003\n", u"BootFlags", PvBootControlVendor,
         le32(3)},
        {"tarskboot", EFI_SUCCESS, "Tarsk boot mode is 0x00000003\n", u"BootFlags", PvBootControlVendor, le32(3)},
        {"tarskboot 1 2", EFI_INVALID_PARAMETER, "0x00000002 - Disable launch of Tarsk (halt in CEOS)\n", u"BootFlags",
         PvBootControlVendor, le32(3)},
        {"tarskboot 0", EFI_SUCCESS, "Tarsk boot mode cleared\n", u"BootFlags", PvBootControlVendor, kNone},
        {"coldreset", EFI_SUCCESS, "", u"ColdReset", PvPlatformVendor, std::string(1, '\1')},
        {"coldreset", EFI_SUCCESS, "", u"ColdReset", PvPlatformVendor, std::string(1, '\0')},
        {"coldreset extra", EFI_SUCCESS, "", u"ColdReset", PvPlatformVendor, std::string(1, '\1')},
        {"mfgmode", EFI_SUCCESS, " count - number of boots for mode to remain active (defaults to 1)\n\n", u"MfgMode",
         PvPlatformVendor, kNone},
        {"mfgmode -e 0", EFI_SUCCESS, "Invalid count value\nmfgmode <-l | -d | -e [count]>\n", u"MfgMode",
         PvPlatformVendor, kNone},
        {"mfgmode -e 5", EFI_SUCCESS, "enabled (5 boots remaining)\n", u"MfgMode", PvPlatformVendor, le32(5)},
        {"mfgmode -e 0", EFI_SUCCESS, "Invalid count value\n", u"MfgMode", PvPlatformVendor, le32(5)},
        {"mfgmode -l", EFI_SUCCESS, "enabled (5 boots remaining)\n", u"MfgMode", PvPlatformVendor, le32(5)},
        {"mfgmode -e", EFI_SUCCESS, "enabled (1 boots remaining)\n", u"MfgMode", PvPlatformVendor, le32(1)},
        {"mfgmode -d", EFI_SUCCESS, "disabled\n", u"MfgMode", PvPlatformVendor, kNone},
        {"mfgmode -x", EFI_SUCCESS, "    -d - disable mfg mode\n", u"MfgMode", PvPlatformVendor, kNone},
    };
    for (const Step &s : steps) {
        std::string out;
        EXPECT_EQ(s.want, sh(s.line, &out)) << s.line << "\n" << out;
        if (*s.text)
            EXPECT_NE(std::string::npos, out.find(s.text)) << s.line << "\n" << out;
        else
            EXPECT_EQ("", out) << s.line;
        EXPECT_EQ(s.after, var(s.name, s.vendor)) << s.line;
    }
    UINT32 attributes = 0;
    var(u"PMDataStoreBootAction", PvPlatformVendor, &attributes);
    EXPECT_EQ(7u, attributes);
}

TEST_F(BootCmd, ColdresetKeepsAByteItDidNotWrite)
{
    start();
    setVar(u"ColdReset", PvPlatformVendor, std::string(1, '\5'));
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, sh("coldreset", &out));
    EXPECT_EQ(std::string(1, '\0'), var(u"ColdReset", PvPlatformVendor)) << "any value but 0 becomes 0";
}

// The stand-in's store refuses a write whose attributes differ from the stored variable's: a
// variable kept for this boot only (6) cannot be rewritten non-volatile.
TEST_F(BootCmd, ARefusedWriteIsReturnedAndLeavesTheVariable)
{
    start();
    struct {
        const char *line;
        const char16_t *name;
    } rows[] = {{"bootaction PM -e", u"PMDataStoreBootAction"},
                {"bootaction LL -d", u"LLDataStoreBootAction"},
                {"coldreset", u"ColdReset"}};
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    const std::string before = std::string(1, '\7');
    for (const auto &r : rows) {
        ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable((CHAR16 *)r.name, &g, 6, before.size(), (VOID *)before.data()));
        std::string out;
        EXPECT_EQ(EFI_INVALID_PARAMETER, sh(r.line, &out)) << r.line;
        EXPECT_EQ("Error: Invalid Parameter\n", out) << r.line;
        UINT32 attributes = 0;
        EXPECT_EQ(before, var(r.name, PvPlatformVendor, &attributes)) << r.line;
        EXPECT_EQ(6u, attributes) << r.line;
    }
}

TEST_F(BootCmd, InstmodeFlagsFile)
{
    std::string img = makeImage(tmp, "fat.img", 64ull << 20);
    int st = 0;
    std::string o = run("mkfs.fat -F 32 " + quote(img), &st);
    ASSERT_EQ(0, st) << o;
    EFI_HANDLE disk = attach(img);
    gBS->ConnectController(disk, nullptr, nullptr, TRUE);
    ASSERT_EQ(1u, volumes().size());
    EFI_FILE_PROTOCOL *root = openRoot(volumes()[0]);
    ASSERT_NE(nullptr, root);
    start();
    struct {
        const char *line;
        EFI_STATUS want;
        const char *text;
        const char *file; // the file's bytes afterwards, nullptr: none
    } steps[] = {
        {"instmode", EFI_NOT_FOUND, "QV FIM Install Mode Utility\nNo mode file exists\nError: Not Found\n", nullptr},
        {"instmode f", EFI_SUCCESS, "Changing subsystem install mode to FORCE\n", "\x02\0\0\0"},
        {"instmode", EFI_SUCCESS, "Install mode for this subsystem is FORCE\n", "\x02\0\0\0"},
        {"instmode a", EFI_SUCCESS, "Changing subsystem install mode to AUTOMATIC\n", "\0\0\0\0"},
        {"instmode d", EFI_SUCCESS, "Changing subsystem install mode to DISABLE\n", "\x01\0\0\0"},
        {"instmode x", EFI_INVALID_PARAMETER, "        d - Disable automatic install\n", "\x01\0\0\0"},
        {"instmode a d", EFI_INVALID_PARAMETER, "Usage: instmode <mode> \n", "\x01\0\0\0"},
    };
    for (const auto &s : steps) {
        std::string out;
        EXPECT_EQ(s.want, sh(s.line, &out)) << s.line << "\n" << out;
        EXPECT_NE(std::string::npos, out.find(std::string(s.text))) << s.line << "\n" << out;
        std::string data;
        EFI_STATUS g = getFile(root, "installflags", &data);
        if (s.file)
            EXPECT_EQ(std::string(s.file, 4), data) << s.line;
        else
            EXPECT_EQ(EFI_NOT_FOUND, g) << s.line;
    }
    // bytes after the first four stay; a 7 is no mode
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "installflags", std::string("\x07\0\0\0tail", 8)));
    std::string out, data;
    EXPECT_EQ(EFI_SUCCESS, sh("instmode", &out));
    EXPECT_NE(std::string::npos, out.find(std::string("Unrecognized install mode\n"))) << out;
    EXPECT_EQ(EFI_SUCCESS, sh("instmode f", &out)) << out;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "installflags", &data));
    EXPECT_EQ(std::string("\x02\0\0\0tail", 8), data);
    // a 2-byte file is refused and left as it is
    ASSERT_EQ(EFI_SUCCESS, putFile(root, "installflags", "\x01\x01"));
    EXPECT_EQ(EFI_DEVICE_ERROR, sh("instmode f", &out));
    EXPECT_NE(std::string::npos, out.find(std::string("old flags file too small\nError: Device Error\n"))) << out;
    ASSERT_EQ(EFI_SUCCESS, getFile(root, "installflags", &data));
    EXPECT_EQ("\x01\x01", data);
    root->Close(root);
}

TEST_F(BootCmd, StorageinfoWithoutDiskPolicy)
{
    start();
    std::string out;
    EXPECT_EQ(EFI_SUCCESS, sh("storageinfo", &out));
    EXPECT_NE(std::string::npos, out.find(std::string("   bootdev - return blk name for boot device\n"))) << out;
    EXPECT_EQ(EFI_NOT_FOUND, sh("storageinfo bootdev", &out));
    EXPECT_EQ(std::string("Unable to get boot device\n"), out);
}

} // namespace
