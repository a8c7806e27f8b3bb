// The configuration page manager and its generators: the keys and the PDL choice, each
// generator's job (whole whatever the piece size, the live values in it, PostScript through
// ghostscript, LIDIL through a small decoder), and the pages the manager prints on "print.0"
// over the whole backplane with the formatter spooling.
#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../cfgPrintJob.h"
#include "../cfgPrintMgr.h"
#include "cardFixture.h"
#include "dmKeys01.h"
#include "dmKeys09.h"
#include "dmKeys0B.h"
#include "dmKeys41.h"
#include "dmKeys4B.h"
#include "dmLib.h"
#include "nls.h"
#include "printLib.h"
#include "printTestSupport.h"
#include "uiLib.h"
#include "runFolder.h"
#include "zvkhost.h"
#include "zvStop.h"

namespace {

using formatter::Formatter;
using namespace printTests;

// Shared by the whole suite. It stays null until the link is up, which also makes it the sign that
// the set-up has been done.
Formatter *peer;
std::string g_dir;
const uint16_t kPrint = 6; // the channel of "print.0"

// A failed ASSERT leaves this function only; the calling test goes on with the old name.
void setHostName(const char *name) { ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, name, 0), 0); }

// The card's identity as the page shows it.
void createIdentityKeys()
{
    ASSERT_EQ(dmEnsure(mirlKeyTcpConfigSysName, 256, "printer-7"), 0);
    uint32_t zero = 0;
    for (uint32_t k : {mirlKeyTcpConfigIP, mirlKeyTcpConfigSubnetMask, mirlKeyTcpConfigDefaultGw})
        ASSERT_EQ(dmEnsure(k, 4, &zero), 0);
    ASSERT_EQ(dmEnsure(mirlKeyTcpConfigMethod, 4, &zero), 0);
    // The address bytes start at offset 4 and print as 0012345678AB, the form kIdentity expects.
    uint8_t mac[12] = {6, 0, 0, 0, 0x00, 0x12, 0x34, 0x56, 0x78, 0xAB};
    ASSERT_EQ(dmEnsure(mirlKeyInterfaceMacAddress, sizeof mac, mac), 0);
    ASSERT_EQ(dmEnsure(mirlKeySuFwRev, 32, "V.44.17"), 0);
    ASSERT_GE(dmSetStruct(mirlKeyInterfaceMacAddress, mac, sizeof mac, 0), 0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, htonl(0xC0000211u), 0), 0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigSubnetMask, htonl(0xFFFFFF00u), 0), 0);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigDefaultGw, htonl(0xC0000201u), 0), 0);
    // TCP/IP on and configured: the IPv4 section shows the live values.
    uint32_t on = 1, configured = 1;
    ASSERT_EQ(dmEnsure(cKeySuTCPState, 4, &on), 0);
    ASSERT_EQ(dmEnsure(mirlKeyTcpConfigTCPIPState, 4, &configured), 0);
    ASSERT_EQ(dmEnsure(mirlKeyInterfaceDefaultMacAddress, sizeof mac, mac), 0);
    ASSERT_GE(dmSetStruct(mirlKeyInterfaceDefaultMacAddress, mac, sizeof mac, 0), 0);
    // With the method at 16 the page shows "DHCP", which kIdentity looks for.
    ASSERT_GE(dmSetUint32(mirlKeyTcpConfigMethod, 16, 0), 0);
    ASSERT_GE(dmSetString(mirlKeySuFwRev, "V.44.17", 0), 0);
    setHostName("printer-7");
}

// These are the printed forms of the values set in createIdentityKeys, so the two must change
// together.
const std::vector<std::string> kIdentity = {"printer-7", "192.0.2.17",   "255.255.255.0", "192.0.2.1",
                                            "DHCP",      "0012345678AB", "V.44.17"};

