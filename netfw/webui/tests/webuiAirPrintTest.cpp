// The AirPrint pages over their compiled forms: the coordinate rules of both formats, what a
// refused value leaves stored, the switch of the status page and the mobile pair's numbers.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys47.h"
#include "dmLib.h"
#include "webuiForms.h"
#include "webuiNetPages.h"
#include "webuiNetPagesTest.h"
#include "webuiPage.h"
#include "webuiProtoPages.h"
#include "webuiRequest.h"

namespace {

using namespace netpages;

// Cells whose addresses SetUpTestSuite hands to the key library for the keys this suite may have
// to make. They stand at file scope so that the addresses stay valid after the set-up has
// returned.
uint32_t airprint, geoOn, geoType, deviceClass;
char serviceName[65], location[257];
// switchCheck reads refuseSwitch at each call. madeSwitch says whether this suite created the
// AirPrint switch key itself: only then is switchCheck attached to it, so the refusal part of
// StatusPageSwitchesAirPrint runs only when it is set.
bool refuseSwitch, madeSwitch;

// A text key made for the test unless the card (or an earlier suite) has it.
void textKey(uint32_t key, char *cell, uint32_t size)
{
    // Just the sign of the read's result matters here: a negative one is taken to mean that the
    // key does not exist yet. The text read is thrown away.
    char t[300];
    if (dmGetString(key, t, sizeof t, 0) < 0) {
        // A failed ASSERT in a helper returns from the helper alone, so the set-up would go on
        // after it with the failure recorded. The key is printed in hexadecimal.
        ASSERT_EQ(dmCreateString(key, dmGetDefault, dmSetDefault, dmValDefault, "", size, cell, 1), 0)
            << std::hex << key;
    }
}

// The AirPrint switch of this test's card: refused while refuseSwitch is set.
int switchCheck(uint32_t, const void *, uint32_t) { return refuseSwitch ? -1 : 0; }
// Sixteen bytes hold 15 characters and the terminator. DecimalCoordinates relies on that size: its
// latitude of 18 characters has to be refused although its value is in range.
char latitude[16], longitude[16];

// The suite set-up makes the keys and installs the reply recorder once; SetUp then gives the
// location keys known values before each test. The tests that store something inside a loop call
// SetUp again by hand.
struct AirPrint : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit();
        ASSERT_EQ(vantorNLSInit(), 0);
        uint32_t v = 0;
        // The switch key is made here with switchCheck as its check. If the key exists already,
        // its own check stays in force and refuseSwitch has no effect on it.
        if (dmGetUint32(mirlKeyMDNSAirPrintStatus, &v, 0) < 0) {
            ASSERT_EQ(
                dmCreateUint32(mirlKeyMDNSAirPrintStatus, dmGetDefault, dmSetDefault, switchCheck, 0, &airprint, 1), 0);
            // Reached only when the creation succeeded, since a failed ASSERT leaves the function
            // first.
            madeSwitch = true;
        }
        ASSERT_TRUE(webuiKeyWord(cKeyBpDeviceClass, &deviceClass, 0));
        ASSERT_TRUE(webuiKeyWord(mirlKeyMDNSDevGeoLocCtrl, &geoOn, 0));
        ASSERT_TRUE(webuiKeyWord(mirlKeyMDNSDevGeoType, &geoType, 2));
        textKey(mirlKeyMDNSServiceNameConfigured, serviceName, sizeof serviceName);
        textKey(mirlKeySysLocation, location, sizeof location);
        ASSERT_TRUE(webuiKeyText(mirlKeyMDNSDevLatitutude, latitude, sizeof latitude));
        ASSERT_TRUE(webuiKeyText(mirlKeyMDNSDevLongitude, longitude, sizeof longitude));
        webuiSendReply = recordReply;
    }
    void SetUp() override
    {
        // Location off and the pair 1.5 and 2.5 are the marks by which a refused page is
        // recognised as having written nothing. The format, the name and the location text are not
        // reset here, so a test must not count on their starting values.
        dmSetUint32(mirlKeyMDNSDevGeoLocCtrl, 0, 0);
        dmSetString(mirlKeyMDNSDevLatitutude, "1.5", 0);
        dmSetString(mirlKeyMDNSDevLongitude, "2.5", 0);
    }
};

