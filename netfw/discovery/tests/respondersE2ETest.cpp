// The SLP, WINS and LLMNR responders on the card's own interface (a veth end of the test's
// namespace as "umac0") with real peers on the far side: a dnspython LLMNR client over
// 224.0.0.252 and ff02::1:3 (systemd-resolved is not run in a namespace of a test), our own
// SLP version 1 client with tshark decoding the reply, nmbd as the WINS server and nmblookup,
// and a bounded soak of hostile datagrams at each port after which each still answers.
#include <arpa/inet.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "discoveryLib.h"
#include "discoveryResponders.h"
#include "discoveryTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys4B.h"
#include "dmKeys4D.h"
#include "dmKeys50.h"
#include "dmKeys5D.h"
#include "dmKeys5E.h"
#include "dmKeys4F.h"
#include "dmLib.h"
#include "iosLib.h"
#include "netLib.h"
#include "pmKeys.h"
#include "pmService.h"
#include "runFolder.h"
#include "steppedClock.h"
#include "zvkhost.h"

namespace {

// Runs the three responders once for the whole suite and talks to them from the far end of the
// link. A test typically changes a management object on the card, sends a request or captures
// traffic on the far side, and searches the printed text for the expected answer. Since the card,
// nmbd and the objects are shared, tests that switch something off or redirect it put it back
// before they end. Long protocol delays are covered by stepping the card's clock, while short ones
// are polled with within().
const char *kCard = "10.77.0.10";
const char *kHost = "ZAVtest";

// Puts the namespace runner in front of a command so that it runs on the far side. ZVK_NETNS_RUN
// must be set, because a std::string cannot be built from a null pointer.
std::string far(const std::string &command) { return std::string(getenv("ZVK_NETNS_RUN")) + " --far " + command; }
// Runs the Python peer to its end and returns what it printed. The first word of args picks the
// role, such as llmnr, slp or soak, and the tests match its output with has().
std::string peer(const std::string &args)
{
    return run(far("/usr/bin/python3 " SOURCE_DIR "/respondersPeer.py " + args));
}
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Storage behind the objects that extraKeys() creates. It is a file-level object because the data
// manager is handed pointers into it. Several values come back in the tests: part and deviceId
// appear in the SLP attribute reply.
struct Keys {
    // The six address bytes start at offset 4, after 6, 0, 0, 0, and the two bytes after them stay
    // zero. They match the address given to netDevAttach().
    uint8_t mac[12] = {6, 0, 0, 0, 0x02, 0x5A, 0x56, 0xA1, 0xB2, 0xC3};
    char part[257] = "J8004A";
    char deviceId[1025] = "MFG:QV;MDL:Laser 400;CMD:PCL;";
    uint32_t ttl = 4, method = 2, proto = 0x28, lease = 0, warn[9 * 7] = {};
} g_k;

// Handed to discoveryUp() as a callback, so these objects are created as part of the bring-up and
// before the responders' init functions are called.
void extraKeys()
{
    dmCreateStruct(mirlKeyInterfaceMacAddress, dmGetDefault, dmSetDefault, nullptr, g_k.mac, sizeof g_k.mac, g_k.mac,
                   1);
    dmCreateString(mirlKeySuPartNum, dmGetDefault, dmSetDefault, nullptr, g_k.part, sizeof g_k.part, g_k.part, 1);
    dmCreateString(cKeyBpDeviceId, dmGetDefault, dmSetDefault, nullptr, g_k.deviceId, sizeof g_k.deviceId, g_k.deviceId,
                   1);
    dmCreateUint32(mirlKeyTcpConfigSlpTtl, dmGetDefault, dmSetDefault, nullptr, 4, &g_k.ttl, 1);
    dmCreateUint32(mirlKeyTcpConfigMethod, dmGetDefault, dmSetDefault, nullptr, 2, &g_k.method, 1);
    dmCreateUint32(cKeySuProtoStateExt, dmGetDefault, dmSetDefault, nullptr, 0x28, &g_k.proto, 1);
    dmCreateUint32(cKeyTcpStatDhcpLeaseState, dmGetDefault, dmSetDefault, nullptr, 0, &g_k.lease, 1);
    pmCreateDmKeys();
}

// The registered service entries of that name.
std::vector<PmService> services(const char *name)
{
    // Walks all PM_REG_SERVICES instances and keeps those that can be read, are not free and carry
    // the name. Entries of the same name are all returned, which ServiceEntries needs to find the
    // client and the server side.
    std::vector<PmService> out;
    for (int i = 0; i < PM_REG_SERVICES; i++) {
        PmService s;
        // Cleared on each pass so that no field from the previous instance is left in the
        // structure.
        memset(&s, 0, sizeof s);
        if (dmGetStruct(mirlKeyPmRegService, &s, sizeof s, (uint32_t)i) >= 0 && s.status != PM_STATUS_FREE &&
            strcmp(s.name, name) == 0)
            out.push_back(s);
    }
    return out;
}

// The link-local address of the card's device as the card's IPv6 table entry 0.
std::string linkLocal()
{
    // The address is cut out of the one-line output of ip: from "inet6 fe80::1/64 scope link" it
    // skips the six characters of "inet6 " and stops at the slash, giving "fe80::1". Without an
    // address the result is empty, which the set-up uses as its sign to keep waiting.
    std::string out = run(std::string("ip -6 -o addr show dev ") + getenv("ZVK_NETNS_CARD_DEV") + " scope link");
    size_t at = out.find("inet6 ");
    if (at == std::string::npos)
        return "";
    std::string a = out.substr(at + 6);
    return a.substr(0, a.find('/'));
}

// The suite functions run once, so the tests share one card and one nmbd. The order in the set-up
// matters: objects and init functions first, then interface, addresses and host name, then a WINS
// server that answers, and last the three activations.
class Responders : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        discoveryUp(extraKeys);
        vantor_slpinit();
        vantor_winsinit();
        vantor_llmnr_init();
        const uint8_t mac[6] = {0x02, 0x5A, 0x56, 0xA1, 0xB2, 0xC3};
        ASSERT_EQ(netDevAttach(getenv("ZVK_NETNS_CARD_DEV"), mac), 0);
        char dev[] = "umac0", address[] = "10.77.0.10";
        ASSERT_EQ(ifAddrSet(dev, address), 0);
        // The mask is passed here as a plain number, while the object below takes the network byte
        // order that inet_addr() returns.
        ASSERT_EQ(ifMaskSet(dev, (int)0xFFFFFF00), 0);
        dmSetIpAddr(mirlKeyTcpConfigIP, inet_addr(kCard), 0);
        dmSetIpAddr(mirlKeyTcpConfigSubnetMask, inet_addr("255.255.255.0"), 0);
        setText(mirlKeyTcpConfigSysName, kHost);
        addLinkLocal(getenv("ZVK_NETNS_CARD_DEV"), mac);
        ASSERT_TRUE(within(10, [] { return !linkLocal().empty(); })) << "the device's link-local address";
        // inet_pton() fills the first 16 of the 24 bytes. The rest stay zero except for byte 20,
        // and the whole is stored as instance 0.
        uint8_t entry[24] = {};
        ASSERT_EQ(inet_pton(AF_INET6, linkLocal().c_str(), entry), 1);
        entry[20] = 1;
        dmSetStruct(mirlKeyTcpConfigIPv6Addrs, entry, sizeof entry, 0);
        OtherValues v;
        v.ipv6State = 1;
        setOthers(v);

