// Text-job auto-sense on the bytes of typical job starts.
#include <string>

#include <gtest/gtest.h>

#include "autoSense.h"

namespace {

// The size is passed on its own, so a zero byte inside the string counts as data and does not end
// it.
int sense(const std::string &bytes)
{
    return autoSenseTextJob(reinterpret_cast<const unsigned char *>(bytes.data()), (int)bytes.size());
}

TEST(AutoSense, BinaryBytes)
{
    // The values sit on both sides of each edge: 6 and 7, 13 and 14, 31 and 32, 127 and 128.
    // Escape, 27, counts as binary.
    struct {
        int byte;
        int binary;
    } cases[] = {{0, 1},  {6, 1},  {7, 0},  {9, 0},   {13, 0},  {14, 1},
                 {27, 1}, {31, 1}, {32, 0}, {127, 0}, {128, 1}, {255, 1}};
    for (auto &c : cases)
        EXPECT_EQ(autoSenseIsBinary((unsigned char)c.byte) != 0, c.binary != 0) << c.byte;
}

TEST(AutoSense, ClassifiesJobStarts)
{
    // Fewer than four bytes give -1 whatever they hold, 0 means plain text, and 1 means binary
    // data or a PostScript header. "%!PS" counts after white space anywhere, but "%!" with a space
    // or line feed counts only as the very first bytes.
    struct {
        const char *name;
        // A literal holding a zero byte needs its length spelled out, or the string would stop
        // there.
        std::string bytes;
        int result;
    } cases[] = {
        {"three bytes", "abc", -1},
        {"three binary bytes", std::string("\x1b\x1b\x1b", 3), -1},
        {"nothing", "", -1},
        {"\"%! \" alone is three bytes", "%! ", -1},
        {"plain text", "Hello, printer.\r\n", 0},
        {"begins with %!PS", "%!PS-Adobe-3.0\n%%Title: x\n", 1},
        {"%!PS after a space mid-line", "see the %!PS file", 1},
        {"%!PS at the start of a later line", "first line\n%!PS\n", 1},
        {"%!PS after a tab", "\t%!PSx", 1},
        {"begins with %! and a space", "%! job", 1},
        {"begins with %! and a line feed", "%!\nshowpage", 1},
        {"%! and a space after the first word", "word %! not a header", 0},
        {"%! and a space on a later line", "ab\n%! x", 0},
        {"%! at the end of a word", "abc%! x", 0},
        {"%!PS inside a word", "abc%!PS", 0},
        {"%!P then whitespace", "%!P\nmore", 0},
        {"%!PX", "%!PX and so on", 0},
        {"double percent", "%%!PS", 0},
        {"escape sequence",
         "\x1b"
         "E text",
         1},
        {"escape late in the data", "plain text then \x1b&l0O", 1},
        {"byte 128", "caf\x80 au lait", 1},
        {"byte 255 at the end", "text\xff", 1},
        {"byte 0", std::string("abcd\0efg", 8), 1},
        {"form feeds, tabs and carriage returns", "col1\tcol2\r\npage\fnext\x0b\x07\x08", 0},
        {"byte 127",
         "del\x7f"
         "char",
         0},
    };
    for (auto &c : cases)
        EXPECT_EQ(sense(c.bytes), c.result) << c.name;
    // A null pointer gives -1 even with a length that would otherwise be enough.
    EXPECT_EQ(autoSenseTextJob(nullptr, 10), -1);
}

} // namespace
