// The card's start run in a test process as the launch task runs it, then the system objects,
// the waits, the configuration task and the engine-NVRAM mirror on the started card. The
// start runs once per process: the suites below run in order on the card it left.
#include <arpa/inet.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmLib.h"
#include "ezvHost.h"
#include "iosLib.h"
#include "nmLib.h"
#include "formatter.h"
#include "fwTestDevices.h"
#include "platformUp.h"
#include "sfsLib.h"
#include "sockLib.h"
#include "steppedClock.h"
#include "zvStartup.h"
#include "brLib.h"
#include "netLib.h"
#include "netcfgLib.h"
#include "dmKeys4F.h"
#include "netsecLib.h"
#include "p9100.h"
#include "pmKeys.h"
#include "nls.h"
#include "pellorLib.h"
#include "printLib.h"
#include "vslMfgInfo.h"
#include "vslTaskLib.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys0C.h"
#include "dmKeys33.h"
#include "dmKeys34.h"
#include "dmKeys40.h"

namespace {

// Waits for cond for at most seconds of real time (whether or not the card's clock is held).
bool within(double seconds, const std::function<bool()> &cond)
{
    struct timespec start, now;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        if (cond())
            return true;
        clock_gettime(CLOCK_MONOTONIC, &now);
        if ((double)(now.tv_sec - start.tv_sec) + (now.tv_nsec - start.tv_nsec) / 1e9 > seconds)
            return cond();
        realPause(5000);
    }
}

uint32_t u32(uint32_t key)
{
    uint32_t v = 0xDEADBEEF;
    dmGetUint32(key, &v, 0);
    return v;
}

std::vector<uint8_t> nvram(int offset, int length)
{
    std::vector<uint8_t> bytes((size_t)length);
    if (ezvEngineNvramRead(offset, bytes.data(), length) != length)
        bytes.clear();
    return bytes;
}

uint32_t ip(const char *text)
{
    struct in_addr a;
    inet_pton(AF_INET, text, &a);
    return a.s_addr;
}

std::string addressFile()
{
    char text[64] = {};
    int fd = ezvOpenExternal("/tmp/myipzvk.txt", 0, 0);
    if (fd < 0)
        return "";
    int n = ezvReadExternal(fd, text, sizeof text - 1);
    ezvCloseExternal(fd);
    return n > 0 ? std::string(text, (size_t)n) : "";
}

std::string g_startOutput;
bool g_started;

// Brings the card up once: the launch task's part, then the start task; 10 seconds at most.
void startCard()
{
    if (g_started)
        return;
    g_started = true;
    // The printer's formatter as the host runs it: it identifies itself and maps its channels
    // once the card has set up the queues.
    formatter::Formatter::Options printer;
    printer.bringUp = true;
    formatter::attachToHost(printer);
    vslTestPlatformUp();
    fflush(stdout);
    testing::internal::CaptureStdout();
    zvStartup();
    bool done = within(10, [] { return u32(cKeySuInitComplete) == 1; });
    within(30, [] { return addressFile() == "127.0.0.1"; });
    usleep(200000);
    fflush(stdout);
    g_startOutput = testing::internal::GetCapturedStdout();
    printf("%s", g_startOutput.c_str());
    ASSERT_TRUE(done) << "start-up did not end within 10 seconds";
}

class Started : public ::testing::Test {
protected:
    void SetUp() override { startCard(); }
};

// ---------------------------------------------------------------- the sequence

TEST_F(Started, PrintsItsLinesInOrderAndMarksTheEnd)
{
    static const char *lines[] = {
        "Starting up BSP Interface\n",
        "Starting up VxwDriver\n",
        "Starting up Log Manager \n",
        "Starting up Notification Manager \n",
        "zvStart: Starting up Data Manager\n",
        "zvStart: createSuObjects()\n",
        "zvStart: startKernelComponents(eSUOBJECTS)\n",
        "zvStart: startKernelComponents(eVUDE)\n",
        "zvStart: call BpInit\n",
        "zvStart: startKernelComponents()\n",
        "zvStart: waitBPInit()\n",
        "zvStart: After waitBPInit()\n",
        "RESET_COMPLETED complete\n",
        "zvStart: Create persistent objects\n",
        "Starting up the System Configuration Task\n",
        "\nStarting up TCP Transaction Mgr and IP Config Task\n",
        "calling vantor_cmInit \n",
        "dot1x_peap_init entered\n",
        "\nFinished with Netvora Startup\n",
    };
    size_t at = 0;
    for (const char *line : lines) {
        size_t found = g_startOutput.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing or out of order: " << line;
        at = found + strlen(line);
    }
    EXPECT_NE(g_startOutput.find("Starting up Embedded Web Server\n"), std::string::npos);
    EXPECT_EQ(u32(cKeySuInitComplete), 1u);
    EXPECT_EQ(u32(cKeyDmReset), 2u);
    EXPECT_EQ(addressFile(), "127.0.0.1");
}

