// The toolkit's IKE initiators against strongSwan's charon on the far side of a veth pair
// (tools/netns-run --pair): charon runs in the far namespace with a /run of its own, its
// configuration, socket and log in the test's folder, one connection for each IKE version. A
// pre-shared key brings the IKE SA up (the SPIs and the proposal as swanctl shows them), a wrong
// key is refused, and random datagrams sent to UDP 500 and 4500 beforehand leave charon working.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "eventually.h"
#include "ikeMessage.h"
#include "ikev1.h"
#include "ikev2.h"

namespace {

const char *kKey = "card-and-peer test key 0112";

std::string run(const std::string &command)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (p == nullptr)
        return out;
    char b[4096];
    size_t n;
    while ((n = fread(b, 1, sizeof b, p)) > 0)
        out.append(b, n);
    pclose(p);
    return out;
}

std::string netnsRun() { return getenv("ZVK_NETNS_RUN") != nullptr ? getenv("ZVK_NETNS_RUN") : "false"; }

std::string hex(const uint8_t *p, size_t n)
{
    std::string s;
    char b[3];
    for (size_t k = 0; k < n; k++) {
        snprintf(b, sizeof b, "%02x", p[k]);
        s += b;
    }
    return s;
}

void writeFile(const std::string &path, const std::string &text)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr) << path;
    fputs(text.c_str(), f);
    fclose(f);
}

SshIpAddrStruct addr(const char *t)
{
    SshIpAddrStruct a;
    EXPECT_TRUE(ssh_ipaddr_parse(&a, t)) << t;
    return a;
}

