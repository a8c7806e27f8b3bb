// GetPrinterElements against the printer's service of sim/printerws on 127.0.0.1:7628 (a network
// namespace of its own) and the test's own PML answers: the tables' capacities, the value maps,
// the description, capabilities fetched once, the last values while the service is down.
#include <stdlib.h>
#include <string.h>

#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cardUp.h"
#include "dmKeys01.h"
#include "dmLib.h"
#include "iosLib.h"
#include "printerWebService.h"
#include "printerWebServicesClient.h"
#include "wsprintInternal.h"

namespace {

// Guards g_pmlSilent between the tests and pmlAccessGet. The mutex is not recursive and
// pmlAccessGet takes it on entry, so a test must not hold it while it calls ask().
std::mutex g_pmlLock;
// While true, pmlAccessGet fails for every object. The value outlives a test, so the test that
// sets it also sets it back.
bool g_pmlSilent = false;

} // namespace

// The printer's speed (2.13.4.1.4.1.1: 1200 pages an hour) and a colour object (the third).
extern "C" int pmlAccessGet(const uint32_t *arcs, int count, int type, void *buffer, int size, uint32_t, int)
{
    std::lock_guard<std::mutex> l(g_pmlLock);
    std::vector<uint32_t> oid(arcs, arcs + count);
    // This comes before the object checks, so a silent printer refuses even the two objects it
    // otherwise knows.
    if (g_pmlSilent)
        return -1;
    // The object, the type and room for 4 bytes must all match. A request for the same object with
    // another type or a shorter buffer falls through to the -1 at the end.
    if (type == 8 && oid == std::vector<uint32_t>{2, 13, 4, 1, 4, 1, 1} && size >= 4) {
        // 1200 pages an hour divided by 60 gives the 20 PagesPerMinute that the description test
        // expects.
        uint32_t v = 1200;
        memcpy(buffer, &v, 4);
        return 4;
    }
    if (type == 16 && oid == std::vector<uint32_t>{2, 11, 1, 1, 6, 1, 3} && size >= 4) {
        // The value begins with a zero byte, so its length of 3 is given outright; a string
        // function would stop at once and copy nothing.
        memcpy(buffer,
               "\x00\x6a"
               "K",
               3);
        return 3;
    }
    return -1;
}

namespace {

// Goes both to the card's password key and to the simulated service, so that the two sides agree.
const char kPassword[] = "pw";

// One service for the whole run, built on the first call. Its fixtures, request log and refusing
// state carry over from test to test. SetUp resets the last two but not the fixtures, so a test
// that replaces a fixture loads the standard ones again.
PrinterWebService &printer()
{
    static PrinterWebService service;
    return service;
}

// Puts a body into a SOAP envelope that binds the prefixes wprt and qvprt. The body goes in as it
// is, so it must be well-formed and must escape its own texts, as "Tray &lt;1&gt;" does.
std::string reply(const std::string &body)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\" "
           "xmlns:wprt=\"urn:p\" xmlns:qvprt=\"urn:q\"><s:Body>" +
           body + "</s:Body></s:Envelope>";
}

