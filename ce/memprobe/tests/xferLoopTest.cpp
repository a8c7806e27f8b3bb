// The transfer loop of this build over "\$device\SHM<n>" against shmiopeer on the ARM side.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "ceMemprobe.h"
#include "ceSim.h"
#include "ceTestKit.h"
#include "shmio.h"

extern char **environ;

namespace {

std::string out;
int exitStatus = -1;
// The devices' name in the device namespace, as the program opens them (the fixture's open
// uses the name without the namespace's backslash, which the layer serves too).
const char *const kBase = "\\$device\\SHM";

// shmiopeer (or another far end) in a process of its own: its standard input and output are
// pipes; one still running at the end of a case is killed.
struct Peer {
    pid_t pid = -1;
    int in = -1, outFd = -1;

    bool start(std::vector<std::string> args, const char *program = SHMIOPEER_PATH)
    {
        args.insert(args.begin(), program);
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        int toPeer[2], fromPeer[2];
        if (pipe(toPeer) != 0 || pipe(fromPeer) != 0)
            return false;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, toPeer[0], 0);
        posix_spawn_file_actions_adddup2(&fa, fromPeer[1], 1);
        posix_spawn_file_actions_addclose(&fa, toPeer[1]);
        posix_spawn_file_actions_addclose(&fa, fromPeer[0]);
        int rc = posix_spawn(&pid, program, &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(toPeer[0]);
        close(fromPeer[1]);
        in = toPeer[1];
        outFd = fromPeer[0];
        return rc == 0;
    }
    std::string line()
    {
        std::string s;
        char c;
        while (read(outFd, &c, 1) == 1 && c != '\n')
            s += c;
        return s;
    }
    // Ends its input; its last line.
    std::string finish()
    {
        if (in >= 0)
            close(in);
        in = -1;
        std::string last = line();
        if (pid > 0)
            waitpid(pid, nullptr, 0);
        pid = -1;
        return last;
    }
    // Ends its input; all it printed and "exit N".
    std::string all()
    {
        if (in >= 0)
            close(in);
        in = -1;
        std::string text;
        char buf[4096];
        ssize_t n;
        while ((n = read(outFd, buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        int status = 0;
        if (pid > 0)
            waitpid(pid, &status, 0);
        pid = -1;
        return text + "\nexit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    ~Peer()
    {
        if (pid > 0)
            kill(pid, SIGKILL);
        finish();
        if (outFd >= 0)
            close(outFd);
    }
};

class XferLoopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        setenv("ARMDRV_RUN_DIR", (CeSimRunFolder() + "/arm").c_str(), 1);
        CeSimSetClockRate(50); // the loop's 20 and 600 second waits in well under a minute
    }
    void SetUp() override
    {
        out.clear();
        DialogueSettings s = ce_dialogue_settings();
        s.consoleWrite = [](const char *t, size_t n) { out.append(t, n); };
        exitStatus = -1;
        s.exitProgram = [](int status) { exitStatus = status; };
        dialogue_start(s);
    }
    void TearDown() override
    {
        if (area) {
            shmiocontigreq q{areaSize, uint32_t(reinterpret_cast<uintptr_t>(area))};
            EXPECT_EQ(dev_ioctl(fd, SHMIOIOCTL_FREE_CONTIG, &q, sizeof q), 0);
        }
        if (fd >= 0)
            dev_close(fd);
    }
    // Opens "\$device\SHM<chan>" and maps an area of `size` bytes.
    void open(int chan, uint32_t size)
    {
        fd = dev_open(("$device\\SHM" + std::to_string(chan)).c_str(), DEV_RDWR);
        ASSERT_GE(fd, 0) << out;
        shmiocontigreq q{size, 0};
        ASSERT_EQ(dev_ioctl(fd, SHMIOIOCTL_ALLOC_CONTIG, &q, sizeof q), 0) << out;
        area = reinterpret_cast<uint8_t *>(uintptr_t(q.phys));
        areaSize = size;
    }
    xferctl dir(uint8_t *base, uint32_t len, int nbufs, uint32_t size, int total, bool verify)
    {
        xferctl x;
        memset(&x, 0, sizeof x);
        x.enabled = 1;
        x.area = base;
        x.arealen = len;
        x.nbufs = nbufs;
        x.bufsize = size;
        x.maxbufs = total;
        x.compare = verify;
        x.showdots = 1;
        x.showrate = 1;
        return x;
    }
    int fd = -1;
    uint8_t *area = nullptr;
    uint32_t areaSize = 0;
};

struct SinkCase {
    const char *name;
    int nbufs;
    int total;
};

TEST_F(XferLoopTest, SendsToASinkWithTheHandshakeAndCounts)
{
    const SinkCase cases[] = {{"eight buffers", 8, 40}, {"one buffer", 1, 10}, {"total below count", 8, 3}};
    int chan = 2;
    for (const SinkCase &c : cases) {
        SCOPED_TRACE(c.name);
        out.clear();
        Peer peer;
        ASSERT_TRUE(peer.start({"shmiob", std::to_string(chan), "sink", "4096", "8"}));
        ASSERT_EQ(peer.line(), "open");
        open(chan, 1 << 16);
        xferctl tx = dir(area, 8 * 4096, c.nbufs, 4096, c.total, true), rx;
        memset(&rx, 0, sizeof rx);
        ASSERT_EQ(shmioxferloop(&tx, &rx, fd, 0, xfer_sem_names("$device\\SHM", chan), chan), 1) << out;
        EXPECT_EQ(tx.ndone, c.total);
        EXPECT_EQ(tx.ratebytes, int64_t(c.total) * 4096);
        EXPECT_GT(tx.rate, 0.0f);
        EXPECT_NE(out.find(" TX rate: "), std::string::npos) << out;
        EXPECT_NE(out.find(std::string(c.total < 5 ? c.total : 5, '.') + " TX rate: "), std::string::npos) << out;
        TearDown();
        fd = -1;
        area = nullptr;
        // The handshake buffer and the counted ones, each pattern buffer checked by the sink.
        std::string last = peer.finish();
        unsigned long long n = 0, bytes = 0, bad = 0;
        ASSERT_EQ(sscanf(last.c_str(), "received %llu bytes %llu bad %llu", &n, &bytes, &bad), 3) << last;
        EXPECT_EQ(n, unsigned(c.total) + 1);
        EXPECT_EQ(bytes, (unsigned(c.total) + 1) * 4096ull);
        EXPECT_LE(bad, 1u); // only the handshake buffer carries no pattern
        ++chan;
    }
}

TEST_F(XferLoopTest, BothWaysThroughAMirrorWithVerify)
{
    Peer peer;
    ASSERT_TRUE(peer.start({"shmiob", "6", "mirror", "4096", "8"}));
    ASSERT_EQ(peer.line(), "open");
    open(6, 1 << 17);
    xferctl tx = dir(area, 1 << 16, 4, 4096, 30, true);
    xferctl rx = dir(area + (1 << 16), 1 << 16, 8, 4096, 30, true);
    ASSERT_EQ(shmioxferloop(&tx, &rx, fd, 1, xfer_sem_names("$device\\SHM", 6), 6), 1) << out;
    EXPECT_EQ(tx.ndone, 30);
    EXPECT_EQ(rx.ndone, 30);
    EXPECT_EQ(rx.bytes, 30 * 4096);
    EXPECT_NE(out.find(" RX rate: "), std::string::npos) << out;
    EXPECT_NE(out.find("Tx:("), std::string::npos) << out;
}

TEST_F(XferLoopTest, AreaBoundsAndACountOfZero)
{
    open(20, 1 << 16);
    xferctl rx;
    memset(&rx, 0, sizeof rx);
    // count x size one byte over the area: refused before anything is handed over.
    xferctl tx = dir(area, 4 * 4096 - 1, 4, 4096, 5, false);
    EXPECT_EQ(shmioxferloop(&tx, &rx, fd, 0, xfer_sem_names("$device\\SHM", 20), 20), 0);
    EXPECT_NE(out.find("No can do!  4 bufs of size 4096 = 16384  and is > max of 16383"), std::string::npos) << out;
    // A product past 32 bits is refused too (it would wrap to a small number).
    out.clear();
    tx = dir(area, 1 << 16, 0x10001, 0x10000, 5, false);
    EXPECT_EQ(shmioxferloop(&tx, &rx, fd, 0, xfer_sem_names("$device\\SHM", 20), 20), 0);
    EXPECT_NE(out.find("No can do!"), std::string::npos) << out;
    // count 0: no handshake goes out and the wait runs out; the history covers the open channel.
    out.clear();
    tx = dir(area, 1 << 16, 0, 4096, 5, false);
    EXPECT_EQ(shmioxferloop(&tx, &rx, fd, 0, xfer_sem_names("$device\\SHM", 20), 20), 0);
    EXPECT_NE(out.find("timeout occurred!\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Channel 20: "), std::string::npos) << out; // above the old fixed 15
}

// The ARM build's loop (xferdriver) in another process at the far end of the channel.
std::string runArm(const std::string &args, FILE **pipe)
{
    // "-- ARGS": the far end's waits are scaled down (it is left waiting once this end fails).
    bool quick = args.rfind("-- ", 0) == 0;
    std::string env = quick ? "ARMDRV_TIMEOUT_SCALE=0.05 " : "";
    *pipe = popen((env + XFERDRIVER_PATH + " " + args.substr(quick ? 3 : 0) + " 2>&1").c_str(), "r");
    return "";
}
std::string armOutput(FILE *pipe)
{
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        text.append(buf, n);
    int status = pclose(pipe);
    text += "\nexit " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    return text;
}

TEST_F(XferLoopTest, AgainstTheArmBuildBothWays)
{
    FILE *arm;
    runArm("/dev/shmiob11 131072 tx 4 4096 25 1 rx 8 4096 25 1", &arm);
    open(11, 1 << 17);
    xferctl tx = dir(area, 1 << 16, 8, 4096, 25, true);
    xferctl rx = dir(area + (1 << 16), 1 << 16, 4, 4096, 25, true);
    EXPECT_EQ(shmioxferloop(&tx, &rx, fd, 0, xfer_sem_names("$device\\SHM", 11), 11), 1) << out;
    EXPECT_EQ(tx.ndone, 25);
    EXPECT_EQ(rx.ndone, 25);
    EXPECT_GT(tx.rate, 0.0f);
    EXPECT_GT(rx.rate, 0.0f);
    EXPECT_EQ(exitStatus, -1) << out;
    TearDown();
    fd = -1;
    area = nullptr;
    std::string text = armOutput(arm);
    EXPECT_NE(text.find("result 1 tx ndone 25 bytes 102400 rx ndone 25 bytes 102400"), std::string::npos) << text;
    EXPECT_NE(text.find("exit 0"), std::string::npos) << text;
}

TEST_F(XferLoopTest, AWrongWordEndsTheProgramAfterTheReport)
{
    FILE *arm;
    runArm("-- /dev/shmiob12 131072 tx 4 4096 20 0 fill 64", &arm);
    open(12, 1 << 16);
    xferctl tx;
    memset(&tx, 0, sizeof tx);
    xferctl rx = dir(area, 1 << 16, 4, 4096, 20, true);
    EXPECT_EQ(shmioxferloop(&tx, &rx, fd, 0, xfer_sem_names("$device\\SHM", 12), 12), 0) << out;
    EXPECT_EQ(exitStatus, 1) << out;
    EXPECT_NE(out.find("Failed compare at buffer offset 64\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Expected 0xFFFFFFFF 0xFFFFFFFF 0x0 0x0, got "), std::string::npos) << out;
    EXPECT_NE(out.find(" ->maxlen=4096\n"), std::string::npos) << out;
    EXPECT_NE(out.find("SHMIO driver history log"), std::string::npos) << out;
    TearDown();
    fd = -1;
    area = nullptr;
    armOutput(arm); // the far end ends on its own once this end is gone
}

// Both ways against a far end in another process, through the devices' own names: shmiopeer
// as a mirror or the ARM build's loop. `slack` is the area's bytes beyond count x size (the
// loop refuses one byte short, see above, and takes the exact fit and one byte over).
enum class FarEnd { Mirror, ArmLoop };

struct BothWaysCase {
    const char *name;
    FarEnd far;
    int nbufs;
    int total;
    uint32_t slack;
};

TEST_F(XferLoopTest, BothWaysCountsAndAreaFits)
{
    const BothWaysCase cases[] = {
        {"mirror, count 1, exact fit", FarEnd::Mirror, 1, 5, 0},
        {"mirror, total below count, one byte over", FarEnd::Mirror, 8, 3, 1},
        {"ARM loop, count 1, exact fit", FarEnd::ArmLoop, 1, 4, 0},
        {"ARM loop, total below count, one byte over", FarEnd::ArmLoop, 8, 3, 1},
    };
    int chan = 24;
    for (const BothWaysCase &c : cases) {
        SCOPED_TRACE(c.name);
        out.clear();
        Peer peer;
        const std::string n = std::to_string(c.nbufs), total = std::to_string(c.total);
        if (c.far == FarEnd::Mirror) {
            ASSERT_TRUE(peer.start({"shmiob", std::to_string(chan), "mirror", "4096", "8"}));
            ASSERT_EQ(peer.line(), "open");
        } else {
            ASSERT_TRUE(peer.start({"/dev/shmiob" + std::to_string(chan), "131072", "tx", n, "4096", total, "1", "rx",
                                    n, "4096", total, "1"},
                                   XFERDRIVER_PATH));
        }
        fd = dev_open((std::string(kBase) + std::to_string(chan)).c_str(), DEV_RDWR);
        ASSERT_GE(fd, 0) << out;
        shmiocontigreq q{1 << 17, 0};
        ASSERT_EQ(dev_ioctl(fd, SHMIOIOCTL_ALLOC_CONTIG, &q, sizeof q), 0) << out;
        area = reinterpret_cast<uint8_t *>(uintptr_t(q.phys));
        areaSize = 1 << 17;
        const uint32_t len = uint32_t(c.nbufs) * 4096 + c.slack;
        xferctl tx = dir(area, len, c.nbufs, 4096, c.total, true);
        xferctl rx = dir(area + (1 << 16), len, c.nbufs, 4096, c.total, true);
        const int result = shmioxferloop(&tx, &rx, fd, 0, xfer_sem_names(kBase, chan), chan);
        EXPECT_EQ(result, 1) << out;
        EXPECT_EQ(exitStatus, -1) << out;
        EXPECT_EQ(tx.ndone, c.total);
        EXPECT_EQ(rx.ndone, c.total);
        EXPECT_EQ(rx.bytes, int64_t(c.total) * 4096);
        EXPECT_GT(tx.rate, 0.0f);
        EXPECT_GT(rx.rate, 0.0f);
        EXPECT_NE(out.find(" TX rate: "), std::string::npos) << out;
        EXPECT_NE(out.find(" RX rate: "), std::string::npos) << out;
        TearDown();
        fd = -1;
        area = nullptr;
        if (c.far == FarEnd::Mirror) {
            // The handshake buffer and the counted ones came back, each with the pattern.
            std::string last = peer.finish();
            unsigned long long got = 0, bytes = 0, bad = 0;
            ASSERT_EQ(sscanf(last.c_str(), "received %llu bytes %llu bad %llu", &got, &bytes, &bad), 3) << last;
            EXPECT_EQ(got, unsigned(c.total) + 1);
            EXPECT_LE(bad, 1u);
        } else if (result == 1) { // else the far loop still waits for its handshake: killed
            std::string text = peer.all();
            const std::string bytes = std::to_string(c.total * 4096);
            EXPECT_NE(
                text.find("result 1 tx ndone " + total + " bytes " + bytes + " rx ndone " + total + " bytes " + bytes),
                std::string::npos)
                << text;
            EXPECT_NE(text.find("exit 0"), std::string::npos) << text;
        }
        ++chan;
    }
}

// The peer memory menu copies from the far end's board memory over a real channel device: the
// sink's first read buffer holds the handshake buffer, its second the test pattern.
TEST_F(XferLoopTest, PeerMemoryMenuCopiesTheFarBoard)
{
    Peer peer;
    ASSERT_TRUE(peer.start({"shmiob", "15", "sink", "4096", "8"}));
    ASSERT_EQ(peer.line(), "open");
    open(15, 1 << 16);
    xferctl tx = dir(area, 1 << 16, 2, 4096, 2, true), rx;
    memset(&rx, 0, sizeof rx);
    ASSERT_EQ(shmioxferloop(&tx, &rx, fd, 0, xfer_sem_names("$device\\SHM", 15), 15), 1) << out;
    TearDown();
    fd = -1;
    area = nullptr;
    out.clear();
    // Words from 0x10001000 (the sink's second buffer, after the 4096-byte first one).
    dialogue_set_runstring("1$0x10001000$32$3$99");
    hostmemrwmenu("$device\\SHM", 15);
    EXPECT_EQ(out.find("Error: ioctl"), std::string::npos) << out;
    EXPECT_NE(out.find("FFFFFFFF FFFFFFFF 00000000 00000000"), std::string::npos) << out;
    peer.finish();
}

} // namespace