        // nmbd as the WINS server of the far side, its state in the test's folder.
        folder = new RunFolder("responders");
        std::ofstream conf(*folder / "smb.conf");
        // The folder's path in a form that file names can be appended to directly: the log setting
        // below is this string followed by "nmbd.log".
        std::string f = (*folder / "").c_str();
        // Equal minimum and maximum lifetimes pin the lease that nmbd grants to 2400 s.
        // WinsRefreshesAtHalfTheTtl derives its window from that number, so the two must change
        // together.
        conf << "[global]\n wins support = yes\n interfaces = far0\n bind interfaces only = yes\n"
             << " netbios name = WINSSRV\n workgroup = TESTGROUP\n min wins ttl = 2400\n max wins ttl = 2400\n"
             << " lock directory = " << f << "\n state directory = " << f << "\n cache directory = " << f
             << "\n pid directory = " << f << "\n private dir = " << f << "\n log file = " << f << "nmbd.log\n"
             << " ncalrpc dir = " << f << "\n disable netbios = no\n";
        // Closing writes the buffered text out; nmbd reads the file as soon as it starts below.
        conf.close();
        // Its log goes to the folder's file: nobody reads its output pipe while it serves, and a
        // full pipe would stop it.
        nmbd = new Background(far("/usr/sbin/nmbd -F --no-process-group -d 3 -s " + (*folder / "smb.conf")));
        // nmbd's first start on a new machine makes its databases first: it can take a while
        ASSERT_TRUE(within(90,
                           [] {
                               // nmbd counts as ready once it resolves its own name when asked
                               // directly at 10.77.0.2. A running process alone would not show
                               // that it serves WINS yet.
                               return has(run(far("/usr/bin/nmblookup -s " + (*folder / "smb.conf") +
                                                  " -U 10.77.0.2 --recursion WINSSRV")),
                                          "10.77.0.2 WINSSRV<00>");
                           }))
            << "nmbd serves WINS; its log:\n"
            << run("tail -n 40 " + (*folder / "nmbd.log"));
        // Set after nmbd is known to answer and before WINS is activated, so the card's first
        // registration already has a live server.
        dmSetIpAddr(mirlKeyWINSNameServerIdPri, inet_addr("10.77.0.2"), 0);