TEST_F(Started, TablesHoldEveryEntryInOrderAndEndInNull)
{
    int n = 0;
    while (zvInitializeAppTable[n] != nullptr)
        n++;
    EXPECT_EQ(n, 28);
    EXPECT_EQ(zvInitializeAppTable[0], &vantor_dhcpv6Init);
    EXPECT_EQ(zvInitializeAppTable[27], &PellorMgrInit);
    n = 0;
    while (zvActivateAppTable[n] != nullptr)
        n++;
    EXPECT_EQ(n, 57);
    EXPECT_EQ(zvActivateAppTable[0], &nlsInit);
    EXPECT_EQ(zvActivateAppTable[18], &vantor_ftpPrintActv);
    EXPECT_EQ(zvActivateAppTable[56], &br_startup);
}

// The socket offload's manager runs from the start (its objects exist), and the card's stop
// counts it with the configuration task among the watchers it waits for.
TEST_F(Started, TheSocketOffloadRunsAndIsWaitedFor)
{
    ASSERT_TRUE(within(30, [] {
        uint32_t v;
        return dmGetUint32(uKeyXip2StateActive, &v, 0) >= 0;
    }));
    EXPECT_NE(taskNameToId("tXip2Task"), -1);
    EXPECT_TRUE(within(30, [] { return zvShutdownWatchers() >= 2; })) << zvShutdownWatchers();
}

TEST_F(Started, KernelComponentSelectors)
{
    EXPECT_EQ(startKernelComponents(eKC2), 0);
    EXPECT_EQ(startKernelComponents(eKC3), 0);
    for (void *device : zvBpfDevices)
        EXPECT_NE(device, nullptr);
}

// ---------------------------------------------------------------- waits

struct Waiter {
    volatile int done = 0;
    static int run(int self, int, int, int, int, int, int, int, int, int)
    {
        waitBPInit();
        ((Waiter *)self)->done = 1;
        return 0;
    }
};