// A whole job from one generator, produced as the manager does with a buffer of the given
// size; every piece stays inside the buffer.
std::string produce(uint32_t pdl, int request, int bufferSize, int pjl = 1, uint32_t bitmap = 1, int *pieces = nullptr)
{
    // One Steps object serves the whole job; it is handed to every fillPiece call and so must
    // outlive the loop.
    CfgPrintMgr::Steps steps;
    std::unique_ptr<CfgPrintJob> job(CfgPrintMgr::makeJob(pdl, request, 0, pjl, bitmap, bufferSize));
    EXPECT_NE(job, nullptr);
    if (job == nullptr)
        return "";
    std::string out;
    int n = 0;
    for (int more = 1; more && n < 100000; n++) {
        // The first round keeps len, because makeJob may already have put the job's opening bytes
        // in the buffer. Later rounds start empty, since the piece before has been copied to out.
        if (n > 0)
            job->len = 0;
        more = CfgPrintMgr::fillPiece(job.get(), steps);
        EXPECT_LT(job->len, bufferSize);
        EXPECT_TRUE(more == 0 || job->len > 0) << "a full piece that holds nothing never ends";
        // Stops at once on an empty piece that claims more is to come; otherwise the loop would
        // spin up to its limit of 100000.
        if (more && job->len == 0)
            break;
        out.append(job->buffer, (size_t)job->len);
    }
    if (pieces != nullptr)
        *pieces = n;
    return out;
}

bool holds(const std::string &job, const std::string &text) { return job.find(text) != std::string::npos; }

// The text a command prints, and its exit status.
std::string run(const std::string &command, int *status)
{
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    // If the command cannot be started, status is left as the caller set it. psText starts it at
    // -1 so that its check for 0 fails in this case.
    if (p == nullptr)
        return out;
    char chunk[4096];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, p)) > 0)
        out.append(chunk, n);
    *status = pclose(p);
    return out;
}

// The PostScript program of a job (from its first name to the end-of-file byte) as
// ghostscript's text device reads it.
std::string psText(const std::string &job, const char *name)
{
    // Cuts away what surrounds the program, such as the PJL lines. The end-of-file byte itself is
    // left out, because substr takes to - from bytes and stops just before it.
    size_t from = job.find("/004");
    size_t to = job.rfind('\x04');
    EXPECT_NE(from, std::string::npos);
    EXPECT_NE(to, std::string::npos);
    std::string path = g_dir + "/" + name;
    FILE *f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    std::string program = job.substr(from, to - from);
    fwrite(program.data(), 1, program.size(), f);
    fclose(f);
    int status = -1;
    // Error output is folded into the text, so a failed status check shows ghostscript's own
    // message.
    std::string text =
        run("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=txtwrite -sOutputFile=- '" + path + "' 2>&1", &status);
    EXPECT_EQ(status, 0) << text;
    return text;
}

