// Build information, the status table, the host access check, the memory report and the text
// helpers.
#include <arpa/inet.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmTestSupport.h"
#include "fwTestEnv.h"
#include "iosLib.h"
#include "lmManager.h"
#include "memLib.h"
#include "qvApi.h"
#include "sockLib.h"
#include "vslPeriph.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0C.h"
#include "dmKeys31.h"

namespace {

// Module variables behind the objects the tests make.
uint8_t g_store[8][1024];
int g_stores;
void *store()
{
    memset(g_store[g_stores % 8], 0, sizeof g_store[0]);
    return g_store[g_stores++ % 8];
}
int makeString(uint32_t key, const char *value, uint32_t max, uint32_t count = 1)
{
    return dmCreateString(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, value, max, store(), count);
}
int makeUint32(uint32_t key, uint32_t value, uint32_t count = 1)
{
    return dmCreateUint32(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, value, store(), count);
}

class Periph : public DmFixture {
protected:
    static void SetUpTestSuite() { fwStandardDescriptorsUp(); }
};

// ---------------------------------------------------------------- build information

TEST_F(Periph, BuildInformationObjectsReadAsBuilt)
{
    ASSERT_EQ(init_build_info(), 0);
    struct {
        uint32_t key;
        const char *want;
    } cases[] = {
        {0x18420001, "07/21/2022"}, {0x18420002, "13:21:34"}, {0x18420003, ""}, {0x18420004, ""}, {0x18420005, " "},
    };
    for (auto &c : cases) {
        char text[32];
        memset(text, 'x', sizeof text);
        ASSERT_GE(dmGetString(c.key, text, sizeof text, 0), 0) << std::hex << c.key;
        EXPECT_STREQ(text, c.want) << std::hex << c.key;
    }
    EXPECT_FALSE(isHovenFw());
    EXPECT_EQ(strlen(g_firmwareIdentifier), 11u);
    char buffer[16];
    EXPECT_EQ(getBuildInfoString(nullptr, buffer, 0x18420006, sizeof buffer, 0), -1);
    EXPECT_EQ(getBuildInfoString(nullptr, buffer, 0x18420002, sizeof buffer, 0), 0);
    EXPECT_STREQ(buffer, "13:21:34");
    EXPECT_STREQ(get_build_date(), "07/21/2022");
}

TEST_F(Periph, PrintBuildInfoLines)
{
    ASSERT_EQ(makeString(mirlKeySuFwRev, "V.36.09.02a", 12), 0);
    Printed out;
    print_build_info();
    EXPECT_EQ(out.text(),
              "\nNetvora Vantor Firmware for the arm Platform\n"
              "   View Name:  \n"
              "   Build Revision: V.36.09.02a \n"
              "   Build Date: 07/21/2022 \n"
              "   Build Time: 13:21:34 \n"
              "   Build Options: \n"
              "   Build Comment:  \n"
              "\n");
}

// ---------------------------------------------------------------- status table

TEST_F(Periph, StatusOfUnknownIdAndTextCut)
{
    ws_status_init();
    char text[8] = "junk";
    EXPECT_EQ(ws_get_status(5, 0, text, sizeof text), 9);
    EXPECT_STREQ(text, "");

    EXPECT_EQ(ws_set_status(7, 0, 1, 3, "copying"), 7u);
    char four[4];
    EXPECT_EQ(ws_get_status(7, 0, four, sizeof four), 3);
    EXPECT_STREQ(four, "cop");
    EXPECT_EQ(ws_get_status(7, 1, nullptr, 0), 9) << "groups are apart";

    // The largest of the three values, the first counting as 0 when negative.
    ws_set_status(7, 0, 0, -20, nullptr);
    ws_set_status(7, 0, 2, 2, "");
    EXPECT_EQ(ws_get_status(7, 0, four, sizeof four), 3);
    EXPECT_STREQ(four, "cop") << "an empty text keeps the old one";
    ws_set_status(7, 0, 1, -5, nullptr);
    EXPECT_EQ(ws_get_status(7, 0, nullptr, 0), 2);

    ws_clear_status(7, 0);
    EXPECT_EQ(ws_get_status(7, 0, four, sizeof four), 0) << "cleared, the id stays";
    EXPECT_STREQ(four, "");
}

TEST_F(Periph, StatusCallsThatDoNothing)
{
    ws_status_init();
    EXPECT_EQ(ws_set_status(0, 0, 0, 3, "x"), 0u);
    EXPECT_EQ(ws_set_status(8, 0, 3, 3, "x"), 8u);
    EXPECT_EQ(ws_set_status(8, 4, 0, 3, "x"), 8u);
    EXPECT_EQ(ws_set_status(8, 0, 0, 9, "x"), 8u);
    EXPECT_EQ(ws_find(8, 0), nullptr) << "status 9 creates no entry";
    EXPECT_EQ(ws_get_status(8, 0, nullptr, 0), 9);
    for (auto &group : ws_status_list)
        for (auto &e : group)
            EXPECT_EQ(e.id, 0u);
}

TEST_F(Periph, FreeEntryChoice)
{
    struct {
        const char *what;
        int32_t statuses[4];
        int want; // index of the entry taken by a new id
    } cases[] = {
        {"all busy: the oldest", {2, 3, 4, 1}, 0},
        {"one done with 5", {2, 3, 5, 1}, 2},
        {"two candidates: the older", {2, 0, 6, 1}, 1},
        {"status 9 is a candidate", {1, 2, 3, 9}, 3},
    };
    for (auto &c : cases) {
        ws_status_init();
        for (int k = 0; k < 4; k++) {
            ws_set_status(100 + k, 2, 0, c.statuses[k], "t");
            ws_status_list[2][k].timestamp = 1000 + k; // entry 0 oldest
        }
        ws_set_status(200, 2, 0, 1, nullptr);
        EXPECT_EQ(ws_status_list[2][c.want].id, 200u) << c.what;
        EXPECT_EQ(ws_status_list[2][c.want].text, nullptr) << c.what << ": the old text is freed";
        EXPECT_EQ(ws_get_status(200, 2, nullptr, 0), 1) << c.what;
    }
    ws_status_init();
}

// ---------------------------------------------------------------- host access

uint32_t ip(const char *text) { return inet_addr(text); }

struct AccessList {
    hostAccessElement e[10] = {};
    explicit AccessList(std::initializer_list<std::pair<const char *, const char *>> items)
    {
        int k = 0;
        for (auto &i : items) {
            e[k].address = ip(i.first);
            e[k].mask = i.second == nullptr ? 0 : ip(i.second);
            k++;
        }
        EXPECT_EQ(dmCreateStruct(mirlKeyAccessListEntries, dmGetDefaultArray, dmSetDefaultArray, nullptr, &e[0], 8,
                                 store(), 10),
                  0);
        for (int j = 0; j < 10; j++)
            EXPECT_EQ(dmSetStruct(mirlKeyAccessListEntries, &e[j], 8, j), 0);
    }
};

struct rtos_sockaddr_storage v6(const char *text)
{
    struct rtos_sockaddr_storage s;
    memset(&s, 0, sizeof s);
    auto *a = (struct rtos_sockaddr_in6 *)&s;
    a->sin6_len = 28;
    a->sin6_family = RTOS_AF_INET6;
    EXPECT_EQ(inet_pton(AF_INET6, text, a->sin6_addr.s6_bytes), 1);
    return s;
}

struct rtos_sockaddr_storage v4(const char *text)
{
    struct rtos_sockaddr_storage s;
    memset(&s, 0, sizeof s);
    auto *a = (struct rtos_sockaddr_in *)&s;
    a->sin_len = 16;
    a->sin_family = RTOS_AF_INET;
    a->sin_addr.s_addr = ip(text);
    return s;
}

TEST_F(Periph, EmptyAccessListAdmitsEveryone)
{
    AccessList list({});
    for (const char *a : {"10.1.2.3", "11.1.2.3", "127.0.0.1", "0.0.0.0"})
        EXPECT_EQ(tcpValidateHost(ip(a)), 1) << a;
    EXPECT_EQ(validateIpHost(v6("2001:db8::1")), 1);
    EXPECT_EQ(validateIpHost(v6("::ffff:11.1.2.3")), 1);
}

TEST_F(Periph, AccessListDecides)
{
    AccessList list({{"10.0.0.0", "255.0.0.0"}, {"192.168.1.7", nullptr}});
    struct {
        const char *address;
        int want;
    } cases[] = {
        {"10.1.2.3", 1},    {"11.1.2.3", 0},    {"127.0.0.1", 1}, {"127.5.6.7", 1},
        {"192.168.1.7", 1}, {"192.168.1.8", 0}, {"0.0.0.0", 0},
    };
    for (auto &c : cases) {
        EXPECT_EQ(tcpValidateHost(ip(c.address)), c.want) << c.address;
        EXPECT_EQ(validateIpHost(v4(c.address)), c.want) << c.address;
    }
    struct {
        const char *address;
        int want;
    } six[] = {
        {"::ffff:11.1.2.3", 0}, {"::ffff:10.9.9.9", 1}, {"::ffff:127.0.0.1", 1},
        {"2001:db8::1", 0},     {"fe80::1", 0},         {"::1", 1},
    };
    for (auto &c : six)
        EXPECT_EQ(validateIpHost(v6(c.address)), c.want) << c.address;
    struct rtos_sockaddr_storage other;
    memset(&other, 0, sizeof other);
    other.ss_family = 1;
    EXPECT_EQ(validateIpHost(other), 1) << "not an IP address";
}

TEST_F(Periph, UnreadableAccessListRefusesAllButLoopback)
{
    // No list object at all.
    EXPECT_EQ(tcpValidateHost(ip("10.1.2.3")), 0);
    EXPECT_EQ(tcpValidateHost(ip("127.0.0.1")), 1);
    EXPECT_EQ(validateIpHost(v6("2001:db8::1")), 0);
    EXPECT_EQ(validateIpHost(v6("::1")), 1);
    EXPECT_EQ(validateIpHost(v6("::ffff:10.1.2.3")), 0);
}

// A connected pair over loopback: the accepted side's peer is the connecting socket.
int acceptedFrom(int family, const char *connectTo)
{
    int listener = rtosSocket(family, RTOS_SOCK_STREAM, 0);
    EXPECT_GE(listener, 0);
    struct rtos_sockaddr_storage a;
    memset(&a, 0, sizeof a);
    rtos_socklen_t length;
    if (family == RTOS_AF_INET) {
        auto *s = (struct rtos_sockaddr_in *)&a;
        s->sin_len = 16;
        s->sin_family = RTOS_AF_INET;
        s->sin_addr.s_addr = ip("127.0.0.1");
        length = 16;
    } else {
        auto *s = (struct rtos_sockaddr_in6 *)&a;
        s->sin6_len = 28;
        s->sin6_family = RTOS_AF_INET6;
        length = 28;
    }
    EXPECT_EQ(rtosBind(listener, (struct rtos_sockaddr *)&a, length), 0);
    EXPECT_EQ(rtosListen(listener, 1), 0);
    length = sizeof a;
    EXPECT_EQ(rtosGetsockname(listener, (struct rtos_sockaddr *)&a, &length), 0);
    uint16_t port = family == RTOS_AF_INET ? ((struct rtos_sockaddr_in *)&a)->sin_port
                                           : ((struct rtos_sockaddr_in6 *)&a)->sin6_port;
    int client = rtosSocket(family, RTOS_SOCK_STREAM, 0);
    struct rtos_sockaddr_storage to;
    memset(&to, 0, sizeof to);
    if (family == RTOS_AF_INET) {
        to = v4(connectTo);
        ((struct rtos_sockaddr_in *)&to)->sin_port = port;
    } else {
        to = v6(connectTo);
        ((struct rtos_sockaddr_in6 *)&to)->sin6_port = port;
    }
    EXPECT_EQ(rtosConnect(client, (struct rtos_sockaddr *)&to, to.ss_len), 0);
    int accepted = rtosAccept(listener, nullptr, nullptr);
    EXPECT_GE(accepted, 0);
    close(client);
    close(listener);
    return accepted;
}

TEST_F(Periph, ClientAddressOfRealSockets)
{
    struct {
        int family;
        const char *connectTo;
        const char *want;
    } cases[] = {
        {RTOS_AF_INET, "127.0.0.1", "127.0.0.1"},
        {RTOS_AF_INET6, "::ffff:127.0.0.1", "127.0.0.1"},
        {RTOS_AF_INET6, "::1", "0.0.0.0"},
    };
    for (auto &c : cases) {
        int s = acceptedFrom(c.family, c.connectTo);
        struct in_addr got = {tcpClientIpAddress(s)};
        EXPECT_STREQ(inet_ntoa(got), c.want) << c.connectTo;
        close(s);
    }
    EXPECT_EQ(tcpClientIpAddress(-1), 0u);
    EXPECT_EQ(tcpClientIpAddress(0), 0u) << "not a socket";
}

// ---------------------------------------------------------------- memory report

CL_POOL g_clusters[2] = {{64, 100, 90, 33}, {2048, 64, 60, 7}};
NET_POOL g_pool = {5, 11, {}, nullptr};

} // namespace

