// The job ticket: byte-exact PJL headers and trailers for tickets filled through the setters,
// the setters' refusals, the merge of a document's ticket, and a header that does not fit its
// buffer refused whole.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dmLib.h"
#include "fwTestEnv.h"
#include "ippApp.h"
#include "ippJobTicket.h"
#include "ippKeys.h"
#include "ippPipes.h"
#include "ippPrinter.h"
#include "tmAlarmLib.h"
#include "vslPeriph.h"

// Each test builds an IppJobTicket on a small printer prepared by the fixture, fills it through
// setters or direct writes to its fields, and then checks return codes, the stored fields or the
// text from GetPJLBuffer. Expected texts are put together from the shared start and end lines plus
// the lines a case adds, and compared whole, so a change in order, spacing or line ending shows
// up. The fixture makes a new app and printer for each test, and rows inside a test use a new
// ticket each, so little state carries over. The heap count taken during set-up serves the leak
// test at the end.
void ippOpsTestUp();

namespace {

const std::string UEL = "\x1b%-12345X";
// The lines that open a mode 1 header when no job name is set; a test that sets a name cannot
// compare against this constant.
const std::string START = UEL + "@PJL USTATUS JOB=ON\r\n@PJL SET JOBID=ON\r\n@PJL JOB NAME=\"\"\r\n";
// A ticket whose fidelity was never given still writes FALSE, so this line closes even the header
// of an empty ticket.
const std::string END = "@PJL SET IPARM:IPP FIDELITY=FALSE\r\n";

// Ends each line with CR LF, the last one included, so results can be joined with + and an empty
// list adds nothing.
std::string lines(const std::vector<std::string> &l)
{
    std::string s;
    for (const std::string &x : l)
        s += x + "\r\n";
    return s;
}

int sizeRow(IppPrinter &p, const char *name) { return p.pMedia->getMediaSizeTableIndex(name); }

// A printer with a few of everything: letter and A4, plain paper and labels, two trays.
void fill(IppPrinter &p)
{
    // Supported sizes and types are kept as row indexes into the media tables, while sources are
    // kept as strings. Legal is left out on purpose of the list, and the refusal test relies on
    // that.
    p.pMediaSupp->append((uint32_t)sizeRow(p, "na_letter_8.5x11in"));
    p.pMediaSupp->append((uint32_t)sizeRow(p, "iso_a4_210x297mm"));
    p.pMediaTypeSupp->append((uint32_t)p.pMedia->getMediaTypeTableIndex("labels"));
    for (const char *s : {"tray-1", "tray-2", "auto"})
        ippAppendString(p.pMediaSource, s);
    // A source under the printer's own name, in a list apart from the tray keywords.
    // SetMediaSource accepts it and stores it unchanged, whereas "tray-2" is written to the header
    // as Tray2.
    ippAppendString(p.pMediaSourcePellor, "ManualFeed");
    // The finishing tests depend on this set: 3, 4, 5 and 74 are turned into PJL lines, and 99
    // must stay absent because it stands for an unsupported value.
    for (uint32_t f : {3u, 4u, 5u, 20u, 74u})
        p.pFinishingsSupp->append(f);
    // With version 1.1 custom sizes are allowed. The refusal test lowers the minor number to 0 to
    // see them refused.
    p.wsVersionMajor = 1;
    p.wsVersionMinor = 1;
}

class Ticket : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, while SetUp runs before each test.
    static void SetUpTestSuite() { ippOpsTestUp(); }
    void SetUp() override
    {
        LoggingManager::construct();
        app = new IppApp;
        printer = new IppPrinter(*app, 0, 0);
        fill(*printer);
        // Taken after the printer is filled, so the fixture's own allocations are already in the
        // count and only what a test allocates can change it. Anything allocated later in SetUp
        // would upset the leak test.
        heap = memory_info_GetWordsAllocated();
    }
    void TearDown() override
    {
        // The printer was built on a reference to the app, so it goes first. Tickets are locals of
        // the test bodies and are gone before this runs.
        delete printer;
        delete app;
    }
    // Returns the text for the given mode: 1 gives the header, 2 the trailer.
    std::string header(IppJobTicket &t, int mode = 1)
    {
        // The 'x' fill keeps a missing terminator from passing unnoticed: with a zeroed buffer
        // strlen would equal n even if GetPJLBuffer never wrote one.
        std::vector<char> b(4096, 'x');
        int n = t.GetPJLBuffer(b.data(), (int)b.size(), mode);
        EXPECT_EQ(strlen(b.data()), (size_t)n) << "the rest is cleared";
        return std::string(b.data(), (size_t)n);
    }
    IppApp *app = nullptr;
    IppPrinter *printer = nullptr;
    uint32_t heap = 0;
};

