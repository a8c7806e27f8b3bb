// The page helpers against requests made by hand over the web server's context accessors: the
// language map and selection, the select row and the "Lang" cookie, escaping and its bounds,
// the data-store readers, the Kitwell query helpers, buttons and message builders, and the
// management archive's value and include rows.
#include <gtest/gtest.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardUp.h"
#include "dmKeys32.h"
#include "dmLib.h"
#include "ewsLang.h"
#include "ewsPage.h"
#include "nls.h"
#include "qvApi.h"
#include "webuiPage.h"
#include "webuiRequest.h"

namespace {

// Turns null into a printable text, so an expected null and a returned null compare equal and a
// mismatch prints both sides.
std::string text(const char *p) { return p != nullptr ? p : "(null)"; }

// The setup runs once for the suite, and the keys it creates are shared by the tests. A test that
// switches the served-by word away from 2 has to put it back, or the later language tests would
// get the default language.
struct Helpers : testing::Test {
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(webuiCardUp());
        nlsInit(); // no language partition: the compiled English texts
        ASSERT_EQ(vantorNLSInit(), 0);
        // The data store is given the addresses of these variables, and the tests use the keys
        // after this function has returned, so they must be static.
        static char first[256], other[256];
        static uint32_t number;
        // Three keys of the tests' own: a text, a number and an empty text to be overwritten. The
        // readers' test also asks for 0x18990009 and 0x08990009, which are not created here, to
        // get a failed read.
        ASSERT_EQ(dmCreateString(0x18990001u, dmGetDefault, dmSetDefault, dmValDefault, "first", 256, first, 1), 0);
        ASSERT_EQ(dmCreateUint32(0x08990002u, dmGetDefault, dmSetDefault, dmValDefault, 0x0A, &number, 1), 0);
        ASSERT_EQ(dmCreateString(0x18990003u, dmGetDefault, dmSetDefault, dmValDefault, "", 256, other, 1), 0);
        // Pages served by the card (the language packages' state word).
        ASSERT_EQ(dmSetUint32(cKeyNlsPagesServedBy, 2, 0), 0);
    }
};

// ---- languages

TEST_F(Helpers, LanguageMapRowByRow)
{
    // page-archive id, language-support id, NLS language id
    const int rows[][3] = {{0, 0, 20},   {1, 1, 27},   {2, 4, 38},   {3, 2, 30},   {4, 3, 69},
                           {5, 6, 16},   {6, 20, 45},  {7, 8, 18},   {8, 9, 25},   {9, 7, 55},
                           {10, 13, 57}, {11, 17, 61}, {12, 5, 71},  {13, 12, 77}, {14, 11, 58},
                           {15, 18, 15}, {16, 15, 13}, {17, 16, 12}, {18, 19, 35}};
    // The four functions must agree on each row. For row 3, "3" becomes language-support id 2, id
    // 2 leads back to page number 3, and both NLS functions give 30, whether they start from 2 or
    // from 3.
    for (auto &r : rows) {
        SCOPED_TRACE(r[0]);
        EXPECT_EQ(ewaMapStrToLangID(std::to_string(r[0]).c_str()), r[1]);
        EXPECT_EQ(ewaMapNLSLangID_To_EWLangID(r[1]), r[0]);
        EXPECT_EQ(zvwebNlsLanguage(r[1]), r[2]);
        EXPECT_EQ(zvwebPageNlsLanguage(r[0]), r[2]);
    }
    // Language-support ids without a page language.
    const int others[][3] = {{14, 0, 39}, {21, 0, 76}, {26, 0, 31}, {10, 0, 20}, {22, 0, 20},
                             {25, 0, 20}, {27, 0, 20}, {-1, 0, 20}, {-7, 0, 20}};
    // With no page language of their own, these ids fall back to page number 0. The text language
    // is a separate matter: 14, 21 and 26 still have one, while the others, negative ids included,
    // get 20, the language of page number 0.
    for (auto &r : others) {
        SCOPED_TRACE(r[0]);
        EXPECT_EQ(ewaMapNLSLangID_To_EWLangID(r[0]), r[1]);
        EXPECT_EQ(zvwebNlsLanguage(r[0]), r[2]);
    }
    // Page numbers end at 18, so 19 is the first one refused. The answer is -1 because 0 is a
    // valid language id.
    EXPECT_EQ(ewaMapStrToLangID("19"), -1);
    EXPECT_EQ(ewaMapStrToLangID("-1"), -1);
    EXPECT_EQ(ewaMapStrToLangID("x"), 0); // atoi reads no number as 0
}

