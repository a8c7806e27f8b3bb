// Kerberos with real peers on the far side of a namespace pair: Debian's KDC (krb5kdc, a realm
// made with kdb5_util and kadmin.local in the test's folder) and chronyd as the SNTP server
// ("local stratum 8", it never touches a clock: -x). The card generates its files from a
// password, Debian's klist and kinit use them; a key table made by kadmin.local is uploaded
// and rebuilds the record; the agent sets the card's clock from chronyd and gets its ticket;
// forged SNTP answers are refused and counted.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/time.h>
#include <time.h>

#include <krb5.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "commandRunner.h"
#include "dmKeys55.h"
#include "iosLib.h"
#include "krbAgent.h"
#include "krbTestSupport.h"
#include "steppedClock.h"
#include "vslClock.h"
#include "zvkhost.h"

namespace {

// chronyd binds to the first address only, which leaves the SNTP port on the second free for the
// forger; sntpcTimeGet is told the address but no port.
const char *kFar = "10.77.0.2";
const char *kForger = "10.77.0.3";

std::string g_dir;

// Runs one command on the far side. ZVK_NETNS_RUN must be set, as a std::string cannot be made
// from a null pointer. The prefix reaches only as far as the next shell operator, so a compound
// command has to be wrapped in sh -c.
std::string far(const std::string &command) { return std::string(getenv("ZVK_NETNS_RUN")) + " --far " + command; }

// Assignments for the shell to read before a command, hence the closing blank. Behind far() they
// no longer stand at the start, so there the env tool has to apply them.
std::string env() { return "KRB5_CONFIG=" + g_dir + "/krb5.conf KRB5_KDC_PROFILE=" + g_dir + "/kdc.conf "; }

void writeFile(const std::string &path, const std::string &text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

CommandOutput run(const std::string &command)
{
    CommandOutput o = commandRun(command + " 2>&1");
    return o;
}

class KrbKdc : public ::testing::Test {
protected:
    // The order matters: g_dir comes first because the files lie in it, the configuration must be
    // written before the tools that read it, the database must exist before krb5kdc opens it, and
    // both servers are up before the agent starts.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(commandRunnerStart());
        g_dir = std::string(zvkhostRoot()) + "/kdc";
        ASSERT_EQ(run("mkdir -p " + g_dir).status, 0);
        ASSERT_EQ(run("ip addr add 10.77.0.1/24 dev card0 && " + far("ip addr add 10.77.0.3/24 dev far0")).status, 0);
        // The ten-minute max_life caps each ticket, and the renewal times expected in the clock
        // test are computed from it. Both AES types are supported because the tests use 18 for
        // card and 17 for up.
        writeFile(g_dir + "/kdc.conf",
                  "[kdcdefaults]\n kdc_ports = 88\n kdc_tcp_ports = 88\n[realms]\n LAB.TEST = {\n"
                  "  database_name = " +
                      g_dir + "/principal\n  key_stash_file = " + g_dir + "/stash\n  acl_file = " + g_dir +
                      "/kadm5.acl\n  max_life = 10m\n"
                      "  supported_enctypes = aes256-cts-hmac-sha1-96:normal aes128-cts-hmac-sha1-96:normal\n }\n"
                      "[logging]\n kdc = FILE:" +
                      g_dir + "/kdc.log\n admin_server = FILE:" + g_dir + "/kadmin.log\n");
        writeFile(g_dir + "/krb5.conf",
                  "[libdefaults]\n default_realm = LAB.TEST\n dns_lookup_kdc = false\n"
                  "[realms]\n LAB.TEST = {\n  kdc = 10.77.0.2\n }\n");
        writeFile(g_dir + "/kadm5.acl", "");
        writeFile(g_dir + "/chrony.conf", "local stratum 8\nallow\nbindaddress 10.77.0.2\ncmdport 0\npidfile " + g_dir +
                                              "/chronyd.pid\ndriftfile " + g_dir + "/drift\n");
        // The -s option stashes the master key, so krb5kdc can start with nobody to type the
        // password.
        CommandOutput o = run(env() + "kdb5_util create -s -r LAB.TEST -P master-pw");
        ASSERT_EQ(o.status, 0) << o.text;
        // A new principal starts at key version 1, the version the tests enter in the card's
        // record. The password must match too, as the card derives its key from it.
        o = run(env() + "kadmin.local -r LAB.TEST -q 'addprinc -pw card-pw card@LAB.TEST'");
        ASSERT_EQ(o.status, 0) << o.text;
        o = run(env() + "kadmin.local -r LAB.TEST -q 'addprinc -randkey up@LAB.TEST'");
        ASSERT_EQ(o.status, 0) << o.text;
        o = run(far("env " + env() + "krb5kdc -r LAB.TEST -P " + g_dir + "/kdc.pid"));
        ASSERT_EQ(o.status, 0) << o.text;
        o = run(far("chronyd -x -f " + g_dir + "/chrony.conf"));
        ASSERT_EQ(o.status, 0) << o.text;
        krbTestCardUp();
        ASSERT_EQ(krbAppInit(), 0);
        ASSERT_EQ(krbAppActv(), 0);
    }
    static void TearDownTestSuite()
    {
        // The servers run in the background and are known only by their pid files. The -s test
        // passes over a file that is missing or empty, such as the forger's when its test has not
        // run.
        for (const char *pid : {"/kdc.pid", "/chronyd.pid", "/forger.pid"})
            run("[ -s " + g_dir + pid + " ] && kill $(cat " + g_dir + pid + ")");
    }

    // The card's two files, written out for Debian's tools.
    static void exportFiles(const std::string &conf, const std::string &keytab)
    {
        char text[KRB_FILE_MAX] = "";
        ASSERT_GE(dmGetString(mirlKeyKrbConfigFile, text, sizeof text, 0), 0)
            << std::hex << errnoGet() << " " << dmGetString(mirlKeyKrbConfigFile, nullptr, 0, 0);
        writeFile(conf, text);
        std::vector<unsigned char> table(KRB_FILE_MAX);
        int n = dmGetUniCode(mirlKeyKrbKeytabFile, table.data(), (uint32_t)table.size(), 0);
        ASSERT_GT(n, 0);
        writeFile(keytab, std::string((const char *)table.data(), (size_t)n));
    }
};

// Polled while the agent works, so each stage may fail quietly: n is tested before the cast, which
// would turn a negative result into a huge size, and c is looked at only after the reader has
// succeeded.
bool keytabPrincipal(const char *expected)
{
    std::vector<unsigned char> table(KRB_FILE_MAX);
    int n = dmGetUniCode(mirlKeyKrbKeytabFile, table.data(), (uint32_t)table.size(), 0);
    KrbConfigInfo c;
    return n > 0 && keytabValidate(table.data(), (size_t)n, &c, nullptr, nullptr, nullptr, nullptr) == 0 &&
           strcmp(c.principalRealm, expected) == 0;
}

// Entered field by field: the card's key table and "krb5.conf" work with Debian's tools.
TEST_F(KrbKdc, GeneratedFilesWorkWithDebianTools)
{
    KrbConfigInfo c = krbRecord(kFar, "card@LAB.TEST", "card-pw", 18, 1, 300, 4096);
    ASSERT_GE(dmSetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0), 0);
    ASSERT_GE(stepUntil([] { return keytabPrincipal("card@LAB.TEST"); }, 20000), 0);
    exportFiles(g_dir + "/card.conf", g_dir + "/card.keytab");
    CommandOutput o = run("klist -k -e -t " + g_dir + "/card.keytab");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("card@LAB.TEST (aes256-cts-hmac-sha1-96)"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("   1 "), std::string::npos) << "key version 1: " << o.text;
    // kinit can only succeed if the key the card derived equals the KDC's, and it finds the KDC
    // through the card's own "krb5.conf".
    o = run("KRB5_CONFIG=" + g_dir + "/card.conf KRB5CCNAME=FILE:" + g_dir + "/cc1 kinit -k -t " + g_dir +
            "/card.keytab card@LAB.TEST && KRB5CCNAME=FILE:" + g_dir + "/cc1 klist");
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("krbtgt/LAB.TEST@LAB.TEST"), std::string::npos) << o.text;
    // The echoes end with a record rebuilt from the files: no key table from its placeholder.
    std::vector<unsigned char> before(KRB_FILE_MAX);
    int n = dmGetUniCode(mirlKeyKrbKeytabFile, before.data(), (uint32_t)before.size(), 0);
    KrbConfigInfo now;
    stepUntil(
        [&] {
            return dmGetStruct(mirlKeyKrbConfigInfo, &now, sizeof now, 0) >= 0 &&
                   krbIsPlaceholderPassword(now.keytabPassword);
        },
        5000);
    std::vector<unsigned char> after(KRB_FILE_MAX);
    EXPECT_EQ(dmGetUniCode(mirlKeyKrbKeytabFile, after.data(), (uint32_t)after.size(), 0), n);
    // Both buffers start zeroed and have the same size, so the unused ends compare equal too.
    EXPECT_EQ(before, after);
}

