// The operations from a parsed body to the encoded response: Validate-Job's rules as a request
// table (status, validated flag, unsupported group), the factory's refusals, the job-URI check,
// the printer's URIs by client address, and everything freed at the end.
#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bpData.h"
#include "dmKeys01.h"
#include "dmKeys47.h"
#include "dmKeys50.h"
#include "cardUp.h"
#include "dmLib.h"
#include "fwTestEnv.h"
#include "ippApp.h"
#include "ippKeys.h"
#include "ippOperation.h"
#include "ippPipes.h"
#include "ippPrinter.h"
#include "pjl.h"
#include "pmlAccess.h"
#include "steppedClock.h"
#include "vslPlatform.h"
#include "vslPeriph.h"

namespace {

// Most significant octet first, as IPP requires. The casts are needed because a braced list of
// char accepts no narrowing from int.
std::string be16(int v) { return std::string{(char)(v >> 8), (char)v}; }
std::string be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

// An IPP body as a client writes it: operation attributes first, job attributes after.
struct Body {
    std::string b;
    // The defaults make a Validate-Job (operation 4) of version 2.0 with request id 9. The header
    // is 8 octets: two for the version, two for the operation and four for the id, which is where
    // requestIdOf finds it again.
    Body(uint16_t op = 4, int32_t id = 9, uint8_t major = 2, uint8_t minor = 0)
    {
        b = std::string{(char)major, (char)minor} + be16(op) + be32((uint32_t)id);
    }
    // A group tag stands alone, with no lengths after it; all attributes up to the next group tag
    // belong to it.
    Body &group(uint8_t tag)
    {
        b += (char)tag;
        return *this;
    }
    // Tag, name length, name, value length, value. An empty name makes the value a further one of
    // the attribute before it, which is how the second page range and the members of a collection
    // are written.
    Body &attr(uint8_t tag, const std::string &name, const std::string &value)
    {
        b += (char)tag + be16((int)name.size()) + name + be16((int)value.size()) + value;
        return *this;
    }
    Body &integer(const std::string &name, uint32_t v) { return attr(0x21, name, be32(v)); }
    // Takes any octet and not a bool, so that an invalid value such as 2 can be sent.
    Body &boolean(const std::string &name, uint8_t v) { return attr(0x22, name, std::string(1, (char)v)); }
    Body &keyword(const std::string &name, const std::string &v) { return attr(0x44, name, v); }
    // The charset and the natural language come first, in this order, as IPP demands. An empty uri
    // leaves printer-uri out, for requests that lack it or name a job-uri instead.
    Body &ops(const std::string &charset = "utf-8", const std::string &uri = "ipp://127.0.0.1/ipp/port1")
    {
        group(1);
        attr(0x47, "attributes-charset", charset);
        attr(0x48, "attributes-natural-language", "en");
        if (!uri.empty())
            attr(0x45, "printer-uri", uri);
        return *this;
    }
    Body &end()
    {
        b += '\x03';
        return *this;
    }
};

// Overrides: one collection of pages and media.
Body overrides(Body body)
{
    // 0x34 opens the collection and 0x37 closes it. In between, each 0x4A names a member and the
    // next attribute holds its value, so the order of these lines is the structure itself. The
    // body is taken by value and the caller's copy stays as it was.
    body.attr(0x34, "overrides", "");
    body.attr(0x4A, "", "pages");
    // One range of two integers, pages 1 to 2.
    body.attr(0x33, "", be32(1) + be32(2));
    body.attr(0x4A, "", "media");
    body.attr(0x44, "", "iso_a4_210x297mm");
    body.attr(0x37, "", "");
    return body;
}

struct Decoded {
    // -1 matches no expected status, so a response too short to decode fails the comparison.
    int major = -1, minor = -1, status = -1;
    int32_t requestId = 0;
    std::vector<std::pair<int, std::string>> attributes; // (group, name)
    // Keeps the order of the response, so comparing two lists checks the order of the attributes
    // too.
    std::vector<std::string> in(int g) const
    {
        std::vector<std::string> names;
        for (const auto &a : attributes)
            if (a.first == g)
                names.push_back(a.second);
        return names;
    }
};

Decoded decode(const uint8_t *p, int n)
{
    Decoded d;
    // 8 octets of header and at least the tag that ends the attributes.
    if (n < 9)
        return d;
    d.major = p[0], d.minor = p[1], d.status = p[2] << 8 | p[3];
    d.requestId = (int32_t)((uint32_t)p[4] << 24 | (uint32_t)p[5] << 16 | (uint32_t)p[6] << 8 | p[7]);
    int k = 8, g = 0;
    while (k < n) {
        uint8_t tag = p[k++];
        if (tag == 3)
            break;
        // Tags below 0x10 are delimiters: they switch the group and have no lengths to skip. Tag
        // 3, the end, has been dealt with above.
        if (tag < 0x10) {
            g = tag;
            continue;
        }
        if (k + 2 > n)
            break;
        // Both lengths are two octets, high octet first. After the name, k stands at the value
        // length, and after the value at the next tag.
        int nameLength = p[k] << 8 | p[k + 1];
        std::string name((const char *)p + k + 2, (size_t)nameLength);
        k += 2 + nameLength;
        int valueLength = p[k] << 8 | p[k + 1];
        k += 2 + valueLength;
        // Further values and collection members have an empty name, so an attribute is listed once
        // however many values it has.
        if (!name.empty())
            d.attributes.push_back({g, name});
    }
    return d;
}

// The printer's answer to the job-accounting probe, in place of the PML access calls.
struct FakePml {
    int calls = 0;
    bool fails = false;
    std::vector<uint32_t> next{1, 1, 6, 5, 14};
} pml;

} // namespace

