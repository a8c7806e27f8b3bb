// The syslog client over the data manager, the sessions and the card's sockets, with receivers
// of the test's own on the loopback address of a network namespace: the line builder's cases,
// the filters, held-back messages and the summary, the TCP transport, the settings, the device,
// the configuring client's address, the security event log and the printer's posted events.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys43.h"
#include "dmKeys4F.h"
#include "dmKeys5F.h"
#include "dmLib.h"
#include "dmTestStore.h"
#include "ewsPage.h"
#include "ewsRuntime.h"
#include "fakeNet.h"
#include "iosLib.h"
#include "nls.h"
#include "pmKeys.h"
#include "qvApi.h"
#include "runFolder.h"
#include "securityLib.h"
#include "securityEventLog.h"
#include "sockLib.h"
#include "syslogInternal.h"
#include "syslogLine.h"
#include "tcpSyslog.h"
#include "tmInternal.h"
#include "tmLib.h"
#include "vslTaskLib.h"
#include "vslWdLib.h"
#include "zvStop.h"
#include "zvkhost.h"
#include "dmKeys09.h"

// The firmware's descriptor calls (host calls keep their names here).
extern "C" int zvk_open(const char *path, int flags, ...);
extern "C" ssize_t zvk_write(int fd, const void *buffer, size_t length);
extern "C" int zvk_close(int fd);

namespace {

// g_udp and g_tcp bind the first two ports. None of the test's receivers listens on kRefusedPort,
// so a TCP connect to it over loopback is refused at once, which gives the tests a failed send
// without a timeout. kPrinterPort is where EventLogPeer's python server answers.
constexpr int kUdpPort = 5514, kTcpPort = 5515, kRefusedPort = 5599, kPrinterPort = 8088;
constexpr uint32_t kPrinterWebPort = 0x08340150u, kPeriphType = 0x080B001Cu;
constexpr uint32_t kPrinterWebStatus = 0x08300023u; // the printer's web permission status

// Polls every 2 ms on the caller's own thread. The condition is tested before the deadline is
// looked at, so even a limit of 0 tests it once, and false means that it did not hold when last
// tested. The condition must not need a lock that the caller holds.
bool waitFor(const std::function<bool()> &condition, int milliseconds = 5000)
{
    // The steady clock, so that a change of the wall clock cannot stretch or cut the limit.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// What one receiver got: each datagram, or each TCP connection's bytes, as one line.
class Receiver {
public:
    // Binds, and for TCP listens, before the thread exists, so a message sent as soon as this
    // returns is queued by the kernel and not lost. A failed ASSERT leaves only this function: the
    // caller goes on with no thread reading.
    void start(bool tcp, int port)
    {
        fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        int on = 1;
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(fd, (sockaddr *)&a, sizeof a), 0);
        if (tcp) {
            ASSERT_EQ(listen(fd, 8), 0);
        }
        // The thread captures this and its loop ends only when a socket call fails, so the object
        // must outlive it; both receivers are globals for that reason.
        thread = std::thread([this, tcp] {
            for (;;) {
                char b[4096];
                int n;
                if (tcp) {
                    int c = accept(fd, nullptr, nullptr);
                    if (c < 0)
                        return;
                    std::string all;
                    // Reads until the sender closes, so a line is recorded only once its
                    // connection has ended. Connections are served one after the other, so the
                    // lines stand in the order of accept.
                    while ((n = (int)recv(c, b, sizeof b, 0)) > 0)
                        all.append(b, (size_t)n);
                    ::close(c);
                    add(all);
                } else {
                    n = (int)recv(fd, b, sizeof b, 0);
                    if (n < 0)
                        return;
                    // One recv gives one datagram. An empty datagram gives 0 and is recorded as an
                    // empty line; only a negative result ends the thread.
                    add(std::string(b, (size_t)n));
                }
            }
        });
        // The loop has no regular end, and destroying a std::thread that is still joinable would
        // call std::terminate at exit, so it is detached.
        thread.detach();
    }
    void add(const std::string &l)
    {
        std::lock_guard<std::mutex> hold(lock);
        got.push_back(l);
    }
    std::vector<std::string> lines()
    {
        // Gives a copy made under the lock, so a caller can look through it while the receiving
        // thread adds more.
        std::lock_guard<std::mutex> hold(lock);
        return got;
    }
    // Waits for at least n lines, then for a quiet moment; gives them all and forgets them.
    std::vector<std::string> take(size_t n, int milliseconds = 5000)
    {
        // The result is not looked at: after a timeout take gives what did arrive, and the
        // caller's comparison then fails showing the lines themselves.
        waitFor([&] { return lines().size() >= n; }, milliseconds);
        size_t seen;
        // Ends only when the count has stood still for 150 ms. That is how a surplus line is
        // caught: take(1) gives two lines if a second one follows closely. take(0) skips the first
        // wait and so serves both to drain the receiver and to show that nothing was sent.
        do {
            seen = lines().size();
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        } while (lines().size() != seen);
        // The whole list is swapped out under one lock, so a line that came after the last count
        // is given too and is not lost.
        std::lock_guard<std::mutex> hold(lock);
        std::vector<std::string> out;
        out.swap(got);
        return out;
    }
    int fd = -1;
    std::thread thread;
    std::mutex lock;
    std::vector<std::string> got;
};

// Both receivers live as long as the process and are shared by the tests, so a line that one test
// leaves untaken would show up in the next one; SetUp drains g_udp, and tests that use TCP drain
// g_tcp themselves.
Receiver g_udp, g_tcp;
std::mutex g_doneLock;
std::vector<int> g_done;
// The completion callback given to format. Over TCP the outcome comes from the syslog task and not
// from the caller, hence the lock. The tests expect 0 for a line sent, 1 for one over the minute's
// limit, 4 for one below the severity threshold and SYSLOG_E_CONNECT for a refused connection.
void recordDone(int status)
{
    std::lock_guard<std::mutex> hold(g_doneLock);
    g_done.push_back(status);
}
// Leaves the list as it is, so that waitFor can poll its size; takeDone empties it and is for the
// final comparison.
std::vector<int> doneSoFar()
{
    std::lock_guard<std::mutex> hold(g_doneLock);
    return g_done;
}
std::vector<int> takeDone()
{
    std::lock_guard<std::mutex> hold(g_doneLock);
    std::vector<int> out;
    out.swap(g_done);
    return out;
}

// Storage handed to the key creations in SetUpTestSuite: one word for each of its eight single
// keys, and below one row of three elements for each of its four array keys. It is at file scope
// because the keys stay in use long after that function has returned.
uint32_t g_words[32];
uint32_t g_arrays[8][3];

// inet_addr gives the address in network byte order, so on a little-endian host this word is
// 0x0100007f. mirlKeySyslogServerId is set in that form.
uint32_t loopback() { return inet_addr("127.0.0.1"); }

void noop(int) {}

// A minute on the card's clock: the watchdog task wakes for a timer of its own and runs the
// client's minute timer, which opens a new minute.
void nextMinute()
{
    // Static, so that one watchdog is created and then started again at each call.
    static WDOG_ID kick = wdCreate();
    // Read before the clock moves. Read afterwards, it could already be the new minute, and the
    // wait below would then time out.
    uint32_t minute = uSyslogMin;
    zvkhostClockAdvance(60, 0);
    wdStart(kick, 1, noop, 0);
    // Waits for any other value, not for minute + 1, so it does not matter how far the minute
    // moved. A failed ASSERT ends this helper only; the test that called it goes on.
    ASSERT_TRUE(waitFor([&] { return uSyslogMin != minute; }));
}

// Makes a change and waits until the syslog task has read its record.
void changeAndWait(const std::function<int()> &change)
{
    // The count must be read before the change: the syslog task may read the record before
    // change() has even returned, and a count read after that would never be seen to move.
    uint32_t before = uSyslogMonitorEventCount;
    ASSERT_GE(change(), 0);
    // A change that posts no record to the syslog task fails here after five seconds, so this
    // helper suits only keys that the task watches.
    ASSERT_TRUE(waitFor([&] { return uSyslogMonitorEventCount != before; }));
    // The rule runs after the count: one more record read, or a quiet moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

// Sets a key and waits until the syslog task has read the change record.
void setAndWait(uint32_t key, uint32_t value, bool address = false)
{
    // Puts the key in hex into any failure reported from inside changeAndWait, which does not know
    // it.
    SCOPED_TRACE(testing::Message() << std::hex << key);
    changeAndWait([&] { return address ? dmSetIpAddr(key, value, 0) : dmSetUint32(key, value, 0); });
}

// The message number comes first and the port last, because nearly all callers use port 0; the
// third and fourth arguments are always null here. The tests read the result as positive for a
// line sent over UDP, 0 for a dropped one and SYSLOG_PIPE_RECORD for one handed to the syslog
// task. A flag of 1 lets a repeated message through.
int format(int number, const char *a1 = nullptr, const char *a2 = nullptr, TcpSyslogDone done = nullptr, int flag = 0,
           int port = 0)
{
    return TcpSyslog::tcpSyslogFormat(port, number, a1, a2, nullptr, nullptr, done, flag);
}

// The card, its keys and the syslog task come up once and are shared by the tests of the process.
// SetUp renews the minute and drains leftovers but resets no setting, so a test that changes the
// protocol, port, priority or limit has to put it back: 17, kUdpPort, 7 and 10.
class Syslog : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Bridge inherits this function, so googletest calls it again for that suite. A second run
        // would bind the receivers' ports and create the array keys again and fail, so only the
        // first one does the work.
        static bool up;
        if (up)
            return;
        up = true;
        // Without this, writing to a TCP connection that the peer has closed would end the whole
        // test process; the write now returns an error instead.
        signal(SIGPIPE, SIG_IGN);
        ASSERT_TRUE(cardUpTo(CardLevel::Sessions, {.store = dmTestStoreClear}));
        nlsInit();
        struct U {
            uint32_t key, value;
        } words[] = {{cKeySuTCPState, 1}, {cKeySuTCPStateAck, 0},     {mirlKeyTcpConfigTCPIPState, 1},
                     {cKeyBpNumPorts, 1}, {cKeyBpState, 2},           {0x08340003u, 0},
                     {0x08340004u, 1280}, {mirlKeyTmSessionStatus, 0}};
        int i = 0;
        // A creation that fails is taken to mean that the key is there already, and the value is
        // then set the ordinary way. The storage index moves on in both cases, so no two keys
        // share a word.
        for (const U &u : words)
            if (dmCreateUint32(u.key, dmGetDefault, dmSetDefault, nullptr, u.value, &g_words[i++], 1) != 0) {
                ASSERT_EQ(dmSetUint32(u.key, u.value, 0), 0) << std::hex << u.key;
            }
        i = 0;
        // These keys have one element per port, three here. After the creation each element is
        // also set to the default: 1 for kPeriphType and 0 for the others.
        for (uint32_t key :
             {kPeriphType, cKeyBpPeriphStatTonerOut, cKeyBpPeriphStatIntervNeeded, mirlKeyTcpPrintBusy}) {
            uint32_t def = key == kPeriphType ? 1 : 0;
            ASSERT_EQ(dmCreateUint32(key, dmGetDefaultArray, dmSetDefaultArray, nullptr, def, g_arrays[i++], 3), 0);
            for (uint32_t p = 0; p < 3; p++)
                dmSetUint32(key, def, p);
        }
        ASSERT_EQ(pmCreateDmKeys(), 0);
        g_udp.start(false, kUdpPort);
        g_tcp.start(true, kTcpPort);
        ASSERT_EQ(syslogInit(), 0);
        // The port is set before the server address further down, so that once the client knows
        // the loopback server its messages go to a port where g_udp already listens.
        ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kUdpPort, 0), 0);
        ASSERT_EQ(syslogActv(), 0);
        ASSERT_TRUE(waitFor([] { return taskNameToId("tSyslog") != -1; }));
        // The task's filters are in place once it reads the records of the keys it watches (the
        // queued-event key posts a record at every set).
        ASSERT_TRUE(waitFor([] {
            // A set made before the task has its filters may go unseen, so the key is set again in
            // each round with a wait of only 50 ms, until one of the records is counted or the
            // outer five seconds are up.
            uint32_t before = uSyslogMonitorEventCount;
            dmSetUint32(mirlKeySyslogSecurityEvent, 1, 0);
            return waitFor([&] { return uSyslogMonitorEventCount != before; }, 50);
        }));
        // A new server address makes the client send its start message; the take that follows
        // discards it so that the first test begins with nothing pending.
        setAndWait(mirlKeySyslogServerId, loopback(), true);
        g_udp.take(1);
    }
    void SetUp() override
    {
        // A new minute gives the test its full allowance of ten messages, whatever the test before
        // it used up. The drain comes afterwards so that it also removes anything the change of
        // minute brings.
        nextMinute();
        g_udp.take(0);
        takeDone();
    }
};

