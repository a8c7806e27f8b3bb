// nbcfg, lanenable, netboot and ifsel in the stand-in's shell.
#include <gtest/gtest.h>

#include "PbTestEnv.h"
#include "PvAccess.h"
#include "ShellCmdExt.h"
#include "UefiSimShell.h"

using namespace pbtest;

namespace {

class NetbootCmd : public UefiTest {
protected:
    void SetUp() override
    {
        UefiTest::SetUp();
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
    std::string var(const char16_t *name, PV_VENDOR vendor)
    {
        EFI_GUID g;
        PvVendorGuid(vendor, &g);
        char buf[64];
        UINTN size = sizeof buf;
        if (EFI_ERROR(gRT->GetVariable((CHAR16 *)name, &g, nullptr, &size, buf)))
            return "<none>";
        return std::string(buf, size);
    }
    void mode(const char *value)
    {
        EFI_GUID g;
        PvVendorGuid(PvExecutionModeVendor, &g);
        gRT->SetVariable((CHAR16 *)u"ExecutionMode", &g, 7, strlen(value), (VOID *)value);
    }
};

TEST_F(NetbootCmd, NbcfgSetsListsAndClears)
{
    struct Step {
        const char *line;
        EFI_STATUS want;
        const char *text;
        std::string server, file; // the variables afterwards
    } steps[] = {
        {"nbcfg -c", EFI_SUCCESS, "Server IP: <none>\nFilename: <none>", "<none>", "<none>"},
        {"nbcfg -s 10.1.2", EFI_INVALID_PARAMETER, "Error: Invalid Parameter (80000002)", "<none>", "<none>"},
        {"nbcfg -s 10.1.2.3 -f boot.efi", EFI_SUCCESS, "Server IP: 10.1.2.3\nFilename: boot.efi",
         std::string("\x0a\x01\x02\x03", 4) + std::string(12, '\0'), std::string("boot.efi\0", 9)},
        {"nbcfg -f x.efi", EFI_SUCCESS, "Filename: x.efi", std::string("\x0a\x01\x02\x03", 4) + std::string(12, '\0'),
         std::string("x.efi\0", 6)},
        {"nbcfg -l", EFI_SUCCESS, "Server IP: 10.1.2.3", std::string("\x0a\x01\x02\x03", 4) + std::string(12, '\0'),
         std::string("x.efi\0", 6)},
        {"nbcfg -c", EFI_SUCCESS, "Server IP: <none>", "<none>", "<none>"},
        {"nbcfg", EFI_SUCCESS, "Use the 'ifsel' command", "<none>", "<none>"},
    };
    for (const Step &s : steps) {
        std::string out;
        EXPECT_EQ(s.want, sh(s.line, &out)) << s.line;
        EXPECT_NE(std::string::npos, out.find(s.text)) << s.line << "\n" << out;
        EXPECT_EQ(s.server, var(u"NetBootServer", PvPlatformVendor)) << s.line;
        EXPECT_EQ(s.file, var(u"NetBootFilename", PvPlatformVendor)) << s.line;
    }
}

TEST_F(NetbootCmd, Lanenable)
{
    struct Step {
        const char *line;
        EFI_STATUS want;
        const char *text;
    } steps[] = {
        {"lanenable", EFI_NOT_FOUND, "LAN is DISABLED"}, {"lanenable e", EFI_SUCCESS, "Enabling LAN"},
        {"lanenable", EFI_SUCCESS, "LAN is ENABLED"},    {"lanenable d", EFI_SUCCESS, "Disabling LAN"},
        {"lanenable", EFI_SUCCESS, "LAN is DISABLED"},   {"lanenable x", EFI_INVALID_PARAMETER, "Usage: lanenable"},
    };
    for (const Step &s : steps) {
        std::string out;
        EXPECT_EQ(s.want, sh(s.line, &out)) << s.line;
        EXPECT_NE(std::string::npos, out.find(s.text)) << s.line << "\n" << out;
    }
}

TEST_F(NetbootCmd, NetbootAndIfselRefusals)
{
    struct Step {
        const char *mode;
        const char *line;
        EFI_STATUS want;
        const char *text;
    } steps[] = {
        {"Production", "netboot -s 10.0.0.9", EFI_SECURITY_VIOLATION, "refused, the printer is in production mode"},
        {"Development", "netboot -s 10.0.0.9.1", EFI_NOT_FOUND, "Unable to locate PreferredNet protocol"},
        {"Development", "netboot -?", EFI_SUCCESS, "[-s server_ip] [filename]"},
        {"Development", "ifsel -l", EFI_NOT_FOUND, "Unable to locate PreferredNet protocol"},
        {"Development", "ifsel", EFI_SUCCESS, "ethN - interface to select"},
    };
    for (const Step &s : steps) {
        mode(s.mode);
        std::string out;
        EXPECT_EQ(s.want, sh(s.line, &out)) << s.line;
        EXPECT_NE(std::string::npos, out.find(s.text)) << s.line << "\n" << out;
    }
}

} // namespace