class Ikev2Peer : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (getenv("ZVK_NETNS_FAR_PID") == nullptr || access("/usr/lib/ipsec/charon", X_OK) != 0)
            return;
        char folder[] = "ikev2-peer.XXXXXX";
        if (mkdtemp(folder) == nullptr)
            return;
        char *cwd = getcwd(nullptr, 0);
        dir_ = std::string(cwd != nullptr ? cwd : ".") + "/" + folder;
        free(cwd);
        run("ip addr add 10.77.0.1/24 dev card0");
        writeFile(dir_ + "/strongswan.conf",
                  "charon {\n  install_routes = no\n  install_virtual_ip = no\n  retransmit_tries = 2\n"
                  "  plugins {\n    vici { socket = unix://" +
                      dir_ + "/charon.vici }\n  }\n  filelog {\n    log { path = " + dir_ +
                      "/charon.log\n      flush_line = yes\n      default = 1\n      ike = 2\n      cfg = 2\n    }\n  "
                      "}\n}\n");
        writeFile(
            dir_ + "/swanctl.conf",
            "connections {\n  card {\n    version = 2\n    local_addrs = 10.77.0.2\n    remote_addrs = 10.77.0.1\n"
            "    proposals = aes128-sha256-modp2048\n    local { auth = psk\n id = 10.77.0.2 }\n"
            "    remote { auth = psk\n id = 10.77.0.1 }\n"
            "    children { card { mode = transport\n esp_proposals = aes128-sha256-noesn } }\n  }\n"
            "  cardv1 {\n    version = 1\n    local_addrs = 10.77.0.2\n    remote_addrs = 10.77.0.1\n"
            "    proposals = aes128-sha256-modp2048\n    local { auth = psk\n id = 10.77.0.2 }\n"
            "    remote { auth = psk\n id = 10.77.0.1 }\n"
            "    children { cardv1 { mode = transport\n esp_proposals = aes128-sha256 } }\n  }\n}\n"
            "secrets {\n  ike-card {\n    id-1 = 10.77.0.1\n    id-2 = 10.77.0.2\n    secret = \"" +
                std::string(kKey) + "\"\n  }\n}\n");
        // charon writes its pid file under /run: a /run of its own in a mount namespace of its own.
        std::string pid = run(netnsRun() + " --far sh -c 'STRONGSWAN_CONF=" + dir_ +
                              "/strongswan.conf unshare --mount --propagation private sh -c \"mount -t tmpfs tmpfs "
                              "/run && exec /usr/lib/ipsec/charon\" >" +
                              dir_ + "/charon.out 2>&1 & echo $!'");
        charon_ = atoi(pid.c_str());
        std::string socket = dir_ + "/charon.vici";
        struct stat st;
        if (!eventually([&] { return stat(socket.c_str(), &st) == 0; }, 10000))
            return;
        std::string loaded = swanctl("--load-all --file " + dir_ + "/swanctl.conf");
        up_ = loaded.find("loaded connection 'card'") != std::string::npos;
        if (!up_)
            fprintf(stderr, "swanctl: %s\n", loaded.c_str());
    }
    static void TearDownTestSuite()
    {
        if (charon_ > 0) {
            kill(charon_, SIGTERM);
            // Gone before another suite's charon takes the ports.
            eventually([] { return kill(charon_, 0) != 0; }, 10000);
        }
        charon_ = 0;
        // The folder stays for a look after a failure.
        const ::testing::TestSuite *suite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (!dir_.empty() && suite != nullptr && suite->Passed())
            run("rm -rf '" + dir_ + "'");
    }
    static std::string swanctl(const std::string &args)
    {
        return run("swanctl " + args + " --uri unix://" + dir_ + "/charon.vici 2>&1");
    }

    void SetUp() override
    {
        if (getenv("ZVK_NETNS_FAR_PID") == nullptr)
            GTEST_SKIP() << "runs on a veth pair (tools/netns-run --pair)";
        if (access("/usr/lib/ipsec/charon", X_OK) != 0)
            GTEST_SKIP() << "strongSwan's charon is not installed (tools/install-deps --test)";
        ASSERT_TRUE(up_) << "charon did not start or load its configuration (" << dir_ << ")";
        sock_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0); // not held by the tools the tests run
        ASSERT_GE(sock_, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons(500);
        a.sin_addr.s_addr = htonl(0x0A4D0001);
        ASSERT_EQ(bind(sock_, (sockaddr *)&a, sizeof a), 0);
        a.sin_addr.s_addr = htonl(0x0A4D0002);
        ASSERT_EQ(connect(sock_, (sockaddr *)&a, sizeof a), 0);
    }
    void TearDown() override
    {
        if (sock_ >= 0)
            close(sock_);
    }

    ike::Ikev2Config config(const std::string &key)
    {
        ike::Ikev2Config c;
        c.local = addr("10.77.0.1");
        c.peer = addr("10.77.0.2");
        c.psk = key;
        c.idType = 1;
        c.id = std::string("\x0a\x4d\x00\x01", 4);
        c.peerIdType = 1;
        c.peerId = std::string("\x0a\x4d\x00\x02", 4);
        return c;
    }

    // A rule with an IKE-keyed tunnel of the versions committed through the toolkit: its session
    // negotiates with charon's connection, and the toolkit's IKE SA table shows the SA charon
    // lists.
    void committedTunnel(uint8_t versions, const std::string &connection)
    {
        close(sock_); // the toolkit's session binds port 500 of the card's address
        sock_ = -1;
        ssh_pm_create("/ipsec", nullptr, nullptr, nullptr);
        SshPm pm = ssh_pm_current();
        ASSERT_NE(pm, nullptr);
        SshPmTunnel t = ssh_pm_tunnel_create(pm, 0x20 | 0x2000 | 0x40000, 0x2020 | 0x1 | 0x4, "card");
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(ssh_pm_tunnel_set_ike_versions(t, versions));
        ASSERT_TRUE(ssh_pm_tunnel_set_preshared_key(t, 0, 1, (const unsigned char *)kKey, strlen(kKey), 1));
        const char *id = "10.77.0.1";
        ASSERT_TRUE(ssh_pm_tunnel_set_local_identity(t, 0, 2, 1, (const unsigned char *)id, strlen(id), 1));
        ASSERT_TRUE(ssh_pm_tunnel_add_peer(t, "10.77.0.2"));
        ASSERT_TRUE(ssh_pm_tunnel_add_local_ip(t, "10.77.0.1", 0));
        for (int inbound = 0; inbound < 2; inbound++) {
            SshPmRule r = ssh_pm_rule_create(pm, 10 + inbound, SSH_PM_RULE_PASS, inbound ? t : nullptr,
                                             inbound ? nullptr : t, nullptr);
            SshIpAddrStruct local = addr("10.77.0.1"), peer = addr("10.77.0.2");
            SshIkev2Ts l = ssh_ikev2_ts_allocate(pm), p = ssh_ikev2_ts_allocate(pm);
            ASSERT_TRUE(ssh_ikev2_ts_item_add(l, 6, &local, &local, 5001, 5001));
            ASSERT_TRUE(ssh_ikev2_ts_item_add(p, 6, &peer, &peer, 0, 0xFFFF));
            ssh_pm_rule_set_ts(r, inbound ? 1 : 0, l);
            ssh_pm_rule_set_ts(r, inbound ? 0 : 1, p);
            ssh_ikev2_ts_free(pm, l);
            ssh_ikev2_ts_free(pm, p);
            ssh_pm_rule_set_ifname(r, "card0");
            ssh_pm_rule_set_local_stack(r, inbound);
            ASSERT_NE(ssh_pm_rule_add(pm, r), SSH_IPSEC_INVALID_INDEX);
        }
        ssh_pm_tunnel_destroy(pm, t); // the rules keep it
        ssh_pm_commit(pm, nullptr, nullptr);
        SshPmIkeSaInfo sa;
        EXPECT_TRUE(eventually([&] { return ssh_pm_get_ike_sa(pm, 1, &sa) == 1; }, 10000)) << "no IKE SA came up";
        EXPECT_EQ(ssh_pm_get_ike_sa(pm, 2, &sa), 0);
        if (ssh_pm_get_ike_sa(pm, 1, &sa) == 1) {
            char local[46], remote[46];
            ssh_ipaddr_print(&sa.local, local, sizeof local);
            ssh_ipaddr_print(&sa.remote, remote, sizeof remote);
            EXPECT_STREQ(local, "10.77.0.1");
            EXPECT_STREQ(remote, "10.77.0.2");
            std::string sas = swanctl("--list-sas --ike " + connection);
            EXPECT_NE(sas.find(hex(sa.initiatorCookie, 8)), std::string::npos) << sas;
            EXPECT_NE(sas.find(hex(sa.responderCookie, 8)), std::string::npos) << sas;
        }
        // The global statistics count it (their callback runs in the loop's task).
        static std::atomic<int> got{0};
        static uint32_t ikeWords[10];
        got = 0;
        ssh_event_loop_initialize();
        std::thread loop([] { ssh_event_loop_run(); });
        ssh_pm_get_global_stats(
            pm,
            [](SshPm, const uint32_t *ike, const uint32_t *, const uint32_t *, void *) {
                memcpy(ikeWords, ike, sizeof ikeWords);
                got = 1;
            },
            nullptr);
        EXPECT_TRUE(eventually([] { return got.load() == 1; }, 10000));
        ssh_event_loop_abort();
        loop.join();
        EXPECT_EQ(ikeWords[0], 1u) << "IKE SAs up";
        EXPECT_EQ(ikeWords[1], 1u) << "IKE SAs made";
        bool v2 = versions & 2;
        EXPECT_EQ(ikeWords[4], v2 ? 1u : 0u) << "IKEv2 attempts";
        EXPECT_EQ(ikeWords[7], 0u) << "IKEv2 failures";
        EXPECT_EQ(ikeWords[2], v2 ? 0u : 1u) << "Main Mode attempts";
        EXPECT_EQ(ikeWords[3], 0u) << "Main Mode failures";
        EXPECT_EQ(ikeWords[5], v2 ? 0u : 1u) << "Quick Mode attempts";
        std::string cookie = hex(sa.initiatorCookie, 8);
        ssh_pm_destroy(pm, nullptr, nullptr);
        run("ip xfrm policy flush; ip xfrm state flush");
        // The session's end told charon: the SA leaves its list.
        std::string sas;
        EXPECT_TRUE(eventually(
            [&] {
                sas = swanctl("--list-sas --ike " + connection);
                return sas.find(cookie) == std::string::npos;
            },
            5000))
            << sas;
    }

    static bool waiting(const ike::Ikev2Initiator &ike)
    {
        return ike.state() == ike::Ikev2State::SaInitSent || ike.state() == ike::Ikev2State::AuthSent;
    }
    static bool waiting(const ike::Ikev1Initiator &ike) { return ike.waiting(); }

    // Runs the exchange: requests sent (again after a second without a reply, five times at
    // most) until the initiator is done or fails. The requests sent again: a late answer to
    // one's first sending makes charon's answer to the second a duplicate the initiator drops.
    // With tamper, every encrypted reply is first fed with one byte of its body flipped.
    template <typename Initiator> void negotiate(Initiator &ike, bool tamper = false)
    {
        std::string request = ike.start();
        ASSERT_FALSE(request.empty());
        int tries = 0;
        while (waiting(ike) && tries < 5) {
            ASSERT_EQ(send(sock_, request.data(), request.size(), 0), (ssize_t)request.size());
            pollfd p = {sock_, POLLIN, 0};
            if (poll(&p, 1, 1000) != 1) {
                tries++;
                resent_++;
                continue;
            }
            uint8_t buffer[ike::IKE_MAX_MESSAGE];
            ssize_t n = recv(sock_, buffer, sizeof buffer, 0);
            if (n <= 0)
                continue;
            std::string next;
            if (tamper && n > 60 && (buffer[19] & ike::FLAG_V1_ENCRYPTED)) {
                buffer[n / 2] ^= 0x40;
                ike.receive(buffer, (size_t)n, &next);
                EXPECT_TRUE(next.empty());
                buffer[n / 2] ^= 0x40;
                tampered_++;
            }
            ike.receive(buffer, (size_t)n, &next);
            if (!next.empty())
                request = next;
            // A last message that wants no answer (IKEv1's third of Quick Mode).
            if (!next.empty() && !waiting(ike)) {
                ASSERT_EQ(send(sock_, next.data(), next.size(), 0), (ssize_t)next.size());
            }
        }
    }

    // Random datagrams to charon's UDP 500 and 4500, every other one under an IKE header.
    static void flood()
    {
        std::mt19937 rng(500);
        // From a port of their own: what charon answers to them, late on a loaded machine, does
        // not reach the next case's port 500.
        int random = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from = {};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x0A4D0001);
        sockaddr_in charon = from;
        charon.sin_port = htons(500);
        charon.sin_addr.s_addr = htonl(0x0A4D0002);
        ASSERT_EQ(bind(random, (sockaddr *)&from, sizeof from), 0);
        ASSERT_EQ(connect(random, (sockaddr *)&charon, sizeof charon), 0);
        int s4500 = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(4500);
        to.sin_addr.s_addr = htonl(0x0A4D0002);
        for (int k = 0; k < 300; k++) {
            std::string d(8 + rng() % 600, '\0');
            for (char &c : d)
                c = (char)rng();
            // Every other one under an IKE header of a likely shape, of both versions.
            if (k % 2 == 0 && d.size() >= 28) {
                d[17] = (char)(k % 4 == 0 ? 0x20 : 0x10);
                uint32_t n = (uint32_t)d.size();
                d[24] = (char)(n >> 24);
                d[25] = (char)(n >> 16);
                d[26] = (char)(n >> 8);
                d[27] = (char)n;
            }
            send(random, d.data(), d.size(), 0);
            std::string natT = std::string(4, '\0') + d;
            sendto(s4500, natT.data(), natT.size(), 0, (sockaddr *)&to, sizeof to);
        }
        close(s4500);
        close(random);
    }

    static std::string dir_;
    static int charon_;
    static bool up_;
    int sock_ = -1;
    unsigned resent_ = 0;
    unsigned tampered_ = 0;
};