// The best match is the table language with the highest quality. On equal qualities the one named
// first wins, so "de, en-US" gives 2, and q=0 rules a language out, so "en;q=0" gives -1 although
// English is known.
TEST_F(Helpers, AcceptLanguage)
{
    struct Case {
        const char *header;
        int id;
    } cases[] = {
        {"de-DE,de;q=0.9,en;q=0.8", 2},
        {"fr;q=0.5, en", 0},
        {"en;q=0", -1},
        {"en-US, de", 0},
        {"de, en-US", 2},
        {"zh-TW", 15}, // no case: matches zh-tw, which stands before zh in the table
        {"ZH-CN,en;q=0.5", 16},
        {"DE-de", 2},
        {"ko;q=0.7,ja;q=0.2", 20},
        {"it;q=0.855,fr;q=0.85", 4},
        {"fr;q=1.0,it;q=1", 1},
        {"xx", -1},
        {"", -1},
    };
    // The third decimal of a quality counts: in "it;q=0.855,fr;q=0.85" Italian has 8550 against
    // 8500 for French and wins with id 4.
    for (auto &c : cases) {
        SCOPED_TRACE(c.header);
        EXPECT_EQ(ewaAcceptLanguageBest(c.header), c.id);
    }
    // langQuality reads what the latest ewaAcceptLanguageBest call left behind, so each call must
    // come right before its checks. Qualities are scaled by 10000, and a later place in the header
    // costs one: in "fr, de" French has 10000 and German 9999. The argument is not the language
    // id: Italian is 4 as an id and 7 here.
    ewaAcceptLanguageBest("it;q=0.855");
    EXPECT_EQ(langQuality(7), 8550);
    ewaAcceptLanguageBest("fr, de");
    EXPECT_EQ(langQuality(2), 10000);
    EXPECT_EQ(langQuality(9), 9999);
}