// Runs the tests against one card, one link and one page manager, all started once. SetUp puts the
// keys the tests change most back to known values, and TearDown checks that nothing is still held.
// Tests that need no card use plain TEST instead.
class CfgPrint : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // A repeated run in the same process comes through here again, when the link and the
        // manager are already running and must not be started twice.
        if (peer != nullptr)
            return;
        Formatter::Options options;
        ASSERT_NO_FATAL_FAILURE(startManagers(&options, "cfgprint", &g_dir));
        // The helper's own ASSERT would leave just the helper; the wrapper makes its failure end
        // the set-up as well.
        ASSERT_NO_FATAL_FAILURE(bringUpLink(
            options, [] { return vude->isRegistered("print.0") && key(cKeyBpState) == 4; }, &peer));
        ASSERT_NO_FATAL_FAILURE(createIdentityKeys());
        nlsInit();
        vantorNLSInit();
        ASSERT_EQ(vantor_pageInit(), 0);
        ASSERT_EQ(vantor_pageActv(), 0);
        // Taken right before the manager starts, so the difference seen later is the manager's own
        // watcher and not one of the services started earlier.
        watchersBefore = zvShutdownWatchers();
        ASSERT_NE(cfgPrintMgrAppInit(), -1);
        ASSERT_TRUE(waitFor([] { return CfgPrintMgrKeys::isCfgPageRequestAvail() == 1; }, 10000));
        // The first pages take what the card keeps from then on (the DMA pool grows to the
        // LIDIL page's pieces, the security pages make their one-time lists): printed before
        // the teardown check counts.
        ASSERT_GE(dmSetUint32(cKeyBpSupportedPdls, 16, 0), 0);
        ASSERT_EQ(print(cCfgRequestConfig, 1).size(), 1u);
        ASSERT_TRUE(waitFor([] { return CfgPrintMgrKeys::isCfgPageRequestAvail() == 1; }, 20000));
        ASSERT_EQ(print(cCfgRequestSecurity, (size_t)cSecurityPageSAPgCount() + 4).size(),
                  (size_t)cSecurityPageSAPgCount() + 4);
        ASSERT_TRUE(waitFor([] { return CfgPrintMgrKeys::isCfgPageRequestAvail() == 1; }, 20000));
    }
    static int watchersBefore;
    void SetUp() override
    {
        setHostName("printer-7");
        ASSERT_GE(dmSetUint32(cKeyCfgPrintPdlSelectMask, 15, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyPdlSelectOverride, 0, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyCfgPageBitMapReq, 1, 0), 0);
        // With the selection mask at 15 and no override, printer mask 1 gives PCL. Tests that look
        // for "English - PCL" without setting a mask rely on this.
        ASSERT_GE(dmSetUint32(cKeyBpSupportedPdls, 1, 0), 0);
        // Waits for the manager to be idle, so that a page left over from the test before is not
        // counted as this one's.
        ASSERT_TRUE(waitFor([] { return CfgPrintMgrKeys::isCfgPageRequestAvail() == 1; }, 20000));
    }
    // A test, also one whose page was stopped midway, gives back every packet, buffer, Irp and
    // event.
    void TearDown() override
    {
        card::Holdings h;
        EXPECT_TRUE(card::quiet(&h)) << h.text();
    }
    // Writes a request and waits for count more jobs on "print.0"; their contents.
    static std::vector<std::string> print(uint32_t request, size_t count)
    {
        // Counted before the request is written; a count taken later could already include the new
        // job, and the wait would then never be met.
        size_t before = peer->spooled().size();
        EXPECT_GE(dmSetUint32(cKeyCfgPrintRequest, request, 0), 0);
        EXPECT_GE(stepUntil([&] { return peer->spooled().size() >= before + count; }, 120000, 100, 5), 0);
        std::vector<std::string> jobs;
        std::vector<Formatter::Spooled> all = peer->spooled();
        // Returns everything spooled since the request, even beyond count, so a job too many shows
        // up in the caller's size check.
        for (size_t k = before; k < all.size(); k++) {
            EXPECT_EQ(all[k].channel, kPrint);
            jobs.push_back(readFile(all[k].path));
        }
        return jobs;
    }
};

int CfgPrint::watchersBefore = 0;

// It acknowledges the shutdown notice, so the card's stop must wait for it: an acknowledgement
// the stop does not count for ends its wait before the settings are written.
TEST_F(CfgPrint, ManagerIsAmongTheWatchersTheStopWaitsFor) { EXPECT_EQ(zvShutdownWatchers(), watchersBefore + 1); }