// Builds a decimal submission of the full page without sending it, so a caller can vary the
// coordinates alone. The name and location go along because a stored row also checks that they
// were written.
Post decimal(const char *lat, const char *lon)
{
    Post p(&vorawebForm_airprintparamform);
    p.text("AppleDev_Name", "Office printer")
        .text("AppleDev_Location", "Room 4")
        .word("selGeoLocation", 1)
        .option("geoLoc", "DECIMAL")
        .text("DecLat", lat)
        .text("DecLong", lon)
        .text("Apply", "Apply");
    return p;
}

// Tests the syntax check by itself: digits, at most one point and a sign only in front. Empty text
// passes here, yet the same empty text is refused by the submit handler in DecimalCoordinates, so
// the two rules must not be merged. A trailing point, as in "1.", is valid.
TEST_F(AirPrint, DecimalDegreeText)
{
    struct Case {
        const char *text;
        int valid;
    } cases[] = {{"", 1},    {"45", 1}, {"-33.8688", 1}, {"+151.2", 1}, {"12.3.4", 0},
                 {"1-2", 0}, {"4a", 0}, {"--1", 0},      {" 1", 0},     {"1.", 1}};
    for (auto &c : cases)
        EXPECT_EQ(validateAirprintDecDegrees(c.text), c.valid) << c.text;
}

// A refusal names the side at fault: 3277 for the latitude, 3276 for the longitude. The range rule
// looks at the integer part, so 90.9 is stored because 90 is not above 90, and -180.5 because 180
// is not above 180, while 181 is refused.
TEST_F(AirPrint, DecimalCoordinates)
{
    struct Case {
        const char *lat, *lon;
        int refused; // 0 stored
    } cases[] = {
        {"-91.5", "10", 3277}, // the sign is outside the compared integer part: 91 > 90
        {"90.9", "-180.5", 0},
        {"-33.8688", "151.2093", 0},
        {"12.3.4", "10", 3277},
        {"1-2", "10", 3277},
        {"4a", "10", 3277},
        {"", "10", 3277},
        {"10", "", 3276},
        {"10", "181", 3276},
        {"10", "1.2.3", 3276},
        {"-", "10", 3277}, // no digit
        {"1.2345678901234567", "10", 3277}, // past the key's 15 characters
    };
    for (auto &c : cases) {
        Post p = decimal(c.lat, c.lon);
        // Both outcomes answer with the same page name. What tells them apart is the result text
        // and the result page number, 85 for stored and 86 for refused, which is why the branches
        // below check both.
        EXPECT_EQ(p.submit(ewaFormSubmit_airprintparamform), "success_result.htm") << c.lat << " " << c.lon;
        if (c.refused != 0) {
            EXPECT_NE(p.result.find(nls(c.refused)), std::string::npos) << c.lat << " " << c.lon << ": " << p.result;
            EXPECT_EQ(p.result.find(nls(6000)), std::string::npos) << p.result;
            EXPECT_EQ(p.resultPage, 86u);
            EXPECT_EQ(text(mirlKeyMDNSDevLatitutude), "1.5") << c.lat;
            EXPECT_EQ(text(mirlKeyMDNSDevLongitude), "2.5") << c.lon;
            EXPECT_EQ(number(mirlKeyMDNSDevGeoLocCtrl), 0u) << "nothing of the page written";
        } else {
            EXPECT_NE(p.result.find(nls(6000)), std::string::npos) << p.result;
            EXPECT_EQ(p.resultPage, 85u);
            EXPECT_EQ(text(mirlKeyMDNSDevLatitutude), c.lat);
            EXPECT_EQ(text(mirlKeyMDNSDevLongitude), c.lon);
            EXPECT_EQ(number(mirlKeyMDNSDevGeoLocCtrl), 1u);
            EXPECT_EQ(number(mirlKeyMDNSDevGeoType), 2u);
            EXPECT_EQ(text(mirlKeyMDNSServiceNameConfigured), "Office printer");
            EXPECT_EQ(text(mirlKeySysLocation), "Room 4");
            // A stored row has changed the keys that the next refused row compares. Without this
            // reset, "12.3.4" would find -33.8688 and a switch of 1 where it expects 1.5 and 0.
            SetUp();
        }
    }
}

