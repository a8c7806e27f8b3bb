// The supplicant against hostapd (wired driver, its own EAP server) on the far side of a veth:
// EAP-TLS and PEAP/MS-CHAPv2 authorise the port and the card's keys equal the MSK hostapd
// derives; a wrong password, a wrong server name and a method hostapd does not offer fail.
// eapol_test (package eapoltest) with the same settings against hostapd's RADIUS server gives
// the reference outcome of each case. The same with freeradius as hostapd's RADIUS server.
#include <gtest/gtest.h>

#include "hostapdPeer.h"

namespace {

// The hex bytes after the last "label - hexdump(len=N):" of the log.
Bytes hexdumpAfter(const std::string &log, const std::string &label)
{
    size_t at = log.rfind(label + " - hexdump(len=");
    if (at == std::string::npos)
        return {};
    at = log.find("):", at);
    size_t end = log.find('\n', at);
    std::istringstream words(log.substr(at + 2, end - at - 2));
    Bytes out;
    std::string w;
    while (words >> w)
        out.push_back((uint8_t)std::stoi(w, nullptr, 16));
    return out;
}

// eapol_test with the card's settings (methods, password, server name) against hostapd's RADIUS
// server: true when it succeeds.
bool referenceSucceeds(const std::string &dir)
{
    const CardSettings &c = card();
    std::ostringstream net;
    net << "network={\n key_mgmt=IEEE8021X\n eapol_flags=0\n identity=\"" << c.identity << "\"\n ca_cert=\"" << dir
        << "/ca.pem\"\n domain_suffix_match=\"" << c.serverId.name << "\"\n";
    if (c.mask == DOX_MASK_TLS) {
        writePem(dir + "/card.pem", pki().card.cert, nullptr);
        writePem(dir + "/card.key", nullptr, pki().card.key);
        net << " eap=TLS\n client_cert=\"" << dir << "/card.pem\"\n private_key=\"" << dir << "/card.key\"\n";
    } else {
        net << " eap=" << (c.mask == DOX_MASK_PEAP ? "PEAP\n phase2=\"auth=MSCHAPV2\"" : "LEAP") << "\n password=\""
            << c.password << "\"\n";
    }
    net << "}\n";
    std::ofstream(dir + "/eapol_test.conf") << net.str();
    CommandOutput o =
        commandRun(std::string(NETNS_RUN) + " --far eapol_test -c " + dir + "/eapol_test.conf -a 127.0.0.1 -s " +
                   kRadiusSecret + " -t 30 -r 0 > " + dir + "/eapol_test.log 2>&1");
    return o.status == 0 && readFile(dir + "/eapol_test.log").find("\nSUCCESS\n") != std::string::npos;
}

// A refused case: the port held, the log line there, and eapol_test refused as well.
void expectRefused(uint32_t state, const std::string &dir, const char *what, const char *logLine)
{
    EXPECT_EQ(state, (uint32_t)DOX_HELD) << what;
    EXPECT_EQ(doxPort(0)->suppStatus, 0u) << what;
    EXPECT_TRUE(logHas(logLine)) << what;
    EXPECT_FALSE(referenceSucceeds(dir)) << what << ": eapol_test succeeded";
}

TEST_F(Hostapd, EapTlsAuthorisesWithHostapdsMsk)
{
    card().mask = DOX_MASK_TLS;
    startHostapd("\"printer\" TLS\n");
    ASSERT_EQ(authenticate(), (uint32_t)DOX_AUTHENTICATED) << readFile(dir_ + "/hostapd.log").substr(0, 4000);
    std::string log = readFile(dir_ + "/hostapd.log");
    Bytes msk = hexdumpAfter(log, "EAP-TLS: Derived key");
    ASSERT_EQ(msk.size(), 64u) << log.substr(0, 2000);
    EXPECT_EQ(cardMsk(), msk);
    EXPECT_TRUE(referenceSucceeds(dir_)) << readFile(dir_ + "/eapol_test.log");
}

TEST_F(Hostapd, PeapMschapv2AuthorisesWithHostapdsMsk)
{
    card().mask = DOX_MASK_PEAP;
    startHostapd("\"printer\" PEAP\n\"printer\" MSCHAPV2 \"s3cret\" [2]\n");
    ASSERT_EQ(authenticate(), (uint32_t)DOX_AUTHENTICATED) << readFile(dir_ + "/hostapd.log").substr(0, 4000);
    std::string log = readFile(dir_ + "/hostapd.log");
    Bytes msk = hexdumpAfter(log, "EAP-PEAP: Derived key");
    ASSERT_EQ(msk.size(), 64u) << log.substr(0, 2000);
    EXPECT_EQ(cardMsk(), msk);
    EXPECT_TRUE(logHas("EAP-MSCHAPv2 client authentication finished successfully"));
    EXPECT_TRUE(referenceSucceeds(dir_)) << readFile(dir_ + "/eapol_test.log");
}

TEST_F(Hostapd, RefusalsHoldThePort)
{
    struct Case {
        const char *what;
        uint32_t mask;
        const char *users;
        const char *password;
        const char *server;
        const char *logLine;
    } cases[] = {
        {"wrong password", DOX_MASK_PEAP, "\"printer\" PEAP\n\"printer\" MSCHAPV2 \"s3cret\" [2]\n", "nope",
         "example.com", "EAP-Failure received"},
        {"wrong server name", DOX_MASK_TLS, "\"printer\" TLS\n", "s3cret", "elsewhere.net",
         "Netvora Server ID verification failed"},
        {"method not offered", DOX_MASK_LEAP, "\"printer\" TLS\n", "s3cret", "example.com", "EAP-NAK sent"},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        card().mask = c.mask;
        card().password = c.password;
        strcpy(card().serverId.name, c.server);
        startHostapd(c.users);
        expectRefused(authenticate(), dir_, c.what, c.logLine);
    }
}

// freeradius (its own configuration and state in the run's folder) on the far side's loopback,
// hostapd its RADIUS client: EAP-TLS, and PEAP with MS-CHAPv2 in its inner server.
class Freeradius : public Hostapd {
protected:
    void TearDown() override
    {
        stopDaemon(dir_ + "/radiusd.pid");
        Hostapd::TearDown();
    }
    void startFreeradius(const std::string &password)
    {
        const std::string &d = dir_;
        std::ofstream(d + "/radius-users") << "\"printer\" Cleartext-Password := \"" << password << "\"\n";
        std::ofstream(d + "/radiusd.conf")
            << "prefix = /usr\nraddbdir = " << d << "\nlogdir = " << d << "\nrun_dir = " << d
            << "\nlibdir = /usr/lib/freeradius\npidfile = " << d << "/radiusd.pid\nname = freeradius\n"
            << "max_request_time = 30\nlog {\n destination = files\n file = " << d << "/radius.log\n auth = yes\n}\n"
            << "client local {\n ipaddr = 127.0.0.1\n secret = " << kRadiusSecret << "\n}\n"
            << "modules {\n files {\n  filename = " << d << "/radius-users\n }\n mschap {\n }\n eap {\n"
            << "  default_eap_type = peap\n  timer_expire = 60\n  tls-config common {\n   private_key_file = " << d
            << "/server.key\n   certificate_file = " << d << "/server.pem\n   ca_file = " << d << "/ca.pem\n  }\n"
            << "  tls {\n   tls = common\n  }\n  peap {\n   tls = common\n   default_eap_type = mschapv2\n"
            << "   virtual_server = inner\n  }\n  mschapv2 {\n  }\n }\n}\n"
            << "server default {\n listen {\n  type = auth\n  ipaddr = 127.0.0.1\n  port = 1812\n }\n"
            << " authorize {\n  eap {\n   ok = return\n  }\n  files\n }\n authenticate {\n  eap\n }\n}\n"
            << "server inner {\n authorize {\n  eap {\n   ok = return\n  }\n  files\n  mschap\n }\n"
            << " authenticate {\n  Auth-Type MS-CHAP {\n   mschap\n  }\n  eap\n }\n}\n";
        // The server forks once its port is open.
        CommandOutput o = commandRun(std::string(NETNS_RUN) + " --far freeradius -d " + d + " 2>&1");
        ASSERT_EQ(o.status, 0) << o.text << readFile(d + "/radius.log");
        startHostapd("");
    }
    // The MSK hostapd takes from the server's answer: MS-MPPE-Recv-Key then -Send-Key.
    Bytes radiusMsk()
    {
        std::string log = readFile(dir_ + "/hostapd.log");
        Bytes msk = hexdumpAfter(log, "MS-MPPE-Recv-Key");
        Bytes send = hexdumpAfter(log, "MS-MPPE-Send-Key");
        msk.insert(msk.end(), send.begin(), send.end());
        return msk;
    }
};

TEST_F(Freeradius, AuthorisesWithTheServersKeys)
{
    for (uint32_t mask : {DOX_MASK_TLS, DOX_MASK_PEAP}) {
        TearDown();
        SetUp();
        card().mask = mask;
        startFreeradius("s3cret");
        ASSERT_EQ(authenticate(), (uint32_t)DOX_AUTHENTICATED)
            << mask << "\n"
            << readFile(dir_ + "/radius.log") << readFile(dir_ + "/hostapd.log").substr(0, 4000);
        Bytes msk = radiusMsk();
        ASSERT_EQ(msk.size(), 64u) << readFile(dir_ + "/hostapd.log").substr(0, 4000);
        EXPECT_EQ(cardMsk(), msk) << mask;
        EXPECT_NE(readFile(dir_ + "/radius.log").find("Login OK: [printer"), std::string::npos) << mask;
        EXPECT_TRUE(referenceSucceeds(dir_)) << mask << readFile(dir_ + "/eapol_test.log");
    }
}

// freeradius here has no LEAP: the card offering LEAP alone answers its first method with a Nak
// and is refused, as eapol_test is.
TEST_F(Freeradius, RefusalsHoldThePort)
{
    struct Case {
        const char *what;
        uint32_t mask;
        const char *password;
        const char *logLine;
    } cases[] = {
        {"wrong password", DOX_MASK_PEAP, "nope", "EAP-Failure received"},
        {"LEAP only", DOX_MASK_LEAP, "s3cret", "EAP-NAK sent"},
    };
    for (const Case &c : cases) {
        TearDown();
        SetUp();
        card().mask = c.mask;
        card().password = c.password;
        startFreeradius("s3cret");
        expectRefused(authenticate(), dir_, c.what, c.logLine);
    }
}

} // namespace