// ---- the line builder

TEST(SyslogLine, Cases)
{
    std::string long1(400, 'a'), long2(400, 'b'), long3(400, 'c');
    std::string raw600(600, 'r');
    // The number in the angle brackets is the facility times 8 plus the message's severity.
    // Facility 6 with severity 3 gives 6 * 8 + 3 = 51, facility 0 with severity 7 gives 7, and
    // facility 23 with severity 6 gives 184 + 6 = 190.
    struct Case {
        const char *name;
        uint32_t facility;
        const char *prefix;
        int number;
        // Elements not listed are null. A message with a number placeholder takes the number
        // itself in the pointer's bits: message 5 gets 12 that way, and the null given to message
        // 23 prints as 0. The null given to message 43, which expects a text, prints as nothing.
        const char *args[4];
        // When the arguments do not fit, the message's format stays unexpanded and the arguments
        // follow it, each in a field of 30 characters and then "...". A 400-character argument is
        // cut to its first 30; the single "d" is padded on the left with 29 blanks.
        std::string line;
    } cases[] = {
        {"paper jam on port 2 of two", 6, "Port [2]: ", 16, {}, "<51> Port [2]: printer: paper jam"},
        {"facility 0 severity 7: no blank", 0, "", 33, {}, "<7> printer: syslog started"},
        {"facility 23", 23, "", 43, {"x"}, "<190> printer: configuration change x"},
        {"a null argument prints empty", 6, "", 43, {nullptr}, "<54> printer: configuration change "},
        {"two texts",
         6,
         "",
         58,
         {"telnet", "10.0.0.5"},
         "<54> printer: Security: Security Configuration modified through the use of telnet by 10.0.0.5"},
        {"a number word",
         6,
         "",
         5,
         {(const char *)(intptr_t)12, "bad"},
         "<51> printer: config file error line: 12 bad"},
        {"a null number", 6, "", 23, {}, "<50> printer: peripheral fatal error: 0"},
        {"control bytes escaped", 6, "", 43, {"a\nb\x01"}, "<54> printer: configuration change a\\x0Ab\\x01"},
        {"raw line", 6, "", 0, {"hello"}, "<55> server: hello"},
        {"600-character raw line",
         6,
         "",
         0,
         {raw600.c_str()},
         "<55> server: (Error: String too long) " + std::string(30, 'r') + "..."},
        {"long arguments",
         6,
         "",
         42,
         {long1.c_str(), long2.c_str(), long3.c_str(), "d"},
         "<55> printer: %s %s %s %s " + std::string(30, 'a') + "... " + std::string(30, 'b') + "... " +
             std::string(30, 'c') + "... " + std::string(29, ' ') + "d..."},
    };
    for (const Case &c : cases) {
        char line[SYSLOG_LINE_MAX];
        int n = syslogBuildLine(line, c.facility, c.prefix, "printer", c.number, c.args);
        EXPECT_EQ(std::string(line), c.line) << c.name;
        // The returned length is that of the finished line without its terminator, the escapes
        // counted as printed: a line feed becomes the four characters \x0A.
        EXPECT_EQ(n, (int)c.line.size()) << c.name;
    }
}

// Arguments that fill the line exactly to its bound, and just past it.
TEST(SyslogLine, TheBoundOfALine)
{
    const char *header = "<54> printer: ";
    // The -1 is for the terminator. The placeholder's own two characters count against the bound
    // as well: "configuration change %s" has 23 characters and the printed "configuration change "
    // only 21. So the longest argument that is still expanded gives a line two characters short of
    // SYSLOG_LINE_MAX - 1.
    size_t room = SYSLOG_LINE_MAX - 1 - strlen(header) - strlen("configuration change %s");
    for (size_t extra : {room, room + 1}) {
        std::string arg(extra, 'x');
        const char *args[4] = {arg.c_str()};
        char line[SYSLOG_LINE_MAX];
        int n = syslogBuildLine(line, 6, "", "printer", 43, args);
        EXPECT_LT(n, SYSLOG_LINE_MAX);
        EXPECT_EQ(strlen(line), (size_t)n);
        bool expanded = extra == room;
        // One character more than room and the builder falls back to the unexpanded form, so a
        // "%s" left in the line tells which way was taken.
        EXPECT_EQ(std::string(line).find("%s") == std::string::npos, expanded) << extra;
    }
}

// ---- the client

// The formatter's corrections: port 5 of a one-port device is port 0 and a fault; message 200 is
// message 0, the raw line.
TEST_F(Syslog, BadPortAndNumber)
{
    // The counter runs on over the whole process, so the test compares differences: one fault for
    // the port and one for the number.
    uint32_t faults = uSyslogErrCount;
    // The corrected port is seen in the line as well: it carries no "Port" prefix.
    EXPECT_GT(format(16, nullptr, nullptr, nullptr, 0, 5), 0);
    EXPECT_GT(format(200, "raw text"), 0);
    EXPECT_EQ(g_udp.take(2), (std::vector<std::string>{"<51> printer: paper jam", "<55> server: raw text"}));
    EXPECT_EQ(uSyslogErrCount, faults + 2);
}