TEST_F(CfgPrint, KeysRefuseValuesOutsideTheirRanges)
{
    // Tries the values next to each limit: the selection mask takes 1 but not 0 or 16, the port 0
    // and 4 but not 5, the bitmap 3 but not 0 or 4. The current PDL refuses 1, since it is a
    // result and not a setting.
    struct Case {
        uint32_t key, value;
        bool ok;
    } cases[] = {{cKeyCfgPrintPdlSelectMask, 0, false}, {cKeyCfgPrintPdlSelectMask, 16, false},
                 {cKeyCfgPrintPdlSelectMask, 1, true},  {cKeyCfgPrintPort, 5, false},
                 {cKeyCfgPrintPort, 4, true},           {cKeyCfgPrintPort, 0, true},
                 {cKeyCfgPageBitMapReq, 0, false},      {cKeyCfgPageBitMapReq, 4, false},
                 {cKeyCfgPageBitMapReq, 3, true},       {cKeyCfgPrintCurrPdl, 1, false},
                 {cKeyCfgPrintCurrPdl, 0, true},        {cKeyPdlSelectOverride, 5, false},
                 {cKeyPdlSelectOverride, 0, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.key << " = " << c.value);
        // Cleared first, so the code checked below comes from this write and not from an earlier
        // refusal.
        errnoSet(0);
        EXPECT_EQ(dmSetUint32(c.key, c.value, 0) >= 0, c.ok);
        if (!c.ok) {
            EXPECT_EQ((uint32_t)errnoGet(), (uint32_t)S_dm_BAD_VALUE);
        }
    }
    // SetUp does not reset the port, so the test puts it back itself.
    ASSERT_GE(dmSetUint32(cKeyCfgPrintPort, 0, 0), 0);
}

TEST_F(CfgPrint, PdlFromSelectionAndPrinterMasks)
{
    // The rows expect this order among the bits common to both masks: PCL, QV-GL/2, PostScript,
    // ASCII. Masks 15 and 12 share 4 and 8 and give QV-GL/2; 6 and 7 share 2 and 4 and give
    // PostScript. With nothing in common the selection decides, so 2 against 5 gives ASCII.
    // Printer mask 16 gives LIDIL even when the selection is 1, and a nonzero override beats both
    // masks.
    struct Case {
        uint32_t mask, printer, override, pdl;
    } cases[] = {
        {15, 12, 0, cPdlQvgl2},
        {4, 1, 0, cPdlPostScript},
        {15, 16, 0, cPdlLidil},
        {1, 16, 0, cPdlLidil},
        {15, 1, 0, cPdlPcl},
        {15, 2, 0, cPdlAscii},
        {15, 4, 0, cPdlPostScript},
        {15, 8, 0, cPdlQvgl2},
        {2, 5, 0, cPdlAscii},
        {15, 15, 0, cPdlPcl},
        {15, 12, 3, 3},
        {6, 7, 0, cPdlPostScript},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.mask << " / " << c.printer << " / " << c.override);
        ASSERT_GE(dmSetUint32(cKeyCfgPrintPdlSelectMask, c.mask, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyBpSupportedPdls, c.printer, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyPdlSelectOverride, c.override, 0), 0);
        EXPECT_EQ(key(cKeyCfgPrintCurrPdl), c.pdl);
    }
}