// Builds a ticket with the setters and direct fields a validating operation writes.
struct Case {
    const char *what;
    // A plain function pointer, so the lambdas cannot capture and get the ticket and printer as
    // arguments. It returns void because ASSERT_EQ needs that; a failed ASSERT_EQ leaves only the
    // lambda, and the header is still compared afterwards.
    void (*set)(IppJobTicket &, IppPrinter &);
    std::string expected; // between the start lines and the fidelity line
    // Cases that change the closing lines give their own: fidelity on replaces the line, and fax
    // adds an ENTER LANGUAGE line after it.
    std::string end = END;
};

TEST_F(Ticket, HeadersAreExact)
{
    const std::vector<Case> cases = {
        {"nothing given", [](IppJobTicket &, IppPrinter &) {}, ""},
        {"copies 2, collated", [](IppJobTicket &t, IppPrinter &) { t.ticket->copies = 2, t.ticket->collate = 1; },
         lines({"@PJL SET QTY = 2"})},
        {"copies 2, uncollated", [](IppJobTicket &t, IppPrinter &) { t.ticket->copies = 2, t.ticket->collate = 0; },
         lines({"@PJL SET COPIES = 2"})},
        {"copies 2, collation not given", [](IppJobTicket &t, IppPrinter &) { t.ticket->copies = 2; },
         lines({"@PJL SET COPIES = 2"})},
        {"copies 1000", [](IppJobTicket &t, IppPrinter &) { t.ticket->copies = 1000; }, ""},
        {"quality over resolution",
         [](IppJobTicket &t, IppPrinter &) { t.ticket->printQuality = 4, t.ticket->resolution = 600; },
         lines({"@PJL SET PRINTQUALITY=NORMAL"})},
        {"resolution alone", [](IppJobTicket &t, IppPrinter &) { t.ticket->resolution = 1200; },
         lines({"@PJL SET RESOLUTION=1200"})},
        {"page ranges",
         [](IppJobTicket &t, IppPrinter &) {
             // Ranges come out in list order as lower-upper pairs joined by commas, within one
             // quoted value: {1,3} and {5,9} give "1-3,5-9".
             Vector<ipp_rangeofinteger_t> r;
             r.append({1, 3});
             r.append({5, 9});
             ASSERT_EQ(t.SetPageRanges(r), 0);
         },
         lines({"@PJL SET IPARM:IPP PAGERANGES=\"1-3,5-9\""})},
        {"finishings on an Imperial printer",
         [](IppJobTicket &t, IppPrinter &p) {
             // The punching standard decides the option for finishing 5: 3HOLE here, 2HOLE when
             // the model is empty as in the next case.
             strcpy(p.holePunchingModel, "Imperial");
             Vector<int32_t> f;
             // Each finishing gives its own group of lines, and the APPEND action stands only
             // between groups, so two finishings give one APPEND.
             f.append(4);
             f.append(5);
             ASSERT_EQ(t.SetFinishings(f), 0);
         },
         lines({"@PJL SET PROCESSINGTYPE=\"STAPLING\"", "@PJL SET PROCESSINGOPTION=\"ONE_STAPLE\"",
                "@PJL SET PROCESSINGBOUNDARY=MOPY", "@PJL SET PROCESSINGACTION=\"APPEND\"",
                "@PJL SET PROCESSINGTYPE=\"PUNCH\"", "@PJL SET PROCESSINGOPTION=\"3HOLE\"",
                "@PJL SET PROCESSINGBOUNDARY=MOPY"})},
        {"punch on a printer of neither standard",
         [](IppJobTicket &t, IppPrinter &) {
             Vector<int32_t> f;
             f.append(5);
             // Without a punching standard 74 has no option to name, so its group has a type and a
             // boundary but no PROCESSINGOPTION line. On a Metric printer the same value gives
             // LEFT_2PT_DIN.
             f.append(74);
             ASSERT_EQ(t.SetFinishings(f), 0);
         },
         lines({"@PJL SET PROCESSINGTYPE=\"PUNCH\"", "@PJL SET PROCESSINGOPTION=\"2HOLE\"",
                "@PJL SET PROCESSINGBOUNDARY=MOPY", "@PJL SET PROCESSINGACTION=\"APPEND\"",
                "@PJL SET PROCESSINGTYPE=\"PUNCH\"", "@PJL SET PROCESSINGBOUNDARY=MOPY"})},
        {"punch on a Metric printer",
         [](IppJobTicket &t, IppPrinter &p) {
             strcpy(p.holePunchingModel, "Metric");
             Vector<int32_t> f;
             f.append(74);
             // Value 3 still writes a group, a STAPLING type with the option NONE, rather than
             // being skipped.
             f.append(3);
             ASSERT_EQ(t.SetFinishings(f), 0);
         },
         lines({"@PJL SET PROCESSINGTYPE=\"PUNCH\"", "@PJL SET PROCESSINGOPTION=\"LEFT_2PT_DIN\"",
                "@PJL SET PROCESSINGBOUNDARY=MOPY", "@PJL SET PROCESSINGACTION=\"APPEND\"",
                "@PJL SET PROCESSINGTYPE=\"STAPLING\"", "@PJL SET PROCESSINGOPTION=\"NONE\"",
                "@PJL SET PROCESSINGBOUNDARY=MOPY"})},
        {"a custom size by dimensions",
         [](IppJobTicket &t, IppPrinter &) { ASSERT_EQ(t.SetMediaSize(nullptr, 10000, 20000, 0), 0); },
         lines(
             {"@PJL SET PAPER=CUSTOM", "@PJL SET IPARM:IPP CUSTOMWIDTH=1000", "@PJL SET IPARM:IPP CUSTOMHEIGHT=2000"})},
        {"letter within 35",
         [](IppJobTicket &t, IppPrinter &) { ASSERT_EQ(t.SetMediaSize(nullptr, 21580, 27950, 0), 0); },
         lines({"@PJL SET PAPER=LETTER"})},
        {"A4 by name, mandatory, with labels, tray-2, bins and scaling",
         [](IppJobTicket &t, IppPrinter &) {
             // A dimension of -1 means not given, so the name alone picks the size.
             ASSERT_EQ(t.SetMediaSize("iso_a4_210x297mm", -1, -1, 0), 0);
             ASSERT_EQ(t.SetMediaType("labels", 0), 0);
             ASSERT_EQ(t.SetMediaSource("tray-2", 0), 0);
             // Bin keywords are mapped to PJL names, here "tray-12" to OPTIONALOUTBIN1. There is
             // no return code, so a bad keyword shows only in the field staying empty.
             t.SetOutputBin("tray-12");
             t.SetPrintScaling("auto-fit");
             Vector<char *> names;
             // Naming "media" as mandatory is what adds the JOBMEDIASIZEMUSTHONOR line right after
             // PAPER.
             names.append((char *)"media");
             ASSERT_EQ(t.SetJobMandatoryAttr(names, 0), 0);
             // These fields are set last, yet their lines come before MEDIASOURCE: the header has
             // a fixed order that does not follow the order of the calls.
             t.ticket->sides = 2, t.ticket->binding = 2, t.ticket->orientation = 4, t.ticket->colorMode = 1;
         },
         lines({"@PJL SET PAPER=A4", "@PJL SET JOBMEDIASIZEMUSTHONOR=TRUE", "@PJL SET MEDIATYPE = LABELS",
                "@PJL SET DUPLEX=ON", "@PJL SET BINDING=SHORTEDGE", "@PJL SET ORIENTATION=LANDSCAPE",
                "@PJL SET PLANESINUSE=1", "@PJL SET MEDIASOURCE = Tray2", "@PJL SET OUTBIN = OPTIONALOUTBIN1",
                "@PJL SET IPARM:IPP PRINTSCALING=AUTOFIT"})},
        {"scaling is left out for JPEG",
         [](IppJobTicket &t, IppPrinter &) { t.SetPrintScaling("fit"), t.ticket->documentFormat = 128; }, ""},
        {"margins and fidelity",
         [](IppJobTicket &t, IppPrinter &) {
             // A left margin of 0 is a real value and gets its line. The two margins left alone
             // give none, so "not given" must be kept distinct from 0.
             t.ticket->marginLeft = 0, t.ticket->marginBottom = 423, t.ticket->fidelity = 1;
         },
         lines({"@PJL SET IPARM:IPP MARGINLEFT=0", "@PJL SET IPARM:IPP MARGINBOTTOM=423"}),
         lines({"@PJL SET IPARM:IPP FIDELITY=TRUE"})},
        {"a fax header with anonymous",
         [](IppJobTicket &t, IppPrinter &) { t.ticket->fax = 1, t.ticket->faxConfirmation = 1; },
         lines({"@PJL SET JOBATTR=\"JobAcct1=anonymous\"", "@PJL SET IPPFAXCONFIRMATION=ON"}),
         END + lines({"@PJL ENTER LANGUAGE=IPPFAX"})},
        {"a fax header with a user and a number",
         [](IppJobTicket &t, IppPrinter &) {
             // The braces zero the whole collection, so members and text that are not filled in
             // stay empty.
             ipp_col_struct c{};
             strcpy(c.member[0].name, "destination-uri");
             // The tags are the IPP value tags: 0x45 is a uri, 0x41 text, and further down 0x44 a
             // keyword, 0x33 a range of integers and 0x34 a collection.
             c.member[0].valueTag = 0x45;
             strcpy(c.member[0].value.text, "tel:5551234");
             strcpy(c.member[1].name, "pre-dial-string");
             c.member[1].valueTag = 0x41;
             strcpy(c.member[1].value.text, "9,");
             c.count = 2;
             // SetDestUris reports success as 1 and refusal as 0, unlike the setters that return 0
             // for success. The number is the pre-dial string followed by the uri without "tel:",
             // so "9," and "tel:5551234" give 9,5551234.
             ASSERT_EQ(t.SetDestUris(&c), 1);
             ASSERT_EQ(t.SetUserName("ann", 3), 0);
             t.ticket->fax = 1;
         },
         lines({"@PJL SET JOBATTR=\"JobAcct1=ann\"", "@PJL SET IPPFAXNUMBER=9,5551234"}),
         END + lines({"@PJL ENTER LANGUAGE=IPPFAX"})},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The printer is shared by the rows, and a punching model set by one case would change the
        // punch lines of the next.
        strcpy(printer->holePunchingModel, "");
        IppJobTicket t(*printer);
        c.set(t, *printer);
        EXPECT_EQ(header(t), START + c.expected + c.end);
    }
}

