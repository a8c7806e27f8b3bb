// The Kerberos pages over their compiled forms and the Kerberos agent's real keys and checks:
// the upload receiver (names, one upload at a time, counts past the limit without copying), the
// import's limits and messages, the manual page's checks (clock skew, SNTP interval, DES in FIPS
// mode), a stale wizard id, and the details rows.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "dmKeys43.h"
#include "dmKeys55.h"
#include "dmLib.h"
#include "ewsRuntime.h"
#include "krbLib.h"
#include "webuiForms.h"
#include "webuiKerb.h"
#include "webuiNetPages.h"
#include "webuiNetPagesTest.h"
#include "webuiRequest.h"
#include "webuiWizard.h"

using netpages::Post;

namespace netpages {
extern std::string replied;
}

namespace {

uint32_t g_fips;

std::vector<unsigned char> keytab(const char *name = "printer", const char *realm = "EXAMPLE.TEST", uint32_t type = 18)
{
    std::vector<unsigned char> t(KRB_FILE_MAX, 0);
    uint32_t n = 0;
    if (krbPasswordCreate(name, realm, "secret", 3, type, 4096, t.data(), t.size(), &n) != 0)
        return {};
    t.resize(n);
    return t;
}

const char kConf[] =
    "[libdefaults]\n default_realm = EXAMPLE.TEST\n clockskew = 300\n"
    "[realms]\n EXAMPLE.TEST = {\n  kdc = kdc.example.test\n }\n";

// One file part as the web server hands it over: the post hook, then the bytes in chunks.
bool upload(const char *fileName, const std::string &bytes, size_t chunk = 997)
{
    Request r;
    r.context.url = (char *)"/kerberos_config.htm/config";
    EwsFileParams_s p;
    memset(&p, 0, sizeof p);
    snprintf(p.fileName, sizeof p.fileName, "%s", fileName);
    EwsFileSystem *fs = nullptr;
    void *h = webuiKrbFilePost(&r.context, &p, &fs);
    if (h == nullptr)
        return false;
    EXPECT_NE(fs, nullptr);
    for (size_t at = 0; at < bytes.size(); at += chunk) {
        size_t n = std::min(chunk, bytes.size() - at);
        EXPECT_EQ(Krb_write(&r.context, h, (const uint8_t *)bytes.data() + at, (uint32_t)n), (int)n);
    }
    return true;
}

std::string storedConf()
{
    char t[KRB_FILE_MAX] = "";
    dmGetString(mirlKeyKrbConfigFile, t, sizeof t, 0);
    return t;
}

KrbConfigInfo storedRecord()
{
    KrbConfigInfo c;
    memset(&c, 0xEE, sizeof c);
    dmGetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0);
    return c;
}

KrbSntpInfo storedSntp()
{
    KrbSntpInfo s;
    memset(&s, 0xEE, sizeof s);
    dmGetStruct(mirlKeyKrbSntpInfo, &s, sizeof s, 0);
    return s;
}

// A key table is stored (the reset leaves zeros).
bool tableStored()
{
    std::vector<unsigned char> back(KRB_FILE_MAX);
    return dmGetUniCode(mirlKeyKrbKeytabFile, back.data(), (uint32_t)back.size(), 0) > 2 && back[0] == 5 &&
           back[1] == 2;
}

std::string msg(int id) { return nls(id) + "<br />"; }

// The configuration file padded with a comment line to n bytes.
std::string padded(size_t n)
{
    std::string t = kConf;
    t += "#";
    t += std::string(n - t.size() - 1, 'x');
    t += "\n";
    return t;
}