// Each generator's job is the same whether it goes in one piece or in many, and holds the
// card's live values as text.
TEST_F(CfgPrint, EveryGeneratorMakesTheSameJobInAnyPieceSize)
{
    struct Case {
        uint32_t pdl;
        uint32_t bitmap;
        // A std::string and not a char pointer, because the LIDIL marker contains zero bytes.
        std::string marker;
        // Whether the identity values are looked for as text. Where it is false, just the marker
        // and the equality of both runs are checked.
        bool text;
    } cases[] = {{cPdlPcl, 1, "@PJL ENTER LANGUAGE=PCL", true},
                 {cPdlPcl, 2, "QV Network Configuration Page", true},
                 // The logo object carries no image: the page goes without one.
                 {cPdlPcl, 3, "@PJL ENTER LANGUAGE=PCL", false},
                 {cPdlAscii, 1, "@PJL ENTER LANGUAGE=ASCII", true},
                 {cPdlPostScript, 1, "- Postscript ) )show", true},
                 {cPdlQvgl2, 1, "BINBP;SP1;SC0,612,0,", true},
                 {cPdlLidil, 1, std::string("\x24\x00\x10\x00\x00\x00", 6), false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "pdl " << c.pdl << " bitmap " << c.bitmap);
        int many = 0;
        std::string whole = produce(c.pdl, cCfgRequestConfig, cCfgPrintBufferSize, 1, c.bitmap);
        // The small size differs by PDL because one step of a generator must fit in an empty
        // buffer. If it did not, the piece would stay empty and produce would report it.
        std::string pieces = produce(c.pdl, cCfgRequestConfig,
                                     c.pdl == cPdlLidil        ? 7000
                                     : c.pdl == cPdlPostScript ? 4000
                                     : c.pdl == cPdlPcl        ? 400
                                                               : 600,
                                     1, c.bitmap, &many);
        // Setting CFG_DUMP in the environment writes each whole job to stderr for a look by eye.
        if (getenv("CFG_DUMP") != nullptr)
            fwrite(whole.data(), 1, whole.size(), stderr);
        // Proves that the small buffer really split the job; with a single piece the comparison
        // below would show nothing.
        EXPECT_GT(many, 1);
        EXPECT_EQ(whole, pieces);
        EXPECT_TRUE(holds(whole, c.marker));
        if (c.text) {
            for (const std::string &v : kIdentity)
                EXPECT_TRUE(holds(whole, v)) << v;
        }
    }
}

// A long text of numbered lines: breaks every ten lines, and one section longer than a page.
class LongText : public AsciiCfg {
public:
    explicit LongText(const std::vector<int> &breaks) : AsciiCfg(cCfgRequestConfig), breaks(breaks) {}
    // Returns 0 from lastLine on, so the text ends there whatever the paging asks for.
    int getLine(int line, char *out) override
    {
        out[0] = '\0';
        return line < lastLine ? snprintf(out, cCfgLineSize, "line %d", line) : 0;
    }
    // Gives the first break after from, both as the result and through next, or -1 when none is
    // left. The list must be in rising order: with 10, 130, 140 a search from 10 gives 130, and
    // one from 140 gives -1.
    int findPageBreak(int from, int *next) override
    {
        for (int b : breaks)
            if (b > from)
                return *next = b;
        return *next = -1;
    }
    std::vector<int> breaks;
};