TEST_F(Ticket, OverridesGiveTheirLinesAfterEveryRange)
{
    ipp_col_struct media{}, override{};
    strcpy(override.member[0].name, "pages");
    override.member[0].valueTag = 0x33;
    // Two ranges, 1-2 and 5-5. The remaining entries are 0 from the initializer and give no PAGES
    // line.
    override.member[0].value.range[0][0] = 1, override.member[0].value.range[0][1] = 2;
    override.member[0].value.range[1][0] = 5, override.member[0].value.range[1][1] = 5;
    strcpy(override.member[1].name, "media-col");
    override.member[1].valueTag = 0x34;
    // Only the address is stored here, so media can be filled afterwards, as long as that happens
    // before SetOverrides and media outlives the call.
    override.member[1].value.collection = &media;
    override.count = 2;
    strcpy(media.member[0].name, "media-source");
    media.member[0].valueTag = 0x44;
    strcpy(media.member[0].value.text, "tray-1");
    strcpy(media.member[1].name, "media-type");
    media.member[1].valueTag = 0x44;
    strcpy(media.member[1].value.text, "labels");
    media.count = 2;
    Vector<ipp_col_struct *> list;
    list.append(&override);
    IppJobTicket t(*printer);
    ASSERT_EQ(t.SetOverrides(list), 1);
    // The override's media-source and media-type go through the ticket as well, so the mode has to
    // be off again afterwards, or later setters could be taken as part of an override.
    EXPECT_EQ(t.ticket->overrideMode, 0);
    EXPECT_EQ(t.ticket->mediaSource[0], 0) << "the job-wide source is untouched";
    // The same two lines are expected after each PAGES line, because each range carries the full
    // set of settings: pages 1:2 with both lines, then 5:5 with both again.
    const std::string each =
        lines({"@PJL SET PAGEOVERRIDES=\"MEDIASOURCE=Tray1\"", "@PJL SET PAGEOVERRIDES=\"MEDIATYPE=LABELS\""});
    EXPECT_EQ(header(t), START + lines({"@PJL SET PAGEOVERRIDES=\"PAGES=1:2\""}) + each +
                             lines({"@PJL SET PAGEOVERRIDES=\"PAGES=5:5\""}) + each + END);

    // A custom size in an override writes the override's own lines.
    ipp_col_struct custom{};
    strcpy(custom.member[0].name, "pages");
    custom.member[0].valueTag = 0x33;
    custom.member[0].value.range[0][0] = 3, custom.member[0].value.range[0][1] = 3;
    strcpy(custom.member[1].name, "media");
    custom.member[1].valueTag = 0x44;
    // The name gives millimetres and the header tenths of them: 100x200mm becomes width 1000 and
    // height 2000. Dimensions passed as numbers are in hundredths, so 10000 also becomes 1000.
    strcpy(custom.member[1].value.text, "custom_100x200mm_100x200mm");
    custom.count = 2;
    Vector<ipp_col_struct *> one;
    one.append(&custom);
    IppJobTicket u(*printer);
    ASSERT_EQ(u.SetOverrides(one), 1);
    EXPECT_EQ(header(u), START +
                             lines({"@PJL SET PAGEOVERRIDES=\"PAGES=3:3\"", "@PJL SET PAGEOVERRIDES=\"PAPER=CUSTOM\"",
                                    "@PJL SET PAGEOVERRIDES=\"CUSTOMWIDTH=1000\"",
                                    "@PJL SET PAGEOVERRIDES=\"CUSTOMHEIGHT=2000\""}) +
                             END);
}