int count(const std::string &text, const std::string &what)
{
    int n = 0;
    // The search goes on one character after each hit, so overlapping hits count too: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

int requestsFor(const std::string &resource)
{
    int n = 0;
    // Adds at most one for each request, however often its body names the resource. The log begins
    // empty in each test because SetUp clears it.
    for (const PrinterWebService::Request &r : printer().requests())
        n += r.body.find(resource) != std::string::npos ? 1 : 0;
    return n;
}

// The suite brings up the card, its keys and the service once; each test gets only a new gSOAP
// context and a clean request log. What the code under test has read stays in the process, so the
// tests on the first configuration reply and on the single capabilities fetch hold only while no
// earlier test has asked for those elements.
class WsPrintElements : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Checked before anything else because the service listens on a fixed port, which only a
        // network namespace of its own keeps free of other processes.
        ASSERT_STREQ(getenv("ZVK_IN_NETNS"), "1") << "run through tools/netns-run";
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager));
        // Static, because the buffer is handed to the data manager and must outlive this function.
        // It has one byte more than the limit of 16 passed with it.
        static char password[17];
        dmCreateString(mirlKeyTcpConfigPasswdAdmin, dmGetDefault, dmSetDefault, dmValDefault, kPassword, 16, password,
                       1);
        printer().setAdminPassword(kPassword);
        // Password and fixtures are set before start(), so the first request already meets a
        // service that can answer it.
        ASSERT_TRUE(printer().loadFixtures(ZVK_PRINTERWS_FIXTURES));
        ASSERT_TRUE(printer().start()) << "127.0.0.1:7628 is taken";
        PrinterWebServicesClient::ippWsAvailable = 2; // the start gate is the client's test's
        // This pair is what the status answer falls back on when the service refuses; the status
        // test expects exactly Idle and None then.
        wsprintStatSetStatusSummaryEvent(0, "Idle", "None"); // as the status task starts
    }
    void SetUp() override
    {
        soap_ = soap_new();
        printer().clearRequests();
        // Undoes the refusal that a test may have left behind if it stopped before its own reset.
        printer().setRefusing(false);
    }
    void TearDown() override
    {
        // soap_end releases the data that gSOAP allocated within the context and needs the context
        // for it, so it comes before soap_free.
        soap_end(soap_);
        soap_free(soap_);
    }
    // The answer to a request naming these elements: its text, or "" with the error in *error.
    std::string ask(std::vector<std::string> names, int *error = nullptr)
    {
        std::string xml = "<wprt:RequestedElements>";
        // The names go in unchanged. A caller can therefore pass blanks around a name, or no name
        // at all, to see how the code under test takes them.
        for (const std::string &n : names)
            xml += "<wprt:Name>" + n + "</wprt:Name>";
        xml += "</wprt:RequestedElements>";
        // Points into xml without a copy, so xml must stay alive and unchanged until the call
        // below has returned.
        _XML any = (char *)xml.c_str();
        _wprt__GetPrinterElementsRequest request;
        soap_default__wprt__GetPrinterElementsRequest(soap_, &request);
        request.__size = 1;
        request.__any = &any;
        _wprt__GetPrinterElementsResponse response;
        soap_default__wprt__GetPrinterElementsResponse(soap_, &response);
        // Cleared first, so that the value read after a failure comes from this call and not from
        // an earlier one.
        errnoSet(0);
        if (wsprintStatGetPrinterElements(soap_, &request, &response) != 0) {
            if (error != nullptr)
                *error = errnoGet();
            return "";
        }
        // A success that does not hold exactly one text gives "?", which keeps it apart from the
        // "" of a failure.
        return response.__size == 1 ? response.__any[0] : "?";
    }
    struct soap *soap_ = nullptr;
};