// The test's driver pool in place of the stack's.
extern "C" NET_POOL_ID netDrvPoolGet(int index)
{
    g_pool.clTbl[0] = &g_clusters[0];
    g_pool.clTbl[1] = &g_clusters[1];
    return index == 0 ? &g_pool : nullptr;
}

namespace {

TEST_F(Periph, PoolTable)
{
    char buffer[1024];
    EXPECT_EQ(clusterPoolHtm(buffer, nullptr), 0);
    int n = clusterPoolHtm(buffer, netDrvPoolGet(0));
    std::string want =
        "    size     clusters  free      in use    highwater<br>"
        "    64       100       90        10        33            <br><br>"
        "    2048     64        60        4         7             <br><br>";
    EXPECT_EQ(std::string(buffer), want);
    EXPECT_EQ(n, (int)want.size());
}

TEST_F(Periph, HtmlMemoryReport)
{
    uint32_t count = 1, unit = 3;
    ASSERT_EQ(makeUint32(cKeyFpNumberOfPorts, count), 0);
    ASSERT_EQ(makeString(cKeyFpDeviceName, "emac", 8), 0);
    ASSERT_EQ(makeUint32(cKeyFpUnitNumber, unit), 0);
    static char report[8192];
    memory_info(report);
    std::string r(report);
    EXPECT_EQ(r.rfind("<font size=3><pre><br> Code Ram Statistics <br>"
                      "    Min Avail  = 0x00000000, (0) <br>"
                      "    High Water = 0x00000000, (0) <br>",
                      0),
              0u);
    EXPECT_NE(r.find(" <br> Shared Ram Statistics <br>    Min Avail  = 0x"), std::string::npos);
    EXPECT_NE(r.find(" <br> FP Cluster Pool Table<br> <br>  Driver emac 3 <br>    size     clusters"),
              std::string::npos);
    EXPECT_NE(r.find(" <br> Data Cluster Pool Table<br> <br> System Cluster Pool Table<br><br></pre>"),
              std::string::npos);

    MemPartStats s;
    ASSERT_EQ(memPartInfoGet(memSysPartId, &s), 0);
    char total[64];
    snprintf(total, sizeof total, "    Total      = 0x%08x, (%d) <br> <br> FP", s.totalWords * 2, s.totalWords * 2);
    EXPECT_NE(r.find(total), std::string::npos) << "system partition total";
}

TEST_F(Periph, MemoryFiguresFollowAllocations)
{
    uint32_t before = memory_info_GetWordsAllocated();
    uint32_t freeBefore = memory_info_GetWordsFree();
    void *block = memPartAlloc(memSysPartId, 100000);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(memory_info_GetWordsAllocated() - before, 100000u);
    EXPECT_GE(freeBefore - memory_info_GetWordsFree(), 100000u);
    uint32_t largest = 0;
    uint32_t freeBytes = memory_info_GetFreeMem(&largest);
    EXPECT_GT(largest, 0u);
    EXPECT_LE(largest, freeBytes);
    memPartFree(memSysPartId, block);
    EXPECT_EQ(memory_info_GetWordsAllocated(), before);
}

TEST_F(Periph, ConsoleMemoryReport)
{
    uint32_t count = 1;
    ASSERT_EQ(makeUint32(cKeyFpNumberOfPorts, count), 0);
    ASSERT_EQ(makeString(cKeyFpDeviceName, "emac", 8), 0);
    ASSERT_EQ(makeUint32(cKeyFpUnitNumber, 0u), 0);
    Printed out;
    memory_info_debug();
    EXPECT_EQ(out.text(),
              "\n FP Cluster Pool Table\n \nDriver emac 0 \n"
              "\n===================== netStackSysPoolShow =========================\n"
              "\n===================== netStackDataPoolShow =========================\n");
}

// ---------------------------------------------------------------- printer password over PML

struct FakePrinter {
    bool revisionFails = false, passwordFails = false, setFails = false;
    std::string revision = "08.123.4.5";
    std::string password = "pw";
    std::vector<uint8_t> written;
    int gets = 0;
};
FakePrinter g_printer;

} // namespace