// The sources are asked in the order query, cookie, header, and a value that maps to no language
// passes the choice on. With "Lang=25" and a cookie of 6, the query fails and the cookie gives 20;
// with a cookie of 99 and "fr", the header gives 1.
TEST_F(Helpers, RequestLanguageOrder)
{
    struct Case {
        const char *what, *query, *accept, *cookie;
        int id;
    } cases[] = {
        {"query", "Lang=3", "fr", "1", 2},
        {"query after another parameter", "foo=1&Lang=3", nullptr, nullptr, 2},
        {"query out of range: the cookie", "Lang=25", nullptr, "6", 20},
        {"cookie before the header", nullptr, "fr", "12", 5},
        {"bad cookie: the header", nullptr, "fr", "99", 1},
        {"header", nullptr, "de-DE,de;q=0.9", nullptr, 2},
        {"nothing", nullptr, nullptr, nullptr, 0},
        {"nothing matches", "a=b", "xx", "abc", 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::pair<std::string, std::string>> cookies;
        // Without this condition a null cookie would be turned into a std::string, which is
        // undefined; here null means that no cookie is sent.
        if (c.cookie != nullptr)
            cookies.push_back({"Lang", c.cookie});
        Request r(c.query, c.accept, cookies);
        EXPECT_EQ(ewaGetLang(&r), c.id);
    }
    // The result is the language-support id, not the number in the query: "Lang=3" gives 2.
    // Absence gives -1, so it cannot be taken for language 0.
    EXPECT_EQ(ewaParseQueryString("Lang=3", "Lang"), 2);
    EXPECT_EQ(ewaParseQueryString("x=1", "Lang"), -1);
    // Pages served by the printer's web server: always the default.
    ASSERT_EQ(dmSetUint32(cKeyNlsPagesServedBy, 1, 0), 0);
    EXPECT_EQ(isEWSLocal(), 0);
    {
        // Query and header both ask for German, and the answer must still be 0.
        Request r("Lang=3", "de");
        EXPECT_EQ(ewaGetLang(&r), 0);
    }
    // The word belongs to the whole suite, so it goes back to 2 before the other tests run.
    ASSERT_EQ(dmSetUint32(cKeyNlsPagesServedBy, 2, 0), 0);
    EXPECT_EQ(isEWSLocal(), 1);
}

// zvwebGetNlsStrBuf writes to the caller's buffer, while zvwebGetNlsStr leaves its text in the
// result text of the request's connection, where the next builder using that request can overwrite
// it.
TEST_F(Helpers, TextsInTheRequestLanguage)
{
    // A "Lang" cookie of 6: Korean (NLS language 45).
    Request korean(nullptr, nullptr, {{"Lang", "6"}});
    char buf[256] = "";
    EXPECT_EQ(std::string(zvwebGetNlsStrBuf(&korean, 79, buf)), nls(79, 45));
    // Makes sure that the Korean and English texts differ; if they were the same, the checks
    // around it would pass in the wrong language too.
    EXPECT_NE(nls(79, 45), nls(79, 20));
    EXPECT_EQ(text(zvwebGetNlsStr(&korean, 79)), nls(79, 45));
    EXPECT_EQ(korean.result(), nls(79, 45));
    // Takes the NLS language id, here 30, and not the page number 3 that stands for the same
    // language in a cookie.
    EXPECT_EQ(std::string(zvwebGetNlsStrWithLang(79, 30)), nls(79, 30));
    Request english;
    EXPECT_EQ(text(zvwebGetNlsStr(&english, 4070)), "Cancel");
}

TEST_F(Helpers, LanguageSelectRow)
{
    // The first page language, the last and two between them. The cookie's number is also the
    // value of the option that must be selected.
    for (int page : {0, 6, 12, 18}) {
        SCOPED_TRACE(page);
        std::string cookie = std::to_string(page);
        Request r(nullptr, nullptr, {{"Lang", cookie}});
        std::string row = getLangSelectHtml(&r);
        // rfind with position 0 looks at the start of the row alone, so the result 0 means that
        // the row begins with this text.
        EXPECT_EQ(row.rfind("<tr><td nowrap=\"nowrap\"><label for=\"Lang\" accesskey=\"1\">Language:&nbsp;&nbsp;&nbsp;"
                            "&nbsp;</label><select name=\"Lang\" size=\"1\" id=\"Lang\"><option value=\"0\"",
                            0),
                  0u)
            << row;
        // "</select></td></tr>" has 9 + 5 + 5 = 19 characters. A row cut short by its buffer would
        // fail here.
        EXPECT_EQ(row.substr(row.size() - 19), "</select></td></tr>");
        size_t options = 0;
        for (size_t at = row.find("<option"); at != std::string::npos; at = row.find("<option", at + 1))
            options++;
        EXPECT_EQ(options, 19u);
        std::string selected = "<option value=\"" + cookie + "\" selected=\"selected\">";
        EXPECT_NE(row.find(selected), std::string::npos) << row;
        // Compares the place of the first "selected" in the row with its place inside the expected
        // option, so no option before that one may carry it.
        EXPECT_EQ(row.find("selected"), row.find(selected) + selected.find("selected")) << "only one option selected";
        // Each language is named in its own words whatever the page's language: option 3 shows
        // text 79 in NLS language 30, also on a Korean page.
        EXPECT_NE(row.find("<option value=\"3\">" + nls(79, 30) + "</option>"), std::string::npos);
        EXPECT_NE(row.find("<option value=\"0\"" + std::string(page == 0 ? " selected=\"selected\"" : "") +
                           ">English</option>"),
                  std::string::npos);
        EXPECT_LT(row.size(), 1000u);
    }
}

// Gives the value to send as the "Lang" cookie, or null when none is to be set. A language from
// the header alone sets no cookie, and neither does "Lang=99", while "Lang=abc" reads as 0. With
// the five Kitwell parameters present the query's Lang is passed over: "Lang=3" with "fr" gives
// "1".
TEST_F(Helpers, LangCookie)
{
    struct Case {
        const char *query, *accept, *cookie;
    } cases[] = {
        {nullptr, "de", nullptr},
        {"Lang=3", nullptr, "3"},
        {"Lang=99", nullptr, nullptr},
        {"Lang=abc", nullptr, "0"},
        {"x=1", nullptr, nullptr},
        {"a=1&Lang=12", nullptr, "12"},
        // Kitwell: the Accept-Language choice, else the default.
        {"ButtonAction=a&ButtonText=b&ButtonTextEnglish=c&TitleText=d&TitleTextEnglish=e&Lang=3", "fr", "1"},
        {"ButtonAction=a&ButtonText=b&ButtonTextEnglish=c&TitleText=d&TitleTextEnglish=e", nullptr, "0"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(text(c.query));
        Request r(c.query, c.accept);
        EXPECT_EQ(text(getLangCookie(&r)), text(c.cookie));
    }
}

// ---- escaping and the readers

TEST_F(Helpers, Escaping)
{
    // Two escapers are tried here. ConvertForHtmlDisplay returns a new text and writes an
    // apostrophe as &#39;, while EncodeHTMLSpecialCharacters rewrites the caller's buffer in place
    // and uses &apos;, so their outputs cannot be compared with each other.
    EXPECT_EQ(std::string(ConvertForHtmlDisplay("a<b>c")), "a&lt;b&gt;c");
    EXPECT_EQ(std::string(ConvertForHtmlDisplay("x&y \"q\" 'a'")), "x&amp;y &quot;q&quot; &#39;a&#39;");
    EXPECT_EQ(std::string(ConvertForHtmlDisplay(nullptr)), "");
    // The result holds up to 511 characters and a terminator; a longer input is cut without an
    // error.
    std::string longText(600, 'z');
    EXPECT_EQ(std::string(ConvertForHtmlDisplay(longText.c_str())), std::string(511, 'z'));
    // An entity that does not fit is left out whole.
    std::string edge = std::string(508, 'z') + "<";
    // 508 characters and the four of "&lt;" would make 512, one more than fits. Half an entity
    // would show as stray text, so the result ends after the 508.
    EXPECT_EQ(std::string(ConvertForHtmlDisplay(edge.c_str())), std::string(508, 'z'));

    // capacity counts the terminator. "a&b" grows to the 7 characters of "a&amp;b" and so needs 8.
    // The four special characters grow to 4 + 6 + 6 + 4 = 20 and need 21, so 20 is refused. A
    // refusal gives -1 and leaves the text as it was.
    struct Case {
        const char *in;
        int capacity, result;
        const char *out;
    } cases[] = {
        {"a&b", 7, -1, "a&b"},
        {"a&b", 8, 0, "a&amp;b"},
        {"<'\">", 27, 0, "&lt;&apos;&quot;&gt;"},
        {"<'\">", 21, 0, "&lt;&apos;&quot;&gt;"},
        {"<'\">", 20, -1, "<'\">"},
        {"", 1, 0, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.in);
        // The buffer is larger than each capacity passed, so the cases try the bound the function
        // is told, not the real end of the array.
        char buf[64];
        strcpy(buf, c.in);
        EXPECT_EQ(EncodeHTMLSpecialCharacters(buf, c.capacity), c.result);
        EXPECT_STREQ(buf, c.out);
    }
}

TEST_F(Helpers, DataStoreReaders)
{
    EXPECT_EQ(std::string(zvwebDmGetString(0x18990001u)), "first");
    // A failed read gives the empty text, not the previous key's value.
    EXPECT_EQ(std::string(zvwebDmGetString(0x18990009u)), "");
    // The reader returns a pointer to the number. A failed read gives a pointer to 0 instead of
    // null, so the result can be read without a test.
    EXPECT_EQ(*zvwebDmGetUint32(0x08990002u), 0x0Au);
    EXPECT_EQ(*zvwebDmGetUint32(0x08990009u), 0u);
    // The stored 0x0A is 8 + 2. The result is the masked bit itself and not 0 or 1: mask 8 gives
    // 8, mask 4 gives 0. Code that compares it with 1 would go wrong for the higher bits.
    const uint32_t masks[][2] = {{1, 0}, {2, 2}, {4, 0}, {8, 8}};
    for (auto &m : masks)
        EXPECT_EQ(*iSzvwebDmGetPdlUint32(0x08990002u, m[0]), m[1]) << m[0];
    EXPECT_EQ(*iSzvwebDmGetPdlUint32(0x08990009u, 8), 0u);
    // Mac Roman 0x8A is a-diaeresis; the result stays within 255 bytes, whole characters.
    ASSERT_EQ(dmSetString(0x18990003u, "Caf\x8A", 0), 0);
    EXPECT_EQ(std::string(zvwebDmGetStringAppleMacRoman(0x18990003u)), "Caf\xC3\xA4");
    ASSERT_EQ(dmSetString(0x18990003u, std::string(200, '\x8A').c_str(), 0), 0);
    // Each of the 200 characters takes two bytes in UTF-8, 400 in all. 127 of them make 254 bytes;
    // a 128th would need 256 and pass the limit of 255.
    std::string cut = zvwebDmGetStringAppleMacRoman(0x18990003u);
    EXPECT_EQ(cut.size(), 254u);
}

// ---- Kitwell

TEST_F(Helpers, QueryDecoding)
{
    // n is the size of the output with its terminator, while the returned count is the full
    // decoded length even when the text is cut: "abcdef" into 4 bytes returns 6 and leaves "abc".
    // An escape broken off at the end is dropped, and one with bad digits is kept as it stands.
    struct Decode {
        const char *in;
        size_t n;
        int count;
        const char *out;
    } decodes[] = {
        {"%2Fhome%2Bx", 64, 7, "/home+x"}, {"a+b", 64, 3, "a b"},   {"%2f%2F", 64, 2, "//"},
        {"abc%4", 64, 3, "abc"},           {"abcdef", 4, 6, "abc"}, {"%zz", 64, 3, "%zz"},
    };
    for (auto &d : decodes) {
        SCOPED_TRACE(d.in);
        char out[64] = "untouched";
        EXPECT_EQ(urlDecode(d.in, out, d.n), d.count);
        EXPECT_STREQ(out, d.out);
    }
    // Empty and null input return 0 without writing, not even a terminator, so a caller must have
    // set the buffer beforehand.
    char out[8] = "keep";
    EXPECT_EQ(urlDecode("", out, sizeof out), 0);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(urlDecode(nullptr, out, sizeof out), 0);

    // Names match without regard to case, and the asked name also matches the start of a longer
    // one: "ButtonText" finds "ButtonTextEnglish=Eng" when that stands first. An empty value
    // counts as not found.
    struct Parse {
        const char *query, *name;
        int found;
        const char *value;
    } parses[] = {
        {"ButtonTextEnglish=Eng&ButtonText=Loc", "ButtonText", 1, "Eng"},
        {"ButtonText=Loc&ButtonTextEnglish=Eng", "ButtonTextEnglish", 1, "Eng"},
        {"buttontext=x", "ButtonText", 1, "x"},
        {"TitleText=&a=1", "TitleText", 0, ""},
        {"TitleText", "TitleText", 0, ""},
        {"a=1", "TitleText", 0, ""},
        {"TitleText=abcdefghij", "TitleText", 1, "abcd"},
    };
    for (auto &p : parses) {
        SCOPED_TRACE(p.query);
        // Five bytes hold four characters, so "abcdefghij" comes out as "abcd". The "zzzz" shows
        // that a failed search still empties the buffer, unlike urlDecode with empty input.
        char value[5] = "zzzz";
        EXPECT_EQ(parseQueryString(p.query, p.name, value, sizeof value), p.found);
        EXPECT_STREQ(value, p.value);
    }
}

// ButtonText must stand before ButtonTextEnglish here, since a search for the shorter name takes
// the first parameter that begins with it. The values hold an escaped slash, an escaped plus, a
// two-byte character and markup, one for each decoding or escaping step checked below.
const char kFive[] =
    "ButtonAction=%2Fhome%2Bx&ButtonText=Zur%C3%BCck&ButtonTextEnglish=Back&TitleText=T%3Ci%3E"
    "&TitleTextEnglish=Title";

// A request counts as controlled when all five parameters are there with a value; four, or five
// with one empty, do not do. The frame links carry the query on just in the controlled case.
TEST_F(Helpers, Kitwell)
{
    struct Case {
        const char *what, *query;
        int controlled;
    } cases[] = {
        {"five", kFive, 1},
        {"four of five", "ButtonAction=a&ButtonText=b&ButtonTextEnglish=c&TitleText=d", 0},
        {"one empty", "ButtonAction=&ButtonText=b&ButtonTextEnglish=c&TitleText=d&TitleTextEnglish=e", 0},
        {"none", nullptr, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.what);
        Request r(c.query);
        EXPECT_EQ(isKitwellControlled(&r), c.controlled);
        // The query is passed on as received, still percent-encoded, so that the next page can
        // decode it in its turn.
        std::string suffix = c.controlled ? std::string("?") + c.query : "";
        EXPECT_EQ(std::string(getMenuFrameFile(&r)), "peripheral_feature.htm" + suffix);
        EXPECT_EQ(std::string(getTabLinkJs(&r, "Networking")), "javascript:openmulti3('admin.htm" + suffix +
                                                                   "','Tabs','menu.htm" + suffix +
                                                                   "','Menu','tcp_summary.htm','Info');");
    }
    Request r(kFive);
    // Decoding happens once: %2B becomes "+" and stays so. A second pass would turn it into a
    // blank.
    EXPECT_EQ(std::string(getKitwellButtonAction(&r)), "/home+x");
    // The literal is split because "c" is a hexadecimal digit and would otherwise be read as part
    // of the \xBC escape.
    EXPECT_EQ(std::string(getKitwellButtonText(&r)),
              "Zur\xC3\xBC"
              "ck");
    EXPECT_EQ(std::string(getKitwellTitleText(&r)), "T&lt;i&gt;");
    EXPECT_EQ(text(getButtonActionJs(&r)), "openInTopWindow('/home+x');");
    // Compares the first 58 characters, enough to show that Home has a top page of its own and
    // that the query follows it still encoded.
    EXPECT_EQ(std::string(getTabLinkJs(&r, "Home")).substr(0, 58),
              "javascript:openmulti3('index_top_2.htm?ButtonAction=%2Fhom");
    // An unknown tab name and a null one both give an empty text, not null.
    EXPECT_EQ(std::string(getTabLinkJs(&r, "Other")), "");
    EXPECT_EQ(std::string(getTabLinkJs(&r, nullptr)), "");
    // Korean pages take the English texts.
    std::string korean = std::string(kFive) + "&Lang=6";
    // The Lang parameter at the end makes this a Korean request; the five others are unchanged, so
    // just the choice between local and English texts differs.
    Request k(korean.c_str());
    EXPECT_EQ(std::string(getKitwellButtonText(&k)), "Back");
    EXPECT_EQ(std::string(getKitwellTitleText(&k)), "Title");
    // The copy is allocated with the prefix in front, and the caller has to release it with
    // qvOSFree. A request without a query gives null, so there is nothing to free.
    char *copy = getUrlQueryString(&r, "?");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy), std::string("?") + kFive);
    qvOSFree(copy);
    Request none;
    EXPECT_EQ(getUrlQueryString(&none, "?"), nullptr);
    EXPECT_EQ(std::string(getKitwellButtonAction(&none)), "");
}

