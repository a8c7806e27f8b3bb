// UdpService loaded on the stand-in with a NIC at 10.1.2.3/16 (one end of a veth pair in the test's own
// network namespace carries the address): socat receives the datagrams at 10.1.255.255 port 514,
// the text alone, cut at 254 bytes; nothing before Open; an Open without an interface leaves the
// service silent until a later Open finds one.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "PbTestEnv.h"
#include "Protocol/UdpLog.h"
#include "UdpService.h"
#include "UefiSimNet.h"

// Handed to posix_spawnp so that the shell finds socat through the same PATH as the test.
extern char **environ;

using namespace pbtest;

namespace {

// Gives an empty string for a file that cannot be opened, so received() can poll before socat has
// created its output.
std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// The kernel prints the address as one 32-bit hex number in host byte order. On a little-endian
// machine the bytes 0A 01 FF FF read FFFF010A, and port 514 is 0202.
bool port514Bound()
{
    std::string udp = slurp("/proc/net/udp");
    return udp.find("FFFF010A:0202 ") != std::string::npos; // 10.1.255.255:514
}

class UdpService : public UefiTest {
protected:
    // The tests add interfaces and bind a low port, hence the check for a private namespace. The
    // part after || runs only if udplog0 does not exist yet, so a second run in the same namespace
    // reuses the pair.
    static void SetUpTestSuite()
    {
        const char *ns = getenv("ZVK_IN_NETNS");
        ASSERT_TRUE(ns && std::string(ns) == "1") << "run through tools/netns-run";
        ASSERT_EQ(0,
                  system("ip link show udplog0 >/dev/null 2>&1 || { ip link add udplog0 type veth peer name udplog1 && "
                         "ip addr add 10.1.2.3/16 dev udplog0 && ip link set udplog0 up && ip link set udplog1 up; }"));
    }
    // Loads the module afresh for each test but attaches no NIC, so a test can call Open before
    // any interface exists.
    void SetUp() override
    {
        UefiTest::SetUp();
        out = tmp.file("received");
        EFI_STATUS entry = EFI_DEVICE_ERROR;
        ASSERT_EQ(EFI_SUCCESS, UefiSimLoadModule(UDPSERVICE_MODULE, TRUE, nullptr, &entry));
        ASSERT_EQ(EFI_SUCCESS, entry);
        EFI_GUID g = UDP_LOG_PROTOCOL_GUID;
        ASSERT_EQ(EFI_SUCCESS, gBS->LocateProtocol(&g, nullptr, (VOID **)&log));
        EXPECT_EQ(0x10000u, log->Revision);
    }
    void TearDown() override
    {
        // socat stays -1 in a test that never listens, and kill(-1) would signal every process it
        // may reach. The wait makes sure that port 514 is free again before the next test binds
        // it.
        if (socat > 0) {
            kill(socat, SIGTERM);
            waitpid(socat, nullptr, 0);
        }
        UefiTest::TearDown();
    }
    void attachNic()
    {
        UefiSimNic n = {{10, 1, 2, 3}, {255, 255, 0, 0}, 0};
        ASSERT_EQ(EFI_SUCCESS, UefiSimAttachNic(n, nullptr));
    }
    // socat writes what arrives at 10.1.255.255 port 514 (only there) to the file.
    void listen()
    {
        // exec replaces the shell, so the pid from posix_spawnp is socat's own and SIGTERM reaches
        // it.
        std::string cmd = "exec socat -u UDP-RECV:514,bind=10.1.255.255,reuseaddr CREATE:" + out;
        const char *argv[] = {"sh", "-c", cmd.c_str(), nullptr};
        ASSERT_EQ(0, posix_spawnp(&socat, "sh", nullptr, nullptr, const_cast<char **>(argv), environ));
        // A datagram sent before the socket is bound is lost, so the test waits until the kernel
        // lists it.
        for (int i = 0; i < 1000000 && !port514Bound(); ++i)
            std::this_thread::yield();
        ASSERT_TRUE(port514Bound());
    }
    // Returns as soon as the file holds at least the wanted bytes. When the tries run out it
    // returns what is there, and the caller's comparison shows the difference.
    std::string received(size_t bytes)
    {
        std::string got;
        for (int i = 0; i < 1000000 && (got = slurp(out)).size() < bytes; ++i)
            std::this_thread::yield();
        return got;
    }
    std::string out;
    pid_t socat = -1;
    UDP_LOG_PROTOCOL *log = nullptr;
};

TEST(UdpBroadcast, DirectedBroadcastOfTheSubnet)
{
    struct Case {
        UINT8 station[4], mask[4], want[4];
    } cases[] = {
        {{10, 1, 2, 3}, {255, 255, 0, 0}, {10, 1, 255, 255}},
        {{192, 168, 7, 20}, {255, 255, 255, 0}, {192, 168, 7, 255}},
        {{172, 16, 33, 1}, {255, 240, 0, 0}, {172, 31, 255, 255}},
        {{10, 0, 0, 9}, {255, 255, 255, 252}, {10, 0, 0, 11}},
    };
    for (const Case &c : cases) {
        UINT8 got[4];
        UdpBroadcastAddress(c.station, c.mask, got);
        EXPECT_EQ(0, memcmp(got, c.want, 4))
            << (int)got[0] << "." << (int)got[1] << "." << (int)got[2] << "." << (int)got[3];
    }
}

TEST_F(UdpService, BroadcastsTheTextCutAt254)
{
    attachNic();
    listen();
    // Dropped because Ready is still false; the final comparison would show this text at the start
    // of the file.
    EXPECT_EQ(EFI_SUCCESS, log->Print(log, "before open %a\n", "is dropped"));
    EXPECT_EQ(EFI_SUCCESS, log->Open(log));
    EXPECT_EQ(EFI_SUCCESS, log->Open(log)) << "a second Open changes nothing";
    EXPECT_EQ(EFI_SUCCESS, log->Print(log, "station %d.%d.%d.%d %a %s: %r\n", 10, 1, 2, 3, "ascii",
                                      (const CHAR16 *)u"wide", EFI_NOT_FOUND));
    std::string longText(300, 'x');
    EXPECT_EQ(EFI_SUCCESS, log->Print(log, "%a", longText.c_str()));
    // The \n of the format arrives as \r\n. %a takes an 8-bit string, %s a CHAR16 one and %r a
    // status, which prints as its name.
    const std::string first = "station 10.1.2.3 ascii wide: Not Found\r\n";
    std::string got = received(first.size() + 254);
    EXPECT_EQ(first + std::string(254, 'x'), got);
    EXPECT_EQ(1u, UefiSimNetChildren()) << "one UDP4 child";
}

// The first Open returns success although it finds no interface, and it leaves no child behind.
// Attaching the NIC is not enough: Print stays silent until Open is called again.
TEST_F(UdpService, SilentWithoutAnInterfaceUntilALaterOpen)
{
    EXPECT_EQ(EFI_SUCCESS, log->Open(log));
    EXPECT_EQ(EFI_SUCCESS, log->Print(log, "nowhere\n"));
    EXPECT_EQ(0u, UefiSimNetChildren());
    attachNic();
    listen();
    EXPECT_EQ(EFI_SUCCESS, log->Print(log, "still not open\n"));
    EXPECT_EQ(EFI_SUCCESS, log->Open(log));
    EXPECT_EQ(EFI_SUCCESS, log->Print(log, "now"));
    // The two earlier messages would stand before this text if they had been sent.
    EXPECT_EQ("now", received(3));
}

} // namespace
