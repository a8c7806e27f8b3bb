// NetLoad against in.tftpd (tftpd-hpa) in a network namespace of the test's own: the station is
// 10.1.2.3, the default server of 10/8 (10.1.1.1) serves the test's folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <thread>

#include "NetLoad.h"
#include "PbTestEnv.h"
#include "Protocol/PreferredNet.h"
#include "ShellCmdExt.h"
#include "UefiSimShell.h"
#include "PvAccess.h"
#include "UefiSimNet.h"

using namespace pbtest;

namespace {

TEST(NetLoadTables, DefaultServersAndTsize)
{
    struct Case {
        UINT8 station[4];
        bool found;
        UINT8 server[4];
    } cases[] = {
        {{10, 9, 8, 7}, true, {10, 1, 1, 1}}, {{172, 31, 5, 9}, true, {172, 16, 1, 1}},
        {{172, 32, 0, 1}, false, {}},         {{192, 168, 0, 77}, true, {192, 168, 0, 1}},
        {{192, 168, 1, 77}, false, {}},       {{11, 0, 0, 1}, false, {}},
    };
    for (const Case &c : cases) {
        UINT8 s[4] = {};
        EXPECT_EQ(c.found, !EFI_ERROR(NetLoadDefaultServer(c.station, s))) << (int)c.station[0];
        if (c.found) {
            EXPECT_EQ(0, memcmp(s, c.server, 4));
        }
    }
    struct Reply {
        std::string packet;
        bool found;
        UINT64 size;
    } replies[] = {
        {std::string("\0\x06tsize\0"
                     "1234\0",
                     13),
         true, 1234},
        {std::string("\0\x06tsize\0"
                     "1\0blksize\0"
                     "512\0tsizeX\0"
                     "77\0",
                     32),
         true, 77},
        {std::string("\0\x06"
                     "blksize\0"
                     "512\0",
                     14),
         false, 0},
        {std::string("\0\x03\0\x01"
                     "data",
                     8),
         false, 0},
        {std::string("\0\x06tsize\0"
                     "12",
                     10),
         false, 0}, // cut inside the value
        {std::string("\0\x06tsize\0"
                     "99999999999999999999999\0",
                     31),
         false, 0},
    };
    for (const Reply &r : replies) {
        UINT64 size = 0;
        EXPECT_EQ(r.found, !EFI_ERROR(NetLoadTsize((const UINT8 *)r.packet.data(), (UINT32)r.packet.size(), &size)));
        if (r.found) {
            EXPECT_EQ(r.size, size);
        }
    }
}

class NetLoadTest : public UefiTest {
protected:
    void SetUp() override
    {
        int st = 0;
        std::string ip = run("ip addr replace 10.1.2.3/24 dev lo && ip addr replace 10.1.1.1/24 dev lo", &st);
        ASSERT_EQ(0, st) << ip << " (the test runs in a network namespace of its own)";
        UefiTest::SetUp();
        served = tmp.file("tftp");
        mkdir(served.c_str(), 0777);
        server = fork();
        if (server == 0) {
            execlp("in.tftpd", "in.tftpd", "-L", "-s", "-a", "10.1.1.1:69", served.c_str(), (char *)nullptr);
            _exit(127);
        }
        for (int i = 0; i < 200000 && !udpBound(); ++i)
            std::this_thread::yield();
        UefiSimNic n = {{10, 1, 2, 3}, {255, 255, 255, 0}, 0};
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, &nic));
        ASSERT_EQ(EFI_SUCCESS, NetLoadEntry(UefiSimCoreImage(), gST));
        ASSERT_EQ(EFI_SUCCESS, gBS->ConnectController(nic, nullptr, nullptr, TRUE));
        EFI_GUID g = EFI_LOAD_FILE_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(nic, &g, (VOID **)&lf));
    }
    void TearDown() override
    {
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        UefiTest::TearDown();
    }
    static bool udpBound()
    {
        std::ifstream f("/proc/net/udp");
        std::string line;
        while (std::getline(f, line))
            if (line.find("0101010A:0045") != std::string::npos)
                return true;
        return false;
    }
    void serve(const std::string &name, const std::string &data)
    {
        std::ofstream o(served + "/" + name, std::ios::binary);
        o << data;
    }
    // A path of file nodes (empty: only the end node), with an IPv4 node first when given.
    static std::vector<UINT8> path(const std::vector<std::string> &files, const UINT8 *server = nullptr)
    {
        std::vector<UINT8> p;
        if (server) {
            std::vector<UINT8> ip(19, 0);
            ip[0] = 3;
            ip[1] = 12;
            ip[2] = 19;
            memcpy(&ip[8], server, 4);
            p.insert(p.end(), ip.begin(), ip.end());
        }
        for (const std::string &f : files) {
            size_t len = 4 + (f.size() + 1) * 2;
            p.insert(p.end(), {4, 4, (UINT8)len, (UINT8)(len >> 8)});
            for (char c : f)
                p.insert(p.end(), {(UINT8)c, 0});
            p.insert(p.end(), {0, 0});
        }
        p.insert(p.end(), {0x7F, 0xFF, 4, 0});
        return p;
    }
    EFI_STATUS load(const std::vector<UINT8> &p, std::string *out)
    {
        UINTN size = 0;
        EFI_STATUS s = lf->LoadFile(lf, (EFI_DEVICE_PATH_PROTOCOL *)p.data(), FALSE, &size, nullptr);
        if (s != EFI_BUFFER_TOO_SMALL)
            return s;
        out->assign(size, '\0');
        UINTN small = size ? size - 1 : 0;
        if (size &&
            lf->LoadFile(lf, (EFI_DEVICE_PATH_PROTOCOL *)p.data(), FALSE, &small, &(*out)[0]) != EFI_BUFFER_TOO_SMALL)
            return EFI_DEVICE_ERROR;
        s = lf->LoadFile(lf, (EFI_DEVICE_PATH_PROTOCOL *)p.data(), FALSE, &size, &(*out)[0]);
        out->resize(size);
        return s;
    }
    std::string served;
    pid_t server = -1;
    EFI_HANDLE nic = nullptr;
    EFI_LOAD_FILE_PROTOCOL *lf = nullptr;
};

