// The request parser's core: malformed bodies as a table (status, and the answer only once the
// body has ended), and valid bodies fed whole, an octet at a time and in random splits giving
// the same record, bits and document.
#include <string.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fwTestEnv.h"
#include "ippApp.h"
#include "ippParse.h"
#include "lmManager.h"
#include "vslPeriph.h"

extern "C" void zvk_free(void *p); // the firmware heap's free

namespace {

std::string be16(int v) { return std::string{(char)(v >> 8), (char)v}; }
std::string be32(uint32_t v) { return std::string{(char)(v >> 24), (char)(v >> 16), (char)(v >> 8), (char)v}; }

// An IPP body, written as a client writes it.
struct Body {
    std::string b;
    explicit Body(uint16_t op = 2, uint32_t id = 7) { b = std::string("\x02\x00", 2) + be16(op) + be32(id); }
    Body &group(uint8_t tag)
    {
        b += (char)tag;
        return *this;
    }
    Body &attr(uint8_t tag, const std::string &name, const std::string &value)
    {
        b += (char)tag + be16((int)name.size()) + name + be16((int)value.size()) + value;
        return *this;
    }
    Body &more(uint8_t tag, const std::string &value) { return attr(tag, "", value); }
    Body &integer(const std::string &name, uint32_t v) { return attr(0x21, name, be32(v)); }
    Body &ops(const std::string &firstName = "attributes-charset")
    {
        group(1);
        attr(0x47, firstName, "utf-8");
        return attr(0x48, "attributes-natural-language", "en");
    }
    Body &end(const std::string &document = "")
    {
        b += '\x03';
        b += document;
        return *this;
    }
    Body &raw(const std::string &s)
    {
        b += s;
        return *this;
    }
};

std::string nameWithLanguage(const std::string &language, const std::string &text)
{
    return be16((int)language.size()) + language + be16((int)text.size()) + text;
}

// A collection value: begCollection, each member (name, tag, value), endCollection.
struct Member {
    std::string name;
    uint8_t tag;
    std::string value;
};
Body &collection(Body &body, const std::string &name, const std::vector<Member> &members)
{
    body.attr(0x34, name, "");
    for (const Member &m : members) {
        if (!m.name.empty())
            body.more(0x4A, m.name);
        body.more(m.tag, m.value);
    }
    return body.more(0x37, "");
}

// What the operations see of a parse.
std::string summary(IppParseCore &p, const std::string &document)
{
    std::ostringstream s;
    const IppRequestRecord &r = p.rec;
    s << "v" << (int)p.versionMajor << "." << (int)p.versionMinor << " op" << p.operationId << " id" << p.requestId
      << " cs=" << r.attributesCharset << " nl=" << r.attributesNaturalLanguage << " uri=" << r.printerUri
      << " user=" << std::string(r.requestingUserName.text, r.requestingUserName.length) << "/"
      << r.requestingUserName.language << " job=" << std::string(r.jobName.text, r.jobName.length)
      << " fmt=" << r.documentFormat << " copies=" << r.copies << " fid=" << r.ippAttributeFidelity
      << " res=" << r.resolution.x << "x" << r.resolution.y << "/" << (int)r.resolution.units << " sides=" << r.sides;
    s << " fin=";
    for (int32_t *f = p.finishings.begin(); f < p.finishings.end(); f++)
        s << *f << ",";
    s << " pr=";
    for (ipp_rangeofinteger_t *g = p.pageRanges.begin(); g < p.pageRanges.end(); g++)
        s << g->lower << "-" << g->upper << ",";
    s << " ia=";
    for (char **a = p.identifyActions.begin(); a < p.identifyActions.end(); a++)
        s << *a << ",";
    s << " bits=";
    for (uint32_t w : p.supplied)
        s << std::hex << w << ",";
    s << " req=";
    for (uint32_t w : p.requested)
        s << std::hex << w << ",";
    s << std::dec << " groups=" << (int)p.requestedGroups;
    if (r.mediaCol != nullptr) {
        s << " mc=" << r.mediaCol->count;
        for (uint32_t k = 0; k < r.mediaCol->count; k++) {
            const ipp_col_member_struct &m = r.mediaCol->member[k];
            s << "[" << m.name << ":" << m.valueTag;
            if (m.valueTag == 0x34)
                s << "{" << m.value.collection->count << ":" << m.value.collection->member[0].value.integer << ","
                  << m.value.collection->member[1].value.integer << "}";
            else if (m.valueTag == 0x44)
                s << "=" << m.value.text;
            s << "]";
        }
    }
    s << " ov=" << p.overrides.size();
    if (p.overrides.size() > 0) {
        ipp_col_struct *o = p.overrides[0];
        s << "(" << o->count << ":" << o->member[0].name << "=" << o->member[0].value.range[0][0] << "-"
          << o->member[0].value.range[0][1] << "," << o->member[0].value.range[1][0] << "-"
          << o->member[0].value.range[1][1] << ")";
    }
    s << " doc=" << document;
    return s.str();
}

Body fullRequest()
{
    Body b;
    b.ops()
        .attr(0x45, "printer-uri", "ipp://127.0.0.1/ipp/print")
        .attr(0x36, "requesting-user-name", nameWithLanguage("fr-ca", "Jeanne"))
        .attr(0x42, "job-name", "report")
        .attr(0x49, "document-format", "application/pdf")
        .attr(0x44, "requested-attributes", "job-uuid")
        .more(0x44, "all")
        .attr(0x44, "identify-actions", "flash")
        .more(0x44, "sound")
        .attr(0x41, "print-uri-cookie", "a=1")
        .more(0x41, "b=2")
        .attr(0x41, "unknown-text-attribute", "ignored")
        .group(2)
        .integer("copies", 3)
        .attr(0x23, "finishings", be32(3))
        .more(0x23, be32(4))
        .attr(0x33, "page-ranges", be32(1) + be32(2))
        .more(0x33, be32(5) + be32(9))
        .attr(0x44, "sides", "two-sided-long-edge")
        .attr(0x32, "printer-resolution", be32(600) + be32(600) + "\x03")
        .attr(0x44, "job-hold-until", "no-hold");
    collection(b, "media-col", {{"media-type", 0x44, "stationery"}});
    b.attr(0x34, "overrides", "")
        .more(0x4A, "pages")
        .more(0x33, be32(1) + be32(1))
        .more(0x33, be32(3) + be32(4))
        .more(0x37, "");
    return b;
}

// Three fax destinations, the second with members of a print destination.
Body destinationsRequest()
{
    Body b;
    b.ops().group(2).attr(0x34, "destination-uris", "");
    for (const char *uri : {"tel:4055551212", "ipp://11.22.33.44/ipp/print", "tel:5550199"}) {
        if (uri[0] != 't')
            b.more(0x4A, "media").more(0x44, "na_letter_8.5x11in");
        b.more(0x4A, "destination-uri").more(0x45, uri).more(0x37, "");
        if (uri[4] != '5')
            b.more(0x34, "");
    }
    return b;
}

// media-col with a nested media-size, written out.
Body mediaSizeRequest()
{
    Body b;
    b.ops().group(2);
    b.attr(0x34, "media-col", "")
        .more(0x4A, "media-size")
        .more(0x34, "")
        .more(0x4A, "x-dimension")
        .more(0x21, be32(21000))
        .more(0x4A, "y-dimension")
        .more(0x21, be32(29700))
        .more(0x37, "")
        .more(0x4A, "media-type")
        .more(0x44, "stationery")
        .more(0x37, "");
    return b;
}

struct Parsed {
    std::string summary;
    int state;
    uint16_t status;
};

// Feeds the body in the given piece lengths (0 for the rest), then ends it.
Parsed parse(const std::string &body, const std::vector<size_t> &pieces)
{
    IppParseCore p;
    std::string document;
    size_t at = 0;
    for (size_t k = 0; at < body.size(); k++) {
        size_t n = k < pieces.size() && pieces[k] > 0 ? pieces[k] : body.size() - at;
        n = std::min(n, body.size() - at);
        int before = p.state();
        p.feed((const uint8_t *)body.data() + at, (int)n);
        if (before == eIppReqDataInBuffer || before == eIppReqDataFromPipe)
            document += body.substr(at, n); // the reader takes it from the pipe
        at += n;
        if (before == eIppReqReading && p.state() == eIppReqDataInBuffer) {
            int rest = 0;
            const uint8_t *r = p.rest(&rest);
            document += std::string((const char *)r, (size_t)rest);
        }
    }
    p.feed(nullptr, 0);
    return {summary(p, document), p.state(), p.responseStatus()};
}

class Parser : public ::testing::Test {
protected:
    void SetUp() override { LoggingManager::construct(); }
};

TEST_F(Parser, ValidBodiesGiveTheSameResultInAnySplit)
{
    Body full = fullRequest();
    full.end("%PDF-1.4 document data");
    Body sized = mediaSizeRequest();
    sized.end();
    for (const std::string &body : {full.b, sized.b}) {
        Parsed whole = parse(body, {});
        ASSERT_TRUE(whole.state == eIppReqDataInBuffer || whole.state == eIppReqDataFromPipe) << whole.status;
        Parsed octets = parse(body, std::vector<size_t>(body.size(), 1));
        EXPECT_EQ(octets.summary, whole.summary) << "an octet at a time";
        std::mt19937 random(17);
        for (int run = 0; run < 100; run++) {
            std::vector<size_t> pieces;
            for (size_t sum = 0; sum < body.size();) {
                size_t n = 1 + random() % 40;
                pieces.push_back(n);
                sum += n;
            }
            Parsed split = parse(body, pieces);
            ASSERT_EQ(split.summary, whole.summary) << "run " << run;
        }
    }
    Parsed whole = parse(full.b, {});
    const std::string &s = whole.summary;
    for (const char *expected :
         {"v2.0 op2 id7", "cs=utf-8 nl=en uri=ipp://127.0.0.1/ipp/print", "user=Jeanne/fr-ca", "job=report",
          "fmt=application/pdf", "copies=3", "res=600x600/3", "fin=3,4,", "pr=1-2,5-9,", "ia=flash,sound,",
          "sides=two-sided-long-edge", "ov=1(1:pages=1-1,3-4)", "doc=%PDF-1.4 document data", "groups=1"})
        EXPECT_NE(s.find(expected), std::string::npos) << expected << " in " << s;
    Parsed sizedWhole = parse(sized.b, {});
    EXPECT_NE(sizedWhole.summary.find("mc=2[media-size:52{2:21000,29700}][media-type:68=stationery]"),
              std::string::npos)
        << sizedWhole.summary;
}

TEST_F(Parser, BitsOfSuppliedAndRequestedAttributes)
{
    Body b;
    b.ops().attr(0x44, "requested-attributes", "job-uuid").more(0x44, "job-template").group(2).integer("copies", 1);
    b.end();
    IppParseCore p;
    p.feed((const uint8_t *)b.b.data(), (int)b.b.size());
    ASSERT_EQ(p.state(), eIppReqDataFromPipe);
    int uuid = IppParseCore::ipp_Lookup_Attrib("job-uuid", 8, true);
    ASSERT_GE(uuid, 0);
    EXPECT_EQ(p.requested[1], 0x10000002u) << "job-uuid: bit 1 with bit 28";
    EXPECT_EQ(p.requestedGroups, 2) << "job-template";
    int copies = IppParseCore::ipp_Lookup_Attrib("copies", 6, false);
    EXPECT_EQ(p.supplied[6], IppApp::getAttribBitmap(copies));
    int charset = IppParseCore::ipp_Lookup_Attrib("attributes-charset", 18, false);
    int charsetRequested = IppParseCore::ipp_Lookup_Attrib("attributes-charset", 18, true);
    ASSERT_GE(charset, 0);
    ASSERT_GE(charsetRequested, 0);
    EXPECT_NE(charset, charsetRequested);
    EXPECT_TRUE(IppApp::getGrpBitmap(charset) & IPP_GRP_OPERATION);
    EXPECT_TRUE(IppApp::getGrpBitmap(charsetRequested) & IPP_GRP_JOB_DESCRIPTION);
    EXPECT_EQ(IppParseCore::ipp_Lookup_Attrib("no-such-attribute", 17, false), -1);
}

TEST_F(Parser, CookieValuesBecomeOneHeader)
{
    Body b;
    b.ops().attr(0x41, "print-uri-cookie", "session=abc").more(0x41, "theme=dark").end();
    IppParseCore p;
    p.feed((const uint8_t *)b.b.data(), (int)b.b.size());
    ASSERT_EQ(p.state(), eIppReqDataFromPipe);
    char *header = p.takeCookieHeader();
    ASSERT_NE(header, nullptr);
    EXPECT_STREQ(header, "Cookie: session=abc; theme=dark");
    EXPECT_EQ(p.takeCookieHeader(), nullptr) << "handed over";
    zvk_free(header);
}

TEST_F(Parser, TheFiveHundredFirstFinishingIsDropped)
{
    Reports reports;
    Body b;
    b.ops().group(2).attr(0x23, "finishings", be32(3));
    for (int k = 1; k < 501; k++)
        b.more(0x23, be32(4));
    b.end();
    IppParseCore p;
    p.feed((const uint8_t *)b.b.data(), (int)b.b.size());
    EXPECT_EQ(p.state(), eIppReqDataFromPipe) << "still accepted";
    EXPECT_EQ(p.finishings.size(), 500);
    EXPECT_GE(reports.count(), 1);
}

struct Bad {
    const char *name;
    std::string body; // the body without its end
    uint16_t status;
};

std::string longText(size_t n, char c = 'a') { return std::string(n, c); }

std::vector<Bad> badBodies()
{
    std::vector<Bad> rows;
    auto add = [&](const char *name, Body b, uint16_t status) { rows.push_back({name, b.end("tail").b, status}); };
    add("the first group is the job group", Body().group(2).integer("copies", 1), 0x0400);
    add("a job-template attribute in the operation group", Body().ops().integer("copies", 1), 0x0400);
    add("group tag 4", Body().ops().group(4).integer("copies", 1), 0x0400);
    add("group tag 0", Body().ops().group(0), 0x0400);
    add("an out-of-band value", Body().ops().attr(0x13, "printer-uri", ""), 0x0400);
    add("a name of 256 octets", Body().ops().attr(0x44, longText(256), "x"), 0x0400);
    add("a further value with another tag", Body().ops().attr(0x44, "which-jobs", "completed").more(0x45, "x"), 0x0400);
    add("an unknown attribute with an empty value", Body().ops().attr(0x44, "no-such-thing", ""), 0x0400);
    add("an unknown collection", collection(Body().ops().group(2), "no-such-col", {{"a", 0x21, be32(1)}}), 0x0400);
    add("a text value of a name attribute", Body().ops().attr(0x41, "requesting-user-name", "bob"), 0x0400);
    add("a language of 0 octets", Body().ops().attr(0x36, "requesting-user-name", nameWithLanguage("", "bob")), 0x0400);
    add("a language of 64 octets",
        Body().ops().attr(0x36, "requesting-user-name", nameWithLanguage(longText(64), "bob")), 0x0400);
    add("attributes-charset after another operation attribute",
        Body().group(1).attr(0x44, "which-jobs", "completed").attr(0x47, "attributes-charset", "utf-8"), 0x0400);
    add("a printer-uri of 1024 octets", Body().ops().attr(0x45, "printer-uri", longText(1024)), 0x0409);
    add("an integer of 5 octets", Body().ops().group(2).attr(0x21, "copies", "12345"), 0x0409);
    add("an integer of 2 octets", Body().ops().group(2).attr(0x21, "copies", "12"), 0x0400);
    add("an integer for a text attribute", Body().ops().attr(0x21, "message", be32(1)), 0x0400);
    add("a keyword for a collection attribute", Body().ops().group(2).attr(0x44, "media-col", "a4"), 0x0400);
    add("a cookie with CR LF", Body().ops().attr(0x41, "print-uri-cookie", "a=1\r\nX-Evil: 1"), 0x0400);
    add("a cookie with a control character", Body().ops().attr(0x41, "print-uri-cookie", "a=\x01"), 0x0400);
    {
        Body b;
        b.ops().attr(0x41, "print-uri-cookie", longText(1023));
        for (int k = 0; k < 3; k++)
            b.more(0x41, longText(1023));
        b.more(0x41, "xxxx"); // 4096 in all
        add("cookies of 4096 octets", b, 0x0400);
    }
    {
        std::vector<Member> eleven;
        for (int k = 0; k < 11; k++)
            eleven.push_back({"m" + std::to_string(k), 0x21, be32((uint32_t)k)});
        add("an eleventh collection member", collection(Body().ops().group(2), "media-col", eleven), 0x0400);
    }
    {
        Body b;
        b.ops().group(2).attr(0x34, "media-col", "");
        for (int k = 0; k < 3; k++)
            b.more(0x4A, "n").more(0x34, "");
        for (int k = 0; k < 4; k++)
            b.more(0x37, "");
        add("collections nested four levels", b, 0x0400);
    }
    {
        Body b;
        b.ops().group(2);
        b.attr(0x34, "overrides", "").more(0x37, "");
        for (int k = 1; k < 17; k++)
            b.more(0x34, "").more(0x37, "");
        add("17 overrides", b, 0x0400);
    }
    add("a collection left open", Body().ops().group(2).attr(0x34, "media-col", "").more(0x4A, "a"), 0x0400);
    {
        Body b;
        b.ops().group(2).attr(0x34, "media-col", "").more(0x37, "").more(0x34, "").more(0x37, "");
        add("a second media-col", b, 0x0400);
    }
    return rows;
}

TEST_F(Parser, MalformedBodiesAreRefusedOnceDrained)
{
    for (const Bad &row : badBodies()) {
        SCOPED_TRACE(row.name);
        for (size_t piece : {(size_t)0, (size_t)1, (size_t)7}) {
            IppParseCore p;
            size_t at = 0;
            while (at < row.body.size()) {
                size_t n = piece == 0 ? row.body.size() : std::min(piece, row.body.size() - at);
                p.feed((const uint8_t *)row.body.data() + at, (int)n);
                at += n;
            }
            EXPECT_EQ(p.state(), eIppReqRefusing);
            EXPECT_FALSE(p.responseDue()) << "nothing is answered before the body has ended";
            p.feed(nullptr, 0);
            EXPECT_TRUE(p.responseDue());
            EXPECT_EQ(p.responseStatus(), row.status);
        }
    }
}

TEST_F(Parser, AcceptedEdges)
{
    const struct {
        const char *name;
        Body body;
    } rows[] = {
        {"job-hold-until in the operation group", Body().ops().attr(0x44, "job-hold-until", "no-hold")},
        {"job-hold-until in the job group", Body().ops().group(2).attr(0x44, "job-hold-until", "no-hold")},
        {"an unknown attribute", Body().ops().attr(0x44, "no-such-thing", "x")},
        {"a skipped group", Body().ops().group(6).attr(0x44, "anything", "x")},
        {"a keyword user name", Body().ops().attr(0x44, "requesting-user-name", "bob")},
        {"a 1023-octet printer-uri", Body().ops().attr(0x45, "printer-uri", longText(1023))},
        {"ten collection members",
         [] {
             std::vector<Member> ten;
             for (int k = 0; k < 10; k++)
                 ten.push_back({"m" + std::to_string(k), 0x21, be32((uint32_t)k)});
             Body b;
             b.ops().group(2);
             return collection(b, "media-col", ten);
         }()},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        Body b = row.body;
        b.end();
        IppParseCore p;
        p.feed((const uint8_t *)b.b.data(), (int)b.b.size());
        EXPECT_EQ(p.state(), eIppReqDataFromPipe) << p.responseStatus();
    }
    // Cookies of 4095 octets in values of at most 1023.
    Body c;
    c.ops().attr(0x41, "print-uri-cookie", longText(1023));
    for (int k = 0; k < 3; k++)
        c.more(0x41, longText(1023));
    c.more(0x41, "xxx").end();
    IppParseCore p;
    p.feed((const uint8_t *)c.b.data(), (int)c.b.size());
    EXPECT_EQ(p.state(), eIppReqDataFromPipe);
    char *header = p.takeCookieHeader();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(strlen(header), 8u + 4095u + 4u * 2u);
    zvk_free(header);
    // A long document format is cut to 31; a keyword user name has no language.
    Body d;
    d.ops().attr(0x49, "document-format", longText(40, 'f')).attr(0x44, "requesting-user-name", "bob").end();
    IppParseCore q;
    q.feed((const uint8_t *)d.b.data(), (int)d.b.size());
    EXPECT_EQ(std::string(q.rec.documentFormat), longText(31, 'f'));
    EXPECT_EQ(std::string(q.rec.requestingUserName.text, q.rec.requestingUserName.length), "bob");
    EXPECT_STREQ(q.rec.requestingUserName.language, "");
    // A member name keeps 63 octets.
    Body m;
    m.ops().group(2);
    collection(m, "media-col", {{longText(100, 'n'), 0x21, be32(5)}}).end();
    IppParseCore r;
    r.feed((const uint8_t *)m.b.data(), (int)m.b.size());
    ASSERT_NE(r.rec.mediaCol, nullptr);
    EXPECT_EQ(std::string(r.rec.mediaCol->member[0].name), longText(63, 'n'));
    EXPECT_EQ(r.rec.mediaCol->member[0].value.integer, 5);
    // Further destination-uris values are read and dropped: the first is kept, the others
    // counted (the heap test below has them too).
    IppParseCore t;
    const std::string three = destinationsRequest().end().b;
    t.feed((const uint8_t *)three.data(), (int)three.size());
    EXPECT_EQ(t.state(), eIppReqDataFromPipe);
    ASSERT_NE(t.rec.destinationUris, nullptr);
    EXPECT_STREQ(t.rec.destinationUris->member[0].value.text, "tel:4055551212");
    EXPECT_EQ(t.furtherDestinationUris, 2u);
}

TEST_F(Parser, TheHeapIsBackAfterEveryParse)
{
    Body full = fullRequest();
    full.end("doc");
    std::vector<std::string> bodies{full.b, mediaSizeRequest().end().b, destinationsRequest().end().b};
    for (const Bad &row : badBodies())
        bodies.push_back(row.body);
    {
        IppParseCore warm;
    } // the lists' first storage
    uint32_t heap = memory_info_GetWordsAllocated();
    for (const std::string &b : bodies) {
        parse(b, {});
        parse(b, std::vector<size_t>(b.size(), 3));
        EXPECT_EQ(memory_info_GetWordsAllocated(), heap) << b.size();
    }
}

TEST_F(Parser, ABodyThatEndsInsideTheAttributesIsRefused)
{
    Body b;
    b.ops().attr(0x45, "printer-uri", "ipp://x/");
    for (size_t cut : {(size_t)3, (size_t)8, (size_t)12, b.b.size() - 1, b.b.size()}) {
        IppParseCore p;
        p.feed((const uint8_t *)b.b.data(), (int)cut);
        EXPECT_EQ(p.state(), eIppReqReading) << cut;
        p.feed(nullptr, 0);
        EXPECT_TRUE(p.responseDue()) << cut;
        EXPECT_EQ(p.responseStatus(), 0x0400);
    }
}

} // namespace
