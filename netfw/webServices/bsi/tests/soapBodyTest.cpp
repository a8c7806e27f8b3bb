// The body reader: bodies fed whole and in random pieces give the same fields; malformed
// bodies, a document type, past the depth, the field count or the size are refused.
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "soapBody.h"

namespace {

// A table of bodies goes through soapBodyParse in one call, then twenty times through a
// SoapBodyReader in chunks of one to nine bytes, and both routes must accept or refuse alike. For
// accepted rows, check compares the root and the listed fields; a refused row's root and fields
// are not looked at. Two smaller tests cover absent against empty fields and the escaping of
// written elements.
struct Case {
    const char *name;
    std::string xml;
    bool ok;
    const char *root;
    std::vector<std::pair<std::string, std::string>> fields;
};

std::vector<Case> cases()
{
    // Field paths leave out the root and the prefixes. Where a path occurs twice the first one
    // counts: Y is 1 then 2, and "1" is expected. The oversized row is kSoapBodyMax bytes of text
    // plus 14 bytes of tags.
    return {
        {"start session",
         "<bsi:StartSession xmlns:bsi=\"urn:x\"><RequestTicket><bsi:Credentials><UserNameToken>admin</UserNameToken>"
         "<Password>p&amp;w&lt;</Password></bsi:Credentials><bsi:RequestedRole>Admin</bsi:RequestedRole>"
         "</RequestTicket></bsi:StartSession>",
         true,
         "StartSession",
         {{"RequestTicket/Credentials/UserNameToken", "admin"},
          {"RequestTicket/Credentials/Password", "p&w<"},
          {"RequestTicket/RequestedRole", "Admin"}}},
        {"empty element", "<cm:Renew/>", true, "Renew", {}},
        {"unbound prefixes are only names", "<a:X><b:Y>1</b:Y><c:Y>2</c:Y></a:X>", true, "X", {{"Y", "1"}}},
        {"a value in two text pieces", "<X><Y>ab<!-- c -->cd</Y></X>", true, "X", {{"Y", "abcd"}}},
        {"unclosed", "<X><Y>1</Y>", false, "", {}},
        {"two roots", "<X/><Y/>", false, "", {}},
        {"not xml", "hello", false, "", {}},
        {"empty", "", false, "", {}},
        {"document type", "<!DOCTYPE X [<!ENTITY e \"e\">]><X>&e;</X>", false, "", {}},
        {"seventeen levels", std::string(17 * 3, ' ').replace(0, 0, "") /* filled below */, false, "", {}},
        {"sixty-five fields", "", false, "", {}},
        {"past the size", "<X><Y>" + std::string(kSoapBodyMax, 'a') + "</Y></X>", false, "", {}},
    };
}

std::string nested(int levels)
{
    std::string s;
    for (int i = 0; i < levels; i++)
        s += "<E>";
    for (int i = 0; i < levels; i++)
        s += "</E>";
    return s;
}

// Numbering starts at 0, so manyFields(64) ends with F63, the field the accepted row looks up.
std::string manyFields(int n)
{
    std::string s = "<X>";
    for (int i = 0; i < n; i++)
        s += "<F" + std::to_string(i) + "/>";
    return s + "</X>";
}

void check(const Case &c, const SoapBody &body)
{
    EXPECT_EQ(body.root, c.root) << c.name;
    for (const auto &f : c.fields)
        EXPECT_EQ(body.value(f.first.c_str()), f.second) << c.name << ": " << f.first;
}

TEST(SoapBody, WholeAndInRandomPieces)
{
    auto table = cases();
    for (Case &c : table) {
        if (std::string(c.name) == "seventeen levels")
            c.xml = nested(17);
        if (std::string(c.name) == "sixty-five fields")
            c.xml = manyFields(65);
    }
    // These are the accepted sides of the two limits: 16 levels pass and 17 fail, 64 fields pass
    // and 65 fail. The root counts as a level.
    table.push_back({"sixteen levels", nested(16), true, "E", {}});
    table.push_back({"sixty-four fields", manyFields(64), true, "X", {{"F63", ""}}});
    // The fixed seed makes the cuts repeat from run to run, so a failing split can be reproduced.
    std::mt19937 random(118);
    for (const Case &c : table) {
        SoapBody whole;
        EXPECT_EQ(soapBodyParse(c.xml.data(), c.xml.size(), &whole), c.ok) << c.name;
        if (c.ok)
            check(c, whole);
        for (int round = 0; round < 20; round++) {
            SoapBodyReader reader;
            bool fed = true;
            for (size_t at = 0; at < c.xml.size() && fed;) {
                size_t n = std::uniform_int_distribution<size_t>(1, 9)(random);
                n = std::min(n, c.xml.size() - at);
                fed = reader.feed(c.xml.data() + at, n);
                at += n;
            }
            SoapBody pieces;
            // A refusal may come from feed or only at the end: an unclosed element is known only
            // in finish, and the empty body never enters the feed loop.
            EXPECT_EQ(fed && reader.finish(&pieces), c.ok) << c.name << " in pieces";
            if (c.ok)
                check(c, pieces);
        }
    }
}

TEST(SoapBody, AbsentAndEmptyFieldsDiffer)
{
    SoapBody body;
    const char xml[] = "<X><Empty/><Full>1</Full></X>";
    ASSERT_TRUE(soapBodyParse(xml, sizeof xml - 1, &body));
    // ASSERT stops the test here, because the next line dereferences the pointer.
    ASSERT_NE(body.text("Empty"), nullptr);
    EXPECT_EQ(*body.text("Empty"), "");
    EXPECT_EQ(body.text("Missing"), nullptr);
    EXPECT_STREQ(body.value("Missing"), "");
}

TEST(SoapBody, EscapedElements)
{
    std::string out;
    soapXmlElement(out, "a:B", "<x & 'y' \"z\">");
    EXPECT_EQ(out, "<a:B>&lt;x &amp; &apos;y&apos; &quot;z&quot;&gt;</a:B>");
}

} // namespace