// The three parts and the side are joined with apostrophes into one text: 45, 30, 15 and N become
// 45'30'15'N. The parts are kept as typed, so 045 keeps its leading zero. A part with a letter, an
// empty part or one of four digits refuses the page, with the same two message numbers as the
// decimal format.
TEST_F(AirPrint, DegreesMinutesSeconds)
{
    struct Case {
        const char *lat[3], *latSide, *lon[3], *lonSide;
        // Null in the refused rows, which leave the loop body before these are read.
        const char *storedLat, *storedLon;
        int refused;
    } cases[] = {
        {{"45", "30", "15"}, "N", {"122", "25", "9"}, "W", "45'30'15'N", "122'25'9'W", 0},
        {{"045", "30", "15"}, "S", {"0", "0", "0"}, "E", "045'30'15'S", "0'0'0'E", 0},
        {{"4a", "30", "15"}, "N", {"1", "2", "3"}, "E", nullptr, nullptr, 3277},
        {{"45", "3x", "15"}, "N", {"1", "2", "3"}, "E", nullptr, nullptr, 3277},
        {{"45", "30", ""}, "N", {"1", "2", "3"}, "E", nullptr, nullptr, 3277},
        {{"1234", "30", "15"}, "N", {"1", "2", "3"}, "E", nullptr, nullptr, 3277},
        {{"45", "30", "15"}, "N", {"1", "2", "b3"}, "E", nullptr, nullptr, 3276},
    };
    for (auto &c : cases) {
        // Goes through the mobile form, whose result pages are numbered 87 for stored and 88 for
        // refused where the full page has 85 and 86.
        Post p(&vorawebForm_AirprintMobParamForm);
        p.word("selGeoLocation", 1).option("geoLoc", "DMS");
        p.text("dmsLat1", c.lat[0]).text("dmsLat2", c.lat[1]).text("dmsLat3", c.lat[2]).option("dmslatcomp", c.latSide);
        p.text("dmsLong1", c.lon[0]).text("dmsLong2", c.lon[1]).text("dmsLong3", c.lon[2]);
        p.option("dmslongcomp", c.lonSide).text("Apply", "Apply");
        EXPECT_EQ(p.submit(ewaFormSubmit_AirprintMobParamForm), "airprintsuccess_result.htm");
        if (c.refused != 0) {
            EXPECT_NE(p.result.find(nls(c.refused)), std::string::npos) << c.lat[0] << ": " << p.result;
            EXPECT_EQ(p.resultPage, 88u);
            EXPECT_EQ(text(mirlKeyMDNSDevLatitutude), "1.5");
            EXPECT_EQ(text(mirlKeyMDNSDevLongitude), "2.5");
            // No reset is needed on this path, because the checks above have just shown the stored
            // pair unchanged.
            continue;
        }
        EXPECT_EQ(p.resultPage, 87u) << p.result;
        EXPECT_EQ(text(mirlKeyMDNSDevLatitutude), c.storedLat);
        EXPECT_EQ(text(mirlKeyMDNSDevLongitude), c.storedLon);
        EXPECT_EQ(number(mirlKeyMDNSDevGeoType), 1u);
        // Served back: the parts and the hemispheres of what is stored.
        Post shown(&vorawebForm_AirprintMobParamForm);
        shown.serve(ewaFormServe_AirprintMobParamForm);
        EXPECT_EQ(shown.shown("dmsLat1"), c.lat[0]);
        EXPECT_EQ(shown.shown("dmsLong2"), c.lon[1]);
        // The select fields are served as numbers, not as letters: 148 for N, 149 for S, 150 for E
        // and 151 for W. The first row, stored with W, therefore has to give 151 for the
        // longitude.
        EXPECT_EQ(shown.value("dmslatcomp"), strcmp(c.latSide, "N") == 0 ? 148u : 149u);
        EXPECT_EQ(shown.value("dmslongcomp"), strcmp(c.lonSide, "E") == 0 ? 150u : 151u);
        EXPECT_EQ(shown.value("geoLoc"), 147u);
        SetUp();
    }
}