struct Kerberos : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        ASSERT_TRUE(webuiKeyWord(mirlKeyFipsMode, &g_fips, 0));
        ASSERT_EQ(ewsInit(), 0); // the upload's file system is registered with the runtime
        KrbConfigInfo probe;
        if (dmGetStruct(mirlKeyKrbConfigInfo, &probe, sizeof probe, 0) < 0) {
            ASSERT_EQ(krbCreateDmKeys(), 0);
        }
    }
    void SetUp() override
    {
        webuiSendReply = netpages::recordReply;
        dmSetUint32(mirlKeyFipsMode, 0, 0);
        isKrbStartup = 1;
        krbResetKerberosSettings();
        KrbSntpInfo sntp;
        krbGetDefaultSNTPInfo(&sntp);
        dmSetStruct(mirlKeyKrbSntpInfo, &sntp, sizeof sntp, 0);
        isKrbStartup = 0;
        unRegisterKrbContext(nullptr);
        KrbfileNameInvalid = 0;
        webuiKrbWorkingCopyDefaults();
        webuiWizardEnd();
        Request r;
        ASSERT_EQ(webuiWizardStart(&r.context, WEBUI_WIZARD_IPSEC), 1);
    }
    void TearDown() override
    {
        unRegisterKrbContext(nullptr);
        webuiWizardEnd();
    }
    static std::string importNext(Post &p, const char *period = "480", const char *server = "")
    {
        p.text("Next", "Next").option("Kerb_Authtype", "KERBIMP").word("Hide", CommonWizardInfo.wizardId);
        p.text("Kerb_TimeSynPeriod", period).text("Kerb_SNTPServer", server);
        return p.submit(ewaFormSubmit_KerberosConfig);
    }
    struct Manual {
        const char *kdc = "kdc.example.test", *principal = "printer@EXAMPLE.TEST", *password = "secret";
        const char *type = "AES256", *iterations = "4096", *version = "3", *skew = "300", *period = "480", *server = "";
    };
    static std::string manualNext(const Manual &m, Post &p)
    {
        p.text("Next", "Next").word("Hide", CommonWizardInfo.wizardId);
        p.text("Kerb_KdcServer", m.kdc).text("Kerb_PrincRlm", m.principal).text("Kerb_pwd", m.password);
        if (m.type != nullptr)
            p.option("Kerb_encryptn_type", m.type);
        p.text("Kerb_iterationCount", m.iterations).text("Kerb_KeyVersion", m.version).text("Kerb_ClockSkew", m.skew);
        p.text("Kerb_TimeSynPeriod", m.period).text("Kerb_ManSNTPServer", m.server);
        return p.submit(ewaFormSubmit_KerbManualConfig);
    }
};

TEST_F(Kerberos, UploadNamesAndOneAtATime)
{
    struct Case {
        const char *name;
        bool taken;
        uint32_t kind;
    } cases[] = {
        {"krb5.conf", true, WEBUI_KRB_CONF},
        {"printer.keytab", true, WEBUI_KRB_KEYTAB},
        {"a.conf.txt", false, 0},
        {"krb5.CONF", false, 0},
        {"keytab", false, 0},
        {"x.keytabs", false, 0},
        {"", false, 0},
    };
    for (const Case &c : cases) {
        KrbfileNameInvalid = 0;
        KrbFileType = 0;
        EXPECT_EQ(upload(c.name, "abc"), c.taken) << c.name;
        EXPECT_EQ(KrbFileType, c.kind) << c.name;
        EXPECT_EQ(KrbfileNameInvalid, c.taken ? 0u : 1u) << c.name;
    }
    // Once a part of the request was refused, later parts are not received.
    KrbfileNameInvalid = 0;
    EXPECT_FALSE(upload("bad.p12", "x"));
    EXPECT_FALSE(upload("krb5.conf", "x"));
    // Serving the page starts afresh; every upload shares one file system.
    Post served(&vorawebForm_KerberosConfig);
    served.serve(ewaFormServe_KerberosConfig);
    EXPECT_EQ(KrbfileNameInvalid, 0u);
    void *fs = Krb_fsh;
    EXPECT_TRUE(upload("krb5.conf", "x"));
    EXPECT_EQ(Krb_fsh, fs);
    EXPECT_EQ(served.value("Kerb_Authtype"), 136u);
    EXPECT_EQ(served.shown("Kerb_TimeSynPeriod"), "480");
    EXPECT_EQ(served.value("Hide"), CommonWizardInfo.wizardId);
}

