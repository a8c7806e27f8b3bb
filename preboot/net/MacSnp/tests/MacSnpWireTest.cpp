// MacSnp on a veth pair (tools/netns-run --pair): an ARP request sent through SNP is seen by
// tcpdump on the far side as 60 bytes padded with zeros, and the far kernel's answer comes back
// through Receive; frames scapy sends from the far side pass the receive filters or not.
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "PbBoard.h"
#include "PbWire.h"
#include "UefiSimAsic.h"
#include "UefiSnp.h"

using namespace pbtest;

namespace {

const char kStationText[] = "02:51:50:00:00:01";

class MacSnpWire : public ::testing::Test {
protected:
    void SetUp() override
    {
        card = getenv("ZVK_NETNS_CARD_DEV"), far = getenv("ZVK_NETNS_FAR_DEV"), netnsRun = getenv("ZVK_NETNS_RUN");
        ASSERT_TRUE(card && far && netnsRun) << "runs under tools/netns-run --pair";
        wire = wirePacketSocket(card);
        ASSERT_GE(wire, 0);
        snp = wireSnpUp(board, wire, {ASICBUS_MODULE, MACSNP_MODULE});
        ASSERT_NE(nullptr, snp) << "the MAC's SNP did not start";
    }
    void TearDown() override
    {
        board.stop();
        UefiSimAsicMacWire(-1);
        if (wire >= 0)
            close(wire);
    }
    const char *card = nullptr, *far = nullptr, *netnsRun = nullptr;
    int wire = -1;
    BoardBoot board;
    EFI_SIMPLE_NETWORK_PROTOCOL *snp = nullptr;
};

struct ClosePipe {
    void operator()(FILE *f) const { pclose(f); }
};

TEST_F(MacSnpWire, TcpdumpSeesTheArpRequestPaddedAndTheFarKernelAnswers)
{
    std::string capture = board.dir() + "/far.pcap";
    std::string command = std::string(netnsRun) + " --far timeout 10 tcpdump -i " + far +
                          " -n -c 1 -U --immediate-mode -w " + quote(capture) + " " +
                          quote(std::string("arp and ether src ") + kStationText) + " 2>&1";
    std::unique_ptr<FILE, ClosePipe> dump(popen(command.c_str(), "r"));
    ASSERT_TRUE(dump);
    char line[256] = {0};
    ASSERT_NE(nullptr, fgets(line, sizeof line, dump.get()));
    ASSERT_NE(nullptr, strstr(line, "listening on")) << line;

    ASSERT_EQ(EFI_SUCCESS, wireSendArpRequest(snp));
    std::string said;
    while (fgets(line, sizeof line, dump.get()))
        said += line;
    EXPECT_EQ(0, pclose(dump.release())) << "tcpdump saw no request in 10 s: " << said;

    // one record after the file's header: its lengths, then the frame
    std::vector<UINT8> file = readFile(capture, 0, 24 + 16 + 60);
    ASSERT_EQ(100u, file.size()) << "the capture holds no 60-byte frame";
    UINT32 caught, length;
    memcpy(&caught, &file[24 + 8], 4);
    memcpy(&length, &file[24 + 12], 4);
    EXPECT_EQ(60u, length) << "the frame's length on the wire";
    EXPECT_EQ(60u, caught);
    std::vector<UINT8> want(60, 0);
    memset(want.data(), 0xFF, 6);
    memcpy(&want[6], kWireStation, 6);
    const UINT8 arp[] = {0x08, 0x06, 0, 1, 8, 0, 6, 4, 0, 1};
    memcpy(&want[12], arp, sizeof arp);
    memcpy(&want[22], kWireStation, 6);
    memcpy(&want[28], kWireUs, 4);
    memcpy(&want[38], kWireThem, 4);
    EXPECT_EQ(want, std::vector<UINT8>(file.begin() + 40, file.end())) << "the request, then zeros to 60 bytes";

    UINT8 reply[1514];
    bool answered = wireReceiveArpAnswer(snp, wire, reply);
    if (answered) {
        EXPECT_EQ(0, memcmp(reply, kWireStation, 6)) << "sent to us";
        EXPECT_EQ(0, memcmp(reply + 32, kWireStation, 6));
    }
    EXPECT_TRUE(answered) << "no ARP reply from 10.77.0.2";
}

// farSend.py on the far side: lines to its standard input, "ready" from its standard output.
class FarSender {
public:
    FarSender(const char *netnsRun, const char *far)
    {
        int in[2], out[2];
        if (pipe(in) != 0)
            return;
        if (pipe(out) != 0) {
            close(in[0]), close(in[1]);
            return;
        }
        std::string script = SOURCE_DIR "/farSend.py";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[0]), close(in[1]), close(out[0]), close(out[1]);
            execl(netnsRun, netnsRun, "--far", "/usr/bin/python3", script.c_str(), far, kStationText, (char *)nullptr);
            _exit(127);
        }
        close(in[0]), close(out[1]);
        if (pid_ < 0) {
            close(in[1]), close(out[0]);
            return;
        }
        signal(SIGPIPE, SIG_IGN); // a sender that died fails send()
        to_ = fdopen(in[1], "w");
        from_ = out[0];
    }
    ~FarSender()
    {
        if (to_)
            fclose(to_); // its end of input: it ends
        if (pid_ > 0) {
            pollfd p = {from_, POLLIN, 0};
            char b[256];
            while (poll(&p, 1, 5000) > 0 && read(from_, b, sizeof b) > 0) {}
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (from_ >= 0)
            close(from_);
    }
    // Whether it said "ready" within the milliseconds.
    bool ready(int ms)
    {
        std::string said;
        pollfd p = {from_, POLLIN, 0};
        char b[64];
        while (said.find("ready\n") == std::string::npos) {
            ssize_t n = poll(&p, 1, ms) > 0 ? read(from_, b, sizeof b) : 0;
            if (n <= 0)
                return false;
            said.append(b, (size_t)n);
        }
        return true;
    }
    bool send(const std::string &line) { return to_ && fputs((line + "\n").c_str(), to_) >= 0 && fflush(to_) == 0; }

private:
    pid_t pid_ = -1;
    FILE *to_ = nullptr;
    int from_ = -1;
};