// The values pass through three places with different rules: a script string, page text and a
// link. Each needs its own escaping, done after the percent-decoding where the value is decoded.
TEST_F(Helpers, KitwellTextsCannotLeaveTheirQuotes)
{
    // A button action that would end the script string, and query bytes that would end a link.
    const char query[] =
        "ButtonAction=x%27);alert(1);%3C%22&ButtonText=b&ButtonTextEnglish=c&TitleText=%22%3E"
        "&TitleTextEnglish=e&q='\"<>\\";
    Request r(query);
    // The decoded action contains an apostrophe, "<" and a double quote, which are written as
    // \x27, \x3C and \x22. The script string therefore ends at the closing quote the builder adds,
    // and the parentheses inside remain plain characters.
    EXPECT_EQ(text(getButtonActionJs(&r)), "openInTopWindow('x\\x27);alert(1);\\x3C\\x22');");
    EXPECT_EQ(std::string(getKitwellTitleText(&r)), "&quot;&gt;");
    std::string link = getMenuFrameFile(&r);
    // The five raw bytes after "q=" become five escapes of three characters, which with "&q="
    // makes the 18 compared. Percent signs already in the query are not encoded again, as the
    // "%2F" in the Home link above shows.
    EXPECT_EQ(link.substr(link.size() - 18), "&q=%27%22%3C%3E%5C");
    for (char c : {'\'', '"', '<', '>', '\\'})
        EXPECT_EQ(std::string(getTabLinkJs(&r, "Home")).find(std::string("q=") + c), std::string::npos);
    // A long action is cut so that the text stays within 252 characters and its closing.
    std::string longAction = "ButtonAction=" + std::string(400, 'a');
    Request l(longAction.c_str());
    std::string js = getButtonActionJs(&l);
    // "openInTopWindow('" takes 17 characters, so 235 of the 400 letters fit within 252, and the
    // three closing characters make 255. The closing must survive the cut, or the script would be
    // left with an open string.
    EXPECT_EQ(js.size(), 255u);
    EXPECT_EQ(js.substr(js.size() - 3), "');");
}