// A text of the kernel's at its severity, as message 35 + severity; bad input is refused.
TEST_F(Syslog, KernelText)
{
    struct Case {
        int severity;
        const char *text;
        int result;
    } cases[] = {{-1, "x", -1}, {8, "x", -1}, {3, "", -1}, {3, nullptr, -1}, {3, "from the kernel", 0}};
    for (const Case &c : cases)
        EXPECT_EQ(TcpSyslog::postSyslogFromKernel(c.severity, c.text), c.result) << c.severity;
    // Four of the five cases are refused. take(1) also waits for a quiet moment, so a line sent
    // for one of them would show here as an extra element. Severity 3 gives 6 * 8 + 3 = 51.
    EXPECT_EQ(g_udp.take(1), std::vector<std::string>{"<51> printer: from the kernel"});
}

// The second "same" is dropped as a repeat. "again" differs from it, so its first sending would
// pass in any case; it is the second one that shows flag 1 overriding the filter.
TEST_F(Syslog, Repetition)
{
    format(43, "same");
    format(43, "same");
    EXPECT_EQ(g_udp.take(1).size(), 1u);
    format(43, "again", nullptr, nullptr, 1);
    format(43, "again", nullptr, nullptr, 1);
    EXPECT_EQ(g_udp.take(2).size(), 2u);
}

TEST_F(Syslog, SeverityThreshold)
{
    // A lower number is more urgent, so a threshold of 3 lets severities 0 to 3 pass. Message 43
    // has severity 6 and is dropped; message 16 has severity 3 and goes.
    ASSERT_GE(dmSetUint32(mirlKeySyslogPriority, 3, 0), 0);
    EXPECT_EQ(format(43, "sev6", nullptr, recordDone), 0); // severity 6: dropped
    EXPECT_GT(format(16, nullptr, nullptr, recordDone, 1), 0); // severity 3: sent
    // The list holds the dropped message's code alone; that the other one was sent is known from
    // its positive result and from the line received.
    EXPECT_EQ(takeDone(), std::vector<int>{4});
    EXPECT_EQ(g_udp.take(1), std::vector<std::string>{"<51> printer: paper jam"});
    ASSERT_GE(dmSetUint32(mirlKeySyslogPriority, 7, 0), 0);
}

// Ten messages a minute: the eleventh is held back and counted; the next minute sends again;
// limit 0 limits nothing.
TEST_F(Syslog, PerMinuteLimit)
{
    uint32_t limited = uSyslogFilterLimitCount;
    // Each text has a number of its own, so that the repetition filter does not drop them and the
    // count alone decides. The callback goes with the eleventh only, so the list must end as just
    // {1}.
    for (int i = 1; i <= 11; i++)
        format(43, ("n" + std::to_string(i)).c_str(), nullptr, i == 11 ? recordDone : nullptr);
    // A limit that let the eleventh through would give eleven lines here, because take goes on
    // until the receiver is quiet.
    std::vector<std::string> got = g_udp.take(10);
    ASSERT_EQ(got.size(), 10u);
    EXPECT_EQ(got[9], "<54> printer: configuration change n10");
    EXPECT_EQ(uSyslogFilterLimitCount, limited + 1);
    EXPECT_EQ(takeDone(), std::vector<int>{1});
    nextMinute();
    format(43, "next minute");
    EXPECT_EQ(g_udp.take(1).size(), 1u);

    ASSERT_GE(dmSetUint32(mirlKeySyslogMax, 0, 0), 0);
    for (int i = 1; i <= 25; i++)
        format(43, ("u" + std::to_string(i)).c_str());
    EXPECT_EQ(g_udp.take(25).size(), 25u);
    // Back to ten a minute; SetUp does not do this.
    ASSERT_GE(dmSetUint32(mirlKeySyslogMax, 10, 0), 0);
}

// While the IPv4 stack is down messages are kept (once each; raw lines are not); when it comes
// up "syslog started", "powered up" and "ready to print" go first, then the kept ones.
TEST_F(Syslog, HeldBackThenSummary)
{
    // It is the syslog task that sets bSyslogMakeup, when it reads this key's record, so the test
    // has to wait for the task before it checks the flag or sends anything.
    setAndWait(mirlKeyTcpConfigTCPIPState, 0);
    EXPECT_EQ(bSyslogMakeup, 1u);
    format(43, "kept 1");
    format(45, "kept 2");
    // Flag 1 takes the repeat past the repetition filter, so that it reaches the code that keeps
    // messages; it must still come out only once below.
    format(45, "kept 2", nullptr, nullptr, 1);
    format(0, "a raw line");
    EXPECT_TRUE(g_udp.take(0).empty());
    setAndWait(mirlKeyTcpConfigTCPIPState, 1);
    // The order matters as well as the content: three summary lines first, then the kept messages
    // in the order they were given, without the raw line.
    EXPECT_EQ(g_udp.take(5), (std::vector<std::string>{
                                 "<55> printer: syslog started",
                                 "<52> printer: powered up",
                                 "<54> printer: ready to print",
                                 "<54> printer: configuration change kept 1",
                                 "<54> printer: authentication failed from kept 2",
                             }));
    EXPECT_EQ(bSyslogMakeup, 0u);
}

// Over TCP a message of another task goes through the syslog task; one connection per line,
// the line's bytes exactly; a refused connection reports 5.
TEST_F(Syslog, TcpTransport)
{
    // The values are the IP protocol numbers: 6 is TCP and 17 is UDP.
    ASSERT_GE(dmSetUint32(mirlKeySyslogProtocol, 6, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kTcpPort, 0), 0);
    // SetUp drains only the UDP receiver, so earlier TCP lines are dropped here.
    g_tcp.take(0);
    // The result says only that the message was handed over to the syslog task. Whether it was
    // sent is known later, through the callback.
    EXPECT_EQ(format(43, "over tcp", nullptr, recordDone), SYSLOG_PIPE_RECORD);
    EXPECT_EQ(g_tcp.take(1), std::vector<std::string>{"<54> printer: configuration change over tcp"});
    // Waits for the first outcome before the port changes, so that this message cannot be affected
    // by the new port and the two outcomes stand in a known order.
    ASSERT_TRUE(waitFor([] { return doneSoFar().size() == 1; }));
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kRefusedPort, 0), 0);
    format(43, "refused", nullptr, recordDone);
    ASSERT_TRUE(waitFor([] { return doneSoFar().size() == 2; }));
    EXPECT_EQ(takeDone(), (std::vector<int>{0, SYSLOG_E_CONNECT}));
    ASSERT_GE(dmSetUint32(mirlKeySyslogProtocol, 17, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kUdpPort, 0), 0);
}

// A child process of the test (a real peer), ended with the test.
class Peer {
public:
    // The strings are taken by value because execvp wants pointers to writable characters, and the
    // child uses its own copy of them. With an output path the child's stdout goes to that file,
    // emptied first; its stderr is discarded in either case.
    explicit Peer(std::vector<std::string> argv, const std::string &output = "")
    {
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // gone with the test, however it ends
            if (!output.empty()) {
                int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(fd, 1);
            }
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::vector<char *> args;
            for (std::string &a : argv)
                args.push_back(a.data());
            args.push_back(nullptr);
            execvp(args[0], args.data());
            // Reached only when the program could not be started. _exit leaves out the exit
            // handlers and buffered output that the child inherited from the test. The parent is
            // not told; it notices when its wait for the peer's port runs out.
            _exit(127);
        }
    }
    ~Peer()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    pid_t pid;
};

