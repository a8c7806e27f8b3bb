// The accepted XPaths (compared exactly, each to its device-ticket path) and the accepted prefix
// map (prefix and URL exactly).
#include <gtest/gtest.h>

#include "ixaService.h"

namespace {

// Checks the two lookup functions on their own, without a SOAP runtime: each case table pairs an
// input with its expected result and a loop compares them. EXPECT_EQ lets the loop go on after a
// mismatch, and the message names the failing input.
TEST(IxaTables, XpathsToTicketPaths)
{
    // The refused rows are mostly near misses: a trailing slash, capital letters, a leading blank,
    // the empty string and null.
    struct {
        const char *xpath;
        int path;
    } cases[] = {
        {"/descendant::*", 6},
        {"*", 6},
        {"/xdm:Device/xdm:Configuration", 2},
        {"/xdm:Device/xdm:Configuration/descendant-or-self::*", 2},
        {"/Device/Information/descendant-or-self::*", 1},
        {"/xdm:Device/xdm:Metrics/descendant-or-self::*", 3},
        {"/Device/Services/descendant-or-self::*", 4},
        {"/xdm:Device/xdm:Status/descendant-or-self::*", 5},
        {"/xdm:Device", -1},
        {"/xdm:Device/xdm:Configuration/", -1},
        {"/XDM:Device/xdm:Configuration", -1},
        {" *", -1},
        {"", -1},
        {nullptr, -1},
    };
    // A null must not be streamed as a C string, hence the replacement text.
    for (auto &c : cases)
        EXPECT_EQ(ixaXpathPath(c.xpath), c.path) << (c.xpath ? c.xpath : "(none)");
}

TEST(IxaTables, PrefixMap)
{
    // The accepted xdm, bsi and ixasi rows spell out the vendor base, so they fail when that base
    // changes. The dd row has the right path behind another host.
    struct {
        const char *prefix, *url;
        bool accepted;
    } cases[] = {
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance", true},
        {"xsi", "http://www.w3.org/2001/XMLSchema-instance/", false},
        {"xs", "http://www.w3.org/2001/XMLSchema", true},
        {"xdm", "http://www.qvimaging.example/schemas/qvimaging/con/xdm/1.1/", true},
        {"xdm", "http://www.qvimaging.example/schemas/qvimaging/con/xdm/1.1", false},
        {"xdm", "http://www.qvimaging.example/schemas/qvimaging/con/xdm/2.0/", false},
        {"bsi", "http://www.qvimaging.example/schemas/qvimaging/con/bsi/2003/08/21", true},
        {"ixasi", "http://www.qvimaging.example/schemas/qvimaging/con/ixa-setIntent/2.1/", true},
        {"dd", "http://elsewhere.example/schemas/qvimaging/con/dictionaries/1.0/", false},
        {"other", "http://www.w3.org/2001/XMLSchema", false},
        {"XSI", "http://www.w3.org/2001/XMLSchema-instance", false},
    };
    for (auto &c : cases)
        EXPECT_EQ(ixaPrefixAccepted(c.prefix, c.url), c.accepted) << c.prefix << " " << c.url;
}

} // namespace