TEST_F(NetLoadTest, FileFromThePathTheVariableOrTheDefault)
{
    std::string big(300000, '\0');
    std::mt19937 r(1);
    for (auto &c : big)
        c = (char)r();
    serve("boot.efi", big);
    serve("d\\x.efi", "joined"); // the nodes joined with a backslash, as the server sees the name
    serve("BOOTIA32.EFI", "default");
    serve("var.efi", "from the variable");
    std::string got;
    ASSERT_EQ(EFI_SUCCESS, load(path({"boot.efi"}), &got));
    EXPECT_TRUE(got == big) << got.size();
    ASSERT_EQ(EFI_SUCCESS, load(path({"d", "x.efi"}), &got));
    EXPECT_EQ("joined", got);
    ASSERT_EQ(EFI_SUCCESS, load(path({}), &got));
    EXPECT_EQ("default", got);
    EFI_GUID g;
    PvVendorGuid(PvPlatformVendor, &g);
    ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable((CHAR16 *)u"NetBootFilename", &g, 7, 7, (VOID *)"var.efi"));
    ASSERT_EQ(EFI_SUCCESS, load(path({}), &got)) << "a name without its NUL";
    EXPECT_EQ("from the variable", got);
    EXPECT_EQ(EFI_TFTP_ERROR, load(path({"none.efi"}), &got));
    const UINT8 given[4] = {10, 1, 1, 1}; // the path's server
    ASSERT_EQ(EFI_SUCCESS, load(path({"boot.efi"}, given), &got));
    EXPECT_TRUE(got == big);
    EXPECT_EQ(0u, UefiSimNetChildren()) << "every child is destroyed";
}