        ASSERT_EQ(vantor_llmnr_actv(), 0);
        ASSERT_EQ(vantor_slpactv(), 0);
        ASSERT_EQ(vantor_winsactv(), 0);
    }
    static void TearDownTestSuite()
    {
        // nmbd by its pid file (it leaves the shell's process group), then its shell.
        std::ifstream pidFile(*folder / "nmbd.pid");
        long pid = 0;
        // If the file is missing or unreadable, pid is not above 1 and nothing is killed. This
        // matters because kill() with 0 would signal the test's own process group.
        if (pidFile >> pid && pid > 1)
            kill((pid_t)pid, SIGKILL);
        // The folder goes last: the pid file was read from it, and nmbd keeps its databases and
        // log there while it runs.
        delete nmbd;
        nmbd = nullptr;
        delete folder;
        folder = nullptr;
    }
    // Uses the same smb.conf as nmbd, so the lookups share its interface and workgroup settings.
    static std::string nmblookup(const std::string &args)
    {
        return run(far("/usr/bin/nmblookup -s " + (*folder / "smb.conf") + " " + args));
    }
    static RunFolder *folder;
    static Background *nmbd;
};
RunFolder *Responders::folder = nullptr;
Background *Responders::nmbd = nullptr;

// What the card sends as the far side sees it, one line per datagram with the fields asked.
struct Wire : Background {
    // The source filter leaves out the far side's own packets, so a match proves that the card
    // sent it. With -l each line is flushed at once and waitFor() sees it in time. The redirection
    // brings in the "Capture started" notice, which tests await before they cause any traffic.
    explicit Wire(const std::string &filter, const std::string &fields)
        : Background(far("/usr/bin/tshark -l -i far0 -f '" + filter + " and src host 10.77.0.10' -T fields " + fields +
                         " 2>&1"))
    {}
};
struct WinsWire : Wire {
    WinsWire() : Wire("udp port 137", "-e ip.dst -e nbns.flags") {}
};

// ---------------------------------------------------------------- objects

TEST_F(Responders, ServiceEntries)
{
    struct Expected {
        const char *name;
        uint32_t port, clientFlags, serverFlags;
    } table[] = {{"SLP", 427, 2049, 2049}, {"LLMNR", 5355, 2049, 2049}, {"WINS", 137, 9, 9}};
    for (const Expected &e : table) {
        std::vector<PmService> entries = services(e.name);
        ASSERT_EQ(entries.size(), 2u) << e.name;
        // The count of two would also hold for two entries of one direction. These flags make sure
        // that there is one of each, and an entry whose direction is neither 0 nor 1 sets none of
        // them.
        bool client = false, server = false;
        for (const PmService &s : entries) {
            EXPECT_EQ(s.protocol, 17u) << e.name;
            EXPECT_EQ(s.source, (uint32_t)PM_SOURCE_FIRMWARE) << e.name;
            if (s.direction == 1) {
                client = true;
                EXPECT_EQ(s.templateBits, e.clientFlags) << e.name;
            } else if (s.direction == 0) {
                server = true;
                // The port is compared for the server entry alone, where it is the local port the
                // card listens on.
                EXPECT_EQ(s.localLow, e.port) << e.name;
                EXPECT_EQ(s.templateBits, e.serverFlags) << e.name;
            }
        }
        EXPECT_TRUE(client && server) << e.name;
    }
}