std::string Ikev2Peer::dir_;
int Ikev2Peer::charon_ = 0;
bool Ikev2Peer::up_ = false;

TEST_F(Ikev2Peer, RandomDatagramsLeaveThePeerWorking)
{
    flood();
    ike::Ikev2Initiator ike(config(kKey));
    negotiate(ike);
    EXPECT_EQ(ike.state(), ike::Ikev2State::Established) << ike.failure();
}

TEST_F(Ikev2Peer, PresharedKeyBringsTheIkeSaUp)
{
    ike::Ikev2Initiator ike(config(kKey));
    negotiate(ike);
    ASSERT_EQ(ike.state(), ike::Ikev2State::Established) << ike.failure();
    std::string sas;
    std::string spi = hex(ike.spiI(), 8);
    ASSERT_TRUE(eventually(
        [&] {
            sas = swanctl("--list-sas --ike card");
            return sas.find(spi) != std::string::npos && sas.find("ESTABLISHED") != std::string::npos;
        },
        5000))
        << sas;
    EXPECT_NE(sas.find(hex(ike.spiR(), 8)), std::string::npos) << sas;
    EXPECT_NE(sas.find("AES_CBC-128/HMAC_SHA2_256_128/PRF_HMAC_SHA2_256/MODP_2048"), std::string::npos) << sas;
    if (ike.child().spiOut == 0) {
        // charon made no child SA: its kernel keeps no ESP SAs (this machine's is built without).
        EXPECT_NE(ike.failure().find("no child SA"), std::string::npos) << ike.failure();
        std::string states = run(netnsRun() + " --far ip xfrm state");
        EXPECT_EQ(states.find("proto esp"), std::string::npos) << states;
    } else {
        char spiText[16];
        snprintf(spiText, sizeof spiText, "0x%08x", ike.child().spiOut);
        std::string states = run(netnsRun() + " --far ip xfrm state");
        EXPECT_NE(states.find(spiText), std::string::npos) << states;
        snprintf(spiText, sizeof spiText, "0x%08x", ike.child().spiIn);
        EXPECT_NE(states.find(spiText), std::string::npos) << states;
    }
    EXPECT_LE(ike.dropped(), resent_) << "datagrams the initiator dropped, beyond answers to requests sent again";
}

