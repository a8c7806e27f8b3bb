// panelview: the frame buffer file read, drawn with half blocks in 24-bit colour and scaled to
// the terminal, typed keys turned into panel keys and appended to the key file.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "PanelView.h"

using namespace panelview;

namespace {

// A temporary run folder with its preboot subfolder, removed with everything in it when the test's
// scope ends, also after a failed ASSERT.
struct Dir {
    Dir()
    {
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a literal.
        char t[] = "/tmp/panelviewXXXXXX";
        path = mkdtemp(t);
        system(("mkdir -p " + path + "/preboot").c_str());
    }
    ~Dir() { system(("rm -rf " + path).c_str()); }
    std::string path;
};

// Writes a panel file with the backlight on and LED bytes 3 0 0 0, which the status line checks
// expect. The size of px is deliberately not tied to w and h, so a test can write a file that is
// too short.
void writeFb(const std::string &path, uint32_t w, uint32_t h, const std::vector<uint32_t> &px, uint32_t seq = 1)
{
    uint8_t head[64] = {0};
    memcpy(head, "QVPANEL1", 8);
    memcpy(head + 8, &w, 4);
    memcpy(head + 12, &h, 4);
    memcpy(head + 16, &seq, 4);
    uint32_t on = 1;
    memcpy(head + 20, &on, 4);
    head[24] = 3;
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(head, 1, 64, f);
    fwrite(px.data(), 4, px.size(), f);
    fclose(f);
}

// Counts matches that do not overlap. what must not be empty, or the search would never advance.
size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t at = 0; (at = s.find(what, at)) != std::string::npos; at += what.size())
        ++n;
    return n;
}

TEST(PanelView, HalfBlocksCarryTwoPixelRows)
{
    Dir d;
    std::string fb = d.path + "/preboot/panel.fb";
    std::vector<uint32_t> px;
    for (uint32_t row : {0xFF0000u, 0x00FF00u, 0x0000FFu, 0xFFFFFFu})
        for (int x = 0; x < 4; ++x)
            px.push_back(row);
    writeFb(fb, 4, 4, px);
    Picture p;
    ASSERT_TRUE(readPicture(fb, &p));
    // Three rows leave two for cells after the status line, so 4x4 pixels fit at scale 1: four
    // cells a row, two rows.
    std::string s = render(p, 4, 3);
    EXPECT_EQ(4u, count(s, "\x1b[38;2;255;0;0m\x1b[48;2;0;255;0m\xe2\x96\x80")) << "red over green";
    EXPECT_EQ(4u, count(s, "\x1b[38;2;0;0;255m\x1b[48;2;255;255;255m\xe2\x96\x80")) << "blue over white";
    EXPECT_NE(std::string::npos, s.find("4x4  LED 3 0 0 0  backlight on"));
}

TEST(PanelView, ScaledToThePane)
{
    struct Case {
        uint32_t w, h;
        // The second case traces as max(800 / 200, 600 / 60) = 10, so 80x30 cells; the third would
        // scale below 1 and is held at 1.
        unsigned cols, rows, cellsWide, cellsHigh;
    } cases[] = {
        {800, 300, 80, 21, 80, 15}, // width-bound: 10 pixels a cell
        {800, 600, 200, 31, 80, 30}, // height-bound: 30 rows of cells hold 600 pixels at scale 10
        {160, 64, 200, 60, 160, 32}, // never enlarged
    };
    for (const Case &c : cases) {
        Picture p;
        p.width = c.w;
        p.height = c.h;
        p.pixels.assign((size_t)c.w * c.h, 0x123456);
        std::string s = render(p, c.cols, c.rows);
        EXPECT_EQ((size_t)c.cellsWide * c.cellsHigh, count(s, "\xe2\x96\x80")) << c.w << "x" << c.h;
        // Only cell rows end in a line break, so the status line does not add to the count.
        EXPECT_EQ((size_t)c.cellsHigh, count(s, "\r\n")) << c.w << "x" << c.h;
    }
}

TEST(PanelView, DamagedFilesAreNotRead)
{
    Dir d;
    std::string fb = d.path + "/preboot/panel.fb";
    Picture p;
    EXPECT_FALSE(readPicture(fb, &p)) << "missing";
    writeFb(fb, 4, 4, std::vector<uint32_t>(15, 0)); // one pixel short
    EXPECT_FALSE(readPicture(fb, &p));
    writeFb(fb, 4, 4, std::vector<uint32_t>(16, 0));
    // Opened for update, the file keeps its valid size and pixels; only the first two bytes
    // change, so the magic alone causes the refusal.
    FILE *f = fopen(fb.c_str(), "r+b");
    fwrite("XX", 1, 2, f);
    fclose(f);
    EXPECT_FALSE(readPicture(fb, &p)) << "another magic";
}

TEST(PanelView, TypedKeysBecomePanelKeys)
{
    // A key of 0 still reports the bytes taken, which lets a caller step over input that names no
    // key.
    struct Case {
        std::string in;
        char key;
        size_t used;
    } cases[] = {
        {"\x1b[A", 'U', 3}, {"\x1b[B", 'D', 3}, {"\x1b[D", 'B', 3}, {"\x1b[C", 'S', 3}, {"\r", 'S', 1},
        {"\x7f", 'B', 1},   {"h", 'H', 1},      {"m", 'M', 1},      {"c", 'C', 1},      {"5", '5', 1},
        {"#", '#', 1},      {"z", 0, 1},        {"\x1b[Z", 0, 3},
    };
    for (const Case &c : cases) {
        size_t used = 0;
        EXPECT_EQ(c.key, panelKey(c.in, &used)) << c.in;
        EXPECT_EQ(c.used, used) << c.in;
    }
    Dir d;
    std::string keys = d.path + "/preboot/panel.keys";
    ASSERT_TRUE(sendKey(keys, 'S'));
    // The second call must leave the first key's lines in place.
    ASSERT_TRUE(sendKey(keys, 'M'));
    FILE *f = fopen(keys.c_str(), "r");
    char buf[128] = {0};
    // One byte stays unread so that the zeroed buffer remains a terminated string.
    fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    EXPECT_STREQ("press S\nrelease\npress M\nrelease\n", buf);
}

TEST(PanelView, OncePrintsOnePicture)
{
    Dir d;
    writeFb(d.path + "/preboot/panel.fb", 2, 2, {1, 2, 3, 4});
    // Runs the real program, whose --once mode needs no terminal and ends by itself.
    FILE *p = popen((std::string(PANELVIEW) + " --once 10x5 " + d.path).c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    // pclose waits for the program and returns its exit status, so 0 also proves that the picture
    // was read.
    EXPECT_EQ(0, pclose(p));
    EXPECT_NE(std::string::npos, out.find("2x2  LED 3 0 0 0")) << out;
}

} // namespace