TEST_F(NetLoadTest, NoDefaultServerForTheStation)
{
    UefiSimNic n = {{172, 32, 0, 1}, {255, 255, 0, 0}, 0};
    EFI_HANDLE other = nullptr;
    ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, &other));
    ASSERT_EQ(EFI_SUCCESS, gBS->ConnectController(other, nullptr, nullptr, TRUE));
    EFI_GUID g = EFI_LOAD_FILE_PROTOCOL_GUID;
    EFI_LOAD_FILE_PROTOCOL *l = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->HandleProtocol(other, &g, (VOID **)&l));
    std::vector<UINT8> p = path({"boot.efi"});
    UINTN size = 0;
    EXPECT_EQ(EFI_NOT_FOUND, l->LoadFile(l, (EFI_DEVICE_PATH_PROTOCOL *)p.data(), FALSE, &size, nullptr));
    EXPECT_EQ(EFI_INVALID_PARAMETER, l->LoadFile(l, nullptr, FALSE, &size, nullptr));
}

// A preference that answers the test's interface.
EFI_HANDLE gPreferred;
EFI_STATUS EFIAPI getPreferred(PREFERRED_NET_PROTOCOL *, EFI_HANDLE *Handle)
{
    *Handle = gPreferred;
    return gPreferred ? EFI_SUCCESS : EFI_NOT_FOUND;
}
EFI_STATUS EFIAPI setPreferred(PREFERRED_NET_PROTOCOL *, EFI_HANDLE) { return EFI_SUCCESS; }
PREFERRED_NET_PROTOCOL gPreference = {PREFERRED_NET_REVISION, getPreferred, setPreferred};

TEST_F(NetLoadTest, NetbootLoadsThroughNetLoadOutsideProduction)
{
    std::ifstream f(NETEXEC_PROBE, std::ios::binary);
    std::string probe((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    serve("probe.efi", probe);
    serve("BOOTIA32.EFI", probe);
    gPreferred = nic;
    EFI_GUID pg = PREFERRED_NET_PROTOCOL_GUID;
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(EFI_SUCCESS, gBS->InstallProtocolInterface(&h, &pg, EFI_NATIVE_INTERFACE, &gPreference));
    ASSERT_EQ(EFI_SUCCESS, ShellCmdExtEntry(UefiSimCoreImage(), gST));
    ASSERT_EQ(EFI_SUCCESS, UefiSimShellStart());
    EFI_GUID mg;
    PvVendorGuid(PvExecutionModeVendor, &mg);
    ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable((CHAR16 *)u"ExecutionMode", &mg, 7, 11, (VOID *)"Development"));
    for (const char *line : {"netboot -s 10.1.1.1 probe.efi", "netboot"}) {
        UefiSimTakeConsole();
        EXPECT_EQ(EFI_SECURITY_VIOLATION, UefiSimShellLine(line)) << line << ": the image's status";
        std::string out = UefiSimTakeConsole();
        EXPECT_NE(std::string::npos, out.find("netexec probe ran")) << line << "\n" << out;
        EXPECT_NE(std::string::npos, out.find("Image return status: Security Violation")) << out;
    }
    UefiSimTakeConsole();
    EXPECT_EQ(EFI_TFTP_ERROR, UefiSimShellLine("netboot -s 10.1.1.1 none.efi")) << "the server's refusal";
    EXPECT_NE(std::string::npos, UefiSimTakeConsole().find("Error: unable to perform LoadImage"));
    ASSERT_EQ(EFI_SUCCESS, gRT->SetVariable((CHAR16 *)u"ExecutionMode", &mg, 7, 10, (VOID *)"Production"));
    UefiSimTakeConsole();
    EXPECT_EQ(EFI_SECURITY_VIOLATION, UefiSimShellLine("netboot -s 10.1.1.1 probe.efi"));
    std::string out = UefiSimTakeConsole();
    EXPECT_NE(std::string::npos, out.find("refused, the printer is in production mode")) << out;
    EXPECT_EQ(std::string::npos, out.find("netexec probe ran")) << out;
    gPreferred = nullptr;
}

} // namespace