TEST_F(Ticket, TheTrailerIsTheEndOfJobLineBetweenTwoExits)
{
    IppJobTicket t(*printer);
    strcpy(t.ticket->jobName, "job 7");
    t.ticket->copies = 3; // nothing but the name goes into the trailer
    // Mode 2 shares only the exit sequence with the header; the USTATUS, JOBID and fidelity lines
    // are absent.
    EXPECT_EQ(header(t, 2), UEL + "@PJL EOJ NAME=\"job 7\"\r\n" + UEL);
}

TEST_F(Ticket, AHeaderThatDoesNotFitIsRefusedWhole)
{
    IppJobTicket t(*printer);
    t.ticket->copies = 2;
    strcpy(t.ticket->jobName, "report");
    std::vector<char> big(4096);
    // The returned length leaves out the terminator, so a buffer must have n + 1 bytes to hold the
    // header.
    int n = t.GetPJLBuffer(big.data(), 4096, 1);
    ASSERT_GT(n, 0);
    // With room for the header and its terminator the whole header comes; one byte less gives
    // nothing and writes nothing past the buffer (the address checker watches the heap block).
    std::vector<char> exact((size_t)n + 1, 'x');
    EXPECT_EQ(t.GetPJLBuffer(exact.data(), n + 1, 1), n);
    EXPECT_EQ(std::string(exact.data(), (size_t)n), std::string(big.data(), (size_t)n));
    // Exactly n bytes on the heap, so a terminator written at index n would fall outside the
    // block.
    std::vector<char> *shorter = new std::vector<char>((size_t)n, 'x');
    EXPECT_EQ(t.GetPJLBuffer(shorter->data(), n, 1), 0);
    // A refused header leaves zeros, not part of the text: none of the 'x' fill and no truncated
    // line may remain.
    EXPECT_EQ(std::string(shorter->data(), (size_t)n), std::string((size_t)n, '\0'));
    delete shorter;
}

