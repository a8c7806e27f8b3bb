// ifconfig in the stand-in's shell over the NIC IPv4 configuration of its interfaces: the listing,
// static and DHCP settings (permanent ones kept in the interface's file, temporary ones not), the
// clear, and the errors of the address checks and the option parser.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ShellCmdFixture.h"
#include "UefiSim.h"
#include "UefiSimNet.h"

using namespace pbtest;

namespace {

class IfconfigCmd : public ShellCmdFixture {
protected:
    void SetUp() override
    {
        ShellCmdFixture::SetUp();
        file = tmp.file("nicip4.bin");
    }
    void start(int nics = 1)
    {
        for (int i = 0; i < nics; ++i) {
            UefiSimNic n = {{127, 0, 0, (UINT8)(1 + i)}, {255, 0, 0, 0}, 0, file.c_str()};
            ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, nullptr));
        }
        startShell();
    }
    off_t fileSize()
    {
        struct stat st;
        return stat(file.c_str(), &st) == 0 ? st.st_size : -1;
    }
    std::string file;
};

const char kStatic[] =
    "eth0\n  MAC        : 02-00-7f-00-00-01\n  Source     : STATIC\n  Permanent  : TRUE\n\n"
    "  IP address : 10.0.0.5\n  Mask       : 255.255.255.0\n  Gateway    : 10.0.0.1\n\n"
    "  Routes (2 entries):\n"
    "    Entry[0]\n      Subnet : 10.0.0.5\n      Netmask: 255.255.255.0\n      Gateway: 0.0.0.0\n\n"
    "    Entry[1]\n      Subnet : 0.0.0.0\n      Netmask: 0.0.0.0\n      Gateway: 10.0.0.1\n\n";

TEST_F(IfconfigCmd, StaticSettingIsListedKeptAndCleared)
{
    start();
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("ifconfig -l", &out));
    EXPECT_EQ("eth0\n  MAC        : 02-00-7f-00-00-01\n  Not configured.\n", out);

    ASSERT_EQ(EFI_SUCCESS, sh("ifconfig -s eth0 static 10.0.0.5 255.255.255.0 10.0.0.1", &out));
    EXPECT_EQ("Create an IP and start to get the default address\nThe default address is: 127.0.0.1\n", out);
    EXPECT_EQ(0u, UefiSimNetChildren()) << "the IPv4 child is destroyed";
    ASSERT_EQ(EFI_SUCCESS, sh("ifconfig -l ETH0", &out));
    EXPECT_EQ(kStatic, out);
    EXPECT_EQ(0x3C + 24, fileSize()) << "the permanent setting is in the interface's file";

    // an interface added later over the same file reads it
    UefiSimNic n = {{127, 0, 0, 2}, {255, 0, 0, 0}, 0, file.c_str()};
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, nullptr));
    ASSERT_EQ(EFI_SUCCESS, sh("ifconfig -l eth1", &out));
    EXPECT_NE(std::string::npos, out.find("  Source     : STATIC\n  Permanent  : TRUE\n\n  IP address : 10.0.0.5\n"))
        << out;

    ASSERT_EQ(EFI_SUCCESS, sh("ifconfig -c eth0", &out));
    EXPECT_EQ("", out);
    EXPECT_EQ(-1, fileSize());
    ASSERT_EQ(EFI_SUCCESS, sh("ifconfig -l", &out));
    EXPECT_NE(std::string::npos, out.find("eth0\n  MAC        : 02-00-7f-00-00-01\n  Not configured.\n")) << out;
}

TEST_F(IfconfigCmd, DhcpPermanentAndTemporary)
{
    start();
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("ifconfig -s eth0 dhcp", &out));
    EXPECT_NE(std::string::npos, out.find("The default address is: 127.0.0.1\n")) << out;
    EXPECT_EQ(0x3C, fileSize());
    EXPECT_EQ(EFI_ALREADY_STARTED, sh("ifconfig -s eth0 DHCP", &out));
    EXPECT_EQ("IfConfig: Interface eth0 is already configured as DHCP, clean the configuration first\n", out);
    ASSERT_EQ(EFI_SUCCESS, sh("ifconfig -s eth0 dhcp temp", &out)) << out;
    EXPECT_EQ(-1, fileSize()) << "a temporary setting is not kept";
    ASSERT_EQ(EFI_SUCCESS, sh("ifconfig -l", &out));
    EXPECT_NE(std::string::npos, out.find("  Source     : DHCP\n  Permanent  : FALSE\n")) << out;
    EXPECT_EQ(EFI_ALREADY_STARTED, sh("ifconfig -s eth0 dhcp temp", &out));
}