TEST_F(Ikev2Peer, CommittedTunnelNegotiates) { committedTunnel(2, "card"); }

// Deletes of the IKE SA both ways: the card's delete removes charon's SA; charon's delete (also
// the form of its liveness check, an INFORMATIONAL request) is answered and closes the card's.
TEST_F(Ikev2Peer, DeletesBothWays)
{
    ike::Ikev2Initiator ours(config(kKey));
    negotiate(ours);
    ASSERT_EQ(ours.state(), ike::Ikev2State::Established) << ours.failure();
    std::string spi = hex(ours.spiI(), 8), sas;
    std::string del = ours.deleteRequest();
    ASSERT_FALSE(del.empty());
    EXPECT_EQ(ours.state(), ike::Ikev2State::Closed);
    ASSERT_EQ(send(sock_, del.data(), del.size(), 0), (ssize_t)del.size());
    EXPECT_TRUE(eventually(
        [&] {
            sas = swanctl("--list-sas --ike card");
            return sas.find(spi) == std::string::npos;
        },
        5000))
        << sas;

    ike::Ikev2Initiator theirs(config(kKey));
    negotiate(theirs);
    ASSERT_EQ(theirs.state(), ike::Ikev2State::Established) << theirs.failure();
    // This SA's number in charon's list ("card: #5, ESTABLISHED, IKEv2, <spi>_i* <spi>_r").
    std::string theirSpi = hex(theirs.spiI(), 8), number;
    ASSERT_TRUE(eventually(
        [&] {
            sas = swanctl("--list-sas --ike card");
            size_t at = sas.find(theirSpi);
            size_t line = at == std::string::npos ? std::string::npos : sas.rfind("card: #", at);
            if (line == std::string::npos)
                return false;
            number = sas.substr(line + 7, sas.find(',', line) - line - 7);
            return true;
        },
        5000))
        << sas;
    // charon waits for the answer: it runs in the background, its output in the folder.
    run("swanctl --terminate --ike-id " + number + " --timeout 5 --uri unix://" + dir_ + "/charon.vici >" + dir_ +
        "/terminate.out 2>&1 &");
    for (int k = 0; k < 40 && theirs.state() == ike::Ikev2State::Established; k++) {
        pollfd p = {sock_, POLLIN, 0};
        if (poll(&p, 1, 500) != 1)
            continue;
        uint8_t buffer[ike::IKE_MAX_MESSAGE];
        ssize_t n = recv(sock_, buffer, sizeof buffer, 0);
        std::string answer;
        if (n > 0)
            theirs.receive(buffer, (size_t)n, &answer);
        if (!answer.empty())
            send(sock_, answer.data(), answer.size(), 0);
    }
    EXPECT_EQ(theirs.state(), ike::Ikev2State::Closed) << "dropped " << theirs.dropped();
    EXPECT_EQ(theirs.answered(), 1u);
    std::string log;
    EXPECT_TRUE(eventually(
        [&] {
            log = run("cat " + dir_ + "/terminate.out");
            return log.find("terminate completed successfully") != std::string::npos;
        },
        8000))
        << log;
}