// ---- buttons and messages

TEST_F(Helpers, Buttons)
{
    Request r;
    // The named buttons share one signature, so a table of function pointers can run them all
    // against the same request.
    struct Case {
        char *(*fn)(EwsContext_s *);
        const char *text;
    } cases[] = {
        {backbutton, "< Back"},   {nextbutton, "Next >"}, {configureButton, "Configure..."},
        {cancelbutton, "Cancel"}, {applybutton, "Apply"}, {yesButton, "Yes"},
        {noButton, "No"},         {ClearButton, "Clear"}, {AddButton, "Add"},
    };
    for (auto &c : cases)
        EXPECT_EQ(std::string(c.fn(&r)), c.text);
    EXPECT_EQ(std::string(miscbutton(&r, 4645)), "Advanced");
    EXPECT_EQ(std::string(cancelButtonHtml(&r, "reset", "window.location.reload()")),
              "<input class=\"buttonA\" type=\"reset\" onclick=\"window.location.reload()\" value = \"Cancel\" "
              "accesskey=\"c\" />");
    // The two empty arguments leave no attribute behind, and the button's text comes from message
    // 4480, not from the name "Add" that happens to equal it.
    std::string tag = miscButtonHtml(&r, 4480, "button", "javascript:addprefix();", "", "", "d", "Add");
    EXPECT_EQ(tag,
              "<input class=\"buttonPar\" type=\"button\" onclick=\"javascript:addprefix();\" name=\"Add\" "
              "value = \"Add\" accesskey=\"d\" />");
    // A tag longer than 120 bytes is cut at the buffer's end.
    std::string onclick(100, 'o');
    tag = miscButtonHtml(&r, 4480, "button", onclick.c_str(), "", "", "d", "Add");
    // 119 characters and the terminator fill the 120 bytes. The result is then a tag without its
    // end, so long onclick texts must be avoided by the caller.
    EXPECT_EQ(tag, ("<input class=\"buttonPar\" type=\"button\" onclick=\"" + onclick).substr(0, 119));
    // The arrow is added by the function and is not part of the translated message, so a
    // translation must not bring its own.
    Request german(nullptr, nullptr, {{"Lang", "3"}});
    EXPECT_EQ(std::string(backbutton(&german)), "< " + nls(4150, 30));
    // The pointers are compared, not the texts: both calls give the same address for one request,
    // so a caller that needs two such texts must copy the first.
    EXPECT_EQ(voraweb_string(&r, 1929), (void *)yesButton(&r));
    EXPECT_EQ(text((char *)voraweb_string(&r, 1930)), "No");
}