long long nowMs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

// Receives through snp until the marker of the far side's case comes (true) or ms passed: the
// places of the case's frames that came before it go to *places.
bool receiveCase(EFI_SIMPLE_NETWORK_PROTOCOL *snp, int wire, int tag, int ms, std::vector<int> *places)
{
    long long end = nowMs() + ms;
    for (;;) {
        UINT8 f[1514];
        UINTN size = sizeof f, header = 0;
        UINT16 proto = 0;
        EFI_STATUS s = snp->Receive(snp, &header, &size, f, nullptr, nullptr, &proto);
        if (s == EFI_SUCCESS) {
            if (proto == 0x88B5 && size >= 19 && memcmp(f + 14, "zvk", 3) == 0 && f[17] == tag) {
                if (f[18] == 255)
                    return true;
                places->push_back(f[18]);
            }
            continue;
        }
        long long left = end - nowMs();
        if (s != EFI_NOT_READY || left <= 0)
            return false;
        pollfd p = {wire, POLLIN, 0};
        poll(&p, 1, (int)left);
    }
}

EFI_MAC_ADDRESS macOf(const char *text)
{
    EFI_MAC_ADDRESS m;
    memset(&m, 0, sizeof m);
    unsigned b[6] = {0};
    sscanf(text, "%x:%x:%x:%x:%x:%x", &b[0], &b[1], &b[2], &b[3], &b[4], &b[5]);
    for (int i = 0; i < 6; ++i)
        m.Addr[i] = (UINT8)b[i];
    return m;
}

// Each case sets filters through SNP, then the far side sends its frames and a marker to the
// station: the frames that should pass came before the marker, the others never did. The
// filters carry over from one case to the next.
TEST_F(MacSnpWire, FramesFromScapyPassTheReceiveFilters)
{
    FarSender sender(netnsRun, far);
    ASSERT_TRUE(sender.ready(30000)) << "farSend.py did not start";
    const char *station = kStationText, *other = "02:00:00:00:00:09", *bcast = "ff:ff:ff:ff:ff:ff",
               *group = "01:00:5e:01:02:03", *unlisted = "01:00:5e:7f:00:01"; // the two hash to bits 1 and 33
    const UINT32 bcastBit = EFI_SIMPLE_NETWORK_RECEIVE_BROADCAST, mcastBit = EFI_SIMPLE_NETWORK_RECEIVE_MULTICAST,
                 promiscBit = EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS;
    struct Frame {
        const char *dest;
        bool passes;
    };
    struct Case {
        const char *what;
        UINT32 enable, disable;
        bool reset;
        std::vector<const char *> groups;
        EFI_STATUS want;
        std::vector<Frame> frames;
    } cases[] = {
        {"as started: unicast and broadcast",
         0,
         0,
         false,
         {},
         EFI_SUCCESS,
         {{station, true}, {other, false}, {bcast, true}, {group, false}}},
        {"broadcast off", 0, bcastBit, false, {}, EFI_SUCCESS, {{bcast, false}, {station, true}}},
        {"a group in the list", mcastBit, 0, false, {group}, EFI_SUCCESS, {{group, true}, {unlisted, false}}},
        {"promiscuous", promiscBit, 0, false, {}, EFI_SUCCESS, {{other, true}, {unlisted, true}, {bcast, true}}},
        {"promiscuous off", 0, promiscBit, false, {}, EFI_SUCCESS, {{other, false}, {unlisted, false}, {group, true}}},
        {"promiscuous multicast, which the MAC does not offer",
         EFI_SIMPLE_NETWORK_RECEIVE_PROMISCUOUS_MULTICAST,
         0,
         false,
         {},
         EFI_INVALID_PARAMETER,
         {{unlisted, false}, {group, true}}},
        {"groups reset, broadcast on", bcastBit, 0, true, {}, EFI_SUCCESS, {{group, false}, {bcast, true}}},
    };
    int tag = 0;
    for (const Case &c : cases) {
        ++tag;
        if (c.enable || c.disable || c.reset) {
            std::vector<EFI_MAC_ADDRESS> list;
            for (const char *g : c.groups)
                list.push_back(macOf(g));
            EXPECT_EQ(c.want, snp->ReceiveFilters(snp, c.enable, c.disable, c.reset, list.size(),
                                                  list.empty() ? nullptr : list.data()))
                << c.what;
        }
        std::string line = std::to_string(tag);
        for (const Frame &f : c.frames)
            line += std::string(" ") + f.dest;
        ASSERT_TRUE(sender.send(line)) << c.what;
        std::vector<int> places;
        ASSERT_TRUE(receiveCase(snp, wire, tag, 5000, &places)) << c.what << ": the marker did not come";
        for (size_t i = 0; i < c.frames.size(); ++i)
            EXPECT_EQ(c.frames[i].passes ? 1 : 0, std::count(places.begin(), places.end(), (int)i))
                << c.what << ": a frame to " << c.frames[i].dest;
    }
}

} // namespace
