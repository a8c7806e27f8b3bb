// UTF-8 helpers and the Unicode form conversions.
#include <string.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ConvertUTF.h"
#include "qvUtf8.h"

using namespace qvTools::utf8;

namespace {

// Checks the qvUtf8 helpers and the ConvertUTF functions against hand-written byte sequences. The
// sample here has characters starting at offsets 0, 2 and 5 and its terminator at 6, which the
// stepping tests use as expected distances. The conversion tests call with moving source and
// target pointers, so besides the result code they check how far each side advanced. Malformed and
// cut input appears beside valid text, with strict and lenient flags.
const char *kMixed =
    "\xc3\xa9\xe2\x82\xac"
    "a"; // two-byte, three-byte, ASCII

TEST(QvUtf8, CountingAndStepping)
{
    EXPECT_EQ(utf8_char_count(kMixed), 3);
    EXPECT_EQ(utf8_char_count(""), 0);
    EXPECT_EQ(utf8_char_count("\x80\x80x"), 2) << "a stray continuation byte is one character";
    EXPECT_EQ(utf8_next_N_char_addr(kMixed, 2) - kMixed, 5);
    EXPECT_EQ(utf8_next_N_char_addr(kMixed, 50) - kMixed, 6) << "stops on the terminator";
    utf8_iterator it(kMixed);
    // Indexing looks ahead from the current position without moving the iterator, as the next
    // lines still start at the first character.
    EXPECT_EQ(it[1] - kMixed, 2);
    // The postfix form returns the position before the step, the iterator itself moves on by two
    // bytes.
    utf8_iterator was = it++;
    EXPECT_EQ(*was, kMixed);
    EXPECT_EQ(*it - kMixed, 2);
    ++it;
    EXPECT_EQ(*it - kMixed, 5);
    // Seven steps are more than remain, so the iterator must stop on the terminator.
    it += 7;
    EXPECT_EQ(**it, '\0');
}

TEST(QvUtf8, Truncation)
{
    // The text has a three-byte character and one ASCII byte: limit 2 keeps nothing, 3 keeps the
    // first character, and 4 or more keeps both.
    struct {
        int bytes;
        const char *want;
    } cases[] = {{2, ""},
                 {3, "\xe2\x82\xac"},
                 {-1, ""},
                 {0, ""},
                 {4,
                  "\xe2\x82\xac"
                  "a"},
                 {100,
                  "\xe2\x82\xac"
                  "a"}};
    for (auto &c : cases) {
        // A fresh array for each case, as truncation writes into it. The literal is split because
        // "a" is a hex digit and would otherwise be read as part of the escape before it.
        char text[] =
            "\xe2\x82\xac"
            "a";
        utf8_byte_truncate(text, c.bytes);
        EXPECT_STREQ(text, c.want) << c.bytes;
    }
    char t[16];
    strcpy(t, kMixed);
    utf8_char_truncate(t, 2);
    EXPECT_STREQ(t, "\xc3\xa9\xe2\x82\xac");
    // The earlier truncation changed the buffer, so the sample is copied in again before the next
    // operation.
    strcpy(t, kMixed);
    utf8_delete_front_chars(t, 2);
    EXPECT_STREQ(t, "a");
    strcpy(t, kMixed);
    utf8_delete_front_chars(t, 0);
    EXPECT_STREQ(t, kMixed);
}

TEST(QvUtf8, FirstCharacterAsUtf16)
{
    // Empty text gives 0, and characters of one to three bytes give their own value. A four-byte
    // character does not fit one unit and becomes a space, as do a stray continuation byte, cut
    // sequences and an invalid lead byte.
    struct {
        const char *text;
        uint16_t unit;
    } cases[] = {{"", 0},
                 {"A", 'A'},
                 {"\xc3\xa9", 0xE9},
                 {"\xe2\x82\xac", 0x20AC},
                 {"\xf0\x9f\x98\x80", 0x20},
                 {"\x80", 0x20},
                 {"\xc3", 0x20},
                 {"\xe2\x82"
                  "x",
                  0x20},
                 {"\xff", 0x20}};
    for (auto &c : cases) {
        // Starts at 1, a value no case expects, so a missing write would be noticed.
        uint16_t out = 1;
        EXPECT_EQ(convert_utf8_to_utf16_BMP(c.text, &out), c.unit) << c.text;
        EXPECT_EQ(out, c.unit);
    }
    uint16_t two[2];
    // Four bytes hold two UTF-16 units, so "ab" fits exactly without a terminator and "abc" does
    // not.
    EXPECT_EQ(convert_utf8_to_utf16("ab", two, 4), 0);
    EXPECT_EQ(two[1], 'b');
    EXPECT_EQ(convert_utf8_to_utf16("abc", two, 4), -1) << "destination too small";
    EXPECT_EQ(convert_utf8_to_utf16("\xc0\x80", two, 4), -1) << "overlong form";
}

// Converts into a vector with the given room and trims it to the units actually written. consumed,
// if given, receives the number of source bytes used, which shows where a stopped conversion would
// resume.
std::vector<uint16_t> toUtf16(const std::string &in, ConversionResult *result, size_t room = 64,
                              ConversionFlags flags = strictConversion, size_t *consumed = nullptr)
{
    std::vector<uint16_t> out(room);
    const UTF8 *s = (const UTF8 *)in.data();
    UTF16 *t = out.data();
    *result = ConvertUTF8toUTF16(&s, s + in.size(), &t, t + room, flags);
    if (consumed != nullptr)
        *consumed = (size_t)(s - (const UTF8 *)in.data());
    out.resize((size_t)(t - out.data()));
    return out;
}

TEST(ConvertUtf, Utf8ToUtf16)
{
    // U+1F600 becomes a pair: less 0x10000 it is 0xF600, whose upper ten bits 0x3D give D83D and
    // lower ten bits 0x200 give DE00. Illegal input writes nothing for the bad sequence, and a
    // sequence cut short keeps the output before it.
    struct {
        std::string in;
        ConversionResult result;
        std::vector<uint16_t> out;
    } cases[] = {
        {"a\xc3\xa9", conversionOK, {'a', 0xE9}},
        {"\xf0\x9f\x98\x80", conversionOK, {0xD83D, 0xDE00}},
        {"\xf4\x8f\xbf\xbf", conversionOK, {0xDBFF, 0xDFFF}},
        {"\xf4\x90\x80\x80", sourceIllegal, {}}, // above U+10FFFF
        {"\xed\xa0\x80", sourceIllegal, {}}, // encoded surrogate
        {"\xe0\x9f\xbf", sourceIllegal, {}}, // overlong three bytes
        {"\xc1\xbf", sourceIllegal, {}}, // overlong two bytes
        {"\xf5\x80\x80\x80", sourceIllegal, {}}, // lead above F4
        {"\xf8\x88\x80\x80\x80", sourceIllegal, {}}, // five bytes
        {"a\xe2\x82", sourceExhausted, {'a'}},
        {"\x80", sourceIllegal, {}},
        {"\xef\xbf\xbf", conversionOK, {0xFFFF}},
    };
    for (auto &c : cases) {
        ConversionResult r;
        EXPECT_EQ(toUtf16(c.in, &r), c.out) << c.in;
        EXPECT_EQ(r, c.result) << c.in;
    }
    ConversionResult r;
    size_t used = 0;
    // After "a" one unit is left but the pair needs two, so neither half is written and the source
    // stays at offset 1.
    EXPECT_EQ(toUtf16("a\xf0\x9f\x98\x80", &r, 2, strictConversion, &used), std::vector<uint16_t>{'a'});
    EXPECT_EQ(r, targetExhausted);
    EXPECT_EQ(used, 1u) << "the source stays on the character that did not fit";
}

TEST(ConvertUtf, Utf16Input)
{
    // A lone surrogate is illegal in strict mode, while lenient mode encodes it as three bytes:
    // D83D gives ED A0 BD. The last case covers the boundaries between one, two and three bytes.
    struct {
        std::vector<uint16_t> in;
        ConversionFlags flags;
        ConversionResult result;
        std::string utf8;
    } cases[] = {
        {{0xD83D, 0xDE00}, strictConversion, conversionOK, "\xf0\x9f\x98\x80"},
        {{0xD83D, 'a'}, strictConversion, sourceIllegal, ""},
        {{0xD83D, 'a'},
         lenientConversion,
         conversionOK,
         "\xed\xa0\xbd"
         "a"},
        {{'x', 0xD83D}, strictConversion, conversionOK, "x\xed\xa0\xbd"}, // high surrogate last: unchanged
        {{0xDE00}, strictConversion, sourceIllegal, ""},
        {{0xDE00}, lenientConversion, conversionOK, "\xed\xb8\x80"},
        {{0x7F, 0x80, 0x7FF, 0x800}, strictConversion, conversionOK, "\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80"},
    };
    for (auto &c : cases) {
        std::vector<UTF8> out(32);
        const UTF16 *s = c.in.data();
        UTF8 *t = out.data();
        // t is moved by the call, so the text from the start of out to t is exactly what was
        // written.
        EXPECT_EQ(ConvertUTF16toUTF8(&s, s + c.in.size(), &t, t + out.size(), c.flags), c.result);
        EXPECT_EQ(std::string((char *)out.data(), (char *)t), c.utf8);
    }
    std::vector<UTF32> wide(4);
    const UTF16 pair[] = {0xD83D, 0xDE00, 'b'};
    const UTF16 *s = pair;
    UTF32 *w = wide.data();
    // With room for one unit the pair joins into 0x1F600, and then "b" no longer fits. The source
    // therefore stops after the two units already used.
    EXPECT_EQ(ConvertUTF16toUTF32(&s, pair + 3, &w, w + 1, strictConversion), targetExhausted);
    EXPECT_EQ(wide[0], 0x1F600u);
    EXPECT_EQ(s, pair + 2);
}

TEST(ConvertUtf, Utf32Forms)
{
    // Two valid values come first, then one above U+10FFFF and one surrogate. In UTF-16 the valid
    // ones take 1 + 2 = 3 units, and strict mode stops on the third value.
    const UTF32 in[] = {0x41, 0x10FFFF, 0x110000, 0xD800};
    UTF16 out16[8];
    const UTF32 *s = in;
    UTF16 *t = out16;
    EXPECT_EQ(ConvertUTF32toUTF16(&s, in + 4, &t, out16 + 8, strictConversion), sourceIllegal);
    EXPECT_EQ(s, in + 2);
    EXPECT_EQ(t - out16, 3);
    // Both pointers were moved by the first call and must be set back. Lenient mode then replaces
    // each of the two bad values by U+FFFD, at indexes 3 and 4.
    s = in;
    t = out16;
    EXPECT_EQ(ConvertUTF32toUTF16(&s, in + 4, &t, out16 + 8, lenientConversion), conversionOK);
    EXPECT_EQ(out16[3], 0xFFFD);
    EXPECT_EQ(out16[4], 0xFFFD);
    UTF8 out8[16];
    s = in;
    UTF8 *t8 = out8;
    // Unlike the UTF-16 form, this one writes the replacement bytes EF BF BD even though it
    // reports illegal input.
    EXPECT_EQ(ConvertUTF32toUTF8(&s, in + 3, &t8, out8 + 16, strictConversion), sourceIllegal);
    EXPECT_EQ(std::string((char *)out8, (char *)t8), "A\xf4\x8f\xbf\xbf\xef\xbf\xbd");
    const UTF8 text[] = "\xe2\x82\xac\xf0\x9f\x98\x80";
    const UTF8 *s8 = text;
    UTF32 out32[4];
    UTF32 *t32 = out32;
    // The source length is 3 + 4 = 7 bytes, which leaves out the literal's terminator.
    EXPECT_EQ(ConvertUTF8toUTF32(&s8, text + 7, &t32, out32 + 4, strictConversion), conversionOK);
    EXPECT_EQ(out32[0], 0x20ACu);
    EXPECT_EQ(out32[1], 0x1F600u);
    EXPECT_TRUE(isLegalUTF8Sequence(text, text + 3));
    // The lead byte announces three bytes, so a range of two is rejected.
    EXPECT_FALSE(isLegalUTF8Sequence(text, text + 2));
    // The table goes by byte value alone: FC still reports 5 although sequences that long are
    // illegal, and a continuation byte reports 0.
    EXPECT_EQ(trailingBytesForUTF8[0xF0], 3);
    EXPECT_EQ(trailingBytesForUTF8[0xFC], 5);
    EXPECT_EQ(trailingBytesForUTF8[0xBF], 0);
}

} // namespace