TEST_F(AirPrint, GeographicLocationOffWritesOnlyTheSwitchAndFormat)
{
    // Starts from on, so that the 0 found after the submit was written by the page and is not left
    // over from SetUp.
    dmSetUint32(mirlKeyMDNSDevGeoLocCtrl, 1, 0);
    Post p(&vorawebForm_airprintparamform);
    // selGeoLocation is left out, which the handler takes as off. The coordinates are then not
    // judged, so "bad" causes no refusal and 1.5 stays stored, while the format is still written
    // as 1.
    p.option("geoLoc", "DMS").text("dmsLat1", "bad").text("DecLat", "bad").text("Apply", "Apply");
    EXPECT_EQ(p.submit(ewaFormSubmit_airprintparamform), "success_result.htm");
    EXPECT_NE(p.result.find(nls(6000)), std::string::npos) << p.result;
    EXPECT_EQ(number(mirlKeyMDNSDevGeoLocCtrl), 0u);
    EXPECT_EQ(number(mirlKeyMDNSDevGeoType), 1u);
    EXPECT_EQ(text(mirlKeyMDNSDevLatitutude), "1.5");
    // An empty name (the advertised one before the advertiser runs) keeps the configured name.
    dmSetString(mirlKeyMDNSServiceNameConfigured, "Kept", 0);
    Post empty(&vorawebForm_airprintparamform);
    empty.text("AppleDev_Name", "").text("Apply", "Apply");
    EXPECT_EQ(empty.submit(ewaFormSubmit_airprintparamform), "success_result.htm");
    EXPECT_NE(empty.result.find(nls(6000)), std::string::npos) << empty.result;
    EXPECT_EQ(text(mirlKeyMDNSServiceNameConfigured), "Kept");
    Request r;
    // With the location off, the page shows message 1800 in place of the coordinates.
    EXPECT_EQ(std::string(getAirPrintGeoLocation(&r)), nls(1800));
    dmSetUint32(mirlKeyMDNSDevGeoLocCtrl, 1, 0);
    dmSetUint32(mirlKeyMDNSDevGeoType, 1, 0);
    dmSetString(mirlKeyMDNSDevLatitutude, "45'30'15'N", 0);
    // The stored text is shown as it is, with apostrophes escaped for HTML. Format 1 puts a blank
    // between the two values and format 2 a comma and a blank. The longitude is still the decimal
    // 2.5 here, so the format decides the separator and not what the values look like.
    EXPECT_EQ(std::string(getAirPrintGeoLocation(&r)), "45&#39;30&#39;15&#39;N 2.5");
    dmSetUint32(mirlKeyMDNSDevGeoType, 2, 0);
    dmSetString(mirlKeyMDNSDevLatitutude, "1.5", 0);
    EXPECT_EQ(std::string(getAirPrintGeoLocation(&r)), "1.5, 2.5");
}

