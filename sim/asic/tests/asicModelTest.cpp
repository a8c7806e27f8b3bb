// The ASIC model: board files, regions and the PCI text.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "asicModel.h"

namespace {

using namespace asicsim;

// Each test gets its own temporary folder, writes small board, image or PCI files into it, and
// checks what the model makes of them. Whole-board tests go through Model::load and then inspect
// the ASICs, their memory domains and the PCI functions, while the range and PCI text tests call
// Region and parsePciText directly. Refused input counts as much as accepted input: bad board
// files must give a message naming the fault, and ranges are tried right at their ends and one
// byte past.
class AsicModelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the X's in place, so this must be a writable array and not a pointer
        // to a literal.
        char tmpl[] = "/tmp/asicmodel-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir = tmpl;
    }
    void TearDown() override { ASSERT_EQ(system(("rm -rf '" + dir + "'").c_str()), 0); }
    std::string put(const std::string &name, const std::string &text)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before a caller loads it.
        std::ofstream(dir + "/" + name, std::ios::binary) << text;
        return dir + "/" + name;
    }
    std::string dir;
};

TEST_F(AsicModelTest, BoardFileFields)
{
    put("bus.pci",
        "00:00.0 Host bridge\n00: 50 51 3f 11 00 00 00 00 00 00 00 00 00 00 01 00\n"
        "10: 00 00 00 00 00 00 00 00 00 01 02 00 00 00 00 00\n");
    Model m;
    std::string why;
    // Region, word, eeprom and gpio lines apply to the asic line above them, so they all land in
    // asics[0].
    ASSERT_TRUE(m.load(put("b",
                           "# two ASICs\nasic 0x2950 256 B 2 0 -1 400 0xC0000000 3\n"
                           "region 1 0x100000 fill 0xAA\nword 1 0x2400 0x12345678\n"
                           "eeprom 4 0xFF 7\neeprom-stops 7\ngpio 3 1\n"
                           "asic 0x1131 64 A 1 9 2 533 0 0\npci bus.pci\nfail 0x1A1A\n"),
                       &why))
        << why;
    ASSERT_EQ(m.asics.size(), 2u);
    const Asic &a = *m.asics[0];
    EXPECT_EQ(a.kind, 0x2950u);
    EXPECT_EQ(a.memMb, 256);
    EXPECT_EQ(a.revLetter, uint32_t('B'));
    EXPECT_EQ(a.boardRev, -1);
    EXPECT_EQ(a.memError, 3u);
    // One eeprom line fills consecutive bytes from its offset: 0xFF at 4, then 7 at 5.
    EXPECT_EQ(a.eeprom[4], 0xFF);
    EXPECT_EQ(a.eeprom[5], 7);
    EXPECT_EQ(a.eepromStops, 7u);
    // Pin 3 set to 1 is bit 3 of the mask, 1 << 3 = 8.
    EXPECT_EQ(a.gpio, 8u);
    uint32_t v = 0;
    ASSERT_TRUE(a.domain(1)->read(0x2400, &v, 4));
    EXPECT_EQ(v, 0x12345678u);
    // The word after the written one still holds the fill byte, four times over.
    ASSERT_TRUE(a.domain(1)->read(0x2404, &v, 4));
    EXPECT_EQ(v, 0xAAAAAAAAu);
    EXPECT_EQ(a.domain(2), nullptr);
    ASSERT_EQ(m.pci.size(), 1u);
    // Config words are little-endian: bytes 50 51 3f 11 read as 0x113F5150.
    EXPECT_EQ(m.pci[0].word(0), 0x113F5150u);
    EXPECT_EQ(m.pci[0].config[0x1A], 2);
    EXPECT_EQ(m.pciAt(0, 0, 1), nullptr);
    EXPECT_EQ(m.failing, std::vector<uint32_t>{0x1A1A});
}

TEST_F(AsicModelTest, BadBoardFilesAreRefused)
{
    // The fault is a piece of the expected message, not all of it. The limits are missed narrowly:
    // a word at 13 in a 16-byte region would end at 17, and 0x100000000 needs 33 bits.
    struct Case {
        const char *text;
        const char *fault;
    } cases[] = {
        {"region 1 16\n", "before the first asic"},
        {"asic 1 2 B 3 4 5 6 7\n", "nine values"},
        {"asic 1 2 7 3 4 5 6 7 8\n", "not a letter"},
        {"asic 1 x B 3 4 5 6 7 8\n", "not a number"},
        {"asic 0x100000000 1 B 3 4 5 6 7 8\n", "not a number"},
        {"asic 1 1 B 1 1 1 1 1 1\nregion 1 16\nregion 1 32\n", "twice"},
        {"asic 1 1 B 1 1 1 1 1 1\nregion 1 16\nword 1 13 5\n", "outside"},
        {"asic 1 1 B 1 1 1 1 1 1\nregion 2 16 fill 256\n", "byte"},
        {"asic 1 1 B 1 1 1 1 1 1\nregion 2 16 image missing.img\n", "image"},
        {"asic 1 1 B 1 1 1 1 1 1\neeprom 127 1 2\n", "beyond"},
        {"asic 1 1 B 1 1 1 1 1 1\ngpio 32 1\n", "gpio"},
        {"asic 1 1 B 1 1 1 1 1 1\nasic 1 1 B 1 1 1 1 1 1\nasic 1 1 B 1 1 1 1 1 1\n"
         "asic 1 1 B 1 1 1 1 1 1\nasic 1 1 B 1 1 1 1 1 1\n",
         "more than four"},
        {"asic 1 1 B 1 1 1 1 1 1\nfrobnicate\n", "unknown statement"},
        {"asic 1 1 B 1 1 1 1 1 1\npci missing.pci\n", "pci"},
    };
    for (const Case &c : cases) {
        Model m;
        std::string why;
        EXPECT_FALSE(m.load(put("b", c.text), &why)) << c.text;
        EXPECT_NE(why.find(c.fault), std::string::npos) << c.text << " gave " << why;
        // Many cases begin with a valid asic line, so this shows that a failed load leaves no
        // half-built board behind.
        EXPECT_TRUE(m.asics.empty());
    }
}