TEST_F(Started, BackplaneWaitEndsOnlyWhenTheStateLeavesTwo)
{
    Waiter w;
    ASSERT_GE(dmSetUint32(cKeyBpState, 2, 0), 0);
    {
        // Three seconds of the card's clock, stepped: the wait goes on.
        HeldClock held;
        ASSERT_NE(taskSpawn("tWaitBp", 70, 0, 8192, Waiter::run, (int)&w, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
        EXPECT_EQ(stepUntil([&] { return w.done == 1; }, 3000), -1);
    }
    ASSERT_GE(dmSetUint32(cKeyBpState, 3, 0), 0);
    EXPECT_TRUE(within(30, [&] { return w.done == 1; })) << "the wait did not end within 30 seconds";

    // Already past state 2: no wait at all.
    Waiter again;
    ASSERT_NE(taskSpawn("tWaitBp", 70, 0, 8192, Waiter::run, (int)&again, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    EXPECT_TRUE(within(30, [&] { return again.done == 1; }));
    dmSetUint32(cKeyBpState, 4, 0);
}

// The registered services of the table, in index order.
std::vector<PmService> registeredServices()
{
    std::vector<PmService> out;
    for (uint32_t i = 0; i < PM_REG_SERVICES; i++) {
        PmService s;
        if (dmGetStruct(mirlKeyPmRegService, &s, sizeof s, i) >= 0 && s.status != PM_STATUS_FREE)
            out.push_back(s);
    }
    return out;
}

struct ServiceRow {
    const char *name;
    uint32_t protocol, direction, localKind, localLow, remoteKind, remoteLow, bits;
};

int countOf(const std::vector<PmService> &table, const ServiceRow &r)
{
    int n = 0;
    for (const PmService &s : table)
        n += strcmp(s.name, r.name) == 0 && s.protocol == r.protocol && s.direction == r.direction &&
             s.localKind == r.localKind && s.localLow == r.localLow && s.localHigh == 0 &&
             s.remoteKind == r.remoteKind && s.remoteLow == r.remoteLow && s.remoteHigh == 0 &&
             s.templateBits == r.bits && s.source == 4 && s.status == PM_STATUS_REGISTERED;
    return n;
}

// Every service the card runs, registered once: the start's base services, the console, the
// raw print server, the web server and the stand-ins' services.
TEST_F(Started, ServicesAreRegisteredOnceEach)
{
    const ServiceRow rows[] = {
        {"IGMPv2", 2, 0, 0, 0, 0, 0, 0x801},
        {"ICMPv4", 1, 0, 0, 0, 0, 0, 0x1},
        {"ICMPv4", 1, 0, 2, 0, 0, 0, 0x801},
        {"ICMPv4", 1, 0, 2, 8, 0, 0, 0x801},
        {"ICMPv6", 58, 0, 0, 0, 0, 0, 0x1},
        {"ICMPv6", 58, 0, 2, 128, 0, 0, 0x801},
        {"ICMPv6", 58, 0, 2, 129, 0, 0, 0x801},
        {"DNS", 17, 1, 1, 0, 2, 53, 0x1},
        {"DNS", 6, 1, 1, 0, 2, 53, 0x1},
        {"SNMP", 17, 0, 2, 161, 1, 0, 0x25},
        {"SNMP Traps", 17, 1, 2, 30000, 1, 0, 0x25},
        {"TELNET", 6, 0, 2, 23, 1, 0, 0x25},
        {"P9100", 6, 0, 2, 9100, 1, 0, 0x13},
        {"HTTP", 6, 0, 2, 80, 1, 0, 0x25},
        {"HTTPS", 6, 0, 2, 443, 1, 0, 0x25},
        {"HTTPS", 6, 0, 2, 7627, 1, 0, 0x25},
        {"IPP", 6, 0, 2, 631, 1, 0, 0x13},
        {"DHCPv4/BOOTP", 17, 1, 1, 0, 2, 67, 0x1},
        {"DHCPv6", 17, 1, 1, 0, 2, 547, 0x1},
        {"TFTP", 17, 1, 1, 0, 2, 69, 0x25},
        {"Syslog", 17, 1, 1, 0, 2, 514, 0x1},
        {"WS-Discovery", 17, 1, 2, 3702, 1, 0, 0x801},
        {"WS-Discovery", 17, 0, 2, 3702, 1, 0, 0x801},
        {"Web Services Print", 6, 1, 2, 5226, 1, 0, 0x13},
        {"Web Services Print", 6, 0, 2, 3910, 1, 0, 0x13},
    };
    // A service that registers again (a task started again) stays one entry.
    PmService snmp;
    pmSetSimpleService(&snmp, "SNMP", 0, 161, 161, 17, PM_SOURCE_FIRMWARE, 0x25);
    EXPECT_EQ(pmRegisterService(&snmp), PM_SVC_EXISTS);
    std::vector<PmService> table = registeredServices();
    for (const ServiceRow &r : rows)
        EXPECT_EQ(countOf(table, r), 1) << r.name << " " << r.protocol << " " << r.localLow << "/" << r.remoteLow;
    // No service twice, whoever registered it.
    for (size_t i = 0; i < table.size(); i++)
        for (size_t j = i + 1; j < table.size(); j++)
            EXPECT_FALSE(strcmp(table[i].name, table[j].name) == 0 && table[i].protocol == table[j].protocol &&
                         table[i].direction == table[j].direction && table[i].localKind == table[j].localKind &&
                         table[i].localLow == table[j].localLow && table[i].remoteKind == table[j].remoteKind &&
                         table[i].remoteLow == table[j].remoteLow)
                << table[i].name << " twice";
    EXPECT_GE(table.size(), sizeof rows / sizeof rows[0]);
}

// Whether a TCP socket of this namespace listens on the port (without connecting to it).
bool listening(unsigned port)
{
    char wanted[16];
    snprintf(wanted, sizeof wanted, ":%04X ", port);
    for (const char *table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        FILE *f = fopen(table, "r");
        if (f == nullptr)
            continue;
        char line[512];
        bool found = false;
        while (!found && fgets(line, sizeof line, f) != nullptr) {
            // local address, remote address, state (0A: listening)
            char local[80], remote[80], state[8];
            if (sscanf(line, "%*s %79s %79s %7s", local, remote, state) == 3)
                found = strstr((std::string(local) + " ").c_str(), wanted) != nullptr && strcmp(state, "0A") == 0;
        }
        fclose(f);
        if (found)
            return true;
    }
    return false;
}

// A further print port registers while it is open.
TEST_F(Started, APrintPortRegistersWhileOpen)
{
    const ServiceRow further = {"P9100", 6, 0, 2, 9600, 1, 0, 0x13};
    ASSERT_EQ(countOf(registeredServices(), further), 0);
    // The raw print server takes port changes once it listens.
    ASSERT_TRUE(within(20, [] { return listening(9100); }));
    ASSERT_GE(dmSetUint32(mirlKeyp9100RawPort, 9600, 0), 0);
    EXPECT_TRUE(within(20, [&] { return countOf(registeredServices(), further) == 1; }));
    EXPECT_TRUE(listening(9600));
    ASSERT_GE(dmSetUint32(mirlKeyp9100RawPort, 0, 0), 0);
    EXPECT_TRUE(within(20, [&] { return countOf(registeredServices(), further) == 0; }));
    const ServiceRow first = {"P9100", 6, 0, 2, 9100, 1, 0, 0x13};
    EXPECT_EQ(countOf(registeredServices(), first), 1);
}

// The built-in ones, those of the broadcast and multicast services carrying bit 0x4000 while
// their switch is on (the IPsec manager's hidden rules).
TEST_F(Started, HighLevelServicesAreTheBuiltInOnes)
{
    static const char *const xcast[9] = {"NTP",    "DHCPv4/BOOTP", "DHCPv6", "SLP",         "Bonjour",
                                         "ICMPv4", "ICMPv6",       "IGMPv2", "WS-Discovery"};
    for (uint32_t i = 0; i < PM_TABLE_SERVICES; i++) {
        PmService stored, expected;
        ASSERT_GE(dmGetStruct(mirlKeyPmHiLvlService, &stored, sizeof stored, i), 0);
        if (i < PM_HI_LVL_BUILT_IN)
            pmGetHiLvlBuiltIn(&expected, (int)i);
        else
            pmGetDefaultService(&expected);
        for (uint32_t x = 0; x < 9 && i < PM_HI_LVL_BUILT_IN; x++) {
            uint32_t on = 0;
            if (strcmp(expected.name, xcast[x]) == 0 && dmGetStruct(cKeyPmPassXcastService, &on, sizeof on, x) >= 0)
                expected.templateBits = on == 1 ? expected.templateBits | 0x4000u : expected.templateBits & ~0x4000u;
        }
        EXPECT_EQ(memcmp(&stored, &expected, sizeof stored), 0) << i;
    }
}

// ---------------------------------------------------------------- system objects

TEST_F(Started, IdentityObjects)
{
    char text[64];
    EXPECT_EQ(u32(cKeySuCardId), 147u);
    EXPECT_EQ(u32(cKeySuHwType), 50u);
    EXPECT_EQ(u32(cKeySuProtocols), 0x1Fu);
    EXPECT_EQ(u32(cKeySuStartType), 1u);
    EXPECT_EQ(u32(cKeySuCardServices2), 0x0FFAF007u);
    ASSERT_GE(dmGetString(cKeySuCardName, text, sizeof text, 0), 0);
    EXPECT_STREQ(text, "QV ETHERNET MULTI-ENVIRONMENT");
    ASSERT_GE(dmGetString(cKeySuBiosRev, text, sizeof text, 0), 0);
    EXPECT_STREQ(text, "none");
    ASSERT_GE(dmGetString(mirlKeySuFwRev, text, sizeof text, 0), 0);
    EXPECT_EQ(strlen(text), 11u);
    EXPECT_EQ(dmSetUint32(cKeySuCardId, 5, 0), -1) << "read-only";
    EXPECT_EQ(u32(cKeySuCardId), 147u);
}

TEST(SysObjectsText, ManufacturingDate)
{
    struct {
        const char *code;
        const char *text;
    } cases[] = {{"6230", "07/2022"}, {"3501", "01/1995"}, {"6253", "XX/XXXX"}, {"9901", "01/2059"}};
    for (auto &c : cases) {
        char text[8];
        formatMfgDate((const uint8_t *)c.code, text);
        EXPECT_STREQ(text, c.text) << c.code;
    }
}

TEST(SysObjectsText, ManufacturingId)
{
    char text[15];
    formatMfgInfo((const uint8_t *)"62303501\x0a\x03", text, -1);
    EXPECT_STREQ(text, "XXXXYYYYZZ****") << "a failed repair-count read";
    formatMfgInfo((const uint8_t *)"62303501X\x03", text, 0);
    EXPECT_STREQ(text, "62303501ZZ****");
    formatMfgInfo((const uint8_t *)"62303501\x1a\x13", text, 0);
    EXPECT_STREQ(text, "62303501A3****");
    formatMfgInfo((const uint8_t *)"62 3\x01" "501\x1a\x13", text, 0);
    EXPECT_STREQ(text, "62*3*501A3****") << "unprintable characters";
}

TEST(SysObjectsText, PlatformRecordLookup)
{
    SuPlatformRecord records[] = {{"AB12", "Other", 12, 1, 0}, {"QV1", "Ours", 147, 0x80, 0}, {"", "", 0, 0, 0}};
    char part[8], product[24];
    uint32_t bits = 9;
    suPlatformLookup(records, part, product, &bits);
    EXPECT_STREQ(part, "QV1");
    EXPECT_STREQ(product, "Ours");
    EXPECT_EQ(bits, 0x80u);
    suPlatformLookup(records + 2, part, product, &bits);
    EXPECT_STREQ(part, "J_BAD_");
    EXPECT_STREQ(product, "QV Netvora XXXn");
    EXPECT_EQ(bits, 0u);
}

// A protocol task that watches the IPv6 state and acknowledges each change once the test lets
// it (so the test, not the host's scheduling, decides when the acknowledgement comes).
struct Acknowledger {
    uint32_t seen[8] = {};
    uint32_t stateAtAck[8] = {}; // the IPv6 state as each acknowledgement leaves
    std::atomic<int> count{0};
    std::atomic<int> permits{0};
    std::atomic<int> running{1};
    std::atomic<int> ended{0};
    std::atomic<int> listening{0};
    static int run(int self, int, int, int, int, int, int, int, int, int)
    {
        Acknowledger *a = (Acknowledger *)self;
        int fd = zvk_open(NM_DEVICE_NAME, 0, 0);
        zvk_ioctl(fd, FIONMADDFILTER, (int)cKeySuIPv6State);
        a->listening = 1; // from here a change counts this task among those to acknowledge
        uint32_t ack = 100;
        int acked = 0;
        while (a->running) {
            NmRecord r;
            if (zvk_read(fd, &r, sizeof r) != (int)sizeof r) {
                taskDelay(1);
                continue;
            }
            int n = a->count.load();
            if (n < 8)
                a->seen[n] = r.value;
            a->count = n + 1;
            while (a->running && a->permits.load() <= acked)
                taskDelay(1);
            if (acked < 8)
                a->stateAtAck[acked] = u32(cKeySuIPv6State);
            acked++;
            dmSetUint32(cKeySuIPv6StateAck, ack++, 0);
        }
        zvk_close(fd);
        a->ended = 1;
        return 0;
    }
};

TEST_F(Started, AChangeWhileWaitingForAcknowledgementIsAppliedAfterIt)
{
    ASSERT_TRUE(within(30, [] { return u32(cKeySuIPv6State) == 1; }));
    // The card's clock held and stepped 20 ms at a time, well short of the acknowledgement
    // wait's five-second alarm in all: only the acknowledgement can apply the waiting change.
    HeldClock held;
    auto stepped = [](const std::function<bool()> &cond, long limitMs) { return stepUntil(cond, limitMs, 20, 20); };
    static Acknowledger a; // outlives the test should it fail
    ASSERT_NE(taskSpawn("tAckV6", 70, 0, 8192, Acknowledger::run, (int)&a, 0, 0, 0, 0, 0, 0, 0, 0, 0), -1);
    // A change made before its filter is in waits for no acknowledgement from it.
    ASSERT_GE(stepped([&] { return a.listening.load() == 1; }, 1000), 0);
    ASSERT_GE(dmSetUint32(cKeySuProtoStateExt, 0xAA000008u, 0), 0);
    ASSERT_GE(stepped([] { return u32(cKeySuIPv6State) == 0; }, 1000), 0);
    ASSERT_GE(stepped([&] { return a.count.load() >= 1; }, 1000), 0) << "the protocol task saw the change";
    // The time-out of an earlier arming (an alarm that fired as this wait began) ends no wait.
    int reply = zvk_open("/pipe/confRply", O_RDWR, 0);
    ASSERT_GE(reply, 0);
    uint32_t stale[2] = {4, 0};
    ASSERT_EQ(zvk_write(reply, (char *)stale, sizeof stale), (int)sizeof stale);
    zvk_close(reply);
    ASSERT_GE(dmSetUint32(cKeySuProtoStateExt, 0xAA000028u, 0), 0);
    EXPECT_EQ(stepped([] { return u32(cKeySuIPv6State) != 0; }, 1000), -1)
        << "deferred until the protocol task acknowledges";
    a.permits = 1;
    EXPECT_GE(stepped([] { return u32(cKeySuIPv6State) == 1; }, 1500), 0) << "applied after the acknowledgement";
    EXPECT_EQ(a.stateAtAck[0], 0u) << "not before it";
    EXPECT_GE(stepped([&] { return a.count.load() >= 2; }, 500), 0);
    a.permits = 2;
    a.running = 0;
    ASSERT_GE(stepped([&] { return a.ended == 1; }, 1000), 0);
    ASSERT_GE(a.count.load(), 2);
    EXPECT_EQ(a.seen[0], 0u);
    EXPECT_EQ(a.seen[1], 1u);
}

// After the acknowledgement test: the card's other receivers of the IPv6 state acknowledge each
// change when they get to it, and an acknowledgement that comes after a wait's alarm counts
// toward the next wait; the changes here, which nobody but them acknowledges, would leave such
// late acknowledgements behind for a test that counts on them.
TEST_F(Started, ExtendedProtocolStateRules)
{
    ASSERT_GE(dmSetUint32(cKeySuProtoStateExt, 0xAA000000u, 0), 0);
    EXPECT_EQ(u32(cKeySuProtoStateExt), 0xAA000000u);
    ASSERT_GE(dmSetUint32(cKeySuProtoStateExt, 0xAA000020u, 0), 0);
    EXPECT_EQ(u32(cKeySuProtoStateExt), 0xAA000028u) << "IPv6 brings IPv4 with it";
    EXPECT_EQ(dmSetUint32(cKeySuProtoStateExt, 0xAA00002Au, 0), -1) << "Novell refused";
    EXPECT_EQ(errnoGet(), 0x3130015);
    EXPECT_EQ(u32(cKeySuProtoStateExt), 0xAA000028u);
    // The configuration task applies the word to the state objects: the word it finds when it
    // gets to it, so the words set above may have been passed over. A word waits while an
    // applied change waits for its receivers' acknowledgements, at most five seconds each of
    // the card's clock (nobody acknowledges here), so the clock is stepped through them.
    ASSERT_GE(dmSetUint32(cKeySuProtoStateExt, 0xAA000008u, 0), 0);
    EXPECT_GE(stepUntil([] { return u32(cKeySuIPv6State) == 0 && u32(cKeySuTCPState) == 1; }, 30000, 500), 0)
        << "IPv6 " << u32(cKeySuIPv6State) << ", TCP " << u32(cKeySuTCPState);
    ASSERT_GE(dmSetUint32(cKeySuProtoStateExt, 0xAA000028u, 0), 0);
    EXPECT_GE(stepUntil([] { return u32(cKeySuIPv6State) == 1; }, 30000, 500), 0) << "IPv6 " << u32(cKeySuIPv6State);
    // Nobody acknowledges the last change either: its alarm is stepped past, so that the next
    // test's changes do not meet it.
    clockStep(6000);
}

// The stack carries the card's traffic by the protocol states its configuration raises: up
// after the start, and with the IPv4 protocol turned off nothing but 127.0.0.1's own.
TEST_F(Started, TurningIPv4OffRefusesTheStacksTrafficButTheLoopbacks)
{
    ASSERT_GE(stepUntil([] { return zvStackProtoState(RTOS_AF_INET) == 1 && zvStackProtoState(RTOS_AF_INET6) == 1; },
                        30000, 500),
              0)
        << "raised by the start";
    int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    struct sockaddr_in r = {};
    r.sin_family = AF_INET;
    r.sin_addr.s_addr = htonl(0x7F000002);
    socklen_t n = sizeof r;
    ASSERT_EQ(bind(receiver, (struct sockaddr *)&r, sizeof r), 0);
    ASSERT_EQ(getsockname(receiver, (struct sockaddr *)&r, &n), 0);
    struct rtos_sockaddr_in other = {sizeof other, RTOS_AF_INET, r.sin_port, {r.sin_addr.s_addr}, {}};
    struct rtos_sockaddr_in own = {sizeof own, RTOS_AF_INET, r.sin_port, {htonl(INADDR_LOOPBACK)}, {}};
    struct rtos_sockaddr_in6 own6 = {sizeof own6, RTOS_AF_INET6, r.sin_port, 0, {}, 0};
    own6.sin6_addr.s6_bytes[15] = 1;
    int s = rtosSocket(RTOS_AF_INET, RTOS_SOCK_DGRAM, 0), s6 = rtosSocket(RTOS_AF_INET6, RTOS_SOCK_DGRAM, 0);
    ASSERT_GE(s, 0);
    ASSERT_GE(s6, 0);
    EXPECT_EQ(rtosSendto(s, "a", 1, 0, (struct rtos_sockaddr *)&other, sizeof other), 1);

    ASSERT_GE(dmSetUint32(cKeySuProtoStateExt, 0xAA000000u, 0), 0);
    EXPECT_GE(stepUntil([] { return zvStackProtoState(RTOS_AF_INET) == 0 && zvStackProtoState(RTOS_AF_INET6) == 0; },
                        30000, 500),
              0)
        << "IPv4 " << zvStackProtoState(RTOS_AF_INET) << ", IPv6 " << zvStackProtoState(RTOS_AF_INET6);
    EXPECT_EQ(rtosSendto(s, "b", 1, 0, (struct rtos_sockaddr *)&other, sizeof other), -1);
    EXPECT_EQ(errnoGet(), RTOS_EAFNOSUPPORT);
    EXPECT_EQ(rtosSendto(s6, "c", 1, 0, (struct rtos_sockaddr *)&own6, sizeof own6), -1);
    EXPECT_EQ(errnoGet(), RTOS_EAFNOSUPPORT);
    EXPECT_EQ(rtosSendto(s, "d", 1, 0, (struct rtos_sockaddr *)&own, sizeof own), 1) << "127.0.0.1 still carried";

    ASSERT_GE(dmSetUint32(cKeySuProtoStateExt, 0xAA000028u, 0), 0);
    EXPECT_GE(stepUntil([] { return zvStackProtoState(RTOS_AF_INET) == 1 && zvStackProtoState(RTOS_AF_INET6) == 1; },
                        30000, 500),
              0);
    EXPECT_EQ(rtosSendto(s, "e", 1, 0, (struct rtos_sockaddr *)&other, sizeof other), 1);
    std::string got;
    char byte;
    while (recv(receiver, &byte, 1, 0) == 1)
        got += byte;
    EXPECT_EQ(got, "ae") << "the refused datagram never went";
    zvk_close(s);
    zvk_close(s6);
    close(receiver);
    clockStep(6000); // past the last change's acknowledgement wait, as above
}

TEST_F(Started, ValidatorsOfStatesAndSegmentLifetime)
{
    struct {
        uint32_t key;
        uint32_t value;
        bool accepted;
    } cases[] = {
        {cKeySuTcpMSL, 5, true},        {cKeySuTcpMSL, 120, true},       {cKeySuTcpMSL, 4, false},
        {cKeySuTcpMSL, 121, false},     {cKeySuNOVState, 2, true},       {cKeySuNOVState, 3, false},
        {cKeySuATKStateProto, 0, true}, {cKeySuDLCStateProto, 7, false}, {cKeySuTcpMSL, 15, true},
    };
    for (auto &c : cases)
        EXPECT_EQ(dmSetUint32(c.key, c.value, 0) >= 0, c.accepted) << std::hex << c.key << " " << c.value;
}

TEST_F(Started, MultifunctionControlWritesAllThreeKeys)
{
    static uint32_t ctl[3];
    static const uint32_t keys[3] = {0x88401001u, 0x88402001u, 0x88403001u};
    for (int i = 0; i < 3; i++)
        dmCreateUint32(keys[i], dmGetDefault, dmSetDefault, dmValDefault, 0, &ctl[i], 1);
    EXPECT_EQ(u32(cKeySuMFPCtrl), 0u);
    ASSERT_GE(dmSetUint32(cKeySuMFPCtrl, 1, 0), 0);
    for (uint32_t key : keys)
        EXPECT_EQ(u32(key), 1u);
    EXPECT_EQ(u32(cKeySuMFPCtrl), 1u);
    ASSERT_GE(dmSetUint32(cKeySuMFPCtrl, 0xFFFFFFFFu, 0), 0);
    for (uint32_t key : keys)
        EXPECT_EQ(u32(key), 1u) << "-1 leaves them";
    static uint32_t feature;
    dmCreateUint32(0x08402000u, dmGetDefault, dmSetDefault, dmValDefault, 7, &feature, 1);
    EXPECT_EQ(u32(cKeySuMFPFeatures), 2u);
}

TEST_F(Started, ClientIdentifierIsGeneratedOnceWithTheMacAddress)
{
    uint8_t id[16], mac[6];
    ASSERT_GE(dmGetStruct(cKeySuClientId, id, sizeof id, 0), 0);
    ASSERT_EQ(sysGetMacAddr(mac), 0);
    EXPECT_EQ(id[0], 3);
    EXPECT_EQ(id[1], 0);
    EXPECT_EQ(id[2], 1);
    EXPECT_EQ(id[4], 1);
    EXPECT_EQ(memcmp(id + 9, mac, 6), 0);
    EXPECT_EQ(id[15], 0);
    uint8_t factory[6];
    ASSERT_GE(dmGetStruct(cKeySuFactoryAddress, factory, sizeof factory, 0), 0);
    EXPECT_EQ(memcmp(factory, mac, 6), 0);
}

// ---------------------------------------------------------------- engine NVRAM

TEST(EngineNvramRecord, CheckByte)
{
    struct {
        std::vector<uint8_t> bytes;
        uint8_t check;
    } cases[] = {
        {{0x02, 0x01, 0xA8, 0xC0}, 0x6C}, {{0xFF, 0xFF}, 0x00}, {{}, 0x00}, {{0xFF}, 0x00}, {{0xFE}, 0xFE},
    };
    for (auto &c : cases)
        EXPECT_EQ(jsrCheckByte(c.bytes.data(), (int)c.bytes.size()), c.check);
}

TEST_F(Started, RecordHeaderAndValuesFollowTheKeys)
{
    // The save task wrote the record once IPv4 was up.
    ASSERT_TRUE(within(30, [] { return nvram(0, 4) == std::vector<uint8_t>{'Z', 'V', 'K', 1}; }));
    EXPECT_EQ(nvram(4, 4), (std::vector<uint8_t>{0, 0, 0, 8}));
    EXPECT_EQ(nvram(8, 10), (std::vector<uint8_t>{'D', 'T', 'A', 1, 0, 10, 0, 0, 0, 116}));

    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ip("192.168.1.2"), 0), 0);
    EXPECT_TRUE(within(30, [] {
        return nvram(39, 5) == std::vector<uint8_t>{0x02, 0x01, 0xA8, 0xC0, 0x6C};
    })) << "192.168.1.2 at offsets 39 to 42, check byte at 43";

    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigSource, 0x0010, 0), 0);
    EXPECT_TRUE(within(30, [] { return nvram(44, 5) == std::vector<uint8_t>{0, 0, 0, 5, 5}; })) << "DHCP is code 5";
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigSource, 0x0002, 0), 0);
    EXPECT_TRUE(within(30, [] {
        return nvram(44, 5) == std::vector<uint8_t>{0, 0, 0, 6, 6};
    })) << "a bit without a code is stored as 6";

    ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, "npi-test", 0), 0);
    EXPECT_TRUE(within(30, [] {
        std::vector<uint8_t> name = nvram(80, 34);
        return name.size() == 34 && memcmp(name.data(), "npi-test\0\0", 10) == 0 &&
               name[33] == jsrCheckByte(name.data(), 33);
    }));
}