struct SpiReport {
    std::atomic<int> count{0};
    std::atomic<uint32_t> spi{0};
    std::atomic<uint32_t> flags{0};
    std::atomic<size_t> length{0};
};

// ESP packets of the namespace whose SPI no SA holds reach the manager's callback, in the loop's
// task, with the packet from its IP header on.
TEST_F(Ikev2Peer, UnknownSpiIsReported)
{
    ssh_pm_create("/ipsec", nullptr, nullptr, nullptr);
    SshPm pm = ssh_pm_current();
    ASSERT_NE(pm, nullptr);
    static SpiReport report;
    ssh_pm_set_spi_failure_callback(
        pm,
        [](SshPm, uint32_t, const SshEngineAuditEvent *e, const unsigned char *packet, size_t length, void *) {
            report.spi = e->spi;
            report.flags = e->flags;
            report.length = length;
            if (e->type == SSH_AUDIT_SPI_FAILURE && (e->version & 15) == 4 && length >= 20 && packet[9] == 50)
                report.count++;
        },
        nullptr);
    ssh_event_loop_initialize();
    std::thread loop([] { ssh_event_loop_run(); });
    run(netnsRun() +
        " --far python3 -c \"import socket; s = socket.socket(socket.AF_INET, socket.SOCK_RAW, 50); "
        "s.sendto(bytes.fromhex('00001234000000010000000000000000'), ('10.77.0.1', 0))\"");
    EXPECT_TRUE(eventually([] { return report.count.load() > 0; }, 10000));
    EXPECT_EQ(report.spi.load(), 0x1234u);
    EXPECT_EQ(report.flags.load(), SSH_AUDIT_FLAG_LOG);
    EXPECT_EQ(report.length.load(), 20u + 16u);
    ssh_event_loop_abort();
    loop.join();
    ssh_pm_destroy(pm, nullptr, nullptr);
}