TEST_F(AsicModelTest, RegionsCheckEveryRange)
{
    Region r(0x10000, 0x5A);
    uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // 0xFFFC + 4 is exactly the region's size, 0x10000; the next write starts one byte later and
    // must fail.
    EXPECT_TRUE(r.write(0xFFFC, b, 4));
    EXPECT_FALSE(r.write(0xFFFD, b, 4));
    EXPECT_FALSE(r.write(0xFFFFFFFF, b, 2)); // wraps past 32 bits
    EXPECT_FALSE(r.contains(0, 0x10001));
    // An empty range is allowed even at the very end.
    EXPECT_TRUE(r.contains(0x10000, 0));
    uint8_t got[8];
    ASSERT_TRUE(r.read(0xFFF8, got, 8)); // across a written and an unwritten stretch
    EXPECT_EQ(got[0], 0x5A);
    EXPECT_EQ(got[4], 1);
    EXPECT_EQ(got[7], 4);
    ASSERT_TRUE(r.write(0x0FFE, b, 4)); // across two pages
    ASSERT_TRUE(r.read(0x0FFE, got, 4));
    EXPECT_EQ(got[3], 4);
    // Clearing writes zeros and does not bring back the 0x5A fill.
    ASSERT_TRUE(r.clear(0, 0x2000));
    ASSERT_TRUE(r.read(0x0FFE, got, 4));
    EXPECT_EQ(got[0], 0);
    EXPECT_FALSE(r.clear(0xFFFF, 2));
}

TEST_F(AsicModelTest, ImageRegionKeepsTheFileAsItWas)
{
    std::string image(8192, '\0');
    for (size_t i = 0; i < image.size(); ++i)
        image[i] = char(i * 7);
    put("mem.img", image);
    Model m;
    std::string why;
    ASSERT_TRUE(m.load(put("b", "asic 0x1131 1 A 1 0 0 1 0 0\nregion 2 8192 image mem.img\n"), &why)) << why;
    uint8_t got[4];
    ASSERT_TRUE(m.asics[0]->domain(2)->read(8188, got, 4));
    EXPECT_EQ(got[3], uint8_t(8191 * 7));
    ASSERT_TRUE(m.asics[0]->domain(2)->write(0, "abcd", 4));
    // Offset 4 plus 8188 bytes ends exactly at 8192, and the write of "abcd" stopped just before
    // byte 4, so the image's 28 is still there.
    EXPECT_EQ(m.asics[0]->domain(2)->direct(4, 8188)[0], uint8_t(4 * 7));
    EXPECT_EQ(m.asics[0]->domain(2)->direct(4, 8189), nullptr);
    EXPECT_EQ(Region(16, 0).direct(0, 4), nullptr); // sparse: no bytes in place
    std::ifstream in(dir + "/mem.img", std::ios::binary);
    EXPECT_EQ(in.get(), 0); // private: the file is not written
    Model small;
    // The region asks for one byte more than the 8192 in the file.
    EXPECT_FALSE(small.load(put("c", "asic 0x1131 1 A 1 0 0 1 0 0\nregion 2 8193 image mem.img\n"), &why));
}

TEST_F(AsicModelTest, PciTextRoundTripsAndRefusesBadLines)
{
    std::vector<PciFunction> fs;
    std::string why;
    // The domain prefix is optional, rows may be short or skipped, and a function may have no rows
    // at all.
    ASSERT_TRUE(
        parsePciText("0000:55:00.1 Bridge: x\n00: 86 80 01 02\n30: 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f 10\n"
                     "\nff:1f.7 x\n",
                     &fs, &why))
        << why;
    ASSERT_EQ(fs.size(), 2u);
    EXPECT_EQ(fs[0].bus, 0x55u);
    EXPECT_EQ(fs[0].function, 1u);
    EXPECT_EQ(fs[0].word(0), 0x02018086u);
    EXPECT_EQ(fs[0].word(0x3C), 0x100F0E0Du);
    std::vector<PciFunction> again;
    ASSERT_TRUE(parsePciText(pciText(fs), &again, &why)) << why;
    ASSERT_EQ(again.size(), 2u);
    EXPECT_EQ(memcmp(again[0].config, fs[0].config, 64), 0);
    EXPECT_EQ(again[1].device, 31u);
    // In order: a row before any function, an offset that is not a multiple of 16, one-digit
    // bytes, device 0x20 (the highest is 0x1f), 17 bytes in a row, and plain text.
    const char *bad[] = {"00: 01\n",
                         "00:00.0 x\n05: 01\n",
                         "00:00.0 x\n00: 1 2\n",
                         "00:20.0 x\n",
                         "00:00.0 x\n00: 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n",
                         "hello\n"};
    for (const char *t : bad)
        EXPECT_FALSE(parsePciText(t, &again, &why)) << t;
}

} // namespace