TEST_F(Responders, ObjectsAndTheirValidators)
{
    EXPECT_EQ(word(mirlKeyLLMNRCtrl), 1u);
    EXPECT_EQ(word(mirlKeySlpCtrl), 1u);
    EXPECT_EQ(word(mirlKeySlpKeepAlive), 0u);
    EXPECT_EQ(word(mirlKeySlpClientMode), 0u);
    EXPECT_TRUE(within(10, [] { return word(mirlKeyWINSCtrl) == 1 && word(mirlKeyWINSRegCtrl) == 1; }))
        << "the task creates the WINS switches";
    EXPECT_EQ(setWord(mirlKeySlpClientMode, 2), -1);
    EXPECT_EQ(setWord(mirlKeySlpClientMode, 0), 0);
    struct Case {
        uint32_t key, value;
        int rc, error;
    } cases[] = {
        {mirlKeyWINSCtrl, 0, 0, 0},
        {mirlKeyWINSRegCtrl, 1, 0, 0},
        {mirlKeyWINSCtrl, 2, -1, 0x03130015},
        {mirlKeyWINSNameServerIdPri, 1, -1, 0x03130005},
    };
    for (const Case &c : cases) {
        // Cleared for each row, so an error code left by an earlier one cannot pass for the code
        // expected here.
        errnoSet(0);
        // The validator is called directly and not through setWord(), so the row with the WINS
        // switch at 0 tests the verdict without writing the switch.
        EXPECT_EQ(validate_wins_keys(c.key, &c.value, 4), c.rc) << std::hex << c.key << " " << c.value;
        if (c.rc != 0) {
            EXPECT_EQ(errnoGet(), c.error) << std::hex << c.key;
        }
    }
}

// ---------------------------------------------------------------- LLMNR

TEST_F(Responders, LlmnrAnswersAAndPtrInAnyCase)
{
    // The request's spelling varies while the configured host name stays "ZAVtest", so all three
    // must match regardless of case and return the same address with a lifetime of 30.
    for (const char *name : {"ZAVtest", "zavtest", "ZAVTEST"}) {
        std::string out = peer(std::string("llmnr ") + name + " A 224.0.0.252");
        EXPECT_TRUE(has(out, "answer from 10.77.0.10 id same flags 0x8000")) << out;
        EXPECT_TRUE(has(out, " A 30 10.77.0.10")) << name << ": " << out;
    }
    std::string ptr = peer("llmnr 10.0.77.10.in-addr.arpa PTR 10.77.0.10");
    EXPECT_TRUE(has(ptr, "PTR 30 ZAVtest.")) << ptr;
    EXPECT_TRUE(has(peer("llmnr other A 224.0.0.252"), "no answer")) << "not our name";
    // The next two requests ask for the right name, so the flag bit is the one thing that can
    // explain the silence.
    EXPECT_TRUE(has(peer("llmnr ZAVtest A 224.0.0.252 --flags 0x0400"), "no answer")) << "the C bit";
    EXPECT_TRUE(has(peer("llmnr ZAVtest A 224.0.0.252 --flags 0x8000"), "no answer")) << "a response";
}

TEST_F(Responders, LlmnrAnswersAaaaOverIPv6)
{
    // The far side's link-local address may still be tentative at first.
    std::string out;
    // The reply is assigned inside the condition, so the last one received is still there for the
    // failure message and for the sender check that follows.
    EXPECT_TRUE(within(10, [&] { return has(out = peer("llmnr zavtest AAAA ff02::1:3"), "AAAA 30 " + linkLocal()); }))
        << out;
    EXPECT_TRUE(has(out, "answer from " + linkLocal())) << out;
    std::string reverse = peer("llmnr zavtest AAAA " + linkLocal());
    EXPECT_TRUE(has(reverse, "AAAA 30 " + linkLocal())) << "unicast to the link-local address: " << reverse;
}

TEST_F(Responders, LlmnrIsSilentWhileTheIPv4StackIsDown)
{
    ASSERT_GE(setWord(mirlKeyTcpConfigTCPIPState, 0), 0);
    // Polled because the responder may need a moment to notice the change. The short timeout keeps
    // each silent attempt brief.
    EXPECT_TRUE(within(5, [] { return has(peer("llmnr ZAVtest A 224.0.0.252 --timeout 0.5"), "no answer"); }));
    // Run without far(), so this lists the card side's sockets. It tells a closed socket from one
    // that is open but quiet.
    EXPECT_FALSE(has(run("ss -uln"), "0.0.0.0:5355")) << "the socket is closed";
    // The stack comes up again for the later tests, and the check after it shows that the
    // responder reopens by itself.
    ASSERT_GE(setWord(mirlKeyTcpConfigTCPIPState, 1), 0);
    EXPECT_TRUE(within(15, [] { return has(peer("llmnr ZAVtest A 224.0.0.252 --timeout 0.5"), " A 30 10.77.0.10"); }));
}