TEST_F(WsPrintElements, ValueMapsGiveTheirNumbers)
{
    // Each row pairs a map with a text and its number. Unknown texts have a fallback: 18 for a
    // condition name, one past WasteReceptacleFull at 17, and 0 for the other three maps. "jam" in
    // small letters gives 18 as well, so case counts. The answers show the fallbacks as Unknown,
    // Informational and LongEdgeFirst, as the tests below check.
    struct Case {
        int (*map)(const char *);
        const char *text;
        int number;
    } cases[] = {
        {getDeviceConditionNameID, "CoverOpen", 0},
        {getDeviceConditionNameID, "FuserOverTemperature", 13},
        {getDeviceConditionNameID, "WasteReceptacleFull", 17},
        {getDeviceConditionNameID, "PaperOnFire", 18},
        {getDeviceConditionNameID, "jam", 18},
        {getDeviceConditionSeverity, "Critical", 2},
        {getDeviceConditionSeverity, "Warning", 1},
        {getDeviceConditionSeverity, "Dire", 0},
        {getDeviceConditionComponentGroup, "CoverDoor", 5},
        {getDeviceConditionComponentGroup, "Roof", 0},
        {getDeviceFeedDirection, "ShortEdgeFirst", 1},
        {getDeviceFeedDirection, "Sideways", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.map(c.text), c.number) << c.text;
}

TEST_F(WsPrintElements, ConfigurationTablesKeepTheirCapacities)
{
    // Finishings are read from the first reply only: "TRUE" counts for them.
    std::string storage;
    // Twenty entries meet a table of 15. The answer must hold 15 of them, with both S14 and S20
    // present, as happens when the entries past the end overwrite the last slot.
    for (int k = 1; k <= 20; k++) {
        std::string n = std::to_string(k);
        // Only entry 20 is spelled so that both flags read as true. The other nineteen have "TRUE"
        // for Removed, which the storage table does not accept, and "false" for Available.
        storage += "<wprt:StorageEntry><wprt:Name>S" + n + "</wprt:Name><wprt:Type>T" + n +
                   "</wprt:Type><wprt:Removed>" + (k == 20 ? "True" : "TRUE") + "</wprt:Removed><qvprt:Available>" +
                   (k == 20 ? "true" : "false") + "</qvprt:Available></wprt:StorageEntry>";
    }
    // The finishings try three spellings: "TRUE" and "true" must come back as true, "True" as
    // false. JogOffsetSupported is left out and must come back as false.
    printer().setFixture(
        "WSDPrint-PrinterConfiguration",
        reply("<wprt:PrinterConfiguration><wprt:Finishings><wprt:CollationSupported>TRUE</wprt:CollationSupported>"
              "<wprt:DuplexerInstalled>true</wprt:DuplexerInstalled><wprt:StaplerInstalled>True"
              "</wprt:StaplerInstalled></wprt:Finishings><wprt:Storage>" +
              storage +
              "</wprt:Storage><wprt:InputBins><wprt:InputBinEntry><wprt:Name>Tray &lt;1&gt;</wprt:Name>"
              "<wprt:FeedDirection>ShortEdgeFirst</wprt:FeedDirection></wprt:InputBinEntry>"
              "<wprt:InputBinEntry><wprt:Name>Tray 2</wprt:Name><wprt:FeedDirection>Up</wprt:FeedDirection>"
              "</wprt:InputBinEntry></wprt:InputBins></wprt:PrinterConfiguration>"));
    // The leading blank is deliberate: the name must be recognised in spite of it.
    std::string a = ask({" wprt:PrinterConfiguration"});
    EXPECT_EQ(count(a, "<wprt:StorageEntry>"), 15);
    // The entries sent carry no size and no free space, so both elements come back empty instead
    // of being left out.
    EXPECT_NE(a.find("<wprt:StorageEntry><wprt:Name>S20</wprt:Name><wprt:Type>T20</wprt:Type><wprt:Size></wprt:Size>"
                     "<wprt:Free></wprt:Free><wprt:Removed>true</wprt:Removed>"),
              std::string::npos)
        << a;
    EXPECT_NE(
        a.find("<wprt:Name>S14</wprt:Name><wprt:Type>T14</wprt:Type><wprt:Size></wprt:Size><wprt:Free></wprt:Free>"
               "<wprt:Removed>false</wprt:Removed>"),
        std::string::npos)
        << "TRUE is no boolean true there";
    // Twenty flags were sent and one was true. Finding exactly one shows that the overwritten slot
    // took the flag of entry 20 along with its name.
    EXPECT_EQ(count(a, "<qvprt:Available>true</qvprt:Available>"), 1);
    EXPECT_NE(a.find("<wprt:Finishings><wprt:CollationSupported>true</wprt:CollationSupported><wprt:JogOffsetSupported>"
                     "false</wprt:JogOffsetSupported><wprt:DuplexerInstalled>true</wprt:DuplexerInstalled>"
                     "<wprt:StaplerInstalled>false</wprt:StaplerInstalled>"),
              std::string::npos)
        << a;
    EXPECT_NE(a.find("<wprt:Name>Tray &lt;1&gt;</wprt:Name><wprt:FeedDirection>ShortEdgeFirst</wprt:FeedDirection>"),
              std::string::npos)
        << "outside texts escaped";
    // "Up" is no known direction, so the map's fallback of 0 comes out as LongEdgeFirst.
    EXPECT_NE(a.find("<wprt:Name>Tray 2</wprt:Name><wprt:FeedDirection>LongEdgeFirst</wprt:FeedDirection>"),
              std::string::npos);
    EXPECT_NE(a.find("<wprt:PrinterEventRate>"), std::string::npos);

    // Two modes in one entry and no encryption: the count follows the mode list. The
    // finishings stay as first read.
    printer().setFixture(
        "WSDPrint-PrinterConfiguration",
        reply("<wprt:PrinterConfiguration><wprt:Finishings><wprt:CollationSupported>false</wprt:CollationSupported>"
              "</wprt:Finishings><wprt:Storage><wprt:StorageEntry><wprt:Name>A</wprt:Name><qvprt:Modes><qvprt:Mode>R"
              "</qvprt:Mode><qvprt:Mode>W</qvprt:Mode></qvprt:Modes></wprt:StorageEntry><wprt:StorageEntry><wprt:Name>B"
              "</wprt:Name><qvprt:Modes><qvprt:Mode>X</qvprt:Mode></qvprt:Modes></wprt:StorageEntry></wprt:Storage>"
              "</wprt:PrinterConfiguration>"));
    a = ask({"wprt:PrinterConfiguration"});
    // Two entries were sent, but A has the modes R and W and B has X, so 2 + 1 = 3 entries are
    // answered.
    EXPECT_EQ(count(a, "<wprt:StorageEntry>"), 3) << a;
    // The second reply says false for collation; the true of the first must still stand.
    EXPECT_NE(a.find("<wprt:CollationSupported>true</wprt:CollationSupported>"), std::string::npos);
    EXPECT_EQ(count(a, "<wprt:InputBinEntry>"), 2) << "a list the reply lacks keeps its values";

    // The service down: the last values, still answered.
    printer().setRefusing(true);
    // The whole text is compared with the answer just before it, so no table may be emptied or
    // altered by the failed fetch.
    std::string down = ask({"wprt:PrinterConfiguration"});
    EXPECT_EQ(down, a);
    printer().setRefusing(false);
    // The service is shared, so the test's own reply is taken out and the standard fixtures are
    // loaded for the tests that follow.
    printer().removeFixture("WSDPrint-PrinterConfiguration");
    ASSERT_TRUE(printer().loadFixtures(ZVK_PRINTERWS_FIXTURES));
}

TEST_F(WsPrintElements, StatusMapsTheConditionsAndFallsBackOnTheGenerator)
{
    // The first condition has a name and a severity that the maps do not know, but a good time.
    // The second has known values and a time that cannot be parsed. Each fallback is thus seen
    // alone.
    printer().setFixture(
        "WSDPrint-PrinterStatus",
        reply("<wprt:PrinterStatus><wprt:StatusSummary><wprt:PrinterState>Stopped</wprt:PrinterState>"
              "<wprt:PrinterPrimaryStateReason>MediaJam</wprt:PrinterPrimaryStateReason></wprt:StatusSummary>"
              "<wprt:PrinterStateReasons><wprt:PrinterStateReason>MediaJam</wprt:PrinterStateReason>"
              "</wprt:PrinterStateReasons><wprt:ActiveCondition><wprt:DeviceCondition><wprt:Id>7</wprt:Id>"
              "<wprt:Time>2026-03-04T05:06:07Z</wprt:Time><wprt:DeviceConditionName>Smoke</wprt:DeviceConditionName>"
              "<wprt:Severity>Dire</wprt:Severity><wprt:Component><wprt:Name>Fuser</wprt:Name><wprt:Group>MediaPath"
              "</wprt:Group></wprt:Component></wprt:DeviceCondition><wprt:DeviceCondition><wprt:Id>8</wprt:Id>"
              "<wprt:Time>March</wprt:Time><wprt:DeviceConditionName>Jam</wprt:DeviceConditionName><wprt:Severity>"
              "Critical</wprt:Severity><wprt:Component><wprt:Name>Tray</wprt:Name><wprt:Group>InputBin</wprt:Group>"
              "</wprt:Component></wprt:DeviceCondition></wprt:ActiveCondition></wprt:PrinterStatus>"));
    std::string a = ask({"wprt:PrinterStatus"});
    EXPECT_NE(
        a.find("<wprt:PrinterState>Stopped</wprt:PrinterState><wprt:PrinterPrimaryStateReason>MediaJam"
               "</wprt:PrinterPrimaryStateReason><wprt:PrinterStateReasons><wprt:PrinterStateReason>MediaJam"
               "</wprt:PrinterStateReason></wprt:PrinterStateReasons><wprt:QueuedJobCount>0</wprt:QueuedJobCount>"),
        std::string::npos)
        << a;
    // "Smoke" must appear as Unknown and "Dire" as Informational: the answer is written from the
    // mapped numbers, not from the texts received. Group and Name also change places compared with
    // the reply.
    EXPECT_NE(a.find("<wprt:DeviceCondition Id=\"7\"><wprt:Time>2026-03-04T05:06:07Z</wprt:Time><wprt:Name>Unknown"
                     "</wprt:Name><wprt:Component><wprt:Group>MediaPath</wprt:Group><wprt:Name>Fuser</wprt:Name>"
                     "</wprt:Component><wprt:Severity>Informational</wprt:Severity></wprt:DeviceCondition>"),
              std::string::npos)
        << a;
    EXPECT_NE(a.find("<wprt:DeviceCondition Id=\"8\"><wprt:Time>1970-01-01T00:00:00Z</wprt:Time><wprt:Name>Jam"),
              std::string::npos)
        << "a time that does not parse leaves the condition's";
    // Down: the generator's state and reason, no state reasons; the conditions as last read.
    printer().setRefusing(true);
    // The last reply said Stopped and MediaJam, yet the answer must be Idle and None. The summary
    // is not kept over a failure, while the condition table is.
    a = ask({"wprt:PrinterStatus"});
    EXPECT_NE(a.find("<wprt:PrinterState>Idle</wprt:PrinterState><wprt:PrinterPrimaryStateReason>None"
                     "</wprt:PrinterPrimaryStateReason><wprt:PrinterStateReasons></wprt:PrinterStateReasons>"),
              std::string::npos)
        << a;
    // The blank at the end of the pattern limits the count to opening tags that carry an Id.
    EXPECT_EQ(count(a, "<wprt:DeviceCondition "), 2);
    printer().setRefusing(false);
    ASSERT_TRUE(printer().loadFixtures(ZVK_PRINTERWS_FIXTURES));
}

TEST_F(WsPrintElements, CapabilitiesAreFetchedOnce)
{
    std::string first = ask({"wprt:PrinterCapabilities"});
    std::string second = ask({"wprt:PrinterCapabilities"});
    // Two questions but one request: the second answer must come from what the first one fetched.
    EXPECT_EQ(requestsFor("PrinterCapabilities"), 1);
    EXPECT_EQ(first, second);
    EXPECT_NE(first.find("<wprt:PrinterCapabilities><wprt:JobValues><wprt:DocumentProcessing><wprt:MediaSizeName>"
                         "<wprt:AllowedValue>"),
              std::string::npos)
        << first;
    // The capabilities key's rise fetches nothing more either.
    wsprintStatFetchCapabilitiesOnce();
    // Asking for the fetch directly must not reach the service either once the capabilities are
    // held.
    EXPECT_EQ(requestsFor("PrinterCapabilities"), 1);
}

TEST_F(WsPrintElements, DescriptionAndFixedElementsInTheirOrder)
{
    std::string a = ask({"wprt:VendorSection"});
    EXPECT_EQ(a,
              "<wprt:PrinterElements><wprt:ElementData Name=\"wprt:VendorSection\" Valid=\"false\"/>"
              "</wprt:PrinterElements>");
    // The log was cleared in SetUp, so its being empty shows that this element is answered without
    // asking the service.
    EXPECT_TRUE(printer().requests().empty());
    // The answer keeps an order of its own: description, default ticket, vendor section, whatever
    // the order of the request. The unknown "wprt:Other" is dropped without an error because known
    // names stand beside it.
    a = ask({"wprt:VendorSection", "wprt:DefaultPrintTicket", "wprt:PrinterDescription", "wprt:Other"});
    EXPECT_EQ(a,
              "<wprt:PrinterElements><wprt:ElementData Name=\"wprt:PrinterDescription\" Valid=\"true\">"
              "<wprt:PrinterDescription><wprt:ColorSupported>true</wprt:ColorSupported><wprt:DeviceId></wprt:DeviceId>"
              "<wprt:PagesPerMinute>20</wprt:PagesPerMinute><wprt:PagesPerMinuteColor>0</wprt:PagesPerMinuteColor>"
              "</wprt:PrinterDescription></wprt:ElementData><wprt:ElementData Name=\"wprt:DefaultPrintTicket\" "
              "Valid=\"true\"><wprt:DefaultPrintTicket></wprt:DefaultPrintTicket></wprt:ElementData>"
              "<wprt:ElementData Name=\"wprt:VendorSection\" Valid=\"false\"/></wprt:PrinterElements>");
    // PML silent: no speed, the colour value kept.
    {
        // The inner block releases the lock before the next ask(), which leads to pmlAccessGet and
        // the same mutex.
        std::lock_guard<std::mutex> l(g_pmlLock);
        g_pmlSilent = true;
    }
    a = ask({"wprt:PrinterDescription"});
    // The two values behave differently when PML fails: the speed falls to 0, while the colour
    // answer read earlier stays true.
    EXPECT_NE(
        a.find("<wprt:ColorSupported>true</wprt:ColorSupported><wprt:DeviceId></wprt:DeviceId><wprt:PagesPerMinute>"
               "0</wprt:PagesPerMinute>"),
        std::string::npos)
        << a;
    // Taken only after the last ask() and held to the end of the test, where nothing calls
    // pmlAccessGet any more.
    std::lock_guard<std::mutex> l(g_pmlLock);
    g_pmlSilent = false;
}

TEST_F(WsPrintElements, BadRequestsAreInvalidArguments)
{
    int error = 0;
    // An unknown name is dropped only when a known one is present. With none left, the whole
    // request fails.
    EXPECT_EQ(ask({"wprt:Nothing", "Else"}, &error), "");
    EXPECT_EQ(error, 22);
    // Reset, so that the next check cannot pass on the 22 of the call before.
    error = 0;
    // Sends a RequestedElements element with no Name in it.
    EXPECT_EQ(ask({}, &error), "");
    EXPECT_EQ(error, 22);
    _wprt__GetPrinterElementsRequest request;
    soap_default__wprt__GetPrinterElementsRequest(soap_, &request);
    // Here the request stays at its gSOAP defaults and there is no response to fill; the call must
    // return -1.
    EXPECT_EQ(wsprintStatGetPrinterElements(soap_, &request, nullptr), -1);
    EXPECT_EQ(errnoGet(), 22);
}

} // namespace