TEST_F(IfconfigCmd, Errors)
{
    start();
    struct Case {
        const char *line;
        EFI_STATUS want;
        const char *text;
    } cases[] = {
        {"ifconfig -s eth0 static 10.0.0.5 255.255.255.0 10.0.1.1", EFI_INVALID_PARAMETER,
         "IfConfig: Invalid gateway address\n"},
        {"ifconfig -s eth0 static 10.0.0.5 255.255.255.0 10.0.0.255", EFI_INVALID_PARAMETER,
         "IfConfig: Invalid gateway address\n"},
        {"ifconfig -s eth0 static 10.0.0.0 255.255.255.0 10.0.0.1", EFI_INVALID_PARAMETER,
         "IfConfig: Invalid IP/netmask pair\n"},
        {"ifconfig -s eth0 static 10.0.0.5 255.0.255.0 10.0.0.1", EFI_INVALID_PARAMETER,
         "IfConfig: Invalid IP/netmask pair\n"},
        {"ifconfig -s eth0 static 10.0.0.5 0.0.0.0 10.0.0.1", EFI_INVALID_PARAMETER,
         "IfConfig: Invalid IP/netmask pair\n"},
        {"ifconfig -s eth0 static 10.0.0.256 255.255.255.0 10.0.0.1", EFI_INVALID_PARAMETER,
         "IfConfig: Invalid IP address, 10.0.0.256\n"},
        {"ifconfig -s eth0 static 10.0.0.5 255.255.255.0 10.0.0.1 forever", EFI_INVALID_PARAMETER,
         "IfConfig: Invalid parameter, use IfConfig -? to see help\n"},
        {"ifconfig -s eth0 static 10.0.0.5", EFI_INVALID_PARAMETER,
         "IfConfig: Invalid parameter, use IfConfig -? to see help\n"},
        {"ifconfig -s eth0 dhcp later", EFI_INVALID_PARAMETER,
         "IfConfig: Invalid parameter, use IfConfig -? to see help\n"},
        {"ifconfig -s eth0 bootp", EFI_INVALID_PARAMETER, "IfConfig: Invalid parameter, use IfConfig -? to see help\n"},
        {"ifconfig -s eth9 dhcp", EFI_NOT_FOUND,
         "IfConfig: The specified interface eth9 doesn't exist, use IfConfig -l to list the interfaces\n"},
        {"ifconfig -b", EFI_INVALID_PARAMETER, "IfConfig: Invalid parameter, use IfConfig -? to see help\n"},
        {"ifconfig -s -l", EFI_INVALID_PARAMETER, "IfConfig: Flags conflict with - '-l'\n"},
        {"ifconfig -l -L", EFI_INVALID_PARAMETER, "IfConfig: Duplicated flag - '-L'\n"},
        {"ifconfig -z", EFI_INVALID_PARAMETER, "IfConfig: Unknown flag - '-z'\n"},
    };
    for (const Case &c : cases) {
        std::string out;
        EXPECT_EQ(c.want, sh(c.line, &out)) << c.line;
        EXPECT_EQ(c.text, out) << c.line;
    }
    std::string out;
    ASSERT_EQ(EFI_SUCCESS, sh("ifconfig -l", &out));
    EXPECT_NE(std::string::npos, out.find("Not configured.")) << "nothing was written";
    ASSERT_EQ(EFI_SUCCESS, sh("ifconfig -?", &out));
    EXPECT_NE(std::string::npos, out.find("IfConfig -s eth0 static 192.168.0.5 255.255.255.0 192.168.0.1")) << out;
}

TEST_F(IfconfigCmd, NoInterface)
{
    start(0);
    std::string out;
    EXPECT_EQ(EFI_NOT_FOUND, sh("ifconfig -l", &out));
    EXPECT_EQ("IfConfig: Locate protocol error - 'Ip4Config protocol'\n", out);
}

} // namespace
