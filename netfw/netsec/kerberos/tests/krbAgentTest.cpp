// The agent's handling of its keys' changes in the order the data manager announces them
// (the echoes of its own writes included), the SNTP back-off and the validation run's bits.
#include <string.h>

#include <string>
#include <vector>

#include "cardCalls.h"
#include "dmKeys55.h"
#include "iosLib.h"
#include "krbAgent.h"
#include "krbTestSupport.h"
#include "steppedClock.h"

namespace {

std::vector<unsigned char> storedKeytab()
{
    std::vector<unsigned char> t(KRB_FILE_MAX);
    int n = dmGetUniCode(mirlKeyKrbKeytabFile, t.data(), (uint32_t)t.size(), 0);
    t.resize(n > 0 ? (size_t)n : 0);
    return t;
}

std::string storedText()
{
    char text[KRB_FILE_MAX] = "";
    dmGetString(mirlKeyKrbConfigFile, text, sizeof text, 0);
    return text;
}

KrbConfigInfo storedRecord()
{
    KrbConfigInfo c;
    memset(&c, 0, sizeof c);
    dmGetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0);
    return c;
}

class KrbAgent : public ::testing::Test {
protected:
    static void SetUpTestSuite() { krbTestCardUp(); }
    void SetUp() override
    {
        ASSERT_EQ(krbResetKerberosSettings(), 0);
        // The reset's own three changes, as the task would see them.
        for (uint32_t k : {mirlKeyKrbConfigFile, mirlKeyKrbKeytabFile, mirlKeyKrbConfigInfo})
            ASSERT_EQ(krbHandleChange(k), 0);
    }
    static void enter(const KrbConfigInfo &c)
    {
        ASSERT_GE(dmSetStruct(mirlKeyKrbConfigInfo, &c, sizeof c, 0), 0);
        ASSERT_EQ(krbHandleChange(mirlKeyKrbConfigInfo), 0);
    }
};

// Entered field by field: both files generated from the password; the echoes end with the
// record read back from them and the key table derived from the entered password.
TEST_F(KrbAgent, EnteredRecordGeneratesBothFiles)
{
    KrbConfigInfo c = krbRecord("kdc.lab", "card@LAB.TEST", "secret", 18, 5, 300, 4096);
    enter(c);
    EXPECT_EQ(storedText(),
              "[libdefaults]\n default_realm = LAB.TEST\n clockskew = 300\n[realms]\nLAB.TEST = {\nkdc = kdc.lab \n}");
    auto generated = storedKeytab();
    EXPECT_EQ(generated, krbKeytabFor("card", "LAB.TEST", "secret", 18, 5, 4096));
    ASSERT_EQ(krbHandleChange(mirlKeyKrbConfigFile), 0); // echo: clears the flags
    ASSERT_EQ(krbHandleChange(mirlKeyKrbKeytabFile), 0); // rebuilds the record from both files
    KrbConfigInfo r = storedRecord();
    EXPECT_STREQ(r.keytabPassword, "*******");
    EXPECT_STREQ(r.principalRealm, "card@LAB.TEST");
    EXPECT_EQ(r.keyVersion, 5u);
    ASSERT_EQ(krbHandleChange(mirlKeyKrbConfigInfo), 0); // its echo
    EXPECT_EQ(storedKeytab(), generated);
    // Any later echo of a placeholder record derives nothing from the placeholder.
    ASSERT_EQ(krbHandleChange(mirlKeyKrbConfigInfo), 0);
    EXPECT_EQ(storedKeytab(), generated);
    // The next entered record generates again.
    enter(krbRecord("kdc2.lab", "card@LAB.TEST", "other", 17, 6, 100, 5000));
    EXPECT_EQ(storedKeytab(), krbKeytabFor("card", "LAB.TEST", "other", 17, 6, 5000));
    EXPECT_NE(storedText().find("kdc = kdc2.lab"), std::string::npos);
}

// Uploaded without a key table stored: the file alone does nothing, the key table rebuilds the
// record, its echo clears the flags and generates nothing.
TEST_F(KrbAgent, UploadedFilesRebuildTheRecord)
{
    const char *text = "[libdefaults]\n default_realm = UP.TEST\n[realms]\nUP.TEST = {\n kdc = kdc.up\n}\n";
    ASSERT_GE(dmSetString(mirlKeyKrbConfigFile, text, 0), 0);
    ASSERT_EQ(krbHandleChange(mirlKeyKrbConfigFile), 0);
    EXPECT_STREQ(storedRecord().kdcServer, "") << "no key table yet";
    auto table = krbKeytabFor("up", "UP.TEST", "x", 17, 4, 4096);
    ASSERT_GE(dmSetUniCode(mirlKeyKrbKeytabFile, table.data(), (uint32_t)table.size(), 0), 0);
    ASSERT_EQ(krbHandleChange(mirlKeyKrbKeytabFile), 0);
    KrbConfigInfo r = storedRecord();
    EXPECT_STREQ(r.kdcServer, "kdc.up");
    EXPECT_STREQ(r.principalRealm, "up@UP.TEST");
    EXPECT_EQ(r.encryptionType, 17u);
    ASSERT_EQ(krbHandleChange(mirlKeyKrbConfigInfo), 0);
    EXPECT_EQ(storedKeytab(), table);
    EXPECT_EQ(storedText(), text);
    // Flags clear: the next entered record generates.
    enter(krbRecord("kdc.up", "up@UP.TEST", "new", 18, 4, 300, 4096));
    EXPECT_EQ(storedKeytab(), krbKeytabFor("up", "UP.TEST", "new", 18, 4, 4096));
}

