// The installers end to end: a signed bundle with Partstager, Filestager and Bootstager packages
// (and the installer applications themselves) installed by `preboot-boot --install`, then
// installed by the dispatcher at the next start; the disk is read back with sfdisk, mtools,
// fsck.fat and cmp.
#include <gtest/gtest.h>

#include <string.h>

#include <random>

#include "BundleMaker.h"
#include "InstallerLib.h"
#include "PbTestEnv.h"

using namespace pbtest;
namespace bm = bundlemaker;

namespace {

std::string randomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = (char)(rng() & 0xFF);
    return s;
}

std::string slurp(const std::string &path)
{
    std::string s;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return s;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        s.append(buf, n);
    fclose(f);
    return s;
}

void spit(const std::string &path, const std::string &data)
{
    FILE *f = fopen(path.c_str(), "wb");
    fwrite(data.data(), 1, data.size(), f);
    fclose(f);
}

struct Range {
    uint64_t offset;
    std::string data;
};

std::string partitionImage(uint32_t flags, uint8_t schema, uint64_t size, const std::vector<Range> &ranges,
                           size_t cut = 0)
{
    std::string h(36, '\0');
    memcpy(&h[0], "qvrt", 4);
    uint32_t version = 0x10000, hs = 36, count = (uint32_t)ranges.size();
    memcpy(&h[4], &version, 4);
    memcpy(&h[8], &hs, 4);
    memcpy(&h[16], &flags, 4);
    h[21] = (char)schema;
    memcpy(&h[24], &size, 8);
    memcpy(&h[32], &count, 4);
    std::string t, d;
    for (const Range &r : ranges) {
        uint64_t len = r.data.size();
        t.append(reinterpret_cast<const char *>(&r.offset), 8);
        t.append(reinterpret_cast<const char *>(&len), 8);
        d += r.data;
    }
    std::string img = h + t + d;
    return img.substr(0, img.size() - cut);
}

class Installers : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = tmp.file("root");
        kernel = randomBytes(300000, 1);
        nk = randomBytes(200000, 2);
        cfg = "key=value\n";
        ranges = {{0x100000, randomBytes(5000, 3)}, {0x200003, randomBytes(70000, 4)}};
    }
    std::string lzma(const std::string &data)
    {
        spit(tmp.file("plain"), data);
        int st = 0;
        run("xz --format=lzma -c " + quote(tmp.file("plain")) + " > " + quote(tmp.file("plain.lz")), &st);
        EXPECT_EQ(0, st);
        return slurp(tmp.file("plain.lz"));
    }
    bm::Recipe recipe(const std::string &version, uint8_t schema = 1, std::string image = "", bool forceOsod = false)
    {
        bm::Recipe s;
        s.fingerprintFlags = 0x03;
        bm::Pak inst{"QV",
                     "Installers",
                     "1",
                     {{"Partstager.efi", slurp(PARTSTAGER)},
                      {"Filestager.efi", slurp(FILESTAGER)},
                      {"Bootstager.efi", slurp(BOOTSTAGER)}}};
        if (forceOsod)
            inst.files.push_back({"ForceOsod", ""});
        bm::Pak part{"QV",
                     "Data",
                     version,
                     {{"partimg.sbi", image.empty() ? partitionImage(0, schema, 16 << 20, ranges) : image}}};
        part.installer = PARTSTAGER_GUID;
        bm::Pak files{"OS",
                      "Files",
                      version,
                      {{"nk.bin", nk}, {"readme.txt", "read me\n"}, {"cfg.txt.lz", lzma(cfg)}, {"skip.hdr", "x"}}};
        files.installer = FILESTAGER_GUID;
        bm::Pak boot{
            "OS",
            "Kernel",
            version,
            {{"kernel.bin.lz", lzma(kernel)}, {"boot.dll", "dll"}, {"notes.txt", "ignored"}, {"APP.DLL", "ignored"}}};
        boot.installer = BOOTSTAGER_GUID;
        s.paks = {inst, part, files, boot};
        return s;
    }
    int boot(const std::string &args, std::string *out)
    {
        int st = 0;
        *out = run(std::string(PREBOOT_BOOT) + " --root " + quote(root) + " " + args, &st);
        return st;
    }
    int install(const bm::Recipe &s, std::string *out)
    {
        std::string b = bm::build(s), error;
        EXPECT_TRUE(bm::sign(&b, 0x03, SIGNING_KEY, &error)) << error;
        spit(tmp.file("bundle.bin"), b);
        return boot("--install " + quote(tmp.file("bundle.bin")), out);
    }
    // "start size type" of each partition as sfdisk reads the disk
    std::vector<std::vector<unsigned long long>> partitions()
    {
        int st = 0;
        std::string d = run("sfdisk -d " + quote(disk()) + " | grep start=", &st);
        std::vector<std::vector<unsigned long long>> v;
        for (size_t at = 0; (at = d.find("start=", at)) != std::string::npos; ++at) {
            unsigned long long start = 0, size = 0;
            unsigned type = 0;
            sscanf(d.c_str() + at, "start= %llu, size= %llu, type=%x", &start, &size, &type);
            v.push_back({start, size, type});
        }
        return v;
    }
    std::string disk() { return root + "/preboot/disk.img"; }
    TempDir tmp;
    std::string root, kernel, nk, cfg;
    std::vector<Range> ranges;
};