// The printer's side of the management protocol for these tests.
extern "C" int pmlAccessGet(const uint32_t *components, int count, int type, void *buffer, int size, uint32_t timeout,
                            int flag)
{
    g_printer.gets++;
    EXPECT_EQ(type, 16);
    EXPECT_EQ(timeout, 10000000u);
    EXPECT_EQ(flag, 0);
    std::string text;
    if (count == 4 && components[0] == 1 && components[1] == 1 && components[2] == 3 && components[3] == 6) {
        if (g_printer.revisionFails)
            return -1;
        text = g_printer.revision;
    } else if (count == 5 && components[0] == 1 && components[1] == 3 && components[2] == 9) {
        if (g_printer.passwordFails)
            return -1;
        text = g_printer.password;
    } else {
        return -1;
    }
    std::string value = std::string("\x01\x15", 2) + text;
    int n = (int)value.size() < size ? (int)value.size() : size;
    memcpy(buffer, value.data(), (size_t)n);
    return n;
}

extern "C" int pmlAccessSet(const uint32_t *components, int count, int type, const void *value, int length, uint32_t,
                            int)
{
    EXPECT_EQ(count, 5);
    EXPECT_EQ(components[4], 1u);
    EXPECT_EQ(type, 16);
    if (g_printer.setFails)
        return -1;
    g_printer.written.assign((const uint8_t *)value, (const uint8_t *)value + length);
    return 0;
}