// concatStrings writes the text before, the message and the text after into the request's result
// text. Handing the result text in as the text before makes the calls append to one another.
TEST_F(Helpers, MessageBuilders)
{
    Request r;
    // The first call reads the result text as its input, so it has to be an empty string by then.
    r.connection.resultText[0] = 0;
    EXPECT_EQ(text(concatStrings(&r, 4070, r.connection.resultText, "<br />\n")), "Cancel<br />\n");
    EXPECT_EQ(text(concatStrings(&r, 4069, r.connection.resultText, "<br />\n")), "Cancel<br />\nApply<br />\n");
    std::string two = r.result();
    // The filler, the six letters of "Cancel" and two add up to exactly 512, which leaves no byte
    // for the terminator. The call must return null and keep the earlier result whole.
    std::string big(512 - two.size() - 6, 'x'); // with "Cancel": 512 bytes
    EXPECT_EQ(concatStrings(&r, 4070, big.c_str(), two.c_str()), nullptr); // would reach 512
    EXPECT_EQ(r.result(), two);
    // With nothing passed in front, the result is replaced and not extended.
    EXPECT_EQ(text(concatStrings(&r, 4069, "", "")), "Apply");

    // "[Cancel]" has 8 characters and so needs a capacity of 9. With 8 the call returns null and
    // does not touch the buffer.
    char out[12] = "keep";
    EXPECT_EQ(concatStringsBuf(&r, 4070, "[", "]", out, 8), nullptr);
    EXPECT_STREQ(out, "keep");
    EXPECT_EQ(text(concatStringsBuf(&r, 4070, "[", "]", out, 9)), "[Cancel]");

    EXPECT_EQ(text(stringWithParenthesis(&r, 4070, 4069)), "Cancel (Apply)");
    EXPECT_EQ(text(bktCaution(&r)), nls(4253, 20) + nls(6136, 20));
    // The message depends on the language: English pages use 6396, and 6397 on the result page,
    // while a French page uses 6115 in its own NLS language 27.
    EXPECT_EQ(text(getCADeleteWarning(&r)), nls(6396, 20));
    EXPECT_EQ(text(getCADeleteWarningOnResult(&r)), nls(6397, 20));
    Request french(nullptr, nullptr, {{"Lang", "1"}});
    EXPECT_EQ(text(getCADeleteWarning(&french)), nls(6115, 27));

    // Messages: the 255-byte bound of parameters, and two texts into the 512 bytes.
    std::string s200(200, 's'), s60(60, 't');
    // 200 and 60 characters make 260, past the 255 that parameters may take together, so the
    // answer is null. The 200 alone are accepted.
    EXPECT_EQ(zvwebGetNlsMessage(&r, 4070, s200.c_str(), s60.c_str()), nullptr);
    EXPECT_NE(zvwebGetNlsMessage(&r, 4070, s200.c_str(), nullptr), nullptr);
    // Message 4070 has no place for parameters, so they are ignored and the text comes out
    // unchanged.
    EXPECT_EQ(text(zvwebGetNlsIntParams(&r, 4070, -5, 7)), "Cancel");
    EXPECT_EQ(text(zvwebGetNlsStrParams(&r, 4070, 4069, 4069)), "Cancel");
}