// A file that is not there yet reads as an empty string, so a caller can poll it from before the
// peer's first write.
std::string fileText(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// Finds out by making a real connection, which is closed again without a byte. The receiver sees
// an empty connection, and socat then adds nothing to its output.
bool listening(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0;
    ::close(s);
    return ok;
}

// Over TCP to real receivers: `socat -u TCP-LISTEN:...,fork -` writes each connection's bytes
// (the lines back to back, without terminators); rsyslog's imtcp reads their priority.
TEST_F(Syslog, TcpToSocatAndRsyslog)
{
    constexpr int kSocatPort = 5516, kRsyslogPort = 5517;
    // Declared before the two Peers and so destroyed after them: the programs that write into the
    // folder have ended by then.
    RunFolder peers("syslog-peers");
    ASSERT_TRUE(peers.ready());
    std::string folder = peers.path();
    std::string socatOut = folder + "/socat", rsyslogOut = folder + "/rsyslog";
    {
        // The inner block ends the stream's life, which writes the configuration out and closes it
        // before rsyslogd is started to read it.
        std::ofstream conf(folder + "/rsyslog.conf");
        conf << "global(workDirectory=\"" << folder << "\")\n"
             << "module(load=\"imtcp\")\ninput(type=\"imtcp\" address=\"127.0.0.1\" port=\"" << kRsyslogPort << "\")\n"
             << "template(name=\"f\" type=\"string\" string=\"%pri% %syslogfacility-text% %syslogseverity-text% "
                "%rawmsg%\\n\")\n"
             << "*.* action(type=\"omfile\" file=\"" << rsyslogOut << "\" template=\"f\")\n";
    }
    Peer socat({"socat", "-u", "TCP-LISTEN:" + std::to_string(kSocatPort) + ",bind=127.0.0.1,fork,reuseaddr", "-"},
               socatOut);
    // -n keeps rsyslogd in the foreground, so the process that Peer started is the daemon itself
    // and the signal in Peer's destructor reaches it. -i puts its pid file into the test's folder
    // instead of the system's.
    Peer rsyslog({"rsyslogd", "-n", "-f", folder + "/rsyslog.conf", "-i", folder + "/pid"});
    ASSERT_TRUE(waitFor([&] { return listening(kSocatPort) && listening(kRsyslogPort); }, 10000));

    ASSERT_GE(dmSetUint32(mirlKeySyslogProtocol, 6, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kSocatPort, 0), 0);
    format(43, "first", nullptr, recordDone);
    format(16, nullptr, nullptr, recordDone);
    // Each message is a connection of its own, and socat's children write them in the order
    // they get the processor.
    std::string one = "<54> printer: configuration change first", two = "<51> printer: paper jam";
    // An exact comparison, in either order: it also shows that the client adds no line end or
    // other separator of its own.
    EXPECT_TRUE(waitFor([&] {
        std::string got = fileText(socatOut);
        return got == one + two || got == two + one;
    })) << fileText(socatOut);
    // Changed only after both lines have arrived, so that neither of them can still be sent to the
    // new port.
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kRsyslogPort, 0), 0);
    format(33, nullptr, nullptr, recordDone);
    format(58, "telnet", "10.0.0.5", recordDone);
    // The line end comes from the template above, so the search matches up to the very end of the
    // message and a longer line does not pass. rsyslog takes 55 apart as facility 6 (lpr) * 8 +
    // severity 7 (debug).
    auto has = [&](const std::string &l) { return fileText(rsyslogOut).find(l + "\n") != std::string::npos; };
    EXPECT_TRUE(waitFor([&] {
        return has("55 lpr debug <55> printer: syslog started") &&
               has("54 lpr info <54> printer: Security: Security Configuration modified through the use of telnet by "
                   "10.0.0.5");
    })) << fileText(rsyslogOut);
    EXPECT_TRUE(waitFor([] { return doneSoFar().size() == 4; }));
    EXPECT_EQ(takeDone(), (std::vector<int>{0, 0, 0, 0}));
    ASSERT_GE(dmSetUint32(mirlKeySyslogProtocol, 17, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kUdpPort, 0), 0);
}

// ---- settings

TEST(SyslogSettings, Validators)
{
    // Values on both sides of each bound, for instance ports 0, 1, 65535 and 65536. The validators
    // for the limit and the priority accept even 5000 and 9; the upper bound of 1000 on the limit
    // applies when the key is set in a session, which CommitRuleAndSetMethod checks.
    struct Case {
        int (*validate)(uint32_t, const void *, uint32_t);
        uint32_t value;
        int result;
    } cases[] = {
        {validateSyslogCtrl, 0, 0},
        {validateSyslogCtrl, 1, 0},
        {validateSyslogCtrl, 2, -1},
        {validateSyslogLoggingStatus, 1, 0},
        {validateSyslogLoggingStatus, 2, -1},
        {validateSyslogProtocol, 6, 0},
        {validateSyslogProtocol, 17, 0},
        {validateSyslogProtocol, 7, -1},
        {validateSyslogPort, 0, -1},
        {validateSyslogPort, 1, 0},
        {validateSyslogPort, 65535, 0},
        {validateSyslogPort, 65536, -1},
        {validateSyslogFacility, 0, 0},
        {validateSyslogFacility, 23, 0},
        {validateSyslogFacility, 24, -1},
        {validateSyslogMax, 5000, 0},
        {validateSyslogPriority, 9, 0},
        {validateSyslogIpAddr, 0, 0},
        {validateSyslogIpAddr, 0x0100000a, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.validate(0, &c.value, 4), c.result) << c.value;
    // Logging on without a server is refused with error 5. The same empty server is accepted with
    // logging off, so the settings can be cleared together.
    EXPECT_EQ(validateLoggingStatus("", 1), -1);
    EXPECT_EQ(errnoGet(), 5);
    EXPECT_EQ(validateLoggingStatus("10.0.0.1", 1), 0);
    EXPECT_EQ(validateLoggingStatus("", 0), 0);
}

// Sets one four-byte value in an open session. The callers pass type 0 for a number and type 2 for
// the server's address; the memset leaves all other fields of the object zero.
int setInSession(void *session, uint32_t key, uint32_t type, uint32_t value)
{
    tmSessionObject_t o;
    memset(&o, 0, sizeof o);
    o.key = key;
    o.type = type;
    o.value = &value;
    o.length = 4;
    return tmSet(session, &o);
}

// CCC logging on needs a server and a port; the limit goes to 1000; a server must be a host.
TEST_F(Syslog, CommitRuleAndSetMethod)
{
    struct Case {
        uint32_t logging, server;
        int result;
    } cases[] = {{1, 0, -1}, {1, inet_addr("10.1.1.1"), 0}, {0, 0, 0}};
    // Each case has a session of its own that ends in tmAbort, so the values of one case are
    // neither stored nor seen by the next.
    for (const Case &c : cases) {
        int error = 0;
        void *s = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
        ASSERT_NE(s, nullptr);
        ASSERT_GE(setInSession(s, mirlKeySyslogLoggingStatus, 0, c.logging), 0);
        ASSERT_GE(setInSession(s, mirlKeySyslogServerId, 2, c.server), 0);
        // The rule is called directly on the session's pending values; nothing is committed, so
        // the client's real settings stay as they are. Logging on with server 0 is the one
        // refused.
        EXPECT_EQ(syslogMgrCommitValidate(s, &error), c.result) << c.logging << " " << c.server;
        tmAbort(s);
    }
    int error = 0;
    void *s = tmOpenSession(eCfgTelnet | eCfgReadWrite, &error);
    ASSERT_NE(s, nullptr);
    EXPECT_LT(setInSession(s, mirlKeySyslogPort, 0, 0), 0);
    EXPECT_LT(setInSession(s, mirlKeySyslogPort, 0, 65536), 0);
    EXPECT_LT(setInSession(s, mirlKeySyslogMax, 0, 1001), 0);
    EXPECT_GE(setInSession(s, mirlKeySyslogMax, 0, 1000), 0);
    EXPECT_LT(setInSession(s, mirlKeySyslogServerId, 2, inet_addr("255.255.255.255")), 0);
    tmAbort(s);
}

// The peer of a client connection: IPv4 as dotted text, an IPv4-mapped IPv6 peer as its IPv4
// address, any other IPv6 peer in IPv6 text.
TEST_F(Syslog, ConfiguringClientAddress)
{
    struct Case {
        int family;
        const char *listen, *from, *recorded;
    } cases[] = {{AF_INET, "127.0.0.1", "127.0.0.1", "127.0.0.1"},
                 {AF_INET6, "::", "127.0.0.1", "127.0.0.1"},
                 {AF_INET6, "::1", "::1", "::1"}};
    for (const Case &c : cases) {
        // The listening end uses the card's socket calls and the client end the host's. Each has
        // constants and address structures of its own, the card's with a length field that has to
        // be filled in, and each socket is closed with the call of its own side.
        int l = rtosSocket(c.family == AF_INET ? RTOS_AF_INET : RTOS_AF_INET6, RTOS_SOCK_STREAM, 0);
        ASSERT_GE(l, 0);
        rtos_sockaddr_storage a = {};
        rtos_socklen_t length;
        if (c.family == AF_INET) {
            auto *v4 = (rtos_sockaddr_in *)&a;
            v4->sin_len = sizeof *v4;
            v4->sin_family = RTOS_AF_INET;
            v4->sin_port = htons(5600);
            rtosInet_pton(RTOS_AF_INET, c.listen, &v4->sin_addr);
            length = sizeof *v4;
        } else {
            auto *v6 = (rtos_sockaddr_in6 *)&a;
            v6->sin6_len = sizeof *v6;
            v6->sin6_family = RTOS_AF_INET6;
            v6->sin6_port = htons(5600);
            rtosInet_pton(RTOS_AF_INET6, c.listen, &v6->sin6_addr);
            length = sizeof *v6;
        }
        int on = 1;
        // The cases bind port 5600 one after the other; without this the bind could fail while a
        // connection of the previous case is still in TIME_WAIT.
        rtosSetsockopt(l, RTOS_SOL_SOCKET, RTOS_SO_REUSEADDR, &on, sizeof on);
        ASSERT_EQ(rtosBind(l, (rtos_sockaddr *)&a, length), 0) << c.listen;
        ASSERT_EQ(rtosListen(l, 1), 0);
        // A colon in the text marks an IPv6 address. The client's family may differ from the
        // listener's, as in the second row.
        int peer = socket(strchr(c.from, ':') ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        if (strchr(c.from, ':')) {
            sockaddr_in6 to = {};
            to.sin6_family = AF_INET6;
            to.sin6_port = htons(5600);
            inet_pton(AF_INET6, c.from, &to.sin6_addr);
            ASSERT_EQ(connect(peer, (sockaddr *)&to, sizeof to), 0);
        } else {
            sockaddr_in to = {};
            to.sin_family = AF_INET;
            to.sin_port = htons(5600);
            inet_pton(AF_INET, c.from, &to.sin_addr);
            ASSERT_EQ(connect(peer, (sockaddr *)&to, sizeof to), 0);
        }
        // One thread is enough for both ends: connect completes as soon as the kernel has put the
        // connection into the listener's backlog, and accept takes it from there.
        int s = rtosAccept(l, nullptr, nullptr);
        ASSERT_GE(s, 0);
        dmSetString(mirlKeySyslogLastClientIP, "before", 0);
        EXPECT_EQ(TcpSyslog::updateLastClientIPAddress(s), 0);
        // 46 bytes hold the longest text of an IPv6 address, 45 characters, and its terminator.
        char text[46] = "";
        dmGetString(mirlKeySyslogLastClientIP, text, sizeof text, 0);
        EXPECT_STREQ(text, c.recorded) << c.listen << " " << c.from;
        zvk_close(s);
        zvk_close(l);
        ::close(peer);
    }
}

// "/dev/syslog": one open at a time; a written line, not terminated, arrives as message 0.
TEST_F(Syslog, Device)
{
    int fd = zvk_open("/dev/syslog", O_WRONLY, 0);
    ASSERT_GE(fd, 0);
    EXPECT_LT(zvk_open("/dev/syslog", O_WRONLY, 0), 0);
    // Only the first 12 bytes are written, which is exactly "written line". The rest shows that
    // the driver goes by the length given and not by a terminator.
    const char bytes[] = "written lineGARBAGE";
    EXPECT_EQ(zvk_write(fd, bytes, 12), 12);
    EXPECT_EQ(g_udp.take(1), std::vector<std::string>{"<55> server: written line"});
    EXPECT_EQ(zvk_close(fd), 0);
    // The second open was refused while the device was open; this one shows that closing it makes
    // it free again.
    fd = zvk_open("/dev/syslog", O_WRONLY, 0);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(zvk_close(fd), 0);
}

// ---- the security event log

// The printer's event log: a python http.server on the port the card reads from 0x8340150.
class EventLogPeer {
public:
    EventLogPeer()
    {
        // The process number keeps runs at the same time apart, and a file left under the same
        // name is removed first, because its lines would be counted as posts.
        record = std::string("/tmp/syslog-eventlog-") + std::to_string(getpid()) + ".jsonl";
        remove(record.c_str());
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); // gone with the test, however it ends
            execlp("python3", "python3", SYSLOG_TEST_DIR "/eventLogPeer.py", std::to_string(kPrinterPort).c_str(),
                   record.c_str(), (char *)nullptr);
            _exit(127);
        }
        // The constructor returns only when the server accepts a connection or 30 seconds have
        // passed, time enough for python to start. It does not fail by itself; the test has to
        // check up.
        up = waitFor(
            [] {
                int s = socket(AF_INET, SOCK_STREAM, 0);
                sockaddr_in a = {};
                a.sin_family = AF_INET;
                a.sin_port = htons(kPrinterPort);
                a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
                bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0;
                ::close(s);
                return ok;
            },
            30000);
    }
    ~EventLogPeer()
    {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        remove(record.c_str());
    }
    // The JSON lines of the posts so far, once there are at least `count` (or the time is up).
    std::vector<std::string> posts(size_t count = 0)
    {
        // With a count of 0 the condition holds at once, so posts() shows what is there now
        // without waiting.
        waitFor([&] { return read().size() >= count; }, 10000);
        return read();
    }
    // Reads the whole file anew each time, one element for each line. As long as the server has
    // written nothing, a file that is not there gives an empty list.
    std::vector<std::string> read()
    {
        std::vector<std::string> out;
        std::ifstream in(record);
        for (std::string l; std::getline(in, l);)
            out.push_back(l);
        return out;
    }
    std::string record;
    pid_t pid;
    bool up = false;
};

