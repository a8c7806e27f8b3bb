// The card's supplicant on a packet socket of "card0" and hostapd (wired driver, its own EAP
// server) on the far side of tools/netns-run --pair: the fixture of the hostapd tests and of
// the time-to-Authorized benchmark. hostapd's state is in the run's own folder.
#ifndef HOSTAPD_PEER_H
#define HOSTAPD_PEER_H

#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include "commandRunner.h"
#include "dot1xLog.h"
#include "dot1xSupp.h"
#include "dot1xTls.h"
#include "eapServer.h"

namespace {

using namespace eaptest;

const uint8_t kPae[6] = {0x01, 0x80, 0xC2, 0x00, 0x00, 0x03};
const char *const kRadiusSecret = "r4dius-test";
int g_fd = -1;
uint8_t g_mac[6];

int sendFrame(int, const uint8_t *frame, int length)
{
    uint8_t out[1600];
    memcpy(out, kPae, 6);
    memcpy(out + 6, g_mac, 6);
    out[12] = 0x88;
    out[13] = 0x8E;
    memcpy(out + 14, frame, (size_t)length);
    int n = 14 + length < 60 ? 60 : 14 + length;
    if (n > 14 + length)
        memset(out + 14 + length, 0, (size_t)(n - 14 - length));
    return send(g_fd, out, (size_t)n, 0) == n ? 0 : -1;
}
int item(uint32_t key, uint8_t *buffer, int size)
{
    switch (key) {
    case mirlKeySSLCertificate: return copyItem(der(pki().card.cert), buffer, size);
    case mirlKeySSLKeys: return copyItem(derKey(pki().card.key), buffer, size);
    case mirlKeyTLSTrustedCACertificate: return copyItem(der(pki().ca.cert), buffer, size);
    case mirlKeyTcpConfigDot1xRecord: return copyItem(serverIdItem(), buffer, size);
    default: return -1;
    }
}

void writePem(const std::string &path, X509 *cert, EVP_PKEY *key)
{
    FILE *f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    if (cert != nullptr)
        PEM_write_X509(f, cert);
    if (key != nullptr)
        PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
    fclose(f);
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class Hostapd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { commandRunnerStart(); }
    void SetUp() override
    {
        const char *dev = getenv("ZVK_NETNS_CARD_DEV");
        ASSERT_NE(dev, nullptr) << "run under netns-run --pair";
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        // A folder of this run's own: the test runs in both scheduling modes at once.
        dir_ = std::string(cwd) + "/hostapd-e2e-" + std::to_string(getpid());
        mkdir(dir_.c_str(), 0700);
        writePem(dir_ + "/ca.pem", pki().ca.cert, nullptr);
        writePem(dir_ + "/server.pem", pki().server.cert, nullptr);
        writePem(dir_ + "/server.key", nullptr, pki().server.key);
        g_fd = socket(AF_PACKET, SOCK_RAW, htons(0x888E));
        ASSERT_GE(g_fd, 0);
        struct ifreq ifr;
        memset(&ifr, 0, sizeof ifr);
        snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", dev);
        ASSERT_EQ(ioctl(g_fd, SIOCGIFHWADDR, &ifr), 0);
        memcpy(g_mac, ifr.ifr_hwaddr.sa_data, 6);
        struct sockaddr_ll ll;
        memset(&ll, 0, sizeof ll);
        ll.sll_family = AF_PACKET;
        ll.sll_protocol = htons(0x888E);
        ll.sll_ifindex = (int)if_nametoindex(dev);
        ASSERT_EQ(bind(g_fd, reinterpret_cast<sockaddr *>(&ll), sizeof ll), 0);
        struct packet_mreq mr;
        memset(&mr, 0, sizeof mr);
        mr.mr_ifindex = ll.sll_ifindex;
        mr.mr_type = PACKET_MR_MULTICAST;
        mr.mr_alen = 6;
        memcpy(mr.mr_address, kPae, 6);
        setsockopt(g_fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, &mr, sizeof mr);
        resetCard(0, "printer", "s3cret");
        static const DoxOps ops = {sendFrame, cardMask, cardIdentity, cardPassword, nullptr};
        static const DoxTlsOps tlsOps = {item, nullptr};
        doxSetOps(&ops);
        doxSetTlsOps(&tlsOps);
        dox_handler_clear();
        dot1x_md5_init();
        dot1x_tls_init();
        dot1x_peap_init();
        dot1x_leap_init();
        dot1x_rc4_init();
        ASSERT_EQ(doxInitPorts(1), 0);
        dox_handler_activate(1);
        doxLogListInit();
    }
    void TearDown() override
    {
        stopHostapd();
        if (!HasFailure())
            commandRun("rm -rf '" + dir_ + "'");
        close(g_fd);
        freeTLSSSLContext();
        freePeapSSLContext();
        dox_handler_clear();
    }
    // hostapd with its own EAP server and the users given, which also serves RADIUS on the far
    // side's loopback for eapol_test; or, with no users, a RADIUS client of the server there.
    void startHostapd(const std::string &users)
    {
        std::ofstream conf(dir_ + "/hostapd.conf");
        conf << "interface=" << getenv("ZVK_NETNS_FAR_DEV") << "\ndriver=wired\nieee8021x=1\neapol_version=2\n"
             << "use_pae_group_addr=1\neap_reauth_period=0\n";
        if (users.empty()) {
            conf << "eap_server=0\nown_ip_addr=127.0.0.1\nauth_server_addr=127.0.0.1\nauth_server_port=1812\n"
                 << "auth_server_shared_secret=" << kRadiusSecret << "\n";
        } else {
            std::ofstream(dir_ + "/users") << users;
            conf << "eap_server=1\neap_user_file=" << dir_ << "/users\nca_cert=" << dir_
                 << "/ca.pem\nserver_cert=" << dir_ << "/server.pem\nprivate_key=" << dir_
                 << "/server.key\nradius_server_clients=" << dir_ << "/clients\nradius_server_auth_port=1812\n";
            std::ofstream(dir_ + "/clients") << "127.0.0.1/32 " << kRadiusSecret << "\n";
        }
        conf.close();
        unlink((dir_ + "/hostapd.log").c_str());
        CommandOutput o = commandRun(std::string(NETNS_RUN) + " --far hostapd -B -dd -K -P " + dir_ +
                                     "/hostapd.pid -f " + dir_ + "/hostapd.log " + dir_ + "/hostapd.conf 2>&1");
        ASSERT_EQ(o.status, 0) << o.text;
    }
    void stopHostapd() { stopDaemon(dir_ + "/hostapd.pid"); }
    // Ends the daemon of the pid file and waits until it is gone (its ports free again).
    static void stopDaemon(const std::string &pidFile)
    {
        int pid = atoi(readFile(pidFile).c_str());
        unlink(pidFile.c_str());
        if (pid <= 0 || kill(pid, SIGTERM) != 0)
            return;
        std::string stat = "/proc/" + std::to_string(pid) + "/stat";
        for (int k = 0; k < 3000; ++k) {
            std::string s = readFile(stat);
            size_t close = s.rfind(')');
            if (s.empty() || (close != std::string::npos && s.compare(close, 3, ") Z") == 0))
                return;
            poll(nullptr, 0, 10);
        }
        kill(pid, SIGKILL);
    }
    // The card's side until it is authorised or held, or the rounds run out: frames from the
    // socket, and a tick of the supplicant's clock whenever the link is quiet for 100 ms.
    uint32_t authenticate()
    {
        DoxPort *p = doxPort(0);
        startSupplicant(p);
        for (int round = 0; round < 900; ++round) {
            if (p->paeState == DOX_AUTHENTICATED || p->paeState == DOX_HELD)
                break;
            struct pollfd pf = {g_fd, POLLIN, 0};
            if (poll(&pf, 1, 100) <= 0) {
                dox_tick();
                continue;
            }
            uint8_t buffer[1600];
            struct sockaddr_ll from;
            socklen_t fromLength = sizeof from;
            int n = (int)recvfrom(g_fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&from), &fromLength);
            if (n < 14 || from.sll_pkttype == PACKET_OUTGOING)
                continue;
            memcpy(p->lastFrameSource, buffer + 6, 6);
            dox_input(0, buffer + 14, n - 14);
        }
        return p->paeState;
    }
    Bytes cardMsk()
    {
        uint8_t receive[32], send[32];
        int rl = 0, sl = 0;
        doxGetKeys(0, receive, &rl, send, &sl);
        Bytes msk(send, send + 32);
        msk.insert(msk.end(), receive, receive + 32);
        return msk;
    }
    std::string dir_;
};

} // namespace

#endif