// ---- the archive's rows

// Every id of the archive has one role, whether its value is built or not: the counts of the
// roles, and an id of each.
TEST(ArchiveRoles, EveryIdHasItsRole)
{
    int counts[7] = {};
    for (uint32_t id = 1; id <= 3267; id++) {
        int role = vorawebValueRole(id);
        // Both bounds must hold before the role is used as an index into counts.
        ASSERT_GE(role, WEBUI_ROLE_TEXT) << id;
        ASSERT_LE(role, WEBUI_ROLE_COOKIE) << id;
        counts[role]++;
    }
    // The six counts add up to 3267, the number of ids walked, so moving an id to another role
    // must change two of them.
    EXPECT_EQ(counts[WEBUI_ROLE_TEXT], 2345);
    EXPECT_EQ(counts[WEBUI_ROLE_NUMBER], 27);
    EXPECT_EQ(counts[WEBUI_ROLE_CONDITION], 878);
    EXPECT_EQ(counts[WEBUI_ROLE_ITERATION], 5);
    EXPECT_EQ(counts[WEBUI_ROLE_REPEAT], 10);
    EXPECT_EQ(counts[WEBUI_ROLE_COOKIE], 2);
    // 0 and 3268 lie just outside the range on either side and have no role; the other rows pin
    // single ids, since the counts would not notice two ids swapping their roles.
    struct Row {
        uint32_t id;
        int role;
    } rows[] = {
        {0, WEBUI_ROLE_NONE},         {3268, WEBUI_ROLE_NONE},      {0xFFFFFF, WEBUI_ROLE_NONE},
        {1, WEBUI_ROLE_TEXT},         {1281, WEBUI_ROLE_TEXT},      {3266, WEBUI_ROLE_TEXT},
        {38, WEBUI_ROLE_NUMBER},      {1800, WEBUI_ROLE_NUMBER},    {2658, WEBUI_ROLE_NUMBER},
        {11, WEBUI_ROLE_CONDITION},   {3267, WEBUI_ROLE_CONDITION}, {1870, WEBUI_ROLE_CONDITION},
        {1299, WEBUI_ROLE_ITERATION}, {2956, WEBUI_ROLE_ITERATION}, {22, WEBUI_ROLE_REPEAT},
        {2778, WEBUI_ROLE_REPEAT},    {302, WEBUI_ROLE_COOKIE},     {1913, WEBUI_ROLE_COOKIE},
    };
    for (const Row &r : rows)
        EXPECT_EQ(vorawebValueRole(r.id), r.role) << r.id;
}