// The line the peer writes for one post, character for character. The body stands inside a JSON
// string, so its quotes and line ends are escaped there. The message is inserted as given: the
// caller passes it already escaped for XML, as in "&lt;x&gt;", and writes its quotes with a
// backslash.
std::string jsonBody(const std::string &message, int priority)
{
    std::string body = "<?xml version=\\\"1.0\\\" encoding=\\\"UTF-8\\\"?>\\r\\n  <event>\\r\\n    <priority>" +
                       std::to_string(priority) + "</priority>\\r\\n    <message>" + message +
                       "</message>\\r\\n  </event>\\r\\n";
    return "{\"path\": \"/qv/device/eventlog?update=xml\", \"type\": \"text/xml; charset=UTF-8\", \"body\": \"" + body +
           "\"}";
}

uint32_t g_printerPort;

// With CCC logging on, events arrive in order at both peers; the sixteenth queued before the
// syslog task runs is dropped; "CCC logging stopped" still goes, later events do not.
TEST_F(Syslog, SecurityEvents)
{
    EventLogPeer printer;
    ASSERT_TRUE(printer.up) << "the printer's event log does not answer";
    // The fifteen events below would run into the limit of ten a minute, so it is switched off
    // here and set back at the end.
    ASSERT_GE(dmSetUint32(mirlKeySyslogMax, 0, 0), 0);
    // An empty client address, so that the texts expected below hold source_IP="".
    ASSERT_GE(dmSetString(mirlKeySyslogLastClientIP, "", 0), 0);
    // Before the printer has told its web port (the key does not exist yet) the events go to
    // the syslog server only.
    setAndWait(mirlKeySyslogLoggingStatus, 1);
    EXPECT_EQ(g_udp.take(2), (std::vector<std::string>{
                                 "<53> printer: CCC logging started; source_IP=\"\" outcome=success",
                                 "<53> printer: Netvora logging started; source_IP=\"\" outcome=success",
                             }));
    EXPECT_TRUE(printer.posts().empty());
    if (dmCreateUint32(kPrinterWebPort, dmGetDefault, dmSetDefault, nullptr, kPrinterPort, &g_printerPort, 1) != 0) {
        ASSERT_GE(dmSetUint32(kPrinterWebPort, kPrinterPort, 0), 0);
    }
    // The printer's web server is in use once it also issues sessions (permission status 2).
    static uint32_t webStatus;
    if (dmCreateUint32(kPrinterWebStatus, dmGetDefault, dmSetDefault, nullptr, 2, &webStatus, 1) != 0) {
        ASSERT_GE(dmSetUint32(kPrinterWebStatus, 2, 0), 0);
    }
    // Holding this semaphore keeps the syslog task from taking events out while the loop fills the
    // queue, so all sixteen are posted before the first is handled.
    semTake(semSyslogFormat, -1);
    // securityEventLog gives 0 for the sixteenth too, so the caller does not learn of the drop;
    // only the missing line shows it. The first event carries "&", "<" and ">" to show that they
    // reach the syslog server as they are and the printer's event log escaped.
    for (int i = 1; i <= 16; i++)
        EXPECT_EQ(securityEventLog(0, 4, "event %d <%s>", i, i == 1 ? "a&b" : "x"), 0);
    semGive(semSyslogFormat);
    std::vector<std::string> expected;
    for (int i = 1; i <= 15; i++)
        expected.push_back("<52> printer: event " + std::to_string(i) + (i == 1 ? " <a&b>" : " <x>"));
    EXPECT_EQ(g_udp.take(15), expected);
    std::vector<std::string> posts = printer.posts(15);
    // ASSERT and not EXPECT, because the lines below index into the list.
    ASSERT_EQ(posts.size(), 15u);
    EXPECT_EQ(posts[0], jsonBody("event 1 &lt;a&amp;b&gt;", 4));
    EXPECT_EQ(posts[14], jsonBody("event 15 &lt;x&gt;", 4));

    // The printer's link ready with CCC logging on: the start-up announcement, to the printer's
    // event log and to the syslog server (the printer's web server answers at once).
    setAndWait(cKeyBpState, 4);
    EXPECT_EQ(g_udp.take(2), (std::vector<std::string>{"<53> printer: CCC logging started; outcome=success",
                                                       "<53> printer: Netvora logging started; outcome=success"}));
    // The fifteen events and the two announcements make 17.
    posts = printer.posts(17);
    ASSERT_EQ(posts.size(), 17u);
    EXPECT_EQ(posts[15], jsonBody("CCC logging started; outcome=success", 5));
    EXPECT_EQ(posts[16], jsonBody("Netvora logging started; outcome=success", 5));
    EXPECT_EQ(isSecondaryAvailableForLogging, 1u);
    // The link going down is reported as the printer powering up.
    setAndWait(cKeyBpState, 2);
    EXPECT_EQ(g_udp.take(1), std::vector<std::string>{"<52> printer: powered up"});

    setAndWait(mirlKeySyslogLoggingStatus, 0);
    EXPECT_EQ(g_udp.take(1),
              std::vector<std::string>{"<52> printer: CCC logging stopped; source_IP=\"\" outcome=success"});
    EXPECT_EQ(isPrinterLoggingEnabled, 0u);
    EXPECT_EQ(securityEventLog(0, 4, "late"), 0);
    EXPECT_TRUE(g_udp.take(0).empty());
    // 17 posts and "CCC logging stopped" make 18. The "powered up" line went to the syslog server
    // only, and "late" to neither.
    posts = printer.posts(18);
    ASSERT_EQ(posts.size(), 18u);
    EXPECT_EQ(posts[17], jsonBody("CCC logging stopped; source_IP=\\\"\\\" outcome=success", 4));
    ASSERT_GE(dmSetUint32(mirlKeySyslogMax, 10, 0), 0);
}