TEST_F(Started, AChangeBackIsWrittenToo)
{
    const std::vector<uint8_t> a = {0x02, 0x01, 0xA8, 0xC0}, b = {0x03, 0x01, 0xA8, 0xC0};
    // The record holds A when it is read, as at a start.
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ip("192.168.1.2"), 0), 0);
    ASSERT_TRUE(within(30, [&] { return nvram(39, 4) == a; }));
    ASSERT_EQ(jsrNvramFormatIsValid(), 1);
    for (const char *address : {"192.168.1.3", "192.168.1.2"}) {
        ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ip(address), 0), 0);
        const std::vector<uint8_t> &want = strcmp(address, "192.168.1.3") == 0 ? b : a;
        EXPECT_TRUE(within(30, [&] { return nvram(39, 4) == want; })) << address;
    }
}

TEST_F(Started, RestoreTakesValuesWhoseCheckBytesMatch)
{
    // A record as another card left it: 10.1.2.3, an unknown source code, a host name, and a
    // gateway whose check byte is wrong.
    uint8_t record[116] = {'Z', 'V', 'K', 1, 0, 0, 0, 8, 'D', 'T', 'A', 1, 0, 10, 0, 0, 0, 116};
    auto field = [&](int position, std::vector<uint8_t> bytes, bool good = true) {
        memcpy(record + 20 + position, bytes.data(), bytes.size());
        record[20 + position + bytes.size()] =
            (uint8_t)(jsrCheckByte(bytes.data(), (int)bytes.size()) + (good ? 0 : 1));
    };
    field(19, {3, 2, 1, 10});
    field(24, {0, 0, 0, 11});
    field(39, {1, 1, 1, 10}, false);
    std::vector<uint8_t> name(33, 0);
    memcpy(name.data(), "restored", 8);
    field(60, name);
    ASSERT_EQ(ezvEngineNvramWrite(0, record, sizeof record, 0), (int)sizeof record);
    uint32_t gateway = 0;
    dmGetIpAddr(mirlKeyTcpConfigDefaultGw, &gateway, 0);
    ASSERT_EQ(jsrNvramFormatIsValid(), 1);
    ASSERT_NE(zvSpawn("tZVKRestore", 20, 8192, ZVKRestore), -1);
    // The task restores the keys in order; the host name comes after every other one checked.
    char text[40] = {};
    EXPECT_TRUE(within(30, [&] {
        return dmGetString(mirlKeyTcpConfigSysName, text, 33, 0) >= 0 && !strcmp(text, "restored");
    })) << text;
    uint32_t address = 0;
    EXPECT_GE(dmGetIpAddr(mirlKeyTcpConfigIP, &address, 0), 0);
    EXPECT_EQ(address, ip("10.1.2.3"));
    EXPECT_EQ(u32(mirlKeyTcpConfigSource), 0x0001u) << "code 11 restores 0x0001";
    uint32_t now = 0;
    dmGetIpAddr(mirlKeyTcpConfigDefaultGw, &now, 0);
    EXPECT_EQ(now, gateway) << "a bad check byte leaves the key";
}