extern "C" int pmlAccessNext(uint32_t *components, int *count, int *type, void *buffer, int size, uint32_t timeout,
                             int flag)
{
    // Counted before the outcome is chosen, so failing probes count too.
    pml.calls++;
    EXPECT_EQ(timeout, 15000000u);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(std::vector<uint32_t>(components, components + *count), (std::vector<uint32_t>{1, 1, 6, 5, 13}));
    if (pml.fails) {
        // The caller gets the reason through errno, as from the real access call.
        errno = PML_ERR_UNKNOWN_OBJECT;
        return -1;
    }
    // Written over the caller's own array, which has to have room for as many components as next
    // holds.
    memcpy(components, pml.next.data(), pml.next.size() * 4);
    *count = (int)pml.next.size();
    *type = PML_TYPE_INTEGER;
    int32_t one = 1;
    if (size < 4)
        return -2;
    memcpy(buffer, &one, 4);
    return 4;
}

// No object can be read, so the printer falls back on its built-in values, among them the fixed
// list of document formats.
extern "C" int pmlAccessGet(const uint32_t *, int, int, void *, int, uint32_t, int)
{
    errno = PML_ERR_UNKNOWN_OBJECT;
    return -1;
}

extern "C" int pmlAccessSet(const uint32_t *, int, int, const void *, int, uint32_t, int) { return -1; }

// The data manager, timers, IPP keys and pipes, once for both suites of this binary.
void ippOpsTestUp()
{
    // Two suites call this, and neither the keys nor the pipes may be created a second time.
    static bool up = false;
    if (up)
        return;
    // Set before the work begins, so an ASSERT that leaves the function early is not followed by a
    // second attempt from the other suite.
    up = true;
    fwStandardDescriptorsUp();
    ASSERT_TRUE(cardUpTo(CardLevel::DataManager, {.platform = CardPlatform::Given}));
    IppCreatePkgKey();
    createPipes();
    // Keys of the backplane, the PJL module and the TCP/IP configuration the printer reads.
    static uint32_t pjl = 1, eoj = 1, acct = 1;
    // The data manager is handed the addresses of these variables, which therefore have to be
    // static: the keys outlive this function. JobAccountingIsProbedAtMostTwice later changes all
    // three.
    ASSERT_EQ(dmCreateUint32(cKeyBpPjlSupport, dmGetDefault, dmSetDefault, nullptr, 1, &pjl, 1), 0);
    ASSERT_EQ(dmCreateUint32(cKeyPjlEOJSupport, dmGetDefault, dmSetDefault, nullptr, 1, &eoj, 1), 0);
    ASSERT_EQ(dmCreateUint32(cKeyTcpAppIppJobAcct, dmGetDefault, dmSetDefault, nullptr, 1, &acct, 1), 0);
    // The logging manager's task started before any test counts the heap.
    LoggingManager::construct();
    // Waits until no task start is outstanding, since a task that starts late would allocate in
    // the middle of a test's heap count.
    ASSERT_TRUE(eventually([] { return ezvTaskStartsPending() == 0; }));
    // And the data manager's first read of keys this card never created (the printer's status
    // list), which keeps 96 words for the process: whichever test runs first, alone or not,
    // counts only what its own printer and operations take.
    {
        IppApp warm;
        ASSERT_EQ(warm.createPrinters(), 0);
    }
}