TEST_F(Kerberos, WriteCountsPastTheLimitWithoutCopying)
{
    ASSERT_TRUE(upload("k.keytab", std::string(4096, 'a'), 1000));
    EXPECT_EQ(KrbFileLen, 4096u);
    EXPECT_EQ(KrbFileBuffer[4095], 'a');
    std::string more(4097, 'b');
    ASSERT_TRUE(upload("k.keytab", more, 4097));
    EXPECT_EQ(KrbFileLen, 4097u);
    EXPECT_EQ(KrbFileBuffer[0], 0) << "nothing of an oversized chunk is copied";
    // The key table's bytes count only on the Kerberos page.
    Request other;
    other.context.url = (char *)"/ipsec_idenauth.htm";
    EXPECT_EQ(Krb_write(&other.context, nullptr, (const uint8_t *)"zz", 2), 2);
    EXPECT_EQ(KrbFileLen, 4097u);
}

TEST_F(Kerberos, ImportStoresBothFiles)
{
    std::vector<unsigned char> kt = keytab();
    ASSERT_FALSE(kt.empty());
    ASSERT_TRUE(upload("krb5.conf", kConf, 7));
    ASSERT_TRUE(upload("printer.keytab", std::string(kt.begin(), kt.end()), 13));
    Post p(&vorawebForm_KerberosConfig);
    EXPECT_EQ(importNext(p, "1440", "ntp.example.test"), "/ipsec_idenauth.htm") << p.result;
    EXPECT_EQ(storedConf(), kConf);
    EXPECT_TRUE(tableStored());
    std::vector<unsigned char> back(KRB_FILE_MAX);
    ASSERT_EQ(dmGetUniCode(mirlKeyKrbKeytabFile, back.data(), (uint32_t)back.size(), 0), (int)kt.size());
    back.resize(kt.size());
    EXPECT_EQ(back, kt);
    EXPECT_EQ(storedSntp().period, 1440u);
    EXPECT_STREQ(storedSntp().server, "ntp.example.test");
    EXPECT_EQ(KrbFileBuffer, nullptr) << "the upload is freed";
    EXPECT_EQ(KrbConfFileLen, 0u);
    EXPECT_EQ(isKerberosConfigured(), 1);
    // A second import without new files reports both as missing.
    Post again(&vorawebForm_KerberosConfig);
    EXPECT_EQ(importNext(again), "/error_back.htm");
    EXPECT_EQ(again.result, msg(3117) + msg(3118) + msg(3119) + msg(3120));
    EXPECT_EQ(CommonWizardInfo.errorBackPage, 58u);
}

TEST_F(Kerberos, FilesAtTheirLimitsTaken)
{
    std::vector<unsigned char> kt = keytab();
    kt.resize(4096, 0);
    std::string conf = padded(4095);
    ASSERT_TRUE(upload("krb5.conf", conf));
    ASSERT_TRUE(upload("printer.keytab", std::string(kt.begin(), kt.end())));
    EXPECT_EQ(KrbFileLen, 4096u);
    Post p(&vorawebForm_KerberosConfig);
    EXPECT_EQ(importNext(p), "/ipsec_idenauth.htm") << p.result;
    EXPECT_EQ(storedConf(), conf);
    EXPECT_TRUE(tableStored());
}

