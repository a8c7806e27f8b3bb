// The flex menus' DDE text and the parsers of the locale and set-element documents.
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "flexMenu.h"

namespace {

TEST(DDEText, ItemsInOrder)
{
    struct Case {
        int32_t id;
        const char *type, *parameter, *prefix, *suffix;
        int focus;
        const char *text;
    } cases[] = {
        {5, "ipaddr", "value=1.2.3.4", "", "", 0,
         "id=0x5, label=\"IP\", type=ipaddr, value=1.2.3.4, vis=1, access=1,help=\"Help\""},
        {0x1c, "uint32", "value=7, min=0, max=9", "<", "sec", 1,
         "id=0x1c, label=\"IP\", type=uint32, value=7, min=0, max=9, prefix=<, suffix=sec, vis=1, access=1, "
         "focus=1,help=\"Help\""},
        {-1, "page", "", "", "", 0, "label=\"IP\", type=page, vis=1, access=1,help=\"Help\""},
        {5, "lkup_sel", "index=2", "x", "y", 1, "id=0x5, index=2"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        DDEString d;
        d.id = c.id;
        d.label = "\"IP\"";
        d.type = c.type;
        d.parameter = c.parameter;
        d.prefix = c.prefix;
        d.suffix = c.suffix;
        d.focus = c.focus;
        d.help = "\"Help\"";
        qvTools::string out = "old text";
        d.expand(out);
        EXPECT_STREQ(out.c_str(), c.text);
    }
}

TEST(DDEText, StaysBelow251)
{
    // "id=0x5, label=" (14) + label + ", type=page, vis=1, access=1" (28): the label's length
    // sets the text before the help; ",help=" (6) and the help (5) follow only below 251.
    struct Case {
        int labelLength;
        bool help;
    } cases[] = {{197, true}, {198, false}, {200, false}, {400, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.labelLength);
        DDEString d;
        d.id = 5;
        d.label = std::string(c.labelLength, 'L').c_str();
        d.type = "page";
        d.help = "\"abc\"";
        qvTools::string out;
        d.expand(out);
        EXPECT_LT(out.length(), 251);
        EXPECT_EQ(strstr(out.c_str(), ",help=") != nullptr, c.help) << out.c_str();
        if (c.labelLength + 42 < 251) {
            EXPECT_EQ(out.length(), 42 + c.labelLength + (c.help ? 11 : 0));
        }
    }
    // A cut never splits a character.
    DDEString d;
    d.id = -1;
    d.type = "lkup_sel";
    std::string accents;
    for (int k = 0; k < 200; k++)
        accents += "\xC3\xA9";
    d.parameter = accents.c_str();
    qvTools::string out;
    d.expand(out);
    EXPECT_EQ(out.length(), 250);
    EXPECT_NE((unsigned char)out[249] & 0xC0, 0xC0) << "a lead byte left alone at the end";
}

TEST(MenuResponseState, InitAndHide)
{
    MenuResponse r(13);
    EXPECT_EQ(r.labelRequest.language, 13);
    EXPECT_EQ(r.helpRequest.country, 102);
    r.errorFlag = 1;
    r.firstFlag = 0;
    r.output = "x";
    r.dde.id = 9;
    r.hide();
    EXPECT_TRUE(r.isHidden());
    EXPECT_EQ(r.dde.visible, 0);
    r.unHide();
    EXPECT_FALSE(r.isHidden());
    r.hide();
    r.init();
    EXPECT_EQ(r.errorFlag, 0);
    EXPECT_EQ(r.firstFlag, 1);
    EXPECT_EQ(r.lastFlag, 1);
    EXPECT_EQ(r.visibleFlag, 1);
    EXPECT_EQ(r.dde.id, 0);
    EXPECT_EQ(r.getOutputText().length(), 0);
}

TEST(LocaleDocument, Table)
{
    struct Case {
        const char *text;
        int parsed, state, textsGiven;
        uint32_t language, country;
    } cases[] = {
        {"<locale languageID=\"0x14\" countryID=\"102\"/>", 0, 2, 0, 20, 102},
        {"<locale languageID=\"012\" countryID=\"0x66\"></locale>", 0, 2, 0, 10, 102},
        {"<locale language=\"fr\" country=\"fr\"/>", 0, 2, 1, 20, 102},
        {"<locale languageID=\"13\" countryID=\"102\"><x/></locale>", 0, 3, 0, 13, 102},
        {"<locale languageID=\"13\" countryID=\"102\">text</locale>", 0, 3, 0, 13, 102},
        {"<locale languageID=\"13\"/>", 0, 3, 0, 13, 102},
        {"<locale languageID=\"1x\" countryID=\"102\"/>", 0, 3, 0, 20, 102},
        {"<other languageID=\"13\" countryID=\"102\"/>", 0, 3, 0, 20, 102},
        {"<locale languageID=\"13\" countryID=\"102\"", -1, 0, 0, 20, 102},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FlexMenuXMLParseSetLocale p;
        EXPECT_EQ(p.parse(c.text, (int)strlen(c.text)), c.parsed);
        if (c.parsed == 0) {
            EXPECT_EQ(p.state, c.state);
            EXPECT_EQ(p.textsGiven, c.textsGiven);
        }
        EXPECT_EQ(p.languageId, c.language);
        EXPECT_EQ(p.countryId, c.country);
    }
    FlexMenuXMLParseSetLocale p;
    const char *text = "<locale language=\"de\" country=\"at\"/>";
    ASSERT_EQ(p.parse(text, (int)strlen(text)), 0);
    EXPECT_STREQ(p.languageText.c_str(), "de");
    EXPECT_STREQ(p.countryText.c_str(), "at");
}

TEST(SetElementDocument, Table)
{
    struct Case {
        const char *text;
        int parsed, state;
        uint32_t id;
        const char *value;
    } cases[] = {
        {"<elem id=\"8\"><value>10.1.2.3</value></elem>", 0, 4, 8, "10.1.2.3"},
        {"<elem id=\"0x10\"><x>no</x>junk<value> two words</value><y>after</y></elem>", 0, 4, 16, " two words"},
        {"<elem id=\"4\"><value>a&amp;b</value></elem>", 0, 4, 4, "a"},
        {"<elem id=\"4\"><value>\n\t v</value></elem>", 0, 4, 4, " v"},
        {"<elem id=\"4\"><value></value></elem>", 0, 4, 4, ""},
        {"<elem id=\"4\"><value><b/></value></elem>", 0, 5, 4, ""},
        {"<elem id=\"4\"></elem>", 0, 5, 4, ""},
        {"<elem><value>x</value></elem>", 0, 5, 0, ""},
        {"<elem id=\"zz\"><value>x</value></elem>", 0, 5, 0, ""},
        {"<other id=\"4\"><value>x</value></other>", 0, 5, 0, ""},
        {"<elem id=\"4\"><value>x</elem>", -1, 2, 4, "x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        FlexMenuXMLParseSetElement p;
        EXPECT_EQ(p.parse(c.text, (int)strlen(c.text)), c.parsed);
        EXPECT_EQ(p.state, c.state);
        EXPECT_EQ(p.elementId, c.id);
        EXPECT_STREQ(p.value.c_str(), c.value);
    }
}

TEST(Numbers, BaseDetection)
{
    struct Case {
        const char *text;
        bool ok;
        uint32_t value;
    } cases[] = {{"0x1f", true, 31},       {"017", true, 15}, {"99", true, 99}, {"4294967295", true, 0xFFFFFFFFu},
                 {"4294967296", false, 0}, {"-1", false, 0},  {"", false, 0},   {"12a", false, 0},
                 {"08", false, 0}};
    for (const Case &c : cases) {
        uint32_t v = 0;
        EXPECT_EQ(flexMenuParseNumber(c.text, v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}

} // namespace