TEST_F(Ticket, SettersRefuseWhatThePrinterCannotDo)
{
    IppJobTicket t(*printer);
    // Sizes.
    EXPECT_EQ(t.SetMediaSize(nullptr, -1, -1, 0), -1);
    // The name is letter, 21590 by 27940, but the dimensions are those of A4. When both are given
    // they must agree.
    EXPECT_EQ(t.SetMediaSize("na_letter_8.5x11in", 21000, 29700, 0), -1) << "name against dimensions";
    EXPECT_EQ(t.SetMediaSize("na_legal_8.5x14in", -1, -1, 0), -1) << "not supported, no custom name";
    EXPECT_EQ(t.SetMediaSize(nullptr, 90000, 20000, 0), -1) << "beyond the custom range";
    EXPECT_EQ(t.SetMediaSize("custom_1x1mm_1x1mm", -1, -1, 0), -1) << "below the custom range";
    // None of the refusals above may leave a paper or a custom size behind, or the header would
    // write it later.
    EXPECT_EQ(t.ticket->paper, nullptr);
    EXPECT_EQ(t.ticket->customPaper[0], 0);
    // Letter is 21590 wide, so 21626 is 36 off and misses the match by one. The next call is 35
    // off in both directions and still counts as letter.
    EXPECT_EQ(t.SetMediaSize(nullptr, 21626, 27940, 0), -1) << "36 off letter, beyond the custom range";
    EXPECT_EQ(t.SetMediaSize(nullptr, 21590 - 35, 27940 + 35, 0), 0) << "35 off letter";
    EXPECT_STREQ(t.ticket->paper, "LETTER");
    // Cleared so that the calls below start again without a paper.
    t.ticket->paper = nullptr;
    printer->wsVersionMinor = 0; // a 1.0 web service allows no custom sizes
    // Only 10 off letter in each direction, and accepted in the header test under version 1.1. A
    // near match therefore depends on custom sizes being allowed, and an exact one does not.
    EXPECT_EQ(t.SetMediaSize(nullptr, 21580, 27950, 0), -1);
    EXPECT_EQ(t.SetMediaSize(nullptr, 21590, 27940, 0), 0) << "an exact size needs no custom range";
    // Types: "stationery" falls back to row 0 only while nothing is set.
    IppJobTicket u(*printer);
    EXPECT_EQ(u.SetMediaType("transparency", 0), -1);
    EXPECT_EQ(u.SetMediaType("stationery", 0), 0);
    EXPECT_STREQ(u.ticket->mediaType, "PLAIN");
    // The same call succeeded two lines earlier; now the type is already PLAIN, so the fallback no
    // longer applies.
    EXPECT_EQ(u.SetMediaType("stationery", 0), -1);
    // Sources: the printer's own tray names as they stand.
    EXPECT_EQ(u.SetMediaSource("tray-9", 0), -1);
    EXPECT_EQ(u.SetMediaSource("ManualFeed", 0), 0);
    EXPECT_STREQ(u.ticket->mediaSource, "ManualFeed");
    EXPECT_EQ(u.SetMediaSource("auto", 0), 0);
    EXPECT_STREQ(u.ticket->mediaSource, "auto");
    // Finishings keep the supported ones.
    Vector<int32_t> f;
    f.append(4);
    f.append(99);
    f.append(4);
    // A return of -1 does not mean nothing was stored: 99 is dropped, both 4s are kept, and
    // duplicates are not merged.
    EXPECT_EQ(u.SetFinishings(f), -1);
    ASSERT_EQ(u.ticket->finishings->size(), 2);
    // Unknown output bins and scaling leave the fields alone.
    u.SetOutputBin("stacker");
    u.SetPrintScaling("stretch");
    EXPECT_EQ(u.ticket->outputBin[0], 0);
    EXPECT_EQ(u.ticket->printScaling[0], 0);
}