TEST_F(Kerberos, ImportRefusals)
{
    std::vector<unsigned char> kt = keytab();
    std::string good(kt.begin(), kt.end());
    struct Case {
        const char *what;
        std::string conf, table;
        const char *period;
        std::string messages;
        bool confStored, tableStored;
    } cases[] = {
        {"no key table", kConf, "", "480", msg(3119) + msg(3120), true, false},
        {"conf past 4096", std::string(4097, '#'), good, "480", msg(3117) + msg(3118), false, true},
        {"conf of 4096", padded(4096), good, "480", msg(3117) + msg(3118), false, true},
        {"key table past 4096", kConf, std::string(4097, 'k'), "480", msg(3119) + msg(3120), true, false},
        {"broken key table", kConf, "garbage!", "480", msg(3119) + msg(3120), true, false},
        {"interval 1441", kConf, good, "1441", msg(3121), true, true},
        {"interval 12a", kConf, good, "12a", msg(3121), true, true},
    };
    for (const Case &c : cases) {
        SetUp();
        if (!c.conf.empty()) {
            ASSERT_TRUE(upload("krb5.conf", c.conf));
        }
        if (!c.table.empty()) {
            ASSERT_TRUE(upload("t.keytab", c.table));
        }
        Post p(&vorawebForm_KerberosConfig);
        EXPECT_EQ(importNext(p, c.period), "/error_back.htm") << c.what;
        EXPECT_EQ(p.result, c.messages) << c.what;
        EXPECT_EQ(!storedConf().empty(), c.confStored) << c.what;
        EXPECT_EQ(tableStored(), c.tableStored) << c.what;
        EXPECT_EQ(storedSntp().period, 480u) << c.what;
        EXPECT_EQ(KrbFileBuffer, nullptr) << c.what;
    }
}

TEST_F(Kerberos, ImportKeyTableRefusedInFipsMode)
{
    std::vector<unsigned char> kt = keytab("printer", "EXAMPLE.TEST", 3);
    ASSERT_FALSE(kt.empty());
    dmSetUint32(mirlKeyFipsMode, 1, 0);
    ASSERT_TRUE(upload("krb5.conf", kConf));
    ASSERT_TRUE(upload("t.keytab", std::string(kt.begin(), kt.end())));
    Post p(&vorawebForm_KerberosConfig);
    EXPECT_EQ(importNext(p), "/error_back.htm");
    EXPECT_EQ(p.result, msg(3280));
}

TEST_F(Kerberos, ManualChecks)
{
    struct Case {
        const char *what;
        Manual m;
        std::string messages; // "" taken
    } cases[] = {
        {"taken", {}, ""},
        {"skew 86400", {.skew = "86400"}, ""},
        {"skew 86401", {.skew = "86401"}, msg(3127)},
        {"skew 3a", {.skew = "3a"}, msg(3127)},
        {"sntp 1440", {.period = "1440"}, ""},
        {"sntp 1441", {.period = "1441"}, msg(3121)},
        {"version 0", {.version = "0"}, msg(3126)},
        {"version 256", {.version = "256"}, msg(3126)},
        {"iterations 0", {.iterations = "0"}, msg(3129)},
        {"no kdc", {.kdc = ""}, msg(3124)},
        {"two faults in order", {.principal = "", .skew = "90000"}, msg(3125) + msg(3127)},
    };
    for (const Case &c : cases) {
        SetUp();
        Post p(&vorawebForm_KerbManualConfig);
        std::string page = manualNext(c.m, p);
        KrbConfigInfo stored = storedRecord();
        if (c.messages.empty()) {
            EXPECT_EQ(page, "/ipsec_idenauth.htm") << c.what << ": " << p.result;
            EXPECT_STREQ(stored.kdcServer, c.m.kdc) << c.what;
            EXPECT_EQ(stored.clockSkew, (uint32_t)atoi(c.m.skew)) << c.what;
            EXPECT_EQ(storedSntp().period, (uint32_t)atoi(c.m.period)) << c.what;
            EXPECT_EQ(ipsecKrbConfigInfo.config.keytabPassword[0], 0) << "the working copy forgets the password";
        } else {
            EXPECT_EQ(page, "/error_back.htm") << c.what;
            EXPECT_EQ(p.result, c.messages) << c.what;
            EXPECT_EQ(CommonWizardInfo.errorBackPage, 59u) << c.what;
            EXPECT_STREQ(stored.kdcServer, "") << c.what << ": nothing written";
            EXPECT_EQ(storedSntp().period, 480u) << c.what;
        }
    }
}