TEST_F(Ikev2Peer, WrongKeyIsRefused)
{
    ike::Ikev2Initiator ike(config("not the key"));
    negotiate(ike);
    EXPECT_EQ(ike.state(), ike::Ikev2State::Failed);
    EXPECT_NE(ike.failure().find("refused the authentication"), std::string::npos) << ike.failure();
}

// IKEv1 against charon's connection of version 1.
class Ikev1Peer : public Ikev2Peer {
protected:
    // Feeds charon's datagrams to the SA and sends its answers until done() or ms pass.
    bool pump(ike::Ikev1Initiator &ike, const std::function<bool()> &done, int ms)
    {
        return eventually(
            [&] {
                pollfd p = {sock_, POLLIN, 0};
                while (poll(&p, 1, 0) == 1) {
                    uint8_t buffer[ike::IKE_MAX_MESSAGE];
                    ssize_t n = recv(sock_, buffer, sizeof buffer, 0);
                    std::string answer;
                    if (n > 0)
                        ike.receive(buffer, (size_t)n, &answer);
                    if (!answer.empty())
                        send(sock_, answer.data(), answer.size(), 0);
                }
                return done();
            },
            ms);
    }
};

// Main Mode's six messages and Quick Mode, after random datagrams at charon, with every encrypted
// answer first fed tampered: charon lists the IKE SA with the card's SPIs and proposal, and the
// child SA it installs has the SPIs the card would install.
TEST_F(Ikev1Peer, MainModeAndQuickModeWithAPresharedKey)
{
    flood();
    ike::Ikev1Initiator ike(config(kKey));
    negotiate(ike, true);
    ASSERT_EQ(ike.state(), ike::Ikev1State::Established) << ike.failure();
    EXPECT_GE(tampered_, 2u) << "the identity and Quick Mode answers";
    EXPECT_GE(ike.dropped(), tampered_);
    EXPECT_LE(ike.dropped(), tampered_ + resent_) << "datagrams dropped beyond the tampered and the repeated";
    std::string sas, spi = hex(ike.spiI(), 8);
    ASSERT_TRUE(eventually(
        [&] {
            sas = swanctl("--list-sas --ike cardv1");
            return sas.find(spi) != std::string::npos && sas.find("ESTABLISHED, IKEv1") != std::string::npos;
        },
        5000))
        << sas;
    EXPECT_NE(sas.find(hex(ike.spiR(), 8)), std::string::npos) << sas;
    EXPECT_NE(sas.find("AES_CBC-128/HMAC_SHA2_256_128/PRF_HMAC_SHA2_256/MODP_2048"), std::string::npos) << sas;

    ike::ChildSa child = ike.child();
    ASSERT_NE(child.spiIn, 0u);
    ASSERT_NE(child.spiOut, 0u);
    EXPECT_EQ(child.encIn.size(), 16u);
    EXPECT_EQ(child.integOut.size(), 32u);
    EXPECT_NE(child.encIn, child.encOut);
    char in[9], out[9];
    snprintf(in, sizeof in, "%08x", child.spiIn);
    snprintf(out, sizeof out, "%08x", child.spiOut);
    // charon installs both SAs, or (its kernel without ESP, as this machine's) fails to and
    // deletes the child at the card: either way with the card's SPIs.
    std::string log;
    ASSERT_TRUE(pump(
        ike,
        [&] {
            sas = swanctl("--list-sas --ike cardv1");
            log = run("cat " + dir_ + "/charon.log");
            return sas.find("INSTALLED") != std::string::npos || ike.child().spiOut == 0;
        },
        10000))
        << sas;
    if (sas.find("INSTALLED") != std::string::npos) {
        EXPECT_NE(sas.find(std::string("in  ") + out), std::string::npos) << sas;
        EXPECT_NE(sas.find(std::string("out ") + in), std::string::npos) << sas;
        EXPECT_NE(sas.find("ESP:AES_CBC-128/HMAC_SHA2_256_128"), std::string::npos) << sas;
    } else {
        EXPECT_NE(log.find(std::string("unable to add SAD entry with SPI ") + out), std::string::npos);
        EXPECT_NE(log.find(std::string("unable to add SAD entry with SPI ") + in), std::string::npos);
        EXPECT_NE(log.find("selected proposal: ESP:AES_CBC_128/HMAC_SHA2_256_128/NO_EXT_SEQ"), std::string::npos);
        EXPECT_NE(ike.failure().find("deleted the child SA"), std::string::npos) << ike.failure();
        EXPECT_EQ(ike.state(), ike::Ikev1State::Established);
    }
}

