// Line-command language: words, parsing, the set operation with its messages, the list
// commands, the upgrade command and the console's output ring.
#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "qvUtilFakes.h"
#include "qvUtilLine.h"
#include "valTestSupport.h"

namespace {

const int OOR = QVU_OUT_OF_RANGE;
const std::string kHint = "\n " QVL_MSG_HINT;

std::string printed; // what the output task took off the ring so far

std::string drainRing()
{
    std::string s;
    char b[300];
    qvTimeout_t none = {0, 0};
    for (;;) {
        int n = oBuffer.dequeueData(b, sizeof b, &none, 0);
        if (n <= 0 || n == (int)0x8000000Cu)
            break;
        s.append(b, (size_t)n);
    }
    // Line feeds go out as carriage return and line feed.
    std::string plain;
    for (size_t i = 0; i < s.size(); i++)
        if (!(s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n'))
            plain += s[i];
    return plain;
}

std::string drain()
{
    std::string s = printed + drainRing();
    printed.clear();
    return s;
}

class LineTest : public DmFixture {
protected:
    void SetUp() override
    {
        DmFixture::SetUp();
        tsActive = 1;
        telnetinMenu = 0;
        telSyslogSec = telMDNSNameConfigured = telMDNSHPSConfigured = 0;
        oBuffer.reset();
        printed.clear();
        qvUtilTcpInitTrapStruct(&trap);
        struct {
            uint32_t key, value;
        } words[] = {{0x88011053, 0x10}, {0x88011006, 6}, {0x89310001, 3}, {0x880300D0, 0},
                     {0x88011036, 0},    {0x801101F, 0},  {0x8011044, 0},  {0x8801102B, 0},
                     {0x880A000A, 0},    {0x880A000C, 2}, {0x88011009, 0}, {0x88011034, 0}};
        for (auto &w : words)
            objects.u32(w.key, w.value);
        objects.u32(0x88011031, 0, 2);
        objects.u32(0x88011032, 1, 2);
        struct {
            uint32_t key, max;
        } texts[] = {{0x98011020, 32}, {0x980A0003, 255}, {0x98011007, 32}, {0x98470002, 63},
                     {0x18012017, 76}, {0x18090016, 8},   {0x18090014, 32}, {0x98011038, 32}};
        for (auto &t : texts)
            objects.str(t.key, "", t.max);
        dmSetString(0x18090016, "J8026A", 0);
        dmSetString(0x18090014, "V.30.10", 0);
        unsigned char zero[1260] = {};
        objects.bytes(0x90011045, zero, 136);
        objects.bytes(0x900A0016, zero, 1260);
        objects.bytes(0x9001103A, zero, 104, 10);
        objects.bytes(0x9001103C, zero, 114, 8);
        objects.bytes(0x10012024, zero, 156);
        const uint32_t freePair[2] = {0, 0xffffffffu};
        objects.bytes(0x9001103D, freePair, 8, 10);
        objects.ip(0xA0011001, inet_addr("192.168.1.2"));
        objects.ip(0xA0011002, inet_addr("255.255.255.0"));
        objects.ip(0xA0011003, inet_addr("192.168.1.1"));
    }
    void TearDown() override
    {
        tsActive = 0;
        DmFixture::TearDown();
    }

    // One line as the console (16) or the configuration file (256) applies it.
    int apply(const char *text, int interfaceSelector = QVL_IF_TELNET, int admin = 1)
    {
        char line[QVL_LINE_MAX + 1], copy[QVL_LINE_MAX + 1];
        snprintf(line, sizeof line, "%s", text);
        memcpy(copy, line, sizeof copy);
        CommandLineEntry row;
        char *w[QVL_WORDS];
        int count = 0;
        int code = qvUtilTcpLineInterfaceParse(line, copy, &row, w, &count, interfaceSelector);
        if (code != QVL_SET)
            return 1000 + code;
        void *out = interfaceSelector == QVL_IF_TELNET ? (void *)&oBuffer : nullptr;
        int r = qvUtilTcpLineInterfaceSet(out, &session, &row, w, count, interfaceSelector, admin, &trap);
        printed += drainRing();
        return r;
    }
    std::string text(uint32_t key, int index = 0)
    {
        char b[300] = {};
        dmGetString(key, b, sizeof b, (uint32_t)index);
        return b;
    }
    std::vector<unsigned char> record(uint32_t key, uint32_t size, int index = 0)
    {
        std::vector<unsigned char> b(size);
        dmGetStruct(key, b.data(), size, (uint32_t)index);
        return b;
    }

    ValObjects objects;
    FakeSession session;
    TcpTrapWork trap;
};

TEST(LineWords, Splitting)
{
    struct Case {
        const char *text;
        int count, rest;
        std::vector<std::string> words;
    } cases[] = {
        {"ip:15.29.44.99", 2, 3, {"ip", "15.29.44.99"}},
        {"ip: 15.29.44.99", 2, 3, {"ip", "15.29.44.99"}},
        {"ip 15.29.44.99", 2, 3, {"ip", "15.29.44.99"}},
        {"  host-name\ta:b  ", 3, 12, {"host-name", "a", "b"}},
        {":ip", 2, 1, {"", "ip"}},
        {"a b c d e f g", 7, 2, {"a", "b", "c", "d", "e"}},
        {"word", 1, 4, {"word"}},
        {"   ", 0, -1, {}},
    };
    for (auto &c : cases) {
        char buf[64];
        snprintf(buf, sizeof buf, "%s", c.text);
        char *w[5];
        int rest = -1;
        EXPECT_EQ(qvUtil_get_words(buf, w, 5, &rest), c.count) << c.text;
        EXPECT_EQ(rest, c.rest) << c.text;
        for (size_t i = 0; i < 5; i++) {
            if (i < c.words.size()) {
                ASSERT_NE(w[i], nullptr) << c.text;
                EXPECT_EQ(std::string(w[i]), c.words[i]) << c.text;
            } else
                EXPECT_EQ(w[i], nullptr) << c.text << " " << i;
        }
    }
}

TEST(LineTable, RowsAndLookup)
{
    int rows = 0;
    while (mirl_command_line_table[rows].name != nullptr)
        rows++;
    EXPECT_EQ(rows, 219);
    EXPECT_EQ(mirl_command_line_table[rows].code, 255u);
    EXPECT_STREQ(mirl_command_line_table[0].name, "?");

    struct Case {
        const char *line;
        int code;
        uint32_t key;
        uint32_t advanced;
    } cases[] = {
        {"IP: 1.2.3.4", 159, 0xA0011001, 0},
        {"name x", 159, 0x98011007, 0},
        {"TcpSegInOrder", 164, 0, 0},
        {"TcpInDiscards", 164, 0, 0},
        {":ip 1.2.3.4", 164, 0, 0},
        {"# a comment", 163, 0, 0},
        {"   #x", 163, 0, 0},
        {"", 163, 0, 0},
        {":", 164, 0, 0},
        {"bogus 1", 164, 0, 0},
        {"log_lpd", 159, 0x88011006, 0},
        {"syslog-facility 6", 159, 0x88011006, 1},
        {"?", 103, 0, 0},
        {"HELP", 103, 0, 0},
        {"/", 160, 0, 0},
        {"export", 161, 0, 0},
        {"save", 167, 0, 0},
        {"bye", 153, 0, 0},
        {"quit", 158, 0, 0},
        {"menu", 157, 0, 0},
        {"advanced", 165, 0, 0},
        {"standard", 166, 0, 0},
        {"upgrade 1.2.3.4 a b c", 159, 0x18012017, 1},
    };
    for (auto &c : cases) {
        char line[64], copy[64];
        snprintf(line, sizeof line, "%s", c.line);
        memcpy(copy, line, sizeof copy);
        CommandLineEntry row;
        char *w[5];
        int count = -1;
        EXPECT_EQ(qvUtilTcpLineInterfaceParse(line, copy, &row, w, &count, 16), c.code) << c.line;
        if (c.code == 159) {
            EXPECT_EQ(row.key, c.key) << c.line;
            EXPECT_EQ(row.advanced, c.advanced) << c.line;
        }
    }
    // Rest-of-line values keep their blanks and colons; trailing blanks are cut.
    char line[64] = "sys-location: Building 3, Room 2:a   ", copy[64];
    memcpy(copy, line, sizeof copy);
    CommandLineEntry row;
    char *w[5];
    int count = 0;
    ASSERT_EQ(qvUtilTcpLineInterfaceParse(line, copy, &row, w, &count, 16), 159);
    EXPECT_EQ(count, 2);
    EXPECT_STREQ(w[1], "Building 3, Room 2:a");
}

TEST_F(LineTest, SettingsAndMessages)
{
    struct Case {
        const char *line;
        int status;
        std::string console;
    } cases[] = {
        {"ip:192.168.1.7", 0, ""},
        {"sys-location: Building 3, Room 2  ", 0, ""},
        {"host-name: a:b", OOR, "\n " QVL_MSG_INVALID_VALUE "\n" + kHint},
        {"host-name two words", OOR, "\n " QVL_MSG_INVALID_VALUE "\n" + kHint},
        {"passwd abc abd", OOR, "\n " QVL_MSG_INVALID_VALUE "\n" + kHint},
        {"idle-timeout", OOR, "\n " QVL_MSG_INVALID_VALUE "\n" + kHint},
        {"idle-timeout 35", 0, ""},
        {"local3 5", OOR, "\n " QVL_MSG_INVALID_VALUE "\n" + kHint},
        {"tcp-cold-reset", 0, "\nPlease type \"save\"\n"},
        {"bonjour-domain-name x", QVL_RO, "\n " QVL_MSG_READ_ONLY "\n" + kHint},
        {"security-reset 2", OOR, "\n " QVL_MSG_INVALID_VALUE "\n" + kHint},
        {"security-reset 0", 0, ""},
        {"mult-tcp-conn Disable", 0, ""},
        {"mult-tcp-conn maybe", OOR, "\n " QVL_MSG_INVALID_VALUE "\n" + kHint},
    };
    for (auto &c : cases) {
        EXPECT_EQ(apply(c.line), c.status) << c.line;
        EXPECT_EQ(drain(), c.console) << c.line;
    }
    uint32_t a = 0;
    dmGetIpAddr(0xA0011001, &a, 0);
    EXPECT_EQ(a, inet_addr("192.168.1.7"));
    EXPECT_EQ(text(0x980A0003), "Building 3, Room 2");
    EXPECT_EQ(dmWordOf(0x8801102B), 35u);
    EXPECT_EQ(dmWordOf(0x88011036), 1u);
    EXPECT_EQ(apply("sys-location"), 0);
    EXPECT_EQ(text(0x980A0003), "");

    // No hint while the menus drive the language.
    telnetinMenu = 1;
    EXPECT_EQ(apply("idle-timeout"), OOR);
    EXPECT_EQ(drain(), "\n " QVL_MSG_INVALID_VALUE "\n");
    // The configuration file applies read-only rows and prints nothing.
    EXPECT_EQ(apply("bonjour-domain-name x.local", QVL_IF_TFTP), 0);
    EXPECT_EQ(text(0x98470002), "x.local");
    EXPECT_EQ(drain(), "");
}

TEST_F(LineTest, PasswordIpConfigAndNamedValues)
{
    EXPECT_EQ(apply("passwd secret1 secret1"), 0);
    EXPECT_EQ(text(0x98011020), "secret1");
    EXPECT_EQ(drain(), "") << "the login takes any user name: none is named";
    EXPECT_EQ(telSyslogSec, 1);
    // Over 16 characters: refused with the limit, the stored password kept.
    telSyslogSec = 0;
    EXPECT_EQ(apply("passwd abcdefghijklmnopq abcdefghijklmnopq"), OOR);
    EXPECT_EQ(drain(), "\n " QVL_MSG_PASSWORD_LONG "\n\n " QVL_MSG_HINT);
    EXPECT_EQ(text(0x98011020), "secret1");
    EXPECT_EQ(telSyslogSec, 0);
    EXPECT_EQ(apply("passwd abcdefghijklmnop abcdefghijklmnop"), 0);
    EXPECT_EQ(text(0x98011020), "abcdefghijklmnop");
    EXPECT_EQ(apply("passwd"), 0);
    EXPECT_EQ(text(0x98011020), "");

    char shown[40];
    EXPECT_EQ(apply("ip-config user specified"), 0);
    qvUtilGetStrValue(&session, 0x88011053, shown, sizeof shown, 0);
    EXPECT_STREQ(shown, "USER SPECIFIED");
    EXPECT_EQ(apply("ip-config dhcp"), 0);
    qvUtilGetStrValue(&session, 0x88011053, shown, sizeof shown, 0);
    EXPECT_STREQ(shown, "DHCP");
    EXPECT_EQ(apply("ip-config auto ipx"), OOR);

    EXPECT_EQ(apply("panic-behavior just_halt"), 0);
    EXPECT_EQ(dmWordOf(0x89310001), 4u);
    EXPECT_EQ(apply("panic-behavior nonsense"), 0);
    EXPECT_EQ(dmWordOf(0x89310001), 0u);
    // IPX is not on this device: the command is in the table but does not exist.
    EXPECT_EQ(apply("source-routing single_r"), QVL_NO_COMMAND);
    EXPECT_NE(drain().find("\n " QVL_MSG_INVALID_COMMAND "\n"), std::string::npos);

    EXPECT_EQ(apply("local3"), 0);
    EXPECT_EQ(dmWordOf(0x88011006), 19u);
    EXPECT_EQ(apply("log_lpr"), 0);
    EXPECT_EQ(dmWordOf(0x88011006), 6u);
}

TEST_F(LineTest, Duid)
{
    EXPECT_EQ(apply(("duid " + std::string(261, 'a')).c_str()), OOR);
    EXPECT_EQ(apply("duid 12g"), OOR);
    EXPECT_EQ(apply("duid"), 0);
    EXPECT_EQ(apply("duid abc"), 0);
    auto r = record(0x90011045, 136);
    EXPECT_EQ(r[0], 7);
    EXPECT_EQ(r[6], 0xab);
    EXPECT_EQ(r[7], 0x0c);
}

uint32_t trapAddress(const std::vector<unsigned char> &t, int i)
{
    uint32_t a;
    memcpy(&a, t.data() + i * 420 + 4, 4);
    return t[(size_t)i * 420] == 1 ? a : 0;
}

TEST_F(LineTest, TrapDestinations)
{
    EXPECT_EQ(apply("trap-dest 15.1.1.1"), 0);
    EXPECT_EQ(apply("trap-dest 15.1.1.1 private 1620"), 0);
    EXPECT_EQ(dmWordOf(0x880A000A), 1u);
    auto t = record(0x900A0016, 1260);
    EXPECT_EQ(trapAddress(t, 0), inet_addr("15.1.1.1"));
    EXPECT_STREQ((const char *)t.data() + 20, "private");
    uint16_t port;
    memcpy(&port, t.data() + 8, 2);
    EXPECT_EQ(port, 1620);
    EXPECT_EQ(t[56], 3);

    EXPECT_EQ(apply("trap-dest 15.1.1.2"), 0);
    EXPECT_EQ(apply("trap-dest 15.1.1.3"), 0);
    EXPECT_EQ(apply("trap-dest 15.1.1.4"), QVL_TRAP_FULL);
    EXPECT_EQ(dmWordOf(0x880A000A), 3u);
    EXPECT_EQ(apply("trap-dest 0"), 0);
    EXPECT_EQ(dmWordOf(0x880A000A), 0u);
    EXPECT_EQ(trapAddress(record(0x900A0016, 1260), 0), 0u);
    // A cleared table takes new destinations again in the same visit.
    EXPECT_EQ(apply("trap-dest 15.1.1.5"), 0);
    EXPECT_EQ(apply("trap-dest 15.1.1.6"), 0);
    EXPECT_EQ(apply("trap-dest 15.1.1.7"), 0);
    EXPECT_EQ(dmWordOf(0x880A000A), 3u);
    EXPECT_EQ(apply("trap-dest 300.1.1.1"), QVL_TRAP_FAILED);
    EXPECT_EQ(drain().find(QVL_MSG_INVALID_VALUE) != std::string::npos, true);

    EXPECT_EQ(apply("auth-trap on"), 0);
    EXPECT_EQ(dmWordOf(0x880A000C), 1u);
    EXPECT_EQ(apply("auth-trap maybe"), QVL_TRAP_FAILED);
}

TEST_F(LineTest, AccessListAndRawPorts)
{
    EXPECT_EQ(apply("allow 15.29.40.0 255.255.248.0"), 0);
    EXPECT_EQ(apply("allow 15.29.40.0 255.255.248.0"), QVL_LIST_DUP);
    for (int i = 1; i < 10; i++)
        EXPECT_EQ(apply(("allow 16.0.0." + std::to_string(i)).c_str()), 0) << i;
    EXPECT_EQ(dmWordOf(0x88011009), 10u);
    EXPECT_EQ(apply("allow 17.0.0.1"), QVL_LIST_FULL);
    auto e = record(0x9001103D, 8, 9);
    uint32_t pair[2];
    memcpy(pair, e.data(), 8);
    EXPECT_EQ(pair[0], inet_addr("16.0.0.9"));
    EXPECT_EQ(pair[1], 0xffffffffu);
    EXPECT_EQ(apply("allow 0"), 0);
    EXPECT_EQ(dmWordOf(0x88011009), 0u);

    EXPECT_EQ(apply("raw-port 3000 2"), 0);
    EXPECT_EQ(dmWordOf(0x88011031, 0), 3000u);
    EXPECT_EQ(dmWordOf(0x88011032, 0), 2u);
    EXPECT_EQ(apply("raw-port 3000"), QVL_LIST_DUP);
    EXPECT_EQ(apply("addrawport 3001"), 0);
    EXPECT_EQ(apply("raw-port 3002"), QVL_LIST_FULL);
    EXPECT_EQ(apply("raw-port 30x1"), QVL_LIST_BADARG);
    EXPECT_EQ(apply("raw-port"), 0);
    EXPECT_EQ(dmWordOf(0x88011034), 0u);
    EXPECT_EQ(dmWordOf(0x88011032, 0), 1u);
    EXPECT_EQ(qvUtilProcess9100RawPortList(&session, 0x88011031, "1", 1, 1), QVL_LIST_BADINDEX);
    EXPECT_EQ(qvUtilProcess9100RawPortList(&session, 0x88011034, "1", 1, 0), QVL_LIST_BADARG);
}

TEST_F(LineTest, LpdQueues)
{
    EXPECT_EQ(apply("addstring pre PRE"), 0);
    EXPECT_EQ(apply("addstring pre again"), -63);
    EXPECT_EQ(apply("addq abc pre NULL textonly"), 0);
    // The lookup of new names matches by prefix, so "ab" behind "abc" is written directly.
    EXPECT_EQ(apply("addq ab NULL NULL raw"), -62);
    unsigned char ab[104] = {'a', 'b'};
    ASSERT_EQ(dmSetStruct(0x9001103A, ab, sizeof ab, 1), 0);
    EXPECT_EQ(apply("addq abc"), -62);
    EXPECT_EQ(apply("addq q1 nostring"), -66);
    EXPECT_EQ(apply("addq q2 NULL NULL fancy"), -64);
    EXPECT_EQ(drain(), "");
    auto q = record(0x9001103A, 104, 0);
    EXPECT_STREQ((const char *)q.data(), "abc");
    EXPECT_STREQ((const char *)q.data() + 33, "pre");
    uint32_t type;
    memcpy(&type, q.data() + 100, 4);
    EXPECT_EQ(type, 1u);
    // "deleteq ab" clears "ab", not "abc" which comes first.
    EXPECT_EQ(apply("deleteq ab"), 0);
    EXPECT_STREQ((const char *)record(0x9001103A, 104, 0).data(), "abc");
    EXPECT_STREQ((const char *)record(0x9001103A, 104, 1).data(), "");
    EXPECT_EQ(apply("deleteq zz"), -65);
    EXPECT_EQ(apply("defaultq abc"), 0);
    EXPECT_EQ(text(0x98011038), "abc");
    EXPECT_EQ(apply("deletestring pre"), 0);
    EXPECT_STREQ((const char *)record(0x9001103C, 114, 0).data(), "");
    EXPECT_EQ(apply("deletestring pre"), -66);
}

TEST_F(LineTest, Upgrades)
{
    EXPECT_EQ(apply("upgrade 10.0.0.5 V.31.00 J9999A fw.bin", QVL_IF_TFTP), OOR);
    EXPECT_EQ(apply("upgrade 10.0.0.5 V.30.10 J8026A fw.bin", QVL_IF_TFTP), 0);
    EXPECT_EQ(text(0x18012017), "");
    // No image signature check is linked: the download is refused, with a message.
    EXPECT_EQ(apply("upgrade 10.0.0.5 V.31.00 J8026A fw.bin", QVL_IF_TELNET), QVL_UPGRADE_UNCHECKED);
    EXPECT_EQ(drain(), "\n " QVL_MSG_UPGRADE_UNCHECKED "\n" + kHint);
    EXPECT_EQ(text(0x18012017), "");

    EXPECT_EQ(apply("peripheral-upgrade \"Model X\" \"1.2\" \"file.bin\"", QVL_IF_TFTP), 0);
    auto r = record(0x10012024, 156);
    EXPECT_STREQ((const char *)r.data(), "Model X");
    EXPECT_STREQ((const char *)r.data() + 80, "1.2");
    EXPECT_STREQ((const char *)r.data() + 89, "file.bin");
}

TEST_F(LineTest, OutputRing)
{
    EXPECT_EQ(sdprintf(nullptr, "a\nb"), 4);
    char raw[8] = {};
    qvTimeout_t none = {0, 0};
    EXPECT_EQ(oBuffer.dequeueData(raw, 8, &none, 0), 4);
    EXPECT_EQ(std::string(raw), std::string("a\r\nb"));
    tsActive = 0;
    EXPECT_EQ(sdprintf(nullptr, "x"), 0);
    EXPECT_EQ(oBuffer.count(), 0);

    cIOBuffer ring;
    static int sleeps;
    sleeps = 0;
    ring.sleepStep = [] { sleeps++; };
    char b[8];
    qvTimeout_t t = {0, 250000};
    EXPECT_EQ(ring.dequeueData(b, 4, &t, 0), (int)0x8000000Cu);
    EXPECT_EQ(sleeps, 2);
    std::string full(300, 'z');
    // 280 bytes fit; a reader frees room for the rest.
    EXPECT_EQ(ring.queueData(full.data(), 280), 280);
    EXPECT_EQ(ring.count(), 280);
    EXPECT_EQ(ring.dequeueData(b, 8, nullptr, 0), 8);
    EXPECT_EQ(ring.count(), 272);
}

// A ring whose other side has gone is closed: a writer waiting for room and a reader waiting
// for data both return, what fits is still kept and read, and a reset opens it again.
TEST_F(LineTest, ClosedRing)
{
    cIOBuffer ring;
    ring.sleepStep = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    std::string full(400, 'z');
    std::atomic<int> stored{-1};
    std::thread writer([&] { stored = ring.queueData(full.data(), (int)full.size()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(stored, -1) << "waits for room";
    ring.close();
    writer.join();
    EXPECT_EQ(stored, 280) << "what fitted";
    EXPECT_EQ(ring.queueData("more", 4), 0) << "a closed full ring takes nothing and does not wait";
    char b[300];
    EXPECT_EQ(ring.dequeueData(b, sizeof b, nullptr, 0), 280) << "what is there is read";
    EXPECT_EQ(ring.queueData("wake", 4), 4) << "a closed ring keeps what fits";
    EXPECT_EQ(ring.dequeueData(b, sizeof b, nullptr, 0), 4);
    std::atomic<int> got{1};
    std::thread reader([&] { got = ring.dequeueData(b, 1, nullptr, 0); });
    reader.join();
    EXPECT_EQ(got, 0) << "an empty closed ring does not wait";
    qvTimeout_t t = {5, 0};
    EXPECT_EQ(ring.dequeueData(b, 1, &t, 0), (int)0x8000000Cu) << "nor with a time-out";
    ring.reset();
    std::thread again([&] { got = ring.dequeueData(b, 1, nullptr, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(ring.queueData("x", 1), 1);
    again.join();
    EXPECT_EQ(got, 1) << "open again: the reader waited";
}

TEST_F(LineTest, GoldenConfigurationFile)
{
    // A configuration file: every line with its status; nothing is printed.
    struct Line {
        const char *text;
        int status;
    } file[] = {
        {"# golden configuration", 1000 + QVL_NOTHING},
        {"", 1000 + QVL_NOTHING},
        {"host-name: printer7", 0},
        {"sys-location: Lab 2, shelf 4", 0},
        {"ip-config: manual", 0},
        {"idle-timeout: 120", 0},
        {"bonjour-domain-name: lab.local", 0},
        {"trap-dest: 15.1.1.9 ops 1162", 0},
        {"allow: 15.29.40.0 255.255.248.0", 0},
        {"raw-port: 3000 2", 0},
        {"no-such-setting: 1", 1000 + QVL_UNKNOWN},
        {"passwd: a b", OOR},
        {"ip-config: sideways", OOR},
        {"save", 1000 + QVL_SAVE},
    };
    for (auto &l : file)
        EXPECT_EQ(apply(l.text, QVL_IF_TFTP, 0), l.status) << l.text;
    EXPECT_EQ(drain(), "");
    EXPECT_EQ(text(0x98011007), "printer7");
    EXPECT_EQ(text(0x980A0003), "Lab 2, shelf 4");
    EXPECT_EQ(dmWordOf(0x8801102B), 120u);
    EXPECT_EQ(text(0x98470002), "lab.local");
    EXPECT_EQ(dmWordOf(0x880A000A), 1u);
    EXPECT_EQ(dmWordOf(0x88011009), 1u);
    EXPECT_EQ(dmWordOf(0x88011034), 1u);
    EXPECT_EQ(text(0x98011020), "");
}

} // namespace