TEST_F(Kerberos, DesInFipsModeKeepsTheType)
{
    Post aes(&vorawebForm_KerbManualConfig);
    Manual m;
    m.type = "AES128";
    ASSERT_EQ(manualNext(m, aes), "/ipsec_idenauth.htm") << aes.result;
    EXPECT_EQ(ipsecKrbConfigInfo.config.encryptionType, 17u);
    dmSetUint32(mirlKeyFipsMode, 1, 0);
    Post des(&vorawebForm_KerbManualConfig);
    m.type = "DESCBCMD5";
    ASSERT_EQ(manualNext(m, des), "/ipsec_idenauth.htm") << des.result;
    EXPECT_EQ(storedRecord().encryptionType, 17u);
    EXPECT_EQ(storedRecord().counter, 4096u);
    // The page never offers DES as the current choice in FIPS mode, nor shows the password.
    ipsecKrbConfigInfo.config.encryptionType = 3;
    Post served(&vorawebForm_KerbManualConfig);
    served.serve(ewaFormServe_KerbManualConfig);
    EXPECT_FALSE(served.set("Kerb_encryptn_type"));
    EXPECT_EQ(served.shown("Kerb_iterationCount"), "0");
    EXPECT_EQ(served.shown("Kerb_pwd"), "");
}

TEST_F(Kerberos, StaleWizardAnswersNothing)
{
    ASSERT_TRUE(upload("krb5.conf", kConf));
    uint32_t stale = CommonWizardInfo.wizardId + 1;
    Post p(&vorawebForm_KerberosConfig);
    p.text("Next", "Next").option("Kerb_Authtype", "KERBIMP").word("Hide", stale);
    EXPECT_EQ(p.submit(ewaFormSubmit_KerberosConfig), "");
    EXPECT_EQ(storedConf(), "");
    EXPECT_EQ(KrbConfFileBuffer, nullptr) << "the refused upload is not kept";
    Post c(&vorawebForm_KerberosConfig);
    c.text("Cancel", "Cancel").word("Hide", stale);
    EXPECT_EQ(c.submit(ewaFormSubmit_KerberosConfig), "");
    Post m(&vorawebForm_KerbManualConfig);
    m.text("Next", "Next").word("Hide", stale).text("Kerb_KdcServer", "kdc.example.test");
    EXPECT_EQ(m.submit(ewaFormSubmit_KerbManualConfig), "");
    EXPECT_STREQ(storedRecord().kdcServer, "");
    // With the running id: Cancel returns to the identity page; manual goes to its page.
    Post ok(&vorawebForm_KerberosConfig);
    ok.text("Cancel", "Cancel").word("Hide", CommonWizardInfo.wizardId);
    EXPECT_EQ(ok.submit(ewaFormSubmit_KerberosConfig), "/ipsec_idenauth.htm");
    Post man(&vorawebForm_KerberosConfig);
    man.text("Next", "Next").option("Kerb_Authtype", "KERBMAN").word("Hide", CommonWizardInfo.wizardId);
    EXPECT_EQ(man.submit(ewaFormSubmit_KerberosConfig), "/kerberos_manual.htm");
    EXPECT_EQ(ipsecKrbConfigInfo.manual, 1u);
}

TEST_F(Kerberos, DetailsRows)
{
    Post p(&vorawebForm_KerbManualConfig);
    Manual m;
    m.kdc = "kdc.example.test";
    m.principal = "printer@EXAMPLE.TEST";
    m.server = "ntp.example.test";
    ASSERT_EQ(manualNext(m, p), "/ipsec_idenauth.htm") << p.result;
    Request r;
    char out[2048];
    std::string rows = getKerbViewDetails(&r.context, out, sizeof out);
    EXPECT_EQ(rows.find(" <tr><td style=\"padding-left:20px\"> "), 0u) << rows;
    EXPECT_NE(rows.find("kdc.example.test"), std::string::npos);
    EXPECT_NE(rows.find("AES256-SHA1"), std::string::npos);
    EXPECT_NE(rows.find(" *********** "), std::string::npos);
    EXPECT_EQ(rows.find("secret"), std::string::npos) << "the password never reaches the page";
    EXPECT_NE(rows.find("ntp.example.test"), std::string::npos);
    EXPECT_EQ(isKerberosConfigured(), 1);
    EXPECT_EQ(std::string(isKerberosInstalled(&r.context)), nls(4874));
}

} // namespace