namespace {

uint32_t g_bpState;

TEST_F(Periph, PrinterPassword)
{
    ASSERT_EQ(dmCreateUint32(0x080B0003, dmGetDefaultArray, dmSetDefaultArray, nullptr, 2, &g_bpState, 1), 0);
    g_printer = FakePrinter();
    errnoSet(0);
    EXPECT_EQ(PMLSetPassword("secret"), -1) << "backplane not up";
    EXPECT_EQ((uint32_t)errnoGet(), 0xfffffffeu);
    char buffer[32] = "unchanged";
    EXPECT_EQ(PMLGetPassword(buffer), -1);
    EXPECT_EQ(g_printer.gets, 0);

    ASSERT_GE(dmSetUint32(0x080B0003, 4, 0), 0);
    bPMLPwdSupport = 0;
    bXMLPwdSupport = 1;
    EXPECT_EQ(PMLSetPassword("a-password-longer-than-16"), 0);
    EXPECT_EQ(g_printer.written, (std::vector<uint8_t>{1, 21, 'a', '-', 'p', 'a', 's', 's', 'w', 'o', 'r', 'd', '-',
                                                       'l', 'o', 'n', 'g', 'e'}));
    EXPECT_EQ(bPMLPwdSupport, 1);
    EXPECT_EQ(bXMLPwdSupport, 0);

    EXPECT_EQ(PMLGetPassword(buffer), 0);
    EXPECT_STREQ(buffer, "pw");
    g_printer.password = "";
    EXPECT_EQ(PMLGetPassword(buffer), 0);
    EXPECT_STREQ(buffer, "");
    g_printer.passwordFails = true;
    EXPECT_EQ(PMLGetPassword(buffer), -1);
    g_printer.setFails = true;
    EXPECT_EQ(PMLSetPassword("x"), -1);

    // The printer whose revision takes no password over PML.
    g_printer = FakePrinter();
    g_printer.revision = "00.815.6.5";
    bPMLPwdSupport = 1;
    strcpy(buffer, "kept");
    EXPECT_EQ(PMLSetPassword("x"), 0);
    EXPECT_TRUE(g_printer.written.empty());
    EXPECT_EQ(bPMLPwdSupport, 0);
    bPMLPwdSupport = 1;
    EXPECT_EQ(PMLGetPassword(buffer), 0);
    EXPECT_STREQ(buffer, "kept");
    EXPECT_EQ(bPMLPwdSupport, 0);

    g_printer.revisionFails = true;
    EXPECT_EQ(PMLGetFirmwareversion(), -1);
    EXPECT_EQ(PMLSetPassword("x"), -1);
}

TEST_F(Periph, PrinterRevisionText)
{
    g_printer = FakePrinter();
    char buffer[8];
    EXPECT_EQ(pmlGetPeriphFirmwareRevision(buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "08.123.");
    char wide[32];
    EXPECT_EQ(pmlGetPeriphFirmwareRevision(wide, sizeof wide), 10);
    EXPECT_STREQ(wide, "08.123.4.5");
    g_printer.revisionFails = true;
    strcpy(wide, "junk");
    EXPECT_EQ(pmlGetPeriphFirmwareRevision(wide, sizeof wide), 0);
    EXPECT_STREQ(wide, "");
}

// ---------------------------------------------------------------- text helpers

TEST_F(Periph, DurationText)
{
    struct {
        uint32_t seconds;
        int size;
        const char *want;
    } cases[] = {
        {0xffffffffu, 16, "infinite"},    {59, 16, "59s"},    {90061, 16, "1d1h1m1s"}, {3600, 16, "1h"}, {0, 16, ""},
        {31536000u + 86400u, 16, "1y1d"}, {90061, 5, "1d1h"}, {0xffffffffu, 4, "inf"},
    };
    for (auto &c : cases) {
        char buffer[16];
        memset(buffer, 'x', sizeof buffer);
        EXPECT_EQ(timetostr(c.seconds, buffer, c.size), buffer);
        EXPECT_STREQ(buffer, c.want) << c.seconds << " in " << c.size;
    }
    char b[4];
    EXPECT_EQ(timetostr(5, nullptr, 4), nullptr);
    EXPECT_EQ(timetostr(5, b, 0), nullptr);
}

} // namespace
extern "C" const char *fwStrcasestr(const char *text, const char *part);
namespace {

TEST_F(Periph, SubstringWithoutCase)
{
    const char *ct = "Content-Type";
    struct {
        const char *text, *part;
        int want; // position, or -1 for none
    } cases[] = {
        {ct, "type", 8}, {ct, "CONTENT", 0}, {ct, "tent-t", 3}, {ct, "types", -1}, {ct, "", 0},
        {"", "", -1},    {"", "a", -1},      {"a[b", "A[B", 0}, {"@", "`", -1},    {"xxAb", "ab", 2},
    };
    for (auto &c : cases) {
        const char *got = fwStrcasestr(c.text, c.part);
        EXPECT_EQ(got == nullptr ? -1 : (int)(got - c.text), c.want) << c.text << " / " << c.part;
    }
}

TEST_F(Periph, RoomForTexts)
{
    EXPECT_EQ(strcmplen("abcde", 9, 2, "xy", "zw"), 0);
    EXPECT_EQ(strcmplen("abcde", 10, 2, "xy", "zw"), 1);
    EXPECT_EQ(strcmplen("abcde", 6, 0), 1);
    EXPECT_EQ(strcmplen("abcde", 5, 0), 0);
    EXPECT_EQ(strcmplen("", 1, 1, ""), 1);
}

// ---------------------------------------------------------------- the logging manager's second stage

// lmInit2 makes the error-behaviour object over the manager's behaviour and reads the card id
// (0x08090011) for the diagnostic pages, and the default page follows the card kind the data
// manager holds (0x080C0001; 12 is a wireless card).
TEST_F(Periph, LoggingSecondStageMakesItsObjectAndReadsTheCard)
{
    Var kind, card;
    ASSERT_EQ(dmCreateUint32(0x080C0001u, varGet, varSet, nullptr, 0, &kind, 1), 0);
    ASSERT_EQ(dmCreateUint32(0x08090011u, varGet, varSet, nullptr, 7, &card, 1), 0);
    ASSERT_EQ(lmInit(), 0);
    ASSERT_EQ(lmInit2(), 0);
    EXPECT_EQ(LoggingManager::basicDmInfo[1].value, 7u) << "the card id";

    uint32_t behaviour = 0;
    ASSERT_EQ(dmGetUint32(cKeyLmErrorBehavior, &behaviour, 0), 4);
    EXPECT_EQ(behaviour, 3u) << "the default behaviour";
    struct {
        uint32_t value;
        int result;
        uint32_t after;
    } sets[] = {{5, 0, 5}, {7, -1, 5}, {0, -1, 5}, {3, 0, 3}};
    for (auto &c : sets) {
        EXPECT_EQ(dmSetUint32(cKeyLmErrorBehavior, c.value, 0), c.result) << c.value;
        EXPECT_EQ(LoggingManager::errorBehavior, c.after) << c.value;
    }

    auto page = [&](uint32_t cardKind) {
        memcpy(kind.bytes[0], &cardKind, 4);
        int n = LoggingManager::lmGenerateDefaultDiagPageData(0x1a85, 0x1a2000cd);
        return n > 0 ? std::string(LoggingManager::sDefaultDiagPage, (size_t)n) : std::string();
    };
    std::string wired = page(0), wireless = page(12);
    EXPECT_NE(wired.find("1a85 1a2000cd"), std::string::npos) << wired;
    EXPECT_NE(wireless.find("1a85 1a2000cd"), std::string::npos) << wireless;
    EXPECT_NE(wired, wireless) << "the card kind is not read";
    EXPECT_EQ(page(0), wired);
}

} // namespace
