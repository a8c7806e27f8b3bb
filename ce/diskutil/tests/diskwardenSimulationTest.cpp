// The print jobs and the file-access simulation on a FAT32 partition "Customer" (the main cases
// on an exFAT one too): the jobs' files made and deleted, the debug test's files as mcopy (the
// exFAT checker's reader) reads them, 0 and 100 threads on a fast clock, the simulation file's
// parser fed in random pieces, and replays timed on a stepped clock.
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "Diskwarden.h"
#include "ceSim.h"
#include "ceTestKit.h"
#include "consoleCapture.h"
#include "fatImage.h"

using namespace cetest;

namespace {

using Jobs = FatImage;
using JobsOn = OnBothKinds<FatImage>;
INSTANTIATE_TEST_SUITE_P(Kinds, JobsOn, ::testing::Bool(), kindName);

constexpr uint32_t kSource = 1u << 20;

TEST_F(Jobs, UsageLines)
{
    EXPECT_EQ(run({u"MonoPrint", u"Customer", u"TestFile"}),
              "MonoPrint <Partition Name> <File name> <number of files to use>\r\n\texample: MonoPrint Customer "
              "TestFile 5\r\nThis would run 5 mono print file emulations verifing data\r\n");
    EXPECT_EQ(run({u"MultipleFiles", u"Customer"}),
              "MultipleThreads <Partition Name> <File name> <number of threads to use>\r\n\texample: MultipleThreads "
              "Customer TestFile 5\r\nThis would start 5 threads reading/writing to disk\r\n");
    EXPECT_EQ(run({u"FileSimulation", u"\\sim.txt", u"\\Customer", u"25", u"1"}),
              "\r\nFileSimulation <Path to simulation file> <Path to test directory> <number of pages in simulation> "
              "<number of loops> <verbose> \r\nFileSimulation \\simFile.txt \\Customer 25 1 y \r\n  -- If doing "
              "performance set verbose to no\r\n");
    EXPECT_EQ(run({u"FileSimulation", u"\\sim.txt", u"\\Customer", u"0", u"1", u"n"}), "numPages needs to be > 0\r\n");
    EXPECT_EQ(run({u"FileSimulation", u"\\sim.txt", u"\\Customer", u"2", u"-1", u"n"}), "numLoops needs to be > 0\r\n");
}

TEST_P(JobsOn, MonoPrintRunsTenJobsAtMost)
{
    std::string out = run({u"MonoPrint", u"Customer", u"TestFile", u"25"});
    for (int j = 0; j < 10; ++j) {
        std::string strips = "Customer\\TestFile" + std::to_string(j);
        EXPECT_TRUE(has(out, "SimulateMonoPrintFile: file: " + strips + ", file: " + strips + "_NonRandom\r\n")) << j;
        EXPECT_TRUE(has(out, "SUCCESS: (" + strips + "_NonRandom)  NonRandom Full Buffer read compare\r\n")) << out;
        EXPECT_TRUE(has(out, "SUCCESS: (" + strips + ")  Write buffer MATCHES original buffer !!!!!\r\n"));
        EXPECT_TRUE(has(out, "SUCCESS: (" + strips + ")  Read buffer MATCHES write buffer\r\n"));
        EXPECT_TRUE(has(out, "SUCCESS:  (" + strips + ") Entire Buffer compare to write buffer compare!!!!\r\n"));
    }
    EXPECT_EQ(count(out, "SimulateMonoPrintFile"), 10u);
    EXPECT_FALSE(has(out, "ERROR")) << out;
    EXPECT_FALSE(holds("TESTFILE")) << "the jobs' files are deleted";
    EXPECT_EQ(fsck(), 0);
}

TEST_F(Jobs, MonoPrintJobOnAMissingFolder)
{
    std::string out = run({u"MonoPrint", u"\\Customer\\Nowhere", u"T", u"1"});
    EXPECT_EQ(out,
              "SimulateMonoPrintFile: file: \\Customer\\Nowhere\\T0, file: \\Customer\\Nowhere\\T0_NonRandom\r\n"
              "\\Customer\\Nowhere\\T0_NonRandom: File Create failed::error: 3\r\n");
}

// What the debug test writes, from the same generator state.
void strips(const std::vector<uint8_t> &source, const uint32_t *from, std::string *out)
{
    static const uint32_t offsets[50] = {
        0,      512,    1792,   9856,   30336,  30848,  34560,  40064,  40576,  41088,  41600,  42624,  43840,
        45312,  46528,  47680,  49600,  50944,  52352,  53888,  55360,  56448,  57984,  59584,  61120,  62656,
        64064,  67968,  72192,  78656,  90944,  94336,  96000,  101952, 122112, 141504, 159872, 173696, 191040,
        208064, 227904, 253248, 278656, 305152, 333824, 359936, 366784, 367296, 367808, 368320};
    std::vector<uint32_t> sizes = {4096, 4096, 8192, 20480, 4096, 4096, 4096, 8192};
    sizes.insert(sizes.end(), 19, 4096);
    for (uint32_t s : {8192, 8192, 12288, 4096, 4096, 8192, 20480, 20480, 20480, 16384, 20480, 20480, 20480})
        sizes.push_back(s);
    sizes.insert(sizes.end(), 5, 28672);
    sizes.push_back(8192);
    sizes.insert(sizes.end(), 4, 4096);
    ASSERT_EQ(sizes.size(), 50u);
    out->clear();
    for (int k = 0; k < 50; ++k) {
        const uint8_t *at = source.data() + (from ? *from : offsets[k]);
        out->append(reinterpret_cast<const char *>(at), sizes[k]);
    }
}

TEST_P(JobsOn, DebugTestFilesReadBackByMcopy)
{
    srand(4711);
    std::string out = run({u"DebugTest", u"ignored"});
    EXPECT_EQ(out,
              "SUCCESS:   NonRandom Full Buffer read compare\r\n"
              "SUCCESS:   Write buffer MATCHES original buffer !!!!!\r\n"
              "SUCCESS: Write buffer MATCHES original buffer !!!!!\r\n"
              "SUCCESS: Read buffer MATCHES write buffer\r\n"
              "SUCCESS:   Entire Buffer compare to write buffer compare!!!!\r\n"
              "SUCCESS:   Full Buffer read compare\r\n");
    std::vector<uint8_t> source(kSource);
    srand(4711);
    FillRandomRuns(source.data(), kSource);
    std::string want;
    strips(source, nullptr, &want);
    EXPECT_EQ(want.size(), 487424u);
    EXPECT_TRUE(mcopy("random.txt") == want) << "the strips back to back";
    uint32_t from = 4096;
    strips(source, &from, &want);
    EXPECT_TRUE(mcopy("NonRandom.txt") == want) << "pieces from byte 4096";
    EXPECT_EQ(fsck(), 0);
}

TEST_P(JobsOn, MultipleFilesWaitsForEveryThread)
{
    double rate = CeSimClockRate();
    CeSimSetClockRate(1000); // the 10-second waits take 10 ms
    EXPECT_EQ(run({u"MultipleFiles", u"Customer", u"TestFile", u"0"}),
              "NumThreads: 0\r\nWaiting 10 seconds for threads to finish\r\n");
    makeImage(200, GetParam());
    std::string out = run({u"MultipleFiles", u"Customer", u"TestFile", u"150"});
    CeSimSetClockRate(rate);
    EXPECT_EQ(lines(out)[0], "NumThreads: 100");
    EXPECT_EQ(count(out, "SimulateMonoPrintFile: file: "), 100u);
    EXPECT_EQ(count(out, "Read buffer MATCHES write buffer\r\n"), 100u) << out.substr(0, 4000);
    EXPECT_EQ(count(out, "Entire Buffer compare to write buffer compare!!!!\r\n"), 100u);
    EXPECT_FALSE(has(out, "ERROR")) << out.substr(0, 4000);
    EXPECT_TRUE(has(out, "Customer\\TestFile99_NonRandom"));
    EXPECT_FALSE(holds("TESTFILE")) << "all deleted before the end";
    EXPECT_EQ(fsck(), 0);
}

// ---- the simulation file's parser ----

struct Parsed {
    std::string out;
    std::vector<SimEntry> entries;
    uint32_t largest = 0;
};

Parsed parse(const std::string &text, std::mt19937 &random)
{
    Parsed p;
    p.out = captured([&] {
        SimParser parser;
        size_t at = 0;
        while (at < text.size()) {
            size_t n = std::uniform_int_distribution<size_t>(1, 70)(random);
            n = n > text.size() - at ? text.size() - at : n;
            parser.feed(reinterpret_cast<const uint8_t *>(text.data() + at), n);
            at += n;
        }
        parser.finish();
        p.entries = parser.entries();
        p.largest = parser.largest();
    });
    return p;
}

TEST(SimParse, LinesInRandomPieces)
{
    struct Case {
        std::string text;
        std::string ops; // one letter an entry: r w o c
        uint32_t largest;
        std::string out;
    } cases[] = {
        {"op 2 x f1 a\\b.txt\nrd 0 f1 4096 0\nwr 1 f1 100 8192\ncl 3 f1 0 0\n", "orwc", 8292, ""},
        {"op 2 x f1 a.txt\r\nwr 1 f1 10 20\r\n", "ow", 30, ""},
        {"\n   \nop 2 x f1 a.txt\n\nwr 1 f1 1 1", "ow", 2, ""},
        {"xx 7 f1 1 1\nxx -1 f1 1 1\nwr 1 f1 5 5\n", "w", 10, ""},
        {"cl 3 f1\n", "c", 0, ""},
        {"op 2 x f1 ..\\out.txt\n", "", 0, "Simulation line 1 refused: the path leaves the test folder\r\n"},
        {"op 2 x f1 a\\..\\..\\out.txt\n", "", 0, "Simulation line 1 refused: the path leaves the test folder\r\n"},
        {"op 2 x f1 \\Core\\out.txt\n", "", 0, "Simulation line 1 refused: the path leaves the test folder\r\n"},
        {"op 2 x f1 C:out.txt\n", "", 0, "Simulation line 1 refused: the path leaves the test folder\r\n"},
        {"op 2 x f1 a..b\\c.txt\n", "o", 0, ""},
        {"wr 1 f1 4 0\nwr 1 f1 -4 0\nrd 0 f1 4 -1\n", "w", 4,
         "Simulation line 2 refused: a negative size or offset\r\n"
         "Simulation line 3 refused: a negative size or offset\r\n"},
        {"wr 1 f1 2147483647 1\nwr 1 f1 2147479551 0\n", "w", 2147479551,
         "Simulation line 1 refused: an extent past the buffer\r\n"},
        {"wr 1 identifie 4 0\nwr 1 identif8 4 0\n", "w", 4,
         "Simulation line 1 refused: an identifier over 8 characters\r\n"},
        {"longword 1 f1 4 0\n", "", 0, "Simulation line 1 refused: a word over 7 characters\r\n"},
        {"op 2 longword f1 a.txt\n", "", 0, "Simulation line 1 refused: a word over 7 characters\r\n"},
        {"wr 1 f1 4\nwr one f1 4 0\nwr 1 f1 x 0\n", "", 0,
         "Simulation line 1 refused: fields missing\r\nSimulation line 2 refused: no operation number\r\n"
         "Simulation line 3 refused: a size or offset that is no number\r\n"},
        {"wr 1 f1 4 0\n" + std::string(2049, 'a') + "\nwr 1 f1 8 0\n", "w", 4,
         "Simulation line 2 is over 2048 bytes, the parse ends\r\n"},
        {"wr 1 f1 4 0\n" + std::string(2048, ' ') + "\nwr 1 f1 8 0\n", "ww", 8, ""},
    };
    std::mt19937 random(147);
    for (auto &c : cases)
        for (int split = 0; split < 8; ++split) {
            Parsed p = parse(c.text, random);
            std::string ops;
            for (auto &e : p.entries)
                ops += "rwoc"[int(e.op)];
            EXPECT_EQ(ops, c.ops) << c.text.substr(0, 80);
            EXPECT_EQ(p.largest, c.largest) << c.text.substr(0, 80);
            EXPECT_EQ(p.out, c.out) << c.text.substr(0, 80);
        }
    std::mt19937 one(1);
    Parsed p = parse("op 2 x id7 dir\\f.txt\nwr 1 id7 300 200\n", one);
    ASSERT_EQ(p.entries.size(), 2u);
    EXPECT_EQ(p.entries[0].id, "id7");
    EXPECT_TRUE(p.entries[0].path == u"dir\\f.txt");
    EXPECT_EQ(p.entries[1].size, 300);
    EXPECT_EQ(p.entries[1].offset, 200);
}

// ---- replays ----

DWORD g_step = 0;
DWORD steppedTicks() { return g_step += 10; }

class Replay : public FatImage {
protected:
    void SetUp() override
    {
        FatImage::SetUp();
        g_step = 0;
        DwSetTicks(steppedTicks);
        ASSERT_TRUE(CreateDirectoryW(u"\\Customer\\Sim", nullptr));
    }
    void TearDown() override
    {
        DwSetTicks(nullptr);
        FatImage::TearDown();
    }
    // The replay's lines without GetHealth's.
    std::string replay(const std::string &text, const char16_t *loops = u"1", const char16_t *verbose = u"n")
    {
        putFile(u"\\Customer\\sim.txt", text);
        std::string out = run({u"FileSimulation", u"\\Customer\\sim.txt", u"\\Customer\\Sim", u"25", loops, verbose});
        // GetHealth lists the store before and after the replay: keep what lies between.
        size_t begin = std::min(out.find("Simulation line"), out.find("Found "));
        size_t end = out.rfind("******************************\r\nstore: ");
        if (begin == std::string::npos || end == std::string::npos || end < begin)
            return out;
        return out.substr(begin, end - begin);
    }
};

TEST_F(Replay, OpenAndCloseLinesOnly)
{
    EXPECT_EQ(replay("op 2 x f1 a.txt\ncl 3 f1 0 0\n"),
              "Found 2 simulation entries\r\nFailed to get operations from simulation file\r\n");
}

TEST_F(Replay, ReadOfANeverOpenedIdentifier)
{
    std::string out = replay("op 2 x f1 a.txt\nrd 0 zz 10 0\n");
    EXPECT_TRUE(has(out, "empty location found for entry: 1, zz\r\nRead Failed: \\Customer\\Sim\\a.txt\r\n   Error: "))
        << out;
    putFile(u"\\Customer\\sim.txt", "op 2 x f1 a.txt\nrd 0 zz 10 0\n");
    std::string all = run({u"FileSimulation", u"\\Customer\\sim.txt", u"\\Customer\\Sim", u"25", u"1", u"n"});
    EXPECT_TRUE(has(all, "\r\nCmdFilterTest returned 1\r\n\r\n")) << all;
    EXPECT_FALSE(has(all, "PPM"));
}

using ReplayOn = OnBothKinds<Replay>;
INSTANTIATE_TEST_SUITE_P(Kinds, ReplayOn, ::testing::Bool(), kindName);

TEST_P(ReplayOn, VerboseCompareAndPagesPerMinute)
{
    std::string out =
        replay("op 2 x f1 d1\\d2\\a.txt\nwr 1 f1 4096 512\nrd 0 f1 4096 512\nwr 1 f1 100 0\ncl 3 f1 0 0\n", u"3", u"y");
    EXPECT_TRUE(has(out, "Found 5 simulation entries\r\nLargest File size found is: 8704\r\n")) << out;
    EXPECT_TRUE(has(out,
                    "Created Directory: \\Customer\\Sim\\d1\r\nCreated Directory: \\Customer\\Sim\\d1\\d2\r\n"
                    "sim: OpenFile \\Customer\\Sim\\d1\\d2\\a.txt\r\nsim: Write 4096 512\r\nsim: Read 4096 512\r\n"
                    "sim: Write 100 0\r\nFinished loop 0 of 3\r\nFinished loop 0, in 10 ticks, 0 seconds\r\n"))
        << out;
    EXPECT_TRUE(has(out, "Finished loop 2, in 30 ticks, 0 seconds\r\n")) << out;
    EXPECT_EQ(count(out, "Created Directory"), 2u) << "made once";
    // 3 loops of 25 pages in 30 ms.
    EXPECT_TRUE(has(out, "PPM reports as: 150000\r\n***********   Finished    *************\r\n")) << out;
    EXPECT_FALSE(has(out, "ERROR")) << out;
    // The file stays, with the pairs of its last writes.
    std::string file = mcopy("Sim/d1/d2/a.txt");
    ASSERT_EQ(file.size(), 4608u);
    uint32_t words[2];
    memcpy(words, file.data() + 512, 8);
    EXPECT_EQ(words[0], 4096u);
    EXPECT_EQ(words[1], 512u);
    memcpy(words, file.data(), 8);
    EXPECT_EQ(words[0], 100u);
    EXPECT_EQ(words[1], 0u);
    EXPECT_EQ(fsck(), 0);
}

TEST_F(Replay, RefusedLinesTouchNothingOutside)
{
    putFile(u"\\Customer\\keep.txt", "kept");
    std::string out = replay(
        "op 2 x f1 ..\\keep.txt\nop 2 x f2 ok.txt\nwr 1 f2 -5 0\nwr 1 f2 8 0\n"
        "op 2 x longidentifier b.txt\nop 2 x f3 \\Customer\\keep.txt\nwr 1 f2 16 16\n");
    EXPECT_TRUE(has(out,
                    "Simulation line 1 refused: the path leaves the test folder\r\n"
                    "Simulation line 3 refused: a negative size or offset\r\n"
                    "Simulation line 5 refused: an identifier over 8 characters\r\n"
                    "Simulation line 6 refused: the path leaves the test folder\r\n"
                    "Found 3 simulation entries\r\n"))
        << out;
    EXPECT_TRUE(has(out, "PPM reports as: ")) << out;
    EXPECT_EQ(mcopy("keep.txt"), "kept") << "outside the folder, untouched";
    EXPECT_EQ(mcopy("Sim/ok.txt").size(), 32u);
    EXPECT_EQ(GetFileAttributesW(u"\\Customer\\Sim\\b.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Replay, VerboseDifferenceEndsTheProgram)
{
    // 100 bytes written, 4096 read back: the rest differs from the write buffer.
    putFile(u"\\Customer\\sim.txt", "op 2 x f1 a.txt\nwr 1 f1 100 0\nrd 0 f1 4096 0\n");
    std::string out = runFolder() + "/program.out";
    int rc = shell("WINCE_RUN_DIR='" + runFolder() +
                   "' '" DISKWARDEN_PROGRAM "' FileSimulation '\\Customer\\sim.txt' '\\Customer\\Sim' 25 2 yes >'" +
                   out + "' 2>&1");
    EXPECT_EQ(rc, 0);
    std::string text = readFile(out);
    EXPECT_TRUE(has(text, "sim: Write 100 0\r\nsim: Read 4096 0\r\nERROR: Buffer compare FAILED 4096 bytes\r\n"))
        << text;
    EXPECT_FALSE(has(text, "Finished loop")) << "the program ends at the first difference";
    EXPECT_EQ(count(text, "Dev: DSK1:"), 1u) << "no GetHealth after the replay";
}

TEST_F(Replay, MissingSimulationFile)
{
    std::string out = run({u"FileSimulation", u"\\Customer\\none.txt", u"\\Customer\\Sim", u"25", u"1", u"n"});
    EXPECT_TRUE(has(out, "Open \\Customer\\none.txt FAILED: 2\r\nSimulation scan FAILED\r\n")) << out;
}

} // namespace