// The one button toggles: its effect depends on the stored switch, so both forms are tried from 0
// and from 1. The label and the status text are read before the press and must match the state at
// that moment, for instance 661 and 1805 while it is on.
TEST_F(AirPrint, StatusPageSwitchesAirPrint)
{
    struct Case {
        const VorawebFormRow *form;
        VorawebFormFn fn;
        const char *page;
        uint32_t number;
    } cases[] = {
        {&vorawebForm_airprintstatusform, ewaFormSubmit_airprintstatusform, "success_result.htm", 85},
        {&vorawebForm_AirprintMobStatusForm, ewaFormSubmit_AirprintMobStatusForm, "airprintsuccess_result.htm", 87}};
    Request r;
    for (auto &c : cases) {
        for (uint32_t before : {0u, 1u}) {
            dmSetUint32(mirlKeyMDNSAirPrintStatus, before, 0);
            EXPECT_EQ(std::string(EnableAirprintbutton(&r)), nls(before == 1 ? 661 : 660));
            EXPECT_EQ(std::string(getAirPrintStatus(&r)), nls(before == 1 ? 1805 : 1806));
            Post p(c.form);
            p.text("EnableAirprint", "x");
            EXPECT_EQ(p.submit(c.fn), c.page);
            EXPECT_EQ(p.resultPage, c.number);
            EXPECT_NE(p.result.find(nls(6000)), std::string::npos) << p.result;
            EXPECT_EQ(number(mirlKeyMDNSAirPrintStatus), before == 1 ? 0u : 1u);
        }
        Post edit(c.form);
        edit.text("EditSetting", "x");
        EXPECT_NE(edit.submit(c.fn).find("param.htm"), std::string::npos);
    }
    // A refused switch is reported, not shown as applied.
    if (madeSwitch) {
        dmSetUint32(mirlKeyMDNSAirPrintStatus, 0, 0);
        refuseSwitch = true;
        Post p(&vorawebForm_airprintstatusform);
        p.text("EnableAirprint", "x");
        EXPECT_EQ(p.submit(ewaFormSubmit_airprintstatusform), "success_result.htm");
        // Lowered straight after the submit, because the flag is shared and would refuse later
        // writes to the switch as well.
        refuseSwitch = false;
        EXPECT_NE(p.result.find(nls(6236)), std::string::npos) << p.result;
        EXPECT_EQ(p.result.find(nls(6000)), std::string::npos) << p.result;
        EXPECT_EQ(number(mirlKeyMDNSAirPrintStatus), 0u);
    }
    // The location is text an administrator can set, so it must reach the page with its angle
    // brackets escaped. An empty one is shown as message 1800.
    dmSetString(mirlKeySysLocation, "<Lab>", 0);
    EXPECT_STREQ(getAirPrintDeviceLocation(&r), "&lt;Lab&gt;");
    dmSetString(mirlKeySysLocation, "", 0);
    EXPECT_EQ(std::string(getAirPrintDeviceLocation(&r)), nls(1800));
}

// The status pages' links: the printer's supply status page (both pairs) and the home page.
TEST_F(AirPrint, StatusPageLinks)
{
    Request r;
    struct Case {
        uint32_t id;
        const char *link;
    } const cases[] = {{3223, "<a href=\"/qv/device/mSupplyStatus\">Supply status</a>"},
                       {3241, "<a href=\"/qv/device/mSupplyStatus\">Supply status</a>"},
                       {3224, "<a href=\"/\">Device home page</a>"}};
    for (const Case &c : cases) {
        const char *shown = static_cast<const char *>(voraweb_string(&r, c.id));
        ASSERT_NE(shown, nullptr) << c.id;
        EXPECT_STREQ(shown, c.link) << c.id;
    }
}

// A device that only scans and sends shows the TCP/IP summary in place of each AirPrint page.
TEST_F(AirPrint, ScanOnlyDeviceIncludesTheSummary)
{
    Request r;
    // The device class belongs to the whole card, so it is kept here and put back after the loop
    // for the tests that follow.
    uint32_t before = number(cKeyBpDeviceClass);
    for (uint32_t cls : {0u, 4u}) {
        dmSetUint32(cKeyBpDeviceClass, cls, 0);
        // These ids are conditions: a non-null result makes the page take the summary, null leaves
        // it out. Class 4 must satisfy all four and class 0 none.
        for (uint32_t id : {3212u, 3216u, 3226u, 3232u})
            EXPECT_EQ(voraweb_string(&r, id) != nullptr, cls == 4) << id << " class " << cls;
    }
    dmSetUint32(cKeyBpDeviceClass, before, 0);
    for (uint32_t id = 34; id <= 37; id++)
        EXPECT_STREQ(voraweb_include(&r, id), "/tcp_summary.htm") << id;
}

} // namespace
