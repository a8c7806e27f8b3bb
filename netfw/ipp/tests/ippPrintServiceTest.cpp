// The printer object with the printer's own IPP web service as its source, against the service
// of sim/printerws on 127.0.0.1:7628 in a network namespace of its own: the four clients (the
// resource a selection asks, the media-collection records, the identify put, a job's UUID),
// the builders from element values to caches as tables of replies, a failed refresh that keeps
// the last values, the retries that only the start makes, and Get-Printer-Attributes polled with
// the heap given back.
#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "cardHoldings.h"
#include "cardUp.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0A.h"
#include "dmKeys0B.h"
#include "dmKeys47.h"
#include "dmKeys66.h"
#include "dmLib.h"
#include "eventually.h"
#include "fwTestEnv.h"
#include "ippApp.h"
#include "ippKeys.h"
#include "ippFakePml.h"
#include "ippFax.h"
#include "ippJob.h"
#include "ippJobTicket.h"
#include "ippMediaCol.h"
#include "ippOpSubmit.h"
#include "ippPipes.h"
#include "ippPrintService.h"
#include "ippPrinter.h"
#include "pmlAccess.h"
#include "printerWebService.h"
#include "steppedClock.h"
#include "ippTestMessages.h"

namespace {

// Names the reply for the whole resource twice over: fixture() reads it from a file of this name
// with .xml added, and setFixture replaces it under the same name.
const char kService[] = "internetprintingprotocol-InternetPrintingProtocolService";

// One instance for the whole process, made at the first call. Its replies, injected faults and
// request log outlive a test, so SetUp has to put back what a test may have changed.
PrinterWebService &service()
{
    static PrinterWebService s;
    return s;
}

std::string fixture(const std::string &name)
{
    // A file that does not open gives an empty text and no failure here; withElement then finds no
    // tags in it and hands the empty text on, so the test fails later, at its first value.
    FILE *f = fopen((std::string(ZVK_PRINTERWS_FIXTURES) + "/" + name + ".xml").c_str(), "r");
    std::string text;
    if (f != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        fclose(f);
    }
    return text;
}

std::string envelope(const std::string &body)
{
    return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body>"
           "<ipp:InternetPrintingProtocolService>" +
           body + "</ipp:InternetPrintingProtocolService></s:Body></s:Envelope>";
}

// The printer's fixture with one element's text replaced (or the element removed).
std::string withElement(const std::string &name, const char *value)
{
    std::string text = fixture(kService);
    // The opening tag is matched whole, so an element written with attributes is not found and the
    // text comes back unchanged. The search stops at the first element of that name.
    size_t open = text.find("<" + name + ">");
    size_t close = text.find("</" + name + ">");
    if (open == std::string::npos || close == std::string::npos)
        return text;
    // A null value removes the element with both tags. The closing tag is the name plus three
    // characters, so the count runs from the start of the opening tag to the end of the closing
    // one.
    if (value == nullptr)
        return text.erase(open, close + name.size() + 3 - open);
    // Skips the opening tag, the name plus two characters: for ipp:IPPVersion, 14 long, the text
    // starts 16 after the tag does, and what lies between there and the closing tag is replaced.
    size_t from = open + name.size() + 2;
    return text.replace(from, close - from, value);
}

// Copies a cache into a standard vector so that a whole list can be compared and printed at once.
// A null cache and an empty one both give an empty result; a test that must tell them apart checks
// the pointer itself.
template <class T> std::vector<T> items(const Vector<T> *v)
{
    std::vector<T> out;
    if (v != nullptr)
        for (T *p = v->begin(); p != v->end(); p++)
            out.push_back(*p);
    return out;
}

// Turns the pointers into strings of their own, so that the comparison is by content and the
// result stays valid when a refresh replaces the cache. The entries must not be null.
std::vector<std::string> texts(const Vector<char *> *v)
{
    std::vector<std::string> out;
    for (char *s : items(v))
        out.push_back(s);
    return out;
}

// Follows the next links of a look-up's result, in order. A null node, which is what a failed
// look-up returns, gives an empty list.
std::vector<std::string> values(const wsNode *n)
{
    std::vector<std::string> out;
    for (; n != nullptr; n = n->next)
        out.push_back(n->value);
    return out;
}

std::string resourceOf(const PrinterWebService::Request &r)
{
    // Finds the first mention of the name, moves to the end of that tag whatever attributes it
    // has, and takes the text up to the next tag. In a body without the name the three searches
    // fail and the arithmetic gives back the whole body.
    size_t open = r.body.find("ResourceURI");
    open = r.body.find('>', open);
    size_t close = r.body.find('<', open);
    return r.body.substr(open + 1, close - open - 1);
}

// Every description, default and supported bit of the mobile selection.
const IppBitmap cAllDescription = {{0x0EFFED7F, 0x0FFFF18F, 0x0FFFFFDF, 0x000FFFFF}};
const IppBitmap cAllDefaults = {{0x003FFF78, 0, 0, 0}};
const IppBitmap cAllSupported = {{0x0FFFFEF8, 0x00000007, 0, 0}};

// The base of the three suites here. The service and the data manager's keys are set up once per
// process and shared; the IppApp is new for each test. A test makes its printer either with
// start(), which TearDown deletes, or through the app's createPrinters, and then the pointer here
// stays null.
class PrintService : public ::testing::Test {
protected:
    // One request on a connection from 10.0.0.7 to the service's path, run to its answer.
    static void exchangeOn(IppConnection &c, const std::string &body, const char *service = "/ipp/print")
    {
        // The service path and the addresses go in before the first byte, and the feed of no bytes
        // marks the end of the request before it is completed. The connection belongs to the
        // caller, who can still read the operation, the request and the answer from it afterwards.
        c.setIppServiceType(service);
        c.address.family = 1;
        strcpy(c.address.local, "127.0.0.1");
        strcpy(c.address.client, "10.0.0.7");
        c.getRequest().feed((const uint8_t *)body.data(), (int)body.size());
        c.getRequest().feed(nullptr, 0);
        c.requestCompleted();
    }