// The reply to a posted event in full, blanks and line ends included; the tests compare the whole
// text, so a change of layout in the handler must be made here too.
std::string answer(const char *status)
{
    return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n   <response>\r\n     <status>") + status +
           "</status>\r\n   </response>";
}

std::string put(const std::string &body)
{
    char reply[SECURITY_EVENT_BODY + 1] = "";
    // A result of -1 means that the outcome is not known yet, as with a send over TCP that the
    // syslog task makes; it is then read with securityEventReadStatus and put into the same form
    // as a direct reply. -2 from that call means that no status came and is turned into "(none)",
    // which equals no real answer.
    int n = securityEventLogFilePutHandler(body.data(), (int)body.size(), reply, sizeof reply);
    if (n == -1) {
        int status = securityEventReadStatus(1000);
        return status == -2 ? "(none)" : answer(securityEventStatusName(status));
    }
    return std::string(reply, (size_t)(n > 0 ? n : 0));
}

// Inserts both texts unescaped, so the result is well formed only if they hold no markup
// characters.
std::string event(const std::string &priority, const std::string &message)
{
    return "<?xml version=\"1.0\"?><event><priority>" + priority + "</priority><message>" + message +
           "</message></event>";
}

// What the printer's posted events are answered.
TEST_F(Syslog, PostedEvents)
{
    // The flags are set directly and not through mirlKeySyslogLoggingStatus, so that no
    // announcement lines mix with those expected below.
    isPrinterLoggingEnabled = 1;
    isPrinterLoggingDisabled = 0;
    struct Case {
        const char *name;
        std::string body;
        const char *status;
        // Null means that the event is refused and nothing may reach the syslog server. In the
        // case "600 bytes" 540 characters of message and 77 of markup make a body of 617 bytes.
        const char *line;
    } cases[] = {
        {"an event", event("4", "posted"), "SUCCESS", "<52> printer: posted"},
        {"priority 9", event("9", "x"), "ERROR_UNKNOWN_PRIORITY", nullptr},
        {"priority -1", event("-1", "x"), "ERROR_UNKNOWN_PRIORITY", nullptr},
        {"a message inside the priority",
         "<event><priority>9<message>x</message></priority><message>x</message></event>", "ERROR_UNKNOWN_PRIORITY",
         nullptr},
        {"empty message", event("3", ""), "ERROR_INVALID_LENGTH", nullptr},
        {"no message", "<event><priority>3</priority></event>", "ERROR_INVALID_LENGTH", nullptr},
        {"600 bytes", event("4", std::string(540, 'm')), "ERROR_ERROR", nullptr},
        {"empty body", "", "ERROR_ERROR", nullptr},
        {"not XML", "priority=4 message=x", "ERROR_INVALID_XML_FILE", nullptr},
        {"a line end stays in the line", event("2", "one\ntwo"), "SUCCESS", "<50> printer: one\\x0Atwo"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(put(c.body), answer(c.status)) << c.name;
        // With no line expected this is take(0): it waits for the quiet moment only, and the
        // comparison with an empty list then shows that the refused event was not sent on.
        std::vector<std::string> got = g_udp.take(c.line != nullptr ? 1 : 0, 1000);
        EXPECT_EQ(got, c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.name;
    }

    isPrinterLoggingEnabled = 0;
    EXPECT_EQ(put(event("4", "off")), answer("ERROR_LOGGING_DISABLED"));
    isPrinterLoggingEnabled = 1;

    // Clearing the server: "syslog ended" still reaches the server just removed.
    setAndWait(mirlKeySyslogServerId, 0, true);
    EXPECT_EQ(g_udp.take(1), (std::vector<std::string>{"<55> printer: syslog ended",
                                                       "<52> printer: Netvora logging stopped; source_IP=\"\" "
                                                       "outcome=success"}));
    EXPECT_EQ(put(event("4", "x")), answer("ERROR_SYSLOG_SERVER_NOT_CONFIGURED"));
    setAndWait(mirlKeySyslogServerId, loopback(), true);
    g_udp.take(1);

    ASSERT_GE(dmSetUint32(mirlKeySyslogProtocol, 6, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kRefusedPort, 0), 0);
    EXPECT_EQ(put(event("4", "x")), answer("ERROR_SYSLOG_FAILED_TO_CONNECT"));
    // The server is still unreachable, yet the answer names the priority: the event is checked
    // before a connection is tried.
    EXPECT_EQ(put(event("9", "x")), answer("ERROR_UNKNOWN_PRIORITY"));
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kTcpPort, 0), 0);
    g_tcp.take(0);
    EXPECT_EQ(put(event("4", "over tcp")), answer("SUCCESS"));
    EXPECT_EQ(g_tcp.take(1), std::vector<std::string>{"<52> printer: over tcp"});
    ASSERT_GE(dmSetUint32(mirlKeySyslogProtocol, 17, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kUdpPort, 0), 0);
    isPrinterLoggingEnabled = 0;
}

