// The IPP server's keys: defaults, the validators' tables, and the package key.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys60.h"
#include "dmKeys66.h"
#include "cardUp.h"
#include "dmLib.h"
#include "iosLib.h"
#include "ippKeys.h"

namespace {

// The marker 0xDEADBEEF stays in v if the read writes nothing, so a missing key shows up as a
// mismatch instead of passing for a plausible 0.
uint32_t key(uint32_t k)
{
    uint32_t v = 0xDEADBEEF;
    dmGetUint32(k, &v, 0);
    return v;
}

class IppKeys : public ::testing::Test {
protected:
    // Runs once for the suite: the data manager has to be up before the IPP keys can be created in
    // it. The tests share these keys, so a stored value carries over. Defaults expects
    // cKeyPkgPrintIpp at 2 and must therefore run before NumberValidators, which leaves it at 1.
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        ASSERT_EQ(IppCreatePkgKey(), 0);
    }
};

TEST_F(IppKeys, Defaults)
{
    const struct {
        uint32_t key;
        uint32_t value;
    } rows[] = {{cKeyTcpAppIPPCtrl, 1},           {cKeyPkgPrintIpp, 2},      {cKeyIppMobileCaps, 0},
                {cKeyPellorPrintUriCertCheck, 1}, {cKeyIppStorePrintJob, 0}, {cKeyIppAuth, 0},
                {cKeyIppFaxSupported, 0},         {cKeyIppFaxStatus, 0}};
    for (const auto &r : rows)
        EXPECT_EQ(key(r.key), r.value) << std::hex << r.key;
    // Starts as "x" so that the empty result proves the read wrote the buffer.
    char text[64] = "x";
    EXPECT_NE(dmGetString(cKeyIppAuthUsername, text, sizeof text, 0), -1);
    EXPECT_STREQ(text, "");
}

TEST_F(IppKeys, NumberValidators)
{
    const struct {
        uint32_t key;
        uint32_t value;
        int result;
        // Compared only for rows with a nonzero result.
        uint32_t error;
    } rows[] = {
        {cKeyTcpAppIPPCtrl, 0, 0, 0},
        {cKeyTcpAppIPPCtrl, 3, 0, 0},
        {cKeyTcpAppIPPCtrl, 4, -1, cIppErrBadValue},
        {cKeyIppAuth, 1, 0, 0},
        {cKeyIppAuth, 2, -1, cIppErrBadValue},
        {cKeyIppFaxStatus, 0xFFFFFFFFu, -1, cIppErrBadValue},
        {cKeyIppMobileCaps, 0xFFFFFFFFu, 0, 0},
        {0x08661234u, 0, -1, cIppErrUnknownKey},
    };
    for (const auto &r : rows) {
        // Cleared for each row, or the error of an earlier refusal could satisfy this one.
        errnoSet(0);
        EXPECT_EQ(ippValidateUint32(r.key, &r.value, 4), r.result) << std::hex << r.key << " " << r.value;
        if (r.result != 0) {
            EXPECT_EQ((uint32_t)errnoGet(), r.error);
        }
    }
    EXPECT_EQ(dmSetUint32(cKeyTcpAppIPPCtrl, 4, 0), -1) << "the data manager asks the validator";
    // The direct validator calls above store nothing: 0 and 3 were accepted for this key, yet it
    // still holds its default after the refused 4.
    EXPECT_EQ(key(cKeyTcpAppIPPCtrl), 1u);
    EXPECT_EQ(dmSetUint32(cKeyPkgPrintIpp, 3, 0), -1);
    EXPECT_NE(dmSetUint32(cKeyPkgPrintIpp, 1, 0), -1);
}

TEST_F(IppKeys, CredentialValidators)
{
    // The username and password rules differ. "seven77" has 7 characters and fails only as a
    // password, "eight888" has 8 and passes as both, and the empty text passes as both. Either may
    // have 31 characters but not 32. '@', '<' and '>' are refused with -1, while '&' is accepted.
    const struct {
        const char *text;
        int user;
        int password;
    } rows[] = {
        {"", 0, 0},
        {"admin", 0, cIppErrBadCredential},
        {"seven77", 0, cIppErrBadCredential},
        {"eight888", 0, 0},
        {"a b", -1, cIppErrBadCredential}, // too short as a password before anything else
        {"a&bcdefgh", 0, 0},
        {"a@bcdefgh", -1, -1},
        {"x<y>zzzzz", -1, -1},
        {"tab\there!", cIppErrBadCredential, cIppErrBadCredential},
        {"0123456789012345678901234567890", 0, 0},
        {"01234567890123456789012345678901", cIppErrBadCredential, cIppErrBadCredential},
    };
    for (const auto &r : rows) {
        errnoSet(0);
        EXPECT_EQ(ippValidateUsername(cKeyIppAuthUsername, r.text, (uint32_t)strlen(r.text) + 1), r.user) << r.text;
        if (r.user == -1) {
            EXPECT_EQ((uint32_t)errnoGet(), cIppErrBadValue);
        }
        EXPECT_EQ(ippValidatePassword(cKeyIppAuthPassword, r.text, (uint32_t)strlen(r.text) + 1), r.password) << r.text;
    }
}

TEST_F(IppKeys, MobileCapabilityFollowsThePrintCapability)
{
    // Starts outside 0 and 1 so that the next check proves the call wrote its answer.
    int capable = -1;
    checkMobilitySupp(&capable);
    EXPECT_TRUE(capable == 0 || capable == 1);
    EXPECT_EQ(key(cKeyIppMobileCaps), capable ? 3u : 0u);
    EXPECT_EQ(isAirPrintIpp(), capable ? 2 : 0);
    EXPECT_EQ(isPellorIpp(), capable ? 1 : 0);
    EXPECT_EQ(isPellorAirPrintIpp(), capable ? 1 : 0);
    // NumberValidators left the key at 1, so for a printer that is not capable this call has to
    // write 2 over it.
    IppSetPkgKey();
    EXPECT_EQ(key(cKeyPkgPrintIpp), capable ? 1u : 2u);
}

} // namespace