// A key table of kadmin.local (a time stamp, a trailing key version) and a "krb5.conf"
// uploaded one after the other rebuild the record.
TEST_F(KrbKdc, UploadedFilesRebuildTheRecord)
{
    // ktadd makes a new random key and so raises the version from 1 to 2, the number expected
    // below. The -e option limits the file to one entry of type 17.
    CommandOutput o = run(env() + "kadmin.local -r LAB.TEST -q 'ktadd -k " + g_dir +
                          "/up.keytab -e aes128-cts-hmac-sha1-96:normal up@LAB.TEST'");
    ASSERT_EQ(o.status, 0) << o.text;
    std::ifstream f(g_dir + "/up.keytab", std::ios::binary);
    std::string table((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    ASSERT_GT(table.size(), 25u);
    std::string text = "[libdefaults]\n default_realm = LAB.TEST\n clockskew = 240\n[realms]\nLAB.TEST = {\n kdc = " +
                       std::string(kFar) + "\n}\n";
    ASSERT_GE(dmSetString(mirlKeyKrbConfigFile, text.c_str(), 0), 0);
    ASSERT_GE(dmSetUniCode(mirlKeyKrbKeytabFile, (const unsigned char *)table.data(), (uint32_t)table.size(), 0), 0);
    KrbConfigInfo c;
    ASSERT_GE(stepUntil(
                  [&] {
                      return dmGetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0) >= 0 &&
                             strcmp(c.principalRealm, "up@LAB.TEST") == 0;
                  },
                  20000),
              0);
    EXPECT_STREQ(c.kdcServer, kFar);
    EXPECT_EQ(c.clockSkew, 240u);
    EXPECT_EQ(c.encryptionType, 17u);
    EXPECT_EQ(c.keyVersion, 2u);
    EXPECT_STREQ(c.keytabPassword, "*******");
    EXPECT_EQ(c.counter, 4096u);
    // The uploaded key table stays as it was uploaded.
    std::vector<unsigned char> now(KRB_FILE_MAX);
    int n = dmGetUniCode(mirlKeyKrbKeytabFile, now.data(), (uint32_t)now.size(), 0);
    // A table generated by the card would carry time stamp 0 and a key made from a password, so
    // equality shows that nothing was regenerated.
    EXPECT_EQ(std::string((const char *)now.data(), (size_t)n), table);
}

// Kerberos in use: the agent sets the card's clock from chronyd, then gets its ticket, to be
// renewed five minutes before its ten-minute life ends.
TEST_F(KrbKdc, AgentSetsTheClockAndGetsItsTicket)
{
    KrbConfigInfo c = krbRecord(kFar, "card@LAB.TEST", "card-pw", 18, 1, 300, 4096);
    ASSERT_GE(dmSetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0), 0);
    ASSERT_GE(stepUntil([] { return keytabPrincipal("card@LAB.TEST"); }, 20000), 0);
    // Second 1000 after the epoch is decades away from the KDC's time, far beyond the 300 seconds
    // allowed, so no ticket can be had until an SNTP answer has set the clock. The clock is put
    // back before the state key starts the agent's work.
    struct timespec zero = {1000, 0};
    vslClockSetTime(&zero);
    ASSERT_GE(dmSetUint32(mirlKeyKrbState, 1, 0), 0);
    KrbSchedule s;
    long stepped = stepUntil(
        [&] {
            krbGetSchedule(&s);
            return s.isKinitSuccess == 1;
        },
        600000, 1000);
    ASSERT_GE(stepped, 0) << "clock set " << s.isTimeSyncSuccess << ", SNTP failures " << s.timeSyncCount
                          << ", ticket failures " << s.kinitCount;
    struct timespec card, host;
    vslClockGetTime(&card);
    clock_gettime(CLOCK_REALTIME, &host);
    // Stepping can run the card's clock ahead of the host's by the stepped time, so that is added
    // to 120 seconds of slack: 30000 ms stepped allow 150 s.
    EXPECT_LT(llabs((long long)card.tv_sec - (long long)host.tv_sec), 120 + stepped / 1000) << "the card's clock";
    EXPECT_EQ(s.timeSyncInterval, 480u * 60);
    // 600 seconds of life less 300 give 300; the lower bound grants a minute for time already
    // spent.
    EXPECT_GE(s.kinitInterval, 240u) << "renewal five minutes before the end of a ten-minute ticket";
    EXPECT_LE(s.kinitInterval, 300u);
    uint32_t end = 0;
    ASSERT_EQ(kstatMain(nullptr, &end), 0);
    EXPECT_LE(end, (uint32_t)card.tv_sec + 600);
    // The agent's memory cache, copied to a file, as Debian's klist reads it.
    krb5_context ctx = nullptr;
    ASSERT_EQ(krb5_init_context(&ctx), 0);
    krb5_ccache from = nullptr, to = nullptr;
    krb5_principal client = nullptr;
    std::string file = "FILE:" + g_dir + "/agent.cc";
    // A MEMORY cache exists only inside this process, so it has to be copied to a file through the
    // library before klist can see it.
    ASSERT_EQ(krb5_cc_resolve(ctx, KRB_CCACHE, &from), 0);
    ASSERT_EQ(krb5_cc_get_principal(ctx, from, &client), 0);
    ASSERT_EQ(krb5_cc_resolve(ctx, file.c_str(), &to), 0);
    ASSERT_EQ(krb5_cc_initialize(ctx, to, client), 0);
    ASSERT_EQ(krb5_cc_copy_creds(ctx, from, to), 0);
    krb5_cc_close(ctx, to);
    krb5_cc_close(ctx, from);
    krb5_free_principal(ctx, client);
    krb5_free_context(ctx);
    CommandOutput o = run("klist -c " + file);
    EXPECT_EQ(o.status, 0) << o.text;
    EXPECT_NE(o.text.find("Default principal: card@LAB.TEST"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("krbtgt/LAB.TEST@LAB.TEST"), std::string::npos) << o.text;
    EXPECT_EQ(krbValidateConfiguration(), 0) << "both schedules done: no traffic";
    ASSERT_GE(dmSetUint32(mirlKeyKrbState, 0, 0), 0);
    ASSERT_GE(stepUntil(
                  [&] {
                      krbGetSchedule(&s);
                      return s.isKinitSuccess == 0 && s.isTimeSyncSuccess == 0;
                  },
                  5000),
              0);
    EXPECT_EQ(kstatMain(nullptr, &end), -1) << "the cache is destroyed";
}

// Forged answers (client mode, another originate, leap indicator 3) are refused and counted.
TEST_F(KrbKdc, ForgedSntpAnswersAreRefused)
{
    // Inside sh -c the redirection, the & and $! belong to the far shell, so $! is the forger's
    // pid, kept for the tear-down.
    CommandOutput o = run(far(std::string("sh -c 'python3 ") + SOURCE_DIR + "/sntpForger.py " + kForger + " >" + g_dir +
                              "/forger.out 2>&1 & echo $! >" + g_dir + "/forger.pid'"));
    ASSERT_EQ(o.status, 0) << o.text;
    // A request sent before the forger listens would go unanswered, hence the wait for its "ready"
    // line.
    ASSERT_GE(stepUntil([] { return run("grep -q ready " + g_dir + "/forger.out").status == 0; }, 0, 0, 30000), 0);
    uint32_t before = sntpcRefusedCount();
    SntpcTime t;
    int r = whileStepping([&] { return sntpcTimeGet(kForger, 300, &t); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ((uint32_t)errnoGet(), (uint32_t)SNTPC_E_UNSYNCHRONISED);
    // The counter runs on across calls, so the difference is taken: one refusal for each of the
    // three forgeries.
    EXPECT_EQ(sntpcRefusedCount() - before, 3u);
    r = whileStepping([&] { return sntpcTimeGet(kFar, 300, &t); });
    EXPECT_EQ(r, 0) << "chronyd answers";
}

} // namespace