TEST_F(Ticket, PageRangeRules)
{
    struct Row {
        std::vector<ipp_rangeofinteger_t> ranges;
        int32_t impressions;
        int result;
    };
    // Ranges must start at 1 or higher, rise and not touch: 1-3 with 3-5 shares page 3.
    // Impressions of -1 set no limit, while with 8 impressions 5-8 passes and 5-9 does not. An
    // empty list is refused too.
    const std::vector<Row> rows = {
        {{{1, 3}, {5, 9}}, -1, 0}, {{{1, 3}, {3, 5}}, -1, -1}, {{{5, 9}, {1, 3}}, -1, -1}, {{{0, 3}}, -1, -1},
        {{{5, 9}}, 8, -1},         {{{5, 8}}, 8, 0},           {{{4, 2}}, -1, -1},         {{}, -1, -1},
    };
    for (const Row &r : rows) {
        IppJobTicket t(*printer);
        // Must be set before SetPageRanges, which checks the upper ends against it.
        t.ticket->jobImpressions = r.impressions;
        Vector<ipp_rangeofinteger_t> v;
        for (const ipp_rangeofinteger_t &x : r.ranges)
            v.append(x);
        EXPECT_EQ(t.SetPageRanges(v), r.result) << r.ranges.size() << " ranges, impressions " << r.impressions;
        // A refused list leaves the pointer null, so there is no half-accepted list to write or
        // free.
        EXPECT_EQ(t.ticket->pageRanges != nullptr, r.result == 0);
    }
}

TEST_F(Ticket, OverrideRules)
{
    auto pages = [](ipp_col_struct &c, int lower, int upper) {
        strcpy(c.member[0].name, "pages");
        c.member[0].valueTag = 0x33;
        c.member[0].value.range[0][0] = lower;
        c.member[0].value.range[0][1] = upper;
        c.count = 1;
    };
    // The list holds pointers into this vector, so it gets its full size at once; growing it later
    // could move the elements.
    std::vector<ipp_col_struct> many(17);
    Vector<ipp_col_struct *> list(17);
    for (int k = 0; k < 17; k++) {
        // Single pages 1 to 17 in rising order, each valid alone, so the number of overrides is
        // the reason for the refusal.
        pages(many[(size_t)k], k + 1, k + 1);
        list.append(&many[(size_t)k]);
    }
    IppJobTicket t(*printer);
    EXPECT_EQ(t.SetOverrides(list), 0) << "17 overrides";
    ipp_col_struct mediaFirst{};
    strcpy(mediaFirst.member[0].name, "media");
    mediaFirst.member[0].valueTag = 0x44;
    strcpy(mediaFirst.member[0].value.text, "iso_a4_210x297mm");
    mediaFirst.count = 1;
    Vector<ipp_col_struct *> one;
    one.append(&mediaFirst);
    IppJobTicket u(*printer);
    // An override has to name its pages before its settings. The paper stays null, so the media of
    // a refused override does not slip into the job-wide settings.
    EXPECT_EQ(u.SetOverrides(one), 0) << "media before pages";
    EXPECT_EQ(u.ticket->paper, nullptr);
    ipp_col_struct backwards{};
    pages(backwards, 4, 2);
    Vector<ipp_col_struct *> two;
    two.append(&backwards);
    IppJobTicket w(*printer);
    EXPECT_EQ(w.SetOverrides(two), 0) << "a range ending before it starts";
}