TEST(CfgPaging, PagesEndAtTheLastBreakThatFits)
{
    // A page takes 58 lines. With breaks every ten, page 1 ends at 50 because 60 is too far, and
    // page 2 runs from 50 to 100 because 110 would make 60 lines. In the long section no break is
    // near enough, so pages are cut when full: 10 + 58 = 68 and 68 + 58 = 126. A last break at 57
    // still fits on one page.
    struct Case {
        const char *name;
        std::vector<int> breaks;
        std::vector<int> firstLines; // of pages 2, 3, ...
    } cases[] = {
        {"breaks every ten lines", {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110, 120, 130, 140, 150}, {50, 100}},
        {"a section longer than a page", {10, 130, 140}, {10, 68, 126}},
        {"one page", {20, 57}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LongText job(c.breaks);
        // The job is set up by hand here and not by makeJob. The buffer has to exist before
        // initCfgPrintJob, which may already write to it, and the breaks are collected before the
        // paging that uses them.
        job.bufferSize = 1500;
        job.buffer = new char[1501];
        job.initCfgPrintJob();
        job.initPageBreakArr();
        job.initPaging();
        ASSERT_EQ(job.linesPerPage, 58);
        CfgPrintMgr::Steps steps;
        // Saves the opening bytes now, because this loop, unlike the one in produce, clears len
        // before its first fill.
        std::string out(job.buffer, (size_t)job.len);
        for (int more = 1, n = 0; more && n < 1000; n++) {
            job.len = 0;
            more = CfgPrintMgr::fillPiece(&job, steps);
            ASSERT_LT(job.len, job.bufferSize);
            out.append(job.buffer, (size_t)job.len);
        }
        std::vector<std::string> pages;
        // Each page has to end in a form feed to be counted; text after the last one is not looked
        // at.
        for (size_t from = 0, ff; (ff = out.find('\f', from)) != std::string::npos; from = ff + 1)
            pages.push_back(out.substr(from, ff - from));
        ASSERT_EQ(pages.size(), c.firstLines.size() + 1);
        // Carried on from page to page, so every line is looked for once, on the page where it
        // belongs.
        int line = 1;
        for (size_t p = 0; p < pages.size(); p++) {
            SCOPED_TRACE(p);
            int end = p < c.firstLines.size() ? c.firstLines[p] : job.lastLine;
            for (; line < end; line++)
                EXPECT_TRUE(holds(pages[p], "      line " + std::to_string(line) + "\r\n")) << line;
            EXPECT_FALSE(holds(pages[p], "      line " + std::to_string(end) + "\r\n"));
            EXPECT_TRUE(holds(pages[p], "page  " + std::to_string(p + 1) + " of " + std::to_string(pages.size())));
            // Every page is filled to its foot: the job reset and the title on the first.
            EXPECT_EQ(std::count(pages[p].begin(), pages[p].end(), '\n'), p == 0 ? 2 + 2 + 57 : 59);
        }
    }
}

TEST_F(CfgPrint, PclAndTextPagesFrameTheirJobs)
{
    std::string pcl = produce(cPdlPcl, cCfgRequestConfig, cCfgPrintBufferSize, 1);
    // rfind with position 0 can match at the very start only, so this checks how the job begins.
    EXPECT_EQ(pcl.rfind("\x1b%-12345X@PJL JOB\n@PJL RESET\n@PJL SET IPCHIJAPKOR=TRUE\n", 0), 0u);
    EXPECT_TRUE(holds(pcl, "QV Netvora Configuration Page ( English - PCL ) \r\n\n"));
    EXPECT_TRUE(holds(pcl, "Host Name:                     printer-7 \r\n"));
    EXPECT_TRUE(holds(pcl, "page  1 of 1 \r\n"));
    const std::string eoj = "\x1b%-12345X@PJL EOJ\n\x1b%-12345X";
    EXPECT_EQ(pcl.substr(pcl.size() - eoj.size()), eoj);
    std::string bare = produce(cPdlPcl, cCfgRequestConfig, cCfgPrintBufferSize, 0);
    // The literal is split after the escape, since E is a hex digit and "\x1bE" would be read as
    // one number.
    EXPECT_EQ(bare.rfind("\x1b"
                         "E\x1b*rB\x1b"
                         "E",
                         0),
              0u)
        << "without PJL a reset at both ends";
    EXPECT_EQ(bare.substr(bare.size() - 2),
              "\x1b"
              "E");
    std::string text = produce(cPdlAscii, cCfgRequestConfig, cCfgPrintBufferSize, 0);
    EXPECT_TRUE(holds(text, "      QV Netvora Configuration Page ( English - ASCII ) \r\n\n"));
    EXPECT_TRUE(holds(text, "IP Address:                   192.0.2.17\r\n"));
    // The text job without PJL ends with the form feed that pushes out the last page.
    EXPECT_EQ(text.back(), '\f');
}

TEST_F(CfgPrint, PostScriptPageReadsBackThroughGhostscript)
{
    std::string page = psText(produce(cPdlPostScript, cCfgRequestConfig, cCfgPrintBufferSize), "page.ps");
    for (const std::string &v : kIdentity)
        EXPECT_TRUE(holds(page, v)) << v << " in\n" << page;
    EXPECT_TRUE(holds(page, "QV Netvora Configuration Page ( English - Postscript )"));
    EXPECT_TRUE(holds(page, "page  1 of 1")) << page;
}

// A configured value is printed as it stands, never run as program text.
TEST_F(CfgPrint, HostNameWithParenthesesAndBackslashPrintsAsWritten)
{
    // The value holds a single backslash. Unescaped, the second ')' after the 1 would close the
    // PostScript string, and showpage would run as an operator and end the page early.
    setHostName("lab(1))\\x) showpage (");
    std::string job = produce(cPdlPostScript, cCfgRequestConfig, cCfgPrintBufferSize);
    std::string page = psText(job, "escaped.ps");
    EXPECT_TRUE(holds(page, "lab(1))\\x) showpage (")) << page;
    EXPECT_TRUE(holds(page, "192.0.2.17")) << "the rest of the page still prints\n" << page;
    setHostName("tab\there");
    EXPECT_TRUE(holds(produce(cPdlPostScript, cCfgRequestConfig, cCfgPrintBufferSize), "tab?here"))
        << "a control byte prints as '?'";
}

// A host name longer than its column: the short label, the name cut and marked.
TEST_F(CfgPrint, LongLineIsCutToThePageWidth)
{
    // 250 characters fit the 256-byte key, so the cut is made by the page and not by the key.
    std::string name(250, 'n');
    setHostName(name.c_str());
    // 5 characters of label, 32 of the name and 3 dots make 40.
    std::string cut = "Host:" + std::string(32, 'n') + "...";
    EXPECT_TRUE(holds(produce(cPdlPcl, cCfgRequestConfig, cCfgPrintBufferSize), cut));
    EXPECT_TRUE(holds(produce(cPdlAscii, cCfgRequestConfig, cCfgPrintBufferSize), cut + "\r\n"));
}

// The manager over the backplane: writing 1 prints the page on "print.0", in the PDL of the
// printer's mask.
TEST_F(CfgPrint, RequestPrintsThePageInThePrintersPdl)
{
    struct Case {
        uint32_t printer;
        const char *marker;
    } cases[] = {{1, "- PCL )"}, {2, "- ASCII )"}, {4, "- Postscript )"}, {8, "- QVGL2 )"}, {16, "\x24\x00\x3D"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.printer);
        ASSERT_GE(dmSetUint32(cKeyBpSupportedPdls, c.printer, 0), 0);
        std::vector<std::string> jobs = print(cCfgRequestConfig, 1);
        ASSERT_EQ(jobs.size(), 1u);
        // The LIDIL marker has a zero as its second byte, so strlen would give 1 and the check
        // would mean little; its length of 3 is given by hand.
        EXPECT_TRUE(holds(jobs[0], std::string(c.marker, c.printer == 16 ? 3 : strlen(c.marker))));
        if (c.printer != 16) {
            EXPECT_TRUE(holds(jobs[0], "printer-7"));
        }
        // The job can be spooled before the manager is ready again. Without the wait the next row
        // would change the printer mask while this page is being finished.
        ASSERT_TRUE(waitFor([] { return CfgPrintMgrKeys::isCfgPageRequestAvail() == 1; }, 20000));
    }
}

TEST_F(CfgPrint, RequestDuringAPagePrintsAfterIt)
{
    // The second request is written with no stepping in between, so it arrives while the first is
    // still in hand. Both jobs must come out, in the order they were asked for.
    size_t before = peer->spooled().size();
    ASSERT_GE(dmSetUint32(cKeyCfgPrintRequest, cCfgRequestConfig, 0), 0);
    ASSERT_GE(dmSetUint32(cKeyCfgPrintRequest, cCfgRequestProtocol, 0), 0) << "taken, not refused";
    ASSERT_GE(stepUntil([&] { return peer->spooled().size() >= before + 2; }, 120000, 100, 5), 0);
    std::vector<Formatter::Spooled> all = peer->spooled();
    EXPECT_TRUE(holds(readFile(all[before].path), "QV Netvora Configuration Page ( English - PCL )"));
    EXPECT_TRUE(holds(readFile(all[before + 1].path), "QV Netvora Protocol Page ( English - PCL )"));
    ASSERT_TRUE(waitFor([] { return CfgPrintMgrKeys::isCfgPageRequestAvail() == 1; }, 20000));
    // Checked after the manager is idle again, when a surplus job would already have been spooled.
    EXPECT_EQ(peer->spooled().size(), before + 2) << "nothing more, and no empty page";
}

TEST_F(CfgPrint, SecurityChainPrintsEveryPage)
{
    // The chain is the n pages of the security associations list plus four others. With n = 2 the
    // heads run from "(1/6)" to "(6/6)", and the footers count the same way although every page is
    // a job of its own.
    int n = cSecurityPageSAPgCount();
    std::vector<std::string> jobs = print(cCfgRequestSecurity, (size_t)n + 4);
    ASSERT_EQ(jobs.size(), (size_t)n + 4);
    for (int k = 0; k < n + 4; k++) {
        SCOPED_TRACE(k);
        char head[64];
        snprintf(head, sizeof head, "Security Page (%d/%d)", k + 1, n + 4);
        EXPECT_TRUE(holds(jobs[(size_t)k], head));
        char footer[48];
        snprintf(footer, sizeof footer, "page  %d of %d \r\n", k + 1, n + 4);
        EXPECT_TRUE(holds(jobs[(size_t)k], footer));
    }
    ASSERT_TRUE(waitFor([] { return CfgPrintMgrKeys::isCfgPageRequestAvail() == 1; }, 20000));
    // A chain that ran to its end leaves n + 27 in the request key, while the stopped chain in the
    // next test brings it to 0.
    EXPECT_EQ(key(cKeyCfgPrintRequest), (uint32_t)n + 27);
}

// A printer that needs attention stops the chain after the page it prints: the rest of the
// chain is dropped, and the next request prints as ever.
TEST_F(CfgPrint, ChainStoppedMidwayTakesTheNextRequest)
{
    int n = cSecurityPageSAPgCount();
    size_t before = peer->spooled().size();
    ASSERT_GE(dmSetUint32(cKeyCfgPrintRequest, cCfgRequestSecurity, 0), 0);
    // At least one page must be out before the printer asks for attention, or the test would show
    // a chain that never began.
    ASSERT_GE(stepUntil([&] { return peer->spooled().size() > before; }, 120000, 100, 5), 0);
    ASSERT_GE(dmSetUint32(cKeyBpPeriphStatIntervNeeded, 1, 0), 0);
    ASSERT_GE(stepUntil([] { return key(cKeyCfgPrintRequest) == 0; }, 120000, 100, 5), 0);
    ASSERT_TRUE(waitFor([] { return CfgPrintMgrKeys::isCfgPageRequestAvail() == 1; }, 20000));
    size_t printed = peer->spooled().size() - before;
    // Less than the full count and no exact number, since how many pages get out before the
    // manager sees the flag depends on timing.
    EXPECT_LT(printed, (size_t)n + 4) << "the chain went on";
    std::vector<std::string> jobs = print(cCfgRequestConfig, 1);
    ASSERT_EQ(jobs.size(), 1u);
    EXPECT_TRUE(holds(jobs[0], "QV Netvora Configuration Page ( English - PCL )"));
    ASSERT_TRUE(waitFor([] { return CfgPrintMgrKeys::isCfgPageRequestAvail() == 1; }, 20000));
}

TEST_F(CfgPrint, ProtocolChainPrintsTheProtocolPageFirst)
{
    // One protocol page and then the n + 4 security pages. The security numbering starts at 1 on
    // the second job, so the protocol page is not part of that count.
    int n = cSecurityPageSAPgCount();
    std::vector<std::string> jobs = print(cCfgRequestProtocolChain, (size_t)n + 5);
    ASSERT_EQ(jobs.size(), (size_t)n + 5);
    EXPECT_TRUE(holds(jobs[0], "QV Netvora Protocol Page"));
    EXPECT_TRUE(holds(jobs[1], "Security Page (1/"));
}

} // namespace