    static void SetUpTestSuite()
    {
        // The derived suites inherit this function and the test framework calls it again for each
        // of them. The flag keeps the keys from being created and the service from being started a
        // second time; it is set before the work, so a bring-up that failed is not tried again.
        static bool up;
        if (up)
            return;
        up = true;
        // The service listens on a fixed port of the loopback address, so the tests need a network
        // namespace of their own to find it free. Asked first, before anything is started.
        ASSERT_STREQ(getenv("ZVK_IN_NETNS"), "1") << "run through tools/netns-run";
        fwStandardDescriptorsUp();
        // The card comes up only as far as the data manager, so the keys that the printer object
        // reads from other parts of the card are created by hand below. The data manager has to be
        // there before the first of them.
        ASSERT_TRUE(cardUpTo(CardLevel::DataManager, {.platform = CardPlatform::Given}));
        IppCreatePkgKey();
        createPipes();
        // Static because the data manager is handed the address of the storage and uses it after
        // this function has returned. The slot is the low five bits of the key, which keeps the
        // slots apart as long as the range spans no more than 32 keys.
        static uint32_t status[32];
        for (uint32_t k = cKeyBpState; k <= cKeyBpPeriphStatLowPower; k++)
            ASSERT_EQ(
                dmCreateUint32(k, dmGetDefault, dmSetDefault, nullptr, k == cKeyBpState ? 4 : 0, &status[k & 0x1F], 1),
                0);
        static uint32_t job = 0, generation = 2;
        ASSERT_EQ(dmCreateUint32(cKeyBpCurrentJobState, dmGetDefault, dmSetDefault, nullptr, 0, &job, 1), 0);
        ASSERT_EQ(dmCreateUint32(cKeySuPlatformVersion, dmGetDefault, dmSetDefault, nullptr, 2, &generation, 1), 0);
        // Each buffer is one byte longer than the length given with its key, for the terminator:
        // 1023 in 1024, 32 in 33, 255 in 256, 63 in 64. Change the two together.
        static char id[1024], host[33], location[256], name[64], urf[256];
        ASSERT_EQ(dmCreateString(cKeyBpDeviceId, dmGetDefault, dmSetDefault, nullptr, "", 1023, id, 1), 0);
        ASSERT_EQ(dmCreateString(mirlKeyTcpConfigSysName, dmGetDefault, dmSetDefault, nullptr, "printer", 32, host, 1),
                  0);
        ASSERT_EQ(dmCreateString(mirlKeySysLocation, dmGetDefault, dmSetDefault, nullptr, "", 255, location, 1), 0);
        ASSERT_EQ(dmCreateString(mirlKeyMDNSServiceNameCurrent, dmGetDefault, dmSetDefault, nullptr, "", 63, name, 1),
                  0);
        ASSERT_EQ(dmCreateString(mirlKeyMDNSURF, dmGetDefault, dmSetDefault, nullptr, "", 255, urf, 1), 0);
        ASSERT_TRUE(service().loadFixtures(ZVK_PRINTERWS_FIXTURES));
        ASSERT_TRUE(service().start()) << "127.0.0.1:7628 is taken";
    }
    void SetUp() override
    {
        // Process-wide state. 0 is the card before it has reached the service, which
        // AnAnswerDoesNotWaitForTheStart sets; from 2 a test does not meet the start's wait,
        // whatever ran before it.
        PrinterWebServicesClient::ippWsAvailable = 2;
        // Tests replace or remove replies in the shared service, so the files are loaded again,
        // and the log is emptied so that a test counts its own requests.
        service().loadFixtures(ZVK_PRINTERWS_FIXTURES);
        service().clearRequests();
        dmSetUint32(cKeyIppMobileCaps, 3, 0);
        app = new IppApp;
    }
    void TearDown() override
    {
        // The printer goes first because it was built on a reference to the app. Deleting the null
        // pointer of a test that never called start() does nothing.
        delete printer;
        delete app;
    }
    IppPrinter &start()
    {
        // The constructor itself reads the service and fills the caches, so replies and faults
        // must be in place before the call. A second call overwrites the pointer: delete the first
        // printer before it.
        printer = new IppPrinter(*app, 0, 1);
        return *printer;
    }
    IppApp *app = nullptr;
    IppPrinter *printer = nullptr;
};

TEST_F(PrintService, TheResourceASelectionAsksFor)
{
    struct Row {
        std::vector<unsigned> parts;
        const char *suffix;
    };
    // A part asked once or repeatedly names its own resource; two different parts fall back to the
    // whole service. So 4 with 4 gives ServiceDefaultsInternal, but 4 with 128 gives no suffix,
    // although each of the two has one when it is alone.
    const Row rows[] = {
        {{}, ""},
        {{4, 4}, ":ServiceDefaultsInternal"},
        {{4, 128}, ""},
        {{1, 4}, ""},
        {{128}, ":Supplies"},
        {{2048, 2048}, ":GetAttributes"},
        {{16, 16, 32}, ""},
    };
    const std::string base = "urn:qv:imaging:con:service:internetprintingprotocol:InternetPrintingProtocolService";
    for (const Row &r : rows) {
        PrintServiceIpp c;
        for (unsigned p : r.parts)
            c.setWsResource(p);
        // The selection is only collected by the calls above; the URI follows it when this runs.
        // Nothing is sent in this loop.
        c.updateResourceUri();
        EXPECT_EQ(c.resourceUri(), base + r.suffix);
        c.reset();
        EXPECT_EQ(c.wsResource(), 0u) << "a reset starts a new selection";
    }
    // Narrowed, the request names the part; a second look-up asks nothing more.
    service().setFixture("internetprintingprotocol-Supplies",
                         envelope("<ipp:Supplies><ipp:Supply><ipp:MarkerLevel>42</ipp:MarkerLevel></ipp:Supply>"
                                  "</ipp:Supplies>"));
    PrintServiceIpp c;
    c.setWsResource(128);
    c.setNarrowResource(true);
    // The path is split at the character given, and '^' leaves the colon of the element names
    // alone. The level 42 exists only in the narrowed reply, the whole service's fixture has 80,
    // so the value also tells which reply was read.
    EXPECT_EQ(values(c.getElement("ipp:Supplies^ipp:Supply^ipp:MarkerLevel", '^')), std::vector<std::string>{"42"});
    EXPECT_EQ(values(c.getElement("ipp:Supplies^ipp:Supply^ipp:MarkerLevel", '^')), std::vector<std::string>{"42"});
    std::vector<PrinterWebService::Request> sent = service().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(resourceOf(sent[0]), base + ":Supplies");
    EXPECT_EQ(sent[0].path, "/internetprintingprotocol");
}

TEST_F(PrintService, TheDescriptionFromTheRealPrintersService)
{
    IppPrinter &p = start();
    // The version steers later paths: below 1.1 widths of ready media come from the size table,
    // from 1.2 on a refresh asks for the narrowed resource, and below 1.5 the identify actions
    // have a resource of their own.
    EXPECT_EQ(p.wsVersionMajor, 1);
    EXPECT_EQ(p.wsVersionMinor, 1);
    EXPECT_TRUE(p.wsAnswered);
    EXPECT_STREQ(p.makeAndModel, "QV LaserPrinter 4100");
    EXPECT_STREQ(p.printerUuid, "urn:uuid:6a1f2c8e-3b4d-4e5f-9a7b-1c2d3e4f5a6b");
    // Compares the first 29 characters, exactly the length of the expected text, so whatever
    // fields follow in the device id are left open.
    EXPECT_EQ(strncmp(p.printerDeviceId, "MFG:QV;MDL:LaserPrinter 4100;", 29), 0);
    EXPECT_EQ(p.colorSupported, 0);
    EXPECT_EQ(p.pagesPerMinute, 38u);
    EXPECT_EQ(p.pagesPerMinuteDuplex, 19u);
    // Sizes: known rows once, the custom range under the printer's names, margins as given.
    std::vector<uint32_t> rows = items(p.pMediaSupp);
    ASSERT_GE(rows.size(), 3u);
    // The list holds row numbers of the media size table, not sizes: 11 is A4 and 2 Letter. Rows 0
    // and 1 are the custom range and come last, whatever number of known sizes stands before them;
    // the check above makes size() - 2 a valid index.
    EXPECT_EQ(rows[0], 11u) << "A4 first";
    EXPECT_EQ(rows[1], 2u) << "Letter";
    EXPECT_EQ(rows[rows.size() - 2], 0u);
    EXPECT_EQ(rows.back(), 1u);
    EXPECT_STREQ(p.pMedia->getIppMediaSizeName(1), "custom_max_215.9x355.6mm");
    // Widths and margins are in hundredths of a millimetre: 215.9 mm is 21590, and the margins of
    // 423 below are 4.23 mm.
    EXPECT_EQ(p.pMedia->getMediaWidth(1), 21590u);
    EXPECT_EQ(p.pMedia->getMediaTopMargin(11), 423u);
    EXPECT_EQ(p.pMedia->getMediaLeftMargin(2), 423u);
    char paper[17] = "";
    ASSERT_GE(dmGetString(cKeyPaperMax, paper, sizeof paper, 0), 0);
    EXPECT_STREQ(paper, "legal-A4");
    // Trays and their media.
    EXPECT_EQ(texts(p.pMediaSource), (std::vector<std::string>{"auto", "tray-1", "tray-2"}));
    EXPECT_EQ(texts(p.pMediaSourcePellor), (std::vector<std::string>{"auto", "Tray1", "Tray2"}));
    uint32_t a4Trays = p.pMedia->getMedaiSourceSupportedForMedaiSize(11);
    // A mask with one bit per tray. Only the two lowest bits are compared, so others may be set: 3
    // is both trays, 1 the first one alone.
    EXPECT_EQ(a4Trays & 0x3u, 0x3u) << "A4 in both trays (the media-col database)";
    EXPECT_EQ(
        p.pMedia->getMedaiSourceSupportedForMedaiSize(p.pMedia->getMediaSizeTableIndex("iso_dl_110x220mm")) & 0x3u,
        0x1u)
        << "envelopes in the manual feed only";
    ASSERT_NE(p.pMediaReady, nullptr);
    ASSERT_EQ(p.pMediaReady->size(), 2);
    EXPECT_STREQ((*p.pMediaReady)[0]->sizeName, "custom_tray-1_8.5x11in");
    EXPECT_STREQ((*p.pMediaReady)[0]->source, "tray-1");
    // The width agrees with the size name: 8.5 inches at 2540 hundredths of a millimetre each are
    // 21590.
    EXPECT_EQ((*p.pMediaReady)[0]->width, 21590u);
    EXPECT_STREQ((*p.pMediaReady)[1]->sizeName, "iso_a4_210x297mm");
    EXPECT_STREQ((*p.pMediaReady)[1]->feedDirection, "short-edge-first");
    EXPECT_EQ((*p.pMediaReady)[1]->feedOrientation, 3);
    // Lengths in this text are in thousandths of a millimetre, unlike the widths above: 297000 is
    // the 297 mm side of A4, along the feed because the sheet goes in short edge first.
    EXPECT_EQ(texts(p.pPrinterInputTray)[1],
              "type=sheetFeedAutoRemovableTray;mediafeed=297000;mediaxfeed=210000;maxcapacity=250;level=-3;"
              "status=0;name=Tray2;");
    EXPECT_EQ(texts(p.pPrinterOutputTray),
              std::vector<std::string>{"type=unRemovableBin;maxcapacity=150;remaining=-3;status=0;name=Face-Down;"
                                       "stackingorder=firstToLast;pagedelivery=faceDown;"});
    EXPECT_EQ(texts(p.pOutputBinSupp), std::vector<std::string>{"face-Down"});
    EXPECT_STREQ(p.outputBinDefault, "face-Down");
    // Markers, formats, qualities, versions.
    EXPECT_EQ(items(p.pMarkerLevels), std::vector<int32_t>{80});
    EXPECT_EQ(items(p.pMarkerLowLevels), std::vector<int32_t>{10});
    EXPECT_EQ(items(p.pMarkerHighLevels), std::vector<int32_t>{100});
    EXPECT_EQ(texts(p.pMarkerColors), std::vector<std::string>{"#000000"});
    EXPECT_EQ(texts(p.pMarkerNames), std::vector<std::string>{"Black Toner Cartridge"});
    // The same eight entries are kept twice, as a list for the IPP answer and joined with commas
    // under a data manager key; both are checked because they have to stay in step.
    EXPECT_EQ(texts(p.pUrfSupp),
              (std::vector<std::string>{"V1.4", "CP1", "PQ3-4-5", "RS600", "W8", "DM1", "IS1", "MT1-3-5"}));
    char urf[256] = "";
    ASSERT_GE(dmGetString(mirlKeyMDNSURF, urf, sizeof urf, 0), 0);
    EXPECT_STREQ(urf, "V1.4,CP1,PQ3-4-5,RS600,W8,DM1,IS1,MT1-3-5");
    EXPECT_EQ(texts(p.pDocFormatSupp),
              (std::vector<std::string>{"text/plain", "application/octet-stream", "application/vnd.qv-PCLXL",
                                        "application/postscript", "application/pdf", "image/urf", "image/pwg-raster",
                                        "image/jpeg"}));
    EXPECT_STREQ(p.documentFormatDefault, "application/pdf");
    // A plain array, so the range needs its length spelled out. The values are the IPP
    // enumeration: 3 draft, 4 normal, 5 high.
    EXPECT_EQ(std::vector<int32_t>(p.printQualitySupp, p.printQualitySupp + 3), (std::vector<int32_t>{3, 4, 5}));
    EXPECT_EQ(p.printQualityDefault, 4);
    EXPECT_EQ(p.resolutionSupp[1].crossFeed, 1200);
    // Cross-feed, feed and unit, where IPP's unit 3 is dots per inch.
    EXPECT_EQ(std::vector<int32_t>(p.resolutionDefault, p.resolutionDefault + 3), (std::vector<int32_t>{600, 600, 3}));
    EXPECT_EQ(texts(p.pPrinterFirmwareName), (std::vector<std::string>{"Formatter", "Engine"}));
    EXPECT_EQ(texts(p.pPrinterFirmwareStringVersion), (std::vector<std::string>{"2.14.3", "4.18"}));
    // 3 is IPP's value for no finishing, which is listed as a supported value rather than left
    // out.
    EXPECT_EQ(items(p.pFinishingsSupp), std::vector<uint32_t>{3});
    EXPECT_EQ(p.copiesDefault, 1);
    EXPECT_EQ(p.orientationDefault, 3);
    EXPECT_STREQ(p.sidesDefault, "one-sided");
    // A row of the size table again, A4, not an IPP value.
    EXPECT_EQ(p.mediaDefault, 11);
    EXPECT_STREQ(p.mediaTypeDefault, "stationery");
    // Below 1.5 the identify actions come from the identify resource.
    EXPECT_EQ(texts(p.pIdentifyActionsSupp), (std::vector<std::string>{"display", "sound"}));
    EXPECT_STREQ(p.identifyActionsDefault, "sound");
}

TEST_F(PrintService, BuildersFromElementValues)
{
    // Each row is a full reply of the service and a check of what the printer's caches hold after
    // a start from it. The replies carry little beyond the elements under test, so the checks also
    // run with the rest of the description absent.
    struct Row {
        const char *what;
        std::string reply;
        std::function<void(IppPrinter &)> check;
    };
    const std::string sizes = "<ipp:MediaSizesSupported>";
    // Only the name and the top margin vary. The other sides get 1, 2 and 3, all different, so
    // that a builder which mixed up the sides would show.
    auto size = [](const char *name, const char *top) {
        return std::string("<ipp:MediaSizeSettings><ipp:MediaSize>") + name + "</ipp:MediaSize><ipp:NormalMarginTop>" +
               top +
               "</ipp:NormalMarginTop><ipp:NormalMarginBottom>1</ipp:NormalMarginBottom><ipp:NormalMarginLeft>2"
               "</ipp:NormalMarginLeft><ipp:NormalMarginRight>3</ipp:NormalMarginRight></ipp:MediaSizeSettings>";
    };
    const Row rows[] = {
        {"a version of 1.5", envelope("<ipp:IPPVersion>V1.5</ipp:IPPVersion>"),
         [](IppPrinter &p) {
             // Both numbers are set only when the text has its V and its point, as in V1.5. The
             // two rows that follow lack one or the other and leave the major version at 0.
             EXPECT_EQ(p.wsVersionMajor, 1);
             EXPECT_EQ(p.wsVersionMinor, 5);
         }},
        {"a version without its point", envelope("<ipp:IPPVersion>V2</ipp:IPPVersion>"),
         [](IppPrinter &p) { EXPECT_EQ(p.wsVersionMajor, 0); }},
        {"a version without its V", envelope("<ipp:IPPVersion>1.1</ipp:IPPVersion>"),
         [](IppPrinter &p) { EXPECT_EQ(p.wsVersionMajor, 0); }},
        {"a duplicate size listed once, a custom maximum named",
         envelope(sizes + size("iso_a4_210x297mm", "7") + size("iso_a4_210x297mm", "9") +
                  size("custom_max_300x420mm", "5") + size("no_such_size", "1") + "</ipp:MediaSizesSupported>"),
         [](IppPrinter &p) {
             // Four entries give two rows: A4 is taken once, the custom maximum becomes row 1, and
             // the name that the table does not know is dropped without ending the list.
             EXPECT_EQ(items(p.pMediaSupp), (std::vector<uint32_t>{11, 1}));
             // The first entry of a duplicate size counts: its margin of 7 stays and the 9 of the
             // second is ignored.
             EXPECT_EQ(p.pMedia->getMediaTopMargin(11), 7u);
             EXPECT_EQ(p.pMedia->getMediaRightMargin(11), 3u);
             EXPECT_STREQ(p.pMedia->getIppMediaSizeName(1), "custom_max_300x420mm");
         }},
        {"a size list whose margins run out",
         envelope("<ipp:MediaSizesSupported><ipp:MediaSizeSettings><ipp:MediaSize>iso_a4_210x297mm</ipp:MediaSize>"
                  "<ipp:NormalMarginTop>1</ipp:NormalMarginTop></ipp:MediaSizeSettings></ipp:MediaSizesSupported>"),
         [](IppPrinter &p) { EXPECT_TRUE(items(p.pMediaSupp).empty()); }},
        {"document formats",
         envelope("<ipp:ServiceDefaultsInternal><ipp:DocumentFormatSupported><dd:DocumentFormat>PCLXL"
                  "</dd:DocumentFormat><dd:DocumentFormat>URF</dd:DocumentFormat><dd:DocumentFormat>application/pdf"
                  "</dd:DocumentFormat></ipp:DocumentFormatSupported></ipp:ServiceDefaultsInternal>"),
         [](IppPrinter &p) {
             // The first two formats are put in front although the reply does not name them. Short
             // names are translated, PCLXL and URF here, while a text that is already a MIME type
             // passes as it is.
             EXPECT_EQ(texts(p.pDocFormatSupp),
                       (std::vector<std::string>{"text/plain", "application/octet-stream", "application/vnd.qv-PCLXL",
                                                 "image/urf", "application/pdf"}));
         }},
        {"finishings: known ones, punch-triple-bottom not listed",
         envelope("<ipp:ServiceDefaultsInternal><ipp:FinishingsSupported><ipp:FinishingAttribute>staple-dual-bottom"
                  "</ipp:FinishingAttribute><ipp:FinishingAttribute>punch-triple-bottom</ipp:FinishingAttribute>"
                  "<ipp:HolePunchingModel>3-hole</ipp:HolePunchingModel></ipp:FinishingsSupported>"
                  "</ipp:ServiceDefaultsInternal>"),
         [](IppPrinter &p) {
             // 31 is IPP's staple-dual-bottom. An unlisted finishing drops out by itself and does
             // not take its neighbours along; the punching model is a text of its own, outside
             // this list.
             EXPECT_EQ(items(p.pFinishingsSupp), std::vector<uint32_t>{31});
             EXPECT_STREQ(p.holePunchingModel, "3-hole");
         }},
        {"marker colours in any case, unknown ones skipped",
         envelope("<ipp:Supplies><ipp:Supply><ipp:MarkerColor>black</ipp:MarkerColor></ipp:Supply><ipp:Supply>"
                  "<ipp:MarkerColor>Orange</ipp:MarkerColor></ipp:Supply><ipp:Supply><ipp:MarkerColor>CYAN"
                  "</ipp:MarkerColor></ipp:Supply></ipp:Supplies>"),
         [](IppPrinter &p) {
             // Three supplies give two colours, because the unknown one leaves no gap or
             // placeholder. An index into this list is therefore not the index of the supply.
             EXPECT_EQ(texts(p.pMarkerColors), (std::vector<std::string>{"#000000", "#00FFFF"}));
         }},
        {"print quality Fast is high, sides duplex on the long edge",
         envelope("<ipp:PrintQualityDefault>Fast</ipp:PrintQualityDefault><ipp:SidesDefault>Duplex</ipp:SidesDefault>"
                  "<ipp:ImageEdgeBinding>longEdge</ipp:ImageEdgeBinding>"),
         [](IppPrinter &p) {
             EXPECT_EQ(p.printQualityDefault, 5);
             // Put together from two elements: the sides value says duplex, the binding says which
             // edge.
             EXPECT_STREQ(p.sidesDefault, "two-sided-long-edge");
         }},
        {"ready media at 1.0: only full trays of known sizes",
         envelope("<ipp:IPPVersion>V1.0</ipp:IPPVersion><ipp:ServiceDefaultsInternal><ipp:TraysWithSettings>"
                  "<ipp:TraySettings><dd:InputBin>Tray2</dd:InputBin><dd:MediaType>stationery</dd:MediaType>"
                  "<dd:MediaSizeName>iso_a4_210x297mm</dd:MediaSizeName><MediaLevel>full</MediaLevel>"
                  "</ipp:TraySettings><ipp:TraySettings><dd:InputBin>Tray3</dd:InputBin><dd:MediaType>stationery"
                  "</dd:MediaType><dd:MediaSizeName>iso_a5_148x210mm</dd:MediaSizeName><MediaLevel>low</MediaLevel>"
                  "</ipp:TraySettings></ipp:TraysWithSettings></ipp:ServiceDefaultsInternal>"),
         [](IppPrinter &p) {
             ASSERT_NE(p.pMediaReady, nullptr);
             // Tray3 is left out for its low level although its size is known, so one entry
             // remains. It carries the IPP name tray-2 for the service's Tray2.
             ASSERT_EQ(p.pMediaReady->size(), 1);
             EXPECT_STREQ((*p.pMediaReady)[0]->source, "tray-2");
             EXPECT_EQ((*p.pMediaReady)[0]->width, 21000u) << "the table's width below 1.1";
         }},
        {"a text longer than its field is cut, never overflows",
         envelope("<ipp:MakeAndModel>" + std::string(2000, 'M') + "</ipp:MakeAndModel><ipp:UUID>" +
                  std::string(900, 'u') + "</ipp:UUID>"),
         [](IppPrinter &p) {
             // Filled to the last byte before the terminator: a text that is too long is shortened
             // rather than refused, and its length shows that no more was dropped than necessary.
             EXPECT_EQ(strlen(p.makeAndModel), sizeof p.makeAndModel - 1);
             EXPECT_EQ(strlen(p.printerUuid), sizeof p.printerUuid - 1);
         }},
        {"a missing element leaves its cache empty", envelope("<ipp:MakeAndModel>M</ipp:MakeAndModel>"),
         [](IppPrinter &p) {
             EXPECT_TRUE(items(p.pMarkerLevels).empty());
             EXPECT_TRUE(texts(p.pMediaSource).empty());
             EXPECT_STREQ(p.printerUuid, "");
         }},
        {"a malformed reply is no answer", "<s:Envelope><ipp:MakeAndModel>M</ipp:Mak",
         [](IppPrinter &p) { EXPECT_TRUE(items(p.pMediaSupp).empty()); }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        service().setFixture(kService, r.reply);
        // The size table is static and keeps the margins that an earlier printer wrote. 50 is
        // neither of the margins in the duplicate row, so the 7 checked there must have come from
        // the reply of that row.
        IppMedia::qvIppMediaSizeTable[11].topMargin = 50;
        r.check(start());
        delete printer;
        // Cleared because TearDown deletes the pointer as well; after the last row it would
        // otherwise be deleted twice.
        printer = nullptr;
    }
}

// Once the service has answered, a refresh that fails is one attempt and keeps what the caches
// hold; the narrowed resource follows the selection from version 1.2 on.
TEST_F(PrintService, AFailedRefreshKeepsTheLastValues)
{
    // 1.2 is the lowest version at which a refresh asks for the narrowed resource. The start still
    // reads the whole service, which is why the level is 80 at first and 61 after the narrowed
    // refresh.
    service().setFixture(kService, withElement("ipp:IPPVersion", "V1.2"));
    IppPrinter &p = start();
    ASSERT_EQ(p.wsVersionMinor, 2);
    ASSERT_EQ(items(p.pMarkerLevels), std::vector<int32_t>{80});
    prnt_attrib_rsp record{};
    IppBitmap levels{}, none{};
    // One bit in the second word selects a single attribute, and its part of the service is then
    // the only one needed. With further parts in the selection the request would name the whole
    // service.
    levels.word[1] = 0x200000; // marker-levels
    service().clearRequests();
    service().setFixture("internetprintingprotocol-Supplies",
                         envelope("<ipp:Supplies><ipp:Supply><ipp:MarkerLevel>61</ipp:MarkerLevel></ipp:Supply>"
                                  "</ipp:Supplies>"));
    EXPECT_EQ(p.getAttributes(levels, none, none, record), 0);
    EXPECT_EQ(items(p.pMarkerLevels), std::vector<int32_t>{61});
    std::vector<PrinterWebService::Request> sent = service().requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(resourceOf(sent[0]).find(":Supplies"), std::string::npos);

    service().clearRequests();
    // The two faults match the two requests expected below. A retry would find them used up,
    // succeed and bring the level back to 80, so the count and the kept 61 both rule it out.
    service().injectFault(PrinterWebService::Fault::NotFound, 2);
    // A refresh that gets no answer still returns 0: the caller answers from the caches instead of
    // failing the client's request.
    EXPECT_EQ(p.getAttributes(cAllDescription, cAllDefaults, cAllSupported, record), 0);
    EXPECT_EQ(service().requests().size(), 2u) << "the service and its identify resource once each: no retry";
    EXPECT_EQ(items(p.pMarkerLevels), std::vector<int32_t>{61});
    EXPECT_STREQ(p.makeAndModel, "QV LaserPrinter 4100");
    ASSERT_NE(p.pMediaReady, nullptr);
    EXPECT_EQ(p.pMediaReady->size(), 2) << "the ready media as they were";
    EXPECT_EQ(texts(p.pPrinterOutputTray).size(), 1u);
    // A service that takes the request and never answers ends the refresh within its bound,
    // the values kept.
    service().injectFault(PrinterWebService::Fault::Silent, 1);
    EXPECT_EQ(p.getAttributes(levels, none, none, record), 0);
    EXPECT_EQ(items(p.pMarkerLevels), std::vector<int32_t>{61});
    // The next refresh asks for what only a reset registers.
    EXPECT_EQ(p.getAttributes(cAllDescription, cAllDefaults, cAllSupported, record), 0);
    EXPECT_EQ(p.landscapePreferred, 4u);
}

TEST_F(PrintService, TheStartWaitsForTheServiceOnTheCardsClock)
{
    service().injectFault(PrinterWebService::Fault::NotFound, 2);
    // Atomic because the starting thread sets it while this thread reads it between the steps.
    std::atomic<bool> done{false};
    long stepped;
    std::thread starting;
    {
        // While this object lives the card's clock moves only by the steps below, so the retries'
        // waits pass without taking their real time.
        HeldClock held;
        // The start blocks on the held clock, so it needs a thread of its own; this thread is the
        // one that moves the clock on.
        starting = std::thread([&] {
            start();
            done = true;
        });
        stepped = stepUntil([&] { return done.load(); }, 600000, 1000, 20);
    } // the clock runs again before the join, whatever the steps gave
    starting.join();
    // The clock moves in steps of 1000, so the count may fall one step short: two waits of 12000
    // less 1000 make 23000 the least that proves both.
    EXPECT_GE(stepped, 2 * 12000 - 1000) << "two retries, 10 + 2 s each";
    EXPECT_EQ(service().requests().size(), 3u + 2u)
        << "two refused, then the service, its identify actions and its media collections";
    EXPECT_STREQ(printer->makeAndModel, "QV LaserPrinter 4100");
}

TEST_F(PrintService, MediaCollectionsEachWithItsOwnIds)
{
    auto collection = [](const char *tray, std::vector<const char *> sizes, std::vector<const char *> types) {
        std::string x = std::string("<ipp:MediaCollection><ipp:MediaInputID>") + tray +
                        "</ipp:MediaInputID><ipp:MediaCollectionSizes>";
        for (const char *s : sizes)
            x += std::string("<dd:MediaSizeID>") + s + "</dd:MediaSizeID>";
        x += "</ipp:MediaCollectionSizes><ipp:MediaTypeSupported>";
        for (const char *t : types)
            x += std::string("<dd:MediaTypeID>") + t + "</dd:MediaTypeID>";
        return x + "</ipp:MediaTypeSupported></ipp:MediaCollection>";
    };
    // Tray2 has no types and the manual feed has no sizes. If the ids were gathered across the
    // whole reply and shared out by position, env would land in Tray2; the empty lists checked
    // below show that a collection keeps to its own.
    service().setFixture("internetprintingprotocol-MediaCollections",
                         envelope(collection("Tray1", {"a", "b"}, {"plain"}) + collection("Tray2", {"c"}, {}) +
                                  collection("Manual", {}, {"env", "card"})));
    MediaColDatabase db;
    db.getDataBase();
    ASSERT_EQ(db.collectionCount(), 3);
    EXPECT_EQ(values(db.collection(0).inputIds), std::vector<std::string>{"Tray1"});
    EXPECT_EQ(values(db.collection(0).sizeIds), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(values(db.collection(1).sizeIds), std::vector<std::string>{"c"});
    EXPECT_TRUE(values(db.collection(1).typeIds).empty());
    EXPECT_EQ(values(db.collection(2).inputIds), std::vector<std::string>{"Manual"});
    EXPECT_EQ(values(db.collection(2).typeIds), (std::vector<std::string>{"env", "card"}));
    // The second call finds the reply that the client already holds, so the log stays at one
    // request.
    db.getDataBase();
    EXPECT_EQ(service().requests().size(), 1u) << "one request per client";
}

TEST_F(PrintService, IdentifyPutsTheActionsAndTheMessage)
{
    struct Row {
        std::string actions, message;
        size_t actionsSent, messageSent;
    };
    // The last two columns are lengths before XML escaping. The long row shows the limits: 400
    // characters of actions are cut to 255 and 1500 of message to 1023. Two empty texts are still
    // put, as one request.
    const Row rows[] = {
        {"display,sound,", "Hello <desk> & co", 14, 17},
        {"", "", 0, 0},
        {std::string(400, 'a'), std::string(1500, 'm'), 255, 1023},
    };
    for (const Row &r : rows) {
        service().clearRequests();
        PrintServiceIppIdentifyPrinter c;
        c.putIdentifyAction(r.actions.c_str(), r.message.c_str());
        std::vector<PrinterWebService::Identify> got = service().identifies();
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].actions.size(), r.actionsSent);
        // The service records the text as it stood in the XML, so the first message is compared in
        // its escaped form, longer than the 17 characters typed. The cut, too, is judged on a text
        // that needs no escaping.
        EXPECT_EQ(got[0].message, r.message == "Hello <desk> & co" ? "Hello &lt;desk&gt; &amp; co"
                                                                   : r.message.substr(0, r.messageSent));
        std::string body = service().requests()[0].body;
        EXPECT_NE(body.find("transfer/Put</a:Action>"), std::string::npos);
        EXPECT_NE(body.find(":PrinterIdentifier</h:ResourceURI>"), std::string::npos);
        EXPECT_NE(body.find("/schemas/qvimaging/con/service/internetprintingprotocol/2011/05/16\""), std::string::npos);
    }
}

TEST_F(PrintService, EachJobItsOwnUuid)
{
    std::vector<std::string> uuids;
    // 7 comes twice, with 8 between. Each round has a new client, so the equal UUIDs come from the
    // ordinal sent to the service and not from a reply that a client had kept.
    for (uint32_t ordinal : {7u, 8u, 7u}) {
        PrintServiceIppJobUuid c;
        c.ordinal = ordinal;
        std::vector<std::string> v = values(c.getElement("ipp:JobUUID", '^'));
        ASSERT_EQ(v.size(), 1u);
        // The text form of a UUID: 32 digits and four hyphens. An all-zero one would have this
        // length too, so it is excluded by itself.
        EXPECT_EQ(v[0].size(), 36u);
        EXPECT_NE(v[0], "00000000-0000-0000-0000-000000000000");
        uuids.push_back(v[0]);
        std::string body = service().requests().back().body;
        EXPECT_NE(body.find("<h:Selector Name=\"ORDINAL\">" + std::to_string(ordinal) + "</h:Selector>"),
                  std::string::npos);
    }
    EXPECT_NE(uuids[0], uuids[1]);
    EXPECT_EQ(uuids[0], uuids[2]) << "the same job, the same UUID";
}

// Desktops poll a printer with Get-Printer-Attributes all day: each request refreshes the caches
// from the printer's web service, and the parse memory the refresh took is given back, with a
// second pool-mode client alive beside the printer's (as two live in the IPP task). Kept, 300
// requests would hold about 12 MB; the card's heap is 13 MB.
TEST_F(PrintService, PolledAllDayTheHeapComesBack)
{
    // The app makes and keeps its own printer here; the fixture's pointer stays null and start()
    // must not be used beside it.
    ASSERT_EQ(app->createPrinters(1), 0);
    PrintServiceIpp other;
    ASSERT_NE(other.getElement("ipp:MakeAndModel", '^'), nullptr);
    const std::string body = Body(0x000B).ops().end();
    // The connection lives inside the lambda, so its memory is gone before the next request and
    // before the heap is compared. The answer is decoded while the encoder still exists.
    auto ask = [&] {
        IppConnection c(*app);
        exchangeOn(c, body);
        IppRspEncoder &e = c.getResponse().encoder();
        return decode(e.data(), e.length());
    };
    // The first requests may allocate what is kept for good. The holdings are taken after five of
    // them, so the comparison at the end sees only what the following 300 leave behind.
    for (int k = 0; k < 5; k++)
        ASSERT_EQ(ask().status, 0);
    const CardHoldings settled = cardHoldings();
    service().clearRequests();
    Decoded d;
    for (int k = 0; k < 300; k++) {
        d = ask();
        ASSERT_EQ(d.status, 0) << "request " << k;
    }
    EXPECT_GE(service().requests().size(), 300u) << "each request refreshed from the service";
    EXPECT_EQ(d.value(4, "printer-make-and-model"), "QV LaserPrinter 4100");
    EXPECT_TRUE(cardBackTo(settled, 2000));
}

// Priority printing as a request table: each row one exchange on the print service, in order,
// against the printer's web service (its UI context id and priority mode).
class Priority : public PrintService {
protected:
    void SetUp() override
    {
        // The base makes the app that the printer is created on, so it runs first. The printer
        // belongs to the app; p below only points to it.
        PrintService::SetUp();
        service().setUiContextId("ctx-7f3a");
        service().setPriorityMode("false");
        ASSERT_EQ(app->createPrinters(0), 0);
        p = app->getPrinter();
        ASSERT_NE(p, nullptr);
    }
    struct Outcome {
        Decoded d;
        // A value that none of the tables expects, so a request for which no operation was made
        // cannot pass for one with priority 0.
        uint32_t priority = 99;
        bool cookieKept = false;
        bool zlv = false;
    };
    Outcome exchange(const std::string &body, const char *service = "/ipp/print")
    {
        IppConnection c(*app);
        exchangeOn(c, body, service);
        Outcome o;
        // Read before the connection ends, as the operation and the request are reached through
        // it. The two casts tell whether the request was routed to one of the priority operations
        // or to an ordinary one.
        if (IppOperation *op = c.getOperation()) {
            o.priority = op->priority;
            o.zlv = dynamic_cast<IppOpZlvPrintJob *>(op) != nullptr || dynamic_cast<IppOpZlvPrintUri *>(op) != nullptr;
        }
        // Asked after the run: a request that is treated as ordinary has had the cookie taken out
        // of it by then.
        o.cookieKept = c.getRequest().supplies("priority-print-auth-cookie");
        IppRspEncoder &e = c.getResponse().encoder();
        o.d = decode(e.data(), e.length());
        return o;
    }
    static Body withCookie(uint16_t op, const std::string &cookie)
    {
        // Returned without its end mark, so that a caller can add a document URI before closing it
        // with end().
        return Body(op).ops().attr(0x41, "priority-print-auth-cookie", cookie);
    }
    IppPrinter *p = nullptr;
};

// A priority job that is running, as the printer counts it.
struct RunningPriorityJob : IppJob {
    // Overrides the two answers by which the printer recognises a running priority job, its state
    // and the operation that made it, so no data channel is needed to have one.
    explicit RunningPriorityJob(IppPrinter &p) : IppJob(p, 2) {}
    int32_t getState() const override { return IppJob::eIppJobProcessing; }
    uint32_t getOpId() const override { return 0x4029; }
};

TEST_F(Priority, HoldPrintAndReleaseAsARequestTable)
{
    // 2 and 3 are IPP's Print-Job and Print-URI.
    enum : uint16_t { PrintJob = 2, PrintUri = 3, Hold = 0x4029, Release = 0x402A };
    struct Row {
        const char *what;
        std::string body;
        int status;
        uint32_t priority; // the operation's priority field (99: no operation)
        bool zlv, cookieKept;
        const char *modeAfter; // the printer's web service
        uint32_t flagAfter;
    };
    // The backplane is not running here: a job the printer admits fails on its channel (0x0504).
    const std::vector<Row> rows = {
        {"Print-Job with the cookie while off: an ordinary job, the cookie gone",
         withCookie(PrintJob, "ctx-7f3a").end(), 0x0504, 2, false, false, "false", 0},
        {"Hold-New-Job without a cookie", Body(Hold).ops().end(), 0x0400, 0, false, false, "false", 0},
        {"Hold-New-Job with a wrong cookie", withCookie(Hold, "ctx-7f3b").end(), 0x0402, 0, false, true, "false", 0},
        {"Hold-New-Job with a prefix of the context id", withCookie(Hold, "ctx-7f3").end(), 0x0402, 0, false, true,
         "false", 0},
        {"Hold-New-Job", withCookie(Hold, "ctx-7f3a").end(), 0, 0, false, true, "true", 1},
        {"Hold-New-Job again: busy", withCookie(Hold, "ctx-7f3a").end(), 0x0507, 0, false, true, "true", 1},
        {"an ordinary Print-Job while held", Body(PrintJob).ops().end(), 0x0507, 0, false, false, "true", 1},
        {"Print-Job with a wrong cookie while held", withCookie(PrintJob, "nope").end(), 0x0402, 1, true, true, "true",
         1},
        {"the priority Print-Job", withCookie(PrintJob, "ctx-7f3a").end(), 0x0504, 1, true, true, "true", 1},
        {"the priority Print-URI of ftp", withCookie(PrintUri, "ctx-7f3a").uri("ftp://10.0.0.9/a.pdf").end(), 0x040C, 1,
         true, true, "true", 1},
        {"the priority Print-URI without document-uri", withCookie(PrintUri, "ctx-7f3a").end(), 0x0400, 1, true, true,
         "true", 1},
        {"Release-New-Job with a wrong cookie", withCookie(Release, "x").end(), 0x0402, 0, false, true, "true", 1},
        {"Release-New-Job", withCookie(Release, "ctx-7f3a").end(), 0, 0, false, true, "false", 0},
        {"an ordinary Print-Job after the release", Body(PrintJob).ops().end(), 0x0504, 0, false, false, "false", 0},
    };
    // The rows are one sequence, not separate cases: the mode and the flag that a row leaves are
    // the start of the next. Hold-New-Job sets both, the seven rows after it depend on that, and
    // Release-New-Job clears them; a row moved or removed changes what the later ones meet.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Outcome o = exchange(r.body);
        EXPECT_EQ(o.d.status, r.status);
        EXPECT_TRUE(o.d.ended);
        EXPECT_EQ(o.priority, r.priority);
        EXPECT_EQ(o.zlv, r.zlv);
        EXPECT_EQ(o.cookieKept, r.cookieKept);
        EXPECT_EQ(service().priorityMode(), r.modeAfter);
        EXPECT_EQ(p->priorityMode, r.flagAfter);
        EXPECT_EQ(o.d.in(2), std::vector<std::string>{}) << "no job group";
    }
    // Two changes in the whole sequence. The refused and busy requests put nothing, not even the
    // value that is already set.
    EXPECT_EQ(service().priorityModes(), (std::vector<std::string>{"true", "false"}));
    // The printer fetches the context id from the service and compares it with the cookie on the
    // card, so a request has no reason to carry it.
    for (const PrinterWebService::Request &r : service().requests())
        EXPECT_EQ(r.raw.find("ctx-7f3a"), std::string::npos) << "the cookie is never sent to the service";
}