TEST_F(Installers, ABundleIsInstalledAtTheNextStart)
{
    std::string out;
    ASSERT_EQ(0, install(recipe("2024.1"), &out)) << out;
    ASSERT_EQ(0, boot("", &out)) << out;
    for (const char *want : {"dispatcher: Partstager.efi: Success", "dispatcher: Filestager.efi: Success",
                             "dispatcher: Bootstager.efi: Success", "Processing kernel.bin.lz", "Processing nk.bin"})
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("InstallerDispatcher")) << "the bundle's own dispatcher never runs";
    auto parts = partitions();
    ASSERT_EQ(3u, parts.size()) << out;
    int st = 0;
    unsigned long long os = 0, data = 0, osBlocks = 0;
    // 200 MiB and 16 MiB: the partitioner adds its record block and rounds up to whole MiB
    for (auto &p : parts) {
        if (p[1] > 409600 && p[1] <= 409600 + 2048) {
            os = p[0] * 512;
            osBlocks = p[1];
        }
        if (p[1] > 32768 && p[1] <= 32768 + 2048)
            data = p[0] * 512;
    }
    ASSERT_NE(0u, os) << run("sfdisk -d " + quote(disk()), &st);
    ASSERT_NE(0u, data) << out;
    std::string at = quote(disk() + "@@" + std::to_string(os));
    EXPECT_EQ(kernel, run("mtype -i " + at + " ::/ramboot/kernel.bin", &st)) << "decompressed from xz --format=lzma";
    EXPECT_EQ("dll", run("mtype -i " + at + " ::/ramboot/boot.dll", &st));
    std::string listing = run("mdir -/ -a -i " + at + " ::/", &st);
    EXPECT_EQ(0, st) << listing;
    for (const char *want : {"VER       264 2024-01-01   0:00  Kernel.ver",
                             "VER       264 2024-01-01   0:00  Files.ver", "nk       bin    200000", "cfg      txt"})
        EXPECT_NE(std::string::npos, listing.find(want)) << want << "\n" << listing;
    for (const char *never : {"notes", "APP", "skip", "pak      hdr"})
        EXPECT_EQ(std::string::npos, listing.find(never)) << never << "\n" << listing;
    EXPECT_EQ(cfg, run("mtype -i " + at + " ::/cfg.txt", &st));
    // the OS partition is clean for fsck.fat
    std::string part = tmp.file("os.img");
    run("dd if=" + quote(disk()) + " of=" + quote(part) + " bs=512 skip=" + std::to_string(os / 512) +
            " count=" + std::to_string(osBlocks) + " status=none",
        &st);
    std::string fsck = run("fsck.fat -n " + quote(part), &st);
    EXPECT_EQ(0, st) << fsck;
    // Partstager's ranges are on the disk at their offsets
    for (const Range &r : ranges) {
        std::vector<unsigned char> got = readFile(disk(), data + r.offset, r.data.size());
        EXPECT_EQ(r.data, std::string(got.begin(), got.end())) << r.offset;
    }
    // a further start installs nothing
    ASSERT_EQ(0, boot("", &out)) << out;
    EXPECT_EQ(std::string::npos, out.find("Processing")) << out;
    EXPECT_EQ(std::string::npos, out.find("Writing 0x")) << out;
    size_t matches = 0;
    for (size_t p = 0; (p = out.find("Datecodes/revisions match, no install needed", p)) != std::string::npos; ++p)
        ++matches;
    EXPECT_EQ(3u, matches) << out;
}