TEST_F(Responders, LlmnrSwitchedOffAnswersNothingAndComesBack)
{
    // Here the protocol's own switch is used while the stack stays up, so silence and recovery
    // both stem from the LLMNR object.
    ASSERT_GE(setWord(mirlKeyLLMNRCtrl, 0), 0);
    EXPECT_TRUE(within(5, [] { return has(peer("llmnr ZAVtest A 224.0.0.252 --timeout 0.5"), "no answer"); }));
    ASSERT_GE(setWord(mirlKeyLLMNRCtrl, 1), 0);
    EXPECT_TRUE(within(15, [] { return has(peer("llmnr ZAVtest A 224.0.0.252 --timeout 0.5"), " A 30 10.77.0.10"); }));
}

// ---------------------------------------------------------------- SLP

TEST_F(Responders, SlpAttributeReplyAsTsharkDecodesIt)
{
    std::string capture = (*folder / "slp.txt");
    ASSERT_TRUE(within(30, [] { return has(peer("slp 10.77.0.10 --timeout 1"), "reply from"); }))
        << "the responder runs (it waits for the printer side or 60 s)";
    // The order of the redirections matters: 2>&1 comes first, so the messages go to the pipe
    // where waitFor() finds "Capture started", and only the decoding goes to the file. tshark ends
    // after two packets, the request and the reply, and the shell then prints CAPTURED.
    Background tshark(far("/bin/sh -c \"/usr/bin/tshark -l -i far0 -f 'udp port 427' -c 2 -V 2>&1 >" + capture +
                          "; echo CAPTURED\""));
    // The request must not leave before this, or the capture would miss it and wait in vain for a
    // second packet.
    ASSERT_TRUE(tshark.waitFor("Capture started", 15)) << "tshark listens";
    std::string out = peer("slp 10.77.0.10");
    EXPECT_TRUE(tshark.waitFor("CAPTURED", 15)) << "tshark saw request and reply";
    EXPECT_TRUE(has(out, "function 7")) << out;
    EXPECT_TRUE(has(out, "xid same error 0")) << out;
    EXPECT_TRUE(has(out,
                    "(x-qv-ver=01)(x-qv-prod_id=J8004A)(x-qv-guid=025a56a1b2c3)(x-qv-mac=025a56a1b2c3)"
                    "(x-qv-num_port=01)(x-qv-ip=010.077.000.010)(x-qv-hn=ZAVtest)"
                    "(x-qv-p1=MFG:QV;MDL:Laser 400;CMD:PCL;)"))
        << out;
    // Read after CAPTURED, when tshark has ended and its file is complete.
    std::ifstream in(capture);
    std::string decoded((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(has(decoded, "Service Location Protocol")) << decoded;
    EXPECT_TRUE(has(decoded, "Attribute Reply")) << decoded;
    EXPECT_TRUE(has(decoded, "x-qv-ip=010.077.000.010")) << decoded;
}

TEST_F(Responders, SlpEachCheckRefuses)
{
    // A plain request must be answered first. Otherwise the silence expected below could just mean
    // that the responder has not started.
    ASSERT_TRUE(within(30, [] { return has(peer("slp 10.77.0.10 --timeout 1"), "reply from"); }));
    // Each row changes one thing in the request that was just answered, so a missing reply points
    // to that one check.
    struct Case {
        const char *what, *args;
    } cases[] = {
        {"version 2", "--version 2"},
        {"another URL", "--url service:printer:"},
        {"a scope list", "--scope default"},
        {"a tag list", "--tags x-qv-ip"},
        {"our address among the responders", "--pr 10.77.0.2,10.77.0.10"},
        {"a responder list not of the dotted form", "--pr 10.77.0.300"},
    };
    for (const Case &c : cases)
        EXPECT_TRUE(has(peer(std::string("slp 10.77.0.10 --timeout 1 ") + c.args), "no answer")) << c.what;
    // The counterpart of the responder-list row above: without the card's own address in the list
    // the request is answered, so a list as such is no reason for silence.
    EXPECT_TRUE(has(peer("slp 10.77.0.10 --pr 10.77.0.2"), "reply from")) << "another responder listed";
}

TEST_F(Responders, SlpMulticastRequestIsAnsweredOnceWithinTwoSeconds)
{
    ASSERT_TRUE(within(30, [] { return has(peer("slp 10.77.0.10 --timeout 1"), "reply from"); }));
    // Two requests to the group at once: the second comes while the first's reply is
    // outstanding and is ignored; the reply carries the first's XID.
    std::string out = peer("slp 239.255.255.253 --count 2 --timeout 4");
    EXPECT_TRUE(has(out, "replies 1")) << out;
    EXPECT_TRUE(has(out, "xid same error 0")) << out;
    // Starts above the limit, so output without an " after " field fails the check below. The
    // offset of 7 is the length of " after ".
    double after = 9;
    size_t at = out.find(" after ");
    if (at != std::string::npos)
        after = atof(out.c_str() + at + 7);
    // Two seconds is the longest delay expected for a multicast reply; 0.2 s is left for the
    // test's own overhead.
    EXPECT_LE(after, 2.2) << out;
}

TEST_F(Responders, SlpAnnouncesThreeTimesThenKeepsAlive)
{
    // Capturing starts before the responder is restarted, so its first announcement cannot slip by
    // unseen.
    Wire wire("udp port 427", "-e ip.dst");
    ASSERT_TRUE(wire.waitFor("Capture started", 15));
    // A fresh run: off, then on.
    ASSERT_GE(setWord(mirlKeySlpCtrl, 0), 0);
    // Waits until the responder has really stopped. Switching on again at once might leave the old
    // run going, with its announcements already spent.
    ASSERT_TRUE(within(10, [] { return has(peer("slp 10.77.0.10 --timeout 0.5"), "no answer"); }));
    ASSERT_GE(setWord(mirlKeySlpCtrl, 1), 0);
    std::string seen;
    EXPECT_TRUE(wire.waitFor("239.255.255.253", 15, &seen)) << "the first announcement, 3 s after the start: " << seen;
    // From here the card's clock moves only by steps.
    HeldClock held;
    // Counts from 2 because the first announcement was seen above in real time.
    for (int n = 2; n <= 3; n++) {
        long stepped = stepUntil([&] { return wire.waitFor("239.255.255.253", 0.02, &seen); }, 240 * 1000, 5000, 5);
        // stepUntil() gives the milliseconds stepped, or -1 if the condition was not met within
        // the limit, so the lower bound also catches an announcement that did not come.
        EXPECT_TRUE(stepped >= 120 * 1000 && stepped <= 185 * 1000) << "announcement " << n << " after " << stepped;
    }
    // Here -1 is the wanted result. The 400 s stepped are more than twice the longest gap allowed
    // above, so a fourth announcement at that pace would be seen.
    EXPECT_EQ(stepUntil([&] { return wire.waitFor("239.255.255.253", 0.02, &seen); }, 400 * 1000, 20000, 5), -1)
        << "three announcements only: " << seen;
    ASSERT_GE(setWord(mirlKeySlpKeepAlive, 1), 0);
    long keepAlive = stepUntil([&] { return wire.waitFor("224.0.0.1", 0.02, &seen); }, 90 * 1000, 2000, 5);
    EXPECT_TRUE(keepAlive >= 60 * 1000 && keepAlive <= 64 * 1000) << "the keep-alive after a minute: " << keepAlive;
    ASSERT_GE(setWord(mirlKeySlpKeepAlive, 0), 0);
}

TEST_F(Responders, SlpClientModeSuppressesTheAnnouncements)
{
    // Makes sure the responder is past its start delay, since before that it would be silent
    // whatever the mode.
    ASSERT_TRUE(within(30, [] { return has(peer("slp 10.77.0.10 --timeout 1"), "reply from"); }));
    Wire wire("udp port 427", "-e ip.dst");
    ASSERT_TRUE(wire.waitFor("Capture started", 15));
    std::string seen;
    ASSERT_GE(setWord(mirlKeySlpClientMode, 1), 0);
    // Writing the name it already has is enough to count as a host change, so the test needs no
    // second name and leaves nothing to restore.
    ASSERT_GE(setText(mirlKeyTcpConfigSysName, "ZAVtest"), 0);
    EXPECT_FALSE(wire.waitFor("239.255.255.253", 3, &seen)) << "client mode: no host-change announcement " << seen;
    EXPECT_TRUE(has(peer("slp 10.77.0.10"), "function 7")) << "requests are still answered";
    // The name is not written again before the next check: leaving client mode is what lets the
    // announcement out.
    ASSERT_GE(setWord(mirlKeySlpClientMode, 0), 0);
    EXPECT_TRUE(wire.waitFor("239.255.255.253", 5, &seen)) << "back to 0: the host-change announcement " << seen;
}

// ---------------------------------------------------------------- WINS

TEST_F(Responders, WinsRegistersWithNmbdAndAnswersNodeStatus)
{
    // Asks nmbd and not the card, so success means that the registration reached the server.
    // NetBIOS names are upper case, so "ZAVtest" is looked up as ZAVTEST.
    EXPECT_TRUE(within(20, [] { return has(nmblookup("-U 10.77.0.2 --recursion ZAVTEST"), "10.77.0.10 ZAVTEST<00>"); }))
        << nmblookup("-U 10.77.0.2 --recursion ZAVTEST");
    // A node status request sent straight to the card, which must list its names and the MAC
    // address given in the set-up.
    std::string status = nmblookup("-A 10.77.0.10");
    EXPECT_TRUE(has(status, "ZAVTEST") && has(status, "<00>")) << status;
    EXPECT_TRUE(has(status, "MAC Address = 02-5A-56-A1-B2-C3")) << status;
    // The same lookup as the first one, now addressed to the card, shows that it also answers name
    // queries itself.
    std::string query = nmblookup("-U 10.77.0.10 --recursion ZAVTEST");
    EXPECT_TRUE(has(query, "10.77.0.10 ZAVTEST<00>")) << "the card answers for its name: " << query;
}

TEST_F(Responders, WinsRefreshesAtHalfTheTtl)
{
    WinsWire wire;
    ASSERT_TRUE(wire.waitFor("Capture started", 15));
    std::string seen;
    // Registration off and on again registers at once; nmbd grants 2400 s.
    ASSERT_GE(setWord(mirlKeyWINSRegCtrl, 0), 0);
    ASSERT_GE(setWord(mirlKeyWINSRegCtrl, 1), 0);
    // Sees the registration leave; the lookup after it shows that nmbd took it. Stepping starts
    // after both, because the refresh time counts from the granted lease.
    ASSERT_TRUE(wire.waitFor("10.77.0.2\t0x2900", 10, &seen)) << seen;
    ASSERT_TRUE(
        within(10, [] { return has(nmblookup("-U 10.77.0.2 --recursion ZAVTEST"), "10.77.0.10 ZAVTEST<00>"); }));
    // The clock runs on beside the steps, by a few seconds at most here; under load the capture
    // may show the refresh a few steps late.
    long stepped = stepUntil([&] { return wire.waitFor("10.77.0.2\t0x4000", 0.01, &seen); }, 1300 * 1000, 5000, 2);
    // Half of 2400 s is 1200 s, and the window allows 30 s to either side. A refresh that does not
    // come within 1300 s gives -1 and fails the lower bound.
    EXPECT_TRUE(stepped >= 1170 * 1000 && stepped <= 1230 * 1000) << "the refresh at 1200 s: " << stepped << seen;
    // The server's answer to the refresh counts: no retransmission follows.
    EXPECT_FALSE(wire.waitFor("0x4000", 3, &seen)) << seen;
    // The entry must still resolve after the refresh, so the refresh has not cost the card its
    // name.
    EXPECT_TRUE(has(nmblookup("-U 10.77.0.2 --recursion ZAVTEST"), "10.77.0.10 ZAVTEST<00>"));
}

TEST_F(Responders, WinsMovesToTheSecondaryAfterThreeSilentTries)
{
    // Gives the far side a second address that exists on the link but has no WINS service
    // answering, so the card's requests are delivered and go unanswered.
    run(far("ip addr add 10.77.0.3/24 dev far0"));
    WinsWire wire;
    ASSERT_TRUE(wire.waitFor("Capture started", 15));
    // The secondary is set before the primary, so it is already in place when the tries to the
    // silent primary run out.
    dmSetIpAddr(mirlKeyWINSNameServerIdSec, inet_addr("10.77.0.2"), 0);
    dmSetIpAddr(mirlKeyWINSNameServerIdPri, inet_addr("10.77.0.3"), 0);
    std::string seen;
    for (int i = 0; i < 3; i++)
        EXPECT_TRUE(wire.waitFor("10.77.0.3\t0x2900", 10, &seen))
            << "try " << i + 1 << " to the silent primary: " << seen;
    EXPECT_TRUE(wire.waitFor("10.77.0.2\t0x2900", 10, &seen)) << "then the secondary: " << seen;
    size_t sends = 0;
    // Counts the registrations in the text gathered over the waits above: three to the primary and
    // one to the secondary make four. A fourth try to the primary or a repeat to the secondary
    // would raise the number.
    for (size_t at = seen.find("0x2900"); at != std::string::npos; at = seen.find("0x2900", at + 1))
        sends++;
    EXPECT_EQ(sends, 4u) << seen;
    EXPECT_TRUE(
        within(10, [] { return has(nmblookup("-U 10.77.0.2 --recursion ZAVTEST"), "10.77.0.10 ZAVTEST<00>"); }));
    // Back to the set-up's state with nmbd as primary and no secondary. The next test counts the
    // tries to a silent primary and needs this starting point.
    dmSetIpAddr(mirlKeyWINSNameServerIdPri, inet_addr("10.77.0.2"), 0);
    dmSetIpAddr(mirlKeyWINSNameServerIdSec, 0, 0);
}

TEST_F(Responders, WinsTakesAnAnswerOnlyFromTheServerAskedWithItsId)
{
    // The primary 10.77.0.3 is silent; a positive answer to each try comes from the far side
    // as the case says. One taken stops the tries: a spoofed one leaves all three.
    run(far("ip addr add 10.77.0.3/24 dev far0"));
    // The number of requests is the evidence: 3 means that the answers were ignored and the card
    // used up its tries, 1 means that the first answer was accepted.
    struct Case {
        const char *what, *source, *id;
        size_t requests;
    } cases[] = {
        {"from a host that was not asked", "10.77.0.2", "same", 3},
        {"from the server asked with another id", "10.77.0.3", "other", 3},
        {"from the server asked with its id", "10.77.0.3", "same", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Background answers(far(std::string("/usr/bin/python3 " SOURCE_DIR "/respondersPeer.py winsanswer ") + c.source +
                               " " + c.id + " 4"));
        // The answering peer must be listening before the primary changes, because that write
        // starts the registration whose requests it counts.
        ASSERT_TRUE(answers.waitFor("listening", 15));
        dmSetIpAddr(mirlKeyWINSNameServerIdPri, inet_addr("10.77.0.3"), 0);
        std::string seen;
        // The peer prints its total at the end, so this long wait covers all the tries. It also
        // guarantees that the search below finds the word.
        ASSERT_TRUE(answers.waitFor("requests ", 40, &seen)) << seen;
        size_t at = seen.find("requests ");
        // "requests " has 9 characters, so the number starts 9 behind the match.
        EXPECT_EQ(strtoul(seen.c_str() + at + 9, nullptr, 10), c.requests) << seen;
        // Confirms that the counted packets were registrations sent to the silent primary and not
        // other name traffic.
        EXPECT_TRUE(has(seen, "10.77.0.3 0x2900")) << seen;
        // Back to nmbd, which registers the card again.
        dmSetIpAddr(mirlKeyWINSNameServerIdPri, inet_addr("10.77.0.2"), 0);
        // Waits until the card is registered with nmbd again, so the next row starts from the same
        // state and its change of primary has the same effect.
        EXPECT_TRUE(
            within(10, [] { return has(nmblookup("-U 10.77.0.2 --recursion ZAVTEST"), "10.77.0.10 ZAVTEST<00>"); }));
    }
}

// ---------------------------------------------------------------- soak

TEST_F(Responders, EachListenerAnswersAfterASoak)
{
    // The responder must be up before the soak, or the datagrams for port 427 would meet no
    // listener and the test would prove little.
    ASSERT_TRUE(within(30, [] { return has(peer("slp 10.77.0.10 --timeout 1"), "reply from"); }));
    // The word "datagrams" shows only that the peer did send. Whether the card survived is judged
    // afterwards, with one ordinary request per protocol once all three ports have been soaked.
    for (const char *port : {"5355", "427", "137"})
        EXPECT_TRUE(has(peer(std::string("soak 10.77.0.10 ") + port + " 6"), "datagrams")) << port;
    EXPECT_TRUE(within(10, [] { return has(peer("llmnr ZAVtest A 224.0.0.252 --timeout 1"), " A 30 10.77.0.10"); }));
    EXPECT_TRUE(within(10, [] { return has(peer("slp 10.77.0.10 --timeout 3"), "function 7"); }));
    // Node status is asked of the card itself; a lookup at nmbd could succeed from its stored
    // entry even with the card's WINS listener gone.
    EXPECT_TRUE(within(10, [] { return has(nmblookup("-A 10.77.0.10"), "ZAVTEST"); }));
}

} // namespace