namespace {

class Operations : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ippOpsTestUp(); }
    void SetUp() override
    {
        LoggingManager::construct();
        // The level that TearDown expects to find again. It is read before the app exists, so
        // everything the app, its printer and its operations allocate has to be freed with them.
        heap = memory_info_GetWordsAllocated();
        app = new IppApp;
        ASSERT_EQ(app->createPrinters(), 0);
        printer = app->getPrinter();
        ASSERT_NE(printer, nullptr);
    }
    // A test that creates data manager keys has to add their size to heap beforehand, because the
    // keys stay after the app is deleted.
    void TearDown() override
    {
        delete app;
        // (a started watchdog timer that was deleted is freed by the watchdog task's next pass)
        EXPECT_TRUE(eventually([&] { return memory_info_GetWordsAllocated() == heap; }, 2000))
            << "printer, lists, tickets and operations freed"
            << ": " << memory_info_GetWordsAllocated() << " against " << heap;
    }
    // What the printer's attribute fetch will fill in.
    void fillPrinter()
    {
        // Tests that skip this method see the lists of the printer's own fetch instead, in which
        // "image/urf" is missing.
        IppPrinter &p = *printer;
        for (const char *f : {"application/pdf", "image/urf", "application/octet-stream"})
            ippAppendString(p.pDocFormatSupp, f);
        for (const char *s : {"one-sided", "two-sided-long-edge", "two-sided-short-edge"})
            ippAppendString(p.pSidesSupp, s);
        ippAppendString(p.pPrintScalingSupp, "auto");
        ippAppendString(p.pOutputBinSupp, "face-down");
        ippAppendString(p.pMediaSource, "tray-1");
        // The supported media are kept as row numbers of the media size table, not as names, so
        // the names have to be ones the table knows; an unknown one would append -1 as an unsigned
        // number.
        p.pMediaSupp->append((uint32_t)p.pMedia->getMediaSizeTableIndex("iso_a4_210x297mm"));
        p.pMediaSupp->append((uint32_t)p.pMedia->getMediaSizeTableIndex("na_letter_8.5x11in"));
        // The upper end of the range: 99 copies pass and 100 are reported as unsupported.
        p.copiesSuppUpper = 99;
        p.printQualitySupp[0] = 3, p.printQualitySupp[1] = 4, p.printQualitySupp[2] = 5;
        // The third number is the unit, 3 for dots per inch. A request for 600 by 600 with unit 4,
        // per centimetre, does not match.
        p.resolutionSupp[0] = {600, 600, 3};
        strcpy(p.colorModeSupp[0], "color");
        strcpy(p.colorModeSupp[1], "monochrome");
    }
    // One exchange: the body parsed whole, the request completed, the response decoded.
    Decoded exchange(const std::string &body, const char *url = "/ipp/print")
    {
        IppConnection c(*app);
        // The path selects the service: the same Validate-Job body is accepted on "/ipp/print" and
        // refused with 0x0501 on "/ipp/faxout".
        c.setIppServiceType(url);
        c.address.family = 1;
        strcpy(c.address.local, "127.0.0.1");
        c.getRequest().feed((const uint8_t *)body.data(), (int)body.size());
        c.getRequest().feed(nullptr, 0);
        c.requestCompleted();
        EXPECT_EQ(c.getResponse().builds(), 1) << "one response per request";
        // Reset for each exchange, so that a request which reaches no Validate-Job object does not
        // show the result of the one before.
        lastValidated = -1;
        mustHonorSize = -1;
        if (IppOpValidateJob *v = dynamic_cast<IppOpValidateJob *>(c.getOperation())) {
            lastValidated = (int)v->validated;
            // Copied out now because the ticket belongs to the operation, which goes away with the
            // connection.
            mustHonorSize = v->getTicket()->ticket->mustHonorSize;
        }
        IppRspEncoder &e = c.getResponse().encoder();
        return decode(e.data(), e.length());
    }
    IppApp *app = nullptr;
    IppPrinter *printer = nullptr;
    uint32_t heap = 0;
    int lastValidated = -1;
    int mustHonorSize = -1;
};

struct Row {
    const char *what;
    Body body;
    int status;
    int validated; // -1: no Validate-Job object
    std::vector<std::string> unsupported;
};

// Read from the octets of the body, because the rows use the ids 9, 0 and -5. The response has to
// repeat the id even where the id is the reason for the refusal.
int32_t requestIdOf(const Body &b)
{
    const uint8_t *p = (const uint8_t *)b.b.data() + 4;
    return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3]);
}

// Opens the job attributes group; what is added afterwards is a job attribute. Works on its own
// copy of the body.
Body withJob(Body b) { return b.group(2); }