TEST_F(Started, RecordWithAHeaderBeingWrittenIsInvalidAndRewritten)
{
    uint8_t state = 0xFF;
    ASSERT_EQ(ezvEngineNvramWriteImmediate(3, &state, 1, 1), 1);
    EXPECT_EQ(jsrNvramFormatIsValid(), 0);
    ASSERT_EQ(jsrWriteFormattedKeys(0x008), 0);
    EXPECT_EQ(nvram(0, 8), (std::vector<uint8_t>{'Z', 'V', 'K', 1, 0, 0, 0, 8}));
    EXPECT_EQ(jsrNvramFormatIsValid(), 1);

    // A data offset inside the header: the header is rewritten, not overwritten by "DTA".
    uint8_t offset[4] = {0, 0, 0, 2};
    ASSERT_EQ(ezvEngineNvramWrite(4, offset, 4, 0), 4);
    EXPECT_EQ(jsrNvramFormatIsValid(), 0);
    ASSERT_EQ(jsrWriteFormattedKeys(0x008), 0);
    EXPECT_EQ(nvram(0, 12), (std::vector<uint8_t>{'Z', 'V', 'K', 1, 0, 0, 0, 8, 'D', 'T', 'A', 1}));
    EXPECT_EQ(jsrNvramFormatIsValid(), 1);
}

