// Messages, status texts, language and symbol-set numbers, the portability API's text
// calls and hexadecimal text (English texts: no partition).
#include <string.h>

#include <string>

#include <gtest/gtest.h>

#include "ezvHost.h"
#include "nlsFakes.h"
#include "nlsInternal.h"

namespace {

// Pins exact results of the text service: the text itself, its length and the error value. The
// fixture starts the service once for its suite with the image erased, so its tests compare
// against the compiled-in English texts and share that running service. Calls that take a buffer
// are checked by return value as well as content, since the length or error code is part of what
// callers rely on. Two tests stand outside the fixture because they need another state: one starts
// from a language pack, the other looks texts up while the service is shut down.
struct Text : testing::Test {
    static void SetUpTestSuite()
    {
        // The service may still be running from an earlier suite, so it is stopped first. The
        // erase comes before nlsInit because the start must find no texts in the image;
        // vantorNLSInit then follows for the portability calls.
        nlsShutdown();
        ezvImageErase(2, nullptr, 0);
        // The start's own output is captured and dropped, so it does not mix with the test log.
        testing::internal::CaptureStdout();
        nlsInit();
        testing::internal::GetCapturedStdout();
        vantorNLSInit();
    }
    static void TearDownTestSuite() { nlsShutdown(); }
};

TEST_F(Text, StatusTexts)
{
    char buf[64];
    // A code without a text of its own shows as two hexadecimal digits after conversion: 85
    // becomes 86, which is 56 in hexadecimal, while 239 stays and gives EF.
    struct {
        int kind, code;
        const char *text;
    } status[] = {{1, 0, "Ready"},          {1, 85, "56"},        {1, 1, "01"},      {1, 239, "EF"},
                  {1, 240, "Initializing"}, {2, 5, "Not In Use"}, {3, 0, "Disabled"}};
    for (auto &c : status) {
        nlsGetErrorStatus(c.kind, c.code, buf, 0, 0);
        EXPECT_STREQ(buf, c.text) << c.kind << "/" << c.code;
    }
    struct {
        int kind, code;
        const char *text;
    } card[] = {{2, 0, "I/O Card Initializing"},
                {1, 0, "I/O Card Ready"},
                {1, 240, "I/O Card Initializing"},
                {1, 136, "I/O Card Ready - English Only"},
                {1, 24, "I/O Card Not Ready"}};
    for (auto &c : card) {
        nlsGetIoCardStatus(c.kind, c.code, buf, 0, 0);
        EXPECT_STREQ(buf, c.text) << c.kind << "/" << c.code;
    }
    // The text is indented by two spaces, then padded or cut to the width: 2 + 14 letters + 4
    // spaces make 20, and width 8 leaves room for PASSWO. Codes 1 and 300 have no text and give
    // blanks of the full width, but code 0 gives an empty string.
    struct {
        int code, width;
        const char *text;
    } errors[] = {{24, 20, "  PASSWORD ERROR    "},
                  {24, 8, "  PASSWO"},
                  {0, 20, ""},
                  {6, 23, "  AUTHENTICATION FAILED"},
                  {11, 4, "  AU"},
                  {300, 3, "   "},
                  {1, 5, "     "},
                  {136, 34, "  FOR MULTILANGUAGES UPGRADE AGAIN"}};
    for (auto &c : errors) {
        // The result is 0 even where the code has no text, so a caller cannot use it to detect an
        // unknown code.
        EXPECT_EQ(nlsGetErrorMsg(c.code, buf, c.width, 0, 0), 0);
        EXPECT_STREQ(buf, c.text) << c.code << "/" << c.width;
    }
    // These are the numbers behind the status texts above; 256, just past one byte, falls back to
    // 0.
    EXPECT_EQ(nlsConvertErrorCode(85), 86);
    EXPECT_EQ(nlsConvertErrorCode(137), 135);
    EXPECT_EQ(nlsConvertErrorCode(24), 24);
    EXPECT_EQ(nlsConvertErrorCode(256), 0);
}

TEST_F(Text, Messages)
{
    char out[600];
    // English texts with "%1" / "%2" are not among the compiled-in ones; build on the
    // template rules through a text that has none, then through the portability form.
    EXPECT_EQ(nlsGetMessage(3007, out, 0, 0, "a", "b"), 14);
    EXPECT_STREQ(out, "PASSWORD ERROR");
    // The text holds no insert marks, so the two numbers leave no trace in the result.
    EXPECT_EQ(nlsGetIntMessage(46, out, 0, 0, 5, 6), 5);
    EXPECT_STREQ(out, "Ready");
    EXPECT_EQ(nlsGetCharMessage(46, out, 0, 0, 52, 68), 5);
    EXPECT_STREQ(out, "Ready");
    EXPECT_EQ(qvNlsGetMessage(46, out, 20, NLS_SET_UTF8, "a", "b"), 5);
    EXPECT_EQ(qvNlsGetByteLength(3007, 20), 14);
}

TEST_F(Text, LanguagesAndNumbers)
{
    EXPECT_EQ(nlsMapConvertLanguageId(27), 1);
    // An unknown language gives 0 rather than an error value.
    EXPECT_EQ(nlsMapConvertLanguageId(99), 0);
    EXPECT_EQ(nlsMapConvertLanguageId(39), 14);
    EXPECT_EQ(nls_arch_vantor_ConvertVantorLanguageId(10), 20);
    EXPECT_EQ(nls_arch_vantor_ConvertVantorLanguageId(2), 30);
    EXPECT_EQ(nlsMapConvertSymbolId(12), 6);
    EXPECT_EQ(nlsMapConvertSymbolId(3), 126);
    EXPECT_EQ(nls_arch_vantor_ConvertVantorSymbolSet(0), 11);
    EXPECT_EQ(nls_arch_vantor_ConvertVantorSymbolSet(128), 1);
    int id = -1;
    EXPECT_EQ(nlsConvertString2Id("germ", &id), 0);
    EXPECT_EQ(id, 2);
    EXPECT_EQ(nlsConvertString2Id("japa", &id), -1);
    EXPECT_EQ(nlsConvertString2Id(nullptr, &id), -1);
    nlsLanguageInfo_t info;
    // The result is the index to ask for next, so a caller can walk the table until -1. Index 19
    // is the last one and still answers 20.
    EXPECT_EQ(nlsGetLanguageInfo(0, &info), 1);
    EXPECT_EQ(info.languageId, 18);
    EXPECT_STREQ(info.englishName, "Czech");
    // The literal is split because the e of the name is a hexadecimal digit and would be read as
    // part of the escape before it.
    EXPECT_STREQ(info.ownName,
                 "\xc4\x8c"
                 "esky");
    EXPECT_EQ(nlsGetLanguageInfo(19, &info), 20);
    EXPECT_STREQ(info.englishName, "Turkish");
    EXPECT_EQ(nlsGetLanguageInfo(20, &info), -1);
    EXPECT_EQ(nlsGetLanguageInfo(-1, &info), -1);
    EXPECT_EQ(nlsGetLanguageInfo(0, nullptr), -1);
    char name[32];
    nlsGetLanguageName(16, name);
    EXPECT_STREQ(name, "Simplified Chinese");
    nlsGetLanguageName(10, name);
    EXPECT_STREQ(name, "");
    char lit[300];
    // A text of 400 characters is cut to 255, which leaves room for the terminator in the 300
    // bytes.
    EXPECT_EQ(nlsGetLiteralString(std::string(400, 'x').c_str(), lit), 255);
    EXPECT_EQ(strlen(lit), 255u);
}

TEST_F(Text, PortabilityCalls)
{
    char buf[16];
    // The fourth argument decides the outcome here: 14 is served, while 17 is refused with a
    // different code by the general call and by the vantor handler.
    EXPECT_EQ(qvNLSGetUtf8String(46, 20, 102, 14, sizeof buf, buf), 5);
    EXPECT_STREQ(buf, "Ready");
    EXPECT_EQ(qvNLSGetUtf8String(46, 20, 102, 17, sizeof buf, buf), (int)QV_NLS_NO_HANDLER);
    EXPECT_EQ(qvNLSGetUtf8String_vantor(46, 20, 102, 17, sizeof buf, buf), (int)QV_NLS_BAD_ARGUMENT);
    EXPECT_EQ(qvNLSGetUtf8String_vantor(46, 20, 102, 3, sizeof buf, nullptr), (int)QV_NLS_NULL_POINTER);
    // Four bytes hold three letters and the terminator, and the result counts the letters copied,
    // not the full 14.
    char tiny[4];
    EXPECT_EQ(qvNLSGetUtf8String(3007, 20, 102, 14, sizeof tiny, tiny), 3) << "the length bounds the copy";
    EXPECT_STREQ(tiny, "PAS");
    qvNLSGetUtf8String_t request = {46, 20, 102, 0, sizeof buf, buf};
    EXPECT_EQ(qvNLSGetUtf8StringStruct(&request), 5);
    char out[8] = "x";
    EXPECT_EQ(qvNLSEncodeString("caf\xc3\xa9", 10, 10, out), (int)QV_NLS_BAD_ARGUMENT);
    EXPECT_EQ(qvNLSEncodeString("caf\xc3\xa9", 15, 10, out), (int)QV_NLS_BAD_ARGUMENT);
    EXPECT_EQ(qvNLSEncodeString(nullptr, 1, 10, out), (int)QV_NLS_NULL_POINTER);
    EXPECT_STREQ(out, "") << "out starts empty";
    EXPECT_EQ(qvNLSEncodeString("x", 1, 10, nullptr), (int)QV_NLS_NULL_POINTER);
    // Five UTF-8 bytes become four, as the two bytes of the accented letter turn into one. Which
    // byte that is depends on the set: e9 in set 1, 8e in set 12.
    EXPECT_EQ(qvNLSEncodeString("caf\xc3\xa9", 1, 7, out), 4);
    EXPECT_STREQ(out, "caf\xe9");
    EXPECT_EQ(qvNLSEncodeString("caf\xc3\xa9", 12, 7, out), 4);
    EXPECT_STREQ(out, "caf\x8e");
    EXPECT_EQ(qvNLSEncodeString("\xe2\x82\xac", 1, 7, out), -1) << "not representable";
    EXPECT_EQ(qvNLSEncodeString("abcdefghij", 1, 7, out), -1) << "longer than the maximum";
    EXPECT_EQ(strlen(out), 7u) << "never more than the maximum";
    EXPECT_EQ(qvNLSGetLocale(), (int)QV_NLS_NOT_SUPPORTED);
    EXPECT_EQ(qvNLSGetLanguageInfo(), (int)QV_NLS_NOT_SUPPORTED);
}

TEST_F(Text, HexadecimalText)
{
    const uint8_t bytes[] = {0x00, 0xAB, 0x7F};
    char hex[8];
    EXPECT_EQ(nlsConvertBinaryStringToAsciiHex(bytes, 3, hex), 6);
    EXPECT_STREQ(hex, "00ab7f");
    uint8_t out[8];
    EXPECT_EQ(nlsConvertAsciiHexToBinaryString("00aB7f", out), 3);
    EXPECT_EQ(out[1], 0xAB);
    // With an odd number of digits the first one fills a byte alone, so abc becomes 0A BC and not
    // AB 0C.
    EXPECT_EQ(nlsConvertAsciiHexToBinaryString("abc", out), 2);
    EXPECT_EQ(out[0], 0x0A);
    EXPECT_EQ(out[1], 0xBC);
    EXPECT_EQ(nlsConvertHexToNibble('F'), 15);
    // A character that is no digit gives 0, the same as the digit 0.
    EXPECT_EQ(nlsConvertHexToNibble('g'), 0);
}

TEST(MessageTemplates, Inserts)
{
    // Template rules on a pack text: the Polish pack holds "%1 / %2".
    fakes.clear();
    startWith(std::string(NLS_TEST_PARTITIONS) + "/good.bin");
    char out[300];
    nlsGetMessage(3007, out, 13, NLS_SET_UTF8, "A", "B");
    EXPECT_STREQ(out,
                 "B\xc5\x81\xc4\x84"
                 "D HAS\xc5\x81"
                 "A A / B");
    // A null insert and an empty one both leave nothing, and the blanks around them stay.
    nlsGetMessage(3007, out, 13, NLS_SET_UTF8, nullptr, "");
    EXPECT_STREQ(out,
                 "B\xc5\x81\xc4\x84"
                 "D HAS\xc5\x81"
                 "A  / ");
    // Set 2 has one byte for a Polish letter where UTF-8 has two, and the numbers are inserted as
    // signed decimals.
    nlsGetIntMessage(3007, out, 13, 2, -4, 17);
    EXPECT_STREQ(out,
                 "B\xa3\xa1"
                 "D HAS\xa3"
                 "A -4 / 17");
    nlsGetMessage(3008, out, 13, NLS_SET_UTF8, "A", "B");
    EXPECT_STREQ(out, "100%%1 %x end%");
    // The portability form needs this start after the pack is loaded; it names the language 57
    // where the direct calls say 13.
    vantorNLSInit();
    qvNlsGetMessage(3008, out, 57, NLS_SET_UTF8, "A", "B");
    EXPECT_STREQ(out, "100%A %x end%") << "the portability form looks at the character after a % afresh";
    nlsShutdown();
}

} // namespace

TEST(TextBeforeStart, EnglishWithoutALockError)
{
    // The card's start looks texts up before the text service starts.
    nlsShutdown();
    // The output is captured because the lookups must succeed silently, without a complaint about
    // the lock of a stopped service.
    testing::internal::CaptureStdout();
    const char *text = nlsGetStrPtr(3007, 0);
    char out[32];
    int n = nlsGetStringSized(3007, out, sizeof out, 0, 0);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_STREQ(text, "PASSWORD ERROR");
    EXPECT_EQ(n, 14);
    EXPECT_STREQ(out, "PASSWORD ERROR");
    EXPECT_EQ(printed, "");
    nlsShutdown();
}