TEST_F(Operations, ValidateJobRules)
{
    fillPrinter();
    // The status tells how a bad value was taken. Copies 0 with fidelity absent or 0 gives status
    // 1, accepted with the attribute listed as unsupported; with fidelity 1 it gives 0x040B and
    // the same list; a fidelity of 2 is itself a bad request. gzip gives 0x040F from version 1.1
    // but 0x040B with the attribute listed from version 1.0. validated stays 0 only when the
    // version, the charset, the request id or the text encoding is refused, since those rules come
    // first.
    const std::vector<Row> rows = {
        {"a plain request", Body().ops().end(), 0, 1, {}},
        {"version 0.0", Body(4, 9, 0, 0).ops().end(), 0x0503, 0, {}},
        {"version 0.1", Body(4, 9, 0, 1).ops().end(), 0, 1, {}},
        {"version 2.2", Body(4, 9, 2, 2).ops().end(), 0, 1, {}},
        {"version 3.0", Body(4, 9, 3, 0).ops().end(), 0x0503, 0, {}},
        {"charset in upper case", Body().ops("UTF-8").end(), 0x040D, 0, {}},
        {"us-ascii with a job-name that is not UTF-8",
         Body().ops("us-ascii").attr(0x42, "job-name", "caf\xe9").end(),
         0,
         1,
         {}},
        {"utf-8 with a job-name that is not UTF-8",
         Body().ops().attr(0x42, "job-name", "caf\xe9").end(),
         0x0400,
         0,
         {}},
        {"utf-8 with a requesting-user-name that is not UTF-8",
         Body().ops().attr(0x42, "requesting-user-name", "\xff").end(),
         0x0400,
         0,
         {}},
        {"request id 0", Body(4, 0).ops().end(), 0x0400, 0, {}},
        {"request id negative", Body(4, -5).ops().end(), 0x0400, 0, {}},
        {"pdf is listed", Body().ops().attr(0x49, "document-format", "application/pdf").end(), 0, 1, {}},
        {"a format not listed", Body().ops().attr(0x49, "document-format", "image/pwg-raster").end(), 0x040A, 1, {}},
        {"compression by version 1.1", Body(4, 9, 1, 1).ops().keyword("compression", "gzip").end(), 0x040F, 1, {}},
        {"compression by version 1.0",
         Body(4, 9, 1, 0).ops().keyword("compression", "gzip").end(),
         0x040B,
         1,
         {"compression"}},
        {"compression none", Body(4, 9, 1, 0).ops().keyword("compression", "none").end(), 0, 1, {}},
        {"copies 0, fidelity absent", withJob(Body().ops()).integer("copies", 0).end(), 1, 1, {"copies"}},
        {"copies 0, fidelity off",
         withJob(Body().ops().boolean("ipp-attribute-fidelity", 0)).integer("copies", 0).end(),
         1,
         1,
         {"copies"}},
        {"copies 0, fidelity on",
         withJob(Body().ops().boolean("ipp-attribute-fidelity", 1)).integer("copies", 0).end(),
         0x040B,
         1,
         {"copies"}},
        {"copies above the maximum", withJob(Body().ops()).integer("copies", 100).end(), 1, 1, {"copies"}},
        {"copies within", withJob(Body().ops()).integer("copies", 99).end(), 0, 1, {}},
        {"fidelity 2", Body().ops().boolean("ipp-attribute-fidelity", 2).end(), 0x0400, 1, {}},
        {"output-mode with print-color-mode",
         withJob(Body().ops()).keyword("output-mode", "color").keyword("print-color-mode", "color").end(),
         0x040E,
         1,
         {}},
        {"print-color-mode not supported",
         withJob(Body().ops()).keyword("print-color-mode", "auto").end(),
         1,
         1,
         {"print-color-mode"}},
        {"resolution in dots per inch",
         withJob(Body().ops()).attr(0x32, "printer-resolution", be32(600) + be32(600) + "\x03").end(),
         0,
         1,
         {}},
        {"resolution in dots per centimetre",
         withJob(Body().ops()).attr(0x32, "printer-resolution", be32(600) + be32(600) + "\x04").end(),
         1,
         1,
         {"printer-resolution"}},
        {"overrides for pdf",
         overrides(withJob(Body().ops().attr(0x49, "document-format", "application/pdf"))).end(),
         0,
         1,
         {}},
        {"overrides for urf",
         overrides(withJob(Body().ops().attr(0x49, "document-format", "image/urf"))).end(),
         0x0400,
         1,
         {}},
        {"which-jobs in a Validate-Job", Body().ops().keyword("which-jobs", "completed").end(), 0x0400, 1, {}},
        {"job-priority, fidelity off", withJob(Body().ops()).integer("job-priority", 50).end(), 1, 1, {"job-priority"}},
        {"job-priority, fidelity on",
         withJob(Body().ops().boolean("ipp-attribute-fidelity", 1)).integer("job-priority", 50).end(),
         0x040B,
         1,
         {"job-priority"}},
        {"sides short edge", withJob(Body().ops()).keyword("sides", "two-sided-short-edge").end(), 0, 1, {}},
        {"pdf-fit-to-page true", withJob(Body().ops()).boolean("pdf-fit-to-page", 1).end(), 1, 1, {"pdf-fit-to-page"}},
        {"job-impressions negative", Body().ops().integer("job-impressions", 0xFFFFFFFF).end(), 0x0400, 1, {}},
        {"page ranges overlapping",
         withJob(Body().ops()).attr(0x33, "page-ranges", be32(1) + be32(3)).attr(0x33, "", be32(3) + be32(5)).end(),
         0x0400,
         1,
         {}},
        {"a mandatory media",
         withJob(Body().ops().attr(0x44, "job-mandatory-attributes", "media"))
             .keyword("media", "iso_a4_210x297mm")
             .end(),
         0,
         1,
         {}},
        {"a mandatory attribute that is present",
         withJob(Body().ops().attr(0x44, "job-mandatory-attributes", "copies")).integer("copies", 2).end(),
         0x0400,
         1,
         {}},
        {"nothing mandatory applies",
         withJob(Body().ops().attr(0x44, "job-mandatory-attributes", "sides")).integer("copies", 2).end(),
         1,
         1,
         {}},
        {"unknown media", withJob(Body().ops()).keyword("media", "na_legal_8.5x14in").end(), 1, 1, {"media"}},
    };
    for (const Row &r : rows) {
        Decoded d = exchange(r.body.b);
        EXPECT_EQ(d.status, r.status) << r.what;
        EXPECT_EQ(lastValidated, r.validated) << r.what;
        // Compared for equality, so an attribute reported without need fails the row just as a
        // missing one does.
        EXPECT_EQ(d.in(5), r.unsupported) << r.what;
        EXPECT_EQ(d.requestId, requestIdOf(r.body)) << r.what;
        // Chosen by the row's title, which must stay in step with the table. Naming media as
        // mandatory has to reach the job ticket, and the response does not show that.
        if (strcmp(r.what, "a mandatory media") == 0) {
            EXPECT_EQ(mustHonorSize, 1);
        }
    }
}