// The printer posting over HTTP: the web server's engine on a fake connection layer, driven the
// way the task's loop drives a service's descriptors.
class Bridge : public Syslog {
protected:
    void SetUp() override
    {
        Syslog::SetUp();
        fakeNetSetUp();
        // Counted before ewsInit and compared after ewsShutdown, so whatever the web server takes
        // for itself has to be given back too, not only the buffers of the requests.
        descriptors = fakeNetFreeDescriptors();
        ASSERT_EQ(ewsInit(), 0);
        ASSERT_EQ(securityLogInit(), 0);
        nm = qvNgEventOpen();
        ASSERT_GE(nm, 0);
        isPrinterLoggingEnabled = 1;
        isPrinterLoggingDisabled = 0;
    }
    void TearDown() override
    {
        isPrinterLoggingEnabled = 0;
        // Checked before ewsShutdown, so that a context left behind by a request is still there to
        // be seen.
        EXPECT_EQ(ewsContextCount(), 0u);
        ewsShutdown();
        qvNgEventClose(nm);
        EXPECT_EQ(fakeNetFreeDescriptors(), descriptors) << "network buffers not given back";
        // Starts at 9 so that a read which stores nothing is not taken for the expected 0.
        uint32_t busy = 9;
        EXPECT_GE(dmGetUint32(mirlKeySyslogBridgeBusy, &busy, 0), 0);
        EXPECT_EQ(busy, 0u) << "the busy key returns to 0 however a request ends";
    }
    // The length header is computed from the body, so even the oversized events are complete
    // requests and are refused for their content, not for missing bytes.
    static std::string request(const std::string &body, const char *type = "text/xml", const char *method = "POST")
    {
        return std::string(method) + " /event_log.htm HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: " + type +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    // Rounds of the task's loop for the connections' service descriptors, until each answered.
    void drive(std::vector<FakeConnection *> connections)
    {
        // At most 500 rounds with waits of up to 20 ms, so a request that never finishes fails the
        // test after about ten seconds of waiting instead of hanging it.
        for (int round = 0; round < 500; round++) {
            for (FakeConnection *f : connections)
                if (f->handle.notifySetup != nullptr)
                    f->handle.notifySetup(&f->handle, nm);
            ewsRun();
            bool waiting = false;
            fd_set reads;
            FD_ZERO(&reads);
            FD_SET(nm, &reads);
            for (FakeConnection *f : connections) {
                if (f->handle.setFds != nullptr)
                    f->handle.setFds(&f->handle, &reads, nullptr);
                // A connection still waits as long as either callback is set; once both are null
                // for all connections, everything has been answered. The pointers are tested again
                // at each use because running the server can change them.
                waiting = waiting || f->handle.setFds != nullptr || f->handle.notifySetup != nullptr;
            }
            if (!waiting)
                return;
            // Built anew in each round, because a select call may change the time it is given.
            struct timeval tick = {0, 20000};
            // On a timeout, or an error, the sets are not looked at; the next round sets the
            // notifications up again and rebuilds them.
            if (qvSelect(FD_SETSIZE, &reads, nullptr, nullptr, &tick) <= 0)
                continue;
            qvEvent_t e;
            if (FD_ISSET(nm, &reads))
                qvNgEventRead(nm, &e);
            for (FakeConnection *f : connections)
                if (f->handle.checkFds != nullptr)
                    f->handle.checkFds(&f->handle, &reads, nullptr);
            ewsRun();
        }
        ADD_FAILURE() << "a request still waits";
    }
    // The answer's body, its chunks joined when it is chunked.
    static std::string body(const FakeConnection &f)
    {
        // An answer without the end of its headers gives an empty body, which then fails the
        // caller's comparison.
        size_t at = f.sent.find("\r\n\r\n");
        if (at == std::string::npos)
            return "";
        std::string rest = f.sent.substr(at + 4);
        if (f.sent.substr(0, at).find("Transfer-Encoding: chunked") == std::string::npos)
            return rest;
        std::string joined;
        // Each round reads a size in hex and that many bytes. For "5\r\nhello\r\n0\r\n\r\n" the
        // first size ends at 1, the five bytes start at 3, and p becomes 1 + 2 + 5 + 2 = 10, where
        // the size 0 ends the loop with "hello". An answer that stops before its last chunk gets
        // "(cut)" added, so that the comparison shows why it failed.
        for (size_t p = 0;;) {
            size_t end = rest.find("\r\n", p);
            if (end == std::string::npos)
                return joined + "(cut)";
            size_t n = std::stoul(rest.substr(p, end - p), nullptr, 16);
            if (n == 0)
                return joined;
            joined += rest.substr(end + 2, n);
            p = end + 2 + n + 2;
        }
    }
    uint32_t descriptors = 0;
    int nm = -1;
};

TEST_F(Bridge, PostedOverHttp)
{
    struct Case {
        const char *name;
        // False makes the connection come from an address other than loopback; the same request is
        // then answered as if the page did not exist.
        bool loopback;
        std::string wire;
        const char *status; // the answer's status line
        const char *answer; // its status name, or null for none
        const char *line;
    } cases[] = {
        {"an event", true, request(event("4", "over http")), "HTTP/1.1 200 OK", "SUCCESS", "<52> printer: over http"},
        {"a bad priority", true, request(event("9", "x")), "HTTP/1.1 200 OK", "ERROR_UNKNOWN_PRIORITY", nullptr},
        {"600 bytes", true, request(event("4", std::string(560, 'm'))), "HTTP/1.1 200 OK", "ERROR_ERROR", nullptr},
        {"another client", false, request(event("4", "x")), "HTTP/1.1 404 Not Found", nullptr, nullptr},
        {"a character set", true, request(event("4", "x"), "text/xml; charset=UTF-8"), "HTTP/1.1 404 Not Found",
         nullptr, nullptr},
        {"a GET", true, "GET /event_log.htm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "HTTP/1.1 404 Not Found", nullptr,
         nullptr},
    };
    for (const Case &c : cases) {
        FakeConnection f(c.loopback);
        f.receive(c.wire);
        drive({&f});
        EXPECT_EQ(f.sent.substr(0, f.sent.find("\r\n")), c.status) << c.name;
        if (c.answer != nullptr) {
            EXPECT_EQ(body(f), answer(c.answer)) << c.name;
        }
        // Checked for refused requests too: nothing of them may reach the syslog server, whatever
        // the HTTP answer was.
        std::vector<std::string> got = g_udp.take(c.line != nullptr ? 1 : 0, 1000);
        EXPECT_EQ(got, c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>{}) << c.name;
    }
    isPrinterLoggingEnabled = 0;
    FakeConnection off(true);
    off.receive(request(event("4", "off")));
    drive({&off});
    EXPECT_EQ(body(off), answer("ERROR_LOGGING_DISABLED"));
}

TEST_F(Bridge, OverTcpTheAnswerWaitsForTheSendAndASecondEventForTheFirst)
{
    ASSERT_GE(dmSetUint32(mirlKeySyslogProtocol, 6, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kRefusedPort, 0), 0);
    {
        FakeConnection f(true);
        f.receive(request(event("4", "x")));
        drive({&f});
        EXPECT_EQ(body(f), answer("ERROR_SYSLOG_FAILED_TO_CONNECT"));
    }
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kTcpPort, 0), 0);
    g_tcp.take(0);
    {
        FakeConnection first(true);
        first.receive(request(event("4", "first")));
        drive({&first});
        EXPECT_EQ(body(first), answer("SUCCESS"));
        EXPECT_EQ(g_tcp.take(1), std::vector<std::string>{"<52> printer: first"});
    }
    {
        // Another event being handled: this one waits until the busy key is 0.
        ASSERT_GE(dmSetUint32(mirlKeySyslogBridgeBusy, 1, 0), 0);
        FakeConnection second(true);
        second.receive(request(event("3", "second")));
        // The rounds are run by hand because drive would go on until the request is answered and
        // report a failure here, where waiting is what is expected.
        for (int round = 0; round < 5; round++) {
            second.handle.notifySetup(&second.handle, nm);
            ewsRun();
        }
        EXPECT_EQ(second.sent, "") << "the second waits while the first is handled";
        EXPECT_TRUE(g_tcp.take(0, 300).empty());
        ASSERT_GE(dmSetUint32(mirlKeySyslogBridgeBusy, 0, 0), 0);
        drive({&second});
        EXPECT_EQ(body(second), answer("SUCCESS"));
        EXPECT_EQ(g_tcp.take(1), std::vector<std::string>{"<51> printer: second"});
    }
    {
        // A client that goes before its answer: the next event is not held up, nor answered
        // with the first one's status.
        auto gone = std::make_unique<FakeConnection>(true);
        gone->receive(request(event("4", "gone")));
        // The connection goes before any round of drive, yet its event has been accepted and its
        // line must still arrive.
        gone.reset();
        EXPECT_EQ(g_tcp.take(1), std::vector<std::string>{"<52> printer: gone"});
        // The next event is made to fail on purpose. If the status of the event whose client has
        // gone were still lying there, this one would be answered SUCCESS.
        ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kRefusedPort, 0), 0);
        FakeConnection next(true);
        next.receive(request(event("4", "next")));
        drive({&next});
        EXPECT_EQ(body(next), answer("ERROR_SYSLOG_FAILED_TO_CONNECT"));
    }
    ASSERT_GE(dmSetUint32(mirlKeySyslogProtocol, 17, 0), 0);
    ASSERT_GE(dmSetUint32(mirlKeySyslogPort, kUdpPort, 0), 0);
}

} // namespace

// ---- the reported changes

// CCC logging on (its announcements taken), so that audit texts go out.
void auditsOn()
{
    // Audit texts come faster than ten a minute, so the limit is off; it stays off, and logging
    // on, after the test that called this.
    ASSERT_GE(dmSetUint32(mirlKeySyslogMax, 0, 0), 0);
    // Switched on only when it is off. When it is on already there is no announcement, and the
    // take would wait its full five seconds for nothing.
    if (dmGetUint32Or(mirlKeySyslogLoggingStatus, 0, 0) != 1) {
        setAndWait(mirlKeySyslogLoggingStatus, 1);
        g_udp.take(1);
    }
    ASSERT_EQ(isPrinterLoggingEnabled, 1u);
}

// An IKE policy of version 2, with everything not named here zero. The expected texts show how the
// identity types print: 2 as "IP_Address", 3 as "FQDN" and 4 as "E-mail".
PmIpsecPolicy ikev2Policy(const char *name, uint32_t local, uint32_t remote, uint32_t localType, uint32_t remoteType)
{
    PmIpsecPolicy p;
    memset(&p, 0, sizeof p);
    snprintf(p.name, sizeof p.name, "%s", name);
    p.type = PM_KIND_CUSTOM;
    p.keying.keyingMode = PM_KEYING_IKE;
    p.keying.ike.version = 2;
    p.keying.ike.auth = local;
    p.keying.ike.remoteAuth = remote;
    p.keying.ike.localId.type = localType;
    p.keying.ike.remoteId.type = remoteType;
    return p;
}