TEST_F(Ticket, FaxTextThatWouldBreakAPjlLineIsRefused)
{
    auto dest = [](const char *uri, const char *preDial) {
        ipp_col_struct c{};
        strcpy(c.member[0].name, "destination-uri");
        c.member[0].valueTag = 0x45;
        strcpy(c.member[0].value.text, uri);
        c.count = 1;
        if (preDial != nullptr) {
            strcpy(c.member[1].name, "pre-dial-string");
            c.member[1].valueTag = 0x41;
            strcpy(c.member[1].value.text, preDial);
            c.count = 2;
        }
        return c;
    };
    struct Row {
        std::string uri;
        const char *preDial;
        int result;
        // Null stands for a number too long to spell out, for which only the length of 63 is
        // checked. An empty string means the field must be untouched after a refusal.
        const char *number;
    };
    // 63 characters after "tel:" fit and 64 do not. A CR LF would end the PJL line and let the
    // rest be read as a command of its own, a quote would close a quoted value, and the pre-dial
    // string is held to the same rule on control characters.
    const std::vector<Row> rows = {
        {"tel:123", nullptr, 1, "123"},
        {"tel:" + std::string(63, '1'), nullptr, 1, nullptr},
        {"tel:" + std::string(64, '1'), nullptr, 0, ""},
        {"tel:1\r\n@PJL SET X", nullptr, 0, ""},
        {"tel:1\"", nullptr, 0, ""},
        {"tel:1", "9\x01", 0, ""},
    };
    for (const Row &r : rows) {
        IppJobTicket t(*printer);
        ipp_col_struct c = dest(r.uri.c_str(), r.preDial);
        EXPECT_EQ(t.SetDestUris(&c), r.result) << r.uri;
        if (r.number != nullptr)
            EXPECT_STREQ(t.ticket->faxNumber, r.number) << r.uri;
        else
            EXPECT_EQ(strlen(t.ticket->faxNumber), 63u);
    }
    IppJobTicket t(*printer);
    // The uri alone would be accepted, as in the first row, so the unknown second member is what
    // causes the refusal.
    ipp_col_struct unknown = dest("tel:1", nullptr);
    strcpy(unknown.member[1].name, "colour");
    unknown.member[1].valueTag = 0x44;
    unknown.count = 2;
    EXPECT_EQ(t.SetDestUris(&unknown), 0);
    EXPECT_EQ(t.SetDestUris(nullptr), 0);
    EXPECT_EQ(t.SetUserName("a\"b", 3), -1);
    EXPECT_EQ(t.SetUserName("a\nb", 3), -1);
    // The longest user name is 255 characters; one more is refused, not cut.
    EXPECT_EQ(t.SetUserName(std::string(256, 'u').c_str(), 256), -1);
    EXPECT_EQ(t.SetUserName(std::string(255, 'u').c_str(), 255), 0);
}