TEST_F(Operations, APrinterAttributeInTheRequestIsABadRequest)
{
    fillPrinter();
    Decoded d = exchange(Body().ops().attr(0x42, "printer-name", "x").end().b);
    EXPECT_EQ(d.status, 0x0400);
}

// The formats the printer's first fetch lists (its management objects supply none: the fixed
// list) decide.
TEST_F(Operations, TheFetchedFormatsDecide)
{
    // fillPrinter is left out on purpose: the list comes from the printer itself. The same
    // "image/urf" that the filled printer accepts is refused here.
    EXPECT_EQ(exchange(Body().ops().attr(0x49, "document-format", "application/pdf").end().b).status, 0);
    EXPECT_EQ(exchange(Body().ops().attr(0x49, "document-format", "image/urf").end().b).status, 0x040A);
    EXPECT_EQ(exchange(Body().ops().end().b).status, 0) << "no format given";
}

TEST_F(Operations, RequestsThatReachNoOperation)
{
    fillPrinter();
    struct R {
        const char *what;
        std::string body;
        const char *url;
        int status;
    };
    // The refusals come before an operation object exists. A missing printer-uri is a bad request,
    // a port with no printer is not found, and an operation that is unknown or not offered by the
    // service gets 0x0501. Validate-Job and Print-URI are known operations, so their rows test the
    // service and not the number.
    const std::vector<R> rows = {
        {"no printer-uri", Body().ops("utf-8", "").end().b, "/ipp/print", 0x0400},
        {"a second port on a card of one", Body().ops("utf-8", "ipp://127.0.0.1/ipp/port2").end().b, "/ipp/print",
         0x0406},
        {"an unknown operation", Body(0x77).ops().end().b, "/ipp/print", 0x0501},
        {"Validate-Job on the fax-out service", Body().ops().end().b, "/ipp/faxout", 0x0501},
        {"Print-URI on the fax-out service", Body(3).ops().end().b, "/ipp/faxout", 0x0501},
    };
    for (const R &r : rows) {
        Decoded d = exchange(r.body, r.url);
        EXPECT_EQ(d.status, r.status) << r.what;
        EXPECT_EQ(d.requestId, 9) << r.what;
        // Still -1, since the connection holds no Validate-Job object.
        EXPECT_EQ(lastValidated, -1) << r.what;
    }
}