TEST_F(Started, StartupDecision)
{
    uint8_t mac[6], other[6];
    ASSERT_EQ(sysGetMacAddr(mac), 0);
    memcpy(other, mac, 6);
    other[5] ^= 0x5A;
    auto writeRecord = [](const uint8_t *factoryField, uint8_t headerState) {
        uint8_t record[116] = {'Z', 'V', 'K', headerState, 0, 0, 0, 8, 'D', 'T', 'A', 1, 0, 10, 0, 0, 0, 116};
        memcpy(record + 25, factoryField, 6);
        record[31] = jsrCheckByte(factoryField, 6);
        return ezvEngineNvramWrite(0, record, sizeof record, 0) == (int)sizeof record;
    };
    int unformatted = sfsSectorIsUnformatted() != 0 ? 1 : 0;
    struct {
        const char *what;
        uint32_t startType;
        const uint8_t *factoryKey;
        const uint8_t *factoryField;
        uint8_t headerState;
        int restore, fixup, writeAll;
    } cases[] = {
        {"a card new in this printer", 1, mac, other, 1, 1, 0, 0},
        {"the card's own record", 1, mac, mac, 1, unformatted, 0, 0},
        {"flash of another card", 1, other, other, 1, 0, 1, 0},
        {"after a cold reset", 4, mac, other, 1, 0, 0, 1},
        {"a header being written", 1, mac, other, 0xFF, 0, 0, 0},
    };
    for (auto &c : cases) {
        ASSERT_TRUE(writeRecord(c.factoryField, c.headerState));
        ASSERT_GE(dmSetUint32(cKeySuStartType, c.startType, 0), 0);
        ASSERT_GE(dmSetStruct(cKeySuFactoryAddress, c.factoryKey, 6, 0), 0);
        EXPECT_EQ(jsrStartupDecision(mac), c.restore) << c.what;
        EXPECT_EQ(jsrCheckCertFixup(), c.fixup) << c.what;
        EXPECT_EQ(jsrCheckCertFixup(), 0) << "read once";
        EXPECT_EQ(jsrWriteAllPending(), c.writeAll) << c.what;
        doZVKSaveRestoreDeferred();
        EXPECT_EQ(jsrWriteAllPending(), 0);
    }
    dmSetUint32(cKeySuStartType, 1, 0);
    dmSetStruct(cKeySuFactoryAddress, mac, 6, 0);
    ASSERT_EQ(jsrWriteFormattedKeys(0x3FF), 0);
}

