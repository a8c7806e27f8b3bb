// The framer fed tables of events: output byte for byte, refusals with their codes and the
// document unchanged after them, the handle table's slots.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>
#include <vector>

#include "vslMemLib.h"
#include "xmlFramer.h"

namespace {

// Drives the framer both as an object and through its integer handles, and compares whole
// documents, return values and error codes. Event scripts run from a table, each on a fresh
// framer, while the separate tests cover long text, a refused ending, replayed instruction tables
// and handle reuse. Ending a document hands over heap text, which the tests release with
// VANTOR_free.
const char kDeclText[] = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

std::string doc(const char *body) { return std::string(kDeclText) + body; }

// One event and what must hold right after it. The error code is that of the last refusal and
// stays through later successes: a comment accepted after a second root returns 1 while the code
// is still 2.
struct Step {
    int event;
    uint32_t ns;
    const char *name;
    const char *value;
    int result; // expected result
    uint32_t error; // expected error code after it
};

struct FramerCase {
    const char *what;
    std::vector<Step> steps;
    const char *out; // the document behind the declaration, or null when ending refuses
};

// Maps a refused ending to "(null)", so a case that yields no document compares as a plain string
// like the others.
std::string endAndFree(xmlFramer &f)
{
    char *text = f.xmlfEnd();
    if (text == nullptr)
        return "(null)";
    std::string s = text;
    VANTOR_free(text);
    return s;
}

// Short form for events that carry no prefix index, to keep the table rows readable.
const uint32_t N = XMLF_NO_NS;

// The expected texts also fix the layout. An end tag follows directly behind a child written whole
// by XMLF_ELEMENT, but goes on its own line behind a child that was closed by XMLF_END. In the
// prefix case index 0 is "xml", while index 1 lies beyond the list and yields the bare name k.
const FramerCase kCases[] = {
    {"open start then end: empty element",
     {{XMLF_START_OPEN, N, "a", nullptr, 1, 0}, {XMLF_END, N, nullptr, nullptr, 1, 0}},
     "\n<a/>"},
    {"end tag behind a whole child",
     {{XMLF_START, N, "a", nullptr, 1, 0}, {XMLF_ELEMENT, N, "b", "v", 1, 0}, {XMLF_END, N, nullptr, nullptr, 1, 0}},
     "\n<a>\n\t<b>v</b></a>"},
    {"nested ends",
     {{XMLF_START, N, "a", nullptr, 1, 0},
      {XMLF_START, N, "b", nullptr, 1, 0},
      {XMLF_END, N, nullptr, nullptr, 1, 0},
      {XMLF_END, N, nullptr, nullptr, 1, 0}},
     "\n<a>\n\t<b></b>\n</a>"},
    {"second root refused, comment accepted",
     {{XMLF_ELEMENT, N, "a", "1", 1, 0},
      {XMLF_START, N, "b", nullptr, -1, 2},
      {XMLF_ELEMENT, N, "b", "2", -1, 2},
      {XMLF_COMMENT, N, nullptr, "c", 1, 2}},
     "\n<a>1</a>\n<!-- c -->"},
    {"attribute after the tag closed",
     {{XMLF_START_OPEN, N, "a", nullptr, 1, 0},
      {XMLF_ATTR, N, "k", "v", 1, 0},
      {XMLF_CLOSE_START, N, nullptr, nullptr, 1, 0},
      {XMLF_ATTR, N, "x", "y", -1, 1},
      {XMLF_XMLNS, N, "p", "u", -1, 1},
      {XMLF_END, N, nullptr, nullptr, 1, 1}},
     "\n<a k=\"v\"></a>"},
    {"prefixes by index, bare names beyond the list",
     {{XMLF_START_OPEN, 0, "a", nullptr, 1, 0},
      {XMLF_XMLNS, N, "xml", "u", 1, 0},
      {XMLF_ATTR, 1, "k", "v", 1, 0},
      {XMLF_ATTR, N, "m", "w", 1, 0},
      {XMLF_CLOSE_START, N, nullptr, nullptr, 1, 0},
      {XMLF_ELEMENT, 0, "b", "t", 1, 0},
      {XMLF_START, 0, "c", nullptr, 1, 0},
      {XMLF_END, N, nullptr, nullptr, 1, 0},
      {XMLF_END, N, nullptr, nullptr, 1, 0}},
     "\n<xml:a xmlns:xml=\"u\" k=\"v\" m=\"w\">\n\t<xml:b>t</xml:b>\n\t<c></c>\n</xml:a>"},
    {"order faults keep the document",
     {{XMLF_TEXT, N, nullptr, "t", -1, 4},
      {XMLF_END, N, nullptr, nullptr, -1, 6},
      {XMLF_CLOSE_START, N, nullptr, nullptr, -1, 6},
      {XMLF_PI, N, "p", "v", 1, 6},
      {XMLF_START_OPEN, N, "a", nullptr, 1, 6},
      {XMLF_TEXT, N, nullptr, "t", -1, 4},
      {XMLF_COMMENT, N, nullptr, "c", -1, 5},
      {XMLF_START, N, "b", nullptr, -1, 2},
      {XMLF_CLOSE_START, N, nullptr, nullptr, 1, 2},
      {XMLF_PI, N, "p", "v", -1, 3},
      {XMLF_ELEMENT, N, nullptr, "v", -1, 7},
      {XMLF_ATTR, N, "k", nullptr, -1, 7},
      {XMLF_TEXT, N, nullptr, "x", 1, 7},
      {XMLF_END, N, nullptr, nullptr, 1, 7}},
     "\n<?p v?>\n<a>x</a>"},
    {"events above 9 and below 0 leave the code",
     {{XMLF_ELEMENT, N, "a", "", 1, 0}, {10, N, "a", "b", -1, 0}, {-1, N, "a", "b", -1, 0}},
     "\n<a></a>"},
    {"markup in values escaped",
     {{XMLF_START_OPEN, N, "a", nullptr, 1, 0},
      {XMLF_ATTR, N, "k", "<&>\"'", 1, 0},
      {XMLF_CLOSE_START, N, nullptr, nullptr, 1, 0},
      {XMLF_ELEMENT, N, "b", "x<&>\"'y", 1, 0},
      {XMLF_TEXT, N, nullptr, "a&b", 1, 0},
      {XMLF_END, N, nullptr, nullptr, 1, 0}},
     "\n<a k=\"&lt;&amp;&gt;&quot;&apos;\">\n\t<b>x&lt;&amp;&gt;&quot;&apos;y</b>a&amp;b</a>"},
    {"nothing written", {}, nullptr},
};

TEST(XmlFramer, EventTables)
{
    for (const FramerCase &c : kCases) {
        // A new framer for each case, since the error code would otherwise carry over into the
        // next one.
        xmlFramer f;
        for (size_t i = 0; i < c.steps.size(); ++i) {
            const Step &s = c.steps[i];
            EXPECT_EQ(s.result, f.xmlfEvent(s.event, s.ns, s.name, s.value)) << c.what << ", step " << i;
            EXPECT_EQ(s.error, f.getXmlfError()) << c.what << ", step " << i;
        }
        EXPECT_EQ(std::string(c.out != nullptr ? doc(c.out) : "(null)"), endAndFree(f)) << c.what;
    }
}

TEST(XmlFramer, LongTextWholeAcrossLinks)
{
    // Varied letters at every 37th place make a lost, doubled or swapped piece visible: place 0
    // holds 'a', 37 holds 'l' (37 % 26 = 11) and 74 holds 'w'.
    std::string text(600, 'x');
    for (size_t i = 0; i < text.size(); i += 37)
        text[i] = static_cast<char>('a' + i % 26);
    xmlFramer f;
    ASSERT_EQ(1, f.xmlfEvent(XMLF_START, "a", nullptr));
    ASSERT_EQ(1, f.xmlfEvent(XMLF_TEXT, nullptr, text.c_str()));
    // A refusal after the growth cuts nothing of it.
    ASSERT_EQ(-1, f.xmlfEvent(XMLF_ATTR, "k", "v"));
    ASSERT_EQ(1, f.xmlfEvent(XMLF_END, nullptr, nullptr));
    EXPECT_EQ(doc("\n<a>") + text + "</a>", endAndFree(f));
}

TEST(XmlFramer, EndWithElementOpenKeepsDocument)
{
    xmlFramer f;
    ASSERT_EQ(1, f.xmlfEvent(XMLF_START, "a", nullptr));
    // Ending with an element open is refused with code 9 and leaves the document in place, so the
    // missing end tag can still be added and the ending repeated.
    EXPECT_EQ(nullptr, f.xmlfEnd());
    EXPECT_EQ(9u, f.getXmlfError());
    ASSERT_EQ(1, f.xmlfEvent(XMLF_END, nullptr, nullptr));
    EXPECT_EQ(doc("\n<a></a>"), endAndFree(f));
    // No document any more.
    EXPECT_EQ(-1, f.xmlfEvent(XMLF_COMMENT, nullptr, "c"));
    // All ones is the code of a framer whose document has been handed over.
    EXPECT_EQ(0xFFFFFFFFu, f.getXmlfError());
    EXPECT_EQ(-1, f.isNamespace("xml"));
}

TEST(XmlFramer, InstructionsReplayTables)
{
    // The row with event -1 ends the table; the replay loop stops there and does not send it.
    static const xmlFramerRequest table[] = {{XMLF_START_OPEN, 1, "Root", nullptr},
                                             {XMLF_XMLNS, XMLF_NO_NS, "dd", "urn:d"},
                                             {XMLF_CLOSE_START, XMLF_NO_NS, nullptr, nullptr},
                                             {XMLF_ELEMENT, 0, "V", "1"},
                                             {XMLF_END, XMLF_NO_NS, nullptr, nullptr},
                                             {-1, 0, nullptr, nullptr}};
    // The null entry takes no index: "xdm" stands third here but gets index 1, which is why the
    // Root row with index 1 comes out as xdm:Root.
    const char *prefixes[] = {"dd", nullptr, "xdm"};
    xmlFramer f(prefixes, 3);
    EXPECT_EQ(1, f.isNamespace("xdm"));
    EXPECT_EQ(2, f.addNamespace("bsi"));
    // Adding a known prefix returns its present index instead of a second entry.
    EXPECT_EQ(0, f.addNamespace("dd"));
    EXPECT_EQ(-1, f.addNamespace(nullptr));
    for (const xmlFramerRequest *r = table; r->event >= 0; ++r)
        ASSERT_EQ(1, f.xmlfEvent(xmlFramerInstruction(*r)));
    EXPECT_EQ(doc("\n<xdm:Root xmlns:dd=\"urn:d\">\n\t<dd:V>1</dd:V></xdm:Root>"), endAndFree(f));
}

TEST(XmlFramer, HandleSlots)
{
    int before = xmlfTotalSessions();
    int ids[XMLF_MAX_SESSIONS];
    // Fills the table from slot 0 up, so the test needs every slot free when it starts.
    for (int i = 0; i < XMLF_MAX_SESSIONS; ++i) {
        ids[i] = xmlfStart(nullptr, 0);
        ASSERT_EQ(i, ids[i]);
    }
    EXPECT_EQ(-1, xmlfStart(nullptr, 0));
    EXPECT_EQ(0, isNamespace(2, "xml"));
    EXPECT_EQ(1, xmlfAbort(2));
    EXPECT_EQ(-1, xmlfAbort(2));
    EXPECT_EQ(-1, xmlfEvent(2, XMLF_START, XMLF_NO_NS, "a", nullptr));
    EXPECT_EQ(0xFFFFFFFFu, getXmlfError(2));
    EXPECT_EQ(0xFFFFFFFFu, getXmlfError(5));
    EXPECT_EQ(nullptr, xmlfEnd(7));
    const char *prefixes[] = {"ixa"};
    // Slot 2 is the one free slot, so the new session must get it. Its own prefix list replaces
    // the default one: "ixa" has index 0 and "xml" is unknown until it is added.
    EXPECT_EQ(2, xmlfStart(prefixes, 1));
    EXPECT_EQ(0, isNamespace(2, "ixa"));
    EXPECT_EQ(-1, isNamespace(2, "xml"));
    EXPECT_EQ(1, addNamespace(2, "xml"));
    EXPECT_EQ(1, xmlfEvent(2, XMLF_ELEMENT, 0, "a", "v"));
    // An unknown event number is refused without harm to the document, which still ends with the
    // element written before.
    EXPECT_EQ(-1, xmlfEvent(2, 42, 0, "a", "v"));
    char *out = xmlfEnd(2);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(doc("\n<ixa:a>v</ixa:a>"), out);
    VANTOR_free(out);
    // A successful end has already released the slot, so there is nothing left to abort.
    EXPECT_EQ(-1, xmlfAbort(2));
    // Gives back the other slots, so that no session stays open for later tests.
    for (int i = 0; i < XMLF_MAX_SESSIONS; ++i)
        if (i != 2) {
            EXPECT_EQ(1, xmlfAbort(i));
        }
    EXPECT_EQ(0, xmlfOpenSessions());
    EXPECT_EQ(before, xmlfTotalSessions());
}

} // namespace