TEST_F(Priority, TheContextIdDecides)
{
    struct Row {
        const char *what;
        std::string contextId, cookie;
        int status;
        uint32_t flagAfter;
    };
    // With the next two rows this shows the limit and the comparison: the 300 characters count as
    // their first 255, a cookie of those 255 matches, and one of 254 fails, so a prefix is not
    // enough.
    const std::string longId(300, 'k');
    // Release-New-Job with the printer's flag set: released (flag 0), refused with the flag
    // kept, or refused with the flag cleared by an empty context id.
    const std::vector<Row> rows = {
        {"a context id over 255 characters, its first 255 given", longId, longId.substr(0, 255), 0, 0},
        {"a context id over 255 characters, 254 of them given", longId, longId.substr(0, 254), 0x0402, 1},
        {"a wrong cookie", "ctx-7f3a", "ctx-7f3A", 0x0402, 1},
        {"an empty context id fails the empty cookie and ends priority mode", "", "", 0x0402, 0},
        {"an empty context id fails any cookie", "", "ctx", 0x0402, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        service().setUiContextId(r.contextId);
        // The flag and the service's mode are set afresh for each row, so these rows, unlike the
        // request table, do not depend on their order.
        p->priorityMode = 1;
        service().setPriorityMode("true");
        Outcome o = exchange(withCookie(0x402A, r.cookie).end());
        EXPECT_EQ(o.d.status, r.status);
        EXPECT_EQ(p->priorityMode, r.flagAfter);
    }
    // While a priority job runs, a second priority job is busy; Release-New-Job is not.
    service().setUiContextId("ctx-7f3a");
    ASSERT_EQ(exchange(withCookie(0x4029, "ctx-7f3a").end()).d.status, 0);
    // The job goes straight into the printer's list, which holds plain pointers. No job was made
    // before it in this test, so it is entry 0 below.
    p->pJobVector->append(new RunningPriorityJob(*p));
    EXPECT_EQ(exchange(withCookie(2, "ctx-7f3a").end()).d.status, 0x0507);
    EXPECT_EQ(exchange(withCookie(0x402A, "ctx-7f3a").end()).d.status, 0);
    IppJob *running = (*p->pJobVector)[0];
    // Emptied before the delete, so that the list does not hold a pointer to a job that is gone
    // when the next requests go through it.
    p->pJobVector->clear();
    delete running;
    // The printer's UI ended priority mode behind the card's back: ordinary jobs go on.
    ASSERT_EQ(exchange(withCookie(0x4029, "ctx-7f3a").end()).d.status, 0);
    // The service now says false while the printer's flag is still 1. The next Print-Job asks the
    // service, believes it and clears the flag, instead of answering busy from the flag.
    service().setPriorityMode("false");
    EXPECT_EQ(exchange(Body(2).ops().end()).d.status, 0x0504);
    EXPECT_EQ(p->priorityMode, 0u);
}

// The printer's web service takes each request and never answers: every request that an IPP
// answer waits on ends at its stall bound (1 s here, 10 s on the card), not at the base's 270 s,
// and the answer is the one an unreachable service gives.
TEST_F(Priority, ASilentServiceHoldsAnAnswerOnlyItsBound)
{
    // The bound is a global that the later tests use too. The member takes the old value before
    // the constructor's body changes it, and the destructor puts it back even when a failed ASSERT
    // leaves the test early.
    struct Bound {
        uint32_t kept = ippWsAnswerStallSeconds;
        Bound() { ippWsAnswerStallSeconds = 1; }
        ~Bound() { ippWsAnswerStallSeconds = kept; }
    } bound;
    // silent counts faults and asked counts requests. Where asked is larger, the remaining
    // requests are answered normally, as in the priority Print-Job row: the first question gets no
    // answer, the second gets true, and the job is busy.
    struct Row {
        const char *what;
        uint32_t flagBefore;
        std::string body;
        int silent; // requests that meet the silent service
        size_t asked; // requests in all
        int status;
        uint32_t priority;
        bool cookieKept;
        uint32_t flagAfter;
    };
    const std::vector<Row> rows = {
        {"Hold-New-Job: no context id", 0, withCookie(0x4029, "ctx-7f3a").end(), 1, 1, 0x0402, 0, true, 0},
        {"Hold-New-Job while held: no mode, no context id", 1, withCookie(0x4029, "ctx-7f3a").end(), 2, 2, 0x0402, 0,
         true, 0},
        // The admission asks the mode again (answered "true"): held, the job is busy.
        {"a priority Print-Job while held: no mode, so an ordinary job", 1, withCookie(2, "ctx-7f3a").end(), 1, 2,
         0x0507, 0, false, 1},
        {"Release-New-Job while held: no context id", 1, withCookie(0x402A, "ctx-7f3a").end(), 1, 1, 0x0402, 0, true,
         1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        p->priorityMode = r.flagBefore;
        service().setPriorityMode(r.flagBefore != 0 ? "true" : "false");
        service().clearRequests();
        // As many faults as the row is expected to meet: one left over would strike the first
        // request of the next row.
        service().injectFault(PrinterWebService::Fault::Silent, r.silent);
        auto began = std::chrono::steady_clock::now();
        Outcome o = exchange(r.body);
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_EQ(o.d.status, r.status);
        // 0 where the service gave no mode at all; in the request table the same Print-Job gets 2
        // when the service answers false.
        EXPECT_EQ(o.priority, r.priority);
        EXPECT_EQ(o.cookieKept, r.cookieKept);
        EXPECT_EQ(p->priorityMode, r.flagAfter);
        EXPECT_EQ(service().requests().size(), r.asked) << "nothing put";
        // Real time, as the card's clock is not held here. Two silent requests at a bound of 1 s
        // must take at least 1.8 s, which shows that the second waits as well.
        EXPECT_GE(took, 0.9 * r.silent) << "each silent request waited for its bound";
        EXPECT_LT(took, 60.0) << "and no longer";
    }
    // A job's UUID, which Get-Job-Attributes and Get-Jobs wait on.
    service().injectFault(PrinterWebService::Fault::Silent, 1);
    auto began = std::chrono::steady_clock::now();
    PrintServiceIppJobUuid uuid;
    uuid.ordinal = 7;
    // No answer gives a null node, the same as an element that is not there.
    EXPECT_EQ(uuid.getElement("ipp:JobUUID", '^'), nullptr);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count(), 60.0);
}

// Before any request of the card reached the printer's web service, an answer does not wait
// the start's 30 s for it (on the card's clock, held here): the service refusing, the cookie of
// a Print-Job is dropped at once, and the start's wait stays for the card's other requests.
TEST_F(Priority, AnAnswerDoesNotWaitForTheStart)
{
    PrinterWebServicesClient::ippWsAvailable = 0;
    // Connections are refused, unlike the silent service above: here the question is whether the
    // request is tried again until the service comes up.
    service().setRefusing(true);
    std::atomic<bool> done{false};
    Outcome o;
    std::thread asking;
    {
        // With the clock held, a wait on the card's clock cannot run out by itself. That the
        // answer arrives at all is the proof that it did not enter the start's wait.
        HeldClock held;
        asking = std::thread([&] {
            o = exchange(withCookie(2, "ctx-7f3a").end());
            done = true;
        });
        EXPECT_TRUE(eventually([&] { return done.load(); }, 60000)) << "answered with the card's clock held";
        // Reached only after a failure: the steps let the waiting thread finish, as the join below
        // would otherwise hang instead of reporting it.
        if (!done.load())
            stepUntil([&] { return done.load(); }, 120000, 1000);
    }
    asking.join();
    // The service is shared and SetUp does not undo this setting, so the test does it before its
    // checks.
    service().setRefusing(false);
    EXPECT_EQ(o.d.status, 0x0504) << "an ordinary job (the backplane is not running here)";
    EXPECT_EQ(o.priority, 0u);
    EXPECT_FALSE(o.cookieKept);
    EXPECT_EQ(PrinterWebServicesClient::ippWsAvailable, 0) << "the start still waits for the service";
}

// The fax-out description: the printer's fax-out service ("/IPPFaxOut", its fixture), six PML
// objects, and the fixed values.
const char kFaxService[] = "IPPFaxOut-IPPFaxOutService";

// Adds a stand for the PML side to the print service's setup. The fax object is not made here, so
// that a test can change a reply or an object first.
class FaxOut : public Priority {
protected:
    void SetUp() override
    {
        Priority::SetUp();
        static uint32_t faxSupported;
        // The key can be created once per process while this runs for each test, so a failed read
        // is the sign that it is not there yet. The storage is static for the same reason as the
        // others.
        if (dmGetUint32(cKeyBpFaxOutSupported, &faxSupported, 0) < 0) {
            ASSERT_EQ(dmCreateUint32(cKeyBpFaxOutSupported, dmGetDefault, dmSetDefault, nullptr, 0, &faxSupported, 1),
                      0);
        }
        pml.reset();
        // Tells whether the printer has fax-out; WithoutTheServiceOrItsValues sets it to 0 and the
        // fax service is then turned off.
        pml.integer({1, 1, 6, 3, 1, 8}, 1);
        pml.string({1, 4, 2, 1, 12}, std::string("\0\0\0\0", 4)); // landscape
        // The size is given as the printer's own enumeration value, in four raw bytes, and comes
        // back as a row of the size table in mediaDefault.
        uint32_t a4 = p->pMedia->getPjlEnumValue(p->pMedia->getMediaSizeTableIndex("iso_a4_210x297mm"));
        pml.string({1, 4, 2, 1, 11}, std::string((const char *)&a4, 4));
        pml.integer({1, 4, 2, 1, 10}, 1);
        // Two bytes stand before the text and do not appear in the organization read from it. A
        // hex escape runs on over hex digits; Q and + end it here, but a text starting with a
        // digit or a letter from A to F would need its literal split.
        pml.string({1, 4, 1, 9, 67, 120}, "\x01\x15QV Office");
        pml.string({1, 4, 1, 9, 67, 119}, "\x01\x15+1-555-0100");
        dmSetUint32(cKeyIppFaxStatus, 1, 0);
    }
    void TearDown() override
    {
        pml.reset();
        Priority::TearDown();
    }
    IppFax &fax()
    {
        // Made at the first call, so whatever a test changes must be changed before it. With false
        // the reads are done when createFax returns; with true they run in a task and update() has
        // to be awaited.
        if (app->getFax() == nullptr) {
            EXPECT_EQ(app->createFax(false), 0);
        }
        return *app->getFax();
    }
    Outcome onFaxOut(const std::string &body) { return exchange(body, "/ipp/faxout"); }
    static std::string allAttributes(uint16_t op = 0x000B)
    {
        // media-col-database is named beside all because IPP leaves that attribute out of the
        // group.
        return Body(op).ops().attr(0x44, "requested-attributes", "all").more(0x44, "media-col-database").end();
    }
};

TEST_F(FaxOut, TheDescriptionFromTheServicePmlAndFixedValues)
{
    IppFax &f = fax();
    EXPECT_EQ(texts(f.pUrfSupp), (std::vector<std::string>{"W8", "CP1", "RS200"})) << "the first value, split";
    EXPECT_EQ(texts(f.pDocFormatSupp), std::vector<std::string>{"image/urf"});
    EXPECT_STREQ(f.modemName, "QV Fax Modem");
    EXPECT_STREQ(f.modemInfo, "V.34 33600 bps, ECM");
    // The object holds the bare number; the scheme is added when it is read.
    EXPECT_STREQ(f.modemNumber, "tel:+1-555-0100");
    EXPECT_STREQ(f.organization, "QV Office");
    EXPECT_EQ(f.organizationLength, 9u);
    // 4 is IPP's landscape, from the four zero bytes in SetUp. Portrait is 3.
    EXPECT_EQ(f.orientationDefault, 4);
    EXPECT_EQ(f.orientationSupp[0], 3);
    EXPECT_EQ(f.confirmationSheetDefault, 1u);
    EXPECT_EQ(f.colorSupported, 0);
    EXPECT_EQ(p->pMedia->getIppMediaSizeName(f.mediaDefault), std::string("iso_a4_210x297mm"));
    std::vector<std::string> sizes;
    for (uint32_t row : items(f.pMediaSupp))
        sizes.push_back(p->pMedia->getIppMediaSizeName((int)row));
    EXPECT_EQ(sizes, (std::vector<std::string>{"iso_a4_210x297mm", "na_letter_8.5x11in", "na_legal_8.5x14in"}));
    uint32_t supported = 0;
    EXPECT_GE(dmGetUint32(cKeyIppFaxSupported, &supported, 0), 0);
    EXPECT_EQ(supported, 1u);
    std::vector<PrinterWebService::Request> sent = service().requests();
    // The log also holds the print service's own requests, so the ones for the fax-out path are
    // counted by themselves.
    int faxRequests = 0;
    for (const PrinterWebService::Request &r : sent)
        faxRequests += r.path == "/IPPFaxOut";
    EXPECT_EQ(faxRequests, 1) << "the resource is read once";

    // What the print service has and the fax-out service does not offer.
    ippAppendString(p->pPrinterInputTray, "type=sheetFeedManual;");
    ippAppendString(p->pPrinterOutputTray, "type=unRemovableBin;");
    strcpy(p->printScalingDefault, "auto");
    Outcome o = onFaxOut(allAttributes());
    ASSERT_EQ(o.d.status, 0);
    // Binary values are given with their length because they contain zero bytes. The resolution is
    // 200 by 200 (0xc8) with unit 3, copies are the range 1 to 1, and the top margin 0x04f6 is
    // 1270 hundredths of a millimetre, 12.7 mm.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"document-format-supported", "image/urf"},
        {"document-format-default", "image/urf"},
        {"urf-supported", "W8"},
        {"destination-uri-schemes-supported", "tel"},
        {"printer-fax-modem-name", "QV Fax Modem"},
        {"printer-fax-modem-number", "tel:+1-555-0100"},
        {"printer-organization", "QV Office"},
        {"printer-fax-log-uri", "http://"},
        {"printer-resolution-default", std::string("\0\0\0\xc8\0\0\0\xc8\x03", 9)},
        {"orientation-requested-default", std::string("\0\0\0\x04", 4)},
        {"copies-supported", std::string("\0\0\0\x01\0\0\0\x01", 8)},
        {"media-default", "iso_a4_210x297mm"},
        {"confirmation-sheet-print-default", std::string("\x01", 1)},
        {"ipp-features-supported", "airprint-1.5"},
        {"pdf-versions-supported", "none"},
        {"media-top-margin-supported", std::string("\0\0\x04\xf6", 4)},
    };
    for (const auto &w : want)
        EXPECT_EQ(o.d.value(4, w.first), w.second) << w.first;
    std::string uri = o.d.value(4, "printer-uri-supported");
    EXPECT_EQ(uri.substr(0, 6), "ipp://");
    EXPECT_EQ(uri.substr(uri.size() - 11), "/ipp/faxout") << "the fax-out URIs only";
    // One name for each attribute as written, repeats included, so that the counts catch an
    // attribute that both the print and the fax description would add.
    std::vector<std::string> names = o.d.in(4);
    for (const char *absent : {"pages-per-minute", "marker-levels", "sides-supported", "media-col-ready",
                               "printer-input-tray", "printer-output-tray", "print-scaling-default"})
        EXPECT_EQ(std::count(names.begin(), names.end(), absent), 0) << absent;
    for (const char *once : {"printer-uri-supported", "document-format-supported", "media-col-database",
                             "media-size-supported", "orientation-requested-default"})
        EXPECT_EQ(std::count(names.begin(), names.end(), once), 1) << once << " written once";
}