// A tunnel of IKEv1 alone negotiates Main Mode and Quick Mode by itself.
TEST_F(Ikev1Peer, CommittedTunnelNegotiates) { committedTunnel(1, "cardv1"); }

// The card's delete ends the IKE SA at charon.
TEST_F(Ikev1Peer, DeleteEndsTheSaAtThePeer)
{
    ike::Ikev1Initiator ike(config(kKey));
    negotiate(ike);
    ASSERT_EQ(ike.state(), ike::Ikev1State::Established) << ike.failure();
    std::string spi = hex(ike.spiI(), 8), sas;
    ASSERT_TRUE(eventually(
        [&] {
            sas = swanctl("--list-sas --ike cardv1");
            return sas.find(spi) != std::string::npos;
        },
        5000))
        << sas;
    std::string del = ike.deleteRequest();
    ASSERT_FALSE(del.empty());
    EXPECT_EQ(ike.state(), ike::Ikev1State::Closed);
    ASSERT_EQ(send(sock_, del.data(), del.size(), 0), (ssize_t)del.size());
    EXPECT_TRUE(eventually(
        [&] {
            sas = swanctl("--list-sas --ike cardv1");
            return sas.find(spi) == std::string::npos;
        },
        5000))
        << sas;
}

// A wrong key: charon cannot read the card's identity message, and nothing comes up.
TEST_F(Ikev1Peer, WrongKeyIsRefused)
{
    ike::Ikev1Initiator ike(config("not the key"));
    negotiate(ike);
    // charon's refusals come under keys of its own key: they do not decrypt and are dropped,
    // and the card gives up waiting.
    EXPECT_EQ(ike.state(), ike::Ikev1State::IdSent);
    EXPECT_GE(ike.dropped(), 1u);
    std::string sas = swanctl("--list-sas --ike cardv1");
    EXPECT_EQ(sas.find(hex(ike.spiI(), 8) + "_i"), std::string::npos) << sas;
}

} // namespace