// Each rule's exact text for a change made the way a configurator makes it, with the web
// client's address that the change came from.
TEST_F(Syslog, AuditRules)
{
    auditsOn();
    // Static, because the keys created on this storage stay in use after the test has ended.
    static unsigned char ca[SEC_ITEM_MAX], identity[SEC_ITEM_MAX];
    static const unsigned char kEmpty[1] = {0};
    static char password[17], setName[256], getName[256];
    static uint32_t offline[3];
    // A negative count means that the key does not exist. The first key stands for all six: they
    // are created together or found together.
    if (dmNumObjects(mirlKeyTLSTrustedCACertificate) < 0) {
        ASSERT_EQ(dmCreateUniCode(mirlKeyTLSTrustedCACertificate, dmGetDefault, dmSetDefault, nullptr, kEmpty, 1,
                                  SEC_ITEM_MAX, ca, 1),
                  0);
        ASSERT_EQ(dmCreateUniCode(mirlKeySSLCertificate, dmGetDefault, dmSetDefault, nullptr, kEmpty, 1, SEC_ITEM_MAX,
                                  identity, 1),
                  0);
        ASSERT_EQ(dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, nullptr, "", 17, password, 1),
                  0);
        ASSERT_EQ(dmCreateString(mirlKeySnmpSetCommunity, dmGetDefault, dmSetDefault, nullptr, "", 255, setName, 1), 0);
        ASSERT_EQ(dmCreateString(mirlKeySnmpGetCommunity, dmGetDefault, dmSetDefault, nullptr, "", 255, getName, 1), 0);
        ASSERT_EQ(dmCreateUint32(cKeyBpPeriphStatOffline, dmGetDefaultArray, dmSetDefaultArray, nullptr, 0, offline, 3),
                  0);
        // What the creations report.
        g_udp.take(6);
    }
    ASSERT_GE(dmSetString(mirlKeySyslogLastClientIP, "10.0.0.5", 0), 0);
    const unsigned char der[] = {0x30, 0x03, 0x02, 0x01, 0x01};
    // The rows build on each other: the certificate must be installed before emptying it reads as
    // deleted, and the community named before it is cleared. The password set here is also what
    // the later check for user="admin" relies on.
    struct Case {
        const char *change;
        std::function<int()> make;
        std::vector<std::string> lines;
    } cases[] = {
        {"CA certificate installed",
         [&] { return dmSetUniCode(mirlKeyTLSTrustedCACertificate, der, sizeof der, 0); },
         {"<52> printer: CA certificate installed; source_IP=\"10.0.0.5\" outcome=success"}},
        {"CA certificate emptied",
         [&] { return dmSetUniCode(mirlKeyTLSTrustedCACertificate, kEmpty, 1, 0); },
         {"<52> printer: CA certificate deleted; source_IP=\"10.0.0.5\" outcome=success"}},
        {"identity certificate",
         [&] { return dmSetUniCode(mirlKeySSLCertificate, der, sizeof der, 0); },
         {"<52> printer: Netvora Identity certificate modified; source_IP=\"10.0.0.5\" outcome=success"}},
        {"password set",
         [] { return dmSetString(mirlKeyTcpConfigPasswdAdmin, "pw-1", 0); },
         {"<54> printer: Security: Admin password changed"}},
        {"set community named",
         [] { return dmSetString(mirlKeySnmpSetCommunity, "privcomm", 0); },
         {"<54> printer: Security: Snmpv1/v2 set community name is set"}},
        {"set community cleared",
         [] { return dmSetString(mirlKeySnmpSetCommunity, "", 0); },
         {"<54> printer: Security: Snmpv1/v2 set community name is not set"}},
        {"get community named",
         [] { return dmSetString(mirlKeySnmpGetCommunity, "public2", 0); },
         {"<54> printer: Security: Snmpv1/v2 get community name is set"}},
        {"printer offline",
         [] { return dmSetUint32(cKeyBpPeriphStatOffline, 1, 0); },
         {"<51> printer: offline or intervention needed"}},
        {"rules 1 and 3 deleted",
         [] { return dmSetUint32(cKeyPmSyslogDeletedRules, 5, 0); },
         {"<52> printer: IPsec/Firewall rule deleted; rule=1 source_IP=\"10.0.0.5\" outcome=success",
          "<52> printer: IPsec/Firewall rule deleted; rule=3 source_IP=\"10.0.0.5\" outcome=success"}},
        {"IKE retries",
         [] { return dmSetUint32(cKeyPmIkeRetries, dmGetUint32Or(cKeyPmIkeRetries, 0, 0) + 1, 0); },
         {"<52> printer: IPsec/Firewall configuration change; item=advanced_settings value=IKE_Retries "
          "source_IP=\"10.0.0.5\" outcome=success"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.change);
        // Each change is waited for and its lines are taken before the next one, so a wrong line
        // is reported under the change that caused it. In the mask of deleted rules bit 0 is rule
        // 1: the value 5, bits 0 and 2, gives the lines for rules 1 and 3.
        changeAndWait(c.make);
        EXPECT_EQ(g_udp.take(c.lines.size()), c.lines);
    }
    EXPECT_EQ(dmGetUint32Or(cKeyPmSyslogDeletedRules, 9, 0), 0u) << "the mask is cleared once reported";
    ASSERT_GE(dmSetUint32(cKeyPmSyslogDeletedRules, 0, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyBpPeriphStatOffline, 0, 0), 0);
    // Drops what the two resets above may have reported, so that it is not taken for the lines
    // checked next.
    g_udp.take(0, 500);

    // IPsec off from the control panel (no client address) with a password set.
    ASSERT_GE(dmSetString(mirlKeySyslogLastClientIP, "", 0), 0);
    changeAndWait([] { return dmSetUint32(cKeyPmIpsecState, 1, 0); });
    EXPECT_EQ(g_udp.take(1),
              std::vector<std::string>{"<52> printer: IPsec/Firewall enabled; source_IP=\"\" outcome=success"});
    // With no client address the text names a user instead: "admin" while an admin password is
    // set, and "guest" once it has been cleared below.
    changeAndWait([] { return dmSetUint32(cKeyPmIpsecState, 0, 0); });
    EXPECT_EQ(g_udp.take(1),
              std::vector<std::string>{"<52> printer: IPsec/Firewall disabled; user=\"admin\" outcome=success"});
    ASSERT_GE(dmSetString(mirlKeyTcpConfigPasswdAdmin, "", 0), 0);
    g_udp.take(1);
    changeAndWait([] { return dmSetUint32(cKeyPmIpsecState, 1, 0); });
    changeAndWait([] { return dmSetUint32(cKeyPmIpsecState, 0, 0); });
    // Two lines arrive, for switching on and then off; only the second is compared, the first
    // having been checked above.
    EXPECT_EQ(g_udp.take(2).back(), "<52> printer: IPsec/Firewall disabled; user=\"guest\" outcome=success");
}

// The IPsec policy texts, from the element's previous value and its new one.
TEST_F(Syslog, AuditIpsecPolicies)
{
    auditsOn();
    ASSERT_GE(dmSetString(mirlKeySyslogLastClientIP, "10.0.0.5", 0), 0);
    PmIpsecPolicy freed;
    // The free element is made from what the array holds now, with only its type changed.
    ASSERT_EQ(getPmArrayStruct(cKeyPmIpsecPolicy, &freed, 2), 0);
    freed.type = PM_KIND_FREE;
    PmIpsecPolicy ikev1 = ikev2Policy("p1", PM_AUTH_PSK, 0, 0, 0);
    ikev1.keying.ike.version = 1;
    PmIpsecPolicy cp = ikev2Policy("p1", PM_AUTH_CERT, PM_AUTH_PSK, 3, 2);
    PmIpsecPolicy cpType = ikev2Policy("p1", PM_AUTH_CERT, PM_AUTH_PSK, 4, 2);
    PmIpsecPolicy renamed = cpType;
    snprintf(renamed.name, sizeof renamed.name, "p2");
    PmIpsecPolicy manual = renamed;
    manual.keying.keyingMode = PM_KEYING_MANUAL;
    const std::string tail = " source_IP=\"10.0.0.5\" outcome=success";
    // Each step stores its policy over that of the step before, and the text depends on both, so
    // the steps cannot be reordered or left out. "local type changed" reports "FQDN" as the old
    // value only because "added" stored type 3.
    struct Step {
        const char *what;
        const PmIpsecPolicy *to;
        std::vector<std::string> lines;
    } steps[] = {
        {"added",
         &cp,
         {"<52> printer: IPsec policy added; policy_name=\"p1\" local_identity_authentication_option=Certificates "
          "local_identityType=\"FQDN\" remote_identity_authentication_option=Pre-Shared_Key "
          "remote_identity_type=\"IP_Address\"" +
          tail}},
        {"local type changed",
         &cpType,
         {"<52> printer: IPsec policy modified; policy_name=\"p1\" item=local_identity_type value=\"E-mail\" "
          "old_value=\"FQDN\" local_identity_authentication_option=Certificates" +
          tail}},
        {"renamed", &renamed, {}},
        {"to manual keys",
         &manual,
         {"<52> printer: IPsec policy modified; policy_name=\"p2\" item=authentication_method value=Manual_keys "
          "old_value=IKEv2" +
          tail}},
        {"deleted",
         &freed,
         {"<52> printer: IPsec policy deleted; policy_name=\"p2\" item=authentication_method value=Manual_keys" +
          tail}},
        {"IKEv1 added",
         &ikev1,
         {"<52> printer: IPsec policy added; policy_name=\"p1\" item=identity_authentication_option "
          "value=Pre-shared_key" +
          tail}},
        {"IKEv1 to IKEv2",
         &cp,
         {"<52> printer: IPsec policy modified; policy_name=\"p1\" item=authentication_type value=IKEv2 "
          "old_value=IKEv1 local_identity_authentication_option=Certificates local_identity_type=\"FQDN\" "
          "remote_identity_authentication_option value=Pre-shared_key remote_identity_type=\"IP_Address\"" +
          tail}},
        {"same again",
         &cp,
         {"<52> printer: IPsec policy modified; policy_name=\"p1\" item=local_identity_authentication_option "
          "value=Certificates old_value=Certificates item=remote_identity_authentication_option "
          "value=Pre-Shared_Key old_value=Pre-Shared_Key" +
          tail}},
    };
    // Starts from a free element, so that the first step counts as an addition whatever the
    // element held before.
    ASSERT_EQ(setPmArrayStruct(cKeyPmIpsecPolicy, &freed, 2), 0);
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        ASSERT_EQ(setPmArrayStruct(cKeyPmIpsecPolicy, s.to, 2), 0);
        // Called directly on the test's own thread, for the element just stored, so the lines
        // belong to this step and no change record has to be waited for.
        syslogAuditIpsecPolicy(2);
        // A change of the name alone sends nothing, and the step that stores the same policy again
        // does send a line, with equal old and new values.
        EXPECT_EQ(g_udp.take(s.lines.size(), s.lines.empty() ? 300 : 5000), s.lines);
    }
}
