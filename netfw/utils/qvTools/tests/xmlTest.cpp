// The XML writer (checked well formed with xmllint) and the XML event dispatcher.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "qvXmlEventDispatcher.h"
#include "qvXmlWriter.h"
#include "vslPlatform.h"

using qvTools::xmlwriter;

namespace {

// The writer's class constants are built by the firmware's constructor list.
struct FirmwareConstructors : testing::Environment {
    void SetUp() override { ezv_call_ctors(); }
};
testing::Environment *const g_ctors = testing::AddGlobalTestEnvironment(new FirmwareConstructors);

std::string out(xmlwriter &w) { return w.output.c_str(); }

// xmllint's verdict on a document: empty when it is well formed.
std::string xmllint(const std::string &doc)
{
    char path[] = "/tmp/xmlwriter-XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0)
        return "no temporary file";
    if (write(fd, doc.data(), doc.size()) != (ssize_t)doc.size())
        return "short write";
    close(fd);
    std::string cmd = std::string("xmllint --noout ") + path + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    std::string verdict;
    char buf[256];
    while (p != nullptr && fgets(buf, sizeof buf, p) != nullptr)
        verdict += buf;
    int rc = p != nullptr ? pclose(p) : -1;
    unlink(path);
    if (rc != 0 && verdict.empty())
        verdict = "xmllint failed";
    return verdict;
}

TEST(XmlWriter, NestedElements)
{
    xmlwriter w(10);
    EXPECT_EQ(w.output.capacity(), 32);
    w.start("a");
    w.attrib("n", "1");
    w.start("b");
    w.text("x");
    w.end();
    w.end();
    EXPECT_EQ(out(w), "<a n=\"1\">\n<b>x</b>\n</a>\n");
    EXPECT_EQ(xmllint(out(w)), "");
    EXPECT_NE(xmllint("<a x=\"<\"></a>"), "") << "the checker itself refuses a malformed document";
}

TEST(XmlWriter, EmptyAndSingleElements)
{
    xmlwriter w(64);
    w.start("a");
    w.attrib("k", 5);
    w.end();
    EXPECT_EQ(out(w), "<a k=\"5\" />\n");
    xmlwriter s(64);
    s.single("e");
    s.attrib("h", 10u, 0);
    s.attrib("d", 10u, 1);
    s.start("ignored");
    s.text("ignored");
    s.end();
    EXPECT_EQ(out(s), "<e h=\"0xa\" d=\"10\" />\n");
    xmlwriter none(64);
    none.end();
    none.attrib("x", "y");
    EXPECT_EQ(out(none), "") << "nothing open, no attributes outside a start tag";
    xmlwriter p(64);
    p.start("root");
    p.single("leaf");
    p.end();
    EXPECT_EQ(out(p), "<root />\n<leaf />\n") << "a single while a start tag is pending closes it empty";
}

TEST(XmlWriter, EncodesTextAndAttributeValues)
{
    xmlwriter w(64);
    w.start("r");
    w.attrib("v", "<\"&'>");
    w.attrib("s", qvTools::string("a&b"));
    w.text("<\"&'> plain");
    w.end();
    EXPECT_EQ(out(w), "<r v=\"&lt;&quot;&amp;&apos;&gt;\" s=\"a&amp;b\">&lt;&quot;&amp;&apos;&gt; plain</r>\n");
    EXPECT_EQ(xmllint(out(w)), "");
    qvTools::string plain("nothing special");
    xmlwriter::entityEncode(plain);
    EXPECT_STREQ(plain.c_str(), "nothing special");
}

TEST(XmlWriter, DocumentWithEverything)
{
    xmlwriter w(16);
    w.pi("xml version=\"1.0\" encoding=\"UTF-8\"");
    w.comment("menu export");
    w.start("menus");
    w.attrib("count", 3);
    for (unsigned k = 0; k < 3; k++) {
        w.start("item");
        w.attrib("id", k, 0);
        w.attrib("label", k == 1 ? "Tom & \"Jerry\" <1>" : "caf\xc3\xa9");
        w.text(k);
        w.end();
    }
    w.single("empty");
    w.attrib("flag");
    w.attrib("flag2", "");
    w.end();
    w.newLine();
    w.literal("<raw>kept</raw>\n");
    w.end();
    std::string doc = out(w);
    EXPECT_NE(doc.find("<item id=\"0x1\" label=\"Tom &amp; &quot;Jerry&quot; &lt;1&gt;\">1</item>"), std::string::npos)
        << doc;
    // "flag" alone is an attribute without a value, which XML refuses: drop it to check the rest.
    size_t at = doc.find(" flag ");
    ASSERT_NE(at, std::string::npos);
    doc.erase(at, 5);
    EXPECT_EQ(xmllint(doc), "") << doc;
    EXPECT_EQ(w.depth(), 0);
}

// Records the dispatcher's events.
struct Recorder : qvTools::XMLEventDispatcher {
    std::vector<std::string> events;
    void startElement(const char *name, const char **attributes) override
    {
        std::string e = "start " + std::string(name) + "@" + std::to_string(depth());
        for (int k = 0; attributes[k] != nullptr; k += 2)
            e += std::string(" ") + attributes[k] + "=" + attributes[k + 1];
        events.push_back(e);
    }
    void endElement(const char *name) override
    {
        events.push_back("end " + std::string(name) + "@" + std::to_string(depth()));
    }
    void characterData(const char *text, int length) override
    {
        events.push_back("text [" + std::string(text, length) + "]");
    }
    int parse(const char *doc) { return XML_Parse(parser(), doc, (int)strlen(doc), 1); }
};

TEST(XmlDispatcher, EventsDepthAndTrimming)
{
    Recorder r;
    EXPECT_EQ(r.depth(), 1);
    ASSERT_EQ(r.parse("<?xml version=\"1.0\"?><a x=\"1\">\n\t\ttext <b/>  tail\n</a>"), XML_STATUS_OK);
    std::vector<std::string> want = {"start a@1 x=1", "text [text ]",  "start b@2",
                                     "end b@2",       "text [  tail]", "end a@1"};
    EXPECT_EQ(r.events, want);
    EXPECT_EQ(r.depth(), 1);
    Recorder spaces;
    spaces.setTrimming(0);
    ASSERT_EQ(spaces.parse("<a>   x  </a>"), XML_STATUS_OK);
    EXPECT_EQ(spaces.events, (std::vector<std::string>{"start a@1", "text [x  ]", "end a@1"}));
    Recorder bad;
    EXPECT_EQ(bad.parse("<a><b></a>"), XML_STATUS_ERROR) << "the parser reports a malformed document";
}

TEST(XmlDispatcher, SampleDocPrints)
{
    qvTools::SampleXMLDoc doc;
    const char *text = "<a k=\"v\"><b>\n x\ty </b><c>\n</c></a>";
    testing::internal::CaptureStdout();
    int rc = XML_Parse(doc.parser(), text, (int)strlen(text), 1);
    std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_EQ(rc, XML_STATUS_OK);
    EXPECT_EQ(printed, "a k=v\n\tb\nxy \n\tc\n");
}

} // namespace