// A key that the library cannot derive is reported and the stored key table stays.
TEST_F(KrbAgent, UnderivableKeyKeepsTheKeytab)
{
    enter(krbRecord("kdc.lab", "card@LAB.TEST", "secret"));
    for (uint32_t k : {mirlKeyKrbConfigFile, mirlKeyKrbKeytabFile, mirlKeyKrbConfigInfo})
        ASSERT_EQ(krbHandleChange(k), 0);
    auto before = storedKeytab();
    ASSERT_FALSE(before.empty());
    enter(krbRecord("kdc.lab", "card@LAB.TEST", "secret", 18, 3, 300, 1000)); // below the library's 4096
    EXPECT_EQ(storedKeytab(), before);
}

// Failures back off 2, 4, 8 ... 256 then 300 seconds; the validation run reports the SNTP bit.
TEST_F(KrbAgent, SntpBackoffAndValidationBits)
{
    KrbConfigInfo c = krbRecord("127.0.0.1", "card@LAB.TEST", "secret");
    enter(c);
    const uint32_t expected[] = {2, 4, 8, 16, 32, 64, 128, 256, 300, 300};
    for (uint32_t want : expected) {
        whileStepping([] {
            krbAppSntpTimeSync(); // nothing answers on this namespace's loopback
            return 0;
        });
        KrbSchedule s;
        krbGetSchedule(&s);
        EXPECT_EQ(s.timeSyncInterval, want);
        EXPECT_EQ(s.isTimeSyncSuccess, 0u);
    }
    errnoSet(0);
    EXPECT_EQ(whileStepping([] { return krbValidateConfiguration(); }), -1);
    EXPECT_EQ((uint32_t)errnoGet(), (uint32_t)KRB_ERR_TIME_SYNC);
    krbAppStopServices();
    KrbSchedule s;
    krbGetSchedule(&s);
    EXPECT_EQ(s.timeSyncInterval, 0u);
    EXPECT_EQ(s.timeSyncCount, 0u);
}

} // namespace

namespace {

// "/krb/" serves both files read-only; an open file keeps what it opened.
TEST_F(KrbAgent, KrbDevice)
{
    ASSERT_EQ(krbDriverInit(), 0);
    ASSERT_EQ(krbDriverInit(), 0);
    std::string text = "[libdefaults]\n[realms]\nR = {\nkdc = old\n}\n#";
    text.resize(100, 'x'); // a comment to 100 bytes
    ASSERT_GE(dmSetString(mirlKeyKrbConfigFile, text.c_str(), 0), 0);
    int fd = zvk_open("/krb/krb5.conf", 0, 0);
    ASSERT_GE(fd, 0);
    std::string changed = "[libdefaults]\n[realms]\nR = {\nkdc = k\n}";
    ASSERT_GE(dmSetString(mirlKeyKrbConfigFile, changed.c_str(), 0), 0);
    char buffer[200];
    EXPECT_EQ(zvk_ioctl(fd, 7, 60), 0);
    EXPECT_EQ(zvk_ioctl(fd, 1, 0), 40);
    EXPECT_EQ(zvk_read(fd, buffer, 100), 40) << "the old text, from 60";
    EXPECT_EQ(std::string(buffer, 40), text.substr(60));
    EXPECT_EQ(zvk_read(fd, buffer, 100), 0);
    EXPECT_EQ(zvk_ioctl(fd, 8, 0), 100);
    EXPECT_EQ(zvk_ioctl(fd, 7, 500), 0);
    EXPECT_EQ(zvk_ioctl(fd, 8, 0), 100) << "a seek stays within the file";
    EXPECT_EQ(zvk_ioctl(fd, 2, 0), -1);
    EXPECT_LT(zvk_write(fd, "a", 1), 0) << "read-only";
    zvk_close(fd);
    fd = zvk_open("/krb/krb5.conf", 0, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zvk_read(fd, buffer, sizeof buffer), (ssize_t)changed.size());
    EXPECT_EQ(std::string(buffer, changed.size()), changed);
    zvk_close(fd);
    auto table = krbKeytabFor("card", "R", "pw");
    ASSERT_GE(dmSetUniCode(mirlKeyKrbKeytabFile, table.data(), (uint32_t)table.size(), 0), 0);
    fd = zvk_open("/krb/krb5.keytab", 0, 0);
    ASSERT_GE(fd, 0);
    std::vector<unsigned char> read(table.size() + 10);
    EXPECT_EQ(zvk_read(fd, read.data(), read.size()), (ssize_t)table.size());
    read.resize(table.size());
    EXPECT_EQ(read, table);
    zvk_close(fd);
    fd = zvk_open("/krb/other", 0, 0);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(zvk_read(fd, buffer, 10), 0) << "an empty file";
    zvk_close(fd);
}

} // namespace