TEST_F(Operations, TheCookieOfAPrintJobIsDroppedWithoutPriorityMode)
{
    IppConnection c(*app);
    std::string b = Body(2).ops().attr(0x41, "priority-print-auth-cookie", "ctx").end().b;
    c.getRequest().feed((const uint8_t *)b.data(), (int)b.size());
    c.getRequest().feed(nullptr, 0);
    // Checked before the operation is created; otherwise the missing cookie at the end could mean
    // that it had never been parsed.
    ASSERT_TRUE(c.getRequest().supplies("priority-print-auth-cookie"));
    // The query may be the card's first request to the printer's web service, which waits 30 s
    // on the card's clock; no service answers in this namespace.
    IppOperation *op = whileStepping([&] { return IppOperation::create(*app, c, *printer); }, 1000);
    // Create has already asked for the priority mode, so the request can be inspected straight
    // away, without running the operation.
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->priority, 0u) << "the priority query did not succeed";
    EXPECT_FALSE(c.getRequest().supplies("priority-print-auth-cookie"));
    IppOperation::remove(op);
}

TEST_F(Operations, JobUriRules)
{
    struct R {
        const char *what;
        Body body;
        uint32_t index;
        int result;
        uint32_t status;
    };
    // The printer-uri is left out, so the job-uri alone names the target.
    auto job = [](const std::string &uri) { return Body().ops("utf-8", "").attr(0x45, "job-uri", uri); };
    // A printer of number n answers to port n + 1: "port2" fits number 1 and is not found on
    // number 2. Printer 0 does not compare the port, so even "urn:x" passes there. A job is named
    // either by job-uri alone or by printer-uri with a job-id above 0; other combinations are bad
    // requests.
    const std::vector<R> rows = {
        {"job-uri with job-id", job("ipp://h/ipp/port1/7").integer("job-id", 7), 0, -7, 0x0400},
        {"port2 on the printer of number 1", job("ipp://h/ipp/port2/7"), 1, 0, 0},
        {"port2 on the printer of number 2", job("ipp://h/ipp/port2/7"), 2, -7, 0x0406},
        {"any job-uri on printer 0", job("urn:x"), 0, 0, 0},
        {"printer-uri and job-id", Body().ops().integer("job-id", 3), 0, 0, 0},
        {"job-id 0", Body().ops().integer("job-id", 0), 0, -7, 0x0400},
        {"job-id without printer-uri", Body().ops("utf-8", "").integer("job-id", 3), 0, -7, 0x0400},
    };
    for (const R &r : rows) {
        // A printer of its own for each row, because the number it is given decides the outcome.
        IppPrinter p(*app, r.index, 0);
        IppConnection c(*app);
        std::string b = Body(r.body).end().b;
        c.getRequest().feed((const uint8_t *)b.data(), (int)b.size());
        c.getRequest().feed(nullptr, 0);
        IppOpValidateJob op(*app, c, p);
        // Makes the default response first. The check writes a refusal into rsp.status, and the
        // rows that pass expect to find the 0 from here.
        op.ipp_Create_Def_Rsp();
        EXPECT_EQ(op.ipp_Validate_Job_Uri(), r.result) << r.what;
        EXPECT_EQ(op.rsp.status, r.status) << r.what;
    }
}