// Last: the window closes for good.
TEST_F(Started, WritesAfterTheWindowAreSkippedAndCountedAsBlocked)
{
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ip("192.168.1.2"), 0), 0);
    ASSERT_TRUE(within(30, [] { return nvram(39, 4) == std::vector<uint8_t>{0x02, 0x01, 0xA8, 0xC0}; }));
    uint32_t all = 0, blocked = 0;
    jsrWriteCounts(&all, &blocked);
    EXPECT_EQ(blocked, 0u);
    jsrWriteWindowExpired(0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ip("192.168.1.9"), 0), 0);
    EXPECT_TRUE(within(30, [&] {
        uint32_t b = 0;
        jsrWriteCounts(nullptr, &b);
        return b > 0;
    }));
    EXPECT_EQ(nvram(39, 5), (std::vector<uint8_t>{0x02, 0x01, 0xA8, 0xC0, 0x6C})) << "the record is unchanged";
    // A skipped write leaves the copy alone: a later change back is compared with what the
    // NVRAM holds.
    uint32_t before = 0;
    jsrWriteCounts(&before, nullptr);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ip("192.168.1.2"), 0), 0);
    usleep(300000);
    uint32_t after = 0;
    jsrWriteCounts(&after, nullptr);
    EXPECT_EQ(after, before) << "192.168.1.2 is what the record holds: nothing to write";
}

} // namespace