TEST_F(FaxOut, ServiceRulesAndTheFaxNumber)
{
    fax();
    struct Row {
        const char *what;
        std::string body;
        int status;
        std::vector<std::string> unsupported; // the unsupported group's names
        const char *number; // the job's fax number ("": no job)
    };
    // A Create-Job to destinations, each a number and its pre-dial string; with fidelity.
    auto create = [](const std::vector<std::pair<std::string, std::string>> &destinations, bool fidelity = false) {
        Body o = Body(5).ops();
        if (fidelity)
            o.attr(0x22, "ipp-attribute-fidelity", std::string(1, '\x01'));
        std::string b = o.end();
        // end() has closed the message with the end tag. It is taken off so that the job group,
        // tag 2, can follow, and is written again after the last destination.
        b.pop_back();
        b += "\x02";
        bool first = true;
        for (const auto &[number, preDial] : destinations) {
            // A collection member is two entries without a name of their own: tag 0x4a gives the
            // member's name as its value, and the next entry gives the member's value. 15 is the
            // length of destination-uri, and of pre-dial-string as well.
            std::string member =
                "\x4a" + be16(0) + be16(15) + "destination-uri" + "\x45" + be16(0) + be16((int)number.size()) + number;
            if (!preDial.empty())
                member += "\x4a" + be16(0) + be16(15) + "pre-dial-string" + "\x41" + be16(0) +
                          be16((int)preDial.size()) + preDial;
            // Tag 0x34 opens a collection and 0x37 closes it. Only the first one carries the
            // attribute's name; a name length of 0 makes the following ones further values of the
            // same attribute.
            b += "\x34" + (first ? be16(16) + "destination-uris" : be16(0)) + be16(0) + member + "\x37" + be16(0) +
                 be16(0);
            first = false;
        }
        return b + "\x03";
    };
    auto one = [&](const std::string &number, const std::string &preDial) { return create({{number, preDial}}); };
    const std::vector<std::pair<std::string, std::string>> two = {{"tel:4055551212", ""},
                                                                  {"ipp://11.22.33.44/ipp/print", ""}};
    // What is dialled is the pre-dial string followed by the number without its scheme: 9, and
    // tel:5550100 give 9,5550100. A character that does not belong in a number, in either part,
    // refuses the job with 0x040B, while further destinations are only ignored, with 0x0001,
    // unless fidelity is asked.
    const std::vector<Row> rows = {
        {"Print-URI", Body(3).ops().uri("http://10.0.0.9/a.pdf").end(), 0x0501, {}, ""},
        {"Send-URI", Body(7).ops().jobId(1).last().uri("http://10.0.0.9/a.pdf").end(), 0x0501, {}, ""},
        {"a document format fax-out does not take",
         Body(4).ops().attr(0x49, "document-format", "application/pdf").end(),
         0x040A,
         {},
         ""},
        {"image/urf", Body(4).ops().attr(0x49, "document-format", "image/urf").end(), 0, {}, ""},
        {"Create-Job without destination-uris", Body(5).ops().end(), 0x0400, {}, ""},
        {"Create-Job to a number", one("tel:+15550100", ""), 0, {}, "+15550100"},
        {"a pre-dial string before the number", one("tel:5550100", "9,"), 0, {}, "9,5550100"},
        {"a quote in the number", one("tel:555\"0100", ""), 0x040B, {}, ""},
        {"CR LF in the pre-dial string", one("tel:5550100", "9\r\n@PJL"), 0x040B, {}, ""},
        {"a letter in the number", one("tel:555O100", ""), 0x040B, {}, ""},
        // One destination per fax: the first is dialled, the others ignored.
        {"two destinations: the first dialled", create(two), 0x0001, {"destination-uris"}, "4055551212"},
        {"two destinations with fidelity: refused", create(two, true), 0x040B, {"destination-uris"}, ""},
        {"three destinations",
         create({two[0], two[1], {"tel:5550199", ""}}),
         0x0001,
         {"destination-uris"},
         "4055551212"},
        {"a second destination that is no number: still the first",
         create({two[0], {"tel:555\"0100", ""}}),
         0x0001,
         {"destination-uris"},
         "4055551212"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Jobs stay in the list from row to row, so a new one is recognised by the growth, and it
        // is the last entry.
        const size_t before = p->pJobVector->size();
        Outcome o = onFaxOut(r.body);
        EXPECT_EQ(o.d.status, r.status);
        EXPECT_EQ(o.d.in(5), r.unsupported);
        if (r.number[0] == 0)
            continue;
        ASSERT_EQ(p->pJobVector->size(), before + 1) << "a job made";
        IppJob *job = (*p->pJobVector)[p->pJobVector->size() - 1];
        // Zeroed before the call, so that the check below can tell whether the job put a ticket
        // into it.
        jobs record{};
        job->getAttributes(0, record);
        ASSERT_NE(record.ticket, nullptr);
        EXPECT_STREQ(record.ticket->ticket->faxNumber, r.number);
    }
}

TEST_F(FaxOut, WithoutTheServiceOrItsValues)
{
    // No fax-out service (404): its values stay empty, the fixed and the PML ones are there.
    service().removeFixture(kFaxService);
    // Before fax(), which reads the objects once.
    pml.integer({1, 1, 6, 3, 1, 8}, 0);
    IppFax &f = fax();
    EXPECT_TRUE(texts(f.pUrfSupp).empty());
    EXPECT_EQ(f.modemName[0], 0);
    EXPECT_EQ(f.orientationSupp[0], 0);
    EXPECT_TRUE(items(f.pMediaSupp).empty());
    EXPECT_EQ(texts(f.pDocFormatSupp), std::vector<std::string>{"image/urf"});
    EXPECT_STREQ(f.modemNumber, "tel:+1-555-0100");
    // Starts at 1, so a read that leaves it untouched cannot look like the 0 expected.
    uint32_t status = 1;
    EXPECT_GE(dmGetUint32(cKeyIppFaxStatus, &status, 0), 0);
    EXPECT_EQ(status, 0u) << "a printer without fax-out turns the service off";
}

TEST_F(FaxOut, UnknownSizesAreSkippedAndTheReadsRunInATask)
{
    std::string text = fixture(kFaxService);
    size_t at = text.find("na_letter_8.5x11in");
    ASSERT_NE(at, std::string::npos);
    // Both names are 18 characters long and the replacement keeps the rest of the reply as it is.
    // The new name is not in the size table.
    service().setFixture(kFaxService, text.replace(at, 18, "na_foolscap_8x13in"));
    // Makes the read of the organization, the object with this id, time out, while the other reads
    // go on.
    pml.timeouts[{1, 4, 1, 9, 67, 120}] = 1;
    ASSERT_EQ(app->createFax(true), 0);
    IppFax &f = *app->getFax();
    // The task fills the fields, so they are read only after update() has reported the end of the
    // reads.
    EXPECT_TRUE(eventually([&] { return f.update(); }, 20000)) << "the reads end";
    std::vector<std::string> sizes;
    for (uint32_t row : items(f.pMediaSupp))
        sizes.push_back(p->pMedia->getIppMediaSizeName((int)row));
    // The unknown size leaves no gap: the row after it is still taken and the order is kept.
    EXPECT_EQ(sizes, (std::vector<std::string>{"iso_a4_210x297mm", "na_legal_8.5x14in"}));
    EXPECT_EQ(f.organization[0], 0) << "a read that fails keeps the initial value";
    // A fax value the printer changes arrives through the notification handler's setters.
    f.setPrinterOrg("QV Branch");
    // The printer's word is translated to the IPP value, 3 in place of the landscape 4 set up.
    f.setOrientationDef("Portrait");
    EXPECT_EQ(onFaxOut(allAttributes()).d.value(4, "printer-organization"), "QV Branch");
    EXPECT_EQ(f.orientationDefault, 3);
}

} // namespace