// Partstager's decisions on its state file and install mode, changed on the disk between starts.
TEST_F(Installers, PartitionStateDecisions)
{
    std::string out;
    ASSERT_EQ(0, install(recipe("2024.1"), &out)) << out;
    ASSERT_EQ(0, boot("", &out)) << out;
    std::string repo = quote(disk() + "@@1048576");
    struct Case {
        const char *what;
        const char *file; // into Repository\QV\Data
        std::string content; // empty: the file is deleted
        const char *line;
        bool writes;
    } cases[] = {
        {"force", "installflags", std::string("\x02\0\0\0", 4), "Install mode set to force, will install", true},
        {"force went back to automatic", nullptr, "", "Datecodes/revisions match, no install needed", false},
        {"disabled", "installflags", std::string("\x01\0\0\0", 4), "Install mode set to disable, will not install",
         false},
        {"a damaged state file", "partition.st", "ptst-short", "Can't read partition state, re-installing", true},
        {"no state file", "partition.st", "", "Can't read partition state, re-installing", true},
    };
    int st = 0;
    for (const auto &c : cases) {
        if (c.file && c.content.empty()) {
            run("mdel -i " + repo + " ::/Repository/QV/Data/" + c.file, &st);
        } else if (c.file) {
            spit(tmp.file("put"), c.content);
            std::string r =
                run("mcopy -o -i " + repo + " " + quote(tmp.file("put")) + " ::/Repository/QV/Data/" + c.file, &st);
            ASSERT_EQ(0, st) << r;
        }
        ASSERT_EQ(0, boot("", &out)) << c.what << out;
        EXPECT_NE(std::string::npos, out.find(c.line)) << c.what << "\n" << out;
        EXPECT_EQ(c.writes, out.find("Writing 0x100000 for 0x1388 bytes") != std::string::npos) << c.what;
        if (std::string(c.what) == "force") {
            EXPECT_EQ(std::string("\0\0\0\0", 4), run("mtype -i " + repo + " ::/Repository/QV/Data/installflags", &st));
        }
        if (std::string(c.what) == "disabled")
            run("mdel -i " + repo + " ::/Repository/QV/Data/installflags", &st);
    }
}

// `./run preboot --shell SCRIPT`: the shell after the boot step, with ShellCmdExt's commands.
TEST_F(Installers, TheShellRunsAScript)
{
    std::string out;
    ASSERT_EQ(0, install(recipe("2024.1"), &out)) << out;
    spit(
        tmp.file("script"),
        "help\nmap\npart blk0 list\nudm list\nudm exec CPB\nudm exec Memory -test=custom -march=1\nexit\necho never\n");
    ASSERT_EQ(0, boot("--shell " + quote(tmp.file("script")), &out)) << out;
    for (const char *want :
         {"dispatcher: Bootstager.efi: Success", "Shell> help",
          "fimdl        perform Firmware Installation Management download", "blk0 :", "Unique siganture: 6c657671",
          "Tests loaded:\n    Memory\n    Disk\n    ICB\n"
          "    Interconnect\n    CPB",
          "Result: 1 (Passed)", "Found 2 Processors 2 Enabled\n",
          // the board's memory walked by a march test on both processors
          "Shell> udm exec Memory -test=custom -march=1\nResult: 1 (Passed)", "Shell> exit"})
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
    EXPECT_EQ(std::string::npos, out.find("never")) << "exit ends the script";
}

TEST_F(Installers, ForceOsodShowsTheBootErrorWithTheDiskUntouched)
{
    std::string out;
    ASSERT_EQ(0, install(recipe("2024.1", 1, "", true), &out)) << out;
    EXPECT_EQ(3, boot("", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("ForceOsod found!")) << out;
    EXPECT_NE(std::string::npos, out.find("boot halted: 99.0A00 Partstager Failure: Out of Resources (0x80000009)"))
        << out;
    EXPECT_EQ(std::string::npos, out.find("Filestager 1.1")) << "the boot stays at the error";
    EXPECT_EQ(1u, partitions().size()) << "only the repository's partition";
}

TEST_F(Installers, AShortImageFailsWithTheBootError)
{
    std::string out;
    ASSERT_EQ(0, install(recipe("2024.1", 1, partitionImage(0, 1, 16 << 20, ranges, 100)), &out)) << out;
    EXPECT_EQ(3, boot("", &out)) << out;
    EXPECT_NE(std::string::npos, out.find("boot halted: 99.0A00 Partstager Failure: Volume Corrupt")) << out;
}

TEST_F(Installers, ASchemaChangeRecreatesThePartitions)
{
    std::string out;
    ASSERT_EQ(0, install(recipe("2024.1", 1), &out)) << out;
    ASSERT_EQ(0, boot("", &out)) << out;
    ASSERT_EQ(3u, partitions().size());
    ASSERT_EQ(0, install(recipe("2024.2", 2), &out)) << out;
    ASSERT_EQ(0, boot("", &out)) << out;
    for (const char *want :
         {"Current SchemeRev: 1, NextPartHdr->SchemaRev: 2", "Deleting partition: 2...", "Deleting partition: 1...",
          "Hence creating the partition", "dispatcher: Bootstager.efi: Success"})
        EXPECT_NE(std::string::npos, out.find(want)) << want << "\n" << out;
    auto parts = partitions();
    EXPECT_EQ(3u, parts.size()) << out;
    int st = 0;
    unsigned long long os = 0;
    for (auto &p : parts)
        if (p[1] > 409600 && p[1] <= 409600 + 2048)
            os = p[0] * 512;
    EXPECT_EQ(kernel, run("mtype -i " + quote(disk() + "@@" + std::to_string(os)) + " ::/ramboot/kernel.bin", &st));
}

} // namespace