// Written by the page compiler: the value ids the archive's pages ask, in order, each once.
extern "C" const uint32_t vorawebValueRolesUsed[];
extern "C" const uint32_t vorawebValueRolesUsedCount;

// Every id a page of the archive asks is answered by the value function.
TEST(ArchiveRoles, EveryIdThePagesAskIsAnswered)
{
    // A lower bound on the list's length: with an empty list the loop below would pass without
    // checking anything.
    ASSERT_GT(vorawebValueRolesUsedCount, 600u);
    for (uint32_t id : {327u, 329u, 330u, 334u, 335u, 336u, 912u, 913u})
        EXPECT_TRUE(std::binary_search(vorawebValueRolesUsed, vorawebValueRolesUsed + vorawebValueRolesUsedCount, id))
            << id;
    // Unanswered ids are collected first, so one failure names them all instead of stopping at the
    // first.
    std::vector<uint32_t> unanswered;
    for (uint32_t i = 0; i < vorawebValueRolesUsedCount; i++)
        if (!vorawebValueAnswered(vorawebValueRolesUsed[i]))
            unanswered.push_back(vorawebValueRolesUsed[i]);
    EXPECT_TRUE(unanswered.empty()) << ::testing::PrintToString(unanswered);
    for (uint32_t id : {0u, 3268u})
        EXPECT_FALSE(vorawebValueAnswered(id)) << id;
}

// Asks the archive's value and include functions by id, the way its pages refer to them, and
// compares the results with the helpers behind them.
TEST_F(Helpers, ArchiveRows)
{
    Request r("Lang=3");
    EXPECT_EQ(text((char *)voraweb_string(&r, 302)), "3");
    EXPECT_EQ(vorawebValueRole(302), WEBUI_ROLE_COOKIE);
    EXPECT_EQ(vorawebValueRole(1281), WEBUI_ROLE_TEXT);
    EXPECT_EQ(std::string((char *)voraweb_string(&r, 1320)), getLangSelectHtml(&r));
    // Id 1 has the text role and still gives null here, so a role alone does not promise a value.
    for (uint32_t id : {0u, 1u, 3268u, 0xFFFFFFu, 1176u})
        EXPECT_EQ(voraweb_string(&r, id), nullptr) << id;
    // Include ids run from 1 to 37, and the numbers just outside, 0 and 38, give null. Several ids
    // may lead to one page, as 6 and 12 do to "/welcome.html".
    struct Include {
        uint32_t id;
        const char *path;
    } includes[] = {{0, nullptr},
                    {1, "/dot11_config.htm"},
                    {5, "/tcp_summary.htm"},
                    {6, "/welcome.html"},
                    {12, "/welcome.html"},
                    {13, "/ipsec_main.htm"},
                    {22, "/wireless_direct.htm"},
                    {32, "/ipsec_main.htm"},
                    {33, "/cloudconfig.htm"},
                    {37, "/tcp_summary.htm"},
                    {38, nullptr}};
    for (auto &i : includes)
        EXPECT_EQ(text(voraweb_include(&r, i.id)), text(i.path)) << i.id;
}

} // namespace