TEST_F(Operations, JobAccountingIsProbedAtMostTwice)
{
    struct R {
        const char *what;
        // Values for the three keys that are set before the printer is built.
        uint32_t pjl, eoj, acct;
        bool fails;
        std::vector<uint32_t> next;
        std::vector<int> results; // three calls
        int probes;
        uint32_t eojSupport;
    };
    // A result of 1 or 0 is final, and -1 means still open. A failed probe, or a next object on
    // another branch, gives -1 the first time and 0 the second, and the third call returns 0
    // without asking: hence {-1, 0, 0} with 2 probes. Without PJL or with accounting switched off
    // the answer is 0 with no probe. eojSupport is 1 only when the printer takes PJL and the eoj
    // key is 1; the value 2 gives 0.
    const std::vector<R> rows = {
        {"the printer takes no PJL", 0, 1, 1, false, {1, 1, 6, 5, 14}, {0, 0, 0}, 0, 0},
        {"accounting switched off", 1, 1, 0, false, {1, 1, 6, 5, 14}, {0, 0, 0}, 0, 1},
        {"the printer keeps job objects", 1, 1, 1, false, {1, 1, 6, 5, 14}, {1, 1, 1}, 1, 1},
        {"the probe fails twice", 1, 1, 1, true, {}, {-1, 0, 0}, 2, 1},
        {"the next object lies elsewhere", 1, 2, 1, false, {1, 1, 6, 6, 1}, {-1, 0, 0}, 2, 0},
    };
    for (const R &r : rows) {
        ASSERT_GE(dmSetUint32(cKeyBpPjlSupport, r.pjl, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyPjlEOJSupport, r.eoj, 0), 0);
        ASSERT_GE(dmSetUint32(cKeyTcpAppIppJobAcct, r.acct, 0), 0);
        // Sets the call count back to 0 as well, so probes are counted for each row.
        pml = FakePml();
        pml.fails = r.fails;
        pml.next = r.next;
        IppPrinter p(*app, 0, 0);
        // -2 means not yet asked, which keeps a new printer apart from one whose first probe
        // failed with -1.
        EXPECT_EQ(p.jobAccounting, -2) << r.what;
        std::vector<int> results;
        for (int k = 0; k < 3; k++) {
            results.push_back(p.checkJobAccounting());
            // Once decided, the answer no longer follows the keys.
            dmSetUint32(cKeyBpPjlSupport, 1, 0);
        }
        EXPECT_EQ(results, r.results) << r.what;
        EXPECT_EQ(pml.calls, r.probes) << r.what;
        EXPECT_EQ(p.eojSupport, r.eojSupport) << r.what;
    }
}

TEST_F(Operations, ServiceUrisByClientAddress)
{
    // Static because the data manager goes on using this storage after the test has ended.
    static uint32_t v4 = 0;
    static uint8_t v6[7][24] = {};
    uint32_t before = memory_info_GetWordsAllocated(); // the keys stay
    // The result is not checked: ClientKindsAndTheHostName creates the same key, and either test
    // may come first or run alone.
    dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, nullptr, 0, &v4, 1);
    const uint8_t address[4] = {192, 168, 1, 2};
    uint32_t ip;
    memcpy(&ip, address, 4); // network order
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ip, 0), 0);
    // The states a row can ask for of the IPv6 table. They only go forward, as the key is not
    // removed once created, so the rows with cNoKey have to stand first and the filled ones last.
    enum { cNoKey, cEmptyRows, cRowFilled };
    struct R {
        const char *what;
        int table;
        uint8_t family;
        const char *local;
        const char *uri; // null: no printer
    };
    // The printer answers with the address the client reached it by. IPv4 has to be the configured
    // address, and loopback is translated to it; another address gives no printer. IPv6 needs a
    // matching valid row in the table, and a missing key or an empty table gives null, not an
    // error.
    const std::vector<R> rows = {
        {"IPv4", cNoKey, 1, "192.168.1.2/ipp/port1", "ipp://192.168.1.2/ipp/port1"},
        {"loopback", cNoKey, 1, "127.0.0.1/ipp/port1", "ipp://192.168.1.2/ipp/port1"},
        {"another IPv4 address", cNoKey, 1, "10.0.0.9/ipp/port1", nullptr},
        {"IPv6 before its key exists", cNoKey, 2, "[fe80::1]/ipp/port1", nullptr},
        {"IPv6 with no valid row", cEmptyRows, 2, "[fe80::1]/ipp/port1", nullptr},
        {"IPv6", cRowFilled, 2, "[fe80::1]/ipp/port1", "ipp://[fe80::1]/ipp/port1"},
        {"IPv4 with IPv6 rows", cRowFilled, 1, "192.168.1.2/ipp/port1", "ipp://192.168.1.2/ipp/port1"},
    };
    bool created = false;
    for (const R &r : rows) {
        if (r.table != cNoKey && !created) {
            const uint8_t none[24] = {};
            ASSERT_EQ(dmCreateStruct(mirlKeyTcpConfigIPv6Addrs, dmGetDefaultArray, dmSetDefaultArray, nullptr, none, 24,
                                     v6, 7),
                      0);
            created = true;
        }
        // Adds what was allocated since the last pass to the level TearDown expects, then moves
        // the mark, so the lasting keys are not taken for leaks and nothing is added twice.
        heap += memory_info_GetWordsAllocated() - before;
        before = memory_info_GetWordsAllocated();
        if (r.table == cRowFilled) {
            // The first 16 octets are the address in network order, fe80::1.
            uint8_t row[24] = {0xfe, 0x80};
            row[15] = 1;
            row[16] = 64;
            row[20] = 1;
            ASSERT_GE(dmSetStruct(mirlKeyTcpConfigIPv6Addrs, row, 24, 2), 0);
        }
        clientAddress a{};
        a.family = r.family;
        strcpy(a.local, r.local);
        const char *uri = printer->getUri(&a);
        if (r.uri == nullptr)
            EXPECT_EQ(uri, nullptr) << r.what;
        else
            EXPECT_STREQ(uri, r.uri) << r.what;
        // Without a client address the configured IPv4 URI is returned, and an IPv6 request just
        // before must not have changed it.
        EXPECT_STREQ(printer->getUri(), "ipp://192.168.1.2/ipp/port1") << r.what;
    }
    // The printer a request reaches over IPv6 is found through that URI.
    clientAddress client{};
    client.family = 2;
    // Here the local address is bare, while the URI puts it in brackets; the look-up has to bring
    // the two together.
    strcpy(client.local, "fe80::1");
    EXPECT_EQ(app->getPrinter("ipp://[fe80::1]/ipp/port1", &client), printer);
    strcpy(client.local, "fe80::2");
    EXPECT_EQ(app->getPrinter("ipp://[fe80::2]/ipp/port1", &client), nullptr);
}

} // namespace

