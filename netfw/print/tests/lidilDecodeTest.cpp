// The LIDIL page read back: a small decoder of the command frames and the run-length sweep
// blocks rebuilds each rendered line's dots and reads its characters with the page's font;
// the compressor's runs on tables of blocks.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../cfgPrintJob.h"
#include "../cfgPrintMgr.h"
#include "dmKeys01.h"
#include "dmLib.h"

namespace {

uint16_t be16(const uint8_t *p) { return (uint16_t)(p[0] << 8 | p[1]); }

// The words of a block from its sent data; false on a malformed run.
bool expand(const uint8_t *data, int length, int words, std::vector<uint16_t> *out)
{
    out->clear();
    if (length == 2 * words) {
        for (int i = 0; i < words; i++)
            out->push_back(be16(data + 2 * i));
        return true;
    }
    for (int at = 0; at + 2 <= length;) {
        uint16_t head = be16(data + at);
        int count = (head & 0x0FFF) + 1;
        at += 2;
        switch (head & 0xF000) {
        case 0x4000:
            if (at + 2 * count > length)
                return false;
            for (int i = 0; i < count; i++)
                out->push_back(be16(data + at + 2 * i));
            at += 2 * count;
            break;
        case 0x1000: out->insert(out->end(), (size_t)count, 0x0000); break;
        case 0x2000: out->insert(out->end(), (size_t)count, 0xFFFF); break;
        case 0x3000:
            if (at + 2 > length)
                return false;
            out->insert(out->end(), (size_t)count, be16(data + at));
            at += 2;
            break;
        default: return false;
        }
    }
    return (int)out->size() == words;
}

struct Sweep {
    uint32_t position;
    std::vector<std::vector<uint16_t>> blocks;
};

struct Decoded {
    std::vector<Sweep> sweeps;
    int pages = 0;
    bool started = false, ended = false;
    std::vector<int> sequence;
    std::string error;
};

Decoded decode(const std::string &job)
{
    Decoded d;
    const uint8_t *p = (const uint8_t *)job.data();
    size_t n = job.size();
    for (size_t at = 0; at < n;) {
        if (at + 16 > n || p[at] != 0x24) {
            d.error = "no frame at " + std::to_string(at);
            return d;
        }
        uint16_t length = be16(p + at + 1);
        if (length < 16 || at + length > n || p[at + length - 1] != 0x24) {
            d.error = "bad frame length at " + std::to_string(at);
            return d;
        }
        uint8_t kind = p[at + 5];
        if (kind == 0x04 && length == 16) {
            int dataLength = be16(p + at + 8);
            int raw = be16(p + at + 10);
            d.sequence.push_back(be16(p + at + 6));
            std::vector<uint16_t> words;
            if (d.sweeps.empty() || raw != 208 || at + 16 + dataLength > n ||
                !expand(p + at + 16, dataLength, raw / 2, &words)) {
                d.error = "bad block at " + std::to_string(at);
                return d;
            }
            d.sweeps.back().blocks.push_back(words);
            at += 16 + (size_t)dataLength;
            continue;
        }
        if (kind == 0x03)
            d.sweeps.push_back(
                {(uint32_t)p[at + 14] << 24 | (uint32_t)p[at + 15] << 16 | (uint32_t)p[at + 16] << 8 | p[at + 17], {}});
        else if (kind == 0x02)
            d.pages++;
        else if (kind == 0x00 && p[at + 10] == 0)
            d.started = true;
        else if (kind == 0x00 && p[at + 10] == 1)
            d.ended = true;
        at += length;
    }
    return d;
}

bool dot(const Sweep &s, int row, int column)
{
    return (s.blocks[(size_t)column / 16][(size_t)row] & (0x8000 >> (column % 16))) != 0;
}

// The characters of a line rendered at the scale; '?' for a cell that is no glyph.
std::string read(const Sweep &s, int scale)
{
    std::string text;
    int cells = (int)s.blocks.size() * 16 / (9 * scale);
    for (int c = 0; c < cells; c++) {
        uint8_t rows[12] = {};
        for (int r = 0; r < 12; r++)
            for (int d = 1; d <= 8; d++)
                if (dot(s, 2 * scale + r * scale, 9 * scale * c + d * scale))
                    rows[r] |= (uint8_t)(0x80 >> (d - 1));
        char found = '?';
        for (int code = 32; code < 127 && found == '?'; code++)
            if (!islower(code) && memcmp(lidilGlyph(code), rows, 12) == 0)
                found = (char)code;
        text += found;
    }
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

std::string upper(std::string s)
{
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

std::string produceLidil(int bufferSize)
{
    CfgPrintMgr::Steps steps;
    std::unique_ptr<CfgPrintJob> job(CfgPrintMgr::makeJob(cPdlLidil, cCfgRequestConfig, 0, 1, 1, bufferSize));
    std::string out;
    for (int more = 1, n = 0; more; n++) {
        if (n > 0)
            job->len = 0;
        more = CfgPrintMgr::fillPiece(job.get(), steps);
        EXPECT_LT(job->len, bufferSize);
        out.append(job->buffer, (size_t)job->len);
    }
    return out;
}

TEST(LidilPage, DecodesBackToTheBitmapLines)
{
    std::string job = produceLidil(cCfgPrintBufferSize);
    Decoded d = decode(job);
    ASSERT_EQ(d.error, "");
    EXPECT_TRUE(d.started);
    EXPECT_TRUE(d.ended);
    EXPECT_EQ(d.pages, 1);
    for (size_t k = 0; k < d.sequence.size(); k++)
        ASSERT_EQ(d.sequence[k], (int)(k & 0x7FFF));
    // The page's lines as the text builder gives them, non-empty ones rendered.
    std::vector<std::string> expected;
    char line[256];
    configPageGetEioLineEncoded(0, 10, line, 0, -2, 10, 1);
    expected.push_back(upper(std::string(line) + "( ENGLISH - LIDIL )"));
    for (int k = 1; configPageGetEioLineEncoded(k, 10, line, 0, -2, 10, 1) >= 0; k++)
        if (line[0] != '\0') {
            // A sweep's characters, its trailing blanks not drawn.
            std::string shown = upper(line).substr(0, 150 * 16 / (9 * 3));
            expected.push_back(shown.substr(0, shown.find_last_not_of(' ') + 1));
        }
    expected.push_back("PAGE  1 OF 1");
    ASSERT_EQ(d.sweeps.size(), expected.size());
    for (size_t k = 0; k < d.sweeps.size(); k++) {
        SCOPED_TRACE(k);
        EXPECT_EQ(d.sweeps[k].blocks.size(), 150u) << "every rendered line is 150 blocks";
        EXPECT_EQ(read(d.sweeps[k], k == 0 ? 4 : 3), expected[k]);
        if (k > 0) {
            EXPECT_GT(d.sweeps[k].position, d.sweeps[k - 1].position);
        }
    }
    EXPECT_EQ(d.sweeps[0].position, 36u * 100 / 3);
    EXPECT_EQ(job, produceLidil(9000)) << "the same job in smaller pieces";
}

TEST(LidilCompress, RunsOnTablesOfBlocks)
{
    auto block = [](std::vector<uint16_t> words) {
        std::vector<uint8_t> b;
        for (uint16_t w : words) {
            b.push_back((uint8_t)(w >> 8));
            b.push_back((uint8_t)w);
        }
        return b;
    };
    auto distinct = [](int n, int from) {
        std::vector<uint16_t> w;
        for (int i = 0; i < n; i++)
            w.push_back((uint16_t)(from + 7 * i + 1));
        return w;
    };
    struct Case {
        const char *name;
        std::vector<uint16_t> words;
        bool compressed;
        std::vector<uint8_t> output;
    };
    std::vector<uint16_t> five = {0x1111, 0x2222, 0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A, 0x3333};
    std::vector<uint16_t> six = {0x1111, 0x2222, 0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A, 0x5A5A, 0x3333};
    std::vector<uint16_t> ones(30, 0xFFFF);
    std::vector<Case> cases = {
        {"104 zero words", std::vector<uint16_t>(104, 0), true, {0x10, 0x67}},
        {"all different", distinct(104, 0), false, {}},
        {"five equal stay literal",
         [&] {
             auto w = five;
             auto t = std::vector<uint16_t>(96, 0);
             w.insert(w.end(), t.begin(), t.end());
             return w;
         }(),
         true,
         {0x40, 0x07, 0x11, 0x11, 0x22, 0x22, 0x5A, 0x5A, 0x5A, 0x5A,
          0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x33, 0x33, 0x10, 0x5F}},
        {"six equal repeat",
         [&] {
             auto w = six;
             auto t = std::vector<uint16_t>(95, 0);
             w.insert(w.end(), t.begin(), t.end());
             return w;
         }(),
         true,
         {0x40, 0x01, 0x11, 0x11, 0x22, 0x22, 0x30, 0x05, 0x5A, 0x5A, 0x40, 0x00, 0x33, 0x33, 0x10, 0x5E}},
        {"ones",
         [&] {
             auto w = ones;
             auto t = std::vector<uint16_t>(74, 0);
             w.insert(w.end(), t.begin(), t.end());
             return w;
         }(),
         true,
         {0x20, 0x1D, 0x10, 0x49}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> in = block(c.words);
        uint8_t out[2100];
        const uint8_t *data = nullptr;
        int length = 0;
        ASSERT_EQ(Compress_Data(in.data(), out, (int)in.size(), &data, &length), 0);
        EXPECT_EQ(data == out, c.compressed);
        if (c.compressed) {
            EXPECT_EQ(std::vector<uint8_t>(data, data + length), c.output);
        } else {
            EXPECT_EQ(length, (int)in.size());
        }
        std::vector<uint16_t> back;
        ASSERT_TRUE(expand(data, length, (int)c.words.size(), &back));
        EXPECT_EQ(back, c.words);
    }
    uint8_t odd[3] = {1, 2, 3}, out[16];
    const uint8_t *data = nullptr;
    int length = 0;
    EXPECT_EQ(Compress_Data(odd, out, 3, &data, &length), -1);
    EXPECT_EQ(data, odd);
    EXPECT_EQ(length, 3);
}

// Random blocks of few values (long runs and short ones) come back whole.
TEST(LidilCompress, RandomBlocksRoundTrip)
{
    srand(108);
    for (int k = 0; k < 2000; k++) {
        std::vector<uint8_t> in(208);
        uint16_t w = 0;
        for (size_t i = 0; i < in.size(); i += 2) {
            if (rand() % 4 == 0)
                w = (uint16_t)(rand() % 3 == 0 ? 0 : rand() % 3 == 0 ? 0xFFFF : rand() % 5);
            in[i] = (uint8_t)(w >> 8);
            in[i + 1] = (uint8_t)w;
        }
        uint8_t out[2100];
        const uint8_t *data = nullptr;
        int length = 0;
        ASSERT_EQ(Compress_Data(in.data(), out, 208, &data, &length), 0);
        std::vector<uint16_t> back, words;
        for (size_t i = 0; i < in.size(); i += 2)
            words.push_back(be16(&in[i]));
        ASSERT_TRUE(expand(data, length, 104, &back)) << k;
        ASSERT_EQ(back, words) << k;
        if (data == out) {
            EXPECT_LT(length, 208 * 90 / 100);
        }
    }
}

TEST(LidilCompress, OutputPastItsLimitIsNeverSent)
{
    // 3000 distinct words would need more than the 2048-byte output.
    std::vector<uint8_t> in;
    for (int i = 0; i < 1500; i++) {
        in.push_back((uint8_t)(i >> 8));
        in.push_back((uint8_t)i);
    }
    for (int i = 0; i < 1500; i++) {
        in.push_back(0);
        in.push_back(0);
    }
    std::vector<uint8_t> out(2100);
    const uint8_t *data = nullptr;
    int length = 0;
    ASSERT_EQ(Compress_Data(in.data(), out.data(), (int)in.size(), &data, &length), 0);
    EXPECT_EQ(data, in.data()) << "a cut output would lose the data";
    EXPECT_EQ(length, (int)in.size());
}

TEST(LidilSweep, SequenceWrapsAndEmptyLineOnlyMoves)
{
    LidilCfg job(cCfgRequestConfig);
    job.bufferSize = 20000;
    job.buffer = new char[20001];
    job.initCfgPrintJob();
    int framed = job.len;
    job.sequence = 0x7FFF;
    uint16_t zero[104] = {};
    job.SendBuffer(0, zero);
    EXPECT_EQ(job.sequence, 0);
    EXPECT_EQ(job.len, framed + 16 + 2);
    EXPECT_EQ(std::string(job.buffer + framed, 18),
              std::string("\x24\x00\x10\x00\x00\x04\x7F\xFF\x00\x02\x00\xD0\xFF\xFF\xFF\x24\x10\x67", 18));
    int before = job.len;
    EXPECT_EQ(job.imageSweep(1000, "", 3, 0), 400);
    EXPECT_EQ(job.len, before) << "an empty line sends nothing";
}

} // namespace
