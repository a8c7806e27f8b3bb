// The XMPP tag scanner: tag kinds and names, attributes and namespaces, element contents, and
// the same answers when the stream arrives in random pieces.
#include <string.h>

#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "xmppScanner.h"

namespace {

// A text in a block of exactly its size plus the terminating zero.
struct Text {
    explicit Text(const std::string &s) : bytes(s.begin(), s.end()) { bytes.push_back(0); }
    char *data() { return bytes.data(); }
    int size() const { return (int)bytes.size() - 1; }
    std::vector<char> bytes;
};

std::string nameOf(const xml_element_t &e) { return e.name ? std::string(e.name, (size_t)e.name_length) : ""; }
std::string prefixOf(const xml_element_t &e) { return e.prefix ? std::string(e.prefix, (size_t)e.prefix_length) : ""; }

struct TagCase {
    const char *text;
    int kind;
    const char *prefix;
    const char *name;
    int length; // of the tag, -1: the whole text
};

TEST(XmppScanner, FirstTagKindAndName)
{
    const TagCase cases[] = {
        {"<a/>", XML_KIND_EMPTY, "", "a", 4},
        {"<a / >", XML_KIND_EMPTY, "", "a", 6},
        {"<a x='1'\t/\t>", XML_KIND_EMPTY, "", "a", -1},
        {"</a>", XML_KIND_END, "", "a", 4},
        {"< / a >", XML_KIND_END, "", "a", -1},
        {"<?xml version=\"1.0\"?>", XML_KIND_OTHER, "", "", -1},
        {"  <!-- note -->", XML_KIND_OTHER, "", "", 13},
        {"<stream:features>", XML_KIND_START, "stream", "features", -1},
        {"</stream:stream>", XML_KIND_END, "stream", "stream", -1},
        {"<iq\nid=\"1\" type=\"get\">", XML_KIND_START, "", "iq\nid=\"1\"", -1},
        {"<stream:stream xmlns:stream='x' id='1'", XML_KIND_PARTIAL, "", "", -1},
        {"text without any tag", XML_KIND_NONE, "", "", 0},
        {"</x/>", XML_KIND_MALFORMED, "", "x", 5},
        {"</>", XML_KIND_MALFORMED, "", "", 3},
    };
    for (const TagCase &c : cases) {
        SCOPED_TRACE(c.text);
        Text t(c.text);
        xml_element_t e = {};
        EXPECT_EQ(xmpp_get_next_xml_element(t.data(), t.size(), &e), c.kind);
        EXPECT_EQ(e.kind, c.kind);
        EXPECT_EQ(prefixOf(e), c.prefix);
        EXPECT_EQ(nameOf(e), c.name);
        if (c.kind != XML_KIND_NONE) {
            int length = c.length < 0 ? (int)strlen(c.text) - (int)(e.start - t.data()) : c.length;
            EXPECT_EQ(e.length, length);
        }
        EXPECT_EQ(std::string(t.data()), c.text) << "the buffer is unchanged";
    }
}

TEST(XmppScanner, ScanContinuesAfterTheTagAndStopsOnAFailedRecord)
{
    Text t("<?xml?><a><b/></a>");
    xml_element_t e = {};
    std::vector<int> kinds;
    std::vector<std::string> names;
    for (int k; (k = xmpp_get_next_xml_element(t.data(), t.size(), &e)) > 0;) {
        kinds.push_back(k);
        names.push_back(nameOf(e));
    }
    EXPECT_EQ(kinds, (std::vector<int>{1, 3, 2, 4}));
    EXPECT_EQ(names, (std::vector<std::string>{"", "a", "b", "a"}));
    EXPECT_EQ(e.kind, XML_KIND_NONE);
    EXPECT_EQ(xmpp_get_next_xml_element(t.data(), t.size(), &e), XML_KIND_STOP);
}

TEST(XmppScanner, FindCountsDepth)
{
    Text t(
        "<stream:features><starttls xmlns='t'><required/></starttls><mechanisms xmlns='s'>"
        "<mechanism>PLAIN</mechanism></mechanisms></stream:features>");
    xml_element_t e = {};
    int depth = 0;
    EXPECT_EQ(xmpp_find_next_xml_element(t.data(), t.size(), "mechanisms", &e, &depth), XML_KIND_START);
    EXPECT_EQ(depth, 2); // features, mechanisms (starttls closed again)
    EXPECT_EQ(xmpp_find_next_xml_element(t.data(), t.size(), "mechanism", &e, &depth), XML_KIND_START);
    EXPECT_EQ(depth, 3);
    EXPECT_EQ(xmpp_find_next_xml_element(t.data(), t.size(), "mechanism", &e, &depth), XML_KIND_NONE);
    // A record that failed starts at the buffer start again; a prefix does not hide a name.
    EXPECT_EQ(xmpp_find_next_xml_element(t.data(), t.size(), "features", &e, nullptr), XML_KIND_START);
    EXPECT_EQ(prefixOf(e), "stream");
    xml_element_t f = {};
    EXPECT_EQ(xmpp_find_next_xml_element(t.data(), t.size() - 3, "bind", &f, nullptr), XML_KIND_PARTIAL);
}

struct AttributeCase {
    const char *tag;
    const char *name;
    int size;
    int result;
    const char *value;
};

TEST(XmppScanner, Attributes)
{
    const AttributeCase cases[] = {
        {"<open sid='s1' id='i1'/>", "id", 40, 2, "s1"}, // the first occurrence wins
        {"<open id='i1' sid='s1'/>", "id", 40, 2, "i1"},
        {"<a v=\"it's\">", "v", 40, 2, "it"},
        {"<a v='x\"y'>", "v", 40, 1, "x"},
        {"<a v='12345'>", "v", 5, -1, ""},
        {"<a v='1234'>", "v", 5, 4, "1234"},
        {"<a v=''>", "v", 5, 0, ""},
        {"<a w='1'>", "v", 40, 0, ""},
        {"<a v=1>", "v", 40, 0, ""},
        {"<a v = '1'>", "v", 40, 0, ""},
        {"<a v='open>", "v", 40, 0, ""},
        {"<a xv='1'>", "v", 40, 1, "1"}, // plain text: also inside another name
        {"</a v='1'>", "v", 40, -1, ""},
        {"<?a v='1'?>", "v", 40, -1, ""},
    };
    for (const AttributeCase &c : cases) {
        SCOPED_TRACE(c.tag);
        Text t(c.tag);
        xml_element_t e = {};
        xmpp_get_next_xml_element(t.data(), t.size(), &e);
        char out[64] = "junk";
        EXPECT_EQ(xmpp_get_xml_attribute(&e, c.name, out, c.size), c.result);
        EXPECT_STREQ(out, c.value);
    }
}

TEST(XmppScanner, Namespaces)
{
    const struct {
        const char *tag;
        int size;
        int result;
        const char *value;
    } cases[] = {
        {"<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'>", 100, 32,
         "http://etherx.jabber.org/streams"},
        {"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", 100, 31, "urn:ietf:params:xml:ns:xmpp-tls"},
        {"<starttls xmlns='urn:ietf:params:xml:ns:xmpp-tls'/>", 31, -1, ""},
        {"<p:x xmlns='a'>", 100, 0, ""},
        {"<aaaaaaaaaaaaaaaaaaaaaaaaaaaa:x xmlns:aaaaaaaaaaaaaaaaaaaaaaaaaaaa='a'>", 100, -1, ""},
        {"<?xml xmlns='a'?>", 100, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tag);
        Text t(c.tag);
        xml_element_t e = {};
        xmpp_get_next_xml_element(t.data(), t.size(), &e);
        char out[128] = "junk";
        EXPECT_EQ(xmpp_get_xml_namespace(&e, out, c.size), c.result);
        EXPECT_STREQ(out, c.value);
    }
}

TEST(XmppScanner, Contents)
{
    const struct {
        const char *text;
        const char *name; // the element asked for
        int result;
        const char *content;
    } cases[] = {
        {"<message from='a'><body>hi</body></message>", "message", 15, "<body>hi</body>"},
        {"<a><a>x</a>y</a>tail", "a", 9, "<a>x</a>y"},
        {"<a><b/><c>1</c><!-- x --></a>", "a", 22, "<b/><c>1</c><!-- x -->"},
        {"<stream:features><bind/></stream:features>", "features", 7, "<bind/>"},
        {"<a></a>", "a", 0, ""},
        {"<a/>", "a", 0, nullptr},
        {"<message><body>hi</body>", "message", XML_KIND_NONE, nullptr},
        {"<message><body>hi</bo", "message", XML_KIND_PARTIAL, nullptr},
        {"<a></b>", "a", XML_KIND_MALFORMED, nullptr},
        {"<p:a>x</a>", "a", XML_KIND_MALFORMED, nullptr},
        {"<a>x</a/>", "a", XML_KIND_MALFORMED, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Text t(c.text);
        xml_element_t e = {};
        ASSERT_GT(xmpp_find_next_xml_element(t.data(), t.size(), c.name, &e, nullptr), 0);
        char *content = (char *)"junk";
        EXPECT_EQ(xmpp_get_xml_payload(t.data(), t.size(), &e, &content), c.result);
        if (c.content == nullptr)
            EXPECT_EQ(content, nullptr);
        else
            EXPECT_EQ(std::string(content, (size_t)c.result), c.content);
    }
    xml_element_t failed = {};
    failed.kind = XML_KIND_PARTIAL;
    char *content;
    EXPECT_EQ(xmpp_get_xml_payload((char *)"", 0, &failed, &content), XML_KIND_PARTIAL);
}

// What a reader of a stream sees: every complete stanza, in order, each found only once all of
// it has arrived, wherever the pieces are cut.
std::vector<std::string> stanzasOf(const std::string &stream, std::mt19937 &random)
{
    std::vector<std::string> found;
    std::string buffer;
    size_t at = 0;
    while (at < stream.size() || !buffer.empty()) {
        if (at < stream.size()) {
            size_t piece = 1 + random() % 17;
            buffer += stream.substr(at, piece);
            at += piece;
        }
        for (;;) {
            Text t(buffer);
            xml_element_t e = {};
            int kind;
            while ((kind = xmpp_get_next_xml_element(t.data(), t.size(), &e)) == XML_KIND_OTHER) {}
            if (kind < 1) {
                if (at >= stream.size())
                    buffer.clear();
                break;
            }
            char *content;
            int n = xmpp_get_xml_payload(t.data(), t.size(), &e, &content);
            if (n < 0) {
                if (at >= stream.size())
                    buffer.clear();
                break;
            }
            size_t end = (size_t)(e.start - t.data()) + (size_t)e.length;
            if (kind == XML_KIND_START) {
                xml_element_t close = e;
                // the end tag right after the content
                close.start = content + n;
                end = (size_t)(close.start - t.data()) + (size_t)(strchr(close.start, '>') - close.start) + 1;
            }
            found.push_back(buffer.substr((size_t)(e.start - t.data()), end - (size_t)(e.start - t.data())));
            buffer.erase(0, end);
        }
    }
    return found;
}

TEST(XmppScanner, PiecesGiveTheSameStanzas)
{
    const std::vector<std::string> stanzas = {
        "<iq type='get' id='1'><ping xmlns='urn:xmpp:ping'/></iq>",
        "<message from='cpcomp@x' id='7'><data xmlns='http://jabber.org/protocol/ibb' seq='0' sid='s'>"
        "UE9TVCAvaXBwL3BvcnQxIEhUVFAvMS4xDQo=</data></message>",
        "<presence type='subscribe' from='a@b'/>",
        "<message><message>nested</message></message>",
    };
    std::string stream = "<?xml version='1.0'?>";
    for (const std::string &s : stanzas)
        stream += s + " \t";
    for (unsigned seed = 1; seed <= 40; seed++) {
        std::mt19937 random(seed);
        EXPECT_EQ(stanzasOf(stream, random), stanzas) << "seed " << seed;
    }
}

} // namespace