TEST_F(Operations, ClientKindsAndTheHostName)
{
    struct K {
        const char *userAgent;
        const char *client;
        uint32_t kind;
    };
    // The rules are tried in order. The first row gets 3 although it comes from loopback, so that
    // rule goes before the loopback one. It needs more than the beginning: "LF: GIT/ only" gives
    // 0. "Internet Print Provider" is needed in full, and one letter less gives 0.
    const std::vector<K> kinds = {
        {"LF: x GIT/1 Firmware/2", "127.0.0.1", 3},
        {"CUPS/2.4 (Linux)", "127.0.0.1", 1}, // the loopback rule comes before CUPS
        {"CUPS/2.4 (Linux)", "10.0.0.7", 2},
        {"Internet Print Provider", "10.0.0.7", 5},
        {"Internet Print Provide", "10.0.0.7", 0},
        {"LF: GIT/ only", "10.0.0.7", 0},
    };
    for (const K &k : kinds) {
        IppConnection c(*app);
        snprintf(c.userAgent, sizeof c.userAgent, "%s", k.userAgent);
        snprintf(c.address.client, sizeof c.address.client, "%s", k.client);
        // Reads the agent and the client address, so both have to be filled in before the call.
        c.setConnClientType();
        EXPECT_EQ(static_cast<uint32_t>(c.clientKind), k.kind) << k.userAgent << " from " << k.client;
    }

    static uint32_t v4 = 0;
    // The buffer sizes have to agree with the 33 and 64 given to dmCreateString below, terminator
    // included.
    static char name[33], domain[64];
    uint32_t before = memory_info_GetWordsAllocated(); // the keys stay
    dmCreateIpAddr(mirlKeyTcpConfigIP, dmGetDefault, dmSetDefault, nullptr, 0, &v4, 1);
    dmCreateString(mirlKeyTcpConfigSysName, dmGetDefault, dmSetDefault, nullptr, "", 33, name, 1);
    dmCreateString(mirlKeyMDNSDomainName, dmGetDefault, dmSetDefault, nullptr, "", 64, domain, 1);
    const uint8_t address[4] = {192, 168, 1, 2};
    uint32_t ip;
    memcpy(&ip, address, 4);
    ASSERT_GE(dmSetIpAddr(mirlKeyTcpConfigIP, ip, 0), 0);
    ASSERT_GE(dmSetString(mirlKeyTcpConfigSysName, "lab-3", 0), 0);
    ASSERT_GE(dmSetString(mirlKeyMDNSDomainName, "lab-3.local", 0), 0);
    // The keys just created stay after the test, so their size goes into the expected heap level.
    heap += memory_info_GetWordsAllocated() - before;
    // A host name is kept if it is the system name, the configured address, a bracketed IPv6
    // address or part of the Bonjour name. Anything else, the empty name included, is replaced by
    // the configured IPv4 address.
    const std::vector<std::pair<const char *, const char *>> hosts = {
        {"lab-3", "lab-3"},
        {"192.168.1.2", "192.168.1.2"},
        {"lab-3.local", "lab-3.local"}, // within the Bonjour domain name
        {"[fe80::1]", "[fe80::1]"},
        {"elsewhere", "192.168.1.2"},
        {"", "192.168.1.2"},
    };
    for (const auto &h : hosts) {
        IppConnection c(*app);
        c.setHTTPHostName(h.first);
        EXPECT_STREQ(c.hostName(), h.second) << h.first;
    }
    // The keys outlive this test, so the names are emptied again for those that follow.
    dmSetString(mirlKeyTcpConfigSysName, "", 0);
    dmSetString(mirlKeyMDNSDomainName, "", 0);
}
