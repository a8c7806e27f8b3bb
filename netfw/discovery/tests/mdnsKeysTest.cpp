// The Bonjour objects: defaults, the validator and the set function as tables, the default
// names, the best service at start-up.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "discoveryTestSupport.h"
#include "dmKeys01.h"
#include "dmKeys47.h"
#include "dmLib.h"
#include "mirlModule.h"
#include "valLib.h"
#include "dmKeys4B.h"

namespace {

// Checks the Bonjour objects through their public setters and getters: a test writes a value with
// setWord or setText, looks at the sign of the return code, then reads the object back to see what
// was stored. discoveryUp() runs before each test and there is no TearDown, so tests that change a
// shared object mostly write the old or default value back at their end. Some tests also look at
// what a write does beyond its own object: the global mdnsPublicationInterval, or the Bonjour and
// IPP switches that AirPrint turns on.
class MdnsKeys : public ::testing::Test {
protected:
    void SetUp() override { discoveryUp(); }
};

TEST_F(MdnsKeys, ObjectsComeWithTheirDefaults)
{
    EXPECT_EQ(word(mirlKeyMDNSCtrl), 1u);
    EXPECT_EQ(textOf(mirlKeyMDNSAdminUrl), "/airprint_mob_status.htm");
    EXPECT_EQ(word(mirlKeyMDNSDevGeoType), 1u);
    EXPECT_EQ(word(mirlKeyMDNSEsclDuplex), 1u);
    EXPECT_EQ(textOf(mirlKeyMDNSServiceNameConfigured), "");
    EXPECT_EQ(word(mirlKeyMDNSAirPrintStatus), isPrintCapable() ? 1u : 0u);
    EXPECT_EQ(dmCheckPersKey(mirlKeyMDNSCtrl_removed), 0) << "the old switch is not created without a stored value";
}

// One table row: a write of value to key, and whether the validator takes it. The flag decides
// both the expected sign of the return code and which value must be readable afterwards.
struct WordCase {
    uint32_t key;
    uint32_t value;
    bool accepted;
};

class MdnsWordValidator : public MdnsKeys, public ::testing::WithParamInterface<WordCase> {};

TEST_P(MdnsWordValidator, AcceptsOrRefuses)
{
    const WordCase &c = GetParam();
    // Read first for two reasons: a refused row is compared with it, and the last line of the test
    // writes it back so that rows on the same key do not build on one another.
    uint32_t before = word(c.key);
    int rc = setWord(c.key, c.value);
    EXPECT_EQ(rc >= 0, c.accepted) << std::hex << c.key << " " << std::dec << c.value;
    EXPECT_EQ(word(c.key), c.accepted ? c.value : before) << "a refused value leaves the old one";
    setWord(c.key, before);
}

// The rows sit on the edges of the ranges. For the reconfiguration timer 0 passes, 1 and 119 fail
// and 120 passes, so a non-zero interval below 120 is refused. For the geo type 2 passes while 0
// and 3 fail.
INSTANTIATE_TEST_SUITE_P(
    Table, MdnsWordValidator,
    ::testing::Values(WordCase{mirlKeyMDNSDevReconfigTimer, 0, true}, WordCase{mirlKeyMDNSDevReconfigTimer, 1, false},
                      WordCase{mirlKeyMDNSDevReconfigTimer, 119, false},
                      WordCase{mirlKeyMDNSDevReconfigTimer, 120, true}, WordCase{mirlKeyMDNSGoodByePktIn1W, 1, true},
                      WordCase{mirlKeyMDNSGoodByePktIn1W, 2, false}, WordCase{mirlKeyMDNSDevGeoLocCtrl, 2, false},
                      WordCase{mirlKeyMDNSDevGeoType, 2, true}, WordCase{mirlKeyMDNSDevGeoType, 0, false},
                      WordCase{mirlKeyMDNSDevGeoType, 3, false},
                      // eSCL support is 0: a non-zero state is refused
                      WordCase{mirlKeyMDNSEsclState, 1, false}, WordCase{mirlKeyMDNSEsclState, 0, true},
                      WordCase{mirlKeyMDNSEsclState, 4, false}));

TEST_F(MdnsKeys, EsclStateNeedsEsclSupport)
{
    setWord(mirlKeyMDNSEsclSupport, 1);
    // With support on, 3 is the highest state taken and 4 still fails, so the support flag opens
    // the range but does not lift its upper limit.
    EXPECT_GE(setWord(mirlKeyMDNSEsclState, 3), 0);
    EXPECT_LT(setWord(mirlKeyMDNSEsclState, 4), 0);
    // State goes back to 0 before support does. 0 is the state that is accepted without support,
    // so the pair ends consistent.
    setWord(mirlKeyMDNSEsclState, 0);
    setWord(mirlKeyMDNSEsclSupport, 0);
}

TEST_F(MdnsKeys, TheAcceptedIntervalIsKeptForThePublicationTimer)
{
    ASSERT_GE(setWord(mirlKeyMDNSDevReconfigTimer, 300), 0);
    // The interval is a global beside the object. It must follow accepted writes alone: 300
    // arrives, the refused 5 leaves 300 standing, and 0 is copied like any other accepted value.
    EXPECT_EQ(mdnsPublicationInterval, 300u);
    ASSERT_LT(setWord(mirlKeyMDNSDevReconfigTimer, 5), 0);
    EXPECT_EQ(mdnsPublicationInterval, 300u);
    setWord(mirlKeyMDNSDevReconfigTimer, 0);
    EXPECT_EQ(mdnsPublicationInterval, 0u);
}

TEST_F(MdnsKeys, ConfiguredServiceNamesAreCheckedForMarkup)
{
    // Each refused name holds at least one of / < > & % : " ; or ?. Blanks, parentheses and the
    // non-ASCII letter in the last accepted row pass, and so does the empty name, which is also
    // the default.
    struct {
        const char *name;
        bool accepted;
    } cases[] = {{"", true},         {"Office Printer", true}, {"a/b", false}, {"<b>", false},
                 {"x&y", false},     {"50%", false},           {"a:b", false}, {"quote\"", false},
                 {"Büro (2)", true}, {"semi;colon", false},    {"q?", false}};
    for (auto &c : cases) {
        int rc = setText(mirlKeyMDNSServiceNameConfigured, c.name);
        EXPECT_EQ(rc >= 0, c.accepted) << c.name;
    }
    setText(mirlKeyMDNSServiceNameConfigured, "");
}

TEST_F(MdnsKeys, TheCurrentServiceNameIsStoredTrimmedAndCut)
{
    // Blanks, tabs and line ends go from both ends, while the blank inside "Printer [A1B2C3]"
    // stays. In the last row 63 characters go in and 61 come out, so the leading blanks do not use
    // up room for the name.
    struct {
        std::string in, out;
    } cases[] = {{"  Printer [A1B2C3]  ", "Printer [A1B2C3]"},
                 {"\tx\n", "x"},
                 {"  " + std::string(61, 'n'), std::string(61, 'n')}};
    for (auto &c : cases) {
        ASSERT_GE(setText(mirlKeyMDNSServiceNameCurrent, c.in), 0) << c.in;
        EXPECT_EQ(textOf(mirlKeyMDNSServiceNameCurrent), c.out);
    }
}

TEST_F(MdnsKeys, AirPrintOnTurnsBonjourAndIppOn)
{
    // AirPrint, Bonjour and IPP start at 0, so the values of 1 read below can come only from
    // switching AirPrint on.
    setWord(mirlKeyMDNSAirPrintStatus, 0);
    setWord(mirlKeyMDNSCtrl, 0);
    setWord(cKeyTcpAppIPPCtrl, 0);
    ASSERT_GE(setWord(mirlKeyMDNSAirPrintStatus, 1), 0);
    EXPECT_EQ(word(mirlKeyMDNSCtrl), 1u);
    EXPECT_EQ(word(cKeyTcpAppIPPCtrl), 1u) << "IPP and IPPS";
    // With IPP already on in one form it stays so.
    setWord(cKeyTcpAppIPPCtrl, 3);
    // AirPrint goes off and on again to repeat the transition with IPP at 3. The first time IPP
    // rose from 0 to 1; now a plain write of 1 would show up as a lost 3.
    setWord(mirlKeyMDNSAirPrintStatus, 0);
    ASSERT_GE(setWord(mirlKeyMDNSAirPrintStatus, 1), 0);
    EXPECT_EQ(word(cKeyTcpAppIPPCtrl), 3u);
    ASSERT_GE(setWord(mirlKeyMDNSAirPrintStatus, 0), 0);
    EXPECT_EQ(word(mirlKeyMDNSAirPrintStatus), 0u);
    EXPECT_EQ(word(mirlKeyMDNSCtrl), 1u) << "off leaves Bonjour as it is";
    setWord(cKeyTcpAppIPPCtrl, 1);
}

TEST_F(MdnsKeys, DefaultNamesComeFromTheMacAddressAndTheModel)
{
    char b[80];
    ASSERT_EQ(getDefaultHostName(b, sizeof b), 0);
    // The last three bytes of the MAC address follow the prefix in lower case here, but stand in
    // upper case and brackets in the service name below. The model loses its outer blanks before
    // the brackets are added.
    EXPECT_STREQ(b, "ZAVa1b2c3");
    ASSERT_EQ(getDefaultServiceName("  Laser 400  ", b, sizeof b), 0);
    EXPECT_STREQ(b, "Laser 400 [A1B2C3]");
    // The name has 9 characters and needs 10 bytes with its terminator, so 5 bytes give -1.
    EXPECT_EQ(getDefaultHostName(b, 5), -1) << "too small a buffer";
}

TEST_F(MdnsKeys, TheBestServiceAtStartUp)
{
    // A configured service is kept only if it is up and the model is unchanged. Otherwise the
    // current service becomes 2 and the configured one is reset to 0. The second and last rows
    // both configure 1 and differ in the model alone, which isolates the effect of a model change.
    struct {
        const char *what;
        uint32_t configured;
        const char *model; // the model now; the previous one is "Printer"
        uint32_t best, configuredAfter;
    } cases[] = {
        {"none configured", 0, "Printer", 2, 0},
        {"raw print configured and up", 1, "Printer", 1, 1},
        {"FTP is no print service that is up", 14, "Printer", 2, 0},
        {"LPD queue without a name is not up", 3, "Printer", 2, 0},
        {"a new model forgets the choice", 1, "Other Model", 2, 0},
    };
    for (auto &c : cases) {
        // Written anew for each row because the call under test replaces the previous model with
        // the present one, as the last check of the loop confirms.
        setText(mirlKeyMDNSPrevModelNamePrivate, "Printer");
        setText(mirlKeyPeriphModel, c.model);
        setWord(mirlKeyMDNSHighestPriorityServiceConfigured, c.configured);
        ASSERT_EQ(set_highest_priority_service(nullptr), 0) << c.what;
        EXPECT_EQ(word(mirlKeyMDNSHighestPriorityServiceCurrent), c.best) << c.what;
        EXPECT_EQ(word(mirlKeyMDNSHighestPriorityServiceConfigured), c.configuredAfter) << c.what;
        EXPECT_EQ(textOf(mirlKeyMDNSPrevModelNamePrivate), c.model) << c.what;
    }
}

} // namespace