TEST_F(Ticket, MandatoryAttributes)
{
    struct Row {
        std::vector<const char *> names;
        // Bits for the attributes present in the request: in these rows 0x10 is copies and 0x80 is
        // sides.
        uint32_t mask;
        int result;
        int size, type, source;
    };
    // The result depends on names and mask together. "copies" with 0x10 gives -1, but with 0x90
    // sides is the first one present, and as it is not named the result is -13. A media name that
    // is found turns the result to 0 even if the mask holds an unnamed attribute.
    const std::vector<Row> rows = {
        {{}, 0, -13, 0, 0, 0},
        {{"media"}, 0, 0, 1, 0, 0},
        {{"media-type", "media-source"}, 0x10, 0, 0, 1, 1},
        {{"copies"}, 0x10, -1, 0, 0, 0}, // the first present attribute is copies
        {{"copies"}, 0x10 | 0x80, -13, 0, 0, 0}, // sides comes first and is not named
        {{"sides"}, 0, -13, 0, 0, 0}, // nothing present
        {{"media", "sides"}, 0x80, -1, 1, 0, 0}, // named and present
        {{"printer-name", "media"}, 0x10, 0, 1, 0, 0}, // an unrelated name goes on
    };
    for (const Row &r : rows) {
        IppJobTicket t(*printer);
        Vector<char *> v;
        for (const char *n : r.names)
            v.append((char *)n);
        EXPECT_EQ(t.SetJobMandatoryAttr(v, r.mask), r.result) << r.names.size() << " " << r.mask;
        // The flags are checked after failures too: "media" with "sides" returns -1 but has
        // already set the size flag.
        EXPECT_EQ(t.ticket->mustHonorSize, r.size);
        EXPECT_EQ(t.ticket->mustHonorType, r.type);
        EXPECT_EQ(t.ticket->mustHonorSource, r.source);
    }
}

TEST_F(Ticket, MergingADocumentsTicket)
{
    struct Row {
        const char *what;
        int32_t jobFidelity, docFidelity, jobSides, docSides;
        int result;
        int32_t sides;
    };
    // Different fidelities give -9 and differing sides under fidelity on give -12; both keep the
    // job's value. With fidelity off or not given the document's value wins and -13 reports the
    // conflict. A side given by only one ticket is taken without a conflict, so 0 with 2 gives 2
    // and a result of 0.
    const std::vector<Row> rows = {
        {"fidelities differ", 0, 1, 1, 2, -9, 1},
        {"sides differ, fidelity on", 1, -1, 1, 2, -12, 1},
        {"sides differ, fidelity off", 0, -1, 1, 2, -13, 2},
        {"sides differ, fidelity not given", -1, -1, 1, 2, -13, 2},
        {"the job gives none", 1, 1, 0, 2, 0, 2},
        {"the document gives none", 1, -1, 1, 0, 0, 1},
    };
    for (const Row &r : rows) {
        IppJobTicket job(*printer), doc(*printer);
        job.ticket->fidelity = r.jobFidelity, doc.ticket->fidelity = r.docFidelity;
        job.ticket->sides = r.jobSides, doc.ticket->sides = r.docSides;
        EXPECT_EQ(job.validateJobTickets(doc.ticket), r.result) << r.what;
        EXPECT_EQ(job.ticket->sides, r.sides) << r.what;
    }
    // Page ranges change hands, so each ticket still owns one list.
    IppJobTicket job(*printer), doc(*printer);
    Vector<ipp_rangeofinteger_t> a, b;
    a.append({1, 2});
    b.append({3, 4});
    ASSERT_EQ(job.SetPageRanges(a), 0);
    ASSERT_EQ(doc.SetPageRanges(b), 0);
    // The ranges differ and neither ticket gives a fidelity, so the document's value wins, as in
    // the rows with -13.
    EXPECT_EQ(job.validateJobTickets(doc.ticket), -13);
    EXPECT_EQ((*job.ticket->pageRanges)[0].lower, 3);
    // The lists are swapped, not shared. If both tickets pointed at one list, it would be freed
    // twice and the other never.
    EXPECT_EQ((*doc.ticket->pageRanges)[0].lower, 1);
    // A copy owns lists of its own.
    IppJobTicket copy(*printer, &job);
    // Comparing the pointers shows that the list itself was copied; the contents alone would look
    // equal even if it were shared.
    ASSERT_NE(copy.ticket->pageRanges, job.ticket->pageRanges);
    EXPECT_EQ((*copy.ticket->pageRanges)[0].lower, 3);
}

TEST_F(Ticket, EveryTicketAndListIsFreed)
{
    {
        // The inner block ends the lives of the tickets and the local vectors before the heap is
        // counted.
        IppJobTicket t(*printer);
        Vector<ipp_rangeofinteger_t> r;
        r.append({1, 2});
        t.SetPageRanges(r);
        t.SetPageRanges(r); // the first list is replaced
        Vector<int32_t> f;
        f.append(4);
        t.SetFinishings(f);
        t.SetFinishings(f);
        // The copy gets its own page ranges and finishings, which its destructor has to free apart
        // from the first ticket's.
        IppJobTicket copy(*printer, &t);
    }
    // An exact match with the count from SetUp, so a single list left behind by a replacement, a
    // copy or a destructor fails the test.
    EXPECT_EQ(memory_info_GetWordsAllocated(), heap);
}

} // namespace
