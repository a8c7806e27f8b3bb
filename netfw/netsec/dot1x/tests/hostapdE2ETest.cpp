// The supplicant against hostapd (wired driver, its own EAP server) on the far side of a veth:
// EAP-TLS and PEAP/MS-CHAPv2 authorise the port and the card's keys equal the MSK hostapd
// derives; a wrong password, a wrong server name and a method hostapd does not offer fail.
// eapol_test (package eapoltest) with the same settings against hostapd's RADIUS server gives
// the reference outcome of each case.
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
        EXPECT_EQ(authenticate(), (uint32_t)DOX_HELD) << c.what;
        EXPECT_EQ(doxPort(0)->suppStatus, 0u) << c.what;
        EXPECT_TRUE(logHas(c.logLine)) << c.what;
        EXPECT_FALSE(referenceSucceeds(dir_)) << c.what << ": eapol_test succeeded";
    }
}

} // namespace
